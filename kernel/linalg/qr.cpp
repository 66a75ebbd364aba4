// QR and least squares through LAPACK: qr_new (DGEQRF), olsqr and olsqr2
// (DGELS, the latter with DGEMV for the fitted values), svdsol (DGELSS) and
// the placeholder ldl. None takes complex data.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

constexpr int32_t TRAP_LEAST_SQUARES = 10;
// Singular values at or below this times the largest count as zero.
constexpr double SVDSOL_RCOND = 2e-16;

// qr_new's and the least-squares built-ins' argument: an inline scalar
// becomes a 1x1 matrix; anything but a real dense matrix is refused.
int32_t dense_arg(matdesc *v, bool real_only) {
    if (md_type(v->flags) == TYPE_SCALAR && !(v->flags & MD_TARGET_REF))
        return scalar_to_matrix(v) == 0 ? 0 : ERR_NO_MEMORY;
    if ((v->flags & MD_TARGET_REF) || !linalg_matrix_ok(v))
        return ERR_DENSE_REQUIRED;
    if (real_only && (v->flags & MD_COMPLEX))
        return ERR_COMPLEX_UNSUPPORTED;
    return 0;
}

// The checks y and x share, in order: references, then x's kind, then y's.
int32_t least_squares_args(run_ctx &ctx, int32_t top, matdesc **y, matdesc **x) {
    if (!have_operands(ctx, top, 2))
        return ERR_BAD_EXPRESSION;
    *y = &ctx.stack[top - 1];
    *x = &ctx.stack[top];
    if (((*y)->flags | (*x)->flags) & MD_TARGET_REF)
        return ERR_BAD_EXPRESSION;
    int32_t err = dense_arg(*x, true);
    if (err == 0)
        err = dense_arg(*y, true);
    if (err == 0)
        err = linalg_blas_dims({(*x)->rows, (*x)->cols, (*y)->rows, (*y)->cols});
    return err;
}

// The R factor of DGEQRF over the row-major r x c block, zeros below the
// diagonal: 0, -1 without memory, or DGEQRF's info (data then unchanged).
int32_t qr_upper_factor(int64_t r, int64_t c, double *data) {
    const uint64_t lwork = 64 * uint64_t(c);
    double *work = linalg_alloc(lwork), *tau = linalg_alloc(uint64_t(c)),
           *a = linalg_alloc(uint64_t(r) * uint64_t(c));
    if (work == nullptr || tau == nullptr || a == nullptr) {
        plat_free(work);
        plat_free(tau);
        plat_free(a);
        return -1;
    }
    copy_transposed(data, r, c, a);
    const lapack_int info = LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, blas_int(r), blas_int(c), a, blas_int(r), tau, work,
                                                blas_int(lwork));
    if (info == 0) {
        copy_transposed(a, c, r, data);
        for (int64_t i = 0; i < r; ++i)
            std::memset(data + i * c, 0, size_t(std::min(i, c)) * sizeof(double));
    }
    plat_free(work);
    plat_free(tau);
    plat_free(a);
    return info;
}

// v (p doubles in, n out, room for n) = a v for the row-major n x p a.
int32_t matvec_dgemv(const double *a, int64_t n, int64_t p, double *v) {
    double *out = linalg_alloc(uint64_t(n));
    if (out == nullptr)
        return ERR_NO_MEMORY;
    cblas_dgemv(CblasColMajor, CblasTrans, blas_int(p), blas_int(n), 1.0, a, blas_int(p), v, 1, 0.0, out, 1);
    std::memcpy(v, out, size_t(n) * sizeof(double));
    plat_free(out);
    return 0;
}

// DGELS on x's row-major n x p block read as x' (TRANS 'T') and the
// column-major right-hand sides b (n x k). The family turns a positive
// info, x without full rank, into 121.
int32_t dgels(double *x, int64_t n, int64_t p, double *b, int64_t k, lapack_int min_lwork) {
    return lapack_with_workspace(LAPACK_CHOLESKY, min_lwork, [&](double *work, lapack_int lwork) {
        return LAPACKE_dgels_work(LAPACK_COL_MAJOR, 'T', blas_int(p), blas_int(n), blas_int(k), x, blas_int(p), b,
                                  blas_int(n), work, lwork);
    });
}

// A block of y's elements in column-major order (leading dimension its
// rows), or null.
double *column_major_copy(const matdesc *v) {
    double *block = linalg_alloc(uint64_t(v->rows) * uint64_t(v->cols));
    if (block != nullptr)
        copy_transposed(v->data, v->rows, v->cols, block);
    return block;
}

}  // namespace

int32_t intr_qr_new(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    int32_t err = dense_arg(x, true);
    const int64_t r = x->rows, c = x->cols;
    if (err == 0)
        err = linalg_blas_dims({r, c, 64 * c});
    if (err == 0)
        err = linalg_make_owned(x);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const int32_t info = qr_upper_factor(r, c, x->data);
    if (info != 0)
        return raise_runtime_error(stack, top, info < 0 ? ERR_NO_MEMORY : ERR_INTERNAL_SUPPORT);
    const int64_t k = std::min(r, c);
    x->rows = k;
    x->words = uint64_t(k) * uint64_t(c);
    return top;
}

int32_t intr_olsqr(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    matdesc *y = nullptr, *x = nullptr;
    int32_t err = least_squares_args(ctx, top, &y, &x);
    const int64_t n = err == 0 ? x->rows : 0, p = err == 0 ? x->cols : 0, k = err == 0 ? y->cols : 0;
    if (err == 0 && p > y->rows)
        err = ERR_INPUT2_COLUMNS;
    // LAPACK takes y's rows to be x's: anything else would be read out of
    // place.
    if (err == 0 && y->rows != n)
        err = ERR_NOT_CONFORMABLE;
    if (err == 0)
        err = linalg_make_owned(x);
    double *b = nullptr;
    if (err == 0 && (b = column_major_copy(y)) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    linalg_replace(y, b, uint64_t(n) * uint64_t(k), n, k, TYPE_MATRIX, false);
    err = dgels(x->data, n, p, b, k, lapack_int(std::min(p, n) + std::max({p, n, k})));
    if (err == ERR_NOT_POSITIVE_DEFINITE)
        return linalg_fail_or_trap(ctx.es, stack, top, top - 1, TRAP_LEAST_SQUARES, err);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    if (k > 1) {
        double *rows = linalg_alloc(uint64_t(n) * uint64_t(k));
        if (rows == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        copy_transposed(b, k, n, rows);
        linalg_replace(y, rows, uint64_t(n) * uint64_t(k), n, k, TYPE_MATRIX, false);
    }
    // The solution is the first p rows.
    y->rows = p;
    y->words = uint64_t(p) * uint64_t(k);
    return linalg_finish(stack, top, top - 1);
}

int32_t intr_olsqr2(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    matdesc *y = nullptr, *x = nullptr;
    int32_t err = least_squares_args(ctx, top, &y, &x);
    const int64_t n = err == 0 ? x->rows : 0, p = err == 0 ? x->cols : 0;
    if (err == 0 && y->cols != 1)
        err = ERR_FIRST_ONE_COLUMN;
    if (err == 0 && p > y->rows)
        err = ERR_INPUT2_COLUMNS;
    if (err == 0 && y->rows != n)
        err = ERR_NOT_CONFORMABLE;
    if (err == 0 && top + 1 >= ctx.ws->maxlocals)
        err = ERR_EXEC_STACK_DEEP;
    if (err == 0)
        err = linalg_make_owned(x);
    if (err == 0)
        err = linalg_make_owned(y);
    // What the solve overwrites, kept for the residuals and fitted values.
    const uint64_t np = uint64_t(n) * uint64_t(p);
    double *y0 = nullptr, *x0 = nullptr, *f = nullptr;
    if (err == 0 && ((y0 = linalg_alloc(uint64_t(n))) == nullptr || (x0 = linalg_alloc(np)) == nullptr ||
                     (f = linalg_alloc(uint64_t(n))) == nullptr))
        err = ERR_NO_MEMORY;
    if (err != 0) {
        plat_free(y0);
        plat_free(x0);
        return raise_runtime_error(stack, top, err);
    }
    std::memcpy(y0, y->data, size_t(n) * sizeof(double));
    std::memcpy(x0, x->data, size_t(np) * sizeof(double));
    err = dgels(x->data, n, p, y->data, 1, lapack_int(std::max(p, n) + std::max({p, n, int64_t{1}})));
    if (err == 0) {
        std::memcpy(f, y->data, size_t(p) * sizeof(double));
        err = matvec_dgemv(x0, n, p, f);
    }
    plat_free(x0);
    if (err != 0) {
        plat_free(y0);
        plat_free(f);
        if (err != ERR_NOT_POSITIVE_DEFINITE || (ctx.es->trap_flags & 1) == 0)
            return raise_runtime_error(stack, top, err);
        // Under trap each of the three results is the error-code value, so
        // that a three-way assignment still finds its values.
        for (int32_t i = top - 1; i <= top + 1; ++i) {
            if (i <= top)
                linalg_release(&stack[i]);
            stack[i] = matdesc{};
            stack[i].flags = FLAGS_STACK_SCALAR;
            stack[i].rows = stack[i].cols = 1;
            make_error_value(&stack[i].scalar, TRAP_LEAST_SQUARES);
        }
        return top + 1;
    }
    for (int64_t i = 0; i < n; ++i)
        x->data[i] = y0[i] - f[i];
    plat_free(y0);
    // b and e keep the blocks made the handler's own above.
    make_block_value(y, TYPE_MATRIX, y->data, uint64_t(p), p, 1);
    make_block_value(x, TYPE_MATRIX, x->data, uint64_t(n), n, 1);
    make_block_value(&stack[top + 1], TYPE_MATRIX, f, uint64_t(n), n, 1);
    return top + 1;
}

int32_t intr_svdsol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    matdesc *y = nullptr, *x = nullptr;
    int32_t err = least_squares_args(ctx, top, &y, &x);
    const int64_t n = err == 0 ? x->rows : 0, p = err == 0 ? x->cols : 0, k = err == 0 ? y->cols : 0;
    const int64_t ldb = std::max(n, p);
    if (err == 0 && y->rows != ldb)
        err = ERR_NOT_CONFORMABLE;
    double *s = nullptr, *b = nullptr, *a = nullptr;
    if (err == 0 && ((s = linalg_alloc(uint64_t(n))) == nullptr || (b = column_major_copy(y)) == nullptr ||
                     (a = column_major_copy(x)) == nullptr))
        err = ERR_NO_MEMORY;
    if (err != 0) {
        plat_free(s);
        plat_free(b);
        return raise_runtime_error(stack, top, err);
    }
    linalg_replace(y, b, uint64_t(ldb) * uint64_t(k), ldb, k, TYPE_MATRIX, false);
    lapack_int rank = 0;
    // The family turns a positive info, an SVD that did not converge, into
    // 121.
    err = lapack_with_workspace(LAPACK_CHOLESKY, 0, [&](double *work, lapack_int lwork) {
        return LAPACKE_dgelss_work(LAPACK_COL_MAJOR, blas_int(n), blas_int(p), blas_int(k), a, blas_int(n), b,
                                   blas_int(ldb), s, SVDSOL_RCOND, &rank, work, lwork);
    });
    plat_free(a);
    plat_free(s);
    if (err == ERR_NOT_POSITIVE_DEFINITE)
        return linalg_fail_or_trap(ctx.es, stack, top, top - 1, TRAP_LEAST_SQUARES, err);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    double *solution = linalg_alloc(uint64_t(p) * uint64_t(k));
    if (solution == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < p; ++i)
        for (int64_t j = 0; j < k; ++j)
            solution[i * k + j] = b[j * ldb + i];
    linalg_replace(y, solution, uint64_t(p) * uint64_t(k), p, k, TYPE_MATRIX, false);
    return linalg_finish(stack, top, top - 1);
}

int32_t intr_ldl(run_ctx &ctx, int32_t top) { return raise_runtime_error(ctx.stack, top, ERR_NOT_IMPLEMENTED); }
