// The element-wise operators' sparse variants: which operator and result
// form a pair with a sparse operand takes, handed to the sparse library's
// bindings.
#pragma once

#include <cstdint>

#include "kernel/include/matdesc.h"

enum sparse_op { SPO_ADD, SPO_SUB, SPO_MUL, SPO_DIV, SPO_MIN, SPO_MAX, SPO_EQ, SPO_NE, SPO_GT, SPO_GE, SPO_LT, SPO_LE };
// Arithmetic (the binding's own result), one truth value, a dense 0/1
// matrix, a sparse 0/1 matrix.
enum sparse_form { SPF_ARITH, SPF_TRUTH, SPF_DOT, SPF_SPARSE };

// A pair of a sparse matrix with a sparse matrix, a scalar held in the
// record or a matrix (either side), real or complex, the placeholders
// already refused: the left record receives the result. 0 or an error number; on failure both
// records are as they came.
int32_t sparse_elementwise(sparse_op op, sparse_form form, matdesc *left, matdesc *right);
