// Bessel functions of integer order, besselj and bessely: the rational and
// asymptotic approximations of J0, J1, Y0 and Y1 and the recurrences for
// higher orders, over the two-operand frame.
#include <cmath>

#include "kernel/mathfns/mathfns_internal.h"

namespace {

// The recurrences poll the stop request this often.
constexpr uint64_t POLL_MASK = 0xFFFF;

// The order: truncated toward zero; a NaN or a value beyond the 64-bit range
// becomes the most negative integer (and so is refused).
int64_t order_of(double v) {
    // The range check is negated so that a NaN, for which both comparisons fail, takes this branch
    // too, and the cast below sees only values that fit in 64 bits. Truncation turns 2.9 into 2
    // and -0.5 into 0, so the callers' test for n < 0 lets -0.5 through as order 0.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The upward recurrence b(j+1) = j t b(j) - b(j-1) from *b = b(1) and bm =
// b(0) to *b = b(n); false when a stop request cut it short.
bool recur_upward(int64_t n, double t, double *b, double bm) {
    // The loop runs for j = 1 to n - 1: n = 3 takes two steps, b(2) and then b(3), and n = 1
    // leaves b(1) as it is. *b is written only at the end, so a stopped run leaves the caller's
    // value unchanged.
    double bj = *b;
    for (int64_t j = 1; j < n; ++j) {
        if ((uint64_t(j) & POLL_MASK) == 0 && mf_stop_requested())
            return false;
        const double bp = double(j) * t * bj - bm;
        bm = bj;
        bj = bp;
    }
    *b = bj;
    return true;
}

}  // namespace

// Below 8 the result is a ratio of polynomials in x squared; from 8 on it is an amplitude falling
// as 1/sqrt(ax) times a cosine and a sine of a shifted argument. Both use only |x| or x squared,
// which makes the result even in x.
double bessel_j0(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) {
        const double y = x * x;
        const double p = 57568490574.0 +
                         y * (-13362590354.0 + y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * -184.9052456))));
        const double q =
            57568490411.0 + y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
        return p / q;
    }
    // Here z is at most 1, so the correction polynomials p1 and q1 are evaluated for y between 0
    // and 1; ax = 16 gives z = 0.5 and y = 0.25.
    const double z = 8.0 / ax, y = z * z, t = ax - 0.785398164;
    const double p1 = 1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    const double q1 =
        -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return std::sqrt(0.636619772 / ax) * (std::cos(t) * p1 - z * std::sin(t) * q1);
}

// J1 is odd. In the rational branch the leading factor x of p carries the sign; the large-argument
// branch works on |x| and puts the sign back at the end.
double bessel_j1(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) {
        const double y = x * x;
        const double p = x * (72362614232.0 +
                              y * (-7895059235.0 + y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * -30.16036606)))));
        const double q =
            144725228442.0 + y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
        return p / q;
    }
    const double z = 8.0 / ax, y = z * z, t = ax - 2.356194491;
    const double p1 = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * -0.240337019e-6)));
    const double q1 =
        0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    const double ans = std::sqrt(0.636619772 / ax) * (std::cos(t) * p1 - z * std::sin(t) * q1);
    return x < 0.0 ? -ans : ans;
}

// Requires x > 0, which intr_bessely ensures. Below 8 the logarithmic singularity at 0 is split
// off as a multiple of J0(x) log(x), leaving a smooth rational part, so a change to bessel_j0 also
// changes this function there.
double bessel_y0(double x) {
    if (x < 8.0) {
        const double y = x * x;
        const double p = -2957821389.0 +
                         y * (7062834065.0 + y * (-512359803.6 + y * (10879881.29 + y * (-86327.92757 + y * 228.4622733))));
        const double q =
            40076544269.0 + y * (745249964.8 + y * (7189466.438 + y * (47447.26470 + y * (226.1030244 + y * 1.0))));
        return p / q + 0.636619772 * bessel_j0(x) * std::log(x);
    }
    const double z = 8.0 / x, y = z * z, t = x - 0.785398164;
    const double p1 = 1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    const double q1 =
        -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 + y * -0.934945152e-7)));
    return std::sqrt(0.636619772 / x) * (std::sin(t) * p1 + z * std::cos(t) * q1);
}

// Same scheme and same precondition x > 0 as bessel_y0, but Y1 also has a pole at 0, hence the
// extra -1/x beside the logarithm.
double bessel_y1(double x) {
    if (x < 8.0) {
        const double y = x * x;
        const double p =
            x * (-0.4900604943e13 +
                 y * (0.1275274390e13 + y * (-0.5153438139e11 + y * (0.7349264551e9 + y * (-0.4237922726e7 + y * 0.8511937935e4)))));
        const double q =
            0.2499580570e14 +
            y * (0.4244419664e12 + y * (0.3733650367e10 + y * (0.2245904002e8 + y * (0.1020426050e6 + y * (0.3549632885e3 + y)))));
        return p / q + 0.636619772 * (bessel_j1(x) * std::log(x) - 1.0 / x);
    }
    const double z = 8.0 / x, y = z * z, t = x - 2.356194491;
    const double p1 = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * -0.240337019e-6)));
    const double q1 =
        0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    return std::sqrt(0.636619772 / x) * (std::sin(t) * p1 + z * std::cos(t) * q1);
}

// Climbing from Y0 and Y1 is stable because Y is the growing solution of the recurrence. After a
// stop request the returned 0 is only a placeholder; *stopped is set but never cleared here, so
// the caller has to initialise it to false.
double bessel_yn(int64_t n, double x, bool *stopped) {
    const double t = 2.0 / x;
    double b = bessel_y1(x);
    if (!recur_upward(n, t, &b, bessel_y0(x))) {
        *stopped = true;
        return 0.0;
    }
    return b;
}

double bessel_jn(int64_t n, double x, bool *stopped) {
    const double a = std::fabs(x);
    // Jn(0) is 0 for n >= 1, and leaving here avoids dividing by zero in t. Order 0 would be wrong
    // in this function; the handler sends it to bessel_j0.
    if (a == 0.0)
        return 0.0;
    const double t = 2.0 / a;
    double ans;
    // Upward recurrence is accurate for J only while the order stays below the argument. Beyond
    // that J shrinks with the order and rounding errors would swamp it, so the other branch goes
    // downward.
    if (a > double(n)) {
        double b = bessel_j1(a);
        if (!recur_upward(n, t, &b, bessel_j0(a))) {
            *stopped = true;
            return 0.0;
        }
        ans = b;
    } else {
        // Miller's downward recurrence from an even start above n (the
        // accuracy constant 40); counted unsigned, as n may be near 2^63.
        const uint64_t un = uint64_t(n);
        // The division and doubling make m even, which the alternation below relies on. For n = 3,
        // sqrt(120) is cut to 10, and 13 / 2 * 2 gives m = 12.
        const uint64_t m = 2 * ((un + uint64_t(std::floor(std::sqrt(40.0 * double(n))))) / 2);
        double bp = 0.0, sum = 0.0, b = 1.0;
        ans = 0.0;
        bool alternate = false;
        for (uint64_t j = m; j >= 1; --j) {
            if ((j & POLL_MASK) == 0 && mf_stop_requested()) {
                *stopped = true;
                return 0.0;
            }
            // Entering pass j, b and bp stand for orders j and j + 1 up to one common factor; the
            // pass moves them to j - 1 and j. That is why the wanted value is read from bp when j
            // reaches n.
            const double bm = double(j) * t * b - bp;
            bp = b;
            b = bm;
            // Values grow on the way down. All four quantities must be scaled together, since only
            // their ratios matter in the end.
            if (std::fabs(b) > 1e10) {
                b *= 1e-10;
                bp *= 1e-10;
                ans *= 1e-10;
                sum *= 1e-10;
            }
            // The first pass yields the odd order m - 1 and is skipped; every second pass after it
            // adds an even order, the last being order 0.
            if (alternate)
                sum += b;
            alternate = !alternate;
            if (j == un)
                ans = bp;
        }
        // The identity J0 + 2 (J2 + J4 + ...) = 1 fixes the unknown factor. sum already holds
        // order 0 once, so doubling it counts that term twice and one b is taken off.
        sum = 2.0 * sum - b;
        ans /= sum;
    }
    // Jn(-x) = (-1)^n Jn(x), so only odd orders change sign.
    return x < 0.0 && (n & 1) ? -ans : ans;
}

int32_t intr_besselj(run_ctx &ctx, int32_t top) {
    return mf_binary_real(ctx, top, MF_ARRAY_FORM, true, [](double order, double x, double *out) -> int32_t {
        const int64_t n = order_of(order);
        if (n < 0)
            return ERR_ARG_NOT_POSITIVE;
        bool stopped = false;
        *out = n == 0 ? bessel_j0(x) : n == 1 ? bessel_j1(x) : bessel_jn(n, x, &stopped);
        return stopped ? -1 : 0;
    });
}

int32_t intr_bessely(run_ctx &ctx, int32_t top) {
    return mf_binary_real(ctx, top, MF_ARRAY_FORM, true, [](double order, double x, double *out) -> int32_t {
        const int64_t n = order_of(order);
        if (n < 0)
            return ERR_ARG_NOT_POSITIVE;
        bool stopped = false;
        // Y falls to minus infinity as x approaches 0 from the right; zero and negative arguments
        // get that limit and never reach the logarithm.
        if (x <= 0.0)
            *out = -HUGE_VAL;
        else
            *out = n == 0 ? bessel_y0(x) : n == 1 ? bessel_y1(x) : bessel_yn(n, x, &stopped);
        return stopped ? -1 : 0;
    });
}
