// The sparse variants of the element-wise operators and comparisons, and the
// sparse-result comparisons ".speq" ... ".spge": shapes checked, the result
// made, the sparse library's binding called and the result placed.
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/frame.h"
#include "kernel/operators/operators.h"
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

const bindings &bindings_of(sparse_op op, sparse_form form) {
    if (op < SPO_EQ)
        return arith_table[op];
    return compare_table[(op - SPO_EQ) * 3 + (form - SPF_TRUTH)];
}

bool is_sparse(const matdesc *v) { return md_type(v->flags) == TYPE_SPARSE; }

// Frees what a temporary operand owns: its handle or its block.
void release(matdesc *v) {
    if (md_state(v->flags) != STATE_TEMP)
        return;
    if (is_sparse(v))
        sparse_value_free(v);
    else
        arith_release(v);
}

// The result of one call: a handle or a block of doubles (one double for
// the truth value).
struct result {
    sparse_matrix *h = nullptr;
    double *block = nullptr;
    double truth = 1.0;
    ~result() {
        spm_destroy(h);
        plat_free(block);
    }
};

}  // namespace

int32_t sparse_elementwise(sparse_op op, sparse_form form, matdesc *left, matdesc *right) {
    const bool ls = is_sparse(left), rs = is_sparse(right);
    if ((left->flags & MD_COMPLEX) || (right->flags & MD_COMPLEX))
        return ERR_COMPLEX_UNSUPPORTED;
    sparse_matrix *a = ls ? sparse_handle(left) : nullptr, *b = rs ? sparse_handle(right) : nullptr;
    dense_view d{};
    if (!ls || !rs) {
        if (int32_t err = dense_of(ls ? right : left, &d))
            return err;
    }
    const int64_t lr = ls ? left->rows : d.rows, lc = ls ? left->cols : d.cols;
    const int64_t rr = rs ? right->rows : d.rows, rc = rs ? right->cols : d.cols;
    if ((lr != rr && lr != 1 && rr != 1) || (lc != rc && lc != 1 && rc != 1))
        return ERR_ARGS_NOT_CONFORMABLE;
    const int64_t rows = lr > rr ? lr : rr, cols = lc > rc ? lc : rc;

    const bindings &bn = bindings_of(op, form);
    const auto dr = uint64_t(d.rows), dc = uint64_t(d.cols);
    // A dense left operand without a binding of its own goes second.
    const bool swapped = !ls && bn.ds_s == nullptr && bn.ds_d == nullptr;
    const bool to_handle = ls && rs ? bn.ss_s != nullptr
                           : ls || swapped ? bn.sd_s != nullptr
                                           : bn.ds_s != nullptr;
    result res;
    uint64_t words = 0;
    if (to_handle) {
        res.h = spm_create(uint64_t(rows), uint64_t(cols));
        if (res.h == nullptr)
            return ERR_NO_MEMORY;
    } else if (form != SPF_TRUTH) {
        if (!arith_word_count(rows, cols, 1, &words) || (res.block = arith_alloc(words)) == nullptr)
            return ERR_NO_MEMORY;
    }
    double *out = form == SPF_TRUTH ? &res.truth : res.block;
    int status;
    if (ls && rs)
        status = to_handle ? bn.ss_s(a, b, res.h) : bn.ss_d(a, b, out);
    else if (ls)
        status = to_handle ? bn.sd_s(a, d.data, dr, dc, res.h) : bn.sd_d(a, d.data, dr, dc, out);
    else if (!swapped)
        status = to_handle ? bn.ds_s(d.data, dr, dc, b, res.h) : bn.ds_d(d.data, dr, dc, b, out);
    else
        status = to_handle ? bn.sd_s(b, d.data, dr, dc, res.h) : bn.sd_d(b, d.data, dr, dc, out);
    if (status == SPM_OK && to_handle)
        status = spm_finish(res.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);

    release(left);
    release(right);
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
        left->flags = TYPE_MATRIX;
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
