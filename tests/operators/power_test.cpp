// Power, modulo, factorial and negation through the operand stack.
#include "tests/operators/ops_fixture.h"

#include "kernel/workspace/workspace.h"

using namespace ops_test;

namespace {

// Collects the error reports of the run (the error hook of this thread).
std::string reports;
// Text is appended, so several reports within one scope add up and a test can search them all.
void collect(const char *text) { reports += text; }

// Routes this thread's error reports into the string above for as long as the object lives. The
// earlier hooks are saved before the constructor's body runs and are put back by the destructor,
// also when a failed assertion leaves the test early.
struct hook_scope {
    thread_hooks saved = get_thread_hooks();
    hook_scope() {
        reports.clear();
        // Starting from the saved set changes the error hook alone and leaves the thread's other
        // hooks in place.
        thread_hooks h = saved;
        h.error = collect;
        set_thread_hooks(h);
    }
    ~hook_scope() { set_thread_hooks(saved); }
};

// Real powers must equal the C library's result bit for bit, including the NaN that pow gives for
// -8 to the power 1/3. Shapes spread as in addition, so a 2x1 base with a 1x2 exponent gives a 2x2
// result, one base per row.
TEST(Power, RealOperandsFollowLibm) {
    struct row {
        const char *name;
        matdesc x, y;
        int64_t rows, cols;
        std::vector<double> want;
    };
    std::vector<row> rows = {
        {"2 ^ 10", scalar(2), scalar(10), 1, 1, {std::pow(2.0, 10.0)}},
        {"0 ^ 0", scalar(0), scalar(0), 1, 1, {std::pow(0.0, 0.0)}},
        {"(-8) ^ (1/3)", scalar(-8), scalar(1.0 / 3), 1, 1, {std::pow(-8.0, 1.0 / 3)}},
        {"1x1 matrices give a scalar", matrix(1, 1, {3}), matrix(1, 1, {0.5}), 1, 1, {std::pow(3.0, 0.5)}},
        {"[1 2 3] .^ 2", matrix(1, 3, {1, 2, 3}), scalar(2), 1, 3, {1, 4, 9}},
        {"[1 2 3] ^ [2; 3]", matrix(1, 3, {1, 2, 3}), matrix(2, 1, {2, 3}), 2, 3,
         {std::pow(1.0, 2.0), std::pow(2.0, 2.0), std::pow(3.0, 2.0), std::pow(1.0, 3.0), std::pow(2.0, 3.0),
          std::pow(3.0, 3.0)}},
        {"column base, row exponent", matrix(2, 1, {2, -2}), matrix(1, 2, {0.5, -1}), 2, 2,
         {std::pow(2.0, 0.5), std::pow(2.0, -1.0), std::pow(-2.0, 0.5), std::pow(-2.0, -1.0)}},
    };
    for (auto &c : rows) {
        stack_env env;
        env.push(c.x);
        env.push(c.y);
        ASSERT_EQ(env.run(op_pow), 1) << c.name;
        const matdesc &r = env.at(1);
        // A single-element result has to be a plain scalar whatever the operands were, which is
        // why the 1x1 matrices are checked for exact flags instead of a size.
        if (c.rows * c.cols == 1) {
            EXPECT_EQ(r.flags, FLAGS_STACK_SCALAR) << c.name;
        } else {
            EXPECT_EQ(r.rows, c.rows) << c.name;
            EXPECT_EQ(r.cols, c.cols) << c.name;
        }
        expect_bits(elements(r), c.want, c.name);
    }
}

TEST(Power, ComplexOperands) {
    // (-8 + 0i) ^ (1/3): principal value 2 (cos(pi/3) + i sin(pi/3)) = 1 + 1.7320508i.
    stack_env env;
    // The explicit zero imaginary part makes the operand complex and so selects the complex
    // formula. The same numbers held as reals give NaN.
    env.push(matrix(1, 1, {-8}, {0}));
    env.push(scalar(1.0 / 3));
    ASSERT_EQ(env.run(op_pow), 1);
    ASSERT_TRUE(env.at(1).flags & MD_COMPLEX);
    EXPECT_NEAR(env.at(1).data[0], 1.0, 1e-14);
    EXPECT_NEAR(env.at(1).data[1], std::sqrt(3.0), 1e-14);

    // One row stands for (a + bi) ^ (c + di), with the expected real and imaginary parts after it.
    struct row {
        const char *name;
        double a, b, c, d;
        double re, im;
    };
    const double inf = INFINITY;
    // Special operands are settled before the general formula. Complex 0 ^ 0 is 0, unlike the real
    // case, which follows pow and gives 1. A missing or infinite base returns with its own
    // imaginary part, whereas a missing exponent gives an imaginary part of 0 and not its own 7.
    const std::vector<row> rows = {
        {"0 ^ 0 complex", 0, 0, 0, 0, 0, 0},
        {"missing base comes back", MISSING, 5, 2, 0, MISSING, 5},
        {"missing exponent, imaginary 0", 3, 1, MISSING, 7, MISSING, 0},
        {"infinite base", -inf, 1, 2, 0, -inf, 1},
        // i ^ 2 = -1: L = 0, T = pi/2, D = 1, W = pi
        {"i squared", 0, 1, 2, 0, std::cos(M_PI), std::sin(M_PI)},
    };
    for (const auto &c : rows) {
        stack_env e;
        e.push(matrix(1, 1, {c.a}, {c.b}));
        e.push(matrix(1, 1, {c.c}, {c.d}));
        ASSERT_EQ(e.run(op_pow), 1) << c.name;
        expect_bits(elements(e.at(1)), {c.re, c.im}, c.name);
    }
}

// A return of -1 means the error has been reported already, while any other negative value is a
// code still to be reported. Here the shape check takes the first way; an array operand (165) and
// a lone operand (105) take the second.
TEST(Power, Errors) {
    hook_scope hooks;
    stack_env env;
    env.push(matrix(1, 3, {1, 2, 3}));
    env.push(matrix(1, 4, {1, 2, 3, 4}));
    // Reported by the shape check itself, then unwound without a second report.
    EXPECT_EQ(env.run(op_pow), -1);
    EXPECT_NE(reports.find("M0036"), std::string::npos) << reports;

    stack_env e2;
    e2.push(array({2}, {1, 2}));
    e2.push(scalar(2));
    EXPECT_EQ(e2.run(op_pow), -165);
    stack_env e3;
    e3.push(scalar(2));
    EXPECT_EQ(e3.run(op_pow), -105);
}

// Both operands are rounded to whole numbers first, with halves going away from zero, and the
// remainder takes the sign of the left one. So 7.5 % 3 becomes 8 mod 3 = 2, and -7 % 3 is -1.
TEST(Modulo, RoundedOperands) {
    struct row {
        const char *name;
        double a, b, want;  // the rounded operands' fmod, worked by hand
    };
    const std::vector<row> rows = {
        {"7.4 % 3", 7.4, 3, 1},   {"7.5 % 3 is 8 mod 3", 7.5, 3, 2}, {"-7 % 3", -7, 3, -1},
        {"7 % -3", 7, -3, 1},     {"2.5 % 2.5 is 3 mod 3", 2.5, 2.5, 0},
    };
    for (const auto &c : rows) {
        EXPECT_TRUE(same_bits(mod_rounded(c.a, c.b), c.want)) << c.name;
        stack_env env;
        env.push(scalar(c.a));
        env.push(scalar(c.b));
        ASSERT_EQ(env.run(op_mod), 1) << c.name;
        // Modulo gives a 1x1 matrix even for two scalars, unlike power, so the value has to be
        // read from the block and not from the record.
        EXPECT_EQ(md_type(env.at(1).flags), TYPE_MATRIX) << c.name;
        expect_bits(elements(env.at(1)), {c.want}, c.name);
    }
    // A zero divisor and a missing operand both give NaN; the exact bits are left open here.
    EXPECT_TRUE(std::isnan(mod_rounded(5, 0)));
    EXPECT_TRUE(std::isnan(mod_rounded(MISSING, 3)));
}

TEST(Modulo, ShapesAndComplexOperands) {
    // [10 11 12] % [3; 5] = [1 2 0; 0 1 2]
    stack_env env;
    env.push(matrix(1, 3, {10, 11, 12}));
    env.push(matrix(2, 1, {3, 5}));
    ASSERT_EQ(env.run(op_mod), 1);
    EXPECT_EQ(env.at(1).rows, 2);
    EXPECT_EQ(env.at(1).cols, 3);
    expect_bits(elements(env.at(1)), {1, 2, 0, 0, 1, 2}, "[10 11 12] % [3; 5]");

    // (3 + 4i) % 2 = 1 + 0i, kept complex, computed in the left's own block.
    stack_env e2;
    e2.push(matrix(1, 1, {3}, {4}));
    // The pointer is taken before the run so that the result can be shown to reuse the left
    // temporary's block.
    double *block = e2.at(1).data;
    e2.push(scalar(2));
    ASSERT_EQ(e2.run(op_mod), 1);
    EXPECT_EQ(e2.at(1).data, block);
    EXPECT_TRUE(e2.at(1).flags & MD_COMPLEX);
    expect_bits(elements(e2.at(1)), {1, 0}, "(3+4i) % 2");

    // 5 % (3 + 4i) uses 3 and gives the real 2.
    stack_env e3;
    e3.push(scalar(5));
    e3.push(matrix(1, 1, {3}, {4}));
    ASSERT_EQ(e3.run(op_mod), 1);
    EXPECT_FALSE(e3.at(1).flags & MD_COMPLEX);
    expect_bits(elements(e3.at(1)), {2}, "5 % (3+4i)");

    // A borrowed left is not changed.
    std::vector<double> var = {7, 8};
    stack_env e4;
    e4.push(borrowed(var, 1, 2));
    e4.push(scalar(3));
    ASSERT_EQ(e4.run(op_mod), 1);
    EXPECT_EQ(var, (std::vector<double>{7, 8}));
    expect_bits(elements(e4.at(1)), {1, 2}, "borrowed % 3");
}

// The argument is rounded with halves going up, so 2.5 gives 3! = 6 and 2.4 gives 2! = 2. Results
// up to 20! are compared bit for bit, and 171! lies beyond the largest double and becomes +Inf.
TEST(Factorial, Values) {
    struct row {
        const char *name;
        double v, want;
    };
    // tgamma(n + 1) = n! exactly for n up to 22 and within an ulp beyond.
    const std::vector<row> rows = {
        {"!5", 5, 120},        {"!2.5 rounds to 3", 2.5, 6},      {"!2.4 rounds to 2", 2.4, 2},
        {"!-0", -0.0, 1},      {"!0", 0, 1},                      {"!19", 19, 121645100408832000.0},
        {"!20", 20, 2432902008176640000.0}, {"!171 overflows", 171, INFINITY}, {"!+Inf", INFINITY, INFINITY},
    };
    for (const auto &c : rows) {
        stack_env env;
        env.push(scalar(c.v));
        ASSERT_EQ(env.run(op_factorial), 1) << c.name;
        EXPECT_TRUE(same_bits(env.at(1).scalar, c.want)) << c.name << ": " << env.at(1).scalar;
    }
    // !170 is the largest finite value; against libm within a relative 1e-13.
    stack_env env;
    env.push(matrix(1, 3, {170, 25, MISSING}));
    ASSERT_EQ(env.run(op_factorial), 1);
    EXPECT_TRUE(std::isfinite(env.at(1).data[0]));
    // The value is near 7.3e306, so the quotient is compared with 1; an absolute tolerance would
    // mean nothing at that size.
    EXPECT_NEAR(env.at(1).data[0] / std::tgamma(171.0), 1.0, 1e-13);
    EXPECT_NEAR(env.at(1).data[1] / std::tgamma(26.0), 1.0, 1e-13);
    EXPECT_TRUE(same_bits(env.at(1).data[2], MISSING));  // passes through unchanged
}

// A negative argument is reported by the operator itself, hence -1. A complex operand is accepted
// only if its imaginary parts are all zero, and a string is refused by its type.
TEST(Factorial, ErrorsAndComplexOperands) {
    hook_scope hooks;
    stack_env env;
    env.push(scalar(-1));
    EXPECT_EQ(env.run(op_factorial), -1);
    EXPECT_NE(reports.find("M0104"), std::string::npos) << reports;

    // A complex matrix whose imaginary parts are all zero gives a real result.
    stack_env e2;
    e2.push(matrix(1, 2, {3, 4}, {0, 0}));
    ASSERT_EQ(e2.run(op_factorial), 1);
    EXPECT_FALSE(e2.at(1).flags & MD_COMPLEX);
    expect_bits(elements(e2.at(1)), {6, 24}, "![3 4] + 0i");

    stack_env e3;
    // One non-zero imaginary part is enough for the refusal with code 43.
    e3.push(matrix(1, 1, {3}, {1}));
    EXPECT_EQ(e3.run(op_factorial), -43);
    stack_env e4;
    e4.push(string("a"));
    EXPECT_EQ(e4.run(op_factorial), -165);
}

// Negation treats zeros differently by kind: a scalar 0 becomes -0.0, but a zero inside a matrix
// or an array keeps the sign it had.
TEST(Negation, SignsAndKinds) {
    stack_env env;
    env.push(scalar(0));
    ASSERT_EQ(env.run(op_neg), 1);
    EXPECT_TRUE(same_bits(env.at(1).scalar, -0.0));

    // -[0 1]: zeros keep their sign; a NaN's sign flips.
    std::vector<double> var = {0, 1, -0.0, MISSING};
    stack_env e2;
    e2.push(borrowed(var, 2, 2));
    ASSERT_EQ(e2.run(op_neg), 1);
    // The operand was borrowed, so the result must own a block of its own; a borrowed state here
    // would mean that the variable had been written.
    EXPECT_EQ(md_state(e2.at(1).flags), STATE_TEMP);
    expect_bits(elements(e2.at(1)), {0, -1, -0.0, bits_to_double(MISSING_BITS ^ 0x8000000000000000ull)}, "-m");
    EXPECT_TRUE(same_bits(var[1], 1));  // the variable keeps its value

    // An array: its dimension sizes stay.
    stack_env e3;
    e3.push(array({2}, {1, -2}, {3, 0}));
    ASSERT_EQ(e3.run(op_neg), 1);
    // The raw words are compared because elements() would skip the leading size. The size 2 stays,
    // the real parts 1 and -2 become -1 and 2, and of the imaginary parts 3 becomes -3 while 0 is
    // unchanged.
    expect_bits(std::vector<double>(e3.at(1).data, e3.at(1).data + e3.at(1).words), {2, -1, 2, -3, 0},
                "-array");

    stack_env e4;
    e4.push(string("abc"));
    EXPECT_EQ(e4.run(op_neg), -165);
}

}  // namespace
