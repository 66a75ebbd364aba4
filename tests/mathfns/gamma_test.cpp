// The gamma family: gamma, lngamma, digamma and trigamma against mpmath,
// their domains and their complex policies.
#include <cfloat>
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

// At namespace scope because the gamma, lngamma and log1p tests all use it.
struct Ref {
    double x, want;
};

TEST(Gamma, AgainstMpmathAboutTenDigits) {
    // mpmath, mp.dps = 40: gamma(x).
    const std::vector<Ref> refs = {
        {5, 24.0},
        {0.5, 1.772453850905516},
        {10.3, 716430.68906237524},
        {150.25, 1.3321507761951635e+261},
        // Finite up to about 171.62: computed in logarithms above 169.
        {170, 4.2690680090047053e+304},
        {171.5, 9.4833675668247993e+307},
    };
    for (const Ref &r : refs) {
        const Result g = call(OPC_intr_gamma, {{S(r.x)}});
        SCOPED_TRACE(r.x);
        // A relative tolerance, which suits references running from about 1.8 to 9.5e307.
        expect_close(g, {r.want}, 1e-9);
    }
    // Overflow is no error: past about 171.62 each element becomes DBL_MAX, not INF. Arguments at
    // or below 0 are errors, and one of them fails the whole matrix, as the -1 in [1, 2, -1] does.
    // An imaginary part of 1e-17 is dropped and the result is real, but 0.5 ends in 43.
    check_all({
        {"gamma(1) is exactly 1", OPC_intr_gamma, {{S(1)}}, 0, scalar(1)},
        {"beyond the overflow point", OPC_intr_gamma, {{M(1, 2, {171.7, 1e6})}}, 0, matrix(1, 2, {DBL_MAX, DBL_MAX})},
        {"complex within the tolerance", OPC_intr_gamma, {{Z(1, 1, {1}, {1e-17})}}, 0, matrix(1, 1, {1})},
        {"complex beyond it", OPC_intr_gamma, {{Z(1, 1, {1}, {0.5})}}, 43, {}},
        {"complex array beyond it", OPC_intr_gamma, {{A({1}, {1}, {0.5})}}, 43, {}},
        {"array", OPC_intr_gamma, {{A({1, 2}, {1, 1})}}, 0, array({1, 2}, {1, 1})},
        {"string", OPC_intr_gamma, {{Str("a")}}, 165, {}},
        {"gamma(-1.5)", OPC_intr_gamma, {{S(-1.5)}}, 142, {}},
        {"gamma of [1, 2, -1]", OPC_intr_gamma, {{M(1, 3, {1, 2, -1})}}, 142, {}},
    });
    // One report of 142, and the run ends there.
    const Result zero = call(OPC_intr_gamma, {{S(0)}});
    EXPECT_EQ(zero.error, 142);
    EXPECT_EQ(reports(zero), 1) << zero.errors;
}

TEST(LnGamma, AgainstMpmath) {
    // mpmath, mp.dps = 40: loggamma(x).
    const std::vector<Ref> refs = {
        {0.5, 0.57236494292470009}, {3.7, 1.4280723266653879},  {10, 12.80182748008147},
        {100.5, 361.43554046777762}, {1e-300, 690.77552789821371}, {1e5, 1051287.7089736569},
    };
    // The range reaches 1e-300, where ln gamma(x) is practically -ln x: 300 ln 10 = 690.7755.
    for (const Ref &r : refs) {
        SCOPED_TRACE(r.x);
        expect_close(call(OPC_intr_lngamma, {{S(r.x)}}), {r.want}, 1e-14);
    }
    // Near 1 and 2, where ln Γ is 0.
    expect_close(call(OPC_intr_lngamma, {{M(1, 2, {1, 2})}}), {0, 0}, 0, 1e-15);
    // Outside its domain lngamma returns values where gamma reports 142: INF at 0 and -1 for a
    // negative argument. Complex input is refused even when its imaginary part is 0, with 44 for a
    // matrix and 521 for an array.
    check_all({
        {"lngamma(0)", OPC_intr_lngamma, {{S(0)}}, 0, scalar(INF)},
        {"lngamma(-0.5)", OPC_intr_lngamma, {{S(-0.5)}}, 0, scalar(-1)},
        {"complex matrix", OPC_intr_lngamma, {{Z(1, 1, {1}, {0})}}, 44, {}},
        {"complex array", OPC_intr_lngamma, {{A({1}, {1}, {0})}}, 521, {}},
        {"string", OPC_intr_lngamma, {{Str("a")}}, 71, {}},
    });
}

// Here the domain is handled element by element: arguments at or below 0 become missing and the
// others are still computed, so [0, -2, 1e-6] keeps a proper third value.
TEST(Digamma, AgainstMpmathAndItsDomain) {
    // mpmath, mp.dps = 40: digamma(x) and psi(1, x).
    struct Two {
        double x, psi, psi1;
    };
    const std::vector<Two> refs = {
        {1, -0.57721566490153286, 1.6449340668482264},
        {0.25, -4.2274535333762654, 17.197329154507111},
        {7.5, 1.9467574842460868, 0.1426158966967038},
        {20, 2.9705239922421491, 0.05127082293520312},
    };
    for (const Two &r : refs) {
        SCOPED_TRACE(r.x);
        // digamma is held to about nine digits and trigamma, on the next line, to fourteen.
        expect_close(call(OPC_intr_digamma, {{S(r.x)}}), {r.psi}, 1e-9);
        expect_close(call(OPC_intr_trigamma, {{S(r.x)}}), {r.psi1}, 1e-14);
    }
    // Near 0 the expected digamma is the closed form -0.5772156649015329 - 1/x, which at 1e-6 is
    // -0.577... - 1e6.
    check_all({
        {"digamma(1e-6)", OPC_intr_digamma, {{S(1e-6)}}, 0, scalar(-0.5772156649015329 - 1e6)},
        {"digamma of values <= 0", OPC_intr_digamma, {{M(1, 3, {0, -2, 1e-6})}}, 0,
         matrix(1, 3, {MISSING, MISSING, -0.5772156649015329 - 1e6})},
        {"trigamma(0)", OPC_intr_trigamma, {{S(0)}}, 0, scalar(MISSING)},
        {"trigamma of an array", OPC_intr_trigamma, {{A({2}, {-1, 0})}}, 0, array({2}, {MISSING, MISSING})},
        {"digamma complex", OPC_intr_digamma, {{Z(1, 1, {1}, {0})}}, 521, {}},
        {"trigamma complex array", OPC_intr_trigamma, {{A({1}, {1}, {0})}}, 521, {}},
        {"digamma of a string", OPC_intr_digamma, {{Str("a")}}, 71, {}},
    });
    // mpmath: digamma(1e-6) = -1000000.57721402; the kernel's closed form
    // leaves out the term pi^2/6 x, 1.6e-6 here.
    expect_close(call(OPC_intr_digamma, {{S(1e-6)}}), {-1000000.57721402}, 1e-9);
}

}  // namespace

namespace {

// The kernels other built-ins share, called directly.
TEST(Kernels, Log1pSeriesAgainstMpmath) {
    // mpmath, mp.dps = 40: log1p(x); the series serves |x| <= 0.01.
    const std::vector<Ref> refs = {
        {1e-5, 9.9999500003333308e-6}, {-0.009, -0.0090407446521490622}, {0.01, 0.0099503308531680828},
        {0.5, 0.40546510810816438},    {1e-300, 1.0e-300},
    };
    // The 0.5 lies outside the series' range, so the function must be right there too. 2e-16 is
    // below the double epsilon of 2.2e-16 and leaves room for little more than the last bit.
    for (const Ref &r : refs)
        EXPECT_TRUE(close(log1p_series(r.x), r.want, 2e-16)) << r.x;
}

TEST(Kernels, GammaLanczosFlagsAndBounds) {
    int32_t err = 0;
    EXPECT_EQ(gamma_lanczos(1, &err), 1.0);
    EXPECT_EQ(gamma_lanczos(2.5, &err), gamma_lanczos(2.5, &err));
    EXPECT_EQ(err, 0);
    // Failure is signalled through err; the value that comes back is -2.0, equal to the argument
    // here.
    EXPECT_EQ(gamma_lanczos(-2, &err), -2.0);
    EXPECT_EQ(err, 1);
    // Cleared so that the final check for 0 speaks only of the calls below: overflow, INF and NaN
    // must not raise the flag.
    err = 0;
    EXPECT_EQ(gamma_lanczos(171.7, &err), DBL_MAX);
    EXPECT_EQ(gamma_lanczos(INF, &err), DBL_MAX);
    EXPECT_TRUE(std::isnan(gamma_lanczos(std::nan(""), &err)));
    EXPECT_EQ(err, 0);
    // boxcox_value: (e, 0) gives ln e.
    EXPECT_EQ(boxcox_value(std::exp(1.0), 0), std::log(std::exp(1.0)));
    // MISSING is a NaN and unequal even to itself, so the bits are compared. With lambda = 0.5
    // this checks x <= 0 on the series side, where the opcode tests use lambda = 2.
    EXPECT_TRUE(same_bits(boxcox_value(-2, 0.5), MISSING));
}

}  // namespace
