// String comparisons through programs: byte order, case, the string
// against character element rule, both result forms and the errors.
#include "tests/operators/relops_fixture.h"

using namespace relops_test;

namespace {

// The result of one comparison. When error is not 0, want is ignored; rows and cols are read for
// the dot forms only, so the scalar cases leave them at 1.
struct Case {
    const char *name;
    int opcode;
    Operand l, r;
    int32_t error;
    std::vector<double> want;  // one value for the scalar forms
    int64_t rows = 1, cols = 1;
};

// The plain forms give a single 0 or 1, which is 1 only if the comparison holds for each pair of
// elements; the dot forms give one 0 or 1 per pair, in a matrix.
TEST(StringCompare, Forms) {
    // Only the "x" in the second row differs from sa13, which is compared with both rows. That
    // single pair makes "$==" 0 and puts the one 0 at the fifth place of the ".$==" result.
    const Value sa23 = SA(2, 3, {"a", "b", "c", "a", "x", "c"});
    const Value sa13 = SA(1, 3, {"a", "b", "c"});
    // "abc" held in one element and 5 NUL bytes; and with a 'z' after it.
    const double abc = chars8("abc"), abcz = chars8(std::string("abc\0\0z", 6));
    // A text that is a prefix of the other is the smaller: 'abc' before 'abcd'. Against an
    // element, bytes behind a NUL still count, so abcz is greater than 'abc', and a ninth
    // character makes a string greater than a full element. For the column {b, d} against the row
    // {c, a}, "<" holds only for b and c, hence {1, 0, 0, 0}.
    const std::vector<Case> cases = {
        {"'abc' $< 'abd'", OPC_op_str_lt, {Str("abc")}, {Str("abd")}, 0, {1}},
        {"'abc' $< 'abcd'", OPC_op_str_lt, {Str("abc")}, {Str("abcd")}, 0, {1}},
        {"'abc' $== 'abc'", OPC_op_str_eq, {Str("abc")}, {Str("abc")}, 0, {1}},
        {"'ABC' $< 'abc'", OPC_op_str_lt, {Str("ABC")}, {Str("abc")}, 0, {1}},
        {"'abc' $== 'ABC'", OPC_op_str_eq, {Str("abc")}, {Str("ABC")}, 0, {0}},
        {"'abd' $>= 'abc'", OPC_op_str_ge, {Str("abd")}, {Str("abc")}, 0, {1}},
        {"string == element", OPC_op_str_eq, {Str("abc")}, {S(abc)}, 0, {1}},
        {"string < element with more bytes", OPC_op_str_lt, {Str("abc")}, {S(abcz)}, 0, {1}},
        {"element > string", OPC_op_str_gt, {S(abcz)}, {Str("abc")}, 0, {1}},
        {"9 characters > element", OPC_op_str_gt, {Str("abcdefghi")}, {S(chars8("abcdefgh"))}, 0, {1}},
        {"9 characters /= element", OPC_op_str_ne_bang, {Str("abcdefghi")}, {S(chars8("abcdefgh"))}, 0, {1}},
        {"8 characters == element", OPC_op_str_eq, {Str("abcdefgh")}, {M(1, 1, {chars8("abcdefgh")})}, 0, {1}},
        // Bytes in memory order: the seventh byte of 1.0 (0xF0) beats 2.0's (0x00).
        {"1 $< 2", OPC_op_str_lt, {S(1)}, {S(2)}, 0, {0}},
        {"1 $> 2", OPC_op_str_gt, {S(1)}, {S(2)}, 0, {1}},
        {"2x3 $== 1x3 rows", OPC_op_str_eq, {SA(2, 3, {"a", "b", "c", "a", "b", "c"})}, {sa13}, 0, {1}},
        {"2x3 $== 1x3, one row differs", OPC_op_str_eq, {sa23}, {sa13}, 0, {0}},
        {"all differ: $/=", OPC_op_str_ne, {SA(1, 2, {"a", "b"})}, {SA(1, 2, {"c", "d"})}, 0, {1}},
        {"one pair equal: $/=", OPC_op_str_ne, {SA(1, 2, {"a", "b"})}, {SA(1, 2, {"c", "b"})}, 0, {0}},
        {"one pair equal: .$/=", OPC_op_dot_str_ne_bang, {SA(1, 2, {"a", "b"})}, {SA(1, 2, {"c", "b"})}, 0, {1, 0}, 1, 2},
        {".$== 2x3 with row", OPC_op_dot_str_eq, {sa23}, {sa13}, 0, {1, 1, 1, 1, 0, 1}, 2, 3},
        {".$<= 1x1 result is a matrix", OPC_op_dot_str_le, {Str("a")}, {Str("b")}, 0, {1}, 1, 1},
        {".$> scalars become matrices", OPC_op_dot_str_gt, {S(1)}, {S(2)}, 0, {1}, 1, 1},
        {".$>= temporary matrix", OPC_op_dot_str_ge, {temp(M(1, 2, {abc, abcz}))}, {Str("abc")}, 0, {1, 1}, 1, 2},
        {".$< column with row", OPC_op_dot_str_lt, {SA(2, 1, {"b", "d"})}, {SA(1, 2, {"c", "a"})}, 0, {1, 0, 0, 0}, 2, 2},
        {"2x3 $< 3x2", OPC_op_str_lt, {sa23}, {SA(3, 2, {"a", "b", "c", "d", "e", "f"})}, 36, {}},
        {"array", OPC_op_str_eq, {A({2}, {1, 2})}, {Str("a")}, 165, {}},
        {"array, dot form", OPC_op_dot_str_eq, {Str("a")}, {A({2}, {1, 2})}, 165, {}},
    };
    for (const Case &c : cases) {
        ProgramRun r = binop(c.opcode, c.l, c.r);
        SCOPED_TRACE(std::string(c.name) + "\n" + r.listing);
        // Handled apart because top is -1 here, from which error() would make 1 instead of 36.
        if (c.error == 36) {
            // Reported once, by the conformability check: the run then ends
            // without a second report.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.loaded->top, -1);
            EXPECT_NE(r.errors.find("M0036"), std::string::npos);
            EXPECT_EQ(r.errors.find("M0036"), r.errors.rfind("M0036"));
        }
        else
            ASSERT_EQ(r.error(), c.error) << r.errors;
        // A failed run leaves no comparison result to read.
        if (c.error)
            continue;
        // Relies on the numbering of the opcodes: those from ne to ge are taken as one unbroken
        // range, while ne_bang is tested by name. Renumbering them can turn this flag wrong
        // without a compile error.
        const bool dot = (c.opcode >= OPC_op_dot_str_ne && c.opcode <= OPC_op_dot_str_ge) || c.opcode == OPC_op_dot_str_ne_bang;
        // A dot form stays a matrix even for a single pair, so two scalars give a 1x1 matrix and
        // not a scalar.
        EXPECT_EQ(md_type(r.result().flags), dot ? TYPE_MATRIX : TYPE_SCALAR);
        if (dot) {
            EXPECT_EQ(r.result().rows, c.rows);
            EXPECT_EQ(r.result().cols, c.cols);
        }
        // values() turns a scalar into a vector of one element, so one check serves both forms.
        // Plain equality is enough, since the results are exactly 0 or 1.
        EXPECT_EQ(values(r.result()), c.want);
    }
}

}  // namespace
