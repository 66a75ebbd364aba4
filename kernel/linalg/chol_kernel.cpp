// The engine's own row-oriented Cholesky factorisation, blocked: every
// element of L is its own running sum over k taken in increasing order, as
// the plain loop forms it, so tiles, SIMD lanes and the order in which
// independent elements are computed change no bit. Built for AVX2 (without
// FMA: a fused multiply-add would round differently) and for the baseline
// instruction set, chosen once by what the processor offers.
#include <cmath>
#include <cstring>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "kernel/platform/platform.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
// The same for loads at any double's address.
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));

#define CHOL_INLINE inline __attribute__((always_inline))

// Rows of L in one tile and columns of one strip (two vectors of four).
constexpr int64_t TILE_ROWS = 4;
constexpr int64_t STRIP = 8;
// Rows of a panel (a multiple of the tile and the strip).
constexpr int64_t PANEL_ROWS = 64;

// Eight finished rows of L from j0 packed as a strip: L[j0 + q][k] at
// k * 8 + q for k < j0, so that the strip's eight columns at one k are
// adjacent and the strip is read front to back.
void pack_strip(const double *l, int64_t n, int64_t j0, double *s) {
    for (int64_t k = 0; k < j0; ++k)
        for (int64_t q = 0; q < STRIP; ++q)
            s[k * STRIP + q] = l[(j0 + q) * n + k];
}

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

// Sums over k < j0 of L[i][k] L[j][k] for the four rows from i0 and the
// strip's eight columns, one lane per element.
CHOL_INLINE void strip_sums4(const double *l, const double *s, int64_t n, int64_t i0, int64_t j0, double *out) {
    const double *r0 = l + i0 * n, *r1 = r0 + n, *r2 = r1 + n, *r3 = r2 + n;
    v4d a00 = {0.0, 0.0, 0.0, 0.0}, a01 = a00, a10 = a00, a11 = a00, a20 = a00, a21 = a00, a30 = a00, a31 = a00;
    for (int64_t k = 0; k < j0; ++k) {
        const v4d b0 = *reinterpret_cast<const v4u *>(s + k * STRIP);
        const v4d b1 = *reinterpret_cast<const v4u *>(s + k * STRIP + 4);
        const v4d x0 = {r0[k], r0[k], r0[k], r0[k]}, x1 = {r1[k], r1[k], r1[k], r1[k]};
        const v4d x2 = {r2[k], r2[k], r2[k], r2[k]}, x3 = {r3[k], r3[k], r3[k], r3[k]};
        a00 = a00 + b0 * x0;
        a01 = a01 + b1 * x0;
        a10 = a10 + b0 * x1;
        a11 = a11 + b1 * x1;
        a20 = a20 + b0 * x2;
        a21 = a21 + b1 * x2;
        a30 = a30 + b0 * x3;
        a31 = a31 + b1 * x3;
    }
    std::memcpy(out, &a00, sizeof a00);
    std::memcpy(out + 4, &a01, sizeof a01);
    std::memcpy(out + 8, &a10, sizeof a10);
    std::memcpy(out + 12, &a11, sizeof a11);
    std::memcpy(out + 16, &a20, sizeof a20);
    std::memcpy(out + 20, &a21, sizeof a21);
    std::memcpy(out + 24, &a30, sizeof a30);
    std::memcpy(out + 28, &a31, sizeof a31);
}

CHOL_INLINE void strip_sums1(const double *l, const double *s, int64_t n, int64_t i, int64_t j0, double *out) {
    const double *r0 = l + i * n;
    v4d a00 = {0.0, 0.0, 0.0, 0.0}, a01 = a00;
    for (int64_t k = 0; k < j0; ++k) {
        const v4d x0 = {r0[k], r0[k], r0[k], r0[k]};
        a00 = a00 + *reinterpret_cast<const v4u *>(s + k * STRIP) * x0;
        a01 = a01 + *reinterpret_cast<const v4u *>(s + k * STRIP + 4) * x0;
    }
    std::memcpy(out, &a00, sizeof a00);
    std::memcpy(out + 4, &a01, sizeof a01);
}

// Elements (i, j) of L for `rows` rows from i0 and the strip's eight
// columns from j0 (packed in s): lanes first, then each element's remaining
// products, in column order within each row.
CHOL_INLINE void strip_tile(const double *a, double *l, const double *s, int64_t n, int64_t i0, int64_t rows,
                            int64_t j0) {
    double sums[TILE_ROWS * STRIP];
    if (rows == TILE_ROWS)
        strip_sums4(l, s, n, i0, j0, sums);
    else
        for (int64_t r = 0; r < rows; ++r)
            strip_sums1(l, s, n, i0 + r, j0, sums + r * STRIP);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = j0; j < j0 + STRIP; ++j)
            l[(i0 + r) * n + j] = finish_element(a, l, n, i0 + r, j, j0, sums[r * STRIP + (j - j0)]);
}

// The factorisation proper; scratch holds (PANEL_ROWS + STRIP) n doubles,
// or is null for the plain loop. Returns 0 or 1 as chol_factor_lower does.
// Rows go in panels: each strip left of a panel depends only on rows
// already finished, so it is packed once and runs over the whole panel
// while it stays in cache; the strips inside the panel are packed as their
// rows finish, and the rest of each row tile follows element by element.
CHOL_INLINE int factor(const double *a, double *l, double *scratch, int64_t n, double tol, chol_rule rule,
                       double *det) {
    // No scratch (the plain loop) means no strips: no pointer into it either.
    double *outer_strip = scratch != nullptr ? scratch + PANEL_ROWS * n : nullptr;
    double product = 1.0;
    for (int64_t p0 = 0; p0 < n; p0 += PANEL_ROWS) {
        const int64_t p1 = n - p0 < PANEL_ROWS ? n : p0 + PANEL_ROWS;
        // The panel's own strips: the k-th from p0 at scratch + k 8 n.
        auto inner = [&](int64_t j0) { return scratch + (j0 - p0) * n; };
        int64_t outer = 0;
        for (; scratch != nullptr && outer + STRIP <= p0; outer += STRIP) {
            pack_strip(l, n, outer, outer_strip);
            for (int64_t i0 = p0; i0 < p1; i0 += TILE_ROWS)
                strip_tile(a, l, outer_strip, n, i0, p1 - i0 < TILE_ROWS ? p1 - i0 : TILE_ROWS, outer);
        }
        for (int64_t i0 = p0; i0 < p1; i0 += TILE_ROWS) {
            const int64_t rows = p1 - i0 < TILE_ROWS ? p1 - i0 : TILE_ROWS;
            int64_t done = outer;
            for (; scratch != nullptr && done + STRIP <= i0; done += STRIP)
                strip_tile(a, l, inner(done), n, i0, rows, done);
            for (int64_t i = i0; i < i0 + rows; ++i) {
                for (int64_t j = done; j < i; ++j)
                    l[i * n + j] = finish_element(a, l, n, i, j, 0, 0.0);
                const double d = pivot_square(a, l, n, i);
                if (d < tol || (rule == CHOL_DEFINITE && !(d > 0.0)))
                    return 1;
                l[i * n + i] = std::sqrt(d);
                product = product * d;
                if (scratch != nullptr && (i + 1) % STRIP == 0)
                    pack_strip(l, n, i + 1 - STRIP, inner(i + 1 - STRIP));
            }
        }
    }
    *det = product;
    return 0;
}

__attribute__((target("avx2"))) int factor_avx2(const double *a, double *l, double *scratch, int64_t n, double tol,
                                                chol_rule rule, double *det) {
    return factor(a, l, scratch, n, tol, rule, det);
}

int factor_baseline(const double *a, double *l, double *scratch, int64_t n, double tol, chol_rule rule,
                    double *det) {
    return factor(a, l, scratch, n, tol, rule, det);
}

}  // namespace

int chol_factor_blocked(double *a, int64_t n, double tol, chol_rule rule, double *det, bool avx2) {
    // Below two strips no strip is ever read; without memory for them the
    // plain loop gives the same bits.
    double *scratch = n >= 2 * STRIP ? static_cast<double *>(plat_malloc(size_t(PANEL_ROWS + STRIP) * size_t(n) *
                                                                         sizeof(double)))
                                     : nullptr;
    const bool have_avx2 = widest_lanes() >= 4;
    // a doubles as L: element (i, j) of A is read only before L[i][j] is
    // written.
    const int r = avx2 && have_avx2 ? factor_avx2(a, a, scratch, n, tol, rule, det)
                                    : factor_baseline(a, a, scratch, n, tol, rule, det);
    plat_free(scratch);
    return r;
}

namespace {

int factor_recorded(exec_state *es, double *a, int64_t n, chol_rule rule) {
    double det = 0.0;
    if (chol_factor_blocked(a, n, es->chol_tol, rule, &det, true) != 0)
        return 1;
    es->det_is_complex = 0;
    es->det_re = det;
    return 0;
}

}  // namespace

int chol_factor_lower(exec_state *es, double *a, int64_t n) {
    if (n == 1) {
        // One element is tested for a missing value only: a negative one
        // gives NaN, a zero an infinite solution.
        es->det_is_complex = 0;
        es->det_re = a[0];
        if (is_missing_value(a[0]))
            return 1;
        a[0] = std::sqrt(a[0]);
        return 0;
    }
    return factor_recorded(es, a, n, CHOL_BELOW_TOL);
}

int chol_factor_definite(exec_state *es, double *a, int64_t n) { return factor_recorded(es, a, n, CHOL_DEFINITE); }
