// What the array built-ins share: reading index and order vectors, the
// strides of the array layout (orders first, the last dimension fastest,
// imaginary parts after all real parts), the three stepping rules, and the
// making of array results.
#pragma once

#include <cstdint>

#include "kernel/builtins/builtins.h"

// An index or order vector argument: a scalar (one entry, held in the record)
// or a real column; n entries at v. The record must stay on the stack while
// the view is used.
struct nd_vector {
    double *v;
    int64_t n;
};

// Reads a vector argument. A scalar gives one entry; a matrix must have one
// column (167); a target reference is 105; any other kind `type_error`.
// Returns 0 or the error number.
int nd_read_vector(matdesc *arg, nd_vector *out, int32_t type_error);

// The checked view of an array argument (its record must be an array).
bool nd_view(const matdesc *v, bi_array *out);

// The element offset of the sub-array that K indices fix: formed in double
// precision and truncated once. False (58) when an index lies outside 1 to
// its order, a NaN included.
bool nd_offset(const bi_array &a, const double *index, int64_t k, uint64_t *offset);

// The product of the orders after position k (0-based): the stride of
// dimension k, or the length of the run K = k + 1 indices fix.
uint64_t nd_tail(const bi_array &a, int64_t k);

// A new array block: N order words (copied from `orders`, each truncated)
// and room for e elements (2e when complex). Null when the size is beyond
// 2^53 words or no memory; *words receives the block size.
double *nd_alloc(const double *orders, int64_t n, uint64_t e, bool cplx, uint64_t *words);

// Makes the entry an array result owning `block`.
void nd_put(matdesc *entry, double *block, uint64_t words, int64_t n, bool cplx);

// The end value of the index walks: the error-code value 1.
double nd_end_value();

// Stepping rules over k entries of an index vector and their orders. Each
// returns true when the step reached the end.
bool nd_step_next(double *index, const double *orders, int64_t k);
bool nd_step_previous(double *index, const double *orders, int64_t k);
bool nd_step_along(double *index, const double *orders, int64_t d, bool forward);

// Reads the dimension argument of walkindex and loopnextindex: a scalar or
// a 1x1 matrix (else 71, or 41 for another shape), zero or a magnitude
// below 1 is 101, beyond k is 176. *d is 0-based, *forward its sign.
int nd_read_walk_dimension(matdesc *arg, int64_t k, int64_t *d, bool *forward);

// The put of putarray and setarray: writes the value into the array whose
// block is `target` (owned by the caller, widened already when the value is
// complex). `drop_leading` drops leading orders of 1 of an array value (the
// putarray variant); `fill_ones` completes the index vector with ones for a
// one-element value (the setarray variant). Returns 0 or the error number.
int nd_put_value(matdesc *target, const nd_vector &index, matdesc *value, bool drop_leading, bool fill_ones);

// A real array block made complex: a new block of N + 2E words with zero
// imaginary parts. Null when no memory.
double *nd_widen(const matdesc *v, uint64_t *words);

// True when the value is a complex matrix or array (it would widen a real
// target).
bool nd_value_complex(const matdesc *v);

// A matrix record's block as a 2-dimensional array block (r, c, then the
// data), widened when asked. Null when no memory.
double *nd_from_matrix(const matdesc *m, bool widen, uint64_t *words);
