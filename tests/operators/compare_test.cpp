// Numeric comparisons through programs: one truth value for the whole
// operands, the 0/1 forms, missing values under each setting, complex
// operands, character elements, N-dimensional arrays and the shape errors.
#include "tests/operators/relops_fixture.h"

using namespace relops_test;

namespace {

// Each test runs two operands through one comparison and checks either the error code or the
// result record. Table cases go from run_table through binop, which runs the opcode in a program,
// to check. Tests that need array dimensions or missing-value settings call binop directly, and
// the sparse test calls the handlers on hand-built records. A table case with a nonzero error
// fills its remaining fields with zeros that are not read, and rows and cols count only when the
// type is TYPE_MATRIX.
struct Case {
    const char *name;
    int opcode;
    Operand l, r;
    int32_t error;
    uint32_t type;  // of the result
    int64_t rows, cols;
    std::vector<double> want;
};

// A failed ASSERT_EQ returns from this function alone, so the cases after it in the table still
// run. The trace adds the case name and the program listing to each failure message.
void check(const Case &c, const ProgramRun &run) {
    SCOPED_TRACE(std::string(c.name) + "\n" + run.listing);
    ASSERT_EQ(run.error(), c.error) << run.errors;
    if (c.error)
        return;
    const matdesc &v = run.result();
    EXPECT_EQ(md_type(v.flags), c.type);
    // Complex and empty operands must leave no trace in the flags: empty == empty is an ordinary
    // real 1, not an empty value.
    EXPECT_FALSE(v.flags & MD_COMPLEX);
    EXPECT_FALSE(v.flags & MD_EMPTY);
    // Scalar cases list 1, 1 as their size, but only a matrix result has its sizes compared. It
    // must also be a temporary, even when neither operand was one.
    if (c.type == TYPE_MATRIX) {
        EXPECT_EQ(v.rows, c.rows);
        EXPECT_EQ(v.cols, c.cols);
        EXPECT_EQ(md_state(v.flags), STATE_TEMP);
    }
    EXPECT_EQ(values(v), c.want);
}

void run_table(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        check(c, binop(c.opcode, c.l, c.r));
}

// The mismatch code depends on the shapes: row vectors of lengths 3 and 4 give 520, while 2x3 with
// 3x3 gives 36. Refused operand kinds give 71, so a string may stand beside a scalar in == but not
// in <.
TEST(Compare, ScalarResultForms) {
    // Against the column (4, 3) each element of this row meets both numbers, and the single
    // failing pair, 3 < 3, is enough to turn the answer to 0.
    const Value row123 = M(1, 3, {1, 2, 3});
    run_table({
        {"2 == 2", OPC_op_eq, {S(2)}, {S(2)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"0 == -0", OPC_op_eq, {S(0)}, {S(-0.0)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"1 /= 1", OPC_op_ne, {S(1)}, {S(1)}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"3 < 3", OPC_op_lt, {S(3)}, {S(3)}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"3 <= 3 (word form)", OPC_op_le_word, {S(3)}, {S(3)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"inf == inf", OPC_op_eq_word, {S(INF)}, {S(INF)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"inf > 1e308", OPC_op_gt, {S(INF)}, {S(1e308)}, 0, TYPE_SCALAR, 1, 1, {1}},
        // Every pair must hold: (1,2) /= (1,3) fails at the first pair.
        {"(1,2) /= (1,3)", OPC_op_ne_bang, {M(1, 2, {1, 2})}, {M(1, 2, {1, 3})}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"(1,2) /= (3,4)", OPC_op_ne, {M(1, 2, {1, 2})}, {M(1, 2, {3, 4})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"(1,2) == (1,2)", OPC_op_eq, {M(1, 2, {1, 2})}, {temp(M(1, 2, {1, 2}))}, 0, TYPE_SCALAR, 1, 1, {1}},
        // Row 1 2 3 < column 4;5: all nine... six pairs hold.
        {"row < column", OPC_op_lt, {row123}, {M(2, 1, {4, 5})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"row < column, one fails", OPC_op_lt, {row123}, {M(2, 1, {4, 3})}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"row <= matrix rows", OPC_op_ge, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {row123}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"column vs matrix columns", OPC_op_lt_word, {M(3, 1, {0, 3, 6})}, {M(3, 4, {1, 1, 1, 1, 4, 4, 4, 4, 7, 7, 7, 7})},
         0, TYPE_SCALAR, 1, 1, {1}},
        {"1x3 vs 1x4", OPC_op_eq, {row123}, {M(1, 4, {1, 2, 3, 4})}, 520, 0, 0, 0, {}},
        {"2x3 vs 3x3", OPC_op_eq, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})}, 36, 0, 0, 0, {}},
        {"1x3 vs 4x2", OPC_op_eq, {row123}, {M(4, 2, {1, 2, 3, 4, 5, 6, 7, 8})}, 36, 0, 0, 0, {}},
        // A complex left compared with a matrix leaves a plain real scalar.
        {"1+2i == 1", OPC_op_eq, {Z(1, 1, {1}, {2})}, {S(1)}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"1+0i == 1", OPC_op_eq, {Z(1, 1, {1}, {0})}, {S(1)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"1+2i < 2 (real parts)", OPC_op_lt, {Z(1, 1, {1}, {2})}, {S(2)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"missing real parts equal", OPC_op_eq, {Z(1, 2, {MISSING, 1}, {5, 0})}, {Z(1, 2, {MISSING, 1}, {7, -0.0})}, 0,
         TYPE_SCALAR, 1, 1, {1}},
        {"empty == empty", OPC_op_eq, {Empty()}, {Empty()}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"empty == 0", OPC_op_eq, {Empty()}, {S(0)}, 0, TYPE_SCALAR, 1, 1, {0}},
        // Strings of up to 8 characters are one character element.
        {"'abc' == 'abc'", OPC_op_eq, {Str("abc")}, {Str("abc")}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"'abc' == 'ABC'", OPC_op_eq, {Str("abc")}, {Str("ABC")}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"'abc' /= 'ABC'", OPC_op_ne, {Str("abc")}, {Str("ABC")}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"'' == 0", OPC_op_eq, {Str("")}, {S(0)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"'2' == 2", OPC_op_eq, {Str("2")}, {S(2)}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"'abcdefgh' == chars", OPC_op_eq, {Str("abcdefgh")}, {S(chars8("abcdefgh"))}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"9 characters", OPC_op_eq, {Str("abcdefghi")}, {S(1)}, 71, 0, 0, 0, {}},
        {"string for <", OPC_op_lt, {Str("a")}, {S(1)}, 71, 0, 0, 0, {}},
        {"string array", OPC_op_eq, {SA(1, 1, {"a"})}, {S(1)}, 71, 0, 0, 0, {}},
        // Arrays: element by element, or 520.
        {"2x3x4 == 2x3x4", OPC_op_eq, {A({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})}, {A({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})},
         0, TYPE_SCALAR, 1, 1, {1}},
        {"scalar < array", OPC_op_lt, {S(0)}, {A({2, 2, 1}, {1, 2, 3, 4})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"matrix vs 1-d array rows", OPC_op_le, {M(2, 2, {1, 2, 3, 4})}, {A({2}, {3, 4})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"matrix vs 1-d array rows fails", OPC_op_ge, {M(2, 2, {1, 2, 3, 4})}, {A({2}, {3, 4})}, 0, TYPE_SCALAR, 1, 1, {0}},
        {"3-d vs 2-d", OPC_op_eq, {A({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})}, {M(2, 2, {1, 2, 3, 4})}, 520, 0, 0, 0, {}},
        {"planes of other shapes", OPC_op_eq, {A({2, 5, 2}, std::vector<double>(20, 1))}, {A({2, 2, 2}, std::vector<double>(8, 1))},
         520, 0, 0, 0, {}},
        {"string left of array", OPC_op_eq, {Str("a")}, {A({2}, {chars8("a"), chars8("a")})}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"string right of array", OPC_op_eq, {A({2}, {1, 2})}, {Str("a")}, 71, 0, 0, 0, {}},
    });
}

// One matrix operand is enough to make the result a matrix, even at 1x1. A column on the right
// supplies one number per row: 1 5 9 .>= 5 gives 0 1 1, and 2 2 2 .>= 2 gives 1 1 1.
TEST(Compare, DotForms) {
    // Equality looks at imaginary parts and ordering does not: 1+2i .== 1 gives 0, while 1+9i .< 2
    // gives 1 and 3-9i .< 2 gives 0. An imaginary part of -0 still counts as zero.
    run_table({
        {"2 .== 2 stays a scalar", OPC_op_dot_eq, {S(2)}, {S(2)}, 0, TYPE_SCALAR, 1, 1, {1}},
        {"2 .== [2]", OPC_op_dot_eq, {S(2)}, {M(1, 1, {2})}, 0, TYPE_MATRIX, 1, 1, {1}},
        {"[1 2 3] .== [1 5 3]", OPC_op_dot_eq, {M(1, 3, {1, 2, 3})}, {M(1, 3, {1, 5, 3})}, 0, TYPE_MATRIX, 1, 3, {1, 0, 1}},
        {"[1 2 3] ./= [1 5 3]", OPC_op_dot_ne, {M(1, 3, {1, 2, 3})}, {temp(M(1, 3, {1, 5, 3}))}, 0, TYPE_MATRIX, 1, 3, {0, 1, 0}},
        // (i, j) compares left[j] with right[i].
        {"row .< column", OPC_op_dot_lt, {M(1, 3, {1, 2, 3})}, {M(2, 1, {3, 2})}, 0, TYPE_MATRIX, 2, 3, {1, 1, 0, 1, 0, 0}},
        // (i, j) compares left[i] with right[j].
        {"column .< row", OPC_op_dot_lt_word, {M(3, 1, {1, 2, 3})}, {M(1, 3, {1, 2, 3})}, 0, TYPE_MATRIX, 3, 3,
         {0, 1, 1, 0, 0, 1, 0, 0, 0}},
        {"matrix .>= column", OPC_op_dot_ge, {M(2, 3, {1, 5, 9, 2, 2, 2})}, {M(2, 1, {5, 2})}, 0, TYPE_MATRIX, 2, 3,
         {0, 1, 1, 1, 1, 1}},
        {"matrix .> row, temporary left", OPC_op_dot_gt, {temp(M(2, 2, {1, 5, 9, 2}))}, {M(1, 2, {4, 4})}, 0, TYPE_MATRIX, 2, 2,
         {0, 1, 1, 0}},
        {"1x3 .== 1x4", OPC_op_dot_eq, {M(1, 3, {1, 2, 3})}, {M(1, 4, {1, 2, 3, 4})}, 520, 0, 0, 0, {}},
        {"2x3 .== 1x2", OPC_op_dot_eq, {M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(1, 2, {1, 2})}, 36, 0, 0, 0, {}},
        {"complex .== real", OPC_op_dot_eq, {Z(1, 3, {1, 1, 2}, {2, 0, -0.0})}, {M(1, 3, {1, 1, 2})}, 0, TYPE_MATRIX, 1, 3,
         {0, 1, 1}},
        {"real ./= complex", OPC_op_dot_ne_word, {M(1, 2, {1, 3})}, {Z(1, 2, {1, 3}, {0, 1})}, 0, TYPE_MATRIX, 1, 2, {0, 1}},
        {"complex .< real", OPC_op_dot_lt, {Z(1, 2, {1, 3}, {9, -9})}, {M(1, 2, {2, 2})}, 0, TYPE_MATRIX, 1, 2, {1, 0}},
        {"strings .==", OPC_op_dot_eq_word, {Str("ab")}, {M(1, 2, {chars8("ab"), chars8("Ab")})}, 0, TYPE_MATRIX, 1, 2, {1, 0}},
        {"string .<", OPC_op_dot_lt, {M(1, 1, {1})}, {Str("a")}, 71, 0, 0, 0, {}},
        {"empty .== row", OPC_op_dot_eq, {Empty()}, {M(1, 3, {1, 2, 3})}, 0, TYPE_MATRIX, 1, 3, {0, 0, 0}},
        {"NaN not taken by the ordering test", OPC_op_dot_le, {M(1, 2, {bits_to_double(0x7FF0000000000001ull), 1})},
         {M(1, 2, {1, 1})}, 0, TYPE_MATRIX, 1, 2, {0, 1}},
    });
}

// The table check compares no array dimensions, so these results are examined by hand. In an array
// record rows holds the number of dimensions, and data starts with the sizes, followed by the
// elements.
TEST(Compare, DotFormsOfArrays) {
    // 2x2x2 .< 2x2x2 gives a 0/1 array of the same dimensions.
    ProgramRun r = binop(OPC_op_dot_lt, {A({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})}, {A({2, 2, 2}, {2, 2, 2, 2, 9, 9, 0, 0})});
    ASSERT_EQ(r.error(), 0) << r.errors;
    EXPECT_EQ(md_type(r.result().flags), TYPE_ARRAY);
    EXPECT_EQ(r.result().rows, 3);
    // The right side is 2 2 2 2 in the first plane and 9 9 0 0 in the second, so only 1 < 2, 5 < 9
    // and 6 < 9 hold.
    EXPECT_EQ(values(r.result()), (std::vector<double>{1, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(std::vector<double>(r.result().data, r.result().data + 3), (std::vector<double>{2, 2, 2}));

    // A one-element real 1-d array .== 5 is a scalar held in the record.
    r = binop(OPC_op_dot_eq, {A({1}, {5})}, {S(5)});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_SCALAR);
    EXPECT_EQ(r.result().scalar, 1.0);

    // A one-element complex array gives a one-element real array.
    r = binop(OPC_op_dot_eq, {A({1}, {5}, {0})}, {S(5)});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_ARRAY);
    EXPECT_FALSE(r.result().flags & MD_COMPLEX);
    // One word for the size and one for the element; a kept imaginary part would make it three.
    EXPECT_EQ(r.result().words, 2u);
    EXPECT_EQ(values(r.result()), std::vector<double>{1});

    // A 3x2 matrix .== a 2-element 1-d array compares each row with it.
    r = binop(OPC_op_dot_eq, {M(3, 2, {1, 2, 1, 0, 0, 2})}, {A({2}, {1, 2})});
    ASSERT_EQ(r.error(), 0);
    EXPECT_EQ(md_type(r.result().flags), TYPE_ARRAY);
    EXPECT_EQ(values(r.result()), (std::vector<double>{1, 1, 1, 0, 0, 1}));

    // The first and last sizes agree here, but the middle ones, 5 and 2, differ and neither is 1,
    // so nothing can be expanded.
    EXPECT_EQ(binop(OPC_op_dot_eq, {A({2, 5, 2}, std::vector<double>(20, 1))}, {A({2, 2, 2}, std::vector<double>(8, 1))})
                  .error(),
              520);
}

// Pairs with missing elements under the three settings: (eq, ne) = (1, 0)
// is the default, (0, 1) and (0, 0) the other two modes.
TEST(Compare, MissingValuesFollowTheSettings) {
    // both_missing is indexed like settings below, so the two must keep the same order.
    // one_missing is a single number because no setting changes the outcome when just one side is
    // missing.
    struct Row {
        int opcode;
        double both_missing[3];  // per setting
        double one_missing;
    };
    // The forms of ==, <= and >= follow the first number of a setting and those of /= the second,
    // while < and > give 0 for two missing values under all three.
    const Row rows[] = {
        {OPC_op_eq, {1, 0, 0}, 0},  {OPC_op_ne, {0, 1, 0}, 1},  {OPC_op_lt, {0, 0, 0}, 0},
        {OPC_op_le, {1, 0, 0}, 0},  {OPC_op_gt, {0, 0, 0}, 0},  {OPC_op_ge, {1, 0, 0}, 0},
        {OPC_op_dot_eq, {1, 0, 0}, 0}, {OPC_op_dot_ne, {0, 1, 0}, 1}, {OPC_op_dot_lt, {0, 0, 0}, 0},
        {OPC_op_dot_le, {1, 0, 0}, 0}, {OPC_op_dot_gt, {0, 0, 0}, 0}, {OPC_op_dot_ge, {1, 0, 0}, 0},
    };
    const double settings[3][2] = {{1, 0}, {0, 1}, {0, 0}};
    // Error-code values and NaNs of either sign are missing as well.
    const double missing_kinds[] = {MISSING, bits_to_double(error_value_bits(7)), NaN, -NaN};
    for (const Row &row : rows) {
        for (int s = 0; s < 3; ++s) {
            // Only the left operand varies in kind while the right stays plain MISSING, so kinds
            // must match across each other: under (1, 0), error value 7 == MISSING gives 1.
            for (double m : missing_kinds) {
                SCOPED_TRACE("opcode " + std::to_string(row.opcode) + " setting " + std::to_string(s));
                ProgramRun both = binop(row.opcode, {S(m)}, {S(MISSING)}, settings[s][0], settings[s][1]);
                ASSERT_EQ(both.error(), 0);
                EXPECT_EQ(both.result().scalar, row.both_missing[s]);
                // In a matrix the dot forms write the setting per element.
                ProgramRun mat = binop(row.opcode, {M(1, 2, {m, 5})}, {M(1, 2, {MISSING, MISSING})}, settings[s][0],
                                settings[s][1]);
                ASSERT_EQ(mat.error(), 0);
                const std::vector<double> v = values(mat.result());
                // The dot forms return both pairs as a matrix; the others fold them into one
                // scalar that needs both to hold. For == under (1, 0) the pairs give 1 and 0, so
                // the answer is 0; for /= under (0, 1) both give 1, so it is 1.
                if (md_type(mat.result().flags) == TYPE_MATRIX)
                    EXPECT_EQ(v, (std::vector<double>{row.both_missing[s], row.one_missing}));
                else
                    EXPECT_EQ(v[0], row.both_missing[s] != 0 && row.one_missing != 0 ? 1.0 : 0.0);
            }
            // The missing value is on the left here and on the right in the matrix above, so
            // one_missing is tested from both sides.
            ProgramRun one = binop(row.opcode, {S(MISSING)}, {S(5)}, settings[s][0], settings[s][1]);
            EXPECT_EQ(one.result().scalar, row.one_missing);
        }
    }
}

// Each call gets its own copy of the placeholder because a handler leaves its result in the left
// record.
TEST(Compare, SparsePlaceholderOnEitherSide) {
    // A declared sparse variable that holds no matrix yet: its data is one
    // word holding the empty marker.
    double marker = bits_to_double(EMPTY_MARKER_BITS);
    matdesc sp{};
    // The borrowed state says the record does not own its data, which here is a local variable
    // that must not be freed.
    sp.flags = uint32_t{TYPE_SPARSE} | MD_EMPTY | STATE_BITS_BORROWED;
    sp.data = &marker;
    sp.words = 1;
    sp.rows = sp.cols = 1;
    for (binop_handler op : {op_eq, op_lt, op_dot_eq, op_dot_ge}) {
        matdesc l = sp, s{};
        s.flags = FLAGS_STACK_SCALAR;
        s.scalar = 1;
        EXPECT_EQ(op(&l, &s, nullptr), 152);
        matdesc r = sp, s2 = s;
        EXPECT_EQ(op(&s2, &r, nullptr), 152);
        EXPECT_EQ(s2.flags, FLAGS_STACK_SCALAR);
    }
    // The dot logicals take no sparse operand at all.
    matdesc l = sp, s{};
    s.flags = FLAGS_STACK_SCALAR;
    // This is the refusal by type, so it comes out as 71 although the same empty placeholder gives
    // 152 in the comparisons.
    EXPECT_EQ(op_dot_and(&l, &s, nullptr), 71);
}

}  // namespace
