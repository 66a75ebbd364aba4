// Scalar kernels of the element-wise built-ins: the logarithm helper, the
// gamma family, the Box-Cox transform and the complex arcsine.
#include <cfloat>
#include <cmath>

#include "kernel/mathfns/mathfns.h"
#include "kernel/output/output.h"

namespace {

const double MISSING = bits_to_double(MISSING_BITS);

// Exponent bits all ones: an infinity or a NaN.
inline bool all_ones(double v) { return ((double_to_bits(v) >> 48) & 0x7FF0) == 0x7FF0; }

}  // namespace

double log1p_series(double v) {
    // Near zero 1.0 + v rounds off the low digits of v: for v = 1e-20 the direct logarithm gives
    // 0, while the series gives 1e-20.
    if (std::fabs(v) > 0.01)
        return std::log(1.0 + v);
    double sum = v, term = v, prev;
    double k = 1.0;
    // term carries the signed power of v and is divided by k only when added, so the sum runs v -
    // v^2/2 + v^3/3 until a term no longer changes it.
    do {
        prev = sum;
        k += 1.0;
        term = -term * v;
        sum = prev + term / k;
    } while (sum != prev);
    return sum;
}

double log_gamma(double x) {
    // ln Γ never falls below about -0.122 for positive x, so -1 cannot be mistaken for a result.
    if (x < 0)
        return -1.0;
    if (x == 0 || x > 2.55e305)
        return HUGE_VAL;
    double b = 0.0;
    if (x < 9) {
        double a = 1.0;
        // Γ(x + 1) = xΓ(x) lifts x to where Stirling's series is accurate; the product of the
        // factors is taken out as one logarithm. From 2.5 the factors are 2.5 to 8.5 and x ends at
        // 9.5.
        while (x < 9) {
            a *= x;
            x += 1.0;
        }
        b = -std::log(a);
    }
    // For huge x the square overflows and d becomes 0, which leaves just the leading 1/(12x)
    // correction.
    const double d = 1.0 / (x * x);
    return b + (x - 0.5) * std::log(x) - x + 0.9189385332046728 +
           (((((-0.0019175269175269176 * d + 0.0008417508417508417) * d - 0.0005952380952380953) * d +
              0.0007936507936507937) *
                 d -
             0.002777777777777778) *
                d +
            0.08333333333333333) /
               x;
}

double gamma_lanczos(double x, int32_t *err) {
    // *err is written on this path alone, so the caller must clear it before the call.
    if (x <= 0) {
        *err = 1;
        return x;
    }
    if (x == 1)
        return 1.0;
    const double s = 1.000000000190015 + 76.1800917294146 / (x + 1) - 86.50532032941678 / (x + 2) +
                     24.01409824083091 / (x + 3) - 1.231739572450155 / (x + 4) + 0.001208650973866179 / (x + 5) -
                     5.395239384953e-06 / (x + 6);
    if (x > 169) {
        // The exponential alone overflows near 170.8 while Γ stays finite up
        // to about 171.62: take the whole product in logarithms.
        const double lg = std::log(s) + (x + 0.5) * std::log(x + 5.5) - (x + 5.5) + std::log(2.5066282746310007) -
                          std::log(x);
        // For x = +inf, lg is inf - inf, a NaN; the comparison below is then false and picks
        // DBL_MAX.
        const double g = std::exp(lg);
        return g < DBL_MAX ? g : DBL_MAX;  // +inf and NaN alike
    }
    return s * std::exp((x + 0.5) * std::log(x + 5.5) - (x + 5.5)) * 2.5066282746310007 / x;
}

double boxcox_value(double x, double lambda) {
    if (std::isnan(x) || std::isnan(lambda))
        return MISSING;
    if (x == 1)
        return 0.0;
    if (x <= 0)
        return MISSING;
    // For smaller λ the power lies close to 1 and subtracting 1 would cancel digits, hence the
    // series further down.
    if (lambda > 1 || lambda < -1)
        return (std::exp(lambda * std::log(x)) - 1) / lambda;
    if (lambda == 1)
        return x - 1;
    const double l = std::log(x);
    if (lambda == 0)
        return l;
    // Expands (e^(λl) - 1)/λ as l + λl^2/2! + λ^2 l^3/3! and so on. With l = 1 and λ = 0.5 the
    // terms are 1, 0.25, 0.0417.
    double sum = l, term = l;
    for (int k = 2; k <= 99; ++k) {
        term = (l * lambda) * term / k;
        if (std::fabs(term) < 1e-18)
            break;
        sum += term;
    }
    return sum;
}

double digamma_kernel(double x) {
    if (x <= 0)
        return MISSING;
    if (x <= 1e-5)
        return -0.5772156649015329 - 1 / x;
    double s = 0;
    // Steps up by ψ(x) = ψ(x + 1) - 1/x until the asymptotic series holds; x = 1 takes eight steps
    // and ends at 9.
    while (x < 8.5) {
        s -= 1 / x;
        x += 1;
    }
    const double d = 1 / (x * x);
    return std::log(x) + s - 0.5 / x -
           (0.08333333333333333 - (0.008333333333333333 - d * 0.003968253968253968) * d) * d;
}

double trigamma_kernel(double x) {
    if (x <= 0)
        return MISSING;
    double s = 0;
    // The same climb for ψ', where each step adds 1/x^2; the series below needs the larger x of
    // 30.
    while (x < 30) {
        s += 1 / (x * x);
        x += 1;
    }
    const double a = 1 / x, a2 = a * a;
    return ((((-0.03333333333333333 * a2 + 0.023809523809523808) * a2 - 0.03333333333333333) * a2 +
             0.16666666666666666) *
                a +
            0.5) *
               a2 +
           (a + s);
}

void casin_kernel(double x, double y, double *re, double *im) {
    // The plain NaN of either part (not the engine's missing value or an
    // error code) gives missing parts.
    if (((double_to_bits(x) >> 48) & 0x7FFF) == 0x7FF8 || ((double_to_bits(y) >> 48) & 0x7FFF) == 0x7FF8) {
        make_error_value(re, 0);
        make_error_value(im, 0);
        return;
    }
    const double A_CROSS = 1.5, B_CROSS = 0.6417;
    const double EPS = 2.220446049250313e-16, LN2 = 0.6931471805599453, HALF_PI = 1.5707963267948966;
    // Works in the first quadrant, since arcsine is odd in each part's sign; the signs return at
    // the end.
    const double a = std::fabs(x), b = std::fabs(y), b2 = b * b;
    // r and s are the distances to -1 and 1. The result is asin(B) + i ln(A + sqrt(A^2 - 1)); for
    // x = 2, y = 0 they are 3 and 1, so A = 2 and B = 1.
    const double r = std::sqrt((a + 1) * (a + 1) + b2), s = std::sqrt((a - 1) * (a - 1) + b2);
    const double A = (r + s) / 2, B = a / A;
    double u, v;
    if (B <= B_CROSS)
        u = std::asin(B);
    else if (a <= 1)
        u = std::atan(a / std::sqrt((b2 / (a + 1 + r) + (1 - a + s)) * (A + a) / 2));
    else
        u = std::atan(a / (std::sqrt(((A + a) / (a - 1 + s) + (A + a) / (a + 1 + r)) / 2) * b));
    if (A <= A_CROSS) {
        // m is A - 1 built without subtracting nearly equal numbers, which keeps v accurate near A
        // = 1. For x = 0, y = 1 it is 0.4142 and v = ln(2.4142).
        const double m = a < 1 ? (b2 / (1 - a + s) + b2 / (a + 1 + r)) / 2 : ((a - 1 + s) + b2 / (a + 1 + r)) / 2;
        v = log1p_series(m + std::sqrt((A + 1) * m));
    } else {
        v = std::log(A + std::sqrt(A * A - 1));
    }
    // Overflowing squares or a zero divisor leave an infinity or NaN here; limiting forms then
    // replace both parts.
    if (all_ones(u) || all_ones(v)) {
        if (b <= std::fabs(a - 1) * EPS) {
            if (a < 1) {
                u = std::asin(a);
                v = b / std::sqrt((1 - a) * (1 + a));
            } else {
                u = HALF_PI;
                v = log1p_series((a - 1) + std::sqrt((a - 1) * (a + 1)));
                if (all_ones(v))
                    v = std::log(a) + LN2;
            }
        } else if (b < 5.966672584960166e-154) {
            // A b this small that still failed the test above means a is exactly 1, the branch
            // point.
            u = HALF_PI - std::sqrt(b);
            v = std::sqrt(b);
        } else if ((b - 1) * EPS >= a) {
            u = a / b;
            if (all_ones(u))
                u = 0;
            v = std::log(b) + LN2;
        } else if (a > 1) {
            u = std::atan(a / b);
            // This is ln(2|z|) with b factored out, so neither a nor b is squared on its own.
            v = log1p_series((a / b) * (a / b)) / 2 + std::log(b) + LN2;
        } else {
            const double w = std::sqrt(1 + b2);
            u = a / w;
            if (all_ones(u))
                u = 0;
            // Since (b + w)^2 = 1 + 2b(b + w), half this logarithm is asinh(b).
            v = log1p_series(2 * b * (b + w)) / 2;
        }
    }
    *re = x < 0 ? -u : u;
    *im = y < 0 ? -v : v;
}
