// The older incomplete beta kernels and the F upper tail: the exact
// method's values, the selections' guards and limits, and grids against
// mpmath in the series regime (tight) and in the gamma, one-large-parameter
// and normal approximations (loose, as those methods are).
#include <cfloat>

#include "tests/mathfns/distrib_fixture.h"

using namespace distrib_test;

namespace {

TEST(IncbetaSeries, EdgeValues) {
    // mpmath.betainc(a, b, 0, x, regularized=True), mp.dps = 30.
    EXPECT_TRUE(close(incbeta_series(0.3, 2, 3, 0), 0.348299999999999980415665845612, 1e-15));
    EXPECT_TRUE(close(incbeta_series(0.3, 2, 3, 1), 1 - 0.348299999999999980415665845612, 1e-15));
    EXPECT_TRUE(close(incbeta_series(0.3, 2, 3.5, 0), 0.411702502342564756933272077662, 1e-15));
    EXPECT_TRUE(close(incbeta_series(0.5, 3, 4, 0), 0.65625, 4e-15));
    // The backward sum over 199998 steps is rescaled on the way (its terms
    // pass 1e150) and the rescaling's logarithm undoes it exactly.
    EXPECT_TRUE(close(incbeta_series(0.7, 20000, 199999, 0), 0.99999999825, 0, 1e-11));
    // Outside (0, 1): -1.
    for (double x : {0.0, 1.0, -0.5, 1.5})
        EXPECT_EQ(incbeta_series(x, 2, 3, 0), -1.0) << x;
    // The reflection for x >= 0.9999 with b not whole: mpmath
    // 1 - betainc(2.5, 3.5, 0, 0.99995, regularized=True), mp.dps = 40: the
    // upper tail comes straight from the reflected sum, to full precision.
    EXPECT_TRUE(close(incbeta_series(0.99995, 2.5, 3.5, 1), 6.859152748511295519621422045500899475785e-15, 1e-12));
}

TEST(CdfbetaOrgValue, GuardsAndPassThrough) {
    EXPECT_EQ(cdfbeta_org_value(1.5, 2, 3), -1.0);
    EXPECT_EQ(cdfbeta_org_value(-0.5, 2, 3), -1.0);
    EXPECT_EQ(cdfbeta_org_value(0.5, 0, 3), -1.0);
    EXPECT_EQ(cdfbeta_org_value(0.5, 2, -3), -1.0);
    EXPECT_EQ(cdfbeta_org_value(0.5, INF, INF), -1.0);
    EXPECT_EQ(cdfbeta_org_value(0, INF, 2), -1.0);
    EXPECT_EQ(cdfbeta_org_value(0, 2, 3), 0.0);
    EXPECT_EQ(cdfbeta_org_value(1, 2, 3), 1.0);
    EXPECT_EQ(cdfbeta_org_value(1, INF, 3), 1.0);
    const double quiet = bits_to_double(0xFFF8000000000000ull);
    for (double nan : {MISSING, quiet}) {
        EXPECT_TRUE(same_bits(cdfbeta_org_value(nan, 2, 3), nan));
        EXPECT_TRUE(same_bits(cdfbeta_org_value(0.5, nan, 3), nan));
        EXPECT_TRUE(same_bits(cdfbeta_org_value(0.5, 2, nan), nan));
    }
    EXPECT_TRUE(same_bits(cdfbeta_org_value(MISSING, quiet, quiet), MISSING));
    EXPECT_TRUE(same_bits(cdfbeta_org_value(0.5, quiet, MISSING), quiet));
    // An infinite parameter goes to the gamma limit: I_x(a, inf) = 1 for
    // every x > 0, I_x(inf, b) = 0 for x < 1.
    EXPECT_EQ(cdfbeta_org_value(0.3, 2, INF), 1.0);
    EXPECT_EQ(cdfbeta_org_value(0.3, INF, 2), 0.0);
}

// The exact method's exponents hold logarithms of gamma functions of the
// size of a ln a, and their rounding is carried into the result: 1e-12
// relative up to parameters of 1000, 2e-11 up to 5000; at b = 199999 with
// x beyond 0.9999 the reflected sum is subtracted from 1 and held to 1e-9
// absolute.
TEST(CdfbetaOrgValue, SeriesGridAgainstMpmath) {
    for (const Ref4 &r : BETA_SERIES) {
        const double largest = std::fmax(r.a, r.b);
        const double rel = largest <= 1000 ? 1e-12 : 2e-11, abs = largest > 5000 ? 1e-9 : 0;
        EXPECT_TRUE(close(incbeta_series(r.x, r.a, r.b, 0), r.want, rel, abs))
            << "x = " << r.x << ", a = " << r.a << ", b = " << r.b;
        EXPECT_TRUE(close(cdfbeta_org_value(r.x, r.a, r.b), r.want, rel, abs))
            << "x = " << r.x << ", a = " << r.a << ", b = " << r.b;
    }
}

TEST(CdfbetaOrgValue, ApproximationsAgainstMpmath) {
    for (const Ref4 &r : BETA_APPROX)
        EXPECT_TRUE(close(cdfbeta_org_value(r.x, r.a, r.b), r.want, 0, 1e-6))
            << "x = " << r.x << ", a = " << r.a << ", b = " << r.b;
    // The thresholds from both sides: b = 200000 with a = 3 is still the
    // series, just beyond it the one-large-parameter form; a = 4000 against
    // b = 250000 switches from that form to the normal one. The references
    // are mpmath's continued fraction of I_x(a, b) (beta_fraction in
    // scripts/distribution_refs.py), mp.dps = 40.
    EXPECT_EQ(cdfbeta_org_value(1.5e-5, 3, 200000), incbeta_series(1.5e-5, 3, 200000, 0));
    EXPECT_TRUE(close(cdfbeta_org_value(1.5e-5, 3, 200000), 0.5768183204542457617644492207300576981159, 0, 1e-9));
    EXPECT_TRUE(close(cdfbeta_org_value(1.5e-5, 3, 200000.5), 0.5768200007573008446180741462327184403765, 0, 1e-6));
    const double x = 4000.0 / 254000;
    EXPECT_TRUE(close(cdfbeta_org_value(x, 3999.5, 250000), 0.5051816402570929035003480286323941165415, 0, 1e-6));
    EXPECT_TRUE(close(cdfbeta_org_value(x, 4000.5, 250000), 0.4989235996193939305077985159744292661234, 0, 1e-6));
}

TEST(CdfbetaOrgValue, ResultsWithinZeroAndOne) {
    // The approximations may stray just outside [0, 1]; the clamp pulls
    // them in, while -1 still passes.
    for (double x : {1e-300, 1e-12, 0.5, 1 - 1e-12})
        for (double a : {0.01, 3.0, 250000.0, 1e6})
            for (double b : {0.01, 3.0, 250000.0, 1e42}) {
                const double v = cdfbeta_org_value(x, a, b);
                EXPECT_TRUE(v >= 0 && v <= 1) << x << ", " << a << ", " << b << ": " << v;
            }
}

TEST(CdffcValue, EdgeValues) {
    EXPECT_EQ(cdffc_value(0, 3, 4), 1.0);
    EXPECT_EQ(cdffc_value(-1, 3, 4), -1.0);
    EXPECT_EQ(cdffc_value(1, 0, 4), -1.0);
    EXPECT_EQ(cdffc_value(1, 3, -4), -1.0);
    EXPECT_EQ(cdffc_value(1, INF, INF), -1.0);
    EXPECT_EQ(cdffc_value(2, 1e308, INF), 0.0);
    EXPECT_EQ(cdffc_value(INF, 3, 4), 0.0);
    // dfn infinite: P(chi2(dfd) < dfd/f); mpmath gammainc(2, 0, 1,
    // regularized=True) for dfd = 4, f = 2.
    EXPECT_TRUE(close(cdffc_value(2, INF, 4), 0.264241117657115356808952459677, 1e-14));
    EXPECT_EQ(cdffc_value(1e-310, INF, 4), 1.0);
    // dfd infinite: P(chi2(dfn) > f dfn) = exp(-1.5) for dfn = 2, f = 1.5.
    EXPECT_TRUE(close(cdffc_value(1.5, 2, INF), 0.223130160148429828933280470764, 1e-14));
    const double quiet = bits_to_double(0xFFF8000000000000ull);
    for (double nan : {MISSING, quiet}) {
        EXPECT_TRUE(same_bits(cdffc_value(nan, 3, 4), nan));
        EXPECT_TRUE(same_bits(cdffc_value(1, nan, 4), nan));
        EXPECT_TRUE(same_bits(cdffc_value(1, 3, nan), nan));
    }
    EXPECT_TRUE(same_bits(cdffc_value(quiet, MISSING, MISSING), quiet));
}

TEST(CdffcValue, GridAgainstMpmath) {
    // The F tail's beta parameters are dfd/2 and dfn/2: beyond 500 for
    // either an approximation, the one-large form when the other is below
    // 60 (dfd = 119 against 1001), else the normal one (120 against 1001).
    // The normal form, which the F selection hands parameters as small as
    // 60, strays up to 1.1e-6 there.
    for (const Ref4 &r : F_UPPER) {
        const double a = r.b / 2, b = r.a / 2;
        const bool approx = a > 500 || b > 500;
        const double got = cdffc_value(r.x, r.a, r.b);
        if (approx)
            EXPECT_TRUE(close(got, r.want, 0, std::fmin(a, b) < 100 ? 1.5e-6 : 1e-6))
                << "f = " << r.x << ", dfn = " << r.a << ", dfd = " << r.b;
        else
            EXPECT_TRUE(close(got, r.want, 1e-12)) << "f = " << r.x << ", dfn = " << r.a << ", dfd = " << r.b;
    }
}

TEST(IncbetaForF, LeadingTermAndEnds) {
    EXPECT_EQ(incbeta_for_f(0, 2, 3, 0), 0.0);
    EXPECT_EQ(incbeta_for_f(0, 2, 3, 1), 1.0);
    EXPECT_EQ(incbeta_for_f(1, 2, 3, 1), 0.0);
    EXPECT_EQ(incbeta_for_f(0.5, 0, 3, 0), -1.0);
    // b = 1: I_x(a, 1) = x^a, which the leading term gives exactly.
    EXPECT_TRUE(close(incbeta_for_f(0.3, 2.5, 1, 0), std::pow(0.3, 2.5), 1e-14));
    // A tiny x: the leading term x^a Gamma(a + b)/(Gamma(a + 1) Gamma(b)),
    // 1e-20^2 * 4!/(2! 3!) * ... = mpmath betainc(2, 4, 0, 1e-20) = 1e-39.
    EXPECT_TRUE(close(incbeta_for_f(1e-20, 2, 4, 0), 1e-39, 1e-13));
}

}  // namespace
