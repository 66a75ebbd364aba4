// The single-parameter distribution built-ins cdftc, cdftci, cdfgam and
// cdfchic over the two-operand frame's matrix form. Invalid parameters are
// values in the result (-1), not errors; only cdftci refuses arguments.
#include "kernel/mathfns/mathfns_internal.h"

namespace {

// The top word masked with 0x7FF8 is 0x7FF8: a quiet NaN of either sign.
inline bool quiet_nan(double v) { return ((mf_bits(v) >> 48) & 0x7FF8) == 0x7FF8; }

template <double (*Kernel)(double, double)>
int32_t two_parameter(run_ctx &ctx, int32_t top) {
    return mf_binary_real(ctx, top, MF_MATRIX_FORM, true, [](double x, double y, double *out) -> int32_t {
        *out = Kernel(x, y);
        return 0;
    });
}

double gamma_lower(double a, double z) { return cdfgam_value(z, a, 0); }
double chisq_upper(double x, double df) { return cdfchic_value(x, df, 1); }

}  // namespace

int32_t intr_cdftc(run_ctx &ctx, int32_t top) { return two_parameter<cdftc_value>(ctx, top); }

// The shape comes first, the kernel takes the limit first.
int32_t intr_cdfgam(run_ctx &ctx, int32_t top) { return two_parameter<gamma_lower>(ctx, top); }

int32_t intr_cdfchic(run_ctx &ctx, int32_t top) { return two_parameter<chisq_upper>(ctx, top); }

// Every probability within [0, 1] and every df at least 1 before any
// element is computed (the missing value and other quiet NaNs pass).
int32_t intr_cdftci(run_ctx &ctx, int32_t top) {
    return mf_binary_real_checked(
        ctx, top, MF_MATRIX_FORM, true,
        [](double p, double df, double *out) -> int32_t {
            *out = cdftci_value(p, df);
            return 0;
        },
        [](const mf_elems &p, const mf_elems &df) -> int32_t {
            for (uint64_t k = 0; k < p.n; ++k)
                if (!quiet_nan(p.re[k]) && !(p.re[k] >= 0 && p.re[k] <= 1))
                    return ERR_ARG_OUT_OF_RANGE;
            for (uint64_t k = 0; k < df.n; ++k)
                if (!quiet_nan(df.re[k]) && !(df.re[k] >= 1))
                    return ERR_ARG_OUT_OF_RANGE;
            return 0;
        });
}
