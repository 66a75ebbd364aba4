// The built-ins eig and eigv: the real eigenvalues through DGEEV, and the
// drivers that chain balancing, the own Hessenberg and QR kernels and the
// back-transformation for real and complex matrices and, plane by plane,
// N-dimensional arrays. Results are complex in every case.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/eigen_kernels.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Blocks of one call, released on every path unless handed to a result.
struct block : owned_block {
    explicit block(uint64_t words, bool zero = false) : owned_block(linalg_alloc(words)) {
        if (p != nullptr && zero)
            std::memset(p, 0, size_t(words ? words : 1) * sizeof(double));
    }
};

// The kernels' failure code for one matrix or plane: -1 (balancing met a
// NaN or an infinite norm, error 525) or the QR kernels' error index (38).
struct plane_failure {
    int64_t code = 0;
    int32_t number() const { return code < 0 ? ERR_ARG_NAN : ERR_EIGENVALUES; }
};

// The positions the kernels did not finish are cleared: after a balancing
// failure every eigenvalue, after a QR failure those from low up to the
// index where the budget ran out. The vectors are cleared whole.
void clear_failed(double *wr, double *wi, int64_t n, int64_t low, int64_t code, double *zr, double *zi) {
    const int64_t from = code < 0 ? 1 : low, to = code < 0 ? n : code;
    for (int64_t i = from; i <= to; ++i)
        wr[i - 1] = wi[i - 1] = 0.0;
    if (zr != nullptr) {
        std::memset(zr, 0, size_t(n * n) * sizeof(double));
        std::memset(zi, 0, size_t(n * n) * sizeof(double));
    }
}

// The words of real_plane's work: the scale factors, the interchanges and
// the kernels' work rows.
uint64_t real_plane_words(int64_t n) { return uint64_t(2 * n + std::max(3 * n, hessenberg_qr_work(n))); }

// One real plane a (destroyed). With z (zr, zi: the plane's vectors), the
// eigenvectors, back-transformed and unpacked. `work` holds
// real_plane_words(n) words.
int64_t real_plane(double *a, int64_t n, double *wr, double *wi, double *zr, double *zi, double *work) {
    double *scale = work;
    auto *perm = reinterpret_cast<int64_t *>(work + n);
    std::fill(scale, scale + n, 1.0);
    int64_t low = 1, igh = n, ierr = 0;
    if (balance_matrix(n, n, a, &low, &igh, scale) != 0) {
        clear_failed(wr, wi, n, 1, -1, zr, zi);
        return -1;
    }
    hessenberg_elim(n, n, low, igh, a, perm, work + 2 * n);
    if (zr == nullptr) {
        hessenberg_qr_values(n, n, low, igh, a, wr, wi, &ierr);
        if (ierr != 0)
            clear_failed(wr, wi, n, low, ierr, nullptr, nullptr);
        return ierr;
    }
    hessenberg_elim_accumulate(n, n, low, igh, a, perm, zr);
    hessenberg_qr_vectors(n, n, low, igh, a, wr, wi, zr, &ierr, work + 2 * n);
    if (ierr != 0) {
        clear_failed(wr, wi, n, low, ierr, zr, zi);
        return ierr;
    }
    balance_back_transform(n, n, low, igh, scale, n, zr);
    eigvec_unpack_complex(wi, zr, zi, n);
    return 0;
}

// One complex plane (ar, ai destroyed); `work` holds 5n words: the scale
// factors, the Householder record and the kernel's work rows.
int64_t complex_plane(double *ar, double *ai, int64_t n, double *wr, double *wi, double *zr, double *zi,
                      double *work) {
    double *scale = work, *ortr = work + n, *orti = work + 2 * n;
    std::fill(scale, scale + n, 1.0);
    std::fill(ortr, ortr + 2 * n, 0.0);
    int64_t low = 1, igh = n, ierr = 0;
    if (balance_complex_matrix(n, n, ar, ai, &low, &igh, scale) != 0) {
        clear_failed(wr, wi, n, 1, -1, zr, zi);
        return -1;
    }
    hessenberg_unitary(n, n, low, igh, ar, ai, ortr, orti);
    if (zr == nullptr) {
        complex_qr_values(n, n, low, igh, ar, ai, wr, wi, &ierr);
        if (ierr != 0)
            clear_failed(wr, wi, n, low, ierr, nullptr, nullptr);
        return ierr;
    }
    complex_qr_vectors(n, n, low, igh, ortr, orti, ar, ai, wr, wi, zr, zi, &ierr, work + 3 * n);
    if (ierr != 0) {
        clear_failed(wr, wi, n, low, ierr, zr, zi);
        return ierr;
    }
    balance_back_transform_complex(n, n, low, igh, scale, n, zr, zi);
    return 0;
}

// The argument's elements in a block the driver owns: its own block when
// it is a temporary (the record then no longer refers to it), else a copy.
double *take_elements(matdesc *x) {
    if (md_state(x->flags) == STATE_TEMP) {
        double *own = x->data;
        x->data = nullptr;
        x->flags = md_with_state(x->flags, STATE_NONE);
        return own;
    }
    double *copy = linalg_alloc(x->words);
    if (copy != nullptr)
        copy_words(copy, x->data, x->words);
    return copy;
}

// A failure through the trap: 1 to go on (the error-code value is in
// *first), 0 when the error was reported and the run must end.
bool go_on_after(exec_state *es, const plane_failure &f, double *first) {
    return eigen_fail_or_trap(es, f.number(), int32_t(f.code), first) == 1;
}

// eig of a real matrix: DGEEV without vectors on a column-major copy.
int32_t eig_real_general_lapack(run_ctx &ctx, int32_t top, matdesc *x) {
    matdesc *stack = ctx.stack;
    const int64_t n = x->rows;
    blas_int bn;
    if (!blas_int_of(n, &bn))
        return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
    block values(2 * uint64_t(n), true);
    if (values.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    block copy(uint64_t(n) * uint64_t(n));
    if (copy.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    copy_transposed(x->data, uint64_t(n), uint64_t(n), copy.p);
    // The temporary's block goes now: the peak is one matrix and the work.
    if (md_state(x->flags) == STATE_TEMP) {
        plat_free(x->data);
        x->data = nullptr;
        x->flags = md_with_state(x->flags, STATE_NONE);
    }
    double *wr = values.p, *wi = values.p + n, dummy[1] = {0.0};
    lapack_int info = 0;
    const int32_t err = lapack_with_workspace(
        LAPACK_EIGENVALUES, 4 * bn,
        [&](double *work, lapack_int lwork) {
            return LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', 'N', bn, copy.p, bn, wr, wi, dummy, 1, dummy, bn,
                                      work, lwork);
        },
        &info);
    if (err != 0 && err != ERR_EIGENVALUES)
        return raise_runtime_error(stack, top, err);
    if (err == ERR_EIGENVALUES) {
        // Only eigenvalues info+1 .. n converged.
        std::fill(wr, wr + info, 0.0);
        std::fill(wi, wi + info, 0.0);
        plane_failure f{info};
        if (!go_on_after(ctx.es, f, wr))
            return raise_runtime_error(stack, top, 0);
    }
    linalg_replace(x, values.release(), 2 * uint64_t(n), n, 1, TYPE_MATRIX, true);
    return top;
}

// The second result of eigv, after the work: the stack must have room.
int32_t place_vectors(run_ctx &ctx, int32_t top, const matdesc *first, block &vectors, uint64_t words,
                      int64_t rows, int64_t cols) {
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *v = &ctx.stack[top + 1];
    make_block_value(v, (first->flags & ~MD_STATE_MASK) | MD_COMPLEX, vectors.release(), words, rows, cols);
    return top + 1;
}

// A real (eigv) or complex matrix through the own kernels.
int32_t eig_general(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    matdesc *stack = ctx.stack;
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    const int64_t n = x->rows;
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block values(2 * uint64_t(n), true), work(complex ? 5 * uint64_t(n) : real_plane_words(n));
    if (values.p == nullptr || work.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    block zv(vectors ? 2 * nn : 0, true);
    if (vectors && zv.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    double *zr = vectors ? zv.p : nullptr, *zi = vectors ? zv.p + nn : nullptr;
    // The matrix to work on: for a real eigv the imaginary half of the
    // vectors, which the unpacking overwrites last.
    block taken(0);
    double *a = nullptr;
    if (!complex) {
        copy_words(zi, x->data, nn);
        a = zi;
    } else {
        plat_free(taken.p);
        taken.p = take_elements(x);
        if (taken.p == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        a = taken.p;
    }
    // The record takes the eigenvalues now, so that every later exit
    // releases them with the stack.
    linalg_replace(x, values.release(), 2 * uint64_t(n), n, 1, TYPE_MATRIX, true);
    double *wr = x->data, *wi = x->data + n;
    plane_failure f;
    if (complex)
        f.code = complex_plane(a, a + nn, n, wr, wi, zr, zi, work.p);
    else
        f.code = real_plane(a, n, wr, wi, zr, zi, work.p);
    if (f.code != 0 && !go_on_after(ctx.es, f, wr))
        return raise_runtime_error(stack, top, 0);
    if (!vectors)
        return top;
    return place_vectors(ctx, top, x, zv, 2 * nn, n, n);
}

// N-dimensional arrays, plane by plane; a trapped failure in one plane
// leaves the others' results.
int32_t eig_array(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    matdesc *stack = ctx.stack;
    linalg_array_shape s;
    if (const int32_t err = linalg_array_planes(x, &s))
        return raise_runtime_error(stack, top, err);
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    const int64_t n = s.n, nd = s.d;
    const uint64_t nn = uint64_t(n) * uint64_t(n), planes = uint64_t(s.planes), total = nn * planes;
    const uint64_t value_words = uint64_t(nd) + 2 * planes * uint64_t(n);
    block values(value_words, true), work(complex ? 5 * uint64_t(n) : real_plane_words(n));
    if (values.p == nullptr || work.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    copy_words(values.p, x->data, uint64_t(nd));
    values.p[nd - 1] = 1.0;
    const uint64_t vector_words = uint64_t(nd) + 2 * total;
    block zv(vectors ? vector_words : 0, true);
    if (vectors && zv.p == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    if (vectors)
        copy_words(zv.p, x->data, uint64_t(nd));
    // Real eigv reduces each plane in the imaginary half of the vectors;
    // the others work in the argument's elements.
    block taken(0);
    double *elements = nullptr;
    if (vectors && !complex) {
        copy_words(zv.p + nd + total, x->data + nd, total);
    } else {
        plat_free(taken.p);
        taken.p = take_elements(x);
        if (taken.p == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        elements = taken.p + nd;
    }
    const int64_t arg_cols = x->cols;
    linalg_replace(x, values.release(), value_words, nd, 1, TYPE_ARRAY, true);
    double *w = x->data + nd;
    for (uint64_t p = 0; p < planes; ++p) {
        double *wr = w + p * uint64_t(n), *wi = w + planes * uint64_t(n) + p * uint64_t(n);
        double *zr = vectors ? zv.p + nd + p * nn : nullptr, *zi = vectors ? zv.p + nd + total + p * nn : nullptr;
        plane_failure f;
        if (complex)
            f.code = complex_plane(elements + p * nn, elements + total + p * nn, n, wr, wi, zr, zi, work.p);
        else
            f.code = real_plane(vectors ? zi : elements + p * nn, n, wr, wi, zr, zi, work.p);
        if (f.code != 0 && !go_on_after(ctx.es, f, wr))
            return raise_runtime_error(stack, top, 0);
    }
    if (!vectors)
        return top;
    return place_vectors(ctx, top, x, zv, vector_words, nd, arg_cols);
}

int32_t eig_builtin(run_ctx &ctx, int32_t top, bool vectors) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    if (const int32_t err = linalg_matrix_arg(x, true))
        return raise_runtime_error(stack, top, err);
    if (md_type(x->flags) == TYPE_ARRAY)
        return eig_array(ctx, top, x, vectors);
    if (x->rows != x->cols)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    if (!(x->flags & MD_COMPLEX) && !vectors)
        return eig_real_general_lapack(ctx, top, x);
    return eig_general(ctx, top, x, vectors);
}

}  // namespace

int32_t intr_eig(run_ctx &ctx, int32_t top) { return eig_builtin(ctx, top, false); }
int32_t intr_eigv(run_ctx &ctx, int32_t top) { return eig_builtin(ctx, top, true); }
