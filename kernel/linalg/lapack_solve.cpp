// The LU, square-solve and normal-equation routines of LAPACK as the
// engine calls them, each through the bridge's recipe: empty fast return,
// 32-bit size check, workspace query, call, info mapped in one table.
#include <cmath>
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"

// Solves for one right-hand side. LAPACK works in place: a is overwritten by its LU factors, b by
// the solution, and the caller's pivots must have room for n entries. An order too large for
// LAPACK's integer and a zero pivot both come back as -2, so the caller can't tell them apart.
int solve_dgesv(double *a, double *b, int64_t n, int32_t *pivots) {
    blas_int bn;
    if (!blas_int_of(n, &bn))
        return -2;
    const lapack_int info = LAPACKE_dgesv_work(LAPACK_COL_MAJOR, bn, 1, a, bn, pivots, b, bn);
    return info == 0 ? 0 : -2;
}

// Solves for k right-hand sides and takes the determinant from the same factorisation. *det is
// written even when the solve fails on a zero pivot, but stays untouched on the two early returns.
int32_t lapack_dgesv_det(double *a, double *b, int64_t n, int64_t k, double *det) {
    blas_int bn, bk;
    if (!blas_ints_of({{n, &bn}, {k, &bk}}))
        return ERR_RESULT_TOO_LARGE;
    auto *ipiv = static_cast<lapack_int *>(plat_malloc(size_t(n) * sizeof(lapack_int)));
    if (ipiv == nullptr)
        return ERR_NO_MEMORY;
    const lapack_int info = LAPACKE_dgesv_work(LAPACK_COL_MAJOR, bn, bk, a, bn, ipiv, b, bn);
    double d = 1.0;
    // L has a unit diagonal, so the product of U's diagonal is the determinant up to sign; a
    // singular matrix gives 0.
    for (int64_t i = 0; i < n; ++i)
        d = d * a[i * n + i];
    // Pivots are 1-based, and each entry other than i + 1 records one row swap, which flips the
    // sign. With n = 3 and pivots 3, 3, 3, rows 0 and 1 each count a swap and the sign ends as it
    // began.
    for (int64_t i = 0; i < n; ++i)
        if (ipiv[i] != i + 1)
            d = -d;
    plat_free(ipiv);
    *det = d;
    return lapack_info_error(LAPACK_LU, info);
}

int32_t lapack_zgesv(double *a_pairs, double *b_pairs, int64_t n, int64_t p) {
    blas_int bn, bp;
    if (!blas_ints_of({{n, &bn}, {p, &bp}}))
        return ERR_RESULT_TOO_LARGE;
    auto *ipiv = static_cast<lapack_int *>(plat_malloc(size_t(n) * sizeof(lapack_int)));
    if (ipiv == nullptr)
        return ERR_NO_MEMORY;
    const lapack_int info =
        LAPACKE_zgesv_work(LAPACK_COL_MAJOR, bn, bp, reinterpret_cast<lapack_complex_double *>(a_pairs), bn, ipiv,
                           reinterpret_cast<lapack_complex_double *>(b_pairs), bn);
    plat_free(ipiv);
    return lapack_info_error(LAPACK_LU, info);
}

// Leaves the packed L and U in a and the 1-based pivots in the caller's ipiv. For complex, a holds
// interleaved pairs, not split planes.
int32_t lapack_getrf(double *a, int64_t n, int32_t *ipiv, bool complex) {
    blas_int bn;
    if (!blas_int_of(n, &bn))
        return ERR_RESULT_TOO_LARGE;
    const lapack_int info =
        complex ? LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, bn, bn, reinterpret_cast<lapack_complex_double *>(a), bn, ipiv)
                : LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, bn, bn, a, bn, ipiv);
    return lapack_info_error(LAPACK_LU, info);
}

// Inverts data in place through a column-major copy and leaves the determinant in es as a side
// result.
int32_t inv_lapack(exec_state *es, double *data, int64_t n) {
    blas_int bn;
    if (!blas_int_of(n, &bn))
        return ERR_RESULT_TOO_LARGE;
    uint64_t words;
    if (linalg_result_words(n, n, false, &words) != 0)
        return ERR_RESULT_TOO_LARGE;
    auto *ipiv = static_cast<lapack_int *>(plat_malloc(size_t(n) * sizeof(lapack_int)));
    auto *a = static_cast<double *>(plat_malloc(size_t(words) * sizeof(double)));
    if (ipiv == nullptr || a == nullptr) {
        plat_free(ipiv);
        plat_free(a);
        return ERR_NO_MEMORY;
    }
    linalg_copy_transposed(data, n, n, a);
    LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, bn, bn, a, bn, ipiv);
    double d = 1.0;
    for (int64_t i = 0; i < n; ++i)
        d = d * a[i * n + i];
    for (int64_t i = 0; i < n; ++i)
        if (ipiv[i] != i + 1)
            d = -d;
    // Stored before the inversion, so a singular matrix still records its determinant of 0.
    es->det_is_complex = 0;
    es->det_re = d;
    // DGETRI runs whatever DGETRF found; its own info decides.
    const int32_t err = lapack_with_workspace(LAPACK_LU, bn, [&](double *work, lapack_int lwork) {
        return LAPACKE_dgetri_work(LAPACK_COL_MAJOR, bn, a, bn, ipiv, work, lwork);
    });
    // Copied back whatever err says: after a failure data no longer holds the input, nor an
    // inverse.
    linalg_copy_transposed(a, n, n, data);
    plat_free(ipiv);
    plat_free(a);
    return err;
}

// g becomes its Cholesky factor and rhs the solution. As g = U'U, the determinant is the squared
// product of U's diagonal: diagonal 2, 3 gives 6, then 36. *det is meaningful only when 0 is
// returned.
int32_t lapack_dposv(double *g, double *rhs, int64_t n, int64_t p, double *det) {
    blas_int bn, bp;
    if (!blas_ints_of({{n, &bn}, {p, &bp}}))
        return ERR_RESULT_TOO_LARGE;
    const lapack_int info = LAPACKE_dposv_work(LAPACK_COL_MAJOR, 'U', bn, bp, g, bn, rhs, bn);
    double d = 1.0;
    for (int64_t i = 0; i < n; ++i)
        d = d * g[i * n + i];
    *det = d * d;
    return lapack_info_error(LAPACK_CHOLESKY, info);
}

// Only the upper triangle in column-major order is read, which is the lower one of a row-major
// block.
int32_t lapack_zposv(double *g_pairs, double *h_pairs, int64_t n, int64_t p) {
    blas_int bn, bp;
    if (!blas_ints_of({{n, &bn}, {p, &bp}}))
        return ERR_RESULT_TOO_LARGE;
    const lapack_int info =
        LAPACKE_zposv_work(LAPACK_COL_MAJOR, 'U', bn, bp, reinterpret_cast<lapack_complex_double *>(g_pairs), bn,
                           reinterpret_cast<lapack_complex_double *>(h_pairs), bn);
    return lapack_info_error(LAPACK_CHOLESKY, info);
}
