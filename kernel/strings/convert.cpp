// Number-string conversions: strings and character elements (stocv, cvtos,
// chrs, vals), character matrices and string arrays (satocv, cvtosa,
// convertsatostr, convertstrtosa), texts to numbers (strtof, strtofcplx,
// stof) and numbers to character elements (ftocv).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"
#include "kernel/strings/strings_internal.h"
#include "kernel/symfiles/symfiles.h"

namespace {

const double MISSING = bits_to_double(MISSING_BITS);

// The error-code value stof gives for a text that does not parse.
constexpr uint32_t NO_NUMBER_CODE = 1;

// The number travels inside a double, so one bad element can be marked in a result without failing
// the whole call.
double error_code(uint32_t number) {
    double v;
    make_error_value(&v, number);
    return v;
}

// An 8-byte element holding up to 8 characters, NUL-padded.
double element_of(const char *bytes, uint64_t n) {
    // Clearing the array first supplies the padding: "abc" becomes three characters and five NULs,
    // and a text of ten characters keeps its first eight.
    char e[8] = {};
    std::memcpy(e, bytes, size_t(n < 8 ? n : 8));
    double v;
    std::memcpy(&v, e, 8);
    return v;
}

// A text copied with a NUL behind it, for the C library's readers.
bool terminated(str_buffer *b, const char *bytes, uint64_t n) {
    // Callers pass the same buffer for text after text, so its block is reused. An empty text
    // still yields a NUL to read.
    b->clear();
    return b->append(bytes, n);
}

}  // namespace

// Turns the string into a column of 8-byte elements without copying: only the descriptor changes,
// and the block stays where it is.
int32_t intr_stocv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const char *text;
    uint64_t n;
    if (md_type(x->flags) != TYPE_STRING || !bi_string_text(x, &text, &n))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // The words become the elements; the word holding only the NUL goes.
    const uint64_t rows = n == 0 ? 1 : (n + 7) / 8;
    // For 8 characters the NUL sits alone in a second word, and rows = 1 leaves it out. For 9
    // characters rows is 2, and an empty string keeps one word.
    x->flags = (x->flags & ~MD_TYPE_MASK) | TYPE_MATRIX;
    x->words = rows;
    x->rows = int64_t(rows);
    x->cols = 1;
    return top;
}

// Reads the elements' bytes in storage order as one text. NULs are trimmed from the last element
// only, so those padding an earlier element stay inside the string.
int32_t intr_cvtos(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const char *bytes = reinterpret_cast<const char *>(m.re);
    const char *last = bytes + 8 * (m.n - 1);
    // Counts the characters of the last element from its end. For the elements "abcdefgh" and "ij"
    // keep stops at 2 and the string has 8 + 2 = 10 characters. A last element of NULs alone adds
    // nothing.
    uint64_t keep = 8;
    while (keep > 0 && last[keep - 1] == '\0')
        --keep;
    // The bytes still lie in x's block here, which works because str_put_string copies them before
    // it releases x.
    if (int e = str_put_string(x, bytes, 8 * (m.n - 1) + keep))
        return bi_fail(ctx, top, e);
    return top;
}

// Makes one character from each number. A scalar is handled ahead of the reference check and gives
// a string of one character; a matrix gives one character per element in storage order.
int32_t intr_chrs(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR) {
        // Only the low 8 bits count: 321 gives 65, the letter A, and -1 gives the byte 255.
        const char c = char(uint64_t(bi_to_i64(x->scalar)) & 0xff);
        if (int e = str_put_string(x, &c, 1))
            return bi_fail(ctx, top, e);
        return top;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    str_buffer b;
    // Room for all the characters and the NUL is taken up front, which is why the loop does not
    // check each append.
    if (!b.reserve(m.n + 1))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < m.n; ++i)
        b.append_char(char(uint64_t(bi_to_i64(m.re[i])) & 0xff));
    if (int e = str_put_string(x, b.data(), m.n))
        return bi_fail(ctx, top, e);
    return top;
}

// The reverse of intr_chrs: each byte of the string becomes a number, in a column of n rows. An
// empty string is an error, as it would leave nothing to return.
int32_t intr_vals(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const char *text;
    uint64_t n;
    if (md_type(x->flags) != TYPE_STRING || !bi_string_text(x, &text, &n))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (n == 0)
        return bi_fail(ctx, top, ERR_NULL_STRING);
    if (n > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top, ERR_RESULT_TOO_LARGE);
    // A single character gives a scalar, not a 1 x 1 matrix. It is read before the release because
    // text points into x's own block.
    if (n == 1) {
        const double c = double(static_cast<unsigned char>(text[0]));
        bi_release(x);
        bi_put_scalar(x, c);
        return top;
    }
    double *block = bi_alloc(n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < n; ++i)
        block[i] = double(static_cast<unsigned char>(text[i]));
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, n, int64_t(n), 1);
    return top;
}

// Packs each text into one 8-byte element. A matrix is returned unchanged, a string becomes a
// scalar, and a string array is converted text by text. A scalar argument falls to the default
// case and is a type mismatch.
int32_t intr_satocv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    switch (md_type(x->flags)) {
    case TYPE_MATRIX:
        return top;
    case TYPE_STRING: {
        const char *text;
        uint64_t n;
        if (!bi_string_text(x, &text, &n))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // The element is built before the release because text points into the block that goes.
        const double v = element_of(text, n);
        bi_release(x);
        bi_put_scalar(x, v);
        return top;
    }
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // The callback gives the number for text i and returns 0 for success. Its length stops at
        // the first NUL, so the terminator counted in s.length is not taken for a character.
        const int e = str_numbers_of(x, s, [&](uint64_t i, double *v) {
            *v = element_of(s.text(i), strnlen(s.text(i), size_t(s.length(i))));
            return 0;
        });
        return e ? bi_fail(ctx, top, e) : top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
}

// Turns character elements into texts, dropping the NUL padding. A matrix gives a string array of
// the same shape, while a scalar gives a plain string and not a 1 x 1 array.
int32_t intr_cvtosa(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    switch (md_type(x->flags)) {
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
        return top;
    case TYPE_SCALAR: {
        const char *c = reinterpret_cast<const char *>(&x->scalar);
        char copy[8];
        // An element with all 8 characters in use has no NUL, so the search is bounded at 8.
        const uint32_t n = bounded_strlen(c, 8);
        // The characters sit in the descriptor itself, which str_put_string rewrites, so they are
        // copied out first.
        std::memcpy(copy, c, n);
        if (int e = str_put_string(x, copy, n))
            return bi_fail(ctx, top, e);
        return top;
    }
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // The list holds its own copies of the texts, so put can release x before it installs the
        // array.
        str_list out;
        for (uint64_t i = 0; i < m.n; ++i) {
            const char *c = reinterpret_cast<const char *>(m.re + i);
            if (!out.add(c, bounded_strlen(c, 8)))
                return bi_fail(ctx, top, ERR_NO_MEMORY);
        }
        if (int e = out.put(x, m.rows, m.cols))
            return bi_fail(ctx, top, e);
        return top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
}

// Unwraps a string array that holds exactly one text. The order of the checks decides the error: a
// scalar is a type mismatch, and any other reference is refused before its type is looked at, even
// one to a string.
int32_t intr_convertsatostr(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (t == TYPE_STRING)
        return top;
    if (t != TYPE_STRING_ARRAY)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (s.n != 1)
        return bi_fail(ctx, top, ERR_NOT_SCALAR);
    // s.length counts the closing NUL, which is not part of the text.
    if (int e = str_put_string(x, s.text(0), s.length(0) - 1))
        return bi_fail(ctx, top, e);
    return top;
}

// Checks scalars and references in the same order as intr_convertsatostr, then leaves the wrapping
// to str_as_string_array, which returns an existing string array untouched.
int32_t intr_convertstrtosa(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (int e = str_as_string_array(x))
        return bi_fail(ctx, top, e);
    return top;
}

int32_t intr_strtof(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    // An empty matrix has no text to convert and gives one missing value. This has to come before
    // str_as_string_array, which refuses matrices.
    if (md_type(x->flags) == TYPE_MATRIX && (x->flags & MD_EMPTY)) {
        bi_release(x);
        bi_put_scalar(x, MISSING);
        return top;
    }
    if (int e = str_as_string_array(x))
        return bi_fail(ctx, top, e);
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    str_buffer b;
    const int e = str_numbers_of(x, s, [&](uint64_t i, double *v) {
        // The cast gives both returns of the lambda the type int, which its deduced return type
        // requires.
        if (!terminated(&b, s.text(i), s.length(i) - 1))
            return int(ERR_NO_MEMORY);
        *v = std::atof(b.data());
        return 0;
    });
    return e ? bi_fail(ctx, top, e) : top;
}

namespace {

bool complex_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

// One complex number from a text: a real part, then an imaginary part
// after a separator or directly after a sign that follows the real number.
void parse_complex_text(const char *p, double *re, double *im) {
    while (complex_separator(*p))
        ++p;
    // An opening parenthesis is only skipped. The closing one needs no matching, since it ends the
    // number in front of it.
    if (*p == '(') {
        ++p;
        while (complex_separator(*p))
            ++p;
    }
    char *end;
    *re = std::strtod(p, &end);
    // In "3-4i" strtod stops at the minus sign, and p moves there so that the sign is read with
    // the imaginary part. The end != p test keeps a text with no leading number out of this
    // branch.
    if (end != p && (*end == '+' || *end == '-')) {
        p = end;  // "3+4i": the imaginary part follows the number at once
    } else {
        // Skips the rest of the first word and the separators after it. In "(1,-2)" p passes the 1
        // and the comma and stands at -2. In "(5)" it runs to the end of the text, and the
        // imaginary part is 0.
        while (*p != '\0' && !complex_separator(*p))
            ++p;
        while (complex_separator(*p))
            ++p;
    }
    // The sign is taken off by hand, so blanks may follow it: "3 - 4" gives an imaginary part of
    // -4, where atof alone would stop after the sign.
    if (*p == '-')
        *im = -std::atof(p + 1);
    else if (*p == '+')
        *im = std::atof(p + 1);
    else if (*p == ')' || *p == '\0')
        *im = 0.0;
    else
        *im = std::atof(p);
}

}  // namespace

// Reads each text as a complex number and keeps the array's shape. The result is stored as complex
// even when all imaginary parts are zero.
int32_t intr_strtofcplx(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (int e = str_as_string_array(x))
        return bi_fail(ctx, top, e);
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    // Real parts fill the first s.n words and imaginary parts the next s.n. With three texts, text
    // 1 writes words 1 and 4.
    double *block = bi_alloc(2 * s.n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    str_buffer b;
    for (uint64_t i = 0; i < s.n; ++i) {
        if (!terminated(&b, s.text(i), s.length(i) - 1)) {
            // Until bi_put_block takes it, the block belongs to this function and must be freed on
            // the way out.
            bi_free(block);
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        }
        parse_complex_text(b.data(), &block[i], &block[s.n + i]);
    }
    const int64_t rows = s.rows, cols = s.cols;
    bi_release(x);
    bi_put_block(x, uint32_t{TYPE_MATRIX} | MD_COMPLEX, block, 2 * s.n, rows, cols);
    return top;
}

namespace {

// One element of the number-text syntax at the start of a writable text:
// 0 none (separators only), 1 real, 2 complex, -1 malformed.
int parse_one(const numtext_settings &ns, char *text, double *re, double *im, char **after) {
    char *p = skip_separators(text);
    if (*p == '\0')
        return 0;
    int cplx = 0;
    *im = 0.0;
    char *end = parse_element_token(ns, p, re, im, &cplx);
    if (end == nullptr)
        return -1;
    *after = end;
    return cplx ? 2 : 1;
}

// A scalar descriptor holds one double, so a single complex number becomes a 1 x 1 matrix with a
// block of two words. The block is allocated first, which leaves x intact on failure.
int put_complex_scalar(matdesc *x, double re, double im) {
    double *block = bi_alloc(2);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    block[0] = re;
    block[1] = im;
    bi_release(x);
    bi_put_block(x, uint32_t{TYPE_MATRIX} | MD_COMPLEX, block, 2, 1, 1);
    return 0;
}

}  // namespace

// Takes three kinds of input. A scalar or matrix element is read as a text of up to 8 characters
// giving one number; a string is scanned to its end for as many numbers as it holds. Malformed
// text gives an error-code value and does not stop the program here.
int32_t intr_stof(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const numtext_settings ns = numtext_settings_of(ctx.ws);
    const uint32_t t = md_type(x->flags);
    if (t != TYPE_SCALAR && bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (t == TYPE_MATRIX) {
        if (int e = str_drop_zero_imag(ctx, x))
            return bi_fail(ctx, top, e);
    }
    if (t == TYPE_SCALAR) {
        // The ninth byte stays zero and ends the text when all 8 characters are in use.
        char text[9] = {};
        std::memcpy(text, &x->scalar, 8);
        double re = 0, im = 0;
        char *after;
        switch (parse_one(ns, text, &re, &im, &after)) {
        case 0: x->scalar = 0.0; return top;
        case -1: x->scalar = error_code(NO_NUMBER_CODE); return top;
        case 1: x->scalar = re; return top;
        default:
            if (int e = put_complex_scalar(x, re, im))
                return bi_fail(ctx, top, e);
            return top;
        }
    }
    if (t == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        // Space for imaginary parts is taken at once, because only the last element settles
        // whether any are needed. If none are, just the first m.n words are declared.
        double *block = bi_alloc(2 * m.n);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        bool cplx = false;
        for (uint64_t i = 0; i < m.n; ++i) {
            char text[9] = {};
            std::memcpy(text, m.re + i, 8);
            double re = 0, im = 0;
            char *after;
            const int k = parse_one(ns, text, &re, &im, &after);
            // A malformed element marks its own place only, an element of separators alone gives
            // 0, and the loop carries on in both cases.
            block[i] = k == 0 ? 0.0 : k < 0 ? error_code(NO_NUMBER_CODE) : re;
            block[m.n + i] = k == 2 ? im : 0.0;
            cplx = cplx || k == 2;
        }
        const int64_t rows = m.rows, cols = m.cols;
        bi_release(x);
        bi_put_block(x, uint32_t{TYPE_MATRIX} | (cplx ? uint32_t{MD_COMPLEX} : 0u), block, cplx ? 2 * m.n : m.n, rows, cols);
        return top;
    }
    const char *text;
    uint64_t n;
    if (t != TYPE_STRING || !bi_string_text(x, &text, &n))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // The parser needs writable text, hence the copy. Real and imaginary parts are collected apart
    // because the count, and with it the place where imaginary parts begin, is known only at the
    // end.
    str_buffer copy, re_parts, im_parts;
    if (!copy.append(text, n))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    char *p = copy.data();
    bool cplx = false, first = true;
    uint64_t count = 0;
    for (;;) {
        double re = 0, im = 0;
        char *after = p;
        const int k = parse_one(ns, p, &re, &im, &after);
        if (k == 0)
            break;
        // Malformed text at the very start makes the whole result an error code. After at least
        // one good number it just ends the scan, and the numbers already read are kept.
        if (k < 0) {
            if (first) {
                bi_release(x);
                bi_put_scalar(x, error_code(NO_NUMBER_CODE));
                return top;
            }
            break;
        }
        first = false;
        cplx = cplx || k == 2;
        // An imaginary part is stored for real numbers too, as 0, so both lists keep the same
        // index: 1 and 2+3i give {1, 2} and {0, 3}.
        if (!re_parts.append(reinterpret_cast<const char *>(&re), 8) ||
            !im_parts.append(reinterpret_cast<const char *>(&im), 8))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        ++count;
        p = after;
    }
    // No numbers at all give the scalar 0, and a single real number gives a scalar. A single
    // complex one goes on to the block below, which becomes a 1 x 1 complex matrix.
    if (count == 0 || (count == 1 && !cplx)) {
        double v = 0;
        if (count == 1)
            std::memcpy(&v, re_parts.data(), 8);
        bi_release(x);
        bi_put_scalar(x, v);
        return top;
    }
    const uint64_t words = cplx ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    std::memcpy(block, re_parts.data(), size_t(count) * 8);
    if (cplx)
        std::memcpy(block + count, im_parts.data(), size_t(count) * 8);
    bi_release(x);
    bi_put_block(x, uint32_t{TYPE_MATRIX} | (cplx ? uint32_t{MD_COMPLEX} : 0u), block, words, int64_t(count), 1);
    return top;
}

// Writes each number of x as text in one 8-byte element, with the field width and precision from
// the two arguments above it. The result takes x's slot, two below the old top.
int32_t intr_ftocv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2], *field = &ctx.stack[top - 1], *prec = &ctx.stack[top];
    double p, f;
    if (str_read_number(prec, &p) != 0 || str_read_number(field, &f) != 0)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const int64_t width = bi_to_i64(f), digits = bi_to_i64(p);
    if (width > 8 || digits > 8)
        return bi_fail(ctx, top, ERR_ARG_BEYOND_RANGE);
    // A wider left-justified field changes none of the first 8 characters;
    // a negative precision is the library's default.
    const int w = int(width < -8 ? -8 : width), d = int(digits < -1 ? -1 : digits);
    auto element = [w, d](double v) {
        char text[9];
        // The width pads with zeros: 3.14159 with width 8 and precision 2 gives "00003.14". A
        // negative width left-justifies, and the zero flag then has no effect. Longer results are
        // cut to the first 8 characters by the size of text.
        std::snprintf(text, sizeof text, "%0*.*f", w, d, v);
        return element_of(text, std::strlen(text));
    };
    // A scalar is rewritten in its descriptor, so it needs neither the reference check nor a
    // block.
    if (md_type(x->flags) == TYPE_SCALAR) {
        x->scalar = element(x->scalar);
        return top - 2;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(x->flags) != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (int e = str_drop_zero_imag(ctx, x))
        return bi_fail(ctx, top, e);
    bi_matrix m;
    if (!bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    double *block = bi_alloc(m.n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < m.n; ++i)
        block[i] = element(m.re[i]);
    bi_replace_block(x, block, m.n, m.rows, m.cols);
    return top - 2;
}
