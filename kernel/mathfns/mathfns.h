// The mathematical built-ins that work element by element: the elementary
// functions, the complex-domain functions (asin, acos, ln, log, sqrt), the
// number-class tests and missing-value conversions, the gamma family and the
// Bessel functions, the single-parameter distributions (cdftc, cdftci,
// cdfgam, cdfchic), with the scalar kernels behind them, which the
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
// The standard normal lower (upper = 0) or upper tail, clamped to [0, 1].
double normal_tail_prob(double x, int upper);
// The tail as cdfn and cdfnc give it: NaNs unchanged, every other result
// within [2.2250738585072014e-308, 0.9999999999999998].
double normal_cdf_value(double x, int upper);
// The lower tail's inverse, within [-37.5, 8.125890664701906].
double normal_quantile(double p);
// normal_quantile over count elements in place; quiet NaNs stay. 0 as soon
// as an element lies outside [0, 1] (those before it already replaced).
int normal_quantile_values(double *data, int64_t count);
// The standard normal density of each element in place; missing values
// stay, and every |x| beyond 37.5 gives 1.7e-306. Returns 1.
int32_t normal_density_fill(double *values, uint64_t n);
// erf, erfc and their inverses to within a few ulps; NaNs pass through.
// erfinv(+-1) and erfcinv(0), erfcinv(2) are infinite.
double erf_value(double x);
double erfc_value(double x);
double erfinv_value(double x);   // -1 <= x <= 1
double erfcinv_value(double y);  // 0 <= y <= 2
// Owen's T function T(h, a) by Simpson's rule (to about 1e-9), and the
// error function and normal cdf of the trivariate routines (a short
// Chebyshev series, to about 1e-9).
double owens_t(double h, double a);
double erf_cheb(double x);
double normal_cdf_erf(double x);
// P(X <= h, Y <= k) for a standard bivariate normal pair with correlation
// rho: -1 for |rho| > 1, NaNs pass through, results within
// [2.220446049250313e-16, 0.9999999999999998].
double bvn_cdf_value(double h, double k, double rho);
// P(X1 < h1, X2 < h2, X3 < h3) for a standard trivariate normal vector by
// Owen's T and Legendre quadrature: -1 for a correlation outside (-1, 1) or
// a (near) singular correlation matrix; NaNs pass through.
double tvn_value(double h1, double h2, double h3, double r12, double r23, double r13);
// The same probability by orthant sums of half-range Hermite rules whose
// order grows until two results agree within 1e-7; the missing value when
// they never do, for a matrix that is not positive definite, or for a NaN.
double tvn_hermite_value(double h1, double h2, double h3, double r12, double r23, double r13);
// P(h < X < h + dh, k < Y < k + dk) for a standard bivariate normal pair,
// signed for negative increments, in [-1, 1] (-1 for |rho| > 1), with an
// error bound in *err.
double bvn_rectangle(double h, double dh, double k, double dk, double rho, double *err);
// The gamma and chi-square kernels. Invalid parameters give the plain -1;
// `upper` = 0 asks for the lower tail, any other value for the upper one.
// The Peizer-Pratt g(x) = (1 - x^2 + 2x ln x)/(1 - x)^2, g(1) = 0.
double peizer_pratt_g(double x);
// P(a, x) or Q(a, x), regularised: -1 for a <= 0 or x < 0; the Peizer-Pratt
// normal approximation for a above 10000.
double incomplete_gamma(double x, double a, int upper);
// incomplete_gamma with NaNs passing through (x, then a): cdfgam.
double cdfgam_value(double x, double a, int upper);
// The chi-square tails: -1 for df <= 0 or x < 0; Peizer-Pratt above 1000
// degrees of freedom.
double chisq_tail(double x, double df, int upper);
// chisq_tail with NaNs passing through (x, then df): cdfchic.
double cdfchic_value(double x, double df, int upper);
// The distribution library's integer machine parameters, indexes 1 to 10
// (0 outside), from a constant table.
int32_t machine_int_param(const int32_t *index);

// The Student t kernels. P(T > t), df need not be whole: -1 for df <= 0,
// NaNs passing through (t, then df).
double cdftc_value(double t, double df);
// The t with P(T > t) = p; quiet NaNs pass through (p, then df). Callers
// keep p within [0, 1] and df at least 1.
double cdftci_value(double p, double df);
// I_x(a, b) or its complement with argument guards: -1 for bad arguments.
double incbeta_guarded(double x, double a, double b, int upper);

// The older incomplete beta kernels and the F upper tail, -1 for invalid
// parameters. The exact method for 0 < x < 1 and a, b > 0 (-1 otherwise).
double incbeta_series(double x, double a, double b, int upper);
// I_x(a, b) with NaNs passing through (x, a, b), the gamma, one-large and
// normal approximations beyond 200000: cdfbeta_org.
double cdfbeta_org_value(double x, double a, double b);
// I_x(a, b) or its complement with the F tail's thresholds (500 and 60).
double incbeta_for_f(double x, double a, double b, int upper);
// P(F > f), NaNs passing through (f, dfn, dfd): cdffc.
double cdffc_value(double f, double dfn, double dfd);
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

// Normal distribution and error functions.
int32_t intr_cdfn(run_ctx &ctx, int32_t top);
int32_t intr_cdfnc(run_ctx &ctx, int32_t top);
int32_t intr_cdfni(run_ctx &ctx, int32_t top);
int32_t intr_pdfn(run_ctx &ctx, int32_t top);
int32_t intr_erf(run_ctx &ctx, int32_t top);
int32_t intr_erfc(run_ctx &ctx, int32_t top);
int32_t intr_erfinv(run_ctx &ctx, int32_t top);
int32_t intr_erfcinv(run_ctx &ctx, int32_t top);

// Trivariate normal probabilities.
int32_t intr_cdftvn(run_ctx &ctx, int32_t top);
int32_t intr_interim_cdftvn_v806(run_ctx &ctx, int32_t top);

// Bivariate normal rectangles with error bounds.
int32_t intr_cdfbvn2e(run_ctx &ctx, int32_t top);
int32_t intr_lncdfbvn2(run_ctx &ctx, int32_t top);

// Single-parameter distributions.
int32_t intr_cdftc(run_ctx &ctx, int32_t top);
int32_t intr_cdftci(run_ctx &ctx, int32_t top);
int32_t intr_cdfgam(run_ctx &ctx, int32_t top);
int32_t intr_cdfchic(run_ctx &ctx, int32_t top);

// Distributions over several parameters (three or four), and cdfpoisson.
int32_t intr_cdfbvn(run_ctx &ctx, int32_t top);
int32_t intr_cdfbeta(run_ctx &ctx, int32_t top);
int32_t intr_cdfbeta_org(run_ctx &ctx, int32_t top);
int32_t intr_cdfbetainv(run_ctx &ctx, int32_t top);
int32_t intr_cdfbinomial(run_ctx &ctx, int32_t top);
int32_t intr_cdffc(run_ctx &ctx, int32_t top);
int32_t intr_cdfnegbinomial(run_ctx &ctx, int32_t top);
int32_t intr_cdfchinc(run_ctx &ctx, int32_t top);
int32_t intr_cdfchincinv(run_ctx &ctx, int32_t top);
int32_t intr_cdftnc(run_ctx &ctx, int32_t top);
int32_t intr_cdffncinv(run_ctx &ctx, int32_t top);
int32_t intr_cdffnc(run_ctx &ctx, int32_t top);
int32_t intr_cdfpoisson(run_ctx &ctx, int32_t top);

// Bessel functions.
int32_t intr_besselj(run_ctx &ctx, int32_t top);
int32_t intr_bessely(run_ctx &ctx, int32_t top);
