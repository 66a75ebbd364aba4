// The console variable viewer: pagers for matrices, N-dimensional arrays,
// sparse matrices, strings, string arrays and structures, with a window that the user moves
// and resizes and a number format that the user changes.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "terminal.h"

namespace {

// View settings, kept for the life of the program.
int64_t show_rows = 4, show_cols = 4;
// Shared by the matrix, array and sparse pagers, so a change made in one view carries over to the
// next. pager_answer holds width to 1..60 and precision to 0..40, and print_number relies on those
// limits for its format buffer.
int width = 14, precision = 6;
// One of 'A', 'D' or 'S', kept in upper case because the format prompt prints it as it stands.
char format_letter = 'A';
// String arrays have a window of their own, so resizing it leaves show_rows and show_cols alone.
int64_t sa_rows = 4, sa_cols = 4;
// sa_field pads the column and sa_chars cuts the text. They are set separately, each within
// 1..200.
int sa_field = 18, sa_chars = 14;

// 'D' gives fixed point, 'S' an exponent, and any other letter the shorter general form of printf.
char conversion() { return format_letter == 'D' ? 'f' : format_letter == 'S' ? 'e' : 'g'; }

// Looks at the top 16 bits with the sign masked off. Infinity has 0x7FF0 there, so a larger value
// means a NaN with one of its top four mantissa bits set. For example 0xFFF8 masks to 0x7FF8 and
// counts as missing, while either infinity still prints as a number.
bool is_missing(double d) {
    const uint64_t bits = double_to_bits(d);
    return ((bits >> 48) & 0x7FFF) > 0x7FF0;
}

// One answer; the end of input is an empty answer. The rest of an over-long
// line stays for the next read.
std::string ask(size_t max_chars) {
    // The prompts end without a newline, so they could stay in the buffer while the program waits
    // for input.
    std::fflush(stdout);
    char line[TERM_LINE_MAX];
    const int n = read_input_line(line, max_chars < sizeof line - 1 ? max_chars : sizeof line - 1);
    // The pagers read an empty answer as "back", so the end of input closes them one after another
    // instead of looping on the prompt.
    if (n <= 0) return "";
    std::string s = line;
    // Without this, a bare Enter would arrive as a newline and not as the empty answer that
    // selects the default.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Both ends are inclusive: clamp(0, 1, 5) is 1 and clamp(9, 1, 5) is 5. The lower bound is tested
// first, so it wins for a small v even if high lies below low.
int64_t clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : v > high ? high : v; }

// A null im means a real value. A missing real part stands for the whole element, so the imaginary
// part is then not looked at.
void print_number(double re, const double *im) {
    if (is_missing(re)) {
        std::fputs("        . ", stdout);
        return;
    }
    // The format is built from the view's own numbers, never from data.
    char fmt[64];
    if (im == nullptr) {
        // A doubled percent sign leaves one in the result: width 14, precision 6 and 'g' build
        // "%14.6lg ", which the next call uses as its format.
        std::snprintf(fmt, sizeof fmt, "%%%d.%dl%c ", width, precision, conversion());
        std::printf(fmt, re);
    } else {
        std::snprintf(fmt, sizeof fmt, "(%%%d.%dl%c,%%%d.%dl%c)  ", width, precision, conversion(), width, precision,
                      conversion());
        std::printf(fmt, re, *im);
    }
}

// Shows the eight bytes of a double as text. The ninth byte of the buffer stays zero, so strlen
// stops even when all eight are in use.
void print_chars(double d) {
    char bytes[9] = {};
    std::memcpy(bytes, &d, 8);
    const size_t n = std::strlen(bytes);
    // A control byte sent to the terminal could move the cursor or change its state, so it is
    // replaced by a dot. The cast is needed because isprint is undefined for negative values.
    for (size_t i = 0; i < n; ++i) std::putchar(std::isprint(static_cast<unsigned char>(bytes[i])) ? bytes[i] : '.');
    // Pads the cell to width + 2: at width 14, "abc" gets 13 blanks. Text already that long gets
    // none.
    for (size_t i = n; i < size_t(width + 2); ++i) std::putchar(' ');
}

// The elements of a window of a rows x cols plane.
void print_window(const double *re, const double *im, int64_t cols, int64_t r0, int64_t c0, int64_t nr,
                  int64_t nc, bool chars) {
    // r0 and c0 count from 1. Nothing here checks the window against the plane, so callers must
    // cut nr and nc to what is left of it.
    for (int64_t r = r0; r < r0 + nr; ++r) {
        for (int64_t c = c0; c < c0 + nc; ++c) {
            // Elements lie row after row: with 5 columns, [2,3] is at 1 * 5 + 2 = 7. The imaginary
            // parts form a parallel block, so the same k serves both.
            const int64_t k = (r - 1) * cols + (c - 1);
            if (chars) {
                print_chars(re[k]);
                if (im != nullptr) print_chars(im[k]);
            } else {
                print_number(re[k], im != nullptr ? &im[k] : nullptr);
            }
        }
        std::printf("\n");
    }
    std::printf("\n");
}

// The shared answers of the pagers. Returns 0 back, -1 quit, 1 show again,
// 2 ask again.
int pager_answer(const std::string &a, int64_t rows, int64_t cols, int64_t *r0, int64_t *c0, bool has_rows) {
    // An empty answer takes the default shown in the prompt, "[b]".
    const char ch = char(std::tolower(static_cast<unsigned char>(a.empty() ? 'b' : a[0])));
    char text[32];
    if (ch == 'b') return 0;
    if (ch == 'q') return -1;
    if (ch == 'w' || ch == 'p') {
        std::printf(ch == 'w' ? "Width of numeric field: [%d] " : "Precision of numeric field: [%d] ",
                    ch == 'w' ? width : precision);
        const std::string v = ask(79);
        // An answer that does not begin with a digit keeps the old value. The conditional yields
        // the variable itself, so one assignment serves both settings.
        if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) (ch == 'w' ? width : precision) = std::atoi(v.c_str());
        // Keep the built formats within reason.
        width = int(clamp(width, 1, 60));
        // The limits are applied after atoi, so a typed width of 200 becomes 60 before any format
        // is built from it.
        precision = int(clamp(precision, 0, 40));
        return 1;
    }
    if (ch == 'f') {
        // Asks again until the letter is known. An empty answer leaves the format as it was, which
        // also ends the loop when input has run out.
        for (;;) {
            std::printf("Format of numeric field:  Decimal  Scientific  Auto  [%c] ", format_letter);
            const std::string v = ask(79);
            const char f = char(std::tolower(static_cast<unsigned char>(v.empty() ? 0 : v[0])));
            if (v.empty()) break;
            if (f == 'a' || f == 'd' || f == 's') {
                format_letter = char(std::toupper(f));
                break;
            }
        }
        return 1;
    }
    // A caller without a row setting passes has_rows as false; 'r' then matches nothing below and
    // gives 2.
    if ((ch == 'r' && has_rows) || ch == 'c') {
        // The setting outlives this matrix, but its upper limit comes from the matrix on show, so
        // 50 typed for a 10-row matrix stores 10.
        int64_t &setting = ch == 'r' ? show_rows : show_cols;
        std::printf(ch == 'r' ? "Rows to display: [%d] " : "Columns to display: [%d] ", int(setting));
        const std::string v = ask(79);
        if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0])))
            setting = clamp(std::atoll(v.c_str()), 1, ch == 'r' ? rows : cols);
        return 1;
    }
    if (std::isdigit(static_cast<unsigned char>(ch))) {
        const long long r = std::atoll(a.c_str());
        const size_t comma = a.find(',');
        // With rows, "5,3" moves to row 5, column 3, and "5" alone moves the row and keeps the
        // column. Without rows the number is a column. Positions past the end stop at the last row
        // or column.
        if (has_rows) {
            *r0 = clamp(r, 1, rows);
            if (comma != std::string::npos) *c0 = clamp(std::atoll(a.c_str() + comma + 1), 1, cols);
        } else {
            *c0 = clamp(r, 1, cols);
        }
        std::snprintf(text, sizeof text, "%lld", r);
        return 1;
    }
    if (ch == ',') {
        *c0 = clamp(std::atoll(a.c_str() + 1), 1, cols);
        return 1;
    }
    // The callers redraw the window on 1 alone, so an unknown answer just brings the prompt back.
    return 2;
}

// Returns 0 for back and -1 for quit, as the other pagers do, so that view_struct can tell a
// return to its member list from leaving altogether.
int view_matrix(const matdesc *v, const char *name, bool chars) {
    if (v->flags & MD_EMPTY) {
        std::printf("\nmatrix %s is empty\n\n", name);
        return 0;
    }
    const bool scalar = md_type(v->flags) == TYPE_SCALAR;
    // A scalar keeps its number in the descriptor itself, so its address stands in for the data of
    // a 1x1 matrix.
    const double *re = scalar ? &v->scalar : v->data;
    const int64_t rows = scalar ? 1 : v->rows, cols = scalar ? 1 : v->cols;
    if (re == nullptr || rows < 1 || cols < 1) return 0;
    // The imaginary block follows all the real parts: in a complex 3x2 matrix it begins at element
    // 6.
    const double *im = !scalar && (v->flags & MD_COMPLEX) ? re + rows * cols : nullptr;
    int64_t r0 = 1, c0 = 1;
    for (int show = 1;;) {
        if (show == 1) {
            std::printf("\n%1.0fx%1.0f matrix %s from [%1.0f,%1.0f]:\n\n", double(rows), double(cols), name, double(r0),
                        double(c0));
            // The window is cut at the last row and column. With 10 rows, r0 = 9 and show_rows =
            // 4, two rows are printed; without the cut print_window would read past the data.
            print_window(re, im, cols, r0, c0, std::min(show_rows, rows - r0 + 1), std::min(show_cols, cols - c0 + 1),
                         chars);
        }
        std::printf("\n ( Rows  Columns  Width  Precision  Format  #,#  Back  Quit ) [b] ");
        show = pager_answer(ask(79), rows, cols, &r0, &c0, true);
        if (show <= 0) return show;
    }
}

void view_string(const matdesc *v, const char *name) {
    // The data pointer is typed for numbers, but a string's block holds characters.
    const char *text = reinterpret_cast<const char *>(v->data);
    // The record's own length bounds the text.
    const size_t n = text != nullptr && v->cols > 0 ? strnlen(text, size_t(v->cols)) : 0;
    std::printf("%u char string %s:\n\n", unsigned(n), name);
    // Pushes the heading out before the text goes through MOXEL_Output, so the two keep their
    // order even if that call does not share this buffer.
    std::fflush(stdout);
    MOXEL_Output(std::string(text != nullptr ? text : "", n).c_str());
    std::printf("\n\n");
}

// Gives the text between quotes, or cut to show characters with "+" in place of the closing quote.
// With show = 5, "abcdefgh" becomes 'abcde+ and "abc" becomes 'abc'.
std::string quote_visible(const char *text, int show, uint64_t length) {
    std::string r = "'";
    // Stops soon after the result has outgrown show, so a very long element is not scanned to its
    // end.
    for (uint64_t i = 0; i < length && r.size() <= size_t(show) + 4; ++i) {
        const char c = text[i];
        if (std::isprint(static_cast<unsigned char>(c))) {
            r += c;
        } else {
            char code[8];
            // An unprintable byte appears as its signed value: a newline is <10> and byte 255 is
            // <-1>. The code counts toward show by its written length.
            std::snprintf(code, sizeof code, "<%d>", int(static_cast<signed char>(c)));
            r += code;
        }
    }
    // The opening quote is not counted in show, hence the minus one here and the plus one in the
    // resize.
    if (r.size() - 1 > size_t(show)) {
        r.resize(size_t(show) + 1);
        r += "+";
    } else {
        r += "'";
    }
    return r;
}

int view_string_array(const matdesc *v, const char *name) {
    // The caller has already found the type to be a string array; the same record is read here
    // through its own layout.
    const auto *sa = reinterpret_cast<const sadesc *>(v);
    const int64_t rows = sa->rows, cols = sa->cols;
    if (sa->data == nullptr || rows < 1 || cols < 1) return 0;
    // The entry table, then the pool the entries' offsets count in.
    if (uint64_t(rows) > sa->words / 2 / uint64_t(cols)) return 0;
    // The check above ensures that this product cannot overflow and that the table fits in the
    // block.
    const uint64_t entries = uint64_t(rows) * uint64_t(cols);
    // Each entry takes two 8-byte words. A 2x3 array in a 20-word block uses 12 words for its
    // table and leaves 8 * 8 = 64 bytes of pool.
    const uint64_t bytes = (sa->words - 2 * entries) * 8;
    const char *pool = reinterpret_cast<const char *>(sa->data + entries);
    int64_t r0 = 1, c0 = 1;
    for (int show = 1;;) {
        if (show == 1) {
            std::printf("\n%1.0fx%1.0f string array %s from [%1.0f,%1.0f]:\n\n", double(rows), double(cols), name,
                        double(r0), double(c0));
            char fmt[16];
            // Left-aligned, with two places added for the quotes: a field of 18 gives "%-20s ".
            // The limit of 200 on sa_field keeps the format within its buffer.
            std::snprintf(fmt, sizeof fmt, "%%-%ds ", sa_field + 2);
            for (int64_t r = r0; r < r0 + sa_rows && r <= rows; ++r) {
                for (int64_t c = c0; c < c0 + sa_cols && c <= cols; ++c) {
                    const sa_entry &e = sa->data[(r - 1) * cols + (c - 1)];
                    // An element outside the block shows as empty.
                    const bool inside = e.offset <= bytes && e.length <= bytes - e.offset;
                    // The stored length counts one byte more than is shown, so a length of 4
                    // displays 3 characters. Zero is handled apart because subtracting from it
                    // would wrap to a huge unsigned number.
                    const uint64_t len = inside && e.length > 0 ? e.length - 1 : 0;
                    std::printf(fmt, quote_visible(inside ? pool + e.offset : "", sa_chars, len).c_str());
                }
                std::printf("\n");
            }
            std::printf("\n");
        }
        std::printf("\n ( Rows  Columns  Field  Precision  #,#  Back  Quit ) [b] ");
        const std::string a = ask(79);
        const char ch = char(std::tolower(static_cast<unsigned char>(a.empty() ? 'b' : a[0])));
        show = 1;
        if (ch == 'b') return 0;
        if (ch == 'q') return -1;
        // 'p' here means characters of text and 'f' the column width, unlike in pager_answer, so
        // this loop handles its answers itself.
        if (ch == 'f' || ch == 'p') {
            std::printf(ch == 'f' ? "Width of field: [%d] " : "Number of characters to show: [%d] ",
                        ch == 'f' ? sa_field : sa_chars);
            const std::string n = ask(79);
            if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0])))
                (ch == 'f' ? sa_field : sa_chars) = int(clamp(std::atoi(n.c_str()), 1, 200));
        } else if (ch == 'r' || ch == 'c') {
            int64_t &setting = ch == 'r' ? sa_rows : sa_cols;
            std::printf(ch == 'r' ? "Rows to display: [%d] " : "Columns to display: [%d] ", int(setting));
            const std::string n = ask(79);
            if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0])))
                setting = clamp(std::atoll(n.c_str()), 1, ch == 'r' ? rows : cols);
        } else if (std::isdigit(static_cast<unsigned char>(ch))) {
            r0 = clamp(std::atoll(a.c_str()), 1, rows);
            if (const size_t comma = a.find(','); comma != std::string::npos)
                c0 = clamp(std::atoll(a.c_str() + comma + 1), 1, cols);
        } else if (ch == ',') {
            c0 = clamp(std::atoll(a.c_str() + 1), 1, cols);
        } else {
            show = 2;
        }
    }
}

// The position window: from the first nonzero at or past row r0 and
// column c0 in the library's order. The number window: from nonzero first.
struct sparse_window {
    // Chooses which of the two starting points counts. The other keeps its value while it is not
    // in use.
    bool by_number = false;
    int64_t r0 = 1, c0 = 1, first = 1;
};

int view_sparse(const matdesc *v, const char *name) {
    // A sparse variable never assigned holds no matrix at all.
    if ((v->flags & MD_EMPTY) != 0 || v->data == nullptr) {
        std::printf("\nsparse matrix %s is empty\n\n", name);
        return 0;
    }
    // The count sizes the buffers below, so it has to be known before the entries are fetched.
    const int64_t n = uidebug_sparse_count(v);
    if (n <= 0) {
        std::printf("\nsparse matrix %s contains no non-zero values\n\n", name);
        return 0;
    }
    const bool complex = (v->flags & MD_COMPLEX) != 0;
    const size_t count = size_t(n);
    // For a complex matrix the first n values are the real parts and the next n the imaginary
    // ones, so entry k has its imaginary part at n + k.
    std::vector<double> values(complex ? 2 * count : count), at_row(count), at_col(count);
    if (uidebug_sparse_entries(v, UIDEBUG_SPARSE_ONE_BASE, values.data(), at_row.data(), at_col.data()) != 0)
        return 0;
    const int64_t rows = v->rows, cols = v->cols;
    // Computed in double because the product of two large orders could overflow a 64-bit integer.
    const double cells = double(rows) * double(cols);
    // A 10x10 matrix with 5 nonzeros gives 100 * (100 - 5) / 100 = 95.0 percent.
    const double sparsity = 100.0 * (cells - double(n)) / cells;
    int digits = 1;
    // Counts the decimal digits of n so that the entry numbers line up: 1234 is divided three
    // times and gives 4.
    for (int64_t k = n; k >= 10; k /= 10) ++digits;
    sparse_window w;
    for (int show = 1;;) {
        if (show == 1) {
            // Row and column numbers are whole, so their fields drop the places meant for
            // decimals: width 14 and precision 6 leave 8. If precision is 0 or exceeds the width,
            // the full width is used.
            const int place = precision != 0 && width >= precision ? width - precision : width;
            char index_fmt[32], place_fmt[32];
            std::snprintf(index_fmt, sizeof index_fmt, "  #%%%d.0f ", digits);
            std::snprintf(place_fmt, sizeof place_fmt, "%%%d.0f ", place);
            // k counts from 0 here, while the number printed, and the one the user types, counts
            // from 1.
            auto entry = [&](int64_t k) {
                std::printf(index_fmt, double(k + 1));
                print_number(values[size_t(k)], complex ? &values[size_t(n + k)] : nullptr);
                std::printf(place_fmt, at_row[size_t(k)]);
                std::printf(place_fmt, at_col[size_t(k)]);
                std::printf("\n");
            };
            if (w.by_number) {
                std::printf("\n%1.0fx%1.0f sparse matrix %s, %1.1f%% sparse, non-zero values from #%1.0f:\n\n",
                            double(rows), double(cols), name, sparsity, double(w.first));
                for (int64_t k = w.first - 1; k < n && k < w.first - 1 + show_rows; ++k) entry(k);
            } else {
                std::printf("\n%1.0fx%1.0f sparse matrix %s, %1.1f%% sparse, non-zero values from [%1.0f,%1.0f]:\n\n",
                            double(rows), double(cols), name, sparsity, double(w.r0), double(w.c0));
                int64_t written = 0;
                // Both conditions must hold for each entry. From [3,2], an entry at [4,1] is
                // skipped although its row is later, and [4,2] is shown. Counting the written
                // entries, not k, fills the window despite the skips.
                for (int64_t k = 0; k < n && written < show_rows; ++k)
                    if (at_row[size_t(k)] >= double(w.r0) && at_col[size_t(k)] >= double(w.c0)) {
                        entry(k);
                        ++written;
                    }
            }
            std::printf("\n");
        }
        std::printf("\n ( Rows  Width  Precision  Format  #,#  #  Back  Quit ) [b] ");
        const std::string a = ask(79);
        const char ch = char(std::tolower(static_cast<unsigned char>(a.empty() ? 'b' : a[0])));
        show = 1;
        if (ch == 'r') {
            // This is the same show_rows as in the matrix view, but here it counts nonzero
            // entries, so its limit is n and not the matrix's rows.
            std::printf("Rows to display: [%d] ", int(show_rows));
            const std::string r = ask(79);
            if (!r.empty() && std::isdigit(static_cast<unsigned char>(r[0])))
                show_rows = clamp(std::atoll(r.c_str()), 1, n);
        } else if (std::isdigit(static_cast<unsigned char>(ch))) {
            const int64_t k = std::atoll(a.c_str());
            // The comma decides the mode: "12" starts at the twelfth nonzero, "3,4" at a position
            // in the matrix.
            if (const size_t comma = a.find(','); comma != std::string::npos) {
                w.by_number = false;
                w.r0 = clamp(k, 1, rows);
                w.c0 = clamp(std::atoll(a.c_str() + comma + 1), 1, cols);
            } else {
                w.by_number = true;
                w.first = clamp(k, 1, n);
            }
        } else if (ch == ',') {
            w.by_number = false;
            w.c0 = clamp(std::atoll(a.c_str() + 1), 1, cols);
        } else if (ch != '\0' && std::strchr("bqwpf", ch) != nullptr) {
            // Back, quit and the number format as in the matrix view; they
            // move no window.
            int64_t r0 = w.r0, c0 = w.c0;
            show = pager_answer(a, rows, cols, &r0, &c0, false);
            if (show <= 0) return show;
        } else {
            show = 2;
        }
    }
}

// An array's orders, checked against its block; false when they do not fit.
bool array_orders(const matdesc *v, std::vector<int64_t> *orders, uint64_t *count) {
    // For an array, rows holds the number of dimensions, and the orders themselves are the first
    // words of the data. They must lie inside the block before they are read.
    if (v->data == nullptr || v->rows < 1 || uint64_t(v->rows) > v->words) return false;
    uint64_t n = 1;
    for (int64_t k = 0; k < v->rows; ++k) {
        const double d = v->data[k];
        // Written as a negated comparison so that a NaN is refused too. The upper limit keeps the
        // conversion to an integer exact.
        if (!(d >= 0) || d > 1e15) return false;
        const uint64_t o = uint64_t(d);
        // Tests by division before multiplying, since the product itself might wrap. A zero order
        // skips the test, which would otherwise divide by zero.
        if (o != 0 && n > UINT64_MAX / o) return false;
        n *= o;
        orders->push_back(int64_t(o));
    }
    const uint64_t per = (v->flags & MD_COMPLEX) ? 2 : 1;
    // The elements must fit in what the orders leave: a 2x3x4 array needs 3 + 24 = 27 words, or 51
    // if complex. The subtraction cannot wrap because rows was checked against words at the top.
    if (n > (v->words - uint64_t(v->rows)) / per) return false;
    *count = n;
    return true;
}

// Reads plane indices: false for b or q (quit set for q).
bool read_indices(const std::string &a, std::vector<int64_t> *idx) {
    const char *p = a.c_str();
    for (int64_t &i : *idx) {
        char *end;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) break;
        i = v;
        p = end;
    }
    return true;
}

// plane is taken by value because the pager changes it as the user picks other planes. It holds
// one index, counted from 1, for each dimension before the last two.
int view_array(const matdesc *v, const char *name, std::vector<int64_t> plane, bool chars) {
    std::vector<int64_t> o;
    uint64_t count = 0;
    if ((v->flags & MD_EMPTY) || !array_orders(v, &o, &count) || count == 0) {
        std::printf("\narray %s is empty\n\n", name);
        return 0;
    }
    const size_t d = o.size();
    // The last two orders form the plane on show; a one-dimensional array is treated as a single
    // row.
    const int64_t rows = d == 1 ? 1 : o[d - 2], cols = o[d - 1];
    // Skips the orders, which stand ahead of the elements in the same block.
    const double *re = v->data + d;
    const double *im_all = (v->flags & MD_COMPLEX) ? re + count : nullptr;
    int64_t r0 = 1, c0 = 1;
    for (int show = 1;;) {
        int64_t start = 0;
        if (d >= 3) {
            // Missing indices start at 1, so a caller may pass an empty plane.
            plane.resize(d - 2, 1);
            int64_t later = rows * cols;
            // Works from the last leading index back to the first, later being the number of
            // elements one step skips. In a 2x3x4x5 array, plane [2,3] gives 2 * 20 = 40, then 1 *
            // 60 more, so start is 100.
            for (size_t k = d - 2; k-- > 0;) {
                // The prompts store what was typed without checking it, so the index is brought
                // into range here, before it takes part in the offset.
                plane[k] = clamp(plane[k], 1, o[k]);
                start += (plane[k] - 1) * later;
                later *= o[k];
            }
        }
        if (show == 1) {
            if (d == 1) {
                std::printf("\n1 dimensional array %s of %1.0f elements from [%1.0f]:\n\n", name, double(cols), double(c0));
            } else if (d == 2) {
                std::printf("\n%1.0fx%1.0f array %s from [%1.0f,%1.0f]:\n\n", double(rows), double(cols), name,
                            double(r0), double(c0));
            } else {
                std::printf("\n%1.0fx%1.0f plane in %1.0fx", double(rows), double(cols), double(o[0]));
                for (size_t k = 1; k + 1 < d; ++k) std::printf("%1.0fx", double(o[k]));
                std::printf("%1.0f array %s from [%1.0f,", double(o[d - 1]), name, double(plane[0]));
                for (size_t k = 1; k < d - 2; ++k) std::printf("%1.0f,", double(plane[k]));
                std::printf("%1.0f,%1.0f]:\n\n", double(r0), double(c0));
            }
            print_window(re + start, im_all ? im_all + start : nullptr, cols, r0, c0,
                         std::min(show_rows, rows - r0 + 1), std::min(show_cols, cols - c0 + 1), chars);
        }
        if (d == 1)
            std::printf("\n ( Columns  Width  Precision  Format  #  Back  Quit ) [b] ");
        else if (d == 2)
            std::printf("\n ( Rows  Columns  Width  Precision  Format  #,#  Back  Quit ) [b] ");
        else
            std::printf("\n ( Rows  Columns  Width  Precision  Format  pLane  #,#  Back  Quit ) [b] ");
        const std::string a = ask(79);
        // Handled before pager_answer, which does not know this letter and would answer 2.
        if (!a.empty() && (a[0] == 'l' || a[0] == 'L')) {
            show = 1;
            if (d < 3) {
                std::printf("Array %s contains only 1 plane", name);
                show = 2;
            } else if (d == 3 && o[0] != 1) {
                std::printf("Select plane 1-%1.0f [%1.0f] ", double(o[0]), double(plane[0]));
                const std::string p = ask(19);
                if (!p.empty() && (p[0] == 'b' || p[0] == 'B')) return 0;
                if (!p.empty() && (p[0] == 'q' || p[0] == 'Q')) return -1;
                if (!p.empty()) plane[0] = std::atoll(p.c_str());
            } else if (d > 3) {
                // The number of planes. It can be 1 even with many dimensions, as in 1x1x4x5, and
                // then there is nothing to choose.
                int64_t lead = 1;
                for (size_t k = 0; k + 2 < d; ++k) lead *= o[k];
                if (lead == 1) {
                    std::printf("\nArray contains only 1 plane.\n");
                } else {
                    std::printf("Select a plane using the beginning %d indices [", int(d - 2));
                    for (size_t k = 0; k + 2 < d; ++k) std::printf(k + 3 < d ? "%1.0f," : "%1.0f", double(plane[k]));
                    std::printf("]  ");
                    const std::string p = ask(79);
                    if (!p.empty() && (p[0] == 'b' || p[0] == 'B')) return 0;
                    if (!p.empty() && (p[0] == 'q' || p[0] == 'Q')) return -1;
                    read_indices(p, &plane);
                }
            } else {
                std::printf("\nArray contains only 1 plane.\n");
            }
            // Goes back to the top so that start is computed anew for the chosen plane.
            continue;
        }
        show = pager_answer(a, rows, cols, &r0, &c0, d != 1);
        if (show <= 0) return show;
    }
}

// The first plane of an array variable: asks for it when there are several.
int open_array(const matdesc *v, const char *name, bool chars) {
    std::vector<int64_t> o;
    uint64_t count = 0;
    // One or two dimensions need no choice of plane, and an array whose orders do not fit is left
    // to view_array, which reports it as empty.
    if (!array_orders(v, &o, &count) || o.size() < 3) return view_array(v, name, {}, chars);
    const size_t d = o.size();
    std::vector<int64_t> plane(d - 2, 1);
    if (d == 3) {
        std::printf("\n%1.0fx%1.0fx%1.0f array %s\n", double(o[0]), double(o[1]), double(o[2]), name);
        if (o[0] != 1) {
            std::printf("Select plane 1-%d [1] ", int(o[0]));
            const std::string p = ask(19);
            if (!p.empty() && std::strchr("bBqQ", p[0]) != nullptr) return 0;
            // An answer that is no number gives 0, which view_array raises to 1; one past the end
            // is lowered to the last plane.
            if (!p.empty()) plane[0] = std::atoll(p.c_str());
        }
    } else {
        std::printf("\n");
        for (size_t k = 0; k + 1 < d; ++k) std::printf("%1.0fx", double(o[k]));
        std::printf("%1.0f array %s\n", double(o[d - 1]), name);
        int64_t lead = 1;
        for (size_t k = 0; k + 2 < d; ++k) lead *= o[k];
        if (lead != 1) {
            std::printf("Select a plane using the beginning %u indices [", unsigned(d - 2));
            for (size_t k = 0; k + 2 < d; ++k) std::printf(k == 0 ? "1" : ",1");
            std::printf("]  ");
            const std::string p = ask(19);
            if (!p.empty() && std::strchr("bBqQ", p[0]) != nullptr) return 0;
            read_indices(p, &plane);
        }
    }
    return view_array(v, name, plane, chars);
}

// The session whose variables are being shown.
uidebug_session *viewed_session = nullptr;

// Depends on viewed_session, which view_variables sets before anything is shown.
const char *definition_name(int32_t index) { return uidebug_struct_name(viewed_session, index); }

// [r,c] from an answer beginning with a digit.
void read_element(const std::string &a, int64_t rows, int64_t cols, int64_t *r, int64_t *c) {
    *r = clamp(std::atoll(a.c_str()), 1, rows);
    // Without a comma the column is 1: in a 2x3 array "2" selects [2,1], and "9,9" is brought back
    // to [2,3].
    const size_t comma = a.find(',');
    *c = comma != std::string::npos ? clamp(std::atoll(a.c_str() + comma + 1), 1, cols) : 1;
}

// Declared ahead because view_struct opens its members through view_value, which in turn calls
// view_struct for nested structures.
int view_value(const matdesc *v, const char *name, bool chars);

// Lists the members of one element and opens the one chosen by number. Back returns to the caller,
// which for a nested structure is the outer member list; quit gives -1, which passes up through
// all the levels.
int view_struct(const matdesc *v, const char *name, bool chars) {
    const auto *s = reinterpret_cast<const strucdesc *>(v);
    if (s->gsep == nullptr || s->member_count < 1 || s->rows < 1 || s->scol < 1) return 0;
    const char *star = "";
    const char *def = definition_name(s->def_index);
    const bool array = s->rows * s->scol > 1;
    int64_t r = 1, c = 1;
    if (array) {
        std::printf("\n%1.0fx%1.0f struct %s array %s%s\n", double(s->rows), double(s->scol), def, star, name);
        std::printf("Select [r,c] element of struct array to view [1,1] ");
        const std::string a = ask(19);
        if (!a.empty() && (a[0] == 'b' || a[0] == 'B')) return 0;
        if (!a.empty() && (a[0] == 'q' || a[0] == 'Q')) return -1;
        if (!a.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) read_element(a, s->rows, s->scol, &r, &c);
    }
    for (;;) {
        if (array)
            std::printf("\n%1.0fx%1.0f struct %s array %s%s[%1.0f,%1.0f]\n", double(s->rows), double(s->scol), def, star,
                        name, double(r), double(c));
        else
            std::printf("\nstruct %s %s%s\n", def, star, name);
        // Each element owns member_count consecutive members, and the elements lie row by row.
        // With 3 members in a 2x2 array, element [2,1] starts at 3 * (1 * 2 + 0) = 6.
        const struct_member *m = s->gsep + s->member_count * ((r - 1) * s->scol + (c - 1));
        for (int32_t i = 0; i < s->member_count; ++i) {
            const matdesc &mv = m[i].value;
            // The name field is 36 bytes and need not end in a zero when full, so it is copied
            // into a buffer one byte longer.
            char member[37] = {};
            std::memcpy(member, m[i].name, 36);
            const double n = i + 1;
            switch (md_type(mv.flags)) {
            case TYPE_MATRIX:
                std::printf("%4.0f. matrix        %s\n", n, member);
                break;
            case TYPE_STRING: {
                const char *t = reinterpret_cast<const char *>(mv.data);
                // The length is limited by the member's own cols, so text without a closing zero
                // is not read past it.
                const std::string text(t != nullptr ? t : "", t != nullptr && mv.cols > 0 ? strnlen(t, size_t(mv.cols)) : 0);
                if (text.size() <= 20)
                    std::printf("%4.0f. string        %s = '%s'\n", n, member, text.c_str());
                else
                    std::printf("%4.0f. string        %s = '%-.20s...\n", n, member, text.c_str());
                break;
            }
            case TYPE_STRING_ARRAY:
                std::printf("%4.0f. string array  %s\n", n, member);
                break;
            case TYPE_SCALAR:
                std::printf("%4.0f. scalar        %s = %g\n", n, member, mv.scalar);
                break;
            case TYPE_ARRAY: {
                std::printf("%4.0f. array         %s  ", n, member);
                std::vector<int64_t> o;
                uint64_t count;
                if (array_orders(&mv, &o, &count) && !o.empty()) {
                    for (size_t k = 0; k + 1 < o.size(); ++k) std::printf("%1.0fx", double(o[k]));
                    std::printf("%1.0f\n", double(o.back()));
                } else {
                    std::printf("\n");
                }
                break;
            }
            case TYPE_STRUCT:
                std::printf("%4.0f. struct        %s %s\n", n, definition_name(reinterpret_cast<const strucdesc &>(mv).def_index),
                            member);
                break;
            // A member of another type, such as a sparse matrix, prints no line. The numbers come
            // from its place in the structure, so those of later members do not shift.
            default:
                break;
            }
        }
        std::printf(array ? "\n ( #  reIndex  Back  Quit ) [b] " : "\n ( #  Back  Quit ) [b] ");
        const std::string a = ask(9);
        const char ch = char(std::tolower(static_cast<unsigned char>(a.empty() ? 'b' : a[0])));
        if (ch == 'b') return 0;
        if (ch == 'q') return -1;
        if (ch == 'i' && array) {
            std::printf("\n%1.0fx%1.0f struct %s array %s%s\n", double(s->rows), double(s->scol), def, star, name);
            std::printf("Select [r,c] element of struct array to view [%1.0f,%1.0f] ", double(r), double(c));
            const std::string e = ask(19);
            if (!e.empty() && (e[0] == 'b' || e[0] == 'B')) return 0;
            if (!e.empty() && (e[0] == 'q' || e[0] == 'Q')) return -1;
            if (!e.empty() && std::isdigit(static_cast<unsigned char>(e[0]))) read_element(e, s->rows, s->scol, &r, &c);
            // Starts the loop again so that m is worked out for the newly chosen element.
            continue;
        }
        // Text that is no number gives 0, which lies outside the range, so the list is simply
        // shown again.
        const int k = std::atoi(a.c_str());
        if (k >= 1 && k <= s->member_count) {
            char member[37] = {};
            std::memcpy(member, m[k - 1].name, 36);
            // Back from a member returns to this list; quit is passed on.
            if (view_value(&m[k - 1].value, member, chars) < 0) return -1;
        }
    }
}

int view_value(const matdesc *v, const char *name, bool chars) {
    switch (md_type(v->flags)) {
    case TYPE_MATRIX:
    case TYPE_SCALAR:
        return view_matrix(v, name, chars);
    case TYPE_ARRAY:
        return open_array(v, name, chars);
    case TYPE_STRING:
        // Prints the text without a prompt, so there is no quit to report.
        view_string(v, name);
        return 0;
    case TYPE_STRING_ARRAY:
        return view_string_array(v, name);
    case TYPE_SPARSE:
        return view_sparse(v, name);
    case TYPE_STRUCT:
        return view_struct(v, name, chars);
    default:
        return 0;
    }
}

void view_one_variable(uidebug_session *session, const char *name, bool chars) {
    if (std::strlen(name) > 32) {
        std::printf("\nSymbol too long\n\n");
        return;
    }
    matdesc *v = uidebug_find_local(session, name);
    // Globals are searched after locals, so a local variable hides a global of the same name.
    if (v == nullptr) v = uidebug_find_global(session, name);
    if (v == nullptr) {
        std::printf("\nSymbol not found\n\n");
        return;
    }
    // The result is dropped, so quitting ends the view of this variable and view_variables goes on
    // to its next name.
    view_value(v, name, chars);
}

}  // namespace

void view_variables(uidebug_session *session, const char *text, bool character_mode) {
    // Has to come before the first name is shown, since definition_name looks up structure names
    // in this session.
    viewed_session = session;
    std::string t = text;
    size_t p = 0;
    for (;;) {
        p = t.find_first_not_of(" \t\r\n", p);
        // Also ends the loop after the last name: e is then npos, and a search starting from there
        // finds nothing.
        if (p == std::string::npos) break;
        const size_t e = t.find_first_of(" \t\r\n", p);
        const std::string name = t.substr(p, e == std::string::npos ? std::string::npos : e - p);
        view_one_variable(session, name.c_str(), character_mode);
        p = e;
    }
    std::fflush(stdout);
}
