// What the singular value kernels share with their vector passes
// (svd_lanes.cpp): the passes over the real kernel's column-major blocks
// and the complex kernel's split row-major planes, one table per vector
// width, and the record of the QR iteration's column operations.
// Indices are 0-based; every pass gives each element the operations of the
// published loops, in their order, and only the order in which independent
// elements are taken differs.
#pragma once

#include <cstdint>

// The QR iteration's operations on the columns of u or v, kept until a
// block of them is applied a few rows at a time (every row of u and v
// takes the same operations, independently of the others). A segment is
// four words: kind, rotation count, column a, column b.
//   SVD_CHAIN     rotations of columns (a + k, a + k + 1), k = 0 .. count-1
//   SVD_FAN_DOWN  rotations of columns (a - k, b)
//   SVD_FAN_UP    rotations of columns (a + k, b)
//   SVD_NEGATE    column a multiplied by -1
//   SVD_SWAP      columns a and b exchanged
//   SVD_NEGATE_SPLIT  complex column a multiplied by (-1, 0) as cplx_scale
//                 does it: re = -1 re - 0 im, im = -1 im + 0 re
// Each rotation takes the next (c, s) of `pairs`: x = c x + s y and
// y = c y - s x for its first column x and second column y.
enum : int64_t { SVD_CHAIN, SVD_FAN_DOWN, SVD_FAN_UP, SVD_NEGATE, SVD_SWAP, SVD_NEGATE_SPLIT };
// `plan` (3 max_segments words) is the replay's own.
struct svd_column_log {
    int64_t *segments = nullptr, *plan = nullptr;
    double *pairs = nullptr;
    int64_t nsegments = 0, npairs = 0, max_segments = 0, max_pairs = 0;
};

struct svd_lane_passes {
    // Rows [r0, r1) of columns [c0, c1) of x. With t: x(i, j) = x(i, j) +
    // t[j] v[i] where t[j] is not 0 (the column transformation's axpy).
    // Then with e: work[i] = the sum from 0, in order of j, of e[j] x(i, j)
    // over the j where e[j] is not 0.
    void (*column_update)(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1, const double *v,
                          const double *t, const double *e, double *work);
    // Rows [r0, r1) of columns [c0, c1) of x. With coef: x(i, j) = x(i, j) +
    // coef[j] work[i] where coef[j] is not 0 (the row transformation). Then
    // with v: t[j] = -(the sum from 0, in order of i, of v[i] x(i, j)) / vdiag.
    void (*row_update)(double *x, int64_t ldx, int64_t r0, int64_t r1, int64_t c0, int64_t c1, const double *work,
                       const double *coef, const double *v, double vdiag, double *t);
    // The orthogonal factor from its stored reflections, as LINPACK builds
    // u and v: column l < reflectors of a holds reflection l's vector in
    // rows l + offset ..; reflection l, where active[l], is applied to the
    // columns j > l, then column l becomes its final form: with
    // negate_vectors and active[l], -1 times the vector below row l (1 added
    // at (l, l), zeros above), otherwise the unit column. Columns from
    // `reflectors` on become unit columns. `panel` holds rows *
    // SVD_PANEL_WIDTH doubles.
    void (*accumulate)(double *a, int64_t lda, int64_t rows, int64_t cols, int64_t reflectors, int64_t offset,
                       const uint8_t *active, bool negate_vectors, double *panel);
    // The logged operations applied to rows [0, rows) of a, a few rows at
    // a time copied into `panel` (SVD_PANEL_WIDTH doubles per column).
    void (*replay)(double *a, int64_t lda, int64_t rows, const svd_column_log &log, double *panel);
    // The same on a split complex matrix of row-major rows of length ld,
    // imaginary parts im_offset further, a few rows at a time packed into
    // `panel` (SVD_SPLIT_PANEL_ROWS doubles per column).
    void (*replay_split)(double *a, int64_t im_offset, int64_t ld, int64_t rows, const svd_column_log &log,
                         double *panel);

    // The complex kernel's steps on split row-major planes (element (i, j)
    // at i ld + j, imaginary parts im_offset further), with split vectors
    // whose imaginary parts lie *_half further: h and g indexed by row,
    // t, e and a by column. Each complex operation is ZSVDC's, with its
    // skip of zero multipliers.
    // Rows [r0, r1) of columns [c0, c1): with t, x(i, j) + t[j] h[i]; then
    // with e, work[i] = the sum from 0, in order of j, of e[j] x(i, j).
    void (*complex_column_update)(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1, int64_t c0,
                                  int64_t c1, const double *h, int64_t h_half, const double *t, const double *e,
                                  int64_t e_half, double *work, int64_t w_half);
    // With a, x(i, j) + a[j] work[i]; then with g, t[j] = -(the sum from 0,
    // in order of i, of conj(g[i]) x(i, j)) / (gdr + i gdi); t has the
    // layout of a.
    void (*complex_row_update)(double *x, int64_t im_offset, int64_t ld, int64_t r0, int64_t r1, int64_t c0,
                               int64_t c1, const double *work, int64_t w_half, const double *a, int64_t a_half,
                               const double *g, int64_t g_half, double gdr, double gdi, double *t);
    // accumulate for split planes; panel holds rows * SVD_PANEL_WIDTH
    // doubles and hbuf 4 rows.
    void (*complex_accumulate)(double *a, int64_t im_offset, int64_t ld, int64_t rows, int64_t cols,
                               int64_t reflectors, int64_t offset, const uint8_t *active, bool negate_vectors,
                               double *panel, double *hbuf);
};

// The passes for vectors of `lanes` doubles (2, 4 or 8; no wider than the
// processor takes).
const svd_lane_passes &svd_passes(int lanes);

// Doubles of the panel that `accumulate` works on, per row, and of the
// panel `replay_split` packs rows into, per column.
constexpr int64_t SVD_PANEL_WIDTH = 32, SVD_SPLIT_PANEL_ROWS = 16;

// svd_decompose and svd_decompose_complex with their scratch
// (svd_scratch_words) on the passes of a given width.
void svd_decompose_lanes(double *x, int64_t ldx, int64_t n, int64_t p, double *s, double *e, double *u, int64_t ldu,
                         double *v, int64_t ldv, double *work, int32_t job, int64_t *info, double *scratch, int lanes);
void svd_decompose_complex_lanes(double *x, int64_t n, int64_t p, double *s, double *e, double *u, double *v,
                                 double *work, int32_t job, int64_t *info, double *scratch, int lanes);
