// Matrix construction (ones, zeros, matinit, matalloc, eye, aeye, seqa,
// seqm) and the shape and kind of a value (rows, cols, type, isempty).
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/linalg/linalg.h"

namespace {

// A size of ones, zeros, matinit and matalloc: a scalar, a 1x1 matrix or a
// one-element array; the block is released once read. 0 or an error.
int read_size(matdesc *v, uint64_t *out) {
    // Each case copies the number into x before the block goes, since m.re and a.re point into it.
    // On an error return the block is still held, and the caller's bi_fail unwinds from this
    // entry.
    double x;
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        x = v->scalar;
        break;
    case TYPE_MATRIX: {
        bi_matrix m;
        if (bi_is_target(v) || !bi_matrix_view(v, &m))
            return ERR_TYPE_OR_MISSING_ARGS;
        if (m.rows != 1 || m.cols != 1)
            return ERR_NOT_SCALAR;
        x = m.re[0];
        bi_release(v);
        break;
    }
    case TYPE_ARRAY: {
        if (bi_is_target(v))
            return ERR_TYPE_OR_MISSING_ARGS;
        if (v->flags & MD_EMPTY)
            return ERR_EMPTY_MATRIX;
        bi_array a;
        if (!bi_array_view(v, &a))
            return ERR_TYPE_OR_MISSING_ARGS;
        // An array passes when each of its k orders is 1, so [1, 1, 1] counts as a scalar and [1,
        // 2] does not.
        for (int64_t i = 0; i < a.k; ++i)
            if (a.dims[i] != 1.0)
                return ERR_NOT_SCALAR;
        x = a.re[0];
        bi_release(v);
        break;
    }
    default:
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    *out = bi_to_u64(x);
    return 0;
}

// Reads the column count (top) and then the row count (top - 1) and tests
// their range: 176 for a zero count; a one-element result sets *single;
// otherwise 37 when the product wraps or exceeds 2^53. *fail_at receives
// the index to unwind from.
struct sizes {
    // The counts are set as they are read, n and single only after both have passed the zero test,
    // so the struct is usable only when read_sizes returns 0.
    uint64_t rows, cols, n;
    bool single;
};
int read_sizes(run_ctx &ctx, int32_t top, sizes *out, int32_t *fail_at) {
    *fail_at = top;
    // The column count lies on top, so it is read first. Once it is consumed *fail_at drops to top
    // - 1, and a bad row count then unwinds from its own entry.
    if (int e = read_size(&ctx.stack[top], &out->cols))
        return e;
    *fail_at = top - 1;
    if (int e = read_size(&ctx.stack[top - 1], &out->rows))
        return e;
    if (out->rows == 0 || out->cols == 0)
        return ERR_ARG_BEYOND_RANGE;
    out->single = out->rows == 1 && out->cols == 1;
    // Both tests are needed: 2^32 rows by 2^32 columns wraps to 0 in 64 bits, which the limit
    // alone would let through.
    if (!bi_mul(out->rows, out->cols, &out->n) || out->n > BI_MAX_ELEMENTS)
        return ERR_RESULT_TOO_LARGE;
    return 0;
}

// ones (mode 1) and zeros (mode 0).
int32_t fill_ones_zeros(run_ctx &ctx, int32_t top, int mode) {
    // The result replaces the row count at top - 1, so a target there is refused before either
    // argument is read.
    if (!bi_has_args(ctx, top, 2) || bi_is_target(&ctx.stack[top - 1]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    sizes z;
    int32_t at;
    if (int e = read_sizes(ctx, top, &z, &at))
        return bi_fail(ctx, at, e);
    matdesc *result = &ctx.stack[top - 1];
    const uint64_t n = z.n;
    // A 1x1 result is stored as a scalar in the record itself and needs no block.
    if (z.single) {
        bi_put_scalar(result, mode ? 1.0 : 0.0);
        return top - 1;
    }
    // Both arguments are consumed by now, so a failed allocation unwinds from top - 1, not from
    // top.
    double *block = bi_alloc(n);
    if (block == nullptr)
        return bi_fail(ctx, top - 1, ERR_NO_MEMORY);
    if (mode) {
        for (uint64_t i = 0; i < n; ++i)
            block[i] = 1.0;
    } else {
        // All bits zero is the double 0.0, so clearing bytes is enough here.
        std::memset(block, 0, size_t(n) * sizeof(double));
    }
    bi_put_block(result, TYPE_MATRIX, block, n, int64_t(z.rows), int64_t(z.cols));
    return top - 1;
}

// matinit (with a fill value) and matalloc (without).
int32_t fill_value_matrix(run_ctx &ctx, int32_t top, bool with_value) {
    // The stack holds rows, columns and, for matinit, the fill value on top. The result goes to
    // the rows entry: top - 2 with three arguments, top - 1 with two.
    const int32_t nargs = with_value ? 3 : 2;
    if (!bi_has_args(ctx, top, nargs) || bi_is_target(&ctx.stack[top - nargs + 1]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    double fill = 0.0;
    int32_t sizes_top = top;
    if (with_value) {
        matdesc *v = &ctx.stack[top];
        // This comes before the type switch, so an empty operand of a kind that would be refused
        // below still gets the empty error.
        if (v->flags & MD_EMPTY)
            return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
        switch (md_type(v->flags)) {
        case TYPE_SCALAR:
            fill = v->scalar;
            break;
        case TYPE_MATRIX: {
            // The fill matrix may have more than one element: the first real part is used and the
            // rest is ignored, unlike a size, which must be a single element.
            bi_matrix m;
            if (bi_is_target(v) || !bi_matrix_view(v, &m))
                return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
            fill = m.re[0];
            break;
        }
        case TYPE_ARRAY: {
            bi_array a;
            if (bi_is_target(v) || !bi_array_view(v, &a))
                return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
            // With no elements there is no a.re[0] to read.
            if (a.n == 0)
                return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
            fill = a.re[0];
            break;
        }
        default:
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        }
        // The fill is already copied out, so its block can go. The column count becomes the top
        // entry that read_sizes starts from.
        bi_release(v);
        sizes_top = top - 1;
    }
    sizes z;
    int32_t at;
    if (int e = read_sizes(ctx, sizes_top, &z, &at))
        return bi_fail(ctx, at, e);
    const int32_t first = top - nargs + 1;
    matdesc *result = &ctx.stack[first];
    const uint64_t n = z.n;
    // For matalloc, fill is still 0.0 here, so a 1x1 request gives the scalar 0.
    if (z.single) {
        bi_put_scalar(result, fill);
        return first;
    }
    double *block = bi_alloc(n);
    if (block == nullptr)
        return bi_fail(ctx, first, ERR_NO_MEMORY);
    // matalloc writes nothing, so its elements are whatever bi_alloc handed back, and callers must
    // assign them before reading.
    if (with_value)
        for (uint64_t i = 0; i < n; ++i)
            block[i] = fill;
    bi_put_block(result, TYPE_MATRIX, block, n, int64_t(z.rows), int64_t(z.cols));
    return first;
}

// The largest order of eye: n^2 stays within 2^53.
constexpr double EYE_MAX = 94906265.0;

// seqa and seqm read their increment, count and start as a scalar or a
// matrix's first element; other kinds are refused.
int read_sequence_arg(matdesc *v, double *out) {
    if (md_type(v->flags) == TYPE_SCALAR) {
        *out = v->scalar;
        // A scalar lives in the record, so there is no block to release.
        return 0;
    }
    bi_matrix m;
    if (md_type(v->flags) != TYPE_MATRIX || bi_is_target(v) || !bi_matrix_view(v, &m))
        return ERR_TYPE_OR_MISSING_ARGS;
    *out = m.re[0];
    bi_release(v);
    return 0;
}

// seqa (mode 1, additive) and seqm (mode 2, multiplicative).
int32_t sequence_fill(run_ctx &ctx, int32_t top, int mode) {
    // The stack holds start, increment and count from the bottom up. The result replaces the start
    // at top - 2.
    if (!bi_has_args(ctx, top, 3) || bi_is_target(&ctx.stack[top - 2]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    double step, count, start;
    if (int e = read_sequence_arg(&ctx.stack[top - 1], &step))
        return bi_fail(ctx, top, e);
    if (int e = read_sequence_arg(&ctx.stack[top], &count))
        return bi_fail(ctx, top, e);
    // The count is converted here but its range is tested only after the start has been read, so a
    // start of the wrong kind is reported before a bad count.
    const uint64_t n = bi_to_u64(count);
    matdesc *result = &ctx.stack[top - 2];
    if (int e = read_sequence_arg(result, &start))
        return bi_fail(ctx, top - 2, e);
    // One element is the start alone, stored as a scalar; the increment plays no part.
    if (n == 1) {
        bi_put_scalar(result, start);
        return top - 2;
    }
    // n - 1 wraps for n = 0, so one test covers 0, negative, missing and
    // too long.
    if (n - 1 > BI_MAX_ELEMENTS - 1)
        return bi_fail(ctx, top - 2, ERR_ARG_OUT_OF_RANGE);
    double *block = bi_alloc(n);
    if (block == nullptr)
        return bi_fail(ctx, top - 2, ERR_NO_MEMORY);
    // Accumulated element by element, never start + i * step.
    double x = start;
    block[0] = x;
    if (mode == 1) {
        // Start 1, increment 2 and count 4 give 1, 3, 5, 7 here and 1, 2, 4, 8 in the other
        // branch. Each element needs the rounded one before it, so the loop cannot be reordered
        // without changing results.
        for (uint64_t i = 1; i < n; ++i)
            block[i] = x = x + step;
    } else {
        for (uint64_t i = 1; i < n; ++i)
            block[i] = x = x * step;
    }
    bi_put_block(result, TYPE_MATRIX, block, n, int64_t(n), 1);
    return top - 2;
}

// rows and cols: the count of a value's rows or columns.
int32_t value_extent(run_ctx &ctx, int32_t top, bool columns) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    double count;
    // Scalars are settled before the empty flag is looked at.
    if (md_type(x->flags) == TYPE_SCALAR) {
        count = 1.0;
    } else if (x->flags & MD_EMPTY) {
        // An empty value has 0 rows and 0 columns whatever its type, even an N-dimensional array,
        // which is refused below when it is not empty.
        count = 0.0;
    } else {
        switch (md_type(x->flags)) {
        case TYPE_MATRIX:
        case TYPE_STRING_ARRAY:
        case TYPE_STRUCT:
        case TYPE_SPARSE:
            count = double(columns ? x->cols : x->rows);
            break;
        case TYPE_STRING:
            // A string is one row and one column; its length is not reported as columns.
            count = 1.0;
            break;
        default:
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        }
    }
    // The count is taken from the record first, because release and put both change it.
    bi_release(x);
    bi_put_scalar(x, count);
    return top;
}

}  // namespace

int32_t intr_ones(run_ctx &ctx, int32_t top) { return fill_ones_zeros(ctx, top, 1); }
int32_t intr_zeros(run_ctx &ctx, int32_t top) { return fill_ones_zeros(ctx, top, 0); }
int32_t intr_matinit(run_ctx &ctx, int32_t top) { return fill_value_matrix(ctx, top, true); }
int32_t intr_matalloc(run_ctx &ctx, int32_t top) { return fill_value_matrix(ctx, top, false); }
int32_t intr_seqa(run_ctx &ctx, int32_t top) { return sequence_fill(ctx, top, 1); }
int32_t intr_seqm(run_ctx &ctx, int32_t top) { return sequence_fill(ctx, top, 2); }
int32_t intr_rows(run_ctx &ctx, int32_t top) { return value_extent(ctx, top, false); }
int32_t intr_cols(run_ctx &ctx, int32_t top) { return value_extent(ctx, top, true); }

int32_t intr_eye(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    double order;
    if (md_type(x->flags) == TYPE_SCALAR) {
        order = x->scalar;
    } else {
        if (bi_is_target(x))
            return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        bi_matrix m;
        if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m) || m.n != 1)
            return bi_fail(ctx, top, ERR_NOT_SCALAR);
        order = m.re[0];
        bi_release(x);
    }
    // A NaN compares neither below 1 nor above the limit: refused with the
    // lower bound's error.
    if (!(order >= 1.0))
        return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
    // The test is on the order as given. 94906266 squared is 9007199326062756, already above 2^53
    // = 9007199254740992, so n * n below stays in range.
    if (order > EYE_MAX)
        return bi_fail(ctx, top, ERR_ARG_TOO_LARGE);
    const uint64_t n = bi_to_u64(order);
    double *block = bi_alloc(n * n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    fill_identity(block, int64_t(n));
    // Order 1 also comes this way and gives a 1x1 matrix, where ones would store a scalar.
    bi_put_block(x, TYPE_MATRIX, block, n * n, int64_t(n), int64_t(n));
    return top;
}

int32_t intr_aeye(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const double *d;
    int64_t k;
    if (md_type(x->flags) == TYPE_SCALAR) {
        // d points into the record here, and into its block below, so x must stay untouched until
        // the orders have been copied.
        d = &x->scalar;
        k = 1;
    } else {
        if (bi_is_target(x))
            return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        bi_matrix m;
        if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m) || m.cols != 1)
            return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
        d = m.re;
        k = m.rows;
    }
    // Every order is at least 1 (a NaN is refused with them); the planes, the
    // plane's rows and its columns, in that order.
    uint64_t planes = 1, m = 1, q;
    if (k == 1) {
        if (!(d[0] >= 1.0))
            return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
        // The limit itself is refused because the block also needs one word for the order.
        if (d[0] >= double(BI_MAX_ELEMENTS))
            return bi_fail(ctx, top, ERR_ARG_TOO_LARGE);
        q = bi_to_u64(d[0]);
    } else {
        // A wrapped product is only noted, so a later order below 1 is still reported as not
        // positive rather than as too large.
        bool wraps = false;
        for (int64_t i = 0; i < k; ++i) {
            if (!(d[i] >= 1.0))
                return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
            if (i < k - 2)
                wraps |= !bi_mul(planes, bi_to_u64(d[i]), &planes);
        }
        m = bi_to_u64(d[k - 2]);
        q = bi_to_u64(d[k - 1]);
        uint64_t plane;
        wraps |= !bi_mul(m, q, &plane) || !bi_mul(plane, planes, &plane);
        // Leaving room for k keeps orders plus elements within the limit. Orders 2, 3, 4 give
        // planes = 2, m = 3, q = 4, so 24 elements and 27 words.
        if (wraps || plane > BI_MAX_ELEMENTS - uint64_t(k))
            return bi_fail(ctx, top, ERR_ARG_TOO_LARGE);
    }
    const uint64_t elements = m * q * planes;
    const uint64_t words = uint64_t(k) + elements;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The orders are stored after conversion to integers, so the header agrees with the counts
    // that sized the block.
    for (int64_t i = 0; i < k; ++i)
        block[i] = double(bi_to_u64(d[i]));
    double *el = block + k;
    std::memset(el, 0, size_t(elements) * sizeof(double));
    // The ones lie q + 1 apart within a plane, and the shorter side ends the run. For orders 2, 3,
    // 4 they fall at 0, 5, 10 and, in the second plane, at 12, 17, 22.
    for (uint64_t p = 0; p < planes; ++p)
        for (uint64_t i = 0; i < m && i < q; ++i)
            el[p * m * q + i * q + i] = 1.0;
    // The old block can go only now, since d may have pointed into it.
    bi_release(x);
    bi_put_block(x, TYPE_ARRAY, block, words, k, 1);
    return top;
}

int32_t intr_type(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    const bool empty = (x->flags & MD_EMPTY) != 0;
    double code;
    switch (t) {
    case TYPE_SCALAR:
        // A scalar reports the matrix code, so programs cannot tell the two apart by type.
        code = TYPE_MATRIX;
        break;
    case TYPE_ARRAY:
        code = empty ? 0 : LANG_TYPE_ARRAY;
        break;
    case TYPE_STRUCT:
        code = empty ? 0 : LANG_TYPE_STRUCT;
        break;
    case TYPE_SPARSE:
        // A sparse matrix keeps its code even when flagged empty, while the array, struct and
        // default cases give 0.
        code = TYPE_SPARSE;
        break;
    default:
        code = empty ? 0 : t;
        break;
    }
    bi_release(x);
    bi_put_scalar(x, code);
    return top;
}

int32_t intr_isempty(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_put_scalar(x, 0.0);
        return top;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bool empty;
    switch (md_type(x->flags)) {
    case TYPE_MATRIX:
    case TYPE_SPARSE:
        // For these two kinds the flag alone decides; the dimensions are not consulted.
        empty = (x->flags & MD_EMPTY) != 0;
        break;
    case TYPE_STRING:
        // The column count includes the terminating NUL.
        empty = x->cols == 1;
        break;
    case TYPE_STRING_ARRAY: {
        bi_strings s;
        if (!bi_strings_view(x, &s))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        // The length counts the NUL as well, so only a single element without characters is empty;
        // two such elements are not.
        empty = s.n == 1 && s.length(0) == 1;
        break;
    }
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    // The answer is settled before the release, because the string view reads from the block.
    bi_release(x);
    bi_put_scalar(x, empty ? 1.0 : 0.0);
    return top;
}
