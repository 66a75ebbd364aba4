// The distribution solvers and their search routines: the zero finder and
// the bracketing search of DCDFLIB (dzror/dstzr and dinvr/dstinv, Brown and
// Lovato, public domain; the zero finder is Bus and Dekker's, ACM TOMS
// 1975), kept as reverse-communication state machines whose every working
// variable lives in records the caller owns; the beta, binomial, noncentral
// chi-square, noncentral F, negative binomial and Poisson solvers on them;
// and the value functions that turn one solver call into one element of a
// built-in's result.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kernel/mathfns/dcdf.h"

namespace {

// Far beyond what a convergent search takes; only NaN function values
// reach them.
constexpr int ZERO_STEPS = 2000;
constexpr int SEARCH_STEPS = 2000;

constexpr double ABS_STEP = 0.5, REL_STEP = 0.5, STEP_MUL = 5, ABS_TOL = 1e-50, START = 5;
constexpr double P_TOP = 0.9999999999999999;

// The caller's side of a reverse-communication search: `step(fx, &status,
// &qleft, &qhi)` moves the search on with the function value at *x, which
// `f` gives. 0 with the answer in *x, or the failure's status (1: the
// answer lies below the lower end, 2: above the upper one) with that end's
// value in *bound.
template <class Step, class F>
int32_t drive(double *x, double lower_fail, double upper_fail, double *bound, F f, Step step) {
    int32_t status = 0, qleft = 0, qhi = 0;
    double fx = 0;
    step(fx, &status, &qleft, &qhi);
    while (status == 1) {
        fx = f(*x);
        step(fx, &status, &qleft, &qhi);
    }
    if (status == -1) {
        *bound = qleft ? lower_fail : upper_fail;
        return qleft ? 1 : 2;
    }
    return 0;
}

// A search over one unknown from the start value up or down, then the zero
// finder on the bracket found.
template <class F>
int32_t run_search(double small, double big, double lower_fail, double upper_fail, double reltol, double *x,
                   double *bound, F f) {
    cdf_zero_state z;
    cdf_search_state s;
    std::memset(&z, 0, sizeof z);
    std::memset(&s, 0, sizeof s);
    int32_t ret = 0;
    cdf_search_setup(&s, small, big, ABS_STEP, REL_STEP, STEP_MUL, ABS_TOL, reltol);
    *x = START;
    return drive(x, lower_fail, upper_fail, bound, f, [&](double fx, int32_t *status, int32_t *qleft, int32_t *qhi) {
        cdf_bracket_search(&z, &s, &ret, status, x, fx, qleft, qhi);
    });
}

// The zero finder alone on [lo, hi].
template <class F>
int32_t run_zero(double lo, double hi, double reltol, double *x, double *bound, F f) {
    cdf_zero_state z;
    std::memset(&z, 0, sizeof z);
    cdf_zero_setup(&z, lo, hi, ABS_TOL, reltol);
    double xlo = 0, xhi = 0;
    return drive(x, lo, hi, bound, f, [&](double fx, int32_t *status, int32_t *qleft, int32_t *qhi) {
        cdf_zero_find(&z, status, x, fx, &xlo, &xhi, qleft, qhi);
    });
}

// A probability argument within [0, 1]: true, else the status and bound.
bool check_unit(double v, int32_t code, int32_t *status, double *bound) {
    if (v < 0 || v > 1) {
        *status = code;
        *bound = v < 0 ? 0.0 : 1.0;
        return false;
    }
    return true;
}

// Two complements that must add up to 1: true, else the status and bound.
bool check_sum(double u, double v, int32_t code, int32_t *status, double *bound) {
    const double sum = u + v;
    if (std::fabs(sum - 0.5 - 0.5) > 3 * machine_real_param(1)) {
        *status = code;
        *bound = sum < 0 ? 0.0 : 1.0;
        return false;
    }
    return true;
}

bool check_selector(int32_t which, int32_t top, int32_t *status, double *bound) {
    if (which < 1 || which > top) {
        *status = -1;
        *bound = which < 1 ? 1.0 : double(top);
        return false;
    }
    return true;
}

bool fail(int32_t code, double at, int32_t *status, double *bound) {
    *status = code;
    *bound = at;
    return false;
}

// The probability of the noncentral solvers, within [0, P_TOP] (a
// probability of 1 has no finite answer there): true, else status -2 and
// the end passed.
bool check_p_top(double p, int32_t *status, double *bound) {
    if (p < 0)
        return fail(-2, 0, status, bound);
    if (p > P_TOP)
        return fail(-2, P_TOP, status, bound);
    return true;
}

}  // namespace

void cdf_zero_setup(cdf_zero_state *z, double xlo, double xhi, double abstol, double reltol) {
    z->xxlo = xlo;
    z->xxhi = xhi;
    z->abstol = abstol;
    z->reltol = reltol;
}

void cdf_zero_find(cdf_zero_state *z, int32_t *status, double *x, double fx, double *xlo, double *xhi,
                   int32_t *qleft, int32_t *qhi) {
    if (*status > 0) {
        switch (z->ret) {
        case 1:
            z->fb = fx;
            *xlo = *xhi;
            z->a = *x = *xlo;
            z->ret = 2;
            *status = 1;
            return;
        case 2:
            if (z->fb < 0 && fx < 0) {
                *status = -1;
                *qleft = fx < z->fb;
                *qhi = 0;
                return;
            }
            if (z->fb > 0 && fx > 0) {
                *status = -1;
                *qleft = fx > z->fb;
                *qhi = 1;
                return;
            }
            z->fa = fx;
            z->first = 1;
            z->c = z->a;
            z->fc = z->fa;
            z->ext = 0;
            break;
        case 3:
            z->fb = fx;
            if (z->fc * z->fb >= 0) {
                z->c = z->a;
                z->fc = z->fa;
                z->ext = 0;
            } else if (z->w == z->mb) {
                z->ext = 0;
            } else {
                z->ext += 1;
            }
            break;
        default:
            return;
        }
    } else {
        *xlo = z->xxlo;
        *xhi = z->xxhi;
        z->b = *x = *xlo;
        z->steps = 0;
        z->ret = 1;
        *status = 1;
        return;
    }
    // The main step: b the best estimate, c the other end of the bracket.
    if (std::fabs(z->fc) < std::fabs(z->fb)) {
        if (z->c != z->a) {
            z->d = z->a;
            z->fd = z->fa;
        }
        z->a = z->b;
        z->fa = z->fb;
        *xlo = z->b = z->c;
        z->fb = z->fc;
        z->c = z->a;
        z->fc = z->fa;
    }
    z->tol = 0.5 * std::fmax(z->abstol, z->reltol * std::fabs(*xlo));
    z->m = (z->c + z->b) / 2;
    z->mb = z->m - z->b;
    if (std::fabs(z->mb) <= z->tol) {
        *xhi = z->c;
        z->qrzero = (z->fc >= 0 && z->fb <= 0) || (z->fc < 0 && z->fb >= 0);
        *status = z->qrzero ? 0 : -1;
        if (*status == -1) {
            *qleft = 1;
            *qhi = 0;
        }
        return;
    }
    if (++z->steps > ZERO_STEPS) {
        // Only a NaN function value keeps the bracket from shrinking.
        *status = -1;
        *qleft = 1;
        *qhi = 2;
        return;
    }
    if (z->ext > 3) {
        z->w = z->mb;
    } else {
        z->tol = std::copysign(z->tol, z->mb);
        z->p = (z->b - z->a) * z->fb;
        if (z->first) {
            z->q = z->fa - z->fb;
            z->first = 0;
        } else {
            z->fdb = (z->fd - z->fb) / (z->d - z->b);
            z->fda = (z->fd - z->fa) / (z->d - z->a);
            z->p = z->fda * z->p;
            z->q = z->fdb * z->fa - z->fda * z->fb;
        }
        if (z->p < 0) {
            z->p = -z->p;
            z->q = -z->q;
        }
        if (z->ext == 3)
            z->p *= 2;
        if (z->p == 0 || z->p <= z->q * z->tol)
            z->w = z->tol;
        else if (z->p < z->mb * z->q)
            z->w = z->p / z->q;
        else
            z->w = z->mb;
    }
    z->d = z->a;
    z->fd = z->fa;
    z->a = z->b;
    z->fa = z->fb;
    z->b = z->b + z->w;
    *xlo = *x = z->b;
    z->ret = 3;
    *status = 1;
}

void cdf_search_setup(cdf_search_state *s, double small, double big, double absstp, double relstp, double stpmul,
                      double abstol, double reltol) {
    s->small = small;
    s->big = big;
    s->absstp = absstp;
    s->relstp = relstp;
    s->stpmul = stpmul;
    s->abstol = abstol;
    s->reltol = reltol;
}

void cdf_bracket_search(cdf_zero_state *z, cdf_search_state *s, int32_t *ret, int32_t *status, double *x, double fx,
                        int32_t *qleft, int32_t *qhi) {
    auto ask = [&](int32_t point, double at) {
        *x = at;
        *ret = point;
        *status = 1;
    };
    // The zero finder on the bracket, its requests passed on; at its end the
    // answer, or a failed search when no sign change remained.
    auto zero_step = [&](int32_t zstatus, double value) {
        int32_t zl = 0, zh = 0;
        cdf_zero_find(z, &zstatus, x, value, &s->xlo, &s->xhi, &zl, &zh);
        if (zstatus == 1) {
            *ret = 6;
            *status = 1;
            return;
        }
        *x = s->xlo;
        if (zstatus == 0) {
            *status = 0;
        } else {
            *status = -1;
            *qleft = zl;
            *qhi = zh;
        }
    };
    auto start_zero = [&] {
        cdf_zero_setup(z, s->xlb, s->xub, s->abstol, s->reltol);
        zero_step(0, 0);
    };
    // One more step of the bracket's widening, upward (request 4, the lower
    // end following the upper) or downward (request 5): the zero finder once
    // the function's sign has turned or the range's end is reached, else a
    // step larger by the step factor.
    auto widen = [&](bool up) {
        s->yy = fx;
        const bool rising = (s->qincr != 0) == up;
        s->qbdd = rising ? s->yy >= 0 : s->yy <= 0;
        s->qlim = (up ? s->xub >= s->big : s->xlb <= s->small) || ++s->steps > SEARCH_STEPS;
        s->qcond = s->qbdd || s->qlim;
        if (!s->qcond) {
            s->step *= s->stpmul;
            if (up) {
                s->xlb = s->xub;
                s->xub = std::fmin(s->xlb + s->step, s->big);
                ask(4, s->xub);
            } else {
                s->xub = s->xlb;
                s->xlb = std::fmax(s->xub - s->step, s->small);
                ask(5, s->xlb);
            }
            return;
        }
        if (s->qlim && !s->qbdd) {
            *status = -1;
            *qleft = !up;
            *qhi = up ? !s->qincr : s->qincr;
            *x = up ? s->big : s->small;
            return;
        }
        start_zero();
    };
    if (*status <= 0) {
        if (!(s->small <= *x && *x <= s->big)) {
            std::fputs("ERROR 47938: Incorrect Inputs\n", stdout);
            s->qcond = 1;
        }
        s->xsave = *x;
        s->steps = 0;
        ask(1, s->small);
        return;
    }
    switch (*ret) {
    case 1:
        s->fsmall = fx;
        ask(2, s->big);
        return;
    case 2:
        s->fbig = fx;
        s->qincr = s->fbig > s->fsmall;
        if (s->qincr) {
            if (s->fsmall > 0) {
                *status = -1;
                *qleft = *qhi = 1;
                return;
            }
            if (s->fbig < 0) {
                *status = -1;
                *qleft = *qhi = 0;
                return;
            }
        } else {
            if (s->fsmall < 0) {
                *status = -1;
                *qleft = 1;
                *qhi = 0;
                return;
            }
            if (s->fbig > 0) {
                *status = -1;
                *qleft = 0;
                *qhi = 1;
                return;
            }
        }
        s->step = std::fmax(s->absstp, s->relstp * std::fabs(s->xsave));
        ask(3, s->xsave);
        return;
    case 3:
        s->yy = fx;
        if (s->yy == 0) {
            *status = 0;
            s->qok = 1;
            return;
        }
        s->qup = (s->qincr && s->yy < 0) || (!s->qincr && s->yy > 0);
        if (s->qup) {
            s->xlb = s->xsave;
            s->xub = std::fmin(s->xlb + s->step, s->big);
            ask(4, s->xub);
        } else {
            s->xub = s->xsave;
            s->xlb = std::fmax(s->xub - s->step, s->small);
            ask(5, s->xlb);
        }
        return;
    case 4:
        widen(true);
        return;
    case 5:
        widen(false);
        return;
    case 6:
        zero_step(1, fx);
        return;
    default:
        return;
    }
}

void cdf_beta_solve(int32_t *which, double *p, double *q, double *x, double *y, double *a, double *b, int32_t *status,
                    double *bound) {
    const int32_t w = *which;
    *bound = 0;
    if (!check_selector(w, 4, status, bound))
        return;
    if (w != 1 && (!check_unit(*p, -2, status, bound) || !check_unit(*q, -3, status, bound)))
        return;
    if (w != 2 && (!check_unit(*x, -4, status, bound) || !check_unit(*y, -5, status, bound)))
        return;
    if (w != 3 && *a <= 0 && !fail(-6, 0, status, bound))
        return;
    if (w != 4 && *b <= 0 && !fail(-7, 0, status, bound))
        return;
    if (w != 1 && !check_sum(*p, *q, 3, status, bound))
        return;
    if (w != 2 && !check_sum(*x, *y, 4, status, bound))
        return;
    *status = 0;
    const bool qporq = *p <= *q;
    double cum, ccum;
    switch (w) {
    case 1:
        cum_beta(*x, *y, *a, *b, p, q);
        return;
    case 2:
        if (qporq) {
            *status = run_zero(0, 1, 1e-15, x, bound, [&](double v) {
                *y = 1 - v;
                cum_beta(v, *y, *a, *b, &cum, &ccum);
                return cum - *p;
            });
            *y = 1 - *x;
        } else {
            *status = run_zero(0, 1, 1e-15, y, bound, [&](double v) {
                *x = 1 - v;
                cum_beta(*x, v, *a, *b, &cum, &ccum);
                return ccum - *q;
            });
            *x = 1 - *y;
        }
        return;
    default: {
        double *unknown = w == 3 ? a : b;
        *status = run_search(1e-300, 1e300, 1e-300, 1e300, 1e-15, unknown, bound, [&](double v) {
            *unknown = v;
            cum_beta(*x, *y, *a, *b, &cum, &ccum);
            return qporq ? cum - *p : ccum - *q;
        });
        return;
    }
    }
}

void cdf_binomial_solve(int32_t *which, double *p, double *q, double *s, double *xn, double *pr, double *ompr,
                        int32_t *status, double *bound) {
    const int32_t w = *which;
    *bound = 0;
    if (!check_selector(w, 4, status, bound))
        return;
    if (w != 1 && (!check_unit(*p, -2, status, bound) || !check_unit(*q, -3, status, bound)))
        return;
    if (w != 3 && *xn <= 0 && !fail(-5, 0, status, bound))
        return;
    if (w != 2) {
        if (*s < 0 && !fail(-4, 0, status, bound))
            return;
        if (w != 3 && *s > *xn && !fail(-4, *xn, status, bound))
            return;
    }
    if (w != 4 && (!check_unit(*pr, -6, status, bound) || !check_unit(*ompr, -7, status, bound)))
        return;
    if (w != 1 && !check_sum(*p, *q, 3, status, bound))
        return;
    if (w != 4 && !check_sum(*pr, *ompr, 4, status, bound))
        return;
    *status = 0;
    const bool qporq = *p <= *q;
    double cum, ccum;
    auto value = [&] {
        cum_binomial(*s, *xn, *pr, *ompr, &cum, &ccum);
        return qporq ? cum - *p : ccum - *q;
    };
    switch (w) {
    case 1:
        cum_binomial(*s, *xn, *pr, *ompr, p, q);
        return;
    case 2:
        *status = run_search(0, *xn, 0, *xn, 1e-8, s, bound, [&](double v) {
            *s = v;
            return value();
        });
        return;
    case 3:
        *status = run_search(1e-300, 1e300, 1e-300, 1e300, 1e-8, xn, bound, [&](double v) {
            *xn = v;
            return value();
        });
        return;
    default:
        if (qporq) {
            *status = run_zero(0, 1, 1e-8, pr, bound, [&](double v) {
                *pr = v;
                *ompr = 1 - v;
                return value();
            });
            *ompr = 1 - *pr;
        } else {
            *status = run_zero(0, 1, 1e-8, ompr, bound, [&](double v) {
                *ompr = v;
                *pr = 1 - v;
                return value();
            });
            *pr = 1 - *ompr;
        }
        return;
    }
}

void cdf_chisq_nc_solve(int32_t *which, double *p, double *q, double *x, double *df, double *pnonc, int32_t *status,
                        double *bound) {
    const int32_t w = *which;
    *bound = 0;
    if (!check_selector(w, 4, status, bound))
        return;
    if (w != 1 && !check_p_top(*p, status, bound))
        return;
    if (w != 2 && *x < 0 && !fail(-4, 0, status, bound))
        return;
    if (w != 3 && *df <= 0 && !fail(-5, 0, status, bound))
        return;
    if (w != 4) {
        if (*pnonc < 0 && !fail(-6, 0, status, bound))
            return;
        // The caller hands the square root of the noncentrality.
        *pnonc = *pnonc * *pnonc;
    }
    *status = 0;
    double cum, ccum;
    switch (w) {
    case 1:
        cum_chisq_nc(*x, *df, *pnonc, p, q);
        return;
    case 2: {
        const double d = std::sqrt(*pnonc);
        *status = run_search(0, 1e300, 0, 1e300, 1e-15, x, bound,
                             [&](double v) { return noncentral_chisq_cdf(v, *df, d) - *p; });
        // Where p lies closer to 1 than the distribution function's
        // rounding at the answer, the answer is a point on the function's
        // rounding noise, not the quantile: p counts as too close to 1.
        double rounding = 0;
        if (*status == 0 && std::isfinite(*x)) {
            noncentral_chisq_cdf(*x, *df, d, nullptr, &rounding);
            if (!(1 - *p > rounding))
                fail(-2, P_TOP, status, bound);
        }
        return;
    }
    case 3:
        *status = run_search(1e-300, 1e300, 1e-300, 1e300, 1e-15, df, bound, [&](double v) {
            cum_chisq_nc(*x, v, *pnonc, &cum, &ccum);
            return cum - *p;
        });
        return;
    default:
        *status = run_search(0, 10000, 1e-300, 10000, 1e-15, pnonc, bound, [&](double v) {
            cum_chisq_nc(*x, *df, v, &cum, &ccum);
            return cum - *p;
        });
        return;
    }
}

void cdf_f_nc_solve(int32_t *which, double *p, double *q, double *f, double *dfn, double *dfd, double *pnonc,
                    int32_t *status, double *bound) {
    const int32_t w = *which;
    *bound = 0;
    (void)q;
    if (!check_selector(w, 5, status, bound))
        return;
    if (w != 1 && !check_p_top(*p, status, bound))
        return;
    if (w != 2 && *f < 0 && !fail(-4, 0, status, bound))
        return;
    if (w != 3 && *dfn <= 0 && !fail(-5, 0, status, bound))
        return;
    if (w != 4 && *dfd <= 0 && !fail(-6, 0, status, bound))
        return;
    if (w != 5 && *pnonc < 0 && !fail(-7, 0, status, bound))
        return;
    *status = 0;
    double cum, ccum;
    auto value = [&] {
        cum_f_nc(*f, *dfn, *dfd, *pnonc, &cum, &ccum);
        return cum - *p;
    };
    double *unknown = nullptr;
    double small = 1e-300, big = 1e300;
    switch (w) {
    case 1:
        cum_f_nc(*f, *dfn, *dfd, *pnonc, p, q);
        return;
    case 2:
        unknown = f;
        small = 0;
        break;
    case 3:
        unknown = dfn;
        break;
    case 4:
        unknown = dfd;
        break;
    default:
        unknown = pnonc;
        small = 0;
        big = 10000;
        break;
    }
    *status = run_search(small, big, small, big, 1e-15, unknown, bound, [&](double v) {
        *unknown = v;
        return value();
    });
}

void cdf_negbinomial_solve(int32_t *which, double *p, double *q, double *s, double *xn, double *pr, double *ompr,
                           int32_t *status, double *bound) {
    *bound = 0;
    if (!check_selector(*which, 4, status, bound))
        return;
    if (*s < 0 && !fail(-4, 0, status, bound))
        return;
    if (*xn < 0 && !fail(-5, 0, status, bound))
        return;
    if (!check_unit(*pr, -6, status, bound) || !check_unit(*ompr, -7, status, bound))
        return;
    if (!check_sum(*pr, *ompr, 4, status, bound))
        return;
    // The searching selectors have no caller.
    if (*which != 1 && !fail(-1, 1, status, bound))
        return;
    *status = 0;
    cum_negbinomial(*s, *xn, *pr, *ompr, p, q);
}

void cdf_poisson_solve(int32_t *which, double *p, double *q, double *s, double *xlam, int32_t *status, double *bound) {
    *bound = 0;
    if (!check_selector(*which, 3, status, bound))
        return;
    if (*s < 0 && !fail(-4, 0, status, bound))
        return;
    if (*xlam < 0 && !fail(-5, 0, status, bound))
        return;
    // The searching selectors have no caller.
    if (*which != 1 && !fail(-1, 1, status, bound))
        return;
    *status = 0;
    cum_poisson(*s, *xlam, p, q);
}

// ---- Value functions ----------------------------------------------------------------

namespace {

// The first NaN of the arguments, in order, or null: a NaN argument comes
// back as it is.
const double *first_nan(std::initializer_list<const double *> args) {
    for (const double *v : args)
        if (std::isnan(*v))
            return v;
    return nullptr;
}

// The status mapped to a result: the value for 0, the position's
// error-code value for the statuses listed (positions 1, 2, 3), else 99
// (or `other`).
double outcome(int32_t status, double value, int32_t s1, int32_t s2, int32_t s3, bool plain_other = false,
               double other = 0) {
    if (status == 0)
        return value;
    if (status == s1)
        return dcdf_error_value(1);
    if (status == s2)
        return dcdf_error_value(2);
    if (status == s3)
        return dcdf_error_value(3);
    return plain_other ? other : dcdf_error_value(99);
}

// A result the library could not compute (a NaN from an infinite
// parameter, say) is the error-code value 99.
double finite_or_99(double v) { return std::isnan(v) ? dcdf_error_value(99) : v; }

}  // namespace

double cdfbetainv_value(double p, double a, double b) {
    if (const double *nan = first_nan({&p, &a, &b}))
        return *nan;
    int32_t which = 2, status;
    double q = 1 - p, x = 0, y = 1, bound;
    cdf_beta_solve(&which, &p, &q, &x, &y, &a, &b, &status, &bound);
    return outcome(status, finite_or_99(x), -2, -6, -7);
}

double cdfbinomial_value(double k, double n, double p) {
    if (const double *nan = first_nan({&k, &n, &p}))
        return *nan;
    int32_t which = 1, status;
    double s = std::floor(k), xn = n, pr = p, ompr = 1 - p, cum = 0, ccum = 0, bound;
    cdf_binomial_solve(&which, &cum, &ccum, &s, &xn, &pr, &ompr, &status, &bound);
    return outcome(status, finite_or_99(cum), -4, -5, -6);
}

double cdfnegbinomial_value(double k, double r, double p) {
    if (const double *nan = first_nan({&k, &r, &p}))
        return *nan;
    int32_t which = 1, status;
    double s = k, xn = r, pr = p, ompr = 1 - p, cum = 0, ccum = 0, bound;
    cdf_negbinomial_solve(&which, &cum, &ccum, &s, &xn, &pr, &ompr, &status, &bound);
    return outcome(status, finite_or_99(cum), -4, -5, -6);
}

double cdfchincinv_value(double p, double df, double d) {
    if (const double *nan = first_nan({&p, &df, &d}))
        return *nan;
    int32_t which = 2, status;
    double q = 1 - p, x = 0, pnonc = d, bound;
    cdf_chisq_nc_solve(&which, &p, &q, &x, &df, &pnonc, &status, &bound);
    if (status == 0 && std::isnan(x))
        return -99999.0;
    return outcome(status, x, -2, -5, -6, true, -99999.0);
}

double cdffncinv_value(double p, double dfn, double dfd, double d) {
    if (const double *nan = first_nan({&p, &dfn, &dfd, &d}))
        return *nan;
    int32_t which = 2, status;
    double q = 1 - p, f = 0, pnonc = d * d, bound;
    cdf_f_nc_solve(&which, &p, &q, &f, &dfn, &dfd, &pnonc, &status, &bound);
    return outcome(status, finite_or_99(f), -2, -5, -6);
}

double cdffnc_value(double f, double dfn, double dfd, double d) {
    if (const double *nan = first_nan({&f, &dfn, &dfd, &d}))
        return *nan;
    int32_t which = 1, status;
    double p = 0, q = 0, pnonc = d * d, bound;
    cdf_f_nc_solve(&which, &p, &q, &f, &dfn, &dfd, &pnonc, &status, &bound);
    // The probability's own check cannot fail in this mode; its status
    // would name the first argument all the same.
    if (status == -2)
        return dcdf_error_value(1);
    return outcome(status, finite_or_99(p), -4, -5, -6);
}

double cdfpoisson_value(double k, double lambda) {
    if (const double *nan = first_nan({&k, &lambda}))
        return *nan;
    int32_t which = 1, status;
    double s = std::floor(k), xlam = lambda, p = 0, q = 0, bound;
    cdf_poisson_solve(&which, &p, &q, &s, &xlam, &status, &bound);
    return outcome(status, finite_or_99(p), -4, -5, 0);
}
