// Number-class tests (isinfnanmiss, ismiss, isden, iscplx, hasimag, the
// scalar tests scalmiss, scalinfnanmiss and scalerr) and the conversions
// dentozero, miss and missrv.
#include <cmath>
#include <cstring>

#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/sparse/sparse.h"

namespace {

// The IEEE subnormal test: exponent bits 0, mantissa not 0. Ordinary
// numbers, zeros, infinities and NaNs fail it.
inline bool subnormal(double v) {
    const uint64_t b = mf_bits(v);
    return (b & 0x7FF0000000000000ull) == 0 && (b & 0x000FFFFFFFFFFFFFull) != 0;
}

// The error number of an element: its low 32 bits as a signed integer.
inline double error_number(double v) { return double(int32_t(uint32_t(mf_bits(v)))); }

// The test result: a scalar held in the record; a block the stack owned is
// released.
int32_t test_result(run_ctx &ctx, int32_t top, double answer) {
    matdesc *x = &ctx.stack[top];
    bi_release(x);
    bi_put_scalar(x, answer);
    return top;
}

// isinfnanmiss, ismiss, isden: 1 when some real part passes the test.
template <bool (*Test)(double)>
int32_t any_element(run_ctx &ctx, int32_t top) {
    mf_elems e;
    int32_t status;
    switch (mf_unary_enter(ctx, top, ERR_TYPE_OR_MISSING_ARGS, false, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = Test(ctx.stack[top].scalar) ? 1.0 : 0.0;
        return top;
    case MF_FAILED:
        return status;
    }
    bool found = false;
    for (uint64_t k = 0; k < e.n && !found; ++k)
        found = Test(e.re[k]);
    return test_result(ctx, top, found ? 1.0 : 0.0);
}

// What a scalar test answers for one element that passes.
enum scalar_test { T_MISS, T_INFNANMISS, T_ERR };

double answer_of(scalar_test t, double v) {
    switch (t) {
    case T_MISS:
        return mf_missing(v) ? 1.0 : 0.0;
    case T_INFNANMISS:
        return mf_all_ones(v) ? 1.0 : 0.0;
    case T_ERR:
        return mf_missing(v) ? error_number(v) : 0.0;
    }
    return 0.0;
}

// scalerr of an array that is not one real element: the error number of the
// first element of each page, in an array of the leading dimensions (one
// element for one or two dimensions).
int32_t scalerr_array(run_ctx &ctx, int32_t top, const mf_elems &e) {
    matdesc *x = &ctx.stack[top];
    const int64_t k = x->rows;
    const double *dims = x->data;
    const int64_t out_k = k <= 2 ? 1 : k - 2;
    uint64_t pages = 1;
    for (int64_t i = 0; i + 2 < k; ++i)
        pages *= bi_to_u64(dims[i]);  // bounded by the element count
    const uint64_t page = k == 1 ? e.n : bi_to_u64(dims[k - 2]) * bi_to_u64(dims[k - 1]);
    double *block = bi_alloc(uint64_t(out_k) + pages);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (k <= 2)
        block[0] = 1.0;
    else
        std::memcpy(block, dims, size_t(out_k) * sizeof(double));
    for (uint64_t g = 0; g < pages; ++g)
        block[out_k + g] = answer_of(T_ERR, e.re[g * page]);
    bi_release(x);
    bi_put_block(x, TYPE_ARRAY, block, uint64_t(out_k) + pages, out_k, 1);
    return top;
}

int32_t scalar_test_sparse(run_ctx &ctx, int32_t top, scalar_test t) {
    matdesc *x = &ctx.stack[top];
    double v[2] = {0.0, 0.0};
    bool single = false;
    if (is_empty_sparse(x)) {
        if (x->data != nullptr && x->words >= 1) {
            v[0] = x->data[0];
            single = true;
        }
    } else if (sparse_matrix *h = sparse_handle(x); h != nullptr && spm_get_property(h, SPM_PROP_ROWS) == 1 &&
                                                    spm_get_property(h, SPM_PROP_COLS) == 1) {
        const int status = spm_get_property(h, SPM_PROP_COMPLEX)
                               ? spm_to_dense_z(h, SPM_ONE_BASE, nullptr, 1, nullptr, 1, v)
                               : spm_to_dense(h, SPM_ONE_BASE, nullptr, 1, nullptr, 1, v);
        if (status != 0)
            return bi_fail(ctx, top, sparse_error_to_engine(status));
        single = true;
    }
    const double answer = single ? answer_of(t, v[0]) : 0.0;
    if (md_state(x->flags) == STATE_TEMP)
        sparse_value_free(x);
    bi_put_scalar(x, answer);
    return top;
}

int32_t scalar_test_of(run_ctx &ctx, int32_t top, scalar_test t) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    // A reference names a symbol; it holds no value to test.
    if (bi_is_target(x) || (x->flags & MD_INDEXED_REF))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    mf_elems e;
    switch (md_type(x->flags)) {
    case TYPE_SCALAR:
        x->scalar = answer_of(t, x->scalar);
        return top;
    case TYPE_MATRIX:
        if (!mf_elements(x, &e))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        return test_result(ctx, top, x->rows == 1 && x->cols == 1 ? answer_of(t, e.re[0]) : 0.0);
    case TYPE_STRING:
        return test_result(ctx, top, 0.0);
    case TYPE_STRING_ARRAY:
        if (t == T_INFNANMISS)
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        return test_result(ctx, top, 0.0);
    case TYPE_ARRAY:
        if (!mf_elements(x, &e))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (e.n == 1 && e.im == nullptr && x->words == e.head + 1)
            return test_result(ctx, top, answer_of(t, e.re[0]));
        if (t != T_ERR)
            return test_result(ctx, top, 0.0);
        return scalerr_array(ctx, top, e);
    case TYPE_SPARSE:
        if (t == T_INFNANMISS)
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        return scalar_test_sparse(ctx, top, t);
    default:
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
}

// Two elements match when their bits are equal or both are zeros.
inline bool match(double a, double b) {
    const uint64_t x = mf_bits(a), y = mf_bits(b);
    return x == y || ((x << 1) == 0 && (y << 1) == 0);
}

template <bool Miss>
int32_t missing_conversion(run_ctx &ctx, int32_t top) {
    bool array;
    int32_t status;
    const int entry = mf_binary_enter(ctx, top, MF_ARRAY_FORM, &array, &status);
    if (entry == MF_FAILED)
        return status;
    matdesc *x = &ctx.stack[top - 1], *v = &ctx.stack[top];
    if (entry == MF_SCALAR) {
        if (Miss ? match(x->scalar, v->scalar) : mf_missing(x->scalar))
            x->scalar = Miss ? MF_MISSING : v->scalar;
        return top - 1;
    }
    mf_plan p;
    if (const int32_t err = mf_plan_of(ctx, x, v, true, &p))
        return bi_fail(ctx, top, err < 0 ? 0 : err);
    mf_elems xe, ve;
    mf_elements(x, &xe);
    mf_elements(v, &ve);
    const bool cplx = xe.im != nullptr || ve.im != nullptr;
    const bool single_real = !cplx && p.count == 1;
    if (single_real && !p.array) {
        double r = xe.re[0];
        if (Miss ? match(r, ve.re[0]) : mf_missing(r))
            r = Miss ? MF_MISSING : ve.re[0];
        bi_release(v);
        bi_release(x);
        bi_put_scalar(x, r);
        return top - 1;
    }
    if (single_real && p.lead_n == 0 && !p.whole_x_dims)
        p.dims_n = 1;  // one element of the one- or two-dimensional pairing
    uint64_t words;
    double *block = mf_result_block(p, x, v, cplx, false, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const uint64_t n = p.count;
    double *out = block + (words - (cplx ? 2 * n : n));
    const double *xr = xe.re, *xi = xe.im, *vr = ve.re, *vi = ve.im;
    mf_walk(p, [&](uint64_t a, uint64_t b, uint64_t o) {
        const double ar = xr[a], ai = xi ? xi[a] : 0.0, br = vr[b], bi = vi ? vi[b] : 0.0;
        double re = ar, im = ai;
        if (Miss) {
            if (match(ar, br) && (!cplx || match(ai, bi))) {
                re = MF_MISSING;
                im = 0.0;
            }
        } else if (mf_missing(ar)) {
            re = br;
            im = bi;
        }
        out[o] = re;
        if (cplx)
            out[o + n] = im;
        return true;
    });
    mf_place(p, x, v, block, words, cplx);
    return top - 1;
}

// iscplx and hasimag: 0 for a scalar; for a matrix or array, 1 when it is
// complex (for hasimag: with an imaginary part beyond the tolerance).
template <bool BeyondTol>
int32_t imaginary_test(run_ctx &ctx, int32_t top) {
    mf_elems e;
    int32_t status;
    switch (mf_unary_enter(ctx, top, ERR_TYPE_OR_MISSING_ARGS, false, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = 0.0;
        return top;
    case MF_FAILED:
        return status;
    }
    bool found = false;
    if constexpr (BeyondTol) {
        const double tol = ctx.es->complex_tol;
        for (uint64_t k = 0; e.im != nullptr && k < e.n && !found; ++k)
            found = std::fabs(e.im[k]) > tol;
    } else {
        found = e.im != nullptr;
    }
    return test_result(ctx, top, found ? 1.0 : 0.0);
}

}  // namespace

int32_t intr_isinfnanmiss(run_ctx &ctx, int32_t top) { return any_element<mf_all_ones>(ctx, top); }
int32_t intr_ismiss(run_ctx &ctx, int32_t top) { return any_element<mf_missing>(ctx, top); }
int32_t intr_isden(run_ctx &ctx, int32_t top) { return any_element<subnormal>(ctx, top); }

int32_t intr_dentozero(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_OR_MISSING_ARGS, [](double v) { return subnormal(v) ? 0.0 : v; },
        [](double &re, double &) {
            if (subnormal(re))
                re = 0.0;
        });
}

int32_t intr_iscplx(run_ctx &ctx, int32_t top) { return imaginary_test<false>(ctx, top); }
int32_t intr_hasimag(run_ctx &ctx, int32_t top) { return imaginary_test<true>(ctx, top); }

int32_t intr_scalmiss(run_ctx &ctx, int32_t top) { return scalar_test_of(ctx, top, T_MISS); }
int32_t intr_scalinfnanmiss(run_ctx &ctx, int32_t top) { return scalar_test_of(ctx, top, T_INFNANMISS); }
int32_t intr_scalerr(run_ctx &ctx, int32_t top) { return scalar_test_of(ctx, top, T_ERR); }
int32_t intr_miss(run_ctx &ctx, int32_t top) { return missing_conversion<true>(ctx, top); }
int32_t intr_missrv(run_ctx &ctx, int32_t top) { return missing_conversion<false>(ctx, top); }
