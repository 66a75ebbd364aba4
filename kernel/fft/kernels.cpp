// The FFT engine: admissible lengths, the single-prime and prime-power
// factor transforms over the prime-factor index map, and the combination
// step of real data.
//
// The arithmetic of every butterfly and every twiddle table is fixed; the
// loops are arranged for speed only, and every vector lane runs one
// butterfly's own operations in their own order. Where the sets of a
// factor are short they are gathered side by side (a transposition of the
// row) and transformed four sets at a time; a long set goes alone, four
// neighbouring butterflies of each pass at a time. Each pass reads its
// twiddles from a contiguous copy (built once per factor and kept, see
// table_cache.h); the last pass of a forward transform applies the factor
// 1/n as it stores.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/fft/fft.h"
#include "kernel/fft/table_cache.h"
#include "kernel/platform/platform.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The rows of a block: real parts first, then imaginary parts.
struct rows_of {
    double *data;
    int64_t nrows, stride;
    double *re(int64_t r) const { return data + r * stride; }
    double *im(int64_t r) const { return data + (nrows + r) * stride; }
};

rows_of block_rows(double *data, int64_t nrows, int64_t n, int real) {
    return {data, nrows, real ? n + 1 : n};
}

// Four doubles side by side: four independent butterflies at once, each
// lane with the operations of its own.
typedef double lane4 __attribute__((vector_size(32)));
// The same at any double's address.
typedef double lane4u __attribute__((vector_size(32), aligned(8), may_alias));
constexpr int LANES = 4;
#if defined(__clang__)
#define FFT_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
typedef long long lane4_index __attribute__((vector_size(32)));
#define FFT_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, lane4_index{i, j, k, l})
#endif

// The type that loads or stores a T at any double's address.
template <class T>
struct lane_of_t {
    typedef lane4u type;
};
template <>
struct lane_of_t<double> {
    typedef double type;
};
template <class T>
using lane_of = typename lane_of_t<T>::type;

// The root of a factor transform of length L is e^(2 pi i rho / L).
int64_t rotation(int64_t L, int64_t m, int forward) {
    const int64_t r = m % L;
    return forward ? L - r : r;
}

// ---- The single-prime kernels ------------------------------------------------

struct kernel2 {
    static constexpr int P = 2;
    explicit kernel2(int64_t) {}
    template <class T>
    void operator()(const T *xr, const T *xi, T *yr, T *yi) const {
        yr[0] = xr[0] + xr[1];
        yi[0] = xi[0] + xi[1];
        yr[1] = xr[0] - xr[1];
        yi[1] = xi[0] - xi[1];
    }
};

struct kernel3 {
    static constexpr int P = 3;
    double s;
    explicit kernel3(int64_t rho) : s(rho % 3 == 1 ? 0.8660254037844386 : -0.8660254037844386) {}
    template <class T>
    void operator()(const T *xr, const T *xi, T *yr, T *yi) const {
        const T ar = xr[0] - 0.5 * (xr[1] + xr[2]), ai = xi[0] - 0.5 * (xi[1] + xi[2]);
        const T dr = xr[1] - xr[2], di = xi[1] - xi[2];
        yr[0] = xr[0] + xr[1] + xr[2];
        yi[0] = xi[0] + xi[1] + xi[2];
        yr[1] = ar - s * di;
        yi[1] = ai + s * dr;
        yr[2] = ar + s * di;
        yi[2] = ai - s * dr;
    }
};

struct kernel5 {
    static constexpr int P = 5;
    double c, e, d;
    explicit kernel5(int64_t rho) {
        static const double table[4][3] = {
            {0.5590169943749475, 0.9510565162951535, 0.5877852522924731},
            {-0.5590169943749475, 0.5877852522924731, -0.9510565162951535},
            {-0.5590169943749475, -0.5877852522924731, 0.9510565162951535},
            {0.5590169943749475, -0.9510565162951535, -0.5877852522924731},
        };
        const double *row = table[rho % 5 - 1];
        c = row[0], e = row[1], d = row[2];
    }
    template <class T>
    void operator()(const T *xr, const T *xi, T *yr, T *yi) const {
        const T s1r = xr[1] + xr[4], s1i = xi[1] + xi[4], s2r = xr[2] + xr[3], s2i = xi[2] + xi[3];
        const T d1r = xr[1] - xr[4], d1i = xi[1] - xi[4], d2r = xr[2] - xr[3], d2i = xi[2] - xi[3];
        const T ar = xr[0] - 0.25 * (s1r + s2r), ai = xi[0] - 0.25 * (s1i + s2i);
        const T br = c * (s1r - s2r), bi = c * (s1i - s2i);
        const T pr = ar + br, pi = ai + bi, mr = ar - br, mi = ai - bi;
        const T t1r = e * d1i + d * d2i, t1i = e * d1r + d * d2r;
        const T t2r = d * d1i - e * d2i, t2i = d * d1r - e * d2r;
        yr[0] = xr[0] + (s2r + s1r);
        yi[0] = xi[0] + (s2i + s1i);
        yr[1] = pr - t1r;
        yi[1] = pi + t1i;
        yr[4] = pr + t1r;
        yi[4] = pi - t1i;
        yr[2] = mr - t2r;
        yi[2] = mi + t2i;
        yr[3] = mr + t2r;
        yi[3] = mi - t2i;
    }
};

struct kernel7 {
    static constexpr int P = 7;
    double c1, c2, c3, s1, s2, s3;
    explicit kernel7(int64_t rho) {
        const double theta = 2.0 * PI * double(rho) / 7.0;
        c1 = std::cos(theta), c2 = std::cos(2.0 * theta), c3 = std::cos(3.0 * theta);
        s1 = std::sin(theta), s2 = std::sin(2.0 * theta), s3 = std::sin(3.0 * theta);
    }
    template <class T>
    void operator()(const T *xr, const T *xi, T *yr, T *yi) const {
        const T a1r = xr[1] + xr[6], a1i = xi[1] + xi[6], a2r = xr[2] + xr[5], a2i = xi[2] + xi[5];
        const T a3r = xr[3] + xr[4], a3i = xi[3] + xi[4];
        const T d1r = xr[1] - xr[6], d1i = xi[1] - xi[6], d2r = xr[2] - xr[5], d2i = xi[2] - xi[5];
        const T d3r = xr[3] - xr[4], d3i = xi[3] - xi[4];
        const T ar = xr[0] - 0.5 * a3r, ai = xi[0] - 0.5 * a3i;
        const T u1r = a1r - a3r, u1i = a1i - a3i, u2r = a2r - a3r, u2i = a2i - a3i;
        yr[0] = a2r + a1r + a3r + xr[0];
        yi[0] = a2i + a1i + a3i + xi[0];
        const T q1r = ar + c1 * u1r + c2 * u2r, q1i = ai + c1 * u1i + c2 * u2i;
        const T q2r = ar + c2 * u1r + c3 * u2r, q2i = ai + c2 * u1i + c3 * u2i;
        const T q3r = ar + c3 * u1r + c1 * u2r, q3i = ai + c3 * u1i + c1 * u2i;
        const T w1r = s1 * d1r + s2 * d2r + s3 * d3r, w1i = s1 * d1i + s2 * d2i + s3 * d3i;
        const T w2r = s2 * d1r - s3 * d2r - s1 * d3r, w2i = s2 * d1i - s3 * d2i - s1 * d3i;
        const T w3r = s3 * d1r - s1 * d2r + s2 * d3r, w3i = s3 * d1i - s1 * d2i + s2 * d3i;
        yr[1] = q1r - w1i;
        yi[1] = q1i + w1r;
        yr[6] = q1r + w1i;
        yi[6] = q1i - w1r;
        yr[2] = q2r - w2i;
        yi[2] = q2i + w2r;
        yr[5] = q2r + w2i;
        yi[5] = q2i - w2r;
        yr[3] = q3r - w3i;
        yi[3] = q3i + w3r;
        yr[4] = q3r + w3i;
        yi[4] = q3i - w3r;
    }
};

// ---- Prime powers ----------------------------------------------------------------

inline int64_t ipow(int64_t p, int e) {
    int64_t v = 1;
    while (e-- > 0)
        v *= p;
    return v;
}

// The twiddle table of a factor L = P^e: entries k = 0 .. K-1 of the
// rotated roots w(k) and, for P = 3 and 5, their powers up to P-1, power j
// at [(j-1) K + k].
void fill_table(int P, int64_t L, int64_t rho, int64_t K, double *wr, double *wi) {
    // k rho can pass 2^63 only for tables larger than any memory; the
    // product is formed wide all the same.
    auto angle = [&](int64_t k) { return 2.0 * PI * double(int64_t(__int128(k) * rho % L)) / double(L); };
    if (P == 2) {
        wr[0] = 1.0, wi[0] = 0.0;
        for (int64_t k = 1; k <= L / 2; k *= 2) {
            const double a = angle(k);
            wr[k] = std::cos(a), wi[k] = std::sin(a);
        }
        for (int64_t f = L / 8; f >= 1; f /= 2) {
            const double h = 2.0 * wr[f];
            for (int64_t k = 3 * f; k <= L / 2 - f; k += 2 * f) {
                wr[k] = (wr[k - f] + wr[k + f]) / h;
                wi[k] = (wi[k - f] + wi[k + f]) / h;
            }
        }
        return;
    }
    for (int64_t k = 0; k < K; ++k) {
        const double a = angle(k), c = std::cos(a), s = std::sin(a);
        const double c2 = c * c - s * s, s2 = 2.0 * c * s;
        wr[k] = c, wi[k] = s;
        wr[K + k] = c2, wi[K + k] = s2;
        if (P == 5) {
            const double c3 = c2 * c - s2 * s, s3 = c2 * s + s2 * c;
            wr[2 * K + k] = c3, wi[2 * K + k] = s3;
            wr[3 * K + k] = c * c3 - s * s3, wi[3 * K + k] = c * s3 + s * c3;
        }
    }
}

template <class T, class W>
__attribute__((always_inline)) inline void twiddle(T &yr, T &yi, const W &wr, const W &wi) {
    const T r = yr * wr - yi * wi, i = yr * wi + yi * wr;
    yr = r, yi = i;
}

// The butterfly at offset k of a pass, on doubles (T) or on the four at
// offsets k .. k + 3 (lane4): input j of butterfly i at in + i f + j g + k,
// its output j, times w(k f)^j except at k = 0, at out + j f' + i g + k
// (f' = g for the passes that store each output where its input was).
// All P B inputs are read before any output is stored.
template <class T, int B, class K, bool scaled = false>
__attribute__((always_inline)) inline void butterflies(double *xr, double *xi, int64_t base, int64_t f,
                                                       int64_t f_out, int64_t g, int64_t k, const K &kern,
                                                       const double *twr, const double *twi, double t = 1.0) {
    constexpr int P = K::P;
    T y_r[B][P], y_i[B][P];
    T wr[P], wi[P];
    for (int j = 1; j < P; ++j)
        wr[j] = *reinterpret_cast<const lane_of<T> *>(twr + (j - 1) * g + k),
        wi[j] = *reinterpret_cast<const lane_of<T> *>(twi + (j - 1) * g + k);
    for (int i = 0; i < B; ++i) {
        T x_r[P], x_i[P];
        for (int j = 0; j < P; ++j)
            x_r[j] = *reinterpret_cast<const lane_of<T> *>(xr + base + i * f + j * g + k),
            x_i[j] = *reinterpret_cast<const lane_of<T> *>(xi + base + i * f + j * g + k);
        kern(x_r, x_i, y_r[i], y_i[i]);
        for (int j = 1; j < P; ++j) {
            if constexpr (sizeof(T) == sizeof(double)) {
                if (k != 0)
                    twiddle(y_r[i][j], y_i[i][j], wr[j], wi[j]);
            } else {
                const double r0 = y_r[i][j][0], i0 = y_i[i][j][0];
                twiddle(y_r[i][j], y_i[i][j], wr[j], wi[j]);
                if (k == 0)
                    y_r[i][j][0] = r0, y_i[i][j][0] = i0;
            }
        }
    }
    for (int i = 0; i < B; ++i)
        for (int j = 0; j < P; ++j) {
            *reinterpret_cast<lane_of<T> *>(xr + base + j * f_out + i * g + k) = scaled ? y_r[i][j] * t : y_r[i][j];
            *reinterpret_cast<lane_of<T> *>(xi + base + j * f_out + i * g + k) = scaled ? y_i[i][j] * t : y_i[i][j];
        }
}

// The transposing passes of P = 2 with g = 1 or 2, whose blocks hold too
// few butterflies for four at a time: four blocks (g = 1) or two (g = 2)
// side by side, their inputs taken apart from two neighbouring lane4 and
// put together again as they are stored.
template <class K, bool scaled>
__attribute__((always_inline)) inline void pairs_of_groups(double *xr, double *xi, int64_t b, int64_t f, int64_t g,
                                                           const K &kern, const double *twr, const double *twi,
                                                           double t) {
    const int64_t base = b * 2 * g;
    lane4 y_r[2][2], y_i[2][2];
    for (int i = 0; i < 2; ++i) {
        lane4 x_r[2], x_i[2];
        const lane4 ar = *reinterpret_cast<const lane4u *>(xr + base + i * f),
                    br = *reinterpret_cast<const lane4u *>(xr + base + i * f + LANES);
        const lane4 ai = *reinterpret_cast<const lane4u *>(xi + base + i * f),
                    bi = *reinterpret_cast<const lane4u *>(xi + base + i * f + LANES);
        if (g == 1) {
            x_r[0] = FFT_SHUFFLE(ar, br, 0, 2, 4, 6), x_r[1] = FFT_SHUFFLE(ar, br, 1, 3, 5, 7);
            x_i[0] = FFT_SHUFFLE(ai, bi, 0, 2, 4, 6), x_i[1] = FFT_SHUFFLE(ai, bi, 1, 3, 5, 7);
        } else {
            x_r[0] = FFT_SHUFFLE(ar, br, 0, 1, 4, 5), x_r[1] = FFT_SHUFFLE(ar, br, 2, 3, 6, 7);
            x_i[0] = FFT_SHUFFLE(ai, bi, 0, 1, 4, 5), x_i[1] = FFT_SHUFFLE(ai, bi, 2, 3, 6, 7);
        }
        kern(x_r, x_i, y_r[i], y_i[i]);
        if (g == 2) {
            // Lanes 1 and 3 are the butterflies at k = 1.
            const lane4 r = y_r[i][1], q = y_i[i][1];
            twiddle(y_r[i][1], y_i[i][1], twr[1], twi[1]);
            y_r[i][1][0] = r[0], y_i[i][1][0] = q[0];
            y_r[i][1][2] = r[2], y_i[i][1][2] = q[2];
        }
    }
    for (int j = 0; j < 2; ++j) {
        lane4 lo_r, hi_r, lo_i, hi_i;
        if (g == 1) {
            lo_r = FFT_SHUFFLE(y_r[0][j], y_r[1][j], 0, 4, 1, 5), hi_r = FFT_SHUFFLE(y_r[0][j], y_r[1][j], 2, 6, 3, 7);
            lo_i = FFT_SHUFFLE(y_i[0][j], y_i[1][j], 0, 4, 1, 5), hi_i = FFT_SHUFFLE(y_i[0][j], y_i[1][j], 2, 6, 3, 7);
        } else {
            lo_r = FFT_SHUFFLE(y_r[0][j], y_r[1][j], 0, 1, 4, 5), hi_r = FFT_SHUFFLE(y_r[0][j], y_r[1][j], 2, 3, 6, 7);
            lo_i = FFT_SHUFFLE(y_i[0][j], y_i[1][j], 0, 1, 4, 5), hi_i = FFT_SHUFFLE(y_i[0][j], y_i[1][j], 2, 3, 6, 7);
        }
        if (scaled)
            lo_r = lo_r * t, hi_r = hi_r * t, lo_i = lo_i * t, hi_i = hi_i * t;
        *reinterpret_cast<lane4u *>(xr + base + j * f) = lo_r;
        *reinterpret_cast<lane4u *>(xr + base + j * f + LANES) = hi_r;
        *reinterpret_cast<lane4u *>(xi + base + j * f) = lo_i;
        *reinterpret_cast<lane4u *>(xi + base + j * f + LANES) = hi_i;
    }
}

// One of the passes that store each output where its input was, over the
// blocks b0 .. b1 - 1 of P g positions.
template <class K>
__attribute__((always_inline)) inline void inplace_pass(double *__restrict xr, double *__restrict xi, int64_t b0,
                                                        int64_t b1, int64_t g, const K &kern, const double *twr,
                                                        const double *twi) {
    const int64_t blk = K::P * g;
    for (int64_t b = b0; b < b1; ++b) {
        int64_t k = 0;
        for (; k + LANES <= g; k += LANES)
            butterflies<lane4, 1>(xr, xi, b * blk, 0, g, g, k, kern, twr, twi);
        for (; k < g; ++k)
            butterflies<double, 1>(xr, xi, b * blk, 0, g, g, k, kern, twr, twi);
    }
}

// One of the passes that transpose each P x P block of butterflies f
// apart, multiplying by t as it stores when `scaled`.
template <class K, bool scaled>
__attribute__((always_inline)) inline void transposing_pass(double *__restrict xr, double *__restrict xi, int64_t f,
                                                            int64_t g, int64_t q, const K &kern, const double *twr,
                                                            const double *twi, double t) {
    constexpr int P = K::P;
    const int64_t blk = P * g;
    // Group members are q = f / blk blocks apart: the groups open at the
    // blocks whose index has digit 0 in the place of q.
    const int64_t side = P == 2 && g < LANES ? LANES / g : 1;
    for (int64_t hi = 0; hi < f; hi += P * q) {
        int64_t b = hi;
        if (side > 1)
            for (; b + side <= hi + q; b += side)
                pairs_of_groups<K, scaled>(xr, xi, b, f, g, kern, twr, twi, t);
        for (; b < hi + q; ++b) {
            int64_t k = 0;
            for (; k + LANES <= g; k += LANES)
                butterflies<lane4, P, K, scaled>(xr, xi, b * blk, f, f, g, k, kern, twr, twi, t);
            for (; k < g; ++k)
                butterflies<double, P, K, scaled>(xr, xi, b * blk, f, f, g, k, kern, twr, twi, t);
        }
    }
}

// Temperton's in-place self-sorting transform of one contiguous set of
// length L = P^e: the first ceil(e/2) passes store each output where its
// input was, the others transpose each P x P block of butterflies f apart.
// tw holds each pass's twiddles w(k f)^j contiguously, pass after pass.
// Both kinds of pass take four neighbouring butterflies at a time.
template <class K>
__attribute__((always_inline)) inline void power_set(double *__restrict xr, double *__restrict xi, int64_t L, int e,
                                                     const K &kern, const double *twr_all, const double *twi_all,
                                                     bool scale, double t_scale) {
    constexpr int P = K::P;
    // Passes from fused_from on work block by block: their blocks of
    // FFT_FUSED_BLOCK positions or fewer (both planes 64 KiB) stay in cache.
    constexpr int64_t FFT_FUSED_BLOCK = 4096;
    const int first = (e + 1) / 2;
    int fused_from = 0;
    for (int64_t size = L; fused_from < first && size > FFT_FUSED_BLOCK; size /= P)
        ++fused_from;
    int64_t f = 1, offset = 0;
    for (int t = 0; t < e; ++t, f *= P) {
        const int64_t g = L / (P * f), blk = P * g;
        const double *twr = twr_all + offset, *twi = twi_all + offset;
        offset += (P - 1) * g;
        if (t < first) {
            if (t < fused_from) {
                inplace_pass(xr, xi, 0, f, g, kern, twr, twi);
                continue;
            }
            // The passes left before the transposing ones stay inside the
            // blocks of this pass: each block takes them all while it is in
            // cache.
            for (int64_t b = 0; b < f; ++b) {
                int64_t ff = f, off = offset - (P - 1) * g;
                for (int u = t; u < first; ++u, ff *= P) {
                    const int64_t gu = L / (P * ff), per = ff / f;
                    inplace_pass(xr, xi, b * per, (b + 1) * per, gu, kern, twr_all + off, twi_all + off);
                    off += (P - 1) * gu;
                }
            }
            // Skip to the first transposing pass.
            for (++t, f *= P; t < first; ++t, f *= P)
                offset += (P - 1) * (L / (P * f));
            --t, f /= P;
            continue;
        } else {
            // Group members are q = f / blk blocks apart: the groups open at
            // the blocks whose index has digit 0 in the place of q.
            const int64_t q = f / blk;
            if (scale && t == e - 1)
                transposing_pass<K, true>(xr, xi, f, g, q, kern, twr, twi, t_scale);
            else
                transposing_pass<K, false>(xr, xi, f, g, q, kern, twr, twi, t_scale);
        }
    }
}

// The sets' transforms, compiled also for AVX2 and chosen at run time: the
// wider vectors run the same operations on each butterfly (no fused
// multiply-add: only AVX2 is asked for), so the bits stay the same. The
// choice is a plain test, not an ifunc, whose resolver would run before
// the sanitizers' run-time is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define FFT_WIDE 1
#define FFT_SET_FUNCTION(name, K)                                                                               \
    void name(double *xr, double *xi, int64_t L, int e, const K &kern, const double *twr, const double *twi,   \
              bool scale, double t) {                                                                           \
        power_set(xr, xi, L, e, kern, twr, twi, scale, t);                                                      \
    }                                                                                                           \
    __attribute__((target("avx2"))) void name##_wide(double *xr, double *xi, int64_t L, int e, const K &kern,   \
                                                     const double *twr, const double *twi, bool scale,          \
                                                     double t) {                                                \
        power_set(xr, xi, L, e, kern, twr, twi, scale, t);                                                      \
    }
#else
#define FFT_WIDE 0
#define FFT_SET_FUNCTION(name, K)                                                                               \
    void name(double *xr, double *xi, int64_t L, int e, const K &kern, const double *twr, const double *twi,   \
              bool scale, double t) {                                                                           \
        power_set(xr, xi, L, e, kern, twr, twi, scale, t);                                                      \
    }
#endif
FFT_SET_FUNCTION(power_set_2, kernel2)
FFT_SET_FUNCTION(power_set_3, kernel3)
FFT_SET_FUNCTION(power_set_5, kernel5)
#undef FFT_SET_FUNCTION

#if FFT_WIDE
bool wide_vectors() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#define FFT_RUN_SET(name) (wide_vectors() ? name##_wide : name)(xr, xi, L, e, k, twr, twi, scale, t)
#else
#define FFT_RUN_SET(name) name(xr, xi, L, e, k, twr, twi, scale, t)
#endif

void run_set(double *xr, double *xi, int64_t L, int e, const kernel2 &k, const double *twr, const double *twi,
             bool scale = false, double t = 1.0) {
    FFT_RUN_SET(power_set_2);
}
void run_set(double *xr, double *xi, int64_t L, int e, const kernel3 &k, const double *twr, const double *twi,
             bool scale = false, double t = 1.0) {
    FFT_RUN_SET(power_set_3);
}
void run_set(double *xr, double *xi, int64_t L, int e, const kernel5 &k, const double *twr, const double *twi,
             bool scale = false, double t = 1.0) {
    FFT_RUN_SET(power_set_5);
}
#undef FFT_RUN_SET

// ---- Sets side by side -----------------------------------------------------------

// Where the sets are short, a pass over one set at a time is all loop
// overhead and no vector work. Instead the sets of a row are gathered side
// by side, element x of set t at [x][t], and every butterfly runs on four
// sets at once: each lane takes the operations of its own set in their own
// order, so no bit changes.
//
// The gathering is a transposition: the row read as an m x L matrix A
// (position i L + j) holds in column j element x(j) = j m^-1 mod L of every
// set, set t in row (t + c(j)) mod m with c(j) = (x(j) m - j) / L, so that
// 4 x 4 tiles of A turn into runs of four sets of one element.

// The sets are gathered whole where the gathered row takes up to 4 MiB,
// except for fewer than eight sets of 1024 or more: sets that long go one
// at a time, where the passes' inner loops are long enough and a set stays
// in cache.
constexpr int64_t FFT_ROWS_MAX_WORDS = int64_t(1) << 19;
constexpr int64_t FFT_ROWS_MIN_SETS = 8, FFT_ROWS_LONG_SET = 1024;

__attribute__((always_inline)) inline void transpose4(lane4 &a, lane4 &b, lane4 &c, lane4 &d) {
    const lane4 t0 = FFT_SHUFFLE(a, b, 0, 4, 2, 6), t1 = FFT_SHUFFLE(a, b, 1, 5, 3, 7);
    const lane4 t2 = FFT_SHUFFLE(c, d, 0, 4, 2, 6), t3 = FFT_SHUFFLE(c, d, 1, 5, 3, 7);
    a = FFT_SHUFFLE(t0, t2, 0, 1, 4, 5);
    b = FFT_SHUFFLE(t1, t3, 0, 1, 4, 5);
    c = FFT_SHUFFLE(t0, t2, 2, 3, 6, 7);
    d = FFT_SHUFFLE(t1, t3, 2, 3, 6, 7);
}

// The gathered sets of a row of length n = m L: L rows of S doubles, the
// imaginary plane L S after the real one, element x of set t at [x][t].
// A row holds its m sets, then room for four more (the transposition
// stores a run of four sets that wraps past m whole, and reads one from a
// copy of the row's first four), and the last four doubles are room for
// the next row's wrapped runs in front of it. The transforms run over the
// first W lane4 of each row; x_of and c_of give x(j) and c(j).
struct set_rows {
    double *buf;
    int64_t m, L, S, W;
    const int64_t *x_of, *c_of;
};

// Moves both planes of the row into the set rows (to_rows) or back, there
// with every value multiplied by t when `scaled`.
template <bool to_rows, bool scaled = false>
__attribute__((always_inline)) inline void move_sets(double *re, double *im, const set_rows &w, double t_scale = 1.0) {
    const int64_t m = w.m, L = w.L, S = w.S;
    for (int plane = 0; plane < 2; ++plane) {
        double *a = plane ? im : re;
        double *rows = w.buf + plane * L * S;
        if (!to_rows && m >= LANES)
            for (int64_t x = 0; x < L; ++x)
                for (int r = 0; r < LANES; ++r)
                    rows[x * S + m + r] = rows[x * S + r];
        int64_t j0 = 0;
        for (; j0 + LANES <= L; j0 += LANES) {
            double *dst[LANES];
            int64_t t0[LANES];
            for (int c = 0; c < LANES; ++c) {
                dst[c] = rows + w.x_of[j0 + c] * S;
                t0[c] = w.c_of[j0 + c] == 0 ? 0 : m - w.c_of[j0 + c];  // the set in row 0
            }
            int64_t i = 0;
            for (; i + LANES <= m; i += LANES) {
                double *src = a + i * L + j0;
                int64_t t[LANES];
                for (int c = 0; c < LANES; ++c) {
                    t[c] = t0[c] + i;
                    if (t[c] >= m)
                        t[c] -= m;
                }
                lane4 v[LANES];
                if (to_rows)
                    for (int r = 0; r < LANES; ++r)
                        v[r] = *reinterpret_cast<const lane4u *>(src + r * L);
                else
                    for (int c = 0; c < LANES; ++c)
                        v[c] = *reinterpret_cast<const lane4u *>(dst[c] + t[c]);
                transpose4(v[0], v[1], v[2], v[3]);
                if (!to_rows) {
                    for (int r = 0; r < LANES; ++r)
                        *reinterpret_cast<lane4u *>(src + r * L) = scaled ? v[r] * t_scale : v[r];
                    continue;
                }
                // A run past m is stored again m earlier, its first sets in
                // the room in front of the row.
                for (int c = 0; c < LANES; ++c) {
                    *reinterpret_cast<lane4u *>(dst[c] + t[c]) = v[c];
                    *reinterpret_cast<lane4u *>(dst[c] + (t[c] + LANES > m ? t[c] - m : t[c])) = v[c];
                }
            }
            for (; i < m; ++i)
                for (int c = 0; c < LANES; ++c) {
                    int64_t t = t0[c] + i;
                    if (t >= m)
                        t -= m;
                    if (to_rows)
                        dst[c][t] = a[i * L + j0 + c];
                    else
                        a[i * L + j0 + c] = scaled ? dst[c][t] * t_scale : dst[c][t];
                }
        }
        for (; j0 < L; ++j0) {
            double *dst = rows + w.x_of[j0] * S;
            int64_t t = w.c_of[j0] == 0 ? 0 : m - w.c_of[j0];
            for (int64_t i = 0; i < m; ++i) {
                if (to_rows)
                    dst[t] = a[i * L + j0];
                else
                    a[i * L + j0] = scaled ? dst[t] * t_scale : dst[t];
                if (++t == m)
                    t = 0;
            }
        }
    }
}

// The factor transform of L = P^e on the set rows (rows S4 lane4 apart,
// W of them taken): the passes as in power_set, each position one row.
template <class K>
__attribute__((always_inline)) inline void power_rows(lane4 *__restrict xr, lane4 *__restrict xi, int64_t L, int e,
                                                      int64_t S4, int64_t W, const K &kern, const double *twr_all,
                                                      const double *twi_all) {
    constexpr int P = K::P;
    const int first = (e + 1) / 2;
    int64_t f = 1, offset = 0;
    for (int t = 0; t < e; ++t, f *= P) {
        const int64_t g = L / (P * f), blk = P * g;
        const double *twr = twr_all + offset, *twi = twi_all + offset;
        offset += (P - 1) * g;
        if (t < first) {
            for (int64_t b = 0; b < f; ++b)
                for (int64_t k = 0; k < g; ++k) {
                    lane4 *pr[P], *pi[P];
                    double wr[P], wi[P];
                    for (int j = 0; j < P; ++j) {
                        pr[j] = xr + (b * blk + k + j * g) * S4, pi[j] = xi + (b * blk + k + j * g) * S4;
                        if (j > 0)
                            wr[j] = twr[(j - 1) * g + k], wi[j] = twi[(j - 1) * g + k];
                    }
                    for (int64_t u = 0; u < W; ++u) {
                        lane4 x_r[P], x_i[P], y_r[P], y_i[P];
                        for (int j = 0; j < P; ++j)
                            x_r[j] = pr[j][u], x_i[j] = pi[j][u];
                        kern(x_r, x_i, y_r, y_i);
                        for (int j = 0; j < P; ++j) {
                            if (j > 0 && k != 0)
                                twiddle(y_r[j], y_i[j], wr[j], wi[j]);
                            pr[j][u] = y_r[j], pi[j][u] = y_i[j];
                        }
                    }
                }
            continue;
        }
        const int64_t q = f / blk;
        for (int64_t hi = 0; hi < f; hi += P * q)
            for (int64_t b = hi; b < hi + q; ++b) {
                const int64_t base = b * blk;
                for (int64_t k = 0; k < g; ++k) {
                    double wr[P], wi[P];
                    for (int j = 1; j < P; ++j)
                        wr[j] = twr[(j - 1) * g + k], wi[j] = twi[(j - 1) * g + k];
                    for (int64_t u = 0; u < W; ++u) {
                        lane4 y_r[P][P], y_i[P][P];
                        for (int i = 0; i < P; ++i) {
                            lane4 x_r[P], x_i[P];
                            const int64_t at = base + i * f + k;
                            for (int j = 0; j < P; ++j)
                                x_r[j] = xr[(at + j * g) * S4 + u], x_i[j] = xi[(at + j * g) * S4 + u];
                            kern(x_r, x_i, y_r[i], y_i[i]);
                            if (k != 0)
                                for (int j = 1; j < P; ++j)
                                    twiddle(y_r[i][j], y_i[i][j], wr[j], wi[j]);
                        }
                        for (int i = 0; i < P; ++i)
                            for (int j = 0; j < P; ++j) {
                                xr[(base + j * f + i * g + k) * S4 + u] = y_r[i][j];
                                xi[(base + j * f + i * g + k) * S4 + u] = y_i[i][j];
                            }
                    }
                }
            }
    }
}

// The last pass of a forward transform also multiplies by t (scale), as
// the scaling after the passes would.
template <class K>
__attribute__((always_inline)) inline void power_row_sets(double *re, double *im, const set_rows &w, int e,
                                                          const K &kern, const double *twr, const double *twi,
                                                          bool scale, double t) {
    move_sets<true>(re, im, w);
    auto *xr = reinterpret_cast<lane4 *>(w.buf), *xi = reinterpret_cast<lane4 *>(w.buf + w.L * w.S);
    power_rows(xr, xi, w.L, e, w.S / LANES, w.W, kern, twr, twi);
    if (scale)
        move_sets<false, true>(re, im, w, t);
    else
        move_sets<false>(re, im, w);
}

template <class K>
__attribute__((always_inline)) inline void prime_row_sets(double *re, double *im, const set_rows &w, const K &kern,
                                                          bool scale, double t) {
    constexpr int P = K::P;
    move_sets<true>(re, im, w);
    const int64_t S4 = w.S / LANES;
    auto *xr = reinterpret_cast<lane4 *>(w.buf), *xi = reinterpret_cast<lane4 *>(w.buf + P * w.S);
    for (int64_t u = 0; u < w.W; ++u) {
        lane4 x_r[P], x_i[P], y_r[P], y_i[P];
        for (int j = 0; j < P; ++j)
            x_r[j] = xr[j * S4 + u], x_i[j] = xi[j * S4 + u];
        kern(x_r, x_i, y_r, y_i);
        for (int j = 0; j < P; ++j)
            xr[j * S4 + u] = y_r[j], xi[j * S4 + u] = y_i[j];
    }
    if (scale)
        move_sets<false, true>(re, im, w, t);
    else
        move_sets<false>(re, im, w);
}

// A single-prime factor over the m sets of a row that are not gathered:
// set t's element j at (t P + j m) modulo n. A 2 or 3 goes set by set on
// doubles (filling lanes one double at a time costs more than its
// butterfly); the longer primes four sets at a time.
template <class K>
__attribute__((always_inline)) inline void prime_panels(double *re, double *im, int64_t n, int64_t m, const K &kern,
                                                        bool scale, double t) {
    constexpr int P = K::P;
    if (P <= 3) {
        int64_t at[P];
        for (int j = 0; j < P; ++j)
            at[j] = j * m % n;
        for (int64_t s = 0; s < m; ++s) {
            double xr[P], xi[P], yr[P], yi[P];
            for (int j = 0; j < P; ++j)
                xr[j] = re[at[j]], xi[j] = im[at[j]];
            kern(xr, xi, yr, yi);
            if (scale)
                for (int j = 0; j < P; ++j)
                    yr[j] = yr[j] * t, yi[j] = yi[j] * t;
            for (int j = 0; j < P; ++j) {
                re[at[j]] = yr[j], im[at[j]] = yi[j];
                at[j] += P;
                if (at[j] >= n)
                    at[j] -= n;
            }
        }
        return;
    }
    int64_t at[P][LANES];
    for (int j = 0; j < P; ++j)
        for (int v = 0; v < LANES; ++v)
            at[j][v] = (v * P + j * m) % n;
    for (int64_t t0 = 0; t0 < m; t0 += LANES) {
        const int nv = int(std::min<int64_t>(LANES, m - t0));
        lane4 xr[P], xi[P], yr[P], yi[P];
        for (int j = 0; j < P; ++j) {
            xr[j] = lane4{0.0, 0.0, 0.0, 0.0}, xi[j] = xr[j];
            for (int v = 0; v < nv; ++v)
                xr[j][v] = re[at[j][v]], xi[j][v] = im[at[j][v]];
        }
        kern(xr, xi, yr, yi);
        if (scale)
            for (int j = 0; j < P; ++j)
                yr[j] = yr[j] * t, yi[j] = yi[j] * t;
        for (int j = 0; j < P; ++j)
            for (int v = 0; v < nv; ++v)
                re[at[j][v]] = yr[j][v], im[at[j][v]] = yi[j][v];
        // The next four sets lie 4 P further on (4 P <= n whenever there
        // are more sets to come).
        for (int j = 0; j < P; ++j)
            for (int v = 0; v < LANES; ++v) {
                at[j][v] += LANES * P;
                if (at[j][v] >= n)
                    at[j][v] -= n;
            }
    }
}

// Each compiled also for AVX2, chosen as the set transforms are.
#if FFT_WIDE
#define FFT_WIDE_CALL(name, ...)          \
    do {                                  \
        if (wide_vectors())               \
            return name##_wide(__VA_ARGS__); \
        return name##_base(__VA_ARGS__);  \
    } while (0)
#define FFT_TWO_BUILDS(name, params, args)                                   \
    template <class K>                                                       \
    void name##_base params { name args; }                                   \
    template <class K>                                                       \
    __attribute__((target("avx2"))) void name##_wide params { name args; }
#else
#define FFT_WIDE_CALL(name, ...) return name##_base(__VA_ARGS__)
#define FFT_TWO_BUILDS(name, params, args) \
    template <class K>                     \
    void name##_base params { name args; }
#endif
FFT_TWO_BUILDS(power_row_sets,
               (double *re, double *im, const set_rows &w, int e, const K &kern, const double *twr,
                const double *twi, bool scale, double t),
               (re, im, w, e, kern, twr, twi, scale, t))
FFT_TWO_BUILDS(prime_row_sets, (double *re, double *im, const set_rows &w, const K &kern, bool scale, double t),
               (re, im, w, kern, scale, t))
FFT_TWO_BUILDS(prime_panels, (double *re, double *im, int64_t n, int64_t m, const K &kern, bool scale, double t),
               (re, im, n, m, kern, scale, t))
#undef FFT_TWO_BUILDS

template <class K>
void run_power_row_sets(double *re, double *im, const set_rows &w, int e, const K &kern, const double *twr,
                        const double *twi, bool scale, double t) {
    FFT_WIDE_CALL(power_row_sets, re, im, w, e, kern, twr, twi, scale, t);
}
template <class K>
void run_prime_row_sets(double *re, double *im, const set_rows &w, const K &kern, bool scale, double t) {
    FFT_WIDE_CALL(prime_row_sets, re, im, w, kern, scale, t);
}
template <class K>
void run_prime_panels(double *re, double *im, int64_t n, int64_t m, const K &kern, bool scale, double t) {
    FFT_WIDE_CALL(prime_panels, re, im, n, m, kern, scale, t);
}
#undef FFT_WIDE_CALL

// The set rows of a factor L with co-factor m, in one block that the caller
// frees (plat_free(set_rows_block(w))): SET_ROWS_MADE, SET_ROWS_NONE where
// the sets do not interleave or the row is too long to gather whole, or
// SET_ROWS_FAILED where the block cannot be had.
enum set_rows_result { SET_ROWS_MADE, SET_ROWS_NONE, SET_ROWS_FAILED };
set_rows_result make_set_rows(int64_t m, int64_t L, set_rows &w) {
    const int64_t S = (m + 2 * LANES + LANES - 1) / LANES * LANES;
    const int64_t words = LANES + 2 * L * S;
    if (m < 2 || words > FFT_ROWS_MAX_WORDS || (m < FFT_ROWS_MIN_SETS && L >= FFT_ROWS_LONG_SET))
        return SET_ROWS_NONE;
    auto *block = static_cast<double *>(
        plat_aligned_malloc(sizeof(lane4), size_t(words) * sizeof(double) + size_t(2 * L) * sizeof(int64_t)));
    if (block == nullptr)
        return SET_ROWS_FAILED;
    auto *x_of = reinterpret_cast<int64_t *>(block + words), *c_of = x_of + L;
    // inv = m^-1 mod L (L and m are coprime), by Euclid's extended
    // algorithm; then x(j + 1) = x(j) + inv and c(j + 1) = c(j) + (inv m -
    // 1) / L, less m where x passes L.
    int64_t r0 = L, r1 = m % L, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1, r2 = r0 - q * r1, s2 = s0 - q * s1;
        r0 = r1, r1 = r2, s0 = s1, s1 = s2;
    }
    const int64_t inv = L == 1 ? 0 : (s0 % L + L) % L, step = (inv * m - 1) / L;
    for (int64_t j = 0, x = 0, c = 0; j < L; ++j) {
        x_of[j] = x;
        c_of[j] = c;
        x += inv, c += step;
        if (x >= L)
            x -= L, c -= m;
    }
    // The lanes past the sets take part in the transforms: zeros, not
    // whatever the memory held (the rest of the room is only ever read
    // after it is written).
    const int64_t W = (m + LANES - 1) / LANES;
    for (int64_t r = 0; r < 2 * L; ++r)
        for (int64_t t = m; t < LANES * W; ++t)
            block[LANES + r * S + t] = 0.0;
    w = {block + LANES, m, L, S, W, x_of, c_of};
    return SET_ROWS_MADE;
}

double *set_rows_block(const set_rows &w) { return w.buf - LANES; }

// One factor transform of prime length over the m interleaved sets of every
// row: the longer primes through the gathered sets, 2 and 3 (whose
// butterflies cost less than a transposition) four sets at a time in place.
// With `scaled` the pass is a forward transform's last and multiplies by
// 1/n as it stores; it reports whether it did. FFT_NO_TABLE when the
// gathered sets cannot be had and `may_fail`; without it the pass goes on
// in place.
constexpr int FFT_PRIME_ROWS_FROM = 5;
template <class K>
int prime_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real, bool *scaled = nullptr,
               bool may_fail = false) {
    const K kern(rotation(K::P, m, forward));
    const rows_of rows = block_rows(data, nrows, n, real);
    const bool scale = scaled != nullptr;
    const double t = 1.0 / double(n);
    set_rows w;
    const set_rows_result made = K::P >= FFT_PRIME_ROWS_FROM ? make_set_rows(m, K::P, w) : SET_ROWS_NONE;
    if (made == SET_ROWS_FAILED && may_fail)
        return FFT_NO_TABLE;
    for (int64_t r = 0; r < nrows; ++r) {
        if (made == SET_ROWS_MADE)
            run_prime_row_sets(rows.re(r), rows.im(r), w, kern, scale, t);
        else
            run_prime_panels(rows.re(r), rows.im(r), n, m, kern, scale, t);
    }
    if (made == SET_ROWS_MADE)
        plat_free(set_rows_block(w));
    if (scale)
        *scaled = true;
    return 0;
}

// Each pass's twiddles of the factor L = P^e with root rho, contiguous and
// pass after pass (the imaginary parts `count` words after the real ones),
// kept for the next transform of this factor; the table they are read from
// is needed only to build them. Null when a table cannot be had.
const double *pass_twiddles(fft_table_hold &held, int P, int64_t L, int e, int64_t rho, int64_t *count) {
    const int64_t K_entries = P == 2 ? L / 2 + 1 : L / P;
    const int64_t table = (P - 1) * K_entries;
    int64_t passes = 0;
    for (int64_t f = 1, t = 0; t < e; ++t, f *= P)
        passes += (P - 1) * (L / (P * f));
    *count = passes;
    return held.get({FFT_TABLE_POWER, P, L, rho}, 2 * passes, [&](double *tw) {
        auto *wr = static_cast<double *>(plat_malloc(size_t(2 * table) * sizeof(double)));
        if (wr == nullptr)
            return false;
        double *wi = wr + table;
        fill_table(P, L, rho, K_entries, wr, wi);
        int64_t offset = 0;
        for (int64_t f = 1, t = 0; t < e; ++t, f *= P) {
            const int64_t g = L / (P * f);
            for (int j = 1; j < P; ++j)
                for (int64_t k = 0; k < g; ++k) {
                    const int64_t at = P == 2 ? k * f : (j - 1) * K_entries + k * f;
                    tw[offset + (j - 1) * g + k] = wr[at];
                    tw[passes + offset + (j - 1) * g + k] = wi[at];
                }
            offset += (P - 1) * g;
        }
        plat_free(wr);
        return true;
    });
}

template <class K>
int power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward, int real,
               bool *scaled = nullptr) {
    const int64_t rho = rotation(L, m, forward);
    const K kern(rho % K::P);
    fft_table_hold held;
    int64_t passes = 0;
    const double *twr = pass_twiddles(held, K::P, L, e, rho, &passes);
    if (twr == nullptr)
        return FFT_NO_TABLE;
    const double *twi = twr + passes;
    const rows_of rows = block_rows(data, nrows, n, real);
    set_rows w;
    const set_rows_result made = make_set_rows(m, L, w);
    if (made == SET_ROWS_FAILED)
        return FFT_NO_TABLE;
    if (made == SET_ROWS_MADE) {
        const bool scale = scaled != nullptr;
        for (int64_t r = 0; r < nrows; ++r)
            run_power_row_sets(rows.re(r), rows.im(r), w, e, kern, twr, twi, scale, 1.0 / double(n));
        if (scale)
            *scaled = true;
        plat_free(set_rows_block(w));
        return 0;
    }
    // One set at a time, gathered when sets interleave.
    double *block = nullptr;
    if (m > 1 && (block = static_cast<double *>(plat_malloc(size_t(2 * L) * sizeof(double)))) == nullptr)
        return FFT_NO_TABLE;
    const bool scale = scaled != nullptr;
    const double t = 1.0 / double(n);
    for (int64_t r = 0; r < nrows; ++r) {
        double *re = rows.re(r), *im = rows.im(r);
        if (m == 1) {
            run_set(re, im, L, e, kern, twr, twi, scale, t);
            continue;
        }
        double *sr = block, *si = block + L;
        for (int64_t s = 0; s < n; s += L) {
            for (int64_t x = 0, at = s; x < L; ++x) {
                sr[x] = re[at], si[x] = im[at];
                at += m;
                if (at >= n)
                    at -= n;
            }
            run_set(sr, si, L, e, kern, twr, twi, scale, t);
            for (int64_t x = 0, at = s; x < L; ++x) {
                re[at] = sr[x], im[at] = si[x];
                at += m;
                if (at >= n)
                    at -= n;
            }
        }
    }
    plat_free(block);
    if (scale)
        *scaled = true;
    return 0;
}

// ---- Two factors --------------------------------------------------------------

// With n = L1 L2 the sets of one factor are the elements of the other:
// element x1 of set t1 of L1 lies where element x2 = t1 of set t2 = x1 of
// L2 does. So the gathered sets of L2 are those of L1 transposed, and a row
// goes through both factors with one gathering, one plain transposition
// and one putting back.
__attribute__((always_inline)) inline void transpose_sets(const set_rows &a, const set_rows &b) {
    for (int plane = 0; plane < 2; ++plane) {
        const double *from = a.buf + plane * a.L * a.S;
        double *to = b.buf + plane * b.L * b.S;
        int64_t r0 = 0;
        for (; r0 + LANES <= a.L; r0 += LANES) {
            int64_t c0 = 0;
            for (; c0 + LANES <= a.m; c0 += LANES) {
                lane4 v[LANES];
                for (int r = 0; r < LANES; ++r)
                    v[r] = *reinterpret_cast<const lane4u *>(from + (r0 + r) * a.S + c0);
                transpose4(v[0], v[1], v[2], v[3]);
                for (int c = 0; c < LANES; ++c)
                    *reinterpret_cast<lane4u *>(to + (c0 + c) * b.S + r0) = v[c];
            }
            for (; c0 < a.m; ++c0)
                for (int r = 0; r < LANES; ++r)
                    to[c0 * b.S + r0 + r] = from[(r0 + r) * a.S + c0];
        }
        for (; r0 < a.L; ++r0)
            for (int64_t c = 0; c < a.m; ++c)
                to[c * b.S + r0] = from[r0 * a.S + c];
    }
}

// One factor's share of a two-factor row: its sets, its passes' twiddles.
struct row_factor {
    set_rows w;
    int e;
    const double *twr, *twi;
};

template <class K1, class K2>
__attribute__((always_inline)) inline void two_factor_row(double *re, double *im, const row_factor &a, const K1 &k1,
                                                          const row_factor &b, const K2 &k2, bool scale, double t) {
    move_sets<true>(re, im, a.w);
    power_rows(reinterpret_cast<lane4 *>(a.w.buf), reinterpret_cast<lane4 *>(a.w.buf + a.w.L * a.w.S), a.w.L, a.e,
               a.w.S / LANES, a.w.W, k1, a.twr, a.twi);
    transpose_sets(a.w, b.w);
    power_rows(reinterpret_cast<lane4 *>(b.w.buf), reinterpret_cast<lane4 *>(b.w.buf + b.w.L * b.w.S), b.w.L, b.e,
               b.w.S / LANES, b.w.W, k2, b.twr, b.twi);
    if (scale)
        move_sets<false, true>(re, im, b.w, t);
    else
        move_sets<false>(re, im, b.w);
}

template <class K1, class K2>
void two_factor_row_base(double *re, double *im, const row_factor &a, const K1 &k1, const row_factor &b,
                         const K2 &k2, bool scale, double t) {
    two_factor_row(re, im, a, k1, b, k2, scale, t);
}
#if FFT_WIDE
template <class K1, class K2>
__attribute__((target("avx2"))) void two_factor_row_wide(double *re, double *im, const row_factor &a, const K1 &k1,
                                                         const row_factor &b, const K2 &k2, bool scale, double t) {
    two_factor_row(re, im, a, k1, b, k2, scale, t);
}
#endif

template <class K1, class K2>
void run_two_factor_rows(const rows_of &rows, const row_factor &a, int64_t rho1, const row_factor &b, int64_t rho2,
                         bool scale, double t) {
    const K1 k1(rho1 % K1::P);
    const K2 k2(rho2 % K2::P);
    for (int64_t r = 0; r < rows.nrows; ++r) {
#if FFT_WIDE
        if (wide_vectors()) {
            two_factor_row_wide(rows.re(r), rows.im(r), a, k1, b, k2, scale, t);
            continue;
        }
#endif
        two_factor_row_base(rows.re(r), rows.im(r), a, k1, b, k2, scale, t);
    }
}

// Both factors of n = L1 L2 (each a prime power, or a single 5 or 7) over
// every row, scaling as it stores when `scale`: 0 when done, -1 when the
// rows are too long for this path (nothing done), FFT_NO_TABLE.
int two_factor_passes(double *data, int64_t nrows, int64_t n, int forward, int real, int P1, int e1, int P2, int e2,
                      bool scale) {
    const int64_t L1 = ipow(P1, e1), L2 = ipow(P2, e2);
    const int64_t rho1 = rotation(L1, L2, forward), rho2 = rotation(L2, L1, forward);
    // A single prime's pass reads no twiddle but its pointers are formed.
    static const double no_twiddles[8] = {};
    fft_table_hold held1, held2;
    row_factor a{{}, e1, no_twiddles, no_twiddles}, b{{}, e2, no_twiddles, no_twiddles};
    int64_t count = 0;
    if (e1 > 1) {
        if ((a.twr = pass_twiddles(held1, P1, L1, e1, rho1, &count)) == nullptr)
            return FFT_NO_TABLE;
        a.twi = a.twr + count;
    }
    if (e2 > 1) {
        if ((b.twr = pass_twiddles(held2, P2, L2, e2, rho2, &count)) == nullptr)
            return FFT_NO_TABLE;
        b.twi = b.twr + count;
    }
    const set_rows_result ma = make_set_rows(L2, L1, a.w);
    if (ma != SET_ROWS_MADE)
        return ma == SET_ROWS_FAILED ? FFT_NO_TABLE : -1;
    const set_rows_result mb = make_set_rows(L1, L2, b.w);
    if (mb != SET_ROWS_MADE) {
        plat_free(set_rows_block(a.w));
        return mb == SET_ROWS_FAILED ? FFT_NO_TABLE : -1;
    }
    const rows_of rows = block_rows(data, nrows, n, real);
    const double t = 1.0 / double(n);
    switch (P1 * 10 + P2) {
    case 23: run_two_factor_rows<kernel2, kernel3>(rows, a, rho1, b, rho2, scale, t); break;
    case 25: run_two_factor_rows<kernel2, kernel5>(rows, a, rho1, b, rho2, scale, t); break;
    case 27: run_two_factor_rows<kernel2, kernel7>(rows, a, rho1, b, rho2, scale, t); break;
    case 35: run_two_factor_rows<kernel3, kernel5>(rows, a, rho1, b, rho2, scale, t); break;
    case 37: run_two_factor_rows<kernel3, kernel7>(rows, a, rho1, b, rho2, scale, t); break;
    default: run_two_factor_rows<kernel5, kernel7>(rows, a, rho1, b, rho2, scale, t); break;
    }
    plat_free(set_rows_block(a.w));
    plat_free(set_rows_block(b.w));
    return 0;
}

void scale_rows(double *data, int64_t nrows, int64_t n, int real, double t) {
    if (!real) {
        const int64_t count = 2 * nrows * n;
        for (int64_t i = 0; i < count; ++i)
            data[i] = data[i] * t;
        return;
    }
    const rows_of rows = block_rows(data, nrows, n, real);
    for (int64_t r = 0; r < 2 * nrows; ++r) {
        double *row = rows.re(r);  // the imaginary rows follow the real ones
        for (int64_t k = 0; k < n; ++k)
            row[k] = row[k] * t;
    }
}

}  // namespace

// ---- Lengths ------------------------------------------------------------------------

namespace {
bool admissible(int64_t n) {
    while (n % 2 == 0)
        n /= 2;
    while (n % 3 == 0)
        n /= 3;
    while (n % 5 == 0)
        n /= 5;
    return n == 1 || n == 7;
}
}  // namespace

int64_t fft_next_length(int64_t n) {
    if (n <= 10)
        return n;
    while (!admissible(n))
        ++n;
    return n;
}

int64_t fft_next_even_length(int64_t n) {
    if (n % 2 != 0)
        ++n;
    if (n <= 20)
        return n;
    int64_t half = n / 2;
    while (!admissible(half))
        ++half;
    return 2 * half;
}

// ---- The passes ----------------------------------------------------------------------

int fft_radix2_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    return prime_pass<kernel2>(data, n, m, nrows, forward, real);
}

int fft_radix3_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    return prime_pass<kernel3>(data, n, m, nrows, forward, real);
}

int fft_radix5_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    return prime_pass<kernel5>(data, n, m, nrows, forward, real);
}

int fft_radix7_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    return prime_pass<kernel7>(data, n, m, nrows, forward, real);
}

int fft_radix2_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real) {
    return power_pass<kernel2>(data, n, m, L, e, nrows, forward, real);
}

int fft_radix3_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real) {
    return power_pass<kernel3>(data, n, m, L, e, nrows, forward, real);
}

int fft_radix5_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real) {
    return power_pass<kernel5>(data, n, m, L, e, nrows, forward, real);
}

int fft_real_combine(double *data, int64_t nrows, int64_t n, int forward) {
    const rows_of rows = block_rows(data, nrows, n, 1);
    const int64_t h = n / 2 + 1;
    fft_table_hold held;
    const double *wr = nullptr, *wi = nullptr;
    if (n > 1) {
        wr = held.get({FFT_TABLE_COMBINE, n, forward, 0}, 2 * h, [&](double *tr) {
            double *ti = tr + h;
            const double psi = (forward ? -PI : PI) / double(n);
            tr[0] = 1.0, ti[0] = 0.0;
            tr[1] = std::cos(psi), ti[1] = std::sin(psi);
            for (int64_t d = 2; d < h; d *= 2) {
                const double c = std::cos(double(d) * psi), s = std::sin(double(d) * psi);
                for (int64_t k = d; k < std::min(2 * d, h); ++k) {
                    tr[k] = tr[k - d] * c - ti[k - d] * s;
                    ti[k] = tr[k - d] * s + ti[k - d] * c;
                }
            }
            return true;
        });
        if (wr == nullptr)
            return FFT_NO_TABLE;
        wi = wr + h;
    }
    for (int64_t r = 0; r < nrows; ++r) {
        double *zr = rows.re(r), *zi = rows.im(r);
        if (forward) {
            const double z0r = zr[0], z0i = zi[0];
            zr[0] = 0.5 * (z0r + z0i), zi[0] = 0.0;
            zr[n] = 0.5 * (z0r - z0i), zi[n] = 0.0;
            for (int64_t k = 1; k <= n / 2; ++k) {
                const int64_t nk = n - k;
                const double a = zr[k], b = zi[k], c = zr[nk], d = zi[nk];
                const double Ar = 0.25 * (a + c), Ai = 0.25 * (b - d), Br = 0.25 * (a - c), Bi = 0.25 * (b + d);
                const double wBr = wr[k] * Br - wi[k] * Bi, wBi = wr[k] * Bi + wi[k] * Br;
                zr[k] = Ar + wBi, zi[k] = Ai - wBr;
                zr[nk] = Ar - wBi, zi[nk] = -(Ai + wBr);
            }
        } else {
            const double x0 = zr[0], xn = zr[n];
            zr[0] = x0 + xn, zi[0] = x0 - xn;
            zr[n] = 0.0, zi[n] = 0.0;
            for (int64_t k = 1; k <= n / 2; ++k) {
                const int64_t nk = n - k;
                const double a = zr[k], b = zi[k], c = zr[nk], d = zi[nk];
                const double Sr = a + c, Si = b - d, Dr = a - c, Di = b + d;
                const double wDr = wr[k] * Dr - wi[k] * Di, wDi = wr[k] * Di + wi[k] * Dr;
                zr[k] = Sr - wDi, zi[k] = Si + wDr;
                zr[nk] = Sr + wDi, zi[nk] = -(Si - wDr);
            }
        }
    }
    return 0;
}

int fft_factor_passes(double *data, int64_t nrows, int64_t n, int forward, int real) {
    if (!real && (nrows == 1 || n == 1)) {
        n = nrows * n;
        nrows = 1;
    }
    int64_t rest = n;
    int e2 = 0, e3 = 0, e5 = 0;
    while (rest % 2 == 0)
        rest /= 2, ++e2;
    while (rest % 3 == 0)
        rest /= 3, ++e3;
    while (rest % 5 == 0)
        rest /= 5, ++e5;
    if (real && !forward)
        if (int r = fft_real_combine(data, nrows, n, 0))
            return r;
    // The factors in their order; the last pass of a forward transform may
    // take the scaling over.
    struct factor {
        int e;
        int64_t P;
        int (*single)(double *, int64_t, int64_t, int64_t, int, int, bool *, bool);
        int (*power)(double *, int64_t, int64_t, int64_t, int, int64_t, int, int, bool *);
    };
    const factor factors[] = {
        {e2, 2, prime_pass<kernel2>, power_pass<kernel2>},
        {e3, 3, prime_pass<kernel3>, power_pass<kernel3>},
        {e5, 5, prime_pass<kernel5>, power_pass<kernel5>},
        {rest == 7 ? 1 : 0, 7, prime_pass<kernel7>, nullptr},
    };
    int last = -1, count = 0, first = -1;
    for (int f = 0; f < 4; ++f)
        if (factors[f].e > 0) {
            first = first < 0 ? f : first;
            last = f, ++count;
        }
    // Two factors, neither a single 2 or 3 (whose passes go in place),
    // through one gathering of the row.
    if (count == 2) {
        const factor &a = factors[first], &b = factors[last];
        if ((a.e > 1 || a.P >= 5) && (b.e > 1 || b.P >= 5)) {
            const int r = two_factor_passes(data, nrows, n, forward, real, int(a.P), a.e, int(b.P), b.e, forward != 0);
            if (r > 0)
                return r;
            if (r == 0)
                return forward ? (real ? fft_real_combine(data, nrows, n, 1) : 0) : 0;
        }
    }
    bool scaled = false;
    for (int f = 0; f < 4; ++f) {
        const factor &fa = factors[f];
        if (fa.e == 0)
            continue;
        const int64_t L = ipow(fa.P, fa.e);
        bool *scaling = forward && f == last ? &scaled : nullptr;
        const int r = fa.e == 1 ? fa.single(data, n, n / L, nrows, forward, real, scaling, true)
                                : fa.power(data, n, n / L, L, fa.e, nrows, forward, real, scaling);
        if (r != 0)
            return r;
    }
    if (!forward)
        return 0;
    if (!scaled)
        scale_rows(data, nrows, n, real, 1.0 / double(n));
    return real ? fft_real_combine(data, nrows, n, 1) : 0;
}
