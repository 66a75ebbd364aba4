// The blocked row-pivoted LU behind the real inverse and the complex
// division's solve, and the inverse steps after it, vectorised across
// independent elements with each element's sums held in registers: every
// element still takes its products and sums in the order of the row-wise
// loops, so the bits are theirs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

template <int W>
using vec_t = typename lanes<W>::vec;

// The trailing update of rows [r, r + MR) x columns [c, c + NV W) by the
// panel's rows g .. e - 1: each element's sum starts at 0, takes the
// panel's products in step order and is then subtracted.
template <int W, int MR, int NV>
LANES_INLINE void trailing_tile(double *a, int64_t n, int64_t r, int64_t c, int64_t g, int64_t e) {
    using vec = vec_t<W>;
    vec s[MR][NV];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            s[i][v] = vec{};
    lanes_tile_products<W, MR, NV>(s, a, n, r, c, g, e);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
            vec x;
            lanes_load(x, a + (r + i) * n + c + v * W);
            lanes_store(a + (r + i) * n + c + v * W, x - s[i][v]);
        }
}

// The trailing update of rows [r, r + rows) on columns [e, n).
template <int W, int MR, int NV>
LANES_INLINE void trailing_rows(double *a, int64_t n, int64_t r, int64_t rows, int64_t g, int64_t e) {
    int64_t c = e;
    for (; c + NV * W <= n; c += NV * W) {
        if (rows == MR)
            trailing_tile<W, MR, NV>(a, n, r, c, g, e);
        else
            for (int64_t i = 0; i < rows; ++i)
                trailing_tile<W, 1, NV>(a, n, r + i, c, g, e);
    }
    for (; c + W <= n; c += W) {
        if (rows == MR)
            trailing_tile<W, MR, 1>(a, n, r, c, g, e);
        else
            for (int64_t i = 0; i < rows; ++i)
                trailing_tile<W, 1, 1>(a, n, r + i, c, g, e);
    }
    for (; c < n; ++c)
        for (int64_t i = r; i < r + rows; ++i) {
            double d = 0.0;
            for (int64_t m = g; m < e; ++m)
                d = d + a[i * n + m] * a[m * n + c];
            a[i * n + c] = a[i * n + c] - d;
        }
}

// A P = L U on row-major a in panels of `block` rows: L (with the pivots)
// on and below the diagonal, U's multipliers above it. 1, or 0 at an
// exactly zero pivot row.
template <int W>
LANES_INLINE int factor_w(double *a, int64_t n, int64_t *pivots, int64_t block) {
    constexpr int MR = 4, NV = W == 8 ? 4 : 2;
    if (block < 1)
        block = 1;
    for (int64_t g = 0; g < n; g += block) {
        const int64_t e = std::min(g + block, n);
        for (int64_t i = g; i < e; ++i) {
            double *row = a + i * n;
            int64_t p = i;
            double big = std::fabs(row[i]);
            for (int64_t c = i + 1; c < n; ++c) {
                const double v = std::fabs(row[c]);
                if (v > big) {
                    big = v;
                    p = c;
                }
            }
            pivots[i] = p;
            if (big == 0.0)
                return 0;
            if (p != i)
                for (int64_t r = g; r < e; ++r)
                    std::swap(a[r * n + i], a[r * n + p]);
            const double t = 1.0 / row[i];
            int64_t c = i + 1;
            for (; c + W <= n; c += W) {
                vec_t<W> x;
                lanes_load(x, row + c);
                lanes_store(row + c, x * t);
            }
            for (; c < n; ++c)
                row[c] = row[c] * t;
            for (int64_t r = i + 1; r < e; ++r) {
                double *other = a + r * n;
                lanes_update<W, true>(other + i + 1, row + i + 1, other[i], n - i - 1);
            }
        }
        for (int64_t j = g; j < e; ++j) {
            const int64_t p = pivots[j];
            if (p == j)
                continue;
            for (int64_t r = 0; r < g; ++r)
                std::swap(a[r * n + j], a[r * n + p]);
            for (int64_t r = e; r < n; ++r)
                std::swap(a[r * n + j], a[r * n + p]);
        }
        if (e == n)
            break;
        for (int64_t r0 = e; r0 < n; r0 += MR) {
            const int64_t rows = std::min<int64_t>(MR, n - r0);
            for (int64_t r = r0; r < r0 + rows; ++r) {
                double *row = a + r * n;
                for (int64_t m = g; m < e; ++m)
                    lanes_update<W, true>(row + m + 1, a + m * n + m + 1, row[m], e - m - 1);
            }
            trailing_rows<W, MR, NV>(a, n, r0, rows, g, e);
        }
    }
    return 1;
}

// Lane positions c0 + s of vector v of a chunk, as doubles, against which
// the triangular steps mask.
template <class V>
LANES_INLINE void positions(V &p, int64_t first) {
    for (int s = 0; s < int(sizeof(V) / sizeof(double)); ++s)
        p[s] = double(first + s);
}

// Vectors per chunk of a row held in registers.
constexpr int64_t CHUNK_VECTORS = 4;

// One step on a chunk's NV vectors: s = s + f y, or with Subtract s - f y.
template <int W, int NV, bool Subtract>
LANES_INLINE void chunk_step(vec_t<W> (&s)[NV], double f, const double *y) {
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
        vec_t<W> u;
        lanes_load(u, y + v * W);
        if constexpr (Subtract)
            s[v] = s[v] - f * u;
        else
            s[v] = s[v] + f * u;
    }
}

// Row i of L^-1 on columns [c0, c0 + NV W) below i: element c is the sum
// from 0 over k = c .. i - 1 of L(i, k) X(k, c), X the rows of the inverse
// already formed, times -1/L(i, i). Lanes c > k take no step k.
template <int W, int NV>
LANES_INLINE void lower_chunk(double *a, int64_t n, int64_t i, int64_t c0, double r) {
    using vec = vec_t<W>;
    const double *row = a + i * n;
    vec s[NV], at[NV];
    for (int v = 0; v < NV; ++v) {
        s[v] = vec{};
        positions(at[v], c0 + v * W);
    }
    int64_t k = c0;
    for (const int64_t end = std::min(i, c0 + NV * W); k < end; ++k) {
        const double f = row[k];
        const double *x = a + k * n;
        // The vectors before the one across the diagonal take the step
        // whole, that one in its lanes up to k only.
        const int d = int((k - c0) / W);
        for (int v = 0; v < d; ++v) {
            vec y;
            lanes_load(y, x + c0 + v * W);
            s[v] = s[v] + f * y;
        }
        const int64_t first = c0 + d * W;
        vec y{};
        for (int64_t c = first; c <= k; ++c)
            y[c - first] = x[c];
        const vec z = s[d] + f * y;
        s[d] = at[d] <= double(k) ? z : s[d];
    }
    for (; k < i; ++k)
        chunk_step<W, NV, false>(s, row[k], a + k * n + c0);
    double *out = a + i * n;
    for (int v = 0; v < NV; ++v) {
        const int64_t first = c0 + v * W;
        if (first >= i)
            break;
        const vec y = -(s[v] * r);
        if (first + W <= i)
            lanes_store(out + first, y);
        else
            for (int64_t c = first; c < i; ++c)
                out[c] = y[c - first];
    }
}

// Row j of U^-1 L^-1 on columns [q0, q0 + NV W): reduced in step order by
// the multiples work[c] of the finished rows c > j.
template <int W, int NV>
LANES_INLINE void upper_chunk(double *a, int64_t n, int64_t j, int64_t q0, const double *work) {
    using vec = vec_t<W>;
    double *row = a + j * n + q0;
    vec x[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v)
        lanes_load(x[v], row + v * W);
    for (int64_t c = j + 1; c < n; ++c)
        chunk_step<W, NV, true>(x, work[c], a + c * n + q0);
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v)
        lanes_store(row + v * W, x[v]);
}

// The inverse from the factors: L^-1 in place row by row, then U^-1 L^-1
// from the last row up, then the pivots' row exchanges. 1, or -1 without
// memory for the work row.
template <int W>
LANES_INLINE int invert_w(double *a, int64_t n, const int64_t *pivots) {
    constexpr int64_t NV = CHUNK_VECTORS, CHUNK = NV * W;
    pack_buffer work_buffer{uint64_t(n)};
    double *work = work_buffer.data();
    if (work == nullptr)
        return -1;
    for (int64_t i = 0; i < n; ++i) {
        double *row = a + i * n;
        const double r = 1.0 / row[i];
        int64_t c0 = 0;
        for (; c0 + CHUNK <= i; c0 += CHUNK)
            lower_chunk<W, NV>(a, n, i, c0, r);
        for (; c0 < i; c0 += W)
            lower_chunk<W, 1>(a, n, i, c0, r);
        row[i] = r;
    }
    for (int64_t j = n - 1; j >= 0; --j) {
        double *row = a + j * n;
        for (int64_t c = j + 1; c < n; ++c) {
            work[c] = row[c];
            row[c] = 0.0;
        }
        int64_t q = 0;
        for (; q + CHUNK <= n; q += CHUNK)
            upper_chunk<W, NV>(a, n, j, q, work);
        for (; q + W <= n; q += W)
            upper_chunk<W, 1>(a, n, j, q, work);
        for (; q < n; ++q) {
            double x = row[q];
            for (int64_t c = j + 1; c < n; ++c)
                x = x - work[c] * a[c * n + q];
            row[q] = x;
        }
    }
    for (int64_t i = n - 1; i >= 0; --i)
        if (pivots[i] != i) {
            double *x = a + i * n, *y = a + pivots[i] * n;
            for (int64_t q = 0; q < n; ++q)
                std::swap(x[q], y[q]);
        }
    return 1;
}

#if LANES_WIDE
LANES_TARGET_8 int factor_8(double *a, int64_t n, int64_t *pivots, int64_t block) {
    return factor_w<8>(a, n, pivots, block);
}
LANES_TARGET_4 int factor_4(double *a, int64_t n, int64_t *pivots, int64_t block) {
    return factor_w<4>(a, n, pivots, block);
}
LANES_TARGET_8 int invert_8(double *a, int64_t n, const int64_t *pivots) { return invert_w<8>(a, n, pivots); }
LANES_TARGET_4 int invert_4(double *a, int64_t n, const int64_t *pivots) { return invert_w<4>(a, n, pivots); }
#endif
int factor_2(double *a, int64_t n, int64_t *pivots, int64_t block) { return factor_w<2>(a, n, pivots, block); }
int invert_2(double *a, int64_t n, const int64_t *pivots) { return invert_w<2>(a, n, pivots); }

}  // namespace

int lu_blocked_factor(double *a, int64_t n, int64_t *pivots, int64_t block, int lanes) {
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return factor_8(a, n, pivots, block);
    if (lanes >= 4)
        return factor_4(a, n, pivots, block);
#endif
    return factor_2(a, n, pivots, block);
}

int lu_blocked_invert(double *a, int64_t n, const int64_t *pivots, int lanes) {
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return invert_8(a, n, pivots);
    if (lanes >= 4)
        return invert_4(a, n, pivots);
#endif
    return invert_2(a, n, pivots);
}
