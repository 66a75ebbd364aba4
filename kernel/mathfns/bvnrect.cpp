// Bivariate normal rectangle probabilities with error bounds: cdfbvn2e and
// lncdfbvn2. The rectangle is given by a corner and two increments, so that
// a small rectangle far in a tail keeps its relative accuracy: no two cdf
// values near 1 are subtracted, and every quantity carries a bound on its
// error. Owen's formula is summed over the four corners, the two T terms
// that share a first argument taken together as one difference (a wedge),
// by Taylor series where the difference is small.
#include <cfloat>
#include <cmath>

#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/output/output.h"

namespace {

constexpr double INV_TWO_PI = 0.15915494309189535;
constexpr double INV_SQRT_TWO_PI = 0.3989422804014327;
constexpr double SQRT_TWO_PI = 2.5066282746310007;
constexpr double INV_FOUR_PI = 0.07957747154594767;

inline double Phi(double x) { return normal_tail_prob(x, 0); }
inline double sign_of(double v) { return v >= 0 ? 1.0 : -1.0; }  // 0 counts as positive

// ---- Arithmetic that never overflows --------------------------------------------

double g_add(double a, double b) {
    // The room left below DBL_MAX is compared before adding, so an overflowing sum is never
    // formed: 1e308 + 1e308 gives DBL_MAX. Opposite extremes cancel to 0, where infinities would
    // give a NaN.
    if (a >= 0) {
        if (a >= DBL_MAX && b <= -DBL_MAX)
            return 0;
        return b >= DBL_MAX - a ? DBL_MAX : a + b;
    }
    if (a <= -DBL_MAX && b >= DBL_MAX)
        return 0;
    return b <= -DBL_MAX - a ? -DBL_MAX : a + b;
}

double g_mul(double a, double b) {
    // Replacing an infinite a first makes infinity times 0 come out as 0 and not as a NaN. With
    // |b| <= 1 the product cannot overflow; otherwise the limit is tested by a division before
    // multiplying.
    if (std::isinf(a))
        a = std::copysign(DBL_MAX, a);
    if (std::fabs(b) <= 1)
        return a * b;
    if (std::fabs(b) > DBL_MAX)
        b = std::copysign(DBL_MAX, b);
    if (std::fabs(a) >= DBL_MAX / std::fabs(b))
        return (a < 0) != (b < 0) ? -DBL_MAX : DBL_MAX;
    return a * b;
}

double g_div(double a, double b) {
    // Only a divisor below 1 in size can make the quotient overflow. Division by zero also ends
    // here, as |a| >= 0 holds: the result is DBL_MAX with a sign taken from a and from the sign
    // bit of b, so a negative zero counts as negative. 0 / 0 gives DBL_MAX.
    if (std::fabs(b) < 1) {
        if (std::fabs(a) >= std::fabs(b) * DBL_MAX)
            return (a < 0) != (std::signbit(b)) ? -DBL_MAX : DBL_MAX;
        return a / b;
    }
    if (std::fabs(b) > DBL_MAX)
        b = std::copysign(DBL_MAX, b);
    if (std::fabs(a) > DBL_MAX)
        a = std::copysign(DBL_MAX, a);
    return a / b;
}

// ---- Error bounds ---------------------------------------------------------------

double tail_error(double x, double p) {
    // The bound has two regimes. For x above 8.3, where p is within rounding of 1, it is an
    // absolute bound, phi(x) / x, on the missing upper tail. Below that it is relative to p and
    // loosens toward the far lower tail: x = -5 gives 1e-15 times p.
    if (x >= 40)
        return 0;
    if (x > 8.3)
        return INV_SQRT_TWO_PI * std::exp(-x * x / 2) / x;
    return std::fabs(p) * (x > -3 ? 5e-16 : x >= -10 ? 1e-15 : 1e-14);
}

double product_error(double x, double ex, double y, double ey) {
    const double mx = std::fmax(std::fabs(x + ex), std::fabs(x - ex));
    const double my = std::fmax(std::fabs(y + ey), std::fabs(y - ey));
    return std::fabs(std::fabs(g_mul(x, y)) - g_mul(mx, my));
}

// ---- Normal differences -----------------------------------------------------------

// Phi(a + b) - Phi(a) by its Taylor series in b; the derivatives follow
// the Hermite recurrence, Phi^(k)(a) = (-1)^(k-1) He_(k-1)(a) phi(a).
double diff_taylor(double a, double b) {
    // Beyond 40 the density is taken as 0, and the whole difference with it.
    const double f = std::fabs(a) > 40 ? 0 : std::fabs(a) < 1e-10 ? INV_SQRT_TWO_PI : INV_SQRT_TWO_PI * std::exp(-a * a / 2);
    if (f * b == 0)
        return 0;
    double he_prev = 0, he = 1;  // He_(k-2), He_(k-1)
    double power = f * b;        // f b^k / k!
    double sum = 0, prev;
    int k = 1;
    do {
        prev = sum;
        // Terms are added in pairs because at a = 0 every second one is zero, and a test after a
        // single term would stop the series too early. For a = 0, b = 0.1 the terms are 0.0398942,
        // 0 and -0.0000665, near Phi(0.1) - 0.5 = 0.0398278.
        for (int twice = 0; twice < 2; ++twice, ++k) {
            sum += (k % 2 == 1 ? he : -he) * power;
            const double next = a * he - (k - 1) * he_prev;
            he_prev = he;
            he = next;
            power = power * b / (k + 1);
        }
    } while (sum != prev && k < 400);
    return sum;
}

// Phi(a + b) - Phi(a) with a bound in *err. Taking the increment b, and not the second limit, lets
// a b far smaller than the spacing of doubles near a still count: the Taylor branch never forms a
// + b.
double normal_diff(double a, double b, double *err) {
    const double aa = std::fabs(a), ab = std::fabs(b);
    if ((aa < 1 && ab <= 1) || (aa >= 1 && ab <= 1 / aa)) {
        const double v = diff_taylor(a, b);
        *err = 1e-15 * std::fabs(v);
        return v;
    }
    *err = 0;
    // Both limits lie in the same far tail, where the difference is below anything a double can
    // hold.
    if ((a > 100 && b > 0) || (a < -100 && b < 0))
        return 0;
    // Reached only with opposite signs, since equal signs returned above. The limits are then an
    // extreme and 0, so the difference is half the distribution.
    if (aa >= DBL_MAX && ab >= DBL_MAX)
        return a > 0 ? -0.5 : 0.5;
    const double s = a + b, as = std::fabs(s);
    // The test asks whether the limit of larger magnitude is positive. If so, Phi(-a) - Phi(-s) is
    // used: for a = 9, b = 1 it keeps about 1.1e-19, where Phi(10) - Phi(9) would be 1 - 1 = 0.
    if ((s >= 0 && a >= 0) || (aa < as && s > 0) || (aa > as && a > 0)) {
        // The same difference taken in the lower tail.
        const double pa = Phi(-a), ps = Phi(-s);
        *err = tail_error(-a, pa) + tail_error(-s, ps);
        return pa - ps;
    }
    const double ps = Phi(s), pa = Phi(a);
    *err = tail_error(s, ps) + tail_error(a, pa);
    return ps - pa;
}

// erf(x) computed as 2 Phi(y) - 1 with y = |x| sqrt(2), the sign being applied at the end. For y
// up to 0.3 subtracting 0.5 from Phi(y) would lose digits, so the series below takes over; step_h
// relies on this relative accuracy for small arguments.
double erf_direct(double x) {
    if (std::isnan(x))
        return x;  // the series below would never settle
    const double s = sign_of(x), y = std::fabs(x) * 1.4142135623730951;
    if (std::fabs(x) > 6)
        return s;
    if (y < 8.900295434028806e-308)
        return 0;
    if (y < 1e-100)
        return s * y * 0.7978845608028654;
    const double f = y * y < 1e-20 ? INV_SQRT_TWO_PI : INV_SQRT_TWO_PI * std::exp(-y * y / 2);
    if (f / y == 0)
        return s;
    if (y > 0.3)
        return s * 2 * (Phi(y) - 0.5);
    // Sums phi(y) (y + y^3/3 + y^5/15 + ...). All terms are positive, so nothing cancels, and the
    // loop ends once a term no longer changes the sum.
    double term = y * f, sum = term, prev, divisor = 3;
    do {
        prev = sum;
        term = term * y * y / divisor;
        sum = prev + term;
        divisor += 2;
    } while (sum != prev);
    return s * 2 * sum;
}

// ---- Owen's T with error bounds ----------------------------------------------------

// 1 when T(h, a) is taken from its expansion about a = 1, 0 when not, -1
// for a outside [0, 1].
int near_unit(double h, double a) {
    if (a < 0 || a > 1)
        return -1;
    const double ah = std::fabs(h);
    if (ah > 1e150)
        return 0;
    // The last condition is the ratio of the second to the first Taylor term in small_slope, so
    // the expansion is also chosen when it converges at once. The early return above keeps h * h
    // from overflowing.
    if ((a >= 0.8 && ah >= 6) || (a >= 0.9 && ah >= 5.48) || (a >= 0.95 && ah >= 5.2) || (a >= 0.99 && ah >= 4.4) ||
        (a >= 0.997 && ah >= 4) || (a >= 0.999 && ah >= 3) || std::fabs((h * h + 1) * (1 - a) / 2) < 0.01)
        return 1;
    return 0;
}

// S(h, a) of T(h, a) = atan(a)/(2 pi) - S(h, a).
double owens_series(double h, double a, double tol) {
    // e holds 1 - exp(-H) times the first j + 1 terms of the exponential series of H, and shrinks
    // as j grows. For h = 1, a = 0.5, H is 0.5: e starts at 0.3935 and contributes 0.03131; at j =
    // 1 it is 0.0902 and contributes -0.00060.
    const double H = h * h / 2, eh = H < 1e-20 ? 1 : std::exp(-H);
    double e = 1 - eh, sum = e * a * INV_TWO_PI;
    if (!(std::fabs(e) > tol))
        return sum;
    double power = 1, apow = a, sign = 1;  // H^j/j!, a^(2j+1), (-1)^j
    for (int j = 1; j < 4000; ++j) {
        power = power * H / j;
        e -= eh * power;
        apow *= a * a;
        sign = -sign;
        const double term = sign * e * apow / ((2 * j + 1) * (2 * M_PI));
        sum += term;
        if (std::fabs(term) <= tol)
            break;
    }
    return sum;
}

// T(h, a) for slopes 0 <= a <= 1, with the method chosen by the size of h and a; MF_MISSING for
// any other slope. c must be Phi(h), as the expansion about a = 1 builds its starting value from
// it. owens_checked reduces larger and negative slopes to this range.
double small_slope(double h, double a, double c, double *err) {
    *err = 0;
    if (a < 0 || a > 1)
        return MF_MISSING;
    const double ah = std::fabs(h);
    if (ah > 40)
        return 0;
    if (ah < 1e-12) {
        const double v = a < 1e-20 ? a * INV_TWO_PI : std::atan(a) * INV_TWO_PI;
        *err = 5e-16 * v;
        return v;
    }
    // The value is given as 0 and what is dropped is covered by the bound alone.
    if (ah > 7.75) {
        *err = std::fmin(0.2 * std::exp(-h * h / 2) / ah, 3e-15 * a);
        return 0;
    }
    if (a < 1e-10) {
        const double e = ah < 1e-5 ? 1 - h * h / 2 : std::exp(-h * h / 2);
        const double v = a * INV_TWO_PI * e;
        *err = 5e-16 * v;
        return v;
    }
    if (near_unit(h, a) == 1) {
        const double x = a - 1, h2 = h * h;
        const double g = h2 < 1e-20 ? INV_FOUR_PI : std::exp(-h2) * INV_FOUR_PI;
        const double terms[4] = {g * x, -(h2 + 1) * g * x * x / 2, (h2 * h2 + h2 + 1) * g * x * x * x / 6,
                                 -h2 * h2 * h2 * g * x * x * x * x / 24};
        // T(h, 1) = Phi(h) Phi(-h) / 2 is exact, and the four terms add the Taylor series in x = a
        // - 1. The loop leaves as soon as a term is lost in rounding.
        double v = c * Phi(-h) / 2;
        for (int i = 0; i < 4; ++i) {
            const double next = v + terms[i];
            if (next == v) {
                *err = 5e-16 * std::fabs(v);
                return v;
            }
            v = next;
        }
        *err = std::fabs((h2 + 1) * x / 2) < 0.3 ? std::fmax(std::fmin(std::fabs(terms[3]), 1e-15), 5e-16 * std::fabs(v))
                                                 : 1e-15;
        return v;
    }
    const double m = std::atan(a) * INV_TWO_PI, tol = 5e-16 * m;
    *err = 2 * tol;
    return m - owens_series(h, a, tol);
}

// T(h, a) for any a, given Phi(h) = c and its error d.
double owens_checked(double h, double a, double c, double d, double *err) {
    // T is odd in the slope, so the work is done on |a| and the sign goes on at the end. Slopes
    // above 1 use T(h, A) = c/2 + Phi(hA)/2 - c Phi(hA) - T(hA, 1/A). For h = 0, A = 2 this is
    // 0.25 + 0.25 - 0.25 - 0.07379 = 0.17621, which is atan(2) / (2 pi).
    const double A = std::fabs(a), sa = a < 0 ? -1.0 : 1.0;
    if (A > 1) {
        double hp, pp, ep;
        if (h == 0) {
            hp = 0;
            pp = 0.5;
            ep = 5e-18;
        } else if (std::fabs(h) > 50 / A) {
            // Once h A would pass 50 in size it is held there, and Phi is set to exactly 0 or 1;
            // the product is not formed, so a huge A cannot overflow it.
            hp = sign_of(h) * 50;
            pp = h > 0 ? 1 : 0;
            ep = 0;
        } else {
            hp = h * A;
            pp = Phi(hp);
            ep = tail_error(hp, pp);
        }
        double et;
        const double t = small_slope(hp, 1 / A, pp, &et);
        *err = product_error(c, d, pp, ep) + d / 2 + et + ep / 2;
        return sa * (c / 2 - t + pp / 2 - pp * c);
    }
    if (A < 1)
        return sa * small_slope(h, A, c, err);
    // At slope 1 T(h, 1) is half of Phi(h) Phi(-h), with no series needed.
    const double q = Phi(-h);
    *err = product_error(c, d, q, tail_error(-h, q));
    return sa * c * q / 2;
}

// T(a, s2) - T(a, s1) for a small slope difference c = s2 - s1.
double step_a(double a, double s1, double c, double d, double e, double s2, double *err) {
    // A Taylor series in the slope about s1, used so that two nearly equal T values are not
    // subtracted. d and e are Phi(a) and its error, needed only by the fallback at the end.
    if (std::fabs(a) < 1e30 && std::fabs(s1) < 1e30 && std::fabs(c) < 1) {
        double s = s1, sg = 1;
        // With both slopes negative, oddness turns the difference into minus the one between -s1
        // and -s2, so the increment and the result change sign.
        if (s1 < 0 && s2 < 0) {
            s = -s1;
            c = -c;
            sg = -1;
        }
        const double l = s * s, m = l + 1, o = a * a, r = m * o + 2, cp = c / m;
        // The series is trusted only if its second term is below 0.3 of the first and its fifth,
        // D5, is negligible. For a = 0, s1 = 0.5, c = 1e-4: m = 1.25, cp = 8e-5, and the leading
        // term t cp is 1.273e-5.
        if (std::fabs(r * s * cp / 2) < 0.3) {
            const double t = std::fabs(o * m / 2) < 1e-20 ? INV_TWO_PI : std::exp(-o * m / 2) * INV_TWO_PI;
            const double l2 = l * l, l3 = l2 * l, o2 = o * o, o3 = o2 * o, o4 = o3 * o;
            const double cp2 = cp * cp, cp3 = cp2 * cp, cp4 = cp3 * cp, cp5 = cp4 * cp;
            const double D5 = (2 * l2 * l3 * o3 * (2 * o + 1) + l3 * l3 * o4 + 3 * l2 * l2 * o2 * (2 * o2 + 5) +
                               4 * l3 * o * (o3 - 3 * o2 + 15) + (o4 - 16 * o3 - 42 * o2 - 60 * o + 120) * l2 -
                               6 * l * (o3 + 4 * o2 + 18 * o + 40) + 3 * o2 + 12 * o + 24) *
                              t * cp5 / 120;
            if (std::fabs(D5) < 2.2e-15) {
                const double R = t * cp - r * s * t * cp2 / 2 + ((l + 1) * (l + 1) * o2 * l + (3 * l - 1) * r) * t * cp3 / 6 -
                                 (3 * l3 * o2 * (o + 1) + o3 * l2 * l2 + 3 * (o2 + o + 4) * l2 * o +
                                  (o3 - 3 * o2 + 24) * l - 3 * o2 - 12 * o - 24) *
                                     s * t * cp4 / 24 +
                                 D5;
                *err = std::fmax(std::fabs(D5), 1e-15 * std::fabs(R));
                return sg * R;
            }
        }
    }
    // Fallback: both T values in full, one subtracted from the other, with their error bounds
    // added.
    double e1, e2;
    const double v = owens_checked(a, s2, d, e, &e2) - owens_checked(a, s1, d, e, &e1);
    *err = e1 + e2;
    return v;
}

// T(a, s) - T(x, s), x = a + c, 0 <= s <= 1.
double step_h(double a, double s, double c, double d, double e, double x, double *err) {
    *err = 0;
    if (s < 0 || s > 1)
        return MF_MISSING;
    if (std::fabs(a) < 1e30 && std::fabs(s) < 1e30 && std::fabs(c) < 1e200) {
        const double l = s * s, m = a * a;
        const double o = std::fabs(l * m / 2) < 1e-20 ? 1 : std::exp(-l * m / 2);
        // t is the integral of exp(-u^2/2) from 0 to r, and w c t is the leading term of the
        // Taylor series in c. v estimates the ratio of the second term to the first; the later
        // branches avoid dividing by a vanishing t, and 100 stands for a ratio that rules the
        // series out.
        const double r = a * s, t = erf_direct(r / 1.4142135623730951) * SQRT_TWO_PI / 2;
        const double u = o * s - t * a;
        double v;
        if (std::fabs(r) >= 1e-30 && t != 0)
            v = u * (c / 2) / t;
        else if (std::fabs(c) < std::fabs(a * 1e300))
            v = (r * r + 2 * m - 2) * c / (4 * a);
        else
            v = 100;
        if (std::fabs(v) < 0.3 || (std::fabs(a) < 1 && std::fabs(c) < 0.001)) {
            const double w = (m < 1e-20 ? 1 : std::exp(-m / 2)) * INV_TWO_PI;
            const double l2 = l * l, l3 = l2 * l, c2 = c * c, c3 = c2 * c, c4 = c3 * c, c5 = c4 * c;
            const double C5 =
                ((m * m - 6 * m + 3) * t - ((4 * l2 + l3 + 6 * l + 4) * m - 3 * l2 - 10 * l - 12) * r * o) * w * c5 / 120;
            if (std::fabs(C5) < 2.2e-15) {
                const double E = w * c * t + u * w * c2 / 2 + ((m - 1) * t - (l + 2) * r * o) * w * c3 / 6 +
                                 (o * s * ((3 * l + l2 + 3) * m - l - 3) - t * a * (m - 3)) * w * c4 / 24 + C5;
                *err = std::fmax(5e-10 * std::fabs(E), std::fabs(C5));
                return E;
            }
        }
    }
    // Both values would be atan(s)/(2 pi) - S, so the arctangents cancel and only S(x, s) - S(a,
    // s) remains; note the swapped order. The limits on a and x keep to the range where
    // small_slope itself would use the series.
    if (near_unit(a, s) == 0 && near_unit(x, s) == 0 && std::fabs(a) <= 7.75 && std::fabs(x) <= 7.75) {
        const double tol = std::fmin(3e-15 * s, 1e-15);
        *err = 2 * std::fmin(tol, 1e-17);
        return owens_series(x, s, tol) - owens_series(a, s, tol);
    }
    // T is even in its first argument, so x may be replaced by -|x|, whose Phi is a small
    // lower-tail value with a small error.
    const double nx = -std::fabs(x), px = Phi(nx);
    double e1, e2;
    const double v = owens_checked(a, s, d, e, &e1) - owens_checked(nx, s, px, tail_error(nx, px), &e2);
    *err = e1 + e2;
    return v;
}

// T(a, s2) - T(a, s1), s1 >= 0, c = s2 - s1; d = Phi(a) with its error e.
double wedge(double a, double s1, double c, double d, double e, double s2, double *err) {
    *err = 0;
    if (s1 < 0)
        return MF_MISSING;
    // Recursion stops here: the call below passes reciprocal slopes, of which the first is below
    // 1, so it goes no deeper than one level.
    if (std::fabs(s1) <= 1 || std::fabs(s2) <= 1)
        return step_a(a, s1, c, d, e, s2, err);
    // Both slopes beyond 1: T(h, s) + T(h s, 1/s) = Phi(h)/2 + Phi(h s)/2 -
    // Phi(h) Phi(h s) for each.
    const double f = g_mul(a, c), g = g_mul(s1, a), h = g_mul(s2, a);
    double L, eL = 0;
    // With both beyond 50, Phi is 0 or 1 to double precision, so plain subtraction loses nothing.
    if (std::fabs(g) > 50 && std::fabs(h) > 50)
        L = Phi(h) - Phi(g);
    else
        L = normal_diff(g, f, &eL);
    const double ph = Phi(h), pg = Phi(g);
    double et, eb;
    // The reflected difference T(h, 1/s2) - T(g, 1/s1) is split through T(h, 1/s1): t changes only
    // the slope, B only the first argument. The slope step is -c / (s1 s2); s1 = 2, s2 = 4 gives
    // -2/8 = 1/4 - 1/2.
    const double t = wedge(h, 1 / s1, -g_div(c, g_mul(s1, s2)), ph, tail_error(h, ph), 1 / s2, &et);
    const double B = step_h(g, 1 / s1, f, pg, tail_error(g, pg), h, &eb);
    double v = L / 2 - L * d - t + B;
    // The reflection identity has an additional -1/2 for a negative slope; s1 is positive here, so
    // only s2 can need it.
    if (s2 < 0)
        v -= 0.5;
    *err = product_error(d, e, L, eL) + eL / 2 + (s2 < 0 ? 5e-18 : 0) + et + eb;
    return v;
}

// T(a, (x/a - rho)/P) - T(a, (b/a - rho)/P), c = x - b.
double wedge_pair(double a, double b, double c, double x, double P, double rho, double pa, double e, double *err) {
    // Keeps the limits off zero, as b / a and x / a are formed next; zero itself moves to the
    // positive side.
    auto floor_small = [](double v) {
        return std::fabs(v) < 2.2250738585072014e-306 ? sign_of(v) * 2.2250738585072014e-306 : v;
    };
    b = floor_small(b);
    a = floor_small(a);
    x = floor_small(x);
    const double s1 = g_div(g_div(b, a) - rho, P), s2 = g_div(g_div(x, a) - rho, P);
    // The slope step comes from the increment c and not from s2 - s1, which would lose the
    // relative accuracy of a narrow rectangle.
    const double cp = g_div(c, g_mul(a, P));
    // wedge requires s1 >= 0. T being odd in the slope, negating both slopes and the step negates
    // the difference.
    if (s1 < 0)
        return -wedge(a, -s1, -cp, pa, e, -s2, err);
    return wedge(a, s1, cp, pa, e, s2, err);
}

// P(X in (lo1, hi1) and (lo2, hi2)) for sorted intervals, 0 when they do
// not meet; `whole` is the difference already known for the first interval.
double overlap(double lo1, double hi1, double lo2, double hi2, double whole1, double ewhole1, double *err) {
    const double lo = std::fmax(lo1, lo2), hi = std::fmin(hi1, hi2);
    *err = 0;
    if (!(hi > lo))
        return 0;
    // The overlap is the entire first interval, so the difference computed earlier serves again
    // with its own bound.
    if (lo == lo1 && hi == hi1) {
        *err = ewhole1;
        return whole1;
    }
    return normal_diff(lo, hi - lo, err);
}

}  // namespace

// Probability that X lies between h and h + dh and Y between k and k + dk for correlation rho,
// with an error bound in *err. A negative increment reverses the sign of the result. A correlation
// outside [-1, 1] gives -1, which intr_lncdfbvn2 then reports as the logarithm of a negative
// number.
double bvn_rectangle(double h, double dh, double k, double dk, double rho, double *err) {
    *err = 0;
    // The handlers pass on the engine's NaNs themselves; any other NaN
    // (a signalling one) is returned as it is rather than iterated on.
    for (double v : {h, dh, k, dk, rho})
        if (std::isnan(v))
            return v;
    if (std::fabs(rho) > 1)
        return -1.0;
    if (std::fabs(dh) < 2.2250738585072014e-308 && std::fabs(dk) < 2.2250738585072014e-308)
        return 0.0;
    double h2 = g_add(h, dh), k2 = g_add(k, dk);
    // Limits beyond +-50 act as +-50.
    auto clip = [](double &lo, double &hi, double &d) {
        // The increment is recomputed only when a limit was moved or both sit at 50 or beyond.
        // Otherwise the caller's value has to survive: with h = 10, dh = 1e-20 the limits are
        // equal as doubles, and hi - lo would be 0.
        if (std::fabs(lo) >= 50 && std::fabs(hi) >= 50) {
            lo = sign_of(lo) * 50;
            hi = sign_of(hi) * 50;
            d = hi - lo;
        }
        bool changed = false;
        for (double *v : {&lo, &hi})
            if (std::fabs(*v) > 50) {
                *v = sign_of(*v) * 50;
                changed = true;
            }
        if (changed)
            d = hi - lo;
    };
    clip(h, h2, dh);
    clip(k, k2, dk);
    // Limits at 0 move off it, keeping their signs.
    auto lift = [](double &lo, double &hi, double &d) {
        const double t = 2.2250738585072014e-288;
        // Same pattern as clip, again leaving the increment alone unless a limit moves. Nonzero
        // limits are needed for the quotients in wedge_pair and for the sign tests in q; both
        // kinds of zero become positive.
        if (std::fabs(lo) <= t && std::fabs(hi) <= t) {
            lo = sign_of(lo) * t;
            hi = sign_of(hi) * t;
            d = hi - lo;
        }
        bool changed = false;
        for (double *v : {&lo, &hi})
            if (std::fabs(*v) < t) {
                *v = sign_of(*v) * t;
                changed = true;
            }
        if (changed)
            d = hi - lo;
    };
    lift(h, h2, dh);
    lift(k, k2, dk);
    const double x1 = h, x2 = h2, y1 = k, y2 = k2;
    const double px1 = Phi(x1), py1 = Phi(y1), px2 = Phi(x2), py2 = Phi(y2);
    const double ex1 = tail_error(x1, px1), ey1 = tail_error(y1, py1), ex2 = tail_error(x2, px2),
                 ey2 = tail_error(y2, py2);
    double edx, edy;
    const double dpx = normal_diff(x1, dh, &edx), dpy = normal_diff(y1, dk, &edy);
    const double one_minus = 1 - rho * rho;
    double v;
    // rho squared vanishes against 1, so the variables are treated as independent and the two
    // differences multiply.
    if (one_minus == 1) {
        v = dpx * dpy;
        *err = product_error(dpx, edx, dpy, edy);
    } else if (one_minus == 0) {
        // X in (x1, x2) and X (rho = 1) or -X (rho = -1) in (y1, y2), signed
        // by the increments.
        const double sx = dh < 0 ? -1 : 1, sy = dk < 0 ? -1 : 1;
        const double xlo = std::fmin(x1, x2), xhi = std::fmax(x1, x2);
        double ylo = std::fmin(y1, y2), yhi = std::fmax(y1, y2);
        // For rho = -1, -X in (ylo, yhi) means X in (-yhi, -ylo). With X in (0, 1) and Y in (-2,
        // -0.5), the second interval becomes (0.5, 2) and the overlap (0.5, 1).
        if (rho < 0) {
            const double t = ylo;
            ylo = -yhi;
            yhi = -t;
        }
        v = sx * sy * overlap(xlo, xhi, ylo, yhi, sx * dpx, edx, err);
        if (v > 1)
            v = 1;
        if (v < -1)
            v = -1;
    } else {
        const double P = std::sqrt(one_minus);
        // Owen's formula subtracts 1/2 at a corner whose coordinates differ in sign. The Phi(x)/2
        // and Phi(y)/2 terms cancel over the four corners and are not computed. For the square
        // from -1 to 1 two corners have mixed signs, so v starts at 1 before the wedges are added.
        auto q = [](double u, double w) { return (u >= 0) != (w >= 0) ? -0.5 : 0.0; };
        double e1, e2, e3, e4;
        // Each wedge joins the two corners on one side of the rectangle. W3 and W4 run from the
        // far corner back, hence the negated increments; swapping limits without the sign of the
        // increment would break the sum.
        const double W1 = wedge_pair(x1, y1, dk, y2, P, rho, px1, ex1, &e1);
        const double W2 = wedge_pair(y1, x1, dh, x2, P, rho, py1, ey1, &e2);
        const double W3 = wedge_pair(x2, y2, -dk, y1, P, rho, px2, ex2, &e3);
        const double W4 = wedge_pair(y2, x2, -dh, x1, P, rho, py2, ey2, &e4);
        v = -q(x1, y2) - q(x2, y1) + q(x1, y1) + q(x2, y2) + W1 + W2 + W3 + W4;
        *err = 10 * (e1 + e2 + e3 + e4);
    }
    // Rounding may carry the sum slightly past 1 in size. A NaN fails both tests and is returned.
    if (v > 1)
        return 1.0;
    return v < -1 ? -1.0 : v;
}

// ---- Handlers --------------------------------------------------------------------

namespace {

// Both built-ins: five columns of one or N rows, checked from the last to
// the first; the probabilities in *prob and the bounds in *bound (N each).
int32_t rectangles(run_ctx &ctx, int32_t top, double **prob, double **bound, int64_t *rows) {
    // On success the caller owns both blocks and the operands are still on the stack; on failure
    // no block is left for the caller to free.
    if (!bi_has_args(ctx, top, 5))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t base = top - 4;
    int64_t n = 1;
    bool n_set = false;
    bi_matrix m[5];
    for (int i = 4; i >= 0; --i) {
        matdesc *v = &ctx.stack[base + i];
        // A scalar is turned into a matrix in place, so the loop that follows reads all five
        // operands through the same kind of view.
        if (mf_is(v, TYPE_SCALAR)) {
            if (scalar_to_matrix(v) != 0)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
        } else {
            if (!mf_is(v, TYPE_MATRIX))
                return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
            if (bi_is_target(v))
                return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
            if (v->flags & MD_EMPTY)
                return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
            if (const int32_t e = mf_make_real(ctx, v))
                return bi_fail(ctx, top, e);
            if (v->cols > 1)
                return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
            // One-row operands repeat for every row and do not fix n. Rows of 1, 5, 1, 5, 1 give n
            // = 5, while 5 and 4 together are a mismatch.
            if (v->rows != 1) {
                if (!n_set) {
                    n = v->rows;
                    n_set = true;
                } else if (v->rows != n) {
                    return bi_fail(ctx, top, ERR_ROWS_MISMATCH);
                }
            }
        }
        if (!bi_matrix_view(v, &m[i]))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    *prob = bi_alloc(uint64_t(n));
    *bound = *prob != nullptr ? bi_alloc(uint64_t(n)) : nullptr;
    // One test covers both allocations, since bound stays null when prob could not be had.
    if (*bound == nullptr) {
        bi_free(*prob);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    for (int64_t r = 0; r < n; ++r) {
        double a[5];
        // Keeps the address of the first missing operand in argument order, so the result is that
        // very element, with a bound of 0.
        const double *nan = nullptr;
        for (int i = 0; i < 5; ++i) {
            a[i] = m[i].re[m[i].rows == 1 ? 0 : r];
            if (nan == nullptr && mf_missing(a[i]))
                nan = &m[i].re[m[i].rows == 1 ? 0 : r];
        }
        if (nan != nullptr) {
            (*prob)[r] = *nan;
            (*bound)[r] = 0;
        } else {
            (*prob)[r] = bvn_rectangle(a[0], a[1], a[2], a[3], a[4], &(*bound)[r]);
        }
    }
    *rows = n;
    return 0;
}

// The old operand is released before its slot is overwritten. Callers do not free the block
// afterwards.
void put_column(matdesc *v, double *block, int64_t n) {
    bi_release(v);
    bi_put_block(v, TYPE_MATRIX, block, uint64_t(n), n, 1);
}

}  // namespace

int32_t intr_cdfbvn2e(run_ctx &ctx, int32_t top) {
    double *prob, *bound;
    int64_t n;
    if (const int32_t r = rectangles(ctx, top, &prob, &bound, &n))
        return r;
    const int32_t base = top - 4;
    // Five operands become two results in the lowest two slots, so the upper three are released
    // and the new top is base + 1 = top - 3.
    for (int i = 2; i < 5; ++i)
        bi_release(&ctx.stack[base + i]);
    put_column(&ctx.stack[base], prob, n);
    put_column(&ctx.stack[base + 1], bound, n);
    return top - 3;
}

int32_t intr_lncdfbvn2(run_ctx &ctx, int32_t top) {
    double *prob, *bound;
    int64_t n;
    if (const int32_t r = rectangles(ctx, top, &prob, &bound, &n))
        return r;
    const bool warn = (ctx.es->trap_flags & 2) != 0;
    for (int64_t r = 0; r < n; ++r) {
        const double p = prob[r];
        if (std::isnan(p))
            continue;
        // Negative values come from a negative increment or from the -1 for a correlation out of
        // range. No result has been placed yet, so both blocks must be freed here.
        if (p < 0) {
            bi_free(prob);
            bi_free(bound);
            return bi_fail(ctx, top, ERR_LOG_NEGATIVE);
        }
        // Warns, if that trap flag is set, when the bound reaches one percent of the probability:
        // p = 1e-12 with a bound of 1e-13 qualifies. The test needs p itself, so it comes before
        // the logarithm replaces it.
        if (warn && p <= 100 * bound[r])
            error_log(ctx.ws, "WARNING: Dubious accuracy from lncdfbvn2:   %.3le +/- %.1le\n", p, bound[r]);
        prob[r] = p == 0 ? -INFINITY : std::log(p);
    }
    // The bounds serve only the warning and are not returned; the single result goes to base,
    // which is the new top.
    bi_free(bound);
    const int32_t base = top - 4;
    for (int i = 1; i < 5; ++i)
        bi_release(&ctx.stack[base + i]);
    put_column(&ctx.stack[base], prob, n);
    return top - 4;
}
