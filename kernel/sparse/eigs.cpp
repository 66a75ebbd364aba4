// A few eigenvalues and eigenvectors of a real sparse matrix through
// ARPACK's implicitly restarted Arnoldi method: ARPACK asks for products
// with the matrix by reverse communication and the driver answers with the
// library's sparse product.
#include <cstring>
#include <mutex>

#include "kernel/sparse/foreign.h"
#include "kernel/sparse/sparse_internal.h"

namespace {

// ARPACK keeps an iteration's state in static storage between the calls
// of the loop: one computation at a time in the whole process.
std::mutex arpack_lock;

bool which_known(const char *which) {
    static const char *const known[] = {"LM", "SM", "LR", "SR", "LI", "SI"};
    for (const char *k : known)
        if (which[0] == k[0] && which[1] == k[1])
            return true;
    return false;
}

// The working storage of one computation (doubles unless said otherwise).
struct arnoldi_storage {
    double *block = nullptr;
    int *select = nullptr;
    double *resid, *workd, *workl, *v, *d, *workev;
    ~arnoldi_storage() {
        spm_free(block);
        spm_free(select);
    }
    bool make(size_t n, size_t ncv, size_t lworkl) {
        const size_t sizes[] = {n, 3 * n, lworkl, n * (ncv + 1) * 2, 6 * (ncv + 1), 3 * ncv};
        size_t total = 0;
        for (size_t s : sizes)
            total += s;
        block = static_cast<double *>(spm_calloc(total, sizeof(double)));
        select = static_cast<int *>(spm_calloc(ncv, sizeof(int)));
        if (block == nullptr || select == nullptr)
            return false;
        double *at = block;
        double **parts[] = {&resid, &workd, &workl, &v, &d, &workev};
        for (int k = 0; k < 6; ++k) {
            *parts[k] = at;
            at += sizes[k];
        }
        return true;
    }
};

// The eigenvectors of the converged Ritz values into the caller's n x nev
// complex matrix (row by row, real parts first). A conjugate pair's vector
// is stored as two columns of v, written at its second member.
void write_vectors(int n, int nev, int nconv, const double *v, const double *di, double *vectors) {
    double *re = vectors, *im = vectors + size_t(n) * size_t(nev);
    auto column = [&](int j) { return v + size_t(j - 1) * size_t(n); };  // one-based
    auto put = [&](int c, const double *x, const double *y, double sign) {  // zero-based c
        for (int i = 0; i < n; ++i) {
            re[size_t(i) * nev + c] = x[i];
            im[size_t(i) * nev + c] = y != nullptr ? sign * y[i] : 0.0;
        }
    };
    bool first_of_pair = false;
    for (int j = 1; j <= nconv; ++j) {
        if (di[j - 1] == 0.0) {
            first_of_pair = false;
            if (j <= nev)
                put(j - 1, column(j), nullptr, 0.0);
            continue;
        }
        if (!first_of_pair) {
            first_of_pair = true;
            continue;
        }
        first_of_pair = false;
        if (j <= nev) {
            put(j - 2, column(j - 1), column(j), 1.0);
            put(j - 1, column(j - 1), column(j), -1.0);
        } else if (j == nev + 1) {
            put(j - 2, column(j - 1), column(j), 1.0);
        }
    }
}

}  // namespace

int sp_eigs(int n, int nev, int ncv, double tol, int maxit, const char *which, const sparse_matrix *a,
            double *values, double *vectors) {
    if (a == nullptr || values == nullptr || vectors == nullptr || which == nullptr)
        return SPM_MISSING;
    const char code[3] = {which[0], which[0] != '\0' ? which[1] : '\0', '\0'};
    // ARPACK's own argument checks, in its order, made before anything is
    // allocated: the sizes below then stay within n x (n + 1).
    if (n <= 0)
        return SPM_LAPACK_EIGENVALUES;
    if (nev <= 0)
        return SPM_EIGS_COUNT;
    if (ncv <= nev + 1 || ncv > n)
        return SPM_EIGS_NCV;
    if (maxit <= 0)
        return SPM_LAPACK_EIGENVALUES;
    if (!which_known(code))
        return SPM_EIGS_WHICH;
    if (a->rows != uint64_t(n) || a->cols != uint64_t(n) || spm_is_complex(a))
        return SPM_NOT_CONFORMABLE;
    if (int64_t(3) * ncv * (ncv + 2) > INT32_MAX)
        return SPM_NO_MEMORY;
    const int lworkl = 3 * ncv * (ncv + 2);
    arnoldi_storage w;
    if (!w.make(size_t(n), size_t(ncv), size_t(lworkl)))
        return SPM_NO_MEMORY;
    int iparam[11] = {}, ipntr[14] = {};
    iparam[0] = 1;      // exact shifts
    iparam[2] = maxit;
    iparam[6] = 1;      // regular mode: the operator is A
    int ido = 0, info = 0;
    double *dr = w.d, *di = w.d + ncv;

    std::lock_guard<std::mutex> hold(arpack_lock);
    int product = SPM_OK;
    for (;;) {
        dnaupd_c(&ido, "I", n, code, nev, tol, w.resid, ncv, w.v, n, iparam, ipntr, w.workd, w.workl, lworkl, &info);
        if (ido != -1 && ido != 1)
            break;
        const double *x = w.workd + (ipntr[0] - 1);
        double *y = w.workd + (ipntr[1] - 1);
        std::memset(y, 0, size_t(n) * sizeof(double));
        if ((product = spm_mv(SPM_NO_TRANS, 1.0, a, x, y)) != SPM_OK)
            return product;
    }
    switch (info) {
    case 0:
    case 1: break;
    case 3: return SPM_ARNOLDI_SHIFT;
    case -2: return SPM_EIGS_COUNT;
    case -3: return SPM_EIGS_NCV;
    case -5: return SPM_EIGS_WHICH;
    default: return SPM_LAPACK_EIGENVALUES;  // -8, and what no row names
    }
    dneupd_c(1, "A", w.select, dr, di, w.v, n, 0.0, 0.0, w.workev, "I", n, code, nev, tol, w.resid, ncv, w.v, n,
             iparam, ipntr, w.workd, w.workl, lworkl, &info);
    switch (info) {
    case 0: break;
    case 1: return SPM_DNEUPD;
    case -14: return SPM_EIGS_TOLERANCE;
    default: return SPM_LAPACK_EIGENVALUES;  // -8, and what no row names
    }
    write_vectors(n, nev, iparam[4], w.v, di, vectors);
    for (int k = 0; k < nev; ++k) {
        values[k] = dr[k];
        values[nev + k] = di[k];
    }
    return SPM_OK;
}
