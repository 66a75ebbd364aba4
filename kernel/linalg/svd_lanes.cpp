// The vector passes of the singular value decompositions: the two passes
// of each bidiagonalisation step, the build of u and v from their
// reflections on row-major panels of columns, and the replay of the QR
// iteration's column operations a block of rows at a time; for the real
// kernel's column-major storage and the complex kernel's split row-major
// planes. Written once on
// the lane count and compiled for each width; a lane does to its element
// what the published loop does, in its order.
#include <algorithm>
#include <cstdint>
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
#pragma GCC unroll 16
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

// r[k] holds row k of a W x W block; afterwards r[q] holds its column q.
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
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k) {
        h[k] = t ? load<W>(v + i + k * W) : splat<W>(0.0);
        w[k] = splat<W>(0.0);
    }
    for (int64_t j = c0; j < c1; ++j) {
        double *col = x + j * ldx + i;
        vec y[K];
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            y[k] = load<W>(col + k * W);
        if (t && t[j] != 0.0) {
            const double a = t[j];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k) {
                y[k] = y[k] + a * h[k];
                store<W>(col + k * W, y[k]);
            }
        }
        if (e && e[j] != 0.0) {
            const double f = e[j];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k)
                w[k] = w[k] + f * y[k];
        }
    }
    if (e)
#pragma GCC unroll 16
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
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        col[c] = x + (j0 + c) * ldx;
        cf[c] = coef ? coef[j0 + c] : 0.0;
        upd[c] = coef && cf[c] != 0.0;
    }
    vec acc[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        acc[g] = splat<W>(0.0);
    int64_t i = r0;
    for (; i + W <= r1; i += W) {
        const vec wv = coef ? load<W>(work + i) : splat<W>(0.0);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            vec y[W];
#pragma GCC unroll 16
            for (int k = 0; k < W; ++k) {
                double *p = col[g * W + k] + i;
                y[k] = load<W>(p);
                if (upd[g * W + k]) {
                    y[k] = y[k] + cf[g * W + k] * wv;
                    store<W>(p, y[k]);
                }
            }
            transpose<W>(y);
#pragma GCC unroll 16
            for (int q = 0; q < W; ++q)
                acc[g] = acc[g] + v[i + q] * y[q];
        }
    }
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        store<W>(sum + g * W, acc[g]);
    for (; i < r1; ++i)
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) {
            double y = col[c][i];
            if (upd[c]) {
                y = y + cf[c] * work[i];
                col[c][i] = y;
            }
            sum[c] = sum[c] + v[i] * y;
        }
#pragma GCC unroll 16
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
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            r[k] = load<W>(row + k * W);
        if constexpr (Update) {
            const double f = h[i];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k) {
                const vec y = r[k] + t[k] * f;
                r[k] = Masked ? select<W>(m[k], y, r[k]) : y;
                store<W>(row + k * W, r[k]);
            }
        }
        if constexpr (Dot) {
            const double f = g[i];
#pragma GCC unroll 16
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
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            t[k] = splat<W>(0.0);
        // Applies reflection lu (when not -1) to the panel's columns right
        // of it, then forms reflection ld's multipliers t (when not -1).
        auto pass = [&](int64_t lu, int64_t ld) __attribute__((always_inline)) {
            const double *hu = lu >= 0 ? a + lu * lda : nullptr, *hd = ld >= 0 ? a + ld * lda : nullptr;
            const int64_t ru = lu + off, rd = ld + off;
            vec acc[K];
#pragma GCC unroll 16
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
#pragma GCC unroll 16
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
#pragma GCC unroll 16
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

// ---- The complex kernel's reductions and builds ---------------------------------------
// Split row-major planes: element (i, j) of re at i ld + j, of im im_offset
// further. A column's vector (h, g) and the per-column multipliers (t, e,
// a) are contiguous split arrays: real parts, then imaginary parts `half`
// doubles further when so said. Each complex step keeps ZSVDC's operations:
// the axpy (a x) + y as (ar xr - ai xi) + yr and (ar xi + ai xr) + yi,
// skipped where a is 0 + 0i; the conjugated dot product sums (xr yr + xi yi)
// and (xr yi - xi yr); quotients as cplx_div_plain forms them (their
// divisor, a reflection's leading element, has modulus between 1 and 2).

// Lane masks of the columns from j whose multiplier is not 0 + 0i; all
// set tells whether every lane is.
template <int W>
LANES_INLINE mask_t<W> nonzero_lanes(const double *re, const double *im, int64_t j, bool &all) {
    long long bits[W];
    all = true;
#pragma GCC unroll 16
    for (int q = 0; q < W; ++q) {
        const bool on = !(re[j + q] == 0.0 && im[j + q] == 0.0);
        bits[q] = on ? -1 : 0;
        all = all && on;
    }
    if constexpr (W == 1) {
        return all;
    } else {
        mask_t<W> m;
        std::memcpy(&m, bits, sizeof m);
        return m;
    }
}

// y + a x for split vectors, a given by parts.
template <int W>
LANES_INLINE void cx_axpy_lanes(vec_t<W> &yr, vec_t<W> &yi, vec_t<W> ar, vec_t<W> ai, vec_t<W> xr, vec_t<W> xi) {
    const vec_t<W> re = (ar * xr - ai * xi) + yr, im = (ar * xi + ai * xr) + yi;
    yr = re;
    yi = im;
}

// The column transformation on W rows from i of columns [c0, c1): x(i, j)
// + t[j] h[i] where t[j] is not 0; then with e, work[i] = the sum from 0,
// in order of j, of e[j] x(i, j) where e[j] is not 0, on transposed blocks.
// W = 1 is one row.
template <int W>
LANES_INLINE void complex_column_rows(double *xr, double *xi, int64_t ld, int64_t i, int64_t c0, int64_t c1,
                                      const double *hr, const double *hi, const double *tr, const double *ti,
                                      const double *er, const double *ei, double *wr, double *wi) {
    using vec = vec_t<W>;
    vec sr = splat<W>(0.0), si = splat<W>(0.0);
    int64_t j = c0;
    if constexpr (W > 1) {
        for (; j + W <= c1; j += W) {
            vec r[W], m[W];
#pragma GCC unroll 16
            for (int q = 0; q < W; ++q) {
                r[q] = load<W>(xr + (i + q) * ld + j);
                m[q] = load<W>(xi + (i + q) * ld + j);
            }
            if (tr) {
                bool all;
                const mask_t<W> on = nonzero_lanes<W>(tr, ti, j, all);
                const vec ar = load<W>(tr + j), ai = load<W>(ti + j);
#pragma GCC unroll 16
                for (int q = 0; q < W; ++q) {
                    vec yr = r[q], yi = m[q];
                    cx_axpy_lanes<W>(yr, yi, ar, ai, splat<W>(hr[i + q]), splat<W>(hi[i + q]));
                    r[q] = all ? yr : select<W>(on, yr, r[q]);
                    m[q] = all ? yi : select<W>(on, yi, m[q]);
                    store<W>(xr + (i + q) * ld + j, r[q]);
                    store<W>(xi + (i + q) * ld + j, m[q]);
                }
            }
            if (er) {
                transpose<W>(r);
                transpose<W>(m);
#pragma GCC unroll 16
                for (int k = 0; k < W; ++k)
                    if (!(er[j + k] == 0.0 && ei[j + k] == 0.0))
                        cx_axpy_lanes<W>(sr, si, splat<W>(er[j + k]), splat<W>(ei[j + k]), r[k], m[k]);
            }
        }
    }
    // The columns left over, a row at a time.
    double sum_r[W], sum_i[W];
    store<W>(sum_r, sr);
    store<W>(sum_i, si);
    for (; j < c1; ++j) {
        const bool upd = tr && !(tr[j] == 0.0 && ti[j] == 0.0), acc = er && !(er[j] == 0.0 && ei[j] == 0.0);
#pragma GCC unroll 16
        for (int q = 0; q < W; ++q) {
            double *pr = xr + (i + q) * ld + j, *pi = xi + (i + q) * ld + j;
            if (upd)
                cx_axpy_lanes<1>(*pr, *pi, tr[j], ti[j], hr[i + q], hi[i + q]);
            if (acc)
                cx_axpy_lanes<1>(sum_r[q], sum_i[q], er[j], ei[j], *pr, *pi);
        }
    }
    if (er) {
        std::memcpy(wr + i, sum_r, sizeof sum_r);
        std::memcpy(wi + i, sum_i, sizeof sum_i);
    }
}

template <int W>
LANES_INLINE void complex_column_update_w(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1,
                                          int64_t c0, int64_t c1, const double *h, int64_t h_half,
                                          const double *t, const double *e, int64_t e_half, double *work,
                                          int64_t w_half) {
    const double *hr = h, *hi = h + h_half, *tr = t, *ti = t ? t + e_half : nullptr;
    const double *er = e, *ei = e ? e + e_half : nullptr;
    double *xi = x + im_offset, *wr = work, *wi = work + w_half;
    int64_t i = r0;
    for (; i + W <= r1; i += W)
        complex_column_rows<W>(x, xi, ld, i, c0, c1, hr, hi, tr, ti, er, ei, wr, wi);
    for (; i < r1; ++i)
        complex_column_rows<1>(x, xi, ld, i, c0, c1, hr, hi, tr, ti, er, ei, wr, wi);
}

// G*W columns from j over rows [r0, r1): with a, x(i, j) + a[j] work[i]
// where a[j] is not 0; then with g, the dot products of g with the columns
// and t[j] = -dot / (gdr + i gdi).
template <int W, int G>
LANES_INLINE void complex_row_columns(double *xr, double *xi, int64_t ld, int64_t r0, int64_t r1, int64_t j,
                                      const double *wr, const double *wi, const double *ar, const double *ai,
                                      const double *gr, const double *gi, double gdr, double gdi, double *tr,
                                      double *ti) {
    using vec = vec_t<W>;
    vec cr[G], ci[G], sr[G], si[G];
    mask_t<W> on[G];
    bool all = true;
#pragma GCC unroll 16
    for (int k = 0; k < G; ++k) {
        sr[k] = si[k] = splat<W>(0.0);
        if (ar) {
            bool a;
            on[k] = nonzero_lanes<W>(ar, ai, j + k * W, a);
            all = all && a;
            cr[k] = load<W>(ar + j + k * W);
            ci[k] = load<W>(ai + j + k * W);
        }
    }
    for (int64_t i = r0; i < r1; ++i) {
        double *pr = xr + i * ld + j, *pi = xi + i * ld + j;
#pragma GCC unroll 16
        for (int k = 0; k < G; ++k) {
            vec yr = load<W>(pr + k * W), yi = load<W>(pi + k * W);
            if (ar) {
                vec nr = yr, ni = yi;
                cx_axpy_lanes<W>(nr, ni, cr[k], ci[k], splat<W>(wr[i]), splat<W>(wi[i]));
                yr = all ? nr : select<W>(on[k], nr, yr);
                yi = all ? ni : select<W>(on[k], ni, yi);
                store<W>(pr + k * W, yr);
                store<W>(pi + k * W, yi);
            }
            if (gr) {
                const double fr = gr[i], fi = gi[i];
                sr[k] = sr[k] + (fr * yr + fi * yi);
                si[k] = si[k] + (fr * yi - fi * yr);
            }
        }
    }
    if (gr) {
        const double d = gdr * gdr + gdi * gdi;
#pragma GCC unroll 16
        for (int k = 0; k < G; ++k) {
            const vec nr = -sr[k], ni = -si[k];
            store<W>(tr + j + k * W, (nr * gdr + ni * gdi) / d);
            store<W>(ti + j + k * W, (ni * gdr - nr * gdi) / d);
        }
    }
}

template <int W>
LANES_INLINE void complex_row_update_w(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1, int64_t c0,
                                       int64_t c1, const double *work, int64_t w_half, const double *a,
                                       int64_t a_half, const double *g, int64_t g_half, double gdr, double gdi,
                                       double *t) {
    double *xi = x + im_offset;
    const double *wr = work, *wi = work + w_half, *ar = a, *ai = a ? a + a_half : nullptr;
    const double *gr = g, *gi = g ? g + g_half : nullptr;
    double *tr = t, *ti = t ? t + a_half : nullptr;
    constexpr int G = 2;
    int64_t j = c0;
    for (; j + G * W <= c1; j += G * W)
        complex_row_columns<W, G>(x, xi, ld, r0, r1, j, wr, wi, ar, ai, gr, gi, gdr, gdi, tr, ti);
    for (; j + W <= c1; j += W)
        complex_row_columns<W, 1>(x, xi, ld, r0, r1, j, wr, wi, ar, ai, gr, gi, gdr, gdi, tr, ti);
    for (; j < c1; ++j)
        complex_row_columns<1, 1>(x, xi, ld, r0, r1, j, wr, wi, ar, ai, gr, gi, gdr, gdi, tr, ti);
}

// u or v from its reflections as accumulate_w builds the real ones, on
// panels of K*W columns copied into row-major blocks of real and of
// imaginary parts; the reflections' vectors are copied out of the planes,
// which keep them until their panel is written back. The multipliers are
// -dot / h(first) as cplx_div_plain forms them.
template <int W>
LANES_INLINE void complex_accumulate_w(double *a, int64_t im_offset, int64_t ld, int64_t rows, int64_t cols,
                                       int64_t nref, int64_t off, const uint8_t *active, bool negate, double *panel,
                                       double *hbuf) {
    using vec = vec_t<W>;
    using mask = mask_t<W>;
    constexpr int K = 2, PW = K * W;
    static_assert(PW <= SVD_PANEL_WIDTH / 2);
    double *pr = panel, *pi = panel + rows * PW;
    double *hur = hbuf, *hui = hbuf + rows, *hdr = hbuf + 2 * rows, *hdi = hbuf + 3 * rows;
    const double *ar = a, *ai = a + im_offset;
    auto vector_of = [&](int64_t l, double *re, double *im) {  // reflection l's vector, rows l + off ..
        for (int64_t i = l + off; i < rows; ++i) {
            re[i] = ar[i * ld + l];
            im[i] = ai[i * ld + l];
        }
    };
    for (int64_t c1 = cols; c1 > 0; c1 -= PW) {
        const int64_t c0 = std::max<int64_t>(0, c1 - PW), width = c1 - c0;
        std::memset(pr, 0, size_t(2 * rows * PW) * sizeof(double));
        for (int64_t j = std::max(c0, nref); j < c1; ++j)
            pr[j * PW + (j - c0)] = 1.0;
        vec tr[K], ti[K];
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            tr[k] = ti[k] = splat<W>(0.0);
        auto pass = [&](int64_t lu, int64_t ld_) __attribute__((always_inline)) {
            const int64_t ru = lu + off, rd = ld_ + off;
            vec sr[K], si[K];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k)
                sr[k] = si[k] = splat<W>(0.0);
            mask m[K];
            bool masked = false;
            if (lu >= 0) {
                double tlr[PW], tli[PW];
                long long keep[PW];
                std::memcpy(tlr, tr, sizeof tlr);
                std::memcpy(tli, ti, sizeof tli);
#pragma GCC unroll 16
                for (int q = 0; q < PW; ++q) {
                    const bool on = c0 + q > lu && !(tlr[q] == 0.0 && tli[q] == 0.0);
                    keep[q] = on ? -1 : 0;
                    masked = masked || (!on && q < width);
                }
                std::memcpy(m, keep, sizeof m);
            }
            for (int64_t i = ld_ >= 0 ? rd : ru; i < rows; ++i) {
                double *rr = pr + i * PW, *ri = pi + i * PW;
                vec yr[K], yi[K];
#pragma GCC unroll 16
                for (int k = 0; k < K; ++k) {
                    yr[k] = load<W>(rr + k * W);
                    yi[k] = load<W>(ri + k * W);
                }
                if (lu >= 0 && i >= ru) {
                    const vec fr = splat<W>(hur[i]), fi = splat<W>(hui[i]);
#pragma GCC unroll 16
                    for (int k = 0; k < K; ++k) {
                        vec nr = yr[k], ni = yi[k];
                        cx_axpy_lanes<W>(nr, ni, tr[k], ti[k], fr, fi);
                        yr[k] = masked ? select<W>(m[k], nr, yr[k]) : nr;
                        yi[k] = masked ? select<W>(m[k], ni, yi[k]) : ni;
                        store<W>(rr + k * W, yr[k]);
                        store<W>(ri + k * W, yi[k]);
                    }
                }
                if (ld_ >= 0) {
                    const double fr = hdr[i], fi = hdi[i];
#pragma GCC unroll 16
                    for (int k = 0; k < K; ++k) {
                        sr[k] = sr[k] + (fr * yr[k] + fi * yi[k]);
                        si[k] = si[k] + (fr * yi[k] - fi * yr[k]);
                    }
                }
            }
            if (ld_ >= 0) {
                const double br = hdr[rd], bi = hdi[rd], d = br * br + bi * bi;
#pragma GCC unroll 16
                for (int k = 0; k < K; ++k) {
                    const vec nr = -sr[k], ni = -si[k];
                    tr[k] = (nr * br + ni * bi) / d;
                    ti[k] = (ni * br - nr * bi) / d;
                }
            }
        };
        const int64_t top = std::min(c1, nref) - 1;
        if (top >= 0 && active[top] && top + 1 < c1) {
            vector_of(top, hdr, hdi);
            pass(-1, top);
        }
        for (int64_t l = top; l >= 0; --l) {
            const bool upd = active[l] && l + 1 < c1, dot = l >= 1 && active[l - 1] && l < c1;
            if (upd || (negate && active[l] && l >= c0))
                vector_of(l, hur, hui);
            if (dot)
                vector_of(l - 1, hdr, hdi);
            if (l >= c0) {
                const int64_t q = l - c0;
                if (negate && active[l]) {
                    for (int64_t i = l; i < rows; ++i) {
                        const double xr = hur[i], xi = hui[i];
                        pr[i * PW + q] = -1.0 * xr - 0.0 * xi;
                        pi[i * PW + q] = -1.0 * xi + 0.0 * xr;
                    }
                    pr[l * PW + q] = 1.0 + pr[l * PW + q];
                    pi[l * PW + q] = 0.0 + pi[l * PW + q];
                } else {
                    pr[l * PW + q] = 1.0;
                }
            }
            if (upd || dot)
                pass(upd ? l : -1, dot ? l - 1 : -1);
        }
        double *br_ = a, *bi_ = a + im_offset;
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = c0; j < c1; ++j) {
                br_[i * ld + j] = pr[i * PW + (j - c0)];
                bi_[i * ld + j] = pi[i * PW + (j - c0)];
            }
    }
}

// ---- The QR iteration's column operations ------------------------------------------

// Chains applied together as one wavefront, at most this many.
constexpr int GROUP = 4;

// The order of the replay: items of a count and then (segment, first
// pair) for each member; a count of 1 is one segment, a larger count a
// group of chains that start at the same column, each ending no later than
// the one before. A sign change or exchange between two members that
// touches none of the later members' columns moves behind the group
// (operations on other columns commute); any other segment ends the group.
// A run of exchanges of neighbouring columns, each starting where the one
// before ended, becomes one item of count 0 with the run's first and last
// column. Returns the plan's length.
int64_t plan_of(const svd_column_log &log) {
    const int64_t *sg = log.segments;
    int64_t *plan = log.plan, len = 0;
    // Sign changes and exchanges have no rotations: their first pair is
    // never read.
    auto single = [&](int64_t g, int64_t first) {
        plan[len++] = 1;
        plan[len++] = g;
        plan[len++] = first;
    };
    auto clear_of = [&](int64_t g, int64_t from, int64_t to) {  // segment g touches no column in [from, to]
        const int64_t *q = sg + 4 * g;
        return (q[2] < from || q[2] > to) && (q[0] != SVD_SWAP || q[3] < from || q[3] > to);
    };
    int64_t g = 0, first = 0;
    while (g < log.nsegments) {
        const int64_t *q = sg + 4 * g;
        if (q[0] != SVD_CHAIN || q[1] == 0) {
            single(g++, first);
            first += q[1];
            continue;
        }
        int64_t members[GROUP], starts[GROUP], end = q[2] + q[1] - 1, next = first + q[1];
        int count = 1;
        members[0] = g;
        starts[0] = first;
        int64_t h = g + 1;
        while (h < log.nsegments && count < GROUP) {
            const int64_t *r = sg + 4 * h;
            if (r[0] == SVD_NEGATE || r[0] == SVD_NEGATE_SPLIT || r[0] == SVD_SWAP) {
                ++h;
                continue;
            }
            const int64_t e = r[2] + r[1] - 1;
            if (r[0] != SVD_CHAIN || r[1] == 0 || r[2] != q[2] || e > end)
                break;
            bool clear = true;
            for (int64_t d = g + 1; d < h && clear; ++d)
                if (sg[4 * d] != SVD_CHAIN)
                    clear = clear_of(d, r[2], e + 1);
            if (!clear)
                break;
            members[count] = h;
            starts[count++] = next;
            next += r[1];
            end = e;
            ++h;
        }
        if (count == 1) {
            single(g++, first);
            first = next;
            continue;
        }
        // The members, then the sign changes and exchanges that lay among
        // and after them up to h.
        plan[len++] = count;
        for (int k = 0; k < count; ++k) {
            plan[len++] = members[k];
            plan[len++] = starts[k];
        }
        for (int64_t d = g + 1; d < h; ++d)
            if (sg[4 * d] != SVD_CHAIN)
                single(d, next);
        g = h;
        first = next;
    }
    // The runs of exchanges, in place: the plan only shrinks.
    auto neighbours = [&](int64_t item, int64_t from) {
        const int64_t *r = sg + 4 * item;
        return r[0] == SVD_SWAP && r[2] == from && r[3] == from + 1;
    };
    int64_t out = 0;
    for (int64_t t = 0; t < len;) {
        if (plan[t] == 1 && neighbours(plan[t + 1], sg[4 * plan[t + 1] + 2])) {
            const int64_t c0 = sg[4 * plan[t + 1] + 2];
            int64_t c1 = c0 + 1, next = t + 3;
            for (; next < len && plan[next] == 1 && neighbours(plan[next + 1], c1); next += 3)
                ++c1;
            if (next > t + 3) {
                plan[out++] = 0;
                plan[out++] = c0;
                plan[out++] = c1;
                t = next;
                continue;
            }
        }
        const int64_t size = 1 + 2 * plan[t];
        for (int64_t k = 0; k < size; ++k)
            plan[out++] = plan[t++];
    }
    return out;
}

// One segment on K*W rows from a, its rotations' (c, s) from cs.
template <int W, int K>
LANES_INLINE void replay_segment(double *a, int64_t lda, const int64_t *sg, const double *cs) {
    using vec = vec_t<W>;
    const int64_t count = sg[1];
    double *pa = a + sg[2] * lda, *pb = a + sg[3] * lda;
    switch (sg[0]) {
    case SVD_CHAIN: {
        vec x[K];
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            x[k] = load<W>(pa + k * W);
        for (int64_t r = 0; r < count; ++r, cs += 2) {
            double *py = pa + lda;
            const double c = cs[0], s = cs[1];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k) {
                const vec y = load<W>(py + k * W);
                const vec nx = c * x[k] + s * y;
                x[k] = c * y - s * x[k];
                store<W>(pa + k * W, nx);
            }
            pa = py;
        }
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            store<W>(pa + k * W, x[k]);
        break;
    }
    case SVD_FAN_DOWN:
    case SVD_FAN_UP: {
        const int64_t step = sg[0] == SVD_FAN_DOWN ? -lda : lda;
        vec y[K];
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            y[k] = load<W>(pb + k * W);
        for (int64_t r = 0; r < count; ++r, cs += 2, pa += step) {
            const double c = cs[0], s = cs[1];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k) {
                const vec x = load<W>(pa + k * W);
                const vec nx = c * x + s * y[k];
                y[k] = c * y[k] - s * x;
                store<W>(pa + k * W, nx);
            }
        }
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            store<W>(pb + k * W, y[k]);
        break;
    }
    case SVD_NEGATE:
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            store<W>(pa + k * W, -1.0 * load<W>(pa + k * W));
        break;
    case SVD_NEGATE_SPLIT:
        // Only on packed complex rows: real parts in the first vector,
        // imaginary parts in the second.
        if constexpr (K == 2) {
            const vec re = load<W>(pa), im = load<W>(pa + W);
            store<W>(pa, -1.0 * re - 0.0 * im);
            store<W>(pa + W, -1.0 * im + 0.0 * re);
        }
        break;
    default:  // SVD_SWAP
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const vec x = load<W>(pa + k * W);
            store<W>(pa + k * W, load<W>(pb + k * W));
            store<W>(pb + k * W, x);
        }
    }
}

// G chains from column a0 on K*W rows, as a wavefront: chain g makes its
// rotation of columns (k, k + 1) at time k + 2g, after every earlier
// chain has finished with both columns and before any later one touches
// them. A column a chain hands on to the next stays in registers (p); the
// first chain reads from memory, the last writes to it, and so do the
// chains at the group's ragged ends.
template <int W, int K, int G>
struct wavefront {
    using vec = vec_t<W>;
    double *a;
    int64_t lda, a0, e[G];
    const double *cs[G];
    vec x[G][K] = {}, p[G][K] = {};

    double *col(int64_t c) const { return a + c * lda; }

    // Chain g's step at time tau; Checks, when the time is near an end.
    template <bool Checks, int g>
    LANES_INLINE void step(int64_t tau) {
        const int64_t k = tau - 2 * g;
        if constexpr (Checks) {
            if (k < a0 || k > e[g] + 1)
                return;
            if (k == e[g] + 1) {
#pragma GCC unroll 16
                for (int j = 0; j < K; ++j)
                    store<W>(col(k) + j * W, x[g][j]);
                return;
            }
        }
        vec u[K], y[K];
        const bool first = Checks && k == a0;
#pragma GCC unroll 16
        for (int j = 0; j < K; ++j)
            u[j] = first ? load<W>(col(k) + j * W) : x[g][j];
        if constexpr (g == 0) {
#pragma GCC unroll 16
            for (int j = 0; j < K; ++j)
                y[j] = load<W>(col(k + 1) + j * W);
        } else {
            const bool ragged = Checks && k + 1 > e[g - 1];
#pragma GCC unroll 16
            for (int j = 0; j < K; ++j)
                y[j] = ragged ? load<W>(col(k + 1) + j * W) : p[g - 1][j];
        }
        const double c = cs[g][0], s = cs[g][1];
        cs[g] += 2;
        bool hand_on = false;
        if constexpr (g < G - 1)
            hand_on = !Checks || (k > a0 && k - 1 <= e[g + 1]);
#pragma GCC unroll 16
        for (int j = 0; j < K; ++j) {
            const vec nx = c * u[j] + s * y[j];
            x[g][j] = c * y[j] - s * u[j];
            if (hand_on)
                p[g][j] = nx;
            else
                store<W>(col(k) + j * W, nx);
        }
    }
    // Every chain's step at time tau, the last chain's first.
    template <bool Checks, int g = G - 1>
    LANES_INLINE void steps(int64_t tau) {
        step<Checks, g>(tau);
        if constexpr (g > 0)
            steps<Checks, g - 1>(tau);
    }

    LANES_INLINE void run() {
        // The times at which every chain is inside its run.
        int64_t lo = a0 + 2 * (G - 1) + 1, hi = e[G - 1] + 2 * (G - 1);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            hi = std::min(hi, e[g] + 2 * g);
            if (g > 0)
                hi = std::min(hi, e[g - 1] + 2 * g - 1);
            if (g < G - 1)
                hi = std::min(hi, e[g + 1] + 2 * g + 1);
        }
        const int64_t last = e[0] + 1 + 2 * (G - 1);
        int64_t tau = a0;
        for (; tau <= last && tau < lo; ++tau)
            steps<true>(tau);
        for (; tau <= hi; ++tau)
            steps<false>(tau);
        for (; tau <= last; ++tau)
            steps<true>(tau);
    }
};

template <int W, int K, int G>
LANES_INLINE void replay_group(double *a, int64_t lda, const int64_t *item, const svd_column_log &log) {
    wavefront<W, K, G> f;
    f.a = a;
    f.lda = lda;
    f.a0 = log.segments[4 * item[0] + 2];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        f.e[g] = f.a0 + log.segments[4 * item[2 * g] + 1] - 1;
        f.cs[g] = log.pairs + 2 * item[2 * g + 1];
    }
    f.run();
}

// Exchanges of columns (c0, c0 + 1), (c0 + 1, c0 + 2), .. (c1 - 1, c1) on
// K*W rows from a, as the sort of the singular values makes them: column c0
// moves to c1 and the others one place down, each column read and written
// once instead of passed down the run through every exchange.
template <int W, int K>
LANES_INLINE void replay_shift(double *a, int64_t lda, int64_t c0, int64_t c1) {
    using vec = vec_t<W>;
    vec first[K];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        first[k] = load<W>(a + c0 * lda + k * W);
    for (int64_t c = c0; c < c1; ++c)
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            store<W>(a + c * lda + k * W, load<W>(a + (c + 1) * lda + k * W));
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        store<W>(a + c1 * lda + k * W, first[k]);
}

// The planned log on K*W rows from a.
template <int W, int K>
LANES_INLINE void replay_rows(double *a, int64_t lda, const svd_column_log &log, int64_t plan_length) {
    const int64_t *plan = log.plan;
    for (int64_t t = 0; t < plan_length;) {
        const int64_t count = plan[t];
        const int64_t *item = plan + t + 1;
        switch (count) {
        case 0:
            replay_shift<W, K>(a, lda, item[0], item[1]);
            t += 3;
            continue;
        case 1:
            replay_segment<W, K>(a, lda, log.segments + 4 * item[0], log.pairs + 2 * item[1]);
            break;
        case 2:
            replay_group<W, K, 2>(a, lda, item, log);
            break;
        case 3:
            replay_group<W, K, 3>(a, lda, item, log);
            break;
        default:
            replay_group<W, K, 4>(a, lda, item, log);
        }
        t += 1 + 2 * count;
    }
}

// The columns [lo, hi] the log touches (hi < lo when it touches none).
inline void columns_of(const svd_column_log &log, int64_t &lo, int64_t &hi) {
    for (int64_t g = 0; g < log.nsegments; ++g) {
        const int64_t *sg = log.segments + 4 * g, count = sg[1], ca = sg[2], cb = sg[3];
        int64_t first = ca, last = ca;
        if (sg[0] == SVD_CHAIN)
            last = ca + count;
        else if (sg[0] == SVD_FAN_DOWN)
            first = std::min(ca - count + 1, cb), last = std::max(ca, cb);
        else if (sg[0] == SVD_FAN_UP)
            first = std::min(ca, cb), last = std::max(ca + count - 1, cb);
        else if (sg[0] == SVD_SWAP)
            first = std::min(ca, cb), last = std::max(ca, cb);
        lo = std::min(lo, first);
        hi = std::max(hi, last);
    }
}

// The log on column-major a: K*W rows at a time copied into a panel of
// contiguous columns (rows past the end as zeros), so that the
// operations walk memory in order.
template <int W>
LANES_INLINE void replay_w(double *a, int64_t lda, int64_t rows, const svd_column_log &log, double *panel) {
    constexpr int K = 2, B = K * W;
    static_assert(B <= SVD_PANEL_WIDTH);
    int64_t lo = INT64_MAX, hi = -1;
    columns_of(log, lo, hi);
    if (hi < lo)
        return;
    const int64_t length = plan_of(log);
    for (int64_t i0 = 0; i0 < rows; i0 += B) {
        const int64_t nb = std::min<int64_t>(B, rows - i0);
        if (nb == B) {
            // The next block's rows are asked for while this one is worked.
            for (int64_t c = lo; c <= hi; ++c) {
                const double *q = a + c * lda + i0;
#pragma GCC unroll 16
                for (int k = 0; k < K; ++k)
                    store<W>(panel + c * B + k * W, load<W>(q + k * W));
                if (i0 + 2 * B <= rows) {
                    __builtin_prefetch(q + B);
                    __builtin_prefetch(q + B + B - 1);
                }
            }
        } else {
            for (int64_t c = lo; c <= hi; ++c) {
                double *p = panel + c * B;
                std::memcpy(p, a + c * lda + i0, size_t(nb) * sizeof(double));
                std::fill(p + nb, p + B, 0.0);
            }
        }
        replay_rows<W, K>(panel, B, log, length);
        for (int64_t c = lo; c <= hi; ++c) {
            double *q = a + c * lda + i0;
            if (nb == B)
#pragma GCC unroll 16
                for (int k = 0; k < K; ++k)
                    store<W>(q + k * W, load<W>(panel + c * B + k * W));
            else
                std::memcpy(q, panel + c * B, size_t(nb) * sizeof(double));
        }
    }
}

// The log on a split complex matrix: W rows at a time packed into a
// column-major panel, their real parts above their imaginary parts, rows
// past the end as zeros.
template <int W>
LANES_INLINE void replay_split_w(double *a, int64_t im_offset, int64_t ld, int64_t rows, const svd_column_log &log,
                                 double *panel) {
    static_assert(2 * W <= SVD_SPLIT_PANEL_ROWS);
    int64_t lo = INT64_MAX, hi = -1;
    columns_of(log, lo, hi);
    if (hi < lo)
        return;
    const int64_t length = plan_of(log);
    constexpr int B = W, H = 2 * W;
    for (int64_t i0 = 0; i0 < rows; i0 += B) {
        const int64_t nb = std::min<int64_t>(B, rows - i0);
        for (int q = 0; q < B; ++q) {
            const double *re = a + (i0 + q) * ld, *im = re + im_offset;
            double *p = panel + q;
            for (int64_t c = lo; c <= hi; ++c) {
                p[c * H] = q < nb ? re[c] : 0.0;
                p[c * H + B] = q < nb ? im[c] : 0.0;
            }
        }
        replay_rows<W, 2>(panel, H, log, length);
        for (int q = 0; q < nb; ++q) {
            double *re = a + (i0 + q) * ld, *im = re + im_offset;
            const double *p = panel + q;
            for (int64_t c = lo; c <= hi; ++c) {
                re[c] = p[c * H];
                im[c] = p[c * H + B];
            }
        }
    }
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
    TARGET void replay_##W(double *a, int64_t lda, int64_t rows, const svd_column_log &log, double *panel) {    \
        replay_w<W>(a, lda, rows, log, panel);                                                                   \
    }                                                                                                            \
    TARGET void replay_split_##W(double *a, int64_t im_offset, int64_t ld, int64_t rows, const svd_column_log &log, \
                                 double *panel) {                                                                \
        replay_split_w<W>(a, im_offset, ld, rows, log, panel);                                                   \
    }                                                                                                            \
    TARGET void complex_column_update_##W(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1,      \
                                          int64_t c0, int64_t c1, const double *h, int64_t h_half,               \
                                          const double *t, const double *e, int64_t e_half, double *work,        \
                                          int64_t w_half) {                                                      \
        complex_column_update_w<W>(x, im_offset, ld, r0, r1, c0, c1, h, h_half, t, e, e_half, work, w_half);     \
    }                                                                                                            \
    TARGET void complex_row_update_##W(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1,         \
                                       int64_t c0, int64_t c1, const double *work, int64_t w_half,               \
                                       const double *a, int64_t a_half, const double *g, int64_t g_half,         \
                                       double gdr, double gdi, double *t) {                                      \
        complex_row_update_w<W>(x, im_offset, ld, r0, r1, c0, c1, work, w_half, a, a_half, g, g_half, gdr, gdi,  \
                                t);                                                                              \
    }                                                                                                            \
    TARGET void complex_accumulate_##W(double *a, int64_t im_offset, int64_t ld, int64_t rows, int64_t cols,     \
                                       int64_t nref, int64_t off, const uint8_t *active, bool negate,            \
                                       double *panel, double *hbuf) {                                            \
        complex_accumulate_w<W>(a, im_offset, ld, rows, cols, nref, off, active, negate, panel, hbuf);           \
    }                                                                                                            \
    constexpr svd_lane_passes passes_##W{column_update_##W,         row_update_##W,         accumulate_##W,      \
                                         replay_##W,                replay_split_##W,       complex_column_update_##W, \
                                         complex_row_update_##W,    complex_accumulate_##W};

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
