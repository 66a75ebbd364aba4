// The sparse library's door to ARPACK: the C binding of its double
// precision nonsymmetric routines (ARPACK-ng), scalars by value, no hidden
// string lengths, 32-bit integers, column-major arrays and one-based
// pointers into the work arrays. No other file declares them.
#pragma once

extern "C" {
void dnaupd_c(int *ido, const char *bmat, int n, const char *which, int nev, double tol, double *resid, int ncv,
              double *v, int ldv, int *iparam, int *ipntr, double *workd, double *workl, int lworkl, int *info);
void dneupd_c(int rvec, const char *howmny, const int *select, double *dr, double *di, double *z, int ldz,
              double sigmar, double sigmai, double *workev, const char *bmat, int n, const char *which, int nev,
              double tol, double *resid, int ncv, double *v, int ldv, int *iparam, int *ipntr, double *workd,
              double *workl, int lworkl, int *info);
}
