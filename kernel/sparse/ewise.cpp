// Element-wise operations of real operands: the element callbacks, the
// entries of the three result forms over the shared row walk, and the
// bindings generated from the table in ewise.h.
#include "kernel/sparse/ewise_walk.h"
#include "kernel/sparse/sparse.h"

using namespace spm_ewise;

// The four arithmetic callbacks make no test for missing values: a NaN operand simply gives a NaN
// result.
double spop_cb_add(double a, double b) { return a + b; }
double spop_cb_sub(double a, double b) { return a - b; }
double spop_cb_mul(double a, double b) { return a * b; }
// IEEE division: 1/0 gives infinity and 0/0 a NaN, so positions where the divisor holds only an
// implicit zero still have a result that is not zero. The table gives the quotient of two sparse
// operands a dense result.
double spop_cb_div(double a, double b) { return a / b; }
double spop_cb_eq(double a, double b) { return same(a, b) ? 1.0 : 0.0; }
double spop_cb_ne(double a, double b) { return same(a, b) ? 0.0 : 1.0; }
// No missing test is needed here, since > is false as soon as one side is a NaN.
double spop_cb_gt(double a, double b) { return a > b ? 1.0 : 0.0; }
double spop_cb_lt(double a, double b) { return !missing(a) && !missing(b) && a < b ? 1.0 : 0.0; }
// Two missing values count as equal, so the first clause gives 1.0 where >= alone would give 0.0.
// With one missing value the comparison itself is false.
double spop_cb_ge(double a, double b) { return (missing_wide(a) && missing_wide(b)) || a >= b ? 1.0 : 0.0; }
double spop_cb_le(double a, double b) {
    // The same rule as for >=: two missing values give 1.0, exactly one gives 0.0, and <= is
    // reached with proper values only.
    const bool ma = missing(a), mb = missing(b);
    if (ma || mb)
        return ma && mb ? 1.0 : 0.0;
    return a <= b ? 1.0 : 0.0;
}
// A missing value loses to a proper one; with both missing, b comes back and the result stays
// missing. On a tie b is returned too, which shows only in the sign of zero: max(0.0, -0.0) is
// -0.0.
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

using R = real_field;

dense_in<R> dense(const double *d, uint64_t drows, uint64_t dcols) { return {{d}, drows, dcols}; }

// An element function known at compile time, so that the kernels inline it.
template <double (*F)(double, double)>
struct fixed {
    double operator()(double a, double b) const { return F(a, b); }
};
// One chosen at run time.
struct pointer {
    // Called as given, with no null test, so the entries below need a real function.
    spm_elem_fn f;
    double operator()(double a, double b) const { return f(a, b); }
};

}  // namespace

int spm_ewise_dense(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn) {
    return ss_dense<R>(a, b, target_t{out}, FORM_DENSE, pointer{fn});
}
int spm_ewise_sparse(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn fn) {
    return ss_sparse<R>(a, b, target, FORM_SPARSE, pointer{fn});
}
// Nothing is preset here, unlike in the generated bindings: *out must already be 1.0.
int spm_ewise_all(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn fn) {
    return ss_all<R>(a, b, out, pointer{fn});
}
int spm_ewise_sd_dense(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                       spm_elem_fn fn) {
    return sd_dense<R>(s, dense(d, drows, dcols), target_t{out}, FORM_DENSE, pointer{fn}, false);
}
int spm_ewise_ds_dense(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                       spm_elem_fn fn) {
    // The closing flag is all that differs from the sd entry. It says that the dense operand came
    // first, which matters for functions such as subtraction, where 5 - 3 and 3 - 5 differ.
    return sd_dense<R>(s, dense(d, drows, dcols), target_t{out}, FORM_DENSE, pointer{fn}, true);
}
int spm_ewise_sd_sparse(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols,
                        sparse_matrix *target, spm_elem_fn fn) {
    return sd_sparse<R>(s, dense(d, drows, dcols), target, FORM_SPARSE, pointer{fn}, false);
}
int spm_ewise_ds_sparse(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s,
                        sparse_matrix *target, spm_elem_fn fn) {
    return sd_sparse<R>(s, dense(d, drows, dcols), target, FORM_SPARSE, pointer{fn}, true);
}
int spm_ewise_sd_all(sparse_matrix *s, const double *d, uint64_t drows, uint64_t dcols, double *out,
                     spm_elem_fn fn) {
    return sd_all<R>(s, dense(d, drows, dcols), out, pointer{fn}, false);
}
int spm_ewise_ds_all(const double *d, uint64_t drows, uint64_t dcols, sparse_matrix *s, double *out,
                     spm_elem_fn fn) {
    return sd_all<R>(s, dense(d, drows, dcols), out, pointer{fn}, true);
}

// The real bindings, one per row of the table. The truth-value bindings
// start from 1.0 whatever the target held.
#define SPOP_PRESET (target != nullptr ? (void)(*target = 1.0) : (void)0)
#define SPOP_CALL_ss_dense(cb) ss_dense<R>(a, b, target_t{target}, FORM_DENSE, fixed<cb>{})
#define SPOP_CALL_ss_sparse(cb) ss_sparse<R>(a, b, target, FORM_SPARSE, fixed<cb>{})
// The comma runs the preset before the kernel and leaves the kernel's status as the value. A null
// target skips the store and is passed on.
#define SPOP_CALL_ss_all(cb) (SPOP_PRESET, ss_all<R>(a, b, target, fixed<cb>{}))
#define SPOP_CALL_sd_dense(cb) sd_dense<R>(s, dense(d, drows, dcols), target_t{target}, FORM_DENSE, fixed<cb>{}, false)
#define SPOP_CALL_sd_sparse(cb) sd_sparse<R>(s, dense(d, drows, dcols), target, FORM_SPARSE, fixed<cb>{}, false)
#define SPOP_CALL_sd_all(cb) (SPOP_PRESET, sd_all<R>(s, dense(d, drows, dcols), target, fixed<cb>{}, false))
#define SPOP_CALL_ds_dense(cb) sd_dense<R>(s, dense(d, drows, dcols), target_t{target}, FORM_DENSE, fixed<cb>{}, true)
#define SPOP_CALL_ds_sparse(cb) sd_sparse<R>(s, dense(d, drows, dcols), target, FORM_SPARSE, fixed<cb>{}, true)
#define SPOP_CALL_ds_all(cb) (SPOP_PRESET, sd_all<R>(s, dense(d, drows, dcols), target, fixed<cb>{}, true))
// The row X(sub_ds, sub, ds, dense, zdense) defines spop_sub_ds over
// SPOP_CALL_ds_dense(spop_cb_sub). The call macros use the parameter names that SPOP_ARGS_*
// declares, so the two must change together.
#define SPOP_DEFINE(name, cb, ops, result, zresult)                                                              \
    int spop_##name(SPOP_ARGS_##ops(SPOP_TARGET_##result)) { return SPOP_CALL_##ops##_##result(spop_cb_##cb); }
// Defines 70 functions: 16 arithmetic, minimum and maximum rows, and nine rows for each of six
// comparisons.
SPOP_BINDINGS(SPOP_DEFINE)
#undef SPOP_DEFINE
