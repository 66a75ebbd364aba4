// Element-wise operations of complex operands: the complex element
// callbacks, the entries of the five result forms over the shared row walk,
// and the complex bindings generated from the table in ewise.h.
#include <cmath>

#include "kernel/sparse/ewise_walk.h"
#include "kernel/sparse/sparse.h"

using namespace spm_ewise;

int spop_cb_add_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    return cplx_add(a_re, a_im, b_re, b_im, out_re, out_im);
}
int spop_cb_sub_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    // Adding the negated b is exact: in IEEE arithmetic a - b and a + (-b) agree, signed zeros
    // included.
    return cplx_add(a_re, a_im, -b_re, -b_im, out_re, out_im);
}
int spop_cb_mul_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    return cplx_mul(a_re, a_im, b_re, b_im, out_re, out_im);
}
int spop_cb_div_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    // The divisor b is passed ahead of a, the reverse of the calls above; swapping them back would
    // invert the quotient. Nothing from this call reaches the status, so a division does not stop
    // the operation, even by zero.
    cplx_div(b_re, b_im, a_re, a_im, out_re, out_im);
    return 0;
}

namespace {

// The element of larger (Max) or smaller modulus, a on equal moduli; a
// missing modulus (a NaN part) loses to a proper one, and with both
// missing b is taken.
template <bool Max>
int pick(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    // A NaN in either part makes the modulus NaN, so one test on the modulus covers both parts.
    const double ma = std::sqrt(a_re * a_re + a_im * a_im), mb = std::sqrt(b_re * b_re + b_im * b_im);
    double m;
    if (missing(ma))
        m = mb;
    else if (missing(mb))
        m = ma;
    else if (Max)
        m = ma > mb ? ma : mb;
    else
        m = mb > ma ? ma : mb;
    // m is a copy of ma or mb, so the comparison is exact. For a = 3+4i and b = 5 both moduli are
    // 5: m is taken from mb, yet equals ma, and a is kept. With both moduli missing m is a NaN,
    // equal to nothing, and b is taken.
    const bool first = m == ma;
    *out_re = first ? a_re : b_re;
    *out_im = first ? a_im : b_im;
    return 0;
}

// Both real parts missing settle equality alone; otherwise both parts must
// be alike (bitwise, both missing or both zero).
bool equal_z(double a_re, double a_im, double b_re, double b_im) {
    // Here the imaginary parts are not looked at: (missing, 1) equals (missing, 2). When just one
    // real part is missing, the test below decides.
    if (missing_wide(a_re) && missing_wide(b_re))
        return true;
    return same(a_re, b_re) && same(a_im, b_im);
}

}  // namespace

int spop_cb_max_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    return pick<true>(a_re, a_im, b_re, b_im, out_re, out_im);
}
int spop_cb_min_z(double a_re, double a_im, double b_re, double b_im, double *out_re, double *out_im) {
    return pick<false>(a_re, a_im, b_re, b_im, out_re, out_im);
}
int spop_cb_eq_z(double a_re, double a_im, double b_re, double b_im, double *out) {
    *out = equal_z(a_re, a_im, b_re, b_im) ? 1.0 : 0.0;
    return 0;
}
// Shares equal_z with the equality callback, so the two give opposite answers for the same
// operands, missing values included.
int spop_cb_ne_z(double a_re, double a_im, double b_re, double b_im, double *out) {
    *out = equal_z(a_re, a_im, b_re, b_im) ? 0.0 : 1.0;
    return 0;
}
// The ordered comparisons look at the real parts only.
int spop_cb_gt_z(double a_re, double, double b_re, double, double *out) {
    *out = spop_cb_gt(a_re, b_re);
    return 0;
}
// Leaving the decision to the real callback keeps its missing-value rules. 1+9i is less than 2+0i,
// although its modulus is larger.
int spop_cb_lt_z(double a_re, double, double b_re, double, double *out) {
    *out = spop_cb_lt(a_re, b_re);
    return 0;
}
// Two missing real parts give 1.0 here and in the <= callback, whatever the imaginary parts hold.
int spop_cb_ge_z(double a_re, double, double b_re, double, double *out) {
    *out = spop_cb_ge(a_re, b_re);
    return 0;
}
int spop_cb_le_z(double a_re, double, double b_re, double, double *out) {
    *out = spop_cb_le(a_re, b_re);
    return 0;
}

namespace {

using Z = complex_field;

// Both halves share one shape: each holds drows x dcols doubles.
dense_in<Z> dense(const double *dre, const double *dim, uint64_t drows, uint64_t dcols) {
    return {{dre, dim}, drows, dcols};
}

// An element function known at compile time (inlined into the kernels),
// of either callback form: the comparisons write only the real part.
template <auto F>
struct fixed {
    zres operator()(cplx a, cplx b) const {
        zres r;
        // The choice is made at compile time from the callback's parameters: a comparison accepts
        // five arguments, an arithmetic callback needs six. For a comparison r.im keeps its
        // starting value.
        if constexpr (std::is_invocable_v<decltype(F), double, double, double, double, double *>)
            r.status = F(a.re, a.im, b.re, b.im, &r.re);
        else
            r.status = F(a.re, a.im, b.re, b.im, &r.re, &r.im);
        // The status travels with the value; anything but 0 ends the operation with 131.
        return r;
    }
};
// One chosen at run time; both parts start at 0.
struct pointer {
    // The type has six parameters, so the five-argument comparison callbacks cannot be passed
    // here. A function given to a test entry needs the six-argument form, with its answer in
    // *out_re, the place where fixed puts a comparison's result.
    spm_elem_fn_z f;
    zres operator()(cplx a, cplx b) const {
        zres r;
        r.status = f(a.re, a.im, b.re, b.im, &r.re, &r.im);
        return r;
    }
};

}  // namespace

// Both output arrays are filled in the same pass, one for each part of the result.
int spm_ewise_dense_z(sparse_matrix *a, sparse_matrix *b, double *out_re, double *out_im, spm_elem_fn_z fn) {
    return ss_dense<Z>(a, b, target_t{out_re, out_im}, FORM_DENSE, pointer{fn});
}
int spm_ewise_sparse_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn_z fn) {
    return ss_sparse<Z>(a, b, target, FORM_SPARSE, pointer{fn});
}
int spm_ewise_test_dense_z(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn_z fn) {
    // The same kernel as for the complex dense result, but the test form goes with a single real
    // array, so the target carries one pointer.
    return ss_dense<Z>(a, b, target_t{out}, FORM_TEST_DENSE, pointer{fn});
}
int spm_ewise_test_sparse_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *target, spm_elem_fn_z fn) {
    // The form must match the handle: a real target for the test form, a complex one for
    // FORM_SPARSE above.
    return ss_sparse<Z>(a, b, target, FORM_TEST_SPARSE, pointer{fn});
}
int spm_ewise_test_all_z(sparse_matrix *a, sparse_matrix *b, double *out, spm_elem_fn_z fn) {
    // The caller must have set *out to 1.0; only the generated bindings do that themselves.
    return ss_all<Z>(a, b, out, pointer{fn});
}
int spm_ewise_sd_dense_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                         double *out_re, double *out_im, spm_elem_fn_z fn) {
    return sd_dense<Z>(s, dense(dre, dim, drows, dcols), target_t{out_re, out_im}, FORM_DENSE, pointer{fn}, false);
}
int spm_ewise_ds_dense_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols, sparse_matrix *s,
                         double *out_re, double *out_im, spm_elem_fn_z fn) {
    // As with real operands, the closing true tells the kernel that the dense operand was the
    // caller's first, so fn receives its element as a. The sd entries pass false.
    return sd_dense<Z>(s, dense(dre, dim, drows, dcols), target_t{out_re, out_im}, FORM_DENSE, pointer{fn}, true);
}
int spm_ewise_sd_sparse_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                          sparse_matrix *target, spm_elem_fn_z fn) {
    return sd_sparse<Z>(s, dense(dre, dim, drows, dcols), target, FORM_SPARSE, pointer{fn}, false);
}
int spm_ewise_sd_test_dense_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                              uint64_t dcols, double *out, spm_elem_fn_z fn) {
    return sd_dense<Z>(s, dense(dre, dim, drows, dcols), target_t{out}, FORM_TEST_DENSE, pointer{fn}, false);
}
int spm_ewise_ds_test_dense_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                              sparse_matrix *s, double *out, spm_elem_fn_z fn) {
    return sd_dense<Z>(s, dense(dre, dim, drows, dcols), target_t{out}, FORM_TEST_DENSE, pointer{fn}, true);
}
int spm_ewise_sd_test_sparse_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                               uint64_t dcols, sparse_matrix *target, spm_elem_fn_z fn) {
    return sd_sparse<Z>(s, dense(dre, dim, drows, dcols), target, FORM_TEST_SPARSE, pointer{fn}, false);
}
int spm_ewise_ds_test_sparse_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                               sparse_matrix *s, sparse_matrix *target, spm_elem_fn_z fn) {
    // Differs from the sd entry above in the flag alone; the sparse operand still goes to the
    // kernel first.
    return sd_sparse<Z>(s, dense(dre, dim, drows, dcols), target, FORM_TEST_SPARSE, pointer{fn}, true);
}
int spm_ewise_sd_test_all_z(sparse_matrix *s, const double *dre, const double *dim, uint64_t drows,
                            uint64_t dcols, double *out, spm_elem_fn_z fn) {
    return sd_all<Z>(s, dense(dre, dim, drows, dcols), out, pointer{fn}, false);
}
int spm_ewise_ds_test_all_z(const double *dre, const double *dim, uint64_t drows, uint64_t dcols,
                            sparse_matrix *s, double *out, spm_elem_fn_z fn) {
    return sd_all<Z>(s, dense(dre, dim, drows, dcols), out, pointer{fn}, true);
}

// The complex bindings, one per row of the table. The truth-value bindings
// start from 1.0 whatever the target held.
#define SPOP_PRESET (target != nullptr ? (void)(*target = 1.0) : (void)0)
// Relies on the parameter names of SPOP_ZARGS_sd and SPOP_ZARGS_ds, so it works only inside
// bindings with a dense operand.
#define SPOP_D dense(dre, dim, drows, dcols)
#define SPOP_ZCALL_ss_zdense(cb) ss_dense<Z>(a, b, target_t{out_re, out_im}, FORM_DENSE, fixed<cb>{})
#define SPOP_ZCALL_ss_zsparse(cb) ss_sparse<Z>(a, b, target, FORM_SPARSE, fixed<cb>{})
#define SPOP_ZCALL_ss_tdense(cb) ss_dense<Z>(a, b, target_t{target}, FORM_TEST_DENSE, fixed<cb>{})
#define SPOP_ZCALL_ss_tsparse(cb) ss_sparse<Z>(a, b, target, FORM_TEST_SPARSE, fixed<cb>{})
#define SPOP_ZCALL_ss_all(cb) (SPOP_PRESET, ss_all<Z>(a, b, target, fixed<cb>{}))
#define SPOP_ZCALL_sd_zdense(cb) sd_dense<Z>(s, SPOP_D, target_t{out_re, out_im}, FORM_DENSE, fixed<cb>{}, false)
#define SPOP_ZCALL_sd_zsparse(cb) sd_sparse<Z>(s, SPOP_D, target, FORM_SPARSE, fixed<cb>{}, false)
#define SPOP_ZCALL_sd_tdense(cb) sd_dense<Z>(s, SPOP_D, target_t{target}, FORM_TEST_DENSE, fixed<cb>{}, false)
#define SPOP_ZCALL_sd_tsparse(cb) sd_sparse<Z>(s, SPOP_D, target, FORM_TEST_SPARSE, fixed<cb>{}, false)
#define SPOP_ZCALL_sd_all(cb) (SPOP_PRESET, sd_all<Z>(s, SPOP_D, target, fixed<cb>{}, false))
// No row of the table pairs ds with zsparse, so there is no macro for that pair. A new row that
// does needs one here, or its binding will not compile.
#define SPOP_ZCALL_ds_zdense(cb) sd_dense<Z>(s, SPOP_D, target_t{out_re, out_im}, FORM_DENSE, fixed<cb>{}, true)
#define SPOP_ZCALL_ds_tdense(cb) sd_dense<Z>(s, SPOP_D, target_t{target}, FORM_TEST_DENSE, fixed<cb>{}, true)
#define SPOP_ZCALL_ds_tsparse(cb) sd_sparse<Z>(s, SPOP_D, target, FORM_TEST_SPARSE, fixed<cb>{}, true)
#define SPOP_ZCALL_ds_all(cb) (SPOP_PRESET, sd_all<Z>(s, SPOP_D, target, fixed<cb>{}, true))
// The complex result column picks both the target parameters and the call macro; the real result
// column is ignored. X(eq_sd, eq, sd, all, all) becomes spop_eq_sd_z, which presets *target and
// calls sd_all with spop_cb_eq_z and the flag false.
#define SPOP_DEFINE_Z(name, cb, ops, result, zresult)                                                            \
    int spop_##name##_z(SPOP_ZARGS_##ops(SPOP_TARGET_##zresult)) {                                                \
        return SPOP_ZCALL_##ops##_##zresult(spop_cb_##cb##_z);                                                    \
    }
// Walks the same rows as the real file, so a new row needs a callback and a call macro in both.
SPOP_BINDINGS(SPOP_DEFINE_Z)
#undef SPOP_DEFINE_Z
