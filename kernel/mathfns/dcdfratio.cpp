// The incomplete beta ratio by the method selection of ACM TOMS 708
// (Didonato and Morris, "Significant digit computation of the incomplete
// beta function ratios", 1992, in the public-domain form of DCDFLIB by
// Brown and Lovato): the power series, the tiny-parameter series, the
// upward sums, the continued fraction and the two asymptotic expansions,
// with the algorithm's thresholds and tolerances. The helpers that the
// algorithm gives as rational approximations of standard functions (ln(1 +
// a), e^x - 1, erf, erfc, ln Γ, ψ) are the C library's functions and the
// engine's own, which are at least as accurate.
//
// The incomplete gamma ratio by the series and the continued fraction of
// ACM TOMS 654 (Didonato and Morris, 1986), with its scaled prefactor; the
// Temme expansion near x = a is left out, both forms converge there in
// about sqrt(a) terms, and beyond a = 1e8 the engine's Peizer-Pratt form
// of the gamma tails stands in.
//
// Every loop has a bound far beyond what a convergent evaluation takes, so
// that NaN and infinite parameters end.
#include <cfloat>
#include <cmath>

#include "kernel/mathfns/dcdf.h"
#include "kernel/mathfns/mathfns.h"

namespace {

constexpr int LOOP_BOUND = 1000000;
constexpr double EULER = 0.5772156649015329;
constexpr double LN_SQRT_2PI = 0.9189385332046728;
constexpr double INV_SQRT_2PI = 0.3989422804014327;

double log_gamma_plain(double x) {
    int sign;
    return lgamma_r(x, &sign);
}

// ζ(k) for k = 2 .. 17; beyond, 1 + 2^-k + 3^-k + 4^-k.
const double ZETA[18] = {0, 0, 1.6449340668482264, 1.2020569031595943, 1.0823232337111382, 1.0369277551433699,
                         1.0173430619844491, 1.0083492773819228, 1.0040773561979443, 1.0020083928260822,
                         1.0009945751278181, 1.0004941886041195, 1.0002460865533080, 1.0001227133475785,
                         1.0000612481350587, 1.0000305882363070, 1.0000152822594087, 1.0000076371976379};

// ln Γ(1 + a) for -0.2 <= a <= 1.25: near 0 by its Taylor series
// -γa + Σ (-1)^k ζ(k) a^k / k, so that tiny a keep their relative accuracy.
double log_gamma_one_plus(double a) {
    if (std::fabs(a) > 0.25)
        return log_gamma_plain(1 + a);
    double sum = -EULER * a, power = -a;  // (-a)^(k-1)
    for (int k = 2; k < 60; ++k) {
        power *= -a;
        const double z = k < 18 ? ZETA[k] : 1 + std::pow(2.0, -k) + std::pow(3.0, -k) + std::pow(4.0, -k);
        const double term = z * power / k;
        sum += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(sum))
            break;
    }
    return sum;
}

// 1/Γ(a + 1) - 1 for -0.5 <= a <= 1.5.
double gamma_recip_minus_one(double a) { return std::expm1(-log_gamma_one_plus(a)); }

// x - ln(1 + x), without the cancellation near 0: with r = x/(2 + x),
// ln(1 + x) = 2 atanh r and x - 2r = r x.
double log1p_deviation(double x) {
    if (std::fabs(x) > 0.5)
        return x - std::log1p(x);
    const double r = x / (2 + x), r2 = r * r;
    double power = r * r2, sum = 0;
    for (int k = 3; k < 200; k += 2) {
        const double term = power / k;
        sum += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(sum))
            break;
        power *= r2;
    }
    return r * x - 2 * sum;
}

// x - 1 - ln x.
double log_deviation(double x) { return log1p_deviation(x - 1); }

// exp(mu + x) without an intermediate overflow; the sum is formed only
// when it lies on the side of 0 where its rounding costs nothing relative.
double exp_sum(double mu, double x) {
    if (x <= 0 && mu >= 0) {
        const double w = mu + x;
        if (w <= 0)
            return std::exp(w);
    } else if (x > 0 && mu <= 0) {
        const double w = mu + x;
        if (w >= 0)
            return std::exp(w);
    }
    return std::exp(mu) * std::exp(x);
}

// erfc(x), or exp(x^2) erfc(x) when `scaled`; x^2 split exactly so that
// the scale keeps full accuracy, the asymptotic series beyond 26.
double erfc_scaled(bool scaled, double x) {
    if (!scaled)
        return std::erfc(x);
    if (x < 26) {
        const double hi = x * x, lo = std::fma(x, x, -hi);
        return std::erfc(x) * std::exp(hi) * (1 + lo);
    }
    const double t = 1 / (2 * x * x);
    double term = 1, sum = 1;
    for (int k = 1; k < 12; ++k) {
        term *= -(2 * k - 1) * t;
        sum += term;
    }
    return sum / (x * 1.7724538509055160);
}

// The Stirling remainder ln Γ(x) - ((x - 0.5) ln x - x + ln sqrt(2π)) for
// x >= 8.
double stirling_remainder(double x) {
    const double t = 1 / (x * x);
    return (0.08333333333333333 +
            t * (-0.002777777777777778 +
                 t * (0.0007936507936507937 +
                      t * (-0.0005952380952380953 + t * (0.0008417508417508417 + t * -0.0019175269175269176))))) /
           x;
}

// The correction term of ln B(a, b) for a, b >= 8.
double beta_log_correction(double a, double b) {
    return stirling_remainder(a) + stirling_remainder(b) - stirling_remainder(a + b);
}

// ln(Γ(b)/Γ(a + b)) for b >= 8.
double log_gamma_ratio(double a, double b) {
    const double d = a > b ? a + (b - 0.5) : b + (a - 0.5);
    const double w = stirling_remainder(b) - stirling_remainder(a + b);
    const double u = d * std::log1p(a / b), v = a * (std::log(b) - 1);
    return u > v ? (w - v) - u : (w - u) - v;
}

// ln B(a, b).
double log_beta(double a0, double b0) {
    const double a = std::fmin(a0, b0), b = std::fmax(a0, b0);
    if (a >= 8) {
        const double w = beta_log_correction(a, b), h = a / b, c = h / (1 + h);
        const double u = -(a - 0.5) * std::log(c), v = b * std::log1p(h);
        return u > v ? (((-0.5 * std::log(b) + LN_SQRT_2PI) + w) - v) - u
                     : (((-0.5 * std::log(b) + LN_SQRT_2PI) + w) - u) - v;
    }
    if (b >= 8)
        return log_gamma_plain(a) + log_gamma_ratio(a, b);
    return log_gamma_plain(a) + log_gamma_plain(b) - log_gamma_plain(a + b);
}

// 1/Γ(a + b) relative to the series' needs: (1 + gam1(apb - 1))/apb or
// 1 + gam1(apb).
double recip_gamma_sum(double apb) {
    return apb > 1 ? (1 + gamma_recip_minus_one(apb - 1)) / apb : 1 + gamma_recip_minus_one(apb);
}

// e^mu x^a y^b / B(a, b).
double beta_power_scaled(double mu, double a, double b, double x, double y) {
    if (x == 0 || y == 0)
        return 0.0;
    double a0 = std::fmin(a, b);
    if (a0 >= 8) {
        double h, x0, y0, lambda;
        if (a > b) {
            h = b / a;
            x0 = 1 / (1 + h);
            y0 = h / (1 + h);
            lambda = (a + b) * y - b;
        } else {
            h = a / b;
            x0 = h / (1 + h);
            y0 = 1 / (1 + h);
            lambda = a - (a + b) * x;
        }
        double e = -lambda / a;
        const double u = std::fabs(e) > 0.6 ? e - std::log(x / x0) : log1p_deviation(e);
        e = lambda / b;
        const double v = std::fabs(e) > 0.6 ? e - std::log(y / y0) : log1p_deviation(e);
        const double z = exp_sum(mu, -(a * u + b * v));
        return INV_SQRT_2PI * std::sqrt(b * x0) * z * std::exp(-beta_log_correction(a, b));
    }
    double lnx, lny;
    if (x > 0.375) {
        if (y > 0.375) {
            lnx = std::log(x);
            lny = std::log(y);
        } else {
            lnx = std::log1p(-y);
            lny = std::log(y);
        }
    } else {
        lnx = std::log(x);
        lny = std::log1p(-x);
    }
    double z = a * lnx + b * lny;
    if (a0 >= 1)
        return exp_sum(mu, z - log_beta(a, b));
    double b0 = std::fmax(a, b);
    if (b0 >= 8) {
        const double u = log_gamma_one_plus(a0) + log_gamma_ratio(a0, b0);
        return a0 * exp_sum(mu, z - u);
    }
    if (b0 <= 1) {
        const double ez = exp_sum(mu, z);
        if (ez == 0)
            return 0.0;
        // c = Γ(a + b + 1)/(Γ(a + 1) Γ(b + 1)), and 1/B(a, b) = a b c/(a + b).
        const double c = (1 + gamma_recip_minus_one(a)) * (1 + gamma_recip_minus_one(b)) / recip_gamma_sum(a + b);
        return ez * (a0 * c) / (1 + a0 / b0);
    }
    double u = log_gamma_one_plus(a0);
    const int n = int(b0 - 1);
    if (n >= 1) {
        double c = 1;
        for (int i = 0; i < n; ++i) {
            b0 -= 1;
            c *= b0 / (a0 + b0);
        }
        u = std::log(c) + u;
    }
    z -= u;
    b0 -= 1;
    const double t = recip_gamma_sum(a0 + b0);
    return a0 * exp_sum(mu, z) * (1 + gamma_recip_minus_one(b0)) / t;
}

double beta_power(double a, double b, double x, double y) { return beta_power_scaled(0, a, b, x, y); }

// I_x(a, b) for b < min(eps, eps a) and x <= 0.5.
double beta_series_small_b(double a, double b, double x, double eps) {
    double result = 1;
    if (a > 1e-3 * eps) {
        const double t = a * std::log(x);
        if (t < exp_arg_limit(1))
            return 0.0;
        result = std::exp(t);
    }
    result = b / a * result;
    const double tol = eps / a;
    double an = a + 1, t = x, s = t / an, c;
    int round = 0;
    do {
        an += 1;
        t *= x;
        c = t / an;
        s += c;
    } while (std::fabs(c) > tol && ++round < LOOP_BOUND);
    return result * (1 + a * s);
}

// 1 - I_x(a, b) for a <= min(eps, eps b), b x <= 1 and x <= 0.5.
double beta_series_small_a(double a, double b, double x, double eps) {
    const double bx = b * x;
    double t = x - bx;
    const double c = b * eps <= 2e-2 ? std::log(x) + digamma_kernel(b) + EULER + t : std::log(bx) + EULER + t;
    const double tol = 5 * eps * std::fabs(c);
    double j = 1, s = 0, aj;
    int round = 0;
    do {
        j += 1;
        t *= x - bx / j;
        aj = t / j;
        s += aj;
    } while (std::fabs(aj) > tol && ++round < LOOP_BOUND);
    return -a * (c + s);
}

// I_x(a, b) by its power series, for b <= 1 or b x <= 0.7.
double beta_power_series(double a, double b, double x, double eps) {
    if (x == 0)
        return 0.0;
    double result;
    const double a0 = std::fmin(a, b);
    if (a0 >= 1) {
        result = std::exp(a * std::log(x) - log_beta(a, b)) / a;
    } else {
        double b0 = std::fmax(a, b);
        if (b0 >= 8) {
            const double u = log_gamma_one_plus(a0) + log_gamma_ratio(a0, b0);
            result = a0 / a * std::exp(a * std::log(x) - u);
        } else if (b0 > 1) {
            double u = log_gamma_one_plus(a0);
            const int m = int(b0 - 1);
            if (m >= 1) {
                double c = 1;
                for (int i = 0; i < m; ++i) {
                    b0 -= 1;
                    c *= b0 / (a0 + b0);
                }
                u += std::log(c);
            }
            const double z = a * std::log(x) - u;
            b0 -= 1;
            const double t = recip_gamma_sum(a0 + b0);
            result = std::exp(z) * (a0 / a) * (1 + gamma_recip_minus_one(b0)) / t;
        } else {
            result = std::pow(x, a);
            if (result == 0)
                return 0.0;
            const double apb = a + b, z = recip_gamma_sum(apb);
            const double c = (1 + gamma_recip_minus_one(a)) * (1 + gamma_recip_minus_one(b)) / z;
            result *= c * (b / apb);
        }
    }
    if (result == 0 || a <= 0.1 * eps)
        return result;
    const double tol = eps / a;
    double n = 0, sum = 0, c = 1, w;
    int round = 0;
    do {
        n += 1;
        c *= (0.5 + (0.5 - b / n)) * x;
        w = c / (a + n);
        sum += w;
    } while (std::fabs(w) > tol && ++round < LOOP_BOUND);
    return result * (1 + a * sum);
}

// I_x(a, b) - I_x(a + n, b) for whole n >= 1.
double beta_upward_sum(double a, double b, double x, double y, int n, double eps) {
    const double apb = a + b, ap1 = a + 1;
    double mu = 0, d = 1;
    if (n != 1 && a >= 1 && apb >= 1.1 * ap1) {
        mu = std::fabs(exp_arg_limit(1));
        const double k = std::trunc(exp_arg_limit(0));
        mu = std::trunc(mu);
        if (k < mu)
            mu = k;
        d = std::exp(-mu);
    }
    const double result = beta_power_scaled(mu, a, b, x, y) / a;
    if (n == 1 || result == 0)
        return result;
    const int nm1 = n - 1;
    double w = d;
    int k = 0;
    if (b > 1) {
        if (y > 1e-4) {
            const double r = (b - 1) * x / y - a;
            if (r >= 1)
                k = r < nm1 ? int(r) : nm1;
        } else {
            k = nm1;
        }
        for (int i = 0; i < k; ++i) {
            d = (apb + i) / (ap1 + i) * x * d;
            w += d;
        }
        if (k == nm1)
            return result * w;
    }
    for (int i = k; i < nm1; ++i) {
        d = (apb + i) / (ap1 + i) * x * d;
        w += d;
        if (d <= eps * w)
            break;
    }
    return result * w;
}

// I_x(a, b) by its continued fraction, for a, b > 1; lambda = (a + b) y - b.
// False when the fraction reaches its bound.
bool beta_cont_fraction(double a, double b, double x, double y, double lambda, double eps, double *out) {
    *out = 0;
    const double result = beta_power(a, b, x, y);
    if (result == 0)
        return true;
    const double c = 1 + lambda, c0 = b / a, c1 = 1 + 1 / a, yp1 = y + 1;
    double n = 0, p = 1, s = a + 1, an = 0, bn = 1, anp1 = 1, bnp1 = c / c1, r = c1 / c;
    for (int round = 0;; ++round) {
        if (round >= LOOP_BOUND)
            return false;
        n += 1;
        double t = n / a;
        const double w = n * (b - n) * x;
        double e = a / s;
        const double alpha = p * (p + c0) * e * e * (w * x);
        e = (1 + t) / (c1 + t + t);
        const double beta = n + w / s + e * (c + n * yp1);
        p = 1 + t;
        s += 2;
        t = alpha * an + beta * anp1;
        an = anp1;
        anp1 = t;
        t = alpha * bn + beta * bnp1;
        bn = bnp1;
        bnp1 = t;
        const double r0 = r;
        r = anp1 / bnp1;
        if (std::fabs(r - r0) <= eps * r)
            break;
        an /= bnp1;
        bn /= bnp1;
        anp1 = r;
        bnp1 = 1;
    }
    *out = result * r;
    return true;
}

// The continued fraction of the upper incomplete gamma ratio, Q(a, x) / r,
// in *value, to the relative tolerance tol; false when it ran to the loop
// bound without settling.
bool incgamma_fraction(double a, double x, double tol, double *value) {
    double a2nm1 = 1, a2n = 1, b2nm1 = x, b2n = x + (1 - a), c = 1, am0, an0;
    int round = 0;
    do {
        a2nm1 = x * a2n + c * a2nm1;
        b2nm1 = x * b2n + c * b2nm1;
        am0 = a2nm1 / b2nm1;
        c += 1;
        const double cma = c - a;
        a2n = a2nm1 + cma * a2n;
        b2n = b2nm1 + cma * b2n;
        an0 = a2n / b2n;
        if (std::fabs(b2n) > 1e100) {
            a2nm1 /= b2n;
            b2nm1 /= b2n;
            a2n /= b2n;
            b2n = 1;
        }
    } while (std::fabs(an0 - am0) >= tol * an0 && ++round < LOOP_BOUND);
    *value = an0;
    return round < LOOP_BOUND;
}

// P(a, x) and Q(a, x) for a <= 1; r = e^-x x^a / Γ(a).
void incgamma_small(double a, double x, double r, double *p, double *q, double eps) {
    if (a * x == 0) {
        if (x <= a) {
            *p = 0;
            *q = 1;
        } else {
            *p = 1;
            *q = 0;
        }
        return;
    }
    if (a == 0.5) {
        if (x < 0.25) {
            *p = std::erf(std::sqrt(x));
            *q = 0.5 + (0.5 - *p);
        } else {
            *q = std::erfc(std::sqrt(x));
            *p = 0.5 + (0.5 - *q);
        }
        return;
    }
    if (x < 1.1) {
        double an = 3, c = x, sum = x / (a + 3), t;
        const double tol = 0.1 * eps / (a + 1);
        int round = 0;
        do {
            an += 1;
            c = -(c * (x / an));
            t = c / (a + an);
            sum += t;
        } while (std::fabs(t) > tol && ++round < LOOP_BOUND);
        const double j = a * x * ((sum / 6 - 0.5 / (a + 2)) * x + 1 / (a + 1));
        const double z = a * std::log(x), h = gamma_recip_minus_one(a), g = 1 + h;
        const bool by_rexp = x < 0.25 ? z > -0.13394 : a < x / 2.59;
        if (by_rexp) {
            const double l = std::expm1(z), w = 0.5 + (0.5 + l);
            *q = (w * j - l) * g - h;
            if (*q < 0) {
                *p = 1;
                *q = 0;
            } else {
                *p = 0.5 + (0.5 - *q);
            }
        } else {
            const double w = std::exp(z);
            *p = w * g * (0.5 + (0.5 - j));
            *q = 0.5 + (0.5 - *p);
        }
        return;
    }
    double an0;
    incgamma_fraction(a, x, eps, &an0);
    *q = r * an0;
    *p = 0.5 + (0.5 - *q);
}

// The expansion for large a and small b: adds to *w; false when it cannot
// be used (the caller keeps *w).
bool beta_grat_expansion(double a, double b, double x, double y, double *w, double eps) {
    const double bm1 = (b - 0.5) - 0.5, nu = a + 0.5 * bm1;
    const double lnx = y > 0.375 ? std::log(x) : std::log1p(-y);
    const double z = -nu * lnx;
    if (b * z == 0)
        return false;
    double r = b * (1 + gamma_recip_minus_one(b)) * std::exp(b * std::log(z));
    r *= std::exp(a * lnx) * std::exp(0.5 * bm1 * lnx);
    double u = log_gamma_ratio(b, a) + b * std::log(nu);
    u = r * std::exp(-u);
    if (u == 0)
        return false;
    double p, q;
    incgamma_small(b, z, r, &p, &q, eps);
    const double v = 0.25 * (1 / nu) * (1 / nu), t2 = 0.25 * lnx * lnx, l = *w / u;
    double j = q / r, sum = j, t = 1, cn = 1, n2 = 0;
    double c[30], d[30];
    for (int n = 1; n <= 30; ++n) {
        const double bp2n = b + n2;
        j = (bp2n * (bp2n + 1) * j + (z + bp2n + 1) * t) * v;
        n2 += 2;
        t *= t2;
        cn /= n2 * (n2 + 1);
        c[n - 1] = cn;
        double s = 0;
        if (n > 1) {
            double coef = b - n;
            for (int i = 1; i <= n - 1; ++i) {
                s += coef * c[i - 1] * d[n - i - 1];
                coef += b;
            }
        }
        d[n - 1] = bm1 * cn + s / n;
        const double dj = d[n - 1] * j;
        sum += dj;
        if (sum <= 0)
            return false;
        if (std::fabs(dj) <= eps * (sum + l))
            break;
    }
    *w += u * sum;
    return true;
}

// I_x(a, b) for large a and b by the asymptotic expansion; lambda =
// (a + b) y - b >= 0.
double beta_asymptotic(double a, double b, double lambda, double eps) {
    constexpr double E0 = 1.1283791670955126;  // 2/sqrt(pi)
    constexpr double E1 = 0.3535533905932738;  // 2^(-3/2)
    constexpr int NUM = 20;
    double h, r0, r1, w0;
    if (a < b) {
        h = a / b;
        r0 = 1 / (1 + h);
        r1 = (b - a) / b;
        w0 = 1 / std::sqrt(a * (1 + h));
    } else {
        h = b / a;
        r0 = 1 / (1 + h);
        r1 = (b - a) / a;
        w0 = 1 / std::sqrt(b * (1 + h));
    }
    const double f = a * log1p_deviation(-lambda / a) + b * log1p_deviation(lambda / b);
    const double t = std::exp(-f);
    if (t == 0)
        return 0.0;
    const double z0 = std::sqrt(f), z = 0.5 * (z0 / E1), z2 = f + f;
    double a0[NUM + 2], b0[NUM + 2], c[NUM + 2], d[NUM + 2];
    a0[0] = 2.0 / 3.0 * r1;
    c[0] = -0.5 * a0[0];
    d[0] = -c[0];
    double j0 = 0.5 / E0 * erfc_scaled(true, z0), j1 = E1;
    double sum = j0 + d[0] * w0 * j1;
    double s = 1, h2 = h * h, hn = 1, w = w0, znm1 = z, zn = z2;
    for (int n = 2; n <= NUM; n += 2) {
        hn = h2 * hn;
        a0[n - 1] = 2 * r0 * (1 + h * hn) / (n + 2.0);
        const int np1 = n + 1;
        s += hn;
        a0[np1 - 1] = 2 * r1 * s / (n + 3.0);
        for (int i = n; i <= np1; ++i) {
            const double r = -0.5 * (i + 1);
            b0[0] = r * a0[0];
            for (int m = 2; m <= i; ++m) {
                double bsum = 0;
                for (int jj = 1; jj <= m - 1; ++jj) {
                    const int mmj = m - jj;
                    bsum += (jj * r - mmj) * a0[jj - 1] * b0[mmj - 1];
                }
                b0[m - 1] = r * a0[m - 1] + bsum / m;
            }
            c[i - 1] = b0[i - 1] / (i + 1.0);
            double dsum = 0;
            for (int jj = 1; jj <= i - 1; ++jj)
                dsum += d[i - jj - 1] * c[jj - 1];
            d[i - 1] = -(dsum + c[i - 1]);
        }
        j0 = E1 * znm1 + (n - 1.0) * j0;
        j1 = E1 * zn + n * j1;
        znm1 = z2 * znm1;
        zn = z2 * zn;
        w = w0 * w;
        const double t0 = d[n - 1] * w * j0;
        w = w0 * w;
        const double t1 = d[np1 - 1] * w * j1;
        sum += t0 + t1;
        if (std::fabs(t0) + std::fabs(t1) <= eps * sum)
            break;
    }
    return E0 * t * std::exp(-beta_log_correction(a, b)) * sum;
}

}  // namespace

double machine_real_param(int32_t i) {
    if (i <= 1)
        return DBL_EPSILON;
    if (i == 2)
        return DBL_MIN;
    return DBL_MAX;
}

double exp_arg_limit(int32_t l) { return 0.99999 * (l == 0 ? 1024.0 : -1022.0) * 0.69314718055995; }

void incbeta_dcdf(double a, double b, double x, double y, double *w, double *w1, int32_t *ierr) {
    const double eps = std::fmax(machine_real_param(1), 1e-15);
    *w = *w1 = 0;
    if (a < 0 || b < 0) {
        *ierr = 1;
        return;
    }
    if (a == 0 && b == 0) {
        *ierr = 2;
        return;
    }
    if (x < 0 || x > 1) {
        *ierr = 3;
        return;
    }
    if (y < 0 || y > 1) {
        *ierr = 4;
        return;
    }
    if (std::fabs(x + y - 0.5 - 0.5) > 3 * machine_real_param(1)) {
        *ierr = 5;
        return;
    }
    *ierr = 0;
    if (x == 0) {
        if (a == 0)
            *ierr = 6;
        else
            *w1 = 1;
        return;
    }
    if (y == 0) {
        if (b == 0)
            *ierr = 7;
        else
            *w = 1;
        return;
    }
    if (a == 0) {
        *w = 1;
        return;
    }
    if (b == 0) {
        *w1 = 1;
        return;
    }
    // Every further step compares; a NaN would fall through them all.
    if (std::isnan(a) || std::isnan(b) || std::isnan(x) || std::isnan(y)) {
        *ierr = 8;
        return;
    }
    if (std::fmax(a, b) < 1e-3 * eps) {
        *w = b / (a + b);
        *w1 = a / (a + b);
        return;
    }
    bool swapped = false;
    double a0 = a, b0 = b, x0 = x, y0 = y;
    auto swap_all = [&] {
        swapped = true;
        a0 = b;
        b0 = a;
        x0 = y;
        y0 = x;
    };
    enum { POWER, POWER_SWAPPED, FRACTION, UP_GRAT, GRAT, SMALL_B_LARGE, DONE } road = DONE;
    double lambda = 0;
    int n = 20;
    if (std::fmin(a0, b0) <= 1) {
        if (x > 0.5)
            swap_all();
        if (b0 < std::fmin(eps, eps * a0)) {
            *w = beta_series_small_b(a0, b0, x0, eps);
            *w1 = 0.5 + (0.5 - *w);
        } else if (a0 < std::fmin(eps, eps * b0) && b0 * x0 <= 1) {
            *w1 = beta_series_small_a(a0, b0, x0, eps);
            *w = 0.5 + (0.5 - *w1);
        } else if (std::fmax(a0, b0) <= 1) {
            if (a0 >= std::fmin(0.2, b0) || std::pow(x0, a0) <= 0.9)
                road = POWER;
            else if (x0 >= 0.3)
                road = POWER_SWAPPED;
            else
                road = UP_GRAT;
        } else if (b0 <= 1) {
            road = POWER;
        } else if (x0 >= 0.3) {
            road = POWER_SWAPPED;
        } else if (x0 < 0.1 && std::pow(x0 * b0, a0) <= 0.7) {
            road = POWER;
        } else if (b0 > 15) {
            road = GRAT;
        } else {
            road = UP_GRAT;
        }
    } else {
        lambda = a > b ? (a + b) * y - b : a - (a + b) * x;
        if (lambda < 0) {
            swap_all();
            lambda = std::fabs(lambda);
        }
        if (b0 < 40 && b0 * x0 <= 0.7)
            road = POWER;
        else if (b0 < 40)
            road = SMALL_B_LARGE;
        else if (a0 > b0 ? (b0 <= 100 || lambda > 0.03 * b0) : (a0 <= 100 || lambda > 0.03 * a0))
            road = FRACTION;
        else {
            *w = beta_asymptotic(a0, b0, lambda, 100 * eps);
            *w1 = 0.5 + (0.5 - *w);
        }
    }
    switch (road) {
    case POWER:
        *w = beta_power_series(a0, b0, x0, eps);
        *w1 = 0.5 + (0.5 - *w);
        break;
    case POWER_SWAPPED:
        *w1 = beta_power_series(b0, a0, y0, eps);
        *w = 0.5 + (0.5 - *w1);
        break;
    case FRACTION:
        if (!beta_cont_fraction(a0, b0, x0, y0, lambda, 15 * eps, w)) {
            *w = *w1 = 0;
            *ierr = 8;
            return;
        }
        *w1 = 0.5 + (0.5 - *w);
        break;
    case UP_GRAT:
        *w1 = beta_upward_sum(b0, a0, y0, x0, n, eps);
        b0 += n;
        [[fallthrough]];
    case GRAT:
        beta_grat_expansion(b0, a0, y0, x0, w1, 15 * eps);
        *w = 0.5 + (0.5 - *w1);
        break;
    case SMALL_B_LARGE: {
        n = int(b0);
        b0 -= n;
        if (b0 == 0) {
            n -= 1;
            b0 = 1;
        }
        *w = beta_upward_sum(b0, a0, y0, x0, n, eps);
        if (x0 <= 0.7) {
            *w += beta_power_series(a0, b0, x0, eps);
        } else {
            if (a0 <= 15) {
                n = 20;
                *w += beta_upward_sum(a0, b0, x0, y0, n, eps);
                a0 += n;
            }
            beta_grat_expansion(a0, b0, x0, y0, w, 15 * eps);
        }
        *w1 = 0.5 + (0.5 - *w);
        break;
    }
    case DONE:
        break;
    }
    if (swapped) {
        const double t = *w;
        *w = *w1;
        *w1 = t;
    }
}

void incgamma_ratio(double a, double x, double *ans, double *qans, int32_t ind) {
    const double acc = ind == 0 ? std::fmax(5e-15, machine_real_param(1)) : ind == 1 ? 5e-7 : 5e-4;
    if (std::isnan(a) || std::isnan(x) || a < 0 || x < 0 || (a == 0 && x == 0)) {
        *ans = 2;
        return;
    }
    if (a == 0) {
        *ans = 1;
        *qans = 0;
        return;
    }
    if (x == 0) {
        *ans = 0;
        *qans = 1;
        return;
    }
    if (std::isinf(x)) {
        *ans = 1;
        *qans = 0;
        return;
    }
    if (a > 1e8) {
        *ans = incomplete_gamma(x, a, 0);
        *qans = incomplete_gamma(x, a, 1);
        return;
    }
    // r = e^-x x^a / Γ(a), scaled for large a so that it keeps its
    // relative accuracy.
    double r;
    if (a >= 20) {
        const double u = x / a, t = 1 / (a * a);
        const double t1 = (((0.75 * t - 1) * t + 3.5) * t - 105) / (a * 1260.0) - a * log_deviation(u);
        r = INV_SQRT_2PI * std::sqrt(a) * std::exp(t1);
    } else {
        const double t = a * std::log(x) - x;
        r = a < 1 ? a * std::exp(t) * (1 + gamma_recip_minus_one(a)) : std::exp(t) / std::tgamma(a);
    }
    if (a <= 1 && x < 1.1) {
        incgamma_small(a, x, r, ans, qans, acc);
        return;
    }
    if (r == 0) {
        *ans = x > a ? 1 : 0;
        *qans = x > a ? 0 : 1;
        return;
    }
    const double tol = std::fmax(5 * machine_real_param(1), acc);
    if (x < a + 1) {
        // The lower tail's series: P = r/a (1 + x/(a+1) + x^2/((a+1)(a+2)) + ...).
        double sum = 1, term = 1, an = a;
        int round = 0;
        do {
            an += 1;
            term *= x / an;
            sum += term;
        } while (term > tol * sum && ++round < LOOP_BOUND);
        if (round >= LOOP_BOUND) {
            *ans = 2;
            return;
        }
        *ans = r * sum / a;
        *qans = 0.5 + (0.5 - *ans);
        return;
    }
    // The upper tail's continued fraction.
    double an0;
    if (!incgamma_fraction(a, x, tol, &an0)) {
        *ans = 2;
        return;
    }
    *qans = r * an0;
    *ans = 0.5 + (0.5 - *qans);
}
