// Trivariate normal probabilities and the routines they share with the
// bivariate normal cdf: Owen's T by Simpson's rule, a Chebyshev error
// function, the closed formula of cdftvn with its Legendre quadrature, and
// the orthant sums of half-range Hermite rules behind _interim_cdftvn_v806.
#include <cmath>

#include "kernel/mathfns/mathfns_internal.h"

namespace {

#include "kernel/mathfns/normal_tables.inc"

constexpr double INV_TWO_PI = 0.15915494309189535;
constexpr double CAP = 9.218868437227405e18;    // keeps products finite
constexpr double BIG = 1.3407807929942596e153;  // its square is still finite
constexpr double TINY_LIMIT = 1.7718548704178432e-93;


// The Chebyshev sum c_0/2 + sum c_i T_i(y) by Clenshaw's recurrence.
double csevl(double y, const double *c, int n) {
    double b0 = 0, b1 = 0, b2 = 0;
    const double twoy = 2 * y;
    for (int i = n - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = twoy * b1 - b2 + c[i];
    }
    return (b0 - b2) / 2;
}

double erfc_cheb(double x) {  // x > 1
    const double x2 = x * x;
    const double s = x2 <= 5 ? csevl((8 / x2 - 5) / 3, NT_ERC2CS, 10) : csevl(8 / x2 - 1, NT_ERFCCS, 6);
    return std::exp(-x2) / x * (0.5 + s);
}

// Simpson's rule on (0, a) for the integral of exp(-h^2 (1 + x^2) / 2) / (1 + x^2), with the
// constant exp(-h^2 / 2) taken outside. The alternating weights 4 and 2 require an even n: n = 2
// gives a / 6 * (g(0) + 4 g(a/2) + g(a)).
double owens_t_simpson(double h, double a, int n) {
    const double s = a / n, h2 = h * h;
    auto g = [&](double x) { return std::exp(-h2 * x * x / 2) / (1 + x * x); };
    double sum = g(0) + g(n * s);
    for (int i = 1; i < n; ++i)
        sum += (i % 2 == 1 ? 4 : 2) * g(i * s);
    return std::exp(-h2 / 2) * 0.333333333333333 * s * INV_TWO_PI * sum;
}

// Zero counts as positive, so a limit of 0 that is clamped to a tiny magnitude lands on the
// positive side.
double sign_unit(double x) { return x >= 0 ? 1.0 : -1.0; }

// The integral over (0, b) of Phi(h sqrt(1 + a^2 (1 + t^2))) / ((1 + t^2)
// sqrt(1 + a^2 (1 + t^2))) dt / (2 pi), 0 <= b <= 1, by a Legendre rule of
// 3 to 7 points chosen by b.
double tvn_s_quadrature(double h, double a, double b) {
    // The integrand never exceeds 1, so an interval this short contributes about 1e-10 at most
    // after the division by 2 pi.
    if (b < 6.3e-10)
        return 0.0;
    const double a2 = a > BIG ? CAP : a * a;
    // With a and h both at BIG, f is about 1.9e153 and h * f about 2.5e306, still a finite double.
    if (h > BIG)
        h = BIG;
    // A longer interval gets more points. The table row is n - 3, so b must not exceed 1;
    // tvn_s_function reduces its arguments to ensure that.
    const int n = b <= 0.22 ? 3 : b <= 0.46 ? 4 : b <= 0.65 ? 5 : b <= 0.96 ? 6 : 7;
    const double c = b / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // Moves a node from (-1, 1) to (0, b); c is also the factor that scales the sum back to
        // that interval.
        const double t = c * (1 + NT_LEGENDRE[n - 3][i][0]);
        const double f = std::sqrt((1 + t * t) * a2 + 1);
        sum += NT_LEGENDRE[n - 3][i][1] * normal_cdf_erf(h * f) / ((1 + t * t) * f);
    }
    return c * sum * INV_TWO_PI;
}

// Brings arbitrary h, a and b to quadratures whose last argument lies in 0..1. The caller supplies
// t = owens_t(h, a) and p = Phi(h), which it already has. The function is even in a and odd in b,
// so the work is done on magnitudes and the sign of b is put back at the end.
double tvn_s_function(double h, double a, double b, double t, double p) {
    double A = std::fabs(a);
    const double B = std::fabs(b);
    t = std::fabs(t);
    double v;
    // The values at h and -h add up to the value at infinite h, which is atan(x) / (2 pi) with x =
    // B / sqrt(1 + A^2 + A^2 B^2). The recursion goes one level deep because -h is positive, and p
    // becomes 1 - p to match.
    if (h < 0) {
        double x;
        if (B <= 3.6616673701938845e76) {
            A = std::fmin(A, BIG);
            const double ba = std::fmin(B * A, BIG);
            x = B / std::sqrt(A * A + 1 + ba * ba);
        } else {
            // For huge B the quotient tends to 1 / A, used directly so that A * B is not squared;
            // a vanishing A gets CAP instead of an overflowing reciprocal.
            x = A <= 5.562684646268004e-307 ? CAP : 1 / A;
        }
        v = std::atan(x) * INV_TWO_PI - tvn_s_function(-h, A, B, t, 1 - p);
    } else if (B <= 1) {
        v = tvn_s_quadrature(h, A, B);
    } else if (A > 1) {
        // Here B > 1 and A > 1, so the interval is exchanged for 1 / A, which is below 1. The two
        // owens_t products make up the difference.
        const double u = std::fmin(h * A, CAP), z = std::fmin(u * B, CAP);
        v = owens_t(u, B) * (p - 0.5) - (normal_cdf_erf(z) - 0.5) * owens_t(u, 1 / A) +
            tvn_s_quadrature(z, 1 / B, 1 / A);
    } else {
        // Here B > 1 but A <= 1, so the last arguments become A and 1 / B. Only this branch uses
        // t.
        const double hc = std::fmin(h, CAP), ab = A * B, z = std::fmin(hc * ab, CAP);
        v = (normal_cdf_erf(z) - 0.5) * t + p / 4 - tvn_s_quadrature(z, ab < 5.562684646268004e-307 ? CAP : 1 / ab, A) -
            tvn_s_quadrature(hc, ab, 1 / B);
    }
    // The value for a positive b cannot be negative; this removes what cancellation in the
    // differences above may leave.
    if (v < 0)
        v = 0;
    return b < 0 ? -v : v;
}

// A magnitude kept within [1.77e-93, 5.64e92], its sign kept (0 positive).
double clamp_limit(double h) {
    // tvn_value divides by its limits, so zero must not survive: 0 becomes +1.77e-93.
    const double s = sign_unit(h), m = std::fabs(h);
    if (m < TINY_LIMIT)
        return s * TINY_LIMIT;
    return m > 5.643803094122361e92 ? s * 5.643803094122361e92 : h;
}

// Keeps the numerators in tvn_value away from zero, since they are themselves divisors in the b
// terms. The sign is kept, with zero taken as positive.
double floor_numerator(double v) {
    return std::fabs(v) < 1.7718548704178432e-103 ? (v >= 0 ? 1.7718548704178432e-103 : -1.7718548704178432e-103) : v;
}

// ---- Orthant sums of half-range Hermite rules ----------------------------------

constexpr int MVN_MAX = 20;

// Cholesky factor S = R'R (upper R, column-major, n x n) and from it the
// inverse and the determinant as m 10^p with m in [1, 10). False when S is
// not positive definite.
bool chol_inverse(int n, double *s, double *det_m, int *det_p) {
    // Works column by column and reads only the upper triangle; each column needs the finished
    // columns to its left.
    for (int j = 0; j < n; ++j) {
        double d = s[j + j * n];
        for (int k = 0; k < j; ++k) {
            double t = s[k + j * n];
            for (int i = 0; i < k; ++i)
                t -= s[i + k * n] * s[i + j * n];
            t /= s[k + k * n];
            s[k + j * n] = t;
            d -= t * t;
        }
        // Written as a negation so that a NaN pivot is refused as well.
        if (!(d > 0))
            return false;
        s[j + j * n] = std::sqrt(d);
    }
    double m = 1;
    int p = 0;
    for (int i = 0; i < n; ++i) {
        m *= s[i + i * n] * s[i + i * n];
        // A product that underflowed to 0 would never leave the scaling loop below, as 0 * 10
        // stays 0.
        if (m == 0)
            break;
        // The decimal exponent is carried apart from m so that a small determinant does not
        // underflow: 0.25 becomes m = 2.5, p = -1.
        while (m < 1) {
            m *= 10;
            --p;
        }
        while (m >= 10) {
            m /= 10;
            ++p;
        }
    }
    *det_m = m;
    *det_p = p;
    // R^-1 in place (upper), then S^-1 = R^-1 R^-T into the upper triangle.
    for (int k = 0; k < n; ++k) {
        // Rows run downwards and columns to the right, because the sum for (k, j) needs row k
        // already inverted to the left of j, while column j and the rows below k still hold R.
        s[k + k * n] = 1 / s[k + k * n];
        for (int j = k + 1; j < n; ++j) {
            double t = 0;
            for (int i = k; i < j; ++i)
                t += s[k + i * n] * s[i + j * n];
            s[k + j * n] = -t / s[j + j * n];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            // Entry (i, j) reads only columns from j on in rows i and j, which have not been
            // overwritten yet, so no second matrix is needed.
            double t = 0;
            for (int k = j; k < n; ++k)
                t += s[i + k * n] * s[j + k * n];
            s[i + j * n] = t;
        }
    return true;
}

// P(Y > 0 componentwise) for Y normal with mean mu and covariance S by the
// product rule of q points per dimension; *status 98 (n out of range) or 99
// (S not positive definite or nearly singular).
double orthant_hermite(int n, int q, const double *mu, const double *S, int *status) {
    *status = 0;
    if (n < 0 || n > MVN_MAX) {
        *status = 98;
        return 0;
    }
    // The rule table covers 2 to 10 points; any other request falls back to 10.
    if (q < 2 || q > 10)
        q = 10;
    // The empty event has probability 1. mvn_orthant_sum relies on this for the term in which
    // every limit has been dropped.
    if (n == 0)
        return 1;
    double v[MVN_MAX * MVN_MAX];
    for (int k = 0; k < n * n; ++k)
        v[k] = S[k];
    double m;
    int p;
    // p <= -30 means a determinant below 1e-29, which is treated as singular.
    if (!chol_inverse(n, v, &m, &p) || m <= 0 || p <= -30) {
        *status = 99;
        return 0;
    }
    // chol_inverse fills only the upper triangle with the inverse; the lower one still holds S
    // until it is mirrored here.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            v[j + i * n] = v[i + j * n];
    double s[MVN_MAX], z[MVN_MAX], B[MVN_MAX * MVN_MAX];
    double prod = 1;
    for (int j = 0; j < n; ++j) {
        // Substituting y = s u scales each variable so that the diagonal of B is 1. The exponent
        // of the density becomes minus the quadratic form of u - z in B, and K gathers the density
        // constant and the Jacobian of the scaling.
        s[j] = std::sqrt(2 / v[j + j * n]);
        z[j] = mu[j] / s[j];
        prod *= v[j + j * n];
    }
    const double K = std::sqrt(std::pow(M_PI, n) * prod * m * std::pow(10.0, p));
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            B[j + k * n] = v[j + k * n] * s[j] * s[k] / 2;
    const double(*rule)[2] = NT_HALF_HERMITE[q - 2];
    int idx[MVN_MAX] = {0};
    double sum = 0;
    for (;;) {
        double e = 0, w = 1, d[MVN_MAX];
        for (int j = 0; j < n; ++j) {
            const double u = rule[idx[j]][0];
            // The Hermite weights already contain exp(-u^2), so u^2 is added back before the true
            // exponent is subtracted.
            e += u * u;
            d[j] = u - z[j];
            w *= rule[idx[j]][1];
        }
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                e -= d[j] * d[k] * B[j + k * n];
        // Skips points whose exponential factor is below exp(-15), about 3e-7.
        if (e >= -15)
            sum += std::exp(e) * w;
        // Advances the indices like an odometer with idx[0] fastest. A carry out of the last one
        // ends the loop after q^n points: 1000 for n = 3 and q = 10.
        int j = 0;
        while (j < n && ++idx[j] == q)
            idx[j++] = 0;
        if (j == n)
            break;
    }
    return sum / K;
}

// P(X < h) as a signed sum of orthant probabilities whose means are all at
// or below 0: each positive limit is split as P(rest) - P(X_i > h_i, rest).
double mvn_orthant_sum(int n, int q, const double *h, const double *S, int *status) {
    *status = 0;
    if (n < 0 || n > MVN_MAX) {
        *status = 98;
        return MF_MISSING;
    }
    int code[MVN_MAX];
    // Codes: 0 is a limit at or below 0, kept as X < h; 1 is a positive limit turned round to X >
    // h; 2 is a positive limit dropped from the term. A NaN limit gets 0 and is returned when its
    // mean is formed.
    for (int i = 0; i < n; ++i)
        code[i] = h[i] > 0 ? 1 : 0;
    double total = 0;
    for (;;) {
        int map[MVN_MAX], m = 0, ones = 0;
        for (int i = 0; i < n; ++i)
            if (code[i] != 2) {
                map[m++] = i;
                ones += code[i] == 1;
            }
        double mu[MVN_MAX], sub[MVN_MAX * MVN_MAX];
        for (int a = 0; a < m; ++a) {
            const int i = map[a];
            // The orthant variable is X - h for code 1 and h - X for code 0, so both means are at
            // or below 0. A covariance between the two kinds changes sign for the same reason.
            mu[a] = code[i] == 1 ? -h[i] : h[i];
            if (std::isnan(mu[a]))
                return mu[a];
            for (int b = 0; b < m; ++b) {
                const int j = map[b];
                double c = S[i + j * n];
                if ((code[i] == 1) != (code[j] == 1))
                    c = -c;
                if (std::isnan(c))
                    return c;
                sub[a + b * m] = c;
            }
        }
        const double term = orthant_hermite(m, q, mu, sub, status);
        if (*status > 0)
            return MF_MISSING;
        // Each turned limit brings a factor -1. With two positive limits the terms are P(both
        // above) - P(second above) - P(first above) + 1.
        total += ones % 2 == 1 ? -term : term;
        // Counts through the codes 1 and 2 as binary digits and passes over the zeros: 11, 21, 12,
        // 22. With k positive limits this makes 2^k terms, and with none a single one.
        int i = 0;
        for (; i < n; ++i) {
            if (code[i] == 1) {
                code[i] = 2;
                break;
            }
            if (code[i] == 2)
                code[i] = 1;
        }
        if (i == n)
            return total;
    }
}

// A q of 2 to 10 is used as a fixed rule. Otherwise the number of points grows from 2 until two
// successive sums differ by at most tol; q = 12..20 stops at q - 10 points, other values at 10.
double mvn_hermite_adaptive(int n, int q, const double *h, const double *S, double tol) {
    int status;
    if (q >= 2 && q <= 10)
        return mvn_orthant_sum(n, q, h, S, &status);
    const int top = q >= 12 && q <= 20 ? q - 10 : 10;
    // No probability is near -1, so the first sum is not mistaken for a settled one.
    double last = -1;
    for (int k = 2; k <= top; ++k) {
        const double r = mvn_orthant_sum(n, k, h, S, &status);
        if (status > 0 || std::fabs(r - last) <= tol)
            return r;
        last = r;
    }
    // Reached when no two successive rules agreed within tol; the last sum is not returned as an
    // approximation.
    return MF_MISSING;
}

}  // namespace

// ---- Kernels --------------------------------------------------------------------

double erf_cheb(double x) {
    // Small arguments use a series in 2x^2 - 1, which maps 0..1 onto -1..1, and below 8e-4 just
    // the linear term 2 / sqrt(pi) * x. From 4.5 on the result is exactly 1 or -1. A NaN fails
    // both comparisons and comes out as 1, so callers must screen it first, as bvn_cdf_value and
    // tvn_value do.
    const double a = std::fabs(x);
    if (a <= 1)
        return a < 8e-4 ? x * 1.1283791670955126 : x * (1 + csevl(2 * x * x - 1, NT_ERFCS, 7));
    const double s = x < 0 ? -1.0 : 1.0;
    return a < 4.5 ? s * (1 - erfc_cheb(a)) : s;
}

// Inherits the cut-off of erf_cheb: beyond about 6.36 in magnitude the result is exactly 0 or 1.
double normal_cdf_erf(double x) { return (erf_cheb(x * 0.7071067811865476) + 1) * 0.5; }

// The function is even in h and odd in a, so magnitudes are used and the sign of a is restored at
// the end.
double owens_t(double h, double a) {
    const double A = std::fabs(a), H = std::fabs(h);
    double v;
    if (A > 1) {
        const double p = normal_cdf_erf(H);
        const double u = H > CAP / A ? CAP : H * A;
        const double q = normal_cdf_erf(u);
        // Owen's identity exchanges a slope above 1 for its reciprocal, so the recursion runs
        // once. The test on H above keeps H * A from overflowing.
        v = (p + q) / 2 - p * q - owens_t(u, 1 / A);
    } else if (H > 7) {
        // For H > 7 and A <= 1 the true value is under 3e-12.
        v = 0;
    } else {
        // This is the value at h = 0 and an upper bound for every h; it also caps the Simpson
        // result below.
        const double m = std::atan(A) * INV_TWO_PI;
        if (A <= 6.28e-10) {
            v = m;
        } else {
            static const double breaks[] = {0.059, 0.104, 0.146, 0.186, 0.227, 0.268, 0.31,
                                            0.353, 0.403, 0.458, 0.523, 0.611, 0.89};
            // Wider intervals get more panels, always an even number: A = 0.2 first fits under
            // 0.227, the fifth bound, giving n = 10. Above 0.89 the 28 stands.
            int n = 28;
            for (int i = 0; i < 13; ++i)
                if (A <= breaks[i]) {
                    n = 2 * (i + 1);
                    break;
                }
            v = std::fmin(owens_t_simpson(H, A, n), m);
        }
    }
    if (v < 0)
        v = 0;
    return a < 0 ? -v : v;
}

double bvn_cdf_value(double h, double k, double rho) {
    // Returns -1 for a correlation out of range, even when a limit is NaN. Proper results are held
    // strictly between 0 and 1, so -1 cannot be confused with one.
    if (std::fabs(rho) > 1)
        return -1.0;
    if (std::isnan(h))
        return h;
    if (std::isnan(k))
        return k;
    if (std::isnan(rho))
        return rho;
    // The general formula divides by h and k, so zero becomes +1e-90; the upper bound keeps the
    // products finite.
    auto clamp = [](double v) {
        const double m = std::fabs(v);
        return m > 1e90 ? sign_unit(v) * 1e90 : m < 1e-90 ? sign_unit(v) * 1e-90 : v;
    };
    h = clamp(h);
    k = clamp(k);
    double p;
    // With rho = -1 the event is -k < X < h, which is empty when h + k < 0.
    if (rho == -1) {
        if (h + k < 0)
            return 2.220446049250313e-16;
        p = normal_cdf_erf(h) + normal_cdf_erf(k) - 1;
    } else if (rho == 1) {
        p = normal_cdf_erf(std::fmin(h, k));
    } else {
        const double s = 1 / std::sqrt(1 - rho * rho);
        // Half is taken off when the limits differ in sign. For h = k = 0 and rho = 0 it is not:
        // both slopes are 1, each owens_t is 0.125, and p = 0.5 - 0.25 = 0.25.
        const double sign_term = (h < 0) != (k < 0) ? 1.0 : 0.0;
        p = (normal_cdf_erf(h) + normal_cdf_erf(k)) * 0.5 - owens_t(h, (k - h * rho) * s / h) -
            owens_t(k, (h - k * rho) * s / k) - 0.5 * sign_term;
    }
    if (p <= 0)
        return 2.220446049250313e-16;
    return p >= 1 ? 0.9999999999999998 : p;
}

// The correlations come in the order r12, r23, r13. A NaN argument is returned as it is; a
// correlation of magnitude 1 or more, or a matrix whose determinant is not clearly positive, gives
// -1.
double tvn_value(double h1, double h2, double h3, double r12, double r23, double r13) {
    for (double v : {h1, h2, h3, r12, r23, r13})
        if (std::isnan(v))
            return v;
    h1 = clamp_limit(h1);
    h2 = clamp_limit(h2);
    h3 = clamp_limit(h3);
    if (std::fabs(r12) >= 1 || std::fabs(r13) >= 1 || std::fabs(r23) >= 1)
        return -1.0;
    // The variable whose sign differs from the other two's is reflected and
    // placed third; the wanted probability is then the first two's
    // bivariate probability less the reflected problem's.
    const bool s1 = h1 >= 0, s2 = h2 >= 0, s3 = h3 >= 0;
    bool reflected = true;
    if (s1 == s3 && s2 != s1) {
        // r12 is saved because it is overwritten before its negative is needed as the new r13.
        // Correlations with the reflected variable change sign, the one between the other two does
        // not.
        const double t12 = r12;
        h2 = -h2;
        std::swap(h2, h3);
        r12 = r13;
        r23 = -r23;
        r13 = -t12;
    } else if (s2 == s3 && s1 != s2) {
        const double t12 = r12;
        const double t1 = -h1;
        h1 = h3;
        h3 = t1;
        r12 = r23;
        r23 = -t12;
        r13 = -r13;
    } else if (s1 == s2 && s3 != s1) {
        h3 = -h3;
        r23 = -r23;
        r13 = -r13;
    } else {
        reflected = false;
    }
    // The determinant of the correlation matrix, 1 - r12^2 - r13^2 - r23^2 + 2 r12 r13 r23.
    const double D = (1 - r13 * r13) + (1 - r12 * r12) + (1 - r23 * r23) - 2 + 2 * r12 * r13 * r23;
    if (D <= TINY_LIMIT)
        return -1.0;
    const double w12 = std::sqrt(1 - r12 * r12), w13 = std::sqrt(1 - r13 * r13), w23 = std::sqrt(1 - r23 * r23);
    const double P1 = normal_cdf_erf(h1), P2 = normal_cdf_erf(h2), P3 = normal_cdf_erf(h3);
    // Nij is the numerator of the owens_t slope aij for limit i against limit j, and the b terms
    // divide by it again, hence the floor.
    const double N12 = floor_numerator(h2 - r12 * h1), N13 = floor_numerator(h3 - r13 * h1),
                 N23 = floor_numerator(h3 - r23 * h2), N21 = floor_numerator(h1 - r12 * h2),
                 N31 = floor_numerator(h1 - r13 * h3), N32 = floor_numerator(h2 - r23 * h3);
    const double a12 = N12 / (h1 * w12), a13 = N13 / (h1 * w13), a23 = N23 / (h2 * w23), a21 = N21 / (h2 * w12),
                 a31 = N31 / (h3 * w13), a32 = N32 / (h3 * w23);
    auto opposite = [](double x, double y) { return (x >= 0) != (y >= 0) ? 1.0 : 0.0; };
    const double d1 = opposite(a12, a13), d2 = opposite(a23, a21), d3 = opposite(a31, a32);
    const double T12 = owens_t(h1, a12), T13 = owens_t(h1, a13), T23 = owens_t(h2, a23), T21 = owens_t(h2, a21),
                 T31 = owens_t(h3, a31), T32 = owens_t(h3, a32);
    const double v = 1 / std::sqrt(D);
    const double b12 = (N13 * (1 - r12 * r12) - (r23 - r13 * r12) * N12) / N12 * v,
                 b13 = (N12 * (1 - r13 * r13) - (r23 - r13 * r12) * N13) / N13 * v,
                 b23 = (N21 * (1 - r23 * r23) - (r13 - r23 * r12) * N23) / N23 * v,
                 b21 = (N23 * (1 - r12 * r12) - (r13 - r23 * r12) * N21) / N21 * v,
                 b31 = (N32 * (1 - r13 * r13) - (r12 - r23 * r13) * N31) / N31 * v,
                 b32 = (N31 * (1 - r23 * r23) - (r12 - r23 * r13) * N32) / N32 * v;
    const double S = tvn_s_function(h1, a12, b12, T12, P1) + tvn_s_function(h1, a13, b13, T13, P1) +
                     tvn_s_function(h2, a23, b23, T23, P2) + tvn_s_function(h2, a21, b21, T21, P2) +
                     tvn_s_function(h3, a31, b31, T31, P3) + tvn_s_function(h3, a32, b32, T32, P3);
    // Check with all limits and correlations 0: each P is 1/2, each T 1/8 and each of the six S
    // terms 1/24, so R = (3/2 - 6/8) / 2 - 1/4 = 1/8.
    double R = ((1 - d1) * P1 + (1 - d2) * P2 + (1 - d3) * P3 - T12 - T13 - T23 - T21 - T31 - T32) / 2 - S;
    if (reflected)
        R = (P1 + P2) / 2 - T12 - T21 - R;
    if (R >= 1)
        return 0.9999999999999998;
    return R <= 0 ? 2.220446049250313e-16 : R;
}

// Requesting 20 points makes the adaptive routine try 2 to 10 points per dimension until two
// results agree within 1e-7.
double tvn_hermite_value(double h1, double h2, double h3, double r12, double r23, double r13) {
    const double h[3] = {h1, h2, h3};
    const double S[9] = {1, r12, r13, r12, 1, r23, r13, r23, 1};
    return mvn_hermite_adaptive(3, 20, h, S, 1e-7);
}

// ---- Handlers --------------------------------------------------------------------

namespace {

// Both trivariate built-ins: h1, h2, h3 columns of N rows, the three
// correlations columns of N rows or one row; N x 1 results, a scalar for
// N = 1.
int32_t trivariate(run_ctx &ctx, int32_t top, double (*kernel)(double, double, double, double, double, double)) {
    if (!bi_has_args(ctx, top, 6))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t base = top - 5;
    int64_t n = 0;
    bi_matrix m[6];
    for (int i = 0; i < 6; ++i) {
        matdesc *v = &ctx.stack[base + i];
        const bool rho = i >= 3;
        // h2 and h3 must have N rows; a correlation N rows or one.
        auto rows_fit = [&](int64_t rows) { return i == 0 || rows == n || (rho && rows == 1); };
        // A scalar becomes a 1 x 1 matrix, so one path serves both. For h2 and h3 it fits only
        // when N is 1, for a correlation always.
        if (mf_is(v, TYPE_SCALAR)) {
            if (scalar_to_matrix(v) != 0)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            if (!rows_fit(1))
                return bi_fail(ctx, top, ERR_ROWS_MISMATCH);
        } else {
            if (i == 0 && bi_is_target(v))
                return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
            if (!mf_is(v, TYPE_MATRIX) || !bi_matrix_view(v, &m[i]))
                return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
            if (m[i].cols > 1)
                return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
            // The limits are made real before their rows are compared, the
            // correlations after.
            int32_t err = rho ? 0 : mf_make_real(ctx, v);
            if (err == 0 && !rows_fit(v->rows))
                err = ERR_ROWS_MISMATCH;
            if (err == 0 && rho)
                err = mf_make_real(ctx, v);
            if (err != 0)
                return bi_fail(ctx, top, err);
        }
        // The view is taken after the conversions: a scalar has none yet, and making a matrix real
        // can change what an earlier view described.
        if (!bi_matrix_view(v, &m[i]))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (i == 0)
            n = m[0].rows;
    }
    double *out = bi_alloc(uint64_t(n));
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t r = 0; r < n; ++r) {
        // A single-row column is read at row 0 for every r, which repeats one correlation over all
        // N rows.
        auto at = [&](int i) { return m[i].re[m[i].rows == 1 ? 0 : r]; };
        out[r] = kernel(at(0), at(1), at(2), at(3), at(4), at(5));
    }
    // The operands can be released only now, since the views in m read their data during the loop.
    // The result takes the first operand's slot, and base is returned as the new top.
    for (int i = 1; i < 6; ++i)
        bi_release(&ctx.stack[base + i]);
    matdesc *x = &ctx.stack[base];
    bi_release(x);
    if (n == 1) {
        const double v = out[0];
        bi_free(out);
        bi_put_scalar(x, v);
    } else {
        bi_put_block(x, TYPE_MATRIX, out, uint64_t(n), n, 1);
    }
    return base;
}

}  // namespace

int32_t intr_cdftvn(run_ctx &ctx, int32_t top) { return trivariate(ctx, top, tvn_value); }

// Unlike the closed formula, which answers -1, this one gives the missing value for a correlation
// matrix that is not positive definite, and also when the rules do not settle.
int32_t intr_interim_cdftvn_v806(run_ctx &ctx, int32_t top) { return trivariate(ctx, top, tvn_hermite_value); }
