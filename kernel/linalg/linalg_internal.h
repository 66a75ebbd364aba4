// Shared by this directory's files: the argument checks and result
// placement of its built-ins, the failure path of the eigen and singular
// value kernels, and the packing buffers of the multiply kernels.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"
#include "kernel/values/values.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

// The LINPACK modulus of a complex number: |re| + |im|.
inline double cabs1(double re, double im) { return std::fabs(re) + std::fabs(im); }

// Frees the record's block when it is a temporary of the stack.
inline void linalg_release(matdesc *v) {
    if (md_state(v->flags) == STATE_TEMP && md_type(v->flags) != TYPE_SCALAR && v->data != nullptr)
        plat_free(v->data);
}

// Turns the record into a scalar held in it, releasing its block first.
inline void linalg_make_scalar(matdesc *v, double value) {
    linalg_release(v);
    *v = matdesc{};
    v->scalar = value;
    v->flags = FLAGS_STACK_SCALAR;
    v->rows = v->cols = 1;
}

// The record takes a new block as its value (type and complex flag as
// given, storage state temporary); its old block is freed when it was the
// record's own.
inline void linalg_replace(matdesc *v, double *block, uint64_t words, int64_t rows, int64_t cols, uint32_t type,
                           bool complex) {
    linalg_release(v);
    make_block_value(v, type | (complex ? MD_COMPLEX : 0u), block, words, rows, cols);
}

// Makes the record's block its own: a borrowed or frame-owned block is
// copied (words as recorded). 0 or ERR_NO_MEMORY (the record unchanged).
inline int32_t linalg_make_owned(matdesc *v) {
    if (md_state(v->flags) == STATE_TEMP)
        return 0;
    auto *copy = static_cast<double *>(plat_malloc(size_t(v->words ? v->words : 1) * sizeof(double)));
    if (copy == nullptr)
        return ERR_NO_MEMORY;
    copy_words(copy, v->data, v->words);
    v->data = copy;
    v->flags = md_with_state(v->flags, STATE_TEMP);
    return 0;
}

// A block of `words` doubles (at least one), or null.
inline double *linalg_alloc(uint64_t words) {
    if (words > SIZE_MAX / sizeof(double))
        return nullptr;
    return static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double)));
}

// A block freed when it goes out of scope unless released.
struct owned_block {
    double *p = nullptr;
    explicit owned_block(double *block = nullptr) : p(block) {}
    ~owned_block() { plat_free(p); }
    owned_block(const owned_block &) = delete;
    owned_block &operator=(const owned_block &) = delete;
    double *release() {
        double *q = p;
        p = nullptr;
        return q;
    }
};

// The operands above `result` are spent: released when temporary. Returns
// result, the new top.
inline int32_t linalg_finish(matdesc *stack, int32_t top, int32_t result) {
    for (int32_t i = top; i > result; --i) {
        linalg_release(&stack[i]);
        stack[i].flags = FLAGS_STACK_SCALAR;
        stack[i].data = nullptr;
    }
    return result;
}

// Hands a singular matrix to the trap: with the trap flag clear the error
// unwinds from `top`; with it set `result` becomes the error-code value of
// `code` and every entry above it is released. Returns the new top (the
// result's index) or the raised status.
int32_t linalg_singular(exec_state *es, matdesc *stack, int32_t top, int32_t result, int32_t code);

// The failure of a trap-aware built-in whose result goes to stack[result]:
// with the trap flag clear `number` unwinds from `top`; with it set every
// entry above `result` is released and `result` becomes the error-code
// value of `code`. Returns the new top or the raised status.
int32_t linalg_fail_or_trap(exec_state *es, matdesc *stack, int32_t top, int32_t result, int32_t code,
                            int32_t number);

// An N-dimensional array of square planes: its dimension count, the
// planes' order and their count (the product of the leading dimensions).
struct linalg_array_shape {
    int64_t d = 0, n = 0, planes = 0;
};
// 0, or 533, 532 or 531 when the planes are not square.
int32_t linalg_array_planes(const matdesc *x, linalg_array_shape *s);

// A numeric option argument: a scalar held in the record gives its value, a
// matrix its first element (its block is released and the record keeps the
// value as a scalar, so that nothing is freed twice). 0 or
// ERR_TYPE_OR_MISSING_ARGS (any other kind, references included).
int32_t linalg_option(matdesc *v, double *value);

// An option truncated toward zero; NaN and values out of range give the
// lowest integer, as the processor's conversion does.
int32_t linalg_truncate_i32(double v);
int64_t linalg_truncate_i64(double v);

// A matrix argument: a scalar held in the record becomes a 1x1 matrix; an
// assignment-target reference is ERR_BAD_EXPRESSION; anything but a matrix
// (or, with `arrays`, an N-dimensional array) whose block holds its
// elements is ERR_TYPE_OR_MISSING_ARGS. ERR_NO_MEMORY when the scalar
// cannot be turned into a matrix.
int32_t linalg_matrix_arg(matdesc *v, bool arrays = false);

// A complex value whose imaginary parts are all within the run's complex
// tolerance becomes real (drop_zero_imag, or its array form): 0, or
// ERR_COMPLEX_MATRIX_UNSUPPORTED when a part is too large, ERR_NO_MEMORY
// when the real block cannot be had. A real value gives 0 at once.
int32_t linalg_make_real(exec_state *es, matdesc *v);

// The failure path of kernels that report a code (0 = success): with the
// trap flag clear, reports `number` at the run's place and returns 0 (the
// caller then frees what it holds and raises with code 0); with the flag
// set, writes the error-code value of `code` into *first and returns 1.
int eigen_fail_or_trap(exec_state *es, int32_t number, int32_t code, double *first);

// The real determinant's elimination on row-major a (LINPACK's steps, the
// pivot searched along the row) in panels of `panel` pivot rows (below 2:
// the plain steps), with vectors of `lanes` doubles (see lanes.h; cut to the
// widest the processor takes): 0, or k >= 1 when step k met a pivot of
// magnitude at most tol. The bits depend on neither lanes nor panel.
constexpr int64_t DET_PANEL = 64;
int64_t det_eliminate(double *a, int64_t *pivots, int64_t n, double tol, int lanes, int64_t panel);

// The positions a panel of elimination steps k0 .. k1 - 1 follows beyond
// itself: pos[0 .. k1 - k0) are the panel's own, then each pivot at or
// past k1 once; partner[l] is the position step k0 + l exchanges with
// (itself where skipped[l]; skipped may be null). Returns the count.
int64_t linalg_panel_positions(const int64_t *pivots, int64_t k0, int64_t k1, const bool *skipped, int64_t *pos,
                               int64_t *partner);

// The blocked row-major LU (A P = L U; 1, or 0 at an exactly zero pivot
// row) and, after it, the inverse in place (1, or -1 without memory for its
// work row), with vectors of `lanes` doubles; the bits do not depend on
// lanes.
int lu_blocked_factor(double *a, int64_t n, int64_t *pivots, int64_t block, int lanes);
int lu_blocked_invert(double *a, int64_t n, const int64_t *pivots, int lanes);

// The complex LINPACK-style factorisation on a column-major split plane
// (the transposed engine plane; imaginary parts n^2 words after the real
// ones) in panels of `panel` steps (below 2: the plain steps), with vectors
// of `lanes` doubles: the pivots and info. The inverse from its factors in
// place, in blocks of rows or (blocked false, or without the memory for
// them) column step by column step; work holds 2n doubles. The bits depend
// on none of lanes, panel and blocked.
constexpr int64_t CPLX_PANEL = 64;
int64_t cplx_factor_columns(double *a, int64_t n, int64_t *pivots, int lanes, int64_t panel);
void cplx_invert_columns(double *a, int64_t n, const int64_t *pivots, double *work, int lanes, bool blocked);

// A packing buffer of the multiply kernels: up to 4080 doubles on the
// stack, more on the heap; the data starts on a 32-byte boundary. data() is
// null when the heap block could not be had.
class pack_buffer {
public:
    explicit pack_buffer(uint64_t doubles);
    ~pack_buffer() { plat_free(heap_); }
    pack_buffer(const pack_buffer &) = delete;
    pack_buffer &operator=(const pack_buffer &) = delete;
    double *data() const { return data_; }

private:
    static constexpr uint64_t STACK_DOUBLES = 4080;
    alignas(64) double stack_[STACK_DOUBLES];
    void *heap_ = nullptr;
    double *data_ = nullptr;
};
