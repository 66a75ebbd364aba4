// Orthogonal reduction to upper Hessenberg form (EISPACK ORTHES, ORTRAN)
// and the built-ins hess and schur. On row-major storage the published
// column sums are strided; with a work row the sums of all columns are
// carried side by side while the rows are walked, each sum still taken over
// its elements in the published order.
#include <cmath>
#include <cstring>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

// Reduces a real square matrix to upper Hessenberg form by Householder reflections and builds the
// orthogonal matrix that goes with it. hessenberg_orthogonal leaves each reflection vector split
// in two: its first component in ort, the rest in a below the subdiagonal.
// hessenberg_orthogonal_accumulate needs both parts untouched, so hessenberg_builtin clears that
// part of a last, after the accumulation and, for schur, the QR iteration. The macros take 1-based
// indices and expect n in scope.
#define A(i, j) a[((i) - 1) * n + ((j) - 1)]
#define Z(i, j) z[((i) - 1) * n + ((j) - 1)]

void hessenberg_orthogonal(int64_t n, int64_t low, int64_t igh, double *a, double *ort, double *work) {
    for (int64_t m = low + 1; m <= igh - 1; ++m) {
        double h = 0.0, scale = 0.0;
        ort[m - 1] = 0.0;
        for (int64_t i = m; i <= igh; ++i)
            scale = scale + std::fabs(A(i, m - 1));
        // The column is already zero from row m down. A(m, m - 1) stays 0, which tells the
        // accumulation to skip this step too.
        if (scale == 0.0)
            continue;
        for (int64_t i = igh; i >= m; --i) {
            ort[i - 1] = A(i, m - 1) / scale;
            h = h + ort[i - 1] * ort[i - 1];
        }
        // g takes the sign opposite to ort[m - 1], so the subtraction below adds magnitudes and
        // cannot cancel. For a column (3, 4): scale 7, h = 25/49, g = -5/7, then h = 40/49 and the
        // first component becomes 8/7.
        const double g = ort[m - 1] >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        h = h - ort[m - 1] * g;
        ort[m - 1] = ort[m - 1] - g;
        // (I - u u'/h) A
        if (work != nullptr) {
            double *f = work - 1;  // f[j], 1-based
            for (int64_t j = m; j <= n; ++j)
                f[j] = 0.0;
            for (int64_t i = igh; i >= m; --i) {
                const double o = ort[i - 1];
                const double *row = &A(i, 1) - 1;
                for (int64_t j = m; j <= n; ++j)
                    f[j] = f[j] + o * row[j];
            }
            for (int64_t j = m; j <= n; ++j)
                f[j] = f[j] / h;
            // Column m - 1 is left out of the update, so its entries below row m still hold the
            // unscaled tail of the vector for the accumulation.
            for (int64_t i = m; i <= igh; ++i) {
                const double o = ort[i - 1];
                double *row = &A(i, 1) - 1;
                for (int64_t j = m; j <= n; ++j)
                    row[j] = row[j] - f[j] * o;
            }
        } else {
            for (int64_t j = m; j <= n; ++j) {
                double f = 0.0;
                for (int64_t i = igh; i >= m; --i)
                    f = f + ort[i - 1] * A(i, j);
                f = f / h;
                for (int64_t i = m; i <= igh; ++i)
                    A(i, j) = A(i, j) - f * ort[i - 1];
            }
        }
        // (I - u u'/h) A (I - u u'/h): rows are contiguous already.
        for (int64_t i = 1; i <= igh; ++i) {
            double f = 0.0;
            for (int64_t j = igh; j >= m; --j)
                f = f + ort[j - 1] * A(i, j);
            f = f / h;
            for (int64_t j = m; j <= igh; ++j)
                A(i, j) = A(i, j) - f * ort[j - 1];
        }
        // Undo the scaling so that the first component matches the unscaled tail kept in a. In the
        // example above ort[m - 1] becomes 8 and the new subdiagonal element -5.
        ort[m - 1] = scale * ort[m - 1];
        A(m, m - 1) = scale * g;
    }
}

void hessenberg_orthogonal_accumulate(int64_t n, int64_t low, int64_t igh, const double *a, double *ort, double *z,
                                      double *work) {
    fill_identity(z, n);
    // Going from the last reflection to the first, each one touches just rows and columns mp to
    // igh, as the rest of z is still the identity there.
    for (int64_t mp = igh - 1; mp >= low + 1; --mp) {
        if (A(mp, mp - 1) == 0.0)
            continue;
        // Overwrites components of reflections already applied; ort[mp - 1] still holds the value
        // the reduction left.
        for (int64_t i = mp + 1; i <= igh; ++i)
            ort[i - 1] = A(i, mp - 1);
        const double divisor = A(mp, mp - 1);
        if (work != nullptr) {
            double *g = work - 1;
            for (int64_t j = mp; j <= igh; ++j)
                g[j] = 0.0;
            for (int64_t i = mp; i <= igh; ++i) {
                const double o = ort[i - 1];
                const double *row = &Z(i, 1) - 1;
                for (int64_t j = mp; j <= igh; ++j)
                    g[j] = g[j] + o * row[j];
            }
            // The product of the two divisors is -h in unscaled terms (8 times -5 is -40), hence
            // the plus sign in the update below. Dividing twice avoids forming that product, which
            // could underflow.
            for (int64_t j = mp; j <= igh; ++j)
                g[j] = (g[j] / ort[mp - 1]) / divisor;
            for (int64_t i = mp; i <= igh; ++i) {
                const double o = ort[i - 1];
                double *row = &Z(i, 1) - 1;
                for (int64_t j = mp; j <= igh; ++j)
                    row[j] = row[j] + g[j] * o;
            }
        } else {
            for (int64_t j = mp; j <= igh; ++j) {
                double g = 0.0;
                for (int64_t i = mp; i <= igh; ++i)
                    g = g + ort[i - 1] * Z(i, j);
                g = (g / ort[mp - 1]) / divisor;
                for (int64_t i = mp; i <= igh; ++i)
                    Z(i, j) = Z(i, j) + g * ort[i - 1];
            }
        }
    }
}

#undef A
#undef Z

namespace {

// hess and schur: the reduction, for schur the QR iteration, and the
// elements below the first subdiagonal cleared.
int32_t hessenberg_builtin(run_ctx &ctx, int32_t top, bool schur) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *x = &stack[top];
    matdesc *zv = &stack[top + 1];
    *zv = matdesc{};
    zv->flags = FLAGS_STACK_SCALAR;
    if (const int32_t err = linalg_matrix_arg(x))
        return raise_runtime_error(stack, top, err);
    if (x->rows != x->cols)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    if (const int32_t err = linalg_make_real(ctx.es, x))
        return raise_runtime_error(stack, top, err);
    // The reduction overwrites x->data in place, so the block must belong to x first.
    if (const int32_t err = linalg_make_owned(x))
        return raise_runtime_error(stack, top, err);
    const int64_t n = x->rows;
    double *zblock = linalg_alloc(x->words);
    // The Householder vector (schur: the eigenvalues) and a work row.
    double *work = linalg_alloc(uint64_t(schur ? 2 * n : n) + uint64_t(n));
    if (zblock == nullptr || work == nullptr) {
        plat_free(zblock);
        plat_free(work);
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    *zv = *x;
    zv->data = zblock;
    // The work row starts behind the vector: for schur with n = 3, work has 9 doubles and row is
    // its last 3.
    double *a = x->data, *row = work + (schur ? 2 * n : n);
    hessenberg_orthogonal(n, 1, n, a, work, row);
    hessenberg_orthogonal_accumulate(n, 1, n, a, work, zblock, row);
    if (schur && real_schur_qr(n, 1, n, a, work, zblock) != 0) {
        plat_free(work);
        // Raised one slot higher than the errors above, since the second slot now holds zblock.
        return raise_runtime_error(stack, top + 1, ERR_EIGENVALUES);
    }
    plat_free(work);
    // Row i has i - 2 elements left of its subdiagonal, so row 3 clears one and row 4 two. The
    // subdiagonal itself stays.
    for (int64_t i = 3; i <= n; ++i)
        std::memset(a + (i - 1) * n, 0, size_t(i - 2) * sizeof(double));
    return top + 1;
}

}  // namespace

int32_t intr_hess(run_ctx &ctx, int32_t top) { return hessenberg_builtin(ctx, top, false); }
int32_t intr_schur(run_ctx &ctx, int32_t top) { return hessenberg_builtin(ctx, top, true); }
