// The multivariate normal and t integrator's kernels as C++ calls: the
// scalar kernels against scipy and quadratures, the generator against its
// recursions computed with big integers, the lattice rule's passes and
// budget, the box probability's closed forms and failure codes, and its
// accuracy against scipy's MVNDST (mvn_refs.inc) and the engine's bivariate
// and trivariate kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/mathfns/mathfns.h"
#include "kernel/mathfns/mvn.h"

namespace {

#include "kernel/mathfns/mvn_legendre.inc"

::testing::AssertionResult near(double got, double want, double tol) {
    if (std::fabs(got - want) <= tol)
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "got %.17g, want %.17g (tolerance %.3g)", got, want, tol);
    return ::testing::AssertionFailure() << text;
}

TEST(MvnKernels, NormalTailAndQuantile) {
    EXPECT_EQ(mvn_phi(0), 0.5);
    EXPECT_EQ(mvn_phi(40), 1.0);
    EXPECT_EQ(mvn_phi(-40), 0.0);
    EXPECT_EQ(mvn_phinv(0), -9.0);
    EXPECT_EQ(mvn_phinv(1), 9.0);
    EXPECT_EQ(mvn_phinv(-0.5), -9.0);
    // scipy.special.ndtr(x)
    const double phi[][2] = {{-30, 4.906713927147908e-198}, {-10, 7.61985302416047e-24},
                             {-5, 2.866515718791933e-07},   {-1.5, 0.06680720126885807},
                             {0.3, 0.6179114221889526},     {2.5, 0.9937903346742238},
                             {6, 0.9999999990134123}};
    // Hart's approximation holds about 1e-15 absolute, not relative, in the
    // lower tail.
    for (const auto &c : phi)
        EXPECT_TRUE(near(mvn_phi(c[0]), c[1], 1e-15 + 1e-14 * c[1])) << c[0];
    // scipy.special.ndtri(p)
    const double inv[][2] = {{1e-300, -37.0470962993612},    {1e-20, -9.262340089798409},
                             {1e-10, -6.361340902404056},    {0.025, -1.9599639845400545},
                             {0.3, -0.5244005127080409},     {0.5, 0.0},
                             {0.975, 1.959963984540054},     {0.999999999999, 7.0344869100478356}};
    for (const auto &c : inv)
        EXPECT_TRUE(near(mvn_phinv(c[0]), c[1], 4e-16 * std::fmax(1, std::fabs(c[1])) * 8)) << c[0];
    // The quantile undoes the tail: to 1e-14 in the centre, and in the
    // lower tail within the tail's absolute error over the density.
    for (double x = -3; x <= 2.5; x += 0.125)
        EXPECT_TRUE(near(mvn_phinv(mvn_phi(x)), x, 1e-14)) << x;
    for (double x = -8; x < -3; x += 0.25)
        EXPECT_TRUE(near(mvn_phinv(mvn_phi(x)), x, 1e-15 / (0.3989422804014327 * std::exp(-x * x / 2)))) << x;
}

TEST(MvnKernels, StudentTAndChi) {
    EXPECT_TRUE(near(mvn_student_cdf(4, 1), 0.8130495168499705, 2e-16));
    EXPECT_EQ(mvn_student_cdf(1, 1), 0.75);
    for (double t : {-2.5, -0.3, 0.0, 1.7})
        EXPECT_EQ(mvn_student_cdf(0, t), mvn_phi(t));
    // scipy.stats.t.cdf(x, nu)
    const double tc[][3] = {{3, -0.8, 0.24109947587554106}, {5, 1.3, 0.8748496829146615},
                            {6, -0.7, 0.2550716904753798},  {7, 2.5, 0.9795038907071236},
                            {10, 0.4, 0.6512162951704386}};
    for (const auto &c : tc)
        EXPECT_TRUE(near(mvn_student_cdf(int(c[0]), c[1]), c[2], 1e-15)) << c[0] << " " << c[1];
    mvn_chi_cache cache;
    for (double p : {1e-8, 0.2, 0.5, 0.99})
        EXPECT_TRUE(near(mvn_chi_inverse(2, p, &cache), std::sqrt(-2 * std::log(p)), 1e-15));
    for (int n : {2, 3, 8})
        EXPECT_EQ(mvn_chi_inverse(n, 1, &cache), 0.0);
    // One degree of freedom: |Z| with P(|Z| > r) = p.
    EXPECT_TRUE(near(mvn_chi_inverse(1, 0.05, &cache), 1.9599639845400545, 1e-14));
    // scipy.stats.chi.isf(p, n); the cache follows n.
    const double ch[][3] = {{3, 0.3, 1.914385223295018}, {5, 0.01, 3.884105105347819},
                            {5, 0.9, 1.26897911210639},  {8, 0.5, 2.710003966362742},
                            {11, 1e-6, 6.990396466810995}};
    for (const auto &c : ch) {
        EXPECT_TRUE(near(mvn_chi_inverse(int(c[0]), c[1], &cache), c[2], 1e-10 * c[2])) << c[0] << " " << c[1];
        EXPECT_EQ(cache.n, int(c[0]));
    }
}

TEST(MvnKernels, BivariateNormal) {
    // The stored 6-point rule is the standard one.
    const double six[3][2] = {{0.9324695142031522, 0.1713244923791705},
                              {0.6612093864662647, 0.3607615730481384},
                              {0.238619186083197, 0.4679139345726904}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(near(MVN_LEGENDRE_6[i][0], -six[i][0], 1e-15));
        EXPECT_TRUE(near(MVN_LEGENDRE_6[i][1], six[i][1], 1e-15));
    }
    for (double h : {-1.3, 0.0, 0.4, 2.2})
        for (double k : {-0.7, 0.0, 1.5}) {
            SCOPED_TRACE(testing::Message() << h << " " << k);
            EXPECT_TRUE(near(bvn_upper(h, k, 0), mvn_phi(-h) * mvn_phi(-k), 1e-16));
            EXPECT_EQ(bvn_upper(h, k, 1), mvn_phi(-std::fmax(h, k)));
            EXPECT_EQ(bvn_upper(h, k, -1), std::fmax(0.0, mvn_phi(-h) - mvn_phi(k)));
        }
    // P(X > h, Y > k): scipy.integrate.quad of phi(x) ndtr(-(k - r x)/sqrt(1 - r^2))
    // over (h, inf), epsabs 1e-15.
    const double up[][4] = {{0.5, -0.3, 0.2, 0.21721324905149325},  {1.0, 0.7, 0.5, 0.08354553145610293},
                            {-0.4, 1.2, -0.6, 0.026829812856324665}, {0.3, 0.8, 0.95, 0.20920356107996396},
                            {0.3, -0.8, -0.95, 0.17288501673108347}, {-1.5, -1.0, 0.99, 0.8413434369987244}};
    for (const auto &c : up)
        EXPECT_TRUE(near(bvn_upper(c[0], c[1], c[2]), c[3], 1e-14)) << c[0] << " " << c[1] << " " << c[2];
    // Rectangles by their flags against differences of the lower-left form
    // of the engine's cdfbvn kernel (about nine digits).
    const double lo[2] = {-0.8, -1.1}, hi[2] = {0.9, 0.4}, r = 0.35;
    auto F = [&](double h, double k) { return bvn_cdf_value(h, k, r); };
    const struct {
        int f1, f2;
        double want;
    } rects[] = {
        {2, 2, F(hi[0], hi[1]) - F(lo[0], hi[1]) - F(hi[0], lo[1]) + F(lo[0], lo[1])},
        {0, 0, F(hi[0], hi[1])},
        {1, 1, 1 - mvn_phi(lo[0]) - mvn_phi(lo[1]) + F(lo[0], lo[1])},
        {0, 1, mvn_phi(hi[0]) - F(hi[0], lo[1])},
        {1, 0, mvn_phi(hi[1]) - F(lo[0], hi[1])},
        {2, 0, F(hi[0], hi[1]) - F(lo[0], hi[1])},
        {0, 2, F(hi[0], hi[1]) - F(hi[0], lo[1])},
        {2, 1, mvn_phi(hi[0]) - mvn_phi(lo[0]) - F(hi[0], lo[1]) + F(lo[0], lo[1])},
        {1, 2, mvn_phi(hi[1]) - mvn_phi(lo[1]) - F(lo[0], hi[1]) + F(lo[0], lo[1])},
    };
    for (const auto &c : rects) {
        const int flags[2] = {c.f1, c.f2};
        EXPECT_TRUE(near(bvn_rect(lo, hi, flags, r), c.want, 5e-9)) << c.f1 << c.f2;
        // The t form with nu < 1 is the normal one.
        EXPECT_EQ(bvt_rect(0, lo, hi, flags, r), bvn_rect(lo, hi, flags, r));
    }
    const int zero[2] = {0, 0}, neg[2] = {-1, 2};
    EXPECT_TRUE(near(bvn_rect(lo, hi, zero, 0), mvn_phi(hi[0]) * mvn_phi(hi[1]), 1e-16));
    EXPECT_EQ(bvn_rect(lo, hi, neg, r), 1.0);
}

TEST(MvnKernels, BivariateT) {
    // P(X < h, Y < k) for the bivariate t: scipy.integrate.quad over s of
    // chi.pdf(s, nu) times the bivariate normal lower tail at (h, k) s/sqrt(nu).
    const double lower[][5] = {{1, 0.5, -0.3, 0.4, 0.3117583998789921},
                               {4, 1.0, 0.5, -0.3, 0.5302670995933976},
                               {5, -0.6, 1.1, 0.7, 0.28136880465517794},
                               {6, 0.2, 0.2, 0.0, 0.3322112601439505}};
    for (const auto &c : lower)
        EXPECT_TRUE(near(bvt_lower(int(c[0]), c[1], c[2], c[3]), c[4], 1e-12)) << c[0];
    // Rectangles: every flag pair against the (2, 2) form with far limits.
    const double lo[2] = {-0.5, -1.2}, hi[2] = {1.4, 0.3}, r = -0.45;
    const int nu = 5;
    for (int f1 = 0; f1 < 3; ++f1)
        for (int f2 = 0; f2 < 3; ++f2) {
            const int flags[2] = {f1, f2}, both[2] = {2, 2};
            const double l2[2] = {f1 == 0 ? -1e9 : lo[0], f2 == 0 ? -1e9 : lo[1]};
            const double u2[2] = {f1 == 1 ? 1e9 : hi[0], f2 == 1 ? 1e9 : hi[1]};
            EXPECT_TRUE(near(bvt_rect(nu, lo, hi, flags, r), bvt_rect(nu, l2, u2, both, r), 1e-13)) << f1 << f2;
        }
    const int neg[2] = {2, -3};
    EXPECT_EQ(bvt_rect(nu, lo, hi, neg, r), 1.0);
}

// ---- Generator and lattice rule --------------------------------------------------

TEST(MvnLattice, GeneratorFollowsItsRecursions) {
    // The recursions evaluated with Python's integers from the seeds.
    mvn_generator_state g;
    mvn_generator_seed(&g);
    EXPECT_EQ(mvn_uniform(&g), 0.12221139762550592);
    EXPECT_EQ(mvn_uniform(&g), 0.00010635284706950188);
    EXPECT_EQ(mvn_uniform(&g), 0.41031154710799456);
    const int32_t want[6] = {1891790594, 227478885, 545410240, 1629343616, 227250494, 1811756549};
    EXPECT_EQ(std::memcmp(g.s, want, sizeof want), 0);
}

struct Counted {
    long calls = 0;
    double constant = 0;
};

void constant_fn(int, double *, int, double *fs, void *ctx) {
    Counted *c = static_cast<Counted *>(ctx);
    ++c->calls;
    fs[0] = c->constant;
}

// A smooth integrand whose integral over the cube is 1: prod_j e^x_j/(e - 1).
void product_fn(int ndim, double *x, int, double *fs, void *ctx) {
    ++static_cast<Counted *>(ctx)->calls;
    double p = 1;
    for (int j = 0; j < ndim; ++j)
        p *= std::exp(x[j]) / (std::exp(1.0) - 1);
    fs[0] = p;
}

struct RuleRun {
    double est = 0, err = 0;
    int inform = -1, minvls = 0;
    long calls = 0;
};

RuleRun run_rule(int ndim, int maxvls, mvn_integrand_fn f, double constant, mvn_generator_state *g,
                 double abseps = 0, double releps = 0) {
    std::vector<double> work(size_t(mvn_work_size(ndim, 1)));
    Counted c;
    c.constant = constant;
    RuleRun r;
    int sampls = 0, np = 0;
    EXPECT_TRUE(mvn_lattice_rule(ndim, &r.minvls, maxvls, 1, f, abseps, releps, &r.err, &r.est, &r.inform, &c,
                                 work.data(), g, &sampls, &np));
    r.calls = c.calls;
    return r;
}

TEST(MvnLattice, FirstPassAndBudget) {
    mvn_generator_state g;
    mvn_generator_seed(&g);
    // A constant: the first rule (31 points, 8 randomizations) is exact.
    RuleRun r = run_rule(3, 0, constant_fn, 0.37, &g);
    EXPECT_EQ(r.calls, 496);
    EXPECT_EQ(r.minvls, 496);
    EXPECT_EQ(r.est, 0.37);
    EXPECT_EQ(r.err, 0.0);
    EXPECT_EQ(r.inform, 0);
    // A budget below 496 + 2 * 47 * 8 runs the first pass only.
    for (int maxvls : {-5, 0, 1247}) {
        mvn_generator_seed(&g);
        r = run_rule(4, maxvls, product_fn, 0, &g);
        EXPECT_EQ(r.calls, 496) << maxvls;
        EXPECT_EQ(r.minvls, 496);
        EXPECT_EQ(r.inform, 1);
    }
    mvn_generator_seed(&g);
    r = run_rule(4, 1248, product_fn, 0, &g);
    EXPECT_EQ(r.calls, 1248);
    EXPECT_EQ(r.minvls, 1248);
    // A large budget meets the tolerance, the estimate within its error.
    mvn_generator_seed(&g);
    r = run_rule(6, 2000000, product_fn, 0, &g, 1e-5);
    EXPECT_EQ(r.inform, 0);
    EXPECT_LE(r.err, 1e-5);
    EXPECT_TRUE(near(r.est, 1.0, r.err));
    EXPECT_EQ(r.calls, r.minvls);
    // One variable reads no generator row.
    mvn_generator_seed(&g);
    r = run_rule(1, 100000, product_fn, 0, &g, 1e-9);
    EXPECT_TRUE(near(r.est, 1.0, 1e-9 + r.err));
}

TEST(MvnLattice, GeneratorStateCarriesOver) {
    mvn_generator_state a, b;
    mvn_generator_seed(&a);
    mvn_generator_seed(&b);
    const RuleRun first = run_rule(5, 5000, product_fn, 0, &a);
    const RuleRun again = run_rule(5, 5000, product_fn, 0, &b);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // The next call continues the sequence: a different estimate.
    const RuleRun next = run_rule(5, 5000, product_fn, 0, &a);
    EXPECT_NE(next.est, first.est);
    EXPECT_TRUE(near(next.est, 1.0, 2 * next.err + 1e-12));
}

// ---- Box probabilities -------------------------------------------------------------

struct Box {
    int n = 0, nu = 0;
    std::vector<double> lower, upper, correl, delta;
    std::vector<int> infin;
};

struct BoxResult {
    double value = -1, error = -1;
    int inform = -1;
};

BoxResult solve(const Box &b, mvn_generator_state *g, int maxpts = 200000, double abseps = 1e-6) {
    std::vector<double> work(size_t(mvn_work_size(std::max(b.n, 1), 1)));
    std::vector<double> delta = b.delta;
    delta.resize(size_t(std::max(b.n, 1)), 0.0);
    BoxResult r;
    EXPECT_TRUE(mvn_probability(b.n, b.nu, b.lower.data(), b.upper.data(), b.infin.data(), b.correl.data(),
                                delta.data(), maxpts, abseps, 0, &r.error, &r.value, &r.inform, work.data(), g));
    return r;
}

BoxResult solve(const Box &b) {
    mvn_generator_state g;
    mvn_generator_seed(&g);
    return solve(b, &g);
}

bool untouched(const mvn_generator_state &g) {
    mvn_generator_state s;
    mvn_generator_seed(&s);
    return std::memcmp(&g, &s, sizeof s) == 0;
}

TEST(MvnProbability, ClosedFormsAndFailures) {
    mvn_generator_state g;
    mvn_generator_seed(&g);
    // 101 variables: refused without reading anything.
    Box big;
    big.n = 101;
    BoxResult r = solve(big, &g);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.error, 1.0);
    EXPECT_EQ(r.inform, MVN_BAD_DIMENSION);
    // Every variable unbounded.
    r = solve({3, 0, {0, 0, 0}, {0, 0, 0}, {0.2, 0.1, 0.3}, {}, {-1, -1, -5}}, &g);
    EXPECT_EQ(r.value, 1.0);
    EXPECT_EQ(r.error, 0.0);
    EXPECT_EQ(r.inform, 0);
    // One normal variable: the closed form, no draws.
    r = solve({1, 0, {-1.96}, {1.96}, {}, {}, {2}}, &g);
    EXPECT_EQ(r.value, mvn_phi(1.96) - mvn_phi(-1.96));
    EXPECT_EQ(r.error, 2e-16);
    EXPECT_EQ(r.inform, 0);
    // Two with correlation 0.5, upper limits only: the bivariate kernel.
    r = solve({2, 0, {0, 0}, {0.3, -0.6}, {0.5}, {}, {0, 0}}, &g);
    const double lo[2] = {0, 0}, hi[2] = {0.3, -0.6};
    const int flags[2] = {0, 0};
    EXPECT_EQ(r.value, bvt_rect(0, lo, hi, flags, 0.5));
    EXPECT_EQ(r.error, 1e-15);
    // scipy.integrate.quad of phi(x) ndtr((k - r x)/sqrt(1 - r^2)) over
    // (-inf, h); the engine's cdfbvn kernel holds about nine digits.
    EXPECT_TRUE(near(r.value, 0.23121326939678416, 1e-15));
    EXPECT_TRUE(near(r.value, bvn_cdf_value(0.3, -0.6, 0.5), 1e-8));
    // The same for t with 5 degrees of freedom.
    r = solve({2, 5, {-0.4, 0}, {0.3, 1.1}, {-0.2}, {}, {2, 0}}, &g);
    const double lo5[2] = {-0.4, 0}, hi5[2] = {0.3, 1.1};
    const int flags5[2] = {2, 0};
    EXPECT_EQ(r.value, bvt_rect(5, lo5, hi5, flags5, -0.2));
    EXPECT_TRUE(untouched(g));
    // An unbounded variable between bounded ones moves behind them and
    // leaves a two-variable closed form.
    r = solve({3, 0, {-1, 0, -0.5}, {1, 0, 0.7}, {0.3, 0.4, -0.2}, {}, {2, -1, 2}}, &g);
    EXPECT_EQ(r.error, 1e-15);
    const double l2[2] = {-1, -0.5}, u2[2] = {1, 0.7};
    const int f2[2] = {2, 2};
    EXPECT_TRUE(near(r.value, bvn_rect(l2, u2, f2, 0.4), 1e-15));
    EXPECT_TRUE(untouched(g));
    // Not positive semi-definite.
    r = solve({3, 0, {0, 0, 0}, {1, 1, 1}, {0.9, 0.9, -0.9}, {}, {0, 0, 0}}, &g);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.error, 1.0);
    EXPECT_EQ(r.inform, MVN_NOT_PSD);
    // An empty box.
    r = solve({1, 0, {0.5}, {0.2}, {}, {}, {2}}, &g);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_TRUE(untouched(g));
    // Three independent variables at zero: the integrand is the constant
    // 1/8, met by the first pass (8 randomizations of two draws each).
    r = solve({3, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {}, {0, 0, 0}}, &g);
    EXPECT_EQ(r.value, 0.125);
    EXPECT_EQ(r.error, 0.0);
    EXPECT_EQ(r.inform, 0);
    mvn_generator_state s;
    mvn_generator_seed(&s);
    for (int i = 0; i < 16; ++i)
        mvn_uniform(&s);
    EXPECT_EQ(std::memcmp(&g, &s, sizeof s), 0);
}

TEST(MvnProbability, ShiftsAndTiedVariables) {
    // A shift moves the box: P(X + 0.4 <= 1) = Phi(0.6).
    BoxResult r = solve({1, 0, {0}, {1}, {}, {0.4}, {0}});
    EXPECT_TRUE(near(r.value, mvn_phi(0.6), 1e-16));
    // A correlation of one ties the variables: the meet of the intervals.
    r = solve({2, 0, {-0.5, -1}, {2, 0.8}, {1.0}, {}, {2, 2}});
    EXPECT_TRUE(near(r.value, mvn_phi(0.8) - mvn_phi(-0.5), 1e-15));
    // Three variables, the third equal to minus the first: X1 in (-1, 1)
    // and -X1 in (-0.2, 2) leave X1 in (-1, 0.2), independent of X2 < 0.3.
    r = solve({3, 0, {-1, 0, -0.2}, {1, 0.3, 2}, {0, -1, 0}, {}, {2, 0, 2}});
    EXPECT_TRUE(near(r.value, (mvn_phi(0.2) - mvn_phi(-1)) * mvn_phi(0.3), 3 * r.error + 1e-12));
}

TEST(MvnProbability, AgreesWithTheBivariateAndTrivariateKernels) {
    const double r12 = 0.3, r13 = -0.4, r23 = 0.5;
    const double h[3] = {0.2, -0.7, 1.1};
    // Three variables: nd = 3 integrates over two dimensions.
    BoxResult r = solve({3, 0, {0, 0, 0}, {h[0], h[1], h[2]}, {r12, r13, r23}, {}, {0, 0, 0}});
    EXPECT_TRUE(near(r.value, tvn_value(h[0], h[1], h[2], r12, r23, r13), 3 * r.error + 1e-8));
    EXPECT_LE(r.error, 1e-5);
    // Shifted pairs go through the integrand when the shifts are not zero
    // and the distribution is t; for the normal they are closed forms.
    r = solve({2, 0, {0, 0}, {0.5, 0.1}, {0.6}, {0.3, -0.2}, {0, 0}});
    EXPECT_TRUE(near(r.value, 0.4551161010671286, 1e-15));  // quad, as above
    EXPECT_TRUE(near(r.value, bvn_cdf_value(0.2, 0.3, 0.6), 1e-8));
}

struct Ref {
    int n;
    std::vector<double> lower, upper, infin, correl;
    double normal, normal_err, t5, t5_err;
};

const Ref refs[] = {
#include "tests/mathfns/mvn_refs.inc"
};

TEST(MvnProbability, AccuracyAgainstMvndst) {
    mvn_generator_state g;
    mvn_generator_seed(&g);
    for (const Ref &c : refs) {
        Box b;
        b.n = c.n;
        b.lower = c.lower;
        b.upper = c.upper;
        b.correl = c.correl;
        for (double f : c.infin)
            b.infin.push_back(int(f));
        for (int nu : {0, 5}) {
            SCOPED_TRACE(testing::Message() << "n " << c.n << " nu " << nu);
            b.nu = nu;
            const BoxResult r = solve(b, &g, 40000 * c.n, 1e-5);
            const double want = nu == 0 ? c.normal : c.t5, own = nu == 0 ? c.normal_err : c.t5_err;
            EXPECT_LE(r.inform, 1);
            EXPECT_TRUE(near(r.value, want, 3 * r.error + own));
            EXPECT_LT(r.error, 1e-3);
        }
    }
}

}  // namespace
