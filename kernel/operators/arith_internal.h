// Helpers shared by the operator files: executer services the operators
// call, block allocation with size checks, and the small numeric kernels.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"

// Executer services (value conversions and the element-wise shape check).
int scalar_to_matrix(matdesc *value);        // 0, or 30 (unchanged)
int short_string_to_matrix(matdesc *value);  // 0, or 30 (unchanged)
void copy_words(void *destination, const void *source, uint64_t n);
// 0 when the shapes combine element by element, filling the walk steps and
// the result shape; 1 after reporting 36.
int elementwise_conform(workspace_state *ws, exec_state *es, int64_t rows1, int64_t cols1,
                        int64_t rows2, int64_t cols2, int64_t *row_step1, int64_t *elem_step1,
                        int64_t *row_step2, int64_t *elem_step2, int64_t *result_rows,
                        int64_t *result_cols);
int drop_zero_imag(exec_state *es, matdesc *value);  // 1 real, 0 still complex

// rows x cols x width as a word count; false on overflow or a negative size.
bool arith_word_count(int64_t rows, int64_t cols, int width, uint64_t *words);
// A block of `words` doubles (at least one); null when it cannot be had.
double *arith_alloc(uint64_t words);
// True when the record owns a heap block that the operator must free.
inline bool arith_owns_block(const matdesc *v) {
    return md_state(v->flags) == STATE_TEMP && md_type(v->flags) != TYPE_SCALAR && v->data != nullptr;
}
// Frees the record's block when it is a temporary.
void arith_release(matdesc *v);
// Releases both operands; the left record becomes the plain scalar `value`
// held in the record.
inline void arith_result_scalar(matdesc *left, matdesc *right, double value) {
    arith_release(left);
    arith_release(right);
    left->flags = FLAGS_STACK_SCALAR;
    left->scalar = value;
    left->data = nullptr;
    left->words = 0;
    left->rows = left->cols = 1;
}
// Makes the record's block its own (a borrowed or frame-owned one copied);
// 0 or 30.
int arith_make_owned(matdesc *v);

// The factorial kernel of the mathematical functions.
int arith_factorial_values(double *data, uint64_t count);  // 0, or 1 on a negative element

// A quiet NaN of either sign: the missing value, error codes, the empty mark.
inline bool arith_is_missing(double x) {
    return (double_to_bits(x) & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
}

// Reports `number` at the run's position and unwinds from top with code 0.
int32_t arith_report(run_ctx &ctx, int32_t top, int32_t number);
