// Arithmetic and structural operators on dense values: the element-wise
// frame (+, -, .*, ./, maxv, minv) with its N-dimensional array path, power,
// modulo, factorial, negation and the two transposes.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/executer/matdesc.h"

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

// Opcode handlers: the new top, or the value of raise_runtime_error.
int32_t intr_maxv(run_ctx &ctx, int32_t top);
int32_t intr_minv(run_ctx &ctx, int32_t top);
int32_t op_pow(run_ctx &ctx, int32_t top);  // "^" and ".^"
int32_t op_mod(run_ctx &ctx, int32_t top);
int32_t op_factorial(run_ctx &ctx, int32_t top);
int32_t op_neg(run_ctx &ctx, int32_t top);
int32_t op_transpose(run_ctx &ctx, int32_t top);
int32_t op_dot_transpose(run_ctx &ctx, int32_t top);

// floor(fmod(floor(a + 0.5), floor(b + 0.5)) + 0.5): the rounded modulo.
double mod_rounded(double a, double b);
