// Rearranging whole arrays: atranspose, areshape, aconcat, and the append
// operator `||`, which grows a real column by one value and hands every
// other case to `|`.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"

namespace {

// Orders and elements of an aconcat operand seen with m dimensions: leading
// orders of 1 before its own.
struct operand {
    // Null for a scalar, which has k = 0. For a matrix it points into the caller's work array, so
    // that array must live as long as the operand.
    const double *own;  // its own orders
    int64_t k;          // how many
    // The elements are borrowed from the descriptor, and im is null for a real operand.
    const double *re, *im;
    uint64_t n;
    // Needs m >= k and 0 <= i < m. A 2x3 matrix seen with m = 3 has the orders 1, 2, 3: i = 0 is
    // below m - k = 1 and gives 1, while i = 1 and i = 2 read own[0] and own[1].
    double order(int64_t m, int64_t i) const { return i < m - k ? 1.0 : own[i - (m - k)]; }
};

// A scalar, matrix or array operand of aconcat (71 for other kinds).
int concat_operand(const matdesc *v, double *work, operand *out) {
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        *out = {nullptr, 0, &v->scalar, nullptr, 1};
        return 0;
    case TYPE_MATRIX: {
        bi_matrix m;
        if (!bi_matrix_view(v, &m))
            return ERR_TYPE_MISMATCH;
        work[0] = double(m.rows);
        work[1] = double(m.cols);
        *out = {work, 2, m.re, m.im, m.n};
        return 0;
    }
    case TYPE_ARRAY: {
        bi_array a;
        if (!bi_array_view(v, &a))
            return ERR_TYPE_MISMATCH;
        *out = {a.dims, a.k, a.re, a.im, a.n};
        return 0;
    }
    default:
        return ERR_TYPE_MISMATCH;
    }
}

}  // namespace

// Element order is rebuilt in one pass over the argument: each argument dimension gets the
// distance it moves in the result, and a running offset follows those distances. The result
// replaces x one slot below the top.
int32_t intr_atranspose(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *pv = &ctx.stack[top];
    if (md_type(x->flags) != TYPE_ARRAY || md_type(pv->flags) != TYPE_MATRIX || bi_is_target(pv))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_array a;
    bi_matrix p;
    if (!bi_array_view(x, &a) || !bi_matrix_view(pv, &p))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const int64_t n = a.k;
    if (p.cols != 1 || p.rows != n)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    // Work: the sorted permutation, each argument dimension's stride in the
    // result, and the counters.
    uint64_t *work = static_cast<uint64_t *>(static_cast<void *>(bi_alloc(3 * uint64_t(n))));
    // One allocation holds three runs of n words: the sorted copy as doubles, then stride, then
    // counter. Each exit from here on has to free it.
    if (work == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *sorted = reinterpret_cast<double *>(work);
    std::memcpy(sorted, p.re, size_t(n) * 8);
    // A NaN numbers no dimension, and `<` is no order with one among the
    // values: std::sort would not be defined.
    if (std::any_of(sorted, sorted + n, [](double u) { return u != u; })) {
        bi_free(work);
        return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
    }
    std::sort(sorted, sorted + n, [](double u, double v) { return u < v; });
    // Sorted, the vector must read exactly 1, 2, ..., n. That refuses fractions, repeats and
    // numbers out of range at once: (1, 3, 3) fails at i = 1, where 3 is not 2. The casts of
    // p.re[k] to an index below rely on it.
    for (int64_t i = 0; i < n; ++i)
        if (sorted[i] != double(i + 1)) {
            bi_free(work);
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
        }
    const bool cplx = a.im != nullptr;
    const uint64_t words = uint64_t(n) + a.n * (cplx ? 2 : 1);
    double *block = bi_alloc(words);
    if (block == nullptr) {
        bi_free(work);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    uint64_t *stride = work + n, *counter = work + 2 * n;
    // Result dimension k takes the order of argument dimension p[k]. Orders (2, 3, 4) with p = (3,
    // 1, 2) give (4, 2, 3).
    for (int64_t k = 0; k < n; ++k)
        block[k] = a.dims[int64_t(p.re[k]) - 1];
    // The stride of result dimension k is the product of the orders after it, filed under the
    // argument dimension that lands there. For (4, 2, 3) from p = (3, 1, 2) the result strides are
    // 6, 3, 1, so stride becomes (3, 1, 6).
    for (int64_t k = 0; k < n; ++k) {
        uint64_t s = 1;
        for (int64_t j = k + 1; j < n; ++j)
            s *= bi_to_u64(block[j]);
        stride[int64_t(p.re[k]) - 1] = s;
    }
    for (int half = 0; half < (cplx ? 2 : 1); ++half) {
        const double *from = half == 0 ? a.re : a.im;
        double *to = block + n + (half == 0 ? 0 : a.n);
        std::fill(counter, counter + n, uint64_t{0});
        uint64_t at = 0;
        // With stride (3, 1, 6) and orders (2, 3, 4), elements 0 to 3 go to 0, 6, 12, 18. Then the
        // last counter reaches 4, at drops by 3 * 6 to 0, and the middle dimension adds 1, so
        // element 4 goes to 1.
        for (uint64_t e = 0; e < a.n; ++e) {
            to[at] = from[e];
            // The odometer over the argument's dimensions, fastest last.
            for (int64_t q = n - 1; q >= 0; --q) {
                if (++counter[q] < a.dim(q)) {
                    at += stride[q];
                    break;
                }
                // The counter already equals the order here, but only order - 1 strides were added
                // to at, hence the minus 1. The unsigned offset therefore cannot fall below zero.
                at -= (counter[q] - 1) * stride[q];
                counter[q] = 0;
            }
        }
    }
    // a and p are views of x and pv, so both descriptors stay untouched until the last element is
    // copied.
    bi_free(work);
    bi_release(pv);
    bi_replace_block(x, block, words, n, x->cols);
    return top - 1;
}

int32_t intr_areshape(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *ov = &ctx.stack[top];
    nd_vector o;
    // A bad-expression result from reading the orders is reported as a type mismatch; other errors
    // pass through as they are.
    if (int e = nd_read_vector(ov, &o, ERR_TYPE_MISMATCH))
        return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_MISMATCH : e);
    const bool cplx = nd_value_complex(x);
    // Orders below 1 would make an array without elements or a negative
    // size: refused as arrayinit refuses them.
    double e = 1.0;
    for (int64_t i = 0; i < o.n; ++i) {
        // Orders are truncated before the test, so 2.9 counts as 2 and 0.5 is refused as 0. The
        // negated comparison also refuses a NaN.
        const double t = std::trunc(o.v[i]);
        if (!(t >= 1.0))
            return bi_fail(ctx, top, ERR_ARRAY_ORDER);
        e *= t;
    }
    // The product is kept as a double so that huge orders grow towards infinity instead of
    // wrapping round. This test must precede the conversion to uint64_t, which is undefined for
    // values out of range.
    if (e > (cplx ? 18014398509481984.0 : 9007199254740992.0))
        return bi_fail(ctx, top, ERR_RESULT_TOO_LARGE);
    const uint64_t count = uint64_t(e);
    const int64_t n = o.n;
    const uint32_t t = md_type(x->flags);
    const double *re, *im = nullptr;
    uint64_t have;
    if (t == TYPE_SCALAR) {
        re = &x->scalar;
        have = 1;
    } else if (bi_is_target(x)) {
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    } else if (t == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        re = m.re;
        im = m.im;
        have = m.n;
    } else if (t == TYPE_ARRAY) {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // Without an element to repeat, the copy loop below would take 0 each time and never end.
        if (a.n == 0)
            return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
        // Reshaping 2x3x4 to 4x3x2 lands here. The order words lie at the front of x's block and
        // are overwritten in place, so bi_own_block has to succeed first.
        if (a.k == n && a.n == count) {
            // The same elements: only the order words change.
            if (int err = bi_own_block(x))
                return bi_fail(ctx, top, err);
            for (int64_t i = 0; i < n; ++i)
                x->data[i] = std::trunc(o.v[i]);
            bi_release(ov);
            return top - 1;
        }
        re = a.re;
        im = a.im;
        have = a.n;
    } else {
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
    uint64_t words;
    double *block = nd_alloc(o.v, n, count, im != nullptr, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int half = 0; half < (im != nullptr ? 2 : 1); ++half) {
        const double *from = half == 0 ? re : im;
        double *to = block + n + (half == 0 ? 0 : count);
        // The elements in order, repeated from the first when they run out.
        for (uint64_t done = 0; done < count;) {
            // With 3 elements and a count of 8 the runs are 3, 3 and 2, giving 1 2 3 1 2 3 1 2.
            // When there are more elements than the count, the surplus is left out.
            const uint64_t take = std::min(have, count - done);
            std::memcpy(to + done, from, size_t(take) * 8);
            done += take;
        }
    }
    // Noted before x is released, because im points into x's elements.
    const bool complex_result = im != nullptr;
    bi_release(ov);
    bi_release(x);
    nd_put(x, block, words, n, complex_result);
    return top - 1;
}

int32_t intr_aconcat(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *av = &ctx.stack[top - 2], *bv = &ctx.stack[top - 1], *dv = &ctx.stack[top];
    double dx;
    if (md_type(dv->flags) == TYPE_SCALAR) {
        dx = dv->scalar;
    } else if (md_type(dv->flags) == TYPE_MATRIX && !bi_is_target(dv)) {
        bi_matrix m;
        if (!bi_matrix_view(dv, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (m.rows != 1 || m.cols != 1)
            return bi_fail(ctx, top, ERR_NOT_SCALAR);
        dx = m.re[0];
    } else {
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
    const double dt = std::trunc(dx);
    if (!(dt >= 1.0))
        return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
    if (bi_is_target(av))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // These hold the orders of matrix operands; a.own and b.own may point here until the copying
    // is done.
    double wa[2], wb[2];
    operand a, b;
    if (int e = concat_operand(av, wa, &a))
        return bi_fail(ctx, top, e);
    if (bi_is_target(bv))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (int e = concat_operand(bv, wb, &b))
        return bi_fail(ctx, top, e);
    // Tested before the cast to int64_t, so d fits and m stays bounded by it or by an operand's
    // own dimension count.
    if (dt > double(INT32_MAX))
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    // Dimensions count from the last, fastest one: d = 1 is the last index. Joining two 2x3
    // matrices with d = 1 gives q = 1 and a 2x6 result; d = 3 gives m = 3, q = 0 and the orders
    // (2, 2, 3). So d may exceed the dimensions of both operands.
    const int64_t d = int64_t(dt), m = std::max({d, a.k, b.k}), q = m - d;
    // Orders must agree everywhere but at q. A scalar counts as 1 in each dimension and is not
    // spread to fit the other operand.
    for (int64_t i = 0; i < m; ++i)
        if (i != q && a.order(m, i) != b.order(m, i))
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    double *orders = bi_alloc(uint64_t(m));
    if (orders == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // outer is the number of runs before dimension q, inner the number of elements one step along
    // q covers.
    uint64_t outer = 1, inner = 1;
    for (int64_t i = 0; i < m; ++i) {
        orders[i] = i == q ? a.order(m, i) + b.order(m, i) : a.order(m, i);
        if (i < q)
            outer *= bi_to_u64(orders[i]);
        else if (i > q)
            inner *= bi_to_u64(orders[i]);
    }
    const bool cplx = a.im != nullptr || b.im != nullptr;
    // The plain sum is the full element count because the orders outside q agree.
    const uint64_t count = a.n + b.n;
    uint64_t words;
    double *block = nd_alloc(orders, m, count, cplx, &words);
    bi_free(orders);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // Each run of the slower dimensions takes a's chunk, then b's.
    const uint64_t ca = bi_to_u64(a.order(m, q)) * inner, cb = bi_to_u64(b.order(m, q)) * inner;
    for (int half = 0; half < (cplx ? 2 : 1); ++half) {
        const double *fa = half == 0 ? a.re : a.im, *fb = half == 0 ? b.re : b.im;
        double *to = block + m + (half == 0 ? 0 : count);
        // Joining a 2x3 and a 2x1 matrix with d = 1 gives outer = 2, ca = 3 and cb = 1: run 0
        // fills words 0 to 3, and run 1 starts at word 4.
        for (uint64_t o = 0; o < outer; ++o) {
            double *at = to + o * (ca + cb);
            // A null source arises in the imaginary half when only the other operand is complex;
            // its share is filled with zeros.
            if (fa != nullptr)
                std::memcpy(at, fa + o * ca, size_t(ca) * 8);
            else
                std::memset(at, 0, size_t(ca) * 8);
            if (fb != nullptr)
                std::memcpy(at + ca, fb + o * cb, size_t(cb) * 8);
            else
                std::memset(at + ca, 0, size_t(cb) * 8);
        }
    }
    // Released only now, since a and b read from these descriptors, for a scalar from the
    // descriptor itself. The result takes the slot of av, two below the top.
    bi_release(dv);
    bi_release(bv);
    bi_release(av);
    nd_put(av, block, words, m, cplx);
    return top - 2;
}

// Handles a scalar or single-column left side with one real value on the right. Each hand-over to
// op_vcat happens before anything is allocated or released, so that operator finds both operands
// as they were.
int32_t op_vcat_append(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    if (bi_is_target(left))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const uint32_t tl = md_type(left->flags), tr = md_type(right->flags);
    if (tl != TYPE_SCALAR && tl != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (tl == TYPE_MATRIX && left->cols > 1)
        return op_vcat(ctx, top);
    if ((tr != TYPE_SCALAR && tr != TYPE_MATRIX) || bi_is_target(right))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (tr == TYPE_MATRIX && right->words > 1)
        return op_vcat(ctx, top);
    // The path below copies real words only and counts on a value being there, so a complex or
    // empty operand goes to the general operator once a matrix is involved.
    if (((left->flags | right->flags) & (MD_COMPLEX | MD_EMPTY)) && (tl == TYPE_MATRIX || tr == TYPE_MATRIX))
        return op_vcat(ctx, top);
    bi_matrix lm{};
    if (tl == TYPE_MATRIX && !bi_matrix_view(left, &lm))
        return op_vcat(ctx, top);
    double value;
    if (tr == TYPE_SCALAR) {
        value = right->scalar;
    } else {
        if (right->data == nullptr || right->words < 1)
            return op_vcat(ctx, top);
        value = right->data[0];
    }
    const uint64_t n = tl == TYPE_SCALAR ? 1 : lm.n;
    double *block;
    // lm.re may be stale once the block has been reallocated, so this branch uses only n, which
    // was read beforehand, and stores the new address in left at once.
    if (tl == TYPE_MATRIX && md_state(left->flags) == STATE_TEMP) {
        // The column's own block grows by one word.
        block = static_cast<double *>(plat_realloc(left->data, size_t(n + 1) * 8));
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        left->data = block;
    } else {
        // A scalar has no block to grow, and a matrix in another state keeps its own, so the
        // result is built in a new one.
        block = bi_alloc(n + 1);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        if (tl == TYPE_SCALAR)
            block[0] = left->scalar;
        else
            std::memcpy(block, lm.re, size_t(n) * 8);
    }
    block[n] = value;
    bi_release(right);
    // In the temporary case the block is already the result, and releasing left would give it
    // away. The test relies on left->flags being unchanged since the branch above.
    if (!(tl == TYPE_MATRIX && md_state(left->flags) == STATE_TEMP))
        bi_release(left);
    left->data = nullptr;
    // The result is a single column: a 3x1 column gives 4x1, and two scalars give 2x1.
    bi_put_block(left, TYPE_MATRIX, block, n + 1, int64_t(n + 1), 1);
    return top - 1;
}
