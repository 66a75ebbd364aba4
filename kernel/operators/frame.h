// The shared frame of the element-wise operators: shape classification, the
// seven shape cases and their walks, dense and array operand views, the array
// path's shape plan and the placement of results. Arithmetic, comparisons
// and the dot logicals all decide shapes here, so they agree on every error.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kernel/operators/arith_internal.h"

namespace arith_frame {

// ---- Shape cases ----------------------------------------------------------

enum shape_case { SC_SAME, SC_SCALAR_LEFT, SC_SCALAR_RIGHT, SC_MAT_VEC, SC_VEC_MAT, SC_COL_ROW, SC_ROW_COL };

// How a shape case walks its result: `rows` runs of `cols` elements; each
// operand's pointer moves by its row step between runs and by its element
// step (0 or 1) within one.
struct walk {
    int64_t rows, cols;
    int64_t lrow, rrow;
    int ls, rs;
};

inline walk make_walk(shape_case sc, int64_t lr, int64_t lc, int64_t rr, int64_t rc) {
    switch (sc) {
    case SC_SAME:
        return {1, lr * lc, 0, 0, 1, 1};
    case SC_SCALAR_LEFT:
        return {1, rr * rc, 0, 0, 0, 1};
    case SC_SCALAR_RIGHT:
        return {1, lr * lc, 0, 0, 1, 0};
    case SC_MAT_VEC:
        return rr == 1 ? walk{lr, lc, lc, 0, 1, 1} : walk{lr, lc, lc, 1, 1, 0};
    case SC_VEC_MAT:
        return lr == 1 ? walk{rr, rc, 0, rc, 1, 1} : walk{rr, rc, 1, rc, 0, 1};
    case SC_COL_ROW:
        return {lr, rc, 1, 0, 0, 1};
    case SC_ROW_COL:
        return {rr, lc, 0, 1, 1, 0};
    }
    return {0, 0, 0, 0, 0, 0};
}

enum shape_class { SH_ONE, SH_VECTOR, SH_MATRIX };

inline shape_class classify(int64_t rows, int64_t cols) {
    if (rows == 1 && cols == 1)
        return SH_ONE;
    if (rows == 1 || cols == 1)
        return SH_VECTOR;
    return SH_MATRIX;
}

// The shape-case decision of the dense path: the case, the result shape, or
// the error (ERR_NOT_CONFORMABLE against a matrix, ERR_ARGS_NOT_CONFORMABLE
// between two vectors).
inline int32_t dense_shape_case(int64_t lr, int64_t lc, int64_t rr, int64_t rc, shape_case *sc) {
    const shape_class l = classify(lr, lc), r = classify(rr, rc);
    if (l == SH_ONE) {
        *sc = SC_SCALAR_LEFT;
    } else if (r == SH_ONE) {
        *sc = SC_SCALAR_RIGHT;
    } else if (l == SH_VECTOR && r == SH_VECTOR) {
        if (lr == rr && lc == rc)
            *sc = SC_SAME;
        else if (lr == 1 && rc == 1)
            *sc = SC_ROW_COL;
        else if (lc == 1 && rr == 1)
            *sc = SC_COL_ROW;
        else
            return ERR_ARGS_NOT_CONFORMABLE;
    } else if (l == SH_VECTOR || r == SH_VECTOR) {
        if (lr != rr && lc != rc)
            return ERR_NOT_CONFORMABLE;
        *sc = l == SH_VECTOR ? SC_VEC_MAT : SC_MAT_VEC;
    } else {
        if (lr != rr || lc != rc)
            return ERR_NOT_CONFORMABLE;
        *sc = SC_SAME;
    }
    return 0;
}

// A dense operand: a scalar held in the record or a matrix.
struct dense_view {
    const double *data;
    int64_t rows, cols, n;
    bool cplx;
};

inline int32_t dense_of(matdesc *v, dense_view *out) {
    if (md_type(v->flags) == TYPE_SCALAR) {
        *out = {&v->scalar, 1, 1, 1, false};
        return 0;
    }
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    uint64_t words;
    if (v->rows < 1 || v->cols < 1 || v->data == nullptr ||
        !arith_word_count(v->rows, v->cols, cplx ? 2 : 1, &words) || words > v->words)
        return ERR_TYPE_MISMATCH;
    *out = {v->data, v->rows, v->cols, v->rows * v->cols, cplx};
    return 0;
}

// Views of both dense operands and the shape case that combines them: the
// start of every dense element-wise path. 0 or an error number.
inline int32_t dense_pair(matdesc *left, matdesc *right, dense_view *l, dense_view *r, shape_case *sc) {
    int32_t err = dense_of(left, l);
    if (err == 0)
        err = dense_of(right, r);
    if (err == 0)
        err = dense_shape_case(l->rows, l->cols, r->rows, r->cols, sc);
    return err;
}

// Writes the result into the left record. The empty flag never survives: a
// computed result is an ordinary value of the result's shape.
inline void place_result(matdesc *left, matdesc *right, double *res, uint64_t words, int64_t rows, int64_t cols,
                  bool cplx) {
    uint32_t flags;
    if (md_type(left->flags) == TYPE_SCALAR) {
        flags = TYPE_MATRIX;
    } else {
        if (left->data != res)
            arith_release(left);
        flags = md_with_state(left->flags, STATE_TEMP) & ~MD_EMPTY;
    }
    if (cplx)
        flags |= MD_COMPLEX;
    if (right->data == res && md_type(right->flags) != TYPE_SCALAR) {
        // The right operand's block was taken over.
        right->data = nullptr;
        right->flags = md_with_state(right->flags, STATE_NONE);
    } else {
        arith_release(right);
    }
    left->flags = flags;
    left->data = res;
    left->words = words;
    left->rows = rows;
    left->cols = cols;
}

// A temporary operand whose block has exactly the result's shape and size
// is written over: no new block, no fresh pages per operation.
inline bool reusable(const matdesc *v, int64_t rows, int64_t cols, uint64_t words) {
    return md_type(v->flags) == TYPE_MATRIX && arith_owns_block(v) && v->rows == rows && v->cols == cols &&
           v->words == words;
}

// The dense path's result block: a reusable operand's, else a new one; null
// when none can be had.
inline double *dense_result_block(matdesc *left, matdesc *right, int64_t rows, int64_t cols, uint64_t words) {
    if (reusable(left, rows, cols, words))
        return left->data;
    if (reusable(right, rows, cols, words))
        return right->data;
    return arith_alloc(words);
}

// An operand as the array path sees it: d dimension sizes (as doubles),
// then n elements, their imaginary parts n further on when complex.
struct nd_view {
    int64_t d;
    const double *dims;
    double own[2];  // the sizes of a matrix seen as an array
    const double *el;
    int64_t n;
    bool cplx;
    bool one;  // a scalar held in the record or a 1x1 matrix
    double size(int64_t k) const { return dims ? dims[k] : own[k]; }
    int64_t isize(int64_t k) const { return int64_t(size(k)); }
};

inline int32_t nd_of(matdesc *v, nd_view *out) {
    *out = {};
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        out->d = 1;
        out->own[0] = 1.0;
        out->el = &v->scalar;
        out->n = 1;
        out->one = true;
        return 0;
    case TYPE_MATRIX: {
        dense_view m;
        if (int32_t err = dense_of(v, &m))
            return err;
        out->el = m.data;
        out->n = m.n;
        out->cplx = m.cplx;
        out->one = m.n == 1;
        if (m.rows == 1) {
            out->d = 1;
            out->own[0] = double(m.cols);
        } else {
            out->d = 2;
            out->own[0] = double(m.rows);
            out->own[1] = double(m.cols);
        }
        return 0;
    }
    case TYPE_ARRAY: {
        // Sizes and counts come from the block: check them before use.
        const int64_t d = v->rows;
        if (d < 1 || v->data == nullptr || uint64_t(d) > v->words)
            return ERR_TYPE_MISMATCH;
        uint64_t n = 1;
        for (int64_t k = 0; k < d; ++k) {
            const double s = v->data[k];
            if (!(s >= 0.0 && s < 9.2e18) || __builtin_mul_overflow(n, uint64_t(s), &n))
                return ERR_TYPE_MISMATCH;
        }
        const bool cplx = (v->flags & MD_COMPLEX) != 0;
        uint64_t need;
        if (__builtin_mul_overflow(n, uint64_t(cplx ? 2 : 1), &need) ||
            __builtin_add_overflow(need, uint64_t(d), &need) || need > v->words)
            return ERR_TYPE_MISMATCH;
        out->d = d;
        out->dims = v->data;
        out->el = v->data + d;
        out->n = int64_t(n);
        out->cplx = cplx;
        return 0;
    }
    default:
        return ERR_TYPE_MISMATCH;
    }
}

inline bool single_real(const nd_view &a) { return !a.cplx && a.d == 1 && a.size(0) == 1.0; }

// The left record becomes a scalar held in the record.
inline void place_scalar(matdesc *left, matdesc *right, double value) {
    arith_release(left);
    arith_release(right);
    left->flags = (left->flags & ~(MD_TYPE_MASK | MD_STATE_MASK | MD_COMPLEX | MD_EMPTY)) | FLAGS_STACK_SCALAR;
    left->scalar = value;
    left->data = nullptr;
    left->words = 0;
    left->rows = left->cols = 1;
}

// The array path's shape decision: how the operands' planes combine (a walk
// per plane), the plane count and the result's sizes. A scalar or a row
// vector counts as one dimension, any other matrix as two (nd_of). Every
// refusal is ERR_ARGS_NOT_CONFORMABLE.
struct nd_plan {
    shape_case sc;
    int64_t lr, lc, rr, rc;  // plane shapes handed to the walk
    int64_t planes;
    int64_t res_rows, res_cols;
    bool whole;  // one kernel call over all planes
};

inline int32_t plan_arrays(const nd_view &l, const nd_view &r, nd_plan *p) {
    *p = {};
    p->planes = 1;
    // Two one-dimensional operands: equal lengths pair element by element and
    // a length-1 operand spreads over the other; other lengths are refused.
    if (l.d == 1 && r.d == 1) {
        const int64_t a = l.isize(0), b = r.isize(0);
        p->lr = p->rr = p->res_rows = 1;
        p->lc = a;
        p->rc = b;
        if (l.size(0) == r.size(0))
            p->sc = SC_SAME;
        else if (a == 1)
            p->sc = SC_SCALAR_LEFT;
        else if (b == 1)
            p->sc = SC_SCALAR_RIGHT;
        else
            return ERR_ARGS_NOT_CONFORMABLE;
        p->res_cols = p->sc == SC_SCALAR_LEFT ? b : a;
        return 0;
    }
    // A matrix (g x c) against a one-dimensional operand of length q: a
    // single element spreads over the matrix, a column (c == 1) against the
    // row makes a g x q table, a row as wide as the matrix applies to each of
    // its rows; other widths are refused.
    if (l.d == 2 && r.d == 1) {
        const int64_t g = l.isize(0), c = l.isize(1), q = r.isize(0);
        p->lr = g;
        p->lc = c;
        p->rr = 1;
        p->rc = q;
        p->res_rows = g;
        if (q == 1) {
            p->sc = SC_SCALAR_RIGHT;
            p->res_cols = c;
        } else if (c == 1) {
            p->sc = SC_COL_ROW;
            p->res_cols = q;
        } else if (q == c) {
            p->sc = SC_MAT_VEC;
            p->res_cols = c;
        } else {
            return ERR_ARGS_NOT_CONFORMABLE;
        }
        return 0;
    }
    // The mirror case: a one-dimensional operand of length a against a
    // matrix (g x h), the row applying to each of the matrix's rows.
    if (l.d == 1 && r.d == 2) {
        const int64_t a = l.isize(0), g = r.isize(0), h = r.isize(1);
        p->lr = 1;
        p->lc = a;
        p->rr = g;
        p->rc = h;
        p->res_rows = g;
        if (a == 1) {
            p->sc = SC_SCALAR_LEFT;
            p->res_cols = h;
        } else if (h == 1) {
            p->sc = SC_ROW_COL;
            p->res_cols = a;
        } else if (a == h) {
            p->sc = SC_VEC_MAT;
            p->res_cols = h;
        } else {
            return ERR_ARGS_NOT_CONFORMABLE;
        }
        return 0;
    }
    // Other differing dimension counts never conform.
    if (l.d != r.d)
        return ERR_ARGS_NOT_CONFORMABLE;
    // Equal dimension counts: every leading size must agree; the last two
    // dimensions then combine plane against plane as two matrices do (equal
    // planes in one call over all planes, a single element spreading, row
    // against column, a vector sharing a size with a matrix), and the result
    // plane takes the larger size of each.
    const int64_t d = l.d;
    for (int64_t k = 0; k + 2 < d; ++k) {
        if (l.size(k) != r.size(k))
            return ERR_ARGS_NOT_CONFORMABLE;
        p->planes *= l.isize(k);
    }
    const int64_t g = l.isize(d - 2), h = l.isize(d - 1), lr = r.isize(d - 2), o = r.isize(d - 1);
    p->lr = g;
    p->lc = h;
    p->rr = lr;
    p->rc = o;
    const shape_class lcls = classify(g, h), rcls = classify(lr, o);
    if (g == lr && h == o) {
        p->sc = SC_SAME;
        p->whole = true;
    } else if (lcls == SH_ONE) {
        p->sc = SC_SCALAR_LEFT;
    } else if (rcls == SH_ONE) {
        p->sc = SC_SCALAR_RIGHT;
    } else if (lcls == SH_VECTOR && rcls == SH_VECTOR) {
        if (g == 1 && o == 1)
            p->sc = SC_ROW_COL;
        else if (h == 1 && lr == 1)
            p->sc = SC_COL_ROW;
        else
            return ERR_ARGS_NOT_CONFORMABLE;
    } else if (lcls == SH_VECTOR && rcls == SH_MATRIX) {
        if (g != lr && h != o)
            return ERR_ARGS_NOT_CONFORMABLE;
        p->sc = SC_VEC_MAT;
    } else if (lcls == SH_MATRIX && rcls == SH_VECTOR) {
        if (g != lr && h != o)
            return ERR_ARGS_NOT_CONFORMABLE;
        p->sc = SC_MAT_VEC;
    } else {
        return ERR_ARGS_NOT_CONFORMABLE;
    }
    p->res_rows = g > lr ? g : lr;
    p->res_cols = h > o ? h : o;
    return 0;
}

// The array path's result block: d sizes (the left operand's leading ones,
// then the result plane's), then the planes of plane_n elements, each of
// `width` words. Null when the size overflows or no block can be had.
inline double *nd_result_block(const nd_view &l, const nd_plan &p, int64_t d, uint64_t plane_n, int width,
                               uint64_t *words) {
    if (!arith_word_count(int64_t(plane_n), p.planes, width, words) ||
        __builtin_add_overflow(*words, uint64_t(d), words))
        return nullptr;
    double *block = arith_alloc(*words);
    if (block == nullptr)
        return nullptr;
    for (int64_t k = 0; k + 2 < d; ++k)
        block[k] = l.size(k);
    if (d == 1) {
        block[0] = double(p.res_cols);
    } else {
        block[d - 2] = double(p.res_rows);
        block[d - 1] = double(p.res_cols);
    }
    return block;
}

// The left record takes an array block of d sizes: an array operand keeps
// its other flags, anything else becomes a plain array.
inline void place_array(matdesc *left, matdesc *right, double *block, uint64_t words, int64_t d, bool cplx) {
    const bool left_array = md_type(left->flags) == TYPE_ARRAY;
    arith_release(left);
    arith_release(right);
    const uint32_t flags =
        left_array ? (md_with_state(left->flags, STATE_TEMP) & ~(MD_COMPLEX | MD_EMPTY)) : uint32_t(TYPE_ARRAY);
    left->flags = cplx ? flags | MD_COMPLEX : flags;
    left->rows = d;
    left->words = words;
    left->data = block;
}

// Sparse operands: the placeholder of a declared sparse variable is refused
// on either side first (the left one before the other operand's type); the
// other operand must be a sparse matrix, a scalar or a matrix. The pair then
// goes to the operator's sparse variants.
template <class SparsePath>
int32_t sparse_route(const matdesc *left, const matdesc *right, SparsePath sparse_path) {
    const bool ls = md_type(left->flags) == TYPE_SPARSE, rs = md_type(right->flags) == TYPE_SPARSE;
    if (ls && (left->flags & MD_EMPTY))
        return ERR_NOT_INITIALIZED;
    const uint32_t other = md_type((ls ? right : left)->flags);
    if (other != TYPE_SPARSE && other != TYPE_SCALAR && other != TYPE_MATRIX)
        return ERR_TYPE_MISMATCH;
    if (rs && (right->flags & MD_EMPTY))
        return ERR_NOT_INITIALIZED;
    return sparse_path();
}

// Sends a pair that is not two scalars to its path, the left operand
// first: a reference target is refused, a string becomes its 1x1 element
// through `to_element` (or fails there), an array takes the pair to
// `array_path`, a sparse operand goes through `sparse_route` to
// `sparse_path` (ERR_TYPE_MISMATCH where the operator refuses sparse
// operands); scalars and matrices go on to `dense_path`.
template <class ToElement, class ArrayPath, class DensePath, class SparsePath>
int32_t route_pair(matdesc *left, matdesc *right, bool sparse_ok, ToElement to_element, ArrayPath array_path,
                   DensePath dense_path, SparsePath sparse_path) {
    if (md_type(left->flags) != TYPE_SCALAR && (left->flags & MD_TARGET_REF))
        return ERR_BAD_EXPRESSION;
    for (matdesc *v : {left, right}) {
        switch (md_type(v->flags)) {
        case TYPE_SCALAR:
        case TYPE_MATRIX:
            break;
        case TYPE_STRING:
            if (int32_t err = to_element(v))
                return err;
            break;
        case TYPE_ARRAY:
            return array_path();
        case TYPE_SPARSE:
            return sparse_ok ? sparse_route(left, right, sparse_path) : ERR_TYPE_MISMATCH;
        default:
            return ERR_TYPE_MISMATCH;
        }
    }
    return dense_path();
}

}  // namespace arith_frame
