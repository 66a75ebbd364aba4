// Searching and editing texts: strindx, strrindx, strsect, upper, lower,
// strtrunc, strtruncpad, strlen, and the index searches indcv, indnv and
// indsav.
#include <cctype>
#include <cmath>

#include "kernel/operators/operators.h"
#include "kernel/strings/strings_internal.h"

namespace {

// Built from its bit pattern; the index searches store it for a value that has no match.
const double MISSING = bits_to_double(MISSING_BITS);

// The text of a search argument: a character element (scalar or 1x1
// matrix), a string, or a string array of one element. 0, 41 or 71; the
// text may point into the record itself (a scalar's word).
int search_text(const matdesc *v, const char **text, uint64_t *n) {
    // Nothing is copied: *text points into the record or its block, so callers must be done with
    // it before they release or overwrite v. A character element has at most 8 characters and no
    // terminator when all 8 are used, so *n must be respected.
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        *text = reinterpret_cast<const char *>(&v->scalar);
        *n = bounded_strlen(*text, 8);
        return 0;
    case TYPE_MATRIX: {
        bi_matrix m;
        if ((v->flags & MD_TARGET_REF) || !bi_matrix_view(v, &m))
            return ERR_TYPE_MISMATCH;
        if (m.n != 1)
            return ERR_NOT_SCALAR;
        *text = reinterpret_cast<const char *>(m.re);
        *n = bounded_strlen(*text, 8);
        return 0;
    }
    case TYPE_STRING:
        return bi_string_text(v, text, n) ? 0 : ERR_TYPE_MISMATCH;
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(v, &s))
            return ERR_TYPE_MISMATCH;
        if (s.n != 1)
            return ERR_NOT_SCALAR;
        *text = s.text(0);
        *n = s.length(0) - 1;
        return 0;
    }
    default:
        return ERR_TYPE_MISMATCH;
    }
}

// A position argument: a scalar, or a matrix's first element. 0 or 71.
int position_arg(const matdesc *v, double *out) {
    // The argument is only read, not released, so the caller still has to release it. A matrix of
    // several elements is accepted and the rest of it ignored.
    if (md_type(v->flags) == TYPE_SCALAR) {
        *out = v->scalar;
        return 0;
    }
    bi_matrix m;
    if (md_type(v->flags) != TYPE_MATRIX || (v->flags & MD_TARGET_REF) || !bi_matrix_view(v, &m))
        return ERR_TYPE_MISMATCH;
    *out = m.re[0];
    return 0;
}

// 1-based position of the first occurrence at or after `from`, or 0.
uint64_t find_substring(const char *pattern, const char *text, uint64_t pn, uint64_t tn, uint64_t from) {
    // pn must not be 0, since pattern[0] is read. memchr jumps to the next possible start and ++at
    // steps past one that failed: for "ab" in "xaab" from 0, offset 1 fails, offset 2 matches and
    // the result is 3.
    for (uint64_t at = from; at + pn <= tn; ++at) {
        const void *first = std::memchr(text + at, pattern[0], size_t(tn - at));
        if (first == nullptr)
            return 0;
        at = uint64_t(static_cast<const char *>(first) - text);
        // memchr looks as far as the end of the text, so its hit may be too near the end for the
        // whole pattern. Later hits would be nearer still, so the search is over.
        if (at + pn > tn)
            return 0;
        if (std::memcmp(text + at, pattern, size_t(pn)) == 0)
            return at + 1;
    }
    return 0;
}

// The stack holds text, pattern and start, and the result takes the place of the text. Forwards
// finds the first occurrence starting at or after start, backwards the last one starting at or
// before it.
int32_t search(run_ctx &ctx, int32_t top, bool backwards) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *tv = &ctx.stack[top - 2], *pv = &ctx.stack[top - 1], *sv = &ctx.stack[top];
    double start;
    if (int e = position_arg(sv, &start))
        return bi_fail(ctx, top, e);
    const uint64_t s = bi_to_u64(start);
    const char *text, *pattern;
    uint64_t tn, pn;
    if (!backwards && s == 0)
        return bi_fail(ctx, top, ERR_ARG_BEYOND_RANGE);
    if (int e = search_text(tv, &text, &tn))
        return bi_fail(ctx, top, e);
    // The place of this test decides which error is reported when several arguments are bad:
    // forwards a zero start comes before a bad text, backwards after it, and both ways before a
    // bad pattern.
    if (backwards && s == 0)
        return bi_fail(ctx, top, ERR_ARG_BEYOND_RANGE);
    if (int e = search_text(pv, &pattern, &pn))
        return bi_fail(ctx, top, e);
    uint64_t found = 0;
    if (!backwards) {
        // An empty pattern must not reach find_substring and is reported as not found. A start one
        // past the end passes this test but finds nothing, as no pattern fits there.
        if (pn != 0 && s - 1 <= tn)
            found = find_substring(pattern, text, pn, tn, s - 1);
    } else if (tn != 0 && pn != 0 && pn <= tn) {
        // The start is drawn back to the last offset where the whole pattern fits, so memcmp stays
        // inside the text. With tn 10, pn 3 and s 20, at goes from 19 to 9 to 7. s is at least 1
        // here, so s - 1 cannot wrap.
        uint64_t at = s - 1;
        if (at > tn - 1)
            at = tn - 1;
        if (at > tn - pn)
            at = tn - pn;
        // k is unsigned, so it is tested before it is decremented: the body sees at down to 0 and
        // the loop ends without using a wrapped value.
        for (uint64_t k = at + 1; k-- > 0;)
            if (text[k] == pattern[0] && std::memcmp(text + k, pattern, size_t(pn)) == 0) {
                found = k + 1;
                break;
            }
    }
    // text and pattern may point into these records, so they are released only after the search,
    // when found is all that is needed.
    bi_release(sv);
    bi_release(pv);
    bi_release(tv);
    bi_put_scalar(tv, double(found));
    return top - 2;
}

}  // namespace

int32_t intr_strindx(run_ctx &ctx, int32_t top) { return search(ctx, top, false); }

int32_t intr_strrindx(run_ctx &ctx, int32_t top) { return search(ctx, top, true); }

// Start is 1-based. A zero start, a zero length or a start beyond the text gives an empty string;
// only negative values are errors.
int32_t intr_strsect(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *tv = &ctx.stack[top - 2], *sv = &ctx.stack[top - 1], *lv = &ctx.stack[top];
    double start, length;
    if (int e = position_arg(lv, &length))
        return bi_fail(ctx, top, e);
    if (int e = position_arg(sv, &start))
        return bi_fail(ctx, top, e);
    if (bi_to_i64(start) < 0 || bi_to_i64(length) < 0)
        return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
    const uint64_t s = bi_to_u64(start), l = bi_to_u64(length);
    const char *text;
    uint64_t tn;
    if (int e = search_text(tv, &text, &tn))
        return bi_fail(ctx, top, e);
    uint64_t from = 0, count = 0;
    // tn - from is compared with l, rather than from + l with tn, because that sum could overflow.
    // With tn 5, s 4 and l 10, from is 3 and count is 2.
    if (s != 0 && l != 0 && s <= tn) {
        from = s - 1;
        count = tn - from < l ? tn - from : l;
    }
    char element[8];
    if (md_type(tv->flags) == TYPE_SCALAR) {
        // A character element has at most 8 characters, so count fits in element. from has to
        // become 0 afterwards, because the copy starts at the piece itself.
        std::memcpy(element, text + from, size_t(count));  // the text lives in the record
        text = element;
        from = 0;
    }
    // The piece is copied out first because the result replaces tv, the record that owns the
    // source text.
    str_buffer piece;
    if (!piece.append(text + from, count))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    bi_release(lv);
    bi_release(sv);
    // The two upper arguments are already released, so a failure here is reported at top - 2.
    if (int e = str_put_string(tv, piece.data(), count))
        return bi_fail(ctx, top - 2, e);
    return top - 2;
}

namespace {

// Only the ASCII letters change, whatever the locale. Zero bytes and all others stay as they are,
// so texts keep their length and terminators.
void change_bytes(char *p, uint64_t n, bool up) {
    for (uint64_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (up && c >= 'a' && c <= 'z')
            p[i] = char(c - 'a' + 'A');
        else if (!up && c >= 'A' && c <= 'Z')
            p[i] = char(c - 'A' + 'a');
    }
}

int32_t change_case(run_ctx &ctx, int32_t top, bool up) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR) {
        // All 8 bytes of the word are treated as characters and changed in place; nothing tests
        // whether the scalar was meant as a number.
        change_bytes(reinterpret_cast<char *>(&x->scalar), 8, up);
        return top;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (t != TYPE_MATRIX && t != TYPE_STRING && t != TYPE_STRING_ARRAY)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    bi_matrix m;
    bi_strings s;
    const char *text;
    uint64_t n;
    if ((t == TYPE_MATRIX && !bi_matrix_view(x, &m)) || (t == TYPE_STRING && !bi_string_text(x, &text, &n)) ||
        (t == TYPE_STRING_ARRAY && !bi_strings_view(x, &s)))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // The bytes are changed in place, so x must have a block of its own first. Pointers taken
    // before this call may be out of date, so bytes is read from x->data after it.
    if (int e = bi_own_block(x))
        return bi_fail(ctx, top, e);
    char *bytes = reinterpret_cast<char *>(x->data);
    if (t == TYPE_MATRIX) {
        change_bytes(bytes, 8 * m.n, up);
    } else if (t == TYPE_STRING) {
        change_bytes(bytes, n, up);
    } else {
        // The view is taken again because s was made before bi_own_block and may refer to the
        // earlier block.
        bi_strings_view(x, &s);
        for (uint64_t i = 0; i < s.n; ++i)
            change_bytes(const_cast<char *>(s.text(i)), s.length(i) - 1, up);
    }
    return top;
}

}  // namespace

int32_t intr_upper(run_ctx &ctx, int32_t top) { return change_case(ctx, top, true); }

int32_t intr_lower(run_ctx &ctx, int32_t top) { return change_case(ctx, top, false); }

namespace {

// The new texts are collected in out and put into x at the end, so the source texts stay readable
// throughout the loop.
int32_t truncate_or_pad(run_ctx &ctx, int32_t top, bool pad) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *lv = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t != TYPE_SCALAR && bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (t != TYPE_STRING && t != TYPE_STRING_ARRAY)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const uint32_t lt = md_type(lv->flags);
    bi_matrix lm{};
    double one = 0;
    if (lt == TYPE_SCALAR)
        one = lv->scalar;
    else if (lt != TYPE_MATRIX || (lv->flags & MD_TARGET_REF) || !bi_matrix_view(lv, &lm))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    // A single string is turned into a string array in place, so that one loop serves both types.
    if (t == TYPE_STRING && value_to_string_array(ctx.ws, ctx.es, x) != 0)
        return bi_fail(ctx, top, 0);
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    // A matrix of one element counts as a single length for the whole of x. Any other must be a
    // row with one length for each column of x.
    const bool per_column = lt == TYPE_MATRIX && lm.n != 1;
    if (per_column && (lm.rows != 1 || lm.cols != s.cols))
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (lt == TYPE_MATRIX && !per_column)
        one = lm.re[0];
    // Elements are stored row by row, so i % cols is the column: with 3 columns, element 4 takes
    // the length at index 1. The lengths are read from lv's block, so lv must not be released
    // before the loop is done.
    auto length_of = [&](uint64_t i) { return bi_to_u64(per_column ? lm.re[i % uint64_t(s.cols)] : one); };
    str_list out;
    if (pad) {
        // Every padded text has its full length: the result's size is known
        // before the first one is made, and one too large is refused at once.
        uint64_t total = 0;
        // A wrapped total would reserve far too little, so overflow is treated as lack of memory.
        for (uint64_t i = 0; i < s.n; ++i)
            if (__builtin_add_overflow(total, length_of(i), &total))
                return bi_fail(ctx, top, ERR_NO_MEMORY);
        if (!out.reserve(s.n, total))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    for (uint64_t i = 0; i < s.n; ++i) {
        const uint64_t len = length_of(i);
        // The stored length includes the terminator.
        const uint64_t have = s.length(i) - 1;
        // kept is the smaller of the two lengths. "abc" with length 2 gives "ab" either way; with
        // length 5 it stays "abc" when truncating and is padded to 5 characters when padding.
        const uint64_t kept = have < len ? have : len;
        if (!(pad ? out.add_padded(s.text(i), kept, len) : out.add(s.text(i), kept)))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // The shape is copied before x, which s is a view of, is replaced.
    const int64_t rows = s.rows, cols = s.cols;
    bi_release(lv);
    if (int e = out.put(x, rows, cols))
        return bi_fail(ctx, top - 1, e);
    return top - 1;
}

}  // namespace

int32_t intr_strtrunc(run_ctx &ctx, int32_t top) { return truncate_or_pad(ctx, top, false); }

int32_t intr_strtruncpad(run_ctx &ctx, int32_t top) { return truncate_or_pad(ctx, top, true); }

// The result follows the argument's shape: a scalar or a string gives one number, a string array
// or a matrix one number per element.
int32_t intr_strlen(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR) {
        // The length is worked out from the 8 bytes before the number overwrites them.
        x->scalar = double(str_element_length(&x->scalar));
        return top;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    switch (t) {
    case TYPE_STRING: {
        const char *text;
        uint64_t n;
        if (!bi_string_text(x, &text, &n))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // n was read beforehand, since the text goes with the release.
        bi_release(x);
        bi_put_scalar(x, double(n));
        return top;
    }
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        const int e = str_numbers_of(x, s, [&](uint64_t i, double *v) {
            *v = double(s.length(i) - 1);
            return 0;
        });
        return e ? bi_fail(ctx, top, e) : top;
    }
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // The lengths overwrite the elements, so x needs its own block. The loop then goes through
        // x->data and not m.re, which was taken before this call.
        if (int e = bi_own_block(x))
            return bi_fail(ctx, top, e);
        for (uint64_t i = 0; i < m.n; ++i)
            x->data[i] = double(str_element_length(x->data + i));
        return top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
}

namespace {

// The bytes are read as unsigned char because toupper is undefined for negative values other than
// EOF. It follows the C locale, unlike change_bytes.
bool same_nocase(const double *a, const double *b) {
    const auto *x = reinterpret_cast<const unsigned char *>(a), *y = reinterpret_cast<const unsigned char *>(b);
    for (int k = 0; k < 8; ++k)
        if (std::toupper(x[k]) != std::toupper(y[k]))
            return false;
    return true;
}

// Comparing bits and not values lets a missing value match one with the same bits, which == would
// refuse for a NaN. It also keeps 0.0 and -0.0 apart.
bool same_bytes(const double *a, const double *b) { return std::memcmp(a, b, 8) == 0; }

// A values or where argument as a matrix: scalars and strings (their first
// 8 characters) become 1x1 matrices. 0, 30 or 165.
int index_arg(matdesc *v) {
    // The argument is converted in place, so index_search may take its matrix views only after
    // both calls.
    switch (md_type(v->flags)) {
    case TYPE_SCALAR: return scalar_to_matrix(v);
    case TYPE_STRING: return short_string_to_matrix(v);
    case TYPE_MATRIX: return (v->flags & MD_TARGET_REF) ? ERR_TYPE_OR_MISSING_ARGS : 0;
    default: return ERR_TYPE_OR_MISSING_ARGS;
    }
}

int32_t index_search(run_ctx &ctx, int32_t top, bool nocase) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *values = &ctx.stack[top - 1], *where = &ctx.stack[top];
    // The comparison that ignores case is for real data: an imaginary part that cannot be dropped
    // is an error. The exact search keeps imaginary parts and compares them too.
    if (nocase) {
        if (md_type(where->flags) == TYPE_MATRIX && str_drop_zero_imag(ctx, where) != 0)
            return bi_fail(ctx, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
        if (md_type(values->flags) == TYPE_MATRIX && str_drop_zero_imag(ctx, values) != 0)
            return bi_fail(ctx, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
    }
    if (int e = index_arg(values))
        return bi_fail(ctx, top, e);
    if (int e = index_arg(where))
        return bi_fail(ctx, top, e);
    bi_matrix v, w;
    if (!bi_matrix_view(values, &v) || !bi_matrix_view(where, &w))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (v.cols != 1 || w.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    double *block = bi_alloc(v.n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // Stands in for the imaginary part of a real argument when the other one is complex, so 3
    // matches 3 + 0i.
    const double zero = 0.0;
    for (uint64_t i = 0; i < v.n; ++i) {
        // Missing stays unless a match is found. The inner loop stops at the first match, so among
        // duplicates in where the lowest 1-based index wins.
        block[i] = MISSING;
        for (uint64_t j = 0; j < w.n; ++j) {
            const bool re = nocase ? same_nocase(v.re + i, w.re + j) : same_bytes(v.re + i, w.re + j);
            const bool im = (v.im == nullptr && w.im == nullptr) ||
                            same_bytes(v.im ? v.im + i : &zero, w.im ? w.im + j : &zero);
            if (re && im) {
                block[i] = double(j + 1);
                break;
            }
        }
    }
    // v has one column, so rows equals v.n, the number of words in block.
    const int64_t rows = v.rows;
    bi_release(where);
    bi_release(values);
    bi_put_block(values, TYPE_MATRIX, block, uint64_t(rows), rows, 1);
    return top - 1;
}

}  // namespace

int32_t intr_indcv(run_ctx &ctx, int32_t top) { return index_search(ctx, top, true); }

int32_t intr_indnv(run_ctx &ctx, int32_t top) { return index_search(ctx, top, false); }

// Whole texts are compared exactly, case included. A string gives a scalar index, a string array a
// column of them, with missing where nothing matches.
int32_t intr_indsav(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *what = &ctx.stack[top - 1], *where = &ctx.stack[top];
    if (bi_is_target(what))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const uint32_t at = md_type(what->flags), bt = md_type(where->flags);
    auto textual = [](uint32_t t) { return t == TYPE_STRING || t == TYPE_STRING_ARRAY; };
    if (!textual(at) || (where->flags & MD_TARGET_REF) || !textual(bt))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // Both sides as lists of texts.
    bi_strings a{}, b{};
    bi_text one_a{}, one_b{};
    if ((at == TYPE_STRING && !bi_string_text(what, &one_a.bytes, &one_a.chars)) ||
        (at == TYPE_STRING_ARRAY && !bi_strings_view(what, &a)) ||
        (bt == TYPE_STRING && !bi_string_text(where, &one_b.bytes, &one_b.chars)) ||
        (bt == TYPE_STRING_ARRAY && !bi_strings_view(where, &b)))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if ((at == TYPE_STRING && bt == TYPE_STRING_ARRAY && b.cols != 1) || (at == TYPE_STRING_ARRAY && a.cols != 1))
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    const uint64_t na = at == TYPE_STRING ? 1 : a.n;
    const uint64_t nb = bt == TYPE_STRING ? 1 : uint64_t(b.rows);
    // These two hide whether a side is one string or an array. For an array the terminator is
    // taken off the length, so both forms compare alike.
    auto text_a = [&](uint64_t i) { return at == TYPE_STRING ? one_a : bi_text{a.text(i), a.length(i) - 1}; };
    auto text_b = [&](uint64_t i) { return bt == TYPE_STRING ? one_b : bi_text{b.text(i), b.length(i) - 1}; };
    double *block = bi_alloc(na);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < na; ++i) {
        block[i] = MISSING;
        const bi_text x = text_a(i);
        for (uint64_t j = 0; j < nb; ++j) {
            const bi_text y = text_b(j);
            // The lengths are compared first, so memcmp stays within both texts and a mere prefix
            // does not match. Two empty texts do match.
            if (x.chars == y.chars && std::memcmp(x.bytes, y.bytes, size_t(x.chars)) == 0) {
                block[i] = double(j + 1);
                break;
            }
        }
    }
    // The compared texts point into these records, so both must outlive the loop.
    bi_release(where);
    bi_release(what);
    if (at == TYPE_STRING) {
        bi_put_scalar(what, block[0]);
        // The scalar holds a copy of the index, so the block is freed here. In the other branch
        // the record takes the block over.
        bi_free(block);
    } else {
        bi_put_block(what, TYPE_MATRIX, block, na, int64_t(na), 1);
    }
    return top - 1;
}
