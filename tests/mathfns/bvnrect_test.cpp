// Bivariate normal rectangle probabilities with error bounds: cdfbvn2e and
// lncdfbvn2 as `{p, e} = cdfbvn2e(...)` programs, their values against
// mpmath quadratures with the returned bound covering the difference, the
// signed rectangles, the degenerate correlations, and the accuracy warning
// under `trap 2`.
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"
#include "tests/random/random_fixture.h"

using namespace mathfns_test;
using random_test::Outcome;
using random_test::Script;

namespace {

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

struct Rect {
    double h, dh, k, dk, rho;
};

// {p, e} = cdfbvn2e(h, dh, k, dk, rho) with scalars.
Outcome run_cdfbvn2e(const Rect &r) {
    Script s;
    s.call({"p", "e"}, OPC_intr_cdfbvn2e,
           {random_test::lit(r.h), random_test::lit(r.dh), random_test::lit(r.k), random_test::lit(r.dk),
            random_test::lit(r.rho)});
    return s.run({"p", "e"});
}

std::pair<double, double> prob_and_bound(const Rect &r) {
    const Outcome o = run_cdfbvn2e(r);
    EXPECT_EQ(o.error, 0) << o.errors;
    if (o.error != 0)
        return {NAN, NAN};
    EXPECT_EQ(o["p"].type, uint32_t(TYPE_MATRIX));
    EXPECT_EQ(o["p"].rows, 1);
    return {o["p"].at(0), o["e"].at(0)};
}

// y = lncdfbvn2(...) from globals, after `trap 2` when asked.
Outcome run_ln(const std::vector<Value> &args, bool trap) {
    Script s;
    if (trap)
        s.statement(OPC_stmt_trap, 2);
    std::vector<random_test::Arg> in;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string name = "a" + std::to_string(i);
        s.set(name, args[i]);
        in.push_back(random_test::var(name));
    }
    s.call({"y"}, OPC_intr_lncdfbvn2, in);
    return s.run({"y"});
}

std::vector<Value> scalars(const Rect &r) { return {S(r.h), S(r.dh), S(r.k), S(r.dk), S(r.rho)}; }

TEST(Cdfbvn2e, BoundsCoverTheDifferenceFromQuadrature) {
    // mpmath, mp.dps = 40: quad of npdf(x) (ncdf((k + dk - rho x)/s) -
    // ncdf((k - rho x)/s)) over [h, h + dh], s = sqrt(1 - rho^2).
    struct Ref {
        Rect r;
        double want;
    };
    const std::vector<Ref> refs = {
        {{0, 1, 0, 1, 0}, 0.11651623566859806},
        {{0, 1, 0, 1, 0.5}, 0.1410510148897469},
        {{5, 1e-8, 5, 1e-8, 0.9}, 7.047616149365337e-23},
        {{0.3, 0.4, -1.2, 2, -0.7}, 0.11592784628968872},
        {{-3, 0.5, 2, 0.1, 0.95}, 2.5383760462013742e-48},
        {{1, -1, 1, -1, 0.3}, 0.12740214867838962},
        {{-1, 1, 0, 1, 0.3}, 0.11106223684833484},
        {{6, 2, 6, 2, 0.99}, 6.535615650192825e-10},
        {{-8, 1e-3, -8, 1e-3, 0.2}, 1.1251461115333553e-30},
        {{2, 1e-6, -1, 3, -0.4}, 3.1597918577150294e-08},
    };
    for (const Ref &c : refs) {
        SCOPED_TRACE(testing::Message() << c.r.h << " " << c.r.dh << " " << c.r.k << " " << c.r.dk << " " << c.r.rho);
        const auto [p, e] = prob_and_bound(c.r);
        // The reference is itself rounded to a double.
        EXPECT_LE(std::fabs(p - c.want), e + 1e-16 * std::fabs(c.want)) << p << " +/- " << e;
        EXPECT_GE(e, 0.0);
    }
    // Values known to 15 digits, and the sizes of their bounds.
    auto [p1, e1] = prob_and_bound({0, 1, 0, 1, 0});
    EXPECT_NEAR(p1, 0.116516235668598, 1e-15);
    EXPECT_LT(e1, 1e-15);
    auto [p2, e2] = prob_and_bound({0, 1, 0, 1, 0.5});
    EXPECT_NEAR(p2, 0.141051014889747, 1e-15);
    EXPECT_LT(e2, 1e-13);
    auto [p3, e3] = prob_and_bound({5, 1e-8, 5, 1e-8, 0.9});
    EXPECT_NEAR(p3, 7.0476161163e-23, 1e-31);
    EXPECT_LT(e3, 1e-27);
}

TEST(Cdfbvn2e, DegenerateCorrelationsAndSignedRectangles) {
    // rho = 1: X in both intervals; rho = -1: X in (x1, x2), -X in (y1, y2).
    EXPECT_NEAR(prob_and_bound({0, 1, 0.5, 1, 1}).first, Phi(1) - Phi(0.5), 1e-15);
    EXPECT_NEAR(prob_and_bound({-1, 2, -1, 2, -1}).first, Phi(1) - Phi(-1), 1e-15);
    EXPECT_NEAR(prob_and_bound({-1, 2, 3, 1, 1}).first, 0.0, 0.0);  // no overlap
    // Negative increments give signed rectangle sums.
    EXPECT_NEAR(prob_and_bound({1, -1, 1, -1, 0.3}).first, prob_and_bound({0, 1, 0, 1, 0.3}).first, 1e-15);
    EXPECT_NEAR(prob_and_bound({0, -1, 0, 1, 0.3}).first, -prob_and_bound({-1, 1, 0, 1, 0.3}).first, 1e-15);
    EXPECT_NEAR(prob_and_bound({0, -1, 0.5, 1, 1}).first, 0.0, 1e-16);
    EXPECT_NEAR(prob_and_bound({1, -2, 0.5, 1, 1}).first, -(Phi(1) - Phi(0.5)), 1e-15);
    // |rho| > 1: -1 with bound 0; both increments below the smallest normal: 0.
    auto [p, e] = prob_and_bound({0, 1, 0, 1, 1.5});
    EXPECT_EQ(p, -1.0);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(prob_and_bound({0, 1e-310, 0, 0, 0.5}).first, 0.0);
    // A signalling NaN, which the missing test lets through, comes back as it is.
    const double signalling = bits_to_double(0x7FF0000000000001ull);
    for (int i = 0; i < 5; ++i) {
        double a[5] = {0.1, 1, 0.2, 1, 0.5}, e = 1;
        a[i] = signalling;
        EXPECT_TRUE(same_bits(bvn_rectangle(a[0], a[1], a[2], a[3], a[4], &e), signalling)) << i;
        EXPECT_EQ(e, 0.0);
    }
    // Limits beyond +-50 act as +-50.
    EXPECT_EQ(prob_and_bound({-1e300, 2e300, -1e300, 2e300, 0.5}).first, 1.0);
}

TEST(Cdfbvn2e, ColumnsRowsAndErrors) {
    Script s;
    s.set("h", random_test::column({0, MISSING, -1}));
    s.call({"p", "e"}, OPC_intr_cdfbvn2e,
           {random_test::var("h"), random_test::lit(1), random_test::lit(0), random_test::lit(1),
            random_test::lit(0.3)});
    const Outcome o = s.run({"p", "e"});
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_EQ(o["p"].rows, 3);
    ASSERT_EQ(o["p"].cols, 1);
    EXPECT_TRUE(close(o["p"].at(0), prob_and_bound({0, 1, 0, 1, 0.3}).first, 1e-15));
    EXPECT_TRUE(same_bits(o["p"].at(1), MISSING));
    EXPECT_EQ(o["e"].at(1), 0.0);
    EXPECT_TRUE(close(o["p"].at(2), 0.11106223684833484, 1e-13));

    const Value h3 = M(3, 1, {0, 0, 0}), k2 = M(2, 1, {0, 0});
    check_all({
        {"rows", OPC_intr_lncdfbvn2, {{h3}, {S(1)}, {k2}, {S(1)}, {S(0)}}, 47, {}},
        {"two columns", OPC_intr_lncdfbvn2, {{M(3, 2, std::vector<double>(6, 0.0))}, {S(1)}, {S(0)}, {S(1)}, {S(0)}},
         167, {}},
        {"empty", OPC_intr_lncdfbvn2, {{Value::empty_matrix()}, {S(1)}, {S(0)}, {S(1)}, {S(0)}}, 436, {}},
        {"string", OPC_intr_lncdfbvn2, {{S(0)}, {S(1)}, {Str("a")}, {S(1)}, {S(0)}}, 165, {}},
        {"complex", OPC_intr_lncdfbvn2, {{S(0)}, {S(1)}, {S(0)}, {S(1)}, {Z(1, 1, {0}, {1})}}, 43, {}},
        {"complex with zero imaginary parts", OPC_intr_lncdfbvn2, {{S(0)}, {S(1)}, {S(0)}, {S(1)}, {Z(1, 1, {0}, {0})}},
         0, shape(1, 1)},
        {"three rows", OPC_intr_lncdfbvn2, {{h3}, {S(1)}, {S(0)}, {S(1)}, {S(0)}}, 0, shape(3, 1)},
        {"four arguments", OPC_intr_lncdfbvn2, {{S(1)}, {S(0)}, {S(1)}, {S(0)}}, 105, {}},
    });
    EXPECT_EQ(run_cdfbvn2e({0, 1, 0, 1, 0}).error, 0);
}

TEST(Lncdfbvn2, LogarithmsRefusalsAndTheWarning) {
    const Outcome ok = run_ln(scalars({0, 1, 0, 1, 0.5}), false);
    ASSERT_EQ(ok.error, 0) << ok.errors;
    EXPECT_TRUE(close(ok["y"].at(0), std::log(0.1410510148897469), 1e-13));
    // Negative signed areas and |rho| > 1 have no logarithm.
    EXPECT_EQ(run_ln(scalars({0, -1, 0, 1, 0.3}), false).error, 457);
    EXPECT_EQ(run_ln(scalars({0, 1, 0, 1, 1.5}), false).error, 457);
    // An empty rectangle: minus infinity.
    const Outcome none = run_ln(scalars({0, 0, 0, 0, 0.5}), false);
    ASSERT_EQ(none.error, 0) << none.errors;
    EXPECT_EQ(none["y"].at(0), -INF);
    // A missing value passes through.
    const Outcome miss = run_ln(scalars({0, 1, MISSING, 1, 0.5}), false);
    ASSERT_EQ(miss.error, 0) << miss.errors;
    EXPECT_TRUE(same_bits(miss["y"].at(0), MISSING));

    // A rectangle whose probability is within 100 bounds of 0: the warning
    // goes to the error log under trap 2 only, and the result comes back.
    const Rect dubious = {9, 0.5, -9, 18, 0.6};
    const auto [p, e] = prob_and_bound(dubious);
    ASSERT_LE(p, 100 * e) << p << " +/- " << e;
    const Outcome quiet = run_ln(scalars(dubious), false);
    ASSERT_EQ(quiet.error, 0) << quiet.errors;
    EXPECT_EQ(quiet.errors.find("Dubious"), std::string::npos);
    const Outcome warned = run_ln(scalars(dubious), true);
    ASSERT_EQ(warned.error, 0) << warned.errors;
    char line[128];
    std::snprintf(line, sizeof line, "WARNING: Dubious accuracy from lncdfbvn2:   %.3e +/- %.1e\n", p, e);
    EXPECT_NE(warned.errors.find(line), std::string::npos) << warned.errors;
    EXPECT_EQ(warned["y"].at(0), p == 0 ? -INF : std::log(p));
}

}  // namespace
