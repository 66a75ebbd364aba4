// The small vector kernels: sign flips, identity and symmetry fills, the
// reference BLAS level-1 routines, their split-complex forms, complex
// division and square root, pythag and epslon. Sums are formed strictly in
// increasing index order; the unrolled loops keep that order.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"

// Works on arrays the caller owns: nothing here allocates memory or keeps state between calls. A
// complex vector comes as one base pointer, a stride and the offset from each real part to its
// imaginary part, so interleaved and split layouts share the same code. The real level-1 routines
// try a unit-stride loop first and fall back to a strided one, while cplx_axpy also picks a lane
// width at run time. Two routines compute the direct formula and check its range afterwards:
// cplx_modulus falls back to pythag, and cplx_div_guarded to cplx_div_smith.
void negate_values(double *data, int64_t count) {
    const uint64_t sign = 0x8000000000000000ull;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t b = double_to_bits(data[i]);
        // Zeros of either sign are left alone, so 0.0 does not turn into -0.0. Everything else,
        // NaNs included, has its sign bit flipped.
        if ((b & ~sign) != 0)
            data[i] = bits_to_double(b ^ sign);
    }
}

void fill_identity(double *buffer, int64_t n) {
    // A negative n must stop here: converted to size_t below it would become a huge byte count.
    if (n <= 0)
        return;
    std::memset(buffer, 0, size_t(n) * size_t(n) * sizeof(double));
    for (int64_t i = 0; i < n; ++i)
        buffer[i * n + i] = 1.0;
}

void transpose_square(double *a, int64_t n) {
    // j starts past the diagonal so that each pair is exchanged once; a full range would swap
    // every pair back again.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j) {
            const double t = a[i * n + j];
            a[i * n + j] = a[j * n + i];
            a[j * n + i] = t;
        }
}

// Storage is row-major, so the source a[i * n + j] with j > i lies above the diagonal. The
// diagonal is untouched and the old lower triangle is lost.
void copy_upper_to_lower(double *a, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j)
            a[j * n + i] = a[i * n + j];
}

double pythag(double a, double b) {
    double p = std::fabs(a), q = std::fabs(b);
    // After the exchange p is the larger magnitude, so q / p is at most 1 and its square cannot
    // overflow. For 3 and 4: p = 4, r = 0.75, and 4 * sqrt(1.5625) = 5.
    if (q > p) {
        const double t = p;
        p = q;
        q = t;
    }
    // This also catches two zeros, for which q / p would be 0 / 0.
    if (q == 0.0)
        return p;
    const double r = q / p;
    return p * std::sqrt(1.0 + r * r);
}

double cplx_modulus(double re, double im) {
    const double s = re * re + im * im;
    // The direct sum is kept when it is a normal number, when both parts are zero, or when a part
    // is infinite or NaN. Otherwise the squares overflowed or underflowed: for 1e200 and 1e200 s
    // is infinite, but pythag returns about 1.414e200.
    if ((s <= DBL_MAX && (s >= DBL_MIN || (re == 0.0 && im == 0.0))) || !std::isfinite(re) || !std::isfinite(im))
        return std::sqrt(s);
    return pythag(re, im);
}

namespace {

// The two constants of Lawson's norm, by their bits.
constexpr double CUTLO = std::bit_cast<double>(0x21A0048817639FFCull);  // 1.002149049245481e-146
constexpr double CUTHI = std::bit_cast<double>(0x5FEFF9DC8881E05Cull);  // 1.339776100697426e154

// The reference BLAS's start of a walk with a negative increment: element 1
// sits at the far end.
inline int64_t first_index(int64_t n, int64_t inc) { return inc < 0 ? (1 - n) * inc : 0; }

}  // namespace

// The four phases of the 1978 routine, kept as its state machine: phase 1
// skips zeros, phase 2 sums small elements scaled by the largest so far,
// phase 3 sums mid-range elements unscaled, phase 4 sums large elements
// scaled by the largest.
double vector_norm2(int64_t n, const double *x, int64_t incx) {
    if (n < 1 || incx < 1)
        return 0.0;
    enum { START, ZEROS, SMALL, LARGE } next = START;
    // The bound is in array positions, not elements, because i advances by incx.
    const int64_t nn = n * incx;
    double sum = 0.0, xmax = 0.0;
    int64_t i = 0;
    while (i < nn) {
        const double xi = x[i];
        bool go_mid = false;
        switch (next) {
        case START:
            // The first element alone decides the starting phase. If it is small, xmax is set to 0
            // here, which is also what makes an all-zero vector return 0 at the end.
            if (std::fabs(xi) > CUTLO) {
                go_mid = true;
                break;
            }
            next = ZEROS;
            xmax = 0.0;
            [[fallthrough]];
        case ZEROS:
            if (xi == 0.0)
                break;
            if (std::fabs(xi) > CUTLO) {
                go_mid = true;
                break;
            }
            next = SMALL;
            xmax = std::fabs(xi);
            sum = sum + (xi / xmax) * (xi / xmax);
            break;
        case SMALL:
            if (std::fabs(xi) > CUTLO) {
                // Leaving the small phase undoes the scaling, since phase 3 adds plain squares.
                // The two factors are applied one after the other because xmax * xmax could
                // underflow.
                sum = (sum * xmax) * xmax;
                go_mid = true;
                break;
            }
            [[fallthrough]];
        case LARGE:
            if (std::fabs(xi) <= xmax) {
                sum = sum + (xi / xmax) * (xi / xmax);
            } else {
                // A new largest element changes the scale: the old sum is converted to it and the
                // element itself counts as 1. With 3 then 4, sum goes from 1 to 1 + 0.75 * 0.75 =
                // 1.5625 and xmax to 4, giving 4 * 1.25 = 5.
                sum = 1.0 + sum * ((xmax / xi) * (xmax / xi));
                xmax = std::fabs(xi);
            }
            break;
        }
        if (go_mid) {
            // Phase 3; the single-precision n is the routine's FLOAT(N).
            const double hitest = CUTHI / double(float(n));
            // The walk restarts at the element that ended the earlier phase, which has not been
            // added yet.
            int64_t j = i;
            for (; j < nn; j += incx) {
                // Every element summed here is below CUTHI / n, so n squares together stay below
                // CUTHI squared and cannot overflow.
                if (std::fabs(x[j]) >= hitest)
                    break;
                sum = sum + x[j] * x[j];
            }
            if (j >= nn)
                return std::sqrt(sum);
            // Phase 4 from element j on.
            i = j;
            next = LARGE;
            // Dividing twice avoids forming x[i] * x[i], which could overflow. The phase never
            // returns to unscaled sums: later elements, however small, go through the LARGE case.
            sum = (sum / x[i]) / x[i];
            xmax = std::fabs(x[i]);
            sum = sum + (x[i] / xmax) * (x[i] / xmax);
        }
        i += incx;
    }
    return xmax * std::sqrt(sum);
}

double vector_dot(int64_t n, const double *x, int64_t incx, const double *y, int64_t incy) {
    double t = 0.0;
    if (n <= 0)
        return t;
    if (incx == 1 && incy == 1) {
        // The remainder is taken first, so the unrolled loop always has five whole elements. For n
        // = 12, elements 0 and 1 go singly, then 2 to 6 and 7 to 11. The long expression is
        // evaluated left to right starting from t, as a plain loop would do.
        const int64_t m = n % 5;
        for (int64_t i = 0; i < m; ++i)
            t = t + x[i] * y[i];
        for (int64_t i = m; i < n; i += 5)
            t = t + x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3] +
                x[i + 4] * y[i + 4];
        return t;
    }
    // For n = 4 and a stride of -2 the start is (1 - 4) * -2 = 6, and the walk visits 6, 4, 2, 0.
    int64_t ix = first_index(n, incx), iy = first_index(n, incy);
    for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy)
        t = t + x[ix] * y[iy];
    return t;
}

void vector_axpy(int64_t n, double a, const double *x, int64_t incx, double *y, int64_t incy) {
    // A zero multiplier leaves y untouched even where x holds infinities or NaNs.
    if (n <= 0 || a == 0.0)
        return;
    if (incx == 1 && incy == 1) {
        const int64_t m = n % 4;
        for (int64_t i = 0; i < m; ++i)
            y[i] = y[i] + a * x[i];
        for (int64_t i = m; i < n; i += 4) {
            y[i] = y[i] + a * x[i];
            y[i + 1] = y[i + 1] + a * x[i + 1];
            y[i + 2] = y[i + 2] + a * x[i + 2];
            y[i + 3] = y[i + 3] + a * x[i + 3];
        }
        return;
    }
    int64_t ix = first_index(n, incx), iy = first_index(n, incy);
    for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] = y[iy] + a * x[ix];
}

void vector_scale(int64_t n, double a, double *x, int64_t incx) {
    // Unlike the dot product and axpy, a negative stride is not walked backwards: the call does
    // nothing. A zero multiplier has no shortcut, so NaNs in x remain NaNs.
    if (n <= 0 || incx <= 0)
        return;
    if (incx == 1) {
        const int64_t m = n % 5;
        for (int64_t i = 0; i < m; ++i)
            x[i] = a * x[i];
        for (int64_t i = m; i < n; i += 5) {
            x[i] = a * x[i];
            x[i + 1] = a * x[i + 1];
            x[i + 2] = a * x[i + 2];
            x[i + 3] = a * x[i + 3];
            x[i + 4] = a * x[i + 4];
        }
        return;
    }
    const int64_t nincx = n * incx;
    for (int64_t i = 0; i < nincx; i += incx)
        x[i] = a * x[i];
}

// Strides are unsigned and come before the pointers, unlike in vector_dot; both walks start at
// element 0.
double dot_strided(int64_t n, uint64_t incx, uint64_t incy, const double *x, const double *y) {
    double t = 0.0;
    for (int64_t k = 0; k < n; ++k)
        t = t + x[uint64_t(k) * incx] * y[uint64_t(k) * incy];
    return t;
}

namespace {

// The unit-stride complex axpy at each width.
#if LANES_WIDE
LANES_TARGET_8 void cplx_axpy_unit_8(int64_t n, double ar, double ai, const double *xr, const double *xi, double *yr,
                                     double *yi) {
    lanes_cplx_axpy<8>(n, ar, ai, xr, xi, yr, yi);
}
LANES_TARGET_4 void cplx_axpy_unit_4(int64_t n, double ar, double ai, const double *xr, const double *xi, double *yr,
                                     double *yi) {
    lanes_cplx_axpy<4>(n, ar, ai, xr, xi, yr, yi);
}
#endif

// Vectors read and written a few elements at a time must not overlap
// except element for element.
bool apart_or_same(const double *x, const double *y, int64_t n) { return x == y || x + n <= y || y + n <= x; }

}  // namespace

void cplx_axpy(int64_t n, double ar, double ai, double *x, uint64_t incx, uint64_t x_offset, double *y,
               uint64_t incy, uint64_t y_offset) {
    // A zero multiplier leaves y as it is. pythag(ar, ai) is 0 exactly when
    // both parts are (a NaN part makes it NaN), without its square root.
    if (n <= 0 || (ar == 0.0 && ai == 0.0))
        return;
    double *x_im = x + x_offset, *y_im = y + y_offset;
    // Both parts of x are compared with both parts of y, but not with each other, since they are
    // only read. The last test is needed because apart_or_same accepts equal pointers, and y's two
    // parts must be distinct. Interleaved data has stride 2 and takes the loop below.
    if (incx == 1 && incy == 1 && apart_or_same(x, y, n) && apart_or_same(x, y_im, n) && apart_or_same(x_im, y, n) &&
        apart_or_same(x_im, y_im, n) && apart_or_same(y, y_im, n) && y != y_im) {
#if LANES_WIDE
        // The wider versions are entered only after widest_lanes has reported at least their
        // width.
        const int w = widest_lanes();
        if (w >= 8)
            return cplx_axpy_unit_8(n, ar, ai, x, x_im, y, y_im);
        if (w >= 4)
            return cplx_axpy_unit_4(n, ar, ai, x, x_im, y, y_im);
#endif
        return lanes_cplx_axpy<2>(n, ar, ai, x, x_im, y, y_im);
    }
    for (int64_t k = 0; k < n; ++k) {
        const double xr = x[uint64_t(k) * incx], xi = x[uint64_t(k) * incx + x_offset];
        double *yr = &y[uint64_t(k) * incy], *yi = &y[uint64_t(k) * incy + y_offset];
        // Both results are computed before either is stored, so x and y may be the same vector.
        const double re = (ar * xr - ai * xi) + *yr;
        const double im = (ar * xi + ai * xr) + *yi;
        *yr = re;
        *yi = im;
    }
}

void cplx_dotc(double *re, double *im, int64_t n, const double *x, uint64_t incx, uint64_t x_offset,
               const double *y, uint64_t incy, uint64_t y_offset) {
    double sr = 0.0, si = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const double xr = x[uint64_t(k) * incx], xi = x[uint64_t(k) * incx + x_offset];
        const double yr = y[uint64_t(k) * incy], yi = y[uint64_t(k) * incy + y_offset];
        // x is the conjugated operand: (xr - i xi)(yr + i yi). For x = y = 3 + 4i the sums are 25
        // and 0, the squared modulus.
        sr = sr + (xr * yr + xi * yi);
        si = si + (xr * yi - xi * yr);
    }
    *re = sr;
    *im = si;
}

void cplx_scale(int64_t n, double ar, double ai, double *x, uint64_t incx, uint64_t offset) {
    for (int64_t k = 0; k < n; ++k) {
        double *xr = &x[uint64_t(k) * incx], *xi = &x[uint64_t(k) * incx + offset];
        // The new real part waits in a local because the imaginary part still needs the old one.
        const double r = ar * *xr - ai * *xi;
        const double i = ar * *xi + ai * *xr;
        *xr = r;
        *xi = i;
    }
}

void cplx_swap(int64_t n, double *x, uint64_t incx, uint64_t x_offset, double *y, uint64_t incy,
               uint64_t y_offset) {
    for (int64_t k = 0; k < n; ++k) {
        const uint64_t ix = uint64_t(k) * incx, iy = uint64_t(k) * incy;
        std::swap(x[ix], y[iy]);
        std::swap(x[ix + x_offset], y[iy + y_offset]);
    }
}

// Multiplies by the divisor's conjugate and divides by its squared modulus, without range checks.
// The operands are passed by value, so re and im may point at where they came from.
void cplx_div_plain(double *re, double *im, double ar, double ai, double br, double bi) {
    const double d = br * br + bi * bi;
    *re = (ar * br + ai * bi) / d;
    *im = (ai * br - ar * bi) / d;
}

namespace {

// A product that neither overflowed nor lost bits to underflow.
bool product_kept(double product, double f, double g) {
    const double a = std::fabs(product);
    // A zero or subnormal product is accepted only if a factor was exactly zero; a NaN fails the
    // first comparison.
    return a <= DBL_MAX && (a >= DBL_MIN || f == 0.0 || g == 0.0);
}

}  // namespace

void cplx_div_guarded(double *re, double *im, double ar, double ai, double br, double bi) {
    const double d = br * br + bi * bi;
    const double p1 = ar * br, p2 = ai * bi, p3 = ai * br, p4 = ar * bi;
    const double nr = p1 + p2, ni = p3 - p4;
    const bool finite = std::isfinite(ar) && std::isfinite(ai) && std::isfinite(br) && std::isfinite(bi);
    // Non-finite operands and a zero divisor keep the textbook result as it stands. Otherwise d,
    // the four products and both numerators must all be in range. For a divisor of 1e200, d
    // overflows, so the quotient is computed by cplx_div_smith.
    const bool textbook = !finite || (br == 0.0 && bi == 0.0) ||
                          (d >= DBL_MIN && d <= DBL_MAX && product_kept(p1, ar, br) && product_kept(p2, ai, bi) &&
                           product_kept(p3, ai, br) && product_kept(p4, ar, bi) && std::fabs(nr) <= DBL_MAX &&
                           std::fabs(ni) <= DBL_MAX);
    if (textbook) {
        *re = nr / d;
        *im = ni / d;
        return;
    }
    cplx_div_smith(re, im, ar, ai, br, bi);
}

void cplx_div_smith(double *re, double *im, double ar, double ai, double br, double bi) {
    // Dividing by the larger part keeps |r| at most 1 and avoids squaring the divisor. For (1 +
    // 2i) / (3 + 4i) the second branch has r = 0.75 and d = 6.25, giving 0.44 + 0.08i.
    if (std::fabs(bi) <= std::fabs(br)) {
        const double r = bi / br, d = r * bi + br;
        *re = (r * ai + ar) / d;
        *im = (ai - r * ar) / d;
    } else {
        const double r = br / bi, d = r * br + bi;
        *re = (r * ar + ai) / d;
        *im = (r * ai - ar) / d;
    }
}

void cdiv(double ar, double ai, double br, double bi, double *cr, double *ci) {
    // After scaling, |brs| + |bis| is 1 up to rounding, so d lies between about 0.5 and 1.
    const double s = std::fabs(br) + std::fabs(bi);
    const double ars = ar / s, ais = ai / s, brs = br / s, bis = bi / s;
    const double d = bis * bis + brs * brs;
    *cr = (bis * ais + brs * ars) / d;
    *ci = (ais * brs - bis * ars) / d;
}

void csroot(double xr, double xi, double *yr, double *yi) {
    const double m = std::sqrt(xr * xr + xi * xi);
    // Only the larger part of the root comes from this square root; the other follows by division,
    // which avoids the cancellation in m - |xr|. For -3 + 4i: m = 5, s = 2, i = 2 and r = 0.5 * (4
    // / 2) = 1.
    double s = std::sqrt(0.5 * (m + std::fabs(xr)));
    double r = 0.0, i = 0.0;
    if (xr >= 0.0)
        r = s;
    // The sign changes only after r has taken s, so the real part stays non-negative and the
    // imaginary part takes the sign of xi.
    if (xi < 0.0)
        s = -s;
    if (xr <= 0.0)
        i = s;
    if (xr < 0.0)
        r = 0.5 * (xi / i);
    if (xr > 0.0)
        i = 0.5 * (xi / r);
    *yr = r;
    *yi = i;
}

// 2^-52 is the gap between 1.0 and the next double, scaled here to the size of x; zero gives zero.
double epslon(double x) { return std::fabs(x) * 0x1p-52; }
