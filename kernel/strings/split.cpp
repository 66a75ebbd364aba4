// Splitting texts into tokens: strsplit and strsplitpad (separated, quoted
// and parenthesised fields of each row) and parse (the tokens of a text as
// character elements).
#include <cctype>
#include <cstdio>
#include <strings.h>

#include "kernel/operators/operators.h"
#include "kernel/strings/strings_internal.h"

namespace {

// The error-code value parse gives when it keeps no token.
constexpr uint32_t NO_TOKEN_CODE = 60;

// Only these five characters part fields; any other control character stays in its token. parse
// does not use this test: there only the blank separates.
bool separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

// A row's text and the place the scan has reached.
struct row_text {
    // The text is borrowed, not copied. n leaves out the closing NUL, and the scan keeps at <= n.
    const char *text;
    uint64_t n;
    uint64_t at;
    char peek() const { return at < n ? text[at] : '\0'; }
};

// FIELD_TAKEN also comes back when the token could not be stored, so callers test the memory flag
// before the result.
enum scan_result { FIELD_TAKEN = 0, FIELD_UNCLOSED = 1, FIELD_NONE = 2 };

// The next token of the row into the list. An unclosed quote or
// parenthesis is reported (97, with the text from its opening character).
scan_result scan_field(run_ctx &ctx, row_text *r, str_list *out, bool pad, bool *memory) {
    while (r->at < r->n && separator(r->text[r->at]))
        ++r->at;
    // With pad the position stays at the end, so every further call on the row gives another empty
    // text: "a b" asked for 3 tokens gives a, b and an empty one.
    if (r->at >= r->n) {
        if (!pad)
            return FIELD_NONE;
        *memory = !out->add("", 0);
        return FIELD_TAKEN;
    }
    const char open = r->text[r->at];
    const uint64_t begin = r->at;
    // An opening character counts only at the start of a token: a"b c" splits into a"b and c".
    if (open == '"' || open == '\'' || open == '(') {
        const char close = open == '(' ? ')' : open;
        // The first closing character ends the token, with no nesting: (a(b)c) gives (a(b) and
        // then c). An opening character at the very end of the row leaves 0 bytes to search and is
        // thus unclosed.
        const void *end = std::memchr(r->text + begin + 1, close, size_t(r->n - begin - 1));
        if (end == nullptr) {
            str_buffer operand;
            operand.append(r->text + begin, r->n - begin);
            report_run_error(ctx.ws, ctx.es, ERR_STRING_NOT_CLOSED, operand.data() ? operand.data() : "");
            return FIELD_UNCLOSED;
        }
        // For 'ab' at begin 0 stop is 3: the quoted form stores 3 - 0 - 1 = 2 characters from
        // offset 1, while (ab) stores all 4.
        const uint64_t stop = uint64_t(static_cast<const char *>(end) - r->text);
        // Parentheses stay with their token, quotes do not.
        *memory = open == '(' ? !out->add(r->text + begin, stop + 1 - begin)
                              : !out->add(r->text + begin + 1, stop - begin - 1);
        // No separator is needed after the closing character, so "a"b gives a and then b.
        r->at = stop + 1;
        return FIELD_TAKEN;
    }
    while (r->at < r->n && !separator(r->text[r->at]))
        ++r->at;
    *memory = !out->add(r->text + begin, r->at - begin);
    return FIELD_TAKEN;
}

// The number of tokens of a text; 0 for separators only or after an
// unclosed token (reported).
uint64_t tokenize_fields(run_ctx &ctx, const char *text, uint64_t n, bool *memory) {
    row_text r{text, n, 0};
    str_list scratch;
    uint64_t count = 0;
    for (;;) {
        const scan_result k = scan_field(ctx, &r, &scratch, false, memory);
        if (*memory)
            return 0;
        if (k == FIELD_NONE)
            return count;
        if (k == FIELD_UNCLOSED)
            return 0;
        ++count;
        // The list serves only to run the scan; emptying it after each token keeps it at the size
        // of one token.
        scratch.pool.clear();
        scratch.spans.clear();
    }
}

// The text goes through "%s" because it can hold characters of the user's row, where a % must not
// act as a format.
void log_line(run_ctx &ctx, const char *text) { error_log(ctx.ws, "%s", text); }

// The one-column string array both splitters take. 0, or the error number.
int split_source(matdesc *x, bi_strings *s) {
    // A plain string becomes a 1x1 array here, so the splitters treat it as a single row. The type
    // mismatch is turned into the number that a wrong shape gives too.
    if (int e = str_as_string_array(x))
        return e == ERR_TYPE_MISMATCH ? ERR_STRUCT_REDEF_TYPE : e;
    if (!bi_strings_view(x, s) || s->cols != 1)
        return ERR_STRUCT_REDEF_TYPE;
    return 0;
}

// Tokens are gathered row by row, so token j of row i is entry i * count + j, the order put
// expects. x is read through s during the whole walk and is replaced only at the end.
int32_t split_rows(run_ctx &ctx, int32_t top, matdesc *x, const bi_strings &s, uint64_t count, bool pad) {
    str_list out;
    // Padding makes every row give count tokens, so the result's entries
    // are known before the first one: a count too large is refused at once.
    uint64_t cells;
    if (pad && (!bi_mul(s.n, count, &cells) || !out.reserve(cells, 0)))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < s.n; ++i) {
        // The stored length counts the NUL, hence the 1 taken off.
        row_text r{s.text(i), s.length(i) - 1, 0};
        for (uint64_t j = 0; j < count; ++j) {
            bool memory = false;
            const scan_result k = scan_field(ctx, &r, &out, pad, &memory);
            if (memory)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            if (k == FIELD_TAKEN)
                continue;
            char line[96];
            // Rows and columns are reported from 1: with count 3, a second row "a b" fails at j =
            // 2 and is logged as row 2, column 3. FIELD_NONE cannot occur with pad.
            std::snprintf(line, sizeof line, k == FIELD_NONE ? "Missing tokens in row %llu at column %llu\n"
                                                             : "Parsing error in row %llu at column %llu\n",
                          (unsigned long long)(i + 1), (unsigned long long)(j + 1));
            log_line(ctx, line);
            return bi_fail(ctx, top, ERR_PARSE_STRING);
        }
        // Padding also cuts: tokens beyond count are ignored without a message, and an unclosed
        // quote among them goes unnoticed.
        if (pad)
            continue;
        // Separators at the end of a row do not count as a further token, so they are skipped
        // before looking for leftovers.
        while (r.at < r.n && separator(r.text[r.at]))
            ++r.at;
        if (r.at < r.n) {
            const uint64_t left = r.n - r.at;
            char line[128];
            std::snprintf(line, sizeof line, "Too many tokens in row %llu at column %llu: %.*s...\n",
                          (unsigned long long)(i + 1), (unsigned long long)(count + 1), int(left < 10 ? left : 10),
                          r.text + r.at);
            log_line(ctx, line);
            return bi_fail(ctx, top, ERR_PARSE_STRING);
        }
    }
    if (int e = out.put(x, s.rows, int64_t(count)))
        return bi_fail(ctx, top, e);
    return top;
}

}  // namespace

int32_t intr_strsplit(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    // This test must come before split_source, which turns the string into an array. A string of
    // blanks only is not caught here; it yields no token and fails below.
    if (md_type(x->flags) == TYPE_STRING && x->cols == 1) {
        // The empty string splits into nothing: the empty matrix.
        double *block = bi_alloc(1);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        block[0] = bits_to_double(EMPTY_MARKER_BITS);
        bi_release(x);
        bi_put_block(x, uint32_t{TYPE_MATRIX} | MD_EMPTY, block, 1, 1, 1);
        return top;
    }
    bi_strings s;
    if (int e = split_source(x, &s))
        return bi_fail(ctx, top, e);
    bool memory = false;
    // The first row alone sets the number of columns; split_rows scans it again for its tokens and
    // holds the other rows to that number.
    const uint64_t count = tokenize_fields(ctx, s.text(0), s.length(0) - 1, &memory);
    if (memory)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (count == 0)
        return bi_fail(ctx, top, ERR_PARSE_STRING);
    return split_rows(ctx, top, x, s, count, false);
}

int32_t intr_strsplitpad(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2) || bi_is_target(&ctx.stack[top - 1]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *nv = &ctx.stack[top];
    bi_strings s;
    if (int e = split_source(x, &s))
        return bi_fail(ctx, top, e);
    double n;
    if (str_read_number(nv, &n) != 0)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const int64_t count = bi_to_i64(n);
    if (count == 0)
        return bi_fail(ctx, top, ERR_ARG_ZERO);
    uint64_t cells;
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one.
    if (count < 0 || !bi_mul(uint64_t(count), s.n, &cells) || cells > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The count has been read, so its entry can go; x is then the top of the stack, hence top - 1.
    bi_release(nv);
    return split_rows(ctx, top - 1, x, s, uint64_t(count), true);
}

namespace {

// Takes an unsigned char because isalnum is undefined for negative values other than EOF.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

// The next token of parse's grammar from `at`: false at the end of the
// text. *begin and *end bound the token.
bool next_token(const char *t, uint64_t n, uint64_t *at, uint64_t *begin, uint64_t *end) {
    uint64_t p = *at;
    const uint64_t before = p;
    while (p < n && t[p] == ' ')
        ++p;
    // "a  " gives a, then an empty token at 3; the next call starts at 3, skips nothing and
    // returns false. An empty text gives no token at all.
    if (p >= n) {
        // Blanks at the end make one empty token.
        *begin = *end = p;
        *at = p;
        return p > before;
    }
    *begin = p;
    // Reads past the end give 0, so looking one character ahead needs no bounds check.
    auto c = [&](uint64_t k) { return k < n ? static_cast<unsigned char>(t[k]) : 0; };
    // A sign joins only a digit right after it: -5 is one token, but -.5 gives -. and 5. A point
    // joins a number or a name, and stands alone before anything else.
    if ((c(p) == '+' || c(p) == '-') && std::isdigit(c(p + 1)))
        ++p;
    else if (c(p) == '.')
        ++p;
    if (std::isdigit(c(p))) {
        // Signs and exponent letters continue a number wherever they occur: 1-2 is one token,
        // while 3x gives 3 and x.
        while (p < n && (std::isdigit(c(p)) || std::strchr(".-+eEdD", c(p)) != nullptr))
            ++p;
    } else if (std::isalpha(c(p)) || c(p) == '_') {
        while (p < n && word_char(c(p)))
            ++p;
    } else if (p == *begin) {
        // Other characters run together up to a blank, a word character or a NUL, so <= is one
        // token.
        while (p < n && c(p) != 0 && !word_char(c(p)) && c(p) != ' ')
            ++p;
    }
    if (p == *begin) {
        *at = n;  // an embedded NUL ends the text
        return false;
    }
    *end = p;
    *at = p;
    return true;
}

}  // namespace

int32_t intr_parse(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *tv = &ctx.stack[top - 1], *dv = &ctx.stack[top];
    const uint32_t tt = md_type(tv->flags);
    if (tt != TYPE_SCALAR && bi_is_target(tv))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const uint32_t dt = md_type(dv->flags);
    if ((dt != TYPE_SCALAR && dt != TYPE_STRING && dt != TYPE_MATRIX) || (dv->flags & MD_TARGET_REF))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (dt == TYPE_MATRIX && str_drop_zero_imag(ctx, dv) != 0)
        return bi_fail(ctx, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
    if (dt == TYPE_STRING && short_string_to_matrix(dv) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The drop list as 8-byte elements.
    const double *drops = &dv->scalar;
    uint64_t nd = 1;
    if (md_type(dv->flags) == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(dv, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        drops = m.re;
        nd = m.n;
    }
    const char *text;
    uint64_t n;
    char element[8];
    if (tt == TYPE_STRING) {
        if (!bi_string_text(tv, &text, &n))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    } else if (tt == TYPE_SCALAR || tt == TYPE_MATRIX) {
        bi_matrix m;
        const double *first = &tv->scalar;
        if (tt == TYPE_MATRIX) {
            if (!bi_matrix_view(tv, &m))
                return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
            first = m.re;
        }
        // Only the first element of a matrix is parsed. A full element has no NUL, so its length
        // is bounded at 8.
        std::memcpy(element, first, 8);
        text = element;
        n = bounded_strlen(element, 8);
    } else {
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    str_buffer kept;
    uint64_t at = 0, begin, end, count = 0;
    while (next_token(text, n, &at, &begin, &end)) {
        const uint64_t len = end - begin;
        // A token must fit one 8-byte element. The test precedes the drop list, so a long token
        // fails even if it would be dropped. The index counts from 1.
        if (len > 8) {
            char operand[64];
            std::snprintf(operand, sizeof operand, "Token too long at index %1.0f", double(begin + 1));
            return str_report_fail(ctx, top, ERR_PARSE_STRING, operand);
        }
        bool dropped = false;
        for (uint64_t k = 0; k < nd && !dropped; ++k) {
            const char *d = reinterpret_cast<const char *>(drops + k);
            // Whole tokens are compared, ignoring case: a drops A but not ab. An element of zero
            // bytes has length 0 and drops the empty token left by blanks at the end.
            dropped = bounded_strlen(d, 8) == len && strncasecmp(d, text + begin, size_t(len)) == 0;
        }
        if (!dropped) {
            // Shorter tokens are filled up with NULs, so kept grows by exactly one element per
            // token.
            char e[8] = {};
            std::memcpy(e, text + begin, size_t(len));
            if (!kept.append(e, 8))
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            ++count;
        }
        if (end == n && begin == end)
            break;
    }
    // drops can point into this entry, so it is released only after the last comparison. From here
    // on the text's entry is the top.
    bi_release(dv);
    if (count <= 1) {
        double v;
        if (count == 0)
            make_error_value(&v, NO_TOKEN_CODE);
        else
            std::memcpy(&v, kept.data(), 8);
        bi_release(tv);
        bi_put_scalar(tv, v);
        return top - 1;
    }
    // One token became a scalar above; two or more make a column of count rows. The block is
    // obtained before the text is released.
    double *block = bi_alloc(count);
    if (block == nullptr)
        return bi_fail(ctx, top - 1, ERR_NO_MEMORY);
    std::memcpy(block, kept.data(), size_t(count) * 8);
    bi_release(tv);
    bi_put_block(tv, TYPE_MATRIX, block, count, int64_t(count), 1);
    return top - 1;
}
