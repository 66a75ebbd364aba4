// Square solves: the real solver behind right division (the own Crout LU
// for small operands, DGESV for large ones, the determinant recorded) and
// the built-in linsolve, which solves by inverting A and multiplying.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Either operand under this many elements takes the own Crout path, which
// avoids LAPACK's call and copying overhead for small systems.
constexpr int64_t OWN_SOLVE_WORDS = 400;

}  // namespace

// With bit 0 of trap_flags clear, the error is raised as `number`. With it set, the slots above
// `result` are emptied and error_or_trap puts `code` to work on the result slot. A caller with two
// operands passes top - 1 as `result`, so for top = 5 slot 5 is released and slot 4 is handed on.
int32_t linalg_fail_or_trap(exec_state *es, matdesc *stack, int32_t top, int32_t result, int32_t code,
                            int32_t number) {
    if ((es->trap_flags & 1) == 0)
        return raise_runtime_error(stack, top, number);
    for (int32_t i = top; i > result; --i) {
        linalg_release(&stack[i]);
        // The slot is left as a scalar with a null block, so nothing later finds the released
        // pointer through it.
        stack[i].flags = FLAGS_STACK_SCALAR;
        stack[i].data = nullptr;
    }
    return error_or_trap(es, stack, result, &stack[result], code, number);
}

int32_t linalg_singular(exec_state *es, matdesc *stack, int32_t top, int32_t result, int32_t code) {
    return linalg_fail_or_trap(es, stack, top, result, code, ERR_SINGULAR);
}

// Solves a x = b and puts x (n x k) in b's place; a is only read. The caller must have checked
// that a is square and that b has a's row count, since n alone sizes both copies. On any error b
// keeps its old block.
int32_t solve_right_division(exec_state *es, matdesc *b, const matdesc *a) {
    const int64_t n = a->rows, k = b->cols;
    const uint64_t an = uint64_t(n) * uint64_t(n), bn = uint64_t(n) * uint64_t(k);
    double *acol = linalg_alloc(an), *bcol = linalg_alloc(bn), *r = linalg_alloc(bn);
    if (acol == nullptr || bcol == nullptr || r == nullptr) {
        plat_free(acol);
        plat_free(bcol);
        plat_free(r);
        return ERR_NO_MEMORY;
    }
    // Both solvers work column-major on copies, because factoring overwrites the matrix it is
    // given.
    linalg_copy_transposed(a->data, n, n, acol);
    linalg_copy_transposed(b->data, n, k, bcol);
    int32_t err = 0;
    double *x = nullptr;
    // One small operand is enough: n = 19 gives an = 361 and the Crout path whatever k is; n = 20
    // with k = 19 gives bn = 380, Crout again; n = 20 with k = 20 gives 400 and 400, so DGESV.
    if (int64_t(bn) < OWN_SOLVE_WORDS || int64_t(an) < OWN_SOLVE_WORDS) {
        auto *perm = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
        if (perm == nullptr) {
            err = ERR_NO_MEMORY;
        } else if (!crout_factor(acol, perm, n, 1, &es->det_re, &es->det_is_complex, es->crout_tol)) {
            err = ERR_SINGULAR;
        } else {
            crout_solve(acol, bcol, r, perm, n, k);
            // r holds x column-major, which read as a row-major k x n block and transposed gives n
            // x k rows. bcol is free for reuse once crout_solve is done with it.
            copy_transposed(r, k, n, bcol);
            x = bcol;
            // The block that becomes x has its own pointer cleared, here bcol and in the DGESV
            // branch r, so that the common plat_free calls below do not free the result.
            bcol = nullptr;
        }
        plat_free(perm);
    } else {
        double det = 0.0;
        // A singular system is told by info alone: a product of pivots that
        // underflows is still a solved system.
        err = lapack_dgesv_det(acol, bcol, n, k, &det);
        if (err == 0) {
            // The determinant is recorded only once the solve has succeeded; the Crout path
            // instead lets crout_factor write to es directly.
            es->det_is_complex = 0;
            es->det_re = det;
            linalg_copy_transposed(bcol, k, n, r);
            x = r;
            r = nullptr;
        }
    }
    plat_free(acol);
    plat_free(bcol);
    plat_free(r);
    if (err != 0)
        return err;
    linalg_replace(b, x, bn, n, k, TYPE_MATRIX, false);
    return 0;
}

namespace {

// The scalar quotient of linsolve's one-element cases.
int32_t scalar_result(matdesc *stack, int32_t top, double value) {
    // `value` was computed at the call, before this release, so callers may pass a quotient or
    // product read straight from the operands' blocks.
    linalg_release(&stack[top]);
    stack[top].flags = FLAGS_STACK_SCALAR;
    stack[top].data = nullptr;
    linalg_make_scalar(&stack[top - 1], value);
    return top - 1;
}

// inv(A) b into a new block: the four real products of the complex case
// (a missing imaginary part counts as zeros).
int32_t complex_product(const double *ar, const double *ai, const double *br, const double *bi, int64_t m,
                        int64_t n, int64_t p, double *out) {
    // `out` must hold 2 m p doubles, real parts first. With A = 1 + 2i and B = 3 + 4i the real
    // part is 3 - 8 = -5 and the imaginary part 4 + 6 = 10.
    const uint64_t words = uint64_t(m) * uint64_t(p);
    double *scratch = linalg_alloc(words);
    if (scratch == nullptr)
        return ERR_NO_MEMORY;
    double *re = out, *im = out + words;
    matmul_plain(ar, br, re, uint64_t(m), uint64_t(n), uint64_t(p));
    if (ai != nullptr && bi != nullptr) {
        matmul_plain(ai, bi, scratch, uint64_t(m), uint64_t(n), uint64_t(p));
        for (uint64_t i = 0; i < words; ++i)
            re[i] = re[i] - scratch[i];
    }
    // im needs a defined value even when b is real, because the ai br product below is added to
    // it.
    if (bi != nullptr)
        matmul_plain(ar, bi, im, uint64_t(m), uint64_t(n), uint64_t(p));
    else
        std::memset(im, 0, size_t(words) * sizeof(double));
    if (ai != nullptr) {
        matmul_plain(ai, br, scratch, uint64_t(m), uint64_t(n), uint64_t(p));
        for (uint64_t i = 0; i < words; ++i)
            im[i] = im[i] + scratch[i];
    }
    plat_free(scratch);
    return 0;
}

}  // namespace

// b lies at top - 1 and A at top; the solution replaces b and the new top is top - 1. One-element
// cases with a scalar operand are divided at once, all others go through inv(A) b.
int32_t intr_linsolve(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *a = &stack[top];
    const uint32_t bt = md_type(b->flags), at = md_type(a->flags);
    // Complex is excluded because the quotient below reads data[0] alone and would drop the
    // imaginary part.
    const bool a_one = at == TYPE_MATRIX && !(a->flags & MD_TARGET_REF) && linalg_matrix_ok(a) && a->rows == 1 &&
                       a->cols == 1 && !(a->flags & MD_COMPLEX);
    if (bt == TYPE_SCALAR && !(b->flags & MD_TARGET_REF)) {
        // A plain floating-point quotient without a singularity test: a zero divisor gives an
        // infinity or NaN, not the singular error that the matrix path raises.
        if (at == TYPE_SCALAR && !(a->flags & MD_TARGET_REF))
            return scalar_result(stack, top, b->scalar / a->scalar);
        if (a_one)
            return scalar_result(stack, top, b->scalar / a->data[0]);
        return raise_runtime_error(stack, top, ERR_ARGS_NOT_CONFORMABLE);
    }
    if (b->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (bt == TYPE_MATRIX && at == TYPE_SCALAR && !(a->flags & MD_TARGET_REF)) {
        if (linalg_matrix_ok(b) && b->rows == 1 && b->cols == 1 && !(b->flags & MD_COMPLEX))
            return scalar_result(stack, top, b->data[0] / a->scalar);
        return raise_runtime_error(stack, top, ERR_ARGS_NOT_CONFORMABLE);
    }
    if ((a->flags & MD_TARGET_REF) || !linalg_matrix_ok(a) || !linalg_matrix_ok(b))
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t n = a->rows, p = b->cols;
    if (a->cols != n)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    if (b->rows != n)
        return raise_runtime_error(stack, top, ERR_NOT_CONFORMABLE);
    // The inverse is written over A's own elements, so A must not share its block with a variable.
    int32_t err = linalg_make_owned(a);
    if (err == 0)
        err = linalg_make_owned(b);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const bool a_complex = (a->flags & MD_COMPLEX) != 0, b_complex = (b->flags & MD_COMPLEX) != 0;
    if (a_complex) {
        double *work = linalg_alloc(2 * uint64_t(n) + 4);
        auto *piv = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
        if (work == nullptr || piv == nullptr) {
            plat_free(work);
            plat_free(piv);
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        }
        double rcond = 0.0;
        cplx_lu_condition(a->data, n, piv, &rcond, work);
        // A NaN rcond fails this comparison too and is treated as singular. work and piv are freed
        // before the result is acted on, so both outcomes release them.
        const bool regular = rcond > es->crout_tol;
        if (regular)
            cplx_lu_det_inverse(a->data, n, piv, work + 2 * n, work, 11);
        plat_free(work);
        plat_free(piv);
        if (!regular)
            return linalg_singular(es, stack, top, top - 1, 50);
    } else {
        err = inv_lapack(es, a->data, n);
        if (err == ERR_SINGULAR)
            return linalg_singular(es, stack, top, top - 1, 50);
        if (err != 0)
            return raise_runtime_error(stack, top, err);
    }
    // Two real 1x1 matrices give a scalar, not a 1x1 matrix: A = 4 and b = 8 become 0.25 * 8 = 2.
    if (!a_complex && !b_complex && n == 1 && p == 1)
        return scalar_result(stack, top, a->data[0] * b->data[0]);
    matdesc out;
    if (alloc_product_result(es, a, b, &out) != 1)
        return raise_runtime_error(stack, top, 0);
    if (!a_complex && !b_complex) {
        matmul_values(ctx.ws, a, b, &out);
    } else {
        // Imaginary parts follow the whole real block: for n = 3 and p = 2 A's start at word 9 and
        // b's at word 6. A null pointer tells complex_product that the operand is real.
        const uint64_t nn = uint64_t(n) * uint64_t(n), np = uint64_t(n) * uint64_t(p);
        err = complex_product(a->data, a_complex ? a->data + nn : nullptr, b->data, b_complex ? b->data + np : nullptr,
                              n, n, p, out.data);
        if (err != 0) {
            // No stack slot holds this block yet, so it has to be freed by hand.
            plat_free(out.data);
            return raise_runtime_error(stack, top, err);
        }
    }
    // b's old block may go only now, since the product above still read it. A's block, by this
    // point the inverse, is released next and its slot emptied.
    linalg_replace(b, out.data, out.words, out.rows, out.cols, TYPE_MATRIX, (out.flags & MD_COMPLEX) != 0);
    linalg_release(a);
    a->flags = FLAGS_STACK_SCALAR;
    a->data = nullptr;
    return top - 1;
}
