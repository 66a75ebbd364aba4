// The mathematical built-ins that work element by element: the elementary
// functions, the complex-domain functions (asin, acos, ln, log, sqrt), the
// number-class tests and missing-value conversions, the gamma family and the
// Bessel functions, with the scalar kernels behind them, which the
// distribution functions share.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// ---- Scalar kernels ---------------------------------------------------------
// Plain functions of doubles; none reports an error.

// ln(1 + v), summed as a series for |v| <= 0.01.
double log1p_series(double v);
// ln Γ(x) by Stirling's series after raising x to at least 9; -1 for x < 0,
// +inf for x = 0 and x > 2.55e305.
double log_gamma(double x);
// Γ(x) by the six-term Lanczos series. x <= 0 sets *err to 1 and gives x;
// above 169 the series is taken in logarithms (finite up to about 171.62,
// then the largest double).
double gamma_lanczos(double x, int32_t *err);
// The Box-Cox transform (x^λ - 1)/λ; the missing value for a NaN operand
// or x <= 0 (x not 1).
double boxcox_value(double x, double lambda);
// ψ(x) and ψ'(x); the missing value for x <= 0.
double digamma_kernel(double x);
double trigamma_kernel(double x);
// Complex arcsine (Hull, Fairgrieve and Tang) of x + iy.
void casin_kernel(double x, double y, double *re, double *im);

// Bessel functions of integer order. The recurrences of the order-n forms
// poll the run's stop request: on a request they set *stopped and give 0.
double bessel_j0(double x);
double bessel_j1(double x);
double bessel_y0(double x);  // x > 0
double bessel_y1(double x);  // x > 0
double bessel_jn(int64_t n, double x, bool *stopped);  // n >= 2
double bessel_yn(int64_t n, double x, bool *stopped);  // n >= 2, x > 0

// ---- Handlers ---------------------------------------------------------------

// Elementary functions.
int32_t intr_sin(run_ctx &ctx, int32_t top);
int32_t intr_cos(run_ctx &ctx, int32_t top);
int32_t intr_tan(run_ctx &ctx, int32_t top);
int32_t intr_atan(run_ctx &ctx, int32_t top);
int32_t intr_exp(run_ctx &ctx, int32_t top);
int32_t intr_abs(run_ctx &ctx, int32_t top);
int32_t intr_trunc(run_ctx &ctx, int32_t top);  // trunc and fix
int32_t intr_floor(run_ctx &ctx, int32_t top);  // floor and int
int32_t intr_round(run_ctx &ctx, int32_t top);  // round and cint
int32_t intr_ceil(run_ctx &ctx, int32_t top);
int32_t intr_conj(run_ctx &ctx, int32_t top);
int32_t intr_real(run_ctx &ctx, int32_t top);
int32_t intr_imag(run_ctx &ctx, int32_t top);
int32_t intr_atan2(run_ctx &ctx, int32_t top);
int32_t intr_fmod(run_ctx &ctx, int32_t top);
int32_t intr_boxcox(run_ctx &ctx, int32_t top);

// Complex-domain functions.
int32_t intr_asin(run_ctx &ctx, int32_t top);
int32_t intr_acos(run_ctx &ctx, int32_t top);
int32_t intr_ln(run_ctx &ctx, int32_t top);
int32_t intr_log(run_ctx &ctx, int32_t top);
int32_t intr_sqrt(run_ctx &ctx, int32_t top);

// Number-class tests and missing-value conversions.
int32_t intr_isinfnanmiss(run_ctx &ctx, int32_t top);
int32_t intr_ismiss(run_ctx &ctx, int32_t top);
int32_t intr_isden(run_ctx &ctx, int32_t top);
int32_t intr_dentozero(run_ctx &ctx, int32_t top);
int32_t intr_iscplx(run_ctx &ctx, int32_t top);
int32_t intr_hasimag(run_ctx &ctx, int32_t top);
int32_t intr_scalmiss(run_ctx &ctx, int32_t top);
int32_t intr_scalinfnanmiss(run_ctx &ctx, int32_t top);
int32_t intr_scalerr(run_ctx &ctx, int32_t top);
int32_t intr_miss(run_ctx &ctx, int32_t top);
int32_t intr_missrv(run_ctx &ctx, int32_t top);

// Gamma family.
int32_t intr_gamma(run_ctx &ctx, int32_t top);
int32_t intr_lngamma(run_ctx &ctx, int32_t top);
int32_t intr_digamma(run_ctx &ctx, int32_t top);
int32_t intr_trigamma(run_ctx &ctx, int32_t top);

// Bessel functions.
int32_t intr_besselj(run_ctx &ctx, int32_t top);
int32_t intr_bessely(run_ctx &ctx, int32_t top);
