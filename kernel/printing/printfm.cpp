// printfm: a matrix printed with a format per column and a mask choosing,
// element by element, numeric or character output.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/printing/printing.h"
#include "kernel/platform/platform.h"

namespace {

// Large enough for one real number at the widest settings: DBL_MAX under 'f' has 309 integer
// digits, and with a sign, the point and 127 decimals that makes 438 characters.
constexpr int FIELD_MAX = 512;

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
// The '\0' test is needed because strchr also finds the terminator of its search string, which
// would make the end of a text count as a letter.
bool is_letter(char c) { return c != '\0' && std::strchr("feEgGs", c) != nullptr; }

// The real and imaginary formats of complex x: the unit appended, a '%'
// unit doubled so that it cannot start a conversion.
void append_unit(char *format, size_t size, char unit) {
    // The formats are edited in place. If the unit and the terminator do not fit, the format stays
    // as it was.
    const size_t n = std::strlen(format);
    if (unit == '\0') return;
    if (unit == '%') {
        // Three bytes are copied so that the terminator comes along: "%*.*f" becomes "%*.*f%%",
        // which prints a single '%' after the number.
        if (n + 2 < size) std::memcpy(format + n, "%%", 3);
    } else if (n + 1 < size) {
        format[n] = unit;
        format[n + 1] = '\0';
    }
}

// Width and precision from the format matrix: truncated, kept inside the
// range an 8-bit field holds.
int field_width(double value) {
    // Written as a negated comparison so that a NaN also gives 1 and never reaches the cast, which
    // is undefined for it. 0.5 gives 1, 8.9 gives 8, 200 gives 127.
    if (!(value >= 1.0)) return 1;
    return value >= 127.0 ? 127 : static_cast<int>(value);
}

int field_precision(double value) {
    // A NaN or a negative value gives 0, by the same negated test as in field_width.
    if (!(value >= 0.0)) return 0;
    return value >= 127.0 ? 127 : static_cast<int>(value);
}

// The 8 bytes of an element as text.
void element_chars(double value, char out[9]) {
    // A zero byte among the eight ends the text early, so shorter strings need no separate length.
    std::memcpy(out, &value, 8);
    out[8] = '\0';
}

// The two destinations are settled once per call and passed down with the run context, so all
// elements of a matrix go to the same places.
struct printfm_context {
    run_ctx &ctx;
    bool to_screen;
    bool to_file;
};

// 0 written, 1 short write to the output file, 2 stop pending.
int put_field(printfm_context &p, const printfm_record &r, const char *field) {
    // The 24 spare bytes cover a prefix and a suffix of up to 9 characters each, plus the
    // terminator: 511 + 18 + 1 = 530 of 536.
    char text[FIELD_MAX + 24];
    std::snprintf(text, sizeof text, "%s%s%s", r.prefix, field, r.suffix);
    // The screen comes first, so a field whose file write then falls short has already been shown.
    if (p.to_screen) output_text(text);
    if (p.to_file && output_file_write(p.ctx.ws, p.ctx.es, p.ctx.es->outfile.handle, text, 1,
                                       static_cast<int32_t>(std::strlen(text))) == 0)
        return 1;
    // The stop is looked at only after the field is out, so a stop takes effect between elements
    // and does not cut one in half.
    return print_stop_pending() ? 2 : 0;
}

// Formats text under either kind of record. The precision limits how many characters are taken:
// "abcdefgh" with width 10 and precision 3 gives seven blanks and "abc".
void character_field(const workspace_state *ws, const printfm_record &r, const char *chars, bool missing,
                     char *field) {
    char missing_text[16];
    if (missing) {
        std::snprintf(missing_text, sizeof missing_text, "%.8s", ws->missing_text);
        chars = missing_text;
    }
    // The number_format of a character record ends in 's' and accepts the text directly. That of a
    // numeric record expects a double, so a plain string format replaces it and only the '-' flag
    // is carried over.
    if (!r.numeric)
        std::snprintf(field, FIELD_MAX, r.number_format, r.width, r.precision, chars);
    else
        std::snprintf(field, FIELD_MAX, r.left ? "%-*.*s" : "%*.*s", r.width, r.precision, chars);
}

int print_string_element(printfm_context &p, double element, const printfm_record &r) {
    char chars[9], field[FIELD_MAX];
    element_chars(element, chars);
    character_field(p.ctx.ws, r, chars, classify_double(&element) == -1, field);
    return put_field(p, r, field);
}

int print_char_element(printfm_context &p, double re, double im, const printfm_record &r) {
    // Room for the eight bytes of each part and one terminator.
    char chars[17], field[FIELD_MAX];
    const bool re_missing = classify_double(&re) == -1, im_missing = classify_double(&im) == -1;
    element_chars(re, chars);
    // A missing imaginary part adds nothing and the real part's characters stand alone. A missing
    // real part makes character_field print the missing text instead.
    if (!re_missing && !im_missing) {
        char imag[9];
        element_chars(im, imag);
        // The imaginary text starts where the real text ends, not at byte 8, so "ab" and "cd"
        // print as "abcd".
        std::strcat(chars, imag);
    }
    character_field(p.ctx.ws, r, chars, re_missing, field);
    return put_field(p, r, field);
}

// The real text of a number; -1 after reporting a character record.
int real_text(printfm_context &p, double value, const printfm_record &r, char *field) {
    // A format ending in 's' would make snprintf read the double as a pointer, so a numeric
    // element under a character record ends in an error.
    if (!r.numeric) {
        exec_state *es = p.ctx.es;
        return report_runtime_error(es, nullptr, ERR_FORMAT_STRING, r.number_format, es->file, es->line, es->src_file,
                                    es->src_line, &es->error_count);
    }
    double number;
    // A nonzero answer means the field already holds its text. On 0 the value in number still has
    // to be formatted here.
    if (special_value_text(p.ctx.ws, value, &number, field, FIELD_MAX, r.width, r.text_format) == 0) {
        std::snprintf(field, FIELD_MAX, r.number_format, r.width, r.precision, number);
        // Applied to the finished text, after rounding: by then -0.001 with precision 2 already
        // reads "-0.00".
        if (p.ctx.ws->signed_zeros == 0) unsign_zero(field, ' ');
    }
    return 0;
}

int printfm_real_element(printfm_context &p, double value, const printfm_record &r) {
    char field[FIELD_MAX];
    if (real_text(p, value, r, field) != 0) return -1;
    return put_field(p, r, field);
}

int printfm_complex_element(printfm_context &p, double re, double im, const printfm_record &r) {
    char field[FIELD_MAX];
    if (real_text(p, re, r, field) != 0) return -1;
    // The imaginary part starts three positions after the real text.
    const size_t start = std::strlen(field);
    // Leaves space for the three-character separator and a few characters behind it. When the real
    // text is too long for that, it is printed alone.
    if (start + 8 < FIELD_MAX) {
        char *gap = field + start;
        char *imag = gap + 3;
        const size_t room = FIELD_MAX - start - 3;
        const int cls = classify_double(&im);
        double number;
        if (cls != 0 && cls != 2 && cls != -2) {
            std::memcpy(gap, " + ", 3);
            special_value_text(p.ctx.ws, im, &number, imag, room, r.width, r.imag_text_format);
        } else if (cls == 0) {
            // Blanks stand in for the imaginary part so that columns stay aligned: 3 for the
            // separator, the width, and 1 for a one-character unit. Width 8 gives 12.
            size_t blanks = static_cast<size_t>(r.width) + 4;
            if (blanks > FIELD_MAX - start - 1) blanks = FIELD_MAX - start - 1;
            std::memset(gap, ' ', blanks);
            gap[blanks] = '\0';
        } else {
            // The sign goes into the separator and fabs keeps it out of the number: -2 with width
            // 6, precision 2 and unit 'i' gives " - " and then "  2.00i". The copy overwrites the
            // real text's terminator, and the snprintf that follows writes a new one.
            std::memcpy(gap, im > 0 ? " + " : " - ", 3);
            std::snprintf(imag, room, r.imag_number_format, r.width, r.precision, std::fabs(im));
            // Starts at the separator, not at the number, because that is where the sign of the
            // imaginary part stands.
            if (p.ctx.ws->signed_zeros == 0) unsign_zero(gap, '+');
        }
    }
    return put_field(p, r, field);
}

// Frees a consumed operand's block when it is a temporary.
void release_operand(matdesc &value) {
    if (md_state(value.flags) == STATE_TEMP && value.data != nullptr) value_block_free(&value);
}

}  // namespace

// Works in two stages: find where the conversion starts, forward from a '%' or backward from a
// letter, then read flags, stars, 'l' and letter forward from there. "x%-*.*lfz" gives prefix_end
// 1, flags [2, 3) and letter_at 7. After a return of 1, out may be partly filled.
int split_print_conversion(const char *format, size_t n, print_conversion *out) {
    size_t spec = 0, prefix_end = 0;
    bool found = false;
    *out = print_conversion{};
    for (size_t i = 0; i < n; ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < n && format[i + 1] == '%') {
            ++i;
            continue;
        }
        found = true;
        // The prefix stops before the '%' while the flags start behind it. Without a '%' both
        // positions are the same.
        prefix_end = i;
        spec = i + 1;
        break;
    }
    if (!found) {
        // No '%': the conversion letter, then back over 'l', the stars and
        // the flags, each kind once.
        size_t letter = 0;
        while (letter < n && !is_letter(format[letter])) ++letter;
        if (letter == n) return 1;
        size_t at = letter;
        // Before an 's' the 'l' is not taken, so "ls" without a '%' reads as the prefix "l" and
        // the conversion 's'.
        if (format[letter] != 's' && at > 0 && format[at - 1] == 'l') --at;
        if (at >= 3 && std::strncmp(format + at - 3, "*.*", 3) == 0)
            at -= 3;
        else if (at >= 1 && format[at - 1] == '*')
            at -= 1;
        // '+' and ' ' count as one kind. A repeated flag ends the walk and stays in the prefix:
        // "--*.*f" has the prefix "-" and one '-' flag. For "x=*.*lf" the walk stops at '=',
        // leaving the prefix "x=".
        bool minus = false, sign = false, alt = false, zero = false;
        while (at > 0) {
            const char c = format[at - 1];
            bool *seen = c == '-' ? &minus : (c == '+' || c == ' ') ? &sign : c == '#' ? &alt : c == '0' ? &zero : nullptr;
            if (seen == nullptr || *seen) break;
            *seen = true;
            --at;
        }
        spec = at;
        prefix_end = at;
    }
    out->prefix_end = prefix_end;
    out->flags_begin = spec;
    size_t at = spec;
    while (at < n && is_flag(format[at])) {
        if (format[at] == '-') out->left = true;
        ++at;
    }
    out->flags_end = at;
    // The stars may be absent, but digits are not skipped, so "%8.2f" fails at the letter test
    // below.
    if (n - at >= 3 && std::strncmp(format + at, "*.*", 3) == 0)
        at += 3;
    else if (at < n && format[at] == '*')
        at += 1;
    if (at < n && format[at] == 'l') {
        if (at + 1 < n && format[at + 1] == 's') return 1;
        ++at;
    }
    // Also catches a text that ends too soon, such as a lone '%'.
    if (at >= n || !is_letter(format[at])) return 1;
    out->letter_at = at;
    out->letter = format[at];
    return 0;
}

int parse_printfm_format(const char *text, char prefix[10], char suffix[10], printfm_record *record) {
    char format[9];
    // Cuts the text to 8 characters, which is what keeps prefix and suffix within their 10 bytes.
    std::snprintf(format, sizeof format, "%s", text);
    const size_t n = std::strlen(format);
    prefix[0] = suffix[0] = '\0';
    record->numeric = 0;
    record->left = 0;
    print_conversion c;
    if (split_print_conversion(format, n, &c) != 0) return 1;
    std::memcpy(prefix, format, c.prefix_end);
    prefix[c.prefix_end] = '\0';
    char flags[8];
    size_t nflags = 0;
    for (size_t at = c.flags_begin; at < c.flags_end && nflags < sizeof flags - 1; ++at) flags[nflags++] = format[at];
    flags[nflags] = '\0';
    record->left = c.left ? 1 : 0;
    // The format is rebuilt with both stars whatever the text had, and without the 'l', because
    // the printing calls pass a width and a precision every time: "%-lf" becomes "%-*.*f". At most
    // 11 characters result, so a doubled '%' unit still fits in the 20 bytes.
    std::snprintf(record->number_format, sizeof record->number_format, "%%%s*.*%c", flags, c.letter);
    // This one has a single star and so takes a width but no precision.
    std::snprintf(record->text_format, sizeof record->text_format, "%%%s*s", flags);
    record->numeric = c.letter != 's';
    std::snprintf(suffix, 10, "%s", format + c.letter_at + 1);
    return 0;
}

// Takes x, the mask and the format matrix from the top three stack slots and leaves a 1x1 matrix
// in the slot of x: 1 normally, 0 when a write for real x fell short. With neither destination
// active, the checks and the printing are skipped and the result is 1.
int32_t intr_printfm(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &x = ctx.stack[top - 2], &mask = ctx.stack[top - 1], &fmt = ctx.stack[top];
    for (matdesc *m : {&x, &mask, &fmt})
        if (md_type(m->flags) == TYPE_SCALAR && scalar_to_matrix(m) != 0)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    workspace_state *ws = ctx.ws;
    exec_state *es = ctx.es;
    printfm_context p{ctx, ws->screen != 0, es->outfile.handle != 0};
    double result = 1.0;
    if (p.to_screen || p.to_file) {
        // One format row serves all columns, otherwise there must be one per column of x. Each row
        // holds the format text, the width and the precision, hence three words per row.
        if (md_type(fmt.flags) != TYPE_MATRIX || fmt.cols != 3 || (fmt.rows != 1 && fmt.rows != x.cols) ||
            fmt.data == nullptr || static_cast<uint64_t>(fmt.rows) * 3 > fmt.words)
            return raise_runtime_error(ctx.stack, top, ERR_FORMAT_SIZE);
        // The mask may not have more elements than x, but it may have another shape: a 3x1 x and a
        // 1x3 mask pass this test with 3 elements each.
        if (md_type(mask.flags) != TYPE_MATRIX || mask.rows * mask.cols > x.rows * x.cols ||
            (mask.rows * mask.cols > 0 && mask.data == nullptr))
            return raise_runtime_error(ctx.stack, top, ERR_BAD_MASK);
        if (md_type(x.flags) != TYPE_MATRIX) return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        const bool complex = (x.flags & MD_COMPLEX) != 0;
        const uint64_t count = static_cast<uint64_t>(x.rows) * static_cast<uint64_t>(x.cols);
        // A complex matrix stores all its real parts and then all its imaginary parts, so it needs
        // twice the words.
        if (count > 0 && (x.data == nullptr || count * (complex ? 2 : 1) > x.words))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        const bool mask_complex = (mask.flags & MD_COMPLEX) != 0;
        (void)mask_complex;

        // Owned by this function: each return from here to the end of the printing has to free it
        // first.
        auto *records = static_cast<printfm_record *>(plat_calloc(static_cast<size_t>(fmt.rows), sizeof(printfm_record)));
        if (records == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        const char unit = ws->complex_char;
        for (int64_t i = 0; i < fmt.rows; ++i) {
            printfm_record &r = records[i];
            char text[9];
            element_chars(fmt.data[i * 3], text);
            if (parse_printfm_format(text, r.prefix, r.suffix, &r) != 0) {
                plat_free(records);
                report_runtime_error(es, nullptr, ERR_FORMAT_STRING, text, es->file, es->line, es->src_file, es->src_line,
                                     &es->error_count);
                return raise_runtime_error(ctx.stack, top, 0);
            }
            if (complex) {
                // Copied before the unit is added, so the formats of the real part stay without
                // it.
                std::memcpy(r.imag_number_format, r.number_format, sizeof r.number_format);
                std::memcpy(r.imag_text_format, r.text_format, sizeof r.text_format);
                append_unit(r.imag_number_format, sizeof r.imag_number_format, unit);
                append_unit(r.imag_text_format, sizeof r.imag_text_format, unit);
            }
            r.width = field_width(fmt.data[i * 3 + 1]);
            r.precision = field_precision(fmt.data[i * 3 + 2]);
        }
        int64_t steps[4], rows, cols;
        if (elementwise_conform(ws, es, x.rows, x.cols, mask.rows, mask.cols, &steps[0], &steps[1], &steps[2],
                                &steps[3], &rows, &cols) != 0) {
            plat_free(records);
            return raise_runtime_error(ctx.stack, top, 0);
        }
        // The larger extent wins, and an operand with a single row or column is repeated along it.
        rows = x.rows > mask.rows ? x.rows : mask.rows;
        cols = x.cols > mask.cols ? x.cols : mask.cols;
        const int64_t imag_offset = x.rows * x.cols;
        bool done = false;
        for (int64_t i = 0; i < rows && !done; ++i) {
            for (int64_t j = 0; j < cols; ++j) {
                // Elements lie row by row, and an extent of 1 pins its index to 0. For a 4x3 x and
                // a 1x3 mask, row 2 and column 1 give xi = 2 * 3 + 1 = 7 and mi = 1.
                const int64_t xi = (x.rows == 1 ? 0 : i) * x.cols + (x.cols == 1 ? 0 : j);
                const int64_t mi = (mask.rows == 1 ? 0 : i) * mask.cols + (mask.cols == 1 ? 0 : j);
                // With a single-column x there is only one record, even when a wider mask makes j
                // run further.
                const printfm_record &r = records[fmt.rows == 1 ? 0 : (x.cols == 1 ? 0 : j)];
                // Any nonzero mask value selects numeric output, and so does a NaN, since it
                // compares unequal to 0.
                const bool numeric = mask.data[mi] != 0.0;
                int status;
                if (complex) {
                    const double re = x.data[xi], im = x.data[xi + imag_offset];
                    status = numeric ? printfm_complex_element(p, re, im, r) : print_char_element(p, re, im, r);
                    // For complex x any nonzero status, a short write included, ends in an error.
                    // The real branch below turns a short write into the result 0.
                    if (status != 0) {
                        plat_free(records);
                        return raise_runtime_error(ctx.stack, top, 0);
                    }
                } else {
                    status = numeric ? printfm_real_element(p, x.data[xi], r) : print_string_element(p, x.data[xi], r);
                    if (status == 1) {
                        result = 0.0;
                        // The break leaves only the column loop. This flag also ends the row loop
                        // and suppresses the newline.
                        done = true;
                        break;
                    }
                    if (status != 0) {
                        plat_free(records);
                        return raise_runtime_error(ctx.stack, top, 0);
                    }
                }
            }
            // A result of one row gets no newline, so later output continues on the same line.
            if (done || rows <= 1) continue;
            if (p.to_screen) output_text("\n");
            if (p.to_file && output_file_write(ws, es, es->outfile.handle, "\n", 0, 1) == 0 && !complex) {
                result = 0.0;
                done = true;
            }
        }
        plat_free(records);
    }
    release_operand(mask);
    release_operand(fmt);
    // Must come before x is reset below, because the reset drops the pointer to its block.
    release_operand(x);
    auto *block = static_cast<double *>(plat_malloc(sizeof(double)));
    if (block == nullptr) return raise_runtime_error(ctx.stack, top - 2, ERR_NO_MEMORY);
    block[0] = result;
    x = matdesc{};
    x.flags = TYPE_MATRIX | STATE_BITS_TEMP;
    x.data = block;
    x.words = 1;
    x.rows = 1;
    x.cols = 1;
    // The flush setting is read from the numeric print format word and is honoured on every
    // successful call.
    if ((ws->print_format[PF_NUMBERS] & PF_FLUSH) != 0) flush_output();
    return top - 2;
}
