// The shape arguments of the generators, seeds and block hand-over.
#include "kernel/platform/platform.h"
#include "kernel/random/random_internal.h"

namespace {

// One size: a scalar, or a matrix of one element (of any shape when
// any_shape: its first element). The matrix is released once read.
int read_size(matdesc *v, bool any_shape, int form_error, double *out) {
    if (md_type(v->flags) == TYPE_SCALAR) {
        *out = v->scalar;
        return 0;
    }
    bi_matrix m;
    if (md_type(v->flags) != TYPE_MATRIX || bi_is_target(v) || !bi_matrix_view(v, &m) || (!any_shape && m.n != 1))
        return form_error;
    *out = m.re[0];
    bi_release(v);
    return 0;
}

}  // namespace

int rnd_read_shape(run_ctx &ctx, int32_t first, rnd_family family, rnd_shape *out) {
    const bool mt = family == rnd_family::mt || family == rnd_family::mt_block;
    const int form_error = mt ? ERR_COLS_ROWS_SCALAR : ERR_NOT_SCALAR;
    double r, c;
    if (int e = read_size(&ctx.stack[first], family == rnd_family::mt_block, form_error, &r))
        return e;
    if (int e = read_size(&ctx.stack[first + 1], family == rnd_family::mt_block, form_error, &c))
        return e;
    // The state-vector families test the truncated counts; the others the
    // numbers as given, so that 0.5 rows is refused by both.
    if (family != rnd_family::state && (r < 1 || c < 1))
        return ERR_ARG_NOT_POSITIVE;
    out->rows = bi_to_u64(r);
    out->cols = bi_to_u64(c);
    if (out->rows == 0 || out->cols == 0)
        return ERR_ARG_NOT_POSITIVE;
    if (!bi_mul(out->rows, out->cols, &out->n) || out->n > BI_MAX_ELEMENTS)
        return ERR_RESULT_TOO_LARGE;
    return 0;
}

uint32_t rnd_seed_of(double v) { return v < 0 ? static_cast<uint32_t>(plat_time_now()) : rnd_low32(v); }

void rnd_forget(matdesc *v) {
    v->data = nullptr;
    v->words = 0;
    v->flags = md_with_depth(md_with_state(v->flags, STATE_NONE), 0);
}

int rnd_state_result(run_ctx &ctx, int32_t top, rnd_shape *shape, double **block) {
    if (!bi_has_args(ctx, top, 3) || bi_is_target(&ctx.stack[top - 2]))
        return ERR_BAD_EXPRESSION;
    const int32_t first = top - 2;
    if (int e = rnd_read_shape(ctx, first, rnd_family::state, shape))
        return e;
    *block = bi_alloc(shape->n);
    if (*block == nullptr)
        return ERR_NO_MEMORY;
    rnd_put_matrix(&ctx.stack[first], *block, shape->n, shape->rows, shape->cols);
    return 0;
}
