// The real symmetric kernels on a transposed (column-major) block: the same
// operations in the same order as symmetric_tridiag,
// symmetric_tridiag_vectors and tridiag_ql_vectors, with every matrix read
// and written as its transpose, so that their column walks are contiguous.
#pragma once

#include <cstdint>

void symmetric_tridiag_transposed(int64_t nm, int64_t n, double *at, double *d, double *e, double *e2);
void symmetric_tridiag_vectors_transposed(int64_t nm, int64_t n, const double *at, double *d, double *e, double *zt);
void tridiag_ql_vectors_transposed(int64_t nm, int64_t n, double *d, double *e, double *zt, int64_t *ierr);
