// The engine's sparse-matrix library: the handle and its row store, status
// codes, construction and finishing, copies, selections and exports, and the
// type-38 value routines built on them (copy, free, error translation, the
// empty sparse value). Plain data structures: nothing here knows a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/include/matdesc.h"

// Data archives store these records field for field, so their layouts are
// part of that file format.
struct spvec {
    uint64_t dim;       // every index is below it
    uint64_t capacity;  // entries both arrays can hold
    uint64_t length;    // entries in use
    double *values;
    uint64_t *indices;  // zero-based column indices
};

struct spvec_z {
    uint64_t dim;
    uint64_t capacity;
    uint64_t length;
    double *re;
    double *im;
    uint64_t *indices;
};

struct spm_rows {
    uint64_t nrows;
    uint64_t row_dim;
    uint64_t total;  // sum of the row lengths
    void **vectors;  // nrows pointers to spvec (real) or spvec_z (complex)
};

struct sparse_matrix {
    uint32_t state;  // SPM_STATE_...
    uint32_t flags;  // SPM_FLAG_... and the kind
    uint64_t rows;
    uint64_t cols;
    uint64_t reserved[4];
    uint64_t *aux_row_array;  // rows + 1 words when present; carried, never filled
    uint64_t *aux_col_array;  // cols + 1 words when present
    uint64_t diag_len;
    spm_rows *row_store;
    uint64_t diag_nonzeros;
    double *diag;  // the separate diagonal of the structured kinds
};

static_assert(sizeof(spvec) == 40);
static_assert(offsetof(spvec, dim) == 0 && offsetof(spvec, capacity) == 8 && offsetof(spvec, length) == 16);
static_assert(offsetof(spvec, values) == 24 && offsetof(spvec, indices) == 32);
static_assert(sizeof(spvec_z) == 48);
static_assert(offsetof(spvec_z, dim) == 0 && offsetof(spvec_z, capacity) == 8 && offsetof(spvec_z, length) == 16);
static_assert(offsetof(spvec_z, re) == 24 && offsetof(spvec_z, im) == 32 && offsetof(spvec_z, indices) == 40);
static_assert(sizeof(spm_rows) == 32);
static_assert(offsetof(spm_rows, nrows) == 0 && offsetof(spm_rows, row_dim) == 8);
static_assert(offsetof(spm_rows, total) == 16 && offsetof(spm_rows, vectors) == 24);
static_assert(sizeof(sparse_matrix) == 104);
static_assert(offsetof(sparse_matrix, state) == 0 && offsetof(sparse_matrix, flags) == 4);
static_assert(offsetof(sparse_matrix, rows) == 8 && offsetof(sparse_matrix, cols) == 16);
static_assert(offsetof(sparse_matrix, reserved) == 24);
static_assert(offsetof(sparse_matrix, aux_row_array) == 56 && offsetof(sparse_matrix, aux_col_array) == 64);
static_assert(offsetof(sparse_matrix, diag_len) == 72 && offsetof(sparse_matrix, row_store) == 80);
static_assert(offsetof(sparse_matrix, diag_nonzeros) == 88 && offsetof(sparse_matrix, diag) == 96);

// Handle states.
enum : uint32_t { SPM_STATE_NEW = 1, SPM_STATE_OPEN = 2, SPM_STATE_VALID = 3, SPM_STATE_INVALID = 4 };

// Bits of the flags word; the kind (0 to 7) sits in bits 3-5.
enum : uint32_t {
    SPM_FLAG_ONE_BASED = 0x1,
    SPM_FLAG_UNSORTED = 0x4,
    SPM_KIND_MASK = 0x38,
    SPM_KIND_SHIFT = 3,
    SPM_FLAG_COMPLEX = 0x40,
};
enum : uint32_t {
    SPM_KIND_GENERAL = 0,
    SPM_KIND_SYMMETRIC_1 = 1,
    SPM_KIND_SYMMETRIC = 2,
    SPM_KIND_LOWER = 3,
    SPM_KIND_UPPER = 4,
    SPM_KIND_HERMITIAN_5 = 5,
    SPM_KIND_HERMITIAN = 6,
    SPM_KIND_NONE = 7,
};

// The numeric codes of the Sparse BLAS standard, and the library's own
// row-order pair 281/282.
enum : int {
    SPM_NO_TRANS = 111,
    SPM_TRANS = 112,
    SPM_CONJ_TRANS = 113,
    SPM_ZERO_BASE = 221,
    SPM_ONE_BASE = 222,
    SPM_PROP_GENERAL = 231,
    SPM_PROP_SYMMETRIC = 232,
    SPM_PROP_HERMITIAN = 233,
    SPM_PROP_TRIANGULAR = 234,
    SPM_PROP_LOWER = 235,
    SPM_PROP_UPPER = 236,
    SPM_PROP_COMPLEX = 241,
    SPM_PROP_REAL = 242,
    SPM_PROP_ROWS = 251,
    SPM_PROP_COLS = 252,
    SPM_PROP_NONZEROS = 253,
    SPM_PROP_INVALID = 261,
    SPM_PROP_NEW = 262,
    SPM_PROP_OPEN = 263,
    SPM_PROP_VALID = 264,
    SPM_PROP_SORTED = 281,
    SPM_PROP_UNSORTED = 282,
};

// Status codes: every routine returning int returns one, 0 on success.
enum : int {
    SPM_OK = 0,
    SPM_MISSING = 1,         // missing handle, store, row or array; a row that cannot grow
    SPM_OUT_OF_RANGE = 2,    // index not below the dimension; outside a triangle
    SPM_NEEDS_REAL = 4,
    SPM_NOT_GENERAL = 5,     // a real submatrix target of a structured kind
    SPM_KIND_MISMATCH = 6,
    SPM_NOT_CONFORMABLE = 7,
    SPM_STRUCTURED = 8,      // not defined for symmetric, triangular or Hermitian operands
    SPM_TYPE_MISMATCH = 9,
    SPM_NEEDS_COMPLEX = 10,
    SPM_BAD_TRANS = 11,
    SPM_NO_ARRAY = 12,       // a required array is missing, or a block lies outside
    SPM_WRONG_STATE = 13,
    SPM_SET_SYMMETRIC = 14,
    SPM_SET_HERMITIAN = 15,
    SPM_DIAG_NOT_REAL = 16,
    SPM_DIAG_ZEROS = 17,
    SPM_NO_DIAGONAL = 19,    // the separate diagonal cannot be allocated
    SPM_INVALID = 20,
    SPM_NOT_TRIANGULAR = 21,
    SPM_NOT_VALID = 22,
    SPM_NOT_SYMMETRIC = 23,
    SPM_NO_MEMORY = 25,
    SPM_SINGULAR = 41,
    SPM_ELEMENT_FUNCTION = 131,
    SPM_SOLVER_FAILED = 477,
    SPM_NO_CONVERGENCE = 478,
    SPM_EIGS_COUNT = 479,
    SPM_EIGS_NCV = 480,
    SPM_ARNOLDI_SHIFT = 481,
    SPM_EIGS_WHICH = 482,
    SPM_LAPACK_EIGENVALUES = 483,
    SPM_DNEUPD = 484,
    SPM_EIGS_TOLERANCE = 485,
    SPM_COMPLEX_UNSUPPORTED = 486,
};

// The kind of a handle and whether it keeps a separate diagonal.
inline uint32_t spm_kind(const sparse_matrix *h) { return (h->flags & SPM_KIND_MASK) >> SPM_KIND_SHIFT; }
inline bool spm_is_complex(const sparse_matrix *h) { return (h->flags & SPM_FLAG_COMPLEX) != 0; }
inline spvec *spm_row(const spm_rows *store, uint64_t i) { return static_cast<spvec *>(store->vectors[i]); }
inline spvec_z *spm_row_z(const spm_rows *store, uint64_t i) { return static_cast<spvec_z *>(store->vectors[i]); }

// The heap of the library (the engine's heap, whose calls tests can fail).
// spm_realloc keeps the first min(old, new) bytes; null when it fails, the
// old block then unchanged.
void *spm_malloc(size_t size);
void *spm_calloc(size_t count, size_t size);
void *spm_realloc(void *block, size_t old_size, size_t new_size);
void spm_free(void *block);

// Handles.
sparse_matrix *spm_create(uint64_t rows, uint64_t cols);    // null when memory runs out
sparse_matrix *spm_create_z(uint64_t rows, uint64_t cols);
int spm_destroy(sparse_matrix *h);
uint32_t spm_state(const sparse_matrix *h);
void spm_set_state(sparse_matrix *h, uint32_t state);
uint64_t spm_get_property(const sparse_matrix *h, int code);
int spm_set_property(sparse_matrix *h, int code);
int spm_open(sparse_matrix *h);
int spm_open_z(sparse_matrix *h);
int spm_open_nocheck(sparse_matrix *h);
int spm_open_nocheck_z(sparse_matrix *h);

// Row stores and rows. A store of n rows always exists, n = 0 included.
spm_rows *spm_rows_new(uint64_t n, uint64_t dim);
spm_rows *spm_rows_new_z(uint64_t n, uint64_t dim);
void spm_rows_free(spm_rows *store);
void spm_rows_free_z(spm_rows *store);
void spm_rows_free_counted(spm_rows *store, uint64_t n);
void spm_rows_free_counted_z(spm_rows *store, uint64_t n);
int spm_rows_push(spm_rows *store, double value, uint64_t row, uint64_t col);
int spm_rows_push_z(spm_rows *store, double re, double im, uint64_t row, uint64_t col);
void spm_rows_trim_all(spm_rows *store);
void spm_rows_trim_all_z(spm_rows *store);
void spm_rows_sort_all(spm_rows *store);
void spm_rows_sort_all_z(spm_rows *store);
spvec *spvec_new(uint64_t dim, uint64_t capacity);
spvec_z *spvec_new_z(uint64_t dim, uint64_t capacity);
void spvec_free(spvec *v);
void spvec_free_z(spvec_z *v);
int spvec_reserve(spvec *v, uint64_t dim, uint64_t capacity);
int spvec_reserve_z(spvec_z *v, uint64_t dim, uint64_t capacity);
int spvec_trim(spvec *v);
int spvec_trim_z(spvec_z *v);
int spvec_push(spvec *v, double value, uint64_t index);
int spvec_push_z(spvec_z *v, double re, double im, uint64_t index);
void spvec_sort_merge(spvec *v);
void spvec_sort_merge_z(spvec_z *v);
// Sorts list[0 .. *count) ascending and keeps one of each value; perm[k]
// receives a position that list[k] had in the caller's order. 0.
int index_sort_merge(uint64_t *count, uint64_t *list, uint64_t *perm);

// Complex scalars as separate parts; each returns 0.
int cplx_add(double a, double b, double c, double d, double *out_re, double *out_im);
int cplx_acc(double a, double b, double *re, double *im);
int cplx_mul_inplace(double a, double b, double *re, double *im);
int cplx_mul(double a, double b, double c, double d, double *out_re, double *out_im);

// Construction and finishing. Indices are zero-based unless a base argument
// says SPM_ONE_BASE; list inserts take them as doubles.
int spm_insert_body(sparse_matrix *h, double value, uint64_t row, uint64_t col);
int spm_insert_body_z(sparse_matrix *h, double re, double im, uint64_t row, uint64_t col);
int spm_insert_entry(sparse_matrix *h, double value, uint64_t row, uint64_t col);
int spm_insert_entry_z(sparse_matrix *h, double re, double im, uint64_t row, uint64_t col);
int spm_insert_entries(sparse_matrix *h, uint64_t n, const double *values, const double *rows, const double *cols,
                       int base);
int spm_insert_entries_z(sparse_matrix *h, uint64_t n, const double *values, const double *rows,
                         const double *cols, int base);
int spm_insert_entries_u64_z(sparse_matrix *h, uint64_t n, const double *values, const uint64_t *rows,
                             const uint64_t *cols, int base);
int spm_insert_block(sparse_matrix *h, const double *data, uint64_t m, uint64_t n, uint64_t r0, uint64_t c0,
                     uint64_t rstep, uint64_t cstep);
int spm_insert_block_z(sparse_matrix *h, const double *re, const double *im, uint64_t m, uint64_t n, uint64_t r0,
                       uint64_t c0, uint64_t rstep, uint64_t cstep);
int spm_set_entry(sparse_matrix *h, int base, double value, uint64_t row, uint64_t col);
int spm_set_entry_z(sparse_matrix *h, int base, double re, double im, uint64_t row, uint64_t col);
int spm_finish(sparse_matrix *h);
int spm_finish_real(sparse_matrix *h);
int spm_finish_z(sparse_matrix *h);

// Whole-matrix operations. Selection and export lists take base
// SPM_ZERO_BASE as zero-based and any other base as one-based; a null list
// means every row or column in order.
int spm_copy_into(sparse_matrix *target, sparse_matrix *source);
int spm_copy_into_z(sparse_matrix *target, sparse_matrix *source);
int spm_copy_scaled(int trans, double alpha, const sparse_matrix *source, sparse_matrix *target, uint64_t r0,
                    uint64_t c0);
int spm_copy_scaled_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *source,
                      sparse_matrix *target, uint64_t r0, uint64_t c0);
int spm_transpose_copy(int trans, sparse_matrix *source, sparse_matrix *target);
int spm_transpose_copy_z(int trans, sparse_matrix *source, sparse_matrix *target);
int spm_transpose_inplace(int trans, sparse_matrix *h);
int spm_transpose_inplace_z(int trans, sparse_matrix *h);
int spm_hcat(const sparse_matrix *a, const sparse_matrix *b, sparse_matrix *c);
int spm_vcat(const sparse_matrix *a, const sparse_matrix *b, sparse_matrix *c);
int spm_hcat_z(int trans_a, double alpha_a_re, double alpha_a_im, const sparse_matrix *a, int trans_b,
               double alpha_b_re, double alpha_b_im, const sparse_matrix *b, sparse_matrix *c);
int spm_vcat_z(int trans_a, double alpha_a_re, double alpha_a_im, const sparse_matrix *a, int trans_b,
               double alpha_b_re, double alpha_b_im, const sparse_matrix *b, sparse_matrix *c);
int spm_submatrix_u64(sparse_matrix *a, int base, uint64_t *rows, uint64_t nr, uint64_t *cols, uint64_t nc,
                      sparse_matrix *c);
int spm_submatrix_u64_z(sparse_matrix *a, int base, uint64_t *rows, uint64_t nr, uint64_t *cols, uint64_t nc,
                        sparse_matrix *c);
int spm_submatrix(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                  sparse_matrix *c);
int spm_submatrix_z(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                    sparse_matrix *c);
// A list that names a row or column twice is refused with 7: the output
// is laid out by the lists' lengths.
int spm_to_dense(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                 double *out);
int spm_to_dense_z(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                   double *out);
// Write as many entries as the nonzero count (property 253) says, the
// complex form n: a handle whose counts claim more than it holds fills the
// rest with zeros.
int spm_get_entries_u64(const sparse_matrix *a, int base, double *values, uint64_t *rows, uint64_t *cols);
int spm_get_entries(const sparse_matrix *a, int base, double *values, double *rows, double *cols);
int spm_get_entries_z(const sparse_matrix *a, int base, uint64_t n, double *values, double *rows, double *cols);
int spm_scale(double x, sparse_matrix *a);

// A dense operand of the matrix products: row-major doubles; complex data
// holds all real parts, then all imaginary parts. field is SPM_PROP_REAL
// or SPM_PROP_COMPLEX.
struct spm_dense {
    int64_t rows;
    int64_t cols;
    uint32_t field;
    double *data;
};

// Products (y += alpha op(A) x and the like). Checks in order: missing
// handle 1, transposition code 11, unfinished handle 22, missing array 12;
// the matrix forms first want field codes of their kind (10) and refuse
// shapes that do not fit op(A) with 7. The times forms clear their output
// first (when the handle is there) and use no transposition.
int spm_mv(int trans, double alpha, const sparse_matrix *a, const double *x, double *y);
int spm_mv_acc(int trans, const sparse_matrix *a, const double *x, double *y);
int spm_mm_dense(int trans, const sparse_matrix *a, const spm_dense *b, spm_dense *c);
int spm_times_dense(const sparse_matrix *a, const double *b, uint64_t brows, uint64_t bcols, double *c);
int spm_times_vector(const sparse_matrix *a, const double *x, double *y);
int spm_mv_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *a, const double *x_re,
             const double *x_im, double *y_re, double *y_im);
int spm_mm_dense_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *a, const spm_dense *b,
                   spm_dense *c);
int spm_times_dense_z(const sparse_matrix *a, const double *b_re, const double *b_im, uint64_t brows,
                      uint64_t bcols, double *c_re, double *c_im);
int spm_times_vector_z(const sparse_matrix *a, const double *x_re, const double *x_im, double *y_re,
                       double *y_im);
// y += R x and y += R' x over the row store alone (kind and diagonal
// ignored), real handles only.
int spm_rows_times_vector(const sparse_matrix *a, const double *x, double *y);
int spm_rows_transpose_times_vector(const sparse_matrix *a, const double *x, double *y);
// C (new, general) receives the entries of A B; A and B finished. C is
// left open, or new when nothing went in: the caller finishes it.
int spm_multiply(sparse_matrix *a, sparse_matrix *b, sparse_matrix *c);
int spm_multiply_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *c);
// A general, sorted, finished copy of a handle of any kind.
int spm_general_copy(sparse_matrix *a, sparse_matrix **out);

// Element-wise operations and their operator bindings.
#include "kernel/sparse/ewise.h"

// Iterative solvers of A x = b for a square finished A of n = cols rows;
// b holds n doubles (2n for the complex solver: real parts, then imaginary
// parts) and is replaced by the solution only when the status is 0. 478
// when the iteration limit is reached, 477 when the biconjugate-gradient
// residual stops changing.
int sp_cg_solve(const sparse_matrix *a, double *b, double tol, int maxit);
int sp_bicg_solve(sparse_matrix *a, double *b, double tol, int maxit);
int sp_bicg_solve_z(const sparse_matrix *a, double *b, double tol);
double sp_dot(uint64_t n, const double *x, const double *y);
void sp_axpy(uint64_t n, double a, const double *x, double *y);
void sp_xpay(uint64_t n, const double *x, double a, double *p);
int sp_converged(uint64_t n, const double *v, double tol);
void sp_dot_z(double *out_re, double *out_im, uint64_t n, const double *x_re, const double *x_im,
              const double *y_re, const double *y_im);
void sp_axpy_z(uint64_t n, double a_re, double a_im, const double *x_re, const double *x_im, double *y_re,
               double *y_im);
void sp_xpay_z(uint64_t n, const double *x_re, const double *x_im, double b_re, double b_im, double *p_re,
               double *p_im);
// (c + d i) / (a + b i); a zero divisor gives NaN parts.
void cplx_div(double a, double b, double c, double d, double *out_re, double *out_im);

// Sparse values: a matdesc of type 38 whose data is a handle it owns, or
// the empty sparse value, whose data is one word holding the empty marker.
constexpr uint64_t SPARSE_VALUE_WORDS = sizeof(sparse_matrix) / 8;  // 13

inline sparse_matrix *sparse_handle(const matdesc *value) { return reinterpret_cast<sparse_matrix *>(value->data); }
inline bool is_empty_sparse(const matdesc *value) {
    return md_type(value->flags) == TYPE_SPARSE && (value->flags & MD_EMPTY) != 0;
}
// A temporary sparse value (type 38, word count 13) owning h.
matdesc sparse_value_of(sparse_matrix *h);
// The empty sparse value, temporary; 0, or 30 when its block cannot be had
// (the record is then left without data).
int sparse_value_make_empty(matdesc *value);
// Makes the value's storage its own (the record becomes temporary): 0, or 1
// when it has no data or memory runs out (the record is then untouched).
int sparse_value_copy(matdesc *value);
// Releases the value's storage and clears its data pointer; 1 when it had
// none or the handle would not go.
int sparse_value_free(matdesc *value);
// The engine error number of a library status (not 0).
int sparse_error_to_engine(int status);
// A complex copy of a real handle into *out: 0 or an engine error number.
int sparse_to_complex(const sparse_matrix *h, sparse_matrix **out);

// Direct solves and factorisations of a valid square handle. The solves
// take the right-hand sides column after column (each column contiguous)
// and leave X in their place when the status is 0: 41 for a singular or
// non-square A, 25 for memory, 7 beyond the 32-bit range of SuperLU.
int sp_lu_solve(sparse_matrix *a, double *b, uint64_t nrhs);
int sp_lu_solve_z(sparse_matrix *a, double *b_re, double *b_im, uint64_t nrhs);
// A = L U with L a row-permuted unit lower triangle and U a
// column-permuted upper triangle (rows sorted), both new real handles.
// mode 0 or 1 (the same factors).
int sp_lu_factor(sparse_matrix *a, sparse_matrix **l, sparse_matrix **u, int mode);
// A = L L' and A = L D L' for a real general A whose lower triangle they
// read; 41 for a Cholesky pivot that is not positive and finite or an LDL
// pivot that is zero or not finite.
int sp_chol(sparse_matrix *a, sparse_matrix **l);
int sp_ldl(sparse_matrix *a, sparse_matrix **l, sparse_matrix **d);
// nev eigenvalues of a real n x n A through ARPACK's Arnoldi iteration:
// values receives 2 nev doubles (real parts, then imaginary parts),
// vectors (zeroed by the caller) the n x nev complex eigenvectors row by
// row, real parts first. which is two characters ("LM", "SM", "LR", "SR",
// "LI", "SI"). One computation at a time runs in the process.
int sp_eigs(int n, int nev, int ncv, double tol, int maxit, const char *which, const sparse_matrix *a,
            double *values, double *vectors);
// Restoring a stored handle. The reader fills a record with the stored
// fields and builds the handle piece by piece; every array comes from the
// library, which owns it with the handle (spm_destroy frees whatever was
// built so far). spm_restore_check then refuses (SPM_INVALID) a handle
// whose parts disagree: a state outside 1 to 4, a row store whose counts
// are not the handle's, a row longer than its capacity, wider than the
// columns or holding a column index outside them, a total that is not the
// sum of the row lengths, a structured kind that is not square or lacks its
// separate diagonal,
// or a diagonal whose stored length is not min(rows, columns).
constexpr uint32_t SPM_RESTORE_FLAG_BITS = 0x3FF;  // bits 0-9; the rest stay 0
struct spm_restore_record {
    uint32_t state;
    uint32_t flags;
    uint64_t rows;
    uint64_t cols;
    uint64_t reserved[4];
    uint64_t diag_len;
    uint64_t diag_nonzeros;
};
// A row's arrays to fill: re (the values of a real row), im (complex rows
// only) and indices, each of the row's capacity; all null for capacity 0.
struct spm_restore_arrays {
    double *re;
    double *im;
    uint64_t *indices;
};
sparse_matrix *spm_restore_new(const spm_restore_record *record);  // null when memory runs out
// A row store of nrows rows, with its row array (every row absent) when
// with_rows: 0, SPM_NO_MEMORY, or SPM_MISSING for a handle that has one.
int spm_restore_store(sparse_matrix *h, uint64_t nrows, uint64_t row_dim, uint64_t total, bool with_rows);
// Row i of the store, in the handle's real or complex form: 0,
// SPM_NO_MEMORY (nothing of the row kept), or SPM_MISSING.
int spm_restore_row(sparse_matrix *h, uint64_t i, uint64_t dim, uint64_t capacity, uint64_t length,
                    spm_restore_arrays *arrays);
// The doubles of the separate diagonal the handle's fields call for.
uint64_t spm_restore_diag_doubles(const sparse_matrix *h);
// The separate diagonal of that many doubles (null when memory runs out),
// and the two auxiliary arrays (false when memory runs out, none kept).
double *spm_restore_diag(sparse_matrix *h, uint64_t doubles);
bool spm_restore_aux(sparse_matrix *h, uint64_t row_words, uint64_t col_words, uint64_t **row, uint64_t **col);
int spm_restore_check(const sparse_matrix *h);
