// asin, acos, ln, log and sqrt: real arguments inside the domain (libm),
// outside it (complex, or 104 with complex_numbers off), and the complex
// kernels against mpmath.
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

// Outside [-1, 1] the real part is one of these constants or 0: asin gives HALF_PI with the sign
// of the argument, acos gives 0 for 2 and PI for -2.
const double PI = 3.141592653589793;
const double HALF_PI = 1.5707963267948966;
// ln(2 + sqrt(3)) = acosh(2); mpmath: acosh(2) = 1.3169578969248167086...,
// the formula's rounding gives ...66.
const double ACOSH2 = std::log(2 + std::sqrt(3.0));

TEST(Arcs, RealArgumentsInsideAndOutside) {
    // The imaginary part outside the domain is -ln|sqrt(x^2 - 1) + x|. For x = 2 that is -ln 3.732
    // = -1.317, for x = -2 it is -ln 0.268 = +1.317. The -2 rows keep the subtraction instead of
    // reusing ACOSH2, because it rounds differently. acos has the same imaginary part as asin
    // here. One outside element turns the whole result complex, so 0.5 next to 2 gets imaginary
    // part 0.
    check_all({
        {"asin 0.5", OPC_intr_asin, {{S(0.5)}}, 0, scalar(std::asin(0.5))},
        {"acos matrix", OPC_intr_acos, {{M(1, 2, {0.5, -1})}}, 0, matrix(1, 2, {std::acos(0.5), std::acos(-1.0)})},
        {"asin 2", OPC_intr_asin, {{S(2)}}, 0, matrix(1, 1, {HALF_PI, -ACOSH2}, true)},
        {"asin -2", OPC_intr_asin, {{S(-2)}}, 0,
         matrix(1, 1, {-HALF_PI, -std::log(std::fabs(std::sqrt(3.0) - 2))}, true)},
        {"acos 2", OPC_intr_acos, {{S(2)}}, 0, matrix(1, 1, {0, -ACOSH2}, true)},
        {"acos -2", OPC_intr_acos, {{S(-2)}}, 0, matrix(1, 1, {PI, -std::log(std::fabs(std::sqrt(3.0) - 2))}, true)},
        {"asin [0.5, 2] turns complex", OPC_intr_asin, {{M(1, 2, {0.5, 2})}}, 0,
         matrix(1, 2, {std::asin(0.5), HALF_PI, 0, -ACOSH2}, true)},
        {"asin [0.5, 0.25] stays real", OPC_intr_asin, {{M(1, 2, {0.5, 0.25})}}, 0,
         matrix(1, 2, {std::asin(0.5), std::asin(0.25)})},
        // A NaN scalar is outside; a NaN element of a matrix is not.
        {"asin NaN matrix stays real", OPC_intr_asin, {{M(1, 2, {MISSING, 0.5})}}, 0,
         matrix(1, 2, {std::asin(MISSING), std::asin(0.5)})},
        {"asin of an array holding 3", OPC_intr_asin, {{A({1, 2}, {0, 3})}}, 0,
         array({1, 2}, {0, HALF_PI, 0, -std::log(3 + std::sqrt(8.0))}, true)},
        {"asin 0+0i", OPC_intr_asin, {{Z(1, 1, {0}, {0})}}, 0, matrix(1, 1, {0, 0}, true)},
        // The complex kernel, not the real function.
        {"asin 1+0i", OPC_intr_asin, {{Z(1, 1, {1}, {0})}}, 0, matrix(1, 1, {HALF_PI, 0}, true)},
        {"asin -0-0i", OPC_intr_asin, {{Z(1, 1, {-0.0}, {-0.0})}}, 0, matrix(1, 1, {0.0, 0.0}, true)},
        {"asin of a string", OPC_intr_asin, {{Str("a")}}, 71, {}},
        {"acos of a string array", OPC_intr_acos, {{SA(1, 1, {"a"})}}, 71, {}},
    });
    // Kept out of the table because only NaN-ness is checked, not a particular bit pattern. The
    // scalar has to come back as a complex matrix with a real and an imaginary part.
    const Result nan = call(OPC_intr_asin, {{S(std::nan(""))}});
    EXPECT_EQ(nan.record_type, uint32_t(TYPE_MATRIX));
    EXPECT_TRUE(nan.complex);
    // Stops the test before the two reads below could run past the end of a shorter result.
    ASSERT_EQ(nan.values.size(), 2u);
    EXPECT_TRUE(std::isnan(nan.values[0]) && std::isnan(nan.values[1]));
}

TEST(Arcs, ComplexKernelAgainstMpmath) {
    // mpmath, mp.dps = 40: asin(mpc(x, y)) and acos(mpc(x, y)); off the real
    // axis the branches agree.
    struct Ref {
        double x, y, asin_re, asin_im, acos_re, acos_im;
    };
    // The last two rows strain the scale: with y = 1e10 the real part of asin shrinks to x/y =
    // 1e-20, and with y = -1e-300 the square of y underflows to 0, yet the acos real part must
    // still be 1e-300/sqrt(8) = 3.5355e-301. In each row the imaginary parts of asin and acos are
    // opposite, unlike the real-argument rows of the test above.
    const std::vector<Ref> refs = {
        {0.3, 0.4, 0.28062956229180581, 0.40511233717803089, 1.2901667645030908, -0.40511233717803089},
        {-1.5, 2, -0.60651151819975475, 1.6224941488715938, 2.1773078449946514, -1.6224941488715938},
        {1e-10, 1e10, 1.0e-20, 23.718998110500402, 1.5707963267948966, -23.718998110500402},
        {3, -1e-300, 1.5707963267948966, -1.7627471740390861, 3.5355339059327377e-301, 1.7627471740390861},
    };
    for (const Ref &r : refs) {
        // Names the row when expect_close reports a failure; x differs in each row.
        SCOPED_TRACE(r.x);
        const Result a = call(OPC_intr_asin, {{Z(1, 1, {r.x}, {r.y})}});
        expect_close(a, {r.asin_re, r.asin_im}, 1e-15);
        const Result c = call(OPC_intr_acos, {{Z(1, 1, {r.x}, {r.y})}});
        expect_close(c, {r.acos_re, r.acos_im}, 1e-15, 1e-300);
    }
    // The plain NaN in a part gives missing parts.
    const Result m = call(OPC_intr_asin, {{Z(1, 1, {std::nan("")}, {1})}});
    // Compared by bits because a NaN never equals itself under ==. Both parts must be missing
    // although only the real part was NaN.
    EXPECT_TRUE(bits_equal(m.values, {MISSING, MISSING}));
}

TEST(Logarithms, NegativeArgumentsWithComplexNumbersOn) {
    // The imaginary part of log10 of a negative number: ln gives PI, and changing the base divides
    // it by ln 10, about 1.364.
    const double log_im = PI / std::log(10.0);
    // The sign bit decides for zero: ln -0 is complex with imaginary part PI, ln 0 is the real
    // -INF. In the matrix row {3, 0, 0, log_im} means 3 + 0i and 0 + 1.364i.
    check_all({
        {"ln 1", OPC_intr_ln, {{S(1)}}, 0, scalar(0)},
        {"ln -1", OPC_intr_ln, {{S(-1)}}, 0, matrix(1, 1, {0, PI}, true)},
        {"log -100", OPC_intr_log, {{S(-100)}}, 0, matrix(1, 1, {2, log_im}, true)},
        {"ln -0", OPC_intr_ln, {{S(-0.0)}}, 0, matrix(1, 1, {-INF, PI}, true)},
        {"ln 0", OPC_intr_ln, {{S(0)}}, 0, scalar(-INF)},
        {"log matrix", OPC_intr_log, {{M(1, 2, {1000, -1})}}, 0, matrix(1, 2, {3, 0, 0, log_im}, true)},
        {"ln array", OPC_intr_ln, {{A({2}, {std::exp(1.0), 5})}}, 0, array({2}, {std::log(std::exp(1.0)), std::log(5.0)})},
        {"ln of 0+1i", OPC_intr_ln, {{Z(1, 1, {0}, {1})}}, 0, matrix(1, 1, {0, HALF_PI}, true)},
        {"ln of a string", OPC_intr_ln, {{Str("a")}}, 165, {}},
        {"log of a string array", OPC_intr_log, {{SA(1, 1, {"a"})}}, 165, {}},
    });
    // mpmath: log(mpc(1, 2)) and log(mpc(1, 2))/log(10).
    expect_close(call(OPC_intr_ln, {{Z(1, 1, {1}, {2})}}), {0.80471895621705019, 1.1071487177940905}, 1e-15);
    expect_close(call(OPC_intr_log, {{Z(1, 1, {1}, {2})}}), {0.3494850021680094, 0.4808285787842341}, 1e-15);
    // The missing value is not negative: ln gives a NaN.
    const Result m = call(OPC_intr_ln, {{S(MISSING)}});
    // A single value means that the result stayed real; a complex one would hold two.
    ASSERT_EQ(m.values.size(), 1u);
    EXPECT_TRUE(std::isnan(m.values[0]));
}

TEST(SquareRoot, NegativeArgumentsWithComplexNumbersOn) {
    // Unlike ln, sqrt keeps -0 real and returns it with its sign. For -4-0i the root is +2i, so
    // the negative zero does not select the lower side of the branch cut as C's csqrt would. For
    // {4, -9, 16} the parts are {2, 0, 4} and {0, 3, 0}.
    check_all({
        {"sqrt 4", OPC_intr_sqrt, {{S(4)}}, 0, scalar(2)},
        {"sqrt -4", OPC_intr_sqrt, {{S(-4)}}, 0, matrix(1, 1, {0, 2}, true)},
        {"sqrt -0 is -0", OPC_intr_sqrt, {{S(-0.0)}}, 0, scalar(-0.0)},
        {"sqrt missing", OPC_intr_sqrt, {{S(MISSING)}}, 0, scalar(MISSING)},
        {"sqrt [4, -9, 16]", OPC_intr_sqrt, {{M(1, 3, {4, -9, 16})}}, 0, matrix(1, 3, {2, 0, 4, 0, 3, 0}, true)},
        {"sqrt of a negative array", OPC_intr_sqrt, {{A({2}, {-1, 9})}}, 0, array({2}, {0, 3, 1, 0}, true)},
        {"sqrt -4+0i", OPC_intr_sqrt, {{Z(1, 1, {-4}, {0})}}, 0, matrix(1, 1, {0, 2}, true)},
        {"sqrt -4-0i", OPC_intr_sqrt, {{Z(1, 1, {-4}, {-0.0})}}, 0, matrix(1, 1, {0, 2}, true)},
        {"sqrt of a string", OPC_intr_sqrt, {{Str("a")}}, 71, {}},
    });
    // mpmath: sqrt(mpc(1, 2)), sqrt(mpc(-0.5, 0.3)).
    expect_close(call(OPC_intr_sqrt, {{Z(1, 2, {1, -0.5}, {2, 0.3})}}),
                 {1.272019649514069, 0.2038322711011802, 0.78615137775742329, 0.73589917430464958}, 1e-15);
}

TEST(ComplexNumbersOff, NegativeArgumentsFailWith104) {
    // Holds an error number but no expected result; the values of the calls that succeed are
    // compared after the loop.
    struct Run {
        const char *name;
        int opcode;
        mxb::Value arg;
        int32_t error;
    };
    // One negative element fails the whole call, as in {10, -1} and {4, -4}. Zero, -0 under sqrt
    // and the missing value do not count as negative and must pass.
    const std::vector<Run> runs = {
        {"ln -1", OPC_intr_ln, S(-1), 104},
        {"log of a matrix holding -1", OPC_intr_log, M(1, 2, {10, -1}), 104},
        {"sqrt -4", OPC_intr_sqrt, S(-4), 104},
        {"sqrt array", OPC_intr_sqrt, A({2}, {4, -4}), 104},
        {"ln 0", OPC_intr_ln, S(0), 0},
        {"sqrt -0", OPC_intr_sqrt, S(-0.0), 0},
        {"sqrt missing", OPC_intr_sqrt, S(MISSING), 0},
        // asin and acos read no setting.
        {"asin 2", OPC_intr_asin, S(2), 0},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the message adds the error text
    // that the call produced.
    for (const Run &run : runs) {
        const Result r = call({run.opcode}, {{run.arg}}, false, complex_off);
        EXPECT_EQ(r.error, run.error) << run.name << "\n" << r.errors;
    }
    // The loop saw only error numbers, so these three calls check that the setting leaves real
    // results unchanged.
    const Result ln0 = call({OPC_intr_ln}, {{S(0)}}, false, complex_off);
    EXPECT_TRUE(bits_equal(ln0.values, {-INF}));
    const Result sq = call({OPC_intr_sqrt}, {{S(-0.0)}}, false, complex_off);
    // Needs the bit comparison: with == a result of +0.0 would pass for -0.0.
    EXPECT_TRUE(bits_equal(sq.values, {-0.0}));
    const Result miss = call({OPC_intr_sqrt}, {{S(MISSING)}}, false, complex_off);
    EXPECT_TRUE(bits_equal(miss.values, {MISSING}));
}

}  // namespace
