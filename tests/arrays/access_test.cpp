// Elements and slices of arrays: getarray, getmatrix, getscalar3d,
// getscalar4d, getmatrix4d, putarray, and the setarray statement on
// globals and locals.
#include <numeric>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Both ends are included, so seq(13, 24) has 12 values; with from above to the result is empty.
std::vector<double> seq(double from, double to) {
    std::vector<double> v;
    for (double x = from; x <= to; x += 1.0)
        v.push_back(x);
    return v;
}

// The last index runs fastest: element (i, j, k) has the value (i - 1) * 12 + (j - 1) * 4 + k.
// Expected slices can be worked out from this, for example (2, 3, 4) = 12 + 8 + 4 = 24.
const Value a234 = A({2, 3, 4}, seq(1, 24));

// The indices fix the leading dimensions and the result is what remains. getarray returns that
// rest with any number of dimensions, while getmatrix has to fit it into a matrix and fails when
// too many are left.
TEST(ArrayAccess, GetarrayAndGetmatrix) {
    const Value a5 = A({2, 1, 1, 2, 2}, seq(1, 8));
    // Real parts come first and imaginary parts after them, so element (2, 1) is the pair 3 and 7,
    // and row 1 is expected as 1, 2, 5, 6.
    const Value c22 = A({2, 2}, {1, 2, 3, 4}, {5, 6, 7, 8});
    // Index 2 skips 12 elements and yields 13 to 24; (2, 3) skips 12 + 8 and yields 21 to 24. A
    // fraction is not cut off before the position is worked out: 1.5 as first index adds 0.5 * 12
    // = 6, so the result is 7 and not 1. A 1x5 row takes its single index as an element and gives
    // a scalar, while a 5x1 column gives an array of one dimension.
    check_all({
        {"getarray, one index: the 3x4 slice", OPC_intr_getarray, {{a234}, {S(2)}}, 0, array({3, 4}, seq(13, 24))},
        {"getmatrix, one index", OPC_intr_getmatrix, {{a234}, {S(2)}}, 0, matrix(3, 4, seq(13, 24))},
        {"getmatrix, two indices: a 1x4 row", OPC_intr_getmatrix, {{a234}, {M(2, 1, {2, 3})}}, 0,
         matrix(1, 4, seq(21, 24))},
        {"getarray, two indices: order 4", OPC_intr_getarray, {{a234}, {M(2, 1, {2, 3})}}, 0, array({4}, seq(21, 24))},
        {"getarray, three indices", OPC_intr_getarray, {{a234}, {M(3, 1, {1, 2, 1})}}, 0, scalar(5)},
        {"getmatrix, three indices", OPC_intr_getmatrix, {{a234}, {M(3, 1, {2, 3, 4})}}, 0, scalar(24)},
        {"fractional indices within range", OPC_intr_getmatrix, {{a234}, {M(3, 1, {1.5, 1, 1})}}, 0, scalar(7)},
        {"getmatrix, one index of five dimensions", OPC_intr_getmatrix, {{a5}, {S(1)}}, ERR_RESULT_DIMS, {}},
        {"getarray, one index of five dimensions", OPC_intr_getarray, {{a5}, {S(2)}}, 0,
         array({1, 1, 2, 2}, seq(5, 8))},
        {"four indices of three dimensions", OPC_intr_getarray, {{a234}, {M(4, 1, {1, 1, 1, 1})}},
         ERR_LOCATOR_TOO_MANY, {}},
        {"index 0", OPC_intr_getarray, {{a234}, {S(0)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"index o + 1", OPC_intr_getmatrix, {{a234}, {M(2, 1, {1, 4})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a missing index", OPC_intr_getarray, {{a234}, {S(MISSING)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a row of indices", OPC_intr_getarray, {{a234}, {M(1, 2, {1, 1})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"a string index", OPC_intr_getarray, {{a234}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a scalar x", OPC_intr_getarray, {{S(1)}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a string x", OPC_intr_getmatrix, {{Str("ab")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"getarray of a 1x5 row, index 3", OPC_intr_getarray, {{M(1, 5, seq(1, 5))}, {S(3)}}, 0, scalar(3)},
        {"getarray of a 5x1 column, index 3", OPC_intr_getarray, {{M(5, 1, seq(1, 5))}, {S(3)}}, 0,
         array({1}, {3})},
        {"getmatrix of a matrix, a row", OPC_intr_getmatrix, {{M(2, 2, {1, 2, 3, 4})}, {S(2)}}, 0,
         matrix(1, 2, {3, 4})},
        {"getmatrix of a matrix, an element", OPC_intr_getmatrix, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {2, 1})}}, 0,
         scalar(3)},
        {"a complex element from getmatrix", OPC_intr_getmatrix, {{c22}, {M(2, 1, {2, 1})}}, 0,
         matrix(1, 1, {3, 7}, true)},
        {"a complex element from getarray", OPC_intr_getarray, {{c22}, {M(2, 1, {2, 1})}}, 0,
         array({1}, {3, 7}, true)},
        {"a complex row from getmatrix", OPC_intr_getmatrix, {{c22}, {S(1)}}, 0, matrix(1, 2, {1, 2, 5, 6}, true)},
    });
}

TEST(ArrayAccess, FixedDimensionForms) {
    // In this array (2, 1, 2, 3) is 12 + 0 + 3 + 3 = 18, and the matrix at (2, 2) starts after 12
    // + 6 = 18 elements, so it holds 19 to 24.
    const Value a4 = A({2, 2, 2, 3}, seq(1, 24));
    const Value c3 = A({1, 2, 1}, {1, 2}, {3, 4});
    // These forms demand the exact number of dimensions: three for getscalar3d, four for
    // getmatrix4d. Indices are separate operands, and from a matrix operand the first element
    // counts, so {1, 9} means 1.
    check_all({
        {"getscalar3d", OPC_intr_getscalar3d, {{a234}, {S(2)}, {S(3)}, {S(4)}}, 0, scalar(24)},
        {"getscalar3d takes a matrix's first element", OPC_intr_getscalar3d,
         {{a234}, {M(1, 2, {1, 9})}, {S(2)}, {S(1)}}, 0, scalar(5)},
        {"getscalar3d of a complex array", OPC_intr_getscalar3d, {{c3}, {S(1)}, {S(2)}, {S(1)}}, 0,
         matrix(1, 1, {2, 4}, true)},
        {"getscalar3d of four dimensions", OPC_intr_getscalar3d, {{a4}, {S(1)}, {S(1)}, {S(1)}}, ERR_ARG_DIMS, {}},
        {"getscalar3d index beyond", OPC_intr_getscalar3d, {{a234}, {S(3)}, {S(1)}, {S(1)}}, ERR_INDEX_OUT_OF_RANGE,
         {}},
        {"getscalar3d of a matrix", OPC_intr_getscalar3d, {{M(1, 1, {1})}, {S(1)}, {S(1)}, {S(1)}},
         ERR_TYPE_OR_MISSING_ARGS, {}},
        {"getscalar3d string index", OPC_intr_getscalar3d, {{a234}, {S(1)}, {S(1)}, {Str("a")}},
         ERR_TYPE_OR_MISSING_ARGS, {}},
        {"getscalar4d", OPC_intr_getscalar4d, {{a4}, {S(2)}, {S(1)}, {S(2)}, {S(3)}}, 0, scalar(18)},
        {"getmatrix4d", OPC_intr_getmatrix4d, {{a4}, {S(2)}, {S(2)}}, 0, matrix(2, 3, seq(19, 24))},
        {"getmatrix4d of three dimensions", OPC_intr_getmatrix4d, {{a234}, {S(1)}, {S(1)}}, ERR_ARG_DIMS, {}},
        {"getmatrix4d index 0", OPC_intr_getmatrix4d, {{a4}, {S(0)}, {S(1)}}, ERR_INDEX_OUT_OF_RANGE, {}},
    });
}

TEST(ArrayAccess, Putarray) {
    // The whole array as expected after a write to slice 2: positions 12 to 23, counted from 0,
    // become 112 to 123 and the first slice keeps 1 to 12.
    std::vector<double> slice2 = seq(1, 24);
    for (int k = 12; k < 24; ++k)
        slice2[size_t(k)] = 100 + k;
    std::vector<double> put_vals;
    for (int k = 12; k < 24; ++k)
        put_vals.push_back(100 + k);
    // A complex 1x1 into a real array: zero imaginary parts elsewhere.
    std::vector<double> widened = seq(1, 24);
    // Element (2, 3, 4) is the last of 24, at 23 counted from 0. Its imaginary part lies 24
    // further on, at 47, behind the real parts.
    widened[23] = 9;
    widened.resize(48, 0.0);
    widened[47] = -1;
    // The imaginary parts are all zero but present, which makes this a complex target with the
    // same values as a234.
    const Value c234 = A({2, 3, 4}, seq(1, 24), std::vector<double>(24, 0.0));
    // The value must have the shape that the indices leave open, and an equal count is not enough:
    // a 4x3 matrix and a 2x3x2 array both hold 12 elements like the 3x4 slice and are still
    // refused. A leading dimension of 1 is accepted for a real target but not for a complex one. A
    // scalar does not fill a slice; it needs an index for each dimension.
    check_all({
        {"a 3x4 matrix into slice 2", OPC_intr_putarray, {{a234}, {S(2)}, {M(3, 4, put_vals)}}, 0,
         array({2, 3, 4}, slice2)},
        {"a 1x3x4 array into slice 2", OPC_intr_putarray, {{a234}, {S(2)}, {A({1, 3, 4}, put_vals)}}, 0,
         array({2, 3, 4}, slice2)},
        {"a 3x4 array into slice 2", OPC_intr_putarray, {{a234}, {S(2)}, {A({3, 4}, put_vals)}}, 0,
         array({2, 3, 4}, slice2)},
        {"a 1x3x4 array into a complex target", OPC_intr_putarray, {{c234}, {S(2)}, {A({1, 3, 4}, put_vals)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a 2x3x4 array with leading order 2", OPC_intr_putarray, {{a234}, {S(2)}, {A({2, 3, 2}, seq(1, 12))}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a complex 1x1 widens", OPC_intr_putarray, {{a234}, {M(3, 1, {2, 3, 4})}, {Z(1, 1, {9}, {-1})}}, 0,
         array({2, 3, 4}, widened, true)},
        {"a 4x3 matrix does not fit", OPC_intr_putarray, {{a234}, {S(1)}, {M(4, 3, put_vals)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a row into the last dimension", OPC_intr_putarray, {{a234}, {M(2, 1, {1, 1})}, {M(1, 4, {0, 0, 0, 0})}},
         0, array({2, 3, 4}, [] {
             // Indices (1, 1) leave the last dimension open, and those are the first four
             // elements.
             std::vector<double> v = seq(1, 24);
             std::fill(v.begin(), v.begin() + 4, 0.0);
             return v;
         }())},
        {"a scalar needs every index", OPC_intr_putarray, {{a234}, {S(1)}, {S(0)}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a scalar at an index beyond", OPC_intr_putarray, {{a234}, {M(3, 1, {1, 1, 5})}, {S(0)}},
         ERR_INDEX_OUT_OF_RANGE, {}},
        {"a matrix target becomes an array", OPC_intr_putarray, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {2, 2})}, {S(9)}},
         0, array({2, 2}, {1, 2, 3, 9})},
        {"a string value", OPC_intr_putarray, {{a234}, {S(1)}, {Str("abc")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a scalar target", OPC_intr_putarray, {{S(1)}, {S(1)}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// setarray(x, index, value) as a statement: the three operands and the
// statement's opcode.
void emit_setarray(mxb::Code &c, bool global, int64_t var, double index, double value) {
    // Just the target differs between the two kinds of variable; index and value follow it in the
    // same order, as the statement's opcode expects them.
    if (global)
        c.target_global(var, 17);
    else
        c.target_local(var, 18);
    c.push_real(index);
    c.push_real(value);
    c.op(OPC_stmt_setarray);
}

TEST(ArrayAccess, SetarrayOnAGlobalKeepsItsBlock) {
    mxb::Program p;
    const int64_t x = p.global("x", A({3, 1, 1}, {1, 2, 3}));
    mxb::Code &c = p.main();
    // With orders 3, 1, 1 a single index leaves a 1x1 rest, so a scalar fits. The block starts
    // with the three orders, so elements 2 and 3 are its words 4 and 5, counted from 0.
    emit_setarray(c, true, x, 2, 7);
    emit_setarray(c, true, x, 3, 8);
    c.end_of_code();
    exec_test::Loaded run(p);
    ASSERT_EQ(run.load_status, 0);
    // Taken after loading and before the run: both statements must write into this very block and
    // not put a new one in its place.
    const double *before = run.global("x")->data;
    ASSERT_EQ(run.run(), 0);
    const matdesc *g = run.global("x");
    EXPECT_EQ(g->data, before) << "the global's block was replaced";
    EXPECT_TRUE(bits_equal(std::vector<double>(g->data, g->data + 6), {3, 1, 1, 1, 7, 8}));
}

TEST(ArrayAccess, SetarrayErrorsLeaveTheVariable) {
    struct Row {
        const char *name;
        Value x;
        double index, value;
        int32_t error;
    };
    // In the 3x2 array one index leaves a row of two elements, which a scalar does not fit. In the
    // second row the shape fits, but the index passes the first dimension's 3.
    const Row rows[] = {
        {"a 3x2 array needs two indices", A({3, 2}, seq(1, 6)), 2, 7, ERR_ARGS_NOT_CONFORMABLE},
        {"an index beyond", A({3, 1, 1}, {1, 2, 3}), 4, 7, ERR_INDEX_OUT_OF_RANGE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        exec_test::Captured hooks;
        mxb::Program p;
        const int64_t x = p.global("x", r.x);
        emit_setarray(p.main(), true, x, r.index, r.value);
        p.main().end_of_code();
        exec_test::Loaded run(p);
        EXPECT_NE(run.run(), 0);
        EXPECT_EQ(reported_error(hooks.error()), r.error) << hooks.error();
        // The whole block is compared, orders as well as elements, with the payload that the
        // program was built from.
        EXPECT_TRUE(exec_test::words_of(std::vector<double>(run.global("x")->data,
                                                            run.global("x")->data + run.global("x")->words)) ==
                    exec_test::words_of([&] {
                        std::vector<double> w(r.x.payload.size() / 8);
                        std::memcpy(w.data(), r.x.payload.data(), r.x.payload.size());
                        return w;
                    }()));
    }
}

// A procedure with a local t = g (borrowing g's block), two setarray
// statements on t, returning t: the local is copied before its first write,
// so g keeps its values and t comes back with both changes. A global
// matrix under setarray becomes a 2-dimensional array.
TEST(ArrayAccess, SetarrayOnALocalCopiesAndAMatrixBecomesAnArray) {
    mxb::Program p;
    const int64_t g = p.global("g", A({3}, {1, 2, 3}));
    const int64_t m = p.global("m", M(2, 1, {5, 6}));
    const int64_t y = p.uninitialised("y");
    // The symbol is declared first and gets its body from define() below, once the code in f is
    // complete.
    const int64_t proc = p.declare("f");
    mxb::Procedure f;
    f.locals = {mxb::Var{"t"}};
    mxb::Code &b = f.code;
    b.target_local(1);
    b.push_global(g, 17);
    b.op("=");
    // The first write must give t a block of its own; the second then has to go into that copy and
    // keep the 10.
    emit_setarray(b, false, 1, 1, 10);
    emit_setarray(b, false, 1, 3, 30);
    b.push_local(1);
    b.retp();
    p.define(proc, mxb::Value::procedure_value(TYPE_PROC, 0, 1, f));
    mxb::Code &c = p.main();
    c.frame_proc(proc);
    c.call_proc();
    // The call leaves its result behind, so the target is named after it and pop stores the result
    // there. For the assignment in the procedure the target comes before the value.
    c.target_global(y);
    c.op("pop");
    // Index (2, 1) of the 2x1 matrix is its second element, so 6 becomes 9.
    c.target_global(m, 6);
    c.push_global(p.global("i", M(2, 1, {2, 1})), 6);
    c.push_real(9);
    c.op(OPC_stmt_setarray);
    c.end_of_code();
    exec_test::Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    const matdesc *gv = run.global("g"), *yv = run.global("y"), *mv = run.global("m");
    // The first word is the order, 3, and the elements follow. Had t written into the borrowed
    // block, 10 and 30 would show up here.
    EXPECT_TRUE(bits_equal(std::vector<double>(gv->data, gv->data + 4), {3, 1, 2, 3}));
    ASSERT_EQ(md_type(yv->flags), uint32_t(TYPE_ARRAY));
    EXPECT_TRUE(bits_equal(std::vector<double>(yv->data, yv->data + 4), {3, 10, 2, 30}));
    ASSERT_EQ(md_type(mv->flags), uint32_t(TYPE_ARRAY));
    EXPECT_EQ(mv->rows, 2);
    // As an array the block also holds its two orders, so the matrix's two words have grown to
    // four: 2, 1 and then 5, 9.
    EXPECT_TRUE(bits_equal(std::vector<double>(mv->data, mv->data + mv->words), {2, 1, 5, 9}));
    EXPECT_EQ(run.kind("m"), TYPE_ARRAY);
}

}  // namespace
