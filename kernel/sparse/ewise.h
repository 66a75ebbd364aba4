// The sparse library's element-wise machinery: the element callbacks of the
// language's element-wise operators, the entries that apply an element
// function to two sparse operands or a sparse and a dense one (three result
// forms for real operands, five for complex ones), and the named bindings
// the operators call.
#pragma once

#include <cstdint>

struct sparse_matrix;

// An element function: a is the caller's first operand's element.
using spm_elem_fn = double (*)(double a, double b);

// Real element callbacks. The comparisons give exactly 1.0 or +0.0 and
// recognise missing values by bit pattern, whatever the workspace settings
// for the dense comparisons say.
double spop_cb_add(double a, double b);
double spop_cb_sub(double a, double b);
double spop_cb_mul(double a, double b);
double spop_cb_div(double a, double b);
double spop_cb_eq(double a, double b);
double spop_cb_ne(double a, double b);
double spop_cb_gt(double a, double b);
double spop_cb_lt(double a, double b);
double spop_cb_ge(double a, double b);
double spop_cb_le(double a, double b);
double spop_cb_max(double a, double b);
double spop_cb_min(double a, double b);

// The expanded shape R x C is the larger row count by the larger column
// count; each operand must be 1 x 1, 1 x C, R x 1 or R x C (else 7).
// Dense form: out holds R x C doubles, row-major. Sparse form: target is a
// real handle in state new of shape R x C, left for the caller to finish
// (and to destroy on failure). Truth-value form: *out, which the caller
// presets to 1.0, becomes 0.0 unless fn is nonzero at every position of the
// expanded shape, implicit zeros counting as +0. Row stores of the operands
// may be sorted in place. Dense operands are drows x dcols doubles.
int spm_ewise_dense(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn);
int spm_ewise_sparse(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn fn);
int spm_ewise_all(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn);
int spm_ewise_sd_dense(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                       spm_elem_fn fn);
int spm_ewise_ds_dense(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                       spm_elem_fn fn);
int spm_ewise_sd_sparse(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols,
                        sparse_matrix *target, spm_elem_fn fn);
int spm_ewise_ds_sparse(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s,
                        sparse_matrix *target, spm_elem_fn fn);
int spm_ewise_sd_all(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                     spm_elem_fn fn);
int spm_ewise_ds_all(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                     spm_elem_fn fn);

// Complex element functions: a = (a_re, a_im) is the caller's first
// operand's element. 0, or any other number to stop the operation with
// status 131.
using spm_elem_fn_z = int (*)(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);

// Complex element callbacks. The arithmetic ones write both parts; the
// comparisons write 1.0 or +0.0 to *out, telling missing values apart as
// the real comparisons do and ordering by real parts only. Maximum and
// minimum choose by modulus and keep a on equal moduli.
int spop_cb_add_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_sub_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_mul_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_div_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_max_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_min_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im);
int spop_cb_eq_z(double a_re, double a_im, double b_re, double b_im, double *out);
int spop_cb_ne_z(double a_re, double a_im, double b_re, double b_im, double *out);
int spop_cb_gt_z(double a_re, double a_im, double b_re, double b_im, double *out);
int spop_cb_lt_z(double a_re, double a_im, double b_re, double b_im, double *out);
int spop_cb_ge_z(double a_re, double a_im, double b_re, double b_im, double *out);
int spop_cb_le_z(double a_re, double a_im, double b_re, double b_im, double *out);

// Complex operands (and complex dense data as real and imaginary halves),
// with the expanded shape, the classes and the kernels' refusals of the
// real entries. Results: two dense arrays (real and imaginary parts), a
// complex handle in state new, a real dense 0/1 array (test_dense), a real
// handle in state new (test_sparse) or the truth value (test_all, preset
// by the caller). An element function that does not return 0 stops the
// operation with 131.
int spm_ewise_dense_z(sparse_matrix *a, sparse_matrix *b, double *out_re, double *out_im, spm_elem_fn_z fn);
int spm_ewise_sparse_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn_z fn);
int spm_ewise_test_dense_z(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn_z fn);
int spm_ewise_test_sparse_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn_z fn);
int spm_ewise_test_all_z(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn_z fn);
int spm_ewise_sd_dense_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                         double *out_re, double *out_im, spm_elem_fn_z fn);
int spm_ewise_ds_dense_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols, sparse_matrix *s,
                         double *out_re, double *out_im, spm_elem_fn_z fn);
int spm_ewise_sd_sparse_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                          sparse_matrix *target, spm_elem_fn_z fn);
int spm_ewise_sd_test_dense_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                              uint64_t dcols, double *out, spm_elem_fn_z fn);
int spm_ewise_ds_test_dense_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                              sparse_matrix *s, double *out, spm_elem_fn_z fn);
int spm_ewise_sd_test_sparse_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                               uint64_t dcols, sparse_matrix *target, spm_elem_fn_z fn);
int spm_ewise_ds_test_sparse_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                               sparse_matrix *s, sparse_matrix *target, spm_elem_fn_z fn);
int spm_ewise_sd_test_all_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                            uint64_t dcols, double *out, spm_elem_fn_z fn);
int spm_ewise_ds_test_all_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                            sparse_matrix *s, double *out, spm_elem_fn_z fn);

// The bindings: one fixed callback handed to one entry, the callback
// inlined into the kernels. Each row X(name, callback, operands, result,
// complex result) makes the real binding spop_<name> with spop_cb_<callback>
// and the complex one spop_<name>_z with spop_cb_<callback>_z. Operands:
// ss (A, B, target), sd (S, D, drows, dcols, target) or ds (D, drows,
// dcols, S, target), complex dense data as two arguments (Dre, Dim).
// Results: dense (double *), sparse (sparse_matrix *), all (double *, set
// to 1.0 first); complex: zdense (out_re, out_im), zsparse (a complex
// handle), tdense (a real 0/1 array), tsparse (a real handle), all.
#define SPOP_CMP_BINDINGS(X, cmp)                                                                                  \
    X(cmp##_ss, cmp, ss, all, all) X(cmp##_sd, cmp, sd, all, all) X(cmp##_ds, cmp, ds, all, all)                  \
    X(dot_##cmp##_ss, cmp, ss, dense, tdense) X(dot_##cmp##_sd, cmp, sd, dense, tdense)                           \
    X(dot_##cmp##_ds, cmp, ds, dense, tdense) X(sp##cmp##_ss, cmp, ss, sparse, tsparse)                           \
    X(sp##cmp##_sd, cmp, sd, sparse, tsparse) X(sp##cmp##_ds, cmp, ds, sparse, tsparse)
#define SPOP_BINDINGS(X)                                                                                           \
    X(add_ss, add, ss, sparse, zsparse) X(add_sd, add, sd, dense, zdense)                                         \
    X(sub_ss, sub, ss, sparse, zsparse) X(sub_sd, sub, sd, dense, zdense)                                         \
    X(sub_ds, sub, ds, dense, zdense) X(mul_ss, mul, ss, sparse, zsparse)                                         \
    X(mul_sd, mul, sd, sparse, zsparse) X(div_ss, div, ss, dense, zdense)                                         \
    X(div_sd, div, sd, sparse, zsparse) X(div_ds, div, ds, dense, zdense)                                         \
    X(min_ss, min, ss, sparse, zsparse) X(min_sd, min, sd, dense, zdense)                                         \
    X(min_ds, min, ds, dense, zdense) X(max_ss, max, ss, sparse, zsparse)                                         \
    X(max_sd, max, sd, dense, zdense) X(max_ds, max, ds, dense, zdense)                                           \
    SPOP_CMP_BINDINGS(X, eq) SPOP_CMP_BINDINGS(X, ne) SPOP_CMP_BINDINGS(X, gt)                                     \
    SPOP_CMP_BINDINGS(X, ge) SPOP_CMP_BINDINGS(X, lt) SPOP_CMP_BINDINGS(X, le)

#define SPOP_TARGET_dense double *target
#define SPOP_TARGET_all double *target
#define SPOP_TARGET_sparse sparse_matrix *target
#define SPOP_TARGET_zdense double *out_re, double *out_im
#define SPOP_TARGET_zsparse sparse_matrix *target
#define SPOP_TARGET_tdense double *target
#define SPOP_TARGET_tsparse sparse_matrix *target
#define SPOP_ARGS_ss(...) sparse_matrix *a, sparse_matrix *b, __VA_ARGS__
#define SPOP_ARGS_sd(...) sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, __VA_ARGS__
#define SPOP_ARGS_ds(...) const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, __VA_ARGS__
#define SPOP_ZARGS_ss(...) sparse_matrix *a, sparse_matrix *b, __VA_ARGS__
#define SPOP_ZARGS_sd(...)                                                                                        \
    sparse_matrix *s, const double *dre, const double *dim, uint64_t drows, uint64_t dcols, __VA_ARGS__
#define SPOP_ZARGS_ds(...)                                                                                        \
    const double *dre, const double *dim, uint64_t drows, uint64_t dcols, sparse_matrix *s, __VA_ARGS__
#define SPOP_DECLARE(name, cb, ops, result, zresult)                                                             \
    int spop_##name(SPOP_ARGS_##ops(SPOP_TARGET_##result));                                                       \
    int spop_##name##_z(SPOP_ZARGS_##ops(SPOP_TARGET_##zresult));
SPOP_BINDINGS(SPOP_DECLARE)
#undef SPOP_DECLARE
