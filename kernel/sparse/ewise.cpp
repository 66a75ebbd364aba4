// Element-wise operations of real operands: the element callbacks, the
// shape dispatch with the kernels' refusal rules, one row walk written once
// over the result form and the element function, the entries of the three
// result forms and the bindings generated from the table in ewise.h.
#include <cstring>

#include "kernel/sparse/sparse.h"
#include "kernel/sparse/sparse_internal.h"

// ---- Element callbacks ----------------------------------------------------

namespace {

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

}  // namespace

double spop_cb_add(double a, double b) { return a + b; }
double spop_cb_sub(double a, double b) { return a - b; }
double spop_cb_mul(double a, double b) { return a * b; }
double spop_cb_div(double a, double b) { return a / b; }
double spop_cb_eq(double a, double b) { return same(a, b) ? 1.0 : 0.0; }
double spop_cb_ne(double a, double b) { return same(a, b) ? 0.0 : 1.0; }
double spop_cb_gt(double a, double b) { return a > b ? 1.0 : 0.0; }
double spop_cb_lt(double a, double b) { return !missing(a) && !missing(b) && a < b ? 1.0 : 0.0; }
double spop_cb_ge(double a, double b) { return (missing_wide(a) && missing_wide(b)) || a >= b ? 1.0 : 0.0; }
double spop_cb_le(double a, double b) {
    const bool ma = missing(a), mb = missing(b);
    if (ma || mb)
        return ma && mb ? 1.0 : 0.0;
    return a <= b ? 1.0 : 0.0;
}
double spop_cb_max(double a, double b) {
    if (missing(a))
        return b;
    if (missing(b))
        return a;
    return a > b ? a : b;
}
double spop_cb_min(double a, double b) {
    if (missing(a))
        return b;
    if (missing(b))
        return a;
    return b > a ? a : b;
}

namespace {

// ---- Operands -------------------------------------------------------------

enum form_t { FORM_ALL = 0, FORM_SPARSE = 1, FORM_DENSE = 2 };
enum class_t { CL_SCALAR, CL_ROW, CL_COL, CL_MAT, CL_NONE };

class_t classify(uint64_t r, uint64_t c, uint64_t R, uint64_t C) {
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

// The kind a real handle stands for: kinds 5 to 7 read as general, the two
// symmetric kinds as one.
uint32_t kind_group(const sparse_matrix *h) {
    const uint32_t k = spm_kind(h);
    if (k == SPM_KIND_SYMMETRIC_1 || k == SPM_KIND_SYMMETRIC)
        return SPM_KIND_SYMMETRIC;
    return k == SPM_KIND_LOWER || k == SPM_KIND_UPPER ? k : SPM_KIND_GENERAL;
}
bool structured(const sparse_matrix *h) { return kind_group(h) != SPM_KIND_GENERAL; }
bool has_entries(const sparse_matrix *h) { return h->row_store != nullptr && h->row_store->total != 0; }

// One operand as the walk reads it: a sparse handle (general, sorted where
// its class needs it) or dense data.
struct operand {
    class_t cls;
    const sparse_matrix *h = nullptr;
    const double *d = nullptr;
    double scalar = 0.0;
};

// One operand's values along one result row: sorted entries with an
// implicit value elsewhere, or dense values; sweep when every column must
// be visited because the implicit value is not 0.
struct row_src {
    const uint64_t *idx = nullptr;
    const double *val = nullptr;
    uint64_t n = 0;
    const double *dense = nullptr;
    double imp = 0.0;
    bool sweep = false;
};

// A sparse scalar: the separate diagonal when it holds a value, else the
// sum of row 0 (an unsorted row's duplicates add up).
double sparse_scalar(const sparse_matrix *h) {
    if (h->diag_nonzeros > 0 && h->diag != nullptr && spm_has_diag(h))
        return h->diag[0];
    double sum = 0.0;
    if (h->row_store != nullptr && h->row_store->nrows > 0) {
        const spvec *v = spm_row(h->row_store, 0);
        for (uint64_t k = 0; v != nullptr && k < v->length; ++k)
            sum += v->values[k];
    }
    return sum;
}

void set_const(row_src &s, double c) {
    s.imp = c;
    s.sweep = !(c == 0.0);
}

void set_row(row_src &s, const sparse_matrix *h, uint64_t i) {
    const spvec *v = h->row_store != nullptr && i < h->row_store->nrows ? spm_row(h->row_store, i) : nullptr;
    if (v != nullptr) {
        s.idx = v->indices;
        s.val = v->values;
        s.n = v->length;
    }
}

// Row i of the result for one operand; 7 for a column entry off index 0.
int source_of(const operand &o, uint64_t i, uint64_t C, row_src &s) {
    s = row_src{};
    switch (o.cls) {
    case CL_SCALAR:
        set_const(s, o.scalar);
        return SPM_OK;
    case CL_ROW:
        if (o.d != nullptr) {
            s.dense = o.d;
            s.sweep = true;
        } else {
            set_row(s, o.h, 0);
        }
        return SPM_OK;
    case CL_COL: {
        if (o.d != nullptr) {
            set_const(s, o.d[i]);
            return SPM_OK;
        }
        row_src r;
        set_row(r, o.h, i);
        double sum = 0.0;
        for (uint64_t k = 0; k < r.n; ++k) {
            if (r.idx[k] != 0)
                return SPM_NOT_CONFORMABLE;
            sum += r.val[k];
        }
        set_const(s, sum);
        return SPM_OK;
    }
    default:
        if (o.d != nullptr) {
            s.dense = o.d + i * C;
            s.sweep = true;
        } else {
            set_row(s, o.h, i);
        }
        return SPM_OK;
    }
}

// ---- The row walk -----------------------------------------------------------

// Where the values go, by form. put returns false to end the walk: the
// truth value settled, or a failed insertion (status).
template <int Form>
struct sink {
    double *out = nullptr;  // dense array, or the truth value
    uint64_t C = 0;
    sparse_matrix *target = nullptr;
    bool upper_only = false;  // a symmetric target takes each value once
    uint64_t visited = 0;
    int status = SPM_OK;

    bool put(uint64_t i, uint64_t j, double v) {
        if constexpr (Form == FORM_DENSE) {
            out[i * C + j] = v;
            return true;
        } else if constexpr (Form == FORM_SPARSE) {
            if (v == 0.0 || (upper_only && i > j))
                return true;
            status = spm_insert_body(target, v, i, j);
            return status == SPM_OK;
        } else {
            ++visited;
            if (v == 0.0) {
                *out = 0.0;
                return false;
            }
            return true;
        }
    }
};

// Every column of one row; LD, RD: the operand's values are dense.
template <bool LD, bool RD, int Form, class Fn>
bool sweep_row(uint64_t i, uint64_t C, const row_src &l, const row_src &r, Fn fn, sink<Form> &o) {
    uint64_t kl = 0, kr = 0;
    for (uint64_t j = 0; j < C; ++j) {
        double a, b;
        if constexpr (LD)
            a = l.dense[j];
        else
            a = kl < l.n && l.idx[kl] == j ? l.val[kl++] : l.imp;
        if constexpr (RD)
            b = r.dense[j];
        else
            b = kr < r.n && r.idx[kr] == j ? r.val[kr++] : r.imp;
        if (!o.put(i, j, fn(a, b)))
            return false;
    }
    return true;
}

// The union of two rows' entries, in ascending column order.
template <int Form, class Fn>
bool merge_row(uint64_t i, const row_src &l, const row_src &r, Fn fn, sink<Form> &o) {
    uint64_t kl = 0, kr = 0;
    while (kl < l.n && kr < r.n) {
        const uint64_t jl = l.idx[kl], jr = r.idx[kr];
        bool go;
        if (jl == jr)
            go = o.put(i, jl, fn(l.val[kl++], r.val[kr++]));
        else if (jl < jr)
            go = o.put(i, jl, fn(l.val[kl++], r.imp));
        else
            go = o.put(i, jr, fn(l.imp, r.val[kr++]));
        if (!go)
            return false;
    }
    for (; kl < l.n; ++kl)
        if (!o.put(i, l.idx[kl], fn(l.val[kl], r.imp)))
            return false;
    for (; kr < r.n; ++kr)
        if (!o.put(i, r.idx[kr], fn(l.imp, r.val[kr])))
            return false;
    return true;
}

// The one kernel: every result row from the two operands' row sources, in
// the caller's operand order. Positions neither operand can make nonzero
// are left out; the entries account for them.
template <int Form, class Fn>
int walk(const operand &a, const operand &b, uint64_t R, uint64_t C, void *target, Fn fn) {
    sink<Form> o;
    if constexpr (Form == FORM_SPARSE) {
        o.target = static_cast<sparse_matrix *>(target);
        o.upper_only = kind_group(o.target) == SPM_KIND_SYMMETRIC;
    } else {
        o.out = static_cast<double *>(target);
        o.C = C;
    }
    row_src l, r;
    for (uint64_t i = 0; i < R; ++i) {
        int status = source_of(a, i, C, l);
        if (status == SPM_OK)
            status = source_of(b, i, C, r);
        if (status != SPM_OK)
            return status;
        bool go;
        if (!l.sweep && !r.sweep)
            go = merge_row(i, l, r, fn, o);
        else if (l.dense && r.dense)
            go = sweep_row<true, true>(i, C, l, r, fn, o);
        else if (l.dense)
            go = sweep_row<true, false>(i, C, l, r, fn, o);
        else if (r.dense)
            go = sweep_row<false, true>(i, C, l, r, fn, o);
        else
            go = sweep_row<false, false>(i, C, l, r, fn, o);
        if (!go)
            return o.status;
    }
    if constexpr (Form == FORM_ALL) {
        // Positions left out count with fn(+0, +0).
        uint64_t all;
        const bool left_out = __builtin_mul_overflow(R, C, &all) || o.visited < all;
        if (left_out && fn(0.0, 0.0) == 0.0)
            *o.out = 0.0;
    }
    return SPM_OK;
}

// ---- Shape dispatch and the kernels' refusals ------------------------------

// A sparse operand made ready for the walk: rows and matrices sorted in
// place, a structured matrix read through a general copy of the matrix it
// stands for.
struct prepared {
    operand op;
    sparse_matrix *copy = nullptr;
    ~prepared() { spm_destroy(copy); }
};

int prepare(sparse_matrix *h, class_t cls, prepared &p) {
    p.op.cls = cls;
    p.op.h = h;
    if (cls == CL_SCALAR) {
        p.op.scalar = sparse_scalar(h);
        return SPM_OK;
    }
    if (cls == CL_MAT && structured(h)) {
        const int status = spm_general_copy(h, &p.copy);
        p.op.h = p.copy;
        return status;
    }
    if (cls != CL_COL && h->row_store != nullptr)
        spm_rows_sort_all(h->row_store);
    return SPM_OK;
}

operand dense_operand(const double *d, class_t cls) {
    operand o;
    o.cls = cls;
    o.d = d;
    if (cls == CL_SCALAR) {
        o.scalar = d[0];
        o.d = nullptr;
    }
    return o;
}

// Kind pairs the matrix-with-matrix kernel accepts.
bool pair_allowed(uint32_t k1, uint32_t k2) {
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

// The refusals of the sparse-with-sparse kernels, x of the lower shape
// class and y of the higher (the dispatcher's exchange), before any work.
int ss_refusals(const sparse_matrix *x, class_t cx, const sparse_matrix *y, class_t cy, const sparse_matrix *a,
                const sparse_matrix *b, const sparse_matrix *target, uint64_t R, uint64_t C) {
    const bool tstruct = target != nullptr && structured(target);
    if (cx == CL_SCALAR && cy == CL_SCALAR)
        return SPM_OK;
    if (cx == CL_SCALAR && cy == CL_MAT) {
        if (tstruct && (R != C || (structured(y) && kind_group(y) != kind_group(target))))
            return SPM_KIND_MISMATCH;
        return SPM_OK;
    }
    if (cx == CL_MAT) {
        if (has_entries(a) && has_entries(b) && !pair_allowed(kind_group(a), kind_group(b)))
            return SPM_INVALID;
        if (tstruct && (R != C || kind_group(b) != kind_group(target)))
            return SPM_KIND_MISMATCH;
        return SPM_OK;
    }
    // Scalar, row or column with a row, a column or a matrix: structured
    // vectors and structured results are refused.
    if ((cx != CL_SCALAR && structured(x)) || (cy != CL_MAT && structured(y)) || tstruct)
        return SPM_STRUCTURED;
    return SPM_OK;
}

// The refusals of the sparse-with-dense kernels.
int sd_refusals(const sparse_matrix *s, class_t cs, class_t cd, const sparse_matrix *target, uint64_t R,
                uint64_t C) {
    const bool tstruct = target != nullptr && structured(target);
    if (cs == CL_SCALAR)
        return cd == CL_ROW || cd == CL_COL ? (tstruct ? SPM_STRUCTURED : SPM_OK) : SPM_OK;
    if (cs != CL_MAT)
        return structured(s) || tstruct ? SPM_STRUCTURED : SPM_OK;
    if (cd == CL_SCALAR) {
        if (tstruct && (R != C || (structured(s) && kind_group(s) != kind_group(target))))
            return SPM_KIND_MISMATCH;
        return SPM_OK;
    }
    if (tstruct)
        return SPM_STRUCTURED;
    if (spm_kind(s) > SPM_KIND_UPPER && has_entries(s))
        return SPM_INVALID;
    return SPM_OK;
}

template <class Fn>
int run_form(int form, const operand &x, const operand &y, uint64_t R, uint64_t C, void *target, Fn fn) {
    switch (form) {
    case FORM_DENSE:
        return walk<FORM_DENSE>(x, y, R, C, target, fn);
    case FORM_SPARSE:
        return walk<FORM_SPARSE>(x, y, R, C, target, fn);
    default:
        return walk<FORM_ALL>(x, y, R, C, target, fn);
    }
}

template <class Fn>
int ss_dispatch(sparse_matrix *a, sparse_matrix *b, void *target, uint64_t R, uint64_t C, Fn fn, int form) {
    const class_t ca = classify(a->rows, a->cols, R, C), cb = classify(b->rows, b->cols, R, C);
    if (ca == CL_NONE || cb == CL_NONE)
        return SPM_NOT_CONFORMABLE;
    const bool swap = cb < ca;
    const sparse_matrix *t = form == FORM_SPARSE ? static_cast<const sparse_matrix *>(target) : nullptr;
    int status = ss_refusals(swap ? b : a, swap ? cb : ca, swap ? a : b, swap ? ca : cb, a, b, t, R, C);
    prepared pa, pb;
    if (status == SPM_OK)
        status = prepare(a, ca, pa);
    if (status == SPM_OK)
        status = prepare(b, cb, pb);
    return status != SPM_OK ? status : run_form(form, pa.op, pb.op, R, C, target, fn);
}

template <class Fn>
int sd_dispatch(sparse_matrix *s, const double *d, uint64_t dr, uint64_t dc, void *target, uint64_t R, uint64_t C,
                Fn fn, bool exchanged, int form) {
    const class_t cs = classify(s->rows, s->cols, R, C), cd = classify(dr, dc, R, C);
    if (cs == CL_NONE || cd == CL_NONE)
        return SPM_NOT_CONFORMABLE;
    const sparse_matrix *t = form == FORM_SPARSE ? static_cast<const sparse_matrix *>(target) : nullptr;
    int status = sd_refusals(s, cs, cd, t, R, C);
    prepared ps;
    if (status == SPM_OK)
        status = prepare(s, cs, ps);
    if (status != SPM_OK)
        return status;
    const operand od = dense_operand(d, cd);
    return exchanged ? run_form(form, od, ps.op, R, C, target, fn) : run_form(form, ps.op, od, R, C, target, fn);
}

// ---- Entries ------------------------------------------------------------------

uint64_t larger(uint64_t x, uint64_t y) { return x > y ? x : y; }

bool not_valid(const sparse_matrix *h) { return h->state != SPM_STATE_VALID; }

// A target handle of the sparse form: complex 4, not new 13, shape 7.
int target_checks(const sparse_matrix *t, uint64_t R, uint64_t C) {
    if (t->state != SPM_STATE_NEW)
        return SPM_WRONG_STATE;
    return t->rows != R || t->cols != C ? SPM_NOT_CONFORMABLE : SPM_OK;
}

// The dense array filled with fn(+0, +0): positions left out keep it.
template <class Fn>
bool fill(double *out, uint64_t R, uint64_t C, Fn fn) {
    uint64_t n;
    if (__builtin_mul_overflow(R, C, &n))
        return false;
    const double z = fn(0.0, 0.0);
    if (bits(z) == 0)
        std::memset(out, 0, n * sizeof(double));
    else
        for (uint64_t k = 0; k < n; ++k)
            out[k] = z;
    return true;
}

// The sparse form when fn(+0, +0) is not 0: the whole shape through a dense
// buffer, whose elements that are not zero (NaN included) are inserted.
template <class Dense>
int through_buffer(sparse_matrix *target, uint64_t R, uint64_t C, Dense dense) {
    size_t bytes;
    uint64_t n;
    if (__builtin_mul_overflow(R, C, &n) || !spm_bytes(n, sizeof(double), &bytes))
        return SPM_MISSING;
    auto *buffer = static_cast<double *>(spm_malloc(bytes ? bytes : 1));
    if (buffer == nullptr)
        return SPM_MISSING;
    int status = dense(buffer);
    if (status == SPM_OK)
        status = spm_insert_block(target, buffer, R, C, 0, 0, 1, 1);
    spm_free(buffer);
    return status;
}

template <class Fn>
int ss_dense(sparse_matrix *a, sparse_matrix *b, double *out, Fn fn) {
    if (a == nullptr || b == nullptr || out == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a) || spm_is_complex(b))
        return SPM_NEEDS_REAL;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(a->rows, b->rows), C = larger(a->cols, b->cols);
    if (!fill(out, R, C, fn))
        return SPM_NOT_CONFORMABLE;
    return ss_dispatch(a, b, out, R, C, fn, FORM_DENSE);
}

template <class Fn>
int ss_sparse(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, Fn fn) {
    if (a == nullptr || b == nullptr || target == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a) || spm_is_complex(b) || spm_is_complex(target))
        return SPM_NEEDS_REAL;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(a->rows, b->rows), C = larger(a->cols, b->cols);
    if (int status = target_checks(target, R, C))
        return status;
    if (fn(0.0, 0.0) == 0.0)
        return ss_dispatch(a, b, target, R, C, fn, FORM_SPARSE);
    return through_buffer(target, R, C, [&](double *buffer) { return ss_dense(a, b, buffer, fn); });
}

template <class Fn>
int ss_all(sparse_matrix *a, sparse_matrix *b, double *out, Fn fn) {
    if (a == nullptr || b == nullptr || out == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a) || spm_is_complex(b))
        return SPM_NEEDS_REAL;
    if (not_valid(a) || not_valid(b))
        return SPM_WRONG_STATE;
    return ss_dispatch(a, b, out, larger(a->rows, b->rows), larger(a->cols, b->cols), fn, FORM_ALL);
}

template <class Fn>
int sd_dense(sparse_matrix *s, const double *d, uint64_t dr, uint64_t dc, double *out, Fn fn, bool exchanged) {
    if (s == nullptr || d == nullptr || out == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(s))
        return SPM_NEEDS_REAL;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(s->rows, dr), C = larger(s->cols, dc);
    // A dense row or matrix makes the walk visit every position: no fill.
    const class_t cd = classify(dr, dc, R, C);
    const bool whole = (cd == CL_ROW || cd == CL_MAT) && classify(s->rows, s->cols, R, C) != CL_NONE;
    if (!whole && !fill(out, R, C, fn))
        return SPM_NOT_CONFORMABLE;
    return sd_dispatch(s, d, dr, dc, out, R, C, fn, exchanged, FORM_DENSE);
}

template <class Fn>
int sd_sparse(sparse_matrix *s, const double *d, uint64_t dr, uint64_t dc, sparse_matrix *target, Fn fn,
              bool exchanged) {
    if (s == nullptr || d == nullptr || target == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(s) || spm_is_complex(target))
        return SPM_NEEDS_REAL;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    const uint64_t R = larger(s->rows, dr), C = larger(s->cols, dc);
    if (int status = target_checks(target, R, C))
        return status;
    if (fn(0.0, 0.0) == 0.0)
        return sd_dispatch(s, d, dr, dc, target, R, C, fn, exchanged, FORM_SPARSE);
    return through_buffer(target, R, C,
                          [&](double *buffer) { return sd_dense(s, d, dr, dc, buffer, fn, exchanged); });
}

template <class Fn>
int sd_all(sparse_matrix *s, const double *d, uint64_t dr, uint64_t dc, double *out, Fn fn, bool exchanged) {
    if (s == nullptr || d == nullptr || out == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(s))
        return SPM_NEEDS_REAL;
    if (not_valid(s))
        return SPM_WRONG_STATE;
    return sd_dispatch(s, d, dr, dc, out, larger(s->rows, dr), larger(s->cols, dc), fn, exchanged, FORM_ALL);
}

// An element function known at compile time, so that the kernels inline it.
template <double (*F)(double, double)>
struct fixed {
    double operator()(double a, double b) const { return F(a, b); }
};
// One chosen at run time.
struct pointer {
    spm_elem_fn f;
    double operator()(double a, double b) const { return f(a, b); }
};

}  // namespace

int spm_ewise_dense(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn) {
    return ss_dense(a, b, out, pointer{fn});
}
int spm_ewise_sparse(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn fn) {
    return ss_sparse(a, b, target, pointer{fn});
}
int spm_ewise_all(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn) {
    return ss_all(a, b, out, pointer{fn});
}
int spm_ewise_sd_dense(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                       spm_elem_fn fn) {
    return sd_dense(s, d, drows, dcols, out, pointer{fn}, false);
}
int spm_ewise_ds_dense(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                       spm_elem_fn fn) {
    return sd_dense(s, d, drows, dcols, out, pointer{fn}, true);
}
int spm_ewise_sd_sparse(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols,
                        sparse_matrix *target, spm_elem_fn fn) {
    return sd_sparse(s, d, drows, dcols, target, pointer{fn}, false);
}
int spm_ewise_ds_sparse(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s,
                        sparse_matrix *target, spm_elem_fn fn) {
    return sd_sparse(s, d, drows, dcols, target, pointer{fn}, true);
}
int spm_ewise_sd_all(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                     spm_elem_fn fn) {
    return sd_all(s, d, drows, dcols, out, pointer{fn}, false);
}
int spm_ewise_ds_all(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                     spm_elem_fn fn) {
    return sd_all(s, d, drows, dcols, out, pointer{fn}, true);
}

// The bindings, one per row of the table.
#define SPOP_CALL_ss_dense(cb) ss_dense(a, b, target, fixed<cb>{})
#define SPOP_CALL_ss_sparse(cb) ss_sparse(a, b, target, fixed<cb>{})
#define SPOP_CALL_ss_all(cb) (target != nullptr ? (void)(*target = 1.0) : (void)0, ss_all(a, b, target, fixed<cb>{}))
#define SPOP_CALL_sd_dense(cb) sd_dense(s, d, drows, dcols, target, fixed<cb>{}, false)
#define SPOP_CALL_sd_sparse(cb) sd_sparse(s, d, drows, dcols, target, fixed<cb>{}, false)
#define SPOP_CALL_sd_all(cb)                                                                                     \
    (target != nullptr ? (void)(*target = 1.0) : (void)0, sd_all(s, d, drows, dcols, target, fixed<cb>{}, false))
#define SPOP_CALL_ds_dense(cb) sd_dense(s, d, drows, dcols, target, fixed<cb>{}, true)
#define SPOP_CALL_ds_sparse(cb) sd_sparse(s, d, drows, dcols, target, fixed<cb>{}, true)
#define SPOP_CALL_ds_all(cb)                                                                                     \
    (target != nullptr ? (void)(*target = 1.0) : (void)0, sd_all(s, d, drows, dcols, target, fixed<cb>{}, true))
#define SPOP_DEFINE(name, cb, ops, result)                                                                       \
    int name(SPOP_ARGS_##ops(SPOP_TARGET_##result)) { return SPOP_CALL_##ops##_##result(cb); }
SPOP_BINDINGS(SPOP_DEFINE)
#undef SPOP_DEFINE
