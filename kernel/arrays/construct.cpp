// Making arrays and converting them: arrayinit, arrayalloc, getdims,
// getorders, mattoarray and arraytomat.
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"

namespace {

// Builds arrays from an order vector and converts between arrays and matrices. arrayinit and
// arrayalloc share make_filled, which validates both arguments, allocates through nd_alloc and
// fills the elements for arrayinit alone; the other built-ins test their argument and then read
// its orders or copy its elements. A result takes the stack entry of the first argument. New
// blocks are completed before the arguments they are copied from are released, because the views
// read here point into those arguments' storage.
constexpr double LIMIT_2_53 = 9007199254740992.0;

// The order vector of arrayinit and arrayalloc, after its kind and shape
// were accepted: each order truncated, at least 1 (529), and N plus the
// running product (from `start`) within 2^53 (37). *e receives the product.
int check_orders(const nd_vector &o, double start, uint64_t *e) {
    // The product starts at 2 for a complex arrayalloc, so both halves count towards the limit;
    // dividing by start gives the element count back. Orders (3, 4) with start 2 run 6, 24: 2 + 24
    // words and 12 elements.
    double p = start;
    for (int64_t i = 0; i < o.n; ++i) {
        const double x = std::trunc(o.v[i]);
        // Negated so that a NaN order is refused along with those below 1; 0.9 truncates to 0 and
        // fails as well.
        if (!(x >= 1.0))
            return ERR_ARRAY_ORDER;
        p *= x;
        if (double(o.n) + p > LIMIT_2_53)
            return ERR_RESULT_TOO_LARGE;
    }
    *e = uint64_t(p / start);
    return 0;
}

// The value of arrayinit and the flag of arrayalloc: a scalar or a 1x1
// matrix (41 for another shape, 165 for another kind).
int read_one(matdesc *v, double *re, double *im, bool *cplx) {
    *im = 0.0;
    *cplx = false;
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_SCALAR) {
        *re = v->scalar;
        return 0;
    }
    bi_matrix m;
    if (t != TYPE_MATRIX || (v->flags & MD_TARGET_REF) || !bi_matrix_view(v, &m))
        return ERR_TYPE_OR_MISSING_ARGS;
    if (m.rows != 1 || m.cols != 1)
        return ERR_NOT_SCALAR;
    *re = m.re[0];
    if (m.im != nullptr) {
        *im = m.im[0];
        *cplx = true;
    }
    // The value has been copied out, so the matrix is no longer needed.
    bi_release(v);
    return 0;
}

// Kind and shape of an order vector that is not a scalar: 105, 165, 167.
int orders_shape(matdesc *v, nd_vector *o) { return nd_read_vector(v, o, ERR_TYPE_OR_MISSING_ARGS); }

int32_t make_filled(run_ctx &ctx, int32_t top, bool init) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *orders = &ctx.stack[top - 1], *second = &ctx.stack[top];
    nd_vector o;
    uint64_t e = 0;
    double re, im;
    bool cplx;
    const bool scalar_orders = md_type(orders->flags) == TYPE_SCALAR;
    // The order of these tests decides which error is reported: arrayalloc checks the kind and
    // shape of the orders, then the flag, then the order values, while arrayinit finishes the
    // orders before it looks at the value.
    if (init) {
        if (int err = orders_shape(orders, &o))
            return bi_fail(ctx, top, err);
        if (int err = check_orders(o, 1.0, &e))
            return bi_fail(ctx, top, err);
        if (int err = read_one(second, &re, &im, &cplx))
            return bi_fail(ctx, top, err);
    } else {
        if (!scalar_orders)
            if (int err = orders_shape(orders, &o))
                return bi_fail(ctx, top, err);
        if (int err = read_one(second, &re, &im, &cplx))
            return bi_fail(ctx, top, err);
        // Truncated to an integer: odd means complex.
        cplx = (bi_to_i64(re) & 1) != 0;
        if (scalar_orders)
            o = {&orders->scalar, 1};
        // The flag has to be known first, as it decides whether an element takes one word or two.
        if (int err = check_orders(o, cplx ? 2.0 : 1.0, &e))
            return bi_fail(ctx, top, err);
    }
    uint64_t words;
    double *block = nd_alloc(o.v, o.n, e, cplx, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (init) {
        double *x = block + o.n;
        for (uint64_t i = 0; i < e; ++i)
            x[i] = re;
        if (cplx)
            for (uint64_t i = 0; i < e; ++i)
                x[e + i] = im;
    }
    const int64_t n = o.n;
    // For scalar orders o.v points into the orders record itself, so that record is released and
    // overwritten after nd_alloc has copied the orders.
    bi_release(second);
    bi_release(orders);
    nd_put(orders, block, words, n, cplx);
    return top - 1;
}

// The one argument of getdims, getorders and arraytomat, an array: its
// presence and reference tests (105), then its kind's (kind_error).
int array_arg(run_ctx &ctx, int32_t top, bi_array *a, int32_t kind_error) {
    if (!bi_has_args(ctx, top, 1))
        return ERR_BAD_EXPRESSION;
    const matdesc *v = &ctx.stack[top];
    if (bi_is_target(v))
        return ERR_BAD_EXPRESSION;
    if (md_type(v->flags) != TYPE_ARRAY || !bi_array_view(v, a))
        return kind_error;
    return 0;
}

}  // namespace

int32_t intr_arrayinit(run_ctx &ctx, int32_t top) { return make_filled(ctx, top, true); }
int32_t intr_arrayalloc(run_ctx &ctx, int32_t top) { return make_filled(ctx, top, false); }

int32_t intr_getdims(run_ctx &ctx, int32_t top) {
    bi_array a;
    if (int err = array_arg(ctx, top, &a, ERR_TYPE_MISMATCH))
        return bi_fail(ctx, top, err);
    matdesc *x = &ctx.stack[top];
    const double n = double(a.k);
    bi_release(x);
    bi_put_scalar(x, n);
    return top;
}

int32_t intr_getorders(run_ctx &ctx, int32_t top) {
    bi_array a;
    if (int err = array_arg(ctx, top, &a, ERR_TYPE_MISMATCH))
        return bi_fail(ctx, top, err);
    matdesc *x = &ctx.stack[top];
    // A one-dimensional array gives its single order as a scalar, not as a 1x1 matrix.
    if (a.k == 1) {
        const double o = a.dims[0];
        bi_release(x);
        bi_put_scalar(x, o);
        return top;
    }
    double *block = bi_alloc(uint64_t(a.k));
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    std::memcpy(block, a.dims, size_t(a.k) * 8);
    const int64_t k = a.k;
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, uint64_t(k), k, 1);
    return top;
}

int32_t intr_mattoarray(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // A scalar is handed back unchanged, so the result is not an array in this case.
    if (md_type(x->flags) == TYPE_SCALAR)
        return top;
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // A row becomes one-dimensional and any other shape keeps two orders: 1x5 gives the order 5,
    // 5x1 gives 5, 1.
    const bool row = m.rows == 1;
    const uint64_t lead = row ? 1 : 2, data = m.n * (m.im ? 2 : 1), words = lead + data;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (row) {
        block[0] = double(m.cols);
    } else {
        block[0] = double(m.rows);
        block[1] = double(m.cols);
    }
    // One copy takes the real and imaginary parts together, which relies on the matrix block
    // holding them one after the other.
    std::memcpy(block + lead, m.re, size_t(data) * 8);
    // Taken before the release, which gives up the record's old contents.
    const uint32_t keep = x->flags & (MD_COMPLEX | MD_EMPTY);
    bi_release(x);
    bi_put_block(x, TYPE_ARRAY | keep, block, words, int64_t(lead), 1);
    return top;
}

int32_t intr_arraytomat(run_ctx &ctx, int32_t top) {
    bi_array a;
    if (int err = array_arg(ctx, top, &a, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, err);
    matdesc *x = &ctx.stack[top];
    // Leading orders of 1 add no elements and are dropped: 1x1x3x4 becomes 3x4, while 2x3x4 is
    // refused. With one or two dimensions there is nothing to test.
    for (int64_t i = 0; i + 2 < a.k; ++i)
        if (a.dims[i] != 1.0)
            return bi_fail(ctx, top, ERR_ARG_DIMS);
    const bool cplx = a.im != nullptr, empty = (x->flags & MD_EMPTY) != 0;
    // A two-dimensional 1x1 array does not take this path and becomes a 1x1 matrix.
    if (a.k == 1 && a.n == 1 && !cplx && !empty) {
        const double v = a.re[0];
        bi_release(x);
        bi_put_scalar(x, v);
        return top;
    }
    // One dimension becomes a row, which mirrors mattoarray.
    const int64_t rows = a.k == 1 ? 1 : int64_t(a.dim(a.k - 2)), cols = int64_t(a.dim(a.k - 1));
    const uint64_t words = a.n * (cplx ? 2 : 1);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    std::memcpy(block, a.re, size_t(words) * 8);
    const uint32_t keep = x->flags & (MD_COMPLEX | MD_EMPTY);
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX | keep, block, words, rows, cols);
    return top;
}
