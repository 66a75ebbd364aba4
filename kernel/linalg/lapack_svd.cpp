// lapsvdcusv: the compact singular value decomposition through DGESVD and
// ZGESVD, with the shapes of svdcusv: u m x k, s k x n, v n x n (k the
// smaller dimension) and x = u s v' with the plain transpose, also for a
// complex x (v then holds the conjugates of the right singular vectors).
// No N-dimensional arrays and no trap: every failure is raised.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

using cplx = std::complex<double>;

struct svd_blocks {
    owned_block u, s, v;
};

// The k x n matrix with the singular values on its diagonal.
bool diagonal_s(svd_blocks &out, const double *values, int64_t k, int64_t n) {
    if ((out.s.p = linalg_alloc(uint64_t(k) * uint64_t(n))) == nullptr)
        return false;
    std::memset(out.s.p, 0, size_t(k) * size_t(n) * sizeof(double));
    for (int64_t i = 0; i < k; ++i)
        out.s.p[i * n + i] = values[i];
    return true;
}

int32_t svd_real(const matdesc *x, lapack_int m, lapack_int n, svd_blocks &out) {
    const lapack_int k = std::min(m, n);
    owned_block a(linalg_alloc(uint64_t(m) * uint64_t(n))), s(linalg_alloc(uint64_t(k))),
        u(linalg_alloc(uint64_t(m) * uint64_t(k)));
    out.v.p = linalg_alloc(uint64_t(n) * uint64_t(n));
    if (a.p == nullptr || s.p == nullptr || u.p == nullptr || out.v.p == nullptr)
        return ERR_NO_MEMORY;
    copy_transposed(x->data, m, n, a.p);
    // VT read row by row is V: it becomes v as it lies.
    const int32_t err = lapack_with_workspace<double>(LAPACK_CONVERGENCE, 0, [&](double *work, lapack_int lwork) {
        return LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'A', m, n, a.p, m, s.p, u.p, m, out.v.p, n, work, lwork);
    });
    if (err != 0)
        return err;
    if (!diagonal_s(out, s.p, k, n) || (out.u.p = linalg_alloc(uint64_t(m) * uint64_t(k))) == nullptr)
        return ERR_NO_MEMORY;
    copy_transposed(u.p, k, m, out.u.p);
    return 0;
}

int32_t svd_complex(const matdesc *x, lapack_int m, lapack_int n, svd_blocks &out) {
    const lapack_int k = std::min(m, n);
    const uint64_t mn = uint64_t(m) * uint64_t(n), mk = uint64_t(m) * uint64_t(k), nn = uint64_t(n) * uint64_t(n);
    owned_block a(linalg_alloc(2 * mn)), s(linalg_alloc(uint64_t(k))), u(linalg_alloc(2 * mk)),
        vt(linalg_alloc(2 * nn)), rwork(linalg_alloc(5 * uint64_t(k)));
    if (a.p == nullptr || s.p == nullptr || u.p == nullptr || vt.p == nullptr || rwork.p == nullptr)
        return ERR_NO_MEMORY;
    cplx_split_to_pairs('T', x->data, x->data + mn, a.p, m, n);
    auto pairs = [](void *p) { return reinterpret_cast<lapack_complex_double *>(p); };
    const int32_t err = lapack_with_workspace<cplx>(LAPACK_CONVERGENCE, 0, [&](cplx *work, lapack_int lwork) {
        return LAPACKE_zgesvd_work(LAPACK_COL_MAJOR, 'S', 'A', m, n, pairs(a.p), m, s.p, pairs(u.p), m, pairs(vt.p),
                                   n, pairs(work), lwork, rwork.p);
    });
    if (err != 0)
        return err;
    if (!diagonal_s(out, s.p, k, n) || (out.u.p = linalg_alloc(2 * mk)) == nullptr ||
        (out.v.p = linalg_alloc(2 * nn)) == nullptr)
        return ERR_NO_MEMORY;
    // VT = V^H read in memory order is conj(V): v' is then V^H.
    cplx_pairs_to_split('N', out.v.p, vt.p, n, n);
    cplx_pairs_to_split('T', out.u.p, u.p, k, m);
    return 0;
}

// A scalar held in the record: u = 1, s = the scalar (its sign kept), v = 1.
// Such a record holds one real value, whatever its flags say.
int32_t svd_scalar(const matdesc *x, svd_blocks &out) {
    out.u.p = linalg_alloc(1);
    out.s.p = linalg_alloc(1);
    out.v.p = linalg_alloc(1);
    if (out.u.p == nullptr || out.s.p == nullptr || out.v.p == nullptr)
        return ERR_NO_MEMORY;
    out.u.p[0] = out.v.p[0] = 1.0;
    out.s.p[0] = x->scalar;
    return 0;
}

}  // namespace

int32_t intr_lapsvdcusv(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (top + 2 >= ctx.ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *x = &stack[top];
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    svd_blocks out;
    int64_t m = 1, n = 1, k = 1;
    bool complex = false;
    int32_t err;
    switch (md_type(x->flags)) {
    case TYPE_SCALAR:
        err = svd_scalar(x, out);
        break;
    case TYPE_MATRIX: {
        if (!linalg_matrix_ok(x))
            return raise_runtime_error(stack, top, ERR_INPUT_NOT_DENSE);
        lapack_int bm, bn;
        uint64_t unused;
        if (!blas_ints_of({{x->rows, &bm}, {x->cols, &bn}}) ||
            linalg_result_words(x->cols, x->cols, true, &unused) != 0)
            return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
        m = bm;
        n = bn;
        k = std::min(m, n);
        complex = (x->flags & MD_COMPLEX) != 0;
        err = complex ? svd_complex(x, bm, bn, out) : svd_real(x, bm, bn, out);
        break;
    }
    case TYPE_SPARSE:
        return raise_runtime_error(stack, top, ERR_SPARSE_UNSUPPORTED);
    case TYPE_ARRAY:
        return raise_runtime_error(stack, top, ERR_ARRAY_UNSUPPORTED);
    default:
        return raise_runtime_error(stack, top, ERR_INPUT_NOT_DENSE);
    }
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const uint64_t w = complex ? 2 : 1;
    linalg_replace(x, out.u.release(), w * uint64_t(m) * uint64_t(k), m, k, TYPE_MATRIX, complex);
    make_block_value(&stack[top + 1], TYPE_MATRIX, out.s.release(), uint64_t(k) * uint64_t(n), k, n);
    make_block_value(&stack[top + 2], TYPE_MATRIX | (complex ? MD_COMPLEX : 0u), out.v.release(),
                     w * uint64_t(n) * uint64_t(n), n, n);
    return top + 2;
}
