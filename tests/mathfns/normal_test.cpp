// The normal distribution built-ins (cdfn, cdfnc, cdfni, pdfn) and the error
// functions (erf, erfc, erfinv, erfcinv): values against mpmath, the clamps
// and limits that are part of their contract, and the frame's errors.
#include <cfloat>
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"
#include "tests/random/random_fixture.h"

using namespace mathfns_test;

namespace {

// The smallest normal double. A clamped tail therefore stays positive: cdfn(-50) and cdfn(-inf)
// give this value rather than 0.
const double TINY = 2.2250738585072014e-308;  // the tails' lower clamp
// This is 1 - 2^-52, two steps below 1. The nearest double below 1 prints as 0.9999999999999999,
// so the two must not be swapped in exact comparisons.
const double NEAR_ONE = 0.9999999999999998;   // their upper clamp
// Close to the true density at 37.5, about 1.73e-306. The expected value stays there however far
// out the argument lies, infinities included, instead of falling to 0.
const double FAR_DENSITY = 1.7e-306;          // pdfn beyond 37.5

// One argument and its expected result, for tables that check a single function. Tables that check
// two functions on the same argument declare a local struct instead.
struct Ref {
    double x, want;
};

// Runs one built-in on a scalar and hands back its first value. A call that ends in an error fails
// the test here, so rows that expect an error go through check_all or call instead. The check is
// an EXPECT because the ASSERT macros need a function returning void.
double value_of(int opcode, double x) {
    const Result r = call(opcode, {{S(x)}});
    EXPECT_EQ(r.error, 0) << r.errors;
    // With no values to index, NAN is returned, so the caller's loop goes on to its next row.
    return r.values.empty() ? NAN : r.values[0];
}

// Both tails are stored because a small one cannot be recovered from its complement: at -20 the
// upper tail rounds to 1 while the lower is 2.75e-89. Each is thus held to a relative error of its
// own.
TEST(Cdfn, TailsAgainstMpmath) {
    // mpmath, mp.dps = 30: ncdf(x) and ncdf(-x).
    struct Two {
        double x, lower, upper;
    };
    const std::vector<Two> refs = {
        {-37, 5.725571222524577e-300, 1.0},
        {-20, 2.7536241186062337e-89, 1.0},
        {-8, 6.220960574271784e-16, 0.9999999999999993},
        {-3, 0.0013498980316300946, 0.9986501019683699},
        {-1.5, 0.06680720126885807, 0.9331927987311419},
        {-0.5, 0.3085375387259869, 0.6914624612740131},
        {0.3, 0.6179114221889527, 0.3820885778110474},
        {1.2, 0.8849303297782917, 0.11506967022170828},
        {2, 0.9772498680518208, 0.02275013194817921},
        {5, 0.9999997133484281, 2.866515718791939e-07},
        {8, 0.9999999999999993, 6.220960574271784e-16},
        // Limits that are not whole numbers, whose squares round: the
        // density's exponent must not lose z^2 ulps.
        {-35.756890044061322, 2.5851178713625945e-280, 1.0},
        {-20.3, 6.429244467698346e-92, 1.0},
        {-12.7, 2.95648536485205e-37, 1.0},
        {-6.1, 5.303423262948841e-10, 0.9999999994696577},
    };
    // An expected 1.0 is swapped for the clamp before comparing. At x = 8 the lower tail is
    // 0.9999999999999993, still under the clamp, so that row is compared as it stands.
    for (const Two &r : refs) {
        SCOPED_TRACE(r.x);
        // 1 itself is clamped to just below it.
        EXPECT_TRUE(close(value_of(OPC_intr_cdfn, r.x), r.lower == 1 ? NEAR_ONE : r.lower, 1e-14));
        EXPECT_TRUE(close(value_of(OPC_intr_cdfnc, r.x), r.upper == 1 ? NEAR_ONE : r.upper, 1e-14));
    }
}

TEST(Cdfn, ClampsAndPassThrough) {
    // 2 * 3 * 4 = 24 zeros, each of which maps to 0.5, so what these rows really test is that the
    // dimensions survive.
    const Value cube = Value::array({2, 3, 4}, std::vector<double>(24, 0.0));
    // A row holds a label, the opcode, the arguments, the expected error and the expected value,
    // which is left empty when an error is expected. Complex input is taken as real when its
    // imaginary parts are zero and gives error 43 otherwise.
    check_all({
        {"cdfn(0)", OPC_intr_cdfn, {{S(0)}}, 0, scalar(0.5)},
        {"cdfn(-50)", OPC_intr_cdfn, {{S(-50)}}, 0, scalar(TINY)},
        {"cdfn(9)", OPC_intr_cdfn, {{S(9)}}, 0, scalar(NEAR_ONE)},
        {"cdfn(+inf), cdfn(-inf)", OPC_intr_cdfn, {{M(1, 2, {INF, -INF})}}, 0, matrix(1, 2, {NEAR_ONE, TINY})},
        {"cdfnc(50)", OPC_intr_cdfnc, {{S(50)}}, 0, scalar(TINY)},
        {"cdfnc(-9)", OPC_intr_cdfnc, {{S(-9)}}, 0, scalar(NEAR_ONE)},
        {"missing passes", OPC_intr_cdfn, {{M(1, 2, {MISSING, 0})}}, 0, matrix(1, 2, {MISSING, 0.5})},
        {"cdfnc missing", OPC_intr_cdfnc, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"complex with zero imaginary parts", OPC_intr_cdfn, {{Z(1, 1, {0}, {0})}}, 0, matrix(1, 1, {0.5})},
        {"complex", OPC_intr_cdfnc, {{Z(1, 1, {0}, {1})}}, 43, {}},
        {"array keeps its shape", OPC_intr_cdfn, {{cube}}, 0, array({2, 3, 4}, std::vector<double>(24, 0.5))},
        {"cdfnc of an array", OPC_intr_cdfnc, {{cube}}, 0, array({2, 3, 4}, std::vector<double>(24, 0.5))},
        {"string", OPC_intr_cdfn, {{Str("a")}}, 165, {}},
        {"cdfnc string", OPC_intr_cdfnc, {{Str("a")}}, 165, {}},
    });
}

TEST(Cdfni, QuantilesAgainstMpmath) {
    // mpmath, mp.dps = 40: the root of ln ncdf(z) = ln min(p, 1 - p)
    // (Anderson's solver on (-40, -0.001)), negated above 1/2.
    const std::vector<Ref> refs = {
        {1e-300, -37.0470962993612}, {1e-20, -9.262340089798407},   {1e-05, -4.264890793922825},
        {0.02, -2.053748910631823},    {0.3, -0.5244005127080408},    {0.7, 0.5244005127080407},
        {0.975, 1.9599639845400538},   {0.999999, 4.753424308817087},
    };
    // The entries for 0.3 and 0.7 differ in the last digit because neither is exact in binary: 1 -
    // 0.7 comes to 0.30000000000000004, not to the double 0.3.
    for (const Ref &r : refs) {
        SCOPED_TRACE(r.x);
        EXPECT_TRUE(close(value_of(OPC_intr_cdfni, r.x), r.want, 1e-14));
    }
    // The ends are finite, unlike those of erfinv. The value at 1 is the quantile of 1 - 2^-52,
    // the same number as the upper clamp of cdfn. One element outside [0, 1] makes the whole
    // matrix fail with 94, the error a scalar gives too.
    check_all({
        {"cdfni(0.5)", OPC_intr_cdfni, {{S(0.5)}}, 0, scalar(0)},
        {"cdfni(0)", OPC_intr_cdfni, {{S(0)}}, 0, scalar(-37.5)},
        {"cdfni(1)", OPC_intr_cdfni, {{S(1)}}, 0, scalar(8.125890664701906)},
        {"cdfni(1.5)", OPC_intr_cdfni, {{S(1.5)}}, 94, {}},
        {"cdfni of {0.1, 2}", OPC_intr_cdfni, {{M(1, 2, {0.1, 2})}}, 94, {}},
        {"cdfni(-0.1)", OPC_intr_cdfni, {{S(-0.1)}}, 94, {}},
        {"missing passes", OPC_intr_cdfni, {{M(1, 2, {MISSING, 0.5})}}, 0, matrix(1, 2, {MISSING, 0})},
        {"array", OPC_intr_cdfni, {{A({2}, {0.5, 0.5})}}, 165, {}},
        {"string", OPC_intr_cdfni, {{Str("a")}}, 165, {}},
        {"complex", OPC_intr_cdfni, {{Z(1, 1, {0.5}, {0.5})}}, 43, {}},
    });
}

// The arguments near 37 are the hard ones. There z^2/2 is about 685, where doubles lie 1.1e-13
// apart, so a single rounding of the exponent could shift the density by 5.7e-14 of itself, over a
// hundred times the tolerance used here.
TEST(Pdfn, DensityAndItsFarValue) {
    // mpmath, mp.dps = 30: npdf(x).
    const std::vector<Ref> refs = {
        {0.5, 0.35206532676429947}, {-3, 0.0044318484119380075}, {10, 7.694598626706419e-23},
        {37, 2.1200065515246056e-298},
        {-37.017370943915751, 1.1146532603587574e-298},
        {23.7, 4.280320564612692e-123},
        {11.1, 7.017759942661313e-28},
    };
    for (const Ref &r : refs) {
        SCOPED_TRACE(r.x);
        // Within two ulps: the exponential and the product each round once.
        EXPECT_TRUE(close(value_of(OPC_intr_pdfn, r.x), r.want, 4.5e-16));
    }
    // Unlike cdfn and cdfnc, pdfn refuses arrays, with 165.
    check_all({
        {"pdfn(0)", OPC_intr_pdfn, {{S(0)}}, 0, scalar(0.3989422804014327)},
        {"beyond 37.5 on both sides", OPC_intr_pdfn, {{M(1, 4, {40, -40, INF, -INF})}}, 0,
         matrix(1, 4, {FAR_DENSITY, FAR_DENSITY, FAR_DENSITY, FAR_DENSITY})},
        {"missing passes", OPC_intr_pdfn, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"array", OPC_intr_pdfn, {{Value::array({2, 3, 4}, std::vector<double>(24, 0.0))}}, 165, {}},
        {"string", OPC_intr_pdfn, {{Str("a")}}, 165, {}},
        {"complex with zero imaginary parts", OPC_intr_pdfn, {{Z(1, 1, {0}, {0})}}, 0,
         matrix(1, 1, {0.3989422804014327})},
        {"complex", OPC_intr_pdfn, {{Z(1, 1, {0}, {1})}}, 43, {}},
    });
}

// erfc has its own column because 1 - erf(x) would lose it: at x = 10 erf is exactly 1 while erfc
// is 2.09e-45. No clamp applies here, so 1 and 2 are expected as they are.
TEST(Erf, WholeRangeAgainstMpmath) {
    // mpmath, mp.dps = 30: erf(x), erfc(x). The last digits matter here: erf
    // no longer stops at 0.999999998455, and erfc keeps its relative
    // accuracy down to its underflow near 27.
    struct Two {
        double x, erf, erfc;
    };
    const std::vector<Two> refs = {
        {-27, -1.0, 2.0},
        {-6, -1.0, 2.0},
        {-4.2745, -0.9999999985064176, 1.9999999985064176},
        {-1, -0.8427007929497149, 1.8427007929497148},
        {-0.3, -0.3286267594591274, 1.3286267594591274},
        {-1e-05, -1.1283791670579e-05, 1.0000112837916706},
        {1e-10, 1.1283791670955126e-10, 0.999999999887162},
        {0.5, 0.5204998778130465, 0.4795001221869535},
        {2, 0.9953222650189527, 0.004677734981047266},
        {4.2745, 0.9999999985064176, 1.4935823377012227e-09},
        {5, 0.9999999999984626, 1.537459794428035e-12},
        {10, 1.0, 2.088487583762545e-45},
        {26.5, 1.0, 2.2109076642637343e-307},
    };
    for (const Two &r : refs) {
        SCOPED_TRACE(r.x);
        EXPECT_TRUE(close(value_of(OPC_intr_erf, r.x), r.erf, 1e-15));
        EXPECT_TRUE(close(value_of(OPC_intr_erfc, r.x), r.erfc, 1e-15));
        // erf is odd, bit for bit.
        EXPECT_TRUE(same_bits(value_of(OPC_intr_erf, -r.x), -value_of(OPC_intr_erf, r.x)));
    }
    // erfc(27) = 5.23705e-319 (mpmath) is subnormal: a few digits remain.
    EXPECT_TRUE(close(value_of(OPC_intr_erfc, 27), 5.23705e-319, 1e-4));
    // The limits at infinity are reached exactly: 1 for erf, and 0 and 2 for erfc.
    check_all({
        {"erf(0), erfc(0)", OPC_intr_erf, {{M(1, 2, {0, INF})}}, 0, matrix(1, 2, {0, 1})},
        {"erfc(0)", OPC_intr_erfc, {{M(1, 3, {0, INF, -INF})}}, 0, matrix(1, 3, {1, 0, 2})},
        {"erf missing", OPC_intr_erf, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"erfc missing", OPC_intr_erfc, {{M(1, 1, {MISSING})}}, 0, matrix(1, 1, {MISSING})},
        {"erf of an array", OPC_intr_erf, {{A({2}, {0, 0})}}, 165, {}},
        {"erfc string", OPC_intr_erfc, {{Str("a")}}, 165, {}},
        {"erf complex", OPC_intr_erf, {{Z(1, 1, {0}, {1})}}, 43, {}},
        {"erfc complex zero", OPC_intr_erfc, {{Z(1, 1, {0}, {0})}}, 0, matrix(1, 1, {1})},
    });
}

TEST(Erfinv, InversesAgainstMpmathAndTheirEnds) {
    // mpmath, mp.dps = 30: erfinv(x).
    const std::vector<Ref> inv = {
        {-0.999999999, -4.320005388105362}, {-0.9, -1.1630871536766743}, {-0.5, -0.4769362762044699},
        {-1e-8, -8.86226925452758e-09},     {1e-12, 8.86226925452758e-13}, {0.3, 0.2724627147267543},
        {0.75, 0.8134198475976185},         {0.99999, 3.123413274341571}, {0.9999999999999999, 5.8635847487551676},
    };
    // The last entry, 0.9999999999999999, is the largest double below 1, so 5.86 is the largest
    // finite result that erfinv has to give.
    for (const Ref &r : inv) {
        SCOPED_TRACE(r.x);
        EXPECT_TRUE(close(value_of(OPC_intr_erfinv, r.x), r.want, 1e-14));
        EXPECT_TRUE(same_bits(value_of(OPC_intr_erfinv, -r.x), -value_of(OPC_intr_erfinv, r.x)));
    }
    // mpmath, mp.dps = 30: the root of erfc(z) = y (log form), and
    // -erfinv(y - 1) beyond 1.
    const std::vector<Ref> cinv = {
        {1e-300, 26.209469960516124}, {1e-20, 6.601580622355143}, {0.01, 1.8213863677184496},
        {0.6, 0.37080715859355795},   {1.4, -0.37080715859355784}, {1.9999, -2.75106390571208},
    };
    // Small y is tested directly because going through erfinv(1 - y) would fail: for y = 1e-20 the
    // difference rounds to 1, whose inverse is infinite, while the true root is 6.60.
    for (const Ref &r : cinv) {
        SCOPED_TRACE(r.x);
        EXPECT_TRUE(close(value_of(OPC_intr_erfcinv, r.x), r.want, 1e-14));
    }
    // A round trip at every tenth of the domain and at both ends' neighbours.
    for (double x = -1; x <= 1.0001; x += 0.1) {
        // Adding 0.1 repeatedly gathers rounding error, so the last step may land slightly to
        // either side of 1. The loop bound lets it in, and the clamp brings it back into the
        // domain.
        const double v = std::fmin(std::fmax(x, -1.0), 1.0);
        // At exactly -1 and 1 the inverse is infinite; check_all covers those ends below.
        if (std::fabs(v) == 1)
            continue;
        EXPECT_TRUE(close(std::erf(value_of(OPC_intr_erfinv, v)), v, 4e-16, 1e-17)) << v;
    }
    // The error for an argument outside the domain depends on its shape: 117 for a scalar, 94 for
    // a matrix with such an element.
    check_all({
        {"erfinv(+-1)", OPC_intr_erfinv, {{M(1, 3, {1, -1, 0})}}, 0, matrix(1, 3, {INF, -INF, 0})},
        {"erfinv(1) scalar", OPC_intr_erfinv, {{S(1)}}, 0, scalar(INF)},
        {"erfcinv ends", OPC_intr_erfcinv, {{M(1, 3, {0, 2, 1})}}, 0, matrix(1, 3, {INF, -INF, 0})},
        {"erfinv(1.5)", OPC_intr_erfinv, {{S(1.5)}}, 117, {}},
        {"erfinv of {0.5, 1.5}", OPC_intr_erfinv, {{M(1, 2, {0.5, 1.5})}}, 94, {}},
        {"erfcinv(-0.1)", OPC_intr_erfcinv, {{S(-0.1)}}, 117, {}},
        {"erfcinv of {1, 2.5}", OPC_intr_erfcinv, {{M(1, 2, {1, 2.5})}}, 94, {}},
        {"erfinv missing", OPC_intr_erfinv, {{M(1, 2, {MISSING, 0})}}, 0, matrix(1, 2, {MISSING, 0})},
        {"erfcinv missing", OPC_intr_erfcinv, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"erfinv string", OPC_intr_erfinv, {{Str("a")}}, 165, {}},
        {"erfcinv array", OPC_intr_erfcinv, {{A({1}, {1})}}, 165, {}},
        {"erfinv complex", OPC_intr_erfinv, {{Z(1, 1, {0}, {1})}}, 43, {}},
    });
}

TEST(NormalBuiltins, EmptyMatrixPassesThroughEach) {
    // The empty matrix's block holds its flagged NaN, which comes back as it
    // went in.
    for (int opcode : {OPC_intr_cdfn, OPC_intr_cdfnc, OPC_intr_cdfni, OPC_intr_pdfn, OPC_intr_erf, OPC_intr_erfc,
                       OPC_intr_erfinv, OPC_intr_erfcinv}) {
        // The value is stored in a variable and passed by name, and the result is read back from
        // y.
        random_test::Script s;
        s.set("v", Value::empty_matrix());
        s.call({"y"}, opcode, {random_test::var("v")});
        const random_test::Outcome o = s.run({"y"});
        SCOPED_TRACE(opcode);
        ASSERT_EQ(o.error, 0) << o.errors;
        // One stored value is expected, the mark itself. The ASSERT stops the test before at(0)
        // could index an empty result.
        ASSERT_EQ(o["y"].values.size(), 1u);
        // Bits are compared because a NaN is unequal even to itself.
        EXPECT_TRUE(same_bits(o["y"].at(0), EMPTY_MARK));
        // And a string is refused by every one of them.
        EXPECT_EQ(call(opcode, {{Str("1")}}).error, 165);
        EXPECT_EQ(call(opcode, {}).error, 105);
    }
}

// The scalar kernels, called directly.
TEST(NormalKernels, EdgeCases) {
    // The second argument picks the tail: 0 for the lower, 1 for the upper.
    EXPECT_EQ(normal_tail_prob(0, 0), 0.5);
    EXPECT_EQ(normal_tail_prob(1e-21, 1), 0.5);
    // This kernel does not clamp: it gives exactly 1 and 0 far out. The clamps appear in
    // normal_cdf_value, checked next, which gives TINY at -50.
    EXPECT_EQ(normal_tail_prob(8.31, 0), 1.0);
    EXPECT_EQ(normal_tail_prob(-40.5, 0), 0.0);
    EXPECT_EQ(normal_tail_prob(40.5, 1), 0.0);
    EXPECT_EQ(normal_cdf_value(-50, 0), TINY);
    EXPECT_EQ(normal_cdf_value(9, 0), NEAR_ONE);
    EXPECT_TRUE(same_bits(normal_cdf_value(MISSING, 0), MISSING));
    EXPECT_EQ(normal_quantile(0), -37.5);
    EXPECT_EQ(normal_quantile(1), 8.125890664701906);
    EXPECT_EQ(normal_quantile(0.5), 0.0);
    // Stops at the first element outside [0, 1]: the one before it is
    // replaced, the one after it not.
    double v[3] = {0.2, 1.5, 0.3};
    // The array is overwritten in place, and the result is 1 on success and 0 on an element out of
    // range. After a 0 the array is a mix of quantiles and untouched input.
    EXPECT_EQ(normal_quantile_values(v, 3), 0);
    EXPECT_EQ(v[0], normal_quantile(0.2));
    EXPECT_EQ(v[2], 0.3);
    double w[2] = {MISSING, 0.5};
    // A missing value does not count as out of range: it is kept, and the elements after it are
    // still processed.
    EXPECT_EQ(normal_quantile_values(w, 2), 1);
    EXPECT_TRUE(same_bits(w[0], MISSING));
    double d[4] = {MISSING, 0, 40, INF};
    EXPECT_EQ(normal_density_fill(d, 4), 1);
    EXPECT_TRUE(bits_equal({d[0], d[1], d[2], d[3]}, {MISSING, 0.3989422804014327, FAR_DENSITY, FAR_DENSITY}));
    // A count of zero is a success too.
    EXPECT_EQ(normal_density_fill(d, 0), 1);
}

}  // namespace
