// Column extremes (maxc, minc), the rows that hold them (maxindc, minindc)
// and the diagonal (diag). The walks go across the columns of each row in
// turn, keeping one state per column, so every column is still visited in
// row order.
#include <cmath>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/sparse/sparse.h"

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

// The extremes of a sparse matrix's columns from its stored entries, in the
// order the library lists them. A column holding fewer entries than rows
// also holds zeros, which win over a negative maximum (a positive minimum);
// a column holding nothing is 0. The complex maximum starts at 0 + 0i, so
// its zeros need no count. `out` receives c values (complex: c real parts,
// then c imaginary parts); 0 or a library status.
template <bool Max>
int sparse_entry_extremes(const sparse_matrix *h, uint64_t r, uint64_t c, bool cplx, double *out) {
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    uint64_t words;
    if (__builtin_mul_overflow(n, uint64_t(cplx ? 4 : 3), &words) || __builtin_add_overflow(words, 2 * c, &words))
        return SPM_NO_MEMORY;
    double *scratch = bi_alloc(words);
    if (scratch == nullptr)
        return SPM_NO_MEMORY;
    double *values = scratch, *rows = values + (cplx ? 2 * n : n), *cols = rows + n, *mod = cols + n;
    auto *count = reinterpret_cast<uint64_t *>(mod + c);
    const int status = cplx ? spm_get_entries_z(h, SPM_ONE_BASE, n, values, rows, cols)
                            : spm_get_entries(h, SPM_ONE_BASE, values, rows, cols);
    if (status != 0) {
        bi_free(scratch);
        return status;
    }
    double *ore = out, *oim = cplx ? out + c : nullptr;
    const double start = Max ? (cplx ? 0.0 : -INFINITY) : INFINITY;
    for (uint64_t j = 0; j < c; ++j) {
        ore[j] = start;
        if (oim) {
            oim[j] = start;
            mod[j] = modulus(start, start);
        }
        count[j] = 0;
    }
    for (uint64_t k = 0; k < n; ++k) {
        // Column 0 is the padding of a handle claiming more than it holds.
        if (!(cols[k] >= 1.0 && cols[k] <= double(c)))
            continue;
        const uint64_t j = uint64_t(cols[k]) - 1;
        const double v = values[k];
        ++count[j];
        if (bi_missing(v))
            continue;
        if (!cplx) {
            if (beyond<Max>(v, ore[j]))
                ore[j] = v;
        } else if (const double m = modulus(v, values[n + k]); beyond<Max>(m, mod[j])) {
            ore[j] = v;
            oim[j] = values[n + k];
            mod[j] = m;
        }
    }
    for (uint64_t j = 0; j < c; ++j) {
        const bool zeros_win =
            count[j] < r && (cplx ? !Max && mod[j] > 0.0 : beyond<Max>(0.0, ore[j]));
        if (count[j] == 0 || zeros_win) {
            ore[j] = 0.0;
            if (oim)
                oim[j] = 0.0;
        }
    }
    bi_free(scratch);
    return 0;
}

// maxc and minc of a sparse matrix: always a dense c x 1 column; a one-row
// matrix is its row. A library failure leaves the argument as it was.
template <bool Max>
int32_t sparse_column_extremes(run_ctx &ctx, int32_t top) {
    matdesc *x = &ctx.stack[top];
    if ((x->flags & MD_EMPTY) != 0 || x->data == nullptr)
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    sparse_matrix *h = sparse_handle(x);
    const uint64_t r = uint64_t(x->rows), c = uint64_t(x->cols);
    const bool cplx = (x->flags & MD_COMPLEX) != 0;
    const uint64_t words = cplx ? 2 * c : c;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    int status;
    if (r == 1)
        status = cplx ? spm_to_dense_z(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, block)
                      : spm_to_dense(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, block);
    else
        status = sparse_entry_extremes<Max>(h, r, c, cplx, block);
    if (status != 0) {
        bi_free(block);
        return bi_fail(ctx, top, sparse_error_to_engine(status));
    }
    release_temporary(x);
    make_block_value(x, TYPE_MATRIX | (cplx ? uint32_t{MD_COMPLEX} : 0u), block, words, int64_t(c), 1);
    return top;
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
        return sparse_column_extremes<Max>(ctx, top);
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
