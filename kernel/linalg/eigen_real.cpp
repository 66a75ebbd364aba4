// The own real general eigen kernels: stabilised elementary reduction to
// Hessenberg form (EISPACK ELMHES, ELTRAN), the double-shift QR iteration
// (HQR, HQR2 in their later form, and real_schur_qr, HQR2 without the
// back-substitution), HQR2's eigenvectors and their unpacking into complex
// columns. Given work rows, the elimination and HQR2 take forms that walk
// contiguous memory and vectorise across independent elements, with the
// published operations of every element in their order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"

#define A(i, j) a[((i) - 1) * nm + ((j) - 1)]
#define H(i, j) h[((i) - 1) * nm + ((j) - 1)]
#define Z(i, j) z[((i) - 1) * nm + ((j) - 1)]

namespace {

// |a| with the sign of b; a zero b of either sign counts as positive.
inline double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// ---- The sweep in chunks ----------------------------------------------------
// A sweep's reflection at step k reads only column k-1 near the diagonal, so
// a chunk of consecutive steps is first run on the rows and columns near the
// diagonal (the window), its reflections recorded, and then applied to the
// far part of its rows (columns right of the window), the far part of its
// columns (rows above the window) and z. Each element still takes the
// reflections that touch it in the order of the steps, with the published
// expressions, so the bits are those of the step-by-step loops; only
// independent elements change places in time. z is kept transposed while
// the sweeps run, so that its column reflections walk contiguous rows.

constexpr int64_t SWEEP_CHUNK = 32;  // steps per chunk
constexpr int64_t STEP_WORDS = 6;    // x, y, zz, q, r and 1 when the step ran
constexpr int64_t TILE_LINES = 32;   // rows above the window transposed at a time
constexpr int64_t TILE_COLUMNS = SWEEP_CHUNK + 2 + 8;  // a chunk's columns and a block past them
constexpr int64_t SWEEP_AHEAD = 16;   // rows fetched ahead of the chunk's reflections

// Lines: `steps` recorded reflections applied along the lines j of rows
// base + s * stride (row s of the chunk, 0-based), each line on its own. The
// row form is the sweep's row modification (lines are columns of h), the
// column form its column modification (lines are rows of h or of z).
// Row s is read when step s-2 begins and written when step s ends, so a
// line's chunk rows pass through registers once.
template <class V, int U, bool Columns>
LANES_INLINE void reflect_pack(double *base, int64_t stride, const double *rec, int64_t steps, bool two_last) {
    constexpr int64_t L = int64_t(sizeof(V) / sizeof(double));
    V a[U], b[U], c[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
        lanes_load(a[u], base + u * L);
        lanes_load(b[u], base + stride + u * L);
    }
    for (int64_t s = 0; s < steps; ++s) {
        const double *f = rec + s * STEP_WORDS;
        const double x = f[0], y = f[1], zz = f[2], q = f[3], r = f[4];
        double *row = base + s * stride;
        if (two_last && s == steps - 1) {
            if (f[5] != 0.0) {
#pragma GCC unroll 4
                for (int u = 0; u < U; ++u) {
                    if constexpr (Columns) {
                        const V p = x * a[u] + y * b[u];
                        a[u] = a[u] - p;
                        b[u] = b[u] - p * q;
                    } else {
                        const V p = a[u] + q * b[u];
                        a[u] = a[u] - p * x;
                        b[u] = b[u] - p * y;
                    }
                }
            }
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                lanes_store(row + u * L, a[u]);
                lanes_store(row + stride + u * L, b[u]);
            }
            return;
        }
        if constexpr (L > 1) {
            if (s + 2 + SWEEP_AHEAD < steps + (two_last ? 1 : 2)) {
#pragma GCC unroll 4
                for (int u = 0; u < U; ++u)
                    __builtin_prefetch(row + (2 + SWEEP_AHEAD) * stride + u * L, 1);
            }
        }
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
            lanes_load(c[u], row + 2 * stride + u * L);
        if (f[5] != 0.0) {
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                if constexpr (Columns) {
                    const V p = x * a[u] + y * b[u] + zz * c[u];
                    a[u] = a[u] - p;
                    b[u] = b[u] - p * q;
                    c[u] = c[u] - p * r;
                } else {
                    const V p = a[u] + q * b[u] + r * c[u];
                    a[u] = a[u] - p * x;
                    b[u] = b[u] - p * y;
                    c[u] = c[u] - p * zz;
                }
            }
        }
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            lanes_store(row + u * L, a[u]);
            a[u] = b[u];
            b[u] = c[u];
        }
    }
    double *row = base + steps * stride;
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
        lanes_store(row + u * L, a[u]);
        lanes_store(row + stride + u * L, b[u]);
    }
}

template <int W, bool Columns>
LANES_INLINE void reflect_lines_w(double *base, int64_t stride, const double *rec, int64_t steps, bool two_last,
                                  int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t j = 0;
    for (; j + 4 * W <= count; j += 4 * W)
        reflect_pack<vec, 4, Columns>(base + j, stride, rec, steps, two_last);
    for (; j + W <= count; j += W)
        reflect_pack<vec, 1, Columns>(base + j, stride, rec, steps, two_last);
    for (; j < count; ++j)
        reflect_pack<double, 1, Columns>(base + j, stride, rec, steps, two_last);
}

// The queue of reflections that wait: entries of a header (kind, first
// row, step count, first column c0) and either the records of a whole sweep
// (ZQ_SWEEP: its last step is the two-row one) or p and q of the rotation
// of a real pair (ZQ_ROTATION) in rows first and first + 1. Nothing of the
// iteration reads z, nor h right of the active block, so both take them
// later: z in the column form, along the transposed z's rows, and h in the
// row form, on its columns c0 and after.
constexpr double ZQ_SWEEP = 1.0, ZQ_ROTATION = 2.0;
constexpr int64_t ZQ_HEADER = 4;

inline int64_t entry_words(const double *e) {
    return ZQ_HEADER + (e[0] == ZQ_SWEEP ? int64_t(e[2]) * STEP_WORDS : 2);
}

// x = q x + p y, y = q y - p x (x, y as they were) over count lines.
template <class V, int U>
LANES_INLINE void rotate_pack(double *x, double *y, double p, double qq) {
    constexpr int64_t L = int64_t(sizeof(V) / sizeof(double));
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
        V a, b;
        lanes_load(a, x + u * L);
        lanes_load(b, y + u * L);
        const V zz = a;
        a = qq * zz + p * b;
        b = qq * b - p * zz;
        lanes_store(x + u * L, a);
        lanes_store(y + u * L, b);
    }
}

template <int W>
LANES_INLINE void rotate_lines_w(double *x, double *y, double p, double qq, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t j = 0;
    for (; j + W <= count; j += W)
        rotate_pack<vec, 1>(x + j, y + j, p, qq);
    for (; j < count; ++j)
        rotate_pack<double, 1>(x + j, y + j, p, qq);
}

// z: a pack of lines of the transposed z through every entry.
template <class V, int U>
LANES_INLINE void queue_pack(double *zt, int64_t nm, const double *queue, int64_t words) {
    for (int64_t at = 0; at < words; at += entry_words(queue + at)) {
        const double *e = queue + at;
        double *first = zt + (int64_t(e[1]) - 1) * nm;
        if (e[0] == ZQ_SWEEP)
            reflect_pack<V, U, true>(first, nm, e + ZQ_HEADER, int64_t(e[2]), true);
        else
            rotate_pack<V, U>(first, first + nm, e[ZQ_HEADER], e[ZQ_HEADER + 1]);
    }
}

// Lines are the elements low..igh of z's rows (count of them from zt).
template <int W>
LANES_INLINE void queue_lines_w(double *zt, int64_t nm, const double *queue, int64_t words, int64_t count) {
    using vec = typename lanes<W>::vec;
    int64_t j = 0;
    for (; j + 4 * W <= count; j += 4 * W)
        queue_pack<vec, 4>(zt + j, nm, queue, words);
    for (; j + W <= count; j += W)
        queue_pack<vec, 1>(zt + j, nm, queue, words);
    for (; j < count; ++j)
        queue_pack<double, 1>(zt + j, nm, queue, words);
}

// h: columns from the first entry's c0 to n, 4W at a time through every
// entry, each on its columns c0 and after.
template <int W>
LANES_INLINE void queue_right_w(double *h, int64_t nm, int64_t n, const double *queue, int64_t words) {
    int64_t from = n + 1;
    for (int64_t at = 0; at < words; at += entry_words(queue + at))
        from = std::min(from, int64_t(queue[at + 3]));
    for (int64_t j0 = from; j0 <= n; j0 += 4 * W) {
        const int64_t j1 = std::min(n + 1, j0 + 4 * W);
        for (int64_t at = 0; at < words; at += entry_words(queue + at)) {
            const double *e = queue + at;
            const int64_t lo = std::max(j0, int64_t(e[3]));
            if (lo >= j1)
                continue;
            double *first = h + (int64_t(e[1]) - 1) * nm + (lo - 1);
            if (e[0] == ZQ_SWEEP)
                reflect_lines_w<W, false>(first, nm, e + ZQ_HEADER, int64_t(e[2]), true, j1 - lo);
            else
                rotate_lines_w<W>(first, first + nm, e[ZQ_HEADER], e[ZQ_HEADER + 1], j1 - lo);
        }
    }
}

// W x W doubles transposed in registers: log2(W) rounds of exchanging
// blocks of b elements between rows i and i + b.
template <class V, int W, int B, size_t... P>
LANES_INLINE void exchange_blocks(V &a, V &b, std::index_sequence<P...>) {
    const V lo = __builtin_shufflevector(a, b, int((P & B) ? W + P - B : P)...);
    const V hi = __builtin_shufflevector(a, b, int((P & B) ? W + P : P + B)...);
    a = lo;
    b = hi;
}

template <class V, int W, int B = 1>
LANES_INLINE void transpose_lanes(V *v) {
    if constexpr (B < W) {
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i)
            if ((i & B) == 0)
                exchange_blocks<V, W, B>(v[i], v[i + B], std::make_index_sequence<W>());
        transpose_lanes<V, W, 2 * B>(v);
    }
}

// tile[c * TILE_LINES + r] = e[r * nm + c] for r < rows, c < width (Out:
// back again). Whole W x W blocks go through registers, also past `width`
// while they stay inside the `room` columns of the rows: those elements
// travel unchanged.
template <int W, bool Out>
LANES_INLINE void tile_copy(double *e, int64_t nm, double *tile, int64_t rows, int64_t width, int64_t room) {
    using vec = typename lanes<W>::vec;
    int64_t r = 0;
    for (; r + W <= rows; r += W) {
        int64_t c = 0;
        for (; c < width && c + W <= room; c += W) {
            vec v[W];
            if constexpr (Out) {
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    lanes_load(v[t], tile + (c + t) * TILE_LINES + r);
                transpose_lanes<vec, W>(v);
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    lanes_store(e + (r + t) * nm + c, v[t]);
            } else {
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    lanes_load(v[t], e + (r + t) * nm + c);
                transpose_lanes<vec, W>(v);
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    lanes_store(tile + (c + t) * TILE_LINES + r, v[t]);
            }
        }
        for (; c < width; ++c)
            for (int64_t t = 0; t < W; ++t) {
                if constexpr (Out)
                    e[(r + t) * nm + c] = tile[c * TILE_LINES + r + t];
                else
                    tile[c * TILE_LINES + r + t] = e[(r + t) * nm + c];
            }
    }
    for (; r < rows; ++r)
        for (int64_t c = 0; c < width; ++c) {
            if constexpr (Out)
                e[r * nm + c] = tile[c * TILE_LINES + r];
            else
                tile[c * TILE_LINES + r] = e[r * nm + c];
        }
}

// The column modification on the rows above a chunk's window (`rows` rows
// from e, columns 0..width-1 from e, `room` columns to the row's end),
// TILE_LINES rows at a time through a transposed tile.
template <int W>
LANES_INLINE void reflect_above_w(double *e, int64_t nm, const double *rec, int64_t steps, bool two_last,
                                  int64_t rows, int64_t width, int64_t room, double *tile) {
    for (int64_t i0 = 0; i0 < rows; i0 += TILE_LINES) {
        const int64_t count = std::min(TILE_LINES, rows - i0);
        double *block = e + i0 * nm;
        // The next tile's rows are on their way while this one is worked.
        if constexpr (W > 2) {
            const int64_t reach = std::min(width + W, room);
            for (int64_t i = i0 + TILE_LINES; i < std::min(rows, i0 + 2 * TILE_LINES); ++i)
                for (int64_t c = 0; c < reach; c += 8)
                    __builtin_prefetch(e + i * nm + c, 1);
        }
        tile_copy<W, false>(block, nm, tile, count, width, room);
        reflect_lines_w<W, true>(tile, TILE_LINES, rec, steps, two_last, count);
        tile_copy<W, true>(block, nm, tile, count, width, room);
    }
}

typedef void (*reflect_fn)(double *base, int64_t stride, const double *rec, int64_t steps, bool two_last,
                           int64_t count);
typedef void (*queue_fn)(double *zt, int64_t nm, const double *queue, int64_t words, int64_t count);
typedef void (*right_fn)(double *h, int64_t nm, int64_t n, const double *queue, int64_t words);
typedef void (*rotate_fn)(double *x, double *y, double p, double qq, int64_t count);
typedef void (*above_fn)(double *e, int64_t nm, const double *rec, int64_t steps, bool two_last, int64_t rows,
                         int64_t width, int64_t room, double *tile);

struct sweep_kernels {
    reflect_fn rows, columns;
    queue_fn queue;
    right_fn right;
    rotate_fn rotate;
    above_fn above;
};

#define SWEEP_KERNELS(W, TARGET)                                                                                  \
    TARGET void reflect_rows_##W(double *base, int64_t stride, const double *rec, int64_t steps, bool two_last,   \
                                 int64_t count) {                                                                 \
        reflect_lines_w<W, false>(base, stride, rec, steps, two_last, count);                                     \
    }                                                                                                             \
    TARGET void reflect_columns_##W(double *base, int64_t stride, const double *rec, int64_t steps,               \
                                    bool two_last, int64_t count) {                                               \
        reflect_lines_w<W, true>(base, stride, rec, steps, two_last, count);                                      \
    }                                                                                                             \
    TARGET void queue_##W(double *zt, int64_t nm, const double *queue, int64_t words, int64_t count) {            \
        queue_lines_w<W>(zt, nm, queue, words, count);                                                            \
    }                                                                                                             \
    TARGET void right_##W(double *h, int64_t nm, int64_t n, const double *queue, int64_t words) {                 \
        queue_right_w<W>(h, nm, n, queue, words);                                                                 \
    }                                                                                                             \
    TARGET void rotate_##W(double *x, double *y, double p, double qq, int64_t count) {                            \
        rotate_lines_w<W>(x, y, p, qq, count);                                                                    \
    }                                                                                                             \
    TARGET void above_##W(double *e, int64_t nm, const double *rec, int64_t steps, bool two_last, int64_t rows,    \
                          int64_t width, int64_t room, double *tile) {                                            \
        reflect_above_w<W>(e, nm, rec, steps, two_last, rows, width, room, tile);                                 \
    }                                                                                                             \
    constexpr sweep_kernels sweep_kernels_##W{reflect_rows_##W, reflect_columns_##W, queue_##W,                   \
                                              right_##W,        rotate_##W,          above_##W};

SWEEP_KERNELS(2, )
#if LANES_WIDE
SWEEP_KERNELS(4, LANES_TARGET_4)
SWEEP_KERNELS(8, LANES_TARGET_8)
#endif

// The vector width to use: the widest the processor takes, or the narrower
// `lanes` asks for (the tests run every build).
int chosen_lanes(int lanes) {
    const int widest = widest_lanes();
    return lanes <= 0 ? widest : std::min(lanes, widest);
}

const sweep_kernels &sweep_lanes(int lanes) {
#if LANES_WIDE
    const int w = chosen_lanes(lanes);
    return w >= 8 ? sweep_kernels_8 : w >= 4 ? sweep_kernels_4 : sweep_kernels_2;
#else
    (void)lanes;
    return sweep_kernels_2;
#endif
}

// Step kk of the double QR step on rows l..en (first step m, last na): its
// reflection from column kk - 1 of h, or at step m from p, q and r as they
// enter, that column then set to what the reflection makes of it. Leaves
// the reflection in x, y, zz, q and r; false when the column is zero and
// the step does nothing.
inline bool step_reflection(double *h, int64_t nm, int64_t l, int64_t m, int64_t kk, bool notlas, double &p,
                            double &q, double &r, double &x, double &y, double &zz) {
    if (kk != m) {
        p = H(kk, kk - 1);
        q = H(kk + 1, kk - 1);
        r = 0.0;
        if (notlas)
            r = H(kk + 2, kk - 1);
        x = std::fabs(p) + std::fabs(q) + std::fabs(r);
        if (x == 0.0)
            return false;
        p = p / x;
        q = q / x;
        r = r / x;
    }
    const double s = sign_of(std::sqrt(p * p + q * q + r * r), p);
    if (kk != m)
        H(kk, kk - 1) = -s * x;
    else if (l != m)
        H(kk, kk - 1) = -H(kk, kk - 1);
    p = p + s;
    x = p / s;
    y = q / s;
    zz = r / s;
    q = q / p;
    r = r / p;
    return true;
}

// A step's reflection on rows kk, kk + 1 and, unless `two` (the last
// step), kk + 2, or on those columns.
struct reflection {
    double x, y, zz, q, r;
    bool two;
    // From the left on h's columns kk..last.
    void rows(double *h, int64_t nm, int64_t kk, int64_t last) const {
        double *r0 = &H(kk, 1) - 1, *r1 = &H(kk + 1, 1) - 1;
        if (two) {
            for (int64_t j = kk; j <= last; ++j) {
                const double p = r0[j] + q * r1[j];
                r0[j] = r0[j] - p * x;
                r1[j] = r1[j] - p * y;
            }
            return;
        }
        double *r2 = &H(kk + 2, 1) - 1;
        for (int64_t j = kk; j <= last; ++j) {
            const double p = r0[j] + q * r1[j] + r * r2[j];
            r0[j] = r0[j] - p * x;
            r1[j] = r1[j] - p * y;
            r2[j] = r2[j] - p * zz;
        }
    }
    // From the right on rows first..last of a (h, or z), rows nm long.
    void columns(double *a, int64_t nm, int64_t kk, int64_t first, int64_t last) const {
        if (two) {
            for (int64_t i = first; i <= last; ++i) {
                double *e = &A(i, kk);
                const double p = x * e[0] + y * e[1];
                e[0] = e[0] - p;
                e[1] = e[1] - p * q;
            }
            return;
        }
        for (int64_t i = first; i <= last; ++i) {
            double *e = &A(i, kk);
            const double p = x * e[0] + y * e[1] + zz * e[2];
            e[0] = e[0] - p;
            e[1] = e[1] - p * q;
            e[2] = e[2] - p * r;
        }
    }
};

// Steps k0..k1 of the double QR step on rows l..en (first step m, last na),
// h of row length nm and order n, up to column en (the queue takes the
// rest). p, q, r enter as the first step's column when k0 = m. The chunk's
// reflections go to `rec`, in the queue; `tile` holds the rows above the
// window.
void sweep_chunk(const sweep_kernels &lanes, int64_t nm, int64_t n, double *h, int64_t l, int64_t m, int64_t en,
                 int64_t k0, int64_t k1, double p, double q, double r, double *rec, double *tile) {
    const int64_t na = en - 1;
    const bool two_last = k1 == na;
    const int64_t last = two_last ? en : k1 + 2;  // the chunk's last row and column
    double x = 0.0, y = 0.0, zz = 0.0;
    for (int64_t kk = k0; kk <= k1; ++kk) {
        double *f = rec + (kk - k0) * STEP_WORDS;
        const bool notlas = kk != na;
        f[5] = 0.0;
        if (!step_reflection(h, nm, l, m, kk, notlas, p, q, r, x, y, zz))
            continue;
        f[0] = x;
        f[1] = y;
        f[2] = zz;
        f[3] = q;
        f[4] = r;
        f[5] = 1.0;
        const reflection step{x, y, zz, q, r, !notlas};
        step.rows(h, nm, kk, last);
        step.columns(h, nm, kk, k0, std::min(en, kk + 3));
    }
    const int64_t steps = k1 - k0 + 1, width = last - k0 + 1;
    if (last < en)
        lanes.rows(&H(k0, last + 1), nm, rec, steps, two_last, en - last);
    if (k0 > 1)
        lanes.above(&H(1, k0), nm, rec, steps, two_last, k0 - 1, width, n - k0 + 1, tile);
}

// The pending reflections, applied in their order to the transposed z and
// to h right of the active blocks they came from.
struct pending_queue {
    const sweep_kernels *lanes = nullptr;
    double *h = nullptr, *zt = nullptr, *words = nullptr;
    int64_t nm = 0, n = 0, low = 0, igh = 0, used = 0, capacity = 0;

    void flush() {
        if (used == 0)
            return;
        if (zt != nullptr)
            lanes->queue(zt + (low - 1), nm, words, used, igh - low + 1);
        lanes->right(h, nm, n, words, used);
        used = 0;
    }
    // Room for `count` words, flushing first when they do not fit.
    double *take(int64_t count) {
        if (used + count > capacity)
            flush();
        double *at = words + used;
        used += count;
        return at;
    }
};

// The n x n block of a matrix of row length nm transposed in place.
void transpose_square(double *a, int64_t nm, int64_t n) {
    constexpr int64_t T = 32;
    for (int64_t b0 = 0; b0 < n; b0 += T)
        for (int64_t c0 = b0; c0 < n; c0 += T)
            for (int64_t i = b0; i < std::min(n, b0 + T); ++i)
                for (int64_t j = std::max(c0, i + 1); j < std::min(n, c0 + T); ++j)
                    std::swap(a[i * nm + j], a[j * nm + i]);
}

// The QR iteration shared by HQR, HQR2 and the Schur form. With z null only
// the eigenvalues are found (HQR): the roots are not written back and real
// pairs are not rotated, which touches nothing the eigenvalues depend on.
// Returns 0 or the index en at which `budget` sweeps ran out; *norm_out
// receives the matrix norm. With `work` (sweep_work(n) doubles) the sweeps
// run in chunks and z is held transposed; its reflections, and those of h
// right of the active block, wait in the queue.
constexpr int64_t TILE_WORDS = TILE_COLUMNS * TILE_LINES;
constexpr int64_t QUEUED_SWEEPS = 16;  // the queue holds this many sweeps of order n
constexpr int64_t sweep_work(int64_t n) { return TILE_WORDS + QUEUED_SWEEPS * (ZQ_HEADER + n * STEP_WORDS); }

int64_t qr_iterate(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi, double *z,
                   int64_t budget, double *norm_out, double *work = nullptr, int lanes = 0) {
    double norm = 0.0;
    int64_t k = 1;
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = k; j <= n; ++j)
            norm = norm + std::fabs(H(i, j));
        k = i;
        if (i >= low && i <= igh)
            continue;
        wr[i - 1] = H(i, i);
        wi[i - 1] = 0.0;
    }
    *norm_out = norm;
    const sweep_kernels &kernels = sweep_lanes(lanes);
    pending_queue zq;
    double *tile = work;
    if (work != nullptr) {
        zq.lanes = &kernels;
        zq.h = h;
        zq.zt = z;
        zq.words = work + TILE_WORDS;
        zq.nm = nm;
        zq.n = n;
        zq.low = low;
        zq.igh = igh;
        zq.capacity = sweep_work(n) - TILE_WORDS;
    }
    int64_t en = igh, itn = budget;
    double t = 0.0;
    while (en >= low) {
        int64_t its = 0;
        const int64_t na = en - 1, enm2 = na - 1;
        for (;;) {
            // A single small subdiagonal element.
            int64_t l = en;
            for (; l > low; --l) {
                double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
                if (s == 0.0)
                    s = norm;
                const double tst1 = s, tst2 = tst1 + std::fabs(H(l, l - 1));
                if (tst2 == tst1)
                    break;
            }
            double x = H(en, en);
            if (l == en) {  // one root
                wr[en - 1] = x + t;
                wi[en - 1] = 0.0;
                if (z != nullptr)
                    H(en, en) = x + t;
                en = na;
                break;
            }
            double y = H(na, na), w = H(en, na) * H(na, en);
            if (l == na) {  // two roots
                double p = (y - x) * 0.5;
                const double q = p * p + w;
                double zz = std::sqrt(std::fabs(q));
                if (z != nullptr) {
                    H(en, en) = x + t;
                    H(na, na) = y + t;
                }
                x = x + t;
                if (q < 0.0) {
                    wr[na - 1] = x + p;
                    wr[en - 1] = x + p;
                    wi[na - 1] = zz;
                    wi[en - 1] = -zz;
                } else {
                    zz = p + sign_of(zz, p);
                    wr[na - 1] = x + zz;
                    wr[en - 1] = wr[na - 1];
                    if (zz != 0.0)
                        wr[en - 1] = x - w / zz;
                    wi[na - 1] = 0.0;
                    wi[en - 1] = 0.0;
                    if (z != nullptr) {
                        x = H(en, na);
                        const double s = std::fabs(x) + std::fabs(zz);
                        p = x / s;
                        double qq = zz / s;
                        const double r = std::sqrt(p * p + qq * qq);
                        p = p / r;
                        qq = qq / r;
                        // With the queue, columns right of en wait in it.
                        for (int64_t j = na; j <= (work != nullptr ? en : n); ++j) {
                            zz = H(na, j);
                            H(na, j) = qq * zz + p * H(en, j);
                            H(en, j) = qq * H(en, j) - p * zz;
                        }
                        for (int64_t i = 1; i <= en; ++i) {
                            zz = H(i, na);
                            H(i, na) = qq * zz + p * H(i, en);
                            H(i, en) = qq * H(i, en) - p * zz;
                        }
                        if (work != nullptr) {
                            double *e = zq.take(ZQ_HEADER + 2);
                            e[0] = ZQ_ROTATION;
                            e[1] = double(na);
                            e[2] = 0.0;
                            e[3] = double(en + 1);
                            e[4] = p;
                            e[5] = qq;
                        } else {
                            for (int64_t i = low; i <= igh; ++i) {
                                zz = Z(i, na);
                                Z(i, na) = qq * zz + p * Z(i, en);
                                Z(i, en) = qq * Z(i, en) - p * zz;
                            }
                        }
                    }
                }
                en = enm2;
                break;
            }
            if (itn == 0) {
                zq.flush();
                return en;
            }
            if (its == 10 || its == 20) {  // exceptional shift
                t = t + x;
                for (int64_t i = low; i <= en; ++i)
                    H(i, i) = H(i, i) - x;
                const double s = std::fabs(H(en, na)) + std::fabs(H(na, enm2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            ++its;
            --itn;
            // Two consecutive small subdiagonal elements.
            int64_t m = enm2;
            double p = 0.0, q = 0.0, r = 0.0, zz = 0.0;
            for (;; --m) {
                zz = H(m, m);
                r = x - zz;
                double s = y - zz;
                p = (r * s - w) / H(m + 1, m) + H(m, m + 1);
                q = H(m + 1, m + 1) - zz - r - s;
                r = H(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p = p / s;
                q = q / s;
                r = r / s;
                if (m == l)
                    break;
                const double tst1 = std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(zz) + std::fabs(H(m + 1, m + 1)));
                const double tst2 = tst1 + std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                if (tst2 == tst1)
                    break;
            }
            const int64_t mp2 = m + 2;
            for (int64_t i = mp2; i <= en; ++i) {
                H(i, i - 2) = 0.0;
                if (i != mp2)
                    H(i, i - 3) = 0.0;
            }
            // The double QR step on rows l..en and columns m..en.
            if (work != nullptr) {
                const int64_t steps = na - m + 1;
                double *e = zq.take(ZQ_HEADER + steps * STEP_WORDS);
                e[0] = ZQ_SWEEP;
                e[1] = double(m);
                e[2] = double(steps);
                e[3] = double(en + 1);
                for (int64_t k0 = m; k0 <= na; k0 += SWEEP_CHUNK)
                    sweep_chunk(kernels, nm, n, h, l, m, en, k0, std::min(na, k0 + SWEEP_CHUNK - 1), p, q, r,
                                e + ZQ_HEADER + (k0 - m) * STEP_WORDS, tile);
                continue;
            }
            for (int64_t kk = m; kk <= na; ++kk) {
                const bool notlas = kk != na;
                if (!step_reflection(h, nm, l, m, kk, notlas, p, q, r, x, y, zz))
                    continue;
                const reflection step{x, y, zz, q, r, !notlas};
                step.rows(h, nm, kk, n);
                step.columns(h, nm, kk, 1, std::min(en, kk + 3));
                if (z != nullptr)
                    step.columns(z, nm, kk, low, igh);
            }
        }
    }
    zq.flush();
    return 0;
}

// The first of norm*0.01, norm*0.01^2, ... that no longer shows when added
// to `base`.
inline double vanishing(double base, double start) {
    double t = start;
    do
        t = 0.01 * t;
    while (base + t > base);
    return t;
}

// The final products on the transposed z: row j of zt (its elements low..igh)
// becomes the sum over k = low..min(j, igh) of row k times h(k, j), for j
// from n down to low, each sum taken in increasing k from 0. A pack of U
// vectors of a row's elements stays in registers for J values of j at a
// time, which read h(k, j) along row k; rows j are written once all J
// sums are done, and the later (smaller) j read only rows below them.
template <class V, int U, int J>
LANES_INLINE void product_block(double *zt, int64_t nm, const double *h, int64_t j, int64_t low, int64_t igh) {
    constexpr int64_t L = int64_t(sizeof(V) / sizeof(double));
    V acc[J][U];
#pragma GCC unroll 4
    for (int b = 0; b < J; ++b)
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
            acc[b][u] = V{};
    // Sums b = 0..J-1 are those of j - b; all run up to min(j - J + 1, igh).
    const int64_t common = std::min(j - J + 1, igh), top = std::min(j, igh);
    for (int64_t k = low; k <= top; ++k) {
        const double *hk = h + (k - 1) * nm + (j - 1);
        const double *row = zt + (k - 1) * nm;
        V v[U];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
            lanes_load(v[u], row + u * L);
        if (k <= common) {
#pragma GCC unroll 4
            for (int b = 0; b < J; ++b) {
                const double f = hk[-b];
#pragma GCC unroll 4
                for (int u = 0; u < U; ++u)
                    acc[b][u] = acc[b][u] + v[u] * f;
            }
        } else {
            for (int b = 0; b < J && j - b >= k; ++b) {
                const double f = hk[-b];
#pragma GCC unroll 4
                for (int u = 0; u < U; ++u)
                    acc[b][u] = acc[b][u] + v[u] * f;
            }
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < J; ++b) {
        double *out = zt + (j - b - 1) * nm;
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
            lanes_store(out + u * L, acc[b][u]);
    }
}

template <class V, int U>
LANES_INLINE void product_pack(double *zt, int64_t nm, const double *h, int64_t n, int64_t low, int64_t igh) {
    constexpr int J = 4;
    int64_t j = n;
    for (; j - J + 1 >= low; j -= J)
        product_block<V, U, J>(zt, nm, h, j, low, igh);
    for (; j >= low; --j)
        product_block<V, U, 1>(zt, nm, h, j, low, igh);
}

template <int W>
LANES_INLINE void products_w(double *zt, int64_t nm, const double *h, int64_t n, int64_t low, int64_t igh) {
    using vec = typename lanes<W>::vec;
    const int64_t count = igh - low + 1;
    double *base = zt + (low - 1);
    int64_t i = 0;
    for (; i + 2 * W <= count; i += 2 * W)
        product_pack<vec, 2>(base + i, nm, h, n, low, igh);
    for (; i + W <= count; i += W)
        product_pack<vec, 1>(base + i, nm, h, n, low, igh);
    for (; i < count; ++i)
        product_pack<double, 1>(base + i, nm, h, n, low, igh);
}

typedef void (*product_fn)(double *zt, int64_t nm, const double *h, int64_t n, int64_t low, int64_t igh);

#define PRODUCT_KERNEL(W, TARGET)                                                                                 \
    TARGET void products_##W(double *zt, int64_t nm, const double *h, int64_t n, int64_t low, int64_t igh) {      \
        products_w<W>(zt, nm, h, n, low, igh);                                                                    \
    }

PRODUCT_KERNEL(2, )
#if LANES_WIDE
PRODUCT_KERNEL(4, LANES_TARGET_4)
PRODUCT_KERNEL(8, LANES_TARGET_8)
#endif

product_fn product_lanes(int lanes) {
#if LANES_WIDE
    const int w = chosen_lanes(lanes);
    return w >= 8 ? products_8 : w >= 4 ? products_4 : products_2;
#else
    (void)lanes;
    return products_2;
#endif
}

// HQR2's back-substitution and the multiplication by the transformations.
// With `work` (2n doubles) column en of a real vector is solved in a
// contiguous copy and the final products are formed a row of z at a time;
// every element still takes its published sequence of operations.
void back_substitute(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, const double *wr,
                     const double *wi, double *z, double norm, double *work, int lanes) {
    for (int64_t en = n; en >= 1; --en) {
        const double p = wr[en - 1], q = wi[en - 1];
        const int64_t na = en - 1;
        if (q == 0.0) {  // real vector
            int64_t m = en;
            H(en, en) = 1.0;
            // col[j] stands for h(j, en); with no work row it is h itself.
            double *col = work;
            int64_t stride = 1;
            if (col == nullptr) {
                col = &H(1, en);
                stride = nm;
            } else {
                for (int64_t j = 1; j <= en; ++j)
                    col[j - 1] = H(j, en);
            }
            auto C = [col, stride](int64_t j) -> double & { return col[(j - 1) * stride]; };
            double zz = 0.0, s = 0.0;
            for (int64_t i = en - 1; i >= 1; --i) {
                const double w = H(i, i) - p;
                double r = 0.0;
                const double *hrow = &H(i, 1) - 1;
                for (int64_t j = m; j <= en; ++j)
                    r = r + hrow[j] * C(j);
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    s = r;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    double t = w;
                    if (t == 0.0)
                        t = vanishing(norm, norm);
                    C(i) = -r / t;
                } else {
                    const double x = H(i, i + 1), y = H(i + 1, i);
                    const double qq = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1];
                    const double t = (x * s - zz * r) / qq;
                    C(i) = t;
                    if (std::fabs(x) > std::fabs(zz))
                        C(i + 1) = (-r - w * t) / x;
                    else
                        C(i + 1) = (-s - y * t) / zz;
                }
                const double t = std::fabs(C(i));
                if (t == 0.0)
                    continue;
                const double tst1 = t, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j)
                    C(j) = C(j) / t;
            }
            if (work != nullptr)
                for (int64_t j = 1; j <= en; ++j)
                    H(j, en) = col[j - 1];
        } else if (q < 0.0) {  // complex vector, in columns na and en
            int64_t m = na;
            if (std::fabs(H(en, na)) > std::fabs(H(na, en))) {
                H(na, na) = q / H(en, na);
                H(na, en) = -(H(en, en) - p) / H(en, na);
            } else {
                cdiv(0.0, -H(na, en), H(na, na) - p, q, &H(na, na), &H(na, en));
            }
            H(en, na) = 0.0;
            H(en, en) = 1.0;
            // cn[j], ce[j] stand for h(j, na), h(j, en).
            double *cn = work, *ce = work == nullptr ? nullptr : work + n;
            int64_t stride = 1;
            if (work == nullptr) {
                cn = &H(1, na);
                ce = &H(1, en);
                stride = nm;
            } else {
                for (int64_t j = 1; j <= en; ++j) {
                    cn[j - 1] = H(j, na);
                    ce[j - 1] = H(j, en);
                }
            }
            auto CN = [cn, stride](int64_t j) -> double & { return cn[(j - 1) * stride]; };
            auto CE = [ce, stride](int64_t j) -> double & { return ce[(j - 1) * stride]; };
            double zz = 0.0, r = 0.0, s = 0.0;
            for (int64_t i = na - 1; i >= 1; --i) {
                const double w = H(i, i) - p;
                double ra = 0.0, sa = 0.0;
                const double *hrow = &H(i, 1) - 1;
                for (int64_t j = m; j <= en; ++j) {
                    ra = ra + hrow[j] * CN(j);
                    sa = sa + hrow[j] * CE(j);
                }
                if (wi[i - 1] < 0.0) {
                    zz = w;
                    r = ra;
                    s = sa;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    cdiv(-ra, -sa, w, q, &CN(i), &CE(i));
                } else {
                    const double x = H(i, i + 1), y = H(i + 1, i);
                    double vr = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1] - q * q;
                    const double vi = (wr[i - 1] - p) * 2.0 * q;
                    if (vr == 0.0 && vi == 0.0) {
                        const double tst1 =
                            norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
                        vr = vanishing(tst1, tst1);
                    }
                    cdiv(x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi, &CN(i), &CE(i));
                    if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
                        CN(i + 1) = (-ra - w * CN(i) + q * CE(i)) / x;
                        CE(i + 1) = (-sa - w * CE(i) - q * CN(i)) / x;
                    } else {
                        cdiv(-r - y * CN(i), -s - y * CE(i), zz, q, &CN(i + 1), &CE(i + 1));
                    }
                }
                const double t = std::max(std::fabs(CN(i)), std::fabs(CE(i)));
                if (t == 0.0)
                    continue;
                const double tst1 = t, tst2 = tst1 + 1.0 / tst1;
                if (tst2 > tst1)
                    continue;
                for (int64_t j = i; j <= en; ++j) {
                    CN(j) = CN(j) / t;
                    CE(j) = CE(j) / t;
                }
            }
            if (work != nullptr)
                for (int64_t j = 1; j <= en; ++j) {
                    H(j, na) = cn[j - 1];
                    H(j, en) = ce[j - 1];
                }
        }
    }
    // With `work`, z is transposed: Z(i, j) below is element (j, i).
    for (int64_t i = 1; i <= n; ++i) {
        if (i >= low && i <= igh)
            continue;
        for (int64_t j = i; j <= n; ++j) {
            if (work != nullptr)
                Z(j, i) = H(i, j);
            else
                Z(i, j) = H(i, j);
        }
    }
    // z(i, j) = sum over k of z(i, k) h(k, j), for j from the right so that
    // the z(i, k), k <= j, read are still the transformations.
    if (work != nullptr) {
        product_lanes(lanes)(z, nm, h, n, low, igh);
        return;
    }
    for (int64_t j = n; j >= low; --j) {
        const int64_t m = std::min(j, igh);
        for (int64_t i = low; i <= igh; ++i) {
            const double *zrow = &Z(i, 1) - 1;
            double zz = 0.0;
            for (int64_t kk = low; kk <= m; ++kk)
                zz = zz + zrow[kk] * H(kk, j);
            Z(i, j) = zz;
        }
    }
}

// ---- The elimination by rows ----------------------------------------------
// At step m the published loops take the rows ii with a nonzero multiplier in
// increasing order; for each, row ii loses y times row m and then column m
// gains y times column ii over rows 1..igh. Row m's elements right of column
// m are never written in the step, and a row's part of column m only reads
// that row, so every row can be finished on its own: its column-m sum runs
// over the multipliers in order, reading its elements as they are before
// its own row update (multipliers before its own) or after it (its own and
// later ones), and the update takes a(m, m) as the sums of the multipliers
// before it left it. Four rows' sums run side by side.

// acc[r] = acc[r] + y[t] * row[r][col[t]] for t in [from, to).
inline void chains4(double *acc, double *const *row, const double *y, const int64_t *col, int64_t from,
                    int64_t to) {
    double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
    const double *r0 = row[0], *r1 = row[1], *r2 = row[2], *r3 = row[3];
    for (int64_t t = from; t < to; ++t) {
        const double f = y[t];
        const int64_t c = col[t];
        a0 = a0 + f * r0[c];
        a1 = a1 + f * r1[c];
        a2 = a2 + f * r2[c];
        a3 = a3 + f * r3[c];
    }
    acc[0] = a0;
    acc[1] = a1;
    acc[2] = a2;
    acc[3] = a3;
}

inline double chain1(double acc, const double *row, const double *y, const int64_t *col, int64_t from,
                     int64_t to) {
    for (int64_t t = from; t < to; ++t)
        acc = acc + y[t] * row[col[t]];
    return acc;
}

typedef void (*sub_scaled_fn)(double *y, const double *x, double f, int64_t count);

#define ELIM_KERNEL(W, TARGET)                                                                                   \
    TARGET void sub_scaled_##W(double *y, const double *x, double f, int64_t count) {                            \
        lanes_update<W, true>(y, x, f, count);                                                                   \
    }

ELIM_KERNEL(2, )
#if LANES_WIDE
ELIM_KERNEL(4, LANES_TARGET_4)
ELIM_KERNEL(8, LANES_TARGET_8)
#endif

sub_scaled_fn sub_scaled_lanes(int lanes) {
#if LANES_WIDE
    const int w = chosen_lanes(lanes);
    return w >= 8 ? sub_scaled_8 : w >= 4 ? sub_scaled_4 : sub_scaled_2;
#else
    (void)lanes;
    return sub_scaled_2;
#endif
}

// One step's eliminations and column-m sums, rows 1..igh but m. `ys`,
// `cols`: the cnt multipliers and their rows in increasing order;
// `before[t]`: a(m, m) when row cols[t] is updated.
void elim_rows(sub_scaled_fn sub_scaled, int64_t nm, int64_t n, int64_t igh, double *a, int64_t m,
               const double *ys, const int64_t *cols, const double *before, int64_t cnt) {
    const double *rm = &A(m, 1) - 1;
    // Rows without a multiplier: one sum over the whole list.
    double *plain[4];
    int pending = 0;
    auto finish_plain = [&] {
        if (pending == 4) {
            double acc[4];
            for (int r = 0; r < 4; ++r)
                acc[r] = plain[r][m];
            chains4(acc, plain, ys, cols, 0, cnt);
            for (int r = 0; r < 4; ++r)
                plain[r][m] = acc[r];
        } else {
            for (int r = 0; r < pending; ++r)
                plain[r][m] = chain1(plain[r][m], plain[r], ys, cols, 0, cnt);
        }
        pending = 0;
    };
    // Rows with one, at positions t..: the sum before the row (elements as
    // they were), its update, then the sum from its own multiplier on.
    double *own[4];
    int64_t first = 0;
    int owned = 0;
    auto finish_own = [&] {
        double acc[4];
        for (int r = 0; r < owned; ++r)
            acc[r] = own[r][m];
        if (owned == 4)
            chains4(acc, own, ys, cols, 0, first);
        else
            for (int r = 0; r < owned; ++r)
                acc[r] = chain1(acc[r], own[r], ys, cols, 0, first);
        for (int r = 0; r < owned; ++r) {
            const int64_t t = first + r;
            double v = chain1(acc[r], own[r], ys, cols, first, t);
            v = v - ys[t] * before[t];
            sub_scaled(own[r] + m + 1, rm + m + 1, ys[t], n - m);
            acc[r] = chain1(v, own[r], ys, cols, t, first + owned);
        }
        if (owned == 4)
            chains4(acc, own, ys, cols, first + owned, cnt);
        else
            for (int r = 0; r < owned; ++r)
                acc[r] = chain1(acc[r], own[r], ys, cols, first + owned, cnt);
        for (int r = 0; r < owned; ++r)
            own[r][m] = acc[r];
        first += owned;
        owned = 0;
    };
    int64_t t = 0;  // the first multiplier row at or after j
    for (int64_t j = 1; j <= igh; ++j) {
        if (j == m)
            continue;
        while (t < cnt && cols[t] < j)
            ++t;
        double *rj = &A(j, 1) - 1;
        if (t < cnt && cols[t] == j) {
            own[owned++] = rj;
            if (owned == 4)
                finish_own();
        } else {
            plain[pending++] = rj;
            if (pending == 4)
                finish_plain();
        }
    }
    finish_plain();
    finish_own();
}

// ELMHES's step m: the pivot of column m - 1 (the first of largest
// magnitude in rows m..igh), its row and column exchanged with m's and
// recorded in perm. Returns the pivot.
double elim_pivot(int64_t nm, int64_t n, int64_t igh, double *a, int64_t m, int64_t *perm) {
    const int64_t mm1 = m - 1;
    double x = 0.0;
    int64_t i = m;
    for (int64_t j = m; j <= igh; ++j) {
        if (std::fabs(A(j, mm1)) <= std::fabs(x))
            continue;
        x = A(j, mm1);
        i = j;
    }
    perm[m - 1] = i;
    if (i != m) {
        for (int64_t j = mm1; j <= n; ++j)
            std::swap(A(i, j), A(m, j));
        for (int64_t j = 1; j <= igh; ++j)
            std::swap(A(j, i), A(j, m));
    }
    return x;
}

}  // namespace

void hessenberg_elim(int64_t nm, int64_t n, int64_t low, int64_t igh, double *a, int64_t *perm, double *work,
                     int lanes) {
    if (work != nullptr) {
        const sub_scaled_fn sub_scaled = sub_scaled_lanes(lanes);
        double *ys = work, *before = work + n;
        auto *cols = reinterpret_cast<int64_t *>(work + 2 * n);
        for (int64_t m = low + 1; m <= igh - 1; ++m) {
            const int64_t mm1 = m - 1;
            const double x = elim_pivot(nm, n, igh, a, m, perm);
            if (x == 0.0)
                continue;
            int64_t cnt = 0;
            for (int64_t ii = m + 1; ii <= igh; ++ii) {
                double y = A(ii, mm1);
                if (y == 0.0)
                    continue;
                y = y / x;
                A(ii, mm1) = y;
                ys[cnt] = y;
                cols[cnt] = ii;
                ++cnt;
            }
            // Row m's sum, noting a(m, m) as each row's update finds it.
            double *rm = &A(m, 1) - 1;
            double acc = rm[m];
            for (int64_t t = 0; t < cnt; ++t) {
                before[t] = acc;
                acc = acc + ys[t] * rm[cols[t]];
            }
            rm[m] = acc;
            elim_rows(sub_scaled, nm, n, igh, a, m, ys, cols, before, cnt);
        }
        return;
    }
    for (int64_t m = low + 1; m <= igh - 1; ++m) {
        const int64_t mm1 = m - 1;
        const double x = elim_pivot(nm, n, igh, a, m, perm);
        if (x == 0.0)
            continue;
        for (int64_t ii = m + 1; ii <= igh; ++ii) {
            double y = A(ii, mm1);
            if (y == 0.0)
                continue;
            y = y / x;
            A(ii, mm1) = y;
            double *ri = &A(ii, 1) - 1;
            const double *rm = &A(m, 1) - 1;
            for (int64_t j = m; j <= n; ++j)
                ri[j] = ri[j] - y * rm[j];
            for (int64_t j = 1; j <= igh; ++j)
                A(j, m) = A(j, m) + y * A(j, ii);
        }
    }
}

void hessenberg_elim_accumulate(int64_t nm, int64_t n, int64_t low, int64_t igh, const double *a,
                                const int64_t *perm, double *z) {
    for (int64_t i = 1; i <= n; ++i) {
        for (int64_t j = 1; j <= n; ++j)
            Z(i, j) = 0.0;
        Z(i, i) = 1.0;
    }
    if (igh - low < 2)
        return;
    for (int64_t mp = igh - 1; mp >= low + 1; --mp) {
        for (int64_t i = mp + 1; i <= igh; ++i)
            Z(i, mp) = A(i, mp - 1);
        const int64_t i = perm[mp - 1];
        if (i == mp || i < 1 || i > n)
            continue;
        for (int64_t j = mp; j <= igh; ++j) {
            Z(mp, j) = Z(i, j);
            Z(i, j) = 0.0;
        }
        Z(i, mp) = 1.0;
    }
}

void hessenberg_qr_values(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                          int64_t *ierr) {
    double norm;
    *ierr = qr_iterate(nm, n, low, igh, h, wr, wi, nullptr, 60 * n, &norm);
}

int64_t hessenberg_qr_work(int64_t n) { return std::max(2 * n, sweep_work(n)); }

void hessenberg_qr_vectors(int64_t nm, int64_t n, int64_t low, int64_t igh, double *h, double *wr, double *wi,
                           double *z, int64_t *ierr, double *work, int lanes) {
    double norm;
    if (work == nullptr) {
        *ierr = qr_iterate(nm, n, low, igh, h, wr, wi, z, 60 * n, &norm);
        if (*ierr != 0 || norm == 0.0)
            return;
        back_substitute(nm, n, low, igh, h, wr, wi, z, norm, nullptr, 0);
        return;
    }
    transpose_square(z, nm, n);
    *ierr = qr_iterate(nm, n, low, igh, h, wr, wi, z, 60 * n, &norm, work, lanes);
    if (*ierr == 0 && norm != 0.0)
        back_substitute(nm, n, low, igh, h, wr, wi, z, norm, work, lanes);
    transpose_square(z, nm, n);
}

int real_schur_qr(int64_t n, int64_t low, int64_t igh, double *h, double *w, double *z) {
    double norm;
    return qr_iterate(n, n, low, igh, h, w, w + n, z, 30 * n, &norm) != 0 ? 1 : 0;
}

void eigvec_unpack_complex(const double *wi, double *zr, double *zi, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (wi[i] == 0.0) {
            for (int64_t r = 0; r < n; ++r)
                zi[r * n + i] = 0.0;
        } else if (wi[i] > 0.0) {
            if (i + 1 < n)
                for (int64_t r = 0; r < n; ++r)
                    zi[r * n + i] = zr[r * n + i + 1];
        } else if (i > 0) {
            for (int64_t r = 0; r < n; ++r) {
                zr[r * n + i] = zr[r * n + i - 1];
                zi[r * n + i] = -zi[r * n + i - 1];
            }
        }
    }
}
