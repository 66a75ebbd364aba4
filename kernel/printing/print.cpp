// The value printer behind print and lprint: the statement protocol, field
// output with its stop poll and failure path, row separators, and the
// layouts of scalars, matrices, N-dimensional arrays, strings, string arrays
// and sparse matrices.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/printing/printing.h"
#include "kernel/sparse/sparse.h"
#include "kernel/platform/platform.h"

namespace {

// Prints the operands of one statement to the screen and the output file, or to the printer.
// print_value reads two code words, lays them over a copy of the workspace's formats and sends
// each operand to the layout for its type. The layouts build text and pass it to put_field or
// put_plain, which pick the destination. A false result abandons the current value, but
// print_value goes on to the next operand; the shared stopped flag makes the final result -1. A
// lack of memory in the array or sparse layout ends the loop at once.
constexpr size_t FIELD_BUFFER = 2048;
constexpr size_t PIECE = 1023;          // strings go out in pieces of this many characters
constexpr size_t HEADER_BUFFER = 65536;  // plane headers of N-dimensional arrays
constexpr int DEST_SCREEN = 1;
// The helpers test for this value alone; another destination means the screen and the output file.
constexpr int DEST_PRINTER = 4;

// The printf formats for one value, filled by numeric_formats. The text formats take a width and a
// string, the number formats a width, a precision and a double, the character format a width, a
// precision and a string. The two imaginary ones are used for complex elements.
struct formats {
    char number[PRINT_FORMAT_SIZE];
    char character[PRINT_FORMAT_SIZE];
    char text[PRINT_FORMAT_SIZE];
    char imag_number[PRINT_FORMAT_SIZE];
    char imag_text[PRINT_FORMAT_SIZE];
};

// The state of one print statement.
struct printer {
    run_ctx &ctx;
    workspace_state *ws;
    exec_state *run;
    int destination;
    // A private copy, so the overrides of one statement do not reach the next.
    uint32_t words[3];
    // Gathered while the operands print and carried out once, after the last of them.
    bool flush = false;
    // Set by a failed write, a pending stop, a malformed value or a failed sparse read. It is not
    // cleared again within the statement.
    bool stopped = false;
};

// The failure path: the output file is closed and 132 reported.
bool fail_write(printer &p) {
    // The result is false so that callers can return it directly as their own.
    output_close(p.ws, p.run);
    report_run_error(p.ws, p.run, ERR_WRITE_DISK_FULL, nullptr);
    p.stopped = true;
    return false;
}

// Text with keep-together off: to the printer, or to the screen (when on)
// and the output file (when open). False after the failure path.
bool put_plain(printer &p, const char *text, size_t length) {
    if (length == 0)
        return true;
    if (p.destination == DEST_PRINTER) {
        printer_write(p.ws, p.run, text, 0, static_cast<int32_t>(length));
        return true;
    }
    // The screen call takes no length, so the text must end in a NUL as well as match its length.
    if (p.ws->screen != 0)
        output_text(text);
    if (p.run->outfile.handle != 0 &&
        output_file_write(p.ws, p.run, p.run->outfile.handle, text, 0, static_cast<int32_t>(length)) == 0)
        return fail_write(p);
    return true;
}

// After a field or piece: a pending stop abandons the value after a line feed.
bool poll_stop(printer &p) {
    if (!print_stop_pending())
        return true;
    if (p.destination == DEST_PRINTER) {
        printer_write(p.ws, p.run, "\n", 0, 1);
    } else {
        if (p.ws->screen != 0)
            output_text("\n");
        // The result of this write is not looked at, because the value is being abandoned anyway.
        if (p.run->outfile.handle != 0)
            output_file_write(p.ws, p.run, p.run->outfile.handle, "\n", 0, 1);
    }
    p.stopped = true;
    return false;
}

// One field (keep-together on), then the stop poll. False: abandon the value.
bool put_field(printer &p, const char *text, size_t length) {
    if (p.destination == DEST_PRINTER) {
        printer_write(p.ws, p.run, text, 1, static_cast<int32_t>(length));
    } else {
        if (p.ws->screen != 0)
            output_text(text);
        if (p.run->outfile.handle != 0 &&
            output_file_write(p.ws, p.run, p.run->outfile.handle, text, 1, static_cast<int32_t>(length)) == 0)
            return fail_write(p);
    }
    // A field that was written still returns false when a stop is pending, so callers must leave
    // their loops on false even without an error.
    return poll_stop(p);
}

// Writes the separator kind held in the word: none, one line feed, two line feeds, or a text with
// the row number. Row 3 with the default text gives a line feed, "Row 3" and a line feed. row_text
// must hold exactly one %u, as it is used as a format.
bool put_row_separator(printer &p, uint32_t word, uint64_t row, const char *row_text = "\nRow %u\n") {
    char text[64];
    switch ((word & PF_ROW_SEPARATOR) >> PF_ROW_SEPARATOR_SHIFT) {
    case 0: return true;
    case 1: std::snprintf(text, sizeof text, "\n"); break;
    case 2: std::snprintf(text, sizeof text, "\n\n"); break;
    default: std::snprintf(text, sizeof text, row_text, static_cast<unsigned>(row)); break;
    }
    return put_plain(p, text, std::strlen(text));
}

// Row separators around row `row` (from 1) of a value with `rows` rows.
bool separator_before(printer &p, uint32_t word, int64_t rows, uint64_t row) {
    // The before and after forms test PF_AFTER_ROWS in opposite ways, so a row gets its separator
    // on one side only. A single row gets none unless PF_ONE_ROW_TOO is set. No separator counts
    // as success.
    if ((word & PF_AFTER_ROWS) != 0 || (rows <= 1 && (word & PF_ONE_ROW_TOO) == 0))
        return true;
    return put_row_separator(p, word, row);
}
bool separator_after(printer &p, uint32_t word, int64_t rows, uint64_t row) {
    if ((word & PF_AFTER_ROWS) == 0 || (rows <= 1 && (word & PF_ONE_ROW_TOO) == 0))
        return true;
    return put_row_separator(p, word, row);
}

// Reports a descriptor whose contents do not agree. Functions that return an error number follow
// this with 0, since the report is already made and the caller must not raise another.
bool bad_value(printer &p) {
    internal_executer_error(p.ws, INTERNAL_BAD_VALUE);
    p.stopped = true;
    return false;
}

int width_of(uint32_t word) { return int((word & PF_WIDTH) >> PF_WIDTH_SHIFT); }
int precision_of(uint32_t word) { return int((word & PF_PRECISION) >> PF_PRECISION_SHIFT); }

// The 8 bytes of each part (one, or two for a complex element) read as
// text up to its first NUL, the parts' texts joined.
void element_chars(const double *parts, int count, char out[17]) {
    // The output needs 17 bytes: two parts of 8 characters and the NUL. Parts holding "abc" and
    // "de" give "abcde".
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        char bytes[8];
        std::memcpy(bytes, &parts[i], 8);
        for (size_t k = 0; k < 8 && bytes[k] != '\0'; ++k)
            out[n++] = bytes[k];
    }
    out[n] = '\0';
}

// The text of one numeric element into buf (FIELD_BUFFER bytes).
void element_text(const printer &p, const formats &f, uint32_t word, double re, double im, bool complex,
                  bool empty, char *buf) {
    const workspace_state *ws = p.ws;
    const int width = width_of(word);
    const int precision = precision_of(word);
    if ((word & PF_CONVERSION) == 0) {
        // The larger of width and precision limits the characters, up to the 16 that two parts can
        // hold: width 4 and precision 10 allow 10, width 20 allows 16.
        const int char_precision = std::max(width, precision) > 16 ? 16 : std::max(width, precision);
        char chars[17];
        // A complex element counts as missing when either part is. If format_missing_element then
        // writes nothing, only the real part's bytes are shown as text.
        const bool missing = classify_double(&re) == -1 || (complex && classify_double(&im) == -1);
        if (missing && format_missing_element(ws, re, buf, FIELD_BUFFER, width, f.text))
            return;
        const double parts[2] = {re, im};
        element_chars(parts, (complex && !missing) ? 2 : 1, chars);
        std::snprintf(buf, FIELD_BUFFER, f.character, width, char_precision, chars);
        return;
    }
    if (empty) {
        std::snprintf(buf, FIELD_BUFFER, f.text, width, "{}");
        return;
    }
    double number;
    // A result of 0 means that the value is an ordinary number and still has to be formatted;
    // otherwise buf already holds its text.
    if (special_value_text(ws, re, &number, buf, FIELD_BUFFER, width, f.text) == 0) {
        std::snprintf(buf, FIELD_BUFFER, f.number, width, precision, number);
        if (ws->signed_zeros == 0)
            unsign_zero(buf, ' ');
    }
    if (!complex)
        return;
    // The imaginary part starts three positions after the real text.
    const size_t start = std::strlen(buf);
    // The joint takes three characters and needs room for one more and the NUL behind it. With
    // less room the imaginary part is left out.
    if (start + 4 >= FIELD_BUFFER)
        return;
    char *gap = buf + start;
    char *imag = gap + 3;
    const size_t room = FIELD_BUFFER - start - 3;
    const int cls = classify_double(&im);
    // Classes 2 and -2 are formatted as numbers and class 0 as blanks; the rest go through
    // special_value_text, always joined with a plus.
    if (cls != 0 && cls != 2 && cls != -2) {
        std::memcpy(gap, " + ", 3);
        special_value_text(ws, im, &number, imag, room, width, f.imag_text);
    } else if (cls == 0) {
        const bool has_separator = (word & PF_SEPARATOR) != 0;
        // The blanks stand in for the joint, the field and one further character, plus the
        // separator if there is one, so that the columns after it stay in line. Width 8 with a
        // separator gives 13 blanks.
        size_t blanks = size_t(width) + 4 + (has_separator ? 1 : 0);
        if (blanks > FIELD_BUFFER - start - 1)
            blanks = FIELD_BUFFER - start - 1;
        std::memset(gap, ' ', blanks);
        gap[blanks] = '\0';
    } else {
        // The sign goes into the joint, so the number itself is printed without one: -2.5 becomes
        // " - " followed by 2.5.
        std::memcpy(gap, im > 0 ? " + " : " - ", 3);
        std::snprintf(imag, room, f.imag_number, width, precision, std::fabs(im));
        if (ws->signed_zeros == 0)
            unsign_zero(gap, '+');
    }
}

bool print_element(printer &p, const formats &f, uint32_t word, double re, double im, bool complex, bool empty) {
    char buf[FIELD_BUFFER];
    element_text(p, f, word, re, im, complex, empty, buf);
    return put_field(p, buf, std::strlen(buf));
}

// Rows of elements laid out row by row from `data`; imaginary parts lie
// `imag_offset` elements after their real parts.
bool print_rows(printer &p, const formats &f, uint32_t word, const double *data, int64_t rows, int64_t cols,
                bool complex, uint64_t imag_offset, bool empty) {
    // Nothing is checked against the storage here; callers must have proved that rows times cols
    // elements lie behind data, twice over for a complex value.
    for (int64_t r = 0; r < rows; ++r) {
        if (!separator_before(p, word, rows, uint64_t(r + 1)))
            return false;
        for (int64_t c = 0; c < cols; ++c) {
            // In a block of 2 rows and 3 columns, the last element has r 1 and c 2, so k is 5. Its
            // imaginary part is read at 5 plus the offset, and only for a complex value.
            const uint64_t k = uint64_t(r * cols + c);
            if (!print_element(p, f, word, data[k], complex ? data[k + imag_offset] : 0.0, complex, empty))
                return false;
        }
        if (!separator_after(p, word, rows, uint64_t(r + 1)))
            return false;
    }
    return true;
}

// Element count of a shape, or -1 when it overflows.
int64_t element_count(int64_t rows, int64_t cols) {
    // Callers compare the count with the stored words, so a wrapped product must not pass for a
    // small one.
    if (rows < 0 || cols < 0)
        return -1;
    int64_t n;
    return __builtin_mul_overflow(rows, cols, &n) ? -1 : n;
}

// The statement's numeric format word, with the formats it makes for a
// real or complex value; a flush it asks for is noted.
uint32_t numeric_formats(printer &p, bool complex, formats &f) {
    const uint32_t word = p.words[PF_NUMBERS];
    // The bit is added, never taken away, so one operand that asks for a flush is enough for the
    // statement.
    p.flush |= (word & PF_FLUSH) != 0;
    make_print_formats(p.ws, word, complex, f.number, f.character, f.text, f.imag_number, f.imag_text);
    return word;
}

void print_scalar(printer &p, matdesc *value) {
    // The flag is cleared in the stack slot itself. The scalar then prints as a block of one row,
    // so the one-row rule decides on its separators.
    value->flags &= ~uint32_t(MD_EMPTY);
    formats f;
    const uint32_t word = numeric_formats(p, false, f);
    print_rows(p, f, word, &value->scalar, 1, 1, false, 0, false);
}

void print_matrix(printer &p, const matdesc *value) {
    const bool complex = (value->flags & MD_COMPLEX) != 0;
    formats f;
    const uint32_t word = numeric_formats(p, complex, f);
    // A matrix without rows prints nothing, but its flush request has been noted above.
    if (value->rows <= 0)
        return;
    const int64_t n = element_count(value->rows, value->cols);
    // The shape must fit the words really stored: 2 by 3 needs 6 words, or 12 when complex.
    if (n < 0 || value->data == nullptr || uint64_t(n) * (complex ? 2 : 1) > value->words) {
        bad_value(p);
        return;
    }
    // The imaginary parts begin at half of the stored words, not at the element count, which may
    // be smaller.
    print_rows(p, f, word, value->data, value->rows, value->cols, complex, value->words / 2,
               (value->flags & MD_EMPTY) != 0);
}

// Returns 0, or 30 when the array's buffers cannot be allocated.
int32_t print_array(printer &p, const matdesc *value) {
    const bool complex = (value->flags & MD_COMPLEX) != 0;
    formats f;
    const uint32_t word = numeric_formats(p, complex, f);
    // For this type the rows field holds the number of dimensions. The data starts with one size
    // for each of them, and the elements follow.
    const int64_t dims = value->rows;
    if (dims < 1 || value->data == nullptr || uint64_t(dims) > value->words)
        return bad_value(p), 0;
    const double *data = value->data;
    // This cannot wrap, because the dimension count was checked against the words above.
    const uint64_t stored = value->words - uint64_t(dims);
    if (complex && stored % 2 != 0)
        return bad_value(p), 0;
    const uint64_t capacity = complex ? stored / 2 : stored;
    int64_t total = 1;
    for (int64_t d = 0; d < dims; ++d) {
        const double size = data[d];
        // Sizes are stored as doubles, so each must be a whole number in range; the negated test
        // also refuses a NaN. Up to the limit a double still holds each integer exactly.
        if (!(size >= 0 && size <= 9.0e15) || size != std::trunc(size))
            return bad_value(p), 0;
        if (__builtin_mul_overflow(total, int64_t(size), &total))
            return bad_value(p), 0;
    }
    if (uint64_t(total) > capacity)
        return bad_value(p), 0;

    int64_t planes = 1, rows, cols;
    if (dims == 1) {
        rows = 1;
        cols = int64_t(data[0]);
    } else {
        // The last two sizes are the rows and columns of a plane, the ones before them count the
        // planes. Sizes 2, 3, 4, 5 give 6 planes of 4 rows and 5 columns.
        for (int64_t d = 0; d < dims - 2; ++d)
            planes *= int64_t(data[d]);
        rows = int64_t(data[dims - 2]);
        cols = int64_t(data[dims - 1]);
    }
    // Without leading dimensions one slot is still allocated, so the request is not for zero
    // bytes.
    const int64_t index_count = dims > 2 ? dims - 2 : 1;
    auto *index = static_cast<double *>(plat_malloc(size_t(index_count) * sizeof(double)));
    auto *header = static_cast<char *>(plat_malloc(HEADER_BUFFER));
    if (index == nullptr || header == nullptr) {
        plat_free(index);
        plat_free(header);
        return ERR_NO_MEMORY;
    }
    for (int64_t d = 0; d < index_count; ++d)
        index[d] = 1.0;
    const double *elements = data + dims;
    const int64_t plane_size = rows * cols;
    for (int64_t plane = 0; plane < planes; ++plane) {
        if (dims > 2) {
            size_t used = 0;
            auto add = [&](const char *format, double v) {
                if (used < HEADER_BUFFER) {
                    const int n = std::snprintf(header + used, HEADER_BUFFER - used, format, v);
                    if (n > 0)
                        used = std::min(HEADER_BUFFER - 1, used + size_t(n));
                }
            };
            add("\n\nPlane [%1.0f", index[0]);
            for (int64_t d = 1; d < dims - 2; ++d)
                add(",%1.0f", index[d]);
            if (used < HEADER_BUFFER - 1) {
                std::snprintf(header + used, HEADER_BUFFER - used, ",.,.] \n");
                used = std::strlen(header);
            }
            if (!put_plain(p, header, used))
                break;
        }
        // All real parts of the array come before all imaginary ones, so the same offset holds
        // from the start of each plane.
        if (!print_rows(p, f, word, elements + plane * plane_size, rows, cols, complex, uint64_t(stored / 2),
                        (value->flags & MD_EMPTY) != 0))
            break;
        // Moves the plane index on like a counter, with the last leading dimension fastest. For
        // leading sizes 2 and 3 the planes run 1,1 then 1,2 then 1,3 then 2,1.
        for (int64_t d = index_count - 1; d >= 0 && dims > 2; --d) {
            if (index[d] < data[d]) {
                index[d] += 1.0;
                break;
            }
            index[d] = 1.0;
        }
    }
    plat_free(index);
    plat_free(header);
    return 0;
}

// A text entry as a field: blanks before (or after, left-justified) up to
// the width, then the separator; in pieces of PIECE characters with the
// stop poll after each. Nothing at all for an empty text.
bool put_entry(printer &p, const char *chars, size_t length, size_t width, bool left, const char *separator) {
    // A text longer than the width is not cut here: width 8 and length 5 give 3 blanks, width 4
    // and length 5 give none.
    const size_t pad = width > length ? width - length : 0;
    const size_t sep = std::strlen(separator);
    const size_t body = length + pad;
    if (body == 0)
        return true;
    // Room for a full piece, a separator of one character and the NUL. A longer separator would
    // not fit when the last piece is full.
    char piece[PIECE + 2];
    size_t at = 0;
    while (at < body) {
        size_t n = 0;
        while (n < PIECE && at + n < body) {
            const size_t i = at + n;
            if (left)
                piece[n++] = i < length ? chars[i] : ' ';
            else
                piece[n++] = i < pad ? ' ' : chars[i - pad];
        }
        at += n;
        // Only the last piece carries the separator, so a long text is not broken up by it.
        if (at == body)
            for (size_t s = 0; s < sep; ++s)
                piece[n++] = separator[s];
        piece[n] = '\0';
        if (!put_field(p, piece, n))
            return false;
    }
    return true;
}

bool print_sa_entry(printer &p, uint32_t word, const char *chars, size_t length, bool empty) {
    const size_t width = size_t(width_of(word));
    const bool left = (word & PF_LEFT) != 0;
    char separator[2] = "";
    switch ((word & PF_SEPARATOR) >> PF_SEPARATOR_SHIFT) {
    case 1: separator[0] = ' '; break;
    case 2: separator[0] = ','; break;
    case 3: separator[0] = '\t'; break;
    default: break;
    }
    // The mark for an empty entry is padded like a text, but the precision does not shorten it.
    if (empty)
        return put_entry(p, "{}", 2, width, left, separator);
    // The precision is the greatest length unless PF_ZERO_WHOLE asks for the whole text. Without
    // that bit a precision of 0 leaves just the padding and the separator.
    if ((word & PF_ZERO_WHOLE) == 0 && length > size_t(precision_of(word)))
        length = size_t(precision_of(word));
    return put_entry(p, chars, length, width, left, separator);
}

void print_string_array(printer &p, const sadesc *value) {
    const uint32_t word = p.words[PF_STRING_ARRAYS];
    p.flush |= (word & PF_FLUSH) != 0;
    if (value->rows <= 0)
        return;
    const int64_t n = element_count(value->rows, value->cols);
    uint64_t entry_words;
    // Each entry takes two words of the block: 3 rows of 2 columns need 12 words before the text
    // pool starts.
    if (n < 0 || value->data == nullptr || __builtin_mul_overflow(uint64_t(n), 2u, &entry_words) ||
        entry_words > value->words) {
        bad_value(p);
        return;
    }
    const char *pool = reinterpret_cast<const char *>(value->data + n);
    const uint64_t pool_bytes = (value->words - entry_words) * 8;
    const bool empty = (value->flags & MD_EMPTY) != 0;
    for (int64_t r = 0; r < value->rows; ++r) {
        if (!separator_before(p, word, value->rows, uint64_t(r + 1)))
            return;
        for (int64_t c = 0; c < value->cols; ++c) {
            const sa_entry &e = value->data[r * value->cols + c];
            size_t length = 0;
            if (!empty) {
                // The length is compared with what remains after the offset, because adding the
                // two could wrap around and pass.
                if (e.offset > pool_bytes || e.length > pool_bytes - e.offset) {
                    bad_value(p);
                    return;
                }
                // The stored length is one more than the characters to print: 7 prints 6. A length
                // of 0 is taken as an empty text.
                length = e.length > 0 ? size_t(e.length - 1) : 0;
            }
            if (!print_sa_entry(p, word, empty ? "" : pool + e.offset, length, empty))
                return;
        }
        if (!separator_after(p, word, value->rows, uint64_t(r + 1)))
            return;
    }
}

void print_string(printer &p, const strdesc *value) {
    const uint32_t word = p.words[PF_STRINGS];
    size_t length = 0;
    // cols is one more than the characters to print, so 1 or less means an empty string and the
    // data pointer is not needed.
    if (value->cols > 1) {
        if (value->data == nullptr || uint64_t(value->cols - 1) > value->words * 8) {
            bad_value(p);
            return;
        }
        length = size_t(value->cols - 1);
    }
    // In this mode the string is a single entry of one row, with width, precision and separator.
    // The plain mode below uses none of these and does not note a flush.
    if ((word & PF_STRING_AS_ARRAY) != 0) {
        p.flush |= (word & PF_FLUSH) != 0;
        const bool empty = (value->flags & MD_EMPTY) != 0;
        if (separator_before(p, word, 1, 1) && print_sa_entry(p, word, value->data, length, empty))
            separator_after(p, word, 1, 1);
        return;
    }
    char piece[PIECE + 1];
    // The text is copied in pieces because each must end in a NUL for the screen. 2500 characters
    // go out as 1023, 1023 and 454, with a stop poll after each.
    for (size_t at = 0; at < length; at += PIECE) {
        const size_t n = std::min(PIECE, length - at);
        std::memcpy(piece, value->data + at, n);
        piece[n] = '\0';
        if (!put_plain(p, piece, n) || !poll_stop(p))
            return;
    }
}

// One index of a stored element as a field of the index width.
bool print_index(printer &p, const formats &f, uint32_t word, const char *index_format, int index_width,
                 double index) {
    char buf[FIELD_BUFFER];
    if ((word & PF_CONVERSION) == 0) {
        // element_text takes its width from the word, so the index width is put into a copy of it.
        const uint32_t narrowed = (word & ~PF_WIDTH) | ((uint32_t(index_width) << PF_WIDTH_SHIFT) & PF_WIDTH);
        element_text(p, f, narrowed, index, 0.0, false, false, buf);
    } else {
        double number;
        if (special_value_text(p.ws, index, &number, buf, FIELD_BUFFER, index_width, f.text) == 0) {
            // The precision is 0 because an index is a whole number.
            std::snprintf(buf, FIELD_BUFFER, index_format, index_width, 0, number);
            if (p.ws->signed_zeros == 0)
                unsign_zero(buf, ' ');
        }
    }
    return put_field(p, buf, std::strlen(buf));
}

// One line per stored element: value, row, column. Returns 0, or 30 when
// the element buffer cannot be had.
int32_t print_sparse(printer &p, const matdesc *value) {
    const bool complex = (value->flags & MD_COMPLEX) != 0;
    formats f;
    const uint32_t word = numeric_formats(p, complex, f);
    char index_format[PRINT_FORMAT_SIZE];
    make_fixed_format(word, index_format);
    const int width = width_of(word), precision = precision_of(word);
    // An index gives up the positions that the precision takes: width 16 and precision 8 leave 8.
    // With precision 0, or one above the width, it keeps the full width.
    const int index_width = precision > 0 && precision <= width ? width - precision : width;
    if ((value->flags & MD_EMPTY) != 0) {
        char buf[FIELD_BUFFER];
        std::snprintf(buf, sizeof buf, f.text, width, "{}");
        put_plain(p, buf, std::strlen(buf));
        return 0;
    }
    const sparse_matrix *h = sparse_handle(value);
    if (h == nullptr)
        return bad_value(p), 0;
    const uint64_t nnz = spm_get_property(h, SPM_PROP_NONZEROS);
    if (nnz == 0) {
        put_plain(p, "No non-zero values", 18);
        return 0;
    }
    // Values, imaginary parts (complex), row and column indices.
    const uint64_t parts = complex ? 4 : 3;
    // The limit is found by division, so that the byte count computed below cannot wrap to a small
    // block.
    if (nnz > SIZE_MAX / sizeof(double) / parts)
        return ERR_NO_MEMORY;
    auto *buffer = static_cast<double *>(plat_malloc(size_t(nnz * parts) * sizeof(double)));
    if (buffer == nullptr)
        return ERR_NO_MEMORY;
    // The index columns lie behind the values in the same block. With 5 complex entries the values
    // start at 0, the imaginary parts at 5, the rows at 10 and the columns at 15.
    double *rows = buffer + (parts - 2) * nnz, *cols = rows + nnz;
    const int status = complex ? spm_get_entries_z(h, SPM_ONE_BASE, nnz, buffer, rows, cols)
                               : spm_get_entries(h, SPM_ONE_BASE, buffer, rows, cols);
    if (status != SPM_OK) {
        plat_free(buffer);
        output_close(p.ws, p.run);
        report_run_error(p.ws, p.run, sparse_error_to_engine(status), nullptr);
        // The error has been reported, so the function returns 0 and the flag carries the failure
        // to print_value.
        p.stopped = true;
        return 0;
    }
    // A lone element gets separators only when the word asks for them,
    // like a matrix of one row.
    const bool separators = nnz > 1 || (word & PF_ONE_ROW_TOO) != 0;
    const bool after = (word & PF_AFTER_ROWS) != 0;
    for (uint64_t k = 0; k < nnz; ++k) {
        // The number counts the stored elements from 1; it is not the matrix row. Printed before
        // the element it is labelled NZE, after it Row.
        if (separators && !after && !put_row_separator(p, word, k + 1, "\nNZE %u\n"))
            break;
        // A failure or stop in one of the three fields leaves the loop rather than the function,
        // so the buffer is still freed.
        if (!print_element(p, f, word, buffer[k], complex ? buffer[nnz + k] : 0.0, complex, false) ||
            !print_index(p, f, word, index_format, index_width, rows[k]) ||
            !print_index(p, f, word, index_format, index_width, cols[k]))
            break;
        if (separators && after && !put_row_separator(p, word, k + 1, "\nRow %u\n"))
            break;
    }
    plat_free(buffer);
    return 0;
}

// The discarded operands' blocks: temporaries only.
void free_operands(run_ctx &ctx, int32_t bottom, int32_t top) {
    for (int32_t i = bottom + 1; i <= top; ++i)
        release_temporary(&ctx.stack[i]);
}

// A print without operands directly followed by the print of a lone line
// feed: both print nothing. Returns where the code goes on.
const uint8_t *skip_empty_pair(const run_ctx &ctx, const uint8_t *cursor) {
    const uint8_t *end = ctx.code_start + ctx.code_length;
    // The length of the code is known only for the main block. For a cursor outside it the bounds
    // test lets everything through.
    const bool in_main = cursor >= ctx.code_start && cursor <= end;
    auto available = [&](const uint8_t *at, size_t n) { return !in_main || (at <= end && size_t(end - at) >= n); };
    const uint8_t *at = cursor;
    int32_t opcode;
    if (!available(at, 4))
        return cursor;
    std::memcpy(&opcode, at, 4);
    if (opcode != OPC_push_string_const)
        return cursor;
    at += 4;
    // The constant's header is aligned to 8 by address: an address 4 past a multiple of 8 moves on
    // by 4, an aligned one stays.
    at += (8 - reinterpret_cast<uintptr_t>(at) % 8) % 8;
    int64_t words, count;
    // 20 bytes are two 8-byte counts, the two characters and their padding.
    if (!available(at, 20))
        return cursor;
    std::memcpy(&words, at, 8);
    std::memcpy(&count, at + 8, 8);
    // The count includes the NUL, so a lone line feed has 2.
    if (count != 2 || at[16] != '\n' || at[17] != '\0')
        return cursor;
    at += 16 + 4;  // two bytes and their padding to 4
    if (!available(at, 12))
        return cursor;
    std::memcpy(&opcode, at, 4);
    if (opcode != OPC_stmt_print)
        return cursor;
    // The 12 bytes are the second print's opcode and its two format words, which are passed over
    // without being applied.
    return at + 12;
}

}  // namespace

bool print_stop_pending() {
    return check_stop() != 0;
}

int32_t print_value(run_ctx &ctx, int32_t top, int32_t destination) {
    printer p{ctx, ctx.ws, ctx.es, destination, {}, false, false};
    std::memcpy(p.words, ctx.ws->print_format, sizeof p.words);
    int32_t control_word, value_word;
    if (!code_read_i32(ctx, &control_word) || !code_read_i32(ctx, &value_word))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const auto control = static_cast<uint32_t>(control_word);
    const auto value = static_cast<uint32_t>(value_word);
    // The operand bit is removed first, as only the format statement takes a width and precision
    // from the stack.
    format_record_apply(p.words, control & ~uint32_t(FR_OPERANDS), value, true);
    // An explicit flush setting decides the starting value; a layout can still turn it on through
    // its own format word.
    if ((control & FR_FLUSH) != 0)
        p.flush = (value & PF_FLUSH) != 0;

    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    // With nothing above the frame's bottom there is nothing to print, and the code may jump past
    // a following line feed print. The flush below is not reached.
    if (top <= bottom) {
        ctx.cursor = skip_empty_pair(ctx, ctx.cursor);
        return top;
    }
    for (int32_t i = bottom + 1; i <= top; ++i) {
        // The line feed goes between operands, also when the one before printed nothing or was
        // abandoned.
        if (i > bottom + 1)
            put_plain(p, "\n", 1);
        matdesc *operand = &ctx.stack[i];
        // A slot that still holds a reference has no value of its own to print and is passed over.
        if ((operand->flags & (MD_INDEXED_REF | MD_TARGET_REF)) != 0)
            continue;
        switch (md_type(operand->flags)) {
        case TYPE_SCALAR: print_scalar(p, operand); break;
        case TYPE_MATRIX: print_matrix(p, operand); break;
        case TYPE_ARRAY:
            // Only a lack of memory comes back as an error number and ends the statement here.
            // Other failures have been reported inside and show in the stopped flag.
            if (int32_t error = print_array(p, operand); error != 0)
                return raise_runtime_error(ctx.stack, top, error);
            break;
        case TYPE_STRING: print_string(p, reinterpret_cast<const strdesc *>(operand)); break;
        case TYPE_STRING_ARRAY: print_string_array(p, reinterpret_cast<const sadesc *>(operand)); break;
        case TYPE_SPARSE:
            if (int32_t error = print_sparse(p, operand); error != 0)
                return raise_runtime_error(ctx.stack, top, error);
            break;
        default: break;
        }
    }
    if (p.flush) {
        if (destination == DEST_PRINTER)
            printer_flush(p.ws, p.run);
        else
            hook_flush();
    }
    // Freed after the last use, since the layouts read straight from the operands' blocks.
    free_operands(ctx, bottom, top);
    // Success drops the operands by returning the frame's bottom as the new top.
    return p.stopped ? -1 : bottom;
}

int32_t stmt_print(run_ctx &ctx, int32_t top) { return print_value(ctx, top, DEST_SCREEN); }

int32_t stmt_lprint(run_ctx &ctx, int32_t top) { return print_value(ctx, top, 4); }
