// The FFT engine: admissible lengths, the single-prime and prime-power
// factor transforms over the prime-factor index map, and the combination
// step of real data.
//
// The arithmetic of every butterfly and every twiddle table is fixed; the
// loops are arranged for speed only: a prime-power transform works on one
// set at a time, gathered into a contiguous buffer when the sets interleave,
// each pass reads its twiddles from a contiguous copy (built once per factor
// and kept, see table_cache.h), and the inner loops run over independent
// butterflies so that the compiler can vectorise them.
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

// The root of a factor transform of length L is e^(2 pi i rho / L).
int64_t rotation(int64_t L, int64_t m, int forward) {
    const int64_t r = m % L;
    return forward ? L - r : r;
}

// ---- The single-prime kernels ------------------------------------------------

struct kernel2 {
    static constexpr int P = 2;
    explicit kernel2(int64_t) {}
    void operator()(const double *xr, const double *xi, double *yr, double *yi) const {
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
    void operator()(const double *xr, const double *xi, double *yr, double *yi) const {
        const double ar = xr[0] - 0.5 * (xr[1] + xr[2]), ai = xi[0] - 0.5 * (xi[1] + xi[2]);
        const double dr = xr[1] - xr[2], di = xi[1] - xi[2];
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
    void operator()(const double *xr, const double *xi, double *yr, double *yi) const {
        const double s1r = xr[1] + xr[4], s1i = xi[1] + xi[4], s2r = xr[2] + xr[3], s2i = xi[2] + xi[3];
        const double d1r = xr[1] - xr[4], d1i = xi[1] - xi[4], d2r = xr[2] - xr[3], d2i = xi[2] - xi[3];
        const double ar = xr[0] - 0.25 * (s1r + s2r), ai = xi[0] - 0.25 * (s1i + s2i);
        const double br = c * (s1r - s2r), bi = c * (s1i - s2i);
        const double pr = ar + br, pi = ai + bi, mr = ar - br, mi = ai - bi;
        const double t1r = e * d1i + d * d2i, t1i = e * d1r + d * d2r;
        const double t2r = d * d1i - e * d2i, t2i = d * d1r - e * d2r;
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
    void operator()(const double *xr, const double *xi, double *yr, double *yi) const {
        const double a1r = xr[1] + xr[6], a1i = xi[1] + xi[6], a2r = xr[2] + xr[5], a2i = xi[2] + xi[5];
        const double a3r = xr[3] + xr[4], a3i = xi[3] + xi[4];
        const double d1r = xr[1] - xr[6], d1i = xi[1] - xi[6], d2r = xr[2] - xr[5], d2i = xi[2] - xi[5];
        const double d3r = xr[3] - xr[4], d3i = xi[3] - xi[4];
        const double ar = xr[0] - 0.5 * a3r, ai = xi[0] - 0.5 * a3i;
        const double u1r = a1r - a3r, u1i = a1i - a3i, u2r = a2r - a3r, u2i = a2i - a3i;
        yr[0] = a2r + a1r + a3r + xr[0];
        yi[0] = a2i + a1i + a3i + xi[0];
        const double q1r = ar + c1 * u1r + c2 * u2r, q1i = ai + c1 * u1i + c2 * u2i;
        const double q2r = ar + c2 * u1r + c3 * u2r, q2i = ai + c2 * u1i + c3 * u2i;
        const double q3r = ar + c3 * u1r + c1 * u2r, q3i = ai + c3 * u1i + c1 * u2i;
        const double w1r = s1 * d1r + s2 * d2r + s3 * d3r, w1i = s1 * d1i + s2 * d2i + s3 * d3i;
        const double w2r = s2 * d1r - s3 * d2r - s1 * d3r, w2i = s2 * d1i - s3 * d2i - s1 * d3i;
        const double w3r = s3 * d1r - s1 * d2r + s2 * d3r, w3i = s3 * d1i - s1 * d2i + s2 * d3i;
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

// One factor transform of prime length over the m interleaved sets of every
// row: element j of set s at (s L + j m) modulo n. Element j's position
// passes n once, at s = m - floor(j m / L), so the sets fall into at most L
// runs in which every element steps by L without a test.
template <class K>
void prime_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    constexpr int P = K::P;
    const K kern(rotation(P, m, forward));
    const rows_of rows = block_rows(data, nrows, n, real);
    int64_t wrap[P + 1];
    for (int j = 0; j < P; ++j)
        wrap[j] = m - (j * m) / P;  // wrap[0] = m: the first element never passes n
    wrap[P] = 0;
    for (int64_t r = 0; r < nrows; ++r) {
        double *__restrict re = rows.re(r), *__restrict im = rows.im(r);
        // Run t covers the sets from wrap[t + 1] to wrap[t]: there elements
        // t + 1 .. P - 1 have passed n.
        for (int t = P - 1; t >= 0; --t) {
            int64_t off[P];
            for (int j = 0; j < P; ++j)
                off[j] = j * m - (j > t ? n : 0);
            for (int64_t s = wrap[t + 1]; s < wrap[t]; ++s) {
                double xr[P], xi[P], yr[P], yi[P];
                const int64_t at = s * P;
                for (int j = 0; j < P; ++j)
                    xr[j] = re[at + off[j]], xi[j] = im[at + off[j]];
                kern(xr, xi, yr, yi);
                for (int j = 0; j < P; ++j)
                    re[at + off[j]] = yr[j], im[at + off[j]] = yi[j];
            }
        }
    }
}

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

inline void twiddle(double &yr, double &yi, double wr, double wi) {
    const double r = yr * wr - yi * wi, i = yr * wi + yi * wr;
    yr = r, yi = i;
}

// Temperton's in-place self-sorting transform of one contiguous set of
// length L = P^e: the first ceil(e/2) passes store each output where its
// input was, the others transpose each P x P block of butterflies f apart.
// tw holds each pass's twiddles w(k f)^j contiguously, pass after pass;
// tmp has room for 2 P^2 g values of the first transposing pass.
// One of the passes that store each output where its input was, over the
// blocks b0 .. b1 - 1 of P g positions.
template <class K>
__attribute__((always_inline)) inline void inplace_pass(double *__restrict xr, double *__restrict xi, int64_t b0,
                                                        int64_t b1, int64_t g, const K &kern, const double *twr,
                                                        const double *twi) {
    constexpr int P = K::P;
    const int64_t blk = P * g;
    for (int64_t b = b0; b < b1; ++b) {
        double *pr = xr + b * blk, *pi = xi + b * blk;
        double x_r[P], x_i[P], y_r[P], y_i[P];
        for (int j = 0; j < P; ++j)
            x_r[j] = pr[j * g], x_i[j] = pi[j * g];
        kern(x_r, x_i, y_r, y_i);
        for (int j = 0; j < P; ++j)
            pr[j * g] = y_r[j], pi[j * g] = y_i[j];
        for (int64_t k = 1; k < g; ++k) {
            for (int j = 0; j < P; ++j)
                x_r[j] = pr[k + j * g], x_i[j] = pi[k + j * g];
            kern(x_r, x_i, y_r, y_i);
            pr[k] = y_r[0], pi[k] = y_i[0];
            for (int j = 1; j < P; ++j) {
                twiddle(y_r[j], y_i[j], twr[(j - 1) * g + k], twi[(j - 1) * g + k]);
                pr[k + j * g] = y_r[j], pi[k + j * g] = y_i[j];
            }
        }
    }
}

template <class K>
__attribute__((always_inline)) inline void power_set(double *__restrict xr, double *__restrict xi, int64_t L, int e, const K &kern,
               const double *twr_all, const double *twi_all, double *tmp) {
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
            double *tr = tmp, *ti = tmp + P * P * g;
            for (int64_t hi = 0; hi < f; hi += P * q)
                for (int64_t b = hi; b < hi + q; ++b) {
                    const int64_t base = b * blk;
                    if (g < 4) {
                        for (int64_t k = 0; k < g; ++k) {
                            double y_r[P][P], y_i[P][P];
                            for (int i = 0; i < P; ++i) {
                                double x_r[P], x_i[P];
                                const int64_t at = base + i * f + k;
                                for (int j = 0; j < P; ++j)
                                    x_r[j] = xr[at + j * g], x_i[j] = xi[at + j * g];
                                kern(x_r, x_i, y_r[i], y_i[i]);
                                if (k != 0)
                                    for (int j = 1; j < P; ++j)
                                        twiddle(y_r[i][j], y_i[i][j], twr[(j - 1) * g + k], twi[(j - 1) * g + k]);
                            }
                            for (int i = 0; i < P; ++i)
                                for (int j = 0; j < P; ++j) {
                                    xr[base + j * f + i * g + k] = y_r[i][j];
                                    xi[base + j * f + i * g + k] = y_i[i][j];
                                }
                        }
                        continue;
                    }
                    for (int i = 0; i < P; ++i) {
                        const double *pr = xr + base + i * f, *pi = xi + base + i * f;
                        double *__restrict sr = tr + i * P * g, *__restrict si = ti + i * P * g;
                        {
                            double x_r[P], x_i[P], y_r[P], y_i[P];
                            for (int j = 0; j < P; ++j)
                                x_r[j] = pr[j * g], x_i[j] = pi[j * g];
                            kern(x_r, x_i, y_r, y_i);
                            for (int j = 0; j < P; ++j)
                                sr[j * g] = y_r[j], si[j * g] = y_i[j];
                        }
                        for (int64_t k = 1; k < g; ++k) {
                            double x_r[P], x_i[P], y_r[P], y_i[P];
                            for (int j = 0; j < P; ++j)
                                x_r[j] = pr[k + j * g], x_i[j] = pi[k + j * g];
                            kern(x_r, x_i, y_r, y_i);
                            sr[k] = y_r[0], si[k] = y_i[0];
                            for (int j = 1; j < P; ++j) {
                                twiddle(y_r[j], y_i[j], twr[(j - 1) * g + k], twi[(j - 1) * g + k]);
                                sr[j * g + k] = y_r[j], si[j * g + k] = y_i[j];
                            }
                        }
                    }
                    for (int i = 0; i < P; ++i)
                        for (int j = 0; j < P; ++j) {
                            double *__restrict dr = xr + base + j * f + i * g, *__restrict di = xi + base + j * f + i * g;
                            const double *__restrict sr = tr + (i * P + j) * g, *__restrict si = ti + (i * P + j) * g;
                            for (int64_t k = 0; k < g; ++k)
                                dr[k] = sr[k], di[k] = si[k];
                        }
                }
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
#define FFT_SET_FUNCTION(name, K)                                                                             \
    void name(double *xr, double *xi, int64_t L, int e, const K &kern, const double *twr, const double *twi,   \
              double *tmp) {                                                                                \
        power_set(xr, xi, L, e, kern, twr, twi, tmp);                                                       \
    }                                                                                                       \
    __attribute__((target("avx2"))) void name##_wide(double *xr, double *xi, int64_t L, int e, const K &kern, \
                                                     const double *twr, const double *twi, double *tmp) {    \
        power_set(xr, xi, L, e, kern, twr, twi, tmp);                                                       \
    }
#else
#define FFT_WIDE 0
#define FFT_SET_FUNCTION(name, K)                                                                             \
    void name(double *xr, double *xi, int64_t L, int e, const K &kern, const double *twr, const double *twi,   \
              double *tmp) {                                                                                \
        power_set(xr, xi, L, e, kern, twr, twi, tmp);                                                       \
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
#define FFT_RUN_SET(name) (wide_vectors() ? name##_wide : name)(xr, xi, L, e, k, twr, twi, tmp)
#else
#define FFT_RUN_SET(name) name(xr, xi, L, e, k, twr, twi, tmp)
#endif

void run_set(double *xr, double *xi, int64_t L, int e, const kernel2 &k, const double *twr, const double *twi,
             double *tmp) {
    FFT_RUN_SET(power_set_2);
}
void run_set(double *xr, double *xi, int64_t L, int e, const kernel3 &k, const double *twr, const double *twi,
             double *tmp) {
    FFT_RUN_SET(power_set_3);
}
void run_set(double *xr, double *xi, int64_t L, int e, const kernel5 &k, const double *twr, const double *twi,
             double *tmp) {
    FFT_RUN_SET(power_set_5);
}
#undef FFT_RUN_SET

template <class K>
int power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward, int real) {
    constexpr int P = K::P;
    const int64_t rho = rotation(L, m, forward);
    const K kern(rho % P);
    // Each pass's twiddles, contiguous and pass after pass, kept for the
    // next transform of this factor; the table they are read from is
    // needed only to build them.
    const int64_t K_entries = P == 2 ? L / 2 + 1 : L / P;
    const int64_t table = (P - 1) * K_entries;
    int64_t passes = 0;
    for (int64_t f = 1, t = 0; t < e; ++t, f *= P)
        passes += (P - 1) * (L / (P * f));
    fft_table_hold held;
    const double *twr = held.get({FFT_TABLE_POWER, P, L, rho}, 2 * passes, [&](double *tw) {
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
    if (twr == nullptr)
        return FFT_NO_TABLE;
    const double *twi = twr + passes;
    // The transposing passes' scratch and, when sets interleave, one
    // gathered set.
    const int64_t scratch = 2 * P * P * ipow(P, e - 1 - (e + 1) / 2);
    const int64_t gather = m > 1 ? 2 * L : 0;
    auto *block = static_cast<double *>(plat_malloc(size_t(scratch + gather) * sizeof(double)));
    if (block == nullptr)
        return FFT_NO_TABLE;
    double *tmp = block, *set = tmp + scratch;
    const rows_of rows = block_rows(data, nrows, n, real);
    for (int64_t r = 0; r < nrows; ++r) {
        double *re = rows.re(r), *im = rows.im(r);
        if (m == 1) {
            run_set(re, im, L, e, kern, twr, twi, tmp);
            continue;
        }
        double *sr = set, *si = set + L;
        for (int64_t s = 0; s < n; s += L) {
            for (int64_t x = 0, at = s; x < L; ++x) {
                sr[x] = re[at], si[x] = im[at];
                at += m;
                if (at >= n)
                    at -= n;
            }
            run_set(sr, si, L, e, kern, twr, twi, tmp);
            for (int64_t x = 0, at = s; x < L; ++x) {
                re[at] = sr[x], im[at] = si[x];
                at += m;
                if (at >= n)
                    at -= n;
            }
        }
    }
    plat_free(block);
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
    prime_pass<kernel2>(data, n, m, nrows, forward, real);
    return 0;
}

int fft_radix3_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    prime_pass<kernel3>(data, n, m, nrows, forward, real);
    return 0;
}

int fft_radix5_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    prime_pass<kernel5>(data, n, m, nrows, forward, real);
    return 0;
}

int fft_radix7_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real) {
    prime_pass<kernel7>(data, n, m, nrows, forward, real);
    return 0;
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
    struct factor {
        int e;
        int64_t P;
        int (*single)(double *, int64_t, int64_t, int64_t, int, int);
        int (*power)(double *, int64_t, int64_t, int64_t, int, int64_t, int, int);
    };
    const factor factors[] = {
        {e2, 2, fft_radix2_pass, fft_radix2_power_pass},
        {e3, 3, fft_radix3_pass, fft_radix3_power_pass},
        {e5, 5, fft_radix5_pass, fft_radix5_power_pass},
    };
    for (const factor &fa : factors) {
        if (fa.e == 0)
            continue;
        const int64_t L = ipow(fa.P, fa.e);
        const int r = fa.e == 1 ? fa.single(data, n, n / L, nrows, forward, real)
                                : fa.power(data, n, n / L, L, fa.e, nrows, forward, real);
        if (r != 0)
            return r;
    }
    if (rest == 7)
        fft_radix7_pass(data, n, n / 7, nrows, forward, real);
    if (!forward)
        return 0;
    scale_rows(data, nrows, n, real, 1.0 / double(n));
    return real ? fft_real_combine(data, nrows, n, 1) : 0;
}
