// The element-wise frame: operand classification, the seven shape cases,
// result placement and the N-dimensional array path, shared by "+", "-",
// ".*", "./", maxv and minv. Each operator is a rule type; the kernels are
// one template per shape walk and complex combination.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/frame.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_ops.h"
#include "kernel/platform/platform.h"

namespace {

using namespace arith_frame;

// ---- Element rules --------------------------------------------------------
// rr: both real; cc: both complex; cl: left complex only; cr: right complex
// only. Every input is read before anything is stored, so a kernel may
// write over an operand's block.

// -0.0 - x: the negation of every number, a NaN passed unchanged. Written
// out because the compiler folds the subtraction into a plain sign flip.
inline double zero_minus(double x) { return std::isnan(x) ? x : -x; }

struct rule_add {
    static constexpr sparse_op sparse = SPO_ADD;
    static constexpr bool strings = true;
    static constexpr bool inplace_complex = true;
    static double rr(double a, double c) { return a + c; }
    static void cc(double a, double b, double c, double d, double &re, double &im) { re = a + c; im = b + d; }
    static void cl(double a, double b, double c, double &re, double &im) { re = a + c; im = b; }
    static void cr(double a, double c, double d, double &re, double &im) { re = a + c; im = d; }
};

struct rule_sub {
    static constexpr sparse_op sparse = SPO_SUB;
    static constexpr bool strings = false;
    static constexpr bool inplace_complex = true;
    static double rr(double a, double c) { return a - c; }
    static void cc(double a, double b, double c, double d, double &re, double &im) { re = a - c; im = b - d; }
    static void cl(double a, double b, double c, double &re, double &im) { re = a - c; im = b; }
    // zero_minus gives -0.0 for a d of 0.0, where 0.0 - d would give +0.0.
    static void cr(double a, double c, double d, double &re, double &im) { re = a - c; im = zero_minus(d); }
};

struct rule_mul {
    static constexpr sparse_op sparse = SPO_MUL;
    static constexpr bool strings = true;
    static constexpr bool inplace_complex = true;
    static double rr(double a, double c) { return a * c; }
    // (1+2i) * (3+4i): re = 3 - 8 = -5 and im = 4 + 6 = 10.
    static void cc(double a, double b, double c, double d, double &re, double &im) {
        re = a * c - b * d;
        im = a * d + b * c;
    }
    // The real factor multiplies each part directly. Going through cc with d = 0 would turn an
    // infinite b into a NaN real part by way of b * 0.
    static void cl(double a, double b, double c, double &re, double &im) { re = a * c; im = b * c; }
    static void cr(double a, double c, double d, double &re, double &im) { re = a * c; im = a * d; }
};

struct rule_div {
    static constexpr sparse_op sparse = SPO_DIV;
    static constexpr bool strings = false;
    static constexpr bool inplace_complex = true;
    static double rr(double a, double c) { return a / c; }
    // Multiplies by the conjugate of the divisor and divides by its squared magnitude: (1+2i) /
    // (3+4i) has den = 25, re = 11/25 = 0.44 and im = 2/25 = 0.08.
    static void cc(double a, double b, double c, double d, double &re, double &im) {
        const double den = c * c + d * d;
        re = (c * a + d * b) / den;
        im = (c * b - d * a) / den;
    }
    static void cl(double a, double b, double c, double &re, double &im) {
        const double den = c * c;
        re = (c * a) / den;
        im = (c * b) / den;
    }
    static void cr(double a, double c, double d, double &re, double &im) {
        const double den = c * c + d * d;
        re = (c * a) / den;
        im = zero_minus(d * a) / den;
    }
};

// maxv and minv: a missing element gives way to the other one; complex
// elements compare by magnitude and are taken whole.
template <bool Max>
struct rule_pick {
    static constexpr sparse_op sparse = Max ? SPO_MAX : SPO_MIN;
    static constexpr bool strings = false;
    // Read by array_one_element, which then gives a complex temporary array a new result block
    // instead of writing over it.
    static constexpr bool inplace_complex = false;
    // Strict in both directions, so equal elements or magnitudes fall to the right operand.
    static bool left_wins(double ml, double mr) { return Max ? ml > mr : ml < mr; }
    // When both elements are missing the first test returns c, so the result is missing too. Real
    // pairs compare by signed value: maxv of -6 and 2 is 2, although in a complex pair -6 would
    // count as 6.
    static double rr(double a, double c) {
        if (arith_is_missing(a))
            return c;
        if (arith_is_missing(c))
            return a;
        return left_wins(a, c) ? a : c;
    }
    static void take(bool left, double a, double b, double c, double d, double &re, double &im) {
        re = left ? a : c;
        im = left ? b : d;
    }
    // ml and mr are the magnitudes. Whether an element is missing is judged by its real part
    // alone, before the magnitudes are compared.
    static void pick(double a, double b, double ml, double c, double d, double mr, double &re, double &im) {
        if (arith_is_missing(a))
            return take(false, a, b, c, d, re, im);
        if (arith_is_missing(c))
            return take(true, a, b, c, d, re, im);
        take(left_wins(ml, mr), a, b, c, d, re, im);
    }
    static void cc(double a, double b, double c, double d, double &re, double &im) {
        pick(a, b, pythag(a, b), c, d, pythag(c, d), re, im);
    }
    // The real operand joins with imaginary part 0 and its absolute value as magnitude: maxv of
    // 3+4i and -6 compares 5 with 6 and yields -6+0i.
    static void cl(double a, double b, double c, double &re, double &im) {
        pick(a, b, pythag(a, b), c, 0.0, std::fabs(c), re, im);
    }
    static void cr(double a, double c, double d, double &re, double &im) {
        pick(a, 0.0, std::fabs(a), c, d, pythag(c, d), re, im);
    }
};

// ---- Kernels --------------------------------------------------------------
// One run of n result elements; LS and RS are the operands' element steps
// (0 repeats one element along the run). li, ri, ro are the distances from
// a real part to its imaginary part (0 for a real operand).

template <class Op, int LS, int RS>
void run_real(double *res, const double *L, const double *R, int64_t n) {
    int64_t k = 0;
    // Groups of four, then a tail: n = 10 handles k = 0 to 7 here and 8 and 9 below. The four
    // values are computed before the first store, so when res is also an operand's block no store
    // changes an input of its own group.
    for (; k + 4 <= n; k += 4) {
        const double r0 = Op::rr(L[LS * k], R[RS * k]);
        const double r1 = Op::rr(L[LS * (k + 1)], R[RS * (k + 1)]);
        const double r2 = Op::rr(L[LS * (k + 2)], R[RS * (k + 2)]);
        const double r3 = Op::rr(L[LS * (k + 3)], R[RS * (k + 3)]);
        res[k] = r0;
        res[k + 1] = r1;
        res[k + 2] = r2;
        res[k + 3] = r3;
    }
    for (; k < n; ++k)
        res[k] = Op::rr(L[LS * k], R[RS * k]);
}

// The imaginary part of result k lies ro doubles after its real part. re and im are locals, so
// both are finished before either store when res is also L or R.
template <class Op, int LS, int RS>
void run_cc(double *res, const double *L, const double *R, int64_t n, int64_t li, int64_t ri, int64_t ro) {
    for (int64_t k = 0; k < n; ++k) {
        double re, im;
        Op::cc(L[LS * k], L[LS * k + li], R[RS * k], R[RS * k + ri], re, im);
        res[k] = re;
        res[k + ro] = im;
    }
}

template <class Op, int LS, int RS>
void run_cl(double *res, const double *L, const double *R, int64_t n, int64_t li, int64_t ro) {
    for (int64_t k = 0; k < n; ++k) {
        double re, im;
        Op::cl(L[LS * k], L[LS * k + li], R[RS * k], re, im);
        res[k] = re;
        res[k + ro] = im;
    }
}

template <class Op, int LS, int RS>
void run_cr(double *res, const double *L, const double *R, int64_t n, int64_t ri, int64_t ro) {
    for (int64_t k = 0; k < n; ++k) {
        double re, im;
        Op::cr(L[LS * k], R[RS * k], R[RS * k + ri], re, im);
        res[k] = re;
        res[k + ro] = im;
    }
}

// The distances double as type flags: a nonzero li or ri marks a complex operand. The choice is
// made once per run, outside the element loop.
template <class Op, int LS, int RS>
void run_any(double *res, const double *L, const double *R, int64_t n, int64_t li, int64_t ri, int64_t ro) {
    if (li == 0 && ri == 0)
        run_real<Op, LS, RS>(res, L, R, n);
    else if (li != 0 && ri != 0)
        run_cc<Op, LS, RS>(res, L, R, n, li, ri, ro);
    else if (li != 0)
        run_cl<Op, LS, RS>(res, L, R, n, li, ro);
    else
        run_cr<Op, LS, RS>(res, L, R, n, ri, ro);
}

// A 3x2 matrix with a 3x1 column has three runs of two: run 1 starts at res + 2, L + 2 and R + 1
// and repeats that one R element. li, ri and ro span whole operands, so they hold for every row.
template <class Op>
void run_walk(const walk &w, double *res, const double *L, const double *R, int64_t li, int64_t ri, int64_t ro) {
    for (int64_t i = 0; i < w.rows; ++i) {
        double *out = res + i * w.cols;
        const double *lp = L + i * w.lrow;
        const double *rp = R + i * w.rrow;
        // Turns the run-time steps into template constants, so the kernel loops have fixed
        // strides. No walk that has runs sets both steps to 0, so the last branch can take the
        // left step as 1.
        if (w.ls && w.rs)
            run_any<Op, 1, 1>(out, lp, rp, w.cols, li, ri, ro);
        else if (w.rs)
            run_any<Op, 0, 1>(out, lp, rp, w.cols, li, ri, ro);
        else
            run_any<Op, 1, 0>(out, lp, rp, w.cols, li, ri, ro);
    }
}

// ---- Operands -------------------------------------------------------------

template <class Op>
int32_t dense_path(matdesc *left, matdesc *right) {
    dense_view l, r;
    shape_case sc;
    if (int32_t err = dense_pair(left, right, &l, &r, &sc))
        return err;
    const int64_t rows = l.rows > r.rows ? l.rows : r.rows;
    const int64_t cols = l.cols > r.cols ? l.cols : r.cols;
    const bool cplx = l.cplx || r.cplx;
    uint64_t words;
    if (!arith_word_count(rows, cols, cplx ? 2 : 1, &words))
        return ERR_NO_MEMORY;
    // This may be an operand's own block. Such an operand has the result's exact shape, so the
    // walk visits it in step with res and reads each element before its place is written. An
    // operand spread over a larger result differs in shape and is not chosen.
    double *res = dense_result_block(left, right, rows, cols, words);
    if (res == nullptr)
        return ERR_NO_MEMORY;
    const walk w = make_walk(sc, l.rows, l.cols, r.rows, r.cols);
    // Must come before place_result, which releases operand blocks that l.data and r.data still
    // point into.
    run_walk<Op>(w, res, l.data, r.data, l.cplx ? l.n : 0, r.cplx ? r.n : 0, cplx ? rows * cols : 0);
    place_result(left, right, res, words, rows, cols, cplx);
    return 0;
}

// ---- N-dimensional array path ---------------------------------------------

// Rule A: a one-element operand (a scalar held in the record or a 1x1
// matrix) with an array.
template <class Op>
int32_t array_one_element(matdesc *left, matdesc *right, const nd_view &l, const nd_view &r) {
    const bool left_one = l.one;
    const nd_view &arr = left_one ? r : l;
    const matdesc *arr_rec = left_one ? right : left;
    const bool one_is_scalar = md_type((left_one ? left : right)->flags) == TYPE_SCALAR;
    // A one-dimensional real array of length 1 collapses to a scalar: size 1 holding 5, plus 2,
    // leaves a scalar 7 in the left record. Op::rr is evaluated before place_scalar releases the
    // operands.
    if (single_real(arr) && !l.cplx && !r.cplx) {
        place_scalar(left, right, Op::rr(l.el[0], r.el[0]));
        return 0;
    }
    const bool cplx = l.cplx || r.cplx;
    uint64_t words;
    // The sizes take arr.d words in front of the elements. Unsigned addition wraps, so a sum
    // smaller than words means overflow.
    if (!arith_word_count(1, arr.n, cplx ? 2 : 1, &words) || words + uint64_t(arr.d) < words)
        return ERR_NO_MEMORY;
    words += uint64_t(arr.d);
    // The array's own block is written over when it is a temporary met by a
    // scalar held in the record (same size by construction).
    const bool in_place = one_is_scalar && md_state(arr_rec->flags) == STATE_TEMP &&
                          (Op::inplace_complex || !arr.cplx);
    double *block = in_place ? arr_rec->data : arith_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    if (!in_place)
        copy_words(block, arr_rec->data, uint64_t(arr.d));
    double *res = block + arr.d;
    const int64_t ro = cplx ? arr.n : 0;
    const walk w = left_one ? walk{1, arr.n, 0, 0, 0, 1} : walk{1, arr.n, 0, 0, 1, 0};
    run_walk<Op>(w, res, l.el, r.el, l.cplx ? l.n : 0, r.cplx ? r.n : 0, ro);
    if (left_one) {
        arith_release(left);
        if (in_place) {
            // The left record takes over this block, so the right one has to give it up; otherwise
            // two records would own it and both could release it.
            matdesc *rv = right;
            rv->data = nullptr;
            rv->flags = md_with_state(rv->flags, STATE_NONE);
        } else {
            arith_release(right);
        }
        // The left record was a scalar or a 1x1 matrix, so its flags are built afresh. For an
        // array, rows holds the number of dimensions.
        left->flags = TYPE_ARRAY | (cplx ? MD_COMPLEX : 0u);
        left->rows = arr.d;
    } else {
        // When working in place the left block is the result itself and must not be released.
        if (!in_place)
            arith_release(left);
        arith_release(right);
        left->flags = (md_with_state(left->flags, STATE_TEMP) & ~MD_EMPTY) | (cplx ? MD_COMPLEX : 0u);
    }
    left->data = block;
    left->words = words;
    return 0;
}

// Both views and the shape plan are settled before any allocation, so a refused pair leaves both
// records unchanged. The left operand is checked first, and its error is the one returned.
template <class Op>
int32_t array_path(matdesc *left, matdesc *right) {
    nd_view l, r;
    int32_t err = nd_of(left, &l);
    if (err == 0)
        err = nd_of(right, &r);
    if (err)
        return err;
    // A single element combines with any number of dimensions, so it bypasses plan_arrays, which
    // would refuse one dimension against three.
    if (l.one || r.one)
        return array_one_element<Op>(left, right, l, r);
    nd_plan p;
    if ((err = plan_arrays(l, r, &p)))
        return err;
    const int64_t d = l.d > r.d ? l.d : r.d;
    const bool cplx = l.cplx || r.cplx;
    uint64_t plane_n, words;
    if (!arith_word_count(p.res_rows, p.res_cols, 1, &plane_n))
        return ERR_NO_MEMORY;
    double *block = nd_result_block(l, p, d, plane_n, cplx ? 2 : 1, &words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const uint64_t n = plane_n * uint64_t(p.planes);
    double *res = block + d;
    // The distances cover the whole operand, since the real parts of all planes come before the
    // first imaginary part.
    const int64_t li = l.cplx ? l.n : 0, ri = r.cplx ? r.n : 0, ro = cplx ? int64_t(n) : 0;
    if (p.whole) {
        run_walk<Op>(walk{1, int64_t(n), 0, 0, 1, 1}, res, l.el, r.el, li, ri, ro);
    } else {
        const walk w = make_walk(p.sc, p.lr, p.lc, p.rr, p.rc);
        const int64_t lp = p.lr * p.lc, rp = p.rr * p.rc;
        // Sizes 2x3x4 with 2x1x4 make 2 planes. Plane 1 starts 12 elements into l and the result
        // but 4 into r, whose row is applied to each of the plane's 3 rows.
        for (int64_t k = 0; k < p.planes; ++k)
            run_walk<Op>(w, res + k * int64_t(plane_n), l.el + k * lp, r.el + k * rp, li, ri, ro);
    }
    place_array(left, right, block, words, d, cplx);
    return 0;
}

// ---- Handlers -------------------------------------------------------------

// A string operand where the operator takes one becomes its 1x1 character
// element; elsewhere it is a type mismatch.
template <class Op>
int32_t string_operand(matdesc *v) {
    if (!Op::strings)
        return ERR_TYPE_MISMATCH;
    return short_string_to_matrix(v);
}

template <class Op>
int32_t elementwise(matdesc *left, matdesc *right) {
    // Two scalars need no block: the result overwrites the left value and the right record is left
    // as it is.
    if (md_type(left->flags) == TYPE_SCALAR && md_type(right->flags) == TYPE_SCALAR) {
        left->scalar = Op::rr(left->scalar, right->scalar);
        return 0;
    }
    return route_pair(
        left, right, true, string_operand<Op>, [&] { return array_path<Op>(left, right); },
        [&] { return dense_path<Op>(left, right); },
        [&] { return sparse_elementwise(Op::sparse, SPF_ARITH, left, right); });
}

template <bool Max>
int32_t pick_handler(run_ctx &ctx, int32_t top) {
    using Op = rule_pick<Max>;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // The right operand is on top and the left one below it. The result replaces the left, so
    // success returns the lowered top: 5 becomes 4.
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    const int32_t err = elementwise<Op>(left, right);
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

}  // namespace

int32_t op_add(matdesc *left, matdesc *right, workspace_state *) { return elementwise<rule_add>(left, right); }
int32_t op_sub(matdesc *left, matdesc *right, workspace_state *) { return elementwise<rule_sub>(left, right); }
int32_t op_elem_mul(matdesc *left, matdesc *right, workspace_state *) {
    return elementwise<rule_mul>(left, right);
}
int32_t op_elem_div(matdesc *left, matdesc *right, workspace_state *) {
    return elementwise<rule_div>(left, right);
}

// These skip route_pair, so scalars and matrices also follow the array rules: two 2x2 matrices
// give an array. nd_of refuses strings and sparse matrices.
int32_t op_add_array(matdesc *left, matdesc *right) { return array_path<rule_add>(left, right); }
int32_t op_sub_array(matdesc *left, matdesc *right) { return array_path<rule_sub>(left, right); }
int32_t op_elem_mul_array(matdesc *left, matdesc *right) { return array_path<rule_mul>(left, right); }
int32_t op_elem_div_array(matdesc *left, matdesc *right) { return array_path<rule_div>(left, right); }

int32_t intr_maxv(run_ctx &ctx, int32_t top) { return pick_handler<true>(ctx, top); }
int32_t intr_minv(run_ctx &ctx, int32_t top) { return pick_handler<false>(ctx, top); }
