// The bridge to BLAS and LAPACK: the info table, the size checks that every
// result and every library call goes through, and the library products
// that the operators and built-ins call.
#include <cstring>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "kernel/output/output.h"

// Maps LAPACK status codes to runtime errors, guards sizes, and computes matrix products through
// CBLAS. linalg_checked_mul is the base of the size checks: linalg_result_words builds on it, and
// the matrix test, the scratch blocks and the product results build on that. The products return
// early when the inner dimension is 0, convert their dimensions to blas_int, and then call a
// column-major routine. A row-major block read that way is its own transpose, which decides the
// transpose flags and whether the result must be turned round afterwards.
int32_t lapack_info_error(lapack_family family, lapack_int info) {
    if (info == 0)
        return 0;
    // A negative info means an illegal argument in the LAPACK call, which is an internal fault; a
    // positive one is a numerical failure whose meaning depends on the routine family.
    if (info < 0)
        return ERR_INTERNAL_SUPPORT;
    switch (family) {
    case LAPACK_LU: return ERR_SINGULAR;
    case LAPACK_CHOLESKY: return ERR_NOT_POSITIVE_DEFINITE;
    case LAPACK_EIGENVALUES: return ERR_EIGENVALUES;
    case LAPACK_CONVERGENCE: return ERR_NO_CONVERGENCE;
    case LAPACK_EIGENVECTORS: return ERR_EIGENVECTORS_CONVERGE;
    }
    return ERR_INTERNAL_SUPPORT;
}

bool linalg_checked_mul(int64_t a, int64_t b, int64_t *product) {
    int64_t r;
    // Negative factors are refused before the multiplication, and r is compared with the limit
    // only if it did not overflow. On failure *product keeps its old value.
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r) || uint64_t(r) > LINALG_MAX_WORDS)
        return false;
    *product = r;
    return true;
}

int32_t linalg_result_words(int64_t rows, int64_t cols, bool complex, uint64_t *words) {
    int64_t n;
    if (!linalg_checked_mul(rows, cols, &n) || !linalg_checked_mul(n, complex ? 2 : 1, &n))
        return ERR_RESULT_TOO_LARGE;
    *words = uint64_t(n);
    return 0;
}

int32_t linalg_blas_dims(std::initializer_list<int64_t> dims) {
    for (int64_t d : dims) {
        blas_int unused;
        if (!blas_int_of(d, &unused))
            return ERR_RESULT_TOO_LARGE;
    }
    return 0;
}

void linalg_copy_transposed(const double *source, int64_t rows, int64_t cols, double *destination) {
    copy_transposed_parallel(source, rows, cols, destination, openblas_get_num_threads());
}

bool linalg_matrix_ok(const matdesc *v) {
    if (md_type(v->flags) != TYPE_MATRIX || v->data == nullptr || v->rows < 1 || v->cols < 1)
        return false;
    uint64_t words;
    // The block may be larger than the shape needs but not smaller, with a complex matrix counted
    // at two words per element.
    return linalg_result_words(v->rows, v->cols, (v->flags & MD_COMPLEX) != 0, &words) == 0 && words <= v->words;
}

namespace {

// The scratch of a library product: m x n doubles, or null.
double *scratch_block(int64_t m, int64_t n, int width = 1) {
    uint64_t words;
    if (linalg_result_words(m, n, width == 2, &words) != 0)
        return nullptr;
    // An empty product still asks for one word, because malloc(0) may return null, which the
    // callers would take for a lack of memory.
    return static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double)));
}

}  // namespace

// Computes a'b for row-major a (k x m) and b (k x n), giving a row-major m x n result. The rows of
// b are not checked against k here.
int32_t matmul_dgemm_nt(const matdesc *a, const matdesc *b, double *out) {
    const int64_t m = a->cols, n = b->cols, k = a->rows;
    // A sum over no terms is zero, so the result is cleared without calling the library.
    if (k == 0) {
        std::memset(out, 0, size_t(m * n) * sizeof(double));
        return 0;
    }
    blas_int bm, bn, bk;
    if (!blas_ints_of({{m, &bm}, {n, &bn}, {k, &bk}}))
        return ERR_RESULT_TOO_LARGE;
    double *scratch = scratch_block(m, n);
    if (scratch == nullptr)
        return ERR_NO_MEMORY;
    // Read column-major, a's row-major block is a' and b's is b'.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, bm, bn, bk, 1.0, a->data, bm, b->data, bn, 0.0, scratch,
                bm);
    // The scratch holds the m x n product column-major, which is the same as its n x m transpose
    // row-major; transposing that gives the row-major result.
    copy_transposed(scratch, n, m, out);
    plat_free(scratch);
    return 0;
}

// Computes the conjugate transpose of A times B on interleaved real and imaginary pairs. A (k x
// m), B (k x n) and the m x n result are all column-major, so no scratch is needed.
int32_t matmul_zgemm_cn(const double *a_pairs, int64_t m, int64_t k, const double *b_pairs, int64_t n,
                        double *c_pairs) {
    if (k == 0) {
        std::memset(c_pairs, 0, size_t(m * n) * 2 * sizeof(double));
        return 0;
    }
    blas_int bm, bn, bk;
    if (!blas_ints_of({{m, &bm}, {n, &bn}, {k, &bk}}))
        return ERR_RESULT_TOO_LARGE;
    const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, bm, bn, bk, &one, a_pairs, bk, b_pairs, bk, &zero,
                c_pairs, bm);
    return 0;
}

int32_t matmul_dgemm_rowmajor(const double *a, const double *b, double *c, int64_t m, int64_t k, int64_t n) {
    if (k == 0) {
        std::memset(c, 0, size_t(m * n) * sizeof(double));
        return 0;
    }
    blas_int bm, bn, bk;
    if (!blas_ints_of({{m, &bm}, {n, &bn}, {k, &bk}}))
        return ERR_RESULT_TOO_LARGE;
    // The square case writes straight into c, so c must not overlap a or b.
    if (m == k && k == n) {
        // C' = B'A': the row-major blocks read column-major are B' and A',
        // and C' column-major is C row-major.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, bn, bn, bn, 1.0, b, bn, a, bn, 0.0, c, bn);
        return 0;
    }
    double *scratch = scratch_block(m, n);
    if (scratch == nullptr)
        return ERR_NO_MEMORY;
    // Read column-major, a is A' with leading dimension k and b is B' with leading dimension n;
    // the transpose flags restore A and B.
    cblas_dgemm(CblasColMajor, CblasTrans, CblasTrans, bm, bn, bk, 1.0, a, bk, b, bn, 0.0, scratch, bm);
    copy_transposed(scratch, n, m, c);
    plat_free(scratch);
    return 0;
}

// The inputs are row-major pairs, but the product is left column-major: element (i, j) is pair j *
// m + i of c_pairs. The transposes do not conjugate.
int32_t matmul_zgemm_rowmajor(const double *a_pairs, const double *b_pairs, double *c_pairs, int64_t m, int64_t k,
                              int64_t n) {
    if (k == 0) {
        std::memset(c_pairs, 0, size_t(m * n) * 2 * sizeof(double));
        return 0;
    }
    blas_int bm, bn, bk;
    if (!blas_ints_of({{m, &bm}, {n, &bn}, {k, &bk}}))
        return ERR_RESULT_TOO_LARGE;
    const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
    cblas_zgemm(CblasColMajor, CblasTrans, CblasTrans, bm, bn, bk, &one, a_pairs, bk, b_pairs, bn, &zero, c_pairs,
                bm);
    return 0;
}

// Prepares the record and uninitialised block for a product of a and b, complex if either operand
// is. Returns 1, or 0 once the error has been reported. Whether a's columns match b's rows is not
// tested here.
int alloc_product_result(exec_state *es, const matdesc *a, const matdesc *b, matdesc *out) {
    const bool cplx = ((a->flags | b->flags) & MD_COMPLEX) != 0;
    *out = matdesc{};
    out->rows = a->rows;
    out->cols = b->cols;
    uint64_t words;
    int32_t err = linalg_result_words(a->rows, b->cols, cplx, &words);
    double *block = nullptr;
    if (err == 0) {
        block = static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double)));
        if (block == nullptr)
            err = ERR_NO_MEMORY;
    }
    if (err != 0) {
        report_run_error(es->ws_state, es, err, nullptr);
        return 0;
    }
    out->flags = TYPE_MATRIX | (cplx ? MD_COMPLEX : 0u);
    // The record keeps the true word count, which is 0 for an empty product even though one word
    // was allocated.
    out->words = words;
    out->data = block;
    return 1;
}
