// Logical operators through programs: the scalar words with their one
// report of error 41, "not", and the dot forms over matrices and arrays.
#include "tests/operators/relops_fixture.h"

using namespace relops_test;

namespace {

// These operators reduce each operand to one truth value, in which zero of either sign is false
// and any other value, NaN included, is true. The result is a plain scalar even when both operands
// are 1x1 matrices.
TEST(Logical, ScalarWords) {
    struct Row {
        int opcode;
        Operand l, r;
        double want;
    };
    const Row rows[] = {
        {OPC_op_and, {S(NaN)}, {S(1)}, 1},          // every NaN is true
        {OPC_op_or, {S(-0.0)}, {S(0)}, 0},          // both zeros are false
        {OPC_op_xor, {S(MISSING)}, {S(0)}, 1},
        {OPC_op_eqv, {S(0)}, {S(-0.0)}, 1},
        {OPC_op_and, {Z(1, 1, {0}, {5})}, {S(1)}, 0},  // real part only
        {OPC_op_or, {Empty()}, {S(0)}, 1},          // the empty marker is a NaN
        {OPC_op_and, {Str("")}, {S(1)}, 0},         // the empty string is false
        {OPC_op_and, {temp(M(1, 1, {2}))}, {M(1, 1, {3})}, 1},
    };
    for (const Row &row : rows) {
        ProgramRun r = binop(row.opcode, row.l, row.r);
        SCOPED_TRACE(r.listing);
        ASSERT_EQ(r.error(), 0) << r.errors;
        EXPECT_EQ(md_type(r.result().flags), TYPE_SCALAR);
        EXPECT_EQ(r.result().scalar, row.want);
    }
}

// The same truth rule applies with the answer reversed: -0.0 gives 1, while a NaN and the empty
// marker count as true and give 0.
TEST(Logical, NotSingleElement) {
    struct Row {
        Operand v;
        double want;
    };
    const Row rows[] = {{{S(-0.0)}, 1}, {{S(NaN)}, 0}, {{M(1, 1, {0})}, 1}, {{Empty()}, 0}};
    for (const Row &row : rows) {
        ProgramRun r = run_ops({row.v}, {OPC_op_not});
        ASSERT_EQ(r.error(), 0) << r.errors;
        EXPECT_EQ(md_type(r.result().flags), TYPE_SCALAR);
        EXPECT_EQ(r.result().scalar, row.want);
    }
}

// The operator itself reports an operand that does not reduce to one element, and the run then
// ends with status 1. The message must name the word that failed, so each row carries its own.
TEST(Logical, NonScalarOperandsEndTheRunWithOneReport) {
    struct Row {
        int opcode;
        std::vector<Operand> operands;
        const char *word;
    };
    const std::vector<Row> rows = {
        {OPC_op_and, {{M(1, 2, {1, 1})}, {S(1)}}, "'AND'"},
        {OPC_op_or, {{S(1)}, {M(2, 1, {1, 1})}}, "'OR'"},
        {OPC_op_xor, {{Str("a")}, {S(1)}}, "'XOR'"},
        {OPC_op_eqv, {{S(1)}, {SA(1, 1, {""})}}, "'EQV'"},  // no element in its first word
        {OPC_op_and, {{S(1)}, {A({1}, {1})}}, "'AND'"},
        {OPC_op_not, {{M(1, 2, {0, 0})}}, "'NOT'"},
    };
    for (const Row &row : rows) {
        ProgramRun r = run_ops(row.operands, {row.opcode});
        SCOPED_TRACE(r.listing);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.loaded->top, -1);  // reported already
        EXPECT_NE(r.errors.find("M0041"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(row.word), std::string::npos) << r.errors;
        // The first and last occurrence of the code are at the same place, which proves that the
        // unwinding did not report the error a second time.
        EXPECT_EQ(r.errors.find("M0041"), r.errors.rfind("M0041"));
    }
}

// The dot forms work element by element and follow the shape rules of the arithmetic operators,
// with 520 for vectors of unequal length and 36 for unfit matrices. Results are real 0 or 1 values
// even from complex operands, where only the real part decides: 0+1i and 1 give 0.
TEST(Logical, DotForms) {
    struct Row {
        const char *name;
        int opcode;
        Operand l, r;
        int32_t error;
        // The type and size fields are zero in error rows, which stop after the code is checked.
        // Arrays also leave rows and cols at zero, since those two are compared for matrices only.
        uint32_t type;
        int64_t rows, cols;
        std::vector<double> want;
    };
    // Two rows show how operands spread. In "row .or column" the column's 2 makes the whole third
    // row 1, while the first two rows repeat 0 1 0. In "array .eqv row per plane" the first plane
    // is matched with {1, 0} and the second with {0, 1}, so the second plane's 0 0 1 1 gives 1 0 0
    // 1.
    const std::vector<Row> rows = {
        {"1 .and 1 stays scalar", OPC_op_dot_and, {S(1)}, {S(1)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"1 .and [1]", OPC_op_dot_and, {S(1)}, {M(1, 1, {1})}, 0, TYPE_MATRIX, 1, 1, {1}},
        {"row .or column", OPC_op_dot_or, {M(1, 3, {0, 1, 0})}, {M(3, 1, {0, 0, 2})}, 0, TYPE_MATRIX, 3, 3,
         {0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {"1x3 .xor 1x4", OPC_op_dot_xor, {M(1, 3, {0, 1, 0})}, {M(1, 4, {0, 0, 2, 1})}, 520, 0, 0, 0, {}},
        {"2x3 .xor 3x2", OPC_op_dot_xor, {M(2, 3, {0, 1, 0, 1, 1, 1})}, {M(3, 2, {0, 0, 2, 1, 1, 1})}, 36, 0, 0, 0, {}},
        {"2x3 .xor row", OPC_op_dot_xor, {M(2, 3, {0, 1, 0, 1, 1, 1})}, {M(1, 3, {1, 1, 0})}, 0, TYPE_MATRIX, 2, 3,
         {1, 0, 0, 0, 0, 1}},
        {"empty .or zeros", OPC_op_dot_or, {Empty()}, {M(1, 3, {0, 0, 0})}, 0, TYPE_MATRIX, 1, 3, {1, 1, 1}},
        {"complex .and real", OPC_op_dot_and, {Z(1, 2, {0, 1}, {1, 0})}, {M(1, 2, {1, 1})}, 0, TYPE_MATRIX, 1, 2, {0, 1}},
        {"NaN .eqv 1", OPC_op_dot_eqv, {M(1, 2, {NaN, 0})}, {M(1, 2, {1, -0.0})}, 0, TYPE_MATRIX, 1, 2, {1, 1}},
        {"string", OPC_op_dot_and, {Str("a")}, {S(1)}, 71, 0, 0, 0, {}},
        {"string right", OPC_op_dot_or, {S(1)}, {Str("a")}, 71, 0, 0, 0, {}},
        {"scalar .eqv 1-element array", OPC_op_dot_eqv, {S(0)}, {A({1}, {0})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"array .eqv 2-d", OPC_op_dot_eqv, {A({2, 2, 2}, std::vector<double>(8, 1))}, {M(2, 2, {1, 1, 1, 1})}, 520, 0, 0, 0, {}},
        {"array .eqv row per plane", OPC_op_dot_eqv, {A({2, 2, 2}, {1, 0, 1, 0, 0, 0, 1, 1})}, {A({2, 1, 2}, {1, 0, 0, 1})},
         0, TYPE_ARRAY, 0, 0, {1, 1, 1, 1, 1, 0, 0, 1}},
        {"complex array .or scalar", OPC_op_dot_or, {A({2}, {0, 1}, {1, 1})}, {S(0)}, 0, TYPE_ARRAY, 0, 0, {0, 1}},
    };
    for (const Row &c : rows) {
        ProgramRun r = binop(c.opcode, c.l, c.r);
        SCOPED_TRACE(std::string(c.name) + "\n" + r.listing);
        // Error rows must stop before the result is read, and a wrong code has to end the test
        // because there may be no result to look at.
        ASSERT_EQ(r.error(), c.error) << r.errors;
        if (c.error)
            continue;
        EXPECT_EQ(md_type(r.result().flags), c.type);
        EXPECT_FALSE(r.result().flags & MD_COMPLEX);
        if (c.type == TYPE_MATRIX) {
            EXPECT_EQ(r.result().rows, c.rows);
            EXPECT_EQ(r.result().cols, c.cols);
        }
        EXPECT_EQ(values(r.result()), c.want);
    }
}

// Negation needs a writable block, so the test covers an operand held by a variable as well as a
// temporary one, and then the refusals.
TEST(Logical, DotNot) {
    // A variable's matrix keeps its block; a complex one loses its
    // imaginary part; an array keeps its dimensions.
    ProgramRun r = run_ops({{Z(1, 3, {0, 2, -0.0}, {1, 1, 1})}}, {OPC_op_dot_not});
    ASSERT_EQ(r.error(), 0);
    EXPECT_FALSE(r.result().flags & MD_COMPLEX);
    EXPECT_EQ(values(r.result()), (std::vector<double>{1, 0, 1}));
    // The second element was 2 and its negation is 0. Finding 2 here shows that the result was not
    // written into the variable.
    EXPECT_EQ(r.loaded->global("v0")->data[1], 2.0);

    r = run_ops({temp(A({2, 1}, {0, 5}))}, {OPC_op_dot_not});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_ARRAY);
    EXPECT_EQ(values(r.result()), (std::vector<double>{1, 0}));

    EXPECT_EQ(run_ops({{Str("a")}}, {OPC_op_dot_not}).error(), 71);
    // Too few operands give 105, both for the one-operand form on an empty stack and for a
    // two-operand word with a single value.
    EXPECT_EQ(run_ops({}, {OPC_op_dot_not}).error(), 105);
    EXPECT_EQ(run_ops({{S(1)}}, {OPC_op_and}).error(), 105);
}

}  // namespace
