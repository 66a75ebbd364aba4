// The one- and two-operand element-wise frames that every built-in of this
// directory stands on: argument checks, the copy of a shared block, the
// operand kinds the two-operand frame pairs, the shape plan of its matrix
// and array paths with their cursor walk, and the placement of results.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kernel/builtins/builtins.h"
#include "kernel/mathfns/mathfns.h"

// ---- Element tests ------------------------------------------------------------

inline uint64_t mf_bits(double v) { return double_to_bits(v); }
// The missing test: top 16 bits, sign aside, above 0x7FF0.
inline bool mf_missing(double v) { return is_missing_value(v); }
// The all-ones test: every infinity and every NaN.
inline bool mf_all_ones(double v) { return ((mf_bits(v) >> 48) & 0x7FF0) == 0x7FF0; }
inline bool mf_sign(double v) { return (mf_bits(v) >> 63) != 0; }
extern const double MF_MISSING;

// ---- Element views -------------------------------------------------------------

// The elements of a matrix or N-dimensional array: n real parts, the
// imaginary parts n further on (null when real), behind `head` dimension
// words.
struct mf_elems {
    double *re;
    double *im;
    uint64_t n;
    uint64_t head;
};
// False for any other kind and for a record whose block does not hold what
// it claims.
bool mf_elements(const matdesc *v, mf_elems *out);

inline bool mf_is(const matdesc *v, uint32_t type) { return md_type(v->flags) == type; }

// ---- One-operand frame ---------------------------------------------------------

// The checks of the one-operand frame up to the element loop: the argument
// (105), a scalar (1: the caller computes it in the record), a reference
// (105), the kind (matrix or array, else `kind_error`) and, with `own`, the
// copy of a shared block (30). 0 with the elements in *e, 1 for a scalar,
// or the negated failure (already raised) in *status.
enum { MF_ELEMS = 0, MF_SCALAR = 1, MF_FAILED = 2 };
int mf_unary_enter(run_ctx &ctx, int32_t top, int32_t kind_error, bool own, mf_elems *e, int32_t *status);

// The one-operand frame in full: `real(v)` on every real element (the
// scalar in its record too), `cplx(re, im)` on every complex pair in place.
template <class Real, class Cplx>
int32_t mf_unary(run_ctx &ctx, int32_t top, int32_t kind_error, Real real, Cplx cplx) {
    mf_elems e;
    int32_t status;
    switch (mf_unary_enter(ctx, top, kind_error, true, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = real(ctx.stack[top].scalar);
        return top;
    case MF_FAILED:
        return status;
    }
    double *re = e.re;
    const uint64_t n = e.n;
    if (e.im == nullptr) {
        for (uint64_t k = 0; k < n; ++k)
            re[k] = real(re[k]);
    } else {
        double *im = e.im;
        for (uint64_t k = 0; k < n; ++k)
            cplx(re[k], im[k]);
    }
    return top;
}

// ---- Two-operand frame -----------------------------------------------------------

enum mf_form { MF_ARRAY_FORM, MF_MATRIX_FORM };

// The argument count (105) and, when both are scalars held in their
// records, MF_SCALAR; otherwise the operands brought to a common kind
// (references 105, the kind table's 165 and 520): MF_ELEMS, with *array
// set for the array path. Failures are raised into *status (MF_FAILED).
int mf_binary_enter(run_ctx &ctx, int32_t top, mf_form form, bool *array, int32_t *status);

// A complex operand reduced to real by the run's complex tolerance: 0, or
// ERR_COMPLEX_MATRIX_UNSUPPORTED.
int32_t mf_make_real(run_ctx &ctx, matdesc *v);

// How the two operands walk to their result: `pages` pages of R x C
// elements, walked as wr runs of wc (elementwise_conform hands two columns
// over as one run), each operand's cursor moving by its element step within
// a run and by its row step after it; pages follow each other at xpage and
// ypage elements.
struct mf_plan {
    bool array;
    uint64_t pages;
    int64_t rows, cols;
    int64_t wr, wc;
    int64_t xes, xrs, yes, yrs;
    uint64_t xpage, ypage;
    uint64_t count;          // result elements
    int64_t dims_n;          // result dimensions (arrays)
    const double *lead;      // leading dimensions, taken from x
    int64_t lead_n;
    bool whole_x_dims;       // the result has x's dimensions as they are
    const double *x_dims;
};

// The plan of the two operands (matrices, or arrays on the array path):
// 0, ERR_ARGS_NOT_CONFORMABLE, or -1 after elementwise_conform has reported
// 36 (raise 0). With `scalar_v`, a one-element one-dimensional y against an
// x of three or more dimensions pairs element by element.
int32_t mf_plan_of(run_ctx &ctx, const matdesc *x, const matdesc *y, bool scalar_v, mf_plan *p);

// Calls f(x index, y index, result index) in result order; f returns false
// to end the walk early.
template <class F>
inline void mf_walk(const mf_plan &p, F f) {
    uint64_t o = 0;
    for (uint64_t g = 0; g < p.pages; ++g) {
        int64_t xc = int64_t(g * p.xpage), yc = int64_t(g * p.ypage);
        for (int64_t i = 0; i < p.wr; ++i) {
            for (int64_t j = 0; j < p.wc; ++j) {
                if (!f(uint64_t(xc), uint64_t(yc), o))
                    return;
                ++o;
                xc += p.xes;
                yc += p.yes;
            }
            xc += p.xrs;
            yc += p.yrs;
        }
    }
}

// The result block: x's or y's when `reuse` allows and that operand is a
// temporary of the result's shape and element kind, else a new block with
// the result's dimension words filled in. Null when no memory.
double *mf_result_block(const mf_plan &p, matdesc *x, matdesc *y, bool cplx, bool reuse, uint64_t *words);

// x's entry takes the result block; the operands' old blocks are released
// (or detached when shared) unless they are the result's.
void mf_place(const mf_plan &p, matdesc *x, matdesc *y, double *block, uint64_t words, bool cplx);

// Frees a result block that is neither operand's.
void mf_drop_block(matdesc *x, matdesc *y, double *block);

// A two-operand built-in whose result is real: the frame with
// `kernel(a, b, &out)` on the real parts of every element pair (complex
// operands first reduced to real when `make_real`, else read by their real
// parts). The kernel returns 0, an error number that ends the call, or -1
// to end the run without a report (a stop request). `check(x, y)` sees the
// operands' elements once they conform, before any element is computed or
// a result block taken, and returns 0 or an error number that ends the call.
template <class K, class C>
int32_t mf_binary_real_checked(run_ctx &ctx, int32_t top, mf_form form, bool make_real, K kernel, C check) {
    bool array;
    int32_t status;
    const int entry = mf_binary_enter(ctx, top, form, &array, &status);
    if (entry == MF_FAILED)
        return status;
    matdesc *x = &ctx.stack[top - 1], *y = &ctx.stack[top];
    if (entry == MF_SCALAR) {
        const mf_elems xs{&x->scalar, nullptr, 1, 0}, ys{&y->scalar, nullptr, 1, 0};
        if (const int32_t err = check(xs, ys))
            return bi_fail(ctx, top, err);
        double out;
        if (const int32_t err = kernel(x->scalar, y->scalar, &out))
            return bi_fail(ctx, top, err < 0 ? 0 : err);
        x->scalar = out;
        return top - 1;
    }
    if (make_real) {
        for (matdesc *v : {x, y})
            if (const int32_t err = mf_make_real(ctx, v))
                return bi_fail(ctx, top, err);
    }
    mf_plan p;
    if (const int32_t err = mf_plan_of(ctx, x, y, false, &p))
        return bi_fail(ctx, top, err < 0 ? 0 : err);
    mf_elems xe, ye;
    mf_elements(x, &xe);
    mf_elements(y, &ye);
    if (const int32_t err = check(xe, ye))
        return bi_fail(ctx, top, err);
    uint64_t words;
    double *block = mf_result_block(p, x, y, false, true, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *out = block + (words - p.count);
    const double *xr = xe.re, *yr = ye.re;
    int32_t err = 0;
    mf_walk(p, [&](uint64_t xi, uint64_t yi, uint64_t o) {
        double v;
        if ((err = kernel(xr[xi], yr[yi], &v)) != 0)
            return false;
        out[o] = v;
        return true;
    });
    if (err != 0) {
        mf_drop_block(x, y, block);
        return bi_fail(ctx, top, err < 0 ? 0 : err);
    }
    mf_place(p, x, y, block, words, false);
    return top - 1;
}

template <class K>
int32_t mf_binary_real(run_ctx &ctx, int32_t top, mf_form form, bool make_real, K kernel) {
    return mf_binary_real_checked(ctx, top, form, make_real, kernel,
                                  [](const mf_elems &, const mf_elems &) -> int32_t { return 0; });
}

// The stop poll of long loops.
bool mf_stop_requested();
