// The distribution function library, its solvers and the solver value
// functions, called directly: the edge cases of the incomplete beta value
// and the noncentral kernels, the cumulative functions' limits, the
// solvers' statuses and bounds, the search routines' failures, the value
// functions' positional error-code values, and that every kernel ends for
// NaN, infinite and huge parameters in every position.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/mathfns/dcdf.h"
#include "kernel/mathfns/mathfns.h"

namespace {

const double NaN = std::nan("");
const double INF = HUGE_VAL;
const double PHI_MINUS_1 = 0.15865525393145707;  // scipy.special.ndtr(-1)

bool is_code(double v, uint32_t code) { return double_to_bits(v) == ((uint64_t(0x7FFFFFFFu) << 32) | code); }

std::string bits_of(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%016llx)", v, (unsigned long long)double_to_bits(v));
    return text;
}

TEST(DcdfLibrary, IncbetaRatioEdges) {
    struct Row {
        double x, a, b, want;
    };
    const Row rows[] = {
        {0.5, 2, 2, 0.5}, {1.5, 2, 2, -1}, {-0.1, 2, 2, -1}, {0, 0, 3, -1}, {0.4, 0, 3, 1}, {0.4, 3, 0, 0},
        {0, 2, 3, 0},     {1, 2, 3, 1},    {0.5, -1, 2, -1}, {1, 3, 0, -1}, {0.3, 0, 2, 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(incbeta_ratio(r.x, r.a, r.b), r.want) << r.x << " " << r.a << " " << r.b;
    // I_x(1, 1) = x and I_x(a, 1) = x^a.
    EXPECT_NEAR(incbeta_ratio(0.3, 1, 1), 0.3, 1e-16);
    EXPECT_NEAR(incbeta_ratio(0.3, 2.5, 1), std::pow(0.3, 2.5), 1e-16);
    // A NaN comes back as it is, x before a before b.
    const double quiet = bits_to_double(0x7FF8000000000123ull);
    EXPECT_EQ(double_to_bits(incbeta_ratio(quiet, NaN, 2)), 0x7FF8000000000123ull);
    EXPECT_EQ(double_to_bits(incbeta_ratio(0.5, quiet, NaN)), 0x7FF8000000000123ull);
}

TEST(DcdfLibrary, IncbetaErrorCodes) {
    struct Row {
        double a, b, x, y;
        int32_t ierr;
    };
    const Row rows[] = {
        {-1, 2, 0.5, 0.5, 1}, {0, 0, 0.5, 0.5, 2}, {2, 2, 1.5, -0.5, 3}, {2, 2, 0.5, 1.5, 4},
        {2, 2, 0.5, 0.6, 5},  {0, 2, 0, 1, 6},     {2, 0, 1, 0, 7},      {2, 2, 0.5, 0.5, 0},
    };
    for (const Row &r : rows) {
        double w = -5, w1 = -5;
        int32_t ierr = -5;
        incbeta_dcdf(r.a, r.b, r.x, r.y, &w, &w1, &ierr);
        EXPECT_EQ(ierr, r.ierr) << r.a << " " << r.b << " " << r.x << " " << r.y;
        if (r.ierr >= 1 && r.ierr <= 5) {
            EXPECT_EQ(w, 0.0);
            EXPECT_EQ(w1, 0.0);
        }
    }
}

TEST(DcdfLibrary, NoncentralChisq) {
    // d = 0 is the central chi-square cdf.
    for (double x : {0.5, 3.0, 12.0, 40.0})
        for (double df : {1.0, 4.5, 20.0}) {
            const double central = 1 - cdfchic_value(x, df, 1);
            EXPECT_NEAR(noncentral_chisq_cdf(x, df, 0), central, 1e-14) << x << " " << df;
        }
    EXPECT_EQ(noncentral_chisq_cdf(0, 2, 1), 0.0);
    EXPECT_TRUE(is_code(noncentral_chisq_cdf(-1, 2, 1), 1));
    EXPECT_TRUE(is_code(noncentral_chisq_cdf(1, 0, 1), 2));
    EXPECT_TRUE(is_code(noncentral_chisq_cdf(1, 2, -1), 3));
    EXPECT_TRUE(is_code(noncentral_chisq_cdf(-1, 0, -1), 1));  // x is tested first
    // Beyond x = 1400 or d = 35 the Poisson mixture of central tails.
    EXPECT_EQ(noncentral_chisq_cdf(1500, 3, 1), noncentral_chisq_approx(1500, 3, 1));
    EXPECT_NEAR(noncentral_chisq_cdf(1500, 3, 1), 1.0, 1e-15);
    EXPECT_EQ(noncentral_chisq_cdf(10, 4, 36), noncentral_chisq_approx(10, 4, 36));
    EXPECT_GE(noncentral_chisq_cdf(10, 4, 36), 0.0);
    EXPECT_LT(noncentral_chisq_cdf(10, 4, 36), 1e-200);
    // Below the switch the series and the approximation agree.
    EXPECT_NEAR(noncentral_chisq_cdf(1300, 5, 34.999), noncentral_chisq_approx(1300, 5, 34.999), 1e-12);
    EXPECT_NEAR(noncentral_chisq_cdf(20, 3, 2.5), noncentral_chisq_approx(20, 3, 2.5), 1e-12);
}

// The sum of the series rounds to either side of 1 in the far tail; a
// probability never leaves [0, 1]. The rounding bound covers the error
// against the values of mpmath at 40 digits (the Poisson(1/2) mixture of
// mpmath.gammainc(1.5 + j, x/2, inf, regularized=True), checked against
// mpmath.quad of the density): F(80; 3, 1) = 1 - 8.85495e-15, F(500; 3, 1)
// and F(1379.39; 3, 1) within 1e-100 of 1.
TEST(DcdfLibrary, NoncentralChisqStaysAProbability) {
    // The series gave 1.0000000000000548 here.
    EXPECT_EQ(noncentral_chisq_cdf(1379.3913972698615, 3, 1), 1.0);
    for (double x = 50; x < 1400; x += 0.37) {
        const double f = noncentral_chisq_cdf(x, 3, 1);
        ASSERT_LE(f, 1.0) << x;
        ASSERT_GE(f, 0.0) << x;
    }
    for (double x : {1500.0, 3000.0})
        EXPECT_LE(noncentral_chisq_cdf(x, 2, 36.5), 1.0) << x;
    const struct {
        double x, want;
    } rows[] = {{80, 1 - 8.85495e-15}, {500, 1}, {1379.39, 1}};
    for (const auto &r : rows) {
        double rounding = -1;
        const double f = noncentral_chisq_cdf(r.x, 3, 1, nullptr, &rounding);
        EXPECT_GT(rounding, 0.0) << r.x;
        EXPECT_LE(std::fabs(f - r.want), rounding + 1e-20) << r.x;
    }
}

TEST(DcdfLibrary, NoncentralT) {
    EXPECT_NEAR(noncentral_t_cdf(0, 5, 1), PHI_MINUS_1, 2e-16);
    // The sign rule: F(-t; df, -d) = 1 - F(t; df, d).
    for (double t : {0.3, 1.7, 6.0})
        for (double d : {-1.5, 0.4, 2.0})
            EXPECT_NEAR(noncentral_t_cdf(-t, 7, -d), 1 - noncentral_t_cdf(t, 7, d), 1e-15) << t << " " << d;
    // d = 0 is the central t.
    for (double t : {-3.0, -0.5, 0.8, 4.0})
        for (double df : {1.0, 3.5, 30.0})
            EXPECT_NEAR(noncentral_t_cdf(t, df, 0), 1 - cdftc_value(t, df), 1e-14) << t << " " << df;
    EXPECT_TRUE(is_code(noncentral_t_cdf(1, -1, 0), 2));
    // The series stops at 1000 terms: a noncentrality whose Poisson weights
    // peak beyond them gives -4 at once.
    EXPECT_EQ(noncentral_t_cdf(50, 10, 48), -4.0);
    EXPECT_EQ(noncentral_t_cdf(INF, 3, 1), 1.0);
    EXPECT_EQ(noncentral_t_cdf(-INF, 3, 1), 0.0);
}

TEST(DcdfLibrary, CumulativeLimits) {
    double cum = -1, ccum = -1;
    cum_binomial(5, 5, 0.3, 0.7, &cum, &ccum);
    EXPECT_EQ(cum, 1.0);
    EXPECT_EQ(ccum, 0.0);
    cum_binomial(7, 5, 0.3, 0.7, &cum, &ccum);
    EXPECT_EQ(cum, 1.0);
    cum_poisson(3, 0, &cum, &ccum);
    EXPECT_EQ(cum, 1.0);
    EXPECT_EQ(ccum, 0.0);
    cum_beta(0, 1, 2, 3, &cum, &ccum);
    EXPECT_EQ(cum, 0.0);
    cum_beta(1, 0, 2, 3, &cum, &ccum);
    EXPECT_EQ(cum, 1.0);
    // Below the noncentrality thresholds the central functions, bit for bit.
    double c2, cc2;
    cum_chisq_nc(3.5, 4, 1e-11, &cum, &ccum);
    cum_chisq(3.5, 4, &c2, &cc2);
    EXPECT_EQ(cum, c2);
    EXPECT_EQ(ccum, cc2);
    cum_f_nc(1.3, 3, 8, 0, &cum, &ccum);
    cum_f(1.3, 3, 8, &c2, &cc2);
    EXPECT_EQ(cum, c2);
    EXPECT_EQ(ccum, cc2);
    // The gamma ratio: P(1, x) = 1 - e^-x; P(0.5, x) = erf(sqrt x).
    double p, q;
    incgamma_ratio(1, 2.5, &p, &q, 0);
    EXPECT_NEAR(p, 1 - std::exp(-2.5), 2e-16);
    EXPECT_NEAR(q, std::exp(-2.5), 1e-17);
    incgamma_ratio(0.5, 0.2, &p, &q, 0);
    EXPECT_NEAR(p, std::erf(std::sqrt(0.2)), 1e-16);
    incgamma_ratio(-1, 2, &p, &q, 0);
    EXPECT_EQ(p, 2.0);
    incgamma_ratio(0, 0, &p, &q, 0);
    EXPECT_EQ(p, 2.0);
    EXPECT_EQ(machine_real_param(1), std::ldexp(1.0, -52));
    EXPECT_EQ(machine_real_param(2), std::ldexp(1.0, -1022));
    EXPECT_EQ(machine_real_param(3), 1.7976931348623157e308);
}

TEST(DcdfSolvers, BetaStatusesAndBounds) {
    struct Row {
        const char *name;
        int32_t which;
        double p, q, x, y, a, b;
        int32_t status;
        double bound;
    };
    const Row rows[] = {
        {"which 0", 0, 0.5, 0.5, 0.5, 0.5, 2, 2, -1, 1},
        {"which 6", 6, 0.5, 0.5, 0.5, 0.5, 2, 2, -1, 4},
        {"p = 1.2", 2, 1.2, -0.2, 0, 1, 2, 2, -2, 1},
        {"p = -0.1", 2, -0.1, 1.1, 0, 1, 2, 2, -2, 0},
        {"q = 1.5", 2, 0.5, 1.5, 0, 1, 2, 2, -3, 1},
        {"x = 1.5", 1, 0, 0, 1.5, -0.5, 2, 2, -4, 1},
        {"y = -0.5", 1, 0, 0, 0.5, -0.5, 2, 2, -5, 0},
        {"a = 0", 2, 0.5, 0.5, 0, 1, 0, 2, -6, 0},
        {"b = -1", 2, 0.5, 0.5, 0, 1, 2, -1, -7, 0},
        {"p + q", 2, 0.3, 0.6, 0, 1, 2, 2, 3, 1},
        {"x + y", 1, 0, 0, 0.3, 0.6, 2, 2, 4, 1},
    };
    for (const Row &r : rows) {
        int32_t which = r.which, status = 99;
        double p = r.p, q = r.q, x = r.x, y = r.y, a = r.a, b = r.b, bound = -7;
        cdf_beta_solve(&which, &p, &q, &x, &y, &a, &b, &status, &bound);
        EXPECT_EQ(status, r.status) << r.name;
        EXPECT_EQ(bound, r.bound) << r.name;
    }
    // Mode 2 at the median of a symmetric beta.
    int32_t which = 2, status = 99;
    double p = 0.5, q = 0.5, x = 0, y = 0, a = 2, b = 2, bound;
    cdf_beta_solve(&which, &p, &q, &x, &y, &a, &b, &status, &bound);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(x, 0.5, 1e-15);
    EXPECT_NEAR(y, 0.5, 1e-15);
    // Modes 3 and 4 find the parameter back: I_0.3(2.5, 4) = p.
    const double target = incbeta_ratio(0.3, 2.5, 4);
    for (int32_t mode : {3, 4}) {
        which = mode;
        p = target;
        q = 1 - target;
        x = 0.3;
        y = 0.7;
        a = mode == 3 ? 0 : 2.5;
        b = mode == 4 ? 0 : 4;
        cdf_beta_solve(&which, &p, &q, &x, &y, &a, &b, &status, &bound);
        EXPECT_EQ(status, 0) << mode;
        EXPECT_NEAR(mode == 3 ? a : b, mode == 3 ? 2.5 : 4.0, 1e-9) << mode;
    }
}

TEST(DcdfSolvers, BinomialSearchAndMessage) {
    // s by the search in [0, xn]: xn = 4 lies below the start value 5, so
    // the search says so on standard output and goes on from there.
    double cum, ccum;
    cum_binomial(2, 4, 0.35, 0.65, &cum, &ccum);
    int32_t which = 2, status = 99;
    double p = cum, q = ccum, s = 0, xn = 4, pr = 0.35, ompr = 0.65, bound;
    testing::internal::CaptureStdout();
    cdf_binomial_solve(&which, &p, &q, &s, &xn, &pr, &ompr, &status, &bound);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ERROR 47938: Incorrect Inputs\n");
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(s, 2, 1e-6);
    // With xn of 5 or more the start value is inside: no message.
    cum_binomial(3, 9, 0.5, 0.5, &cum, &ccum);
    which = 2;
    p = cum;
    q = ccum;
    xn = 9;
    pr = ompr = 0.5;
    testing::internal::CaptureStdout();
    cdf_binomial_solve(&which, &p, &q, &s, &xn, &pr, &ompr, &status, &bound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(s, 3, 1e-6);
    // Mode 4: pr back from the probability.
    which = 4;
    s = 3;
    pr = ompr = 0;
    cdf_binomial_solve(&which, &p, &q, &s, &xn, &pr, &ompr, &status, &bound);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(pr, 0.5, 1e-7);
    // n is tested before k; k beyond n names n as the bound.
    struct Row {
        double s, xn, pr;
        int32_t status;
        double bound;
    };
    const Row rows[] = {{6, 0, 0.3, -5, 0}, {6, 5, 0.3, -4, 5}, {-1, 5, 0.3, -4, 0}, {2, 5, 1.3, -6, 1}};
    for (const Row &r : rows) {
        which = 1;
        s = r.s;
        xn = r.xn;
        pr = r.pr;
        ompr = 1 - r.pr;
        cdf_binomial_solve(&which, &p, &q, &s, &xn, &pr, &ompr, &status, &bound);
        EXPECT_EQ(status, r.status) << r.s << " " << r.xn << " " << r.pr;
        EXPECT_EQ(bound, r.bound) << r.s << " " << r.xn << " " << r.pr;
    }
}

TEST(DcdfSolvers, NoncentralChisqAndF) {
    int32_t which = 2, status = 99;
    double p = 1, q = 0, x = 0, df = 3, pnonc = 1, bound = 0;
    cdf_chisq_nc_solve(&which, &p, &q, &x, &df, &pnonc, &status, &bound);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(bound, 0.9999999999999999);
    which = 2;
    p = 0;
    q = 1;
    pnonc = 1;
    cdf_chisq_nc_solve(&which, &p, &q, &x, &df, &pnonc, &status, &bound);
    EXPECT_EQ(status, 0);
    EXPECT_LT(x, 1e-40);
    // The square of the noncentrality is left in the caller's variable.
    which = 1;
    x = 2.5;
    pnonc = 3;
    cdf_chisq_nc_solve(&which, &p, &q, &x, &df, &pnonc, &status, &bound);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pnonc, 9.0);
    struct Row {
        int32_t which;
        double p, x, df, pnonc;
        int32_t status;
        double bound;
    };
    // p within the cdf's rounding of 1 (its quantiles about 84.9 and 89.8,
    // by mpmath as in NoncentralChisqStaysAProbability): the search lands
    // on the rounding noise (1379.39 and 599.92), so p is too close to 1.
    const Row rows[] = {{0, 0.5, 1, 3, 1, -1, 1},
                        {5, 0.5, 1, 3, 1, -1, 4},
                        {2, -0.5, 1, 3, 1, -2, 0},
                        {1, 0.5, -1, 3, 1, -4, 0},
                        {1, 0.5, 1, 0, 1, -5, 0},
                        {1, 0.5, 1, 3, -1, -6, 0},
                        {2, 0.999999999999999, 0, 3, 1, -2, 0.9999999999999999},
                        {2, 0.9999999999999999, 0, 3, 1, -2, 0.9999999999999999},
                        {2, 0.999999999999997, 0, 3, 1, -2, 0.9999999999999999}};
    for (const Row &r : rows) {
        which = r.which;
        p = r.p;
        q = 1 - r.p;
        x = r.x;
        df = r.df;
        pnonc = r.pnonc;
        cdf_chisq_nc_solve(&which, &p, &q, &x, &df, &pnonc, &status, &bound);
        EXPECT_EQ(status, r.status) << r.which << " " << r.p;
        EXPECT_EQ(bound, r.bound) << r.which << " " << r.p;
    }
    // The noncentral F solver: its statuses, and the noncentrality back by
    // mode 5.
    double f = 2, dfn = 3, dfd = 7;
    const Row frows[] = {{6, 0.5, 0, 0, 0, -1, 5}, {2, 1, 0, 0, 0, -2, 0.9999999999999999}};
    for (const Row &r : frows) {
        which = r.which;
        p = r.p;
        q = 1 - r.p;
        pnonc = 1;
        cdf_f_nc_solve(&which, &p, &q, &f, &dfn, &dfd, &pnonc, &status, &bound);
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(bound, r.bound);
    }
    double cum, ccum;
    cum_f_nc(2, 3, 7, 4, &cum, &ccum);
    which = 5;
    p = cum;
    q = ccum;
    pnonc = 0;
    cdf_f_nc_solve(&which, &p, &q, &f, &dfn, &dfd, &pnonc, &status, &bound);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(pnonc, 4, 1e-8);
}

// A search whose function has no sign change left once the bracket is
// found (NaN between -1 and +1) fails instead of answering with its last
// iterate.
TEST(DcdfSolvers, ZeroFinderWithoutSignChangeFails) {
    auto f = [](double x) { return x < 0.2 ? -1.0 : x > 0.8 ? 1.0 : NaN; };
    cdf_zero_state z{};
    cdf_search_state s{};
    int32_t ret = 0, status = 0, qleft = -1, qhi = -1;
    cdf_search_setup(&s, 0, 1, 0.5, 0.5, 5, 1e-50, 1e-15);
    double x = 0.5, fx = 0;
    int calls = 0;
    cdf_bracket_search(&z, &s, &ret, &status, &x, fx, &qleft, &qhi);
    while (status == 1 && calls < 100000) {
        fx = f(x);
        ++calls;
        cdf_bracket_search(&z, &s, &ret, &status, &x, fx, &qleft, &qhi);
    }
    EXPECT_EQ(status, -1);
    EXPECT_LT(calls, 100000);
    // The zero finder alone on a function that changes sign converges.
    cdf_zero_state z2{};
    cdf_zero_setup(&z2, 0, 2, 1e-50, 1e-15);
    status = 0;
    double lo = 0, hi = 0;
    x = 0;
    fx = 0;
    cdf_zero_find(&z2, &status, &x, fx, &lo, &hi, &qleft, &qhi);
    while (status == 1) {
        fx = x * x - 2;
        cdf_zero_find(&z2, &status, &x, fx, &lo, &hi, &qleft, &qhi);
    }
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(lo, std::sqrt(2.0), 4e-15);
}

TEST(DcdfValueFunctions, PositionalCodes) {
    struct Row {
        const char *name;
        double got;
        uint32_t code;
    };
    const Row rows[] = {
        {"cdfbetainv(1.2, 2, 2)", cdfbetainv_value(1.2, 2, 2), 1},
        {"cdfbetainv(0.3, 0, 2)", cdfbetainv_value(0.3, 0, 2), 2},
        {"cdfbetainv(0.3, 2, -1)", cdfbetainv_value(0.3, 2, -1), 3},
        {"cdfbinomial(6, 5, 0.5)", cdfbinomial_value(6, 5, 0.5), 1},
        {"cdfbinomial(-1, 5, 0.5)", cdfbinomial_value(-1, 5, 0.5), 1},
        {"cdfbinomial(1, 0, 0.5)", cdfbinomial_value(1, 0, 0.5), 2},
        {"cdfbinomial(6, 0, 0.3): n before k", cdfbinomial_value(6, 0, 0.3), 2},
        {"cdfbinomial(2, 5, 1.5)", cdfbinomial_value(2, 5, 1.5), 3},
        {"cdfnegbinomial(-1, 2, 0.5)", cdfnegbinomial_value(-1, 2, 0.5), 1},
        {"cdfnegbinomial(3, -2, 0.5)", cdfnegbinomial_value(3, -2, 0.5), 2},
        {"cdfnegbinomial(3, 2, 1.5)", cdfnegbinomial_value(3, 2, 1.5), 3},
        {"cdfchincinv(1, 3, 1)", cdfchincinv_value(1, 3, 1), 1},
        {"cdfchincinv(-0.1, 3, 1)", cdfchincinv_value(-0.1, 3, 1), 1},
        {"cdfchincinv(0.5, 0, 1)", cdfchincinv_value(0.5, 0, 1), 2},
        {"cdfchincinv(0.5, 3, -1)", cdfchincinv_value(0.5, 3, -1), 3},
        {"cdffncinv(1, 2, 3, 1)", cdffncinv_value(1, 2, 3, 1), 1},
        {"cdffncinv(0.5, 0, 3, 1)", cdffncinv_value(0.5, 0, 3, 1), 2},
        {"cdffncinv(0.5, 2, 0, 1)", cdffncinv_value(0.5, 2, 0, 1), 3},
        {"cdffncinv(0.5, inf, 3, 1): a failed search", cdffncinv_value(0.5, INF, 3, 1), 99},
        {"cdffnc(-1, 2, 3, 1)", cdffnc_value(-1, 2, 3, 1), 1},
        {"cdffnc(1, 0, 3, 1)", cdffnc_value(1, 0, 3, 1), 2},
        {"cdffnc(1, 2, -3, 1)", cdffnc_value(1, 2, -3, 1), 3},
        {"cdfpoisson(-1, 2)", cdfpoisson_value(-1, 2), 1},
        {"cdfpoisson(3, -2)", cdfpoisson_value(3, -2), 2},
    };
    for (const Row &r : rows)
        EXPECT_TRUE(is_code(r.got, r.code)) << r.name << ": " << bits_of(r.got);
    // cdfchincinv's other failures are the plain number -99999.
    EXPECT_EQ(cdfchincinv_value(0.5, INF, 1), -99999.0);
}

TEST(DcdfValueFunctions, Values) {
    EXPECT_EQ(cdfbinomial_value(2.7, 5, 0.5), cdfbinomial_value(2, 5, 0.5));
    EXPECT_NEAR(cdfbinomial_value(2, 5, 0.5), 0.5, 2e-16);
    EXPECT_EQ(cdfbinomial_value(5, 5, 0.3), 1.0);
    const double lo = cdfnegbinomial_value(2, 3, 0.4), mid = cdfnegbinomial_value(2.5, 3, 0.4),
                 hi = cdfnegbinomial_value(3, 3, 0.4);
    EXPECT_LT(lo, mid);
    EXPECT_LT(mid, hi);
    EXPECT_EQ(cdfnegbinomial_value(4, 0, 0.3), 1.0);
    EXPECT_EQ(cdfnegbinomial_value(4, 2, 0), 0.0);
    EXPECT_EQ(cdfpoisson_value(3, 0), 1.0);
    EXPECT_EQ(cdfpoisson_value(2.7, 1), cdfpoisson_value(2, 1));
    EXPECT_NEAR(cdfpoisson_value(2, 1), 2.5 * std::exp(-1.0), 2e-16);
    EXPECT_EQ(cdffnc_value(0, 2, 3, 1), 0.0);
    EXPECT_EQ(cdffnc_value(1.5, 2, 3, -1.2), cdffnc_value(1.5, 2, 3, 1.2));
    // The noncentrality is squared once: the inverse's x solves the cdf at
    // the same d.
    const double x = cdfchincinv_value(0.3, 4, 1.7);
    EXPECT_NEAR(noncentral_chisq_cdf(x, 4, 1.7), 0.3, 1e-13);
    // Near 1, as far as the cdf's rounding allows (its error over the
    // density, about 1e-15 / 5e-10 here); beyond it error code 1.
    // mpmath (as in NoncentralChisqStaysAProbability): the quantiles of
    // 1 - 1e-9 and 1 - 1e-12 (as doubles) are 53.528878873759236 and
    // 69.328615040073797.
    EXPECT_NEAR(cdfchincinv_value(1 - 1e-9, 3, 1), 53.528878873759236, 1e-5);
    EXPECT_NEAR(cdfchincinv_value(1 - 1e-12, 3, 1), 69.328615040073797, 1e-2);
    EXPECT_TRUE(is_code(cdfchincinv_value(0.999999999999999, 3, 1), 1));
    EXPECT_TRUE(is_code(cdfchincinv_value(0.9999999999999999, 3, 1), 1));
    const double f = cdffncinv_value(0.8, 3, 9, 1.4);
    EXPECT_NEAR(cdffnc_value(f, 3, 9, 1.4), 0.8, 1e-13);
    const double b = cdfbetainv_value(0.25, 2.5, 6);
    EXPECT_NEAR(incbeta_ratio(b, 2.5, 6), 0.25, 1e-14);
}

// Every kernel ends, with some value, for NaN, infinite and huge
// parameters in every position.
TEST(DcdfValueFunctions, OddParametersEnd) {
    using K3 = std::function<double(double, double, double)>;
    const std::vector<std::pair<const char *, K3>> three = {
        {"cdfbvn", bvn_cdf_value},
        {"cdfbeta", incbeta_ratio},
        {"cdfbeta_org", cdfbeta_org_value},
        {"cdfbetainv", cdfbetainv_value},
        {"cdfbinomial", cdfbinomial_value},
        {"cdffc", cdffc_value},
        {"cdfnegbinomial", cdfnegbinomial_value},
        {"cdfchinc", [](double a, double b, double c) { return noncentral_chisq_cdf(a, b, c); }},
        {"cdfchincinv", cdfchincinv_value},
        {"cdftnc", noncentral_t_cdf},
        {"cdffncinv", [](double a, double b, double c) { return cdffncinv_value(a, b, c, 1.5); }},
        {"cdffnc", [](double a, double b, double c) { return cdffnc_value(a, b, c, 1.5); }},
        {"cdffnc (d)", [](double a, double b, double c) { return cdffnc_value(2, a, b, c); }},
        {"cdffncinv (d)", [](double a, double b, double c) { return cdffncinv_value(0.4, a, b, c); }},
        {"cdfpoisson", [](double a, double b, double) { return cdfpoisson_value(a, b); }},
    };
    const double odd[] = {NaN, INF, -INF, 1e300, -1e300, 1e15};
    const double plain[3] = {0.4, 3, 2};
    for (const auto &[name, k] : three)
        for (int pos = 0; pos < 3; ++pos)
            for (double v : odd) {
                double args[3] = {plain[0], plain[1], plain[2]};
                args[pos] = v;
                const double r = k(args[0], args[1], args[2]);
                (void)r;
                SUCCEED() << name;
            }
}

}  // namespace
