// The determinant's elimination (LINPACK's order on row-major storage, the
// pivot searched along the row) in panels of pivot rows, vectorised across
// independent elements: every element still takes every step's update, one
// product and one sum, in step order, so the bits are those of the
// step-by-step loops.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// The widest panel the position tables below hold.
constexpr int64_t DET_PANEL_MAX = 128;
// Column strips fetched ahead in the block update.
constexpr int64_t DET_AHEAD = 4;

// Step k of the elimination on a later row: the pivot's column exchange,
// then the row's multiple of pivot row k added.
template <int W>
LANES_INLINE void det_step(double *row, const double *pivot_row, int64_t k, int64_t p, int64_t n) {
    if (p != k)
        std::swap(row[p], row[k]);
    lanes_update<W>(row + k + 1, pivot_row + k + 1, row[k], n - k - 1);
}

// Row k's pivot (the first of largest magnitude after its earlier steps),
// exchange and scaling by -1/pivot; false when the pivot is at most tol.
template <int W>
LANES_INLINE bool det_pivot_row(double *row, int64_t k, int64_t n, double tol, int64_t *pivot) {
    using vec = typename lanes<W>::vec;
    int64_t p = k;
    double big = std::fabs(row[k]);
    for (int64_t c = k + 1; c < n; ++c)
        if (std::fabs(row[c]) > big) {
            big = std::fabs(row[c]);
            p = c;
        }
    *pivot = p;
    if (big <= tol)
        return false;
    std::swap(row[p], row[k]);
    const double t = -1.0 / row[k];
    if (std::isinf(t)) {
        // A pivot so small that its reciprocal overflows (a subnormal): the
        // scaled row's zeros would become NaNs and lose the determinant.
        // Divided instead, each element is at most 1 in magnitude, since the
        // pivot is the row's largest.
        for (int64_t c = k + 1; c < n; ++c)
            row[c] = row[c] / -row[k];
        return true;
    }
    int64_t c = k + 1;
    for (; c + W <= n; c += W) {
        vec x;
        std::memcpy(&x, row + c, sizeof x);
        x = x * t;
        std::memcpy(row + c, &x, sizeof x);
    }
    for (; c < n; ++c)
        row[c] = row[c] * t;
    return true;
}

// A panel's update of the block rows [r, r + MR) x columns [c, c + NV W):
// each element takes the panel's steps in order, x = x + f u.
template <int W, int MR, int NV>
LANES_INLINE void det_tile(double *a, int64_t n, int64_t r, int64_t c, int64_t k0, int64_t k1) {
    using vec = typename lanes<W>::vec;
    vec acc[MR][NV];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            lanes_load(acc[i][v], a + (r + i) * n + c + v * W);
    // The rows' strips a few ahead are fetched while this one is worked:
    // without it the narrower widths wait on every strip's first load.
    if (c + DET_AHEAD * NV * W < n) {
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i)
            __builtin_prefetch(a + (r + i) * n + c + DET_AHEAD * NV * W, 1);
    }
    lanes_tile_products<W, MR, NV>(acc, a, n, r, c, k0, k1);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            lanes_store(a + (r + i) * n + c + v * W, acc[i][v]);
}

// The panel's update of rows [r0, r0 + rows) on columns [k1, n), column
// strips outside so that a strip of the pivot rows serves every row.
template <int W, int MR, int NV>
LANES_INLINE void det_rows_update(double *a, int64_t n, int64_t r0, int64_t rows, int64_t k0, int64_t k1) {
    int64_t c = k1;
    for (; c + NV * W <= n; c += NV * W) {
        int64_t i = 0;
        for (; i + MR <= rows; i += MR)
            det_tile<W, MR, NV>(a, n, r0 + i, c, k0, k1);
        for (; i < rows; ++i)
            det_tile<W, 1, NV>(a, n, r0 + i, c, k0, k1);
    }
    for (; c + W <= n; c += W) {
        int64_t i = 0;
        for (; i + MR <= rows; i += MR)
            det_tile<W, MR, 1>(a, n, r0 + i, c, k0, k1);
        for (; i < rows; ++i)
            det_tile<W, 1, 1>(a, n, r0 + i, c, k0, k1);
    }
    for (; c < n; ++c)
        for (int64_t i = r0; i < r0 + rows; ++i) {
            double x = a[i * n + c];
            for (int64_t j = k0; j < k1; ++j)
                x = x + a[i * n + j] * a[j * n + c];
            a[i * n + c] = x;
        }
}

// Rows per group of the later rows' panel work (the rows share the column
// strips of the pivot rows while they are in cache).
template <int W>
constexpr int64_t det_group_rows() {
    return 4 * W;
}

// The plain step-by-step elimination: the fallback without scratch memory.
template <int W>
LANES_INLINE int64_t det_eliminate_plain(double *a, int64_t *pivots, int64_t n, double tol) {
    for (int64_t k = 0; k < n - 1; ++k) {
        double *row = a + k * n;
        if (!det_pivot_row<W>(row, k, n, tol, &pivots[k]))
            return k + 1;
        for (int64_t r = k + 1; r < n; ++r)
            det_step<W>(a + r * n, row, k, pivots[k], n);
    }
    pivots[n - 1] = n - 1;
    return std::fabs(a[n * n - 1]) <= tol ? n : 0;
}

// The followed positions of V blocks of W later rows through the panel's
// steps (t[b]: npos vectors, lane s for row s of block b): step l first
// exchanges position l with its partner, then adds f u_l[pos[m]] to every
// later position m, f the value at l. Two steps share one pass over the
// positions, each element still taking step l before step l + 1: step
// l + 1's partner q takes step l before its exchange, and in the pass only
// step l + 1. Two blocks at a time halve the loads of u and pos on the
// narrower widths.
template <int W, int V>
LANES_INLINE void det_follow(double *const *t, const double *a, int64_t n, int64_t k0, int64_t width, int64_t npos,
                             const int64_t *pos, const int64_t *partner) {
    using vec = typename lanes<W>::vec;
    auto at = [&](int b, int64_t m) { return t[b] + m * W; };
    auto exchange = [&](int b, int64_t l, int64_t q) {
        if (q != l)
            for (int64_t s = 0; s < W; ++s)
                std::swap(at(b, q)[s], at(b, l)[s]);
    };
    auto add = [&](int b, int64_t m, const vec &f, double u) {
        vec x;
        lanes_load(x, at(b, m));
        x = x + f * u;
        lanes_store(at(b, m), x);
    };
    int64_t l = 0;
    for (; l + 1 < width; l += 2) {
        const int64_t q = partner[l], q2 = partner[l + 1];
        const double *u = a + (k0 + l) * n, *u2 = a + (k0 + l + 1) * n;
        vec f[V], f2[V];
        for (int b = 0; b < V; ++b) {
            exchange(b, l, q);
            lanes_load(f[b], at(b, l));
            add(b, l + 1, f[b], u[pos[l + 1]]);
            if (q2 != l + 1)
                add(b, q2, f[b], u[pos[q2]]);
            exchange(b, l + 1, q2);
            lanes_load(f2[b], at(b, l + 1));
        }
        auto both = [&](int64_t m0, int64_t m1) {
            for (int64_t m = m0; m < m1; ++m) {
                const double um = u[pos[m]], um2 = u2[pos[m]];
#pragma GCC unroll 2
                for (int b = 0; b < V; ++b) {
                    vec x;
                    lanes_load(x, at(b, m));
                    x = x + f[b] * um;
                    x = x + f2[b] * um2;
                    lanes_store(at(b, m), x);
                }
            }
        };
        if (q2 > l + 1) {
            both(l + 2, q2);
            for (int b = 0; b < V; ++b)
                add(b, q2, f2[b], u2[pos[q2]]);
            both(q2 + 1, npos);
        } else {
            both(l + 2, npos);
        }
    }
    if (l < width) {
        const int64_t q = partner[l];
        const double *u = a + (k0 + l) * n;
        vec f[V];
        for (int b = 0; b < V; ++b) {
            exchange(b, l, q);
            lanes_load(f[b], at(b, l));
        }
        for (int64_t m = l + 1; m < npos; ++m)
            for (int b = 0; b < V; ++b)
                add(b, m, f[b], u[pos[m]]);
    }
}

// The elimination in panels of pivot rows k0 .. k1 - 1. The panel's own
// rows take their earlier panel steps one by one. A later row's steps
// touch, beyond the plain updates, only the panel's columns and the
// columns its pivots exchange with them (the positions pos): those are
// followed exactly, W rows at a time in a transposed copy, and give the
// multipliers in the panel's columns. Every other later column then takes
// the panel's updates as a block product, element by element in step
// order; the exchanged columns get their followed values back after it.
template <int W>
LANES_INLINE int64_t det_eliminate_w(double *a, int64_t *pivots, int64_t n, double tol, int64_t panel) {
    constexpr int64_t GROUP = det_group_rows<W>();
    constexpr int MR = 4, NV = W == 8 ? 4 : 2;
    if (panel > DET_PANEL_MAX)
        panel = DET_PANEL_MAX;
    if (panel < 2)
        return det_eliminate_plain<W>(a, pivots, n, tol);
    // Per group: the transposed copies (2 panel x GROUP) and the followed
    // values of the exchanged columns (GROUP x panel).
    pack_buffer scratch{uint64_t(3 * panel * GROUP)};
    if (scratch.data() == nullptr)
        return det_eliminate_plain<W>(a, pivots, n, tol);
    double *const copies = scratch.data();
    double *const kept = copies + 2 * panel * GROUP;
    int64_t pos[2 * DET_PANEL_MAX], partner[DET_PANEL_MAX];

    for (int64_t k0 = 0; k0 < n - 1; k0 += panel) {
        const int64_t k1 = std::min(k0 + panel, n - 1), width = k1 - k0;
        for (int64_t k = k0; k < k1; ++k) {
            double *row = a + k * n;
            for (int64_t j = k0; j < k; ++j)
                det_step<W>(row, a + j * n, j, pivots[j], n);
            if (!det_pivot_row<W>(row, k, n, tol, &pivots[k]))
                return k + 1;
        }
        // The followed positions: the panel's columns, then its pivot
        // columns beyond them.
        const int64_t npos = linalg_panel_positions(pivots, k0, k1, nullptr, pos, partner);
        const int64_t outside = npos - width;

        for (int64_t r0 = k1; r0 < n; r0 += GROUP) {
            const int64_t rows = std::min(GROUP, n - r0);
            for (int64_t g = 0; g < rows; g += 2 * W) {
                const int blocks = rows - g > W ? 2 : 1;
                double *t[2];
                for (int b = 0; b < blocks; ++b) {
                    const int64_t first = g + b * W, lanes = std::min<int64_t>(W, rows - first);
                    t[b] = copies + (first / W) * (2 * panel * W);
                    for (int64_t l = 0; l < npos; ++l)
                        for (int64_t s = 0; s < W; ++s)
                            t[b][l * W + s] = s < lanes ? a[(r0 + first + s) * n + pos[l]] : 0.0;
                }
                if (blocks == 2)
                    det_follow<W, 2>(t, a, n, k0, width, npos, pos, partner);
                else
                    det_follow<W, 1>(t, a, n, k0, width, npos, pos, partner);
                for (int b = 0; b < blocks; ++b) {
                    const int64_t first = g + b * W, lanes = std::min<int64_t>(W, rows - first);
                    for (int64_t s = 0; s < lanes; ++s) {
                        double *row = a + (r0 + first + s) * n;
                        for (int64_t l = 0; l < width; ++l)
                            row[k0 + l] = t[b][l * W + s];
                        for (int64_t l = width; l < npos; ++l)
                            kept[(first + s) * panel + (l - width)] = t[b][l * W + s];
                    }
                }
            }
            det_rows_update<W, MR, NV>(a, n, r0, rows, k0, k1);
            for (int64_t i = 0; i < rows; ++i)
                for (int64_t l = 0; l < outside; ++l)
                    a[(r0 + i) * n + pos[width + l]] = kept[i * panel + l];
        }
    }
    pivots[n - 1] = n - 1;
    return std::fabs(a[n * n - 1]) <= tol ? n : 0;
}

#if LANES_WIDE
LANES_TARGET_8 int64_t det_eliminate_8(double *a, int64_t *pivots, int64_t n, double tol, int64_t panel) {
    return det_eliminate_w<8>(a, pivots, n, tol, panel);
}
LANES_TARGET_4 int64_t det_eliminate_4(double *a, int64_t *pivots, int64_t n, double tol, int64_t panel) {
    return det_eliminate_w<4>(a, pivots, n, tol, panel);
}
#endif
int64_t det_eliminate_2(double *a, int64_t *pivots, int64_t n, double tol, int64_t panel) {
    return det_eliminate_w<2>(a, pivots, n, tol, panel);
}

}  // namespace

int64_t linalg_panel_positions(const int64_t *pivots, int64_t k0, int64_t k1, const bool *skipped, int64_t *pos,
                               int64_t *partner) {
    const int64_t width = k1 - k0;
    int64_t npos = width;
    for (int64_t l = 0; l < width; ++l)
        pos[l] = k0 + l;
    for (int64_t l = 0; l < width; ++l) {
        const bool skip = skipped != nullptr && skipped[l];
        const int64_t p = pivots[k0 + l];
        if (skip || p < k1) {
            partner[l] = skip ? l : p - k0;
            continue;
        }
        int64_t q = width;
        while (q < npos && pos[q] != p)
            ++q;
        if (q == npos)
            pos[npos++] = p;
        partner[l] = q;
    }
    return npos;
}

int64_t det_eliminate(double *a, int64_t *pivots, int64_t n, double tol, int lanes, int64_t panel) {
    if (n == 1) {
        pivots[0] = 0;
        return 0;
    }
    lanes = std::min(lanes, widest_lanes());
#if LANES_WIDE
    if (lanes >= 8)
        return det_eliminate_8(a, pivots, n, tol, panel);
    if (lanes >= 4)
        return det_eliminate_4(a, pivots, n, tol, panel);
#endif
    return det_eliminate_2(a, pivots, n, tol, panel);
}
