// Column and row reductions: sumc, sumr, meanc, prodc, stdc and stdsc.
// Every sum and product is one accumulator per column (row) updated an
// element at a time in storage order; the loops run across the columns of a
// row, so they vectorise without reordering any column's additions, and a
// result's NaN is the one s = s + x takes first, whatever the loop.
#include <cmath>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"

bool bi_planes_of(const matdesc *v, bi_planes *out) {
    if (md_type(v->flags) == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(v, &m))
            return false;
        *out = {false, 2, nullptr, 1, uint64_t(m.rows), uint64_t(m.cols), m.re, m.im};
        return true;
    }
    bi_array a;
    if (!bi_array_view(v, &a) || a.k < 2)
        return false;
    uint64_t planes = 1;
    for (int64_t i = 0; i + 2 < a.k; ++i)
        planes *= a.dim(i);  // bounded by the element count the view checked
    *out = {true, a.k, a.dims, planes, a.dim(a.k - 2), a.dim(a.k - 1), a.re, a.im};
    return true;
}

int32_t bi_array_to_column(run_ctx &ctx, int32_t top, const bi_array &a) {
    const bool cplx = a.im != nullptr;
    const uint64_t words = 2 + (cplx ? 2 * a.n : a.n);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    block[0] = double(a.n);
    block[1] = 1.0;
    std::memcpy(block + 2, a.re, size_t(a.n) * sizeof(double));
    if (cplx)
        std::memcpy(block + 2 + a.n, a.im, size_t(a.n) * sizeof(double));
    bi_replace_block(&ctx.stack[top], block, words, 2, ctx.stack[top].cols);
    return top;
}

namespace {

// Which NaN a result carries: error codes travel in NaN payloads, so it
// decides what scalerr reads. While the running value s is no NaN, s + x
// (or s * x) is a NaN only as x's, made quiet, or as the default NaN of an
// invalid operation, whichever operand comes first; once s is a NaN, the
// x86-64 instructions keep their first operand's, and a compiler may put
// either operand of a commutative operation first (no other result depends
// on it). So s must keep the first NaN it takes: the loops across many
// columns keep it as they go, and values kept in registers (a few columns,
// a row of sumr, stdc's squares) that came out NaN are run again up to the
// step that made them NaN.
inline double quieted(double v) { return bits_to_double(double_to_bits(v) | 0x0008000000000000ull); }

// a op b with a NaN of a before a NaN of b, for steps that may meet two.
template <class Op>
inline double nan_first(double a, double b, Op op) {
    return a != a ? quieted(a) : b != b ? quieted(b) : op(a, b);
}
inline double add_in_order(double a, double b) {
    return nan_first(a, b, [](double p, double q) { return p + q; });
}
inline double sub_in_order(double a, double b) {
    return nan_first(a, b, [](double p, double q) { return p - q; });
}
inline double mul_in_order(double a, double b) {
    return nan_first(a, b, [](double p, double q) { return p * q; });
}

// The columns of r x c whose result in out came out NaN, run again from
// `start` with step(s, x, column) down the rows, each up to the step that
// makes it NaN. Bands of columns walk the rows together, so that the matrix
// is read once in rows.
template <class Step>
void settle_nan_columns(const double *x, uint64_t r, uint64_t c, double start, double *out, Step step) {
    constexpr uint64_t BAND = 64;
    for (uint64_t j0 = 0; j0 < c; j0 += BAND) {
        const uint64_t width = c - j0 < BAND ? c - j0 : BAND;
        uint32_t col[BAND];
        double s[BAND];
        uint64_t n = 0;
        for (uint64_t k = 0; k < width; ++k)
            if (out[j0 + k] != out[j0 + k]) {
                col[n] = uint32_t(k);
                s[n++] = start;
            }
        if (n == 1) {
            // One column: its running value in a register, as the sums keep it.
            const uint64_t j = j0 + col[0];
            double v = start;
            for (uint64_t i = 0; i < r && v == v; ++i)
                v = step(v, x[i * c + j], j);
            out[j] = v;
            continue;
        }
        for (uint64_t i = 0; i < r && n > 0; ++i) {
            const double *row = x + i * c + j0;
            for (uint64_t k = 0; k < n;) {
                const double v = step(s[k], row[col[k]], j0 + col[k]);
                if (v == v) {
                    s[k++] = v;
                    continue;
                }
                out[j0 + col[k]] = v;
                --n;
                col[k] = col[n];
                s[k] = s[n];
            }
        }
    }
}

// A few columns: their sums held in registers down the rows. In the result
// each addition would wait for the store of the one before it, which on
// one column costs several times the additions themselves.
template <uint64_t C, bool PRODUCT>
void narrow_columns(const double *__restrict x, uint64_t r, double *__restrict out) {
    double acc[C];
    for (uint64_t j = 0; j < C; ++j)
        acc[j] = PRODUCT ? 1.0 : 0.0;
    for (uint64_t i = 0; i < r; ++i)
        for (uint64_t j = 0; j < C; ++j) {
            if constexpr (PRODUCT)
                acc[j] *= x[i * C + j];
            else
                acc[j] += x[i * C + j];
        }
    for (uint64_t j = 0; j < C; ++j)
        out[j] = acc[j];
}

template <bool PRODUCT>
bool narrow_columns(const double *__restrict x, uint64_t r, uint64_t c, double *__restrict out) {
    switch (c) {
    case 1: narrow_columns<1, PRODUCT>(x, r, out); return true;
    case 2: narrow_columns<2, PRODUCT>(x, r, out); return true;
    case 3: narrow_columns<3, PRODUCT>(x, r, out); return true;
    case 4: narrow_columns<4, PRODUCT>(x, r, out); return true;
    default: return false;
    }
}

// out[j] = ((start op x[0][j]) op x[1][j]) op ... for the c columns of r
// rows, op + or *; true when a result of a few columns came out NaN and is
// still to be settled. (The select that keeps a NaN across many columns
// costs little beside their loads.)
template <bool PRODUCT>
bool column_chains(const double *__restrict x, uint64_t r, uint64_t c, double *__restrict out) {
    if (narrow_columns<PRODUCT>(x, r, c, out)) {
        uint64_t nan = 0;
        for (uint64_t j = 0; j < c; ++j)
            nan |= out[j] != out[j];
        return nan != 0;
    }
    for (uint64_t j = 0; j < c; ++j)
        out[j] = PRODUCT ? 1.0 : 0.0;
    for (uint64_t i = 0; i < r; ++i) {
        const double *__restrict row = x + i * c;
        for (uint64_t j = 0; j < c; ++j) {
            const double s = out[j];
            const double v = PRODUCT ? s * row[j] : s + row[j];
            out[j] = s == s ? v : s;
        }
    }
    return false;
}

void column_sums(const double *__restrict x, uint64_t r, uint64_t c, double *__restrict out) {
    if (column_chains<false>(x, r, c, out))
        settle_nan_columns(x, r, c, 0.0, out, [](double s, double v, uint64_t) { return s + v; });
}

void column_products(const double *__restrict x, uint64_t r, uint64_t c, double *__restrict out) {
    if (column_chains<true>(x, r, c, out))
        settle_nan_columns(x, r, c, 1.0, out, [](double s, double v, uint64_t) { return s * v; });
}

// A row that came out NaN, summed again along it (it is contiguous) up to
// the addition that made it NaN.
double settled_row(const double *a, uint64_t c) {
    double s = 0.0;
    for (uint64_t j = 0; j < c && s == s; ++j)
        s = s + a[j];
    return s;
}

// out[i] = ((0 + x[i][0]) + x[i][1]) + ... for the r rows; four rows at a
// time so that their additions overlap, each row's still in order.
void row_sums(const double *__restrict x, uint64_t r, uint64_t c, double *__restrict out) {
    uint64_t i = 0;
    for (; i + 4 <= r; i += 4) {
        const double *a = x + i * c, *b = a + c, *d = b + c, *e = d + c;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (uint64_t j = 0; j < c; ++j) {
            s0 += a[j];
            s1 += b[j];
            s2 += d[j];
            s3 += e[j];
        }
        out[i] = s0 == s0 ? s0 : settled_row(a, c);
        out[i + 1] = s1 == s1 ? s1 : settled_row(b, c);
        out[i + 2] = s2 == s2 ? s2 : settled_row(d, c);
        out[i + 3] = s3 == s3 ? s3 : settled_row(e, c);
    }
    for (; i < r; ++i) {
        const double *a = x + i * c;
        double s = 0.0;
        for (uint64_t j = 0; j < c; ++j)
            s += a[j];
        out[i] = s == s ? s : settled_row(a, c);
    }
}

// The running product starts at 1 + 0i; each step uses the values before it.
void column_products_complex(const double *xr, const double *xi, uint64_t r, uint64_t c, double *__restrict pr,
                             double *__restrict pi) {
    for (uint64_t j = 0; j < c; ++j) {
        pr[j] = 1.0;
        pi[j] = 0.0;
    }
    for (uint64_t i = 0; i < r; ++i) {
        const double *a = xr + i * c, *b = xi + i * c;
        for (uint64_t j = 0; j < c; ++j) {
            const double re = pr[j] * a[j] - pi[j] * b[j];
            const double im = pr[j] * b[j] + pi[j] * a[j];
            pr[j] = re;
            pi[j] = im;
        }
    }
    // A column that came out NaN in either part runs again whole, each
    // operation's operands in the order written (one step may meet two
    // NaNs).
    for (uint64_t j = 0; j < c; ++j) {
        if (pr[j] == pr[j] && pi[j] == pi[j])
            continue;
        double re = 1.0, im = 0.0;
        for (uint64_t i = 0; i < r; ++i) {
            const double a = xr[i * c + j], b = xi[i * c + j];
            const double next = sub_in_order(mul_in_order(re, a), mul_in_order(im, b));
            im = add_in_order(mul_in_order(re, b), mul_in_order(im, a));
            re = next;
        }
        pr[j] = re;
        pi[j] = im;
    }
}

enum column_op { OP_SUM, OP_MEAN, OP_PROD };

// sumc, meanc and prodc.
int32_t column_reduce(run_ctx &ctx, int32_t top, column_op op) {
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
        // One dimension is one row, whose reduction is the row as a column.
        if (a.k == 1)
            return a.n == 1 ? top : bi_array_to_column(ctx, top, a);
    } else if (md_type(x->flags) != TYPE_MATRIX) {
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    bi_planes p;
    if (!bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (op == OP_SUM && !p.array) {
        if (p.r == 1 && p.c == 1)
            return top;
        if (p.c == 1 && p.im == nullptr) {
            double s;
            column_sums(p.re, p.r, 1, &s);
            bi_release(x);
            bi_put_scalar(x, s);
            return top;
        }
    }
    const uint64_t r = p.r, c = p.c;
    const double divisor = double(r);
    return bi_reduce_planes(ctx, top, p, c, p.im != nullptr,
                            [&](const double *re, const double *im, double *ore, double *oim) {
                                if (op == OP_PROD) {
                                    if (im)
                                        column_products_complex(re, im, r, c, ore, oim);
                                    else
                                        column_products(re, r, c, ore);
                                    return true;
                                }
                                column_sums(re, r, c, ore);
                                if (im)
                                    column_sums(im, r, c, oim);
                                if (op == OP_MEAN) {
                                    for (uint64_t j = 0; j < c; ++j)
                                        ore[j] /= divisor;
                                    if (im)
                                        for (uint64_t j = 0; j < c; ++j)
                                            oim[j] /= divisor;
                                }
                                return true;
                            });
}

// stdc (offset 1) and stdsc (offset 0): two passes per column, the mean and
// then the sum of squared deviations, each in row order.
int32_t column_std(run_ctx &ctx, int32_t top, int offset) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(x->flags) == TYPE_SCALAR) {
        if (offset == 0 || !bi_missing(x->scalar))
            bi_put_scalar(x, 0.0);
        return top;
    }
    if (md_type(x->flags) != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // Imaginary parts within the run's tolerance (a NaN counts as within it)
    // are dropped for good; a failure to drop them is then want of memory.
    if (x->flags & MD_COMPLEX) {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        for (uint64_t i = 0; i < m.n; ++i)
            if (std::fabs(m.im[i]) > ctx.es->complex_tol)
                return bi_fail(ctx, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
        if (!drop_zero_imag(ctx.es, x))
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    bi_planes p;
    if (!bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const uint64_t r = p.r, c = p.c;
    if (r == 1 && c == 1) {
        if (offset == 1 && bi_missing(p.re[0]))
            return top;
        return bi_reduce_planes(ctx, top, p, 1, false, [](const double *, const double *, double *o, double *) {
            o[0] = 0.0;
            return true;
        });
    }
    const double f = 1.0 / (double(r) - double(offset));
    const double divisor = double(r);
    return bi_reduce_planes(ctx, top, p, c, false, [&](const double *re, const double *, double *out, double *) {
        double *mean = bi_alloc(c);
        if (mean == nullptr)
            return false;
        column_sums(re, r, c, mean);
        for (uint64_t j = 0; j < c; ++j) {
            mean[j] /= divisor;
            out[j] = 0.0;
        }
        for (uint64_t i = 0; i < r; ++i) {
            const double *row = re + i * c;
            for (uint64_t j = 0; j < c; ++j) {
                const double d = row[j] - mean[j];
                out[j] += d * d;
            }
        }
        uint64_t nan = 0;
        for (uint64_t j = 0; j < c; ++j) {
            out[j] = std::sqrt(out[j] * f);
            nan |= out[j] != out[j];
        }
        // A NaN q comes through q * f and the root as it is, so the NaN
        // results are settled on q.
        if (nan != 0)
            settle_nan_columns(re, r, c, 0.0, out, [mean](double q, double v, uint64_t j) {
                const double d = sub_in_order(v, mean[j]);  // both may be NaN
                return q + d * d;
            });
        bi_free(mean);
        return true;
    });
}

}  // namespace

int32_t intr_sumc(run_ctx &ctx, int32_t top) { return column_reduce(ctx, top, OP_SUM); }
int32_t intr_meanc(run_ctx &ctx, int32_t top) { return column_reduce(ctx, top, OP_MEAN); }
int32_t intr_prodc(run_ctx &ctx, int32_t top) { return column_reduce(ctx, top, OP_PROD); }
int32_t intr_stdc(run_ctx &ctx, int32_t top) { return column_std(ctx, top, 1); }
int32_t intr_stdsc(run_ctx &ctx, int32_t top) { return column_std(ctx, top, 0); }

int32_t intr_sumr(run_ctx &ctx, int32_t top) {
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
            // The array [1] holding the sum of its one row.
            if (a.n == 1)
                return top;
            const bool cplx = a.im != nullptr;
            double *block = bi_alloc(cplx ? 3 : 2);
            if (block == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            block[0] = 1.0;
            row_sums(a.re, 1, a.n, block + 1);
            if (cplx)
                row_sums(a.im, 1, a.n, block + 2);
            bi_replace_block(x, block, cplx ? 3 : 2, 1, x->cols);
            return top;
        }
    } else if (md_type(x->flags) != TYPE_MATRIX) {
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    bi_planes p;
    if (!bi_planes_of(x, &p))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (!p.array) {
        if (p.r == 1 && p.c == 1)
            return top;
        if (p.r == 1 && p.im == nullptr) {
            double s;
            row_sums(p.re, 1, p.c, &s);
            bi_release(x);
            bi_put_scalar(x, s);
            return top;
        }
    }
    const uint64_t r = p.r, c = p.c;
    return bi_reduce_planes(ctx, top, p, r, p.im != nullptr,
                            [&](const double *re, const double *im, double *ore, double *oim) {
                                row_sums(re, r, c, ore);
                                if (im)
                                    row_sums(im, r, c, oim);
                                return true;
                            });
}
