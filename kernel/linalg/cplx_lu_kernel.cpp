// The complex LINPACK-style factorisation and inverse on the transposed
// (column-major) split planes, blocked for cache and vectorised across
// independent elements: every element still takes its steps' multiplies
// and adds in the order of the column-by-column loops, so the bits are
// theirs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// The widest panel the position tables below hold.
constexpr int64_t CPLX_PANEL_MAX = 128;

// A column-major split plane: element (i, j) at i + j n, its imaginary part
// n^2 words later.
struct columns {
    double *a;
    int64_t n;
    uint64_t nn;
    double &re(int64_t i, int64_t j) const { return a[uint64_t(i) + uint64_t(j) * uint64_t(n)]; }
    double &im(int64_t i, int64_t j) const { return a[nn + uint64_t(i) + uint64_t(j) * uint64_t(n)]; }
};

template <int W>
using vec_t = typename lanes<W>::vec;

// y keeps its lanes where mask (a comparison's) is set and takes x's
// elsewhere.
template <class M, class V>
LANES_INLINE void keep_or_take(V &y, const M &mask, const V &x) {
    y = (V)(((M)y & mask) | ((M)x & ~mask));
}

// y = u x + y on count split elements in the axpy's order, (ur xr - ui xi)
// + yr and (ur xi + ui xr) + yi; nothing when u is 0.
template <int W>
LANES_INLINE void axpy(int64_t count, double ur, double ui, const double *xr, const double *xi, double *yr,
                       double *yi) {
    if (ur == 0.0 && ui == 0.0)
        return;
    lanes_cplx_axpy<W>(count, ur, ui, xr, xi, yr, yi);
}

// x = u a + x on the V vectors of split elements at ar and ai, in the
// axpy's order, (ur ar - ui ai) + xr and (ur ai + ui ar) + xi.
template <int W, int V>
LANES_INLINE void accumulate(vec_t<W> (&xr)[V], vec_t<W> (&xi)[V], double ur, double ui, const double *ar,
                             const double *ai) {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
        vec_t<W> a, b;
        lanes_load(a, ar + v * W);
        lanes_load(b, ai + v * W);
        xr[v] = (ur * a - ui * b) + xr[v];
        xi[v] = (ur * b + ui * a) + xi[v];
    }
}

// x = f x on count split elements, (fr xr - fi xi) and (fr xi + fi xr).
template <int W>
LANES_INLINE void scale(int64_t count, double fr, double fi, double *xr, double *xi) {
    int64_t k = 0;
    for (; k + W <= count; k += W) {
        vec_t<W> a, b;
        lanes_load(a, xr + k);
        lanes_load(b, xi + k);
        lanes_store(xr + k, fr * a - fi * b);
        lanes_store(xi + k, fr * b + fi * a);
    }
    for (; k < count; ++k) {
        const double re = fr * xr[k] - fi * xi[k];
        const double im = fr * xi[k] + fi * xr[k];
        xr[k] = re;
        xi[k] = im;
    }
}

// Step k (pivot row l) on a later column j: the exchange, then the column
// below the diagonal increased by the multiplier times column k.
template <int W>
LANES_INLINE void column_step(const columns &m, int64_t j, int64_t k, int64_t l) {
    const double ur = m.re(l, j), ui = m.im(l, j);
    if (l != k) {
        m.re(l, j) = m.re(k, j);
        m.im(l, j) = m.im(k, j);
        m.re(k, j) = ur;
        m.im(k, j) = ui;
    }
    axpy<W>(m.n - k - 1, ur, ui, &m.re(k + 1, k), &m.im(k + 1, k), &m.re(k + 1, j), &m.im(k + 1, j));
}

// Column k's pivot (the first of largest cabs1 from the diagonal down), its
// exchange and the scaling by -1/pivot; false, with info k + 1, when the
// pivot is exactly 0 and the step is skipped.
template <int W>
LANES_INLINE bool column_pivot(const columns &m, int64_t k, int64_t *pivots, int64_t *info) {
    const int64_t n = m.n, l = k + cplx_iamax1(n - k, &m.re(k, k), 1, int64_t(m.nn));
    pivots[k] = l;
    if (cabs1(m.re(l, k), m.im(l, k)) == 0.0) {
        *info = k + 1;
        return false;
    }
    if (l != k) {
        std::swap(m.re(l, k), m.re(k, k));
        std::swap(m.im(l, k), m.im(k, k));
    }
    double tr, ti;
    cplx_div_plain(&tr, &ti, -1.0, 0.0, m.re(k, k), m.im(k, k));
    scale<W>(n - k - 1, tr, ti, &m.re(k + 1, k), &m.im(k + 1, k));
    return true;
}

int64_t factor_end(const columns &m, int64_t *pivots, int64_t info) {
    const int64_t n = m.n;
    pivots[n - 1] = n - 1;
    return cabs1(m.re(n - 1, n - 1), m.im(n - 1, n - 1)) == 0.0 ? n : info;
}

// The plain step-by-step factorisation: the fallback without scratch
// memory.
template <int W>
LANES_INLINE int64_t factor_plain(const columns &m, int64_t *pivots) {
    const int64_t n = m.n;
    int64_t info = 0;
    for (int64_t k = 0; k < n - 1; ++k) {
        if (!column_pivot<W>(m, k, pivots, &info))
            continue;
        for (int64_t j = k + 1; j < n; ++j)
            column_step<W>(m, j, k, pivots[k]);
    }
    return factor_end(m, pivots, info);
}

// A panel's update of rows [r, r + MV W) x columns [c, c + NR): each element
// takes the panel's steps k0 .. k1 - 1 in order, x = u L + x with u the
// column's multiplier of the step and L the step's column. Checked tiles
// skip the steps whose multiplier is 0 and the skipped steps.
template <int W, int NR, int MV, bool Checked>
LANES_INLINE void update_tile(const columns &m, int64_t r, int64_t c, int64_t k0, int64_t k1, const bool *skipped) {
    using vec = vec_t<W>;
    vec xr[NR][MV], xi[NR][MV];
#pragma GCC unroll 8
    for (int q = 0; q < NR; ++q)
#pragma GCC unroll 8
        for (int v = 0; v < MV; ++v) {
            lanes_load(xr[q][v], &m.re(r + v * W, c + q));
            lanes_load(xi[q][v], &m.im(r + v * W, c + q));
        }
    for (int64_t l = k0; l < k1; ++l) {
        if (Checked && skipped[l - k0])
            continue;
        vec lr[MV], li[MV];
#pragma GCC unroll 8
        for (int v = 0; v < MV; ++v) {
            lanes_load(lr[v], &m.re(r + v * W, l));
            lanes_load(li[v], &m.im(r + v * W, l));
        }
#pragma GCC unroll 8
        for (int q = 0; q < NR; ++q) {
            const double ur = m.re(l, c + q), ui = m.im(l, c + q);
            if (Checked && ur == 0.0 && ui == 0.0)
                continue;
#pragma GCC unroll 8
            for (int v = 0; v < MV; ++v) {
                xr[q][v] = (ur * lr[v] - ui * li[v]) + xr[q][v];
                xi[q][v] = (ur * li[v] + ui * lr[v]) + xi[q][v];
            }
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < NR; ++q)
#pragma GCC unroll 8
        for (int v = 0; v < MV; ++v) {
            lanes_store(&m.re(r + v * W, c + q), xr[q][v]);
            lanes_store(&m.im(r + v * W, c + q), xi[q][v]);
        }
}

// The panel's update of rows [r0, n) of NR columns from c: row strips of
// MV W rows, then narrower ones down to single rows.
template <int W, int NR, int MV, bool Checked>
LANES_INLINE void update_columns(const columns &m, int64_t r0, int64_t c, int64_t k0, int64_t k1,
                                 const bool *skipped) {
    int64_t i = r0;
    for (; i + MV * W <= m.n; i += MV * W)
        update_tile<W, NR, MV, Checked>(m, i, c, k0, k1, skipped);
    for (; i + W <= m.n; i += W)
        update_tile<W, NR, 1, Checked>(m, i, c, k0, k1, skipped);
    if constexpr (W > 4)
        for (; i + 4 <= m.n; i += 4)
            update_tile<4, NR, 1, Checked>(m, i, c, k0, k1, skipped);
    if constexpr (W > 2)
        for (; i + 2 <= m.n; i += 2)
            update_tile<2, NR, 1, Checked>(m, i, c, k0, k1, skipped);
    for (; i < m.n; ++i)
        update_tile<1, NR, 1, Checked>(m, i, c, k0, k1, skipped);
}

// Columns [c0, c0 + count) from row r0 down: tiles of NR columns, checked
// where one of their columns has a zero multiplier or the panel a skipped
// step.
template <int W, int NR, int MV>
LANES_INLINE void update_block(const columns &m, int64_t r0, int64_t c0, int64_t count, int64_t k0, int64_t k1,
                               const bool *skipped, const bool *zero) {
    int64_t c = 0;
    for (; c + NR <= count; c += NR) {
        bool checked = false;
        for (int q = 0; q < NR; ++q)
            checked = checked || zero[c + q];
        if (checked)
            update_columns<W, NR, MV, true>(m, r0, c0 + c, k0, k1, skipped);
        else
            update_columns<W, NR, MV, false>(m, r0, c0 + c, k0, k1, skipped);
    }
    for (; c < count; ++c) {
        if (zero[c])
            update_columns<W, 1, MV, true>(m, r0, c0 + c, k0, k1, skipped);
        else
            update_columns<W, 1, MV, false>(m, r0, c0 + c, k0, k1, skipped);
    }
}

// Later columns per group (the group shares the panel's column strips
// while they are in cache).
template <int W>
constexpr int64_t group_columns() {
    return 4 * W;
}

// The factorisation in panels of steps k0 .. k1 - 1. The panel's own
// columns take their earlier panel steps one by one. A later column's
// steps touch, beyond the plain updates, only the panel's rows and the
// pivot rows they exchange with (the positions pos): those are followed
// exactly, W columns at a time in a transposed copy, and give the
// column's multipliers in the panel's rows. Every other later row then
// takes the panel's updates as a block product, element by element in
// step order; the exchanged rows get their followed values back after it.
template <int W>
LANES_INLINE int64_t factor_blocked(const columns &m, int64_t *pivots, int64_t panel) {
    using vec = vec_t<W>;
    constexpr int64_t GROUP = group_columns<W>();
    constexpr int NR = W == 8 ? 4 : 2, MV = 2;
    const int64_t n = m.n;
    if (panel > CPLX_PANEL_MAX)
        panel = CPLX_PANEL_MAX;
    if (panel < 2)
        return factor_plain<W>(m, pivots);
    // Per group: the transposed copies (2 parts x 2 panel x GROUP) and the
    // followed values of the exchanged rows (2 parts x GROUP x panel).
    pack_buffer scratch{uint64_t(6 * panel * GROUP)};
    if (scratch.data() == nullptr)
        return factor_plain<W>(m, pivots);
    double *const copies = scratch.data();
    double *const kept_re = copies + 4 * panel * GROUP, *const kept_im = kept_re + panel * GROUP;
    int64_t pos[2 * CPLX_PANEL_MAX], partner[CPLX_PANEL_MAX];
    bool skipped[CPLX_PANEL_MAX], zero[GROUP];
    int64_t info = 0;

    for (int64_t k0 = 0; k0 < n - 1; k0 += panel) {
        const int64_t k1 = std::min(k0 + panel, n - 1), width = k1 - k0;
        for (int64_t k = k0; k < k1; ++k) {
            for (int64_t j = k0; j < k; ++j)
                if (!skipped[j - k0])
                    column_step<W>(m, k, j, pivots[j]);
            skipped[k - k0] = !column_pivot<W>(m, k, pivots, &info);
        }
        // The followed positions: the panel's rows, then its pivot rows
        // beyond them.
        const int64_t npos = linalg_panel_positions(pivots, k0, k1, skipped, pos, partner);
        const int64_t outside = npos - width;

        for (int64_t j0 = k1; j0 < n; j0 += GROUP) {
            const int64_t count = std::min(GROUP, n - j0);
            for (int64_t g = 0; g < count; g += W) {
                const int64_t lanes_here = std::min<int64_t>(W, count - g);
                double *tr = copies + (g / W) * (4 * panel * W), *ti = tr + 2 * panel * W;
                for (int64_t l = 0; l < npos; ++l)
                    for (int64_t s = 0; s < W; ++s) {
                        tr[l * W + s] = s < lanes_here ? m.re(pos[l], j0 + g + s) : 0.0;
                        ti[l * W + s] = s < lanes_here ? m.im(pos[l], j0 + g + s) : 0.0;
                    }
                for (int64_t l = 0; l < width; ++l) {
                    if (skipped[l])
                        continue;
                    const int64_t q = partner[l];
                    if (q != l)
                        for (int64_t s = 0; s < W; ++s) {
                            std::swap(tr[q * W + s], tr[l * W + s]);
                            std::swap(ti[q * W + s], ti[l * W + s]);
                        }
                    vec ur, ui;
                    lanes_load(ur, tr + l * W);
                    lanes_load(ui, ti + l * W);
                    const auto live = (ur != 0.0) | (ui != 0.0);
                    bool all_live = true;
                    for (int s = 0; s < W; ++s)
                        all_live = all_live && live[s] != 0;
                    for (int64_t p = l + 1; p < npos; ++p) {
                        const double lr = m.re(pos[p], k0 + l), li = m.im(pos[p], k0 + l);
                        vec xr, xi;
                        lanes_load(xr, tr + p * W);
                        lanes_load(xi, ti + p * W);
                        vec yr = (ur * lr - ui * li) + xr, yi = (ur * li + ui * lr) + xi;
                        if (!all_live) {
                            keep_or_take(yr, live, xr);
                            keep_or_take(yi, live, xi);
                        }
                        lanes_store(tr + p * W, yr);
                        lanes_store(ti + p * W, yi);
                    }
                }
                for (int64_t s = 0; s < lanes_here; ++s) {
                    const int64_t j = j0 + g + s;
                    bool z = false;
                    for (int64_t l = 0; l < width; ++l) {
                        m.re(k0 + l, j) = tr[l * W + s];
                        m.im(k0 + l, j) = ti[l * W + s];
                        z = z || skipped[l] || (tr[l * W + s] == 0.0 && ti[l * W + s] == 0.0);
                    }
                    zero[g + s] = z;
                    for (int64_t l = width; l < npos; ++l) {
                        kept_re[(g + s) * panel + (l - width)] = tr[l * W + s];
                        kept_im[(g + s) * panel + (l - width)] = ti[l * W + s];
                    }
                }
            }
            update_block<W, NR, MV>(m, k1, j0, count, k0, k1, skipped, zero);
            for (int64_t c = 0; c < count; ++c)
                for (int64_t l = 0; l < outside; ++l) {
                    m.re(pos[width + l], j0 + c) = kept_re[c * panel + l];
                    m.im(pos[width + l], j0 + c) = kept_im[c * panel + l];
                }
        }
    }
    return factor_end(m, pivots, info);
}

// The inverse from the factors step by step: the fallback without scratch
// memory.
template <int W>
LANES_INLINE void invert_plain(const columns &m, const int64_t *pivots, double *work) {
    const int64_t n = m.n;
    for (int64_t k = 0; k < n; ++k) {
        double *kr = &m.re(k, k), *ki = &m.im(k, k);
        cplx_div_plain(kr, ki, 1.0, 0.0, *kr, *ki);
        scale<W>(k, -*kr, -*ki, &m.re(0, k), &m.im(0, k));
        for (int64_t j = k + 1; j < n; ++j) {
            const double tr = m.re(k, j), ti = m.im(k, j);
            m.re(k, j) = 0.0;
            m.im(k, j) = 0.0;
            axpy<W>(k + 1, tr, ti, &m.re(0, k), &m.im(0, k), &m.re(0, j), &m.im(0, j));
        }
    }
    for (int64_t k = n - 2; k >= 0; --k) {
        for (int64_t i = k + 1; i < n; ++i) {
            work[i] = m.re(i, k);
            work[n + i] = m.im(i, k);
            m.re(i, k) = 0.0;
            m.im(i, k) = 0.0;
        }
        for (int64_t j = k + 1; j < n; ++j)
            axpy<W>(n, work[j], work[n + j], &m.re(0, j), &m.im(0, j), &m.re(0, k), &m.im(0, k));
        const int64_t l = pivots[k];
        if (l != k)
            for (int64_t i = 0; i < n; ++i) {
                std::swap(m.re(i, k), m.re(i, l));
                std::swap(m.im(i, k), m.im(i, l));
            }
    }
}

// Rows per block of the blocked inverse.
template <int W>
constexpr int64_t inverse_rows() {
    return W == 2 ? 8 : 16;
}

// The inverse by blocks of rows. Both of its stages work on each row of
// the matrix apart from the others: the inverse of U (element (i, j) set
// to 0 at step i, then increased at steps i .. j - 1 by U(k, j) times
// element (i, k), then scaled at step j by -1/U(j, j)), and the product with
// the inverse of L (column k reset below the diagonal, increased by L(j, k)
// times column j for j = k + 1 .. n - 1, then exchanged with its pivot
// column, for k = n - 2 down to 0). So a block of rows takes both stages
// whole in a packed copy, its rows in vector lanes, and goes back in place;
// the multipliers of U come from the rows at and below the block, which no
// earlier block has overwritten, and those of L from a copy taken first.
template <int W>
LANES_INLINE bool invert_blocked(const columns &m, const int64_t *pivots) {
    using vec = vec_t<W>;
    constexpr int64_t R = inverse_rows<W>();
    constexpr int V = int(R / W);
    const int64_t n = m.n;
    // The reciprocals of the pivots (2n), L's multipliers column by column
    // in (re, im) pairs (n (n - 1)) and the packed block (2 R n).
    const uint64_t un = uint64_t(n);
    pack_buffer buffer{2 * un + un * (un - 1) + 2 * uint64_t(R) * un};
    if (buffer.data() == nullptr)
        return false;
    double *const d_re = buffer.data(), *const d_im = d_re + n, *const lower = d_im + n;
    double *const pack = lower + un * (un - 1);
    for (int64_t k = 0; k < n; ++k)
        cplx_div_plain(&d_re[k], &d_im[k], 1.0, 0.0, m.re(k, k), m.im(k, k));
    {
        double *w = lower;
        for (int64_t k = 0; k + 1 < n; ++k)
            for (int64_t i = k + 1; i < n; ++i) {
                *w++ = m.re(i, k);
                *w++ = m.im(i, k);
            }
    }
    // Column k's multipliers follow the k (2n - k - 1) / 2 of the columns
    // before it.
    auto multipliers = [&](int64_t k) { return lower + uint64_t(k) * uint64_t(2 * n - k - 1); };
    auto col_re = [&](int64_t j) { return pack + uint64_t(j) * (2 * R); };
    vec lane[V];
    for (int v = 0; v < V; ++v)
        for (int s = 0; s < W; ++s)
            lane[v][s] = double(v * W + s);

    for (int64_t i0 = 0; i0 < n; i0 += R) {
        const int64_t rows = std::min(R, n - i0);
        std::memset(pack, 0, size_t(i0) * 2 * R * sizeof(double));
        // The inverse of U.
        for (int64_t j = i0; j < n; ++j) {
            vec xr[V], xi[V];
            for (int v = 0; v < V; ++v)
                xr[v] = xi[v] = vec{};
            int64_t k = i0;
            // Row i0 + s joins at step i0 + s.
            for (const int64_t e = std::min(j, i0 + R - 1); k < e; ++k) {
                const double ur = m.re(k, j), ui = m.im(k, j);
                if (ur == 0.0 && ui == 0.0)
                    continue;
                const double *pr = col_re(k), *pi = pr + R;
                const vec last = vec{} + double(k - i0);
                for (int v = 0; v < V; ++v) {
                    vec ar, ai;
                    lanes_load(ar, pr + v * W);
                    lanes_load(ai, pi + v * W);
                    const vec yr = (ur * ar - ui * ai) + xr[v], yi = (ur * ai + ui * ar) + xi[v];
                    const auto joined = lane[v] <= last;
                    xr[v] = joined ? yr : xr[v];
                    xi[v] = joined ? yi : xi[v];
                }
            }
            for (; k < j; ++k) {
                const double ur = m.re(k, j), ui = m.im(k, j);
                if (ur == 0.0 && ui == 0.0)
                    continue;
                accumulate<W, V>(xr, xi, ur, ui, col_re(k), col_re(k) + R);
            }
            const double fr = -d_re[j], fi = -d_im[j];
            double *pr = col_re(j), *pi = pr + R;
            for (int v = 0; v < V; ++v) {
                lanes_store(pr + v * W, fr * xr[v] - fi * xi[v]);
                lanes_store(pi + v * W, fr * xi[v] + fi * xr[v]);
            }
            if (j < i0 + R) {
                pr[j - i0] = d_re[j];
                pi[j - i0] = d_im[j];
                for (int64_t s = j - i0 + 1; s < R; ++s)
                    pr[s] = pi[s] = 0.0;
            }
        }
        // The product with the inverse of L.
        for (int64_t k = n - 2; k >= 0; --k) {
            double *pr = col_re(k), *pi = pr + R;
            vec xr[V], xi[V];
            for (int v = 0; v < V; ++v) {
                lanes_load(xr[v], pr + v * W);
                lanes_load(xi[v], pi + v * W);
            }
            const double *w = multipliers(k);
            for (int64_t j = k + 1; j < n; ++j, w += 2) {
                const double ur = w[0], ui = w[1];
                if (ur == 0.0 && ui == 0.0)
                    continue;
                accumulate<W, V>(xr, xi, ur, ui, col_re(j), col_re(j) + R);
            }
            for (int v = 0; v < V; ++v) {
                lanes_store(pr + v * W, xr[v]);
                lanes_store(pi + v * W, xi[v]);
            }
            const int64_t l = pivots[k];
            if (l != k)
                std::swap_ranges(pr, pr + 2 * R, col_re(l));
        }
        for (int64_t j = 0; j < n; ++j) {
            std::memcpy(&m.re(i0, j), col_re(j), size_t(rows) * sizeof(double));
            std::memcpy(&m.im(i0, j), col_re(j) + R, size_t(rows) * sizeof(double));
        }
    }
    return true;
}

template <int W>
LANES_INLINE void invert_w(const columns &m, const int64_t *pivots, double *work, bool blocked) {
    if (!blocked || !invert_blocked<W>(m, pivots))
        invert_plain<W>(m, pivots, work);
}

#if LANES_WIDE
LANES_TARGET_8 int64_t factor_8(const columns &m, int64_t *pivots, int64_t panel) {
    return factor_blocked<8>(m, pivots, panel);
}
LANES_TARGET_4 int64_t factor_4(const columns &m, int64_t *pivots, int64_t panel) {
    return factor_blocked<4>(m, pivots, panel);
}
LANES_TARGET_8 void invert_8(const columns &m, const int64_t *pivots, double *work, bool blocked) {
    invert_w<8>(m, pivots, work, blocked);
}
LANES_TARGET_4 void invert_4(const columns &m, const int64_t *pivots, double *work, bool blocked) {
    invert_w<4>(m, pivots, work, blocked);
}
#endif
int64_t factor_2(const columns &m, int64_t *pivots, int64_t panel) { return factor_blocked<2>(m, pivots, panel); }
void invert_2(const columns &m, const int64_t *pivots, double *work, bool blocked) {
    invert_w<2>(m, pivots, work, blocked);
}

}  // namespace

int64_t cplx_factor_columns(double *a, int64_t n, int64_t *pivots, int lanes, int64_t panel) {
    const columns m{a, n, uint64_t(n) * uint64_t(n)};
    for (int64_t i = 0; i < n; ++i)
        pivots[i] = 0;
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return factor_8(m, pivots, panel);
    if (lanes >= 4)
        return factor_4(m, pivots, panel);
#endif
    return factor_2(m, pivots, panel);
}

void cplx_invert_columns(double *a, int64_t n, const int64_t *pivots, double *work, int lanes, bool blocked) {
    const columns m{a, n, uint64_t(n) * uint64_t(n)};
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return invert_8(m, pivots, work, blocked);
    if (lanes >= 4)
        return invert_4(m, pivots, work, blocked);
#endif
    invert_2(m, pivots, work, blocked);
}
