// The symbol listing of show and lshow: one line per selected global with
// its size, name, kind and shape, then the workspace's totals.
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"

namespace {

// Prints the symbol table to the screen and output file, or to the printer, depending on the mode.
// The two statement handlers differ in that mode alone and hand over to list_symbols, which reads
// an option word and a name pattern from the code stream and then walks the names. Each name that
// passes name_matches goes with its item's value to symbol_line, which filters by kind and formats
// one line, and emit sends it out. The listing object carries the destination and a failure flag
// through the calls, so a failed write silences the rest and is reported once, at the end.
constexpr int SHOW_LINE_MAX = 512;
constexpr int32_t MODE_SHOW = 1;
constexpr int32_t MODE_LSHOW = 4;

// Option bits of the statement's record.
enum : uint32_t {
    // The two reference bits select no kind by themselves. They narrow down procedures, functions
    // and keywords, so such a symbol needs its kind's bit and the matching reference bit to get a
    // line.
    OPT_LOCAL_REFS = 0x02,
    OPT_GLOBAL_REFS = 0x04,
    OPT_STRINGS = 0x08,
    OPT_PROCS = 0x10,
    OPT_FNS = 0x20,
    OPT_MATRICES = 0x40,
    OPT_KEYWORDS = 0x80,
    OPT_STRUCTS = 0x100,
    OPT_ARRAYS = 0x200,
};
// Flag of a procedure value: referenced from outside its own file.
constexpr uint32_t PROC_GLOBAL_REFS = 0x100;

struct listing {
    workspace_state *ws;
    exec_state *es;
    int32_t mode;
    // Once set it stays set: emit then drops further text and list_symbols ends its loop.
    bool failed;
};

void emit(listing &l, const char *text) {
    if (l.failed) return;
    const auto length = static_cast<int32_t>(std::strlen(text));
    // The printer route returns early, so lshow writes neither to the screen nor to the output
    // file, and it never sets failed.
    if (l.mode == MODE_LSHOW) {
        printer_write(l.ws, l.es, text, 1, length);
        return;
    }
    if (l.ws->screen != 0) output_text(text);
    // Screen and output file are independent: with the screen off, an open output file still gets
    // the text. A return of 0 from the write counts as failure.
    if (l.es->outfile.handle != 0 && output_file_write(l.ws, l.es, l.es->outfile.handle, text, 0, length) == 0)
        l.failed = true;
}

// Maps a value type to the option bit that selects it. Several types share a bit, such as scalar,
// dense and sparse under OPT_MATRICES. A result of 0 means that symbol_line lists no such type,
// whatever the options.
uint32_t option_bit(uint32_t type) {
    switch (type) {
    case TYPE_MATRIX:
    case TYPE_SCALAR:
    case TYPE_SPARSE: return OPT_MATRICES;
    case TYPE_STRING:
    case TYPE_STRING_ARRAY: return OPT_STRINGS;
    case TYPE_PROC: return OPT_PROCS;
    case TYPE_FN: return OPT_FNS;
    case TYPE_KEYWORD: return OPT_KEYWORDS;
    case TYPE_STRUCT:
    case TYPE_STRUCT_PTR: return OPT_STRUCTS;
    case TYPE_ARRAY: return OPT_ARRAYS;
    default: return 0;
    }
}

int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool name_matches(const char *name, const char *pattern) {
    // An empty pattern selects every name.
    if (pattern[0] == '\0') return true;
    const char *star = std::strchr(pattern, '*');
    // With a star, just the characters before it are compared, ignoring ASCII case, and the rest
    // of the name is not examined: "ab*" accepts "ABx" and refuses "a", while "*" accepts all
    // names. Without a star the whole name must compare equal.
    if (star != nullptr) {
        for (const char *p = pattern; p < star; ++p, ++name)
            if (*name == '\0' || fold(static_cast<unsigned char>(*p)) != fold(static_cast<unsigned char>(*name)))
                return false;
        return true;
    }
    return symbol_name_compare(name, pattern) == 0;
}

// The stored size of a sparse global. Until the data archive can say how
// many bytes its layout takes, the value's own words stand in.
double show_sparse_size(const matdesc &v) { return v.rows == 0 ? 0.0 : double(v.words) * 8.0; }

// Expects room for 64 bytes in out. Zero rows are tested first, so such a value reads as
// uninitialized even if MD_EMPTY is set too. The comma falls at a fixed place while the row count
// has at most four digits: 3 by 12 gives "   3,12".
void shape_detail(char *out, const matdesc &v) {
    if (v.rows == 0)
        std::snprintf(out, 64, "   uninitialized");
    else if (v.flags & MD_EMPTY)
        std::snprintf(out, 64, "%4u,%-4u", 0u, 0u);
    else
        std::snprintf(out, 64, "%4.0f,%-4.0f", double(v.rows), double(v.cols));
}

// For an array, rows holds the number of dimensions and the data block begins with their sizes,
// stored as doubles. Three dimensions of 2, 4 and 5 give "3 dims" and "   2,4,5".
void array_detail(char *kind, char *detail, const matdesc &v) {
    const char *c = (v.flags & MD_COMPLEX) ? "C" : " ";
    if (v.rows <= 0 || v.data == nullptr) {
        std::snprintf(kind, 64, "%s  ARRAY         %u dims", c, 0u);
        std::snprintf(detail, 128, "   uninitialized");
        return;
    }
    if (v.flags & MD_EMPTY) {
        std::snprintf(kind, 64, "%s  ARRAY         %1u dims", c, 0u);
        std::snprintf(detail, 128, "%4u", 0u);
        return;
    }
    // Limits the dimension count to the words the block has, so that the loop below does not index
    // past them.
    const uint64_t d = static_cast<uint64_t>(v.rows) <= v.words ? uint64_t(v.rows) : v.words;
    std::snprintf(kind, 64, "%s  ARRAY         %u dims", c, unsigned(d));
    int n = std::snprintf(detail, 128, "%4u", unsigned(v.data[0]));
    for (uint64_t k = 1; k < d; ++k) {
        // Stops a long list well inside the 128 bytes. At most 59 characters are present when a
        // further size is added, a comma and ten digits bring that to 70, and the closing ",..."
        // still fits.
        if (n >= 60) {
            std::snprintf(detail + n, size_t(128 - n), ",...");
            break;
        }
        n += std::snprintf(detail + n, size_t(128 - n), ",%u", unsigned(v.data[k]));
    }
}

// Counts decimal digits: 9 gives 1, 10 gives 2, 250 gives 3. Zero and negative numbers give 1.
int digits(int64_t v) {
    int d = 1;
    for (; v >= 10; v /= 10) ++d;
    return d;
}

const char *def_name(const workspace_state *ws, int32_t index) {
    // An index outside the definition table yields an empty name, so the symbol is still listed,
    // just without its structure's name.
    if (index < 0 || index >= ws->struct_def_count || ws->struct_defs == nullptr) return "";
    return ws->struct_defs[index].name;
}

// Builds the line of one symbol; false when its kind is not listed at all.
// An empty line is counted but not written.
bool symbol_line(listing &l, const matdesc &v, const char *name, uint32_t options, int width, char *line) {
    const uint32_t type = md_type(v.flags);
    const uint32_t bit = option_bit(type);
    if (bit == 0 || !(options & bit)) return false;
    // Must be cleared before any return of true. The caller reuses one buffer, and a procedure
    // dropped by the reference options would otherwise print the previous symbol's line again.
    line[0] = '\0';
    char kind[96], detail[128];
    const char *c = (v.flags & MD_COMPLEX) ? "C" : " ";
    const char *fmt = "%10.0f bytes     %-*s   %-28s     %s\n";
    // Eight bytes for each word of the value: a real 3 by 4 matrix of 12 words shows 96. The
    // sparse and structure cases adjust this, while scalars and structure pointers print a fixed
    // 8.
    double size = double(v.words) * 8.0;
    switch (type) {
    case TYPE_MATRIX:
        std::snprintf(kind, sizeof kind, "%s  MATRIX", c);
        shape_detail(detail, v);
        break;
    case TYPE_SCALAR:
        std::snprintf(line, SHOW_LINE_MAX, "%10d bytes     %-*s   %-28s     %s\n", 8, width, name, "   MATRIX",
                      "   1,1");
        return true;
    case TYPE_SPARSE:
        std::snprintf(kind, sizeof kind, "%s  SPARSE MATRIX", c);
        shape_detail(detail, v);
        size = show_sparse_size(v);
        break;
    case TYPE_STRING:
        std::snprintf(kind, sizeof kind, "   STRING");
        if (v.data == nullptr || v.cols < 1)
            std::snprintf(detail, sizeof detail, "   uninitialized");
        else
            std::snprintf(detail, sizeof detail, "%4u char ", unsigned(v.cols - 1));
        break;
    case TYPE_STRING_ARRAY:
        std::snprintf(kind, sizeof kind, "   STRING ARRAY");
        shape_detail(detail, v);
        break;
    case TYPE_ARRAY:
        array_detail(kind, detail, v);
        break;
    case TYPE_FN:
    case TYPE_PROC:
    case TYPE_KEYWORD: {
        const bool global_refs = (v.flags & PROC_GLOBAL_REFS) != 0;
        // The kind has already been accepted here, so a symbol refused by its reference option
        // returns true with an empty line and still adds to the shown count.
        if (!(options & (global_refs ? OPT_GLOBAL_REFS : OPT_LOCAL_REFS))) return true;
        const char *what = type == TYPE_FN ? "FUNCTION " : type == TYPE_PROC ? "PROCEDURE" : "KEYWORD  ";
        std::snprintf(kind, sizeof kind, "   %s     %s refs", what, global_refs ? "global" : "local");
        if (v.data == nullptr)
            std::snprintf(detail, sizeof detail, "   uninitialized");
        else
            std::snprintf(detail, sizeof detail, "%4d=%-4d", int(md_nreturns(v.flags)), int(md_nparams(v.flags)));
        break;
    }
    case TYPE_STRUCT: {
        const auto &s = reinterpret_cast<const strucdesc &>(v);
        const char *dname = def_name(l.ws, s.def_index);
        std::snprintf(kind, sizeof kind, "   STRUCT        %s", dname);
        // Adds the data of members that are not scalars to the structure's own words. With 4 words
        // of its own and one 6-word matrix member the size is 32 + 48 = 80 bytes.
        if (s.gsep != nullptr && s.member_count > 0)
            for (int32_t m = 0; m < s.member_count; ++m)
                if (md_type(s.gsep[m].value.flags) != TYPE_SCALAR) size += double(s.gsep[m].value.words) * 8.0;
        // The kind column is chosen so that the comma of the shape lines up with the other lines,
        // where it follows 33 + 4 = 37 characters. A long definition name needs a wider column,
        // and short dimensions give up their padding for it: one digit gives 34 + 2 + 1 = 37, two
        // give 33 + 2 + 2 and three give 32 + 2 + 3.
        int column = 31;
        const double rows = double(s.rows), cols = double(s.scol);
        if (std::strlen(dname) <= 16) {
            std::snprintf(detail, sizeof detail, "%4.0f,%-4.0f", rows, cols);
        } else {
            const int d = digits(s.rows > s.scol ? s.rows : s.scol);
            if (d == 1) {
                column = 34;
                std::snprintf(detail, sizeof detail, "%1.0f,%-1.0f", rows, cols);
            } else if (d == 2) {
                column = 33;
                std::snprintf(detail, sizeof detail, "%2u,%-2u", unsigned(s.rows), unsigned(s.scol));
            } else if (d == 3) {
                column = 32;
                std::snprintf(detail, sizeof detail, "%3u,%-3u", unsigned(s.rows), unsigned(s.scol));
            } else {
                std::snprintf(detail, sizeof detail, "%4.0f,%-4.0f", rows, cols);
            }
        }
        std::snprintf(line, SHOW_LINE_MAX, "%10.0f bytes     %-*s   %-*s  %s\n", size, width, name, column, kind,
                      detail);
        return true;
    }
    case TYPE_STRUCT_PTR: {
        int32_t index;
        // The definition index occupies the first four bytes of the scalar field, so it is copied
        // out as raw bytes and not converted from a double.
        std::memcpy(&index, &v.scalar, 4);
        std::snprintf(kind, sizeof kind, "   STRUCT        %s *", def_name(l.ws, index));
        std::snprintf(line, SHOW_LINE_MAX, "%10.0f bytes     %-*s   %-31s\n", 8.0, width, name, kind);
        return true;
    }
    default:
        return false;
    }
    std::snprintf(line, SHOW_LINE_MAX, fmt, size, width, name, kind, detail);
    return true;
}

}  // namespace

int32_t list_symbols(workspace_state *ws, exec_state *es, int64_t code_size, run_ctx &ctx, int32_t top,
                     int32_t mode) {
    // The record is 40 bytes, four of options and 36 of pattern, and must lie wholly inside the
    // code before any of it is read. The cursor then moves past all of it, so the next statement
    // starts at the right place.
    if (!code_has(ctx, ctx.cursor, 40)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    uint32_t options;
    std::memcpy(&options, ctx.cursor, 4);
    // One byte longer than the stored field, so a pattern that fills all 36 bytes is still
    // terminated.
    char pattern[37] = {};
    std::memcpy(pattern, ctx.cursor + 4, 36);
    ctx.cursor += 40;

    listing l{ws, es, mode, false};
    emit(l, "\n");
    int width = 0;
    // The name column is sized over the whole table, including names that the pattern or options
    // later leave out. Entry 0 is skipped here, in the listing loop and in the symbol total.
    for (int32_t i = 1; i < ws->symbol_count; ++i) {
        const int n = int(strnlen(ws->names[i].name, SYMBOL_NAME_MAX));
        if (n > width) width = n;
    }
    width += 4;
    int32_t shown = 0;
    char line[SHOW_LINE_MAX];
    for (int32_t i = 1; i < ws->symbol_count && !l.failed; ++i) {
        const symbol_name_entry &e = ws->names[i];
        const int64_t at = e.item_offset;
        // Offsets are in bytes. One that is not positive, not a whole multiple of the item size,
        // or beyond the table is passed over before it is used as an index.
        if (at <= 0 || at % SYMBOL_ITEM_SIZE != 0 || at / SYMBOL_ITEM_SIZE >= ws->symbol_count) continue;
        char name[SYMBOL_NAME_MAX + 1] = {};
        std::memcpy(name, e.name, SYMBOL_NAME_MAX);
        if (!name_matches(name, pattern)) continue;
        if (!symbol_line(l, ws->items[at / SYMBOL_ITEM_SIZE].value, name, options, width, line)) continue;
        ++shown;
        if (line[0] != '\0') emit(l, line);
    }
    const int32_t symbols = ws->symbol_count - 1;
    std::snprintf(line, sizeof line, "\n%u bytes program space used\n", unsigned(code_size));
    emit(l, line);
    std::snprintf(line, sizeof line, symbols == 1 ? "%d global symbol, %d maximum, %d shown\n"
                                                  : "%d global symbols, %d maximum, %d shown\n",
                  symbols, ws->maxglobals - 1, shown);
    emit(l, line);
    std::snprintf(line, sizeof line, top == 1 ? "%d active local, %d maximum\n" : "%d active locals, %d maximum\n",
                  top, ws->maxlocals - 4);
    emit(l, line);
    std::snprintf(line, sizeof line, ws->struct_def_count == 1 ? "%d active structure\n" : "%d active structures\n",
                  ws->struct_def_count);
    emit(l, line);
    // A write failure is reported here with the run's current position, and the raise that follows
    // carries no error number of its own.
    if (l.failed) {
        report_runtime_error(es, nullptr, ERR_WRITE_DISK_FULL, nullptr, es->file, es->line, es->src_file, es->src_line,
                             &es->error_count);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    return top;
}

int32_t stmt_show(run_ctx &ctx, int32_t top) {
    // Without a program the code size is shown as 0.
    const int64_t size = ctx.program != nullptr ? ctx.program->code_length : 0;
    return list_symbols(ctx.ws, ctx.es, size, ctx, top, MODE_SHOW);
}

int32_t stmt_lshow(run_ctx &ctx, int32_t top) {
    const int64_t size = ctx.program != nullptr ? ctx.program->code_length : 0;
    return list_symbols(ctx.ws, ctx.es, size, ctx, top, MODE_LSHOW);
}
