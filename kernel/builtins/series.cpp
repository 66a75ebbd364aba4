// Recursive series (recserar, recsercp), frequency counts (counts,
// countwts), convolution (conv) and the Delaunay triangulation call
// (delaunay), with the real kernels of the first four.
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/builtins/triangulate.h"
#include "kernel/platform/platform.h"

// ---- Kernels -------------------------------------------------------------------

namespace {

// Computes recursive series, frequency counts and convolutions in plain loops over row-major
// arrays, and hands triangulation to delaunay_points. The handlers take their operands from the
// top slots of ctx.stack, check kinds and shapes, and allocate the result before the operands are
// released, because the kernels still read them. The result then goes into the lowest operand
// slot, and the returned index points at it. Complex results hold all real parts first and all
// imaginary parts after them in one block. The fill kernels check no shapes themselves and rely on
// the handlers for that.
void recserar_fill(uint64_t p, uint64_t rows, uint64_t k, double *y, const double *a, const double *x,
                   double *scratch) {
    // The first p rows of y must already hold the starting values, since row t reads rows t-1 down
    // to t-p. Rows are computed in ascending order because later rows read earlier results.
    for (uint64_t t = p; t < rows; ++t) {
        for (uint64_t c = 0; c < k; ++c)
            scratch[c] = 0.0;
        // Row j of a holds the coefficients of lag j+1. With p = 2 and t = 5, j = 0 multiplies row
        // 4 of y and j = 1 multiplies row 3.
        for (uint64_t j = 0; j < p; ++j)
            for (uint64_t c = 0; c < k; ++c)
                scratch[c] = scratch[c] + a[j * k + c] * y[(t - j - 1) * k + c];
        for (uint64_t c = 0; c < k; ++c)
            y[t * k + c] = x[t * k + c] + scratch[c];
    }
}

// Runs y(t) = y(t-1) * x(t) + z(t) separately in each column. A step of k walks the rows of an
// operand, while a step of 0 reads its single row again for each t. For one column with x = 2, 3
// and z = 1, 1, y is 3 and then 3 * 3 + 1 = 10.
void recsercp_fill(const double *x, uint64_t rows, uint64_t k, uint64_t xstep, const double *z, uint64_t zstep,
                   double *y) {
    // Row 0 has no predecessor, so it is the sum of x and z and not a product.
    for (uint64_t c = 0; c < k; ++c)
        y[c] = z[c] + x[c];
    for (uint64_t t = 1; t < rows; ++t)
        for (uint64_t c = 0; c < k; ++c)
            y[t * k + c] = y[(t - 1) * k + c] * x[t * xstep + c] + z[t * zstep + c];
}

// Finds by bisection the index of a cut point that is not below value, or -1 when value lies above
// them all or n is not positive. The n cut points must ascend. Among repeated cut points equal to
// value, it returns whichever one the bisection meets first.
int64_t cut_point_search(double value, const double *v, int64_t n) {
    if (n <= 0)
        return -1;
    int64_t lo = 0, hi = n - 1, mid = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        if (v[mid] > value)
            hi = mid - 1;
        else if (value > v[mid])
            lo = mid + 1;
        else
            return mid;
    }
    // Without an exact hit, the last probe lies next to the place where value belongs. For cuts 1,
    // 3, 5 and value 4 the last probe is 5, which is returned as index 2. For value 2 it is 1, so
    // the next index, 1, is the answer.
    if (v[mid] >= value)
        return mid;
    return mid < n - 1 ? mid + 1 : -1;
}

// Adds one to the bin of the first break point that is not below the element, so bin r covers
// values above v[r-1] up to and including v[r]. Elements above the last break point are counted
// nowhere. The break points must ascend for the bisection to work.
void counts_fill(int32_t limit, const double *x, int64_t nx, const double *v, int64_t nv, double *out) {
    for (int64_t r = 0; r < nv; ++r)
        out[r] = 0.0;
    if (nv < 1)
        return;
    // A missing first break point turns bin 0 into the count of missing elements. It takes no part
    // in the numeric search, which then starts at index 1.
    const int64_t m = is_missing_value(v[0]) ? 1 : 0;
    for (int64_t i = 0; i < nx; ++i) {
        const double e = x[i];
        if (is_missing_value(e)) {
            if (m == 1)
                out[0] += 1.0;
            continue;
        }
        int64_t r = -1;
        // Below the limit a linear scan is used, otherwise bisection. With repeated break points
        // the two may choose different bins: the scan takes the first of them.
        if (nv < limit) {
            for (int64_t j = m; j < nv; ++j)
                if (v[j] >= e) {
                    r = j;
                    break;
                }
        } else {
            // The search sees only the numeric break points, so its index is relative to v + m and
            // has to be shifted back by m. The -1 for no bin must stay unshifted, or it would turn
            // into bin 0 when m is 1.
            r = cut_point_search(e, v + m, nv - m);
            r = r < 0 ? -1 : r + m;
        }
        if (r >= 0)
            out[r] += 1.0;
    }
}

// Computes output element k as the sum of shorter[i] * longer[k-1-i]. k, first and last count from
// 1, while the arrays count from 0. For k = 3 with first = 1 and last = 2, it adds shorter[0] *
// longer[2] and shorter[1] * longer[1].
void conv_element(int64_t k, int64_t first, int64_t last, int64_t length, const double *shorter,
                  const double *longer, double *out) {
    double sum = 0.0;
    for (int64_t i = first - 1; i <= last - 1; ++i)
        if (k - 1 - i < length)
            sum = shorter[i] * longer[k - 1 - i] + sum;
    *out = sum;
}

// The complex term of one output element: the same sum of complex products.
void conv_complex_term(int64_t k, int64_t first, int64_t last, int64_t length, const double *sre, const double *sim,
                       const double *lre, const double *lim, double *ore, double *oim) {
    double re = 0.0, im = 0.0;
    for (int64_t i = first - 1; i <= last - 1; ++i) {
        const int64_t j = k - 1 - i;
        if (j >= length)
            continue;
        // A null imaginary pointer marks a real operand, whose imaginary parts count as zero, so
        // real and complex operands can be mixed.
        const double ar = sre[i], ai = sim ? sim[i] : 0.0, br = lre[j], bi = lim ? lim[j] : 0.0;
        re = ar * br - ai * bi + re;
        im = ar * bi + ai * br + im;
    }
    *ore = re;
    *oim = im;
}

// recserar and the others take matrices: a scalar becomes a 1x1 matrix,
// other kinds are refused with `refuse`.
int series_operand(matdesc *v, bi_matrix *m, int refuse) {
    // Only the wrong-kind error is replaced by the caller's choice; other errors pass through
    // unchanged.
    const int err = bi_matrix_arg(v, m);
    return err == ERR_TYPE_OR_MISSING_ARGS ? refuse : err;
}

}  // namespace

// ---- Handlers --------------------------------------------------------------------

int32_t intr_recserar(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *xv = &ctx.stack[top - 2], *yv = &ctx.stack[top - 1], *av = &ctx.stack[top];
    bi_matrix x, y0, a;
    if (int err = series_operand(xv, &x, ERR_BAD_EXPRESSION))
        return bi_fail(ctx, top, err);
    if (int err = series_operand(yv, &y0, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, err);
    if (int err = series_operand(av, &a, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, err);
    const int64_t n = x.rows, k = x.cols, p = y0.rows;
    // The starting values supply one row per lag, so they must match a in rows, and x must have
    // more rows than there are lags, leaving at least one row to compute.
    if (a.rows != p || y0.cols != k || a.cols != k || p >= n)
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    const bool cplx = x.im || y0.im || a.im;
    // A complex result needs twice the words: count real parts, then count imaginary parts.
    const uint64_t count = x.n, words = cplx ? 2 * count : count;
    double *block = bi_alloc(words);
    double *scratch = bi_alloc(cplx ? 2 * uint64_t(k) : uint64_t(k));
    if (block == nullptr || scratch == nullptr) {
        // Either allocation may have failed, so both pointers are handed back before the error is
        // reported.
        bi_free(block);
        bi_free(scratch);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    const uint64_t uk = uint64_t(k), head = uint64_t(p) * uk;
    // The starting values become the first P rows of the result, and the recursion reads them from
    // there.
    std::memcpy(block, y0.re, size_t(head) * sizeof(double));
    if (!cplx) {
        recserar_fill(uint64_t(p), uint64_t(n), uk, block, a.re, x.re, scratch);
    } else {
        // The scratch buffer is split like the result, with k real sums followed by k imaginary
        // sums.
        double *yre = block, *yim = block + count, *sre = scratch, *sim = scratch + uk;
        for (uint64_t i = 0; i < head; ++i)
            yim[i] = y0.im ? y0.im[i] : 0.0;
        // Lags from P down to 1 into a zeroed complex sum, then x(t).
        for (uint64_t t = uint64_t(p); t < uint64_t(n); ++t) {
            for (uint64_t c = 0; c < uk; ++c)
                sre[c] = sim[c] = 0.0;
            // Here j is the lag itself, so its coefficients stand in row j-1 of a. The unsigned
            // counter stops at 1 and never has to pass below zero.
            for (uint64_t j = uint64_t(p); j >= 1; --j)
                for (uint64_t c = 0; c < uk; ++c) {
                    const uint64_t ai = (j - 1) * uk + c, yi = (t - j) * uk + c;
                    const double ar = a.re[ai], aim = a.im ? a.im[ai] : 0.0;
                    sre[c] = sre[c] + (ar * yre[yi] - aim * yim[yi]);
                    sim[c] = sim[c] + (ar * yim[yi] + aim * yre[yi]);
                }
            for (uint64_t c = 0; c < uk; ++c) {
                const uint64_t xi = t * uk + c;
                yre[xi] = x.re[xi] + sre[c];
                yim[xi] = (x.im ? x.im[xi] : 0.0) + sim[c];
            }
        }
    }
    bi_free(scratch);
    // The operands are released only now, as the recursion above reads x and a up to the last row.
    // The result then takes the slot of x, and three arguments become one value.
    bi_release(av);
    bi_release(yv);
    bi_release(xv);
    bi_put_block(xv, TYPE_MATRIX | (cplx ? uint32_t(MD_COMPLEX) : 0u), block, words, n, k);
    return top - 2;
}

int32_t intr_recsercp(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *xv = &ctx.stack[top - 1], *zv = &ctx.stack[top];
    bi_matrix x, z;
    if (int err = bi_matrix_arg(xv, &x))
        return bi_fail(ctx, top, err);
    if (int err = bi_matrix_arg(zv, &z))
        return bi_fail(ctx, top, err);
    // The row counts must agree unless one operand has a single row, which then serves all rows of
    // the result.
    if (x.cols != z.cols || (x.rows != 1 && z.rows != 1 && x.rows != z.rows))
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    const int64_t n = x.rows > z.rows ? x.rows : z.rows, k = x.cols;
    const uint64_t uk = uint64_t(k), count = uint64_t(n) * uk;
    const bool cplx = x.im || z.im;
    const uint64_t words = cplx ? 2 * count : count;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // A step of 0 keeps the index on row 0, so a one-row operand is repeated without being copied.
    const uint64_t xs = x.rows == 1 ? 0 : uk, zs = z.rows == 1 ? 0 : uk;
    if (!cplx) {
        recsercp_fill(x.re, uint64_t(n), uk, xs, z.re, zs, block);
    } else {
        double *yre = block, *yim = block + count;
        for (uint64_t t = 0; t < uint64_t(n); ++t)
            for (uint64_t c = 0; c < uk; ++c) {
                const uint64_t xi = t * xs + c, zi = t * zs + c, yi = t * uk + c;
                const double xr = x.re[xi], xim = x.im ? x.im[xi] : 0.0;
                const double zr = z.re[zi], zim = z.im ? z.im[zi] : 0.0;
                if (t == 0) {
                    yre[yi] = xr + zr;
                    yim[yi] = xim + zim;
                } else {
                    // The previous result row lies uk elements back in the same block. Both of its
                    // parts are read before the new ones are computed, since each new part needs
                    // the two old ones.
                    const double pr = yre[yi - uk], pim = yim[yi - uk];
                    yre[yi] = pr * xr - pim * xim + zr;
                    yim[yi] = xim * pr + xr * pim + zim;
                }
            }
    }
    bi_release(zv);
    bi_release(xv);
    bi_put_block(xv, TYPE_MATRIX | (cplx ? uint32_t(MD_COMPLEX) : 0u), block, words, n, k);
    return top - 1;
}

namespace {

// A column operand of counts and countwts: 165 for another kind, 36 for
// more than one column, 43 for imaginary parts beyond the tolerance.
int count_column(run_ctx &ctx, matdesc *v, bi_matrix *m) {
    if (int err = bi_matrix_arg(v, m))
        return err;
    // The shape is tested before the imaginary parts, so a complex matrix with several columns
    // gets the shape error.
    if (m->cols != 1)
        return ERR_NOT_CONFORMABLE;
    return bi_make_real(ctx, v, m);
}

}  // namespace

int32_t intr_counts(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *xv = &ctx.stack[top - 1], *vv = &ctx.stack[top];
    bi_matrix x, v;
    if (int err = count_column(ctx, xv, &x))
        return bi_fail(ctx, top, err);
    if (int err = count_column(ctx, vv, &v))
        return bi_fail(ctx, top, err);
    // The result has one row per break point, whatever the length of x.
    double *out = bi_alloc(v.n);
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The limit between scanning and bisection comes from the workspace here, whereas countwts
    // uses a fixed one.
    counts_fill(ctx.ws->counts_search_limit, x.re, int64_t(x.n), v.re, int64_t(v.n), out);
    bi_release(vv);
    bi_release(xv);
    bi_put_block(xv, TYPE_MATRIX, out, v.n, int64_t(v.n), 1);
    return top - 1;
}

int32_t intr_countwts(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *xv = &ctx.stack[top - 2], *vv = &ctx.stack[top - 1], *wv = &ctx.stack[top];
    if (bi_is_target(xv))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix x, v, w;
    if (int err = count_column(ctx, xv, &x))
        return bi_fail(ctx, top, err);
    if (int err = count_column(ctx, vv, &v))
        return bi_fail(ctx, top, err);
    if (int err = bi_matrix_arg(wv, &w))
        return bi_fail(ctx, top, err);
    // The weights are either one per element of x or a single one used for all elements.
    if (w.cols != 1 || (w.rows != x.rows && w.rows != 1))
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    if (int err = bi_make_real(ctx, wv, &w))
        return bi_fail(ctx, top, err);
    double *out = bi_alloc(v.n);
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const int64_t nv = int64_t(v.n);
    for (int64_t r = 0; r < nv; ++r)
        out[r] = 0.0;
    // As in counts_fill, a missing first break point collects the weights of the NaN elements and
    // is left out of the search. Without it, those weights are dropped.
    const int64_t m = is_missing_value(v.re[0]) ? 1 : 0;
    for (uint64_t i = 0; i < x.n; ++i) {
        const double e = x.re[i], weight = w.re[w.rows == 1 ? 0 : i];
        if (e != e) {
            if (m == 1)
                out[0] += weight;
            continue;
        }
        int64_t r = -1;
        // Up to 7 break points are scanned in order and longer lists are bisected. For ascending
        // break points both ways give the lowest matching bin, even when break points repeat.
        if (nv <= 7) {
            for (int64_t j = m; j < nv; ++j)
                if (e <= v.re[j]) {
                    r = j;
                    break;
                }
        } else {
            // The lowest bin whose break point is not below e.
            int64_t lo = m, hi = nv - 1;
            // Break points before lo are below e and those after hi are not, so lo ends on the
            // wanted bin. With break points 1 to 8 and e = 3.5 the probes are 4, 2 and 3, and lo
            // stops at index 3, the break point 4.
            while (lo <= hi) {
                const int64_t mid = (lo + hi) / 2;
                if (e <= v.re[mid])
                    hi = mid - 1;
                else
                    lo = mid + 1;
            }
            // When lo has run past the last bin, e exceeds all break points and its weight is not
            // counted.
            r = lo < nv ? lo : -1;
        }
        if (r >= 0)
            out[r] += weight;
    }
    bi_release(wv);
    bi_release(vv);
    bi_release(xv);
    bi_put_block(xv, TYPE_MATRIX, out, v.n, nv, 1);
    return top - 2;
}

namespace {

// first and last of conv: a scalar or a 1x1 matrix, truncated.
int conv_bound(matdesc *v, int64_t *out) {
    const uint32_t t = md_type(v->flags);
    // A matrix larger than 1x1 gets the convolution parameter error, and it has to be caught
    // before the general test below, which reports a type error.
    if (t == TYPE_MATRIX && !bi_is_target(v) && (v->rows != 1 || v->cols != 1))
        return ERR_CONV_PARAMETER;
    double d;
    if ((t != TYPE_SCALAR && t != TYPE_MATRIX) || bi_read_number(v, &d) != 0)
        return ERR_TYPE_OR_MISSING_ARGS;
    *out = bi_to_i64(d);
    return 0;
}

}  // namespace

int32_t intr_conv(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 4))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *sv = &ctx.stack[top - 3], *lv = &ctx.stack[top - 2];
    int64_t first, last;
    // The last bound is read before the first, so when both are bad the error of the last one is
    // reported.
    if (int err = conv_bound(&ctx.stack[top], &last))
        return bi_fail(ctx, top, err);
    if (int err = conv_bound(&ctx.stack[top - 1], &first))
        return bi_fail(ctx, top, err);
    bi_matrix s, l;
    if (int err = bi_matrix_arg(sv, &s))
        return bi_fail(ctx, top, err);
    if (int err = bi_matrix_arg(lv, &l))
        return bi_fail(ctx, top, err);
    if (s.cols > 1 && l.cols > 1 && s.cols != l.cols)
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    // Descriptors and views are swapped together so that each view still belongs to its slot. The
    // slot sv points to stays the lower one, where the result goes. Afterwards s.rows <= l.rows
    // holds.
    if (l.rows < s.rows) {
        // The shorter operand goes first; the convolution is symmetric.
        const matdesc t = *sv;
        *sv = *lv;
        *lv = t;
        const bi_matrix u = s;
        s = l;
        l = u;
    }
    // This is the length of the full convolution: 3 and 5 rows give 7.
    const int64_t n = s.rows + l.rows - 1;
    if (first < 0)
        return bi_fail(ctx, top, ERR_CONV_PARAMETER);
    // Zero stands for the default: the first element for first and the final one for last. A
    // negative first has already been refused, and a negative last is refused below.
    if (first == 0)
        first = 1;
    if (last == 0)
        last = n;
    if (last <= 0 || first > last || last > n)
        return bi_fail(ctx, top, ERR_CONV_PARAMETER);
    const bool cplx = s.im || l.im;
    // Complex operands are limited to single columns, which is why the complex branch writes its
    // output without a column stride.
    if (cplx && (s.cols != 1 || l.cols != 1))
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    const uint64_t rows = uint64_t(last - first + 1), cols = uint64_t(s.cols > l.cols ? s.cols : l.cols);
    uint64_t count, words;
    // The size is checked for overflow at each multiplication before anything is allocated.
    if (!bi_mul(rows, cols, &count) || !bi_mul(count, cplx ? 2 : 1, &words) || words > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top, ERR_RESULT_TOO_LARGE);
    double *block = bi_alloc(words);
    double *scratch = cplx ? nullptr : bi_alloc(uint64_t(s.rows) + uint64_t(l.rows));
    if (block == nullptr || (!cplx && scratch == nullptr)) {
        bi_free(block);
        bi_free(scratch);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    for (int64_t k = first; k <= last; ++k) {
        // lo and hi limit the terms to rows that exist in both operands. With 3 and 5 rows, k = 6
        // gives lo = 2 and hi = 3, pairing rows 2 and 3 of the shorter with rows 5 and 4 of the
        // longer.
        const int64_t lo = k - l.rows + 1 > 1 ? k - l.rows + 1 : 1, hi = k < s.rows ? k : s.rows;
        const uint64_t at = uint64_t(k - first);
        if (cplx)
            conv_complex_term(k, lo, hi, l.rows, s.re, s.im, l.re, l.im, block + at, block + count + at);
    }
    if (!cplx) {
        // Each result column pairs the same-numbered columns; a one-column
        // operand serves every column. Columns are gathered contiguously.
        double *sc = scratch, *lc = scratch + s.rows;
        for (uint64_t c = 0; c < cols; ++c) {
            const uint64_t cs = s.cols == 1 ? 0 : c, cl = l.cols == 1 ? 0 : c;
            for (int64_t i = 0; i < s.rows; ++i)
                sc[i] = s.re[uint64_t(i) * uint64_t(s.cols) + cs];
            for (int64_t i = 0; i < l.rows; ++i)
                lc[i] = l.re[uint64_t(i) * uint64_t(l.cols) + cl];
            for (int64_t k = first; k <= last; ++k) {
                const int64_t lo = k - l.rows + 1 > 1 ? k - l.rows + 1 : 1, hi = k < s.rows ? k : s.rows;
                // The output is row-major, so neighbouring elements of one result column are cols
                // apart.
                conv_element(k, lo, hi, l.rows, sc, lc, block + uint64_t(k - first) * cols + c);
            }
        }
    }
    bi_free(scratch);
    bi_release(lv);
    bi_release(sv);
    bi_put_block(sv, TYPE_MATRIX | (cplx ? uint32_t(MD_COMPLEX) : 0u), block, words, int64_t(rows), int64_t(cols));
    return top - 3;
}

int32_t intr_delaunay(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *xv = &ctx.stack[top - 1], *yv = &ctx.stack[top];
    // A scalar x is never triangulated: once y is found to be a single number too, x stays in its
    // slot as the result.
    if (md_type(xv->flags) == TYPE_SCALAR) {
        const uint32_t yt = md_type(yv->flags);
        if (yt != TYPE_SCALAR && !(yt == TYPE_MATRIX && !bi_is_target(yv) && yv->rows == 1 && yv->cols == 1))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        bi_release(yv);
        return top - 1;
    }
    if (bi_is_target(xv))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(xv->flags) == TYPE_STRING && short_string_to_matrix(xv) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    bi_matrix x, y;
    if (md_type(xv->flags) != TYPE_MATRIX || !bi_matrix_view(xv, &x))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (int err = bi_matrix_arg(yv, &y))
        return bi_fail(ctx, top, err);
    if (x.rows != y.rows)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (x.cols != 1 || y.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    // Fewer than three points cannot form a triangle.
    if (x.rows < 3)
        return bi_fail(ctx, top, ERR_NOT_ENOUGH_DATA);
    // delaunay_points takes its point count as uint32_t, so a larger count would be cut off by the
    // cast below.
    if (x.n > UINT32_MAX)
        return bi_fail(ctx, top, ERR_RESULT_TOO_LARGE);
    // The kernel sorts the points it is given in place: it works on copies,
    // so that variables passed as x and y keep their values.
    double *cx = bi_alloc(2 * x.n);
    if (cx == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // Both copies share one block, y after x, so one bi_free releases them.
    double *cy = cx + x.n;
    std::memcpy(cx, x.re, size_t(x.n) * sizeof(double));
    std::memcpy(cy, y.re, size_t(y.n) * sizeof(double));
    uint32_t triangles = 0, distinct = 0;
    int32_t status = 0;
    double *result = delaunay_points(uint32_t(x.n), cx, cy, &triangles, &distinct, &status);
    // The copies are freed before the result is tested, which covers success and failure alike.
    bi_free(cx);
    // A null result without a status still has to report an error, so a general code is used in
    // that case.
    if (result == nullptr)
        return bi_fail(ctx, top, status != 0 ? status : ERR_INVALID_POINTER);
    bi_release(yv);
    bi_release(xv);
    // The result has one row of three entries per triangle.
    bi_put_block(xv, TYPE_MATRIX, result, 3 * uint64_t(triangles), int64_t(triangles), 3);
    return top - 1;
}
