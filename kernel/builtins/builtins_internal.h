// Helpers the matrix built-ins share among their files: the identity fill,
// the language's type numbers, and the walk of a matrix or N-dimensional
// array as planes for the column and row reductions.
#pragma once

#include <cstdint>

#include "kernel/builtins/builtins.h"

// The numbers `type` gives where they differ from the type codes.
constexpr double LANG_TYPE_ARRAY = 21;
constexpr double LANG_TYPE_STRUCT = 17;

// A matrix, or an N-dimensional array of two or more dimensions, seen as
// `planes` planes of r x c elements, the real parts of all planes first,
// then (complex) all imaginary parts.
struct bi_planes {
    bool array;
    int64_t k;  // dimensions of an array (2 for a matrix)
    const double *dims;
    uint64_t planes, r, c;
    const double *re, *im;
};

// The planes of a matrix or an array of k >= 2; false for a record whose
// block does not hold what it claims.
bool bi_planes_of(const matdesc *v, bi_planes *out);

// Replaces the entry by the reduction of each plane to `per_plane` values:
// a matrix gives a per_plane x 1 matrix, an array the dimensions of its
// leading orders followed by [per_plane, 1]. The flags keep the argument's
// bits but the complex one, which `cplx` sets. `kernel(re, im, out_re,
// out_im)` reduces one plane (im and out_im null where real); it returns
// false when its own scratch space cannot be had. Returns the new top, or
// the failure through bi_fail.
template <class Kernel>
int32_t bi_reduce_planes(run_ctx &ctx, int32_t top, const bi_planes &p, uint64_t per_plane, bool cplx,
                         Kernel kernel) {
    matdesc *x = &ctx.stack[top];
    const uint64_t head = p.array ? uint64_t(p.k) : 0;
    const uint64_t count = p.planes * per_plane;  // never more than the elements
    const uint64_t words = head + (cplx ? 2 * count : count);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *out_re = block + head;
    double *out_im = cplx ? out_re + count : nullptr;
    const uint64_t plane = p.r * p.c;
    for (uint64_t i = 0; i < p.planes; ++i) {
        if (!kernel(p.re + i * plane, p.im ? p.im + i * plane : nullptr, out_re + i * per_plane,
                    out_im ? out_im + i * per_plane : nullptr)) {
            bi_free(block);
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        }
    }
    if (p.array) {
        for (int64_t i = 0; i + 2 < p.k; ++i)
            block[i] = p.dims[i];
        block[p.k - 2] = double(per_plane);
        block[p.k - 1] = 1.0;
    }
    bi_replace_block(x, block, words, p.array ? p.k : int64_t(per_plane), p.array ? x->cols : 1);
    x->flags = cplx ? x->flags | MD_COMPLEX : x->flags & ~MD_COMPLEX;
    return top;
}

// A one-dimensional array of n > 1 elements as the two-dimensional array
// [n, 1] of the same elements: the reductions' result for one row.
int32_t bi_array_to_column(run_ctx &ctx, int32_t top, const bi_array &a);

// An operand taken as a matrix: a scalar held in the record is first made a
// 1x1 matrix; anything but a readable matrix is refused. 0, 30 or 165.
int bi_matrix_arg(matdesc *v, bi_matrix *out);

// A complex matrix whose imaginary parts all lie within the run's complex
// tolerance becomes real; 43 when one does not (30 when memory is short).
// The view is renewed.
int bi_make_real(run_ctx &ctx, matdesc *v, bi_matrix *out);

// The result of a selection that keeps nothing: the 1x1 real matrix holding
// the missing value. The entry's old block must be released first. 0 or 30.
int bi_put_missing(matdesc *entry);

// A real n x 1 matrix of the given numbers into the entry (old block
// released first by the caller). 0 or 30.
int bi_put_column(matdesc *entry, const double *values, uint64_t n);
