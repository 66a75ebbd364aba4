// The functions whose real argument can leave the real domain: asin and
// acos (always answered with a complex value there), ln, log and sqrt
// (complex when the workspace's complex_numbers is on, else error 104).
#include <cmath>
#include <cstring>

#include "kernel/mathfns/mathfns_internal.h"

namespace {

const double PI = 3.141592653589793;
const double HALF_PI = 1.5707963267948966;
// Computed once, as the natural logarithm of 10.
const double LN10 = std::log(10.0);

// The one-operand frame's checks, and for a real matrix or array the
// elements without a copy (the caller decides whether it writes in place).
struct domain_arg {
    int kind;  // MF_SCALAR, MF_ELEMS or MF_FAILED
    mf_elems e;
    int32_t status;
};
domain_arg enter(run_ctx &ctx, int32_t top, int32_t kind_error) {
    domain_arg a{};
    a.kind = mf_unary_enter(ctx, top, kind_error, false, &a.e, &a.status);
    return a;
}

// The scalar in the record becomes a 1x1 complex matrix.
int32_t complex_scalar(run_ctx &ctx, int32_t top, double re, double im) {
    double *block = bi_alloc(2);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    block[0] = re;
    block[1] = im;
    bi_put_block(&ctx.stack[top], uint32_t{TYPE_MATRIX} | MD_COMPLEX, block, 2, 1, 1);
    return top;
}

// A real matrix or array turning complex: its dimension words copied to a
// complex block, whose parts of element k `fill(k, v, &re, &im)` gives from
// the element v.
template <class F>
int32_t real_to_complex(run_ctx &ctx, int32_t top, const mf_elems &e, F fill) {
    matdesc *x = &ctx.stack[top];
    double *block = bi_alloc(e.head + 2 * e.n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (e.head != 0)
        std::memcpy(block, x->data, size_t(e.head) * sizeof(double));
    double *re = block + e.head, *im = re + e.n;
    for (uint64_t k = 0; k < e.n; ++k)
        fill(k, e.re[k], &re[k], &im[k]);
    bi_replace_block(x, block, e.head + 2 * e.n, x->rows, x->cols);
    x->flags |= MD_COMPLEX;
    return top;
}

// Every element through `visit(e, k)` in place, after the copy of a shared
// block.
template <class F>
int32_t each_in_place(run_ctx &ctx, int32_t top, F visit) {
    matdesc *x = &ctx.stack[top];
    if (bi_own_block(x) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    mf_elems e;
    mf_elements(x, &e);
    for (uint64_t k = 0; k < e.n; ++k)
        visit(e, k);
    return top;
}

// A complex value's elements through f(re, im), a real one's through
// re = f(re).
template <class F>
int32_t complex_in_place(run_ctx &ctx, int32_t top, F f) {
    return each_in_place(ctx, top, [&](const mf_elems &e, uint64_t k) { f(e.re[k], e.im[k]); });
}
template <class F>
int32_t real_in_place(run_ctx &ctx, int32_t top, F f) {
    return each_in_place(ctx, top, [&](const mf_elems &e, uint64_t k) { e.re[k] = f(e.re[k]); });
}

// asin and acos of a real element outside [-1, 1] (or a NaN scalar).
void asin_outside(double x, double *re, double *im) {
    const double s = std::sqrt(std::fabs(1 - x * x));
    *re = std::atan2(s + x, 0.0);
    *im = -std::log(std::fabs(s + x));
}
void acos_outside(double x, double *re, double *im) {
    const double t = std::sqrt(x * x - 1) + x;
    *re = t < 0 ? PI : 0.0;
    *im = -std::log(std::fabs(t));
}
void acos_complex(double &x, double &y) {
    double re, im;
    casin_kernel(x, y, &re, &im);
    x = HALF_PI - re;
    y = -im;
}

template <bool Asin>
int32_t arc(run_ctx &ctx, int32_t top) {
    double (*const inside)(double) = Asin ? static_cast<double (*)(double)>(std::asin)
                                          : static_cast<double (*)(double)>(std::acos);
    void (*const outside)(double, double *, double *) = Asin ? asin_outside : acos_outside;
    domain_arg a = enter(ctx, top, ERR_TYPE_MISMATCH);
    if (a.kind == MF_FAILED)
        return a.status;
    matdesc *x = &ctx.stack[top];
    if (a.kind == MF_SCALAR) {
        const double v = x->scalar;
        if (std::fabs(v) <= 1) {
            x->scalar = inside(v);
            return top;
        }
        double re, im;
        outside(v, &re, &im);
        return complex_scalar(ctx, top, re, im);
    }
    if (a.e.im != nullptr) {
        if (Asin)
            return complex_in_place(ctx, top, [](double &re, double &im) { casin_kernel(re, im, &re, &im); });
        return complex_in_place(ctx, top, acos_complex);
    }
    bool any_outside = false;
    for (uint64_t k = 0; k < a.e.n && !any_outside; ++k)
        any_outside = std::fabs(a.e.re[k]) > 1;
    if (!any_outside)
        return real_in_place(ctx, top, inside);
    return real_to_complex(ctx, top, a.e, [&](uint64_t, double v, double *re, double *im) {
        if (std::fabs(v) > 1) {
            outside(v, re, im);
        } else {
            *re = inside(v);
            *im = 0.0;
        }
    });
}

// Negative for ln and log: the sign bit set on a number (-0 and -inf
// included; missing values and NaNs are not numbers).
inline bool negative_for_log(double v) { return mf_sign(v) && !mf_missing(v); }

template <bool Natural>
int32_t logarithm(run_ctx &ctx, int32_t top) {
    double (*const real_log)(double) = Natural ? static_cast<double (*)(double)>(std::log)
                                               : static_cast<double (*)(double)>(std::log10);
    const double im_of_negative = Natural ? PI : PI / LN10;
    domain_arg a = enter(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (a.kind == MF_FAILED)
        return a.status;
    matdesc *x = &ctx.stack[top];
    const bool complex_on = ctx.ws == nullptr || ctx.ws->complex_numbers != 0;
    if (a.kind == MF_SCALAR) {
        const double v = x->scalar;
        if (!negative_for_log(v)) {
            x->scalar = real_log(v);
            return top;
        }
        if (!complex_on)
            return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
        return complex_scalar(ctx, top, real_log(std::fabs(v)), im_of_negative);
    }
    if (a.e.im != nullptr) {
        return complex_in_place(ctx, top, [](double &re, double &im) {
            const double r = std::log(std::sqrt(im * im + re * re)), t = std::atan2(im, re);
            re = Natural ? r : r / LN10;
            im = Natural ? t : t / LN10;
        });
    }
    bool any_negative = false;
    for (uint64_t k = 0; k < a.e.n && !any_negative; ++k)
        any_negative = negative_for_log(a.e.re[k]);
    if (!any_negative)
        return real_in_place(ctx, top, real_log);
    if (!complex_on)
        return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
    return real_to_complex(ctx, top, a.e, [&](uint64_t, double v, double *re, double *im) {
        *re = real_log(std::fabs(v));
        *im = mf_sign(v) ? im_of_negative : 0.0;
    });
}

// Negative for sqrt: as for the logarithms, but -0 is its own root.
inline bool negative_for_sqrt(double v) { return negative_for_log(v) && v != 0; }

}  // namespace

int32_t intr_asin(run_ctx &ctx, int32_t top) { return arc<true>(ctx, top); }
int32_t intr_acos(run_ctx &ctx, int32_t top) { return arc<false>(ctx, top); }
int32_t intr_ln(run_ctx &ctx, int32_t top) { return logarithm<true>(ctx, top); }
int32_t intr_log(run_ctx &ctx, int32_t top) { return logarithm<false>(ctx, top); }

int32_t intr_sqrt(run_ctx &ctx, int32_t top) {
    domain_arg a = enter(ctx, top, ERR_TYPE_MISMATCH);
    if (a.kind == MF_FAILED)
        return a.status;
    matdesc *x = &ctx.stack[top];
    const bool complex_on = ctx.ws == nullptr || ctx.ws->complex_numbers != 0;
    if (a.kind == MF_SCALAR) {
        const double v = x->scalar;
        if (mf_missing(v))
            return top;
        if (!negative_for_sqrt(v)) {
            x->scalar = std::sqrt(v);
            return top;
        }
        if (!complex_on)
            return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
        return complex_scalar(ctx, top, 0.0, std::sqrt(std::fabs(v)));
    }
    if (a.e.im != nullptr) {
        return complex_in_place(ctx, top, [](double &re, double &im) {
            const double m = std::sqrt(re * re + im * im);
            const double r = std::sqrt((re + m) / 2), i = std::sqrt((m - re) / 2);
            re = r;
            im = im < 0 ? -i : i;
        });
    }
    uint64_t first = a.e.n;
    for (uint64_t k = 0; k < a.e.n; ++k)
        if (negative_for_sqrt(a.e.re[k])) {
            first = k;
            break;
        }
    if (first == a.e.n)
        return real_in_place(ctx, top, [](double v) { return std::sqrt(v); });
    if (!complex_on)
        return bi_fail(ctx, top, ERR_ARG_NOT_POSITIVE);
    return real_to_complex(ctx, top, a.e, [&](uint64_t k, double v, double *re, double *im) {
        if (k >= first && mf_sign(v)) {
            *re = 0.0;
            *im = std::sqrt(std::fabs(v));
        } else {
            *re = std::sqrt(v);
            *im = 0.0;
        }
    });
}
