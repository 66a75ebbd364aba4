// The complex half of the SuperLU bridge: conversion of complex handles and
// the direct solve behind right division by a complex sparse matrix.
#include <superlu/slu_zdefs.h>

#include "kernel/sparse/slu_interface.h"

// Converts a complex handle to SuperLU's compressed-column form. out->Store is cleared first and
// tested after the create call, which is how a failed allocation inside SuperLU shows up. On
// success the arrays in a belong to out; on failure they are freed here.
int sp_to_slu_matrix_z(sparse_matrix *h, SuperMatrix *out) {
    out->Store = nullptr;
    spm_ccs_arrays a;
    const int status = spm_ccs_of(h, &a);
    if (status != SPM_OK)
        return status;
    zCreate_CompCol_Matrix(out, a.nrows, a.ncols, a.nnz, reinterpret_cast<doublecomplex *>(a.values), a.rowind,
                           a.colptr, SLU_NC, SLU_Z, SLU_GE);
    if (out->Store == nullptr) {
        spm_ccs_free(&a);
        return SPM_NO_MEMORY;
    }
    return SPM_OK;
}

int sp_lu_solve_z(sparse_matrix *a, double *b_re, double *b_im, uint64_t nrhs) {
    int status = sp_lu_check(a, true, nrhs);
    if (status != SPM_OK)
        return status;
    const int n = int(a->rows);
    if (n == 0 || nrhs == 0)
        return SPM_OK;
    if (b_re == nullptr || b_im == nullptr)
        return SPM_NO_ARRAY;
    const size_t count = size_t(n) * size_t(nrhs);
    if (count > SIZE_MAX / sizeof(doublecomplex))
        return SPM_NO_MEMORY;
    // SuperLU wants each complex number as one re, im pair, so the two separate arrays are
    // interleaved into a block of n * nrhs pairs.
    auto *b = static_cast<doublecomplex *>(spm_malloc(count * sizeof(doublecomplex)));
    if (b == nullptr)
        return SPM_NO_MEMORY;
    for (size_t k = 0; k < count; ++k)
        b[k] = doublecomplex{b_re[k], b_im[k]};
    superlu_options_t options;
    sp_slu_options(a, &options);
    SuperMatrix A{}, L{}, U{}, B{};
    if ((status = sp_to_slu_matrix_z(a, &A)) != SPM_OK) {
        spm_free(b);
        return status;
    }
    if (sp_slu_empty_line(&A)) {
        spm_free(b);
        sp_slu_matrix_free(&A);
        return SPM_SINGULAR;
    }
    int *perm_c = static_cast<int *>(spm_malloc(size_t(n) * sizeof(int)));
    int *perm_r = static_cast<int *>(spm_malloc(size_t(n) * sizeof(int)));
    int info = 0;
    if (perm_c == nullptr || perm_r == nullptr) {
        info = -1;
        status = SPM_NO_MEMORY;
    } else {
        // B wraps b without copying it, column by column with n values each, and zgssv overwrites
        // it with the solution.
        zCreate_Dense_Matrix(&B, n, int(nrhs), b, n, SLU_DN, SLU_Z, SLU_GE);
        SuperLUStat_t stat;
        StatInit(&stat);
        zgssv(&options, &A, perm_c, perm_r, &L, &U, &B, &stat, &info);
        StatFree(&stat);
        // An info from 1 to n marks a zero pivot found after L and U were built; above n memory
        // ran out, below 0 an argument was bad.
        if (info >= 0 && info <= n)
            sp_slu_factors_free(&L, &U);
        // Frees the wrapper only, because b is still read below.
        Destroy_SuperMatrix_Store(&B);
        status = sp_slu_status(info, n);
    }
    // The caller's arrays change only on success.
    if (status == SPM_OK) {
        for (size_t k = 0; k < count; ++k) {
            b_re[k] = b[k].r;
            b_im[k] = b[k].i;
        }
    }
    spm_free(perm_c);
    spm_free(perm_r);
    spm_free(b);
    sp_slu_matrix_free(&A);
    return status;
}
