// The gamma and chi-square kernels: the Peizer-Pratt correction, the
// regularised incomplete gamma function with its approximations for large
// shapes, the chi-square tails, the value kernels of cdfgam and cdfchic,
// and the integer machine parameters of the distribution library.
#include <cmath>

#include "kernel/mathfns/mathfns.h"

namespace {

constexpr double EPS = 2.220446049250313e-16;  // 2^-52, the incomplete gamma's tolerance

// Bounds no convergent evaluation reaches; they only keep a value that
// never settles from holding the thread.
constexpr int FRACTION_ROUNDS = 1000000;

// A result between -1 and 0 is a rounding below 0; one above 1 the same
// above 1. -1 itself is the invalid-parameter value and passes.
double clamp_probability(double r) {
    if (r > -1 && r < 0)
        return 0.0;
    return r > 1 ? 1.0 : r;
}

// The Peizer-Pratt normal approximation of a chi-square variable with
// `df` degrees of freedom at x.
double peizer_pratt_chisq(double x, double df, int upper) {
    const double z = std::sqrt((1 + peizer_pratt_g((df - 1) / x)) / (2 * x)) * (x - df + 2.0 / 3.0 - 0.08 / df);
    return normal_tail_prob(z, upper);
}

// a ln x - x - ln Gamma(a), the logarithm of the weight in front of the
// continued fraction and the series. Written out from Stirling's series as
// log_gamma has it, a (ln(1 + t) - t) + ln(a)/2 - ln sqrt(2 pi) - S(a)/a
// with t = (x - a)/a: the terms a ln x, x and ln Gamma(a), each as large
// as a ln a, cancel to the size of the result, which would cost a ln a
// ulps of it for shapes in the thousands.
double gamma_log_weight(double x, double a) {
    if (a < 9)
        return a * std::log(x) - x - log_gamma(a);
    const double t = (x - a) / a;
    double d;  // ln(1 + t) - t
    if (std::fabs(t) < 0.5) {
        double power = t * t, sum = -power / 2, prev;
        double k = 2;
        do {
            prev = sum;
            power *= -t;
            k += 1;
            sum = prev - power / k;
        } while (sum != prev);
        d = sum;
    } else {
        d = std::log(x / a) - t;  // x/a rounds once; 1 + t could lose all of it
    }
    const double e = 1.0 / (a * a);
    const double stirling = (((((-0.0019175269175269176 * e + 0.0008417508417508417) * e - 0.0005952380952380953) * e +
                               0.0007936507936507937) *
                                  e -
                              0.002777777777777778) *
                                 e +
                             0.08333333333333333) /
                            a;
    return a * d + 0.5 * std::log(a) - 0.9189385332046728 - stirling;
}

double incomplete_gamma_unclamped(double x, double a, int upper) {
    if (a <= 0 || x < 0)
        return -1.0;
    if (x == 0)
        return upper ? 1.0 : 0.0;
    if (a > 1e40) {
        if (x == a)
            return 0.5;
        return (x > a) == (upper != 0) ? 0.0 : 1.0;
    }
    if (a > 10000) {
        if (x < 1000)
            return upper ? 1.0 : 0.0;
        if (x > 2e40)
            return upper ? 0.0 : 1.0;
        return peizer_pratt_chisq(2 * x, 2 * a, upper);
    }
    if (x > 200000)
        return upper ? 0.0 : 1.0;
    if (x > 1 && x >= a) {
        // Legendre's continued fraction of the upper tail, by the three-term
        // recurrence of its convergents, rescaled before they overflow.
        double alpha = 1 - a, beta = alpha + x + 1, n = 0;
        double p[6] = {1, x, x + 1, x * beta, 0, 0};
        double r = (x + 1) / (x * beta);
        for (int round = 0; round < FRACTION_ROUNDS; ++round) {
            alpha += 1;
            beta += 2;
            n += 1;
            p[4] = beta * p[2] - alpha * n * p[0];
            p[5] = beta * p[3] - alpha * n * p[1];
            if (p[5] != 0) {
                const double next = p[4] / p[5];
                const double change = std::fabs(r - next);
                if (change <= EPS && change <= EPS * next)
                    break;
                r = next;
            }
            for (int k = 0; k < 4; ++k)
                p[k] = p[k + 2];
            if (std::fabs(p[4]) > 1e150)
                for (int k = 0; k < 4; ++k)
                    p[k] /= 1e150;
        }
        const double f = std::exp(gamma_log_weight(x, a));
        return upper ? f * r : 1 - f * r;
    }
    // The series of the lower tail.
    double sum = 0, c = 1, s = a;
    while (c > EPS) {
        s += 1;
        c = c * x / s;
        sum += c;
    }
    // ln Gamma(a + 1) = ln Gamma(a) + ln a.
    const double f = a < 9 ? std::exp(a * std::log(x) - x - log_gamma(a + 1)) : std::exp(gamma_log_weight(x, a) - std::log(a));
    return upper ? 1 - f * (sum + 1) : f * (sum + 1);
}

}  // namespace

double peizer_pratt_g(double x) {
    if (std::isnan(x))
        return x;  // the series below would never settle
    if (x > 1.333)
        return -peizer_pratt_g(1 / x);
    if (x < 1e-19)
        return 1.0;
    if (x <= 0.75)
        return (1 - x * x + 2 * x * std::log(x)) / ((1 - x) * (1 - x));
    if (x == 1)
        return 0.0;
    // Near 1 the closed form cancels: its series in u = 1 - x.
    const double u = 1 - x;
    double sum = 0, c = 1, k = 2, prev;
    do {
        prev = sum;
        c *= u;
        sum += c / (k * (k + 1));
        k += 1;
    } while (sum != prev);
    return 2 * sum;
}

double incomplete_gamma(double x, double a, int upper) {
    return clamp_probability(incomplete_gamma_unclamped(x, a, upper));
}

double cdfgam_value(double x, double a, int upper) {
    if (std::isnan(x))
        return x;
    if (std::isnan(a))
        return a;
    return incomplete_gamma(x, a, upper);
}

double chisq_tail(double x, double df, int upper) {
    if (df <= 0 || x < 0)
        return -1.0;
    if (x == 0)
        return upper ? 1.0 : 0.0;
    if (df > 1000) {
        if (df > 2e40) {
            if (x == df)
                return 0.5;
            return (x > df) == (upper != 0) ? 0.0 : 1.0;
        }
        if (x < 10)
            return upper ? 1.0 : 0.0;
        if (x > 4e40)
            return upper ? 0.0 : 1.0;
        return clamp_probability(peizer_pratt_chisq(x, df, upper));
    }
    return clamp_probability(incomplete_gamma_unclamped(x / 2, df / 2, upper));
}

double cdfchic_value(double x, double df, int upper) {
    if (std::isnan(x))
        return x;
    if (std::isnan(df))
        return df;
    return chisq_tail(x, df, upper);
}

int32_t machine_int_param(const int32_t *index) {
    // A constant table: every thread reads it, none writes it.
    static constexpr int32_t TABLE[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    const int32_t i = *index;
    return i >= 1 && i <= 10 ? TABLE[i - 1] : 0;
}
