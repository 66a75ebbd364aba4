// The Student t kernels behind cdftc and cdftci: the upper tail by the exact
// finite series, the incomplete beta ratio or a normal expansion, chosen by
// the degrees of freedom and the size of t, and its inverse, a closed form
// or an approximation refined by Taylor steps against the upper tail.
#include <cfloat>
#include <cmath>

#include "kernel/mathfns/mathfns.h"

namespace {

constexpr double PHI0 = 0.3989422804014327;  // 1/sqrt(2 pi)
constexpr double TWO_OVER_PI = 0.6366197723675814;
constexpr double PI = 3.141592653589793;
constexpr int SERIES_ROUNDS = 1000000;  // never reached by a series that converges

// The top word masked with 0x7FF8 is 0x7FF8: a quiet NaN of either sign.
inline bool quiet_nan(double v) { return ((double_to_bits(v) >> 48) & 0x7FF8) == 0x7FF8; }

// Horner's rule from the highest power.
template <size_t N>
double horner(const double (&c)[N], double y) {
    double s = c[0];
    for (size_t k = 1; k < N; ++k)
        s = s * y + c[k];
    return s;
}

// The two-sided finite series for integer degrees of freedom, with a tail
// series in place of the start for large t.
double exact_upper(double df, double tau, double rho) {
    // df has to be whole: n falls in steps of 2 and must land exactly on 0 for even df, or on 1 or
    // -1 for odd df, for the right closing formula to be taken.
    const double e = 1 + rho;
    double u, s, one, n;
    // Near the centre the sum gives the two-sided probability inside [-t, t], and the tail is (1 -
    // s) / 2. For df = 1 and t = 1, u = 1 and s = 0, so the closing line gives atan(1) * 2/pi =
    // 0.5 and the result is 0.25.
    if (df < 30 && tau <= 9) {
        u = std::sqrt(rho);
        s = df == 1 ? 0.0 : u;
        one = 1;
        n = df;
    } else {
        double w = std::sqrt(e), v = w * df, k = 0, prev;
        int round = 0;
        // Far out, 1 - s would cancel nearly all digits, so w sums the tail itself, each term
        // smaller by (k - 1) / (e * k).
        do {
            k += 2;
            prev = w;
            v = v * (k - 1) / (e * k);
            w = w + v / (df + k);
        } while (w != prev && ++round < SERIES_ROUNDS);
        u = 0;
        one = 0;
        // With one = 0 and s negated, the shared (one - s) / 2 yields a positive tail with no
        // subtraction from 1. Starting n at df + 2 makes the recurrence below run from df itself,
        // not from df - 2.
        s = -w;
        n = df + 2;
    }
    n -= 2;
    while (n > 1) {
        s = ((n - 1) / (e * n)) * s + u;
        n -= 2;
    }
    if (n == 0)
        s = s / std::sqrt(e);
    else
        s = (std::atan(u) + s / e) * TWO_OVER_PI;
    return (one - s) / 2;
}

double beta_upper(double df, double tau) {
    const double x = df / (df + tau);
    // Past t^2 = df the ratio in x is small and gives the tail directly. Closer in, the equivalent
    // symmetric form is used, whose argument stays at or below 1/2: at t = 0 it is exactly 1/2,
    // where equal parameters give the tail 1/2.
    if (x < 0.5)
        return 0.5 * incbeta_guarded(x, df / 2, 0.5, 0);
    return incbeta_guarded((1 - std::sqrt(tau / (df + tau))) / 2, df / 2, df / 2, 0);
}

// The normal expansion of the t statistic (Hill's).
double asymptotic_upper(double df, double rho) {
    static constexpr double P1[] = {0.265974025974026, 5.449696969696969,  122.20294372294373, 2354.72987012987,
                                    37625.009025974025, 486996.1392857143, 4960870.65,         37978595.55,
                                    201505390.875,     622437908.625};
    static constexpr double P2[] = {-0.2742857142857143, -4.499047619047619, -78.45142857142856, -1118.7107142857142,
                                    -12387.6,            -101024.55,         -559494,            -1764959.625};
    static constexpr double P3[] = {0.3047619047619048, 3.7523809523809524, 46.67142857142857, 427.5, 2587.5, 8518.5};
    static constexpr double P4[] = {-0.4, -3.3, -24, -85.5};
    const double y = (df - 0.5) * log1p_series(rho);
    // The correction is a series in 1/b nested from the last term: each division by b pushes the
    // earlier groups down one more power, so P1 ends over b^5 and P4 over b^2. The order of these
    // lines therefore fixes the weights.
    const double b = 48 * (df - 0.5) * (df - 0.5);
    double s = horner(P1, y) / b;
    s = (s + horner(P2, y)) / b;
    s = (s + horner(P3, y)) / b;
    s = (s + horner(P4, y)) / b;
    s = (s + y + 3) / b + 1;
    const double z = s * std::sqrt(y);
    // The lower tail at -z equals the upper tail at z.
    return normal_tail_prob(-z, 0);
}

// The upper tail at t >= 0.
double upper_tail(double t, double df) {
    // Keeps t * t finite: 1.3e154 squared is 1.69e308, just under the largest double.
    if (t > 1.3e154)
        return 0.0;
    if (df > 1e33)
        return normal_tail_prob(t, 1);
    const double tau = t * t, rho = tau / df;
    const bool whole = df == std::floor(df);
    // Decides the method for middling df only. With df = 50 the border is t^2 = 15, so t = 4 (16)
    // goes to the exact series and t = 3 (9) to the expansion; df = 50.5 with t = 4 goes to the
    // beta ratio, since the series needs whole df.
    const bool far = tau > 0.3 * df;
    enum { EXACT, BETA, ASYMPTOTIC } method;
    if (whole) {
        if (df < 30)
            method = EXACT;
        else if (df < 100)
            method = far ? EXACT : ASYMPTOTIC;
        else if (df < 200)
            method = far ? BETA : ASYMPTOTIC;
        else
            method = ASYMPTOTIC;
    } else {
        if (df < 30)
            method = BETA;
        else if (df < 200)
            method = far ? BETA : ASYMPTOTIC;
        else
            method = ASYMPTOTIC;
    }
    switch (method) {
    case EXACT:
        return exact_upper(df, tau, rho);
    case BETA:
        return beta_upper(df, tau);
    case ASYMPTOTIC:
        break;
    }
    return asymptotic_upper(df, rho);
}

// The density of t >= 0 for the Taylor steps of the inverse: the exponent
// (df + 1) ln(1 + t^2/df), by its series for small ratios, and the constant
// from a product and an asymptotic series in the shifted degrees of
// freedom.
double refine_density(double t, double df) {
    double l;
    if (t < 1e-10) {
        l = 0;
    } else if (t > 1e154) {
        // t * t would overflow here; any exponent above the cut-off below gives the same floor
        // value.
        l = 1e308;
    } else {
        const double tau = t * t, rho = tau / df;
        // For small ratios 1 + rho would round away digits of rho, hence the alternating series.
        if (rho > 0.2085) {
            l = (df + 1) * std::log(1 + rho);
        } else {
            // (df + 1)(rho - rho^2/2 + ...) = tau + rho - (tau + rho) rho/2 + ...
            double term = tau + rho, sum = term, prev, k = 1;
            int round = 0;
            do {
                prev = sum;
                k += 1;
                term = -term * rho;
                sum = prev + term / k;
            } while (sum != prev && ++round < SERIES_ROUNDS);
            l = sum;
        }
    }
    if (l > 1403.0)  // exp(-l/2) below the normal range
        return 2.3e-308;
    // The asymptotic series needs a large argument, so the gamma ratio is shifted up by 2 at a
    // time and c collects the factors. For df = 3 these are 3/4, 5/6, ... 15/16, leaving m = 17.
    double m = df, c = 1;
    while (m < 15.5) {
        c = c * m / (m + 1);
        m += 2;
    }
    double k;
    // Once adding 1 no longer changes df, the constant is that of the normal density.
    if (df + 1 == df) {
        k = PHI0;
    } else {
        const double u = m - 0.5, v = (0.25 / u) * (0.25 / u);
        k = PHI0 * std::sqrt(u / df) * c *
            (1 + v * (1 + v * (-9.5 + v * (315.5 + v * (-21789.625 +
                                                          v * (2561472.875 +
                                                               v * (-458425118.4375 +
                                                                    v * (116161884653.4375 +
                                                                         v * (-39591727201318.48 +
                                                                              v * 17470775766928030.0)))))))));
    }
    return k * std::exp(-l / 2);
}

}  // namespace

double incbeta_guarded(double x, double a, double b, int upper) {
    double r;
    if (a <= 0 || b <= 0 || x < 0 || x > 1 || (a > DBL_MAX && b > DBL_MAX) || (x == 0 && (a > DBL_MAX || b > DBL_MAX)))
        r = -1.0;
    else if (x == 0 || x == 1)
        r = upper ? 1 - x : x;
    else
        r = incbeta_series(x, a, b, upper);
    // Only rounding noise just below 0 is clamped; the strict bound lets the error value -1
    // through to the caller.
    if (r > -1 && r < 0)
        return 0.0;
    return r > 1 ? 1.0 : r;
}

double cdftc_value(double t, double df) {
    if (std::isnan(t))
        return t;
    if (std::isnan(df))
        return df;
    if (df <= 0)
        return -1.0;
    // By symmetry: for t = -1 and df = 1 this is 1 - 0.25 = 0.75.
    if (t < 0)
        return 1 - upper_tail(-t, df);
    return upper_tail(t, df);
}

double cdftci_value(double p, double df) {
    if (quiet_nan(p))
        return p;
    if (quiet_nan(df))
        return df;
    double tail, sign;
    // Works on the smaller tail, so t is found as a non-negative size and the sign is put back at
    // the end: p = 0.975 becomes tail 0.025 with sign -1. The floors for p = 1 and for tiny p keep
    // the result finite and the logarithms defined.
    if (p > 0.5) {
        tail = p == 1 ? 1e-16 : 1 - p;
        sign = -1;
    } else {
        tail = p < 2.3e-308 ? 2.3e-308 : p;
        sign = 1;
    }
    const double two_sided = 2 * tail;
    if (df == 1)
        return sign * (1 / std::tan(PI * tail));
    if (df == 2)
        return sign * std::sqrt(1 / (2 * tail * (1 - tail)) - 2);
    // Must return before the refinement, whose Taylor step divides by t.
    if (tail == 0.5)
        return sign * 0.0;

    double t;
    if (df > 1e7) {
        const double a = 1 / (df - 0.5), x = normal_quantile(tail), y = x * x * a;
        t = std::sqrt(df * y * (1 + y / 2));
    } else {
        const double a = 1 / (df - 0.5), b = 48 / (a * a);
        double c = ((20700 * a / b - 98) * a - 16) * a + 96.36;
        const double d = df * std::sqrt(a * PI / 2) * (1 + (94.5 / (b + c) - 3) / b);
        // y is the leading power-law estimate of the far tail, where t is close to sqrt(df) / y.
        double y = std::pow(two_sided * d, 1 / df);
        const double y2 = y > 1e-150 ? y * y : 2.3e-308;
        double limit;
        if (df > 675)
            limit = 5.55e-307;
        else if (df > 27)
            limit = std::exp(-1.034628 * df - 6.804558);
        else if (df > 3.3)
            limit = std::exp((-0.009470087 * df - 1.058909) * df - 0.7616062);
        else if (df > 2.8)
            limit = (0.1521624 * df - 1.00951) * df + 1.692104;
        else if (df > 2)
            limit = 0.758 - 0.25 * df;
        else
            limit = 0.256;
        // Picks the starting formula: the normal expansion for central tails, the power-law one
        // further out. For df = 10 the limit is about 4.6e-6, so a tail of 0.025 takes the normal
        // form.
        const bool normal_form = df > 200 ? y2 - a > 0.12 : tail > limit;
        if (normal_form) {
            const double x = normal_quantile(tail);
            if (df < 5)
                c = c + 0.3 * (df - 4.5) * (x + 0.6);
            c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c;
            y = x * x;
            y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x;
            // x is negative for a tail below 1/2, but squaring drops its sign. The next line forms
            // e^y - 1, by two series terms when y is small because the subtraction would cancel.
            y = a * y * y;
            y = y < 0.001 ? y * (1 + y / 2) : std::exp(y) - 1;
            t = std::sqrt(df * y);
        } else if (y < 1e-100) {
            t = std::sqrt(df) / y;
        } else {
            t = std::sqrt(df * (((1 / (((df + 6) / (df * y2) - 0.822 - 0.089 * d) * 3 * (df + 2)) + 0.5 / (df + 4)) * y2 - 1) *
                                    (df + 1) / (df + 2) +
                                1 / y2));
        }
    }

    if (tail > 2e-290) {
        // hprev starts a shade larger than h so that the first round passes the shrinking test; an
        // exact start, h = 0, skips the loop. Later rounds go on only while the error falls and
        // stays above 1e-15 of the tail, five at most.
        double h = cdftc_value(t, df) - tail, hprev = 1.000000001 * h;
        for (int round = 0; round < 5 && std::fabs(h) < std::fabs(hprev) && std::fabs(h) / tail > 1e-15; ++round) {
            hprev = h;
            t = std::fabs(t);
            const double f = refine_density(t, df);
            // Catches the floor of 2.3e-308 from refine_density, which is no real slope to divide
            // by.
            if (f < 2.31e-308)
                break;
            // A positive h means too much tail, so t has to grow and the step is added.
            const double delta = h / f;
            if (t < 1e154) {
                // q is minus the logarithmic derivative of the density and supplies the second-
                // and third-order terms. Higher orders are dropped as delta grows, since its
                // powers would overflow.
                const double tau = t * t, rho = tau / df, q = (1 + 1 / df) * t / (1 + rho);
                if (std::fabs(delta) < 1e100)
                    t = t + (((2 * q + (1 - rho) / ((1 + rho) * t)) * delta / 3 + 1) * q * delta / 2 + 1) * delta;
                else if (std::fabs(delta) < 2e154)
                    t = t + (q * delta / 2 + 1) * delta;
                else
                    t = t + delta;
            } else {
                t = t + delta;
            }
            h = cdftc_value(t, df) - tail;
        }
    }
    return sign * t;
}
