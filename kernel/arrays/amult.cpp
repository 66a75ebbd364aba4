// amult: the matrix product of two arrays' last two dimensions, plane by
// plane over the leading ones, with the element-wise product where one side
// has a single element.
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"
#include "kernel/linalg/linalg.h"
#include "kernel/operators/operators.h"

namespace {

// One side of a product: L planes of r x c elements, imaginary parts at im
// (null when real).
struct planes {
    // Planes follow one another without gaps, so plane k starts k * r * c elements into re, and
    // equally into im.
    const double *re, *im;
    uint64_t r, c;
};

// out (L planes of a.r x b.c, imaginary half `count` further on when
// complex) = a b, each plane by the engine's blocked kernel. A real side of
// a complex product takes part with a zeroed imaginary plane. False when no
// memory.
bool plane_products(const planes &a, const planes &b, uint64_t l, double *out, bool cplx) {
    // These are the elements per plane of a, b and the result. For five planes of 2x3 by 3x4 they
    // are 6, 12 and 8, and the imaginary half starts at out + 40.
    const uint64_t pa = a.r * a.c, pb = b.r * b.c, po = a.r * b.c, count = l * po;
    if (!cplx) {
        for (uint64_t k = 0; k < l; ++k)
            matmul_blocked(a.re + k * pa, b.re + k * pb, out + k * po, a.r, a.c, b.c);
        return true;
    }
    // The scratch plane takes the second product of each half. It is reused without clearing, so
    // this relies on the kernel overwriting its output instead of adding to it.
    double *work = bi_alloc(po);
    double *zero_a = a.im == nullptr ? static_cast<double *>(bi_alloc(pa)) : nullptr;
    double *zero_b = b.im == nullptr ? static_cast<double *>(bi_alloc(pb)) : nullptr;
    // A null zero plane counts as a failure only for a real side; for a complex side it was never
    // requested.
    if (work == nullptr || (a.im == nullptr && zero_a == nullptr) || (b.im == nullptr && zero_b == nullptr)) {
        bi_free(work);
        bi_free(zero_a);
        bi_free(zero_b);
        return false;
    }
    if (zero_a != nullptr)
        std::memset(zero_a, 0, size_t(pa) * 8);
    if (zero_b != nullptr)
        std::memset(zero_b, 0, size_t(pb) * 8);
    for (uint64_t k = 0; k < l; ++k) {
        // One zeroed plane serves all values of k, since the inputs are only read.
        const double *ar = a.re + k * pa, *ai = a.im != nullptr ? a.im + k * pa : zero_a;
        const double *br = b.re + k * pb, *bim = b.im != nullptr ? b.im + k * pb : zero_b;
        double *re = out + k * po, *im = out + count + k * po;
        // The real part is ar br - ai bi and the imaginary part ar bi + ai br. With 1x1 planes,
        // (1+2i)(3+4i) gives 3 - 8 = -5 and 4 + 6 = 10.
        matmul_blocked(ar, br, re, a.r, a.c, b.c);
        matmul_blocked(ai, bim, work, a.r, a.c, b.c);
        for (uint64_t i = 0; i < po; ++i)
            re[i] -= work[i];
        matmul_blocked(ar, bim, im, a.r, a.c, b.c);
        matmul_blocked(ai, br, work, a.r, a.c, b.c);
        for (uint64_t i = 0; i < po; ++i)
            im[i] += work[i];
    }
    bi_free(work);
    bi_free(zero_a);
    bi_free(zero_b);
    return true;
}

// Both operators work on the two stack entries directly, and the result is left in the lower one;
// array_path picks the operator for arrays.
int32_t elementwise(run_ctx &ctx, int32_t top, bool array_path) {
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    const int32_t e = array_path ? op_elem_mul_array(a, b) : op_elem_mul(a, b, ctx.ws);
    return e != 0 ? bi_fail(ctx, top, e) : top - 1;
}

// The product of two matrices whose inner orders agree.
int32_t matrix_product(run_ctx &ctx, int32_t top) {
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    bi_matrix x, y;
    if (!bi_matrix_view(a, &x) || !bi_matrix_view(b, &y))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const bool cplx = x.im != nullptr || y.im != nullptr;
    // A real row times a column yields a scalar instead of a 1x1 matrix: {1, 2, 3} by {4, 5, 6}
    // gives 32. Looping over x.n alone is enough because the caller has checked that the inner
    // orders agree.
    if (!cplx && x.rows == 1 && y.cols == 1) {
        double s = 0.0;
        for (uint64_t k = 0; k < x.n; ++k)
            s += x.re[k] * y.re[k];
        bi_release(b);
        bi_release(a);
        bi_put_scalar(a, s);
        return top - 1;
    }
    matdesc out;
    if (!alloc_product_result(ctx.es, a, b, &out))
        return bi_fail(ctx, top, 0);
    if (!plane_products({x.re, x.im, uint64_t(x.rows), uint64_t(x.cols)},
                        {y.re, y.im, uint64_t(y.rows), uint64_t(y.cols)}, 1, out.data, cplx)) {
        // The result isn't on the stack yet, so its block has to be freed by hand.
        bi_free(out.data);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // The operands are released only now because x and y are views into their blocks.
    bi_release(b);
    bi_release(a);
    bi_put_block(a, out.flags, out.data, out.words, out.rows, out.cols);
    return top - 1;
}

// The product of two arrays as planes: dims are the result's orders.
int32_t array_product(run_ctx &ctx, int32_t top, const bi_array &x, const bi_array &y, const double *lead,
                      int64_t nlead, uint64_t l, uint64_t i, uint64_t m, uint64_t j, bool one_dim) {
    // Multiplies l planes of i x m by m x j. Leading order 5 with planes 2x3 and 3x4 gives orders
    // 5x2x4 and 40 elements. With one_dim only j is kept as an order, so callers set it only when
    // i is 1.
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    const bool cplx = x.im != nullptr || y.im != nullptr;
    double orders[64];
    double *dims = orders;
    double *heap = nullptr;
    const int64_t n = one_dim ? 1 : nlead + 2;
    // The local buffer covers results of up to 64 dimensions; beyond that the orders go to a
    // temporary block, which each later way out must free.
    if (n > 64) {
        heap = bi_alloc(uint64_t(n));
        if (heap == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        dims = heap;
    }
    if (one_dim) {
        dims[0] = double(j);
    } else {
        for (int64_t k = 0; k < nlead; ++k)
            dims[k] = lead[k];
        dims[nlead] = double(i);
        dims[nlead + 1] = double(j);
    }
    uint64_t count, words;
    // The element count is checked for overflow before it is used to size the block.
    if (!bi_mul(l, i * j, &count)) {
        bi_free(heap);
        return bi_fail(ctx, top, ERR_RESULT_TOO_LARGE);
    }
    double *block = nd_alloc(dims, n, count, cplx, &words);
    bi_free(heap);
    if (block == nullptr) {
        // Works out why the allocation failed: the size is too large if doubling for complex
        // overflows, or if elements plus orders exceed the limit. A complex result of 40 elements
        // in 3 dimensions needs 83 words.
        uint64_t w;
        const bool big = !bi_mul(count, cplx ? 2 : 1, &w) || w + uint64_t(n) > BI_MAX_ELEMENTS;
        return bi_fail(ctx, top, big ? ERR_RESULT_TOO_LARGE : ERR_NO_MEMORY);
    }
    if (!plane_products({x.re, x.im, i, m}, {y.re, y.im, m, j}, l, block + n, cplx)) {
        bi_free(block);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // x, y and lead all point into the operands' blocks, so nothing may be released before the
    // orders and planes are done.
    bi_release(b);
    bi_release(a);
    nd_put(a, block, words, n, cplx);
    return top - 1;
}

// Sorts array pairs by their number of dimensions. Unequal counts are accepted only between 1 and
// 2 dimensions.
int32_t arrays(run_ctx &ctx, int32_t top) {
    bi_array x, y;
    if (!bi_array_view(&ctx.stack[top - 1], &x) || !bi_array_view(&ctx.stack[top], &y))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t na = x.k, nb = y.k;
    if (na != nb && (na > 2 || nb > 2))
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (na >= 3) {
        const uint64_t i = x.dim(na - 2), m = x.dim(na - 1), n = y.dim(nb - 2), j = y.dim(nb - 1);
        // With differing inner orders, a single-element plane on either side still allows an
        // element-wise product, as for 5x1x1 by 5x3x4. Leading orders aren't compared on this
        // route; that is left to the operator.
        if (m != n) {
            if (i * m == 1 || n * j == 1)
                return elementwise(ctx, top, true);
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        }
        uint64_t l = 1;
        // Leading orders must match pairwise, and their product is the number of planes: 5x2x3x4
        // has l = 10.
        for (int64_t k = 0; k < na - 2; ++k) {
            if (x.dims[k] != y.dims[k])
                return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
            l *= x.dim(k);
        }
        return array_product(ctx, top, x, y, x.dims, na - 2, l, i, m, j, false);
    }
    const bool real = x.im == nullptr && y.im == nullptr;
    // A 1-dimensional left side acts as a row: order 3 times 3x4 gives a 1-dimensional array of
    // order 4.
    if (na == 1) {
        const uint64_t len = x.dim(0);
        if (len == 1)
            return elementwise(ctx, top, true);
        // Two 1-dimensional arrays longer than one element are refused even when their lengths
        // agree; no inner product is formed.
        if (nb == 1) {
            if (y.dim(0) == 1)
                return elementwise(ctx, top, true);
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        }
        const uint64_t c = y.dim(0), h = y.dim(1);
        if (c != len) {
            if (y.n == 1)
                return elementwise(ctx, top, false);
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        }
        return array_product(ctx, top, x, y, nullptr, 0, 1, 1, len, h, true);
    }
    const uint64_t g = x.dim(0), n = x.dim(1);
    // A 1-dimensional right side is also a row, so the left must be a single column: 3x1 by order
    // 4 gives 3x4.
    if (nb == 1) {
        const uint64_t len = y.dim(0);
        if (len == 1)
            return elementwise(ctx, top, true);
        if (n != 1)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        return array_product(ctx, top, x, y, nullptr, 0, 1, g, 1, len, false);
    }
    const uint64_t c = y.dim(0), h = y.dim(1);
    // The fallback to an element-wise product is tried only when the inner orders differ, so 1x1
    // by 1x4 still goes through the matrix product.
    if (c != n) {
        if (x.n == 1 || y.n == 1)
            return elementwise(ctx, top, false);
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    }
    // A real 1 x 1 product is a 1-dimensional array of order 1.
    return array_product(ctx, top, x, y, nullptr, 0, 1, g, n, h, real && g == 1 && h == 1);
}

}  // namespace

// The order of the tests matters: single-element operands are sent to the element-wise product
// first, so the later checks may insist on matching types and orders. The result replaces the left
// operand at top - 1.
int32_t intr_amult(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    uint32_t ta = md_type(a->flags), tb = md_type(b->flags);
    if (ta == TYPE_SCALAR) {
        if (tb == TYPE_SCALAR) {
            a->scalar *= b->scalar;
            return top - 1;
        }
        return elementwise(ctx, top, false);
    }
    if (bi_is_target(a))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // The string is converted in place and ta updated, so that the tests below treat it as a
    // matrix.
    if (ta == TYPE_STRING) {
        if (short_string_to_matrix(a) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        ta = TYPE_MATRIX;
    }
    if (ta == TYPE_MATRIX && a->rows == 1 && a->cols == 1)
        return elementwise(ctx, top, false);
    // This must come before the matrix branch below, which refuses an array on the left.
    if (ta == TYPE_ARRAY && (tb == TYPE_SCALAR || (tb == TYPE_MATRIX && b->rows * b->cols == 1)))
        return elementwise(ctx, top, true);
    if (ta != TYPE_MATRIX && ta != TYPE_ARRAY)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (tb == TYPE_SCALAR)
        return elementwise(ctx, top, false);
    if (tb == TYPE_STRING && !bi_is_target(b)) {
        if (short_string_to_matrix(b) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        tb = TYPE_MATRIX;
    }
    if (tb == TYPE_MATRIX && !bi_is_target(b)) {
        if (ta != TYPE_MATRIX)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        if (b->rows == 1 && b->cols == 1)
            return elementwise(ctx, top, false);
        // matrix_product relies on this check and doesn't repeat it.
        if (a->cols != b->rows)
            return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
        return matrix_product(ctx, top);
    }
    if (tb == TYPE_ARRAY && !bi_is_target(b)) {
        if (ta != TYPE_ARRAY)
            return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
        return arrays(ctx, top);
    }
    // Reached when the right operand is a target reference or of a type that has no product here.
    return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
}
