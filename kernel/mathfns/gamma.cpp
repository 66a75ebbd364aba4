// The gamma family: gamma, lngamma, digamma and trigamma over the
// one-operand frame, each with its own treatment of complex arguments.
#include "kernel/mathfns/mathfns_internal.h"

namespace {

// A complex argument reduced to real by the complex tolerance (gamma), or
// refused with the function's error.
int32_t refuse_complex(run_ctx &ctx, int32_t top, int32_t matrix_error, int32_t array_error) {
    matdesc *x = &ctx.stack[top];
    if (!(x->flags & MD_COMPLEX))
        return 0;
    return bi_fail(ctx, top, mf_is(x, TYPE_ARRAY) ? array_error : matrix_error);
}

template <double (*Kernel)(double)>
int32_t plain_gamma_fn(run_ctx &ctx, int32_t top, int32_t matrix_error, int32_t array_error) {
    mf_elems e;
    int32_t status;
    switch (mf_unary_enter(ctx, top, ERR_TYPE_MISMATCH, false, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = Kernel(ctx.stack[top].scalar);
        return top;
    case MF_FAILED:
        return status;
    }
    if (const int32_t r = refuse_complex(ctx, top, matrix_error, array_error))
        return r;
    matdesc *x = &ctx.stack[top];
    if (bi_own_block(x) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    mf_elements(x, &e);
    for (uint64_t k = 0; k < e.n; ++k)
        e.re[k] = Kernel(e.re[k]);
    return top;
}

// Error 142 is reported here, with the run's place, and the run then ends
// without a second report.
int32_t gamma_nonpositive(run_ctx &ctx, int32_t top) {
    report_run_error(ctx.ws, ctx.es, ERR_GAMMA_NONPOSITIVE, nullptr);
    return bi_fail(ctx, top, 0);
}

}  // namespace

int32_t intr_gamma(run_ctx &ctx, int32_t top) {
    mf_elems e;
    int32_t status, err = 0;
    switch (mf_unary_enter(ctx, top, ERR_TYPE_OR_MISSING_ARGS, false, &e, &status)) {
    case MF_SCALAR: {
        const double g = gamma_lanczos(ctx.stack[top].scalar, &err);
        if (err != 0)
            return gamma_nonpositive(ctx, top);
        ctx.stack[top].scalar = g;
        return top;
    }
    case MF_FAILED:
        return status;
    }
    matdesc *x = &ctx.stack[top];
    if (const int32_t r = mf_make_real(ctx, x))
        return bi_fail(ctx, top, r);
    if (bi_own_block(x) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    mf_elements(x, &e);
    for (uint64_t k = 0; k < e.n; ++k) {
        e.re[k] = gamma_lanczos(e.re[k], &err);
        if (err != 0)
            return gamma_nonpositive(ctx, top);
    }
    return top;
}

int32_t intr_lngamma(run_ctx &ctx, int32_t top) {
    return plain_gamma_fn<log_gamma>(ctx, top, ERR_MUST_BE_REAL, ERR_ARG_NOT_REAL);
}
int32_t intr_digamma(run_ctx &ctx, int32_t top) {
    return plain_gamma_fn<digamma_kernel>(ctx, top, ERR_ARG_NOT_REAL, ERR_ARG_NOT_REAL);
}
int32_t intr_trigamma(run_ctx &ctx, int32_t top) {
    return plain_gamma_fn<trigamma_kernel>(ctx, top, ERR_ARG_NOT_REAL, ERR_ARG_NOT_REAL);
}
