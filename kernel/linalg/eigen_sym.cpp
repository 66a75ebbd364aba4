// eigh and eighv: eigenvalues (and eigenvectors) of real symmetric and
// complex Hermitian matrices and of the square planes of N-dimensional
// arrays. Complex arguments, arrays and real matrices up to a size limit
// run the own tridiagonal kernels; larger real matrices go to DSYEVR.
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/eigen_sym_internal.h"
#include "kernel/linalg/lanes.h"
#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// Real matrices up to these word counts run the own kernels: n <= 430 for
// eigenvalues, n <= 210 with eigenvectors.
constexpr uint64_t OWN_VALUES_WORDS = 184900, OWN_VECTORS_WORDS = 44100;
constexpr double DSYEVR_ABSTOL = 1e-15;

// The argument's elements in a block the driver owns: its own block when it
// is a temporary, else a copy; the record's storage state becomes
// temporary and it no longer points at the block. Null without memory.
double *take_over(matdesc *x) {
    double *block = x->data;
    if (md_state(x->flags) != STATE_TEMP) {
        block = linalg_alloc(x->words);
        if (block == nullptr)
            return nullptr;
        copy_words(block, x->data, x->words);
    }
    x->flags = md_with_state(x->flags, STATE_TEMP);
    x->data = nullptr;
    return block;
}

// The record takes `block` as its value; flags other than the complex flag
// stay as they were.
void hold(matdesc *x, double *block, uint64_t words, int64_t cols, bool complex) {
    x->flags = (md_with_state(x->flags, STATE_TEMP) & ~MD_COMPLEX) | (complex ? MD_COMPLEX : 0u);
    x->data = block;
    x->words = words;
    x->cols = cols;
}

int32_t fail(run_ctx &ctx, int32_t top, int32_t number) { return raise_runtime_error(ctx.stack, top, number); }

// A QL kernel's error index through the trap: true when the run goes on.
bool ql_failure(exec_state *es, int64_t ierr, double *first) {
    return eigen_fail_or_trap(es, ierr < 0 ? ERR_ARG_NAN : ERR_EIGENVALUES, int32_t(ierr), first) == 1;
}

// The end of the own paths: the eigenvalues alone stay at top; with
// eigenvectors the slot above, which must exist, gets the argument's record
// as it was after the take-over, with z's `words` as its data.
int32_t place_vectors(run_ctx &ctx, int32_t top, bool vectors, const matdesc &arg, owned_block &z, uint64_t words) {
    if (!vectors)
        return top;
    if (top + 1 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    matdesc *slot = &ctx.stack[top + 1];
    *slot = arg;
    slot->flags = md_with_state(arg.flags, STATE_TEMP);
    slot->data = z.release();
    slot->words = words;
    return top + 1;
}

// A working copy of an order-n matrix for the own kernels: n runs of n
// doubles (rows, or the columns of a transposed copy), each padded to nm,
// the block on a vector boundary, so that the kernels' vector steps load
// and store aligned vectors (a stride of a multiple of 4 KiB would put a
// group's runs in one cache set, so it gets one vector more). The bits
// depend on neither.
struct padded_block {
    int64_t nm = 0;
    double *p = nullptr;
    padded_block() = default;
    padded_block(const padded_block &) = delete;
    padded_block &operator=(const padded_block &) = delete;
    ~padded_block() { plat_free(p); }
    bool get(int64_t n) {
        nm = (n + 7) / 8 * 8;
        if (nm % 512 == 0)
            nm += 8;
        p = aligned_doubles(uint64_t(nm) * uint64_t(n));
        return p != nullptr;
    }
    static double *aligned_doubles(uint64_t words) {
        if (words > SIZE_MAX / sizeof(double))
            return nullptr;
        return static_cast<double *>(plat_aligned_malloc(64, size_t(words ? words : 1) * sizeof(double)));
    }
};

// t = the row-major a of order n, transposed. a is read in order (it may
// come from memory); the lines of t being filled, one per run, stay in
// cache.
void into_columns(const double *a, int64_t n, const padded_block &t) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            t.p[j * t.nm + i] = a[i * n + j];
}

// The order-n a with leading dimension lda = t transposed, written in
// order.
void from_columns(const padded_block &t, int64_t n, double *a, int64_t lda) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            a[i * lda + j] = t.p[j * t.nm + i];
}

// Rows between the row-major a of order n and the padded r.
void into_rows(const double *a, int64_t n, const padded_block &r) {
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(r.p + i * r.nm, a + i * n, size_t(n) * sizeof(double));
}

void from_rows(const padded_block &r, int64_t n, double *a) {
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(a + i * n, r.p + i * r.nm, size_t(n) * sizeof(double));
}

// The work of the real kernels: e, e2 and the reduction's own, each on a
// vector boundary.
struct real_work {
    owned_block block;
    double *e = nullptr, *e2 = nullptr, *own = nullptr;
    bool get(int64_t nm) {
        if ((block.p = padded_block::aligned_doubles(3 * uint64_t(nm))) == nullptr)
            return false;
        e = block.p;
        e2 = e + nm;
        own = e2 + nm;
        return true;
    }
};

// The real kernels on the transposed copy t of the row-major a: the same
// results, bit for bit, with contiguous column walks.
void real_values(int64_t n, const double *a, const padded_block &t, const real_work &w, double *d, int64_t *ierr) {
    into_columns(a, n, t);
    symmetric_tridiag_transposed(t.nm, n, t.p, d, w.e, w.e2, w.own, widest_lanes());
    tridiag_ql_values(n, d, w.e2, ierr);
}

// The eigenvectors come out transposed in zt and are turned back into z.
void real_vectors(int64_t n, const double *a, const padded_block &t, const padded_block &zt, const real_work &w,
                  double *d, double *z, int64_t *ierr) {
    into_columns(a, n, t);
    symmetric_tridiag_vectors_transposed(t.nm, n, t.p, d, w.e, zt.p, w.own, widest_lanes());
    tridiag_ql_vectors_transposed(zt.nm, n, d, w.e, zt.p, ierr, widest_lanes());
    from_columns(zt, n, z, n);
}

// The Hermitian kernels on padded copies of the planes re and im (ar, ai)
// and, with vectors, of the eigenvectors (zt for the QL rotations, then
// the imaginary parts of the back-transformation; zr its real parts), all
// with one leading dimension.
struct hermitian_blocks {
    padded_block ar, ai, zt, zr;
    owned_block work;
    bool get(int64_t n, bool vectors) {
        if ((work.p = linalg_alloc(4 * uint64_t(n))) == nullptr || !ar.get(n) || !ai.get(n))
            return false;
        return !vectors || (zt.get(n) && zr.get(n));
    }
};

// Values into d, and with vectors their vectors into the row-major planes
// zre and zim (a failed QL leaves its vectors in zre and zeros in zim).
void hermitian_values(int64_t n, const double *re, const double *im, hermitian_blocks &b, double *d, double *zre,
                      double *zim, int64_t *ierr) {
    into_rows(re, n, b.ar);
    into_rows(im, n, b.ai);
    double *e = b.work.p, *e2 = e + n, *tau = e + 2 * n;
    hermitian_tridiag(b.ar.nm, n, b.ar.p, b.ai.p, d, e, e2, tau);
    if (zre == nullptr) {
        tridiag_ql_values(n, d, e2, ierr);
        return;
    }
    // The tridiagonal problem's vectors: QL on the identity, rotated as its
    // transpose (the identity is its own) and turned back.
    const padded_block &zt = b.zt;
    for (int64_t j = 0; j < n; ++j) {
        std::memset(zt.p + j * zt.nm, 0, size_t(n) * sizeof(double));
        zt.p[j * zt.nm + j] = 1.0;
    }
    tridiag_ql_vectors_transposed(zt.nm, n, d, e, zt.p, ierr, widest_lanes());
    if (*ierr != 0) {
        from_columns(zt, n, zre, n);
        std::memset(zim, 0, size_t(n) * size_t(n) * sizeof(double));
        return;
    }
    from_columns(zt, n, b.zr.p, b.zr.nm);
    hermitian_tridiag_back_transform(b.ar.nm, n, b.ar.p, b.ai.p, tau, n, b.zr.p, zt.p);
    from_rows(b.zr, n, zre);
    from_rows(zt, n, zim);
}

// The argument once the driver has read its elements: a temporary block is
// freed, and the record is left as take_over leaves it.
void let_go(matdesc *x) {
    if (md_state(x->flags) == STATE_TEMP)
        plat_free(x->data);
    x->flags = md_with_state(x->flags, STATE_TEMP);
    x->data = nullptr;
}

int32_t eig_real_symmetric(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    const int64_t n = x->rows;
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    owned_block d(padded_block::aligned_doubles(uint64_t(n))), z;
    padded_block t, zt;
    real_work w;
    if (d.p == nullptr || !t.get(n) || !w.get(t.nm))
        return fail(ctx, top, ERR_NO_MEMORY);
    if (vectors && ((z.p = linalg_alloc(nn)) == nullptr || !zt.get(n)))
        return fail(ctx, top, ERR_NO_MEMORY);
    int64_t ierr = 0;
    double *dv = d.p;
    if (!vectors)
        real_values(n, x->data, t, w, dv, &ierr);
    else
        real_vectors(n, x->data, t, zt, w, dv, z.p, &ierr);
    let_go(x);
    const matdesc arg = *x;
    hold(x, d.release(), uint64_t(n), x->cols, false);
    if (ierr != 0 && !ql_failure(ctx.es, ierr, dv))
        return fail(ctx, top, 0);
    x->cols = 1;
    return place_vectors(ctx, top, vectors, arg, z, nn);
}

int32_t eig_complex_hermitian(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    const int64_t n = x->rows;
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    owned_block d(linalg_alloc(uint64_t(n))), z;
    hermitian_blocks b;
    if (d.p == nullptr || !b.get(n, vectors) || (vectors && (z.p = linalg_alloc(2 * nn)) == nullptr))
        return fail(ctx, top, ERR_NO_MEMORY);
    int64_t ierr = 0;
    double *dv = d.p;
    hermitian_values(n, x->data, x->data + nn, b, dv, vectors ? z.p : nullptr, vectors ? z.p + nn : nullptr, &ierr);
    let_go(x);
    const matdesc arg = *x;
    hold(x, d.release(), uint64_t(n), x->cols, false);
    if (ierr != 0 && !ql_failure(ctx.es, ierr, dv))
        return fail(ctx, top, 0);
    x->cols = 1;
    return place_vectors(ctx, top, vectors, arg, z, 2 * nn);
}

int32_t eig_symmetric_array(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    linalg_array_shape sh;
    if (const int32_t err = linalg_array_planes(x, &sh))
        return fail(ctx, top, err);
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    const int64_t nd = sh.d, n = sh.n, planes = sh.planes;
    const uint64_t nn = uint64_t(n) * uint64_t(n), real_count = uint64_t(planes) * nn;
    owned_block vals(linalg_alloc(uint64_t(nd) + uint64_t(planes) * uint64_t(n)));
    padded_block t, zt;
    real_work w;
    hermitian_blocks b;
    if (vals.p == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    if (!complex && (!t.get(n) || !w.get(t.nm) || (vectors && !zt.get(n))))
        return fail(ctx, top, ERR_NO_MEMORY);
    if (complex && !b.get(n, vectors))
        return fail(ctx, top, ERR_NO_MEMORY);
    std::memcpy(vals.p, x->data, size_t(nd) * sizeof(double));
    vals.p[nd - 1] = 1.0;
    owned_block a(take_over(x));
    if (a.p == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    const matdesc arg = *x;
    double *ev = vals.p;
    hold(x, vals.release(), uint64_t(nd) + uint64_t(planes) * uint64_t(n), x->cols, false);
    owned_block z;
    if (vectors) {
        if ((z.p = linalg_alloc(arg.words)) == nullptr)
            return fail(ctx, top, ERR_NO_MEMORY);
        std::memcpy(z.p, a.p, size_t(nd) * sizeof(double));
    }
    for (int64_t q = 0; q < planes; ++q) {
        double *ar = a.p + nd + uint64_t(q) * nn, *ai = ar + real_count;
        double *dv = ev + nd + uint64_t(q) * uint64_t(n);
        double *zr = vectors ? z.p + nd + uint64_t(q) * nn : nullptr, *zi = zr != nullptr ? zr + real_count : nullptr;
        int64_t ierr = 0;
        if (complex)
            hermitian_values(n, ar, ai, b, dv, zr, zi, &ierr);
        else if (!vectors)
            real_values(n, ar, t, w, dv, &ierr);
        else
            real_vectors(n, ar, t, zt, w, dv, zr, &ierr);
        if (ierr != 0 && !ql_failure(ctx.es, ierr, dv))
            return fail(ctx, top, 0);
    }
    plat_free(a.release());
    return place_vectors(ctx, top, vectors, arg, z, arg.words);
}

// DSYEVR's two workspaces after its query: the optimal lengths, else the
// fallback lengths 26n and 10n. False without memory.
struct dsyevr_work {
    owned_block work;
    lapack_int *iwork = nullptr;
    lapack_int lwork = 0, liwork = 0;
    ~dsyevr_work() { plat_free(iwork); }
    bool get(double query, lapack_int iquery, lapack_int n) {
        lwork = query < 2147483648.0 && query >= 1.0 ? lapack_int(query) : 1;
        if ((work.p = linalg_alloc(uint64_t(lwork))) == nullptr) {
            lwork = 26 * n;
            if ((work.p = linalg_alloc(uint64_t(lwork))) == nullptr)
                return false;
        }
        liwork = iquery >= 1 ? iquery : 1;
        iwork = static_cast<lapack_int *>(plat_malloc(size_t(liwork) * sizeof(lapack_int)));
        if (iwork == nullptr) {
            liwork = 10 * n;
            iwork = static_cast<lapack_int *>(plat_malloc(size_t(liwork) * sizeof(lapack_int)));
        }
        return iwork != nullptr;
    }
};

// DSYEVR with RANGE 'A' and UPLO 'L' on the row-major block as it lies, so
// that it reads the engine's upper triangle.
lapack_int dsyevr(char jobz, lapack_int n, double *a, double *w, double *z, lapack_int *isuppz, double *work,
                  lapack_int lwork, lapack_int *iwork, lapack_int liwork) {
    lapack_int found = 0;
    return LAPACKE_dsyevr_work(LAPACK_COL_MAJOR, jobz, 'A', 'L', n, a, n, 0.0, 0.0, 0, 0, DSYEVR_ABSTOL, &found, w, z,
                               n, isuppz, work, lwork, iwork, liwork);
}

int32_t eig_real_symmetric_lapack(run_ctx &ctx, int32_t top, matdesc *x, bool vectors) {
    const int64_t n = x->rows;
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    blas_int bn;
    if (!blas_int_of(n, &bn) || bn > INT32_MAX / 26)
        return fail(ctx, top, ERR_RESULT_TOO_LARGE);
    // The matrix block stays in the record until the end, so that every
    // failure releases it once, with the stack.
    double *a = take_over(x);
    if (a == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    x->data = a;
    owned_block w(linalg_alloc(uint64_t(n))), z;
    lapack_int *isuppz = nullptr, one_int = 0;
    double one = 0.0;
    struct int_block {
        lapack_int *&p;
        ~int_block() { plat_free(p); }
    } isuppz_owner{isuppz};
    if (w.p == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    std::memset(w.p, 0, size_t(n) * sizeof(double));
    if (vectors) {
        isuppz = static_cast<lapack_int *>(plat_malloc(2 * size_t(n) * sizeof(lapack_int)));
        z.p = linalg_alloc(nn);
        if (isuppz == nullptr || z.p == nullptr)
            return fail(ctx, top, ERR_NO_MEMORY);
        std::memset(z.p, 0, size_t(nn) * sizeof(double));
    }
    const char jobz = vectors ? 'V' : 'N';
    double *zp = vectors ? z.p : &one;
    lapack_int *sp = vectors ? isuppz : &one_int;
    double query = 0.0;
    lapack_int iquery = 0;
    lapack_int info = dsyevr(jobz, bn, a, w.p, zp, sp, &query, -1, &iquery, -1);
    if (info == 0) {
        dsyevr_work ws;
        if (!ws.get(query, iquery, bn))
            return fail(ctx, top, ERR_NO_MEMORY);
        info = dsyevr(jobz, bn, a, w.p, zp, sp, ws.work.p, ws.lwork, ws.iwork, ws.liwork);
    }
    if (!vectors) {
        if (info != 0)
            return fail(ctx, top, ERR_INTERNAL_SUPPORT);
        plat_free(a);
        hold(x, w.release(), uint64_t(n), 1, false);
        return top;
    }
    copy_transposed(z.p, n, n, a);
    plat_free(z.release());
    if (info != 0)
        return fail(ctx, top, info > 0 ? ERR_NO_CONVERGENCE : ERR_INTERNAL_SUPPORT);
    if (top + 1 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    matdesc *second = &ctx.stack[top + 1];
    *second = matdesc{};
    second->flags = TYPE_MATRIX;
    second->rows = second->cols = n;
    second->words = nn;
    second->data = a;
    hold(x, w.release(), uint64_t(n), 1, false);
    return top + 1;
}

int32_t eig_handler(run_ctx &ctx, int32_t top, bool vectors) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t type = md_type(x->flags);
    if (type == TYPE_SCALAR && !(x->flags & MD_TARGET_REF)) {
        if (scalar_to_matrix(x) != 0)
            return fail(ctx, top, ERR_NO_MEMORY);
        return eig_real_symmetric(ctx, top, x, vectors);
    }
    if (x->flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    if (type == TYPE_ARRAY) {
        if (linalg_matrix_arg(x, true) != 0)
            return fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        return eig_symmetric_array(ctx, top, x, vectors);
    }
    if (type != TYPE_MATRIX || !linalg_matrix_ok(x))
        return fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (x->rows != x->cols)
        return fail(ctx, top, ERR_NOT_SQUARE);
    if (x->flags & MD_COMPLEX)
        return eig_complex_hermitian(ctx, top, x, vectors);
    const uint64_t nn = uint64_t(x->rows) * uint64_t(x->cols);
    if (nn <= (vectors ? OWN_VECTORS_WORDS : OWN_VALUES_WORDS))
        return eig_real_symmetric(ctx, top, x, vectors);
    return eig_real_symmetric_lapack(ctx, top, x, vectors);
}

}  // namespace

int32_t intr_eigh(run_ctx &ctx, int32_t top) { return eig_handler(ctx, top, false); }
int32_t intr_eighv(run_ctx &ctx, int32_t top) { return eig_handler(ctx, top, true); }
