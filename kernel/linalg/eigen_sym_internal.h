// The real symmetric kernels on a transposed (column-major) block: the same
// operations in the same order as symmetric_tridiag,
// symmetric_tridiag_vectors and tridiag_ql_vectors, with every matrix read
// and written as its transpose, so that their column walks are contiguous.
// `lanes` is the vector width in doubles here and below (see lanes.h; cut
// to the widest the processor takes); the bits depend on it in no way.
// `work` holds n doubles.
#pragma once

#include <cstdint>

void symmetric_tridiag_transposed(int64_t nm, int64_t n, double *at, double *d, double *e, double *e2, double *work,
                                  int lanes);
void symmetric_tridiag_vectors_transposed(int64_t nm, int64_t n, const double *at, double *d, double *e, double *zt,
                                          double *work, int lanes);
void tridiag_ql_vectors_transposed(int64_t nm, int64_t n, double *d, double *e, double *zt, int64_t *ierr, int lanes);

// hermitian_tridiag with vectors of `lanes` doubles.
void hermitian_tridiag_lanes(int64_t nm, int64_t n, double *ar, double *ai, double *d, double *e, double *e2,
                             double *tau, int lanes);
