// Reductions of arrays along one dimension: asum, amean, astd, astds, amin
// and amax. Sums run in element order along the dimension, bit for bit the
// same in every build.
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"

namespace {

// std divides the squared deviations by m - 1, stds by m.
enum class reduction { sum, mean, std, stds, min, max };

// One result from m elements at x, x + step, ...
double reduce_run(const double *x, uint64_t m, uint64_t step, reduction r, bool from_zero) {
    // Needs m >= 1, as x[0] is read before any loop test.
    switch (r) {
    case reduction::sum:
    case reduction::mean: {
        // Adding 0.0 changes only the sign of a zero: a run holding nothing but -0.0 then sums to
        // 0.0 rather than -0.0.
        double s = from_zero ? 0.0 + x[0] : x[0];
        for (uint64_t j = 1; j < m; ++j)
            s += x[j * step];
        return r == reduction::sum ? s : s / double(m);
    }
    case reduction::std:
    case reduction::stds: {
        double s = from_zero ? 0.0 + x[0] : x[0];
        for (uint64_t j = 1; j < m; ++j)
            s += x[j * step];
        // The mean needs a full pass before the deviations can be taken in a second one.
        const double mu = s / double(m);
        double q = 0.0;
        for (uint64_t j = 0; j < m; ++j) {
            const double dev = x[j * step] - mu;
            q += dev * dev;
        }
        const double k = r == reduction::std ? 1.0 : 0.0;
        // For 1, 2, 3 the mean is 2 and q is 2, so std gives sqrt(0.5 * 2) = 1 and stds sqrt(2 /
        // 3). The reciprocal is rounded before the multiplication; writing q / (m - k) could
        // change the last bit.
        return std::sqrt((1.0 / (double(m) - k)) * q);
    }
    case reduction::min:
    case reduction::max: {
        double v = x[0];
        for (uint64_t j = 1; j < m; ++j) {
            const double y = x[j * step];
            // Comparisons with a NaN are false, so a leading NaN stays and a later one is passed
            // over. Equal values keep the earlier one.
            if (r == reduction::min ? v > y : y > v)
                v = y;
        }
        return v;
    }
    }
    return 0.0;
}

// The dimension argument: a scalar or a 1x1 matrix (41 for another matrix,
// 71 for another kind), truncated toward zero.
int read_dimension(const matdesc *v, int64_t *d) {
    double x;
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_SCALAR) {
        x = v->scalar;
    } else if (t == TYPE_MATRIX && !(v->flags & MD_TARGET_REF)) {
        bi_matrix m;
        if (!bi_matrix_view(v, &m))
            return ERR_TYPE_MISMATCH;
        if (m.rows != 1 || m.cols != 1)
            return ERR_NOT_SCALAR;
        x = m.re[0];
    } else {
        return ERR_TYPE_MISMATCH;
    }
    *d = bi_to_i64(x);
    return 0;
}

// Brings a matrix or array to one form, orders plus elements, and calls reduce_run once for each
// result element. The result takes the slot of x.
int32_t array_reduce(run_ctx &ctx, int32_t top, reduction r) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *dv = &ctx.stack[top];
    // A scalar comes back unchanged for each reduction, and the dimension argument is released
    // unread.
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_release(dv);
        return top - 1;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // The orders and elements: a matrix stands for the array (rows, cols).
    double work[2];
    const double *orders;
    int64_t n;
    const double *data;
    uint64_t e;
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (m.im != nullptr)
            return bi_fail(ctx, top, ERR_COMPLEX_UNSUPPORTED);
        work[0] = double(m.rows);
        work[1] = double(m.cols);
        // orders points into work here, which is why work is declared outside this branch.
        orders = work;
        n = 2;
        data = m.re;
        e = m.n;
    } else if (t == TYPE_ARRAY) {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (a.im != nullptr)
            return bi_fail(ctx, top, ERR_COMPLEX_UNSUPPORTED);
        orders = a.dims;
        n = a.k;
        data = a.re;
        e = a.n;
    } else {
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
    int64_t d;
    if (int err = read_dimension(dv, &d))
        return bi_fail(ctx, top, err);
    // A dimension below 1 names none: refused as one beyond N is.
    if (d > n || (n >= 2 && d < 1))
        return bi_fail(ctx, top, ERR_ARG_BEYOND_RANGE);
    // A single dimension leaves a scalar, not an array. A d below 1 also gets here, since the
    // range test refuses it only from two dimensions on.
    if (n == 1) {
        const double v = reduce_run(data, e, 1, r, true);
        bi_release(dv);
        bi_release(x);
        bi_put_scalar(x, v);
        return top - 1;
    }
    // Dimensions count from the last, fastest one. Orders (2, 3, 4) with d = 2 give p = 1, m = 3,
    // stride = 4, outer = 24 / 12 = 2 and count = 8.
    const int64_t p = n - d;
    const uint64_t m = bi_to_u64(orders[p]);
    uint64_t stride = 1;
    for (int64_t i = p + 1; i < n; ++i)
        stride *= bi_to_u64(orders[i]);
    const uint64_t outer = e / (m * stride), count = outer * stride;
    uint64_t words;
    double *block = nd_alloc(orders, n, count, false, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The reduced dimension stays with order 1, so (2, 3, 4) becomes (2, 1, 4) and the number of
    // dimensions is kept.
    block[p] = 1.0;
    double *out = block + n;
    // In that example o = 1, s = 2 starts at element 12 + 2 = 14, reads 14, 18 and 22, and writes
    // out[6].
    for (uint64_t o = 0; o < outer; ++o)
        for (uint64_t s = 0; s < stride; ++s)
            out[o * stride + s] = reduce_run(data + o * m * stride + s, m, stride, r, false);
    // data and an array's orders point into x, so it is released only after the last run has been
    // read.
    bi_release(dv);
    bi_release(x);
    nd_put(x, block, words, n, false);
    return top - 1;
}

}  // namespace

int32_t intr_asum(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::sum); }
int32_t intr_amean(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::mean); }
int32_t intr_astd(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::std); }
int32_t intr_astds(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::stds); }
int32_t intr_amin(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::min); }
int32_t intr_amax(run_ctx &ctx, int32_t top) { return array_reduce(ctx, top, reduction::max); }
