// Dense linear algebra that the operators and built-ins share: the small
// vector kernels, the complex layout converters, the multiply kernels and
// their library forms, the product allocator, the missing-value helpers and
// the handlers of this directory's built-ins.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"

// ---- Sizes ----------------------------------------------------------------

// The largest result the engine makes: 2^53 words.
constexpr uint64_t LINALG_MAX_WORDS = uint64_t{1} << 53;

// The one checked multiply behind every result size: a x b, or false when
// either is negative or the product exceeds LINALG_MAX_WORDS.
bool linalg_checked_mul(int64_t a, int64_t b, int64_t *product);
// rows x cols doubles (twice that when complex) as a word count: 0, or
// ERR_RESULT_TOO_LARGE.
int32_t linalg_result_words(int64_t rows, int64_t cols, bool complex, uint64_t *words);
// 0 when every dimension fits the 32-bit integers of BLAS and LAPACK, else
// ERR_RESULT_TOO_LARGE.
int32_t linalg_blas_dims(std::initializer_list<int64_t> dims);

// True for a real or complex matrix record whose block holds its rows x cols
// elements (at least one row and one column).
bool linalg_matrix_ok(const matdesc *v);
// copy_transposed for the copies around the libraries' factorisations: a
// large one is split over as many threads as OpenBLAS runs on.
void linalg_copy_transposed(const double *source, int64_t rows, int64_t cols, double *destination);

// ---- Vector kernels -------------------------------------------------------
// Pure functions of their arguments; counts of zero or less touch nothing.

void negate_values(double *data, int64_t count);  // sign flip; +0 and -0 stay
void fill_identity(double *buffer, int64_t n);
void transpose_square(double *a, int64_t n);
void copy_upper_to_lower(double *a, int64_t n);
double pythag(double a, double b);
// |re + i im|: sqrt(re^2 + im^2) as it stands where the sum of squares is
// a normal double (or an exact 0), pythag where the squares would overflow
// or underflow and lose a representable modulus.
double cplx_modulus(double re, double im);

// The reference BLAS routines (1-based logic, negative increments from the
// far end where the standard allows them).
double vector_norm2(int64_t n, const double *x, int64_t incx);  // DNRM2 (Lawson, 1978)
double vector_dot(int64_t n, const double *x, int64_t incx, const double *y, int64_t incy);
void vector_axpy(int64_t n, double a, const double *x, int64_t incx, double *y, int64_t incy);
void vector_scale(int64_t n, double a, double *x, int64_t incx);
double dot_strided(int64_t n, uint64_t incx, uint64_t incy, const double *x, const double *y);

// Split complex vectors: the imaginary parts lie `offset` elements after the
// real parts; strides walk forward.
void cplx_axpy(int64_t n, double ar, double ai, double *x, uint64_t incx, uint64_t x_offset, double *y,
               uint64_t incy, uint64_t y_offset);
void cplx_dotc(double *re, double *im, int64_t n, const double *x, uint64_t incx, uint64_t x_offset,
               const double *y, uint64_t incy, uint64_t y_offset);
void cplx_scale(int64_t n, double ar, double ai, double *x, uint64_t incx, uint64_t offset);
void cplx_swap(int64_t n, double *x, uint64_t incx, uint64_t x_offset, double *y, uint64_t incy,
               uint64_t y_offset);

// Complex arithmetic.
void cplx_div_plain(double *re, double *im, double ar, double ai, double br, double bi);
void cplx_div_smith(double *re, double *im, double ar, double ai, double br, double bi);
// The textbook quotient, bit for bit, wherever its squares, products and
// sums stay normal and finite (and for a zero or non-finite operand);
// Smith's where they would overflow or underflow, so that a representable
// quotient of finite operands comes out.
void cplx_div_guarded(double *re, double *im, double ar, double ai, double br, double bi);
void cdiv(double ar, double ai, double br, double bi, double *cr, double *ci);  // EISPACK CDIV
void csroot(double xr, double xi, double *yr, double *yi);                   // EISPACK CSROOT
double epslon(double x);                                                      // |x| 2^-52

// ---- Complex layouts ------------------------------------------------------
// Split storage (real parts, then imaginary parts, row-major) to interleaved
// pairs and back. 'T' turns row-major into column-major (and back), 'H' does
// the same with the imaginary parts negated, any other letter keeps the
// order. A null `im` gives zero imaginary parts. Both return 0.
int cplx_split_to_pairs(char op, const double *re, const double *im, double *out, int32_t rows, int32_t cols);
int cplx_pairs_to_split(char op, double *out, const double *pairs, int32_t cols, int32_t rows);

// ---- Multiply kernels -----------------------------------------------------
// C (m x p) = A (m x n) B (n x p), all row-major; C must not overlap A or B.
// Every element is the sum of its n products taken in increasing index
// order from 0.0, so the kernels below give the same bits, except
// matmul_tiled, which adds the partial sum of each block of `depth`
// products to C. None of them fails: without memory for a buffer they fall
// back to the plain loop. Block sizes of 0 are taken as 1.
void matmul_plain(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p);
void matmul_blocked(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p);
void matmul_colbuf(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p);
void matmul_panel(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p,
                  uint64_t width);
void matmul_tiled(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p,
                  uint64_t column_block, uint64_t depth);
void matmul_auto(const workspace_state *ws, const double *a, const double *b, double *c, uint64_t m, uint64_t n,
                 uint64_t p);
void matmul_by_method(const workspace_state *ws, const double *a, const double *b, double *c, uint64_t m,
                      uint64_t n, uint64_t p, int32_t method);
// matmul_plain on three real matrix records; c has rows(a) x cols(b) words.
void matmul_values(const workspace_state *ws, const matdesc *a, const matdesc *b, matdesc *c);
// X'X (cols x cols) of a real matrix into out: 0, or 1 without memory.
int matmul_xtx(const matdesc *x, double *out);
int matmul_xtx_raw(const double *x, const double *x_again, uint64_t words, uint64_t rows, uint64_t cols,
                   uint64_t cols_again, double *out);

// ---- Library products -----------------------------------------------------
// Each returns 0 or an engine error: ERR_RESULT_TOO_LARGE when a dimension
// does not fit BLAS's 32-bit integers, ERR_NO_MEMORY without a scratch
// block (out is then untouched).

// out (cols(a) x cols(b), row-major) = a'b for real matrices of equal row
// counts.
int32_t matmul_dgemm_nt(const matdesc *a, const matdesc *b, double *out);
// C (m x n, column-major pairs) = A^H B, with A k x m and B k x n in
// column-major pairs.
int32_t matmul_zgemm_cn(const double *a_pairs, int64_t m, int64_t k, const double *b_pairs, int64_t n,
                        double *c_pairs);
// c (m x n, row-major) = a (m x k) b (k x n), both row-major, by DGEMM: the
// swapped form without a temporary when both are square of one order,
// otherwise both transposed into a temporary copied back row by row.
int32_t matmul_dgemm_rowmajor(const double *a, const double *b, double *c, int64_t m, int64_t k, int64_t n);
// C (m x n, column-major pairs) = A B with A (m x k) and B (k x n) given as
// row-major pairs (both read transposed by ZGEMM).
int32_t matmul_zgemm_rowmajor(const double *a_pairs, const double *b_pairs, double *c_pairs, int64_t m, int64_t k,
                              int64_t n);

// ---- Product results and missing values ------------------------------------

// Makes `out` a temporary matrix of rows(a) x cols(b) (complex when either
// is) with a new block: 1, or 0 after reporting ERR_RESULT_TOO_LARGE or
// ERR_NO_MEMORY at the run's place (the caller then raises with code 0).
int alloc_product_result(exec_state *es, const matdesc *a, const matdesc *b, matdesc *out);

// Makes the value's block its own and writes 0.0 over every missing element
// of its rows x cols elements: 1, or what raise_runtime_error returns for
// ERR_NO_MEMORY raised from index + 1.
int32_t value_zero_nonfinite(matdesc *stack, matdesc *value, int32_t index);
// The same for the elements behind an N-dimensional array's dimensions.
int32_t array_zero_missing(matdesc *stack, matdesc *array, int64_t rows, int64_t cols, int32_t index);
void copy_zero_missing(const double *source, double *destination, uint64_t n);
// Copies the rows without a missing element into out; the count kept.
uint64_t copy_complete_rows(const double *x, uint64_t rows, uint64_t cols, double *out);

// ---- LU kernels, square solves and determinants ------------------------------

// Crout's LU of the column-major n x n matrix a in place (L with its
// diagonal, U unit upper; rows never move, perm gives the order). pivot
// enables partial pivoting. 1, or 0 when a pivot is below tol in magnitude
// (det then holds its magnitude); the test is strict, so at tol 0 a zero or
// NaN pivot passes into infinities or NaNs. n = 1 makes no tolerance test
// (a missing element fails). det receives the signed determinant,
// det_complex 0.
int crout_factor(double *a, int64_t *perm, int64_t n, int pivot, double *det, int32_t *det_complex, double tol);
// X = A^-1 B with Crout's factors, k right-hand sides column-major.
void crout_solve(const double *lu, const double *b, double *x, const int64_t *perm, int64_t n, int64_t k);

// The blocked row-major LU with column interchanges (A P = L U). Both
// return 1 on success and 0 at an exactly zero pivot row (det, when asked
// for, is then 0); the inverse returns -1 without memory for its work row.
int lu_inverse_blocked(double *a, int64_t n, int64_t *pivots, int64_t block, double *det);
int lu_solve_blocked(double *a, double *b, int64_t n, int64_t *pivots, int64_t block);

// The real determinant (row-major a overwritten) into es->det_re: 0, or
// k >= 1 when step k met a pivot of magnitude at most the run's crout_tol.
int64_t lu_determinant(exec_state *es, double *a, int64_t *pivots, int64_t n);
// The mantissa g times the next factor, then one decimal step (g may leave
// [1, 10)), the exponent e counting the steps; and the value they make.
void det_scale_factor(double *g, double *e, double factor);
double det_from_scaled(double g, double e);

// LINPACK's complex family on split row-major storage (imaginary parts n^2
// words after the real ones).
int64_t cplx_iamax1(int64_t count, const double *data, int64_t stride, int64_t offset);
void cplx_scale_real(int64_t n, double factor, double *data, int64_t offset);
void cplx_lu_factor(double *a, int64_t n, int64_t *pivots, int64_t *info);
void cplx_lu_condition(double *a, int64_t n, int64_t *pivots, double *rcond, double *work);
// job 10: determinant {mantissa re, exponent, mantissa im, 0}; 11: and the
// inverse in place.
void cplx_lu_det_inverse(double *a, int64_t n, const int64_t *pivots, double *det, double *work, int job);

// LAPACK through the bridge. Each returns 0 or an engine error (48 for a
// singular factor, 121 for one not positive definite, 37 beyond 32-bit
// sizes, 30 without memory), except solve_dgesv (0 or -2).
int solve_dgesv(double *a_colmajor, double *b, int64_t n, int32_t *pivots);
// k right-hand sides, column-major; det: U's diagonal product, signed.
int32_t lapack_dgesv_det(double *a_colmajor, double *b, int64_t n, int64_t k, double *det);
int32_t lapack_zgesv(double *a_pairs, double *b_pairs, int64_t n, int64_t p);
int32_t lapack_getrf(double *a_colmajor, int64_t n, int32_t *ipiv, bool complex);
// The normal equations (upper triangle of g), p right-hand sides
// column-major; det receives the squared diagonal product of the factor.
int32_t lapack_dposv(double *g, double *rhs, int64_t n, int64_t p, double *det);
int32_t lapack_zposv(double *g_pairs, double *h_pairs, int64_t n, int64_t p);
// The LAPACK inverse of a row-major real matrix in place (also when
// singular), its signed determinant recorded as a real one: 0 or 48
// (30, 37 when it cannot run).
int32_t inv_lapack(exec_state *es, double *data, int64_t n);

// lu_org's factorisation (Crout's order, implicit row scaling, an exactly
// zero pivot replaced by 2^-52): 0, or 1 for an all-zero row. Packed
// factors in a, 0-based pivot rows, scale a work vector of n doubles.
int lu_decompose_scaled(double *a, int64_t *pivots, double *scale, int64_t n);
int lu_decompose_scaled_complex(double *re, double *im, int64_t *pivots, double *scale, int64_t n);
// Packed factors to L (in place, rows reordered by perm so that L U is the
// factored matrix; perm is consumed) and U; scratch holds one row.
void split_lu_factors(double *packed, double *u, int64_t *perm, double *scratch, int64_t n, bool complex);

// The real determinant of one n x n plane (overwritten) into the record's
// real part, which the caller has set to 0: 0, or ERR_NO_MEMORY.
int32_t det_plane_real(exec_state *es, double *plane, int64_t n);

// X = A^-1 b for a real n x n A and a real n x k b: the own Crout path when
// either has fewer than 400 words, DGESV otherwise; the determinant goes
// to the run's record. b's record takes X; A is left as it came. 0, 30 or
// 48.
int32_t solve_right_division(exec_state *es, matdesc *b, const matdesc *a);

// ---- Built-ins --------------------------------------------------------------
int32_t intr_detl(run_ctx &ctx, int32_t top);
int32_t intr_mulmethod(run_ctx &ctx, int32_t top);
int32_t intr_moment(run_ctx &ctx, int32_t top);
int32_t intr_invswp(run_ctx &ctx, int32_t top);
int32_t intr_linsolve(run_ctx &ctx, int32_t top);
int32_t intr_inv(run_ctx &ctx, int32_t top);
int32_t intr_det(run_ctx &ctx, int32_t top);
int32_t intr_lu(run_ctx &ctx, int32_t top);
int32_t intr_crout(run_ctx &ctx, int32_t top);
int32_t intr_croutp(run_ctx &ctx, int32_t top);
int32_t intr_lu_org(run_ctx &ctx, int32_t top);
int32_t intr_ltrisol(run_ctx &ctx, int32_t top);
int32_t intr_utrisol(run_ctx &ctx, int32_t top);
int32_t intr_lusol(run_ctx &ctx, int32_t top);

// The sweep of every diagonal position in turn; a pivot below tol in
// magnitude, or exactly zero, clears its row and column instead.
void sweep_inverse(double *a, int64_t n, double tol);

// ---- Cholesky, QR and least squares, band matrices ---------------------------

// How the own Cholesky judges a pivot square d: below tol only (strict, so
// at tol 0 a zero or NaN one passes into infinities or NaNs), or also when
// it is not positive or is NaN (a matrix that is not positive definite).
enum chol_rule : int { CHOL_BELOW_TOL = 0, CHOL_DEFINITE = 1 };

// The own row-oriented Cholesky A = L L' into the row-major lower triangle
// (the upper one left as it was): 0, or 1 at the first pivot square that
// fails the rule (L is then incomplete). det receives the product of the
// pivot squares on success. Each L[i][j] is one running sum over k in
// increasing order; the blocked build (AVX2 when asked for and offered)
// gives the bits of the plain loop.
int chol_factor_blocked(double *a, int64_t n, double tol, chol_rule rule, double *det, bool avx2);
// The same with the run's chol_tol, det(A) going to the run's record: by
// the tolerance alone (solpd; one element is refused only when missing,
// and the record then holds it), or positive definite (invpd's own path).
int chol_factor_lower(exec_state *es, double *a, int64_t n);
int chol_factor_definite(exec_state *es, double *a, int64_t n);
// L L' X = B in place for the factor above, B row-major n x k; work holds n
// doubles when k > 1.
void chol_solve_lower(const double *l, int64_t n, double *b, int64_t k, double *work);

// The compact band form: n x w row-major, row i holding A(i, i - k + j) in
// column j (k = w - 1, the diagonal last). band_cholesky returns 0 or the
// pivot that stopped it; det(A) comes from a mantissa and a power of two.
enum band_pivot : int { BAND_PIVOTS_OK = 0, BAND_ZERO_PIVOT = 1, BAND_NEGATIVE_PIVOT = 2 };
int band_cholesky(const double *a, int64_t n, int64_t w, double *l, double *det);
void band_cholesky_solve(double *x, const double *l, int64_t n, int64_t w);
void band_lower_solve(double *x, const double *l, int64_t n, int64_t p, int64_t w);

int32_t intr_chol(run_ctx &ctx, int32_t top);
int32_t intr_invpd(run_ctx &ctx, int32_t top);
int32_t intr_solpd(run_ctx &ctx, int32_t top);
int32_t intr_cholsol(run_ctx &ctx, int32_t top);
int32_t intr_cholup(run_ctx &ctx, int32_t top);
int32_t intr_choldn(run_ctx &ctx, int32_t top);
int32_t intr_qr_new(run_ctx &ctx, int32_t top);
int32_t intr_olsqr(run_ctx &ctx, int32_t top);
int32_t intr_olsqr2(run_ctx &ctx, int32_t top);
int32_t intr_svdsol(run_ctx &ctx, int32_t top);
int32_t intr_ldl(run_ctx &ctx, int32_t top);
// The quadratic-programming solver (Goldfarb-Idnani in Powell's form): the
// work area's size for n variables and m general constraints, the solver
// (flag in *info on entry, status out) and the multipliers' scatter.
uint64_t qp_work_words(int64_t n, int64_t m);
void qp_solve(int64_t n, int64_t m, int64_t meq, const double *a, const double *b, const double *g, double *G,
              const double *xl, const double *xu, double *x, int64_t *nact, double *iact, int64_t maxit,
              int64_t *info, double *w);
void qp_scatter_multipliers(double *u_general, int64_t m, double *u_lower, double *u_upper, int64_t n,
                            const double *w, const double *iact, int64_t nact);
int32_t intr_intqpsolvfcn01(run_ctx &ctx, int32_t top);

int32_t intr_band(run_ctx &ctx, int32_t top);
int32_t intr_bandrv(run_ctx &ctx, int32_t top);
int32_t intr_bandchol(run_ctx &ctx, int32_t top);
int32_t intr_bandcholsol(run_ctx &ctx, int32_t top);
int32_t intr_bandsolpd(run_ctx &ctx, int32_t top);
int32_t intr_bandltsol(run_ctx &ctx, int32_t top);

// ---- General eigenproblems ---------------------------------------------------
int32_t intr_balance(run_ctx &ctx, int32_t top);
int32_t intr_hess(run_ctx &ctx, int32_t top);
int32_t intr_schur(run_ctx &ctx, int32_t top);
int32_t intr_eig(run_ctx &ctx, int32_t top);
int32_t intr_eigv(run_ctx &ctx, int32_t top);
// ---- Symmetric and Hermitian eigenproblems -----------------------------------
// EISPACK's TRED1, TRED2, TQLRAT, TQL2, HTRIDI and HTRIBK on row-major
// storage (element (i, j), 1-based, at (i-1) nm + (j-1)); the reductions
// read only the lower triangle. ierr: 0, l when eigenvalue l took more than
// 30 iterations, -1 when no negligible subdiagonal element was found (a
// NaN). tau holds n pairs.
void symmetric_tridiag(int64_t nm, int64_t n, double *a, double *d, double *e, double *e2);
void symmetric_tridiag_vectors(int64_t nm, int64_t n, const double *a, double *d, double *e, double *z);
void tridiag_ql_values(int64_t n, double *d, double *e2, int64_t *ierr);
void tridiag_ql_vectors(int64_t nm, int64_t n, double *d, double *e, double *z, int64_t *ierr);
void hermitian_tridiag(int64_t nm, int64_t n, double *ar, double *ai, double *d, double *e, double *e2, double *tau);
void hermitian_tridiag_back_transform(int64_t nm, int64_t n, const double *ar, const double *ai, const double *tau,
                                      int64_t m, double *zr, double *zi);
int32_t intr_eigh(run_ctx &ctx, int32_t top);
int32_t intr_eighv(run_ctx &ctx, int32_t top);

// ---- Singular value decomposition ----------------------------------------------
// LINPACK's DSVDC (column-major, leading dimensions) and ZSVDC (split
// row-major complex storage). job: tens digit 0 no u, 1 all n columns, 2
// min(n, p) columns; units digit nonzero for v. info: 0, or the number of
// singular values not found when 100 passes of the main loop went by
// without one converging. With scratch (svd_scratch_words doubles) the
// work runs as vector passes over blocks, with the same results: all of it
// in the real kernel, the QR iteration's rotations in the complex one.
void svd_decompose(double *x, int64_t ldx, int64_t n, int64_t p, double *s, double *e, double *u, int64_t ldu,
                   double *v, int64_t ldv, double *work, int32_t job, int64_t *info, double *scratch = nullptr);
void svd_decompose_complex(double *x, int64_t n, int64_t p, double *s, double *e, double *u, double *v, double *work,
                           int32_t job, int64_t *info, double *scratch = nullptr);
int64_t svd_scratch_words(int64_t n, int64_t p, int32_t job, bool complex = false);
void givens_construct(double *a, double *b, double *c, double *s);                      // DROTG
void givens_apply(int64_t n, double *x, int64_t incx, double *y, int64_t incy, double c, double s);  // DROT
void vector_swap(int64_t n, double *x, int64_t incx, double *y, int64_t incy);           // DSWAP
// The 1978 DZNRM2 over split storage (imaginary parts `im` after the real).
double norm2_split(int64_t n, const double *x, int64_t inc, int64_t im);
void givens_apply_split(int64_t n, double *x, int64_t incx, int64_t xim, double *y, int64_t incy, int64_t yim,
                        double c, double s);
int32_t intr_svds(run_ctx &ctx, int32_t top);
int32_t intr_svdusv(run_ctx &ctx, int32_t top);
int32_t intr_svdcusv(run_ctx &ctx, int32_t top);

// ---- LAPACK-driven eigen and singular value built-ins ------------------------
int32_t intr_lapgschur(run_ctx &ctx, int32_t top);
int32_t intr_lapgeighv(run_ctx &ctx, int32_t top);
int32_t intr_lapgeigh(run_ctx &ctx, int32_t top);
int32_t intr_lapgeigv(run_ctx &ctx, int32_t top);
int32_t intr_lapgeig(run_ctx &ctx, int32_t top);
int32_t intr_lapeighvb(run_ctx &ctx, int32_t top);
int32_t intr_lapeighb(run_ctx &ctx, int32_t top);
int32_t intr_lapeighvi(run_ctx &ctx, int32_t top);
int32_t intr_lapeighi(run_ctx &ctx, int32_t top);
int32_t intr_lapsvdcusv(run_ctx &ctx, int32_t top);
