// The single-parameter distribution built-ins cdftc, cdftci, cdfgam and
// cdfchic run as programs: the argument roles, closed values, conformance,
// -1 for invalid parameters, the missing value bit for bit, cdftci's
// range check, and the frame's refusals. The kernels' accuracy is the
// business of their own tests.
#include <cfloat>

#include "tests/mathfns/distrib_fixture.h"

using namespace distrib_test;

namespace {

const int TC = OPC_intr_cdftc, TCI = OPC_intr_cdftci, GAM = OPC_intr_cdfgam, CHIC = OPC_intr_cdfchic;

TEST(DistribBuiltins, ClosedValues) {
    check_all({
        {"cdftc(0, 5)", TC, {{S(0)}, {S(5)}}, 0, scalar(0.5)},
        {"cdftc(t, 0) and (t, -3)", TC, {{M(1, 2, {1, 1})}, {M(1, 2, {0, -3})}}, 0, matrix(1, 2, {-1, -1})},
        {"cdftc(-2e154, 5), (2e154, 5)", TC, {{M(2, 1, {-2e154, 2e154})}, {S(5)}}, 0, matrix(2, 1, {1, 0})},
        {"cdftci(0.5, 5)", TCI, {{S(0.5)}, {S(5)}}, 0, scalar(0)},
        {"cdfgam(2, 0)", GAM, {{S(2)}, {S(0)}}, 0, scalar(0)},
        {"cdfgam(0, 1): the shape first", GAM, {{S(0)}, {S(1)}}, 0, scalar(-1)},
        {"cdfgam(1, -1)", GAM, {{S(1)}, {S(-1)}}, 0, scalar(-1)},
        {"cdfchic(0, 3)", CHIC, {{S(0)}, {S(3)}}, 0, scalar(1)},
        {"cdfchic(-1, 2)", CHIC, {{S(-1)}, {S(2)}}, 0, scalar(-1)},
        {"cdfchic(1, 0)", CHIC, {{M(1, 1, {1})}, {S(0)}}, 0, matrix(1, 1, {-1})},
    });
    // To rounding: cdftc(0, 7.5) = 0.5, cdftci(0.25, 1) = 1/tan(pi/4),
    // cdfgam(1, z) = 1 - exp(-z), cdfchic(2, 2) = exp(-1).
    expect_close(call(TC, {{S(0)}, {S(7.5)}}), {0.5}, 5e-15);
    expect_close(call(TCI, {{S(0.25)}, {S(1)}}), {1}, 1e-15);
    expect_close(call(GAM, {{S(1)}, {M(1, 3, {0.5, 2, 7})}}),
                 {1 - std::exp(-0.5), 1 - std::exp(-2.0), 1 - std::exp(-7.0)}, 1e-15);
    expect_close(call(CHIC, {{S(2)}, {S(2)}}), {std::exp(-1.0)}, 1e-15);
    // cdftc(-t, n) = 1 - cdftc(t, n); cdftci(0.75, n) = -cdftci(0.25, n).
    const Result up = call(TC, {{M(1, 3, {0.5, 1.5, 3})}, {S(6)}});
    const Result down = call(TC, {{M(1, 3, {-0.5, -1.5, -3})}, {S(6)}});
    ASSERT_EQ(up.values.size(), 3u);
    ASSERT_EQ(down.values.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(same_bits(down.values[k], 1 - up.values[k]));
    const Result q1 = call(TCI, {{S(0.25)}, {M(1, 3, {3, 7.5, 40})}});
    const Result q3 = call(TCI, {{S(0.75)}, {M(1, 3, {3, 7.5, 40})}});
    ASSERT_EQ(q1.values.size(), 3u);
    ASSERT_EQ(q3.values.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(same_bits(q3.values[k], -q1.values[k]));
}

// Element (i, j) of a 3x1 with a 1x4 is the kernel of x(i) and y(j), in
// each built-in's argument roles.
TEST(DistribBuiltins, ConformanceAndRoles) {
    const std::vector<double> xs = {0.2, 0.45, 0.9}, ys = {1, 2.5, 7, 40};
    struct Row {
        int opcode;
        double (*kernel)(double, double);
    };
    const Row rows[] = {
        {TC, [](double x, double y) { return cdftc_value(x, y); }},
        {TCI, [](double x, double y) { return cdftci_value(x, y); }},
        {GAM, [](double x, double y) { return cdfgam_value(y, x, 0); }},
        {CHIC, [](double x, double y) { return cdfchic_value(x, y, 1); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.opcode);
        std::vector<double> want;
        for (double x : xs)
            for (double y : ys)
                want.push_back(row.kernel(x, y));
        check_all({
            {"3x1 with 1x4", row.opcode, {{M(3, 1, xs)}, {M(1, 4, ys)}}, 0, matrix(3, 4, want)},
            {"2x2 with 3x3", row.opcode, {{M(2, 2, {0.1, 0.2, 0.3, 0.4})}, {M(3, 3, std::vector<double>(9, 2))}}, 36,
             {}},
            {"1x2 with 1x3", row.opcode, {{M(1, 2, {0.1, 0.2})}, {M(1, 3, {2, 3, 4})}}, 36, {}},
        });
        // A scalar against a matrix and a matrix against a scalar.
        std::vector<double> col;
        for (double y : ys)
            col.push_back(row.kernel(xs[1], y));
        check_all({{"scalar with 4x1", row.opcode, {{S(xs[1])}, {M(4, 1, ys)}}, 0, matrix(4, 1, col)}});
    }
    // The error report names 36 once.
    const Result r = call(TC, {{M(2, 2, {1, 2, 3, 4})}, {M(3, 3, std::vector<double>(9, 2))}});
    EXPECT_EQ(reports(r), 1) << r.errors;
}

TEST(DistribBuiltins, MissingValuesPassBitForBit) {
    const double other = bits_to_double(0xFFF8000000000000ull);
    check_all({
        {"cdftc missing t", TC, {{M(1, 2, {MISSING, 0})}, {S(3)}}, 0, matrix(1, 2, {MISSING, 0.5})},
        {"cdftc missing df", TC, {{S(0)}, {M(1, 2, {MISSING, 3})}}, 0, matrix(1, 2, {MISSING, 0.5})},
        {"cdftc scalars", TC, {{S(MISSING)}, {S(3)}}, 0, scalar(MISSING)},
        {"cdftci missing p", TCI, {{M(1, 2, {MISSING, 0.5})}, {S(3)}}, 0, matrix(1, 2, {MISSING, 0})},
        {"cdftci missing df", TCI, {{S(0.5)}, {M(1, 2, {3, MISSING})}}, 0, matrix(1, 2, {0, MISSING})},
        {"cdftci a quiet NaN of the other sign", TCI, {{S(other)}, {S(3)}}, 0, scalar(other)},
        {"cdftci scalars", TCI, {{S(0.5)}, {S(MISSING)}}, 0, scalar(MISSING)},
        {"cdfgam missing shape", GAM, {{M(1, 2, {MISSING, 1})}, {S(0)}}, 0, matrix(1, 2, {MISSING, 0})},
        {"cdfgam missing limit", GAM, {{S(1)}, {M(1, 2, {0, MISSING})}}, 0, matrix(1, 2, {0, MISSING})},
        {"cdfgam limit tested first", GAM, {{S(MISSING)}, {S(other)}}, 0, scalar(other)},
        {"cdfchic missing x", CHIC, {{M(1, 2, {MISSING, 0})}, {S(3)}}, 0, matrix(1, 2, {MISSING, 1})},
        {"cdfchic missing df", CHIC, {{S(0)}, {M(1, 1, {MISSING})}}, 0, matrix(1, 1, {MISSING})},
    });
}

TEST(DistribBuiltins, CdftciRangeCheck) {
    check_all({
        {"p above 1", TCI, {{S(1.5)}, {S(3)}}, 94, {}},
        {"p below 0", TCI, {{S(-0.1)}, {S(3)}}, 94, {}},
        {"df below 1", TCI, {{S(0.1)}, {S(0.5)}}, 94, {}},
        {"one bad p among good ones", TCI, {{M(1, 3, {0.1, 0.2, 1.01})}, {S(3)}}, 94, {}},
        {"one bad df among good ones", TCI, {{S(0.1)}, {M(2, 1, {4, 0.99})}}, 94, {}},
        {"infinite p", TCI, {{M(1, 1, {INF})}, {S(3)}}, 94, {}},
        // Infinite df is at least 1.
        {"infinite df", TCI, {{S(0.5)}, {M(1, 1, {INF})}}, 0, matrix(1, 1, {0})},
        {"the ends of [0, 1] and df = 1", TCI, {{M(1, 2, {0, 1})}, {S(1)}}, 0,
         matrix(1, 2, {cdftci_value(0, 1), cdftci_value(1, 1)})},
        // A bad p also fails when the shapes would not conform: the shapes
        // come first (36).
        {"shapes before range", TCI, {{M(1, 2, {2, 2})}, {M(1, 3, {3, 3, 3})}}, 36, {}},
    });
    // The other built-ins take such parameters as values.
    check_all({{"cdftc takes df below 1", TC, {{S(0)}, {S(0.5)}}, 0, scalar(cdftc_value(0, 0.5))}});
}

TEST(DistribBuiltins, OperandKinds) {
    for (int opcode : {TC, TCI, GAM, CHIC}) {
        SCOPED_TRACE(opcode);
        check_all({
            {"missing arguments", opcode, {{S(0.5)}}, 105, {}},
            {"complex within the tolerance", opcode, {{Z(1, 1, {0.5}, {1e-17})}, {S(3)}}, 0,
             matrix(1, 1, {call(opcode, {{S(0.5)}, {S(3)}}).values.at(0)})},
            {"complex y within the tolerance", opcode, {{S(0.5)}, {Z(1, 2, {3, 3}, {0, 0})}}, 0,
             shape(1, 2)},
            {"complex x beyond it", opcode, {{Z(1, 1, {0.5}, {1e-3})}, {S(3)}}, 43, {}},
            {"complex y beyond it", opcode, {{S(0.5)}, {Z(1, 1, {3}, {1})}}, 43, {}},
            {"string array", opcode, {{SA(1, 1, {"a"})}, {S(3)}}, 165, {}},
            {"array", opcode, {{S(0.5)}, {A({2}, {3, 3})}}, 165, {}},
            {"string array second", opcode, {{S(0.5)}, {SA(1, 2, {"a", "b"})}}, 165, {}},
        });
        // A short string is one character element, which is a (tiny) number.
        const Result r = call(opcode, {{Str("ab")}, {S(3)}});
        ASSERT_EQ(r.error, 0) << r.errors;
        EXPECT_EQ(r.rows, 1);
        EXPECT_EQ(r.cols, 1);
    }
}

TEST(DistribBuiltins, TemporaryBlocksReused) {
    // Results in place of a temporary operand of the result's shape.
    const std::vector<double> x = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    std::vector<double> want;
    for (double v : x)
        want.push_back(cdftc_value(v, 4));
    const Result r = call(TC, {temp(M(2, 3, x)), {S(4)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_TRUE(bits_equal(r.values, want));
    const Result s = call(CHIC, {{S(2)}, temp(M(3, 2, {1, 2, 3, 4, 5, 6}))});
    ASSERT_EQ(s.error, 0) << s.errors;
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cols, 2);
    EXPECT_TRUE(close(s.values[1], std::exp(-1.0), 1e-15));
}

}  // namespace
