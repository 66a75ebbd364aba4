// Column extremes (maxc, minc), the rows that hold them (maxindc, minindc)
// and the diagonal (diag). The walks go across the columns of each row in
// turn, keeping one state per column, so every column is still visited in
// row order.
#include <cmath>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"

namespace {

inline double modulus(double re, double im) { return std::sqrt(re * re + im * im); }

// Whether x replaces the current extreme: strictly beyond it.
template <bool Max>
inline bool beyond(double x, double current) {
    return Max ? x > current : x < current;
}

// The extreme of each real column: the first element that is not missing,
// replaced by every later one strictly beyond it; a column of missing values
// yields its first element. Once a column has its start, no test for missing
// values is needed: a NaN is never beyond anything. `seen` is scratch for c
// flags.
template <bool Max>
void real_extremes(const double *x, uint64_t r, uint64_t c, double *out, int64_t *seen) {
    uint64_t waiting = 0;
    for (uint64_t j = 0; j < c; ++j) {
        out[j] = x[j];
        seen[j] = !bi_missing(x[j]);
        waiting += uint64_t(!seen[j]);
    }
    uint64_t i = 1;
    // Rows while some column has no start yet.
    for (; i < r && waiting != 0; ++i) {
        const double *row = x + i * c;
        for (uint64_t j = 0; j < c; ++j) {
            const double v = row[j];
            if (seen[j]) {
                if (beyond<Max>(v, out[j]))
                    out[j] = v;
            } else if (!bi_missing(v)) {
                out[j] = v;
                seen[j] = 1;
                --waiting;
            }
        }
    }
    // The rest: a plain running extreme per column; a single column keeps
    // its extreme in a register and branches on the rare replacement.
    if (c == 1) {
        double best = out[0];
        for (; i < r; ++i)
            if (beyond<Max>(x[i], best))
                best = x[i];
        out[0] = best;
        return;
    }
    for (; i < r; ++i) {
        const double *row = x + i * c;
        for (uint64_t j = 0; j < c; ++j)
            out[j] = beyond<Max>(row[j], out[j]) ? row[j] : out[j];
    }
}

// The same by modulus, the missing test on the real part; both parts move
// together. `scratch` holds c moduli and c flags.
template <bool Max>
void complex_extremes(const double *xr, const double *xi, uint64_t r, uint64_t c, double *ore, double *oim,
                      double *scratch) {
    double *mod = scratch;
    auto *seen = reinterpret_cast<int64_t *>(scratch + c);
    for (uint64_t j = 0; j < c; ++j) {
        ore[j] = xr[j];
        oim[j] = xi[j];
        seen[j] = 0;
    }
    for (uint64_t i = 0; i < r; ++i) {
        const double *a = xr + i * c, *b = xi + i * c;
        for (uint64_t j = 0; j < c; ++j) {
            if (bi_missing(a[j]))
                continue;
            const double m = modulus(a[j], b[j]);
            if (!seen[j] || beyond<Max>(m, mod[j])) {
                ore[j] = a[j];
                oim[j] = b[j];
                mod[j] = m;
                seen[j] = 1;
            }
        }
    }
}

// The row number (from 1) of each column's extreme: the best value starts at
// minus infinity (plus infinity for the minimum) and an element that is not
// missing and strictly beyond it takes its place; the first of equals wins.
template <bool Max>
void extreme_rows(const double *xr, const double *xi, uint64_t r, uint64_t c, double *out, double *best) {
    const double start = Max ? -INFINITY : INFINITY;
    for (uint64_t j = 0; j < c; ++j) {
        out[j] = 1.0;
        best[j] = start;
    }
    for (uint64_t i = 0; i < r; ++i) {
        const double *a = xr + i * c;
        const double *b = xi ? xi + i * c : nullptr;
        const double row = double(i + 1);
        for (uint64_t j = 0; j < c; ++j) {
            const double v = b ? modulus(a[j], b[j]) : a[j];
            const bool take = beyond<Max>(v, best[j]) && !bi_missing(a[j]);
            best[j] = take ? v : best[j];
            out[j] = take ? row : out[j];
        }
    }
}

template <bool Max>
int32_t column_extremes(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR)
        return top;
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    switch (md_type(x->flags)) {
    case TYPE_MATRIX:
        break;
    case TYPE_ARRAY: {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (a.k == 1)
            return a.n == 1 ? top : bi_array_to_column(ctx, top, a);
        break;
    }
    case TYPE_SPARSE:
        // A declared sparse variable without storage; the extremes of stored
        // sparse matrices come with the sparse library.
        if (x->flags & MD_EMPTY)
            return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
        return bi_fail(ctx, top, ERR_SPARSE_UNSUPPORTED);
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    bi_planes p;
    if (!bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const uint64_t r = p.r, c = p.c;
    const bool cplx = p.im != nullptr;
    double *scratch = bi_alloc(2 * c);
    if (scratch == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const int32_t result = bi_reduce_planes(ctx, top, p, c, cplx,
                                            [&](const double *re, const double *im, double *ore, double *oim) {
                                                if (im)
                                                    complex_extremes<Max>(re, im, r, c, ore, oim, scratch);
                                                else
                                                    real_extremes<Max>(re, r, c, ore,
                                                                       reinterpret_cast<int64_t *>(scratch));
                                                return true;
                                            });
    bi_free(scratch);
    return result;
}

template <bool Max>
int32_t extreme_indices(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    bi_planes p;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const uint64_t r = p.r, c = p.c;
    double *best = bi_alloc(c);
    if (best == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const int32_t result =
        bi_reduce_planes(ctx, top, p, c, false, [&](const double *re, const double *im, double *out, double *) {
            extreme_rows<Max>(re, im, r, c, out, best);
            return true;
        });
    bi_free(best);
    return result;
}

}  // namespace

int32_t intr_maxc(run_ctx &ctx, int32_t top) { return column_extremes<true>(ctx, top); }
int32_t intr_minc(run_ctx &ctx, int32_t top) { return column_extremes<false>(ctx, top); }
int32_t intr_maxindc(run_ctx &ctx, int32_t top) { return extreme_indices<true>(ctx, top); }
int32_t intr_minindc(run_ctx &ctx, int32_t top) { return extreme_indices<false>(ctx, top); }

int32_t intr_diag(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR)
        return top;
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(x->flags) == TYPE_ARRAY) {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (a.k == 1) {
            // The array [1] holding the first element.
            if (a.n == 1)
                return top;
            const bool cplx = a.im != nullptr;
            double *block = bi_alloc(cplx ? 3 : 2);
            if (block == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            block[0] = 1.0;
            block[1] = a.n ? a.re[0] : 0.0;
            if (cplx)
                block[2] = a.n ? a.im[0] : 0.0;
            bi_replace_block(x, block, cplx ? 3 : 2, 1, x->cols);
            return top;
        }
    } else if (md_type(x->flags) != TYPE_MATRIX) {
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    bi_planes p;
    if (!bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const uint64_t r = p.r, c = p.c, n = r < c ? r : c;
    return bi_reduce_planes(ctx, top, p, n, p.im != nullptr,
                            [&](const double *re, const double *im, double *ore, double *oim) {
                                for (uint64_t i = 0; i < n; ++i) {
                                    ore[i] = re[i * c + i];
                                    if (im)
                                        oim[i] = im[i * c + i];
                                }
                                return true;
                            });
}
