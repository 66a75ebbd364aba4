// unique, union, uniqindx, keymatchmc and subscat through programs; the two
// results of keymatchmc from a direct call.
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// This NaN differs in its bits from MISSING and sorts before it, yet the set built-ins put both in
// one group, so cases holding the two show which one stands for the group.
const double NAN00 = bits_to_double(NEG_QNAN_BITS);

// The input runs twice, with the argument's temporary flag off and on, and both must give the same
// three rows: one NaN-class element for MISSING and NAN00, then 1 and 3.
TEST(Sets, UniqueKeepsOneNanClassElementFirst) {
    for (bool temporary : {false, true}) {
        const Result r = call(OPC_intr_unique, {{M(6, 1, {3, 1, 3, MISSING, NAN00, 1}), temporary}, {S(1)}});
        ASSERT_EQ(r.error, 0) << r.errors;
        // The row count has to be asserted, not just expected, because the checks below index
        // three values.
        ASSERT_EQ(r.rows, 3);
        ASSERT_EQ(r.cols, 1);
        EXPECT_TRUE(is_missing_value(r.values[0]));
        EXPECT_EQ(r.values[1], 1.0);
        EXPECT_EQ(r.values[2], 3.0);
    }
}

// Flag 1 compares as numbers and flag 0 as characters in byte order. The result is a sorted column
// whatever the shape of x, so a 2x2 of 4, 2, 2, 4 gives 2, 4. A 1x1 matrix comes back as a scalar,
// unlike in union and uniqindx, which keep it a 1x1 matrix.
TEST(Sets, Unique) {
    check_all({
        {"a 2x2 becomes a column", OPC_intr_unique, {{M(2, 2, {4, 2, 2, 4})}, {S(1)}}, 0, matrix(2, 1, {2, 4})},
        {"a 1x1 matrix becomes a scalar", OPC_intr_unique, {{M(1, 1, {5})}, {S(1)}}, 0, scalar(5)},
        {"a scalar is returned", OPC_intr_unique, {{S(5)}, {S(1)}}, 0, scalar(5)},
        {"characters in byte order", OPC_intr_unique, {{M(3, 1, {chars8("b"), chars8("a"), chars8("b")})}, {S(0)}},
         0, matrix(2, 1, {chars8("a"), chars8("b")})},
        {"infinities are numbers", OPC_intr_unique, {{M(3, 1, {INF, -INF, INF})}, {S(1)}}, 0,
         matrix(2, 1, {-INF, INF})},
        {"complex beyond the tolerance", OPC_intr_unique, {{Z(2, 1, {1, 2}, {1, 0})}, {S(1)}},
         ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"a string flag", OPC_intr_unique, {{M(2, 1, {1, 2})}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a string array", OPC_intr_unique, {{SA(2, 1, {"a", "b"})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// uniqindx reports the position of the first item of each run after an index sort that is not
// stable. For 30, 10, 30, 20 the sorted positions are 2, 4, 3, 1, so the value 30 is represented
// by position 3 rather than 1.
TEST(Sets, UnionAndUniqindx) {
    check_all({
        {"3, 1 with 1, 2", OPC_intr_union, {{M(2, 1, {3, 1})}, {M(2, 1, {1, 2})}, {S(1)}}, 0,
         matrix(3, 1, {1, 2, 3})},
        {"scalars", OPC_intr_union, {{S(2)}, {S(2)}, {S(1)}}, 0, matrix(1, 1, {2})},
        {"characters", OPC_intr_union, {{M(1, 1, {chars8("b")})}, {M(2, 1, {chars8("a"), chars8("b")})}, {S(0)}}, 0,
         matrix(2, 1, {chars8("a"), chars8("b")})},
        {"a 2x2", OPC_intr_union, {{M(2, 2, {1, 2, 3, 4})}, {S(1)}, {S(1)}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"b a 2x2", OPC_intr_union, {{S(1)}, {M(2, 2, {1, 2, 3, 4})}, {S(1)}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"a string flag", OPC_intr_union, {{S(1)}, {S(1)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"uniqindx of 30, 10, 30, 20", OPC_intr_uniqindx, {{M(1, 4, {30, 10, 30, 20})}, {S(1)}}, 0,
         matrix(3, 1, {2, 4, 3})},
        {"uniqindx of a scalar", OPC_intr_uniqindx, {{S(4)}, {S(1)}}, 0, scalar(1)},
        {"uniqindx of one element", OPC_intr_uniqindx, {{M(1, 1, {4})}, {S(1)}}, 0, matrix(1, 1, {1})},
        {"uniqindx with flag 0.5 is byte order", OPC_intr_uniqindx,
         {{M(3, 1, {chars8("b"), chars8("a"), chars8("b")})}, {S(0.5)}}, 0, matrix(2, 1, {2, 3})},
        {"uniqindx of NaN classes", OPC_intr_uniqindx, {{M(3, 1, {MISSING, 2, NAN00})}, {S(1)}}, 0,
         matrix(2, 1, {3, 2})},
    });
}

// With several ascending break points an element takes the substitute of the first one it does not
// exceed, and stays as it is above the last: with 5, 10 and 1, 2, the values 0, 5, 10, 15 become
// 1, 1, 2, 15. A single break point replaces equal elements only, so 4 and 6 stay beside 5. A
// missing break point matches both MISSING and NAN00.
TEST(Sets, Subscat) {
    check_all({
        {"two break points", OPC_intr_subscat, {{M(4, 1, {0, 5, 10, 15})}, {M(2, 1, {5, 10})}, {M(2, 1, {1, 2})}}, 0,
         matrix(4, 1, {1, 1, 2, 15})},
        {"one break point", OPC_intr_subscat, {{M(3, 1, {4, 5, 6})}, {S(5)}, {S(99)}}, 0, matrix(3, 1, {4, 99, 6})},
        {"a missing break point", OPC_intr_subscat, {{M(3, 1, {MISSING, 5, NAN00})}, {S(MISSING)}, {S(0)}}, 0,
         matrix(3, 1, {0, 5, 0})},
        {"missing first, then numbers", OPC_intr_subscat,
         {{M(5, 1, {MISSING, 3, 5, 7, 11})}, {M(3, 1, {MISSING, 5, 10})}, {M(3, 1, {0, 1, 2})}}, 0,
         matrix(5, 1, {0, 1, 1, 2, 11})},
        {"eight break points by bisection", OPC_intr_subscat,
         {{M(5, 1, {0.5, 1, 4.5, 8, 9})}, {M(8, 1, {1, 2, 3, 4, 5, 6, 7, 8})}, {M(8, 1, {10, 20, 30, 40, 50, 60, 70, 80})}},
         0, matrix(5, 1, {10, 10, 50, 80, 9})},
        {"break points and substitutes of different lengths", OPC_intr_subscat,
         {{M(2, 1, {1, 2})}, {M(2, 1, {1, 2})}, {M(3, 1, {1, 2, 3})}}, ERR_NOT_CONFORMABLE, {}},
        {"a row x", OPC_intr_subscat, {{M(1, 2, {1, 2})}, {S(1)}, {S(1)}}, ERR_NOT_CONFORMABLE, {}},
        {"a string", OPC_intr_subscat, {{Str("a")}, {S(1)}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// keymatchmc leaves two results; a direct call reads both.
struct KeyCase {
    const char *name;
    std::vector<double> a, b;
    // Zero stands for the case of unequal widths, where a gets 2 columns and b gets 3.
    int64_t cols;
    std::vector<double> types;
    // Either the number of results left, 2 on success, or the error code negated.
    int32_t result;
    // Row numbers counted from 1, paired by place. A single MISSING in each means no key matched.
    std::vector<double> rows_a, rows_b;
};

matdesc column_record(const std::vector<double> &v, int64_t cols) {
    matdesc m{};
    double *block = bi_alloc(v.size());
    std::copy(v.begin(), v.end(), block);
    // The row count is the size divided by cols, so the size must be a multiple of it. Values lie
    // row by row: 1, 1, 1, 2 with 2 columns gives the rows (1, 1) and (1, 2).
    bi_put_block(&m, TYPE_MATRIX, block, v.size(), int64_t(v.size()) / cols, cols);
    return m;
}

TEST(Sets, Keymatchmc) {
    // In the first case the two 2s of a pair with the two 2s of b in turn, not in all four
    // combinations, which gives rows 2, 3 against 1, 2, and then 5 pairs row 4 with row 4.
    const KeyCase cases[] = {
        {"duplicates pair one by one", {1, 2, 2, 5}, {2, 2, 3, 5}, 1, {1}, 2, {2, 3, 4}, {1, 2, 4}},
        {"no common key", {1, 2}, {3, 4}, 1, {1}, 2, {MISSING}, {MISSING}},
        {"a missing key equals anything", {1, MISSING}, {7}, 1, {1}, 2, {2}, {1}},
        {"character keys", {chars8("a"), chars8("c")}, {chars8("b"), chars8("c")}, 1, {0}, 2, {2}, {2}},
        {"two columns", {1, 1, 1, 2}, {1, 2}, 2, {1, 1}, 2, {2}, {1}},
        {"two and three columns", {1, 2}, {1, 2, 3}, 0, {1}, -ERR_KEY_SIZES, {}, {}},
        {"three key types for two columns", {1, 2}, {1, 2}, 2, {1, 1, 1}, -ERR_ARGS_NOT_CONFORMABLE, {}, {}},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        s.push(column_record(c.a, c.cols ? c.cols : 2));
        s.push(column_record(c.b, c.cols ? c.cols : 3));
        s.push(column_record(c.types, 1));
        const int32_t r = s.run(intr_keymatchmc);
        ASSERT_EQ(r, c.result);
        // A failed call is finished once its code matches, as there are no results to read.
        if (r < 0)
            continue;
        const matdesc &ra = s.at(1), &rb = s.at(2);
        // The comparison is by bits because the expected MISSING is a NaN, which == would find
        // unequal even to itself.
        EXPECT_TRUE(bits_equal(std::vector<double>(ra.data, ra.data + ra.rows), c.rows_a));
        EXPECT_TRUE(bits_equal(std::vector<double>(rb.data, rb.data + rb.rows), c.rows_b));
        EXPECT_EQ(ra.cols, 1);
    }
}

}  // namespace
