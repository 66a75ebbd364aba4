// The sweep inverse: every diagonal position swept in turn, without a pivot
// search; a pivot below the run's tolerance leaves its row and column zero,
// so that a singular matrix gives a generalised inverse.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

void sweep_inverse(double *a, int64_t n, double tol) {
    for (int64_t i = 0; i < n; ++i) {
        double *row = a + i * n;
        const double pivot = row[i];
        // An exactly zero pivot is dropped whatever the tolerance: sweeping
        // it would fill the result with infinities.
        if (tol > std::fabs(pivot) || pivot == 0.0) {
            for (int64_t k = 0; k < n; ++k) {
                row[k] = 0.0;
                a[k * n + i] = 0.0;
            }
            continue;
        }
        for (int64_t k = 0; k < n; ++k)
            row[k] = row[k] / pivot;
        for (int64_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            double *other = a + j * n;
            const double factor = other[i];
            for (int64_t k = 0; k < n; ++k)
                if (k != i)
                    other[k] = other[k] - factor * row[k];
            other[i] = -factor / pivot;
        }
        row[i] = 1.0 / pivot;
    }
}

namespace {

// The checks of a matrix argument and its copy into a block of its own.
int32_t prepare(exec_state *es, matdesc *x) {
    if (const int32_t err = linalg_make_real(es, x))
        return err;
    if (x->rows != x->cols)
        return ERR_INVERT_NOT_SQUARE;
    if (md_state(x->flags) == STATE_TEMP)
        return 0;
    auto *copy = static_cast<double *>(plat_malloc(size_t(x->words) * sizeof(double)));
    if (copy == nullptr)
        return ERR_NO_MEMORY;
    copy_words(copy, x->data, x->words);
    x->data = copy;
    x->flags = md_with_state(x->flags, STATE_TEMP);
    return 0;
}

}  // namespace

int32_t intr_invswp(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    // An inline scalar becomes a 1x1 matrix of its own, which needs no
    // further check.
    const bool scalar = md_type(x->flags) == TYPE_SCALAR;
    int32_t err = linalg_matrix_arg(x);
    if (err == 0 && !scalar)
        err = prepare(ctx.es, x);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    sweep_inverse(x->data, x->rows, ctx.es->crout_tol);
    x->flags &= ~MD_EMPTY;
    return top;
}
