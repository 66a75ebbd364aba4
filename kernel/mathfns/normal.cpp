// The standard normal distribution and the error-function family: the tail,
// quantile and density kernels, and the one-operand built-ins cdfn, cdfnc,
// cdfni, pdfn, erf, erfc, erfinv and erfcinv over them.
#include <cmath>

#include "kernel/mathfns/mathfns_internal.h"

namespace {

constexpr double PHI0 = 0.3989422804014327;  // 1/sqrt(2 pi), the density at 0
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
constexpr double BELOW_ONE = 0.9999999999999998;  // 1 - 2^-52
constexpr double SQRT_PI = 1.7724538509055160;

// exp(-z^2/2) with z^2 carried to twice the working precision: the rounding
// of z^2 alone would cost up to z^2 ulps of relative accuracy in the tails.
double gauss_exp(double z) {
    const double hi = z * z, lo = std::fma(z, z, -hi);
    return std::exp(-0.5 * hi) * (1 - 0.5 * lo);
}

// The lower tail's continued fraction (near tail) or one minus it (far
// tail), by its three-term recurrence; d is the density at z.
double tail_fraction(double z, double d, bool near) {
    double a = z * z + 3;
    double p0 = d, q0 = z, p1 = (a - 1) * d, q1 = a * z;
    double prev = near ? p0 / q0 : 1 - p0 / q0;
    double cur = near ? p1 / q1 : 1 - p1 / q1;
    double prev2 = cur + 1;
    a += 4;
    double c = 0, step = 2;
    // Ends when a value repeats, or when it swings between two values.
    while (cur != prev && cur != prev2) {
        step -= 8;
        c += step;
        const double p2 = c * p0 + a * p1, q2 = c * q0 + a * q1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        prev2 = prev;
        prev = cur;
        if (q1 > 1e100) {
            p0 *= 1e-100;
            p1 *= 1e-100;
            q0 *= 1e-100;
            q1 *= 1e-100;
        }
        cur = near ? p1 / q1 : 1 - p1 / q1;
        a += 4;
    }
    return cur;
}

// The tail before its final clamp.
double tail_unclamped(double x, int upper) {
    if (std::isnan(x))
        return x;
    if (upper == 0 ? x > 8.3 : x < -8.3)
        return 1.0;
    if (upper == 0 ? x < -40 : x > 40)
        return 0.0;
    const double z = std::fabs(x);
    if (z < 1e-20)
        return 0.5;
    const bool near = upper != 0 ? x > 0 : x <= 0;
    const double d = PHI0 * gauss_exp(z), m = d / z;
    if (!near && 1 - m == 1)
        return 1.0;
    if (near && m == 0)
        return 0.0;
    if (z > (near ? 1.8 : 2.8))
        return tail_fraction(z, d, near);
    // Phi(z) - 1/2 = phi(z) (z + z^3/3 + z^5/(3 5) + ...).
    double term = d * z, sum = term, prev, divisor = 3;
    do {
        prev = sum;
        term = term * z * z / divisor;
        sum = prev + term;
        divisor += 2;
    } while (sum != prev);
    return near ? 0.5 - sum : 0.5 + sum;
}

// The quiet-NaN test of the quantile's array form: the top word masked
// with 0x7FF8 is 0x7FF8, either sign.
inline bool quiet_nan(double v) { return ((double_to_bits(v) >> 48) & 0x7FF8) == 0x7FF8; }

// d/dz ln erfc(z) is -2/sqrt(pi) e^(-z^2)/erfc(z); beyond 20 the
// exponential and erfc are both far below the normal range, so the ratio
// e^(z^2) erfc(z) sqrt(pi) is taken from its asymptotic series, which a
// Newton step needs only to a few digits.
double erfc_scaled_ratio(double z) {
    if (z <= 20)
        return erfc_value(z) * std::exp(z * z) * SQRT_PI;
    const double w = 1 / (2 * z * z);
    return (1 - w * (1 - 3 * w * (1 - 5 * w))) / z;
}

// Solves erfc(z) = y for 0 < y <= 1 (z >= 0): the normal quantile of y/2
// for a start, then Newton steps on ln erfc(z) - ln y, which keep their
// relative accuracy deep in the tail.
double erfc_solve(double y) {
    double z = -normal_quantile(y * 0.5) * 0.7071067811865475;
    const double ly = std::log(y);
    for (int k = 0; k < 3; ++k) {
        const double e = erfc_value(z);
        if (e <= 0)
            break;
        const double step = (std::log(e) - ly) * erfc_scaled_ratio(z) / 2;
        z += step;
        if (std::fabs(step) <= 1e-17 * z)
            break;
    }
    return z;
}

// Solves erf(z) = x for 0 <= x <= 1/2 by Newton steps on erf, whose
// derivative 2/sqrt(pi) e^(-z^2) is well scaled here.
double erf_solve(double x) {
    double z = normal_quantile((x + 1) * 0.5) * 0.7071067811865475;
    for (int k = 0; k < 3; ++k) {
        const double step = (erf_value(z) - x) * SQRT_PI / 2 * std::exp(z * z);
        z -= step;
        if (std::fabs(step) <= 1e-17 * std::fabs(z))
            break;
    }
    return z;
}

}  // namespace

// ---- Kernels ---------------------------------------------------------------------

double normal_tail_prob(double x, int upper) {
    const double r = tail_unclamped(x, upper);
    if (r > -1 && r < 0)
        return 0.0;
    return r > 1 ? 1.0 : r;
}

double normal_cdf_value(double x, int upper) {
    if (std::isnan(x))
        return x;
    const double r = tail_unclamped(x, upper);
    if (r > -1 && r < SMALLEST_NORMAL)
        return SMALLEST_NORMAL;
    return r >= 1 ? BELOW_ONE : r;
}

double normal_quantile(double p) {
    if (p < 4.605353009581955e-308)
        return -37.5;
    if (p == 0.5)
        return 0.0;
    if (p >= BELOW_ONE)
        return 8.125890664701906;
    double t = std::sqrt(-2 * std::log(p > 0.5 ? 1 - p : p));
    t -= (2.517819 + 0.8384721 * t + 0.01290914 * t * t) / (1 + 1.45099 * t + 0.2026495 * t * t + 0.00169619 * t * t * t);
    double last = 10;
    if (p > 0.5) {
        // p - Phi(t) taken as Q(t) - (1 - p): 1 - p is exact here, and the
        // upper tail keeps the digits that the difference of two numbers
        // near 1 would lose.
        const double q = 1 - p;
        for (int k = 0; k < 2; ++k) {
            const double s = (normal_tail_prob(t, 1) - q) / (PHI0 * std::exp(-t * t / 2));
            const double delta = s * (1 + t * s / 2);
            t += delta;
            if (std::fabs(delta) >= std::fabs(last))
                break;
            last = delta;
        }
        return t;
    }
    for (int k = 0; k < 3; ++k) {
        const double s = (p - normal_tail_prob(-t, 0)) / (PHI0 * std::exp(-t * t / 2));
        const double delta = s * (1 + t * s / 2);
        t -= delta;
        if (std::fabs(delta) >= std::fabs(last))
            break;
        last = delta;
    }
    return -t;
}

int normal_quantile_values(double *data, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
        const double p = data[k];
        if (quiet_nan(p))
            continue;
        if (p < 0 || p > 1)
            return 0;
        data[k] = normal_quantile(p);
    }
    return 1;
}

int32_t normal_density_fill(double *values, uint64_t n) {
    const double beyond = bits_to_double(0x007319B9AF04D26Eull);  // 1.7e-306
    for (uint64_t k = 0; k < n; ++k) {
        const double x = values[k];
        if (mf_missing(x))
            continue;
        // Both tails alike: every |x| beyond 37.5, infinities included.
        values[k] = std::fabs(x) <= 37.5 ? gauss_exp(x) * PHI0 : beyond;
    }
    return 1;
}

// The C run time's erf and erfc are correctly rounded to within an ulp or
// so over the whole line, erfc in relative terms down to its underflow.
double erf_value(double x) { return std::isnan(x) ? x : std::erf(x); }
double erfc_value(double x) { return std::isnan(x) ? x : std::erfc(x); }

double erfinv_value(double x) {
    if (std::isnan(x))
        return x;
    const double a = std::fabs(x);
    double z;
    if (a == 1)
        z = INFINITY;
    else if (a <= 0.5)
        z = a == 0 ? 0.0 : erf_solve(a);
    else
        z = erfc_solve(1 - a);  // exact for a in [1/2, 1]
    return std::signbit(x) ? -z : z;
}

double erfcinv_value(double y) {
    if (std::isnan(y))
        return y;
    if (y == 0)
        return INFINITY;
    if (y == 2)
        return -INFINITY;
    if (y == 1)
        return 0.0;
    // erfcinv(y) = erfinv(1 - y); beyond 1 it is -erfinv(y - 1), and y - 1
    // is exact there.
    return y < 1 ? (y >= 0.5 ? erf_solve(1 - y) : erfc_solve(y)) : -erfinv_value(y - 1);
}

// ---- Handlers ----------------------------------------------------------------------

namespace {

// The one-operand frame of these built-ins up to the element loop: count
// and reference (105), kind (165; arrays only where `arrays`), complex
// parts beyond the tolerance (43), a private copy of a shared block (30).
int normal_enter(run_ctx &ctx, int32_t top, bool arrays, mf_elems *e, int32_t *status) {
    const int entry = mf_unary_enter(ctx, top, ERR_TYPE_OR_MISSING_ARGS, false, e, status);
    if (entry != MF_ELEMS)
        return entry;
    matdesc *x = &ctx.stack[top];
    int32_t err = 0;
    if (!arrays && mf_is(x, TYPE_ARRAY))
        err = ERR_TYPE_OR_MISSING_ARGS;
    else if ((err = mf_make_real(ctx, x)) == 0 && bi_own_block(x) != 0)
        err = ERR_NO_MEMORY;
    if (err != 0) {
        *status = bi_fail(ctx, top, err);
        return MF_FAILED;
    }
    mf_elements(x, e);
    return MF_ELEMS;
}

template <class F>
int32_t normal_elementwise(run_ctx &ctx, int32_t top, bool arrays, F f) {
    mf_elems e;
    int32_t status;
    switch (normal_enter(ctx, top, arrays, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = f(ctx.stack[top].scalar);
        return top;
    case MF_FAILED:
        return status;
    }
    for (uint64_t k = 0; k < e.n; ++k)
        e.re[k] = f(e.re[k]);
    return top;
}

// erfinv and erfcinv: a scalar outside [lo, hi] is refused with 117 before
// any work, a matrix element outside it with 94.
int32_t inverse_error_fn(run_ctx &ctx, int32_t top, double lo, double hi, double (*f)(double)) {
    auto outside = [&](double v) { return v < lo || v > hi; };
    if (bi_has_args(ctx, top, 1) && mf_is(&ctx.stack[top], TYPE_SCALAR) && outside(ctx.stack[top].scalar))
        return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
    mf_elems e;
    int32_t status;
    switch (normal_enter(ctx, top, false, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = f(ctx.stack[top].scalar);
        return top;
    case MF_FAILED:
        return status;
    }
    for (uint64_t k = 0; k < e.n; ++k) {
        if (outside(e.re[k]))
            return bi_fail(ctx, top, ERR_ARG_OUT_OF_RANGE);
        e.re[k] = f(e.re[k]);
    }
    return top;
}

}  // namespace

int32_t intr_cdfn(run_ctx &ctx, int32_t top) {
    return normal_elementwise(ctx, top, true, [](double x) { return normal_cdf_value(x, 0); });
}

int32_t intr_cdfnc(run_ctx &ctx, int32_t top) {
    return normal_elementwise(ctx, top, true, [](double x) { return normal_cdf_value(x, 1); });
}

int32_t intr_cdfni(run_ctx &ctx, int32_t top) {
    mf_elems e;
    int32_t status;
    switch (normal_enter(ctx, top, false, &e, &status)) {
    case MF_SCALAR:
        if (normal_quantile_values(&ctx.stack[top].scalar, 1) == 0)
            return bi_fail(ctx, top, ERR_ARG_OUT_OF_RANGE);
        return top;
    case MF_FAILED:
        return status;
    }
    if (normal_quantile_values(e.re, int64_t(e.n)) == 0)
        return bi_fail(ctx, top, ERR_ARG_OUT_OF_RANGE);
    return top;
}

int32_t intr_pdfn(run_ctx &ctx, int32_t top) {
    mf_elems e;
    int32_t status;
    switch (normal_enter(ctx, top, false, &e, &status)) {
    case MF_SCALAR:
        normal_density_fill(&ctx.stack[top].scalar, 1);
        return top;
    case MF_FAILED:
        return status;
    }
    normal_density_fill(e.re, e.n);
    return top;
}

int32_t intr_erf(run_ctx &ctx, int32_t top) { return normal_elementwise(ctx, top, false, erf_value); }

int32_t intr_erfc(run_ctx &ctx, int32_t top) { return normal_elementwise(ctx, top, false, erfc_value); }

int32_t intr_erfinv(run_ctx &ctx, int32_t top) { return inverse_error_fn(ctx, top, -1, 1, erfinv_value); }

int32_t intr_erfcinv(run_ctx &ctx, int32_t top) { return inverse_error_fn(ctx, top, 0, 2, erfcinv_value); }
