// The integrator's own scalar kernels, after Genz's routines for the
// multivariate normal and t distributions: normal tail and quantile,
// Student t for integer degrees of freedom, the chi quantile of the t
// integrand's scale variable, and the bivariate normal (Drezner and
// Wesolowsky) and bivariate t (Dunnett and Sobel) rectangles.
#include <algorithm>
#include <cmath>

#include "kernel/mathfns/mvn.h"

#include "kernel/mathfns/mvn_legendre.inc"

namespace {

// Turns limits and correlations into normal, t and chi probabilities. Most routines rest on
// mvn_phi. mvn_chi_inverse picks a starting value, in one case through mvn_phinv, and refines it
// with mvn_chi_newton. The rectangle functions break a box into corner probabilities, bvn_rect
// from bvn_upper and bvt_rect from bvt_lower, and change signs where a limit points the other way.
// The one piece of state is the chi cache, which the caller owns.
constexpr double PI = 3.141592653589793;
constexpr double TWOPI = 6.283185307179586;
constexpr double SQRT_TWOPI = 2.506628274631001;

double poly(const double *c, int n, double x) {
    double s = c[n - 1];
    for (int i = n - 2; i >= 0; --i)
        s = s * x + c[i];
    return s;
}

}  // namespace

double mvn_phi(double z) {
    const double a = std::fabs(z);
    if (a > 37)
        return z > 0 ? 1.0 : 0.0;
    const double e = std::exp(-a * a / 2);
    double p;
    if (a < 7.071067811865475) {
        const double n = ((((((0.03526249659989109 * a + 0.7003830644436881) * a + 6.37396220353165) * a +
                             33.912866078383) * a + 112.0792914978709) * a + 221.2135961699311) * a +
                          220.2068679123761);
        const double d = (((((((0.08838834764831844 * a + 1.755667163182642) * a + 16.06417757920695) * a +
                              86.78073220294608) * a + 296.5642487796737) * a + 637.3336333788311) * a +
                           793.8265125199484) * a + 440.4137358247522);
        p = e * n / d;
    } else {
        p = e / (a + 1 / (a + 2 / (a + 3 / (a + 4 / (a + 0.65))))) / SQRT_TWOPI;
    }
    // p is the tail beyond |z| and is returned as it is for z <= 0, so small lower tails keep
    // their relative precision. Ask for an upper tail as mvn_phi(-z), not as 1 - mvn_phi(z).
    return z > 0 ? 1 - p : p;
}

double mvn_phinv(double p) {
    // AS 241 (Wichura 1988), PPND16: coefficients of the central region and
    // of the two tail regions, lowest power first.
    static const double A[8] = {3.3871328727963666080e0, 1.3314166789178437745e+2, 1.9715909503065514427e+3,
                                1.3731693765509461125e+4, 4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                3.3430575583588128105e+4, 2.5090809287301226727e+3};
    static const double B[8] = {1.0, 4.2313330701600911252e+1, 6.8718700749205790830e+2,
                                5.3941960214247511077e+3, 2.1213794301586595867e+4, 3.9307895800092710610e+4,
                                2.8729085735721942674e+4, 5.2264952788528545610e+3};
    static const double C[8] = {1.42343711074968357734e0, 4.63033784615654529590e0, 5.76949722146069140550e0,
                                3.64784832476320460504e0, 1.27045825245236838258e0, 2.41780725177450611770e-1,
                                2.27238449892691845833e-2, 7.74545014278341407640e-4};
    static const double D[8] = {1.0, 2.05319162663775882187e0, 1.67638483018380384940e0,
                                6.89767334985100004550e-1, 1.48103976427480074590e-1, 1.51986665636164571966e-2,
                                5.47593808499534494600e-4, 1.05075007164441684324e-9};
    static const double E[8] = {6.65790464350110377720e0, 5.46378491116411436990e0, 1.78482653991729133580e0,
                                2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
                                2.71155556874348757815e-5, 2.01033439929228813265e-7};
    static const double F[8] = {1.0, 5.99832206555887937690e-1, 1.36929880922735805310e-1,
                                1.48753612908506148525e-2, 7.86869131145613259100e-4, 1.84631831751005468180e-5,
                                1.42151175831644588870e-7, 2.04426310338993978564e-15};
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        return q * poly(A, 8, r) / poly(B, 8, r);
    }
    // Both tails work on the smaller side; for p <= 0 or p >= 1 it is not positive and the
    // logarithm is skipped.
    const double s = std::min(p, 1 - p);
    double z;
    if (s > 0) {
        // For p = 0.01, -log(s) is 4.605 and r is 2.146, so the first pair of tail polynomials is
        // evaluated at 0.546. The switch at r = 5 lies near s = 1.4e-11.
        double r = std::sqrt(-std::log(s));
        if (r <= 5) {
            r -= 1.6;
            z = poly(C, 8, r) / poly(D, 8, r);
        } else {
            r -= 5;
            z = poly(E, 8, r) / poly(F, 8, r);
        }
    } else {
        z = 9;
    }
    return q < 0 ? -z : z;
}

double mvn_student_cdf(int nu, double t) {
    if (nu < 1)
        return mvn_phi(t);
    if (nu == 1)
        return (1 + 2 * std::atan(t) / PI) / 2;
    if (nu == 2)
        return (1 + t / std::sqrt(2 + t * t)) / 2;
    const double c = nu / (nu + t * t);
    double polyn = 1;
    // The series is nested from the inside out in steps of two, ending at j = 2 or 3 to match the
    // parity of nu. For nu = 4 one pass leaves 1 + c / 2; for nu = 3 the loop is empty and polyn
    // stays 1.
    for (int j = nu - 2; j >= 2; j -= 2)
        polyn = 1 + (j - 1) * c * polyn / j;
    double f;
    if (nu % 2 == 1) {
        const double s = t / std::sqrt(double(nu));
        f = (1 + 2 * (std::atan(s) + s * c * polyn) / PI) / 2;
    } else {
        f = (1 + t * polyn / std::sqrt(nu + t * t)) / 2;
    }
    return std::max(0.0, f);
}

// One corrected Newton step from r towards the point whose upper chi tail is p. lkn must be the
// log constant for this n, and r must be positive.
double mvn_chi_newton(double lkn, int n, double p, double r) {
    const double e = std::exp(-r * r / 2);
    double rn = 1;
    for (int i = n - 2; i >= 2; i -= 2)
        rn = 1 + r * r * rn / i;
    // The tail at r as a finite sum: for n = 4 it is e * (1 + r * r / 2). Odd n also needs the
    // two-sided normal tail.
    const double chi = n % 2 == 0 ? e * rn : 2 * mvn_phi(-r) + 0.7978845608028654 * r * rn * e;
    const double d = (p - chi) / (std::pow(r, n - 1) * std::exp(lkn) * e);
    // d is the plain Newton step, tail error over density; the bracket adds the second-order term
    // from the slope of the density.
    return r - d * (1 - d * (r - (n - 1) / r) / 2);
}

double mvn_chi_inverse(int n, double p, mvn_chi_cache *cache) {
    if (n <= 1)
        return -mvn_phinv(p / 2);
    if (p >= 1)
        return 0;
    if (n == 2)
        return std::sqrt(-2 * std::log(p));
    // The constant depends on n alone, so an integration with fixed degrees of freedom computes it
    // once.
    if (n != cache->n) {
        cache->n = n;
        double lkn = 0;
        for (int i = n - 2; i >= 2; i -= 2)
            lkn -= std::log(double(i));
        if (n % 2 == 1)
            lkn -= 0.22579135264472744;
        cache->lkn = lkn;
    }
    const double lkn = cache->lkn;
    double big_r;
    // Starting value for the squared quantile. Unless p is close to 1 for this n, the
    // Wilson-Hilferty cube serves: n = 10 and p = 0.5 give t = 0.97778 and big_r = 9.348.
    if (n >= -5 * std::log(1 - p) / 4) {
        const double c = 2.0 / (9 * n);
        const double t = 1 - mvn_phinv(p) * std::sqrt(c) - c;
        big_r = n * t * t * t;
        // Far out in the tail, the leading term of the tail probability, solved for big_r,
        // replaces the cube.
        if (big_r > 2 * n + 6)
            big_r = 2 * (lkn - std::log(p)) + (n - 2) * std::log(big_r);
    } else {
        // Near zero the lower probability 1 - p is about exp(lkn) * r^n / n, solved here for r
        // squared.
        big_r = std::exp((std::log((1 - p) * n) - lkn) * 2 / n);
    }
    const double r = std::sqrt(big_r);
    const double r1 = mvn_chi_newton(lkn, n, p, r);
    // At most three steps are taken, stopping early once one moves r by no more than 1e-6; the
    // third is not tested.
    if (std::fabs(r1 - r) <= 1e-6)
        return r1;
    const double r2 = mvn_chi_newton(lkn, n, p, r1);
    if (std::fabs(r2 - r1) <= 1e-6)
        return r2;
    return mvn_chi_newton(lkn, n, p, r2);
}

double bvn_upper(double h, double k, double r) {
    const double (*rule)[2];
    int pairs;
    const double ar = std::fabs(r);
    // Stronger correlation makes the integrand sharper, so more Gauss-Legendre points are used.
    // Each table row serves the two mirrored nodes x and -x.
    if (ar < 0.3) {
        rule = MVN_LEGENDRE_6;
        pairs = 3;
    } else if (ar < 0.75) {
        rule = MVN_LEGENDRE_12;
        pairs = 6;
    } else {
        rule = MVN_LEGENDRE_20;
        pairs = 10;
    }
    double hk = h * k, bvn = 0;
    // Integrates over the correlation from 0 to r through an arcsine substitution, then adds the
    // product of the two tails, the whole answer at r = 0.
    if (ar < 0.925) {
        const double hs = (h * h + k * k) / 2, asr = std::asin(r);
        for (int i = 0; i < pairs; ++i) {
            const double x = rule[i][0], w = rule[i][1];
            double sn = std::sin(asr * (x + 1) / 2);
            bvn += w * std::exp((sn * hk - hs) / (1 - sn * sn));
            sn = std::sin(asr * (1 - x) / 2);
            bvn += w * std::exp((sn * hk - hs) / (1 - sn * sn));
        }
        return bvn * asr / 12.566370614359172 + mvn_phi(-h) * mvn_phi(-k);
    }
    // Turning k lets the integral below deal only with correlations near +1; the return for
    // negative r allows for the turn.
    if (r < 0) {
        k = -k;
        hk = -hk;
    }
    // At |r| = 1 the divisor as would be zero; bvn stays 0 and the one-variable terms at the end
    // decide.
    if (ar < 1) {
        const double as = (1 - r) * (1 + r);
        double a = std::sqrt(as);
        const double bs = (h - k) * (h - k), c = (4 - hk) / 8, d = (12 - hk) / 16;
        // The integrand is steep here, so its series expansion is integrated in closed form and
        // the quadrature below adds only the difference between the integrand and that expansion.
        bvn = a * std::exp(-(bs / as + hk) / 2) * (1 - c * (bs - as) * (1 - d * bs / 5) / 3 + c * d * as * as / 5);
        if (hk > -160) {
            const double b = std::sqrt(bs);
            bvn -= std::exp(-hk / 2) * SQRT_TWOPI * mvn_phi(-b / a) * b * (1 - c * bs * (1 - d * bs / 5) / 3);
        }
        a /= 2;
        for (int i = 0; i < pairs; ++i) {
            const double x = rule[i][0], w = rule[i][1];
            double xs = (a * (x + 1)) * (a * (x + 1));
            double rs = std::sqrt(1 - xs);
            bvn += a * w *
                   (std::exp(-bs / (2 * xs) - hk / (1 + rs)) / rs - std::exp(-(bs / xs + hk) / 2) * (1 + c * xs * (1 + d * xs)));
            xs = as * (1 - x) * (1 - x) / 4;
            rs = std::sqrt(1 - xs);
            bvn += a * w * std::exp(-(bs / xs + hk) / 2) *
                   (std::exp(-hk * (1 - rs) / (2 * (1 + rs))) / rs - (1 + c * xs * (1 + d * xs)));
        }
        bvn = -bvn / TWOPI;
    }
    // bvn is now the correction to perfect correlation. For r = -1 and h = k = -1, k has become 1
    // and the result is mvn_phi(1) - mvn_phi(-1) = 0.6827.
    if (r > 0)
        return bvn + mvn_phi(-std::max(h, k));
    return -bvn + std::max(0.0, mvn_phi(-h) - mvn_phi(-k));
}

double bvn_rect(const double *lower, const double *upper, const int *infin, double r) {
    const double L1 = lower[0], L2 = lower[1], U1 = upper[0], U2 = upper[1];
    const int f1 = infin[0], f2 = infin[1];
    // A box is four corner tails with alternating signs. Upper-only limits become tails by
    // negating the variable: negating both keeps r, negating one flips its sign.
    if (f1 == 2 && f2 == 2)
        return bvn_upper(L1, L2, r) - bvn_upper(U1, L2, r) - bvn_upper(L1, U2, r) + bvn_upper(U1, U2, r);
    if (f1 == 2 && f2 == 1)
        return bvn_upper(L1, L2, r) - bvn_upper(U1, L2, r);
    if (f1 == 1 && f2 == 2)
        return bvn_upper(L1, L2, r) - bvn_upper(L1, U2, r);
    if (f1 == 2 && f2 == 0)
        return bvn_upper(-U1, -U2, r) - bvn_upper(-L1, -U2, r);
    if (f1 == 0 && f2 == 2)
        return bvn_upper(-U1, -U2, r) - bvn_upper(-U1, -L2, r);
    if (f1 == 1 && f2 == 0)
        return bvn_upper(L1, -U2, -r);
    if (f1 == 0 && f2 == 1)
        return bvn_upper(-U1, L2, -r);
    if (f1 == 1 && f2 == 1)
        return bvn_upper(L1, L2, r);
    if (f1 == 0 && f2 == 0)
        return bvn_upper(-U1, -U2, r);
    return 1;
}

double bvt_lower(int nu, double h, double k, double r) {
    const double ors = 1 - r * r, hrk = h - r * k, krh = k - r * h;
    double xnhk = 1, xnkh = 1;
    // With |r| = 1 and h = r * k both fractions would be 0 / 0, so they stay at 1.
    if (std::fabs(hrk) + ors > 0) {
        xnhk = hrk * hrk / (hrk * hrk + ors * (nu + k * k));
        xnkh = krh * krh / (krh * krh + ors * (nu + h * h));
    }
    const double hs = std::copysign(1.0, hrk), ks = std::copysign(1.0, krh);
    double bvt;
    if (nu % 2 == 0) {
        bvt = std::atan2(std::sqrt(ors), -r) / TWOPI;
        double gmph = h / std::sqrt(16 * (nu + h * h)), gmpk = k / std::sqrt(16 * (nu + k * k));
        double btnckh = 2 * std::atan2(std::sqrt(xnkh), std::sqrt(1 - xnkh)) / PI;
        double btpdkh = 2 * std::sqrt(xnkh * (1 - xnkh)) / PI;
        double btnchk = 2 * std::atan2(std::sqrt(xnhk), std::sqrt(1 - xnhk)) / PI;
        double btpdhk = 2 * std::sqrt(xnhk * (1 - xnhk)) / PI;
        for (int j = 1; j <= nu / 2; ++j) {
            bvt += gmph * (1 + ks * btnckh) + gmpk * (1 + hs * btnchk);
            btnckh += btpdkh;
            btpdkh = 2 * j * btpdkh * (1 - xnkh) / (2 * j + 1);
            btnchk += btpdhk;
            btpdhk = 2 * j * btpdhk * (1 - xnhk) / (2 * j + 1);
            gmph = gmph * (2 * j - 1) / (2 * j * (1 + h * h / nu));
            gmpk = gmpk * (2 * j - 1) / (2 * j * (1 + k * k / nu));
        }
    } else {
        const double qhrk = std::sqrt(h * h + k * k - 2 * r * h * k + nu * ors);
        const double hkrn = h * k + r * nu, hkn = h * k - nu, hpk = h + k;
        bvt = std::atan2(-std::sqrt(double(nu)) * (hkn * qhrk + hpk * hkrn), hkn * hkrn - nu * hpk * qhrk) / TWOPI;
        // atan2 returns negative angles for half the circle; a full turn brings them into 0 to 1.
        // The margin keeps a zero with rounding noise from becoming 1.
        if (bvt < -1e-15)
            bvt += 1;
        double gmph = h / (TWOPI * std::sqrt(double(nu)) * (1 + h * h / nu));
        double gmpk = k / (TWOPI * std::sqrt(double(nu)) * (1 + k * k / nu));
        double btnckh = std::sqrt(xnkh), btpdkh = btnckh;
        double btnchk = std::sqrt(xnhk), btpdhk = btnchk;
        for (int j = 1; j <= (nu - 1) / 2; ++j) {
            bvt += gmph * (1 + ks * btnckh) + gmpk * (1 + hs * btnchk);
            // The term advances before it joins the sum, unlike in the even branch, because the
            // sum already starts with the first term.
            btpdkh = (2 * j - 1) * btpdkh * (1 - xnkh) / (2 * j);
            btnckh += btpdkh;
            btpdhk = (2 * j - 1) * btpdhk * (1 - xnhk) / (2 * j);
            btnchk += btpdhk;
            gmph = 2 * j * gmph / ((2 * j + 1) * (1 + h * h / nu));
            gmpk = 2 * j * gmpk / ((2 * j + 1) * (1 + k * k / nu));
        }
    }
    return bvt;
}

double bvt_rect(int nu, const double *lower, const double *upper, const int *infin, double r) {
    if (nu < 1)
        return bvn_rect(lower, upper, infin, r);
    const double L1 = lower[0], L2 = lower[1], U1 = upper[0], U2 = upper[1];
    const int f1 = infin[0], f2 = infin[1];
    // bvt_lower measures lower corners, so here the lower-only limits are negated, the mirror
    // image of bvn_rect.
    auto T = [nu](double h, double k, double rr) { return bvt_lower(nu, h, k, rr); };
    if (f1 == 2 && f2 == 2)
        return T(U1, U2, r) - T(U1, L2, r) - T(L1, U2, r) + T(L1, L2, r);
    if (f1 == 2 && f2 == 1)
        return T(-L1, -L2, r) - T(-U1, -L2, r);
    if (f1 == 1 && f2 == 2)
        return T(-L1, -L2, r) - T(-L1, -U2, r);
    if (f1 == 2 && f2 == 0)
        return T(U1, U2, r) - T(L1, U2, r);
    if (f1 == 0 && f2 == 2)
        return T(U1, U2, r) - T(U1, L2, r);
    if (f1 == 1 && f2 == 0)
        return T(-L1, U2, -r);
    if (f1 == 0 && f2 == 1)
        return T(U1, -L2, -r);
    if (f1 == 1 && f2 == 1)
        return T(-L1, -L2, r);
    if (f1 == 0 && f2 == 0)
        return T(U1, U2, r);
    return 1;
}
