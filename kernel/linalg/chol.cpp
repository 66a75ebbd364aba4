// The Cholesky family: chol (LAPACK), invpd (the own factorisation and a
// LINPACK-style inverse up to order 12, LAPACK above and for arrays), the
// positive-definite solves solpd and cholsol, and the rank-one update and
// downdate cholup and choldn (LINPACK's DCHUD and DCHDD).
#include <cmath>
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// invpd's own path covers orders up to this; LAPACK takes the rest.
constexpr int64_t OWN_INVPD_ORDER = 12;

constexpr int32_t TRAP_CHOL = 10, TRAP_INVPD = 20, TRAP_SOLPD = 30, TRAP_CHOLDN = 60;

void record_real(exec_state *es, double det) {
    es->det_is_complex = 0;
    es->det_re = det;
}

void copy_lower_to_upper(double *a, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j)
            a[i * n + j] = a[j * n + i];
}

// The pivot rule of the reference DPOTRF that the linked one may skip: a
// NaN pivot fails at its position. A NaN anywhere in the factored triangle
// reaches the diagonal at or before the failing column, so the first NaN
// on the factor's diagonal is where the reference stops. `step` is the
// distance in doubles between diagonal elements.
lapack_int nan_pivot(const double *diagonal, int64_t n, int64_t step) {
    for (int64_t i = 0; i < n; ++i)
        if (std::isnan(diagonal[i * step]))
            return lapack_int(i + 1);
    return 0;
}

// DPOTRF on the row-major n x n block as it stands: with 'L' LAPACK reads
// the row-major upper triangle and leaves R there, with 'U' the lower one
// and leaves L there. info, or -1 beyond 32-bit sizes.
lapack_int potrf(char uplo, double *a, int64_t n) {
    blas_int bn;
    if (!blas_int_of(n, &bn))
        return -1;
    const lapack_int info = LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, uplo, bn, a, bn);
    return info != 0 ? info : nan_pivot(a, n, n + 1);
}

// DPOTRF with 'U' and the squared diagonal product as det(A), recorded in
// every case.
lapack_int chol_lapack_det(exec_state *es, double *a, int64_t n) {
    const lapack_int info = potrf('U', a, n);
    double d = 1.0;
    for (int64_t i = 0; i < n; ++i)
        d = d * a[i * n + i];
    record_real(es, d * d);
    return info;
}

// DPOTRI on the factor of chol_lapack_det: A^-1 in the lower triangle.
void chol_inverse_lapack(double *a, int64_t n) {
    blas_int bn;
    if (blas_int_of(n, &bn))
        LAPACKE_dpotri_work(LAPACK_COL_MAJOR, 'U', bn, a, bn);
}

// The inverse part of LINPACK DPODI on the column-major upper factor R,
// which is the row-major lower factor L of chol_factor_lower read as it
// lies: first R^-1 in place, then R^-1 R^-T; A^-1 ends in the same
// triangle.
void chol_inverse_linpack(double *a, int64_t n) {
    auto col = [&](int64_t k) { return a + k * n; };  // column k of the column-major view
    for (int64_t k = 0; k < n; ++k) {
        col(k)[k] = 1.0 / col(k)[k];
        vector_scale(k, -col(k)[k], col(k), 1);
        for (int64_t j = k + 1; j < n; ++j) {
            const double t = col(j)[k];
            col(j)[k] = 0.0;
            vector_axpy(k + 1, t, col(k), 1, col(j), 1);
        }
    }
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t k = 0; k < j; ++k)
            vector_axpy(k + 1, col(j)[k], col(j), 1, col(k), 1);
        vector_scale(j + 1, col(j)[j], col(j), 1);
    }
}

// One right-hand side of R'R x = b, C holding R above its diagonal and R'
// below.
void chol_solve_upper(double *b, const double *c, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t j = 0; j < i; ++j)
            s = s + c[i * n + j] * b[j];
        b[i] = (b[i] - s) / c[i * n + i];
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        double s = 0.0;
        for (int64_t j = i + 1; j < n; ++j)
            s = s + c[i * n + j] * b[j];
        b[i] = (b[i] - s) / c[i * n + i];
    }
}

// A string of up to 8 bytes taken as a 1x1 matrix of its characters; other
// kinds are left alone. 0 or ERR_NO_MEMORY.
int32_t short_string_arg(matdesc *v) {
    if (md_type(v->flags) != TYPE_STRING || (v->flags & MD_TARGET_REF) || v->data == nullptr)
        return 0;
    if (v->rows * v->cols > 8 || v->rows * v->cols < 0)
        return 0;
    return short_string_to_matrix(v) == 0 ? 0 : ERR_NO_MEMORY;
}

// solpd's A made ready for the own factorisation: its upper triangle in the
// lower one of a block of its own (a shared block is transposed into a new
// one, an owned one mirrored in place), plane by plane. 0 or ERR_NO_MEMORY.
int32_t mirror_planes(matdesc *a, uint64_t offset, int64_t n, int64_t planes) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    if (md_state(a->flags) == STATE_TEMP) {
        for (int64_t q = 0; q < planes; ++q)
            copy_upper_to_lower(a->data + offset + uint64_t(q) * nn, n);
        return 0;
    }
    double *block = linalg_alloc(a->words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memcpy(block, a->data, size_t(offset) * sizeof(double));
    for (int64_t q = 0; q < planes; ++q)
        copy_transposed(a->data + offset + uint64_t(q) * nn, n, n, block + offset + uint64_t(q) * nn);
    linalg_replace(a, block, a->words, a->rows, a->cols, md_type(a->flags), false);
    return 0;
}

int32_t solpd_arrays(run_ctx &ctx, int32_t top, matdesc *b, matdesc *a) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    const int64_t da = a->rows, db = b->rows;
    const double *ad = a->data, *bd = b->data;
    int64_t n = 0, cols = 0, planes = 1;
    int32_t err = 0;
    if (da == 1) {
        if (ad[0] != 1.0)
            err = ERR_ONE_DIM_ELEMENTS;
        else if (db == 1)
            cols = int64_t(bd[0]);
        else if (db == 2 && bd[0] == 1.0)
            cols = int64_t(bd[1]);
        else
            err = ERR_ARGS_NOT_CONFORMABLE;
        n = 1;
    } else if (da == 2) {
        n = int64_t(ad[0]);
        if (ad[0] != ad[1])
            err = ERR_DIMS_NOT_SAME;
        else if (db == 1 && n == 1)
            cols = int64_t(bd[0]);
        else if (db == 2 && bd[0] == ad[0])
            cols = int64_t(bd[1]);
        else
            err = ERR_ARGS_NOT_CONFORMABLE;
    } else {
        n = int64_t(ad[da - 1]);
        bool ok = db == da && ad[da - 1] == ad[da - 2] && bd[db - 2] == ad[da - 1];
        for (int64_t d = 0; ok && d + 2 < da; ++d) {
            ok = ad[d] == bd[d];
            planes *= int64_t(ad[d]);
        }
        if (!ok)
            err = ERR_ARGS_NOT_CONFORMABLE;
        cols = int64_t(bd[db - 1]);
    }
    if (err == 0)
        err = linalg_make_real(es, b);
    if (err == 0)
        err = linalg_make_real(es, a);
    if (err == 0)
        err = mirror_planes(a, uint64_t(da), n, planes);
    if (err == 0)
        err = linalg_make_owned(b);
    double *work = nullptr;
    if (err == 0 && n >= 2 && cols >= 2 && (work = linalg_alloc(uint64_t(n))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const uint64_t nn = uint64_t(n) * uint64_t(n), nk = uint64_t(n) * uint64_t(cols);
    for (int64_t q = 0; q < planes; ++q) {
        double *plane = a->data + da + uint64_t(q) * nn, *x = b->data + db + uint64_t(q) * nk;
        if (chol_factor_lower(es, plane, n) != 0) {
            if ((es->trap_flags & 1) == 0) {
                plat_free(work);
                return raise_runtime_error(stack, top, ERR_NOT_POSITIVE_DEFINITE);
            }
            make_error_value(x, TRAP_SOLPD);
            continue;
        }
        chol_solve_lower(plane, n, x, cols, work);
    }
    plat_free(work);
    return linalg_finish(stack, top, top - 1);
}

// cholup's and choldn's x as m rows of n: its own columns when it has n,
// one row when it is a column of n. False otherwise.
bool rank_one_rows(const matdesc *x, int64_t n, int64_t *m) {
    if (x->cols == n) {
        *m = x->rows;
        return true;
    }
    if (x->rows == n && x->cols == 1) {
        *m = 1;
        return true;
    }
    return false;
}

// The plane rotation of BLAS DROTG that zeroes b against r: r becomes the
// rotated length, signed as the larger of the two.
void cholesky_givens(double *r, double *c, double *s, double b) {
    const double a = *r;
    if (a == 0.0 && b == 0.0) {
        *c = 1.0;
        *s = 0.0;
        *r = 0.0;
        return;
    }
    const double scale = std::fabs(a) + std::fabs(b);
    double h = scale * std::sqrt((a / scale) * (a / scale) + (b / scale) * (b / scale));
    const double larger = std::fabs(a) > std::fabs(b) ? a : b;
    if (!(larger > 0.0))
        h = -h;
    *c = a / h;
    *s = b / h;
    *r = h;
}

// LINPACK DCHUD without right-hand sides: R'R + x_i'x_i for each row.
void chol_update_rows(double *r, const double *x, double *c, double *s, int64_t n, int64_t m) {
    for (int64_t i = 0; i < m; ++i) {
        const double *xi = x + i * n;
        for (int64_t j = 0; j < n; ++j) {
            double t = xi[j];
            for (int64_t k = 0; k < j; ++k) {
                const double u = c[k] * r[k * n + j] + s[k] * t;
                t = c[k] * t - s[k] * r[k * n + j];
                r[k * n + j] = u;
            }
            cholesky_givens(&r[j * n + j], &c[j], &s[j], t);
        }
    }
}

// LINPACK DCHDD without right-hand sides: R'R - x_i'x_i for each row; -1
// as soon as a row's ||R'^-1 x_i|| is 1 or more, else 1.
int chol_downdate_rows(double *r, const double *x, double *a, double *c, int64_t n, int64_t m) {
    for (int64_t row = 0; row < m; ++row) {
        const double *xi = x + row * n;
        for (int64_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < j; ++k)
                sum = sum + r[k * n + j] * a[k];
            a[j] = (xi[j] - sum) / r[j * n + j];
        }
        const double norm = vector_norm2(n, a, 1);
        if (norm >= 1.0)
            return -1;
        double alpha = std::sqrt(1.0 - norm * norm);
        // a turns into the sines as the cosines are formed.
        for (int64_t i = n - 1; i >= 0; --i) {
            const double scale = alpha + std::fabs(a[i]);
            const double p = alpha / scale, q = a[i] / scale, h = std::sqrt(p * p + q * q);
            c[i] = p / h;
            a[i] = q / h;
            alpha = scale * h;
        }
        for (int64_t j = 0; j < n; ++j) {
            double w = 0.0;
            for (int64_t i = j; i >= 0; --i) {
                const double u = c[i] * w + a[i] * r[i * n + j];
                r[i * n + j] = c[i] * r[i * n + j] - a[i] * w;
                w = u;
            }
        }
    }
    return 1;
}

int32_t rank_one(run_ctx &ctx, int32_t top, bool update) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *cm = &stack[top - 1], *x = &stack[top];
    int32_t err = 0;
    if (cm->flags & MD_TARGET_REF)
        err = ERR_BAD_EXPRESSION;
    else if (md_type(cm->flags) == TYPE_SCALAR && scalar_to_matrix(cm) != 0)
        err = ERR_NO_MEMORY;
    else if (md_type(x->flags) == TYPE_SCALAR && !(x->flags & MD_TARGET_REF) && scalar_to_matrix(x) != 0)
        err = ERR_NO_MEMORY;
    else if (!linalg_matrix_ok(cm) || !linalg_matrix_ok(x) || (x->flags & MD_TARGET_REF))
        err = ERR_TYPE_OR_MISSING_ARGS;
    else if (cm->rows != cm->cols)
        err = ERR_NOT_SQUARE;
    // cholup from nothing: the 1x1 factor 0 stands for the zero matrix of
    // x's column count.
    const bool from_zero = err == 0 && update && cm->rows == 1 && cm->data[0] == 0.0;
    int64_t n = 0, m = 0;
    if (err == 0) {
        if (from_zero) {
            n = x->cols;
            m = x->rows;
        } else {
            n = cm->rows;
            if (!rank_one_rows(x, n, &m))
                err = ERR_NOT_CONFORMABLE;
        }
    }
    if (err == 0)
        err = linalg_make_real(es, cm);
    if (err == 0)
        err = linalg_make_real(es, x);
    uint64_t words = 0;
    if (err == 0)
        err = linalg_result_words(n, n, false, &words);
    if (err == 0 && from_zero) {
        double *zero = linalg_alloc(words);
        if (zero == nullptr)
            err = ERR_NO_MEMORY;
        else {
            std::memset(zero, 0, size_t(words) * sizeof(double));
            linalg_replace(cm, zero, words, n, n, TYPE_MATRIX, false);
        }
    } else if (err == 0) {
        err = linalg_make_owned(cm);
    }
    double *c = nullptr, *s = nullptr;
    if (err == 0 && ((c = linalg_alloc(uint64_t(n))) == nullptr || (s = linalg_alloc(uint64_t(n))) == nullptr))
        err = ERR_NO_MEMORY;
    if (err != 0) {
        plat_free(c);
        return raise_runtime_error(stack, top, err);
    }
    const int r = update ? (chol_update_rows(cm->data, x->data, c, s, n, m), 1)
                         : chol_downdate_rows(cm->data, x->data, s, c, n, m);
    plat_free(c);
    plat_free(s);
    if (r < 0)
        return linalg_fail_or_trap(es, stack, top, top - 1, TRAP_CHOLDN, ERR_CHOLESKY_DOWNDATE);
    return linalg_finish(stack, top, top - 1);
}

}  // namespace

void chol_solve_lower(const double *l, int64_t n, double *b, int64_t k, double *work) {
    if (n == 1) {
        const double d = l[0] * l[0];
        for (int64_t j = 0; j < k; ++j)
            b[j] = b[j] / d;
        return;
    }
    for (int64_t col = 0; col < k; ++col) {
        double *y = b + col;
        if (k > 1) {
            for (int64_t i = 0; i < n; ++i)
                work[i] = b[i * k + col];
            y = work;
        }
        auto at = [&](int64_t i) -> double & { return k > 1 ? y[i] : y[i * k]; };
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int64_t m = 0; m < j; ++m)
                s = s + l[j * n + m] * at(m);
            at(j) = (at(j) - s) / l[j * n + j];
        }
        for (int64_t i = n - 1; i >= 0; --i) {
            const double xi = at(i) / l[i * n + i];
            at(i) = xi;
            for (int64_t m = 0; m < i; ++m)
                at(m) = at(m) - xi * l[i * n + m];
        }
        if (k > 1)
            for (int64_t i = 0; i < n; ++i)
                b[i * k + col] = work[i];
    }
}

int32_t intr_chol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    int32_t err = 0;
    if (md_type(x->flags) == TYPE_SCALAR && !(x->flags & MD_TARGET_REF))
        err = scalar_to_matrix(x) == 0 ? 0 : ERR_NO_MEMORY;
    else if ((x->flags & MD_TARGET_REF) || !linalg_matrix_ok(x))
        err = ERR_DENSE_REQUIRED;
    if (err == 0 && x->rows != x->cols)
        err = ERR_NOT_SQUARE;
    const int64_t n = x->rows;
    if (err == 0)
        err = linalg_blas_dims({n});
    if (err == 0)
        err = linalg_make_owned(x);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    if (!(x->flags & MD_COMPLEX)) {
        const lapack_int info = potrf('L', x->data, n);
        if (info > 0)
            return error_or_trap(es, stack, top, x, TRAP_CHOL, ERR_NOT_POSITIVE_DEFINITE);
        if (info < 0)
            return raise_runtime_error(stack, top, ERR_INTERNAL_SUPPORT);
        double d = 1.0;
        for (int64_t i = 0; i < n; ++i) {
            std::memset(x->data + i * n, 0, size_t(i) * sizeof(double));
            d = d * x->data[i * n + i];
        }
        record_real(es, d * d);
        return top;
    }
    double *pairs = linalg_alloc(2 * nn);
    if (pairs == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    cplx_split_to_pairs('N', x->data, x->data + nn, pairs, int32_t(n), int32_t(n));
    lapack_int info = LAPACKE_zpotrf_work(LAPACK_COL_MAJOR, 'L', blas_int(n),
                                          reinterpret_cast<lapack_complex_double *>(pairs), blas_int(n));
    if (info == 0)
        info = nan_pivot(pairs, n, 2 * (n + 1));  // the diagonal's real parts
    if (info != 0) {
        plat_free(pairs);
        if (info > 0)
            return error_or_trap(es, stack, top, x, TRAP_CHOL, ERR_NOT_POSITIVE_DEFINITE);
        return raise_runtime_error(stack, top, ERR_INTERNAL_SUPPORT);
    }
    // The upper triangle of the row-major pairs is R; zeros below.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const bool upper = j >= i;
            x->data[i * n + j] = upper ? pairs[2 * (i * n + j)] : 0.0;
            x->data[nn + i * n + j] = upper ? pairs[2 * (i * n + j) + 1] : 0.0;
        }
    plat_free(pairs);
    return top;
}

int32_t intr_invpd(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    const uint32_t type = md_type(x->flags);
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (type == TYPE_SCALAR) {
        // The plain reciprocal: no positivity test for an inline scalar.
        const double v = x->scalar;
        if (scalar_to_matrix(x) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        record_real(es, v);
        x->data[0] = 1.0 / v;
        return top;
    }
    const bool trapped = (es->trap_flags & 1) != 0;
    if (type == TYPE_ARRAY) {
        linalg_array_shape s;
        int32_t err = linalg_matrix_arg(x, true);
        if (err == 0)
            err = linalg_array_planes(x, &s);
        if (err == 0)
            err = linalg_blas_dims({s.n});
        if (err == 0)
            err = linalg_make_real(es, x);
        if (err == 0)
            err = linalg_make_owned(x);
        if (err != 0)
            return raise_runtime_error(stack, top, err);
        const uint64_t nn = uint64_t(s.n) * uint64_t(s.n);
        for (int64_t q = 0; q < s.planes; ++q) {
            double *plane = x->data + s.d + uint64_t(q) * nn;
            if (chol_lapack_det(es, plane, s.n) == 0) {
                chol_inverse_lapack(plane, s.n);
                copy_lower_to_upper(plane, s.n);
                continue;
            }
            if (!trapped)
                return raise_runtime_error(stack, top, ERR_NOT_POSITIVE_DEFINITE);
            make_error_value(plane, TRAP_INVPD);
        }
        return top;
    }
    if (type != TYPE_MATRIX || !linalg_matrix_ok(x))
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t n = x->rows;
    int32_t err = x->cols == n ? 0 : ERR_INVERT_NOT_SQUARE;
    if (err == 0)
        err = linalg_make_real(es, x);
    if (err == 0 && n > OWN_INVPD_ORDER)
        err = linalg_blas_dims({n});
    if (err == 0)
        err = linalg_make_owned(x);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    bool ok;
    if (n <= OWN_INVPD_ORDER) {
        ok = chol_factor_definite(es, x->data, n) == 0;
        if (ok)
            chol_inverse_linpack(x->data, n);
    } else {
        ok = chol_lapack_det(es, x->data, n) == 0;
        if (ok)
            chol_inverse_lapack(x->data, n);
    }
    if (!ok)
        return error_or_trap(es, stack, top, x, TRAP_INVPD, ERR_NOT_POSITIVE_DEFINITE);
    copy_lower_to_upper(x->data, n);
    return top;
}

int32_t intr_solpd(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *a = &stack[top];
    int32_t err = 0;
    if (b->flags & MD_TARGET_REF)
        err = ERR_BAD_EXPRESSION;
    for (matdesc *v : {b, a})
        if (err == 0 && md_type(v->flags) == TYPE_SCALAR && !(v->flags & MD_TARGET_REF))
            err = scalar_to_matrix(v) == 0 ? 0 : ERR_NO_MEMORY;
    if (err == 0)
        err = short_string_arg(b);
    if (err == 0)
        err = short_string_arg(a);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    if (md_type(b->flags) == TYPE_ARRAY && md_type(a->flags) == TYPE_ARRAY && !(a->flags & MD_TARGET_REF)) {
        if (linalg_matrix_arg(b, true) != 0 || linalg_matrix_arg(a, true) != 0)
            return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return solpd_arrays(ctx, top, b, a);
    }
    if ((a->flags & MD_TARGET_REF) || !linalg_matrix_ok(b) || !linalg_matrix_ok(a))
        err = ERR_TYPE_OR_MISSING_ARGS;
    if (err == 0)
        err = linalg_make_real(es, b);
    if (err == 0)
        err = linalg_make_real(es, a);
    const int64_t n = a->rows;
    if (err == 0 && (a->cols != n || b->rows != n))
        err = ERR_NOT_CONFORMABLE;
    if (err == 0)
        err = mirror_planes(a, 0, n, 1);
    if (err == 0)
        err = linalg_make_owned(b);
    double *work = nullptr;
    if (err == 0 && n >= 2 && b->cols >= 2 && (work = linalg_alloc(uint64_t(n))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    if (chol_factor_lower(es, a->data, n) != 0) {
        plat_free(work);
        return linalg_fail_or_trap(es, stack, top, top - 1, TRAP_SOLPD, ERR_NOT_POSITIVE_DEFINITE);
    }
    chol_solve_lower(a->data, n, b->data, b->cols, work);
    plat_free(work);
    return linalg_finish(stack, top, top - 1);
}

int32_t intr_cholsol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *c = &stack[top];
    int32_t err = 0;
    if (b->flags & MD_TARGET_REF)
        err = ERR_BAD_EXPRESSION;
    for (matdesc *v : {b, c})
        if (err == 0 && md_type(v->flags) == TYPE_SCALAR && !(v->flags & MD_TARGET_REF))
            err = scalar_to_matrix(v) == 0 ? 0 : ERR_NO_MEMORY;
    if (err == 0 && ((c->flags & MD_TARGET_REF) || !linalg_matrix_ok(b) || !linalg_matrix_ok(c)))
        err = ERR_TYPE_OR_MISSING_ARGS;
    const int64_t n = c->rows;
    if (err == 0 && c->cols != n)
        err = ERR_NOT_SQUARE;
    if (err == 0 && b->rows != n)
        err = ERR_NOT_CONFORMABLE;
    if (err == 0)
        err = linalg_make_real(es, b);
    if (err == 0)
        err = linalg_make_real(es, c);
    if (err == 0)
        err = linalg_make_owned(b);
    if (err == 0)
        err = linalg_make_owned(c);
    const int64_t k = b->cols;
    double *column = nullptr;
    if (err == 0 && k > 1 && (column = linalg_alloc(uint64_t(n))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    copy_upper_to_lower(c->data, n);
    if (k == 1)
        chol_solve_upper(b->data, c->data, n);
    for (int64_t j = 0; k > 1 && j < k; ++j) {
        for (int64_t i = 0; i < n; ++i)
            column[i] = b->data[i * k + j];
        chol_solve_upper(column, c->data, n);
        for (int64_t i = 0; i < n; ++i)
            b->data[i * k + j] = column[i];
    }
    plat_free(column);
    return linalg_finish(stack, top, top - 1);
}

int32_t intr_cholup(run_ctx &ctx, int32_t top) { return rank_one(ctx, top, true); }
int32_t intr_choldn(run_ctx &ctx, int32_t top) { return rank_one(ctx, top, false); }
