// The recipe every BLAS and LAPACK call of the engine follows, in this
// order: the caller's shape check, a fast return for empty operands, the
// size check against the libraries' 32-bit integers (37), the workspace
// query, the call, and `info` turned into the engine's numbered error by
// one table.
#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>

#include "kernel/base/base.h"
#include "kernel/linalg/foreign.h"
#include "kernel/platform/platform.h"

// What a positive info means, by the kind of routine that returned it.
enum lapack_family : uint8_t {
    LAPACK_LU,            // DGETRF, ZGETRF, DGESV, DGETRI: 48
    LAPACK_CHOLESKY,      // DPOTRF, ZPOTRF: 121
    LAPACK_EIGENVALUES,   // eigenvalue drivers that fail with 38
    LAPACK_CONVERGENCE,   // eigenvalue and singular-value drivers that fail with 603
    LAPACK_EIGENVECTORS,  // drivers whose eigenvectors fail to converge: 609
};

// The mapping of info: 0 for 0, ERR_INTERNAL_SUPPORT for an illegal
// argument (info < 0), the family's error for a positive info.
int32_t lapack_info_error(lapack_family family, lapack_int info);

// n as a BLAS integer: false when it is negative or beyond 2^31 - 1.
inline bool blas_int_of(int64_t n, blas_int *out) {
    if (n < 0 || n > INT32_MAX)
        return false;
    *out = static_cast<blas_int>(n);
    return true;
}

// The same for several sizes at once; each pointer receives its size.
struct blas_dim {
    int64_t n;
    blas_int *out;
};
inline bool blas_ints_of(std::initializer_list<blas_dim> dims) {
    for (const blas_dim &d : dims)
        if (!blas_int_of(d.n, d.out))
            return false;
    return true;
}

// Runs a LAPACK routine that takes a work array: first the workspace query
// (lwork = -1), then the call with a work array of the optimal length that
// the query left in its first element, truncated to an integer. When that
// array cannot be had and min_lwork is positive, the routine's documented
// minimum is tried once. `routine(work, lwork)` makes the call and returns
// info; `info_out`, when given, receives the info of the last call made.
// Returns 0, ERR_NO_MEMORY, ERR_RESULT_TOO_LARGE (an optimal length beyond
// 32 bits) or the error of the info.
template <class Work = double, class Routine>
int32_t lapack_with_workspace(lapack_family family, lapack_int min_lwork, Routine &&routine,
                              lapack_int *info_out = nullptr) {
    Work query{};
    lapack_int info = routine(&query, lapack_int{-1});
    if (info_out != nullptr)
        *info_out = info;
    if (info != 0)
        return lapack_info_error(family, info);
    const double optimal = std::real(query);
    if (!(optimal < 2147483648.0))
        return ERR_RESULT_TOO_LARGE;
    lapack_int lwork = optimal >= 1.0 ? static_cast<lapack_int>(optimal) : 1;
    auto *work = static_cast<Work *>(plat_malloc(static_cast<size_t>(lwork) * sizeof(Work)));
    if (work == nullptr && min_lwork > 0 && min_lwork < lwork) {
        lwork = min_lwork;
        work = static_cast<Work *>(plat_malloc(static_cast<size_t>(lwork) * sizeof(Work)));
    }
    if (work == nullptr)
        return ERR_NO_MEMORY;
    info = routine(work, lwork);
    plat_free(work);
    if (info_out != nullptr)
        *info_out = info;
    return lapack_info_error(family, info);
}
