// The engine's own row-oriented Cholesky factorisation, blocked: every
// element of L is its own running sum over k taken in increasing order, as
// the plain loop forms it, so tiles, SIMD lanes and the order in which
// independent elements are computed change no bit. Built for AVX2 (without
// FMA: a fused multiply-add would round differently) and for the baseline
// instruction set, chosen once by what the processor offers.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/platform/platform.h"

namespace {

typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));

#define CHOL_INLINE inline __attribute__((always_inline))

// Rows of L in one tile and columns of one strip (two vectors of four).
constexpr int64_t TILE_ROWS = 4;
constexpr int64_t STRIP = 8;

// Element (i, j) of L below the diagonal from its sum s over k < j0 (0.0
// when j0 is 0): the products of k = j0 .. j - 1 follow in order.
CHOL_INLINE double finish_element(const double *a, const double *l, int64_t n, int64_t i, int64_t j, int64_t j0,
                                  double s) {
    const double *li = l + i * n, *lj = l + j * n;
    for (int64_t k = j0; k < j; ++k)
        s = s + lj[k] * li[k];
    return (a[i * n + j] - s) / lj[j];
}

// Row i's pivot square from its elements left of the diagonal.
CHOL_INLINE double pivot_square(const double *a, const double *l, int64_t n, int64_t i) {
    const double *li = l + i * n;
    double s = 0.0;
    for (int64_t k = 0; k < i; ++k)
        s = s + li[k] * li[k];
    return a[i * n + i] - s;
}

// Sums over k < j0 of L[i][k] L[j][k] for `rows` rows from i0 and the eight
// columns from j0, lane by lane; lt holds L transposed (lt[k n + j] =
// L[j][k]) so that one load gives a strip's eight columns at one k.
template <int R>
CHOL_INLINE void strip_sums(const double *l, const double *lt, int64_t n, int64_t i0, int64_t j0, double *out) {
    v4u acc[R][2];
    for (int r = 0; r < R; ++r)
        acc[r][0] = acc[r][1] = v4u{0.0, 0.0, 0.0, 0.0};
    for (int64_t k = 0; k < j0; ++k) {
        const v4u b0 = *reinterpret_cast<const v4u *>(lt + k * n + j0);
        const v4u b1 = *reinterpret_cast<const v4u *>(lt + k * n + j0 + 4);
        for (int r = 0; r < R; ++r) {
            const double x = l[(i0 + r) * n + k];
            const v4u xv = {x, x, x, x};
            acc[r][0] = acc[r][0] + b0 * xv;
            acc[r][1] = acc[r][1] + b1 * xv;
        }
    }
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < 2; ++v)
            for (int q = 0; q < 4; ++q)
                out[r * STRIP + v * 4 + q] = acc[r][v][q];
}

// The factorisation proper; lt is n x n scratch, or null for the plain
// loop. Returns 0 or 1 as chol_factor_lower does.
CHOL_INLINE int factor(const double *a, double *l, double *lt, int64_t n, double tol, double *det) {
    double product = 1.0;
    for (int64_t i0 = 0; i0 < n; i0 += TILE_ROWS) {
        const int64_t rows = n - i0 < TILE_ROWS ? n - i0 : TILE_ROWS;
        // Strips wholly left of the tile: lanes first, then each element's
        // remaining products, in column order within each row.
        int64_t done = 0;
        if (lt != nullptr) {
            double sums[TILE_ROWS * STRIP];
            for (; done + STRIP <= i0; done += STRIP) {
                if (rows == TILE_ROWS)
                    strip_sums<TILE_ROWS>(l, lt, n, i0, done, sums);
                else
                    for (int64_t r = 0; r < rows; ++r)
                        strip_sums<1>(l, lt, n, i0 + r, done, sums + r * STRIP);
                for (int64_t r = 0; r < rows; ++r)
                    for (int64_t j = done; j < done + STRIP; ++j) {
                        const double v = finish_element(a, l, n, i0 + r, j, done, sums[r * STRIP + (j - done)]);
                        l[(i0 + r) * n + j] = v;
                        lt[j * n + i0 + r] = v;
                    }
            }
        }
        // The rest of each row, element by element, then its pivot.
        for (int64_t i = i0; i < i0 + rows; ++i) {
            for (int64_t j = done; j < i; ++j) {
                const double v = finish_element(a, l, n, i, j, 0, 0.0);
                l[i * n + j] = v;
                if (lt != nullptr)
                    lt[j * n + i] = v;
            }
            const double d = pivot_square(a, l, n, i);
            // Not positive or NaN fails whatever the tolerance.
            if (!(d > 0.0) || d < tol)
                return 1;
            l[i * n + i] = std::sqrt(d);
            if (lt != nullptr)
                lt[i * n + i] = l[i * n + i];
            product = product * d;
        }
    }
    *det = product;
    return 0;
}

__attribute__((target("avx2"))) int factor_avx2(const double *a, double *l, double *lt, int64_t n, double tol,
                                                double *det) {
    return factor(a, l, lt, n, tol, det);
}

int factor_baseline(const double *a, double *l, double *lt, int64_t n, double tol, double *det) {
    return factor(a, l, lt, n, tol, det);
}

}  // namespace

int chol_factor_blocked(double *a, int64_t n, double tol, double *det, bool avx2) {
    // The strips read L transposed; below two strips they never run.
    double *lt = n >= 2 * STRIP ? static_cast<double *>(plat_malloc(size_t(n) * size_t(n) * sizeof(double))) : nullptr;
    static const bool have_avx2 = __builtin_cpu_supports("avx2");
    // a doubles as L: element (i, j) of A is read only before L[i][j] is
    // written.
    const int r = avx2 && have_avx2 ? factor_avx2(a, a, lt, n, tol, det) : factor_baseline(a, a, lt, n, tol, det);
    plat_free(lt);
    return r;
}

int chol_factor_lower(exec_state *es, double *a, int64_t n) {
    double det = 0.0;
    if (chol_factor_blocked(a, n, es->chol_tol, &det, true) != 0)
        return 1;
    es->det_is_complex = 0;
    es->det_re = det;
    return 0;
}
