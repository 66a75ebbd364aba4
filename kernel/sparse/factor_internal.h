// What the direct factorisations share: compressed-column copies of a
// handle with 32-bit indices, built in one counting pass (rows ascend
// within every column), and the checks of the int range the factorisation
// libraries work in.
#pragma once

#include <climits>
#include <cstdint>

#include "kernel/sparse/sparse_internal.h"

// Compressed columns: ncols + 1 column starts, then the row numbers and
// the values of every column in turn (interleaved real and imaginary parts
// for complex values). The three arrays come from the library's heap.
struct spm_ccs_arrays {
    int nrows = 0;
    int ncols = 0;
    int nnz = 0;
    int *colptr = nullptr;
    int *rowind = nullptr;
    double *values = nullptr;
};
void spm_ccs_free(spm_ccs_arrays *a);

// Whether a handle's dimensions and stored entries fit the 32-bit indices
// of the compressed-column forms.
inline bool spm_fits_int(const sparse_matrix *h) {
    const uint64_t total = h->row_store != nullptr ? h->row_store->total : 0;
    return h->rows <= uint64_t(INT_MAX) && h->cols <= uint64_t(INT_MAX) && total <= uint64_t(INT_MAX);
}

// The matrix a general or symmetric handle (real or complex) describes, as
// compressed columns. A general handle gives its stored entries, rows
// ascending in every column. A symmetric one gives the whole matrix: column
// c holds the stored entries (i, c), then its diagonal value (zeros
// included), then the mirrors (j, c) of the entries (c, j), no conjugation.
// Other kinds are the caller's to turn into a general copy first. 0, 7
// when the count passes the int range, or 25.
int spm_to_ccs_arrays(const sparse_matrix *h, spm_ccs_arrays *out);

// spm_to_ccs_arrays of any kind of handle: a triangular or Hermitian one
// through a general copy, freed again.
int spm_ccs_of(sparse_matrix *h, spm_ccs_arrays *out);
