// The sparse variants of the element-wise operators and comparisons, and the
// sparse-result comparisons ".speq" ... ".spge": shapes checked, the result
// made, the sparse library's binding called and the result placed.
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/frame.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/operators/sparse_ops.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

namespace {

using arith_frame::dense_of;
using arith_frame::dense_view;

using ss_sparse_fn = int (*)(sparse_matrix *, sparse_matrix *, sparse_matrix *);
using ss_double_fn = int (*)(sparse_matrix *, sparse_matrix *, double *);
using sd_sparse_fn = int (*)(sparse_matrix *, const double *, uint64_t, uint64_t, sparse_matrix *);
using sd_double_fn = int (*)(sparse_matrix *, const double *, uint64_t, uint64_t, double *);
using ds_sparse_fn = int (*)(const double *, uint64_t, uint64_t, sparse_matrix *, sparse_matrix *);
using ds_double_fn = int (*)(const double *, uint64_t, uint64_t, sparse_matrix *, double *);

// The bindings of one operator and form, one per operand order; a result
// into a handle or into doubles. A dense left operand with no binding of
// its own (addition, multiplication) takes the sparse-with-dense one with
// the sparse operand first.
struct bindings {
    ss_sparse_fn ss_s;
    ss_double_fn ss_d;
    sd_sparse_fn sd_s;
    sd_double_fn sd_d;
    ds_sparse_fn ds_s;
    ds_double_fn ds_d;
};

#define SPO_CMP_ROWS(cmp)                                                                                          \
    {nullptr, spop_##cmp##_ss, nullptr, spop_##cmp##_sd, nullptr, spop_##cmp##_ds},                               \
        {nullptr, spop_dot_##cmp##_ss, nullptr, spop_dot_##cmp##_sd, nullptr, spop_dot_##cmp##_ds},               \
        {spop_sp##cmp##_ss, nullptr, spop_sp##cmp##_sd, nullptr, spop_sp##cmp##_ds, nullptr},

// Arithmetic by operator; comparisons by operator and then form.
const bindings arith_table[] = {
    {spop_add_ss, nullptr, nullptr, spop_add_sd, nullptr, nullptr},
    {spop_sub_ss, nullptr, nullptr, spop_sub_sd, nullptr, spop_sub_ds},
    {spop_mul_ss, nullptr, spop_mul_sd, nullptr, nullptr, nullptr},
    {nullptr, spop_div_ss, spop_div_sd, nullptr, nullptr, spop_div_ds},
    {spop_min_ss, nullptr, nullptr, spop_min_sd, nullptr, spop_min_ds},
    {spop_max_ss, nullptr, nullptr, spop_max_sd, nullptr, spop_max_ds},
};
const bindings compare_table[] = {SPO_CMP_ROWS(eq) SPO_CMP_ROWS(ne) SPO_CMP_ROWS(gt) SPO_CMP_ROWS(ge)
                                      SPO_CMP_ROWS(lt) SPO_CMP_ROWS(le)};
#undef SPO_CMP_ROWS

// The complex bindings, the same slots: dense operands as real and
// imaginary halves; a dense result of the arithmetic as two halves, of a
// comparison as one real array.
using zss_sparse_fn = int (*)(sparse_matrix *, sparse_matrix *, sparse_matrix *);
using zss_double_fn = int (*)(sparse_matrix *, sparse_matrix *, double *);
using zss_pair_fn = int (*)(sparse_matrix *, sparse_matrix *, double *, double *);
using zsd_sparse_fn = int (*)(sparse_matrix *, const double *, const double *, uint64_t, uint64_t, sparse_matrix *);
using zsd_double_fn = int (*)(sparse_matrix *, const double *, const double *, uint64_t, uint64_t, double *);
using zsd_pair_fn = int (*)(sparse_matrix *, const double *, const double *, uint64_t, uint64_t, double *, double *);
using zds_sparse_fn = int (*)(const double *, const double *, uint64_t, uint64_t, sparse_matrix *, sparse_matrix *);
using zds_double_fn = int (*)(const double *, const double *, uint64_t, uint64_t, sparse_matrix *, double *);
using zds_pair_fn = int (*)(const double *, const double *, uint64_t, uint64_t, sparse_matrix *, double *, double *);

struct zbindings {
    zss_sparse_fn ss_s;
    zss_double_fn ss_d;
    zss_pair_fn ss_p;
    zsd_sparse_fn sd_s;
    zsd_double_fn sd_d;
    zsd_pair_fn sd_p;
    zds_sparse_fn ds_s;
    zds_double_fn ds_d;
    zds_pair_fn ds_p;
};

#define SPO_ZCMP_ROWS(cmp)                                                                                         \
    {nullptr, spop_##cmp##_ss_z, nullptr, nullptr, spop_##cmp##_sd_z, nullptr, nullptr, spop_##cmp##_ds_z, nullptr}, \
        {nullptr, spop_dot_##cmp##_ss_z, nullptr, nullptr,    spop_dot_##cmp##_sd_z,                             \
         nullptr, nullptr,               spop_dot_##cmp##_ds_z, nullptr},                                          \
        {spop_sp##cmp##_ss_z, nullptr, nullptr, spop_sp##cmp##_sd_z, nullptr, nullptr, spop_sp##cmp##_ds_z, nullptr, \
         nullptr},

const zbindings zarith_table[] = {
    {spop_add_ss_z, nullptr, nullptr, nullptr, nullptr, spop_add_sd_z, nullptr, nullptr, nullptr},
    {spop_sub_ss_z, nullptr, nullptr, nullptr, nullptr, spop_sub_sd_z, nullptr, nullptr, spop_sub_ds_z},
    {spop_mul_ss_z, nullptr, nullptr, spop_mul_sd_z, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, spop_div_ss_z, spop_div_sd_z, nullptr, nullptr, nullptr, nullptr, spop_div_ds_z},
    {spop_min_ss_z, nullptr, nullptr, nullptr, nullptr, spop_min_sd_z, nullptr, nullptr, spop_min_ds_z},
    {spop_max_ss_z, nullptr, nullptr, nullptr, nullptr, spop_max_sd_z, nullptr, nullptr, spop_max_ds_z},
};
const zbindings zcompare_table[] = {SPO_ZCMP_ROWS(eq) SPO_ZCMP_ROWS(ne) SPO_ZCMP_ROWS(gt) SPO_ZCMP_ROWS(ge)
                                        SPO_ZCMP_ROWS(lt) SPO_ZCMP_ROWS(le)};
#undef SPO_ZCMP_ROWS

size_t row_of(sparse_op op, sparse_form form) {
    return op < SPO_EQ ? size_t(op) : size_t((op - SPO_EQ) * 3 + (form - SPF_TRUTH));
}
const bindings &bindings_of(sparse_op op, sparse_form form) {
    return op < SPO_EQ ? arith_table[row_of(op, form)] : compare_table[row_of(op, form)];
}
const zbindings &zbindings_of(sparse_op op, sparse_form form) {
    return op < SPO_EQ ? zarith_table[row_of(op, form)] : zcompare_table[row_of(op, form)];
}

bool is_sparse(const matdesc *v) { return md_type(v->flags) == TYPE_SPARSE; }

// The result of one call: a handle or a block of doubles (one double for
// the truth value), and what the call made for itself: complex copies of
// real sparse operands and a zero imaginary half for a real dense one.
struct result {
    sparse_matrix *h = nullptr;
    double *block = nullptr;
    double truth = 1.0;
    sparse_matrix *copy_a = nullptr, *copy_b = nullptr;
    double *zero_im = nullptr;
    ~result() {
        spm_destroy(h);
        spm_destroy(copy_a);
        spm_destroy(copy_b);
        plat_free(block);
        plat_free(zero_im);
    }
};

// The operands of one call: the sparse handles (null for a dense side) and
// the dense side's values.
struct pair_of {
    sparse_matrix *a, *b;
    dense_view d;
};

// The real bindings. `out` is the result block or the truth value.
int call_real(const bindings &bn, const pair_of &p, bool to_handle, bool swapped, result &res, double *out) {
    const auto dr = uint64_t(p.d.rows), dc = uint64_t(p.d.cols);
    const double *d = p.d.data;
    if (p.a && p.b)
        return to_handle ? bn.ss_s(p.a, p.b, res.h) : bn.ss_d(p.a, p.b, out);
    if (p.a)
        return to_handle ? bn.sd_s(p.a, d, dr, dc, res.h) : bn.sd_d(p.a, d, dr, dc, out);
    if (!swapped)
        return to_handle ? bn.ds_s(d, dr, dc, p.b, res.h) : bn.ds_d(d, dr, dc, p.b, out);
    return to_handle ? bn.sd_s(p.b, d, dr, dc, res.h) : bn.sd_d(p.b, d, dr, dc, out);
}

// The complex bindings; `im` is the imaginary half of a complex dense
// result (null for the comparisons' real results).
int call_complex(const zbindings &bn, const pair_of &p, const double *dim, bool to_handle, bool swapped,
                 result &res, double *out, double *im) {
    const auto dr = uint64_t(p.d.rows), dc = uint64_t(p.d.cols);
    const double *d = p.d.data;
    if (p.a && p.b) {
        if (to_handle)
            return bn.ss_s(p.a, p.b, res.h);
        return im ? bn.ss_p(p.a, p.b, out, im) : bn.ss_d(p.a, p.b, out);
    }
    sparse_matrix *s = p.a ? p.a : p.b;
    if (p.a || swapped) {
        if (to_handle)
            return bn.sd_s(s, d, dim, dr, dc, res.h);
        return im ? bn.sd_p(s, d, dim, dr, dc, out, im) : bn.sd_d(s, d, dim, dr, dc, out);
    }
    if (to_handle)
        return bn.ds_s(d, dim, dr, dc, s, res.h);
    return im ? bn.ds_p(d, dim, dr, dc, s, out, im) : bn.ds_d(d, dim, dr, dc, s, out);
}

// Brings the operands to complex form for the call: a real sparse operand
// as a complex copy, a real dense one with a zero imaginary half (a scalar
// held in the record with a single 0.0). 0 or an error number.
int32_t make_complex(pair_of &p, result &res, const double **dim) {
    for (sparse_matrix **h : {&p.a, &p.b}) {
        if (*h == nullptr || spm_is_complex(*h))
            continue;
        sparse_matrix *&copy = h == &p.a ? res.copy_a : res.copy_b;
        if (int32_t err = sparse_to_complex(*h, &copy))
            return err;
        *h = copy;
    }
    if (p.a && p.b)
        return 0;
    if (p.d.cplx) {
        *dim = p.d.data + p.d.n;
        return 0;
    }
    res.zero_im = static_cast<double *>(plat_calloc(size_t(p.d.n), sizeof(double)));
    if (res.zero_im == nullptr)
        return ERR_NO_MEMORY;
    *dim = res.zero_im;
    return 0;
}

}  // namespace

int32_t sparse_elementwise(sparse_op op, sparse_form form, matdesc *left, matdesc *right) {
    const bool ls = is_sparse(left), rs = is_sparse(right);
    pair_of p{ls ? sparse_handle(left) : nullptr, rs ? sparse_handle(right) : nullptr, {}};
    if (!ls || !rs) {
        if (int32_t err = dense_of(ls ? right : left, &p.d))
            return err;
    }
    const int64_t lr = ls ? left->rows : p.d.rows, lc = ls ? left->cols : p.d.cols;
    const int64_t rr = rs ? right->rows : p.d.rows, rc = rs ? right->cols : p.d.cols;
    if ((lr != rr && lr != 1 && rr != 1) || (lc != rc && lc != 1 && rc != 1))
        return ERR_ARGS_NOT_CONFORMABLE;
    const int64_t rows = lr > rr ? lr : rr, cols = lc > rc ? lc : rc;
    const bool cplx = (p.a && spm_is_complex(p.a)) || (p.b && spm_is_complex(p.b)) || (!(ls && rs) && p.d.cplx);

    const bindings &bn = bindings_of(op, form);
    const zbindings &zb = zbindings_of(op, form);
    // A dense left operand without a binding of its own goes second.
    const bool swapped = !ls && bn.ds_s == nullptr && bn.ds_d == nullptr;
    const bool to_handle = ls && rs ? bn.ss_s != nullptr
                           : ls || swapped ? bn.sd_s != nullptr
                                           : bn.ds_s != nullptr;
    // Only the arithmetic gives complex values; comparisons are real.
    const bool complex_result = cplx && op < SPO_EQ;
    result res;
    const double *dim = nullptr;
    if (cplx) {
        if (int32_t err = make_complex(p, res, &dim))
            return err;
    }
    uint64_t words = 0;
    if (to_handle) {
        res.h = arith_sp_create(complex_result, uint64_t(rows), uint64_t(cols));
        if (res.h == nullptr)
            return ERR_NO_MEMORY;
    } else if (form != SPF_TRUTH) {
        if (!arith_word_count(rows, cols, complex_result ? 2 : 1, &words) || (res.block = arith_alloc(words)) == nullptr)
            return ERR_NO_MEMORY;
    }
    double *out = form == SPF_TRUTH ? &res.truth : res.block;
    double *im = complex_result && !to_handle ? res.block + words / 2 : nullptr;
    int status = cplx ? call_complex(zb, p, dim, to_handle, swapped, res, out, im)
                      : call_real(bn, p, to_handle, swapped, res, out);
    if (status == SPM_OK && to_handle) {
        // A result with nothing inserted is still new, which a complex
        // handle cannot be finished from.
        if (spm_state(res.h) == SPM_STATE_NEW)
            spm_set_state(res.h, SPM_STATE_OPEN);
        status = spm_finish(res.h);
    }
    if (status != SPM_OK)
        return sparse_error_to_engine(status);

    arith_release(left);
    arith_release(right);
    if (to_handle) {
        *left = sparse_value_of(res.h);
        res.h = nullptr;
    } else if (form == SPF_TRUTH) {
        left->flags = FLAGS_STACK_SCALAR;
        left->scalar = res.truth;
        left->data = nullptr;
        left->words = 0;
        left->rows = left->cols = 1;
    } else {
        left->flags = TYPE_MATRIX | (complex_result ? uint32_t{MD_COMPLEX} : 0u);
        left->data = res.block;
        left->words = words;
        left->rows = rows;
        left->cols = cols;
        res.block = nullptr;
    }
    return 0;
}

namespace {

// The entry of the sparse-result comparisons: one sparse operand at least,
// the other a sparse matrix, a scalar held in the record or a matrix.
int32_t sparse_result_compare(sparse_op op, matdesc *left, matdesc *right) {
    const uint32_t lt = md_type(left->flags), rt = md_type(right->flags);
    if (lt != TYPE_SCALAR && (left->flags & MD_TARGET_REF))
        return ERR_BAD_EXPRESSION;
    if (lt == TYPE_SCALAR || lt == TYPE_MATRIX) {
        if (rt != TYPE_SPARSE)
            return ERR_TYPE_MISMATCH;
    } else if (lt == TYPE_SPARSE) {
        if (left->flags & MD_EMPTY)
            return ERR_NOT_INITIALIZED;
        if (rt != TYPE_SCALAR && rt != TYPE_MATRIX && rt != TYPE_SPARSE)
            return ERR_TYPE_MISMATCH;
    } else {
        return ERR_TYPE_MISMATCH;
    }
    if (rt == TYPE_SPARSE && (right->flags & MD_EMPTY))
        return ERR_NOT_INITIALIZED;
    return sparse_elementwise(op, SPF_SPARSE, left, right);
}

}  // namespace

int32_t op_sp_eq(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_EQ, l, r); }
int32_t op_sp_ne(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_NE, l, r); }
int32_t op_sp_lt(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_LT, l, r); }
int32_t op_sp_le(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_LE, l, r); }
int32_t op_sp_gt(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_GT, l, r); }
int32_t op_sp_ge(matdesc *l, matdesc *r, workspace_state *) { return sparse_result_compare(SPO_GE, l, r); }
