// Symmetric positive-definite and lower-triangular band matrices in compact
// form (n x w, row i holding A(i, i - k + j) in column j, k = w - 1): band
// and bandrv pack and unpack, bandchol, bandcholsol and bandsolpd factor and
// solve, bandltsol solves with a lower band.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Turns the runtime's stack operands into checked real matrices, then runs dense loops over the
// compact rows, whose last column holds the diagonal. The intr_ entry points check operands and
// shapes, and the numeric kernels band_cholesky, band_cholesky_solve and band_lower_solve trust
// the sizes they are given. Factoring goes through factor_into, which owns the new block until it
// succeeds and records the determinant in the exec_state. The solves overwrite the right-hand
// sides, one stack slot below the band, and that slot becomes the result.
constexpr int32_t TRAP_BANDCHOL_SINGULAR = 71, TRAP_BANDCHOL_NOT_PD = 70;
constexpr int32_t TRAP_BANDSOLPD_SINGULAR = 81, TRAP_BANDSOLPD_NOT_PD = 80;

// The first place of row i that lies inside the matrix.
inline int64_t first_place(int64_t i, int64_t k) { return i < k ? k - i : 0; }

// A matrix argument of this file: an inline scalar becomes a 1x1 matrix, a
// complex one must become real. `ref_error` is what a reference entry gets.
int32_t band_arg(exec_state *es, matdesc *v, int32_t ref_error) {
    // The reference test comes first, so that a reference entry is never converted or read as a
    // matrix.
    if (v->flags & MD_TARGET_REF)
        return ref_error;
    if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v) != 0)
        return ERR_NO_MEMORY;
    if (!linalg_matrix_ok(v))
        return ERR_TYPE_OR_MISSING_ARGS;
    return linalg_make_real(es, v);
}

// The right-hand sides b and the band a of the band solves: both real
// matrices of one row count.
int32_t band_pair_args(exec_state *es, matdesc *b, matdesc *a) {
    int32_t err = band_arg(es, b, ERR_BAD_EXPRESSION);
    if (err == 0)
        err = band_arg(es, a, ERR_TYPE_OR_MISSING_ARGS);
    // Row counts are compared only once both arguments have passed band_arg, because an inline
    // scalar gets its matrix shape there.
    if (err == 0 && a->rows != b->rows)
        err = ERR_NOT_CONFORMABLE;
    return err;
}

// The factor's block: a's size, the out-of-matrix triangle zeroed, the
// record's complex part cleared, then the factorisation. What
// band_cholesky returns, or -1 without memory.
int factor_into(exec_state *es, const matdesc *a, double **out) {
    const int64_t n = a->rows, w = a->cols;
    double *l = linalg_alloc(uint64_t(n) * uint64_t(w));
    if (l == nullptr)
        return -1;
    // The places before first_place lie in the first w - 1 rows and band_cholesky never writes
    // them, so they are cleared here. For w = 3 this zeroes rows 0 and 1, six words. The clear
    // stays inside the block only if w - 1 <= n, which the callers check.
    std::memset(l, 0, size_t(w) * size_t(w - 1) * sizeof(double));
    es->det_is_complex = 0;
    es->det_im = 0.0;
    double det = 0.0;
    const int r = band_cholesky(a->data, n, w, l, &det);
    if (r != 0) {
        plat_free(l);
        return r;
    }
    // The real part of the determinant is stored only after a complete factorisation; a failed one
    // leaves the earlier det_re in place.
    es->det_re = det;
    *out = l;
    return 0;
}

// The solves of bandcholsol (factor given) and bandsolpd (factored here).
int32_t band_solve(run_ctx &ctx, int32_t top, bool factor) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *a = &stack[top];
    int32_t err = band_pair_args(es, b, a);
    // These are read even when err is set, but they are used only on paths where err is 0.
    const int64_t n = a->rows, w = a->cols, p = b->cols;
    if (err == 0 && factor && w > n)
        err = ERR_NOT_COMPACT;
    // The solve writes its answer over b's elements, so b must go through linalg_make_owned before
    // any of them changes.
    if (err == 0)
        err = linalg_make_owned(b);
    // This pointer also tells who owns the factor: while it equals a->data it is the caller's
    // band, and any other value is a block from factor_into that must be freed here. A failed
    // factor_into leaves it unchanged, so the pivot errors below can return without freeing
    // anything.
    double *l = a->data;
    if (err == 0 && factor) {
        const int r = factor_into(es, a, &l);
        if (r < 0)
            err = ERR_NO_MEMORY;
        else if (r == BAND_ZERO_PIVOT)
            return linalg_fail_or_trap(es, stack, top, top - 1, TRAP_BANDSOLPD_SINGULAR, ERR_SINGULAR);
        else if (r == BAND_NEGATIVE_PIVOT)
            return linalg_fail_or_trap(es, stack, top, top - 1, TRAP_BANDSOLPD_NOT_PD, ERR_NOT_POSITIVE_DEFINITE);
    }
    // A column of the row-major b is contiguous only when p is 1. With more columns each one is
    // gathered into this buffer, solved and scattered back.
    double *column = nullptr;
    if (err == 0 && p > 1 && (column = linalg_alloc(uint64_t(n))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0) {
        if (l != a->data)
            plat_free(l);
        return raise_runtime_error(stack, top, err);
    }
    if (p == 1)
        band_cholesky_solve(b->data, l, n, w);
    for (int64_t j = 0; p > 1 && j < p; ++j) {
        for (int64_t i = 0; i < n; ++i)
            column[i] = b->data[i * p + j];
        band_cholesky_solve(column, l, n, w);
        for (int64_t i = 0; i < n; ++i)
            b->data[i * p + j] = column[i];
    }
    plat_free(column);
    if (l != a->data)
        plat_free(l);
    return linalg_finish(stack, top, top - 1);
}

}  // namespace

// Builds L row by row so that A = LL', reading only the lower band of a. Each entry is A(i, c)
// less the products of rows i and c of L, then divided by L(c, c), or square-rooted on the
// diagonal. For the band rows (0, 4) and (2, 5), L gets 2, then 2 / 2 = 1, then sqrt(5 - 1) = 2,
// and the determinant is 4 * 4 = 16.
int band_cholesky(const double *a, int64_t n, int64_t w, double *l, double *det) {
    const int64_t k = w - 1;
    // det(A) as mantissa x 2^e, so that the running product neither
    // overflows nor underflows.
    double m = 1.0;
    int64_t e = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = first_place(i, k); j <= k; ++j) {
            const int64_t c = i - k + j;
            double g = a[i * w + j];
            // The sum starts at i - k, the first column of row i's band. Row c's band starts no
            // later because c <= i, so both places are valid.
            for (int64_t q = i > k ? i - k : 0; q < c; ++q)
                g = g - l[i * w + (q - i + k)] * l[c * w + (q - c + k)];
            if (c < i) {
                // The divisor L(c, c) is ready because row c was finished before row i began.
                l[i * w + j] = g / l[c * w + k];
                continue;
            }
            // The pivot is tested before the square root, and a failure returns with l partly
            // filled and det unset.
            if (g == 0.0)
                return BAND_ZERO_PIVOT;
            if (g < 0.0)
                return BAND_NEGATIVE_PIVOT;
            l[i * w + k] = std::sqrt(g);
            // The pivot g is the square of the diagonal entry, so the product of the pivots is
            // det(A) itself. With pivots 4 and 4, m goes 4 to 0.25 with e = 4, then 1 to 0.0625
            // with e = 8, and 0.0625 * 2^8 = 16.
            m = m * g;
            // A mantissa that is no longer finite, or zero, cannot be
            // normalised: it ends the loops.
            while (std::isfinite(m) && std::fabs(m) >= 1.0) {
                m = m * 0.0625;
                e = e + 4;
            }
            while (std::isfinite(m) && m != 0.0 && std::fabs(m) < 0.0625) {
                m = m * 16.0;
                e = e - 4;
            }
        }
    const int64_t limit = 1 << 20;  // beyond any double's exponent
    *det = std::ldexp(m, int(e > limit ? limit : e < -limit ? -limit : e));
    return BAND_PIVOTS_OK;
}

// Solves LL'x = b in place: the first loop finds y with Ly = b from the top down, the second finds
// x with L'x = y from the bottom up. With L rows (0, 2) and (1, 2) and b = (6, 7), y is (3, 2) and
// x is (1, 1).
void band_cholesky_solve(double *x, const double *l, int64_t n, int64_t w) {
    const int64_t k = w - 1;
    for (int64_t i = 0; i < n; ++i) {
        double s = x[i];
        for (int64_t j = first_place(i, k); j < k; ++j)
            s = s - l[i * w + j] * x[i - k + j];
        x[i] = s / l[i * w + k];
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        double s = x[i];
        // Column i of L supplies row i of L'. Its entry L(i + t, i) sits at place k - t of row i +
        // t, and the limit stops at the band's edge or the last row, whichever comes first.
        const int64_t last = k < n - 1 - i ? k : n - 1 - i;
        for (int64_t t = 1; t <= last; ++t)
            s = s - l[(i + t) * w + (k - t)] * x[i + t];
        x[i] = s / l[i * w + k];
    }
}

// Forward substitution on all p right-hand sides at once. Working on whole rows of x keeps the
// inner loops contiguous, and row r needs only rows above it, which already hold their solutions.
void band_lower_solve(double *x, const double *l, int64_t n, int64_t p, int64_t w) {
    const int64_t k = w - 1;
    for (int64_t r = 0; r < n; ++r) {
        double *row = x + r * p;
        for (int64_t j = first_place(r, k); j < k; ++j) {
            const double f = l[r * w + j];
            const double *from = x + (r - k + j) * p;
            for (int64_t c = 0; c < p; ++c)
                row[c] = row[c] - f * from[c];
        }
        const double d = l[r * w + k];
        for (int64_t c = 0; c < p; ++c)
            row[c] = row[c] / d;
    }
}

int32_t intr_band(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *y = &stack[top - 1], *kv = &stack[top];
    int32_t err = band_arg(es, y, ERR_TYPE_OR_MISSING_ARGS);
    double k = 0.0;
    if (err == 0) {
        if (kv->flags & MD_TARGET_REF)
            err = ERR_TYPE_OR_MISSING_ARGS;
        else if (md_type(kv->flags) == TYPE_SCALAR)
            k = kv->scalar;
        else if (md_type(kv->flags) != TYPE_MATRIX)
            err = ERR_TYPE_OR_MISSING_ARGS;
        else if (kv->rows != 1 || kv->cols != 1 || kv->data == nullptr)
            err = ERR_NOT_SCALAR;
        else
            k = kv->data[0];
    }
    // Only the leading m x m part is packed, so a matrix that is not square is cut to its smaller
    // dimension. The width c is the subdiagonal count plus 1 for the diagonal, and must lie in 1
    // to m.
    const int64_t m = y->rows < y->cols ? y->rows : y->cols;
    const int64_t c = linalg_truncate_i64(k + 1.0);
    if (err == 0 && (c < 1 || c > m))
        err = ERR_SUBDIAGONALS;
    double *out = nullptr;
    if (err == 0 && (out = linalg_alloc(uint64_t(m) * uint64_t(c))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const int64_t cols = y->cols;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < c; ++j) {
            // Place c - 1 is the diagonal. With c = 2, row 0 becomes (0, y(0,0)) and row 1 becomes
            // (y(1,0), y(1,1)); elements above the diagonal are not read.
            const int64_t col = i - c + 1 + j;
            out[i * c + j] = col < 0 ? 0.0 : y->data[i * cols + col];
        }
    linalg_replace(y, out, uint64_t(m) * uint64_t(c), m, c, TYPE_MATRIX, false);
    return linalg_finish(stack, top, top - 1);
}

int32_t intr_bandrv(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *a = &stack[top];
    // A 1x1 band is its own full form.
    if (md_type(a->flags) == TYPE_SCALAR && !(a->flags & MD_TARGET_REF))
        return top;
    int32_t err = band_arg(ctx.es, a, ERR_BAD_EXPRESSION);
    const int64_t n = a->rows, w = a->cols, k = w - 1;
    if (err == 0 && w > n)
        err = ERR_SUBDIAGONALS;
    uint64_t words = 0;
    if (err == 0)
        err = linalg_result_words(n, n, false, &words);
    double *out = nullptr;
    if (err == 0 && (out = linalg_alloc(words)) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    // The loops below write only inside the band, so everything outside it has to be zero
    // beforehand.
    std::memset(out, 0, size_t(words) * sizeof(double));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = first_place(i, k); j <= k; ++j) {
            const int64_t c = i - k + j;
            // Each stored element goes to (i, c) and to its mirror (c, i), which makes the result
            // symmetric; on the diagonal both writes hit the same place.
            out[i * n + c] = a->data[i * w + j];
            out[c * n + i] = a->data[i * w + j];
        }
    linalg_replace(a, out, words, n, n, TYPE_MATRIX, false);
    return top;
}

int32_t intr_bandchol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *a = &stack[top];
    int32_t err = band_arg(es, a, ERR_BAD_EXPRESSION);
    // Zeroing the out-of-matrix triangle needs w - 1 <= n.
    if (err == 0 && a->cols > a->rows + 1)
        err = ERR_NOT_COMPACT;
    double *l = nullptr;
    // A non-zero r means factor_into handed over no block, so l is still null and the error exits
    // below have nothing to free.
    const int r = err == 0 ? factor_into(es, a, &l) : 0;
    if (r < 0)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    if (r == BAND_ZERO_PIVOT)
        return error_or_trap(es, stack, top, a, TRAP_BANDCHOL_SINGULAR, ERR_SINGULAR);
    if (r == BAND_NEGATIVE_PIVOT)
        return error_or_trap(es, stack, top, a, TRAP_BANDCHOL_NOT_PD, ERR_NOT_POSITIVE_DEFINITE);
    linalg_replace(a, l, uint64_t(a->rows) * uint64_t(a->cols), a->rows, a->cols, TYPE_MATRIX, false);
    return top;
}

int32_t intr_bandcholsol(run_ctx &ctx, int32_t top) { return band_solve(ctx, top, false); }
int32_t intr_bandsolpd(run_ctx &ctx, int32_t top) { return band_solve(ctx, top, true); }

int32_t intr_bandltsol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *l = &stack[top];
    int32_t err = band_pair_args(es, b, l);
    // The first substitution rows reach back w - 1 rows: no more than n.
    if (err == 0 && l->cols > l->rows + 1)
        err = ERR_NOT_COMPACT;
    if (err == 0)
        err = linalg_make_owned(b);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    // The band is used as it stands, without factoring, and b's block receives the solution.
    band_lower_solve(b->data, l->data, b->rows, b->cols, l->cols);
    return linalg_finish(stack, top, top - 1);
}
