// The element-wise frames and the elementary functions: sin ... exp, abs,
// the rounding functions, conj, real, imag, atan2, fmod and boxcox. Real
// results are compared bit for bit with C's libm on the same inputs.
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

// The literal is the double nearest pi, and dividing it by 4 only changes the exponent, so PI / 4
// can stand as the exact expected bits of atan2(1, 1).
const double PI = 3.141592653589793;

// The expected values fix round as floor(x + 0.5): -2.5 gives floor(-2) = -2 and -0.5 gives
// floor(0) = +0, whereas ceil(-0.5) keeps the sign and gives -0. trunc and fix go toward zero,
// while int goes down like floor, so -2.7 becomes -2 in the first two and -3 in int. For a complex
// operand the imaginary part passes through: 1.5+2.5i floors to 1+2.5i.
TEST(Rounding, HalvesGoUpAndOnlyRealPartsChange) {
    check_all({
        {"round 2.5", OPC_intr_round, {{S(2.5)}}, 0, scalar(3)},
        {"round -2.5", OPC_intr_round, {{S(-2.5)}}, 0, scalar(-2)},
        {"round -0.5 is +0", OPC_intr_round, {{S(-0.5)}}, 0, scalar(0.0)},
        // 0.49999999999999994 + 0.5 rounds to 1 in double arithmetic.
        {"round 0.49999999999999994", OPC_intr_round, {{S(0.49999999999999994)}}, 0, scalar(1)},
        {"cint", OPC_intr_cint, {{M(1, 3, {2.5, -2.5, 0.4})}}, 0, matrix(1, 3, {3, -2, 0})},
        {"trunc", OPC_intr_trunc, {{S(-2.7)}}, 0, scalar(-2)},
        {"fix", OPC_intr_fix, {{M(2, 1, {-2.7, 2.7})}}, 0, matrix(2, 1, {-2, 2})},
        {"floor", OPC_intr_floor, {{S(-2.7)}}, 0, scalar(-3)},
        {"int", OPC_intr_int, {{M(1, 2, {-2.7, 2.7})}}, 0, matrix(1, 2, {-3, 2})},
        {"ceil", OPC_intr_ceil, {{S(-2.7)}}, 0, scalar(-2)},
        {"floor of 1.5+2.5i", OPC_intr_floor, {{Z(1, 1, {1.5}, {2.5})}}, 0, matrix(1, 1, {1, 2.5}, true)},
        {"ceil of an array", OPC_intr_ceil, {{A({2, 1, 2}, {0.5, -0.5, 1.5, 2})}}, 0,
         array({2, 1, 2}, {1, -0.0, 2, 2})},
        {"round of a string", OPC_intr_round, {{Str("ab")}}, 71, {}},
        {"floor of a string array", OPC_intr_floor, {{SA(1, 1, {"a"})}}, 71, {}},
    });
}

TEST(Elementary, RealResultsAreLibmsOnTheSameInputs) {
    // The inputs include the edges of the functions: -0.0 shows whether the sign of zero survives,
    // exp(1e6) overflows to INF, and INF itself makes sin, cos and tan NaN but atan pi/2. The
    // array case below takes the first four entries.
    const std::vector<double> x = {-2.5, -0.0, 0.3, 1.0, 7.25, 1e6, INF};
    struct Fn {
        int opcode;
        // The std functions are overloaded, and this exact pointer type is what selects their
        // double versions in the initialiser list.
        double (*f)(double);
    };
    for (const Fn &fn : std::vector<Fn>{{OPC_intr_sin, std::sin},
                                        {OPC_intr_cos, std::cos},
                                        {OPC_intr_tan, std::tan},
                                        {OPC_intr_atan, std::atan},
                                        {OPC_intr_exp, std::exp}}) {
        // The expected values are computed here with the same libm the test is linked to, so a
        // bit-for-bit comparison holds on platforms whose libms differ in the last digit.
        std::vector<double> want;
        for (double v : x)
            want.push_back(fn.f(v));
        // One function goes through each operand kind the frame tells apart. The 1x2x2 array holds
        // x[0] to x[3], so its results are want[0] to want[3]; a scalar must come back as a scalar
        // and a string must end in 71.
        check_all({{"matrix", fn.opcode, {{M(1, int64_t(x.size()), x)}}, 0, matrix(1, int64_t(x.size()), want)},
                   {"scalar", fn.opcode, {{S(0.3)}}, 0, scalar(fn.f(0.3))},
                   {"array", fn.opcode, {{A({1, 2, 2}, {x[0], x[1], x[2], x[3]})}}, 0,
                    array({1, 2, 2}, {want[0], want[1], want[2], want[3]})},
                   // The frame tests no element and keeps the empty flag.
                   {"empty matrix", fn.opcode, {{Empty()}}, 0, matrix(0, 0, {})},
                   {"string", fn.opcode, {{Str("x")}}, 71, {}}});
    }
}

TEST(Elementary, ComplexFormulasAgainstMpmath) {
    // mpmath: f(mpc(1, 2)) and f(mpc(-0.5, 0.3)), mp.dps = 40.
    struct Ref {
        int opcode;
        // Results at the first and the second input point, each as real then imaginary part.
        double re1, im1, re2, im2;
    };
    const std::vector<Ref> refs = {
        {OPC_intr_exp, -1.1312043837568136, 2.4717266720048189, 0.57944087099690487, 0.17924206590471605},
        {OPC_intr_sin, 3.1657785132161681, 1.9596010414216059, -0.5011619801599462, 0.26724169927095149},
        {OPC_intr_cos, 2.0327230070196655, -3.0518977991518001, 0.91737085127188096, 0.14599480570180629},
        {OPC_intr_tan, 0.03381282607989669, 1.0147936161466336, -0.48759231649213878, 0.36891039682556386},
        {OPC_intr_atan, 1.3389725222944936, 0.40235947810852509, -0.49371165990052034, 0.24094826646478959},
    };
    for (const Ref &ref : refs) {
        // Z takes all real parts and then all imaginary parts, so this operand is 1+2i and
        // -0.5+0.3i, the two points of the reference table.
        const Result r = call(ref.opcode, {{Z(1, 2, {1, -0.5}, {2, 0.3})}});
        SCOPED_TRACE(r.listing);
        EXPECT_TRUE(r.complex);
        // Results are laid out like operands, real parts first, so the reference fields are
        // reordered from re1, im1, re2, im2. The last argument is an absolute allowance beside the
        // relative one.
        expect_close(r, {ref.re1, ref.re2, ref.im1, ref.im2}, 1e-15, 1e-16);
        // A complex result keeps its flag where every imaginary part is 0.
        const Result z = call(ref.opcode, {{Z(1, 1, {0.5}, {0})}});
        EXPECT_TRUE(z.complex);
        EXPECT_EQ(z.rows, 1);
    }
}

// abs turns complex input into real output, so the expected matrices carry no complex flag: 0-2i
// gives 2 and -5+12i gives 13. In the wide-range case a plain sqrt(re^2 + im^2) would fail, since
// 1e300 squared exceeds the largest double and gives INF, and (3 2^-700) squared underflows to 0.
TEST(Abs, SignBitsModuliAndKinds) {
    check_all({
        {"-0 becomes +0", OPC_intr_abs, {{S(-0.0)}}, 0, scalar(0.0)},
        {"missing stays", OPC_intr_abs, {{S(MISSING)}}, 0, scalar(MISSING)},
        // The sign of a NaN is cleared, its payload kept.
        {"negative NaN", OPC_intr_abs, {{M(1, 2, {bits_to_double(NEG_QNAN_BITS | 5), -3})}}, 0,
         matrix(1, 2, {bits_to_double(POS_QNAN_BITS | 5), 3})},
        {"3+4i is the real 5", OPC_intr_abs, {{Z(1, 1, {3}, {4})}}, 0, matrix(1, 1, {5})},
        {"complex 2x2", OPC_intr_abs, {{Z(2, 2, {3, 0, -5, 1}, {4, -2, 12, 0})}}, 0, matrix(2, 2, {5, 2, 13, 1})},
        {"complex array", OPC_intr_abs, {{A({2, 1}, {6, 0}, {8, -1})}}, 0, array({2, 1}, {10, 1})},
        // Moduli whose squares overflow or underflow: a sqrt 2 as the
        // hypotenuse forms it, 5 2^700 and 5 2^-700 exactly; in range the
        // plain root's bits.
        {"moduli beyond the squares' range", OPC_intr_abs,
         {{Z(1, 5, {1e300, 1e200, 3 * 0x1p700, 3 * 0x1p-700, 0.1}, {1e300, -1e200, 4 * 0x1p700, 4 * 0x1p-700, 0.7})}}, 0,
         matrix(1, 5, {1e300 * std::sqrt(2.0), 1e200 * std::sqrt(2.0), 5 * 0x1p700, 5 * 0x1p-700,
                       std::sqrt(0.1 * 0.1 + 0.7 * 0.7)})},
        {"string", OPC_intr_abs, {{Str("a")}}, 71, {}},
    });
    // A complex sparse matrix's moduli likewise.
    const Result r = call(std::vector<int>{OPC_intr_densetosp, OPC_intr_abs, OPC_intr_sptodense},
                          {{Z(1, 3, {1e300, 0, 3 * 0x1p-700}, {1e300, 0, 4 * 0x1p-700})}, {S(0)}});
    // The values are meaningful only after a run without error, so a failed conversion or abs
    // stops the test here and prints its reports.
    ASSERT_EQ(r.error, 0) << r.errors;
    // The sparse result has to drop its complex flag too, and still be real once it is dense
    // again.
    EXPECT_FALSE(r.complex);
    // The middle 0+0i returns as 0, and an element as small as 5 2^-700 must survive the trip
    // through the sparse form.
    EXPECT_TRUE(bits_equal(r.values, {1e300 * std::sqrt(2.0), 0, 5 * 0x1p-700}));
}

// Complex results list the real parts first, so conj of {1+3i, 2-4i} is {1, 2, -3, 4}. The two
// part functions differ in kind on a 1x1 complex operand: real yields a scalar, imag a 1x1 matrix.
// They also differ on strings, which real returns unchanged and imag refuses with 165.
TEST(ConjRealImag, PartsAndKinds) {
    check_all({
        {"conj scalar", OPC_intr_conj, {{S(2)}}, 0, scalar(2)},
        {"conj real matrix", OPC_intr_conj, {{M(1, 2, {1, -2})}}, 0, matrix(1, 2, {1, -2})},
        // negate_values leaves zeros as +0.
        {"conj 1+0i", OPC_intr_conj, {{Z(1, 1, {1}, {0})}}, 0, matrix(1, 1, {1, 0.0}, true)},
        {"conj", OPC_intr_conj, {{Z(1, 2, {1, 2}, {3, -4})}}, 0, matrix(1, 2, {1, 2, -3, 4}, true)},
        {"conj of an array", OPC_intr_conj, {{A({2}, {1, 2})}}, 165, {}},
        {"real of a string", OPC_intr_real, {{Str("abc")}}, 0, string("abc")},
        {"real of a string array", OPC_intr_real, {{SA(1, 2, {"a", "bc"})}}, 0, strings(1, 2, {"a", "bc"})},
        {"real(3+4i) is a scalar", OPC_intr_real, {{Z(1, 1, {3}, {4})}}, 0, scalar(3)},
        {"real of complex 1x2", OPC_intr_real, {{Z(1, 2, {3, 5}, {4, 6})}}, 0, matrix(1, 2, {3, 5})},
        {"real of a complex array", OPC_intr_real, {{A({1, 2}, {3, 5}, {4, 6})}}, 0, array({1, 2}, {3, 5})},
        {"imag of a string", OPC_intr_imag, {{Str("abc")}}, 165, {}},
        {"imag(3+4i) stays 1x1", OPC_intr_imag, {{Z(1, 1, {3}, {4})}}, 0, matrix(1, 1, {4})},
        {"imag(5)", OPC_intr_imag, {{S(5)}}, 0, scalar(0)},
        {"imag of real 2x3", OPC_intr_imag, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, 0, matrix(2, 3, {0, 0, 0, 0, 0, 0})},
        {"imag of a complex array", OPC_intr_imag, {{A({2}, {3, 5}, {4, -6})}}, 0, array({2}, {4, -6})},
        {"imag of a real array", OPC_intr_imag, {{A({2}, {3, 5})}}, 0, array({2}, {0, 0})},
    });
}

// The expected result of a column y against a row x, in row order: x varies fastest, so 3 values
// of y and 4 of x give the 12 elements of a 3x4 matrix, the second being atan2(y[0], x[1]).
std::vector<double> atan2_outer(const std::vector<double> &y, const std::vector<double> &x) {
    std::vector<double> out;
    for (double a : y)
        for (double b : x)
            out.push_back(std::atan2(a, b));
    return out;
}

// Two matrices conform when each dimension is equal or is 1 in one of them, and the operand with
// the 1 is repeated along it. So 3x1 with 1x4 fills 3x4, while 2x3 with 3x2 ends in 36. Operand
// order matters throughout, because atan2(a, b) is not atan2(b, a).
TEST(TwoOperandFrame, ShapesConform) {
    const std::vector<double> col = {1, -2, 3}, row = {0.5, -1, 2, -0.25};
    std::vector<double> r23;
    const std::vector<double> m23 = {1, 2, 3, -4, -5, -6}, v3 = {2, -1, 0.5};
    // The row v3 is reused for both rows of m23, so only j indexes it: element (1, 2) is atan2(-6,
    // 0.5).
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            r23.push_back(std::atan2(m23[size_t(i * 3 + j)], v3[size_t(j)]));
    std::vector<double> c23;  // 2x3 with a 2x1 column
    // Here the column is reused across j and the row picks its value: element (1, 0) is atan2(-4,
    // -7).
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            c23.push_back(std::atan2(m23[size_t(i * 3 + j)], i == 0 ? 7.0 : -7.0));
    check_all({
        {"3x1 with 1x4 gives 3x4", OPC_intr_atan2, {{M(3, 1, col)}, {M(1, 4, row)}}, 0,
         matrix(3, 4, atan2_outer(col, row))},
        {"2x3 with 1x3", OPC_intr_atan2, {{M(2, 3, m23)}, {M(1, 3, v3)}}, 0, matrix(2, 3, r23)},
        {"2x3 with 2x1", OPC_intr_atan2, {{M(2, 3, m23)}, {M(2, 1, {7, -7})}}, 0, matrix(2, 3, c23)},
        {"two columns", OPC_intr_atan2, {{M(3, 1, col)}, {S(2)}}, 0,
         matrix(3, 1, {std::atan2(1.0, 2.0), std::atan2(-2.0, 2.0), std::atan2(3.0, 2.0)})},
        {"2x3 with 3x2", OPC_intr_atan2, {{M(2, 3, m23)}, {M(3, 2, m23)}}, 36, {}},
        {"1x3 with 1x4", OPC_intr_atan2, {{M(1, 3, v3)}, {M(1, 4, row)}}, 36, {}},
        {"scalars", OPC_intr_atan2, {{S(1)}, {S(-1)}}, 0, scalar(std::atan2(1.0, -1.0))},
        // Complex operands count by their real parts.
        {"1+5i with 1", OPC_intr_atan2, {{Z(1, 1, {1}, {5})}, {S(1)}}, 0, matrix(1, 1, {PI / 4})},
        {"scalar and short string", OPC_intr_atan2, {{S(2)}, {Str("ab")}}, 0,
         matrix(1, 1, {std::atan2(2.0, chars8("ab"))})},
        {"string array", OPC_intr_atan2, {{S(2)}, {SA(1, 1, {"a"})}}, 165, {}},
        {"string and array", OPC_intr_atan2, {{Str("a")}, {A({1}, {1})}}, 520, {}},
    });
    // The 36 is reported once, by the shape check; the run then ends.
    const Result r = call(OPC_intr_atan2, {{M(2, 3, m23)}, {M(3, 2, m23)}});
    EXPECT_EQ(r.error, 36);
    EXPECT_EQ(reports(r), 1) << r.errors;
}

// Pages follow the matrix rules, and two different errors separate the failures: 2x3 pages against
// 3x2 give 36, while leading dimensions of 2 and 3 give 520. Mixing an array with a matrix is
// refused in both orders, with 165 when the array comes second and 520 when it comes first.
TEST(TwoOperandFrame, ArraysPairByTheirLastTwoDimensions) {
    std::vector<double> x24(24), y24(24), a24;
    // The first operand runs from -11.5 to 11.5 without meeting 0; the second falls from 3 to -8.5
    // and is 0 at k = 6. Both change sign, so an element paired with the wrong partner gives a
    // visibly different angle.
    for (int k = 0; k < 24; ++k) {
        x24[size_t(k)] = k - 11.5;
        y24[size_t(k)] = 3 - k * 0.5;
        a24.push_back(std::atan2(x24[size_t(k)], y24[size_t(k)]));
    }
    const std::vector<double> v3 = {1, 2, 3}, m6 = {-1, 2, -3, 4, -5, 6};
    std::vector<double> r6;
    // A one-dimensional array of 3 acts as a row repeated over the 2x3 page: k = 4 pairs v3[1] = 2
    // with m6[4] = -5.
    for (int k = 0; k < 6; ++k)
        r6.push_back(std::atan2(v3[size_t(k % 3)], m6[size_t(k)]));
    // A one-element array with a 2x2x2 array: every element against it.
    check_all({
        {"1-d of 3 with 2x3", OPC_intr_atan2, {{A({3}, v3)}, {A({2, 3}, m6)}}, 0, array({2, 3}, r6)},
        {"1-d with 1-d", OPC_intr_atan2, {{A({3}, v3)}, {A({1}, {2})}}, 0,
         array({3}, {std::atan2(1.0, 2.0), std::atan2(2.0, 2.0), std::atan2(3.0, 2.0)})},
        {"2x3x4 with 2x3x4", OPC_intr_atan2, {{A({2, 3, 4}, x24)}, {A({2, 3, 4}, y24)}}, 0, array({2, 3, 4}, a24)},
        {"2x2x2 with a scalar", OPC_intr_atan2, {{A({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})}, {S(1)}}, 520, {}},
        {"2x3x4 with 3x3x4", OPC_intr_atan2, {{A({2, 3, 4}, x24)}, {A({3, 3, 4}, std::vector<double>(36, 1))}}, 520,
         {}},
        {"2x3x4 with 2x3", OPC_intr_atan2, {{A({2, 3, 4}, x24)}, {A({3, 4}, std::vector<double>(12, 1))}}, 520, {}},
        {"matrix with array", OPC_intr_atan2, {{M(1, 3, v3)}, {A({3}, v3)}}, 165, {}},
        {"array with matrix", OPC_intr_atan2, {{A({3}, v3)}, {M(1, 3, v3)}}, 520, {}},
        {"pages that do not conform", OPC_intr_atan2, {{A({2, 3}, m6)}, {A({3, 2}, m6)}}, 36, {}},
        {"fmod with an array", OPC_intr_fmod, {{M(1, 3, v3)}, {A({3}, v3)}}, 165, {}},
        {"fmod of an array", OPC_intr_fmod, {{A({3}, v3)}, {S(2)}}, 165, {}},
    });
}

// A remainder takes the sign of the dividend, so -7 with 3 gives -1, and -4 with 4 gives -0. A
// complex dividend has both parts reduced by the same divisor, 5+7i with 3 giving 2+1i; a complex
// divisor counts by its real part, so 5 with 3+9i gives the real 2.
TEST(Fmod, RemaindersAndComplexParts) {
    check_all({
        {"7, 3", OPC_intr_fmod, {{S(7)}, {S(3)}}, 0, scalar(1)},
        {"-7, 3", OPC_intr_fmod, {{S(-7)}, {S(3)}}, 0, scalar(-1)},
        {"matrix", OPC_intr_fmod, {{M(1, 3, {7, -7, 5.5})}, {S(2)}}, 0,
         matrix(1, 3, {std::fmod(7.0, 2.0), std::fmod(-7.0, 2.0), std::fmod(5.5, 2.0)})},
        {"5+7i, 3", OPC_intr_fmod, {{Z(1, 1, {5}, {7})}, {S(3)}}, 0, matrix(1, 1, {2, 1}, true)},
        {"5, 3+9i", OPC_intr_fmod, {{S(5)}, {Z(1, 1, {3}, {9})}}, 0, matrix(1, 1, {2})},
        {"complex column with a row", OPC_intr_fmod, {{Z(2, 1, {5, 9}, {7, -4})}, {M(1, 2, {3, 4})}}, 0,
         matrix(2, 2, {2, 1, 0, 1, 1, 3, -1, -0.0}, true)},
        {"string array", OPC_intr_fmod, {{SA(1, 1, {"a"})}, {S(3)}}, 165, {}},
    });
}

// The transform is (x^lambda - 1) / lambda, with ln x at lambda = 0: 4 with 2 gives (16 - 1) / 2 =
// 7.5. The expected value is written with exp and log because that form's rounding is what the
// kernel must match. An x at or below 0 gives a missing value without an error. An imaginary part
// of 1e-17 is dropped, whereas 1 ends in 43.
TEST(Boxcox, TransformAndComplexPolicy) {
    const double missing = MISSING;
    check_all({
        // The power form for |lambda| > 1.
        {"4, 2", OPC_intr_boxcox, {{S(4)}, {S(2)}}, 0, scalar((std::exp(2 * std::log(4.0)) - 1) / 2)},
        {"1, 3", OPC_intr_boxcox, {{S(1)}, {S(3)}}, 0, scalar(0)},
        {"e, 0", OPC_intr_boxcox, {{S(2)}, {S(0)}}, 0, scalar(std::log(2.0))},
        {"x, 1", OPC_intr_boxcox, {{S(2.5)}, {S(1)}}, 0, scalar(1.5)},
        {"-1, 2", OPC_intr_boxcox, {{S(-1)}, {S(2)}}, 0, scalar(missing)},
        {"0, 2", OPC_intr_boxcox, {{M(1, 2, {0, -2})}, {S(2)}}, 0, matrix(1, 2, {missing, missing})},
        {"2, missing", OPC_intr_boxcox, {{S(2)}, {S(MISSING)}}, 0, scalar(missing)},
        {"complex beyond the tolerance", OPC_intr_boxcox, {{Z(1, 1, {4}, {1})}, {S(2)}}, 43, {}},
        {"complex within it", OPC_intr_boxcox, {{Z(1, 1, {4}, {1e-17})}, {S(2)}}, 0,
         matrix(1, 1, {(std::exp(2 * std::log(4.0)) - 1) / 2})},
        {"complex lambda array", OPC_intr_boxcox, {{A({1}, {4})}, {A({1}, {2}, {3})}}, 43, {}},
    });
    // The series for |lambda| < 1: (4^0.5 - 1)/0.5 = 2 within rounding.
    expect_close(call(OPC_intr_boxcox, {{S(4)}, {S(0.5)}}), {2.0}, 1e-15);
    // A negative lambda: 0.3^-0.75 is about 2.467, so the result is about -1.956. The reference is
    // itself rounded by pow and by the subtraction, and 1e-14 leaves room for both.
    expect_close(call(OPC_intr_boxcox, {{S(0.3)}, {S(-0.75)}}), {(std::pow(0.3, -0.75) - 1) / -0.75}, 1e-14);
}

TEST(OneOperandFrame, ArgumentsAndReferences) {
    // No argument at all, and a reference in place of a value.
    mxb::Program p;
    const int64_t y = p.uninitialised("y");
    // A reference, so that the instructions go into the program p itself and are present when
    // p.image() is taken.
    mxb::Code &c = p.main();
    c.file(1, 1);
    c.line(1);
    // The reference to y is put in place before the opcode, and it is all that sin finds where its
    // argument should be.
    c.target_global(y);
    c.op(OPC_intr_sin);
    c.end_of_code();
    // The capture has to exist before the program runs, since the error number is read from its
    // text afterwards.
    exec_test::Captured hooks;
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("mathfns-test");
    // Held in a local so that the bytes stay valid while the loader reads them through a raw
    // pointer.
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws, image.data(), image.size());
    ASSERT_NE(h, nullptr);
    // The return value is checked only for failure; which error it was comes from the captured
    // report.
    EXPECT_NE(MOXEL_Execute(h), 0);
    EXPECT_EQ(reported_error(hooks.error()), 105) << hooks.error();
    // The program was loaded into ws, so it is freed before the workspace.
    MOXEL_FreeProgram(h);
    MOXEL_FreeWorkspace(ws);
}

}  // namespace
