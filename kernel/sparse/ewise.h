// The sparse library's element-wise machinery for real operands: the element
// callbacks of the language's element-wise operators, the entries that apply
// an element function to two sparse operands or a sparse and a dense one in
// the three result forms, and the named bindings the operators call.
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

// The bindings: one fixed callback handed to one entry, the callback
// inlined into the kernels. X(name, callback, operands, result) with
// operands ss (A, B, target), sd (S, D, drows, dcols, target) or
// ds (D, drows, dcols, S, target) and result dense (double *), sparse
// (sparse_matrix *) or all (double *, set to 1.0 first).
#define SPOP_CMP_BINDINGS(X, cmp)                                                                                  \
    X(spop_##cmp##_ss, spop_cb_##cmp, ss, all) X(spop_##cmp##_sd, spop_cb_##cmp, sd, all)                         \
    X(spop_##cmp##_ds, spop_cb_##cmp, ds, all) X(spop_dot_##cmp##_ss, spop_cb_##cmp, ss, dense)                   \
    X(spop_dot_##cmp##_sd, spop_cb_##cmp, sd, dense) X(spop_dot_##cmp##_ds, spop_cb_##cmp, ds, dense)             \
    X(spop_sp##cmp##_ss, spop_cb_##cmp, ss, sparse) X(spop_sp##cmp##_sd, spop_cb_##cmp, sd, sparse)               \
    X(spop_sp##cmp##_ds, spop_cb_##cmp, ds, sparse)
#define SPOP_BINDINGS(X)                                                                                           \
    X(spop_add_ss, spop_cb_add, ss, sparse) X(spop_add_sd, spop_cb_add, sd, dense)                                \
    X(spop_sub_ss, spop_cb_sub, ss, sparse) X(spop_sub_sd, spop_cb_sub, sd, dense)                                \
    X(spop_sub_ds, spop_cb_sub, ds, dense) X(spop_mul_ss, spop_cb_mul, ss, sparse)                                \
    X(spop_mul_sd, spop_cb_mul, sd, sparse) X(spop_div_ss, spop_cb_div, ss, dense)                                \
    X(spop_div_sd, spop_cb_div, sd, sparse) X(spop_div_ds, spop_cb_div, ds, dense)                                \
    X(spop_min_ss, spop_cb_min, ss, sparse) X(spop_min_sd, spop_cb_min, sd, dense)                                \
    X(spop_min_ds, spop_cb_min, ds, dense) X(spop_max_ss, spop_cb_max, ss, sparse)                                \
    X(spop_max_sd, spop_cb_max, sd, dense) X(spop_max_ds, spop_cb_max, ds, dense)                                 \
    SPOP_CMP_BINDINGS(X, eq) SPOP_CMP_BINDINGS(X, ne) SPOP_CMP_BINDINGS(X, gt)                                     \
    SPOP_CMP_BINDINGS(X, ge) SPOP_CMP_BINDINGS(X, lt) SPOP_CMP_BINDINGS(X, le)

#define SPOP_TARGET_dense double *
#define SPOP_TARGET_all double *
#define SPOP_TARGET_sparse sparse_matrix *
#define SPOP_ARGS_ss(T) sparse_matrix *a, sparse_matrix *b, T target
#define SPOP_ARGS_sd(T) sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, T target
#define SPOP_ARGS_ds(T) const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, T target
#define SPOP_DECLARE(name, cb, ops, result) int name(SPOP_ARGS_##ops(SPOP_TARGET_##result));
SPOP_BINDINGS(SPOP_DECLARE)
#undef SPOP_DECLARE
