// Row operations: rotater and shiftr, diagrv, submat, subvec, getrow and
// gettrrow, trim and trimr.
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"

namespace {

// A dense operand of the row built-ins: a scalar is first made a 1x1 matrix;
// anything but a matrix is refused. 0 or an error.
int dense_operand(matdesc *v, bi_matrix *out) {
    // The conversion happens in the stack entry itself, so callers that keep a pointer to the
    // entry see a matrix from here on.
    if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v) != 0)
        return ERR_NO_MEMORY;
    if (md_type(v->flags) != TYPE_MATRIX || bi_is_target(v) || !bi_matrix_view(v, out))
        return ERR_TYPE_OR_MISSING_ARGS;
    return 0;
}

// rotater (no fill) and shiftr (fill from the third argument).
int32_t rotate_shift_rows(run_ctx &ctx, int32_t top, bool shift) {
    // The operands lie in call order, x lowest. For shiftr with top = 5, x is entry 3, the counts
    // entry 4 and the fill entry 5; the result takes x's place.
    const int32_t nargs = shift ? 3 : 2, first = top - nargs + 1;
    if (!bi_has_args(ctx, top, nargs) || bi_is_target(&ctx.stack[first]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix x, counts, fill{};
    if (int e = dense_operand(&ctx.stack[first], &x))
        return bi_fail(ctx, top, e);
    if (int e = dense_operand(&ctx.stack[first + 1], &counts))
        return bi_fail(ctx, top, e);
    if (shift)
        if (int e = dense_operand(&ctx.stack[top], &fill))
            return bi_fail(ctx, top, e);
    // The result has as many rows as the tallest operand, and each operand must have either that
    // many rows or a single one, which is then reused. A 1x4 x with a 3x1 count vector gives a 3x4
    // result: the same row moved by three different counts.
    int64_t d = x.rows > counts.rows ? x.rows : counts.rows;
    if (shift && fill.rows > d)
        d = fill.rows;
    auto fits = [d](const bi_matrix &m) { return m.rows == 1 || m.rows == d; };
    if (counts.cols != 1 || !fits(x) || !fits(counts) || (shift && (fill.cols != 1 || !fits(fill))))
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    const int64_t k = x.cols;
    const bool cplx = x.im != nullptr || (shift && fill.im != nullptr);
    uint64_t count, words;
    // The result is complex if x or the fill is, and then needs twice the words. Both products are
    // checked, so a size that does not fit ends as a memory error before anything is allocated.
    if (!bi_mul(uint64_t(d), uint64_t(k), &count) || !bi_mul(count, cplx ? 2 : 1, &words))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < d; ++i) {
        const int64_t from = x.rows == 1 ? 0 : i;
        const double *re = x.re + from * k, *im = x.im ? x.im + from * k : nullptr;
        // The imaginary parts stand behind all count real parts, not behind their own row.
        double *ore = block + i * k, *oim = cplx ? block + count + i * k : nullptr;
        int64_t n = bi_to_i64(counts.re[counts.rows == 1 ? 0 : i]);
        if (!shift) {
            // Rotating by n places is rotating by n mod k; the remainder
            // keeps n's sign, so it is brought into 0 .. k-1.
            const int64_t s = ((n % k) + k) % k;
            // With k = 5 and n = -2 the remainder is -2 and s is 3, so column 0 takes element 0 -
            // 3 + 5 = 2: a negative count moves the row to the left.
            for (int64_t j = 0; j < k; ++j) {
                const int64_t at = j >= s ? j - s : j - s + k;
                ore[j] = re[at];
                if (oim)
                    oim[j] = im ? im[at] : 0.0;
            }
            continue;
        }
        // Clamping to -k .. k loses nothing, since a shift by k already pushes out the whole row,
        // and it keeps j - n from overflowing for huge counts. With k = 4 and n = 9, n becomes 4,
        // at runs from -4 to -1 and the row is all fill.
        n = n > k ? k : n < -k ? -k : n;
        const int64_t frow = fill.rows == 1 ? 0 : i;
        const double fre = fill.re[frow], fim = fill.im ? fill.im[frow] : 0.0;
        for (int64_t j = 0; j < k; ++j) {
            const int64_t at = j - n;
            const bool inside = at >= 0 && at < k;
            ore[j] = inside ? re[at] : fre;
            if (oim)
                oim[j] = inside ? (im ? im[at] : 0.0) : fim;
        }
    }
    matdesc *result = &ctx.stack[first];
    // The flag is read before the releases below touch this entry, and it is carried over only
    // into a 1x1 result.
    const uint32_t keep_empty = d == 1 && k == 1 ? (result->flags & MD_EMPTY) : 0;
    // The operands can go only now: the views used in the loop point into their blocks, and the
    // result reuses the first entry.
    for (int32_t i = first; i <= top; ++i)
        bi_release(&ctx.stack[i]);
    bi_put_block(result, TYPE_MATRIX | (cplx ? uint32_t(MD_COMPLEX) : 0u) | keep_empty, block, words, d, k);
    return first;
}

// getrow (row as a row) and gettrrow (row as a column).
int32_t pick_row(run_ctx &ctx, int32_t top, bool as_column) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *rv = &ctx.stack[top], *x = &ctx.stack[top - 1];
    double which;
    const uint32_t rt = md_type(rv->flags);
    if ((rt != TYPE_SCALAR && rt != TYPE_MATRIX) || bi_read_number(rv, &which) != 0)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // Once the index has been read, failures are reported at top - 1, x's entry, instead of top.
    const int64_t j = bi_to_i64(which);
    // A scalar is its own first row and comes back unchanged; only an index above 1 is refused
    // here.
    if (md_type(x->flags) == TYPE_SCALAR)
        return j > 1 ? bi_fail(ctx, top - 1, ERR_INDEX_OUT_OF_RANGE) : top - 1;
    if (bi_is_target(x))
        return bi_fail(ctx, top - 1, ERR_BAD_EXPRESSION);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top - 1, ERR_TYPE_MISMATCH);
    if (j < 1 || j > m.rows)
        return bi_fail(ctx, top - 1, ERR_INDEX_OUT_OF_RANGE);
    // A 1x4 row and a 4x1 column hold their elements in the same order, so exchanging the
    // dimensions is enough, for imaginary parts too.
    if (m.rows == 1) {
        // The row is the whole value: no data moves.
        if (as_column) {
            x->rows = m.cols;
            x->cols = 1;
        }
        return top - 1;
    }
    const uint64_t c = uint64_t(m.cols), words = m.im ? 2 * c : c;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top - 1, ERR_NO_MEMORY);
    // Matrices are stored row by row, so a row is one contiguous run. Row 3 of a 5x4 matrix is
    // elements 8 to 11.
    std::memcpy(block, m.re + (j - 1) * m.cols, size_t(c) * sizeof(double));
    if (m.im)
        std::memcpy(block + c, m.im + (j - 1) * m.cols, size_t(c) * sizeof(double));
    bi_replace_block(x, block, words, as_column ? m.cols : 1, as_column ? 1 : m.cols);
    return top - 1;
}

// The trim counts: b (the third argument), then t; 462 for a negative one.
int read_trim_counts(run_ctx &ctx, int32_t top, int64_t *t, int64_t *b) {
    double tv, bv;
    // The last argument is read first, so if both counts are unreadable the error returned is the
    // one for b. The sign test waits until both have been read.
    if (int e = bi_read_number(&ctx.stack[top], &bv))
        return e;
    if (int e = bi_read_number(&ctx.stack[top - 1], &tv))
        return e;
    *b = bi_to_i64(bv);
    *t = bi_to_i64(tv);
    return *t < 0 || *b < 0 ? ERR_NEGATIVE_TRIM : 0;
}

// 180 unless at least one of n rows stays once b rows are cut from the end
// and then t from the start.
int trim_fits(int64_t n, int64_t t, int64_t b) {
    // A zero count skips its test, so trimming nothing passes for any n. After this test n - b is
    // at least 1 whenever b is positive. With n = 5 and b = 2, t = 2 leaves one row, while t = 3
    // meets 3 >= 3 and fails.
    if (b > 0 && b >= n)
        return ERR_TRIM_TOO_MUCH;
    if (t > 0 && t >= n - b)
        return ERR_TRIM_TOO_MUCH;
    return 0;
}

// Cuts rows from a string array by listing its texts and building a new block from the kept run
// alone. Since texts are listed row by row, the kept ones are contiguous: a 6x2 array with t = 1
// and b = 2 keeps 3 rows, the 6 texts from index 2 on.
int32_t trim_string_array(run_ctx &ctx, int32_t top) {
    matdesc *x = &ctx.stack[top - 2];
    bi_strings s;
    if (!bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    int64_t t, b;
    if (int e = read_trim_counts(ctx, top, &t, &b))
        return bi_fail(ctx, top, e);
    if (int e = trim_fits(s.rows, t, b))
        return bi_fail(ctx, top - 2, e);
    if (t == 0 && b == 0)
        return top - 2;
    const uint64_t c = uint64_t(s.cols), kept = uint64_t(s.rows - t - b);
    bi_text *texts = bi_texts_of(s);
    if (texts == nullptr)
        return bi_fail(ctx, top - 2, ERR_NO_MEMORY);
    uint64_t words;
    double *block = bi_build_strings(texts + uint64_t(t) * c, kept * c, &words);
    bi_free(texts);
    if (block == nullptr)
        return bi_fail(ctx, top - 2, ERR_NO_MEMORY);
    const int64_t cols = s.cols;
    // x is released only once the new block exists, so a failed build leaves it whole.
    bi_release(x);
    bi_put_block(x, TYPE_STRING_ARRAY, block, words, int64_t(kept), cols);
    return top - 2;
}

}  // namespace

int32_t intr_rotater(run_ctx &ctx, int32_t top) { return rotate_shift_rows(ctx, top, false); }
int32_t intr_shiftr(run_ctx &ctx, int32_t top) { return rotate_shift_rows(ctx, top, true); }
int32_t intr_getrow(run_ctx &ctx, int32_t top) { return pick_row(ctx, top, false); }
int32_t intr_gettrrow(run_ctx &ctx, int32_t top) { return pick_row(ctx, top, true); }

// Overwrites the diagonal of x in place and leaves x as the result. A single value in v is
// repeated; otherwise v is a row or column with one element per diagonal place.
int32_t intr_diagrv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2) || bi_is_target(&ctx.stack[top - 1]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *vv = &ctx.stack[top];
    bi_matrix m, v;
    if (int e = dense_operand(x, &m))
        return bi_fail(ctx, top, e);
    if (int e = dense_operand(vv, &v))
        return bi_fail(ctx, top, e);
    // The diagonal is as long as the shorter side: a 3x5 x takes one value, a 3x1 or a 1x3.
    const int64_t n = m.rows < m.cols ? m.rows : m.cols;
    const bool vector = v.rows == 1 || v.cols == 1;
    if (!(v.n == 1 || (vector && v.n == uint64_t(n))))
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    // The diagonal changes in x's own block: a real x meets a complex v
    // with zero imaginary parts first.
    if (m.im == nullptr && v.im != nullptr) {
        if (value_make_complex(x) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    } else if (bi_own_block(x) != 0) {
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // The view is taken again because either branch above may have given x a different block,
    // which would leave the old pointers stale.
    bi_matrix_view(x, &m);
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t from = v.n == 1 ? 0 : uint64_t(i);
        // Diagonal elements lie cols + 1 apart; in a 3x5 matrix they are 0, 6 and 12.
        m.re[i * m.cols + i] = v.re[from];
        if (m.im)
            m.im[i * m.cols + i] = v.im ? v.im[from] : 0.0;
    }
    // x keeps its descriptor, so the flag would otherwise outlive the change to its elements.
    x->flags &= ~uint32_t(MD_EMPTY);
    bi_release(vv);
    return top - 1;
}

// Prepares x, the row indices and the column indices as matrices, settles the missing index itself
// and leaves the selection to index_rows_cols, which finds all three still on the stack.
int32_t intr_submat(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    for (int32_t i = top - 2; i <= top; ++i) {
        matdesc *v = &ctx.stack[i];
        if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // Tested ahead of the loop below because a target as x gets a different error from a target as
    // an index.
    if (bi_is_target(&ctx.stack[top - 2]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix views[3];
    for (int32_t i = 0; i < 3; ++i) {
        matdesc *v = &ctx.stack[top - 2 + i];
        if (md_type(v->flags) != TYPE_MATRIX || bi_is_target(v) || !bi_matrix_view(v, &views[i]))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    // A missing row or column index selects the missing value.
    for (int32_t i = 1; i < 3; ++i) {
        // Only a 1x1 index counts here; a missing value inside a longer index vector goes on to
        // index_rows_cols.
        if (views[i].n == 1 && bi_missing(views[i].re[0])) {
            for (int32_t j = top - 2; j <= top; ++j)
                bi_release(&ctx.stack[j]);
            bi_put_scalar(&ctx.stack[top - 2], bits_to_double(MISSING_BITS));
            return top - 2;
        }
    }
    return index_rows_cols(ctx, top);
}

// Takes one element from each row of x, the column being named by the same row of the index
// vector, and returns them as a column.
int32_t intr_subvec(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *kv = &ctx.stack[top];
    // For a scalar x only the shape of the index matters, a scalar or a 1x1 matrix; its value is
    // not looked at.
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_matrix k1;
        const bool one = md_type(kv->flags) == TYPE_SCALAR ||
                         (md_type(kv->flags) == TYPE_MATRIX && !bi_is_target(kv) && bi_matrix_view(kv, &k1) &&
                          k1.rows == 1 && k1.cols == 1);
        if (!one)
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        bi_release(kv);
        return top - 1;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // Strings count as the character element of their first 8 bytes.
    for (matdesc *v : {x, kv}) {
        if (md_type(v->flags) == TYPE_STRING && !bi_is_target(v) && short_string_to_matrix(v) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    bi_matrix m, k;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (int e = dense_operand(kv, &k))
        return bi_fail(ctx, top, e);
    if (k.rows != m.rows)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (k.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    const uint64_t r = uint64_t(m.rows), words = m.im ? 2 * r : r;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < r; ++i) {
        // For a 3x4 x and indices 2, 4, 1 the elements taken are 1, 7 and 8. Each index is checked
        // as it is reached, so a bad one can turn up with the block half filled; the block belongs
        // to no entry yet and must be freed here.
        const int64_t j = bi_to_i64(k.re[i]);
        if (j < 1 || j > m.cols) {
            bi_free(block);
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
        }
        block[i] = m.re[i * uint64_t(m.cols) + uint64_t(j - 1)];
        // The picked elements keep their imaginary parts.
        if (m.im)
            block[r + i] = m.im[i * uint64_t(m.cols) + uint64_t(j - 1)];
    }
    bi_release(kv);
    const uint32_t cplx = m.im ? uint32_t(MD_COMPLEX) : 0u;
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX | cplx, block, words, int64_t(r), 1);
    return top - 1;
}

// Dispatches on the kind of x: string arrays go to trim_string_array, a scalar passes only with
// both counts zero, and a matrix has its kept rows copied to a new block.
int32_t intr_trim(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3) || bi_is_target(&ctx.stack[top - 2]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2];
    const uint32_t t0 = md_type(x->flags);
    if (t0 == TYPE_STRING_ARRAY)
        return trim_string_array(ctx, top);
    // Only matrices have rows to cut; other kinds are refused before the
    // counts are read.
    bi_matrix m{};
    if (t0 != TYPE_SCALAR && (t0 != TYPE_MATRIX || !bi_matrix_view(x, &m)))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    int64_t t, b;
    if (int e = read_trim_counts(ctx, top, &t, &b))
        return bi_fail(ctx, top, e);
    // A scalar has a single row, so any positive count would leave nothing.
    if (t0 == TYPE_SCALAR)
        return t == 0 && b == 0 ? top - 2 : bi_fail(ctx, top - 2, ERR_TRIM_TOO_MUCH);
    if (int e = trim_fits(m.rows, t, b))
        return bi_fail(ctx, top - 2, e);
    if (t == 0 && b == 0)
        return top - 2;
    // trim_fits has made sure that kept is at least 1. A 10x3 matrix with t = 2 and b = 3 keeps 5
    // rows, 15 elements starting at element 6.
    const uint64_t c = uint64_t(m.cols), kept = uint64_t(m.rows - t - b), count = kept * c;
    const uint64_t words = m.im ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr) {
        // A temporary can still be compacted in its own block.
        if (md_state(x->flags) != STATE_TEMP)
            return bi_fail(ctx, top - 2, ERR_NO_MEMORY);
        // The real parts must move first. For a complex 5x1 x with t = 1, they go from words 1-4
        // to 0-3 and the imaginary parts from 6-9 to 4-7; the other order would overwrite word 4
        // while it still held a real part. Source and target ranges may overlap.
        copy_words(m.re, m.re + uint64_t(t) * c, count);
        if (m.im)
            copy_words(m.re + count, m.im + uint64_t(t) * c, count);
        // The block stays where it is, so only the word and row counts shrink; columns and flags
        // still hold.
        x->words = words;
        x->rows = int64_t(kept);
        return top - 2;
    }
    std::memcpy(block, m.re + uint64_t(t) * c, size_t(count) * sizeof(double));
    if (m.im)
        std::memcpy(block + count, m.im + uint64_t(t) * c, size_t(count) * sizeof(double));
    bi_replace_block(x, block, words, int64_t(kept), m.cols);
    return top - 2;
}
