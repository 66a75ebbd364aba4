// The element-wise machinery both element fields share: operand classes,
// the kernels' refusal rules, one row walk written once over the field, the
// result form and the element function, and the steps of the entries.
// ewise.cpp instantiates it for real elements, ewise_complex.cpp for
// complex ones.
#pragma once

#include <cstring>
#include <type_traits>

#include "kernel/sparse/sparse_internal.h"

namespace spm_ewise {

// ---- Missing values by bit pattern ------------------------------------------

inline uint64_t bits(double x) { return double_to_bits(x); }
// A quiet NaN of either sign: the missing value, error codes, every NaN
// that arithmetic makes.
inline bool missing(double x) { return (bits(x) & 0x7FF8000000000000ull) == 0x7FF8000000000000ull; }
// Also the signalling NaNs with one of the next three fraction bits set.
inline bool missing_wide(double x) {
    return (bits(x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits(x) & 0x000F000000000000ull) != 0;
}
inline bool both_zero(double a, double b) { return ((bits(a) | bits(b)) << 1) == 0; }
inline bool same(double a, double b) {
    if (missing_wide(a) && missing_wide(b))
        return true;
    return bits(a) == bits(b) || both_zero(a, b);
}

// ---- Elements of the two fields -----------------------------------------------

struct cplx {
    double re = 0.0, im = 0.0;
};
// A complex element function's value and its return code.
struct zres {
    double re = 0.0, im = 0.0;
    int status = 0;
};

inline double re_of(double v) { return v; }
inline double re_of(const zres &v) { return v.re; }
inline double im_of(double) { return 0.0; }
inline double im_of(const zres &v) { return v.im; }
inline int status_of(double) { return 0; }
inline int status_of(const zres &v) { return v.status; }
// Both parts zero of either sign; a NaN part is not zero.
inline bool is_zero(double v) { return v == 0.0; }
inline bool is_zero(const cplx &v) { return v.re == 0.0 && v.im == 0.0; }
inline bool is_zero(const zres &v) { return v.re == 0.0 && v.im == 0.0; }
inline void accumulate(double &sum, double v) { sum += v; }
inline void accumulate(cplx &sum, const cplx &v) {
    sum.re += v.re;
    sum.im += v.im;
}

// Consecutive values of one field: one array, or real and imaginary parts.
struct real_vals {
    const double *p = nullptr;
    double at(uint64_t k) const { return p[k]; }
    real_vals from(uint64_t k) const { return {p + k}; }
    bool there() const { return p != nullptr; }
};
struct cplx_vals {
    const double *re = nullptr, *im = nullptr;
    cplx at(uint64_t k) const { return {re[k], im[k]}; }
    cplx_vals from(uint64_t k) const { return {re + k, im + k}; }
    bool there() const { return re != nullptr && im != nullptr; }
};

// Kind groups the refusal rules speak of.
enum : uint32_t { GROUP_HERMITIAN = SPM_KIND_HERMITIAN };

// The kinds a real handle stands for: kinds 5 to 7 read as general, the two
// symmetric kinds as one.
struct real_field {
    using value = double;
    using vals = real_vals;
    static constexpr bool complex = false;
    static constexpr int wrong_field = SPM_NEEDS_REAL;

    static uint32_t group(const sparse_matrix *h) {
        const uint32_t k = spm_kind(h);
        if (k == SPM_KIND_SYMMETRIC_1 || k == SPM_KIND_SYMMETRIC)
            return SPM_KIND_SYMMETRIC;
        return k == SPM_KIND_LOWER || k == SPM_KIND_UPPER ? k : SPM_KIND_GENERAL;
    }
    static bool structured(const sparse_matrix *h) { return group(h) != SPM_KIND_GENERAL; }
    static bool hermitian(const sparse_matrix *) { return false; }
    static uint32_t pair_kind(const sparse_matrix *h) { return group(h); }
    // The matrix kernels with a dense row, column or matrix take kinds 0 to 4.
    static bool matrix_refused(const sparse_matrix *h) { return spm_kind(h) > SPM_KIND_UPPER; }

    static void row(const spm_rows *store, uint64_t i, const uint64_t **idx, vals *val, uint64_t *n) {
        const spvec *v = spm_row(store, i);
        if (v != nullptr) {
            *idx = v->indices;
            *val = {v->values};
            *n = v->length;
        }
    }
    static void sort(spm_rows *store) { spm_rows_sort_all(store); }
    static value diag0(const sparse_matrix *h) { return h->diag[0]; }
};

// A complex handle: the Hermitian kinds are a group of their own (real
// diagonal, conjugated mirror), kind 7 reads as general.
struct complex_field {
    using value = cplx;
    using vals = cplx_vals;
    static constexpr bool complex = true;
    static constexpr int wrong_field = SPM_NEEDS_COMPLEX;

    static uint32_t group(const sparse_matrix *h) {
        const uint32_t k = spm_kind(h);
        if (k == SPM_KIND_HERMITIAN_5 || k == SPM_KIND_HERMITIAN)
            return GROUP_HERMITIAN;
        return real_field::group(h);
    }
    static bool structured(const sparse_matrix *h) { return group(h) != SPM_KIND_GENERAL; }
    static bool hermitian(const sparse_matrix *h) { return group(h) == GROUP_HERMITIAN; }
    // For the kind pairs a Hermitian operand goes where a symmetric one
    // does; kind 7 pairs with nothing.
    static uint32_t pair_kind(const sparse_matrix *h) {
        const uint32_t k = spm_kind(h);
        if (k == SPM_KIND_NONE)
            return k;
        return hermitian(h) ? uint32_t(SPM_KIND_SYMMETRIC) : group(h);
    }
    static bool matrix_refused(const sparse_matrix *h) { return hermitian(h); }

    static void row(const spm_rows *store, uint64_t i, const uint64_t **idx, vals *val, uint64_t *n) {
        const spvec_z *v = spm_row_z(store, i);
        if (v != nullptr) {
            *idx = v->indices;
            *val = {v->re, v->im};
            *n = v->length;
        }
    }
    static void sort(spm_rows *store) { spm_rows_sort_all_z(store); }
    static value diag0(const sparse_matrix *h) { return {h->diag[0], spm_hermitian(h) ? 0.0 : h->diag[h->diag_len]}; }
};

// ---- Operands -------------------------------------------------------------

enum form_t { FORM_ALL = 0, FORM_SPARSE = 1, FORM_DENSE = 2, FORM_TEST_SPARSE = 3, FORM_TEST_DENSE = 4 };
enum class_t { CL_SCALAR, CL_ROW, CL_COL, CL_MAT, CL_NONE };

inline class_t classify(uint64_t r, uint64_t c, uint64_t R, uint64_t C) {
    if (r == 1 && c == 1)
        return CL_SCALAR;
    if (r == 1 && c == C)
        return CL_ROW;
    if (r == R && c == 1)
        return CL_COL;
    if (r == R && c == C)
        return CL_MAT;
    return CL_NONE;
}

inline bool has_entries(const sparse_matrix *h) { return h->row_store != nullptr && h->row_store->total != 0; }
inline bool not_valid(const sparse_matrix *h) { return h->state != SPM_STATE_VALID; }
inline uint64_t larger(uint64_t x, uint64_t y) { return x > y ? x : y; }

// Where the values go: a dense array (with its imaginary half for a complex
// dense result), the truth value, or a sparse handle.
struct target_t {
    double *out = nullptr;
    double *out_im = nullptr;
    sparse_matrix *h = nullptr;
};

// A dense operand of drows x dcols values, row-major.
template <class F>
struct dense_in {
    typename F::vals d;
    uint64_t rows = 0, cols = 0;
};

// One operand as the walk reads it: a sparse handle (general, sorted where
// its class needs it) or dense data.
template <class F>
struct operand {
    class_t cls = CL_NONE;
    const sparse_matrix *h = nullptr;
    typename F::vals d;
    typename F::value scalar{};
};

// One operand's values along one result row: sorted entries with an
// implicit value elsewhere, or dense values; sweep when every column must
// be visited because the implicit value is not 0.
template <class F>
struct row_src {
    const uint64_t *idx = nullptr;
    typename F::vals val;
    uint64_t n = 0;
    typename F::vals dense;
    typename F::value imp{};
    bool sweep = false;
};

// A sparse scalar: the separate diagonal when it holds a value, else the
// sum of row 0 (an unsorted row's duplicates add up).
template <class F>
typename F::value sparse_scalar(const sparse_matrix *h) {
    if (h->diag_nonzeros > 0 && h->diag != nullptr && spm_has_diag(h))
        return F::diag0(h);
    typename F::value sum{};
    if (h->row_store != nullptr && h->row_store->nrows > 0) {
        row_src<F> r;
        F::row(h->row_store, 0, &r.idx, &r.val, &r.n);
        for (uint64_t k = 0; k < r.n; ++k)
            accumulate(sum, r.val.at(k));
    }
    return sum;
}

template <class F>
void set_const(row_src<F> &s, typename F::value c) {
    s.imp = c;
    s.sweep = !is_zero(c);
}

template <class F>
void set_row(row_src<F> &s, const sparse_matrix *h, uint64_t i) {
    if (h->row_store != nullptr && i < h->row_store->nrows)
        F::row(h->row_store, i, &s.idx, &s.val, &s.n);
}

// Row i of the result for one operand; 7 for a column entry off index 0.
template <class F>
int source_of(const operand<F> &o, uint64_t i, uint64_t C, row_src<F> &s) {
    s = row_src<F>{};
    switch (o.cls) {
    case CL_SCALAR:
        set_const(s, o.scalar);
        return SPM_OK;
    case CL_ROW:
        if (o.d.there()) {
            s.dense = o.d;
            s.sweep = true;
        } else {
            set_row(s, o.h, 0);
        }
        return SPM_OK;
    case CL_COL: {
        if (o.d.there()) {
            set_const(s, o.d.at(i));
            return SPM_OK;
        }
        row_src<F> r;
        set_row(r, o.h, i);
        typename F::value sum{};
        for (uint64_t k = 0; k < r.n; ++k) {
            if (r.idx[k] != 0)
                return SPM_NOT_CONFORMABLE;
            accumulate(sum, r.val.at(k));
        }
        set_const(s, sum);
        return SPM_OK;
    }
    default:
        if (o.d.there()) {
            s.dense = o.d.from(i * C);
            s.sweep = true;
        } else {
            set_row(s, o.h, i);
        }
        return SPM_OK;
    }
}

// ---- The row walk -----------------------------------------------------------

// Where the values go, by form. put returns false to end the walk: the
// truth value settled, a failed element function (131) or a failed
// insertion (its status).
template <class F, int Form>
struct sink {
    target_t t;
    uint64_t C = 0;
    bool upper_only = false;  // a symmetric target takes each value once
    uint64_t visited = 0;
    int status = SPM_OK;

    template <class V>
    bool put(uint64_t i, uint64_t j, const V &v) {
        if (status_of(v) != 0) {
            status = SPM_ELEMENT_FUNCTION;
            return false;
        }
        if constexpr (Form == FORM_DENSE || Form == FORM_TEST_DENSE) {
            t.out[i * C + j] = re_of(v);
            if constexpr (Form == FORM_DENSE && F::complex)
                t.out_im[i * C + j] = im_of(v);
            return true;
        } else if constexpr (Form == FORM_SPARSE || Form == FORM_TEST_SPARSE) {
            const bool zero = Form == FORM_SPARSE ? is_zero(v) : re_of(v) == 0.0;
            if (zero || (upper_only && i > j))
                return true;
            if constexpr (Form == FORM_SPARSE && F::complex)
                status = spm_insert_body_z(t.h, re_of(v), im_of(v), i, j);
            else
                status = spm_insert_body(t.h, re_of(v), i, j);
            return status == SPM_OK;
        } else {
            ++visited;
            if (re_of(v) == 0.0) {
                *t.out = 0.0;
                return false;
            }
            return true;
        }
    }
};

// Every column of one row; LD, RD: the operand's values are dense.
template <bool LD, bool RD, class F, int Form, class Fn>
bool sweep_row(uint64_t i, uint64_t C, const row_src<F> &l, const row_src<F> &r, Fn fn, sink<F, Form> &o) {
    uint64_t kl = 0, kr = 0;
    for (uint64_t j = 0; j < C; ++j) {
        typename F::value a, b;
        if constexpr (LD)
            a = l.dense.at(j);
        else
            a = kl < l.n && l.idx[kl] == j ? l.val.at(kl++) : l.imp;
        if constexpr (RD)
            b = r.dense.at(j);
        else
            b = kr < r.n && r.idx[kr] == j ? r.val.at(kr++) : r.imp;
        if (!o.put(i, j, fn(a, b)))
            return false;
    }
    return true;
}

// The union of two rows' entries, in ascending column order.
template <class F, int Form, class Fn>
bool merge_row(uint64_t i, const row_src<F> &l, const row_src<F> &r, Fn fn, sink<F, Form> &o) {
    uint64_t kl = 0, kr = 0;
    while (kl < l.n && kr < r.n) {
        const uint64_t jl = l.idx[kl], jr = r.idx[kr];
        bool go;
        if (jl == jr) {
            const typename F::value a = l.val.at(kl++);
            go = o.put(i, jl, fn(a, r.val.at(kr++)));
        } else if (jl < jr) {
            go = o.put(i, jl, fn(l.val.at(kl++), r.imp));
        } else {
            go = o.put(i, jr, fn(l.imp, r.val.at(kr++)));
        }
        if (!go)
            return false;
    }
    for (; kl < l.n; ++kl)
        if (!o.put(i, l.idx[kl], fn(l.val.at(kl), r.imp)))
            return false;
    for (; kr < r.n; ++kr)
        if (!o.put(i, r.idx[kr], fn(l.imp, r.val.at(kr))))
            return false;
    return true;
}

// The one kernel: every result row from the two operands' row sources, in
// the caller's operand order. Positions neither operand can make nonzero
// are left out; the entries account for them.
template <class F, int Form, class Fn>
int walk(const operand<F> &a, const operand<F> &b, uint64_t R, uint64_t C, const target_t &t, Fn fn) {
    sink<F, Form> o;
    o.t = t;
    o.C = C;
    if constexpr (Form == FORM_SPARSE || Form == FORM_TEST_SPARSE)
        o.upper_only = spm_symmetric(t.h);
    row_src<F> l, r;
    for (uint64_t i = 0; i < R; ++i) {
        int status = source_of(a, i, C, l);
        if (status == SPM_OK)
            status = source_of(b, i, C, r);
        if (status != SPM_OK)
            return status;
        bool go;
        if (!l.sweep && !r.sweep)
            go = merge_row(i, l, r, fn, o);
        else if (l.dense.there() && r.dense.there())
            go = sweep_row<true, true>(i, C, l, r, fn, o);
        else if (l.dense.there())
            go = sweep_row<true, false>(i, C, l, r, fn, o);
        else if (r.dense.there())
            go = sweep_row<false, true>(i, C, l, r, fn, o);
        else
            go = sweep_row<false, false>(i, C, l, r, fn, o);
        if (!go)
            return o.status;
    }
    if constexpr (Form == FORM_ALL) {
        // Positions left out count with fn(0, 0).
        uint64_t all;
        const bool left_out = __builtin_mul_overflow(R, C, &all) || o.visited < all;
        if (left_out && re_of(fn(typename F::value{}, typename F::value{})) == 0.0)
            *o.t.out = 0.0;
    }
    return SPM_OK;
}

// ---- Shape dispatch and the kernels' refusals ------------------------------

// A sparse operand made ready for the walk: rows and matrices sorted in
// place, a structured matrix read through a general copy of the matrix it
// stands for (mirrors conjugated for the Hermitian kinds).
template <class F>
struct prepared {
    operand<F> op;
    sparse_matrix *copy = nullptr;
    ~prepared() { spm_destroy(copy); }
};

template <class F>
int prepare(sparse_matrix *h, class_t cls, prepared<F> &p) {
    p.op.cls = cls;
    p.op.h = h;
    if (cls == CL_SCALAR) {
        p.op.scalar = sparse_scalar<F>(h);
        return SPM_OK;
    }
    if (cls == CL_MAT && F::structured(h)) {
        const int status = spm_general_copy(h, &p.copy);
        p.op.h = p.copy;
        return status;
    }
    if (cls != CL_COL && h->row_store != nullptr)
        F::sort(h->row_store);
    return SPM_OK;
}

template <class F>
operand<F> dense_operand(const dense_in<F> &d, class_t cls) {
    operand<F> o;
    o.cls = cls;
    if (cls == CL_SCALAR)
        o.scalar = d.d.at(0);
    else
        o.d = d.d;
    return o;
}

// Kind pairs the matrix-with-matrix kernel accepts.
inline bool pair_allowed(uint32_t k1, uint32_t k2) {
    const auto gu = [](uint32_t k) { return k == SPM_KIND_GENERAL || k == SPM_KIND_UPPER; };
    if (gu(k1) && gu(k2))
        return true;
    if (k1 == SPM_KIND_SYMMETRIC && k2 == SPM_KIND_SYMMETRIC)
        return true;
    if (k1 == SPM_KIND_GENERAL && (k2 == SPM_KIND_SYMMETRIC || k2 == SPM_KIND_LOWER))
        return true;
    if ((k1 == SPM_KIND_SYMMETRIC || k1 == SPM_KIND_LOWER) && k2 == SPM_KIND_GENERAL)
        return true;
    return (k1 == SPM_KIND_LOWER && k2 == SPM_KIND_UPPER) || (k1 == SPM_KIND_UPPER && k2 == SPM_KIND_LOWER);
}

// A structured target beside a matrix operand m: square, neither of them
// Hermitian, and of m's own structure when m has one (else 6).
template <class F>
bool target_fits(const sparse_matrix *m, const sparse_matrix *t, uint64_t R, uint64_t C) {
    return R == C && !F::hermitian(m) && !F::hermitian(t) && (!F::structured(m) || F::group(m) == F::group(t));
}

// The refusals of the sparse-with-sparse kernels, x of the lower shape
// class and y of the higher (the dispatcher's exchange), before any work.
template <class F>
int ss_refusals(const sparse_matrix *x, class_t cx, const sparse_matrix *y, class_t cy, const sparse_matrix *a,
                const sparse_matrix *b, const sparse_matrix *target, uint64_t R, uint64_t C) {
    const bool tstruct = target != nullptr && F::structured(target);
    if (cx == CL_SCALAR && cy == CL_SCALAR)
        return SPM_OK;
    if (cx == CL_SCALAR && cy == CL_MAT)
        return tstruct && !target_fits<F>(y, target, R, C) ? SPM_KIND_MISMATCH : SPM_OK;
    if (cx == CL_MAT) {
        // The result kind is checked first; only the second operand's kind
        // is held against it.
        if (tstruct && (R != C || F::hermitian(a) || F::hermitian(b) || F::hermitian(target) ||
                        F::group(b) != F::group(target)))
            return SPM_KIND_MISMATCH;
        if (has_entries(a) && has_entries(b) && !pair_allowed(F::pair_kind(a), F::pair_kind(b)))
            return SPM_INVALID;
        return SPM_OK;
    }
    // Scalar, row or column with a row, a column or a matrix: structured
    // vectors and structured results are refused.
    if ((cx != CL_SCALAR && F::structured(x)) || (cy != CL_MAT && F::structured(y)) || tstruct)
        return SPM_STRUCTURED;
    return SPM_OK;
}

// The refusals of the sparse-with-dense kernels.
template <class F>
int sd_refusals(const sparse_matrix *s, class_t cs, class_t cd, const sparse_matrix *target, uint64_t R,
                uint64_t C) {
    const bool tstruct = target != nullptr && F::structured(target);
    if (cs == CL_SCALAR)
        return (cd == CL_ROW || cd == CL_COL) && tstruct ? SPM_STRUCTURED : SPM_OK;
    if (cs != CL_MAT)
        return F::structured(s) || tstruct ? SPM_STRUCTURED : SPM_OK;
    if (cd == CL_SCALAR)
        return tstruct && !target_fits<F>(s, target, R, C) ? SPM_KIND_MISMATCH : SPM_OK;
    if (tstruct)
        return SPM_STRUCTURED;
    if (F::matrix_refused(s) && has_entries(s))
        return SPM_INVALID;
    return SPM_OK;
}

template <class F, class Fn>
int run_form(int form, const operand<F> &x, const operand<F> &y, uint64_t R, uint64_t C, const target_t &t,
             Fn fn) {
    switch (form) {
    case FORM_DENSE:
        return walk<F, FORM_DENSE>(x, y, R, C, t, fn);
    case FORM_SPARSE:
        return walk<F, FORM_SPARSE>(x, y, R, C, t, fn);
    case FORM_ALL:
        return walk<F, FORM_ALL>(x, y, R, C, t, fn);
    default:
        break;
    }
    // The real 0/1 forms of complex comparisons.
    if constexpr (F::complex) {
        if (form == FORM_TEST_DENSE)
            return walk<F, FORM_TEST_DENSE>(x, y, R, C, t, fn);
        return walk<F, FORM_TEST_SPARSE>(x, y, R, C, t, fn);
    }
    return SPM_INVALID;
}

inline bool sparse_form(int form) { return form == FORM_SPARSE || form == FORM_TEST_SPARSE; }

template <class F, class Fn>
int ss_dispatch(sparse_matrix *a, sparse_matrix *b, const target_t &t, uint64_t R, uint64_t C, Fn fn, int form) {
    const class_t ca = classify(a->rows, a->cols, R, C), cb = classify(b->rows, b->cols, R, C);
    if (ca == CL_NONE || cb == CL_NONE)
        return SPM_NOT_CONFORMABLE;
    const bool swap = cb < ca;
    int status = ss_refusals<F>(swap ? b : a, swap ? cb : ca, swap ? a : b, swap ? ca : cb, a, b,
                                sparse_form(form) ? t.h : nullptr, R, C);
    prepared<F> pa, pb;
    if (status == SPM_OK)
        status = prepare(a, ca, pa);
    if (status == SPM_OK)
        status = prepare(b, cb, pb);
    return status != SPM_OK ? status : run_form(form, pa.op, pb.op, R, C, t, fn);
}

template <class F, class Fn>
int sd_dispatch(sparse_matrix *s, const dense_in<F> &d, const target_t &t, uint64_t R, uint64_t C, Fn fn,
                bool exchanged, int form) {
    const class_t cs = classify(s->rows, s->cols, R, C), cd = classify(d.rows, d.cols, R, C);
    if (cs == CL_NONE || cd == CL_NONE)
        return SPM_NOT_CONFORMABLE;
    int status = sd_refusals<F>(s, cs, cd, sparse_form(form) ? t.h : nullptr, R, C);
    prepared<F> ps;
    if (status == SPM_OK)
        status = prepare(s, cs, ps);
    if (status != SPM_OK)
        return status;
    const operand<F> od = dense_operand(d, cd);
    return exchanged ? run_form(form, od, ps.op, R, C, t, fn) : run_form(form, ps.op, od, R, C, t, fn);
}

// ---- The entries' steps ----------------------------------------------------------

template <class F>
bool field_ok(const sparse_matrix *h) {
    return spm_is_complex(h) == F::complex;
}

// The target of a sparse form: a complex one for the complex arithmetic,
// a real one otherwise (else the field's status); new (13); R x C (7).
template <class F>
int target_checks(const sparse_matrix *t, int form) {
    return spm_is_complex(t) != (F::complex && form == FORM_SPARSE) ? F::wrong_field : SPM_OK;
}
inline int target_state(const sparse_matrix *t, uint64_t R, uint64_t C) {
    if (t->state != SPM_STATE_NEW)
        return SPM_WRONG_STATE;
    return t->rows != R || t->cols != C ? SPM_NOT_CONFORMABLE : SPM_OK;
}

inline void fill_array(double *out, uint64_t n, double z) {
    if (bits(z) == 0)
        std::memset(out, 0, n * sizeof(double));
    else
        for (uint64_t k = 0; k < n; ++k)
            out[k] = z;
}

// The dense arrays filled with fn(0, 0): positions left out keep it.
template <class F, class Fn>
bool fill(const target_t &t, bool pair, uint64_t R, uint64_t C, Fn fn) {
    uint64_t n;
    if (__builtin_mul_overflow(R, C, &n))
        return false;
    const auto z = fn(typename F::value{}, typename F::value{});
    fill_array(t.out, n, re_of(z));
    if (pair)
        fill_array(t.out_im, n, im_of(z));
    return true;
}

// The sparse forms when fn(0, 0) is not zero: the whole shape through
// dense buffers (two for a complex result), whose elements that are not
// zero (NaN included) are inserted as one block.
template <class Dense>
int through_buffer(sparse_matrix *target, uint64_t R, uint64_t C, bool pair, Dense dense) {
    size_t bytes;
    uint64_t n;
    if (__builtin_mul_overflow(R, C, &n) || !spm_bytes(n, pair ? 2 * sizeof(double) : sizeof(double), &bytes))
        return SPM_MISSING;
    auto *buffer = static_cast<double *>(spm_malloc(bytes ? bytes : 1));
    if (buffer == nullptr)
        return SPM_MISSING;
    double *im = pair ? buffer + n : nullptr;
    int status = dense(buffer, im);
    if (status == SPM_OK)
        status = pair ? spm_insert_block_z(target, buffer, im, R, C, 0, 0, 1, 1)
                      : spm_insert_block(target, buffer, R, C, 0, 0, 1, 1);
    spm_free(buffer);
    return status;
}

// The dense form of the entry's field (FORM_DENSE) or the real 0/1 array
// of complex comparisons (FORM_TEST_DENSE).
template <class F, class Fn>
int ss_dense(sparse_matrix *a, sparse_matrix *b, const target_t &out, int form, Fn fn) {
    const bool pair = F::complex && form == FORM_DENSE;
    if (a == nullptr || b == nullptr || out.out == nullptr || (pair && out.out_im == nullptr))
        return SPM_MISSING;
    if (!field_ok<F>(a) || !field_ok<F>(b))
        return F::wrong_field;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(a->rows, b->rows), C = larger(a->cols, b->cols);
    if (!fill<F>(out, pair, R, C, fn))
        return SPM_NOT_CONFORMABLE;
    return ss_dispatch<F>(a, b, out, R, C, fn, form);
}

template <class F, class Fn>
int ss_sparse(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, int form, Fn fn) {
    if (a == nullptr || b == nullptr || target == nullptr)
        return SPM_MISSING;
    if (!field_ok<F>(a) || !field_ok<F>(b))
        return F::wrong_field;
    if (int status = target_checks<F>(target, form))
        return status;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(a->rows, b->rows), C = larger(a->cols, b->cols);
    if (int status = target_state(target, R, C))
        return status;
    if (is_zero(fn(typename F::value{}, typename F::value{}))) {
        target_t t;
        t.h = target;
        return ss_dispatch<F>(a, b, t, R, C, fn, form);
    }
    const bool pair = F::complex && form == FORM_SPARSE;
    return through_buffer(target, R, C, pair, [&](double *re, double *im) {
        return ss_dense<F>(a, b, target_t{re, im, nullptr}, form == FORM_SPARSE ? FORM_DENSE : FORM_TEST_DENSE, fn);
    });
}

template <class F, class Fn>
int ss_all(sparse_matrix *a, sparse_matrix *b, double *out, Fn fn) {
    if (a == nullptr || b == nullptr || out == nullptr)
        return SPM_MISSING;
    if (!field_ok<F>(a) || !field_ok<F>(b))
        return F::wrong_field;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    return ss_dispatch<F>(a, b, target_t{out}, larger(a->rows, b->rows), larger(a->cols, b->cols), fn, FORM_ALL);
}

template <class F, class Fn>
int sd_dense(sparse_matrix *s, const dense_in<F> &d, const target_t &out, int form, Fn fn, bool exchanged) {
    const bool pair = F::complex && form == FORM_DENSE;
    if (s == nullptr || !d.d.there() || out.out == nullptr || (pair && out.out_im == nullptr))
        return SPM_MISSING;
    if (!field_ok<F>(s))
        return F::wrong_field;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(s->rows, d.rows), C = larger(s->cols, d.cols);
    // A dense row or matrix makes the walk visit every position: no fill.
    const class_t cd = classify(d.rows, d.cols, R, C);
    const bool whole = (cd == CL_ROW || cd == CL_MAT) && classify(s->rows, s->cols, R, C) != CL_NONE;
    if (!whole && !fill<F>(out, pair, R, C, fn))
        return SPM_NOT_CONFORMABLE;
    return sd_dispatch<F>(s, d, out, R, C, fn, exchanged, form);
}

template <class F, class Fn>
int sd_sparse(sparse_matrix *s, const dense_in<F> &d, sparse_matrix *target, int form, Fn fn, bool exchanged) {
    if (s == nullptr || !d.d.there() || target == nullptr)
        return SPM_MISSING;
    if (!field_ok<F>(s))
        return F::wrong_field;
    if (int status = target_checks<F>(target, form))
        return status;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(s->rows, d.rows), C = larger(s->cols, d.cols);
    if (int status = target_state(target, R, C))
        return status;
    if (is_zero(fn(typename F::value{}, typename F::value{}))) {
        target_t t;
        t.h = target;
        return sd_dispatch<F>(s, d, t, R, C, fn, exchanged, form);
    }
    const bool pair = F::complex && form == FORM_SPARSE;
    return through_buffer(target, R, C, pair, [&](double *re, double *im) {
        return sd_dense<F>(s, d, target_t{re, im, nullptr}, form == FORM_SPARSE ? FORM_DENSE : FORM_TEST_DENSE, fn,
                           exchanged);
    });
}

template <class F, class Fn>
int sd_all(sparse_matrix *s, const dense_in<F> &d, double *out, Fn fn, bool exchanged) {
    if (s == nullptr || !d.d.there() || out == nullptr)
        return SPM_MISSING;
    if (!field_ok<F>(s))
        return F::wrong_field;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    return sd_dispatch<F>(s, d, target_t{out}, larger(s->rows, d.rows), larger(s->cols, d.cols), fn, exchanged,
                          FORM_ALL);
}

}  // namespace spm_ewise
