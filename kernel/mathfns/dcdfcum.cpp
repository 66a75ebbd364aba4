// The cumulative distribution functions of the distribution library (the
// methods of DCDFLIB's cumbet, cumbin, cumchi, cumchn, cumf, cumfnc, cumnbn
// and cumpoi, public domain, with the tolerances of this system), and the
// three kernels that the built-ins call directly: the incomplete beta
// value, the noncentral chi-square cdf (Applied Statistics algorithm AS 275,
// Ding 1992, with a large-argument Poisson mixture) and the noncentral t cdf
// (AS 243, Lenth 1989).
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "kernel/base/base.h"
#include "kernel/mathfns/dcdf.h"
#include "kernel/mathfns/mathfns.h"
#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/output/output.h"

namespace {

// Noncentral sums: at most this many terms on either side of the centre.
constexpr int NC_TERMS = 1000;
// The sums of cum_f_nc have no count of their own: this bound only ends a
// sum that a NaN or a noncentrality beyond the integers' range keeps from
// settling (the result is then NaN).
constexpr int NC_FORWARD_BOUND = 1000000;
// The approximation's loop over every whole number below d^2/2, and its
// tail: beyond these the result is the error-code value 99.
constexpr double APPROX_WHOLE_BOUND = 1e7;
constexpr int APPROX_TAIL_BOUND = 1000000;
constexpr int STOP_POLL = 4096;

double log_gamma_plain(double x) {
    int sign;
    return lgamma_r(x, &sign);
}

// The first NaN of the arguments, in order, or null.
const double *first_nan(std::initializer_list<const double *> args) {
    for (const double *v : args)
        if (std::isnan(*v))
            return v;
    return nullptr;
}

}  // namespace

double dcdf_error_value(uint32_t code) {
    double v;
    make_error_value(&v, code);
    return v;
}

void cum_beta(double x, double y, double a, double b, double *cum, double *ccum) {
    if (x <= 0) {
        *cum = 0;
        *ccum = 1;
        return;
    }
    if (y <= 0) {
        *cum = 1;
        *ccum = 0;
        return;
    }
    int32_t ierr;
    incbeta_dcdf(a, b, x, y, cum, ccum, &ierr);
}

void cum_binomial(double s, double xn, double pr, double ompr, double *cum, double *ccum) {
    if (s < xn) {
        cum_beta(pr, ompr, s + 1, xn - s, ccum, cum);
        return;
    }
    *cum = 1;
    *ccum = 0;
}

void cum_chisq(double x, double df, double *cum, double *ccum) {
    if (x <= 0) {
        *cum = 0;
        *ccum = 1;
        return;
    }
    incgamma_ratio(df / 2, x / 2, cum, ccum, 0);
}

void cum_chisq_nc(double x, double df, double pnonc, double *cum, double *ccum) {
    if (x <= 0) {
        *cum = 0;
        *ccum = 1;
        return;
    }
    if (pnonc <= 1e-10) {
        cum_chisq(x, df, cum, ccum);
        return;
    }
    const double xnonc = pnonc / 2;
    double icent = std::floor(xnonc);
    if (icent == 0)
        icent = 1;
    const double chid2 = x / 2;
    const double centwt = std::exp(-xnonc + icent * std::log(xnonc) - log_gamma_plain(icent + 1));
    double pcent, ignored;
    cum_chisq(x, df + 2 * icent, &pcent, &ignored);
    double dfd2 = (df + 2 * icent) / 2;
    const double centaj = std::exp(dfd2 * std::log(chid2) - chid2 - log_gamma_plain(1 + dfd2));
    double sum = centwt * pcent;
    auto small = [&](double term) { return sum < 1e-20 || term < 1e-8 * sum; };

    double adj = centaj, sumadj = 0, wt = centwt, i = icent, term;
    int terms = 0;
    do {
        dfd2 = (df + 2 * i) / 2;
        adj = adj * dfd2 / chid2;
        sumadj += adj;
        wt *= i / xnonc;
        term = wt * (pcent + sumadj);
        sum += term;
        i -= 1;
    } while (!(++terms > NC_TERMS || small(term) || i == 0));

    adj = sumadj = centaj;
    wt = centwt;
    i = icent;
    terms = 0;
    do {
        wt *= xnonc / (i + 1);
        term = wt * (pcent - sumadj);
        sum += term;
        i += 1;
        dfd2 = (df + 2 * i) / 2;
        adj = adj * chid2 / dfd2;
        sumadj += adj;
    } while (!(++terms > NC_TERMS || small(term)));
    *cum = sum;
    *ccum = 0.5 + (0.5 - sum);
}

void cum_f(double f, double dfn, double dfd, double *cum, double *ccum) {
    if (f <= 0) {
        *cum = 0;
        *ccum = 1;
        return;
    }
    const double prod = dfn * f;
    const double dsum = dfd + prod;
    double xx = dfd / dsum, yy;
    if (xx > 0.5) {
        yy = prod / dsum;
        xx = 1 - yy;
    } else {
        yy = 1 - xx;
    }
    int32_t ierr;
    incbeta_dcdf(dfd / 2, dfn / 2, xx, yy, ccum, cum, &ierr);
}

void cum_f_nc(double f, double dfn, double dfd, double pnonc, double *cum, double *ccum) {
    if (f <= 0) {
        *cum = 0;
        *ccum = 1;
        return;
    }
    if (pnonc < 1e-10) {
        cum_f(f, dfn, dfd, cum, ccum);
        return;
    }
    const double xnonc = pnonc / 2;
    if (!(xnonc < 0x1p52)) {
        // Whole steps from the centre no longer move: no sum can be formed.
        *cum = *ccum = std::nan("");
        return;
    }
    double icent = std::floor(xnonc);
    if (icent == 0)
        icent = 1;
    const double centwt = std::exp(-xnonc + icent * std::log(xnonc) - log_gamma_plain(icent + 1));
    const double prod = dfn * f, dsum = dfd + prod;
    double yy = dfd / dsum, xx;
    if (yy > 0.5) {
        xx = prod / dsum;
        yy = 1 - xx;
    } else {
        xx = 1 - yy;
    }
    double betdn, ignored;
    int32_t ierr;
    incbeta_dcdf(dfn / 2 + icent, dfd / 2, xx, yy, &betdn, &ignored, &ierr);
    double adn = dfn / 2 + icent, aup = adn;
    const double b = dfd / 2;
    double betup = betdn, sum = centwt * betdn;
    auto small = [&](double term) { return sum < 1e-20 || term < 1e-15 * sum; };
    const double L = log_gamma_plain(adn + b) - log_gamma_plain(adn + 1) - log_gamma_plain(b);
    double dnterm = std::exp(L + adn * std::log(xx) + b * std::log(yy));

    double xmult = centwt, i = icent;
    int round = 0;
    while (!small(xmult * betdn) && i > 0) {
        if (++round > NC_FORWARD_BOUND) {
            // Only a noncentrality beyond the integers' range gets here.
            *cum = *ccum = std::nan("");
            return;
        }
        xmult *= i / xnonc;
        i -= 1;
        adn -= 1;
        dnterm = (adn + 1) / ((adn + b) * xx) * dnterm;
        betdn += dnterm;
        sum += xmult * betdn;
    }

    i = icent + 1;
    xmult = centwt;
    double upterm;
    if (aup - 1 + b == 0)
        upterm = std::exp(-log_gamma_plain(aup) - log_gamma_plain(b) + (aup - 1) * std::log(xx) + b * std::log(yy));
    else
        upterm = std::exp(log_gamma_plain(aup - 1 + b) - log_gamma_plain(aup) - log_gamma_plain(b) +
                          (aup - 1) * std::log(xx) + b * std::log(yy));
    round = 0;
    do {
        xmult *= xnonc / i;
        i += 1;
        aup += 1;
        upterm = (aup + b - 2) * xx / (aup - 1) * upterm;
        betup -= upterm;
        sum += xmult * betup;
    } while (!small(xmult * betup) && ++round < NC_FORWARD_BOUND);
    if (round >= NC_FORWARD_BOUND) {
        *cum = *ccum = std::nan("");
        return;
    }
    *cum = sum;
    *ccum = 0.5 + (0.5 - sum);
}

void cum_negbinomial(double s, double xn, double pr, double ompr, double *cum, double *ccum) {
    cum_beta(pr, ompr, xn, s + 1, cum, ccum);
}

void cum_poisson(double s, double xlam, double *cum, double *ccum) {
    if (xlam <= 0) {
        *cum = 1;
        *ccum = 0;
        return;
    }
    incgamma_ratio(s + 1, xlam, ccum, cum, 0);
}

double incbeta_ratio(double x, double a, double b) {
    if (const double *nan = first_nan({&x, &a, &b}))
        return *nan;
    double w, w1;
    int32_t ierr;
    incbeta_dcdf(a, b, x, 1 - x, &w, &w1, &ierr);
    if (ierr == 8)
        return dcdf_error_value(99);
    return ierr != 0 ? -1.0 : w;
}

double noncentral_chisq_approx(double x, double df, double d, bool *stopped, double *rounding) {
    const double mu = d * d / 2;
    auto lower = [&](double j) { return 1 - cdfgam_value(x / 2, df / 2 + j, 1); };
    // The weight and the size of its exponent's parts, whose rounding the
    // exponential turns into the weight's relative error.
    auto weight = [&](double j, double *size) {
        const double a = j * std::log(mu), b = log_gamma(j + 1);
        *size = std::fabs(a) + std::fabs(b) + mu;
        return std::exp(a - b - mu);
    };
    double sum = mu < 700 ? lower(0) * std::exp(-mu) : 0.0;
    // Each term's own rounding (its weight's exponent, the complement of the
    // gamma ratio, the product) relative to it, and one rounding of the sum
    // per addition.
    double err = sum * (mu + 4), count = 1;
    auto add = [&](double term, double size) {
        sum += term;
        count += 1;
        if (term > 0)
            err += term * (size + 4);
    };
    double j = 1, size = 0;
    if (mu > 1) {
        // Every whole number below mu, without a convergence test.
        if (!(mu <= APPROX_WHOLE_BOUND))
            return dcdf_error_value(99);
        for (; j < mu; j += 1) {
            if (int64_t(j) % STOP_POLL == 0 && mf_stop_requested()) {
                if (stopped != nullptr)
                    *stopped = true;
                return dcdf_error_value(99);
            }
            const double w = weight(j, &size);
            add(w * lower(j), size);
        }
    }
    for (int round = 0;; ++round) {
        if (round >= APPROX_TAIL_BOUND)
            return dcdf_error_value(99);
        const double w = weight(j, &size);
        const double term = w * lower(j);
        add(term, size);
        j += 1;
        if (term <= 1e-15 * sum)
            break;
    }
    if (rounding != nullptr)
        *rounding = DBL_EPSILON * (err + count * sum);
    // A probability: rounding must not carry it past 1.
    return sum > 1 ? 1.0 : sum;
}

double noncentral_chisq_cdf(double x, double df, double d, bool *stopped, double *rounding) {
    if (const double *nan = first_nan({&x, &df, &d}))
        return *nan;
    if (x < 0)
        return dcdf_error_value(1);
    if (df <= 0)
        return dcdf_error_value(2);
    if (d < 0)
        return dcdf_error_value(3);
    if (rounding != nullptr)
        *rounding = 0;
    if (x == 0)
        return x;
    if (x > 1400.0 || d > 35)
        return noncentral_chisq_approx(x, df, d, stopped, rounding);
    // AS 275: the Poisson-weighted sum of central terms, the weights summed
    // as they go. The first central term is formed from its logarithm:
    // (x/2)^(df/2) e^(-x/2) as a power and a product would overflow for
    // large x and df before the quotient brings it back.
    const double lam = d * d / 2;
    double u = std::exp(-lam), v = u;
    const double a = (df / 2) * std::log(x / 2), g = log_gamma(df / 2 + 1);
    double t = std::exp(a - x / 2 - g);
    double sum = v * t, n = 1;
    auto add_term = [&] {
        u = u * lam / n;
        v += u;
        t = t * x / (df + 2 * n);
        sum += v * t;
        n += 1;
    };
    while (df + 2 * n - x <= 0 && n < 10000)
        add_term();
    double bound = t * x / (df + 2 * n - x);
    while (bound > 1e-15 && n < 10000) {
        add_term();
        bound = t * x / (df + 2 * n - x);
    }
    if (!(bound < 1e-15))
        return dcdf_error_value(99);
    // A worst-case bound of the sum's rounding: the first term's exponent
    // carries that of its three parts, e^-lam that of lam, and every term
    // adds a few roundings to the central factor, the weight and the sum.
    if (rounding != nullptr)
        *rounding = DBL_EPSILON * sum * (std::fabs(a) + x / 2 + std::fabs(g) + lam + 4 * n + 2);
    // A probability: rounding must not carry it past 1.
    return sum > 1 ? 1.0 : sum;
}

double noncentral_t_cdf(double t, double df, double d) {
    if (const double *nan = first_nan({&t, &df, &d}))
        return *nan;
    if (df < 0)
        return dcdf_error_value(2);
    if (std::isinf(t))
        return t > 0 ? 1.0 : 0.0;
    const bool negdel = t <= 0;
    const double del = negdel ? -d : d;
    const double x = t * t / (t * t + df);
    double tnc = 0;
    if (x > 0) {
        // AS 243: the Poisson mixture of incomplete beta ratios, odd and
        // even terms apart, with the error bound of the remaining weight.
        const double lambda = del * del;
        double p = 0.5 * std::exp(-0.5 * lambda);
        double q = 0.7978845608028654 * p * del;
        double s = 0.5 - p;
        double a = 0.5;
        const double b = 0.5 * df;
        const double rxb = std::pow(1 - x, b);
        const double albeta = 0.5723649429247001 + log_gamma(b) - log_gamma(a + b);
        double xodd = incbeta_ratio(x, a, b);
        double godd = 2 * rxb * std::exp(a * std::log(x) - albeta);
        double xeven = 1 - rxb;
        double geven = b * x * rxb;
        tnc = p * xodd + q * xeven;
        double n = 1, errbd;
        do {
            a += 1;
            xodd -= godd;
            xeven -= geven;
            godd *= x * (a + b - 1) / a;
            geven *= x * (a + b - 0.5) / (a + 0.5);
            p *= lambda / (2 * n);
            q *= lambda / (2 * n + 1);
            s -= p;
            if (s < -1e-10)
                return dcdf_error_value(99);
            n += 1;
            tnc += p * xodd + q * xeven;
            errbd = 2 * s * (xodd - godd);
        } while (errbd > 1e-15 && n < 1000);
        // At the term limit without the bound met (a NaN bound included).
        if (!(errbd <= 1e-15))
            return -4.0;
    }
    tnc += normal_cdf_value(del, 1);
    return negdel ? 1 - tnc : tnc;
}
