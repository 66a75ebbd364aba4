// The multivariate normal and t integrator behind _cdfme001: its randomized
// Korobov lattice rule with the combined recursive generator that shifts it,
// the scalar kernels the integrand and the closed-form cases use, and the
// box probability itself. Nothing is shared between calls but the constant
// tables: the generator state and work area belong to the caller.
#pragma once

#include <cstdint>

// ---- Generator and lattice rule ----------------------------------------------

// L'Ecuyer's combined multiple recursive generator: s[0..2] the last three
// values of the first component (oldest first), s[3..5] of the second.
struct mvn_generator_state {
    int32_t s[6];
};
// The starting state of every _cdfme001 call.
void mvn_generator_seed(mvn_generator_state *g);
// The next draw, in (0, 1).
double mvn_uniform(mvn_generator_state *g);

// The integrand: nf values into fs for the point x of the unit cube.
typedef void (*mvn_integrand_fn)(int ndim, double *x, int nf, double *fs, void *context);

// Rule sizes (points per lattice rule) and the Korobov generators, row
// ndim - 2, for dimensions 2 to 100.
constexpr int MVN_RULES = 28;
constexpr int MVN_MAXDIM = 100;
extern const int32_t MVN_SIZES[MVN_RULES];
extern const int32_t MVN_KOROBOV[MVN_MAXDIM - 1][MVN_RULES];

// One randomized, symmetrized rule of `prime` points: values (nf) receives
// the mean of the 2 * prime evaluations. pr holds ndim ints. False when a
// stop request (polled at every point) ended it.
bool mvn_lattice_sums(int ndim, double *values, int prime, const double *vk, mvn_integrand_fn f, int nf,
                      double *x, double *r, int *pr, double *fs, void *context, mvn_generator_state *g);

// Work area of the rule: 3 ndim + 5 nf doubles.
inline int64_t mvn_work_size(int ndim, int nf) { return 3 * int64_t(ndim) + 5 * int64_t(nf); }

// The rule sequence until the error estimate meets max(abseps, releps |est|)
// (inform 0) or the budget maxvls ends (inform 1). 1 <= ndim <= 100. False
// when a stop request ended the integration (the outputs then hold the
// estimate so far).
bool mvn_lattice_rule(int ndim, int *minvls, int maxvls, int nf, mvn_integrand_fn f, double abseps, double releps,
                      double *abserr, double *finest, int *inform, void *context, double *work,
                      mvn_generator_state *g, int *sampls, int *np);

// ---- Scalar kernels ----------------------------------------------------------

// P(Z <= z) (Hart's algorithm 5666).
double mvn_phi(double z);
// The quantile by AS 241 (PPND16); -9 for p <= 0, 9 for p >= 1.
double mvn_phinv(double p);
// P(T <= t) for integer degrees of freedom (nu < 1: the normal).
double mvn_student_cdf(int nu, double t);
// The chi quantile of the upper tail p for n degrees of freedom, with the
// cache of its log constant (n, lkn), n = 0 when empty.
struct mvn_chi_cache {
    int n = 0;
    double lkn = 0;
};
double mvn_chi_inverse(int n, double p, mvn_chi_cache *cache);
double mvn_chi_newton(double lkn, int n, double p, double r);
// P(X > h, Y > k), standard bivariate normal with correlation r.
double bvn_upper(double h, double k, double r);
// The probability of the rectangle given by the limit flags (negative: no
// limit, 0 upper only, 1 lower only, 2 both).
double bvn_rect(const double *lower, const double *upper, const int *infin, double r);
// P(X < h, Y < k), standard bivariate t with nu >= 1 degrees of freedom.
double bvt_lower(int nu, double h, double k, double r);
double bvt_rect(int nu, const double *lower, const double *upper, const int *infin, double r);

// ---- Box probability ---------------------------------------------------------

// inform: 0 met the tolerance, 1 the budget ended first, 2 n outside 1 to
// 100, 3 the correlation matrix is not positive semi-definite.
enum { MVN_OK = 0, MVN_BUDGET = 1, MVN_BAD_DIMENSION = 2, MVN_NOT_PSD = 3 };

// P(lower < X + delta < upper) under the limit flags for X normal (nu < 1)
// or t with nu degrees of freedom, correlation from the packed strict lower
// triangle correl (R(i, j), j < i, at i(i - 1)/2 + j). work holds
// mvn_work_size(n, 1) doubles. False when a stop request ended the
// integration.
bool mvn_probability(int n, int nu, const double *lower, const double *upper, const int *infin,
                     const double *correl, const double *delta, int maxpts, double abseps, double releps,
                     double *error, double *value, int *inform, double *work, mvn_generator_state *g);
