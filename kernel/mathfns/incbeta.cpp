// The older incomplete beta kernels and the F upper tail: the exact method
// for moderate parameters (a finite backward sum and a forward series), the
// gamma, one-large-parameter and normal approximations for large ones, and
// the two method selections of cdfbeta_org and cdffc.
#include <cfloat>
#include <cmath>

#include "kernel/mathfns/mathfns.h"

namespace {

// Bounds far beyond what any convergent evaluation of these sums takes;
// they only keep parameters no caller passes from holding the thread.
constexpr int64_t SUM_ROUNDS = 100000000;

const double LN_RESCALE = std::log(2e-307);

// The final clamp of the selecting kernels: -1 passes, values just outside
// [0, 1] are pulled in.
double clamp_probability(double r) {
    if (r > -1 && r < 0)
        return 0.0;
    return r > 1 ? 1.0 : r;
}

// (G) A parameter beyond 1e40: the gamma limit of the smaller one.
double beta_gamma_limit(double x, double a, double b, int upper) {
    bool swap = false;
    if (a > b) {
        const double t = a;
        a = b;
        b = t;
        x = 1 - x;
        swap = true;
    }
    return incomplete_gamma(x * b, a, (upper != 0) != swap ? 1 : 0);
}

// (W) One large and one small parameter: a chi-square tail with a first
// correction term.
double beta_one_large(double x, double a, double b, int upper) {
    const double large = a > b ? a : b, small = a > b ? b : a;
    const bool swap = b > a;
    const double f = large + 0.5 * small - 0.5;
    const double g = swap ? 2 * f * x / (2 - x) : 2 * f * (1 - x) / (1 + x);
    const double t = std::exp(small * std::log(g) - g - log_gamma(small));
    const double corr = t * (2 * g * g - (small - 1) * g - (small * small - 1)) / (24 * f * f);
    const int flag = (upper != 0) == swap ? 1 : 0;
    const double c = chisq_tail(2 * g, 2 * small, flag);
    return flag ? c - corr : c + corr;
}

// (N) Both parameters large: the Peizer-Pratt normal approximation, or the
// cube-root form where it does not apply.
double beta_normal(double x, double a, double b, int upper) {
    bool swap = false;
    if (x > 0.5) {
        const double t = a;
        a = b;
        b = t;
        x = 1 - x;
        swap = true;
    }
    const int flag = (upper != 0) != swap ? 1 : 0;
    const double n = a + b;
    const double fa = peizer_pratt_g((a - 0.5) / ((n - 1) * x));
    const double fb = peizer_pratt_g((b - 0.5) / ((n - 1) * (1 - x)));
    double z;
    if ((n - 1) * x * (1 - x) <= 1 || (fa == -1 && fb == 0)) {
        const double p = std::exp(std::log(b * x) / 3), q = std::exp(std::log(a * (1 - x)) / 3);
        z = 3 * (p * (1 - 1 / (9 * b)) - q * (1 - 1 / (9 * a))) / std::sqrt(p * p / b + q * q / a);
    } else {
        z = std::sqrt((1 + fa + x * (fb - fa)) / ((n - 0.8333333333333334) * x * (1 - x))) *
            ((n - 0.6666666666666666 + 0.02 * (1 / a + 1 / b + 1 / n)) * x - a + 0.3333333333333333 - 0.02 / a -
             0.01 / n);
    }
    return normal_tail_prob(z, flag);
}

// A NaN argument, in argument order, or null.
const double *first_nan(const double *v, int n) {
    for (int k = 0; k < n; ++k)
        if (std::isnan(v[k]))
            return &v[k];
    return nullptr;
}

}  // namespace

double incbeta_series(double x, double a, double b, int upper) {
    if (!(x > 0 && x < 1))
        return -1.0;
    bool reflect = false;
    if (x >= 0.9999 && b != std::floor(b)) {
        const double t = a;
        a = b;
        b = t;
        x = 1 - x;
        reflect = true;
    }
    const double la = log_gamma(a + 1), y = 1 - x;

    // The finite backward sum over the integer steps of b, rescaled before
    // it overflows; the scale's logarithm is taken out again below.
    double s1 = 0, term = 1, scale = 0, e = b - 1;
    for (int64_t round = 0; e > 0 && round < SUM_ROUNDS; ++round) {
        const double ratio = (e + 1) / (y * (a + e));
        term *= ratio;
        if (s1 + term == s1 && ratio < 1)
            break;
        s1 += term;
        if (s1 > 1e150) {
            s1 *= 2e-307;
            term *= 2e-307;
            scale += LN_RESCALE;
        }
        e -= 1;
    }

    // The forward series in the fractional part of b.
    const double fr = b == std::floor(b) ? 1.0 : b - std::floor(b);
    double s2 = 1, prev;
    term = 1;
    e = 1;
    int64_t round = 0;
    do {
        prev = s2;
        term = term * x * (e - fr) * (a + e - 1) / (e * (a + e));
        s2 += term;
        e += 1;
    } while (s2 != prev && ++round < SUM_ROUNDS);

    const double lx = a * std::log(x);
    const double t1 = s1 <= 0 ? 0.0
                              : std::exp(std::log(s1) - scale + b * std::log(y) + lx + log_gamma(a + b) - la -
                                         log_gamma(b + 1));
    const double r = s2 * std::exp(log_gamma(fr + a) - log_gamma(fr) - la + lx) + a * t1;
    const double result = reflect == (upper != 0) ? r : 1 - r;
    if (result > -DBL_MAX && result < DBL_MIN)
        return 0.0;
    return result > 1 ? 1.0 : result;
}

double cdfbeta_org_value(double x, double a, double b) {
    const double args[3] = {x, a, b};
    if (const double *nan = first_nan(args, 3))
        return *nan;
    if (a <= 0 || b <= 0 || x < 0 || x > 1)
        return -1.0;
    if ((std::isinf(a) && std::isinf(b)) || (x == 0 && (std::isinf(a) || std::isinf(b))))
        return -1.0;
    if (x == 0)
        return 0.0;
    if (x == 1)
        return 1.0;
    double r;
    if ((b > 200000 && a < 4000) || (a > 200000 && b < 4000) || std::isinf(a) || std::isinf(b))
        r = a > 1e40 || b > 1e40 ? beta_gamma_limit(x, a, b, 0) : beta_one_large(x, a, b, 0);
    else if (a > 200000 || b > 200000)
        r = beta_normal(x, a, b, 0);
    else
        r = incbeta_series(x, a, b, 0);
    return clamp_probability(r);
}

double incbeta_for_f(double x, double a, double b, int upper) {
    if (a <= 0 || b <= 0 || x < 0 || x > 1)
        return -1.0;
    if (x == 0 || x == 1)
        return upper ? 1 - x : x;
    double r;
    if ((a < 60 && b > 500) || (a > 500 && b < 60)) {
        r = a > 1e40 || b > 1e40 ? beta_gamma_limit(x, a, b, upper) : beta_one_large(x, a, b, upper);
    } else if (a > 500 || b > 500) {
        r = beta_normal(x, a, b, upper);
    } else if (std::fabs(x * a * (1 - b) / (a + 1)) < 1e-10) {
        // The series' first term alone.
        const double lead = std::exp(log_gamma(a + 1 + b) + a * std::log(x) - log_gamma(a + 1) - log_gamma(b + 1) -
                                     std::log(a / b + 1));
        r = upper ? 1 - lead : lead;
    } else {
        r = incbeta_series(x, a, b, upper);
    }
    return clamp_probability(r);
}

double cdffc_value(double f, double dfn, double dfd) {
    const double args[3] = {f, dfn, dfd};
    if (const double *nan = first_nan(args, 3))
        return *nan;
    if (f < 0 || dfn <= 0 || dfd <= 0)
        return -1.0;
    if (f == 0)
        return 1.0;
    double r;
    if (std::isinf(dfn)) {
        if (std::isinf(dfd))
            return -1.0;
        const double at = f < 1 && dfd > f * DBL_MAX ? HUGE_VAL : dfd / f;
        r = chisq_tail(at, dfd, 0);
    } else if (std::isinf(dfd)) {
        const double at = f > 1 && dfn > DBL_MAX / f ? HUGE_VAL : f * dfn;
        r = chisq_tail(at, dfn, 1);
    } else {
        r = incbeta_for_f(dfd / (f * dfn + dfd), dfd / 2, dfn / 2, 0);
    }
    return clamp_probability(r);
}
