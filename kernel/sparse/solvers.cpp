// Conjugate-gradient and biconjugate-gradient solvers on dense work
// vectors, the matrix entering only through the products, and the vector
// routines they share. All work vectors are taken at entry, freed on exit.
#include <cmath>
#include <cstring>

#include "kernel/sparse/sparse_internal.h"

namespace {

// k work vectors of n doubles each in one block.
struct work {
    // The destructor of this struct frees the block, so a solver can return any status at any
    // point without releasing its vectors itself.
    double *block = nullptr;
    ~work() { spm_free(block); }
    // A false result leaves block null. The zero fill matters: the solvers start from x = 0, and
    // sp_cg_solve hands q to its first product without clearing it.
    bool take(uint64_t n, uint64_t k) {
        size_t bytes;
        if (!spm_bytes(n, k * sizeof(double), &bytes))
            return false;
        block = static_cast<double *>(spm_calloc(1, bytes));
        return block != nullptr;
    }
};

void copy(uint64_t n, const double *from, double *to) { std::memcpy(to, from, n * sizeof(double)); }
void clear(uint64_t n, double *v) { std::memset(v, 0, n * sizeof(double)); }

}  // namespace

double sp_dot(uint64_t n, const double *x, const double *y) {
    double s = 0.0;
    for (uint64_t i = 0; i < n; ++i)
        s += x[i] * y[i];
    return s;
}

void sp_axpy(uint64_t n, double a, const double *x, double *y) {
    for (uint64_t i = 0; i < n; ++i)
        y[i] += a * x[i];
}

void sp_xpay(uint64_t n, const double *x, double a, double *p) {
    for (uint64_t i = 0; i < n; ++i)
        p[i] = x[i] + a * p[i];
}

// An absolute test on the largest entry, not relative to the right-hand side. An entry equal to
// tol passes, and n = 0 counts as converged.
int sp_converged(uint64_t n, const double *v, double tol) {
    for (uint64_t i = 0; i < n; ++i)
        if (tol < std::fabs(v[i]))
            return 0;
    return 1;
}

void sp_dot_z(double *out_re, double *out_im, uint64_t n, const double *x_re, const double *x_im,
              const double *y_re, const double *y_im) {
    double re = 0.0, im = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        double pr, pi;
        // The imaginary parts go in with their signs unchanged, so neither operand is conjugated;
        // sp_bicg_solve_z depends on this.
        cplx_mul(x_re[i], x_im[i], y_re[i], y_im[i], &pr, &pi);
        cplx_acc(pr, pi, &re, &im);
    }
    *out_re = re;
    *out_im = im;
}

void sp_axpy_z(uint64_t n, double a_re, double a_im, const double *x_re, const double *x_im, double *y_re,
               double *y_im) {
    for (uint64_t i = 0; i < n; ++i) {
        double pr, pi;
        cplx_mul(a_re, a_im, x_re[i], x_im[i], &pr, &pi);
        y_re[i] += pr;
        y_im[i] += pi;
    }
}

void sp_xpay_z(uint64_t n, const double *x_re, const double *x_im, double b_re, double b_im, double *p_re,
               double *p_im) {
    for (uint64_t i = 0; i < n; ++i) {
        // The old direction is scaled before x is added; the other order would scale x as well.
        cplx_mul_inplace(b_re, b_im, &p_re[i], &p_im[i]);
        p_re[i] += x_re[i];
        p_im[i] += x_im[i];
    }
}

void cplx_div(double a, double b, double c, double d, double *out_re, double *out_im) {
    if (a == 0.0 && b == 0.0) {
        *out_re = *out_im = std::nan("");
        return;
    }
    // A real divisor is handled apart because the general path below divides by b.
    if (b == 0.0) {
        *out_re = c / a;
        *out_im = d / a;
        return;
    }
    // Scaling by b avoids forming a * a + b * b. For (1 + 2i) / (3 + 4i), q = 0.75 and e = 6.25,
    // giving 2.75 / 6.25 = 0.44 and 0.5 / 6.25 = 0.08.
    const double q = a / b, e = q * a + b;
    *out_re = (q * c + d) / e;
    *out_im = (q * d - c) / e;
}

// The recurrence uses A alone, never its transpose, and so assumes A symmetric positive definite.
// The iterate is built in x, and b is overwritten only on the converged paths.
int sp_cg_solve(const sparse_matrix *a, double *b, double tol, int maxit) {
    if (a == nullptr)
        return SPM_MISSING;
    if (b == nullptr)
        return SPM_NO_ARRAY;
    const uint64_t n = a->cols;
    work w;
    if (!w.take(n, 5))
        return SPM_NO_MEMORY;
    double *x = w.block, *r = x + n, *prev = r + n, *p = prev + n, *q = p + n;
    // With x = 0 the residual b - A x is b itself.
    copy(n, b, r);
    if (sp_converged(n, r, tol)) {
        copy(n, x, b);
        return SPM_OK;
    }
    copy(n, r, p);
    if (int s = spm_mv(SPM_NO_TRANS, 1.0, a, p, q))
        return s;
    // The step length along p. For A = [2] and b = [4]: p = 4, q = 8, alpha = 16 / 32 = 0.5, so x
    // becomes 2 and r becomes 0.
    double alpha = sp_dot(n, r, r) / sp_dot(n, p, q);
    sp_axpy(n, alpha, p, x);
    sp_axpy(n, -alpha, q, r);
    // b is still the residual from before the first step, which the first beta needs as its
    // denominator.
    copy(n, b, prev);
    for (int k = 0;; ++k) {
        if (sp_converged(n, r, tol)) {
            copy(n, x, b);
            return SPM_OK;
        }
        // Taken before prev is overwritten, since it compares the new residual with the one before
        // it: r = (0, 1) after prev = (3, 4) gives 1 / 25 = 0.04.
        const double beta = sp_dot(n, r, r) / sp_dot(n, prev, prev);
        copy(n, r, prev);
        sp_xpay(n, r, beta, p);
        // spm_mv adds to its output, so the last product must be wiped first.
        clear(n, q);
        if (int s = spm_mv(SPM_NO_TRANS, 1.0, a, p, q))
            return s;
        alpha = sp_dot(n, r, r) / sp_dot(n, p, q);
        sp_axpy(n, alpha, p, x);
        sp_axpy(n, -alpha, q, r);
        if (k > maxit)
            return SPM_NO_CONVERGENCE;
    }
}

int sp_bicg_solve(sparse_matrix *a, double *b, double tol, int maxit) {
    if (a == nullptr)
        return SPM_MISSING;
    if (b == nullptr)
        return SPM_NO_ARRAY;
    // The row-store products see a structured matrix's triangle only: such
    // a matrix is solved as its general copy.
    sparse_matrix *general = nullptr;
    if (spm_kind(a) != SPM_KIND_GENERAL && !spm_is_complex(a)) {
        if (int s = spm_general_copy(a, &general))
            return s;
        a = general;
    }
    // Declared ahead of the remaining returns so that each of them releases the general copy; the
    // caller's own handle is never put here.
    struct release {
        sparse_matrix *h;
        ~release() { spm_destroy(h); }
    } owner{general};
    if (a->state != SPM_STATE_VALID)
        return SPM_NOT_VALID;
    // A complex structured handle skips the copy above and is refused here.
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    const uint64_t n = a->cols;
    work w;
    if (!w.take(n, 10))
        return SPM_NO_MEMORY;
    double *x = w.block, *r = x + n, *rt = r + n, *p = rt + n, *pt = p + n, *q = pt + n, *qt = q + n,
           *last = qt + n, *prev_r = last + n, *prev_rt = prev_r + n;
    copy(n, b, r);
    copy(n, b, rt);
    if (sp_converged(n, r, tol)) {
        copy(n, x, b);
        return SPM_OK;
    }
    // Both row-store products add to their outputs, hence the clearing. q follows p through A, and
    // qt follows pt through A'.
    auto products = [&]() {
        clear(n, q);
        clear(n, qt);
        int s = spm_rows_times_vector(a, p, q);
        if (s == SPM_OK)
            s = spm_rows_transpose_times_vector(a, pt, qt);
        return s;
    };
    // Needs q and qt from products() for the current p and pt. alpha is fixed before r and rt
    // change, because both residuals must move by the same step.
    auto step = [&]() {
        const double alpha = sp_dot(n, rt, r) / sp_dot(n, pt, q);
        sp_axpy(n, alpha, p, x);
        sp_axpy(n, -alpha, q, r);
        sp_axpy(n, -alpha, qt, rt);
    };
    copy(n, r, p);
    copy(n, rt, pt);
    if (int s = products())
        return s;
    step();
    copy(n, b, prev_r);
    copy(n, b, prev_rt);
    for (int k = 0;;) {
        if (sp_converged(n, r, tol)) {
            copy(n, x, b);
            return SPM_OK;
        }
        // The first pass has no earlier residual in last. Later, a residual equal in every entry
        // to the previous one means further steps make no progress.
        if (k > 0) {
            bool same = true;
            for (uint64_t i = 0; i < n && same; ++i)
                same = r[i] == last[i];
            if (same)
                return SPM_SOLVER_FAILED;
        }
        copy(n, r, last);
        // The step before the loop is not counted: maxit = 2 allows three steps in all, and the
        // third is still tested for convergence before this gives up.
        if (++k > maxit)
            return SPM_NO_CONVERGENCE;
        // Must precede the two copies below, which replace the old residual pair in the
        // denominator.
        const double beta = sp_dot(n, rt, r) / sp_dot(n, prev_rt, prev_r);
        copy(n, r, prev_r);
        copy(n, rt, prev_rt);
        sp_xpay(n, r, beta, p);
        sp_xpay(n, rt, beta, pt);
        if (int s = products())
            return s;
        step();
    }
}

int sp_bicg_solve_z(const sparse_matrix *a, double *b, double tol) {
    if (a == nullptr)
        return SPM_MISSING;
    if (b == nullptr)
        return SPM_NO_ARRAY;
    const uint64_t n = a->cols;
    work w;
    // Nine vectors of 2n doubles, so the real vector helpers can copy, clear and test both parts
    // in one call.
    if (!w.take(2 * n, 9))
        return SPM_NO_MEMORY;
    // Each vector: n real parts, then n imaginary parts.
    double *x = w.block, *r = x + 2 * n, *rt = r + 2 * n, *p = rt + 2 * n, *pt = p + 2 * n, *q = pt + 2 * n,
           *qt = q + 2 * n, *prev_r = qt + 2 * n, *prev_rt = prev_r + 2 * n;
    copy(2 * n, b, r);
    copy(2 * n, b, rt);
    // Real and imaginary parts are tested separately, not the modulus: with tol = 1, an entry 0.9
    // + 0.9i passes.
    if (sp_converged(2 * n, r, tol)) {
        copy(2 * n, x, b);
        return SPM_OK;
    }
    // The second product takes the plain transpose, not the conjugate one, to match the
    // unconjugated sp_dot_z; changing only one of them would break the recurrence.
    auto products = [&]() {
        clear(2 * n, q);
        clear(2 * n, qt);
        int s = spm_mv_z(SPM_NO_TRANS, 1.0, 0.0, a, p, p + n, q, q + n);
        if (s == SPM_OK)
            s = spm_mv_z(SPM_TRANS, 1.0, 0.0, a, pt, pt + n, qt, qt + n);
        return s;
    };
    auto step = [&]() {
        double rho_re, rho_im, d_re, d_im, al_re, al_im;
        sp_dot_z(&rho_re, &rho_im, n, rt, rt + n, r, r + n);
        sp_dot_z(&d_re, &d_im, n, pt, pt + n, q, q + n);
        // cplx_div takes the divisor first, so this is rho / d.
        cplx_div(d_re, d_im, rho_re, rho_im, &al_re, &al_im);
        sp_axpy_z(n, al_re, al_im, p, p + n, x, x + n);
        sp_axpy_z(n, -al_re, -al_im, q, q + n, r, r + n);
        sp_axpy_z(n, -al_re, -al_im, qt, qt + n, rt, rt + n);
    };
    copy(2 * n, r, p);
    copy(2 * n, rt, pt);
    if (int s = products())
        return s;
    step();
    copy(2 * n, b, prev_r);
    copy(2 * n, b, prev_rt);
    if (sp_converged(2 * n, r, tol)) {
        copy(2 * n, x, b);
        return SPM_OK;
    }
    // The limit is fixed here, not passed in, and comes on top of the step already made.
    for (int k = 0; k < 1000; ++k) {
        double rho_re, rho_im, d_re, d_im, be_re, be_im;
        sp_dot_z(&rho_re, &rho_im, n, rt, rt + n, r, r + n);
        sp_dot_z(&d_re, &d_im, n, prev_rt, prev_rt + n, prev_r, prev_r + n);
        cplx_div(d_re, d_im, rho_re, rho_im, &be_re, &be_im);
        copy(2 * n, r, prev_r);
        copy(2 * n, rt, prev_rt);
        sp_xpay_z(n, r, r + n, be_re, be_im, p, p + n);
        sp_xpay_z(n, rt, rt + n, be_re, be_im, pt, pt + n);
        if (int s = products())
            return s;
        step();
        if (sp_converged(2 * n, r, tol)) {
            copy(2 * n, x, b);
            return SPM_OK;
        }
    }
    return SPM_NO_CONVERGENCE;
}
