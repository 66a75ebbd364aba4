// The Student t kernels: the upper tail's closed values and limits, a grid
// against mpmath over every method and both sides of each switch between
// them, and the inverse's closed forms, symmetry, grid and round trip.
#include <cfloat>

#include "tests/mathfns/distrib_fixture.h"

using namespace distrib_test;

namespace {

TEST(CdftcValue, ClosedValuesAndLimits) {
    for (double df : {1.0, 2.0, 29.0, 50.0, 150.0, 300.0, 2e33})
        EXPECT_EQ(cdftc_value(0, df), 0.5) << df;
    // Other df go through the incomplete beta ratio at 1/2: 0.5 to rounding.
    for (double df : {0.5, 7.5, 120.5})
        EXPECT_TRUE(close(cdftc_value(0, df), 0.5, 5e-15)) << df;
    EXPECT_TRUE(close(cdftc_value(1, 1), 0.25, 1e-16));
    EXPECT_TRUE(close(cdftc_value(2, 2), (1 - 2 / std::sqrt(6.0)) / 2, 1e-15));
    EXPECT_EQ(cdftc_value(2e154, 5), 0.0);
    EXPECT_EQ(cdftc_value(-2e154, 5), 1.0);
    EXPECT_EQ(cdftc_value(INF, 5), 0.0);
    EXPECT_EQ(cdftc_value(-INF, 5), 1.0);
    EXPECT_EQ(cdftc_value(1, 0), -1.0);
    EXPECT_EQ(cdftc_value(1, -3), -1.0);
    // Beyond 1e33 degrees of freedom, the normal tail itself.
    EXPECT_EQ(cdftc_value(1.5, 2e33), normal_tail_prob(1.5, 1));
    // One minus the upper tail of |t| for negative t, bit for bit.
    for (double df : {1.0, 4.0, 7.5, 45.0, 120.5, 250.0})
        for (double t : {0.2, 1.7, 6.0})
            EXPECT_TRUE(same_bits(cdftc_value(-t, df), 1 - cdftc_value(t, df))) << t << ", " << df;
}

TEST(CdftcValue, NanPassesThrough) {
    const double quiet = bits_to_double(0xFFF8000000000000ull), signalling = bits_to_double(0x7FF0000000000001ull);
    for (double nan : {MISSING, quiet, signalling}) {
        EXPECT_TRUE(same_bits(cdftc_value(nan, 3), nan));
        EXPECT_TRUE(same_bits(cdftc_value(1, nan), nan));
    }
    EXPECT_TRUE(same_bits(cdftc_value(quiet, MISSING), quiet));
}

// The t density, for the size of a step.
double t_density(double t, double df) {
    return std::exp(std::lgamma((df + 1) / 2) - std::lgamma(df / 2) - 0.5 * std::log(df * M_PI) -
                    (df + 1) / 2 * std::log1p(t * t / df));
}

// One row per method and regime: integer df below 30 (exact), 30 to 99
// (exact or asymptotic), 100 to 199 (beta or asymptotic), 200 and more
// (asymptotic); other df below 30 (beta), 30 to 199 (beta or asymptotic),
// 200 and more (asymptotic); each at tau = 0.3 df from both sides. The
// beta method's logarithms of gamma functions cost it a little more
// (2e-13); the normal expansion of the asymptotic method loses relative
// accuracy far out in the tail (t = 40, tails below 1e-97), where it is
// held to 1e-6.
TEST(CdftcValue, GridAgainstMpmath) {
    Worst exact, beta, far;
    for (const Ref3 &r : T_UPPER) {
        const double t = r.u, df = r.v, tau = t * t;
        const bool whole = df == std::floor(df);
        const bool is_beta = (!whole && df < 30) || (df >= 30 && df < 200 && tau > 0.3 * df && !(whole && df < 100));
        const bool is_far = df >= 200 && t >= 40;
        (is_far ? far : is_beta ? beta : exact).see(cdftc_value(t, df), r.want, t, df);
    }
    EXPECT_LE(exact.rel, 1e-13) << "t = " << exact.at[0] << ", df = " << exact.at[1];
    EXPECT_LE(beta.rel, 2e-13) << "t = " << beta.at[0] << ", df = " << beta.at[1];
    EXPECT_LE(far.rel, 1e-6) << "t = " << far.at[0] << ", df = " << far.at[1];
}

TEST(CdftcValue, NoStepWhereTheMethodsSwitch) {
    // Just below and just above tau = 0.3 df the two methods differ by no
    // more than the tail's own change over that step and 1e-13 of it.
    for (double df : {30.0, 50.0, 99.0, 100.0, 150.0, 199.0, 30.5, 120.5, 199.5}) {
        const double edge = std::sqrt(0.3 * df), h = 1e-12 * edge;
        const double below = cdftc_value(edge - h, df), above = cdftc_value(edge + h, df);
        EXPECT_LE(std::fabs(below - above), 2 * h * t_density(edge, df) * 1.01 + 2e-13 * below) << df;
    }
}

TEST(CdftciValue, ClosedFormsAndSymmetry) {
    for (double df : {2.0, 3.0, 7.5, 40.0, 300.0, 2e7})
        EXPECT_EQ(cdftci_value(0.5, df), 0.0) << df;
    EXPECT_TRUE(close(cdftci_value(0.5, 1), 6.123233995736766e-17, 1e-15));  // 1/tan(pi/2)
    EXPECT_TRUE(close(cdftci_value(0.25, 1), 1.0, 1e-15));
    // df = 2: sqrt(1/(2P(1 - P)) - 2); P = 0.1 gives sqrt(5.555... - 2).
    EXPECT_TRUE(close(cdftci_value(0.1, 2), std::sqrt(1 / (2 * 0.1 * 0.9) - 2), 1e-15));
    // P is taken as 1e-16 at p = 1: finite and negative.
    const double one = cdftci_value(1, 5);
    EXPECT_TRUE(std::isfinite(one));
    EXPECT_LT(one, -100);
    EXPECT_TRUE(close(one, -cdftci_value(1e-16, 5), 1e-15));
    EXPECT_TRUE(std::isfinite(cdftci_value(0, 5)));
    for (double df : {1.0, 2.0, 3.0, 7.5, 40.0, 150.0, 300.0, 2e7})
        for (double p : {0.001, 0.2, 0.25, 0.375, 0.4, 0.0625}) {
            if (1 - (1 - p) != p)
                continue;  // 1 - p rounds: the inverse sees another tail
            EXPECT_TRUE(same_bits(cdftci_value(1 - p, df), -cdftci_value(p, df))) << p << ", " << df;
        }
}

TEST(CdftciValue, NanPassesThrough) {
    const double quiet = bits_to_double(0xFFF8000000000000ull);
    for (double nan : {MISSING, quiet}) {
        EXPECT_TRUE(same_bits(cdftci_value(nan, 3), nan));
        EXPECT_TRUE(same_bits(cdftci_value(0.3, nan), nan));
    }
    EXPECT_TRUE(same_bits(cdftci_value(MISSING, quiet), MISSING));
}

TEST(CdftciValue, GridAgainstMpmath) {
    // Near p = 1/2 the root t is near 0 and known only absolutely: the tail
    // there is found to 1e-15 of p, so t to about 1e-15/density.
    for (const Ref3 &r : T_QUANTILE)
        EXPECT_TRUE(close(cdftci_value(r.u, r.v), r.want, 1e-12, 1e-14)) << "p = " << r.u << ", df = " << r.v;
}

// The inverse finds the tail to 1e-15 of itself, so t comes back to about
// 2e-15. Where the upper tail is the normal expansion (df = 40, 150, 300
// with t^2 below 0.3 df), ln(1 + t^2/df) is taken as log(1 + x) beyond
// x = 0.01 and carries up to 1e-14 of noise into the tail, so 5e-15 there.
TEST(CdftciValue, RoundTrip) {
    Worst worst, expansion;
    for (double df : {3.0, 5.0, 7.5, 40.0, 150.0, 300.0, 2e7})
        for (double t = 0.3; t <= 6.0; t += 0.1) {
            const bool by_expansion = df < 1e7 && (df >= 200 || (df >= 30 && t * t <= 0.3 * df));
            (by_expansion ? expansion : worst).see(cdftci_value(cdftc_value(t, df), df), t, t, df);
        }
    EXPECT_LE(worst.rel, 2e-15) << "t = " << worst.at[0] << ", df = " << worst.at[1];
    EXPECT_LE(expansion.rel, 5e-15) << "t = " << expansion.at[0] << ", df = " << expansion.at[1];
}

TEST(IncbetaGuarded, GuardsAndEnds) {
    EXPECT_EQ(incbeta_guarded(0.5, 0, 1, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(0.5, 1, -1, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(-0.1, 1, 1, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(1.1, 1, 1, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(0.5, INF, INF, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(0, INF, 2, 0), -1.0);
    EXPECT_EQ(incbeta_guarded(0, 2, 3, 0), 0.0);
    EXPECT_EQ(incbeta_guarded(0, 2, 3, 1), 1.0);
    EXPECT_EQ(incbeta_guarded(1, 2, 3, 0), 1.0);
    EXPECT_EQ(incbeta_guarded(1, 2, 3, 1), 0.0);
    EXPECT_EQ(incbeta_guarded(0.3, 2, 3, 0), incbeta_series(0.3, 2, 3, 0));
    EXPECT_EQ(incbeta_guarded(0.3, 2, 3, 1), incbeta_series(0.3, 2, 3, 1));
}

TEST(Log1pSeries, SmallAndLarge) {
    // mpmath.log1p(x), mp.dps = 30.
    EXPECT_TRUE(close(log1p_series(1e-3), 0.000999500333083533187605284746431, 4e-16));
    EXPECT_TRUE(close(log1p_series(-0.009), -0.00904074465214906151933682710589, 4e-16));
    EXPECT_EQ(log1p_series(0.5), std::log(1.5));
}

}  // namespace
