// The iterative-solver built-ins spConjGradSol and spBiconjGradSol: the
// operand checks, the defaults of the tolerance and the limit, and one
// solve per column of b.
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/spbuiltins/spb_internal.h"
#include "kernel/spbuiltins/spbuiltins.h"

using namespace spb;

namespace {

constexpr double DEFAULT_TOLERANCE = 1e-6;
constexpr int DEFAULT_LIMIT = 300;
constexpr int32_t TRAP_NO_CONVERGENCE = 60;

// The first number of a scalar or matrix operand; false for any other.
bool first_number(const matdesc &e, double *out) {
    if (is_reference(e))
        return false;
    if (md_type(e.flags) == TYPE_SCALAR) {
        *out = e.scalar;
        return true;
    }
    if (md_type(e.flags) == TYPE_MATRIX && e.data != nullptr && e.words > 0 && e.rows > 0 && e.cols > 0) {
        *out = e.data[0];
        return true;
    }
    return false;
}

int32_t solve(run_ctx &ctx, int32_t top, bool biconjugate) {
    if (!have_operands(ctx, top, 4))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 3;  // a, b, epsilon, maxit
    if (md_type(s[0].flags) != TYPE_SPARSE || is_reference(s[0]))
        return fail(ctx, top, ERR_NOT_SPARSE);
    int e = sparse_contents(s[0]);
    if (e == 0)
        e = as_matrix(s[1]);
    if (e != 0)
        return fail(ctx, top, e);
    double tol = DEFAULT_TOLERANCE, given;
    if (first_number(s[2], &given) && given != 0.0)
        tol = given;
    double limit = DEFAULT_LIMIT;
    if (first_number(s[3], &given) && given != 0.0)
        limit = given;
    sparse_matrix *h = sparse_handle(&s[0]);
    const matdesc &b = s[1];
    if (h->rows != h->cols || uint64_t(b.rows) != h->rows)
        return fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (spm_is_complex(h))
        return fail(ctx, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
    if (is_complex(b))
        return fail(ctx, top, ERR_ARG_NOT_REAL);
    // A missing tolerance would let every residual pass as converged, and a
    // missing limit has no number of passes.
    if (std::isnan(tol) || std::isnan(limit))
        return fail(ctx, top, ERR_INVALID_ARGUMENT);
    const int maxit = limit >= double(INT_MAX) ? INT_MAX : limit <= double(INT_MIN) ? INT_MIN : int(limit);
    const uint64_t n = h->rows, cols = uint64_t(b.cols);
    block_owner x{dense_block(n, cols, false)}, column{dense_block(n, 1, false)};
    if (x.data == nullptr || column.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // Each column of b is solved alone, as if it were the only one.
    for (uint64_t c = 0; c < cols; ++c) {
        for (uint64_t i = 0; i < n; ++i)
            column.data[i] = b.data[i * cols + c];
        const int status = biconjugate ? sp_bicg_solve(h, column.data, tol, maxit)
                                       : sp_cg_solve(h, column.data, tol, maxit);
        if (status == SPM_NO_CONVERGENCE) {
            const int32_t r = error_or_trap(ctx.es, ctx.stack, top, &s[0], TRAP_NO_CONVERGENCE,
                                            ERR_NO_CONVERGENCE_ITERATIONS);
            if (r < 0)
                return r;
            for (int k = 1; k <= 3; ++k)
                consume(s[k]);
            return top - 3;
        }
        if (status != SPM_OK)
            return fail(ctx, top, sparse_error_to_engine(status));
        for (uint64_t i = 0; i < n; ++i)
            x.data[i * cols + c] = column.data[i];
    }
    const int64_t rows = b.rows, bcols = b.cols;
    for (int k = 1; k <= 3; ++k)
        consume(s[k]);
    place(s[0], dense_value(x.take(), rows, bcols, false));
    return top - 3;
}

}  // namespace

int32_t intr_spconjgradsol(run_ctx &ctx, int32_t top) { return solve(ctx, top, false); }
int32_t intr_spbiconjgradsol(run_ctx &ctx, int32_t top) { return solve(ctx, top, true); }
