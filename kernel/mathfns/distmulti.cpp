// The distribution built-ins over three and four parameters and cdfpoisson:
// one frame for all of them, differing only in the kernel called for each
// element. The frame takes matrices and scalars only, expands rows and
// columns of length 1 against the others, always writes a new block and
// never gives a scalar. Out-of-domain parameters are values in the result
// (-1, error-code values), never errors.
#include <cmath>

#include "kernel/mathfns/dcdf.h"
#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/output/output.h"

namespace {

constexpr int MAX_ARGS = 4;

// Each extent 1 or the largest, separately for rows and for columns; the
// steps of every argument within a result row and after it. False after
// reporting 36 at the run's position.
bool conform_n(run_ctx &ctx, int n, const matdesc *const *args, int64_t *rows, int64_t *cols, int64_t *elem_step,
               int64_t *row_step) {
    int64_t r = 0, c = 0;
    for (int i = 0; i < n; ++i) {
        r = args[i]->rows > r ? args[i]->rows : r;
        c = args[i]->cols > c ? args[i]->cols : c;
    }
    for (int i = 0; i < n; ++i) {
        const int64_t ri = args[i]->rows, ci = args[i]->cols;
        if ((ri != 1 && ri != r) || (ci != 1 && ci != c)) {
            exec_state *es = ctx.es;
            report_runtime_error(es, nullptr, ERR_NOT_CONFORMABLE, nullptr, es->file, es->line, es->src_file,
                                 es->src_line, &es->error_count);
            return false;
        }
        elem_step[i] = ci > 1 ? 1 : 0;
        // After a result row: back to the row's start, then down one row
        // when the argument has rows of its own.
        row_step[i] = (ri > 1 ? ci : 0) - elem_step[i] * c;
    }
    *rows = r;
    *cols = c;
    return true;
}

// One element's kernel; a stop request during it sets *stopped.
using kernel_fn = double (*)(const double *, bool *stopped);

int32_t multi_frame(run_ctx &ctx, int32_t top, int n, kernel_fn kernel) {
    if (!bi_has_args(ctx, top, n))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *args[MAX_ARGS];
    for (int i = 0; i < n; ++i)
        args[i] = &ctx.stack[top - (n - 1) + i];
    // A reference in any position names a symbol, not a value.
    for (int i = 0; i < n; ++i)
        if (bi_is_target(args[i]))
            return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    for (int i = 0; i < n; ++i)
        if (mf_is(args[i], TYPE_SCALAR) && scalar_to_matrix(args[i]) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (int i = 0; i < n; ++i) {
        mf_elems e;
        if (!mf_is(args[i], TYPE_MATRIX) || !mf_elements(args[i], &e))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    for (int i = 0; i < n; ++i)
        if (const int32_t err = mf_make_real(ctx, args[i]))
            return bi_fail(ctx, top, err);
    int64_t rows = 0, cols = 0;
    for (int i = 0; i < n; ++i) {
        rows = args[i]->rows > rows ? args[i]->rows : rows;
        cols = args[i]->cols > cols ? args[i]->cols : cols;
    }
    uint64_t count;
    if (!bi_mul(uint64_t(rows), uint64_t(cols), &count) || count > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *block = bi_alloc(count);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    int64_t elem_step[MAX_ARGS], row_step[MAX_ARGS];
    if (!conform_n(ctx, n, args, &rows, &cols, elem_step, row_step)) {
        bi_free(block);
        return bi_fail(ctx, top, 0);
    }
    const double *data[MAX_ARGS];
    for (int i = 0; i < n; ++i) {
        mf_elems e;
        mf_elements(args[i], &e);
        data[i] = e.re;
    }
    int64_t at[MAX_ARGS] = {0, 0, 0, 0};
    double in[MAX_ARGS];
    uint64_t o = 0;
    bool stopped = false;
    for (int64_t r = 0; r < rows && !stopped; ++r) {
        for (int64_t c = 0; c < cols && !stopped; ++c) {
            for (int i = 0; i < n; ++i) {
                in[i] = data[i][at[i]];
                at[i] += elem_step[i];
            }
            block[o++] = kernel(in, &stopped);
        }
        for (int i = 0; i < n; ++i)
            at[i] += row_step[i];
    }
    if (stopped) {
        // The run ends without a report of its own.
        bi_free(block);
        return bi_fail(ctx, top, 0);
    }
    for (int i = n - 1; i >= 0; --i)
        bi_release(args[i]);
    bi_put_block(args[0], TYPE_MATRIX, block, count, rows, cols);
    return top - (n - 1);
}

template <double (*K)(double, double, double)>
double three(const double *v, bool *) {
    return K(v[0], v[1], v[2]);
}
template <double (*K)(double, double, double, double)>
double four(const double *v, bool *) {
    return K(v[0], v[1], v[2], v[3]);
}

double chinc(const double *v, bool *stopped) { return noncentral_chisq_cdf(v[0], v[1], v[2], stopped); }

}  // namespace

int32_t intr_cdfbvn(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<bvn_cdf_value>); }
int32_t intr_cdfbeta(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<incbeta_ratio>); }
int32_t intr_cdfbeta_org(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<cdfbeta_org_value>); }
int32_t intr_cdfbetainv(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<cdfbetainv_value>); }
int32_t intr_cdfbinomial(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<cdfbinomial_value>); }
int32_t intr_cdffc(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<cdffc_value>); }
int32_t intr_cdfnegbinomial(run_ctx &ctx, int32_t top) {
    return multi_frame(ctx, top, 3, three<cdfnegbinomial_value>);
}
int32_t intr_cdfchinc(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, chinc); }
int32_t intr_cdfchincinv(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<cdfchincinv_value>); }
int32_t intr_cdftnc(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 3, three<noncentral_t_cdf>); }
int32_t intr_cdffncinv(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 4, four<cdffncinv_value>); }
int32_t intr_cdffnc(run_ctx &ctx, int32_t top) { return multi_frame(ctx, top, 4, four<cdffnc_value>); }

// cdfpoisson: the two-operand frame's matrix form, like the other
// single-parameter distributions.
int32_t intr_cdfpoisson(run_ctx &ctx, int32_t top) {
    return mf_binary_real(ctx, top, MF_MATRIX_FORM, true, [](double k, double lambda, double *out) -> int32_t {
        *out = cdfpoisson_value(k, lambda);
        return 0;
    });
}
