// The distribution function library behind the built-ins over several
// parameters: the incomplete beta and gamma ratios, the cumulative
// functions of the beta, binomial, chi-square, F, negative binomial and
// Poisson families (plain and noncentral), the reverse-communication
// bracketing search and zero finder, the solvers that run them, and the
// value functions that turn one solver call into one result element.
// Nothing here keeps state between calls: every search keeps its working
// variables in records its caller owns, so any number may run at once.
#pragma once

#include <cstdint>

// ---- Machine constants and helpers ------------------------------------------

// 1 (or less): 2^-52; 2: 2^-1022; 3 (or more): the largest double.
double machine_real_param(int32_t i);
// The largest (l = 0) or smallest (l != 0) argument of exp that neither
// overflows nor underflows, to 0.99999 of the limit.
double exp_arg_limit(int32_t l);

// An error-code value: the missing value's high word, the code below.
double dcdf_error_value(uint32_t code);

// ---- Incomplete ratios -------------------------------------------------------

// I_x(a, b) in *w and 1 - I_x(a, b) in *w1, y = 1 - x given separately
// (the method selection of ACM TOMS 708). *ierr: 0, or 1 to 7 for the
// argument errors (w = w1 = 0), or 8 when a series or the continued
// fraction reached its iteration bound (a NaN parameter, say).
void incbeta_dcdf(double a, double b, double x, double y, double *w, double *w1, int32_t *ierr);
// P(a, x) in *ans and Q(a, x) in *qans; *ans = 2 (qans unset) for a < 0,
// x < 0, a = x = 0 or a NaN, and when the iteration bound is reached.
void incgamma_ratio(double a, double x, double *ans, double *qans, int32_t ind);

// ---- Cumulative functions (cum = lower tail, ccum = upper tail) --------------

void cum_beta(double x, double y, double a, double b, double *cum, double *ccum);
void cum_binomial(double s, double xn, double pr, double ompr, double *cum, double *ccum);
void cum_chisq(double x, double df, double *cum, double *ccum);
void cum_chisq_nc(double x, double df, double pnonc, double *cum, double *ccum);
void cum_f(double f, double dfn, double dfd, double *cum, double *ccum);
void cum_f_nc(double f, double dfn, double dfd, double pnonc, double *cum, double *ccum);
void cum_negbinomial(double s, double xn, double pr, double ompr, double *cum, double *ccum);
void cum_poisson(double s, double xlam, double *cum, double *ccum);

// ---- Kernels of the built-ins --------------------------------------------------

// I_x(a, b); -1 for any argument error, a NaN argument returned as it is
// (x, then a, then b), the error-code value 99 at an iteration bound.
double incbeta_ratio(double x, double a, double b);
// P(X <= x), X noncentral chi-square with df degrees of freedom and
// noncentrality d^2, never above 1: error-code values 1 (x < 0), 2 (df <=
// 0), 3 (d < 0), 99 (the series or the approximation's tail reached its
// bound, or a stop request ended the approximation: then *stopped is set
// when given). *rounding, when given, receives a bound of the value's
// rounding error (on success).
double noncentral_chisq_cdf(double x, double df, double d, bool *stopped = nullptr, double *rounding = nullptr);
double noncentral_chisq_approx(double x, double df, double d, bool *stopped = nullptr, double *rounding = nullptr);
// P(T <= t), T noncentral t with df degrees of freedom and noncentrality
// d: error-code values 2 (df < 0) and 99 (a diverging series), the plain
// -4 when the series ran to its 1000 terms without reaching the bound.
double noncentral_t_cdf(double t, double df, double d);

// ---- Reverse-communication search ------------------------------------------------

struct cdf_zero_state {
    double a, abstol, b, c, d, fa, fb, fc, fd, fda, fdb, m, mb, p, q, reltol, tol, w, xxhi, xxlo;
    int32_t ext, ret, first, qrzero;
    int32_t steps;  // the step count against the bound
};

struct cdf_search_state {
    double absstp, abstol, big, fbig, relstp, reltol, small, stpmul, xhi, xlo, fsmall, step, xlb, xsave, xub, yy;
    int32_t qdum1, qdum2, qbdd, qcond, qincr, qlim, qok, qup;
    int32_t steps;  // the step count against the bound
};

// The zero finder. entry 1: set-up (the interval and the tolerances only);
// entry 0: a step. *status on return: 0 (converged with a sign change), -1
// (no sign change, or the step bound reached: *qhi = 2 then), 1 (evaluate
// at *x and call again with f(x) in fx).
void cdf_zero_setup(cdf_zero_state *z, double xlo, double xhi, double abstol, double reltol);
void cdf_zero_find(cdf_zero_state *z, int32_t *status, double *x, double fx, double *xlo, double *xhi,
                   int32_t *qleft, int32_t *qhi);
// The bracketing search: *status 0 with the answer in *x, -1 with *qleft
// and *qhi telling where it failed, 1 (evaluate at *x).
void cdf_search_setup(cdf_search_state *s, double small, double big, double absstp, double relstp, double stpmul,
                      double abstol, double reltol);
void cdf_bracket_search(cdf_zero_state *z, cdf_search_state *s, int32_t *ret, int32_t *status, double *x, double fx,
                        int32_t *qleft, int32_t *qhi);

// ---- Solvers ---------------------------------------------------------------------

void cdf_beta_solve(int32_t *which, double *p, double *q, double *x, double *y, double *a, double *b, int32_t *status,
                    double *bound);
void cdf_binomial_solve(int32_t *which, double *p, double *q, double *s, double *xn, double *pr, double *ompr,
                        int32_t *status, double *bound);
void cdf_chisq_nc_solve(int32_t *which, double *p, double *q, double *x, double *df, double *pnonc, int32_t *status,
                        double *bound);
void cdf_f_nc_solve(int32_t *which, double *p, double *q, double *f, double *dfn, double *dfd, double *pnonc,
                    int32_t *status, double *bound);
// Selector 1 only: the probabilities (any other selector: status -1).
void cdf_negbinomial_solve(int32_t *which, double *p, double *q, double *s, double *xn, double *pr, double *ompr,
                           int32_t *status, double *bound);
void cdf_poisson_solve(int32_t *which, double *p, double *q, double *s, double *xlam, int32_t *status, double *bound);

// ---- Value functions -------------------------------------------------------------

double cdfbetainv_value(double p, double a, double b);
double cdfbinomial_value(double k, double n, double p);
double cdfnegbinomial_value(double k, double r, double p);
double cdfchincinv_value(double p, double df, double d);
double cdffncinv_value(double p, double dfn, double dfd, double d);
double cdffnc_value(double f, double dfn, double dfd, double d);
double cdfpoisson_value(double k, double lambda);
