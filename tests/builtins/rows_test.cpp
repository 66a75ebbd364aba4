// Row operations through programs: rotater, shiftr, diagrv, submat,
// subvec, getrow, gettrrow, trim and trimr, with their shape rules and
// errors, and the first-argument kinds they refuse.
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// The tests run row built-ins on small matrices with results short enough to work out by hand.
// Most cases are table rows handed to check_all: a label, the opcode, the arguments in order, then
// an expected error code, and last the expected result, left as {} where an error is expected.
// Refusals of structures and sparse values take another path, with records pushed on a Stack and
// the handler called directly. The last test compares printed text instead of values. The two
// constants here are shared inputs, and as they are const no test can alter them for another.
const Value row4 = M(1, 4, {1, 2, 3, 4});
// Each element spells its own position, the tens digit being the row and the units digit the
// column, so 23 is row 2, column 3. An expected result can thus be read as the list of positions
// picked, and a swapped row and column shows at once.
const Value m34 = M(3, 4, {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34});

// A positive count moves elements to the right and a negative one to the left. Rotation wraps
// modulo the number of columns, so on four columns 5 acts as 1 and -5 as -1. A shift fills instead
// of wrapping, and with a count past the width nothing of the row remains. Counts form a column:
// one for all rows, or one per row. One row with three counts also works and gives three rows.
TEST(Rows, RotateAndShift) {
    // In complex results the real parts come first as a block, then the imaginary parts. Rotating
    // (1+3i, 2+4i) by 1 therefore expects {2, 1, 4, 3}: both blocks rotate alike. With the complex
    // fill 9+5i, the real x gains imaginary parts of 0, which gives {9, 1, 5, 0}.
    check_all({
        {"rotater by 1", OPC_intr_rotater, {{row4}, {S(1)}}, 0, matrix(1, 4, {4, 1, 2, 3})},
        {"rotater by -1", OPC_intr_rotater, {{row4}, {S(-1)}}, 0, matrix(1, 4, {2, 3, 4, 1})},
        {"rotater by 5", OPC_intr_rotater, {{row4}, {S(5)}}, 0, matrix(1, 4, {4, 1, 2, 3})},
        {"rotater by -5", OPC_intr_rotater, {{row4}, {S(-5)}}, 0, matrix(1, 4, {2, 3, 4, 1})},
        {"rotater by 4", OPC_intr_rotater, {{row4}, {S(4)}}, 0, matrix(1, 4, {1, 2, 3, 4})},
        {"rotater by 1.9 truncates", OPC_intr_rotater, {{row4}, {S(1.9)}}, 0, matrix(1, 4, {4, 1, 2, 3})},
        {"one row, three counts", OPC_intr_rotater, {{row4}, {M(3, 1, {0, 1, 2})}}, 0,
         matrix(3, 4, {1, 2, 3, 4, 4, 1, 2, 3, 3, 4, 1, 2})},
        {"each row its count", OPC_intr_rotater, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {1, 0})}}, 0,
         matrix(2, 2, {2, 1, 3, 4})},
        {"complex rows", OPC_intr_rotater, {{Z(1, 2, {1, 2}, {3, 4})}, {S(1)}}, 0, matrix(1, 2, {2, 1, 4, 3}, true)},
        {"a scalar", OPC_intr_rotater, {{S(7)}, {S(3)}}, 0, matrix(1, 1, {7})},
        {"two counts for three rows", OPC_intr_rotater, {{M(3, 1, {1, 2, 3})}, {M(2, 1, {1, 1})}},
         ERR_NOT_CONFORMABLE, {}},
        {"counts in a row", OPC_intr_rotater, {{row4}, {M(1, 2, {1, 1})}}, ERR_NOT_CONFORMABLE, {}},
        {"rotater of a string", OPC_intr_rotater, {{Str("abcd")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"rotater of an array", OPC_intr_rotater, {{A({4}, {1, 2, 3, 4})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"rotater by a string", OPC_intr_rotater, {{row4}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"shiftr by 1 with 0", OPC_intr_shiftr, {{row4}, {S(1)}, {S(0)}}, 0, matrix(1, 4, {0, 1, 2, 3})},
        {"shiftr by -2", OPC_intr_shiftr, {{row4}, {S(-2)}, {S(0)}}, 0, matrix(1, 4, {3, 4, 0, 0})},
        {"shiftr by 7", OPC_intr_shiftr, {{row4}, {S(7)}, {S(0)}}, 0, matrix(1, 4, {0, 0, 0, 0})},
        {"shiftr by -7 with 9", OPC_intr_shiftr, {{row4}, {S(-7)}, {S(9)}}, 0, matrix(1, 4, {9, 9, 9, 9})},
        {"shiftr by a missing count fills the row", OPC_intr_shiftr, {{row4}, {S(MISSING)}, {S(5)}}, 0,
         matrix(1, 4, {5, 5, 5, 5})},
        {"each row its count and fill", OPC_intr_shiftr,
         {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(2, 1, {1, -1})}, {M(2, 1, {7, 8})}}, 0,
         matrix(2, 3, {7, 1, 2, 5, 6, 8})},
        {"a complex fill makes the result complex", OPC_intr_shiftr, {{M(1, 2, {1, 2})}, {S(1)}, {Z(1, 1, {9}, {5})}},
         0, matrix(1, 2, {9, 1, 5, 0}, true)},
        {"a fill of two rows for three", OPC_intr_shiftr, {{M(3, 1, {1, 2, 3})}, {S(1)}, {M(2, 1, {0, 0})}},
         ERR_NOT_CONFORMABLE, {}},
        {"shiftr of a string array", OPC_intr_shiftr, {{SA(1, 2, {"a", "b"})}, {S(1)}, {S(0)}},
         ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The diagonal has as many elements as the smaller dimension, so a 3x2 matrix takes two values: 7
// lands at offset 0 and 8 at offset 1*2+1 = 3 of the row-major data. The values may lie in a
// column or a row, and a single one is repeated. Any other number is refused instead of cut short,
// as three values for two places show.
TEST(Rows, Diagrv) {
    // Real and complex mix in both directions. Putting 5+6i into the real row (1, 2) widens x, and
    // the element left alone gets imaginary part 0: {5, 2, 6, 0}. Putting a real 5 over 1+2i must
    // also clear the old imaginary part, or the result would be 5+2i.
    check_all({
        {"3x2 zeros with (7; 8)", OPC_intr_diagrv, {{M(3, 2, {0, 0, 0, 0, 0, 0})}, {M(2, 1, {7, 8})}}, 0,
         matrix(3, 2, {7, 0, 0, 8, 0, 0})},
        {"a row of values", OPC_intr_diagrv, {{M(2, 2, {1, 2, 3, 4})}, {M(1, 2, {7, 8})}}, 0,
         matrix(2, 2, {7, 2, 3, 8})},
        {"one value for every diagonal element", OPC_intr_diagrv, {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}, 0,
         matrix(2, 2, {0, 2, 3, 0})},
        {"a complex value makes x complex", OPC_intr_diagrv, {{M(1, 2, {1, 2})}, {Z(1, 1, {5}, {6})}}, 0,
         matrix(1, 2, {5, 2, 6, 0}, true)},
        {"a real value into a complex x", OPC_intr_diagrv, {{Z(1, 1, {1}, {2})}, {S(5)}}, 0,
         matrix(1, 1, {5, 0}, true)},
        {"a scalar x", OPC_intr_diagrv, {{S(1)}, {S(5)}}, 0, matrix(1, 1, {5})},
        {"three values for two", OPC_intr_diagrv, {{M(3, 2, {0, 0, 0, 0, 0, 0})}, {M(3, 1, {1, 2, 3})}},
         ERR_NOT_CONFORMABLE, {}},
        {"a 2x2 of values", OPC_intr_diagrv, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 2, {1, 2, 3, 4})}},
         ERR_NOT_CONFORMABLE, {}},
        {"diagrv of a string", OPC_intr_diagrv, {{Str("ab")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"diagrv of an array", OPC_intr_diagrv, {{A({2, 2}, {1, 2, 3, 4})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Indices count from 1. In submat a lone 0 stands for all rows or all columns, but a 0 within a
// longer index vector is out of range. Subvec takes one column index per row, so (1, 4, 2) on the
// 3x4 matrix gives 11, 24 and 32 as a column, and it has no meaning for 0.
TEST(Rows, SubmatAndSubvec) {
    // The two built-ins differ at the edges, so their checks can't simply be merged. A missing
    // index makes submat return a missing scalar, while subvec reports it as out of range. Subvec
    // of a scalar ignores the value of a single index, so even 9 returns 3. Subvec also accepts a
    // string, returning its characters in a 1x1 matrix, where submat refuses one. Picking one
    // element with submat gives a scalar, not a 1x1 matrix.
    check_all({
        {"submat(x, 0, 2) is the second column", OPC_intr_submat, {{m34}, {S(0)}, {S(2)}}, 0,
         matrix(3, 1, {12, 22, 32})},
        {"submat(x, 2, 0) is the second row", OPC_intr_submat, {{m34}, {S(2)}, {S(0)}}, 0,
         matrix(1, 4, {21, 22, 23, 24})},
        {"rows and columns in any order", OPC_intr_submat, {{m34}, {M(2, 1, {3, 1})}, {M(1, 2, {4, 2})}}, 0,
         matrix(2, 2, {34, 32, 14, 12})},
        {"one element", OPC_intr_submat, {{m34}, {S(2)}, {S(3)}}, 0, scalar(23)},
        {"a missing row index", OPC_intr_submat, {{m34}, {S(MISSING)}, {S(2)}}, 0, scalar(MISSING)},
        {"a missing column index", OPC_intr_submat, {{m34}, {S(1)}, {M(1, 1, {MISSING})}}, 0, scalar(MISSING)},
        {"a row beyond x", OPC_intr_submat, {{m34}, {S(4)}, {S(1)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a negative index", OPC_intr_submat, {{m34}, {S(-1)}, {S(1)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a zero among indices", OPC_intr_submat, {{m34}, {M(2, 1, {1, 0})}, {S(1)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"submat of a string", OPC_intr_submat, {{Str("ab")}, {S(1)}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a string index", OPC_intr_submat, {{m34}, {Str("a")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"subvec picks one element per row", OPC_intr_subvec, {{m34}, {M(3, 1, {1, 4, 2})}}, 0,
         matrix(3, 1, {11, 24, 32})},
        {"subvec of complex", OPC_intr_subvec, {{Z(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8})}, {M(2, 1, {2, 1})}}, 0,
         matrix(2, 1, {2, 3, 6, 7}, true)},
        {"subvec of a scalar", OPC_intr_subvec, {{S(3)}, {S(9)}}, 0, scalar(3)},
        {"subvec of a scalar by 1x1", OPC_intr_subvec, {{S(3)}, {M(1, 1, {9})}}, 0, scalar(3)},
        {"subvec of a scalar by two", OPC_intr_subvec, {{S(3)}, {M(2, 1, {1, 1})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"subvec of a string", OPC_intr_subvec, {{Str("ab")}, {S(1)}}, 0, matrix(1, 1, {chars8("ab")})},
        {"an index 5", OPC_intr_subvec, {{m34}, {M(3, 1, {1, 5, 2})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"an index 0", OPC_intr_subvec, {{m34}, {M(3, 1, {1, 0, 2})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a missing index", OPC_intr_subvec, {{m34}, {M(3, 1, {1, MISSING, 2})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"two indices for three rows", OPC_intr_subvec, {{m34}, {M(2, 1, {1, 2})}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"indices in a row", OPC_intr_subvec, {{row4}, {M(1, 2, {1, 2})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"subvec of an array", OPC_intr_subvec, {{A({2}, {1, 2})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The two built-ins pick the same row and differ in shape: row 2 of a 3x4 comes back as 1x4 from
// getrow and as 4x1 from gettrrow, with the elements in the same order.
TEST(Rows, GetrowAndGettrrow) {
    // A row number given as a matrix is read from its first element and truncated, so {3.5, 1}
    // selects row 3. A scalar x counts as having one row: row 1 returns it as a scalar and row 2
    // is out of range. Unlike in submat, 0 does not mean all rows. A string x and a string row
    // number are refused with different error codes.
    check_all({
        {"getrow(x, 2) of 3x4", OPC_intr_getrow, {{m34}, {S(2)}}, 0, matrix(1, 4, {21, 22, 23, 24})},
        {"gettrrow(x, 2) of 3x4", OPC_intr_gettrrow, {{m34}, {S(2)}}, 0, matrix(4, 1, {21, 22, 23, 24})},
        {"the row number from a matrix", OPC_intr_getrow, {{m34}, {M(1, 2, {3.5, 1})}}, 0,
         matrix(1, 4, {31, 32, 33, 34})},
        {"gettrrow of a row", OPC_intr_gettrrow, {{row4}, {S(1)}}, 0, matrix(4, 1, {1, 2, 3, 4})},
        {"getrow of a row", OPC_intr_getrow, {{row4}, {S(1)}}, 0, matrix(1, 4, {1, 2, 3, 4})},
        {"complex", OPC_intr_getrow, {{Z(2, 1, {1, 2}, {3, 4})}, {S(2)}}, 0, matrix(1, 1, {2, 4}, true)},
        {"getrow of a scalar", OPC_intr_getrow, {{S(6)}, {S(1)}}, 0, scalar(6)},
        {"getrow(x, 4)", OPC_intr_getrow, {{m34}, {S(4)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"getrow(x, 0)", OPC_intr_getrow, {{m34}, {S(0)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"getrow(scalar, 2)", OPC_intr_getrow, {{S(6)}, {S(2)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"getrow of a string", OPC_intr_getrow, {{Str("ab")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"a string row number", OPC_intr_gettrrow, {{m34}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The first count removes rows from the top and the second from the bottom. At least one row has
// to remain: of five rows, 0 and 4 leave row 1, while 2 and 3 remove all five and are an error,
// not an empty result. A negative count on either side has its own error code.
TEST(Rows, Trim) {
    // Each value equals its row number, so the expected results name the rows that were kept.
    const Value m5 = M(5, 1, {1, 2, 3, 4, 5});
    // String arrays obey the same limits as matrices. Trimming the 4x2 array by 1 and 1 keeps rows
    // 2 and 3, including the empty text in the last place, which must stay an element of its own.
    // A scalar counts as one row, so 0 and 0 return it unchanged and 1 and 0 already trim too
    // much.
    check_all({
        {"5 rows by 1 and 2", OPC_intr_trim, {{m5}, {S(1)}, {S(2)}}, 0, matrix(2, 1, {2, 3})},
        {"trimr is trim", OPC_intr_trimr, {{m5}, {S(1)}, {S(2)}}, 0, matrix(2, 1, {2, 3})},
        {"from the end only", OPC_intr_trim, {{m5}, {S(0)}, {S(4)}}, 0, matrix(1, 1, {1})},
        {"from the start only", OPC_intr_trim, {{m5}, {S(4)}, {S(0)}}, 0, matrix(1, 1, {5})},
        {"by 0 and 0", OPC_intr_trim, {{m5}, {S(0)}, {S(0)}}, 0, matrix(5, 1, {1, 2, 3, 4, 5})},
        {"complex", OPC_intr_trim, {{Z(3, 1, {1, 2, 3}, {4, 5, 6})}, {S(1)}, {S(1)}}, 0, matrix(1, 1, {2, 5}, true)},
        {"by 2 and 3", OPC_intr_trim, {{m5}, {S(2)}, {S(3)}}, ERR_TRIM_TOO_MUCH, {}},
        {"by 0 and 5", OPC_intr_trim, {{m5}, {S(0)}, {S(5)}}, ERR_TRIM_TOO_MUCH, {}},
        {"by 5 and 0", OPC_intr_trim, {{m5}, {S(5)}, {S(0)}}, ERR_TRIM_TOO_MUCH, {}},
        {"by -1 and 0", OPC_intr_trim, {{m5}, {S(-1)}, {S(0)}}, ERR_NEGATIVE_TRIM, {}},
        {"by 0 and -1", OPC_intr_trimr, {{m5}, {S(0)}, {S(-1)}}, ERR_NEGATIVE_TRIM, {}},
        {"a scalar by 0 and 0", OPC_intr_trim, {{S(4)}, {S(0)}, {S(0)}}, 0, scalar(4)},
        {"a scalar by 1 and 0", OPC_intr_trim, {{S(4)}, {S(1)}, {S(0)}}, ERR_TRIM_TOO_MUCH, {}},
        {"a string array by 1 and 1", OPC_intr_trim, {{SA(4, 2, {"a", "b", "c", "dd", "e", "", "g", "h"})}, {S(1)}, {S(1)}},
         0, strings(2, 2, {"c", "dd", "e", ""})},
        {"a string array by 0 and 0", OPC_intr_trim, {{SA(2, 1, {"a", "b"})}, {S(0)}, {S(0)}}, 0,
         strings(2, 1, {"a", "b"})},
        {"a string array by too much", OPC_intr_trim, {{SA(2, 1, {"a", "b"})}, {S(1)}, {S(1)}}, ERR_TRIM_TOO_MUCH,
         {}},
        {"a string array by -1", OPC_intr_trim, {{SA(2, 1, {"a", "b"})}, {S(0)}, {S(-1)}}, ERR_NEGATIVE_TRIM, {}},
        {"trim of a string", OPC_intr_trim, {{Str("abc")}, {S(0)}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"trim of an array", OPC_intr_trim, {{A({2, 1}, {1, 2})}, {S(0)}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Structures and sparse values as the first argument of the built-ins that
// read it as doubles: records on the stack, as no program file holds them.
TEST(Rows, StructuresAndSparseValuesAreRefused) {
    // Static storage lets the lambda below name the array without capturing it, and keeps the
    // pointer in each record valid after the lambda has returned.
    static double payload[STRUCT_MEMBER_WORDS];  // never read
    // Builds a 1x1 record of the given type. The braces zero the fields that are not set here, so
    // no stray value reaches a handler.
    auto record = [](uint32_t type) {
        matdesc m{};
        // The data pointer leads to a static array, not to an allocated block, so the record
        // carries the borrowed state. Freeing that pointer would be undefined behaviour.
        m.flags = type | STATE_BITS_BORROWED;
        m.data = payload;
        m.words = STRUCT_MEMBER_WORDS;
        m.rows = m.cols = 1;
        return m;
    };
    // One handler to call, with what the loop needs to build its arguments. The name serves only
    // the failure message.
    struct Row {
        const char *name;
        stack_handler h;
        // Counts all arguments including the record under test, so the loop below adds args - 1
        // further ones.
        int args;
    };
    // Trim and trimr share the handler intr_trim, so their two entries run the same function under
    // different labels.
    const Row rows[] = {
        {"rotater", intr_rotater, 2}, {"shiftr", intr_shiftr, 3}, {"diagrv", intr_diagrv, 2},
        {"trim", intr_trim, 3},       {"trimr", intr_trim, 3},
    };
    // The casts give both list elements one type, without which the loop could not deduce the type
    // of the braced list. Two types and five handlers make ten calls.
    for (uint32_t type : {uint32_t(TYPE_STRUCT), uint32_t(TYPE_SPARSE)}) {
        for (const Row &row : rows) {
            // The expectation below is one line for all ten calls, so a failure could not be
            // placed without this label.
            SCOPED_TRACE(std::string(row.name) + (type == TYPE_STRUCT ? " of a structure" : " of a sparse matrix"));
            // Each call gets a new stack, so nothing left by one handler can be taken as an
            // argument by the next.
            Stack st;
            // The record goes first because it is the first argument, and the others follow in
            // order.
            st.push(record(type));
            // Real zeros are acceptable counts, fills and diagonal values for a 1x1 x, which
            // leaves the type of the first argument as the reason for refusal.
            for (int k = 1; k < row.args; ++k)
                st.push(scalar_record(0));
            // A handler called directly reports an error as the negated code, whereas the tables
            // above state the positive code.
            EXPECT_EQ(st.run(row.h), -ERR_TYPE_OR_MISSING_ARGS);
        }
    }
}

// Pins the layout of printed matrices. A result of one row is its fields and a newline, with no
// newline in front.
TEST(Rows, PrintedResults) {
    EXPECT_EQ(printed(OPC_intr_rotater, {{row4}, {S(1)}}), field(4) + field(1) + field(2) + field(3) + "\n");
    // Trimming the first of three rows leaves 2 and 3. With more than one row the text starts with
    // a newline, and each row then ends with its own.
    EXPECT_EQ(printed(OPC_intr_trim, {{M(3, 1, {1, 2, 3})}, {S(1)}, {S(0)}}), "\n" + field(2) + "\n" + field(3) + "\n");
}

}  // namespace
