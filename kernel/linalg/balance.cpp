// Balancing of a general matrix (EISPACK BALANC and CBAL with radix 2, so
// every scale factor is a power of 2 and B = Z^-1 A Z holds exactly), the
// back-transformations (BALBAK, CBABK2) and the built-in balance.
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// One kernel for both: `ai` is null for a real matrix.
template <bool Complex>
int balance_planes(int64_t nm, int64_t n, double *ar, double *ai, int64_t *low, int64_t *igh, double *scale) {
    constexpr double radix = 2.0, b2 = radix * radix;
    auto at = [nm](int64_t i, int64_t j) { return (i - 1) * nm + (j - 1); };
    auto nonzero = [&](int64_t i, int64_t j) {
        if constexpr (Complex)
            return ar[at(i, j)] != 0.0 || ai[at(i, j)] != 0.0;
        else
            return ar[at(i, j)] != 0.0;
    };
    auto magnitude = [&](int64_t i, int64_t j) {
        if constexpr (Complex)
            return std::fabs(ar[at(i, j)]) + std::fabs(ai[at(i, j)]);
        else
            return std::fabs(ar[at(i, j)]);
    };
    auto swap_elements = [&](int64_t p, int64_t q) {
        std::swap(ar[p], ar[q]);
        if constexpr (Complex)
            std::swap(ai[p], ai[q]);
    };
    int64_t k = 1, l = n;
    // Exchanges row and column j with m (over the ranges the search left
    // live) and records j.
    auto exchange = [&](int64_t j, int64_t m) {
        scale[m - 1] = double(j);
        if (j == m)
            return;
        for (int64_t i = 1; i <= l; ++i)
            swap_elements(at(i, j), at(i, m));
        for (int64_t i = k; i <= n; ++i)
            swap_elements(at(j, i), at(m, i));
    };

    // Rows isolating an eigenvalue go down to row l.
    for (bool found = true; found;) {
        found = false;
        for (int64_t j = l; j >= 1; --j) {
            bool isolated = true;
            for (int64_t i = 1; i <= l && isolated; ++i)
                if (i != j && nonzero(j, i))
                    isolated = false;
            if (!isolated)
                continue;
            exchange(j, l);
            if (l == 1) {
                *low = k;
                *igh = l;
                return 0;
            }
            --l;
            found = true;
            break;
        }
    }
    // Columns isolating an eigenvalue go left to column k.
    for (bool found = true; found;) {
        found = false;
        for (int64_t j = k; j <= l; ++j) {
            bool isolated = true;
            for (int64_t i = k; i <= l && isolated; ++i)
                if (i != j && nonzero(i, j))
                    isolated = false;
            if (!isolated)
                continue;
            exchange(j, k);
            ++k;
            found = true;
            break;
        }
    }

    for (int64_t i = k; i <= l; ++i)
        scale[i - 1] = 1.0;
    for (bool noconv = true; noconv;) {
        noconv = false;
        for (int64_t i = k; i <= l; ++i) {
            double c = 0.0, r = 0.0;
            for (int64_t j = k; j <= l; ++j) {
                if (j == i)
                    continue;
                c = c + magnitude(j, i);
                r = r + magnitude(i, j);
            }
            if (c == 0.0 || r == 0.0)
                continue;
            // A NaN keeps the published loops going, and so does an
            // infinite norm (divided by 4 it stays infinite): stop here.
            if (!std::isfinite(c) || !std::isfinite(r))
                return 1;
            double g = r / radix, f = 1.0;
            const double s = c + r;
            while (!(c >= g)) {
                f = f * radix;
                c = c * b2;
            }
            // With r near the largest double, c can step past r/2 into an
            // overflow, on which the second loop never ends: such an index
            // cannot be scaled and stays as it is.
            if (std::isinf(c))
                continue;
            g = r * radix;
            while (!(c < g)) {
                f = f / radix;
                c = c / b2;
            }
            if ((c + r) / f >= 0.95 * s)
                continue;
            g = 1.0 / f;
            scale[i - 1] = scale[i - 1] * f;
            noconv = true;
            for (int64_t j = k; j <= n; ++j) {
                ar[at(i, j)] = ar[at(i, j)] * g;
                if constexpr (Complex)
                    ai[at(i, j)] = ai[at(i, j)] * g;
            }
            for (int64_t j = 1; j <= l; ++j) {
                ar[at(j, i)] = ar[at(j, i)] * f;
                if constexpr (Complex)
                    ai[at(j, i)] = ai[at(j, i)] * f;
            }
        }
    }
    *low = k;
    *igh = l;
    return 0;
}

void back_transform_planes(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *scale, int64_t m,
                           double *zr, double *zi) {
    if (m == 0)
        return;
    if (igh != low)
        for (int64_t i = low; i <= igh; ++i) {
            const double s = scale[i - 1];
            for (int64_t j = 1; j <= m; ++j) {
                zr[(i - 1) * nm + j - 1] = zr[(i - 1) * nm + j - 1] * s;
                if (zi != nullptr)
                    zi[(i - 1) * nm + j - 1] = zi[(i - 1) * nm + j - 1] * s;
            }
        }
    for (int64_t ii = 1; ii <= n; ++ii) {
        int64_t i = ii;
        if (i >= low && i <= igh)
            continue;
        if (i < low)
            i = low - ii;
        const double recorded = scale[i - 1];
        // The record comes from the balancing kernels; anything else is left.
        if (!(recorded >= 1.0 && recorded <= double(n)))
            continue;
        const int64_t k = int64_t(recorded);
        if (k == i)
            continue;
        for (int64_t j = 1; j <= m; ++j) {
            std::swap(zr[(i - 1) * nm + j - 1], zr[(k - 1) * nm + j - 1]);
            if (zi != nullptr)
                std::swap(zi[(i - 1) * nm + j - 1], zi[(k - 1) * nm + j - 1]);
        }
    }
}

}  // namespace

int balance_matrix(int64_t nm, int64_t n, double *a, int64_t *low, int64_t *igh, double *scale) {
    return balance_planes<false>(nm, n, a, nullptr, low, igh, scale);
}

int balance_complex_matrix(int64_t nm, int64_t n, double *ar, double *ai, int64_t *low, int64_t *igh,
                           double *scale) {
    return balance_planes<true>(nm, n, ar, ai, low, igh, scale);
}

void balance_back_transform(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *scale, int64_t m,
                            double *z) {
    back_transform_planes(nm, n, low, igh, scale, m, z, nullptr);
}

void balance_back_transform_complex(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *scale,
                                    int64_t m, double *zr, double *zi) {
    back_transform_planes(nm, n, low, igh, scale, m, zr, zi);
}

namespace {

// Balances one n x n plane (imaginary plane or null) and builds its Z in
// z, which holds the identity: 0, or 1 when the kernel stopped on a NaN or
// an infinite norm.
int balance_plane(double *re, double *im, double *z, int64_t n, double *scale) {
    int64_t low = 1, igh = n;
    std::fill(scale, scale + n, 1.0);
    const int r = im == nullptr ? balance_matrix(n, n, re, &low, &igh, scale)
                                : balance_complex_matrix(n, n, re, im, &low, &igh, scale);
    if (r != 0)
        return r;
    balance_back_transform(n, n, low, igh, scale, n, z);
    return 0;
}

// The second result: a copy of x's record with a block of its word count,
// zero but for the identity on the diagonal of each of the planes' real
// parts (after `skip` leading words, copied from x).
bool make_transform_result(const matdesc *x, matdesc *out, uint64_t skip, int64_t n, int64_t planes) {
    double *block = linalg_alloc(x->words);
    if (block == nullptr)
        return false;
    std::memset(block, 0, size_t(x->words) * sizeof(double));
    copy_words(block, x->data, skip);
    for (int64_t p = 0; p < planes; ++p)
        fill_identity(block + skip + uint64_t(p) * uint64_t(n) * uint64_t(n), n);
    *out = *x;
    out->flags = md_with_state(x->flags, STATE_TEMP);
    out->data = block;
    return true;
}

// A complex argument's Z is real: its imaginary planes go.
bool drop_transform_imag(matdesc *z, uint64_t real_words) {
    auto *shrunk = static_cast<double *>(plat_realloc(z->data, size_t(real_words) * sizeof(double)));
    if (shrunk == nullptr)
        return false;
    z->data = shrunk;
    z->words = real_words;
    z->flags &= ~MD_COMPLEX;
    return true;
}

}  // namespace

int32_t intr_balance(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *x = &stack[top];
    matdesc *zv = &stack[top + 1];
    *zv = matdesc{};
    zv->flags = FLAGS_STACK_SCALAR;
    if (const int32_t err = linalg_matrix_arg(x, true))
        return raise_runtime_error(stack, top, err);
    const bool array = md_type(x->flags) == TYPE_ARRAY;
    if (!array && x->rows != x->cols)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    if (const int32_t err = linalg_make_owned(x))
        return raise_runtime_error(stack, top, err);
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    linalg_array_shape s;
    s.n = x->rows;
    s.planes = 1;
    const uint64_t skip = array ? uint64_t(x->rows) : 0;
    if (array && !make_transform_result(x, zv, skip, 0, 0))
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    if (array) {
        if (const int32_t err = linalg_array_planes(x, &s))
            return raise_runtime_error(stack, top + 1, err);
        for (int64_t p = 0; p < s.planes; ++p)
            fill_identity(zv->data + skip + uint64_t(p) * uint64_t(s.n) * uint64_t(s.n), s.n);
    } else if (!make_transform_result(x, zv, 0, s.n, 1)) {
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    double *scale = linalg_alloc(uint64_t(s.n));
    if (scale == nullptr)
        return raise_runtime_error(stack, top + 1, ERR_NO_MEMORY);
    const uint64_t nn = uint64_t(s.n) * uint64_t(s.n), total = nn * uint64_t(s.planes);
    double *el = x->data + skip;
    for (int64_t p = 0; p < s.planes; ++p) {
        double *re = el + uint64_t(p) * nn, *im = complex ? el + total + uint64_t(p) * nn : nullptr;
        if (balance_plane(re, im, zv->data + skip + uint64_t(p) * nn, s.n, scale) != 0) {
            // A NaN or an infinity in the part to be scaled: the scale vector
            // is incomplete and no Z can be built from it.
            plat_free(scale);
            return raise_runtime_error(stack, top + 1, ERR_ARG_NAN);
        }
    }
    plat_free(scale);
    if (complex && !drop_transform_imag(zv, skip + total))
        return raise_runtime_error(stack, top + 1, ERR_NO_MEMORY);
    return top + 1;
}
