// String concatenation: "$+" appends text element by element (character
// elements never grow past 8 bytes), "$|" and "$~" stack string arrays; and
// the conversion of strings and character matrices into string arrays.
#include <cstring>
#include <utility>

#include "kernel/output/output.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/textview.h"
#include "kernel/platform/platform.h"

namespace {

// Rounds up to whole 8-byte words: 8 bytes need 1 word, 9 bytes need (9 + 7) / 8 = 2, and 0 bytes
// need none.
uint64_t words_for_bytes(uint64_t bytes) { return (bytes + 7) / 8; }

// The characters of a text, without its NUL: a character element's bytes
// before its first NUL (at most 8), a string's up to its NUL.
struct chars {
    const char *p;
    uint64_t n;
};
chars chars_of(const text_item &t) {
    // The bound matters because a full element has no NUL at all: all 8 bytes are characters.
    if (t.is_char)
        return {t.bytes, bounded_strlen(t.bytes, 8)};
    // Bytes after an embedded NUL are dropped, and a string without any NUL counts in full. "ab"
    // stored with its NUL has length 3 and gives n = 2.
    const void *nul = std::memchr(t.bytes, 0, t.length);
    return {t.bytes, nul ? uint64_t(static_cast<const char *>(nul) - t.bytes) : t.length};
}

// Appends text to a character element from its first NUL, cut where its 8
// bytes are full; the rest is NUL. A full element stays as it is.
void append8(char *element, const chars &text) {
    // With "abcdef" in the element and "xyz" to append, at is 6, so x and y fill bytes 6 and 7 and
    // z is lost.
    const uint64_t at = bounded_strlen(element, 8);
    if (at == 8)
        return;
    uint64_t k = at;
    for (uint64_t i = 0; i < text.n && k < 8; ++i)
        element[k++] = text.p[i];
    // Bytes behind the first NUL may hold leftovers. They are cleared because the comparison of
    // two character elements looks at all 8 bytes, not only those before the NUL.
    while (k < 8)
        element[k++] = 0;
}

// A new string array of the result shape: entries, then the pool. `parts`
// (index) gives the two texts whose characters make string `index`.
template <class Parts>
double *build_string_array(uint64_t n, Parts parts, uint64_t *words_out) {
    // The first pass only measures: each string costs its characters plus one NUL. `parts` is
    // called again for the same index in the second pass, so it must give the same texts both
    // times, or the copies would not match the measured pool.
    uint64_t pool = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const auto [a, b] = parts(k);
        if (__builtin_add_overflow(pool, a.n + b.n + 1, &pool))
            return nullptr;
    }
    uint64_t words;
    // An entry takes two words. The bound on n is tested first so that 2 * n cannot wrap, and the
    // last bound keeps the byte size within size_t. For n = 3 and a pool of 10 bytes the block is
    // 6 + 2 = 8 words.
    if (n > (UINT64_MAX >> 4) || __builtin_add_overflow(2 * n, words_for_bytes(pool), &words) ||
        words > (SIZE_MAX >> 4))
        return nullptr;
    // The zeroed block supplies the NUL behind each string and the padding at the end, neither of
    // which is written below. At least one word is requested, so a null result means failure and
    // not an empty array.
    auto *block = static_cast<double *>(plat_calloc(size_t(words ? words : 1), 8));
    if (block == nullptr)
        return nullptr;
    auto *entries = reinterpret_cast<sa_entry *>(block);
    char *text = reinterpret_cast<char *>(block + 2 * n);
    uint64_t off = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const auto [a, b] = parts(k);
        // Offsets count from the start of the pool, and lengths include the NUL: "ab" followed by
        // "c" gives {0, 3} and {3, 2}.
        entries[k] = {off, a.n + b.n + 1};
        // An empty text may carry a null pointer, as `none` does in the callers, and memcpy must
        // not be given one even for zero bytes.
        if (a.n)
            std::memcpy(text + off, a.p, a.n);
        if (b.n)
            std::memcpy(text + off + a.n, b.p, b.n);
        off += a.n + b.n + 1;
    }
    *words_out = words;
    return block;
}

// The left record takes a new block; old blocks of temporaries are freed.
void replace_left(matdesc *left, matdesc *right, double *block, uint64_t words, uint32_t type, int64_t rows,
                  int64_t cols) {
    // The new block must be complete before this call, since the texts copied into it are read
    // from the storage released here. The release also has to precede the assignments below, which
    // overwrite the old data pointer.
    arith_release(left);
    if (right != nullptr)
        arith_release(right);
    // Flags outside the type, complex, empty and state bits survive; the state field is left at
    // zero.
    left->flags = (left->flags & ~(MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY | MD_STATE_MASK)) | type;
    left->data = block;
    left->words = words;
    left->rows = rows;
    left->cols = cols;
}

// Character matrix $+ character matrix, string or string array.
int32_t add_to_chars(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    // The conversion may change the right record, so it has to come before the views, which keep
    // pointers into the records.
    if (md_type(right->flags) == TYPE_STRING && short_string_to_matrix(right))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    text_pairs tp;
    // The shape error has already been reported by text_pairs_of, which is why the number raised
    // here is 0.
    if (!text_pairs_of(ctx, l, r, &tp))
        return raise_runtime_error(ctx.stack, top, 0);
    const int64_t rows = tp.rows, cols = tp.cols;
    const uint64_t n = uint64_t(rows) * uint64_t(cols);
    // A temporary real left of the result's size is written over: each
    // element is read before it is written.
    const bool reuse = arith_owns_block(left) && !(left->flags & MD_COMPLEX) && left->words == n &&
                       left->rows == rows && left->cols == cols;
    double *res = reuse ? left->data : arith_alloc(n);
    if (res == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // When the left block is reused its shape is the result's, so index a runs in step with k and
    // no element is overwritten before its turn. Returning true keeps the walk going to the end.
    tp.each([&](int64_t k, int64_t a, int64_t b) {
        char element[8];
        std::memcpy(element, l.elements + a, 8);
        append8(element, chars_of(r.item(b)));
        std::memcpy(res + k, element, 8);
        return true;
    });
    // The left block now holds the result, so only the right operand is released. Going through
    // replace_left would release the block just written.
    if (reuse) {
        arith_release(right);
        left->flags &= ~MD_EMPTY;
        return top - 1;
    }
    replace_left(left, right, res, n, TYPE_MATRIX, rows, cols);
    return top - 1;
}

// String $+ string or one character element: a longer string.
int32_t add_to_string(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    // One item from each side is enough: op_str_add comes here only with a string on the left and
    // a string or a 1x1 matrix on the right.
    const chars a = chars_of(l.item(0)), b = chars_of(r.item(0));
    // "abc" and "de" give 3 + 2 + 1 = 6 bytes, which fit in one word. The zeroed block provides
    // the closing NUL.
    const uint64_t length = a.n + b.n + 1;
    const uint64_t words = words_for_bytes(length);
    auto *block = static_cast<double *>(plat_calloc(size_t(words), 8));
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    char *text = reinterpret_cast<char *>(block);
    if (a.n)
        std::memcpy(text, a.p, a.n);
    if (b.n)
        std::memcpy(text + a.n, b.p, b.n);
    // A string's record has one row and keeps its byte length, NUL included, in cols.
    replace_left(left, right, block, words, TYPE_STRING, 1, int64_t(length));
    return top - 1;
}

// String or string array $+ anything textual: a string array.
int32_t add_to_strings(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    text_pairs tp;
    if (!text_pairs_of(ctx, l, r, &tp))
        return raise_runtime_error(ctx.stack, top, 0);
    const int64_t rows = tp.rows, cols = tp.cols;
    const uint64_t n = uint64_t(rows) * uint64_t(cols);
    double *block = nullptr;
    uint64_t words = 0;
    {
        // The pair indices of each result position, walked once.
        auto *at = static_cast<int64_t *>(plat_malloc(size_t(n ? n : 1) * 2 * sizeof(int64_t)));
        if (at == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        tp.each([&](int64_t k, int64_t a, int64_t b) {
            at[2 * k] = a;
            at[2 * k + 1] = b;
            return true;
        });
        block = build_string_array(
            n, [&](uint64_t k) { return std::pair{chars_of(l.item(at[2 * k])), chars_of(r.item(at[2 * k + 1]))}; },
            &words);
        // Freed before the result is tested, so the failure path releases the table as well.
        plat_free(at);
    }
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    replace_left(left, right, block, words, TYPE_STRING_ARRAY, rows, cols);
    return top - 1;
}

// Matrices count as textual because their 8-byte elements can hold characters. Scalars are not
// listed: op_str_add turns them into 1x1 matrices before asking.
bool textual(uint32_t t) { return t == TYPE_MATRIX || t == TYPE_STRING || t == TYPE_STRING_ARRAY; }

// The string concatenation's left operand: a scalar becomes a 1x1 matrix,
// an empty matrix gives way to the other operand, any other matrix becomes
// a string array. 0, or the error to raise.
int32_t stack_operand(run_ctx &ctx, matdesc *v) {
    if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v))
        return ERR_NO_MEMORY;
    if (md_type(v->flags) == TYPE_MATRIX)
        value_to_string_array(ctx.ws, ctx.es, v);
    const uint32_t t = md_type(v->flags);
    return t == TYPE_STRING || t == TYPE_STRING_ARRAY ? 0 : ERR_TYPE_OR_MISSING_ARGS;
}

bool is_empty_matrix(const matdesc *v) { return md_type(v->flags) == TYPE_MATRIX && (v->flags & MD_EMPTY); }

int32_t stack_strings(run_ctx &ctx, int32_t top, bool vertical) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    // An empty right operand is dropped before the left one is looked at, so the left stays in its
    // own form and is not turned into a string array.
    if (is_empty_matrix(right)) {
        arith_release(right);
        return top - 1;
    }
    if (int32_t err = stack_operand(ctx, right))
        return raise_runtime_error(ctx.stack, top, err);
    if (md_type(left->flags) != TYPE_SCALAR && (left->flags & MD_TARGET_REF))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // The right operand has been through stack_operand by now, so what moves into the left record
    // is a string or a string array, even if it came as a character matrix.
    if (is_empty_matrix(left)) {
        arith_release(left);
        *left = *right;
        // Both records point to the same block after the copy. Clearing the right one leaves the
        // left as the sole holder, so the block cannot be released twice.
        right->data = nullptr;
        right->flags = md_with_state(right->flags, STATE_NONE);
        return top - 1;
    }
    if (int32_t err = stack_operand(ctx, left))
        return raise_runtime_error(ctx.stack, top, err);
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // A string is viewed as 1x1 here, so it stacks vertically only with one-column operands and
    // horizontally only with one-row operands.
    if (vertical ? l.cols != r.cols : l.rows != r.rows)
        return raise_runtime_error(ctx.stack, top, vertical ? ERR_COLUMNS_MISMATCH : ERR_ROWS_MISMATCH);
    const int64_t rows = vertical ? l.rows + r.rows : l.rows;
    const int64_t cols = vertical ? l.cols : l.cols + r.cols;
    const uint64_t n = uint64_t(rows) * uint64_t(cols);
    // Stacking joins no texts, so the second half of each pair is empty.
    const chars none{nullptr, 0};
    // Position k of the result and the operand text it comes from.
    auto source = [&](uint64_t k) -> text_item {
        // Indices run row by row. Placing a 2x2 left beside a 2x1 right gives cols = 3, and k = 5
        // becomes i = 1, j = 2, which is right item 1 * 1 + 0 = 1.
        const int64_t i = int64_t(k) / cols, j = int64_t(k) % cols;
        if (vertical)
            return i < l.rows ? l.item(i * cols + j) : r.item((i - l.rows) * cols + j);
        return j < l.cols ? l.item(i * l.cols + j) : r.item(i * r.cols + (j - l.cols));
    };
    uint64_t words = 0;
    double *block = build_string_array(n, [&](uint64_t k) { return std::pair{chars_of(source(k)), none}; }, &words);
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    replace_left(left, right, block, words, TYPE_STRING_ARRAY, rows, cols);
    return top - 1;
}

void report(exec_state *es, int32_t number) {
    // Without an execution state there is nowhere to report to, and the caller learns of the
    // failure from the return value alone.
    if (es != nullptr)
        report_runtime_error(es, nullptr, number, nullptr, es->file, es->line, es->src_file, es->src_line,
                             &es->error_count);
}

}  // namespace

// Returns max when no NUL is found. The bound is tested before the byte is read, so nothing at or
// beyond max is touched.
uint32_t bounded_strlen(const char *bytes, uint32_t max) {
    uint32_t n = 0;
    while (n < max && bytes[n] != 0)
        ++n;
    return n;
}

// Each matrix element becomes a string of its own, and a string becomes a 1x1 array. On failure it
// reports, returns 1 and leaves the value as it was.
int value_to_string_array(workspace_state *, exec_state *es, matdesc *value) {
    const uint32_t t = md_type(value->flags);
    text_view v;
    if ((t != TYPE_STRING && t != TYPE_MATRIX) || !text_view_of(value, &v)) {
        report(es, ERR_TYPE_MISMATCH);
        return 1;
    }
    const chars none{nullptr, 0};
    uint64_t words = 0;
    double *block = build_string_array(
        uint64_t(v.rows) * uint64_t(v.cols), [&](uint64_t k) { return std::pair{chars_of(v.item(int64_t(k))), none}; },
        &words);
    if (block == nullptr) {
        report(es, ERR_NO_MEMORY);
        return 1;
    }
    // The shape is taken from the view because a string's record holds its byte length in cols,
    // whereas the resulting array is 1x1.
    const int64_t rows = v.rows, cols = v.cols;
    arith_release(value);
    // Plain assignment drops every earlier flag, unlike replace_left, which keeps the unrelated
    // ones.
    value->flags = TYPE_STRING_ARRAY;
    value->data = block;
    value->words = words;
    value->rows = rows;
    value->cols = cols;
    return 0;
}

int32_t op_str_add(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    const uint32_t rt0 = md_type(right->flags);
    // The result of a scalar left and a single text on the right still fits in 8 bytes, so it is
    // built in the record itself without allocating a block.
    if (md_type(left->flags) == TYPE_SCALAR && (rt0 == TYPE_SCALAR || rt0 == TYPE_STRING)) {
        text_view r;
        if (!text_view_of(right, &r))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        char element[8];
        std::memcpy(element, &left->scalar, 8);
        append8(element, chars_of(r.item(0)));
        std::memcpy(&left->scalar, element, 8);
        arith_release(right);
        return top - 1;
    }
    if (md_type(left->flags) == TYPE_SCALAR && scalar_to_matrix(left))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (left->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!textual(md_type(left->flags)))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    if (md_type(right->flags) == TYPE_SCALAR && scalar_to_matrix(right))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (!textual(md_type(right->flags)))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    // The types are read again because the scalar conversions above may have changed them; rt0 can
    // be out of date here.
    const uint32_t lt = md_type(left->flags), rt = md_type(right->flags);
    if (lt == TYPE_MATRIX)
        return add_to_chars(ctx, top, left, right);
    // A string stays a string only when the right side is a single text. A larger matrix or a
    // string array on the right needs one result per element and goes to add_to_strings.
    if (lt == TYPE_STRING &&
        (rt == TYPE_STRING || (rt == TYPE_MATRIX && right->rows == 1 && right->cols == 1)))
        return add_to_string(ctx, top, left, right);
    return add_to_strings(ctx, top, left, right);
}

int32_t op_str_vcat(run_ctx &ctx, int32_t top) { return stack_strings(ctx, top, true); }
int32_t op_str_hcat(run_ctx &ctx, int32_t top) { return stack_strings(ctx, top, false); }
