// The trivariate normal built-ins cdftvn and _interim_cdftvn_v806, Owen's T
// and the bivariate normal cdf they share, against closed forms and mpmath
// quadratures.
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

const double LOW = 2.220446049250313e-16;
const double HIGH = 0.9999999999999998;
const double PI = 3.141592653589793;

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

std::vector<Arg> args6(double h1, double h2, double h3, double r12, double r23, double r13) {
    return {{S(h1)}, {S(h2)}, {S(h3)}, {S(r12)}, {S(r23)}, {S(r13)}};
}

double tvn(int opcode, double h1, double h2, double h3, double r12, double r23, double r13) {
    const Result r = call(opcode, args6(h1, h2, h3, r12, r23, r13));
    EXPECT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.record_type, uint32_t(TYPE_SCALAR));
    return r.values.empty() ? NAN : r.values[0];
}

struct Tvn {
    double h1, h2, h3, r12, r23, r13, want;
};

// At zero limits the orthant probability is 1/8 + (asin r12 + asin r23 +
// asin r13)/(4 pi); elsewhere mpmath, mp.dps = 15: the integral over x < h1
// of npdf(x) times the bivariate cdf of the conditional pair, itself a quad.
std::vector<Tvn> tvn_refs() {
    auto orthant = [](double a, double b, double c) {
        return 0.125 + (std::asin(a) + std::asin(b) + std::asin(c)) / (4 * PI);
    };
    return {
        {0, 0, 0, 0, 0, 0, 0.125},
        {0, 0, 0, 0.5, 0.5, 0.5, 0.25},
        {0, 0, 0, -0.5, -0.5, 0.5, 1.0 / 12},
        {0, 0, 0, 0.3, -0.2, 0.6, orthant(0.3, -0.2, 0.6)},
        {1, 1, 1, 0, 0, 0, Phi(1) * Phi(1) * Phi(1)},
        {0.5, -0.2, 1.0, 0.3, 0.2, 0.4, 0.304426985893934},
        {-0.5, 0.8, 1.5, -0.3, 0.5, 0.2, 0.2082988398625712},
        {1.5, -1, 0.3, 0.6, -0.2, -0.4, 0.07875405682088099},
    };
}

TEST(Cdftvn, AgainstClosedFormsAndQuadrature) {
    for (const Tvn &t : tvn_refs()) {
        SCOPED_TRACE(testing::Message() << t.h1 << " " << t.h2 << " " << t.h3 << " " << t.r12 << " " << t.r23 << " "
                                        << t.r13);
        EXPECT_TRUE(close(tvn(OPC_intr_cdftvn, t.h1, t.h2, t.h3, t.r12, t.r23, t.r13), t.want, 0, 1e-9));
        // The Hermite orthant sums settle within 1e-7 or give the missing value.
        const double h = tvn(OPC_intr_interim_cdftvn_v806, t.h1, t.h2, t.h3, t.r12, t.r23, t.r13);
        if (!same_bits(h, MISSING)) {
            EXPECT_TRUE(close(h, t.want, 0, 1e-7));
        }
    }
    // Where the rules plainly settle: independent and zero limits.
    EXPECT_TRUE(close(tvn(OPC_intr_interim_cdftvn_v806, 0, 0, 0, 0, 0, 0), 0.125, 0, 1e-7));
    EXPECT_TRUE(close(tvn(OPC_intr_interim_cdftvn_v806, 1, 1, 1, 0, 0, 0), Phi(1) * Phi(1) * Phi(1), 0, 1e-7));
}

TEST(Cdftvn, MarkersClampsAndShapes) {
    const std::vector<double> zeros(3, 0.0);
    check_all({
        {"rho12 = 1", OPC_intr_cdftvn, args6(0, 0, 0, 1, 0, 0), 0, scalar(-1)},
        {"singular correlation", OPC_intr_cdftvn, args6(0, 0, 0, -0.5, -0.5, -0.5), 0, scalar(-1)},
        {"very large limits", OPC_intr_cdftvn, args6(1e300, 1e300, 40, 0.2, 0.1, 0.3), 0, scalar(HIGH)},
        {"very small limits", OPC_intr_cdftvn, args6(-40, -40, -40, 0.2, 0.1, 0.3), 0, scalar(LOW)},
        {"missing passes", OPC_intr_cdftvn, args6(0, MISSING, 0, 0, 0, 0), 0, scalar(MISSING)},
        {"interim: missing", OPC_intr_interim_cdftvn_v806, args6(0, 0, MISSING, 0, 0, 0), 0, scalar(MISSING)},
        {"interim: not positive definite", OPC_intr_interim_cdftvn_v806, args6(0, 0, 0, -0.5, -0.5, -0.5), 0,
         scalar(MISSING)},
        {"a row per limit, one correlation row", OPC_intr_cdftvn,
         {{M(3, 1, zeros)}, {M(3, 1, zeros)}, {M(3, 1, {0, 0, MISSING})}, {S(0)}, {M(1, 1, {0})}, {S(0)}}, 0,
         shape(3, 1)},
        {"h2 of one row", OPC_intr_cdftvn, {{M(3, 1, zeros)}, {S(0)}, {M(3, 1, zeros)}, {S(0)}, {S(0)}, {S(0)}}, 47,
         {}},
        {"a correlation of two rows", OPC_intr_cdftvn,
         {{M(3, 1, zeros)}, {M(3, 1, zeros)}, {M(3, 1, zeros)}, {M(2, 1, {0, 0})}, {S(0)}, {S(0)}}, 47, {}},
        {"two columns", OPC_intr_cdftvn, {{M(1, 2, {0, 0})}, {S(0)}, {S(0)}, {S(0)}, {S(0)}, {S(0)}}, 167, {}},
        {"a string", OPC_intr_cdftvn, {{S(0)}, {S(0)}, {Str("a")}, {S(0)}, {S(0)}, {S(0)}}, 165, {}},
        {"complex", OPC_intr_interim_cdftvn_v806, {{Z(1, 1, {0}, {1})}, {S(0)}, {S(0)}, {S(0)}, {S(0)}, {S(0)}},
         43, {}},
    });
    const Result real = call(OPC_intr_cdftvn, {{S(0)}, {S(0)}, {S(0)}, {Z(1, 1, {0}, {0})}, {S(0)}, {S(0)}});
    ASSERT_EQ(real.error, 0) << real.errors;
    EXPECT_EQ(real.record_type, uint32_t(TYPE_SCALAR));
    EXPECT_TRUE(close(real.values.at(0), 0.125, 0, 1e-9));
    // Several rows: each row its own problem, the missing one only in its row.
    const Result r = call(OPC_intr_cdftvn, {{M(3, 1, {0, 1, 0})}, {M(3, 1, {0, 1, MISSING})}, {M(3, 1, {0, 1, 0})},
                                            {S(0)}, {S(0)}, {M(3, 1, {0, 0, 0})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_TRUE(close(r.values[0], 0.125, 0, 1e-9));
    EXPECT_TRUE(close(r.values[1], Phi(1) * Phi(1) * Phi(1), 0, 1e-9));
    EXPECT_TRUE(same_bits(r.values[2], MISSING));
    // Fewer than six arguments.
    EXPECT_EQ(call(OPC_intr_cdftvn, {{S(0)}, {S(0)}, {S(0)}, {S(0)}, {S(0)}}).error, 105);
}

TEST(OwensT, AgainstQuadratureAndIdentities) {
    // mpmath, mp.dps = 25: quad of exp(-h^2 (1 + t^2)/2)/(1 + t^2) over
    // (0, a), divided by 2 pi.
    struct Ref {
        double h, a, want;
    };
    const std::vector<Ref> refs = {
        {0.5, 0.3, 0.040786707344250106}, {1, 2, 0.0784681869930841},    {2, 0.5, 0.008625077985521507},
        {0.25, 0.9, 0.11224253357949905}, {3, 5, 0.0006749490158150473}, {1.5, -0.7, -0.027091480464145782},
        {0, 1, 0.125},
    };
    for (const Ref &r : refs)
        EXPECT_TRUE(close(owens_t(r.h, r.a), r.want, 0, 1e-9)) << r.h << " " << r.a;
    EXPECT_EQ(owens_t(1.3, 0), 0.0);
    EXPECT_LE(owens_t(0, 1), std::atan(1.0) / (2 * PI));
    for (double a : {0.2, 0.7, 1.0})
        EXPECT_EQ(owens_t(8, a), 0.0) << a;
    for (double h : {0.0, 0.4, 2.5})
        for (double a : {0.1, 0.8, 3.0})
            EXPECT_EQ(owens_t(h, -a), -owens_t(h, a)) << h << " " << a;
    const double p1 = normal_cdf_erf(1), p2 = normal_cdf_erf(2);
    EXPECT_NEAR(owens_t(1, 2), (p1 + p2) / 2 - p1 * p2 - owens_t(2, 0.5), 1e-15);
    // The trivariate routines' own normal cdf, about nine digits.
    for (double x : {-4.0, -1.3, 0.0, 0.7, 2.2, 6.0})
        EXPECT_NEAR(normal_cdf_erf(x), Phi(x), 1e-9) << x;
}

TEST(BvnCdf, AgainstQuadratureAndItsMarkers) {
    // mpmath, mp.dps = 25: quad of npdf(x) ncdf((k - rho x)/sqrt(1 - rho^2))
    // over x < h.
    struct Ref {
        double h, k, rho, want;
    };
    const std::vector<Ref> refs = {
        {0, 0, 0, 0.25},
        {0.5, -0.3, 0.4, 0.3171269282861651},
        {1.2, 0.7, -0.6, 0.6452358404500927},
        {-1, -2, 0.9, 0.022501572916410802},
        {2, 1, 0.3, 0.827282511535083},
    };
    // The routines' error function keeps seven terms of its Chebyshev series
    // (1.15e-9 off at 1), so the probabilities hold to about 2e-9.
    for (const Ref &r : refs)
        EXPECT_TRUE(close(bvn_cdf_value(r.h, r.k, r.rho), r.want, 0, 2e-9)) << r.h << " " << r.k << " " << r.rho;
    EXPECT_EQ(bvn_cdf_value(0, 0, 1.5), -1.0);
    EXPECT_TRUE(same_bits(bvn_cdf_value(MISSING, 0, 0.5), MISSING));
    EXPECT_TRUE(same_bits(bvn_cdf_value(0.2, MISSING, 0.5), MISSING));
    EXPECT_EQ(bvn_cdf_value(-1, 0.5, -1), LOW);
    EXPECT_EQ(bvn_cdf_value(-1, 0.5, 1), normal_cdf_erf(-1));
    EXPECT_EQ(bvn_cdf_value(1, 2, -1), normal_cdf_erf(1) + normal_cdf_erf(2) - 1);
    EXPECT_EQ(bvn_cdf_value(40, 40, 0.3), HIGH);
    EXPECT_EQ(bvn_cdf_value(-40, -40, 0.3), LOW);
}

}  // namespace
