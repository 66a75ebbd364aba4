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
    using vec = typename lanes<W>::vec;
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
            for (int64_t g = 0; g < rows; g += W) {
                const int64_t lanes = std::min<int64_t>(W, rows - g);
                double *t = copies + (g / W) * (2 * panel * W);
                for (int64_t l = 0; l < npos; ++l)
                    for (int64_t s = 0; s < W; ++s)
                        t[l * W + s] = s < lanes ? a[(r0 + g + s) * n + pos[l]] : 0.0;
                for (int64_t l = 0; l < width; ++l) {
                    const int64_t q = partner[l];
                    if (q != l)
                        for (int64_t s = 0; s < W; ++s)
                            std::swap(t[q * W + s], t[l * W + s]);
                    vec f;
                    std::memcpy(&f, t + l * W, sizeof f);
                    const double *u = a + (k0 + l) * n;
                    for (int64_t m = l + 1; m < npos; ++m) {
                        vec x;
                        std::memcpy(&x, t + m * W, sizeof x);
                        x = x + f * u[pos[m]];
                        std::memcpy(t + m * W, &x, sizeof x);
                    }
                }
                for (int64_t s = 0; s < lanes; ++s) {
                    double *row = a + (r0 + g + s) * n;
                    for (int64_t l = 0; l < width; ++l)
                        row[k0 + l] = t[l * W + s];
                    for (int64_t l = width; l < npos; ++l)
                        kept[(g + s) * panel + (l - width)] = t[l * W + s];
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
