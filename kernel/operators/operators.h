// Arithmetic and structural operators on dense values: the element-wise
// frame (+, -, .*, ./, maxv, minv) with its N-dimensional array path, power,
// modulo, factorial, negation and the two transposes.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"

// Value operators: the left record receives the result; 0 or an error number.
int32_t op_add(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sub(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_elem_mul(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_elem_div(matdesc *left, matdesc *right, workspace_state *ws);

// Array paths, entered when either operand is an N-dimensional array; also
// called by the matrix product, right division and `amult`.
int32_t op_add_array(matdesc *left, matdesc *right);
int32_t op_sub_array(matdesc *left, matdesc *right);
int32_t op_elem_mul_array(matdesc *left, matdesc *right);
int32_t op_elem_div_array(matdesc *left, matdesc *right);

// Products: "*" (matrix product, one-element operands element-wise), ".*."
// (Kronecker) and "*~" (horizontal direct product), with their real
// kernels, which write the result row by row.
int32_t op_mul(run_ctx &ctx, int32_t top);
int32_t op_kron(run_ctx &ctx, int32_t top);
int32_t op_hdirprod(run_ctx &ctx, int32_t top);
// Right division "/": b / A solves A x = b (least squares for a
// non-square A); one-element operands divide element by element.
int32_t op_div(run_ctx &ctx, int32_t top);
void kron_kernel(const matdesc *a, const matdesc *b, double *out);
void hdirprod_kernel(const double *a, int64_t rows, int64_t na, const double *b, int64_t nb, double *out);

// Opcode handlers: the new top, or the value of raise_runtime_error.
int32_t intr_maxv(run_ctx &ctx, int32_t top);
int32_t intr_minv(run_ctx &ctx, int32_t top);
int32_t op_pow(run_ctx &ctx, int32_t top);  // "^" and ".^"
int32_t op_mod(run_ctx &ctx, int32_t top);
int32_t op_factorial(run_ctx &ctx, int32_t top);
int32_t op_neg(run_ctx &ctx, int32_t top);
int32_t op_transpose(run_ctx &ctx, int32_t top);
int32_t op_dot_transpose(run_ctx &ctx, int32_t top);

// Numeric comparisons: one truth value for the whole operands, or (dot
// forms) a 0/1 value of the expanded shape; and the binary dot logicals.
int32_t op_eq(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_ne(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_lt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_le(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_gt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_ge(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_eq(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_ne(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_lt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_le(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_gt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_ge(matdesc *left, matdesc *right, workspace_state *ws);
// Sparse-result comparisons ".speq" ... ".spge": a sparse 0/1 matrix.
int32_t op_sp_eq(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sp_ne(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sp_lt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sp_le(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sp_gt(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_sp_ge(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_and(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_or(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_xor(matdesc *left, matdesc *right, workspace_state *ws);
int32_t op_dot_eqv(matdesc *left, matdesc *right, workspace_state *ws);

// Scalar logicals and the negations.
int32_t op_and(run_ctx &ctx, int32_t top);
int32_t op_or(run_ctx &ctx, int32_t top);
int32_t op_xor(run_ctx &ctx, int32_t top);
int32_t op_eqv(run_ctx &ctx, int32_t top);
int32_t op_not(run_ctx &ctx, int32_t top);
int32_t op_dot_not(run_ctx &ctx, int32_t top);

// String comparisons, one truth value or (dot forms) a 0/1 matrix.
int32_t op_str_lt(run_ctx &ctx, int32_t top);
int32_t op_str_le(run_ctx &ctx, int32_t top);
int32_t op_str_gt(run_ctx &ctx, int32_t top);
int32_t op_str_ge(run_ctx &ctx, int32_t top);
int32_t op_str_eq(run_ctx &ctx, int32_t top);
int32_t op_str_ne(run_ctx &ctx, int32_t top);
int32_t op_dot_str_lt(run_ctx &ctx, int32_t top);
int32_t op_dot_str_le(run_ctx &ctx, int32_t top);
int32_t op_dot_str_gt(run_ctx &ctx, int32_t top);
int32_t op_dot_str_ge(run_ctx &ctx, int32_t top);
int32_t op_dot_str_eq(run_ctx &ctx, int32_t top);
int32_t op_dot_str_ne(run_ctx &ctx, int32_t top);

// Concatenation: "|" (also the append operator's fallback), "~",
// mdtfastcat, and the string forms "$+", "$|", "$~".
int32_t op_vcat(run_ctx &ctx, int32_t top);
int32_t op_hcat(run_ctx &ctx, int32_t top);
int32_t intr_mdtfastcat(run_ctx &ctx, int32_t top);
int32_t op_str_add(run_ctx &ctx, int32_t top);
int32_t op_str_vcat(run_ctx &ctx, int32_t top);
int32_t op_str_hcat(run_ctx &ctx, int32_t top);

// Turns a string or a character matrix into a string array in place: 0, or
// 1 after reporting 71 or 30 (the value unchanged).
int value_to_string_array(workspace_state *ws, exec_state *es, matdesc *value);
// Bytes before the first NUL, at most `max`.
uint32_t bounded_strlen(const char *bytes, uint32_t max);

// floor(fmod(floor(a + 0.5), floor(b + 0.5)) + 0.5): the rounded modulo.
double mod_rounded(double a, double b);
