// The elementary functions: sin, cos, tan, atan, exp, abs, the rounding
// functions, conj, real, imag, atan2, fmod and boxcox.
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/mathfns/mathfns_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

namespace {

// The element's sign bit cleared: -0 becomes +0 and a NaN keeps its payload.
inline double clear_sign(double v) { return bits_to_double(double_to_bits(v) & ~(uint64_t{1} << 63)); }

// The argument frame of conj, real and imag: one argument, not a target. A
// scalar is its own answer, or 0 (`zero_scalar`). The argument, or null
// when the call is answered or failed (its result in *status).
matdesc *part_arg(run_ctx &ctx, int32_t top, bool zero_scalar, int32_t *status) {
    if (!bi_has_args(ctx, top, 1)) {
        *status = bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        return nullptr;
    }
    matdesc *x = &ctx.stack[top];
    // Null with *status = top is a finished answer, not a failure. Callers return *status without
    // asking which of the two it was.
    if (mf_is(x, TYPE_SCALAR)) {
        if (zero_scalar)
            x->scalar = 0.0;
        *status = top;
        return nullptr;
    }
    if (bi_is_target(x)) {
        *status = bi_fail(ctx, top, ERR_BAD_EXPRESSION);
        return nullptr;
    }
    return x;
}

// One half of a complex value becomes its block: the dimension words
// (arrays) followed by the n values of `part` (0 real, 1 imaginary), or
// zeros when the value is real. False when no memory.
bool keep_half(matdesc *x, const mf_elems &e, int part, bool zeros) {
    // Only one half is kept. A complex array of dimensions 2, 3, 4 holds 3 + 48 words, and its
    // half is a block of 3 + 24.
    double *block = bi_alloc(e.head + e.n);
    if (block == nullptr)
        return false;
    if (e.head != 0)
        std::memcpy(block, x->data, size_t(e.head) * sizeof(double));
    if (zeros)
        std::memset(block + e.head, 0, size_t(e.n) * sizeof(double));
    else
        std::memcpy(block + e.head, part == 0 ? e.re : e.im, size_t(e.n) * sizeof(double));
    // The views in e point into the old block, so both copies must be done by now. The complex
    // flag is left for the caller to clear.
    bi_replace_block(x, block, e.head + e.n, x->rows, x->cols);
    return true;
}

// The entries are read out as value, row and column lists, the values become magnitudes, and a new
// sparse matrix is built at the same positions. The operand is not touched until that matrix is
// finished.
int32_t abs_sparse(run_ctx &ctx, int32_t top) {
    matdesc *x = &ctx.stack[top];
    if (is_empty_sparse(x))
        return top;
    sparse_matrix *h = sparse_handle(x);
    if (h == nullptr)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    const bool cplx = spm_get_property(h, SPM_PROP_COMPLEX) != 0;
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    uint64_t values_n;
    // A complex list holds n real parts and then n imaginary parts: 5 entries take 10 doubles,
    // with the imaginary ones at 5 to 9. The doubling is checked for overflow before anything is
    // allocated.
    if (!bi_mul(n, cplx ? 2 : 1, &values_n) || n > BI_MAX_ELEMENTS)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *values = bi_alloc(values_n), *rows = bi_alloc(n), *cols = bi_alloc(n);
    sparse_matrix *result = nullptr;
    int32_t err = 0;
    if (values == nullptr || rows == nullptr || cols == nullptr) {
        err = ERR_NO_MEMORY;
    } else {
        // Reading and inserting both use one-based positions. Changing the base in only one of the
        // two calls would shift each entry.
        int status = cplx ? spm_get_entries_z(h, SPM_ONE_BASE, n, values, rows, cols)
                          : spm_get_entries(h, SPM_ONE_BASE, values, rows, cols);
        if (status == 0) {
            // The magnitudes overwrite the first n values in place. Entry k reads only values[k]
            // and values[n + k], so no later entry is disturbed, and the insertion then uses just
            // those first n.
            for (uint64_t k = 0; k < n; ++k)
                values[k] = cplx ? cplx_modulus(values[k], values[n + k]) : clear_sign(values[k]);
            result = spm_create(spm_get_property(h, SPM_PROP_ROWS), spm_get_property(h, SPM_PROP_COLS));
            if (result == nullptr)
                err = ERR_NO_MEMORY;
            else if ((status = spm_insert_entries(result, n, values, rows, cols, SPM_ONE_BASE)) == 0)
                status = spm_finish(result);
        }
        // err holds an engine code and status a sparse library code. The translation runs only
        // when err is still clear, so a memory error is not replaced.
        if (err == 0 && status != 0)
            err = sparse_error_to_engine(status);
    }
    bi_free(values);
    bi_free(rows);
    bi_free(cols);
    if (err != 0) {
        // The result may exist but be incomplete when an insertion or the finishing step fails. It
        // is destroyed here, and the operand stays in its slot for bi_fail.
        if (result != nullptr)
            spm_destroy(result);
        return bi_fail(ctx, top, err);
    }
    // Only a temporary owns its sparse matrix and gives it up. For a slot in another state the
    // descriptor alone is overwritten.
    if (md_state(x->flags) == STATE_TEMP)
        sparse_value_free(x);
    *x = sparse_value_of(result);
    return top;
}

// The rounding functions change real parts only.
template <double (*F)(double)>
int32_t rounding(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return F(v); }, [](double &re, double &) { re = F(re); });
}

// The whole part goes toward zero: -2.7 becomes -2, where floor gives -3.
double trunc_part(double v) {
    double whole;
    std::modf(v, &whole);
    return whole;
}
double floor_part(double v) { return std::floor(v); }
double ceil_part(double v) { return std::ceil(v); }
// Halves go up: the addition is done in double arithmetic, so
// 0.49999999999999994 + 0.5 rounds to 1.
double round_part(double v) { return std::floor(v + 0.5); }

}  // namespace

int32_t intr_sin(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return std::sin(v); },
        [](double &x, double &y) {
            // The sine of x + iy is sin x cosh y + i cos x sinh y, with cosh and sinh built from a
            // = e^y and its reciprocal. Both s and c are taken first because x is overwritten on
            // the next line. For 0 + 1i, s is 0 and c is 1, so the result is about 0 + 1.1752i.
            const double a = std::exp(y), s = std::sin(x), c = std::cos(x);
            x = (s / a + s * a) * 0.5;
            y = (c / a - c * a) * -0.5;
        });
}

int32_t intr_cos(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return std::cos(v); },
        [](double &x, double &y) {
            // Here the parts are cos x cosh y and -sin x sinh y. The minus sign comes from the
            // order s / a - s * a, so the factor stays positive, unlike in intr_sin.
            const double a = std::exp(y), s = std::sin(x), c = std::cos(x);
            x = (c / a + c * a) * 0.5;
            y = (s / a - s * a) * 0.5;
        });
}

int32_t intr_tan(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return std::tan(v); },
        [](double &x, double &y) {
            // The quotient is (sin 2x + i sinh 2y) / (cos 2x + cosh 2y). The shared divisor d is
            // formed before x is replaced.
            const double b = std::exp(2 * y), c = std::exp(-2 * y);
            const double d = std::cos(2 * x) + (c + b) * 0.5;
            x = std::sin(2 * x) / d;
            y = (b - c) * 0.5 / d;
        });
}

int32_t intr_atan(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return std::atan(v); },
        [](double &x, double &y) {
            // v + iu is the quotient (1 - iz) / (1 + iz), and a is the squared modulus of 1 + iz.
            // The arctangent is i/2 times its logarithm, so the real part is minus half the angle.
            // The imaginary part takes a quarter, since u * u + v * v is already a square. For z =
            // 1, s = 1, a = 2, u = -1 and v = 0: the angle is -pi/2 and the result pi/4.
            const double s = x * x + y * y, a = 1 - 2 * y + s;
            const double u = -2 * x / a, v = (1 - s) / a;
            x = std::atan2(u, v) * -0.5;
            y = std::log(u * u + v * v) * 0.25;
        });
}

int32_t intr_exp(run_ctx &ctx, int32_t top) {
    return mf_unary(
        ctx, top, ERR_TYPE_MISMATCH, [](double v) { return std::exp(v); },
        [](double &x, double &y) {
            // e^x is saved before x is replaced, and y is assigned last because both lines need
            // the old y.
            const double e = std::exp(x);
            x = e * std::cos(y);
            y = e * std::sin(y);
        });
}

int32_t intr_trunc(run_ctx &ctx, int32_t top) { return rounding<trunc_part>(ctx, top); }
int32_t intr_floor(run_ctx &ctx, int32_t top) { return rounding<floor_part>(ctx, top); }
// Negative halves also go up: -2.5 gives floor(-2.0) = -2, while 2.5 gives 3.
int32_t intr_round(run_ctx &ctx, int32_t top) { return rounding<round_part>(ctx, top); }
int32_t intr_ceil(run_ctx &ctx, int32_t top) { return rounding<ceil_part>(ctx, top); }

int32_t intr_abs(run_ctx &ctx, int32_t top) {
    // Sparse values are taken out first, since mf_unary_enter accepts only scalars, matrices and
    // arrays.
    if (bi_has_args(ctx, top, 1) && mf_is(&ctx.stack[top], TYPE_SPARSE) && !bi_is_target(&ctx.stack[top]))
        return abs_sparse(ctx, top);
    mf_elems e;
    int32_t status;
    // No private copy is asked for, because a complex operand gets a new, smaller block anyway.
    // The real path below makes its own.
    switch (mf_unary_enter(ctx, top, ERR_TYPE_MISMATCH, false, &e, &status)) {
    case MF_SCALAR:
        ctx.stack[top].scalar = clear_sign(ctx.stack[top].scalar);
        return top;
    case MF_FAILED:
        return status;
    }
    matdesc *x = &ctx.stack[top];
    if (e.im == nullptr) {
        if (bi_own_block(x) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        // The view is taken again because owning the block may have moved the data. The old
        // pointers could still lead to the original's elements.
        mf_elements(x, &e);
        for (uint64_t k = 0; k < e.n; ++k)
            e.re[k] = clear_sign(e.re[k]);
        return top;
    }
    double *block = bi_alloc(e.head + e.n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (e.head != 0)
        std::memcpy(block, x->data, size_t(e.head) * sizeof(double));
    double *out = block + e.head;
    // Both halves are read from the old block, which must therefore stay in place until the loop
    // ends. An element 3 + 4i becomes 5.
    for (uint64_t k = 0; k < e.n; ++k)
        out[k] = cplx_modulus(e.re[k], e.im[k]);
    bi_replace_block(x, block, e.head + e.n, x->rows, x->cols);
    // Left set, the flag would make later views look for an imaginary half that the new block does
    // not have.
    x->flags &= ~MD_COMPLEX;
    return top;
}

int32_t intr_conj(run_ctx &ctx, int32_t top) {
    int32_t status;
    matdesc *x = part_arg(ctx, top, false, &status);
    if (x == nullptr)
        return status;
    mf_elems e;
    // Only matrices are accepted; an array is refused here, though real and imag take one.
    if (!mf_is(x, TYPE_MATRIX) || !mf_elements(x, &e))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // A real matrix is its own conjugate, so it goes back without a copy.
    if (e.im == nullptr)
        return top;
    if (bi_own_block(x) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    mf_elements(x, &e);
    negate_values(e.im, int64_t(e.n));
    return top;
}

int32_t intr_real(run_ctx &ctx, int32_t top) {
    int32_t status;
    matdesc *x = part_arg(ctx, top, false, &status);
    if (x == nullptr)
        return status;
    // A value without the complex flag is returned before its type is looked at, so a real string
    // passes through unchanged.
    if (!(x->flags & MD_COMPLEX))
        return top;
    mf_elems e;
    if ((!mf_is(x, TYPE_MATRIX) && !mf_is(x, TYPE_ARRAY)) || !mf_elements(x, &e))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // A one-element complex matrix becomes a scalar, while a one-element array keeps its
    // dimensions. The number is read before the release because e.re points into the block.
    if (mf_is(x, TYPE_MATRIX) && e.n == 1) {
        const double v = e.re[0];
        bi_release(x);
        bi_put_scalar(x, v);
        return top;
    }
    // A temporary is cut short in place; another value must keep its block, so keep_half makes a
    // new one. The word count has to shrink too, because mf_result_block compares it exactly
    // before reusing a temporary.
    if (md_state(x->flags) == STATE_TEMP) {
        // The real block already leads: the imaginary half is dropped.
        x->words = e.head + e.n;
    } else if (!keep_half(x, e, 0, false)) {
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    x->flags &= ~MD_COMPLEX;
    return top;
}

int32_t intr_imag(run_ctx &ctx, int32_t top) {
    int32_t status;
    matdesc *x = part_arg(ctx, top, true, &status);
    if (x == nullptr)
        return status;
    mf_elems e;
    // The type is checked before the complex flag, unlike in intr_real: a real matrix is not its
    // own answer here but turns into zeros.
    if ((!mf_is(x, TYPE_MATRIX) && !mf_is(x, TYPE_ARRAY)) || !mf_elements(x, &e))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // The imaginary half is moved down over the real one, behind any dimension words, which stay
    // as they are. A real operand has no half to move and takes the zero branch of keep_half.
    if (e.im != nullptr && md_state(x->flags) == STATE_TEMP) {
        std::memmove(e.re, e.im, size_t(e.n) * sizeof(double));
        x->words = e.head + e.n;
    } else if (!keep_half(x, e, 1, e.im == nullptr)) {
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    x->flags &= ~(MD_COMPLEX | MD_EMPTY);
    return top;
}

int32_t intr_atan2(run_ctx &ctx, int32_t top) {
    // The first operand is the ordinate, and both signs choose the quadrant: 1 and -1 give 3pi/4,
    // where the arctangent of their quotient would give -pi/4.
    return mf_binary_real(ctx, top, MF_ARRAY_FORM, false, [](double y, double x, double *out) {
        *out = std::atan2(y, x);
        return 0;
    });
}

int32_t intr_boxcox(run_ctx &ctx, int32_t top) {
    return mf_binary_real(ctx, top, MF_ARRAY_FORM, true, [](double x, double lambda, double *out) {
        *out = boxcox_value(x, lambda);
        return 0;
    });
}

int32_t intr_fmod(run_ctx &ctx, int32_t top) {
    bool array;
    int32_t status;
    // The walk is written out here because the dividend may be complex, with each of its parts
    // reduced by the real divisor.
    const int entry = mf_binary_enter(ctx, top, MF_MATRIX_FORM, &array, &status);
    if (entry == MF_FAILED)
        return status;
    matdesc *x = &ctx.stack[top - 1], *y = &ctx.stack[top];
    if (entry == MF_SCALAR) {
        // The result keeps the dividend's sign: -7 and 3 give -1. It goes into the lower slot, so
        // the stack shrinks by one.
        x->scalar = std::fmod(x->scalar, y->scalar);
        return top - 1;
    }
    mf_plan p;
    // A plan result of -1 is passed on as 0, with which bi_fail ends the run without another
    // report.
    if (const int32_t err = mf_plan_of(ctx, x, y, false, &p))
        return bi_fail(ctx, top, err < 0 ? 0 : err);
    mf_elems xe, ye;
    mf_elements(x, &xe);
    mf_elements(y, &ye);
    const bool cplx = xe.im != nullptr;
    uint64_t words;
    double *block = mf_result_block(p, x, y, cplx, true, &words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // There are no dimension words to skip, because the matrix form refuses arrays.
    double *out = block;
    const double *xr = xe.re, *xi = xe.im, *yr = ye.re;
    if (cplx) {
        const uint64_t n = p.count;
        mf_walk(p, [&](uint64_t a, uint64_t b, uint64_t o) {
            const double d = yr[b];
            // Both remainders are computed before either is stored, since out may be x's own
            // block. With 4 elements, element 1 is written to out[1] and out[5].
            const double re = std::fmod(xr[a], d), im = std::fmod(xi[a], d);
            out[o] = re;
            out[o + n] = im;
            return true;
        });
    } else {
        mf_walk(p, [&](uint64_t a, uint64_t b, uint64_t o) {
            out[o] = std::fmod(xr[a], yr[b]);
            return true;
        });
    }
    // This must follow the walk, as it releases the operand blocks that xr, xi and yr point into.
    mf_place(p, x, y, block, words, cplx);
    return top - 1;
}
