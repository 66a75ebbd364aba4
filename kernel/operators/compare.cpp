// Numeric comparisons in their two dense result forms (one truth value for
// the whole operands, a 0/1 value of the expanded shape) and the binary dot
// logicals. They share the element-wise frame's shape decisions; only the
// element rules and the placement of the result are their own.
#include <cstring>

#include "kernel/workspace/workspace.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/frame.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_ops.h"

namespace {

using namespace arith_frame;

// The truth values of a pair of two missing elements, read at every call.
struct cmp_settings {
    double eq, ne;
};

cmp_settings settings_of(const workspace_state *ws) {
    if (ws == nullptr)
        return {1.0, 0.0};
    return {ws->missing_eq_result, ws->missing_ne_result};
}

// The missing tests and the equality of numbers are the relations' own
// (values.h); a real pair goes through relation_of_reals.

// Equality of everything but two missing real parts, which the callers
// settle first. The imaginary part of a real operand is +0.
inline bool equal_rest(double a, double ai, double c, double ci) {
    if (!relation_same_number(a, c))
        return false;
    return double_to_bits(ai) == double_to_bits(ci) || (relation_eq_missing(ai) && relation_eq_missing(ci)) ||
           (relation_is_zero(ai) && relation_is_zero(ci));
}

// Relations. `imag`: the rule reads imaginary parts; `strings`: a string of
// up to 8 characters takes part as one character element; `sparse`: sparse
// operands belong to the relation (the logicals refuse them).
struct rel_eq {
    static constexpr sparse_op sp = SPO_EQ;
    static constexpr bool imag = true, strings = true, sparse = true;
    static double pair(double a, double ai, double c, double ci, const cmp_settings &s) {
        if (relation_eq_missing(a) && relation_eq_missing(c))
            return s.eq;
        return equal_rest(a, ai, c, ci) ? 1.0 : 0.0;
    }
};
struct rel_ne {
    static constexpr sparse_op sp = SPO_NE;
    static constexpr bool imag = true, strings = true, sparse = true;
    static double pair(double a, double ai, double c, double ci, const cmp_settings &s) {
        if (relation_eq_missing(a) && relation_eq_missing(c))
            return s.ne;
        return equal_rest(a, ai, c, ci) ? 0.0 : 1.0;
    }
};
struct rel_lt {
    static constexpr sparse_op sp = SPO_LT;
    static constexpr bool imag = false, strings = false, sparse = true;
    static double pair(double a, double, double c, double, const cmp_settings &s) {
        return relation_of_reals<REL_LT>(a, c, s.eq, s.ne);
    }
};
struct rel_gt {
    static constexpr sparse_op sp = SPO_GT;
    static constexpr bool imag = false, strings = false, sparse = true;
    static double pair(double a, double, double c, double, const cmp_settings &s) {
        return relation_of_reals<REL_GT>(a, c, s.eq, s.ne);
    }
};
struct rel_le {
    static constexpr sparse_op sp = SPO_LE;
    static constexpr bool imag = false, strings = false, sparse = true;
    static double pair(double a, double, double c, double, const cmp_settings &s) {
        return relation_of_reals<REL_LE>(a, c, s.eq, s.ne);
    }
};
struct rel_ge {
    static constexpr sparse_op sp = SPO_GE;
    static constexpr bool imag = false, strings = false, sparse = true;
    static double pair(double a, double, double c, double, const cmp_settings &s) {
        return relation_of_reals<REL_GE>(a, c, s.eq, s.ne);
    }
};

// The logicals: an element is true when it is unequal to 0 (every NaN is).
struct rel_and {
    static constexpr bool imag = false, strings = false, sparse = false;
    static double pair(double a, double, double c, double, const cmp_settings &) {
        return a != 0.0 && c != 0.0 ? 1.0 : 0.0;
    }
};
struct rel_or {
    static constexpr bool imag = false, strings = false, sparse = false;
    static double pair(double a, double, double c, double, const cmp_settings &) {
        return a != 0.0 || c != 0.0 ? 1.0 : 0.0;
    }
};
struct rel_xor {
    static constexpr bool imag = false, strings = false, sparse = false;
    static double pair(double a, double, double c, double, const cmp_settings &) {
        return (a != 0.0) != (c != 0.0) ? 1.0 : 0.0;
    }
};
struct rel_eqv {
    static constexpr bool imag = false, strings = false, sparse = false;
    static double pair(double a, double, double c, double, const cmp_settings &) {
        return (a != 0.0) == (c != 0.0) ? 1.0 : 0.0;
    }
};

// ---- Kernels --------------------------------------------------------------
// One loop nest per complex combination, so real operands pay nothing for
// imaginary parts. Reduce: stop at the first pair that fails and report
// whether all held; otherwise write one result element per pair. Each pair
// is read before its result element is written, so the result may lie over
// an operand of the result's shape.

template <class Rel, bool LC, bool RC, bool Reduce>
bool cmp_walk(const walk &w, double *res, const double *L, const double *R, int64_t li, int64_t ri,
              const cmp_settings &s) {
    for (int64_t i = 0; i < w.rows; ++i) {
        const double *lp = L + i * w.lrow;
        const double *rp = R + i * w.rrow;
        // The reducing form has no result block: no row pointer into it.
        double *out = nullptr;
        if constexpr (!Reduce)
            out = res + i * w.cols;
        for (int64_t k = 0; k < w.cols; ++k) {
            const int64_t lk = w.ls * k, rk = w.rs * k;
            const double v = Rel::pair(lp[lk], LC ? lp[lk + li] : 0.0, rp[rk], RC ? rp[rk + ri] : 0.0, s);
            if constexpr (Reduce) {
                if (v == 0.0)
                    return false;
            } else {
                out[k] = v;
            }
        }
    }
    return true;
}

template <class Rel, bool Reduce>
bool cmp_run(const walk &w, double *res, const double *L, const double *R, int64_t li, int64_t ri,
             const cmp_settings &s) {
    if (!Rel::imag || (li == 0 && ri == 0))
        return cmp_walk<Rel, false, false, Reduce>(w, res, L, R, 0, 0, s);
    if (li != 0 && ri != 0)
        return cmp_walk<Rel, true, true, Reduce>(w, res, L, R, li, ri, s);
    if (li != 0)
        return cmp_walk<Rel, true, false, Reduce>(w, res, L, R, li, 0, s);
    return cmp_walk<Rel, false, true, Reduce>(w, res, L, R, 0, ri, s);
}

// ---- Dense path -----------------------------------------------------------

template <class Rel, bool Reduce>
int32_t cmp_dense(matdesc *left, matdesc *right, const cmp_settings &s) {
    dense_view l, r;
    shape_case sc;
    if (int32_t err = dense_pair(left, right, &l, &r, &sc))
        return err;
    const walk w = make_walk(sc, l.rows, l.cols, r.rows, r.cols);
    const int64_t li = Rel::imag && l.cplx ? l.n : 0, ri = Rel::imag && r.cplx ? r.n : 0;
    if constexpr (Reduce) {
        arith_result_scalar(left, right, cmp_run<Rel, true>(w, nullptr, l.data, r.data, li, ri, s) ? 1.0 : 0.0);
        return 0;
    }
    const int64_t rows = l.rows > r.rows ? l.rows : r.rows;
    const int64_t cols = l.cols > r.cols ? l.cols : r.cols;
    uint64_t words;
    if (!arith_word_count(rows, cols, 1, &words))
        return ERR_NO_MEMORY;
    double *res = dense_result_block(left, right, rows, cols, words);
    if (res == nullptr)
        return ERR_NO_MEMORY;
    cmp_run<Rel, false>(w, res, l.data, r.data, li, ri, s);
    place_result(left, right, res, words, rows, cols, false);
    left->flags &= ~MD_COMPLEX;
    return 0;
}

// ---- Array path -----------------------------------------------------------

template <class Rel, bool Reduce>
int32_t cmp_array(matdesc *left, matdesc *right, const cmp_settings &s) {
    nd_view l, r;
    int32_t err = nd_of(left, &l);
    if (err == 0)
        err = nd_of(right, &r);
    if (err)
        return err;
    const int64_t li = Rel::imag && l.cplx ? l.n : 0, ri = Rel::imag && r.cplx ? r.n : 0;
    if (l.one || r.one) {
        // Rule A: the one element against every element of the array.
        const nd_view &arr = l.one ? r : l;
        const walk w = l.one ? walk{1, arr.n, 0, 0, 0, 1} : walk{1, arr.n, 0, 0, 1, 0};
        if constexpr (Reduce) {
            arith_result_scalar(left, right, cmp_run<Rel, true>(w, nullptr, l.el, r.el, li, ri, s) ? 1.0 : 0.0);
            return 0;
        }
        if (single_real(arr) && !l.cplx && !r.cplx) {
            place_scalar(left, right, Rel::pair(l.el[0], 0.0, r.el[0], 0.0, s));
            return 0;
        }
        uint64_t words = uint64_t(arr.n) + uint64_t(arr.d);
        double *block = arith_alloc(words);
        if (block == nullptr)
            return ERR_NO_MEMORY;
        copy_words(block, l.one ? right->data : left->data, uint64_t(arr.d));
        cmp_run<Rel, false>(w, block + arr.d, l.el, r.el, li, ri, s);
        place_array(left, right, block, words, arr.d, false);
        left->cols = 1;
        return 0;
    }
    nd_plan p;
    if ((err = plan_arrays(l, r, &p)))
        return err;
    const walk w = p.whole ? walk{1, l.n, 0, 0, 1, 1} : make_walk(p.sc, p.lr, p.lc, p.rr, p.rc);
    const int64_t planes = p.whole ? 1 : p.planes;
    const int64_t lp = p.lr * p.lc, rp = p.rr * p.rc;
    uint64_t plane_n;
    if (!arith_word_count(p.res_rows, p.res_cols, 1, &plane_n))
        return ERR_NO_MEMORY;
    if constexpr (Reduce) {
        bool all = true;
        for (int64_t k = 0; all && k < planes; ++k)
            all = cmp_run<Rel, true>(w, nullptr, l.el + k * lp, r.el + k * rp, li, ri, s);
        arith_result_scalar(left, right, all ? 1.0 : 0.0);
        return 0;
    }
    const int64_t d = l.d > r.d ? l.d : r.d;
    uint64_t words;
    double *block = nd_result_block(l, p, d, plane_n, 1, &words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const int64_t step = p.whole ? 0 : int64_t(plane_n);
    for (int64_t k = 0; k < planes; ++k)
        cmp_run<Rel, false>(w, block + d + k * step, l.el + k * lp, r.el + k * rp, li, ri, s);
    place_array(left, right, block, words, d, false);
    left->cols = 1;
    return 0;
}

// ---- Operand classification -----------------------------------------------

// A string where the relation takes one: at most 8 characters, then its 1x1
// character element.
template <class Rel>
int32_t string_operand(matdesc *v) {
    if (!Rel::strings || v->cols > 9)
        return ERR_TYPE_MISMATCH;
    return short_string_to_matrix(v);
}

template <class Rel, bool Reduce>
int32_t relate(matdesc *left, matdesc *right, workspace_state *ws) {
    const cmp_settings s = settings_of(ws);
    if (md_type(left->flags) == TYPE_SCALAR && md_type(right->flags) == TYPE_SCALAR) {
        left->scalar = Rel::pair(left->scalar, 0.0, right->scalar, 0.0, s);
        return 0;
    }
    return route_pair(
        left, right, Rel::sparse, string_operand<Rel>, [&] { return cmp_array<Rel, Reduce>(left, right, s); },
        [&] { return cmp_dense<Rel, Reduce>(left, right, s); },
        [&] {
            if constexpr (Rel::sparse)
                return sparse_elementwise(Rel::sp, Reduce ? SPF_TRUTH : SPF_DOT, left, right);
            else
                return int32_t(ERR_TYPE_MISMATCH);
        });
}

}  // namespace

int32_t op_eq(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_eq, true>(l, r, ws); }
int32_t op_ne(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_ne, true>(l, r, ws); }
int32_t op_lt(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_lt, true>(l, r, ws); }
int32_t op_le(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_le, true>(l, r, ws); }
int32_t op_gt(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_gt, true>(l, r, ws); }
int32_t op_ge(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_ge, true>(l, r, ws); }

int32_t op_dot_eq(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_eq, false>(l, r, ws); }
int32_t op_dot_ne(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_ne, false>(l, r, ws); }
int32_t op_dot_lt(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_lt, false>(l, r, ws); }
int32_t op_dot_le(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_le, false>(l, r, ws); }
int32_t op_dot_gt(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_gt, false>(l, r, ws); }
int32_t op_dot_ge(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_ge, false>(l, r, ws); }

int32_t op_dot_and(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_and, false>(l, r, ws); }
int32_t op_dot_or(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_or, false>(l, r, ws); }
int32_t op_dot_xor(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_xor, false>(l, r, ws); }
int32_t op_dot_eqv(matdesc *l, matdesc *r, workspace_state *ws) { return relate<rel_eqv, false>(l, r, ws); }
