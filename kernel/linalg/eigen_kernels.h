// The own kernels of the general eigenproblem, ported from EISPACK onto the
// engine's row-major storage: element (i, j), 1-based, of a matrix with row
// length nm lies at (i-1)*nm + (j-1), so rows and columns keep the engine's
// meaning and nothing is transposed. Complex matrices are two such planes.
// The kernels allocate nothing except where a caller hands them a work row.
#pragma once

#include <cstdint>

// ---- Balancing ------------------------------------------------------------
// B = D^-1 P' A P D in place. 0, or 1 when a NaN or an infinite norm stops
// the scaling (low and igh then unwritten, a and scale as far as they got).
// scale(j) is the power of 2 of index j inside low..igh, the 1-based index
// exchanged with j outside.
int balance_matrix(int64_t nm, int64_t n, double *a, int64_t *low, int64_t *igh, double *scale);
int balance_complex_matrix(int64_t nm, int64_t n, double *ar, double *ai, int64_t *low, int64_t *igh,
                           double *scale);
// The record applied to the rows of z (n rows of m columns, row length nm).
void balance_back_transform(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *scale, int64_t m,
                            double *z);
void balance_back_transform_complex(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *scale,
                                    int64_t m, double *zr, double *zi);

// ---- Orthogonal Hessenberg and real Schur forms ----------------------------
// n is both the row length and the order. `work`, when given, is a row of n
// doubles that lets the reflections walk rows; every element still gets the
// operations of the published loops in their order.
void hessenberg_orthogonal(int64_t n, int64_t low, int64_t igh, double *a, double *ort, double *work = nullptr);
void hessenberg_orthogonal_accumulate(int64_t n, int64_t low, int64_t igh, const double *a, double *ort, double *z,
                                      double *work = nullptr);
// The double-shift QR iteration up to the last root (30n sweeps), without
// back-substitution: h becomes S, z is multiplied by the sweeps. w holds the
// real parts, then the imaginary parts. 0, or 1 when the budget is spent.
int real_schur_qr(int64_t n, int64_t low, int64_t igh, double *h, double *w, double *z);

// ---- Real general eigenproblem ---------------------------------------------
// The interchange vector `perm` has n entries (1-based contents).
// `work`, when given, holds 3n doubles that let the elimination walk rows.
// `lanes` (here and below) narrows the vectors below the widest the
// processor takes, for the tests; 0 takes the widest.
void hessenberg_elim(int64_t nm, int64_t n, int64_t low, int64_t igh, double *a, int64_t *perm,
                     double *work = nullptr, int lanes = 0);
void hessenberg_elim_accumulate(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *a,
                                const int64_t *perm, double *z);
void hessenberg_qr_values(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                          int64_t *ierr);
// `work`, when given, holds hessenberg_qr_work(n) doubles: the sweeps then
// run in chunks of steps and the back-substitution and the final products
// walk rows, every element taking the published operations in their order.
int64_t hessenberg_qr_work(int64_t n);
void hessenberg_qr_vectors(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                           double *z, int64_t *ierr, double *work = nullptr, int lanes = 0);
// Packed real eigenvectors into complex columns (n x n planes, row length n).
void eigvec_unpack_complex(const double *wi, double *zr, double *zi, int64_t n);

// ---- Complex general eigenproblem -----------------------------------------
void hessenberg_unitary(int64_t nm, int64_t n, int64_t low, int64_t igh, double *ar, double *ai, double *ortr,
                        double *orti);
void complex_qr_values(int64_t nm, int64_t n, int64_t low, int64_t igh, double *hr, double *hi, double *wr,
                       double *wi, int64_t *ierr);
// `work`, when given, holds 2n doubles that let the final products walk rows.
void complex_qr_vectors(int64_t nm, int64_t n, int64_t low, int64_t igh, double *ortr, double *orti, double *hr,
                        double *hi, double *wr, double *wi, double *zr, double *zi, int64_t *ierr,
                        double *work = nullptr);
