// The bridge to SuperLU, shared by its real (slu_interface.cpp) and complex
// (zlu_interface.cpp) halves: conversions of handles into SuperLU's
// compressed-column records, the options, and the factor-only driver.
#pragma once

#include <superlu/slu_util.h>

#include "kernel/sparse/factor_internal.h"

// A handle as a SuperLU compressed-column matrix (SLU_D or SLU_Z, SLU_GE)
// over arrays of the library's heap; released with sp_slu_matrix_free.
// Triangular and Hermitian kinds go through a general copy first. 0, 7
// beyond the int range, or 25.
int sp_to_slu_matrix(sparse_matrix *h, SuperMatrix *out);
int sp_to_slu_matrix_z(sparse_matrix *h, SuperMatrix *out);
void sp_slu_matrix_free(SuperMatrix *m);

// The checks of the solves before SuperLU sees anything (so that its own
// refusal, which reports through the BLAS error routine, is never
// reached): 1 missing, 22 not valid, 4 or 10 the wrong field, 7 beyond the
// int range, 41 not square.
int sp_lu_check(const sparse_matrix *a, bool complex, uint64_t nrhs);

// Whether a converted matrix has a row or a column without stored
// entries. SuperLU's pivot search writes outside its arrays when a column
// has no candidate rows, so such matrices are singular before it sees them.
bool sp_slu_empty_line(const SuperMatrix *m);

// SuperLU's defaults; for a symmetric handle the symmetric mode, the
// minimum-degree order of A' + A and the pivot threshold 0.001.
void sp_slu_options(const sparse_matrix *h, superlu_options_t *options);

// The status of a SuperLU info: 0, 25 for its memory failure, 41 else.
inline int sp_slu_status(int info, int ncols) {
    if (info == 0)
        return SPM_OK;
    return info > ncols + 1 ? SPM_NO_MEMORY : SPM_SINGULAR;
}

// Releases what a SuperLU factorisation left in L and U (nothing for
// records it never filled).
void sp_slu_factors_free(SuperMatrix *l, SuperMatrix *u);

// dgssv without the right-hand side and the solve: Pr A Pc = L U.
void dgssv_lufactor(superlu_options_t *options, SuperMatrix *a, int *perm_c, int *perm_r, SuperMatrix *l,
                    SuperMatrix *u, SuperLUStat_t *stat, int *info);

// L' = Pr' L and U' = U Pc' as new valid real handles, A = L' U'; every
// row of U' sorted by column. 0, 25, or 22 for a supernodal factor whose
// diagonal blocks are not laid out as SuperLU lays them out.
int sp_from_slu_factors(sparse_matrix **out_l, SuperMatrix *l, sparse_matrix **out_u, SuperMatrix *u, int mode,
                        const int *perm_r, const int *perm_c);
