// Right division "/": b / A solves A x = b. One-element operands divide
// element by element; a square A gives the exact solution (DGESV for one
// real column, the linear-algebra layer's solver for several, the real
// form of order 2n or ZGESV when complex), a non-square one the
// least-squares solution through the normal equations. A sparse A goes to
// SuperLU when square and to the biconjugate-gradient solver on the normal
// equations otherwise.
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/platform/platform.h"

namespace {

constexpr int64_t COMPLEX_SOLVE_BLOCK = 16;
// The error-code values a singular system leaves under the trap: the dense
// solves of one right-hand side, and the sparse solves.
constexpr int32_t DENSE_SINGULAR_CODE = 41;
constexpr int32_t SPARSE_SINGULAR_CODE = 50;
// The biconjugate-gradient passes a sparse least-squares column may take.
constexpr int SPARSE_LS_ITERATIONS = 1000;

bool one_by_one(const matdesc *v) { return v->rows == 1 && v->cols == 1; }

int32_t go_elementwise(run_ctx &ctx, int32_t top) {
    const int32_t err = op_elem_div(&ctx.stack[top - 1], &ctx.stack[top], ctx.ws);
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

// The divisor is spent: its block released, the record holding no heap data.
void spend(matdesc *a) {
    arith_release(a);
    a->flags = FLAGS_STACK_SCALAR;
    a->data = nullptr;
}

// A singular system under the trap: the divisor is spent and b becomes the
// error-code value; without the trap the error unwinds both operands.
int32_t singular(run_ctx &ctx, int32_t top, int32_t code) {
    matdesc *stack = ctx.stack;
    if ((ctx.es->trap_flags & 1) == 0)
        return raise_runtime_error(stack, top, ERR_SINGULAR);
    spend(&stack[top]);
    return error_or_trap(ctx.es, stack, top - 1, &stack[top - 1], code, ERR_SINGULAR);
}

// b takes a new block as the result.
void take_result(matdesc *b, double *block, uint64_t words, int64_t rows, int64_t cols, bool complex) {
    arith_release(b);
    b->flags = TYPE_MATRIX | (complex ? MD_COMPLEX : 0u);
    b->aux = 0;
    b->words = words;
    b->data = block;
    b->rows = rows;
    b->cols = cols;
}

// One real right-hand side: DGESV on a column-major copy; no determinant.
int32_t div_square_real_vector(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    const int64_t n = a->rows;
    double *acol = arith_alloc(uint64_t(n) * uint64_t(n));
    auto *piv = static_cast<int32_t *>(plat_malloc(size_t(n) * sizeof(int32_t)));
    int32_t err = acol == nullptr || piv == nullptr ? ERR_NO_MEMORY : arith_make_owned(b);
    if (err == 0)
        err = linalg_blas_dims({n});
    if (err != 0) {
        plat_free(acol);
        plat_free(piv);
        return raise_runtime_error(ctx.stack, top, err);
    }
    linalg_copy_transposed(a->data, n, n, acol);
    const int status = solve_dgesv(acol, b->data, n, piv);
    plat_free(acol);
    plat_free(piv);
    if (status != 0)
        return singular(ctx, top, DENSE_SINGULAR_CODE);
    b->flags &= ~MD_EMPTY;
    spend(a);
    return top - 1;
}

// One right-hand side with a complex operand: the real system of order 2n
// [[Re A, -Im A], [Im A, Re A]] y = (Re b, Im b), whose y is x in the
// engine's complex layout.
int32_t div_square_complex_vector(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    const int64_t n = a->rows, m = 2 * n;
    if (!(b->flags & MD_COMPLEX)) {
        if (value_make_complex(b) != 0)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    } else if (arith_make_owned(b) != 0) {
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    double *big = arith_alloc(uint64_t(m) * uint64_t(m));
    auto *piv = static_cast<int64_t *>(plat_malloc(size_t(m) * sizeof(int64_t)));
    if (big == nullptr || piv == nullptr) {
        plat_free(big);
        plat_free(piv);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    const double *re = a->data, *im = (a->flags & MD_COMPLEX) ? a->data + nn : nullptr;
    for (int64_t i = 0; i < n; ++i) {
        double *top_row = big + i * m, *low_row = big + (n + i) * m;
        std::memcpy(top_row, re + i * n, size_t(n) * sizeof(double));
        std::memcpy(low_row + n, re + i * n, size_t(n) * sizeof(double));
        if (im != nullptr) {
            std::memcpy(top_row + n, im + i * n, size_t(n) * sizeof(double));
            negate_values(top_row + n, n);
            std::memcpy(low_row, im + i * n, size_t(n) * sizeof(double));
        } else {
            std::memset(top_row + n, 0, size_t(n) * sizeof(double));
            std::memset(low_row, 0, size_t(n) * sizeof(double));
        }
    }
    const int ok = lu_solve_blocked(big, b->data, m, piv, COMPLEX_SOLVE_BLOCK);
    plat_free(big);
    plat_free(piv);
    if (!ok)
        return singular(ctx, top, DENSE_SINGULAR_CODE);
    b->flags &= ~MD_EMPTY;
    spend(a);
    return top - 1;
}

// Several right-hand sides with a complex operand: ZGESV; no determinant.
int32_t div_square_complex_multi(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    const int64_t n = a->rows, p = b->cols;
    const uint64_t nn = uint64_t(n) * uint64_t(n), np = uint64_t(n) * uint64_t(p);
    int32_t err = linalg_blas_dims({n, p});
    double *ap = nullptr, *bp = nullptr, *out = nullptr;
    if (err == 0) {
        ap = arith_alloc(2 * nn);
        bp = arith_alloc(2 * np);
        out = arith_alloc(2 * np);
        if (ap == nullptr || bp == nullptr || out == nullptr)
            err = ERR_NO_MEMORY;
    }
    if (err == 0) {
        cplx_split_to_pairs('T', a->data, (a->flags & MD_COMPLEX) ? a->data + nn : nullptr, ap, int32_t(n),
                            int32_t(n));
        cplx_split_to_pairs('T', b->data, (b->flags & MD_COMPLEX) ? b->data + np : nullptr, bp, int32_t(n),
                            int32_t(p));
        err = lapack_zgesv(ap, bp, n, p);
    }
    if (err == 0)
        cplx_pairs_to_split('T', out, bp, int32_t(p), int32_t(n));
    plat_free(ap);
    plat_free(bp);
    if (err != 0) {
        plat_free(out);
        return raise_runtime_error(ctx.stack, top, err);
    }
    take_result(b, out, 2 * np, n, p, true);
    spend(a);
    return top - 1;
}

// Several real right-hand sides: the linear-algebra layer's solver, which
// records the determinant.
int32_t div_square_real_multi(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    uint64_t words;
    if (linalg_result_words(a->rows, b->cols, false, &words) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_RESULT_TOO_LARGE);
    const int32_t err = solve_right_division(ctx.es, b, a);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    spend(a);
    return top - 1;
}

// Real least squares: (A'A) x = A'b by DPOSV, det(A'A) recorded; with
// trap bit 1 missing values become zeros first.
int32_t div_least_squares_real(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    matdesc *stack = ctx.stack;
    const int64_t m = a->rows, n = a->cols, p = b->cols;
    if (const int32_t err = linalg_blas_dims({m, n, p}))
        return raise_runtime_error(stack, top, err);
    if (ctx.es->trap_flags & 2) {
        int32_t r = value_zero_nonfinite(stack, b, top - 1);
        if (r == 1)
            r = value_zero_nonfinite(stack, a, top - 1);
        if (r != 1)
            return r;
    }
    const uint64_t nn = uint64_t(n) * uint64_t(n), np = uint64_t(n) * uint64_t(p);
    double *rhs = arith_alloc(np), *gram = arith_alloc(nn), *work = arith_alloc(np);
    int32_t err = rhs == nullptr || gram == nullptr || work == nullptr ? ERR_NO_MEMORY : 0;
    if (err == 0)
        err = matmul_dgemm_nt(a, b, rhs);
    if (err == 0)
        err = matmul_dgemm_nt(a, a, gram);
    if (err == 0) {
        copy_upper_to_lower(gram, n);
        copy_transposed(rhs, n, p, work);
        double det = 0.0;
        err = lapack_dposv(gram, work, n, p, &det);
        ctx.es->det_is_complex = 0;
        ctx.es->det_re = det;
        if (err == 0)
            copy_transposed(work, p, n, rhs);
    }
    plat_free(gram);
    plat_free(work);
    if (err != 0) {
        plat_free(rhs);
        return raise_runtime_error(stack, top, err);
    }
    take_result(b, rhs, np, n, p, false);
    spend(a);
    return top - 1;
}

// Complex least squares: (A^H A) x = A^H b by ZPOSV; no determinant.
int32_t div_least_squares_complex(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    const int64_t m = a->rows, n = a->cols, p = b->cols;
    if (const int32_t err = linalg_blas_dims({m, n, p}))
        return raise_runtime_error(ctx.stack, top, err);
    const uint64_t mn = uint64_t(m) * uint64_t(n), mp = uint64_t(m) * uint64_t(p);
    const uint64_t nn = uint64_t(n) * uint64_t(n), np = uint64_t(n) * uint64_t(p);
    double *ap = arith_alloc(2 * mn), *bp = arith_alloc(2 * mp), *g = arith_alloc(2 * nn), *h = arith_alloc(2 * np);
    double *out = arith_alloc(2 * np);
    int32_t err = ap && bp && g && h && out ? 0 : ERR_NO_MEMORY;
    if (err == 0) {
        cplx_split_to_pairs('T', a->data, (a->flags & MD_COMPLEX) ? a->data + mn : nullptr, ap, int32_t(m),
                            int32_t(n));
        cplx_split_to_pairs('T', b->data, (b->flags & MD_COMPLEX) ? b->data + mp : nullptr, bp, int32_t(m),
                            int32_t(p));
        err = matmul_zgemm_cn(ap, n, m, ap, n, g);
        if (err == 0)
            err = matmul_zgemm_cn(ap, n, m, bp, p, h);
        if (err == 0)
            err = lapack_zposv(g, h, n, p);
        if (err == 0)
            cplx_pairs_to_split('T', out, h, int32_t(p), int32_t(n));
    }
    plat_free(ap);
    plat_free(bp);
    plat_free(g);
    plat_free(h);
    if (err != 0) {
        plat_free(out);
        return raise_runtime_error(ctx.stack, top, err);
    }
    take_result(b, out, 2 * np, n, p, true);
    spend(a);
    return top - 1;
}

int32_t dense_division(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    if (!linalg_matrix_ok(a) || !linalg_matrix_ok(b))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const bool complex = ((a->flags | b->flags) & MD_COMPLEX) != 0;
    if (a->rows == a->cols && b->rows == a->rows) {
        if (b->cols == 1)
            return complex ? div_square_complex_vector(ctx, top, b, a) : div_square_real_vector(ctx, top, b, a);
        return complex ? div_square_complex_multi(ctx, top, b, a) : div_square_real_multi(ctx, top, b, a);
    }
    if (b->rows != a->rows)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_CONFORMABLE);
    return complex ? div_least_squares_complex(ctx, top, b, a) : div_least_squares_real(ctx, top, b, a);
}

// b / A for a square sparse A: SuperLU on the columns of b, complex when
// either operand is. 0 or an engine error number (48 for a singular A).
int32_t div_sparse_square(matdesc *b, matdesc *a) {
    if (b->rows != a->rows)
        return ERR_ARGS_NOT_CONFORMABLE;
    const bool cplx = ((a->flags | b->flags) & MD_COMPLEX) != 0;
    const int64_t n = a->rows, p = b->cols;
    uint64_t words;
    if (linalg_result_words(n, p, cplx, &words) != 0)
        return ERR_RESULT_TOO_LARGE;
    const uint64_t np = uint64_t(n) * uint64_t(p);
    // The solver takes the right-hand sides column after column; one
    // column needs no reordering and is solved in the result block itself.
    double *work = arith_alloc(words), *out = p == 1 ? work : arith_alloc(words);
    if (work == nullptr || out == nullptr) {
        plat_free(work);
        if (out != work)
            plat_free(out);
        return ERR_NO_MEMORY;
    }
    copy_transposed(b->data, n, p, work);
    if (cplx) {
        if (b->flags & MD_COMPLEX)
            copy_transposed(b->data + np, n, p, work + np);
        else
            std::memset(work + np, 0, size_t(np) * sizeof(double));
    }
    int32_t err = 0;
    if (!cplx) {
        const int status = sp_lu_solve(sparse_handle(a), work, uint64_t(p));
        err = status != SPM_OK ? sparse_error_to_engine(status) : 0;
    } else {
        arith_sp_owned copy;
        sparse_matrix *h;
        err = arith_sp_complex(a, copy, &h);
        if (err == 0) {
            const int status = sp_lu_solve_z(h, work, work + np, uint64_t(p));
            err = status != SPM_OK ? sparse_error_to_engine(status) : 0;
        }
    }
    if (err == 0 && out != work) {
        copy_transposed(work, p, n, out);
        if (cplx)
            copy_transposed(work + np, p, n, out + np);
    }
    if (out != work)
        plat_free(work);
    if (err != 0) {
        plat_free(out);
        return err;
    }
    take_result(b, out, words, n, p, cplx);
    spend(a);
    return 0;
}

// b / A for a real sparse A of more rows than columns: the normal
// equations A'A x = A'b, each column of b solved by the biconjugate-
// gradient solver. 0 or an engine error number.
int32_t div_sparse_least_squares(matdesc *b, matdesc *a, double tolerance) {
    const int64_t m = a->rows, n = a->cols, p = b->cols;
    if (b->rows != m)
        return ERR_ARGS_NOT_CONFORMABLE;
    if ((a->flags | b->flags) & MD_COMPLEX)
        return ERR_COMPLEX_UNSUPPORTED;
    if (m < n || (p > 1 && m < p))
        return ERR_ARGS_NOT_CONFORMABLE;
    uint64_t words;
    if (linalg_result_words(n, p, false, &words) != 0)
        return ERR_RESULT_TOO_LARGE;
    sparse_matrix *h = sparse_handle(a);
    arith_sp_owned at, gram;
    at.h = spm_create(uint64_t(m), uint64_t(n));
    gram.h = spm_create(uint64_t(n), uint64_t(n));
    if (at.h == nullptr || gram.h == nullptr)
        return ERR_NO_MEMORY;
    int status = spm_transpose_copy(SPM_CONJ_TRANS, h, at.h);
    if (status == SPM_OK)
        status = spm_finish(at.h);
    if (status == SPM_OK)
        status = spm_multiply(at.h, h, gram.h);
    if (status == SPM_OK)
        status = spm_finish(gram.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);
    spm_destroy(at.take());
    auto *rhs = static_cast<double *>(plat_calloc(size_t(words ? words : 1), sizeof(double)));
    double *column = p == 1 ? rhs : arith_alloc(words);
    if (rhs == nullptr || column == nullptr) {
        plat_free(rhs);
        if (column != rhs)
            plat_free(column);
        return ERR_NO_MEMORY;
    }
    const spm_dense bd{m, p, uint32_t(SPM_PROP_REAL), b->data};
    spm_dense cd{n, p, uint32_t(SPM_PROP_REAL), rhs};
    status = spm_mm_dense(SPM_TRANS, h, &bd, &cd);
    // Each column of A'b alone, in order; the first failure ends the
    // division.
    if (status == SPM_OK && p > 1)
        copy_transposed(rhs, n, p, column);
    for (int64_t c = 0; status == SPM_OK && c < p; ++c)
        status = sp_bicg_solve(gram.h, column + c * n, tolerance, SPARSE_LS_ITERATIONS);
    if (status == SPM_OK && p > 1)
        copy_transposed(column, p, n, rhs);
    if (column != rhs)
        plat_free(column);
    if (status != SPM_OK) {
        plat_free(rhs);
        return sparse_error_to_engine(status);
    }
    take_result(b, rhs, words, n, p, false);
    spend(a);
    return 0;
}

// A sparse operand on either side. A sparse b goes element-wise when
// either operand is 1x1 and is not divided otherwise; a sparse A is
// solved for by the sparse solvers.
int32_t sparse_division(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    const uint32_t at = md_type(a->flags);
    if (md_type(b->flags) == TYPE_SPARSE) {
        if (b->flags & MD_EMPTY)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
        if (a->flags & MD_TARGET_REF)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        if (at == TYPE_SPARSE && (a->flags & MD_EMPTY))
            return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
        if (at != TYPE_SPARSE && at != TYPE_SCALAR && at != TYPE_MATRIX)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        if (at == TYPE_SCALAR || one_by_one(a) || one_by_one(b))
            return go_elementwise(ctx, top);
        return raise_runtime_error(ctx.stack, top, ERR_NOT_IMPLEMENTED);
    }
    if (a->flags & MD_EMPTY)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
    if (one_by_one(a))
        return go_elementwise(ctx, top);
    if (!linalg_matrix_ok(b))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // A 1x1 b over a square A of higher order is the square solver's
    // affair, which refuses it.
    int32_t err;
    if (a->rows == a->cols)
        err = div_sparse_square(b, a);
    else if (one_by_one(b))
        return go_elementwise(ctx, top);
    else
        err = div_sparse_least_squares(b, a, ctx.es->fixed_tol);
    if (err == ERR_SINGULAR)
        return singular(ctx, top, SPARSE_SINGULAR_CODE);
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

}  // namespace

int32_t op_div(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *a = &stack[top];
    const uint32_t bt = md_type(b->flags), at = md_type(a->flags);
    const bool a_ref = (a->flags & MD_TARGET_REF) != 0;
    if (bt == TYPE_SCALAR && !(b->flags & MD_TARGET_REF)) {
        if (at == TYPE_SCALAR && !a_ref) {
            b->scalar = b->scalar / a->scalar;
            return top - 1;
        }
        return go_elementwise(ctx, top);
    }
    if (b->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (bt == TYPE_MATRIX) {
        if (a_ref)
            return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        switch (at) {
        case TYPE_SCALAR: return go_elementwise(ctx, top);
        case TYPE_ARRAY: return raise_runtime_error(stack, top, ERR_ARGS_NOT_CONFORMABLE);
        case TYPE_SPARSE: return sparse_division(ctx, top, b, a);
        case TYPE_MATRIX:
            if (one_by_one(a) || one_by_one(b))
                return go_elementwise(ctx, top);
            return dense_division(ctx, top, b, a);
        default: return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        }
    }
    if (bt == TYPE_ARRAY) {
        const bool one = !a_ref && (at == TYPE_SCALAR || (at == TYPE_MATRIX && one_by_one(a)));
        if (!one)
            return raise_runtime_error(stack, top, ERR_ARGS_NOT_CONFORMABLE);
        const int32_t err = op_elem_div_array(b, a);
        return err ? raise_runtime_error(stack, top, err) : top - 1;
    }
    if (bt == TYPE_SPARSE)
        return sparse_division(ctx, top, b, a);
    return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
}
