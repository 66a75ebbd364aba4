// Reshaping and stacking without new numbers: reshape, vec, vecr, vech, xpnd
// and rev. String arrays they rebuild get a new pool in element order.
#include <cmath>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// The entry becomes the string array of n texts picked from `from`:
// element i is from[pick(i)]. 0 or 30; the entry is unchanged on failure.
template <class Pick>
int pick_strings(matdesc *x, const bi_text *from, uint64_t n, int64_t rows, int64_t cols, Pick pick) {
    // The table takes two words for each text, and the product is checked first because a wrapped
    // size would give a table shorter than the loop below fills.
    uint64_t table;
    if (!bi_mul(n, 2, &table))
        return ERR_NO_MEMORY;
    auto *texts = static_cast<bi_text *>(static_cast<void *>(bi_alloc(table)));
    if (texts == nullptr)
        return ERR_NO_MEMORY;
    for (uint64_t i = 0; i < n; ++i)
        texts[i] = from[pick(i)];
    uint64_t words;
    // The new block is built while the old one still exists, since the picked texts may point into
    // the entry's own storage. Releasing the entry before this call would leave them dangling, and
    // a failed build could no longer leave it unchanged.
    double *block = bi_build_strings(texts, n, &words);
    bi_free(texts);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    bi_release(x);
    bi_put_block(x, TYPE_STRING_ARRAY, block, words, rows, cols);
    return 0;
}

// As pick_strings over the texts of a string-array entry.
template <class Pick>
int repick_strings(matdesc *x, const bi_strings &s, uint64_t n, int64_t rows, int64_t cols, Pick pick) {
    // The table of texts is a separate allocation that this function owns. It is freed whether or
    // not the pick succeeded, after pick_strings has finished reading it.
    bi_text *from = bi_texts_of(s);
    if (from == nullptr)
        return ERR_NO_MEMORY;
    const int e = pick_strings(x, from, n, rows, cols, pick);
    bi_free(from);
    return e;
}

// reshape of a structure: elements (each the value's member records) cut or
// repeated cyclically; every repeated element is a deep copy of its own. The
// record is read through its matdesc fields (the member count sits in the
// scalar word, the member records are the data).
int reshape_struct(matdesc *x, uint64_t m, int64_t r, int64_t c) {
    // The scalar word is read as two 32-bit integers through memcpy, and the second is the member
    // count. A negative count is taken as zero, which makes every size below zero as well.
    int32_t head[2];
    std::memcpy(head, &x->scalar, sizeof head);
    const uint64_t per = head[1] > 0 ? uint64_t(head[1]) : 0;
    auto *members = reinterpret_cast<struct_member *>(x->data);
    uint64_t n, records, words;
    // Nothing is touched until the dimensions are at least 1, the products fit and the records lie
    // within the words the entry has. This also guarantees n >= 1, which the modulo in the copy
    // loop needs.
    if (x->rows < 1 || x->cols < 1 || members == nullptr || !bi_mul(uint64_t(x->rows), uint64_t(x->cols), &n) ||
        !bi_mul(n, per, &records) || !bi_mul(records, STRUCT_MEMBER_WORDS, &words) || words > x->words)
        return ERR_TYPE_MISMATCH;
    const bool temp = md_state(x->flags) == STATE_TEMP;
    // With 6 elements of 3 members cut to 4, the 6 records from index 12 on are freed and the
    // first 12 stay where they are. The block itself is not reallocated; the entry just counts
    // fewer words.
    if (temp && m <= n) {
        // Cut in place; the payloads of the elements cut off go with them.
        struct_members_free(members + m * per, int64_t((n - m) * per));
        x->words = m * per * STRUCT_MEMBER_WORDS;
        x->rows = r;
        x->cols = c;
        return 0;
    }
    uint64_t kept, new_words;
    if (!bi_mul(m, per, &kept) || !bi_mul(kept, STRUCT_MEMBER_WORDS, &new_words))
        return ERR_NO_MEMORY;
    double *block = bi_alloc(new_words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    auto *copies = reinterpret_cast<struct_member *>(block);
    // This copies the records bit by bit, so for now each one shares its payloads with the source.
    // With n = 2 and m = 5 the source elements are 0, 1, 0, 1, 0.
    for (uint64_t e = 0; e < m; ++e)
        std::memcpy(copies + e * per, members + (e % n) * per, size_t(per) * sizeof(struct_member));
    // A temporary's own elements move; everything else is copied deeply.
    const uint64_t first_copy = temp ? n : 0;
    if (struct_members_copy(copies + first_copy * per, int64_t((m - first_copy) * per)) != 0) {
        bi_free(block);
        return ERR_NO_MEMORY;
    }
    // This frees just the old record block. Its payloads now belong to the first n elements of the
    // new block, so freeing them as members would destroy live data. A block that is not temporary
    // is left alone.
    if (temp)
        plat_free(members);
    x->data = block;
    x->words = new_words;
    x->rows = r;
    x->cols = c;
    x->flags = md_with_depth(md_with_state(x->flags, STATE_TEMP), 0);
    return 0;
}

// reshape of a matrix: the elements in storage order, cut after m or
// repeated from the first; imaginary parts follow the same pattern.
int reshape_matrix(matdesc *x, uint64_t m, int64_t r, int64_t c) {
    bi_matrix v;
    if (!bi_matrix_view(x, &v))
        return ERR_TYPE_MISMATCH;
    // With an equal count the storage order is already right and just the shape changes.
    // bi_own_block comes first, so a failure there leaves the old rows and columns in place.
    if (m == v.n) {
        if (int e = bi_own_block(x))
            return e;
        x->rows = r;
        x->cols = c;
        return 0;
    }
    const bool cplx = v.im != nullptr;
    const uint64_t words = cplx ? 2 * m : m;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // The second pass handles the imaginary part, which starts m words into the new block,
    // directly after the real part.
    for (int part = 0; part < (cplx ? 2 : 1); ++part) {
        const double *from = part ? v.im : v.re;
        double *to = block + (part ? m : 0);
        // Whole runs of the source are copied until m elements are there: 3 elements stretched to
        // 8 go in runs of 3, 3 and 2. When m is smaller than the source, a single shortened run
        // does the cut.
        for (uint64_t done = 0; done < m;) {
            const uint64_t take = m - done < v.n ? m - done : v.n;
            std::memcpy(to + done, from, size_t(take) * sizeof(double));
            done += take;
        }
    }
    bi_replace_block(x, block, words, r, c);
    // intr_reshape lets through no dimension below 1, so the result has at least one element.
    x->flags &= ~uint32_t(MD_EMPTY);
    return 0;
}

// reshape of a string or a string array.
int reshape_strings(matdesc *x, uint64_t m, int64_t r, int64_t c) {
    if (md_type(x->flags) == TYPE_STRING) {
        if (m == 1)
            return 0;
        bi_text t;
        if (!bi_string_text(x, &t.bytes, &t.chars))
            return ERR_TYPE_MISMATCH;
        // Every element of the new array is the same text, so the pick ignores its index. The text
        // still points into the entry, which pick_strings allows because it builds before it
        // releases.
        return pick_strings(x, &t, m, r, c, [](uint64_t) { return uint64_t{0}; });
    }
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return ERR_TYPE_MISMATCH;
    if (m == s.n) {
        if (int e = bi_own_block(x))
            return e;
        x->rows = r;
        x->cols = c;
        return 0;
    }
    if (m == 1) {
        // One element left: the string of the first.
        uint64_t words;
        // The stored length counts one more than the characters handed to the builder, while the
        // columns of the resulting string use the full length.
        double *block = bi_build_string(s.text(0), s.length(0) - 1, &words);
        if (block == nullptr)
            return ERR_NO_MEMORY;
        // The length is read before the release because s is a view of the block that goes away
        // with it.
        const int64_t cols = int64_t(s.length(0));
        bi_release(x);
        bi_put_block(x, TYPE_STRING, block, words, 1, cols);
        return 0;
    }
    const uint64_t n = s.n;
    // With 3 strings and m = 5 the picks are 0, 1, 2, 0, 1; with m below n the index is simply i,
    // which cuts the tail.
    return repick_strings(x, s, m, r, c, [n](uint64_t i) { return i % n; });
}

}  // namespace

// The value sits at top - 2, the rows at top - 1 and the columns at top. The result replaces the
// value in its own slot, and success returns top - 2, which drops the two dimension arguments.
int32_t intr_reshape(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2];
    // A scalar becomes a matrix first, so that reshape_matrix can repeat it like any other value.
    if (md_type(x->flags) == TYPE_SCALAR) {
        if (scalar_to_matrix(x) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    } else if (bi_is_target(x)) {
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    }
    double rv, cv;
    if (int e = bi_read_number(&ctx.stack[top - 1], &rv))
        return bi_fail(ctx, top, e);
    if (int e = bi_read_number(&ctx.stack[top], &cv))
        return bi_fail(ctx, top, e);
    const int64_t r = bi_to_i64(rv), c = bi_to_i64(cv);
    // Both dimensions must be positive before they are cast to unsigned, where a negative one
    // would turn into a huge count.
    if (r < 1 || c < 1)
        return bi_fail(ctx, top - 2, ERR_ARG_NOT_POSITIVE);
    // A product that wrapped would allocate a small block and fill past it.
    uint64_t m;
    if (!bi_mul(uint64_t(r), uint64_t(c), &m) || m > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top - 2, ERR_RESULT_TOO_LARGE);
    int e;
    switch (md_type(x->flags)) {
    case TYPE_MATRIX:
        e = reshape_matrix(x, m, r, c);
        break;
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
        e = reshape_strings(x, m, r, c);
        break;
    case TYPE_STRUCT:
        e = reshape_struct(x, m, r, c);
        break;
    default:
        e = ERR_TYPE_MISMATCH;
        break;
    }
    return e ? bi_fail(ctx, top - 2, e) : top - 2;
}

// Stacks the columns of a value on top of each other in place. Elements are stored row by row, so
// a matrix or string array with several rows and columns has to be reordered, while scalars and
// strings are returned as they are.
int32_t intr_vec(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    switch (md_type(x->flags)) {
    case TYPE_SCALAR:
    case TYPE_STRING:
        return top;
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        // The 2x3 matrix 1 2 3 / 4 5 6 is stored in that order and must become 1 4 2 5 3 6, which
        // is the storage order of its transpose.
        if (m.rows > 1 && m.cols > 1) {
            const uint64_t words = m.im ? 2 * m.n : m.n;
            double *block = bi_alloc(words);
            if (block == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            copy_transposed(m.re, m.rows, m.cols, block);
            if (m.im)
                copy_transposed(m.im, m.rows, m.cols, block + m.n);
            bi_replace_block(x, block, words, int64_t(m.n), 1);
            return top;
        }
        // With a single row or column the stored order is already the column order, so the block
        // stays and the shape alone changes.
        x->rows = int64_t(m.n);
        x->cols = 1;
        return top;
    }
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (s.rows > 1 && s.cols > 1) {
            // Element i of the column is entry (i mod rows, i div rows).
            const uint64_t rows = uint64_t(s.rows), cols = uint64_t(s.cols);
            // For 2 rows and 3 columns, i = 3 gives (3 mod 2) * 3 + 3 div 2 = 4, the entry in the
            // second row and second column.
            if (int e = repick_strings(x, s, s.n, int64_t(s.n), 1,
                                       [rows, cols](uint64_t i) { return (i % rows) * cols + i / rows; }))
                return bi_fail(ctx, top, e);
            return top;
        }
        x->rows = int64_t(s.n);
        x->cols = 1;
        return top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
}

// Stacks the rows of a value. That is the storage order already, so matrices and string arrays
// just get a new shape; a multidimensional array must also lose the dimensions stored ahead of its
// elements and become a matrix.
int32_t intr_vecr(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    // A reference has no elements to stack.
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    switch (md_type(x->flags)) {
    case TYPE_SCALAR:
    case TYPE_STRING:
        return top;
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        x->rows = int64_t(m.n);
        x->cols = 1;
        return top;
    }
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        x->rows = int64_t(s.n);
        x->cols = 1;
        return top;
    }
    case TYPE_ARRAY: {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        // Both branches copy this many words from a.re in one go, which relies on the imaginary
        // part following the real part directly.
        const uint64_t words = a.im ? 2 * a.n : a.n;
        if (md_state(x->flags) == STATE_TEMP) {
            // The elements move down over the dimensions in the block.
            copy_words(x->data, a.re, words);
            // The entry now counts the elements alone, without the words the dimensions took.
            x->words = words;
        } else {
            double *block = bi_alloc(words);
            if (block == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            std::memcpy(block, a.re, size_t(words) * sizeof(double));
            // The zero shape is a placeholder; the lines after the branches set the real one for
            // both cases.
            bi_replace_block(x, block, words, 0, 0);
        }
        x->rows = int64_t(a.n);
        x->cols = 1;
        // The type bits are cleared before TYPE_MATRIX is put in, as the old type would otherwise
        // mix with the new one. Whichever branch ran, the entry ends as a temporary of depth 0.
        x->flags = md_with_depth(md_with_state((x->flags & ~MD_TYPE_MASK) | TYPE_MATRIX, STATE_TEMP), 0);
        return top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
}

// Stacks the lower triangle of a square matrix, diagonal included, row by row into a column. The
// part above the diagonal is dropped without checking that it mirrors the part below; intr_xpnd
// rebuilds a full matrix from this order.
int32_t intr_vech(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR)
        return top;
    bi_matrix m;
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (m.rows != m.cols)
        return bi_fail(ctx, top, ERR_NOT_SQUARE);
    // Row i contributes i + 1 elements, so a 3x3 matrix gives 3 * 4 / 2 = 6.
    const uint64_t n = uint64_t(m.rows), count = n * (n + 1) / 2;
    const uint64_t words = m.im ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // k runs over the output while i and j walk the triangle: (0,0), (1,0), (1,1), (2,0) and so
    // on. An imaginary part is written at the same k, count words further on.
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j <= i; ++j, ++k) {
            block[k] = m.re[i * n + j];
            if (m.im)
                block[count + k] = m.im[i * n + j];
        }
    bi_replace_block(x, block, words, int64_t(count), 1);
    return top;
}

// Expands a column that holds a lower triangle row by row, the order intr_vech writes, into the
// full square matrix. A scalar is its own expansion.
int32_t intr_xpnd(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR)
        return top;
    bi_matrix v;
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &v))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (v.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    // The order whose lower triangle holds a elements, if there is one.
    const uint64_t a = v.n;
    // This solves n(n + 1) / 2 = a for n and truncates. For a = 6 the root is 7 and n is 3; for a
    // = 5 it gives about 2.7, so n is 2.
    const uint64_t n = uint64_t((std::sqrt(8.0 * double(a) + 1.0) - 1.0) / 2.0);
    // The integer check rejects lengths that are no triangle: a = 5 gave n = 2, whose triangle
    // holds 3. Without it the loops would fill a matrix from just part of the input.
    if (n * (n + 1) / 2 != a)
        return bi_fail(ctx, top, ERR_NOT_SQUARE);
    const uint64_t count = n * n, words = v.im ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *re = block, *im = v.im ? block + count : nullptr;
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j <= i; ++j, ++k) {
            re[i * n + j] = re[j * n + i] = v.re[k];
            if (im) {
                // Hermitian: the mirror above the diagonal is the conjugate.
                im[j * n + i] = -v.im[k];
                // This write must come after the mirrored one. On the diagonal both hit the same
                // element, and the later write keeps the stored sign there.
                im[i * n + j] = v.im[k];
            }
        }
    bi_replace_block(x, block, words, int64_t(n), int64_t(n));
    return top;
}

// Reverses the order of the rows, each row keeping its own element order; a string is reversed
// character by character instead. Results are built in a new block, so the source stays intact
// while it is read.
int32_t intr_rev(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR)
        return top;
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // One row reversed is the same row. Strings are let through because their characters, not
    // their rows, are what gets reversed.
    if (x->rows == 1 && t != TYPE_STRING)
        return top;
    switch (t) {
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        const uint64_t words = m.im ? 2 * m.n : m.n, r = uint64_t(m.rows), c = uint64_t(m.cols);
        double *block = bi_alloc(words);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        // A row is c adjacent elements, so it moves with a single copy. With 3 rows, row 0 comes
        // from row 2, row 1 from itself and row 2 from row 0.
        for (uint64_t i = 0; i < r; ++i) {
            std::memcpy(block + i * c, m.re + (r - 1 - i) * c, size_t(c) * sizeof(double));
            if (m.im)
                std::memcpy(block + m.n + i * c, m.im + (r - 1 - i) * c, size_t(c) * sizeof(double));
        }
        bi_replace_block(x, block, words, m.rows, m.cols);
        return top;
    }
    case TYPE_STRING: {
        bi_text s;
        if (!bi_string_text(x, &s.bytes, &s.chars))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        uint64_t words;
        double *block = bi_build_string(s.bytes, s.chars, &words);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        char *text = reinterpret_cast<char *>(block);
        // j is one past the right-hand character, and comparing i + 1 with j avoids subtracting
        // from an unsigned zero, so an empty string does no swaps. For three characters the outer
        // two swap and the loop stops at the middle one.
        for (uint64_t i = 0, j = s.chars; i + 1 < j; ++i, --j) {
            const char swap = text[i];
            text[i] = text[j - 1];
            text[j - 1] = swap;
        }
        bi_replace_block(x, block, words, x->rows, x->cols);
        return top;
    }
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        const uint64_t r = uint64_t(s.rows), c = uint64_t(s.cols);
        // i / c is the target row and i % c the column, which is kept. With 3 rows and 2 columns,
        // i = 1 picks (3 - 1 - 0) * 2 + 1 = 5, the second string of the last row.
        if (int e = repick_strings(x, s, s.n, s.rows, s.cols,
                                   [r, c](uint64_t i) { return (r - 1 - i / c) * c + i % c; }))
            return bi_fail(ctx, top, e);
        return top;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
}
