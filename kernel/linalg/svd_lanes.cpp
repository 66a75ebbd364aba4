// The vector passes of the real singular value decomposition: the two
// passes of each bidiagonalisation step, the build of u and v from their
// reflections on row-major panels of columns, and the replay of the QR
// iteration's column operations a block of rows at a time. Written once on
// the lane count and compiled for each width; a lane does to its element
// what the published loop does, in its order.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/svd_internal.h"

// The helpers below take and return vectors by value; they are always
// inlined into a function compiled for their width, so no call crosses the
// ABI difference GCC warns of.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// One lane is a plain double, so that the tails run the same code.
template <int W>
struct lane_of {
    using vec = typename lanes<W>::vec;
    typedef long long mask __attribute__((vector_size(8 * W)));
};
template <>
struct lane_of<1> {
    using vec = double;
    using mask = bool;
};
template <int W>
using vec_t = typename lane_of<W>::vec;
template <int W>
using mask_t = typename lane_of<W>::mask;

template <int W>
LANES_INLINE vec_t<W> load(const double *p) {
    vec_t<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <int W>
LANES_INLINE void store(double *p, vec_t<W> v) {
    std::memcpy(p, &v, sizeof v);
}
template <int W>
LANES_INLINE vec_t<W> splat(double s) {
    vec_t<W> v{};
    if constexpr (W == 1) {
        v = s;
    } else {
        for (int k = 0; k < W; ++k)
            v[k] = s;
    }
    return v;
}
// a where m is set, else b, bit for bit.
template <int W>
LANES_INLINE vec_t<W> select(mask_t<W> m, vec_t<W> a, vec_t<W> b) {
    if constexpr (W == 1) {
        return m ? a : b;
    } else {
        return (vec_t<W>)(((mask_t<W>)a & m) | ((mask_t<W>)b & ~m));
    }
}

// r[k] holds element q of row k; afterwards r[q] holds element k of row q's
// former column, that is, the W x W block transposed.
template <int W>
LANES_INLINE void transpose(vec_t<W> *r) {
    if constexpr (W == 2) {
        const vec_t<2> a = r[0], b = r[1];
        r[0] = __builtin_shufflevector(a, b, 0, 2);
        r[1] = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (W == 4) {
        const vec_t<4> t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
        const vec_t<4> t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
        const vec_t<4> t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
        const vec_t<4> t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
        r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        r[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else if constexpr (W == 8) {
        vec_t<8> t[8], q[8];
        for (int k = 0; k < 4; ++k) {
            t[2 * k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[2 * k + 1] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        for (int h = 0; h < 2; ++h) {
            vec_t<8> *tt = t + 4 * h, *qq = q + 4 * h;
            qq[0] = __builtin_shufflevector(tt[0], tt[2], 0, 1, 8, 9, 4, 5, 12, 13);
            qq[1] = __builtin_shufflevector(tt[1], tt[3], 0, 1, 8, 9, 4, 5, 12, 13);
            qq[2] = __builtin_shufflevector(tt[0], tt[2], 2, 3, 10, 11, 6, 7, 14, 15);
            qq[3] = __builtin_shufflevector(tt[1], tt[3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int k = 0; k < 4; ++k) {
            r[k] = __builtin_shufflevector(q[k], q[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            r[k + 4] = __builtin_shufflevector(q[k], q[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// ---- Bidiagonalisation ---------------------------------------------------------

// K*W rows from i: the column update and the row sums, the rows' sums held
// in registers across the columns.
template <int W, int K>
LANES_INLINE void column_block(double *x, int64_t ldx, int64_t i, int64_t c0, int64_t c1, const double *v,
                               const double *t, const double *e, double *work) {
    using vec = vec_t<W>;
    vec h[K], w[K];
    for (int k = 0; k < K; ++k) {
        h[k] = t ? load<W>(v + i + k * W) : splat<W>(0.0);
        w[k] = splat<W>(0.0);
    }
    for (int64_t j = c0; j < c1; ++j) {
        double *col = x + j * ldx + i;
        vec y[K];
        for (int k = 0; k < K; ++k)
            y[k] = load<W>(col + k * W);
        if (t && t[j] != 0.0) {
            const double a = t[j];
            for (int k = 0; k < K; ++k) {
                y[k] = y[k] + a * h[k];
                store<W>(col + k * W, y[k]);
            }
        }
        if (e && e[j] != 0.0) {
            const double f = e[j];
            for (int k = 0; k < K; ++k)
                w[k] = w[k] + f * y[k];
        }
    }
    if (e)
        for (int k = 0; k < K; ++k)
            store<W>(work + i + k * W, w[k]);
}

template <int W>
LANES_INLINE void column_update_w(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                                  const double *v, const double *t, const double *e, double *work) {
    constexpr int K = 4;
    int64_t i = r0;
    for (; i + K * W <= r1; i += K * W)
        column_block<W, K>(x, ldx, i, c0, c1, v, t, e, work);
    for (; i + W <= r1; i += W)
        column_block<W, 1>(x, ldx, i, c0, c1, v, t, e, work);
    for (; i < r1; ++i)
        column_block<1, 1>(x, ldx, i, c0, c1, v, t, e, work);
}

// G*W columns from j0: the row update, then their dot products with v,
// one chain of sums per column taken W rows at a time on a transposed
// block, G groups of chains overlapping.
template <int W, int G>
LANES_INLINE void row_group(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t j0, const double *work,
                            const double *coef, const double *v, double vdiag, double *t) {
    using vec = vec_t<W>;
    constexpr int C = G * W;
    double *col[C], cf[C], sum[C];
    bool upd[C];
    for (int c = 0; c < C; ++c) {
        col[c] = x + (j0 + c) * ldx;
        cf[c] = coef ? coef[j0 + c] : 0.0;
        upd[c] = coef && cf[c] != 0.0;
    }
    vec acc[G];
    for (int g = 0; g < G; ++g)
        acc[g] = splat<W>(0.0);
    int64_t i = r0;
    for (; i + W <= r1; i += W) {
        const vec wv = coef ? load<W>(work + i) : splat<W>(0.0);
        for (int g = 0; g < G; ++g) {
            vec y[W];
            for (int k = 0; k < W; ++k) {
                double *p = col[g * W + k] + i;
                y[k] = load<W>(p);
                if (upd[g * W + k]) {
                    y[k] = y[k] + cf[g * W + k] * wv;
                    store<W>(p, y[k]);
                }
            }
            transpose<W>(y);
            for (int q = 0; q < W; ++q)
                acc[g] = acc[g] + v[i + q] * y[q];
        }
    }
    for (int g = 0; g < G; ++g)
        store<W>(sum + g * W, acc[g]);
    for (; i < r1; ++i)
        for (int c = 0; c < C; ++c) {
            double y = col[c][i];
            if (upd[c]) {
                y = y + cf[c] * work[i];
                col[c][i] = y;
            }
            sum[c] = sum[c] + v[i] * y;
        }
    for (int c = 0; c < C; ++c)
        t[j0 + c] = -sum[c] / vdiag;
}

template <int W>
LANES_INLINE void row_update_w(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                               const double *work, const double *coef, const double *v, double vdiag, double *t) {
    if (!v) {
        // The update alone runs down each column.
        for (int64_t j = c0; j < c1; ++j) {
            const double f = coef[j];
            if (f == 0.0)
                continue;
            double *col = x + j * ldx;
            int64_t i = r0;
            for (; i + W <= r1; i += W)
                store<W>(col + i, load<W>(col + i) + f * load<W>(work + i));
            for (; i < r1; ++i)
                col[i] = col[i] + f * work[i];
        }
        return;
    }
    constexpr int G = 2;
    int64_t j = c0;
    for (; j + G * W <= c1; j += G * W)
        row_group<W, G>(x, ldx, r0, r1, j, work, coef, v, vdiag, t);
    for (; j + W <= c1; j += W)
        row_group<W, 1>(x, ldx, r0, r1, j, work, coef, v, vdiag, t);
    for (; j + 4 <= c1; j += 4)
        row_group<1, 4>(x, ldx, r0, r1, j, work, coef, v, vdiag, t);
    for (; j < c1; ++j)
        row_group<1, 1>(x, ldx, r0, r1, j, work, coef, v, vdiag, t);
}

// ---- u and v from their reflections -----------------------------------------------

// Rows [i0, i1) of a row-major panel of K*W columns: with Update, each
// row takes r + t h[i] (only in the lanes of m when Masked); with Dot,
// acc gains g[i] r.
template <int W, int K, bool Masked, bool Update, bool Dot>
LANES_INLINE void panel_rows(double *panel, int64_t i0, int64_t i1, const vec_t<W> *t, const mask_t<W> *m,
                             const double *h, const double *g, vec_t<W> *acc) {
    using vec = vec_t<W>;
    for (int64_t i = i0; i < i1; ++i) {
        double *row = panel + i * K * W;
        vec r[K];
        for (int k = 0; k < K; ++k)
            r[k] = load<W>(row + k * W);
        if constexpr (Update) {
            const double f = h[i];
            for (int k = 0; k < K; ++k) {
                const vec y = r[k] + t[k] * f;
                r[k] = Masked ? select<W>(m[k], y, r[k]) : y;
                store<W>(row + k * W, r[k]);
            }
        }
        if constexpr (Dot) {
            const double f = g[i];
            for (int k = 0; k < K; ++k)
                acc[k] = acc[k] + f * r[k];
        }
    }
}

// Panels of K*W columns, right to left, each copied into a row-major block
// so that the dot products of a reflection with all the panel's columns
// run as K vector chains. A pass over the panel's rows applies one
// reflection and forms the next one's dot products from the rows it has
// just updated. The reflections' vectors are read from a, which keeps them
// until the panel that holds them is written back.
template <int W>
LANES_INLINE void accumulate_w(double *a, int64_t lda, int64_t rows, int64_t cols, int64_t nref, int64_t off,
                               const uint8_t *active, bool negate, double *panel) {
    using vec = vec_t<W>;
    using mask = mask_t<W>;
    constexpr int K = 4, PW = K * W;
    static_assert(PW <= SVD_PANEL_WIDTH);
    for (int64_t c1 = cols; c1 > 0; c1 -= PW) {
        const int64_t c0 = std::max<int64_t>(0, c1 - PW), width = c1 - c0;
        std::memset(panel, 0, size_t(rows) * PW * sizeof(double));
        for (int64_t j = std::max(c0, nref); j < c1; ++j)
            panel[j * PW + (j - c0)] = 1.0;
        vec t[K];
        for (int k = 0; k < K; ++k)
            t[k] = splat<W>(0.0);
        // Applies reflection lu (when not -1) to the panel's columns right
        // of it, then forms reflection ld's multipliers t (when not -1).
        auto pass = [&](int64_t lu, int64_t ld) {
            const double *hu = lu >= 0 ? a + lu * lda : nullptr, *hd = ld >= 0 ? a + ld * lda : nullptr;
            const int64_t ru = lu + off, rd = ld + off;
            vec acc[K];
            for (int k = 0; k < K; ++k)
                acc[k] = splat<W>(0.0);
            if (lu < 0) {
                panel_rows<W, K, false, false, true>(panel, rd, rows, t, nullptr, nullptr, hd, acc);
            } else {
                // Lanes left alone: columns not right of lu, and zero
                // multipliers (the published axpy skips them).
                double tl[PW];
                long long keep[PW];
                std::memcpy(tl, t, sizeof tl);
                bool masked = false;
                for (int q = 0; q < PW; ++q) {
                    const bool on = c0 + q > lu && tl[q] != 0.0;
                    keep[q] = on ? -1 : 0;
                    masked = masked || (!on && q < width);
                }
                mask m[K];
                std::memcpy(m, keep, sizeof m);
                if (ld >= 0) {
                    panel_rows<W, K, false, false, true>(panel, rd, ru, t, m, hu, hd, acc);
                    if (masked)
                        panel_rows<W, K, true, true, true>(panel, ru, rows, t, m, hu, hd, acc);
                    else
                        panel_rows<W, K, false, true, true>(panel, ru, rows, t, m, hu, hd, acc);
                } else if (masked) {
                    panel_rows<W, K, true, true, false>(panel, ru, rows, t, m, hu, hd, acc);
                } else {
                    panel_rows<W, K, false, true, false>(panel, ru, rows, t, m, hu, hd, acc);
                }
            }
            if (ld >= 0)
                for (int k = 0; k < K; ++k)
                    t[k] = -acc[k] / hd[rd];
        };
        const int64_t top = std::min(c1, nref) - 1;
        if (top >= 0 && active[top] && top + 1 < c1)
            pass(-1, top);
        for (int64_t l = top; l >= 0; --l) {
            if (l >= c0) {
                double *p = panel + (l - c0);
                if (negate && active[l]) {
                    const double *h = a + l * lda;
                    for (int64_t i = l; i < rows; ++i)
                        p[i * PW] = -1.0 * h[i];
                    p[l * PW] = 1.0 + p[l * PW];
                } else {
                    p[l * PW] = 1.0;
                }
            }
            const bool upd = active[l] && l + 1 < c1, dot = l >= 1 && active[l - 1] && l < c1;
            if (upd || dot)
                pass(upd ? l : -1, dot ? l - 1 : -1);
        }
        for (int64_t j = c0; j < c1; ++j) {
            double *col = a + j * lda;
            const double *p = panel + (j - c0);
            for (int64_t i = 0; i < rows; ++i)
                col[i] = p[i * PW];
        }
    }
}

// ---- The QR iteration's column operations ------------------------------------------

// The whole log on K*W rows from a.
template <int W, int K>
LANES_INLINE void replay_rows(double *a, int64_t lda, const svd_column_log &log) {
    using vec = vec_t<W>;
    const double *cs = log.pairs;
    for (int64_t g = 0; g < log.nsegments; ++g) {
        const int64_t *sg = log.segments + 4 * g;
        const int64_t count = sg[1];
        double *pa = a + sg[2] * lda, *pb = a + sg[3] * lda;
        switch (sg[0]) {
        case SVD_CHAIN: {
            vec x[K];
            for (int k = 0; k < K; ++k)
                x[k] = load<W>(pa + k * W);
            for (int64_t r = 0; r < count; ++r, cs += 2) {
                double *py = pa + lda;
                const double c = cs[0], s = cs[1];
                for (int k = 0; k < K; ++k) {
                    const vec y = load<W>(py + k * W);
                    const vec nx = c * x[k] + s * y;
                    x[k] = c * y - s * x[k];
                    store<W>(pa + k * W, nx);
                }
                pa = py;
            }
            for (int k = 0; k < K; ++k)
                store<W>(pa + k * W, x[k]);
            break;
        }
        case SVD_FAN_DOWN:
        case SVD_FAN_UP: {
            const int64_t step = sg[0] == SVD_FAN_DOWN ? -lda : lda;
            vec y[K];
            for (int k = 0; k < K; ++k)
                y[k] = load<W>(pb + k * W);
            for (int64_t r = 0; r < count; ++r, cs += 2, pa += step) {
                const double c = cs[0], s = cs[1];
                for (int k = 0; k < K; ++k) {
                    const vec x = load<W>(pa + k * W);
                    const vec nx = c * x + s * y[k];
                    y[k] = c * y[k] - s * x;
                    store<W>(pa + k * W, nx);
                }
            }
            for (int k = 0; k < K; ++k)
                store<W>(pb + k * W, y[k]);
            break;
        }
        case SVD_NEGATE:
            for (int k = 0; k < K; ++k)
                store<W>(pa + k * W, -1.0 * load<W>(pa + k * W));
            break;
        default:  // SVD_SWAP
            for (int k = 0; k < K; ++k) {
                const vec x = load<W>(pa + k * W);
                store<W>(pa + k * W, load<W>(pb + k * W));
                store<W>(pb + k * W, x);
            }
        }
    }
}

template <int W>
LANES_INLINE void replay_w(double *a, int64_t lda, int64_t rows, const svd_column_log &log) {
    constexpr int K = 4;
    int64_t i = 0;
    for (; i + K * W <= rows; i += K * W)
        replay_rows<W, K>(a + i, lda, log);
    for (; i + W <= rows; i += W)
        replay_rows<W, 1>(a + i, lda, log);
    for (; i < rows; ++i)
        replay_rows<1, 1>(a + i, lda, log);
}

#define SVD_PASSES(W, TARGET)                                                                                      \
    TARGET void column_update_##W(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1,        \
                                  const double *v, const double *t, const double *e, double *work) {             \
        column_update_w<W>(x, ldx, r0, r1, c0, c1, v, t, e, work);                                               \
    }                                                                                                            \
    TARGET void row_update_##W(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1,           \
                               const double *work, const double *coef, const double *v, double vdiag, double *t) { \
        row_update_w<W>(x, ldx, r0, r1, c0, c1, work, coef, v, vdiag, t);                                        \
    }                                                                                                            \
    TARGET void accumulate_##W(double *a, int64_t lda, int64_t rows, int64_t cols, int64_t nref, int64_t off,    \
                               const uint8_t *active, bool negate, double *panel) {                              \
        accumulate_w<W>(a, lda, rows, cols, nref, off, active, negate, panel);                                   \
    }                                                                                                            \
    TARGET void replay_##W(double *a, int64_t lda, int64_t rows, const svd_column_log &log) {                   \
        replay_w<W>(a, lda, rows, log);                                                                          \
    }                                                                                                            \
    constexpr svd_lane_passes passes_##W{column_update_##W, row_update_##W, accumulate_##W, replay_##W};

SVD_PASSES(2, )
#if LANES_WIDE
SVD_PASSES(4, LANES_TARGET_4)
SVD_PASSES(8, LANES_TARGET_8)
#endif

}  // namespace

const svd_lane_passes &svd_passes(int lanes) {
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return passes_8;
    if (lanes >= 4)
        return passes_4;
#endif
    return passes_2;
}
