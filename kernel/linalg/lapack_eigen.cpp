// The LAPACK-driven eigen built-ins: the generalised Schur form (DGGES,
// ZGGES), the generalised symmetric-definite problem (DSYGV, ZHEGV), the
// generalised nonsymmetric problem (DGGEV, ZGGEV) and the expert symmetric
// drivers that select eigenvalues by value or by index (DSYEVX, ZHEEVX).
// None of them knows the trap: every failure is raised.
//
// Every result is built in blocks of its own and put in place only after
// the last check, so that a failure leaves the arguments to the stack's
// unwinding as they came (a temporary that LAPACK worked on in place still
// owns its block).
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

using cplx = std::complex<double>;

int32_t fail(run_ctx &ctx, int32_t top, int32_t number) { return raise_runtime_error(ctx.stack, top, number); }

// A block of `words` doubles, zero-filled when asked.
struct block : owned_block {
    block() = default;
    explicit block(uint64_t words, bool zero = false) : owned_block(linalg_alloc(words)) {
        if (p != nullptr && zero)
            std::memset(p, 0, size_t(words ? words : 1) * sizeof(double));
    }
    lapack_complex_double *pairs() const { return reinterpret_cast<lapack_complex_double *>(p); }
};

// The work array of a complex routine as LAPACKE takes it.
lapack_complex_double *lc(cplx *p) { return reinterpret_cast<lapack_complex_double *>(p); }

// LAPACK's integer arrays.
struct int_block {
    lapack_int *p;
    explicit int_block(uint64_t count) : p(static_cast<lapack_int *>(plat_malloc(size_t(count ? count : 1) * 4))) {}
    ~int_block() { plat_free(p); }
    int_block(const int_block &) = delete;
    int_block &operator=(const int_block &) = delete;
};

bool is_complex(const matdesc *v) { return (v->flags & MD_COMPLEX) != 0; }

// A dense matrix whose block holds its elements.
bool dense(const matdesc *v) { return md_type(v->flags) == TYPE_MATRIX && linalg_matrix_ok(v); }

// The imaginary plane of a square operand, or null for a real one.
const double *imag_of(const matdesc *v, uint64_t nn) { return is_complex(v) ? v->data + nn : nullptr; }

// An n x n operand as column-major interleaved pairs ('T', or 'H' for the
// conjugates) or as its row-major elements read as pairs ('N').
bool to_pairs(block &out, char op, const matdesc *v, int32_t n) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    if ((out.p = linalg_alloc(2 * nn)) == nullptr)
        return false;
    cplx_split_to_pairs(op, v->data, imag_of(v, nn), out.p, n, n);
    return true;
}

// The column-major copy of a real n x n operand.
bool to_colmajor(block &out, const matdesc *v, int64_t n) {
    if ((out.p = linalg_alloc(uint64_t(n) * uint64_t(n))) == nullptr)
        return false;
    copy_transposed(v->data, n, n, out.p);
    return true;
}

// A column-major real n x n block as a new row-major one.
double *to_rowmajor(const double *colmajor, int64_t rows, int64_t cols) {
    double *out = linalg_alloc(uint64_t(rows) * uint64_t(cols));
    if (out != nullptr)
        copy_transposed(colmajor, cols, rows, out);
    return out;
}

// Column-major pairs (rows x cols) as a new split row-major block.
double *pairs_to_split(const double *pairs, int32_t rows, int32_t cols, char op = 'T') {
    double *out = linalg_alloc(2 * uint64_t(rows) * uint64_t(cols));
    if (out != nullptr)
        cplx_pairs_to_split(op, out, pairs, cols, rows);
    return out;
}

// A result record in a slot above the arguments.
void place_new(matdesc *slot, double *data, int64_t rows, int64_t cols, bool complex) {
    make_block_value(slot, TYPE_MATRIX | (complex ? MD_COMPLEX : 0u), data,
                     uint64_t(rows) * uint64_t(cols) * (complex ? 2 : 1), rows, cols);
}

// A result record in an argument's slot, whose temporary block is released.
void place_over(matdesc *slot, double *data, int64_t rows, int64_t cols, bool complex) {
    linalg_replace(slot, data, uint64_t(rows) * uint64_t(cols) * (complex ? 2 : 1), rows, cols, TYPE_MATRIX,
                   complex);
}

// The order of two operands, as LAPACK's integer: false beyond 32 bits.
bool order_of(const matdesc *a, lapack_int *n) { return blas_int_of(a->rows, n); }

// ---- Generalised Schur form ------------------------------------------------

// S, T, Q, Z of the pair in blocks of their own (split row-major when
// complex): 0 or an engine error.
struct schur_blocks {
    block s, t, q, z;
};

int32_t gschur_real(const matdesc *a, const matdesc *b, lapack_int n, schur_blocks &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block ac, bc, vsl(nn, true), vsr(nn, true), alpha(2 * uint64_t(n), true), beta(uint64_t(n), true);
    int_block bwork{uint64_t(n)};
    if (vsl.p == nullptr || vsr.p == nullptr || alpha.p == nullptr || beta.p == nullptr || bwork.p == nullptr ||
        !to_colmajor(bc, b, n) || !to_colmajor(ac, a, n))
        return ERR_NO_MEMORY;
    lapack_int sdim = 0;
    const int32_t err = lapack_with_workspace<double>(
        LAPACK_CONVERGENCE, 8 * n + 16, [&](double *work, lapack_int lwork) {
            return LAPACKE_dgges_work(LAPACK_COL_MAJOR, 'V', 'V', 'N', nullptr, n, ac.p, n, bc.p, n, &sdim, alpha.p,
                                      alpha.p + n, beta.p, vsl.p, n, vsr.p, n, work, lwork, bwork.p);
        });
    if (err != 0)
        return err;
    out.s.p = to_rowmajor(ac.p, n, n);
    out.t.p = to_rowmajor(bc.p, n, n);
    out.q.p = to_rowmajor(vsl.p, n, n);
    out.z.p = to_rowmajor(vsr.p, n, n);
    return out.s.p && out.t.p && out.q.p && out.z.p ? 0 : ERR_NO_MEMORY;
}

int32_t gschur_complex(const matdesc *a, const matdesc *b, lapack_int n, schur_blocks &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block ap, bp, vsl(2 * nn, true), vsr(2 * nn, true), alpha(2 * uint64_t(n)), beta(2 * uint64_t(n)),
        rwork(8 * uint64_t(n));
    int_block bwork{uint64_t(n)};
    if (!to_pairs(ap, 'T', a, n) || !to_pairs(bp, 'T', b, n) || vsl.p == nullptr || vsr.p == nullptr ||
        alpha.p == nullptr || beta.p == nullptr || rwork.p == nullptr || bwork.p == nullptr)
        return ERR_NO_MEMORY;
    lapack_int sdim = 0;
    const int32_t err = lapack_with_workspace<cplx>(
        LAPACK_CONVERGENCE, 4 * n, [&](cplx *work, lapack_int lwork) {
            return LAPACKE_zgges_work(LAPACK_COL_MAJOR, 'V', 'V', 'N', nullptr, n, ap.pairs(), n, bp.pairs(), n,
                                      &sdim, alpha.pairs(), beta.pairs(), vsl.pairs(), n, vsr.pairs(), n, lc(work),
                                      lwork, rwork.p, bwork.p);
        });
    if (err != 0)
        return err;
    out.s.p = pairs_to_split(ap.p, n, n);
    out.t.p = pairs_to_split(bp.p, n, n);
    out.q.p = pairs_to_split(vsl.p, n, n);
    out.z.p = pairs_to_split(vsr.p, n, n);
    return out.s.p && out.t.p && out.q.p && out.z.p ? 0 : ERR_NO_MEMORY;
}

// ---- Generalised symmetric-definite problem --------------------------------

// DSYGV or ZHEGV's info as an engine error: B not positive definite (info
// beyond n), no convergence (1..n), an illegal argument.
int32_t sygv_error(int32_t err, lapack_int info, lapack_int n) {
    if (err == 0 || info <= n)
        return err;
    return ERR_NOT_POSITIVE_DEFINITE;
}

// The real problem on the row-major blocks as they lie (LAPACK reads the
// engine's lower triangles with UPLO 'U'); a temporary's block is worked
// on in place. w receives the eigenvalues, vectors (when asked for) the
// row-major eigenvectors.
int32_t geigh_real(matdesc *a, matdesc *b, lapack_int n, block &w, block *vectors) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block acopy, bcopy;
    auto workable = [nn](matdesc *v, block &copy) -> double * {
        if (md_state(v->flags) == STATE_TEMP)
            return v->data;
        if ((copy.p = linalg_alloc(nn)) != nullptr)
            copy_words(copy.p, v->data, nn);
        return copy.p;
    };
    if ((w.p = linalg_alloc(uint64_t(n))) == nullptr)
        return ERR_NO_MEMORY;
    std::memset(w.p, 0, size_t(n) * sizeof(double));
    double *bw = workable(b, bcopy), *aw = bw != nullptr ? workable(a, acopy) : nullptr;
    if (aw == nullptr)
        return ERR_NO_MEMORY;
    const char jobz = vectors != nullptr ? 'V' : 'N';
    lapack_int info = 0;
    const int32_t err = lapack_with_workspace<double>(
        LAPACK_CONVERGENCE, 3 * n,
        [&](double *work, lapack_int lwork) {
            return LAPACKE_dsygv_work(LAPACK_COL_MAJOR, 1, jobz, 'U', n, aw, n, bw, n, w.p, work, lwork);
        },
        &info);
    if (err != 0)
        return sygv_error(err, info, n);
    if (vectors != nullptr && (vectors->p = to_rowmajor(aw, n, n)) == nullptr)
        return ERR_NO_MEMORY;
    return 0;
}

// The complex problem: both operands as pairs without transposition, so
// that LAPACK sees the conjugates of Hermitian operands (the same
// eigenvalues); the eigenvectors are conjugated back on the way out.
int32_t geigh_complex(const matdesc *a, const matdesc *b, lapack_int n, block &w, block *vectors) {
    block ap, bp, rwork(3 * uint64_t(n));
    if (!to_pairs(bp, 'N', b, n) || !to_pairs(ap, 'N', a, n) || rwork.p == nullptr ||
        (w.p = linalg_alloc(uint64_t(n))) == nullptr)
        return ERR_NO_MEMORY;
    std::memset(w.p, 0, size_t(n) * sizeof(double));
    const char jobz = vectors != nullptr ? 'V' : 'N';
    lapack_int info = 0;
    const int32_t err = lapack_with_workspace<cplx>(
        LAPACK_CONVERGENCE, 2 * n,
        [&](cplx *work, lapack_int lwork) {
            return LAPACKE_zhegv_work(LAPACK_COL_MAJOR, 1, jobz, 'U', n, ap.pairs(), n, bp.pairs(), n, w.p, lc(work),
                                      lwork, rwork.p);
        },
        &info);
    if (err != 0)
        return sygv_error(err, info, n);
    if (vectors != nullptr && (vectors->p = pairs_to_split(ap.p, n, n, 'H')) == nullptr)
        return ERR_NO_MEMORY;
    return 0;
}

int32_t geigh_handler(run_ctx &ctx, int32_t top, bool want_vectors) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    if ((a->flags | b->flags) & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    if (!dense(a) || !dense(b) || a->rows != a->cols || b->rows != b->cols || a->rows != b->rows)
        return fail(ctx, top, ERR_DENSE_EQUAL_DIMS);
    lapack_int n;
    if (!order_of(a, &n))
        return fail(ctx, top, ERR_RESULT_TOO_LARGE);
    const bool complex = is_complex(a) || is_complex(b);
    block w, vectors;
    block *v = want_vectors ? &vectors : nullptr;
    const int32_t err = complex ? geigh_complex(a, b, n, w, v) : geigh_real(a, b, n, w, v);
    if (err != 0)
        return fail(ctx, top, err);
    place_over(a, w.release(), n, 1, false);
    if (!want_vectors)
        return linalg_finish(ctx.stack, top, top - 1);
    place_over(b, vectors.release(), n, n, complex);
    return top;
}

// ---- Generalised nonsymmetric problem --------------------------------------

// alpha (complex column), beta (real on the real path) and, when asked
// for, the left and right eigenvectors (complex n x n), all split row-major.
struct geig_blocks {
    block alpha, beta, left, right;
};

// DGGEV or ZGGEV's info as the built-in's error: with eigenvectors a failed
// QZ iteration (1..n) says that the eigenvalues alone may still be had.
int32_t ggev_error(int32_t err, lapack_int info, lapack_int n, bool vectors) {
    if (err != 0 && vectors && info >= 1 && info <= n)
        return ERR_EIGENVECTORS_CONVERGE;
    return err;
}

// DGGEV's real eigenvectors as complex columns: a complex pair j, j+1
// (ALPHAI(j) not 0) shares column j as real part and has column j+1 as
// imaginary part, with opposite signs; a pair that would start at the last
// column counts as real.
void unpack_real_vectors(const double *v, const double *alphai, int64_t n, double *out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    std::memset(out, 0, size_t(2 * nn) * sizeof(double));
    double *re = out, *im = out + nn;
    for (int64_t j = 0; j < n; ++j) {
        const double *col = v + j * n;
        if (alphai[j] == 0.0 || j == n - 1) {
            for (int64_t i = 0; i < n; ++i)
                re[i * n + j] = col[i];
            continue;
        }
        const double *next = col + n;
        for (int64_t i = 0; i < n; ++i) {
            re[i * n + j] = re[i * n + j + 1] = col[i];
            im[i * n + j] = next[i];
            im[i * n + j + 1] = -next[i];
        }
        ++j;
    }
}

int32_t geig_real(const matdesc *a, const matdesc *b, lapack_int n, bool vectors, geig_blocks &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n), vwords = vectors ? nn : 1;
    block vr(vwords, true), vl(vwords, true), ac, bc;
    out.alpha.p = linalg_alloc(2 * uint64_t(n));
    out.beta.p = linalg_alloc(uint64_t(n));
    if (vr.p == nullptr || vl.p == nullptr || out.alpha.p == nullptr || out.beta.p == nullptr ||
        !to_colmajor(bc, b, n) || !to_colmajor(ac, a, n))
        return ERR_NO_MEMORY;
    std::memset(out.alpha.p, 0, 2 * size_t(n) * sizeof(double));
    std::memset(out.beta.p, 0, size_t(n) * sizeof(double));
    const char job = vectors ? 'V' : 'N';
    lapack_int info = 0;
    const int32_t err = lapack_with_workspace<double>(
        LAPACK_CONVERGENCE, 8 * n + 16,
        [&](double *work, lapack_int lwork) {
            return LAPACKE_dggev_work(LAPACK_COL_MAJOR, job, job, n, ac.p, n, bc.p, n, out.alpha.p, out.alpha.p + n,
                                      out.beta.p, vl.p, n, vr.p, n, work, lwork);
        },
        &info);
    if (err != 0)
        return ggev_error(err, info, n, vectors);
    if (!vectors)
        return 0;
    if ((out.right.p = linalg_alloc(2 * nn)) == nullptr || (out.left.p = linalg_alloc(2 * nn)) == nullptr)
        return ERR_NO_MEMORY;
    unpack_real_vectors(vr.p, out.alpha.p + n, n, out.right.p);
    unpack_real_vectors(vl.p, out.alpha.p + n, n, out.left.p);
    return 0;
}

// With eigenvectors the operands go over as they are (column-major pairs);
// without, as their conjugates, whose alpha and beta are conjugated back.
int32_t geig_complex(const matdesc *a, const matdesc *b, lapack_int n, bool vectors, geig_blocks &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n), vwords = vectors ? 2 * nn : 2;
    const char op = vectors ? 'T' : 'H';
    block ap, bp, alpha(2 * uint64_t(n)), beta(2 * uint64_t(n)), rwork(8 * uint64_t(n)), vr(vwords, true),
        vl(vwords, true);
    if (alpha.p == nullptr || beta.p == nullptr || !to_pairs(ap, op, a, n) || !to_pairs(bp, op, b, n) ||
        rwork.p == nullptr || vr.p == nullptr || vl.p == nullptr)
        return ERR_NO_MEMORY;
    const char job = vectors ? 'V' : 'N';
    lapack_int info = 0;
    const int32_t err = lapack_with_workspace<cplx>(
        LAPACK_CONVERGENCE, 2 * n,
        [&](cplx *work, lapack_int lwork) {
            return LAPACKE_zggev_work(LAPACK_COL_MAJOR, job, job, n, ap.pairs(), n, bp.pairs(), n, alpha.pairs(),
                                      beta.pairs(), vl.pairs(), n, vr.pairs(), n, lc(work), lwork, rwork.p);
        },
        &info);
    if (err != 0)
        return ggev_error(err, info, n, vectors);
    out.alpha.p = pairs_to_split(alpha.p, n, 1, op);
    out.beta.p = pairs_to_split(beta.p, n, 1, op);
    if (out.alpha.p == nullptr || out.beta.p == nullptr)
        return ERR_NO_MEMORY;
    if (vectors && ((out.right.p = pairs_to_split(vr.p, n, n)) == nullptr ||
                    (out.left.p = pairs_to_split(vl.p, n, n)) == nullptr))
        return ERR_NO_MEMORY;
    return 0;
}

int32_t geig_handler(run_ctx &ctx, int32_t top, bool vectors) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    if ((a->flags | b->flags) & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    if (vectors && a->rows != a->cols)
        return fail(ctx, top, ERR_INPUT1_NOT_SQUARE);
    if (vectors && b->rows != b->cols)
        return fail(ctx, top, ERR_INPUT2_NOT_SQUARE);
    if (a->rows != a->cols || b->rows != b->cols || a->rows != b->rows || !dense(a) || !dense(b))
        return fail(ctx, top, ERR_DENSE_EQUAL_DIMS);
    lapack_int n;
    if (!order_of(a, &n))
        return fail(ctx, top, ERR_RESULT_TOO_LARGE);
    const bool complex = is_complex(a) || is_complex(b);
    // The complex path wants its room before any work, the real one after.
    if (vectors && complex && top + 2 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    geig_blocks out;
    const int32_t err = complex ? geig_complex(a, b, n, vectors, out) : geig_real(a, b, n, vectors, out);
    if (err != 0)
        return fail(ctx, top, err);
    if (vectors && top + 2 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    place_over(a, out.alpha.release(), n, 1, true);
    place_over(b, out.beta.release(), n, 1, complex);
    if (!vectors)
        return top;
    place_new(&ctx.stack[top + 1], out.left.release(), n, n, true);
    place_new(&ctx.stack[top + 2], out.right.release(), n, n, true);
    return top + 2;
}

// ---- Expert symmetric drivers ------------------------------------------------

// A scalar argument: a scalar held in the record or a 1 x 1 matrix (its
// first element).
bool scalar_arg(const matdesc *v, double *value) {
    if (md_type(v->flags) == TYPE_SCALAR) {
        *value = v->scalar;
        return true;
    }
    if (md_type(v->flags) == TYPE_MATRIX && v->rows == 1 && v->cols == 1 && v->data != nullptr && v->words >= 1) {
        *value = v->data[0];
        return true;
    }
    return false;
}

// The selection: by value (vl, vu] or by index il..iu, with ABSTOL.
struct selection {
    char range;
    double vl = 0.0, vu = 0.0, abstol = 0.0;
    lapack_int il = 0, iu = 0;
};

// The m selected eigenvalues (w, ascending) and, when asked for, the n x m
// eigenvectors (split row-major when complex).
struct selected {
    block w, vectors;
    lapack_int m = 0;
};

// DSYEVX on the row-major block as it lies (LAPACK reads the engine's lower
// triangle with UPLO 'U'); a temporary's block is worked on in place.
int32_t heigx_real(matdesc *x, lapack_int n, const selection &sel, bool vectors, selected &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block copy, z(vectors ? nn : 1);
    double *a = x->data;
    if (md_state(x->flags) != STATE_TEMP) {
        if ((copy.p = linalg_alloc(nn)) == nullptr)
            return ERR_NO_MEMORY;
        copy_words(copy.p, x->data, nn);
        a = copy.p;
    }
    int_block iwork{5 * uint64_t(n)}, ifail{vectors ? uint64_t(n) : 1};
    out.w.p = linalg_alloc(uint64_t(n));
    if (iwork.p == nullptr || ifail.p == nullptr || z.p == nullptr || out.w.p == nullptr)
        return ERR_NO_MEMORY;
    const char jobz = vectors ? 'V' : 'N';
    const int32_t err = lapack_with_workspace<double>(LAPACK_CONVERGENCE, 8 * n, [&](double *work, lapack_int lwork) {
        return LAPACKE_dsyevx_work(LAPACK_COL_MAJOR, jobz, sel.range, 'U', n, a, n, sel.vl, sel.vu, sel.il, sel.iu,
                                   sel.abstol, &out.m, out.w.p, z.p, n, work, lwork, iwork.p, ifail.p);
    });
    if (err != 0)
        return err;
    if (out.m < 1)
        return ERR_NO_VALUES_IN_BOUNDS;
    if (vectors && (out.vectors.p = to_rowmajor(z.p, n, out.m)) == nullptr)
        return ERR_NO_MEMORY;
    return 0;
}

// ZHEEVX: with eigenvectors x goes over as column-major pairs (LAPACK reads
// the engine's upper triangle), without as its row-major elements (the
// lower triangle, the same eigenvalues for a Hermitian x).
int32_t heigx_complex(const matdesc *x, lapack_int n, const selection &sel, bool vectors, selected &out) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    block ap, z(vectors ? 2 * nn : 2, true), rwork(7 * uint64_t(n));
    int_block iwork{5 * uint64_t(n)}, ifail{vectors ? uint64_t(n) : 1};
    out.w.p = linalg_alloc(uint64_t(n));
    if (!to_pairs(ap, vectors ? 'T' : 'N', x, n) || z.p == nullptr || rwork.p == nullptr || iwork.p == nullptr ||
        ifail.p == nullptr || out.w.p == nullptr)
        return ERR_NO_MEMORY;
    std::memset(out.w.p, 0, size_t(n) * sizeof(double));
    const char jobz = vectors ? 'V' : 'N';
    const int32_t err = lapack_with_workspace<cplx>(LAPACK_CONVERGENCE, 2 * n, [&](cplx *work, lapack_int lwork) {
        return LAPACKE_zheevx_work(LAPACK_COL_MAJOR, jobz, sel.range, 'U', n, ap.pairs(), n, sel.vl, sel.vu, sel.il,
                                   sel.iu, sel.abstol, &out.m, out.w.p, z.pairs(), n, lc(work), lwork, rwork.p, iwork.p,
                                   ifail.p);
    });
    if (err != 0)
        return err;
    if (out.m < 1)
        return ERR_NO_VALUES_IN_BOUNDS;
    if (vectors && (out.vectors.p = pairs_to_split(z.p, n, out.m)) == nullptr)
        return ERR_NO_MEMORY;
    return 0;
}

int32_t heigx_handler(run_ctx &ctx, int32_t top, bool by_index, bool vectors) {
    if (!have_operands(ctx, top, 4))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 3], *second = &ctx.stack[top - 2];
    const matdesc *third = &ctx.stack[top - 1], *fourth = &ctx.stack[top];
    if ((x->flags | second->flags | third->flags | fourth->flags) & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    double lo, hi, tol;
    if (!scalar_arg(third, &hi))
        return fail(ctx, top, ERR_THIRD_NOT_SCALAR);
    if (!scalar_arg(second, &lo))
        return fail(ctx, top, ERR_SECOND_NOT_SCALAR);
    if (!scalar_arg(fourth, &tol))
        return fail(ctx, top, ERR_FOURTH_NOT_SCALAR);
    selection sel;
    sel.range = by_index ? 'I' : 'V';
    sel.abstol = tol;
    if (by_index) {
        sel.il = linalg_truncate_i32(lo);
        sel.iu = linalg_truncate_i32(hi);
        if (sel.il < 1 || sel.il > sel.iu || sel.iu > x->rows)
            return fail(ctx, top, ERR_IL_IU_RANGE);
    } else {
        sel.vl = lo;
        sel.vu = hi;
    }
    if (x->rows != x->cols)
        return fail(ctx, top, ERR_INPUT1_NOT_SQUARE);
    if (!dense(x))
        return fail(ctx, top, ERR_INPUT1_NOT_DENSE);
    lapack_int n;
    if (!order_of(x, &n))
        return fail(ctx, top, ERR_RESULT_TOO_LARGE);
    // An empty interval is an illegal argument to the drivers (76); caught
    // here, it does not make LAPACK print its complaint on the way.
    if (!by_index && sel.vu <= sel.vl)
        return fail(ctx, top, ERR_INTERNAL_SUPPORT);
    const bool complex = is_complex(x);
    selected out;
    const int32_t err = complex ? heigx_complex(x, n, sel, vectors, out) : heigx_real(x, n, sel, vectors, out);
    if (err != 0)
        return fail(ctx, top, err);
    // W keeps its n doubles; the record counts the m it holds.
    place_over(x, out.w.release(), out.m, 1, false);
    if (!vectors)
        return linalg_finish(ctx.stack, top, top - 3);
    place_over(second, out.vectors.release(), n, out.m, complex);
    return linalg_finish(ctx.stack, top, top - 2);
}

}  // namespace

int32_t intr_lapgschur(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 1], *b = &ctx.stack[top];
    if ((a->flags | b->flags) & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    if (a->rows != a->cols)
        return fail(ctx, top, ERR_INPUT1_NOT_SQUARE);
    if (b->rows != b->cols)
        return fail(ctx, top, ERR_INPUT2_NOT_SQUARE);
    if (a->rows != b->rows || !dense(a) || !dense(b))
        return fail(ctx, top, ERR_DENSE_EQUAL_DIMS);
    lapack_int n;
    if (!order_of(a, &n))
        return fail(ctx, top, ERR_RESULT_TOO_LARGE);
    const bool complex = is_complex(a) || is_complex(b);
    // The complex path wants its room before any work, the real one after.
    if (complex && top + 2 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    schur_blocks out;
    const int32_t err = complex ? gschur_complex(a, b, n, out) : gschur_real(a, b, n, out);
    if (err != 0)
        return fail(ctx, top, err);
    if (top + 2 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    place_over(a, out.s.release(), n, n, complex);
    place_over(b, out.t.release(), n, n, complex);
    place_new(&ctx.stack[top + 1], out.q.release(), n, n, complex);
    place_new(&ctx.stack[top + 2], out.z.release(), n, n, complex);
    return top + 2;
}

int32_t intr_lapgeighv(run_ctx &ctx, int32_t top) { return geigh_handler(ctx, top, true); }
int32_t intr_lapgeigh(run_ctx &ctx, int32_t top) { return geigh_handler(ctx, top, false); }
int32_t intr_lapgeigv(run_ctx &ctx, int32_t top) { return geig_handler(ctx, top, true); }
int32_t intr_lapgeig(run_ctx &ctx, int32_t top) { return geig_handler(ctx, top, false); }
int32_t intr_lapeighvb(run_ctx &ctx, int32_t top) { return heigx_handler(ctx, top, false, true); }
int32_t intr_lapeighb(run_ctx &ctx, int32_t top) { return heigx_handler(ctx, top, false, false); }
int32_t intr_lapeighvi(run_ctx &ctx, int32_t top) { return heigx_handler(ctx, top, true, true); }
int32_t intr_lapeighi(run_ctx &ctx, int32_t top) { return heigx_handler(ctx, top, true, false); }
