// The gamma and chi-square kernels: the edge cases of each regime, grids
// against mpmath on both sides of every threshold, and the Peizer-Pratt
// regimes against their own formula as well as against mpmath.
#include <cfloat>

#include "tests/mathfns/distrib_fixture.h"

using namespace distrib_test;

namespace {

// The Peizer-Pratt normal approximation of a chi-square variable, written
// out from its formula.
double pp_chisq(double x, double df, int upper) {
    const double z = std::sqrt((1 + peizer_pratt_g((df - 1) / x)) / (2 * x)) * (x - df + 2.0 / 3.0 - 0.08 / df);
    return normal_tail_prob(z, upper);
}

TEST(LogGamma, EdgeCases) {
    EXPECT_TRUE(close(log_gamma(1), 0, 0, 1e-15));
    EXPECT_TRUE(close(log_gamma(2), 0, 0, 1e-15));
    EXPECT_EQ(log_gamma(0), INF);
    EXPECT_EQ(log_gamma(3e305), INF);
    EXPECT_EQ(log_gamma(-0.5), -1.0);
    // mpmath.loggamma(0.5), loggamma(3), mp.dps = 30.
    EXPECT_TRUE(close(log_gamma(0.5), 0.57236494292470008707, 1e-14));
    EXPECT_TRUE(close(log_gamma(3), 0.69314718055994530942, 1e-14));
}

TEST(PeizerPrattG, ClosedFormSeriesAndSymmetry) {
    EXPECT_EQ(peizer_pratt_g(1), 0.0);
    EXPECT_EQ(peizer_pratt_g(1e-20), 1.0);
    EXPECT_EQ(peizer_pratt_g(0), 1.0);
    EXPECT_EQ(peizer_pratt_g(INF), -1.0);
    // g(1/x) = -g(x), bit for bit by construction above 1.333 and to
    // rounding through the series between 0.75 and 1.333.
    for (double x : {0.5, 0.2, 1e-5, 0.7})
        EXPECT_TRUE(same_bits(peizer_pratt_g(1 / x), -peizer_pratt_g(x))) << x;
    for (double x : {0.9, 0.8, 1.1})
        EXPECT_TRUE(close(peizer_pratt_g(1 / x), -peizer_pratt_g(x), 1e-15)) << x;
    // mpmath, mp.dps = 30: (1 - x^2 + 2x log x)/(1 - x)^2, both sides of the
    // series' range (0.75 and 1.333).
    const std::vector<Ref3> refs = {
        {0.3, 0, 0.38289044368252735597},   {0.75, 0, 0.095630261157257741459}, {0.9, 0, 0.03510718159126577905},
        {1.2, 0, -0.060706592362722427297}, {3, 0, -0.35208156699783546291},   {1e-10, 0, 0.99999999559482981311},
    };
    for (const Ref3 &r : refs)
        EXPECT_TRUE(close(peizer_pratt_g(r.u), r.want, 1e-14)) << r.u;
    EXPECT_TRUE(std::isnan(peizer_pratt_g(NAN)));
}

TEST(IncompleteGamma, RegimesAndEdges) {
    EXPECT_EQ(incomplete_gamma(0, 3, 1), 1.0);
    EXPECT_EQ(incomplete_gamma(0, 3, 0), 0.0);
    EXPECT_EQ(incomplete_gamma(1, 0, 0), -1.0);
    EXPECT_EQ(incomplete_gamma(-1, 3, 0), -1.0);
    // mpmath.gammainc(5, 0, 5, regularized=True): the continued fraction;
    // gammainc(5, 0, 0.5, ...): the series.
    EXPECT_TRUE(close(incomplete_gamma(5, 5, 0), 0.55950671493478758856, 1e-14));
    EXPECT_TRUE(close(incomplete_gamma(5, 5, 1), 1 - 0.55950671493478758856, 1e-14));
    EXPECT_TRUE(close(incomplete_gamma(0.5, 5, 0), 0.00017211562995584077811, 1e-14));
    // Without work: x below 1000 with a above 10000; x beyond 200000.
    EXPECT_EQ(incomplete_gamma(500, 20000, 1), 1.0);
    EXPECT_EQ(incomplete_gamma(500, 20000, 0), 0.0);
    EXPECT_EQ(incomplete_gamma(3e5, 10, 0), 1.0);
    EXPECT_EQ(incomplete_gamma(3e5, 10, 1), 0.0);
    EXPECT_EQ(incomplete_gamma(3e40, 20000, 0), 1.0);
    // Beyond 1e40 the step at x = a.
    EXPECT_EQ(incomplete_gamma(2e40, 2e40, 0), 0.5);
    EXPECT_EQ(incomplete_gamma(3e40, 2e40, 0), 1.0);
    EXPECT_EQ(incomplete_gamma(1e40, 2e40, 0), 0.0);
    EXPECT_EQ(incomplete_gamma(1e40, 2e40, 1), 1.0);
    // Above 10000 the Peizer-Pratt form in chi-square terms.
    EXPECT_EQ(incomplete_gamma(20500, 20000, 0), pp_chisq(41000, 40000, 0));
    EXPECT_EQ(incomplete_gamma(20500, 20000, 1), pp_chisq(41000, 40000, 1));
    EXPECT_EQ(incomplete_gamma(INF, 3, 0), 1.0);
}

TEST(IncompleteGamma, GridAgainstMpmath) {
    // The continued fraction (x > 1, x >= a) and the series on both sides of
    // x = a and x = 1, up to a = 10000.
    Worst lower;
    for (const Ref3 &r : GAMMA_EXACT)
        lower.see(cdfgam_value(r.v, r.u, 0), r.want, r.u, r.v);
    EXPECT_LE(lower.rel, 1e-13) << "a = " << lower.at[0] << ", x = " << lower.at[1];
    // Beyond a = 10000: Peizer-Pratt.
    Worst pp;
    for (const Ref3 &r : GAMMA_PEIZER_PRATT) {
        pp.see(cdfgam_value(r.v, r.u, 0), r.want, r.u, r.v);
        EXPECT_EQ(cdfgam_value(r.v, r.u, 0), pp_chisq(2 * r.v, 2 * r.u, 0));
    }
    EXPECT_LE(pp.rel, 1e-5) << "a = " << pp.at[0] << ", x = " << pp.at[1];
}

TEST(ChisqTail, RegimesAndEdges) {
    EXPECT_EQ(chisq_tail(5, 1500, 0), 0.0);
    EXPECT_EQ(chisq_tail(5, 1500, 1), 1.0);
    EXPECT_EQ(chisq_tail(5e40, 1500, 1), 0.0);
    EXPECT_EQ(chisq_tail(0, 3, 1), 1.0);
    EXPECT_EQ(chisq_tail(0, 3, 0), 0.0);
    EXPECT_EQ(chisq_tail(1, 0, 1), -1.0);
    EXPECT_EQ(chisq_tail(-1, 2, 1), -1.0);
    EXPECT_EQ(chisq_tail(3e40, 3e40, 1), 0.5);
    EXPECT_EQ(chisq_tail(4e40, 3e40, 1), 0.0);
    EXPECT_EQ(chisq_tail(2e40, 3e40, 1), 1.0);
    // chisq_tail(1500, 1500, 1): z = sqrt(1/3000) (2/3 - 0.08/1500), g(1499/1500)
    // all but 0; about 0.4951.
    const double z = std::sqrt((1 + peizer_pratt_g(1499.0 / 1500)) / 3000) * (2.0 / 3.0 - 0.08 / 1500);
    EXPECT_EQ(chisq_tail(1500, 1500, 1), normal_tail_prob(z, 1));
    EXPECT_TRUE(close(chisq_tail(1500, 1500, 1), 0.4951, 0, 1e-4));
    // exp(-1): the upper tail of 2 degrees of freedom at 2.
    EXPECT_TRUE(close(chisq_tail(2, 2, 1), 0.36787944117144233, 1e-15));
}

TEST(ChisqTail, GridAgainstMpmath) {
    Worst exact;
    for (const Ref3 &r : CHISQ_EXACT)
        exact.see(cdfchic_value(r.u, r.v, 1), r.want, r.u, r.v);
    EXPECT_LE(exact.rel, 1e-13) << "x = " << exact.at[0] << ", df = " << exact.at[1];
    Worst pp;
    for (const Ref3 &r : CHISQ_PEIZER_PRATT) {
        pp.see(cdfchic_value(r.u, r.v, 1), r.want, r.u, r.v);
        EXPECT_EQ(cdfchic_value(r.u, r.v, 1), pp_chisq(r.u, r.v, 1));
    }
    EXPECT_LE(pp.rel, 1e-5) << "x = " << pp.at[0] << ", df = " << pp.at[1];
}

TEST(GammaValueKernels, NanPassesThrough) {
    const double quiet = bits_to_double(0xFFF8000000000000ull);
    for (double nan : {MISSING, quiet}) {
        EXPECT_TRUE(same_bits(cdfgam_value(nan, 2, 0), nan));
        EXPECT_TRUE(same_bits(cdfgam_value(2, nan, 0), nan));
        EXPECT_TRUE(same_bits(cdfchic_value(nan, 2, 1), nan));
        EXPECT_TRUE(same_bits(cdfchic_value(2, nan, 1), nan));
    }
    // The first argument is tested first.
    const double other = bits_to_double(0x7FF8000000000123ull);
    EXPECT_TRUE(same_bits(cdfgam_value(MISSING, other, 0), MISSING));
    EXPECT_TRUE(same_bits(cdfchic_value(other, MISSING, 1), other));
    // Infinities are numbers.
    EXPECT_EQ(cdfgam_value(INF, 2, 0), 1.0);
    EXPECT_EQ(cdfchic_value(INF, 2, 1), 0.0);
}

TEST(MachineIntParam, ConstantTable) {
    const int32_t want[11] = {0, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    for (int32_t i = 1; i <= 10; ++i)
        EXPECT_EQ(machine_int_param(&i), want[i]) << i;
    for (int32_t i : {0, 11, -3})
        EXPECT_EQ(machine_int_param(&i), 0) << i;
}

}  // namespace
