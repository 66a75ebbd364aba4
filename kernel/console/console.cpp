// Console input routines, the console matrix editor, and the console and
// keyboard built-ins that act through the calling thread's hooks and the
// front end's functions.
#include "kernel/console/console.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "kernel/include/moxel.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

// Turns hook input and operand-stack entries into console actions: key and line reads, an
// element-by-element matrix editor, and cursor, scroll and screen control. The editor keeps its
// position, direction and display mode in one struct and writes straight into the caller's block.
// intr_con allocates that block, runs console_matrix_editor over it and drops the imaginary half
// when no complex number was entered. Handlers that take operands check them, free the blocks they
// own and only then overwrite the entries; they return the new top or what raise_runtime_error
// gives.
int console_get_key() { return hook_input_char(); }

int console_wait_key() {
    // Text still held back, such as an editor prompt, must show before the call blocks.
    hook_flush();
    return hook_input_char_wait();
}

int console_get_line(char *buffer, int size) {
    hook_flush();
    const int n = hook_input_string(buffer, size);
    // With no hook nothing has been written to the buffer, and callers run strlen on it.
    if (n == -1 && size > 0) buffer[0] = '\0';
    return n;
}

int ask_continue() {
    const int key = console_wait_key();
    // tolower is undefined for negative codes other than EOF and for codes above 255, so those
    // pass unchanged and count as "continue".
    const int c = (key >= 0 && key < 256) ? std::tolower(key) : key;
    return (c == 'n' || c == 'q') ? 0 : 1;
}

void matrix_editor_help() {
    static const char *const lines[] = {
        "\n",
        "   u   up one row               U   first row\n",
        "   d   down one row             D   last row\n",
        "   l   left one column          L   first column\n",
        "   r   right one column         R   last column\n",
        "\n",
        "   t   first element\n",
        "   b   last element\n",
        "\n",
        "   g #, #   goto element\n",
        "   g #      goto element of vector\n",
        "\n",
        "   h   move horizontally, default\n",
        "   v   move vertically\n",
        "   \\   move diagonally\n",
        "\n",
        "   s   show size of matrix\n",
        "   n   display element as numeric, default\n",
        "   c   display element as character\n",
        "\n",
        "   e   exp(1)\n",
        "   p   pi\n",
        "   .   missing value\n",
        "\n",
        "   ?   help\n",
        "   x   exit\n",
        "\n",
        "\n   Use a leading single quote for character input.\n\n",
    };
    for (const char *line : lines) output_text(line);
}

namespace {

// re and im each address rows x cols elements stored row by row. row and col count from 0 and must
// stay in range, because the prompt and the store index with them unchecked; the matrix therefore
// needs at least one element.
struct editor {
    double *re;
    double *im;
    int64_t rows;
    int64_t cols;
    int64_t row = 0;
    int64_t col = 0;
    bool vertical = false;
    // Takes precedence over vertical, which a backslash leaves as it was; 'h' and 'v' clear it.
    bool diagonal = false;
    bool character = false;
    const char *indicator = "-";
};

void editor_prompt(const editor &e) {
    // The format follows the value: a 1 x 1 matrix gets a bare question mark, a zero element shows
    // only its position, and others show their content in brackets. Positions are printed from 1.
    const double x = e.re[e.row * e.cols + e.col];
    const double y = e.im[e.row * e.cols + e.col];
    const int r = int(e.row + 1), c = int(e.col + 1);
    char text[256];
    if (e.rows * e.cols == 1) {
        std::snprintf(text, sizeof text, "? ");
    } else if (is_missing_value(x)) {
        std::snprintf(text, sizeof text, "%s (%d,%d) [ . ] ", e.indicator, r, c);
    } else if (x == 0 && y == 0) {
        std::snprintf(text, sizeof text, "%s (%d,%d) ", e.indicator, r, c);
    } else if (y == 0 && !e.character) {
        std::snprintf(text, sizeof text, "%s (%d,%d) [ %1.15le ] ", e.indicator, r, c, x);
    } else if (y == 0) {
        // The ninth byte stays zero, so the text ends even when all eight bytes of the double are
        // characters.
        char chars[9] = {};
        std::memcpy(chars, &x, 8);
        std::snprintf(text, sizeof text, "%s (%d,%d) [ '%.8s' ] ", e.indicator, r, c, chars);
    } else if (y < 0) {
        // The sign is part of the format, so the imaginary part is negated: 1 and -2 print as 1 -
        // 2i, not 1 + -2i.
        std::snprintf(text, sizeof text, "%s (%d,%d) [ %1.15le - %1.15lei ] ", e.indicator, r, c, x, -y);
    } else {
        std::snprintf(text, sizeof text, "%s (%d,%d) [ %1.15le + %1.15lei ] ", e.indicator, r, c, x, y);
    }
    output_text(text);
}

// Moves past the element just entered; false when a vector has been walked
// to its end.
bool editor_advance(editor &e) {
    if (e.diagonal) {
        // Stops at the last row or column and still returns true, so a diagonal walk does not end
        // the editor by itself. In a 2 x 3 matrix it goes from (0,0) to (1,1) and stays there.
        if (e.row < e.rows - 1 && e.col < e.cols - 1) ++e.row, ++e.col;
        return true;
    }
    if (!e.vertical) {
        // Row by row: in a 2 x 3 matrix (0,2) is followed by (1,0), and (1,2) by (2,0), which the
        // range test below catches.
        if (++e.col == e.cols) e.col = 0, ++e.row;
    } else {
        if (++e.row == e.rows) e.row = 0, ++e.col;
    }
    if (e.row < e.rows && e.col < e.cols) return true;
    // A matrix with both sizes above 1 goes back to its last element, so the user can still move
    // around and correct entries. For a vector or single element the position is left out of
    // range, and the caller must stop using it.
    if (e.rows > 1 && e.cols > 1) {
        e.row = e.rows - 1;
        e.col = e.cols - 1;
        return true;
    }
    return false;
}

void editor_goto(editor &e, const char *text) {
    const char *comma = std::strchr(text, ',');
    if (comma != nullptr) {
        // strtol stops at the comma, and gives 0 for text without digits, which the range test
        // refuses. "2,3" selects row 1, column 2 counted from 0; a refused pair leaves the
        // position alone.
        const long row = std::strtol(text, nullptr, 10);
        if (row < 1 || row > e.rows) {
            output_text("Row out of range\n");
            return;
        }
        const long col = std::strtol(comma + 1, nullptr, 10);
        if (col < 1 || col > e.cols) {
            output_text("Column out of range\n");
            return;
        }
        e.row = row - 1;
        e.col = col - 1;
        return;
    }
    const long k = std::strtol(text, nullptr, 10);
    if (e.rows == 1 || e.cols == 1) {
        const int64_t length = e.rows == 1 ? e.cols : e.rows;
        if (k < 1 || k > length) {
            output_text("Index out of range\n");
            return;
        }
        // A 1 x 1 matrix counts as a row here; only index 1 passes, giving column 0.
        if (e.rows == 1)
            e.col = k - 1;
        else
            e.row = k - 1;
        return;
    }
    output_text("Indexing matrix as vector\n");
}

// Runs the letters of a command line; true when 'x' ends the editor.
bool editor_commands(editor &e, const char *line) {
    // Movement letters add up along the line, so "ddr" goes two rows down and one column right,
    // stopping at the edges. Letters that set a mode, show the size or go to an element end the
    // line, and what follows them is not run.
    for (const char *p = line; *p != '\0'; ++p) {
        switch (*p) {
        case 'u': if (e.row > 0) --e.row; break;
        case 'd': if (e.row < e.rows - 1) ++e.row; break;
        case 'l': if (e.col > 0) --e.col; break;
        case 'r': if (e.col < e.cols - 1) ++e.col; break;
        case 'U': e.row = 0; break;
        case 'D': e.row = e.rows - 1; break;
        case 'L': e.col = 0; break;
        case 'R': e.col = e.cols - 1; break;
        case 'c':
            output_text("Display element as character\n");
            e.character = true;
            return false;
        case 'n':
            output_text("Display element as numeric\n");
            e.character = false;
            return false;
        case 's': {
            char text[96];
            std::snprintf(text, sizeof text, "%lld rows, %lld columns\n", (long long)e.rows, (long long)e.cols);
            output_text(text);
            return false;
        }
        // The rest of the line is the argument, so it must not be read as more letters.
        case 'g': editor_goto(e, p + 1); return false;
        case 'h':
            e.vertical = false;
            e.diagonal = false;
            e.indicator = "-";
            return false;
        case 'v':
            e.vertical = true;
            e.diagonal = false;
            e.indicator = "|";
            return false;
        case 'x': return true;
        default: break;
        }
    }
    return false;
}

// Stores a value line (white space already removed).
void editor_store(editor &e, const char *line, int32_t *is_complex) {
    double &x = e.re[e.row * e.cols + e.col];
    double &y = e.im[e.row * e.cols + e.col];
    // A line of blanks only arrives here empty: the element keeps its value, and the caller still
    // moves on.
    if (line[0] == '\0') return;
    // The search skips the first character, so a leading sign alone does not lead here. A later
    // sign may belong to an exponent: for "1e-5" strtod takes the whole text, no sign remains
    // after it, and the imaginary part becomes 0.
    if (std::strpbrk(line + 1, "+-") != nullptr) {
        char *end = nullptr;
        x = std::strtod(line, &end);
        if (end == line) end = const_cast<char *>(line);
        const char *sign = std::strchr(end, '-');
        if (sign == nullptr) sign = std::strchr(end, '+');
        if (sign != nullptr) {
            y = std::strtod(sign, nullptr);
            *is_complex = 1;
        } else {
            y = 0;
        }
        return;
    }
    // '&' and '@' are put in by console_matrix_editor for the entries "e" and ".". As a letter,
    // "e" would be taken for a command, and strtod would read a lone "." as 0.
    if (line[0] == '&') {
        x = std::exp(1.0);
        y = 0;
    } else if (line[0] == '@') {
        x = bits_to_double(MISSING_BITS);
        y = 0;
    } else {
        x = std::strtod(line, nullptr);
        y = 0;
    }
}

bool stop_asked() { return check_stop() != 0; }

}  // namespace

int console_matrix_editor(double *data, int64_t rows, int64_t cols, int32_t *is_complex) {
    editor e;
    e.re = data;
    // The imaginary parts start right after the rows x cols real ones.
    e.im = data + rows * cols;
    e.rows = rows;
    e.cols = cols;
    char line[80];
    for (;;) {
        if (stop_asked()) return 0;
        editor_prompt(e);
        // Character entry below copies eight bytes whatever the length of the text, so the bytes
        // after a short entry must be zero and not left from the line before.
        std::memset(line, 0, sizeof line);
        const int got = console_get_line(line, 79);
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';

        // Text that arrives together with a result of 0 or less is still handled as an entry; only
        // a read without text counts as the end of input.
        if (got <= 0 && n == 0) {
            // Input has run out: an empty entry advances as the user's empty
            // line would, but where that would not move, asking again could
            // never end.
            const int64_t row = e.row, col = e.col;
            if (!editor_advance(e)) return 1;
            if (e.row == row && e.col == col) return 0;
            continue;
        }
        // Tested before white space is removed, so blanks in the text are kept. At most eight
        // characters are stored, as the raw bytes of the double.
        if (line[0] == '\'') {
            std::memcpy(&e.re[e.row * e.cols + e.col], line + 1, 8);
            if (!editor_advance(e)) return 1;
            continue;
        }
        // Only the direction changes; the same element is prompted for again.
        if (line[0] == '\\') {
            e.diagonal = true;
            e.indicator = "\\";
            continue;
        }
        if (n == 0) {
            if (!editor_advance(e)) return 1;
            continue;
        }
        // Shortcuts are rewritten into text that the code below already handles: 't' and 'b'
        // become movement letters, 'p' becomes digits that are stored like a typed number.
        switch (line[0]) {
        case 't': std::strcpy(line, "UL"); break;
        case 'b': std::strcpy(line, "DR"); break;
        case 'p': std::strcpy(line, "3.1415926535897931"); break;
        case 'e': std::strcpy(line, "&"); break;
        case '?':
            matrix_editor_help();
            continue;
        default:
            // Only a lone point means missing; ".5" stays a number.
            if (std::strcmp(line, ".") == 0) std::strcpy(line, "@");
            break;
        }
        // Compacts in place; out never gets ahead of p. "g 2, 3" becomes "g2,3" and "1 + 2i"
        // becomes "1+2i".
        char *out = line;
        for (const char *p = line; *p != '\0'; ++p)
            if (!std::isspace(static_cast<unsigned char>(*p))) *out++ = *p;
        *out = '\0';
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            // Commands place the cursor themselves, so no advance follows.
            if (editor_commands(e, line)) return 1;
            continue;
        }
        editor_store(e, line, is_complex);
        if (!editor_advance(e)) return 1;
    }
}

// The console and keyboard built-ins.
namespace {

// Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. Converting a double outside the int
// range is undefined in C++, hence the limits and the 0 for NaN.
int32_t to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

// Overwrites the whole record, data pointer included, so a block the entry owns must be freed
// first.
void set_scalar(matdesc &e, double v) {
    e = matdesc{};
    e.scalar = v;
    e.flags = FLAGS_STACK_SCALAR;
}

// Frees an entry's block when the entry owns it (storage state 0).
void free_if_temp(matdesc &e) {
    if (md_state(e.flags) != STATE_TEMP || e.data == nullptr) return;
    switch (md_type(e.flags)) {
    case TYPE_STRUCT: struct_value_free(&e); break;
    case TYPE_SPARSE: sparse_value_free(&e); break;
    case TYPE_SCALAR:
    case TYPE_STRUCT_PTR: break;
    default: plat_free(e.data); break;
    }
    // Keeps a second call on the same entry from freeing the block again.
    e.data = nullptr;
}

bool is_matrix(const matdesc &e) { return (e.flags & MD_TARGET_REF) == 0 && md_type(e.flags) == TYPE_MATRIX; }
bool is_scalar(const matdesc &e) { return (e.flags & MD_TARGET_REF) == 0 && md_type(e.flags) == TYPE_SCALAR; }

// A scalar or a 1 x 1 matrix; 0 with the value, else 165 for another type,
// 41 for a matrix of another size, 105 for a target reference when
// `target_error` is set.
int32_t scalar_argument(const matdesc &e, bool target_error, double *out) {
    // Without target_error a reference fails both type tests below and gives 165 instead.
    if (target_error && (e.flags & MD_TARGET_REF) != 0) return ERR_BAD_EXPRESSION;
    if (is_scalar(e)) {
        *out = e.scalar;
        return 0;
    }
    if (!is_matrix(e)) return ERR_TYPE_OR_MISSING_ARGS;
    if (e.rows != 1 || e.cols != 1 || e.data == nullptr) return ERR_NOT_SCALAR;
    *out = e.data[0];
    return 0;
}

int32_t push_int(run_ctx &ctx, int32_t top, int value) {
    // The result takes a new entry above top, which must lie below maxlocals.
    if (top + 1 >= ctx.ws->maxlocals) return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    set_scalar(ctx.stack[top + 1], double(value));
    return top + 1;
}

}  // namespace

int32_t intr_keyav(run_ctx &ctx, int32_t top) { return push_int(ctx, top, hook_input_check()); }
int32_t intr_key(run_ctx &ctx, int32_t top) { return push_int(ctx, top, console_get_key()); }
int32_t intr_keyw(run_ctx &ctx, int32_t top) { return push_int(ctx, top, console_wait_key()); }
int32_t intr_csrcol(run_ctx &ctx, int32_t top) { return push_int(ctx, top, hook_cursor_pos() & 0xFFFF); }
int32_t intr_csrlin(run_ctx &ctx, int32_t top) { return push_int(ctx, top, hook_cursor_pos() >> 16); }

int32_t intr_csrtype(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &e = ctx.stack[top];
    double v = 0;
    if (is_scalar(e)) {
        v = e.scalar;
    } else if (is_matrix(e)) {
        // A matrix of any size gives its first element and an empty one gives 0. The value is read
        // before the block is freed.
        v = (e.data != nullptr && e.rows * e.cols > 0) ? e.data[0] : 0.0;
        free_if_temp(e);
    } else {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    }
    set_scalar(e, double(frontend_cursor_type(to_int(v))));
    return top;
}

int32_t intr_tab(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double v;
    if (const int32_t n = scalar_argument(ctx.stack[top], true, &v); n != 0)
        return raise_runtime_error(ctx.stack, top, n);
    free_if_temp(ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    // The operand is consumed and nothing is pushed, so top falls by one.
    return top - 1;
}

int32_t intr_ndpcntrl(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    free_if_temp(ctx.stack[top]);
    free_if_temp(ctx.stack[top - 1]);
    ctx.stack[top] = matdesc{};
    // Two operands of whatever type are replaced by a single 0 in the lower entry.
    set_scalar(ctx.stack[top - 1], 0);
    return top - 1;
}

int32_t intr_ndpchk(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    free_if_temp(ctx.stack[top]);
    set_scalar(ctx.stack[top], 0);
    return top;
}

int32_t stmt_locate(run_ctx &ctx, int32_t top) {
    // Exactly two entries must lie above the frame's base: the row below, the column on top.
    if (top != ctx.es->current_frame->stack_bottom + 2)
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    double col, row;
    if (const int32_t n = scalar_argument(ctx.stack[top], false, &col); n != 0)
        return raise_runtime_error(ctx.stack, top, n);
    if (const int32_t n = scalar_argument(ctx.stack[top - 1], true, &row); n != 0)
        return raise_runtime_error(ctx.stack, top, n);
    const int32_t r = to_int(row), c = to_int(col);
    free_if_temp(ctx.stack[top]);
    free_if_temp(ctx.stack[top - 1]);
    ctx.stack[top] = ctx.stack[top - 1] = matdesc{};
    top -= 2;
    // Terminal positions count from 1: row 5, column 10 sends ESC[5;10H. A NaN has become 0 and is
    // refused.
    if (r > 0 && c > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "\33[%d;%dH", r, c);
        hook_output(text);
        return top;
    }
    exec_state *es = ctx.es;
    // When both are out of range, ROW is the one named.
    report_runtime_error(es, nullptr, ERR_ARG_OUT_OF_RANGE, r > 0 ? "COLUMN" : "ROW", es->file, es->line, es->src_file,
                         es->src_line, &es->error_count);
    return raise_runtime_error(ctx.stack, top, 0);
}

int32_t stmt_scroll(run_ctx &ctx, int32_t top) {
    if (top != ctx.es->current_frame->stack_bottom + 1) return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    matdesc &e = ctx.stack[top];
    if (!is_matrix(e)) return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    // Only the element count matters, so 1 x 6, 6 x 1 and 2 x 3 all pass.
    if (e.rows * e.cols != 6 || e.data == nullptr) return raise_runtime_error(ctx.stack, top, ERR_WRONG_SIZE);
    int32_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = to_int(e.data[i]);
    char text[128];
    // Six numbers of up to 11 characters, five semicolons and three other characters make 74,
    // which fits.
    std::snprintf(text, sizeof text, "\33[%d;%d;%d;%d;%d;%dZ", v[0], v[1], v[2], v[3], v[4], v[5]);
    hook_output(text);
    hook_flush();
    free_if_temp(e);
    e = matdesc{};
    return top - 1;
}

int32_t stmt_cls(run_ctx &, int32_t top) {
    frontend_clear_screen();
    return top;
}

int32_t intr_con(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // Rows are in the lower entry and columns on top. The result is built in the lower one, so
    // dropping the top entry leaves the matrix on top.
    matdesc &lower = ctx.stack[top - 1];
    double r, c;
    if (const int32_t n = scalar_argument(lower, true, &r); n != 0) return raise_runtime_error(ctx.stack, top, n);
    if (const int32_t n = scalar_argument(ctx.stack[top], false, &c); n != 0)
        return raise_runtime_error(ctx.stack, top, n);
    if (r < 1 || c < 1) return raise_runtime_error(ctx.stack, top, ERR_ARG_NOT_POSITIVE);
    const int64_t rows = to_int(r), cols = to_int(c);
    // Room for a complex result: 2 x rows x cols words, checked before the
    // multiplication can wrap.
    uint64_t count = 0, words = 0;
    if (__builtin_mul_overflow(uint64_t(rows), uint64_t(cols), &count) ||
        __builtin_mul_overflow(count, uint64_t(16), &words))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    free_if_temp(lower);
    // Zeroed, so elements the user skips are 0.
    auto *block = static_cast<double *>(plat_calloc(size_t(count) * 2, sizeof(double)));
    // Reset before the null test, so the failure path does not leave a pointer to the freed
    // operand.
    lower = matdesc{};
    if (block == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // The entry takes the block before the editor runs, so on an early return the stack still
    // holds it.
    lower.flags = TYPE_MATRIX;
    lower.words = 2 * count;
    lower.data = block;
    lower.rows = rows;
    lower.cols = cols;
    int32_t is_complex = 0;
    if (console_matrix_editor(block, rows, cols, &is_complex) == 0) return raise_runtime_error(ctx.stack, top, 0);
    if (is_complex & 1) {
        lower.flags |= MD_COMPLEX;
    } else {
        // A real result keeps only the first half: 2 x 3 shrinks from 12 words to 6. If this
        // allocation fails, the entry still holds the larger block.
        auto *real = static_cast<double *>(plat_malloc(size_t(count) * sizeof(double)));
        if (real == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        std::memcpy(real, block, size_t(count) * sizeof(double));
        plat_free(block);
        lower.data = real;
        lower.words = count;
    }
    free_if_temp(ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    return top - 1;
}
