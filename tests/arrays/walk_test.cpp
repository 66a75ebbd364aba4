// Index arithmetic and walking: singleindex, arrayindex, nextindex,
// previousindex, walkindex, and loops closed by loopnextindex.
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Orders of a 2x3x4 array as a column vector, 24 elements in all. The last index runs fastest: a
// step of the first index skips 3 * 4 = 12 elements and a step of the second skips 4, so (1,2,1)
// is 0 * 12 + 1 * 4 + 1 = 5.
const Value o234 = M(3, 1, {2, 3, 4});
const Value o23 = M(2, 1, {2, 3});
// Returned as a scalar, in place of an index vector, when a step would leave the array.
const double END = bits_to_double(error_value_bits(1));

// The two directions treat bad input differently. singleindex refuses an index above its order,
// while arrayindex refuses 25 of 24 but turns -3 into all ones, and with a single order hands back
// 99 though the order is 4.
TEST(ArrayWalk, SingleindexAndArrayindex) {
    check_all({
        {"(1,1,1) is 1", OPC_intr_singleindex, {{M(3, 1, {1, 1, 1})}, {o234}}, 0, scalar(1)},
        {"(2,3,4) is 24", OPC_intr_singleindex, {{M(3, 1, {2, 3, 4})}, {o234}}, 0, scalar(24)},
        {"(1,2,1) is 5", OPC_intr_singleindex, {{M(3, 1, {1, 2, 1})}, {o234}}, 0, scalar(5)},
        {"an index above its order", OPC_intr_singleindex, {{M(3, 1, {1, 4, 1})}, {o234}}, ERR_INDEX_OUT_OF_RANGE,
         {}},
        {"fewer orders than indices", OPC_intr_singleindex, {{M(3, 1, {1, 1, 1})}, {o23}}, ERR_ARGS_NOT_CONFORMABLE,
         {}},
        {"a scalar order for three indices", OPC_intr_singleindex, {{M(3, 1, {1, 1, 1})}, {S(2)}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a row of indices", OPC_intr_singleindex, {{M(1, 3, {1, 1, 1})}, {o234}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"a string index", OPC_intr_singleindex, {{Str("a")}, {o234}}, ERR_TYPE_MISMATCH, {}},
        {"24 is (2,3,4)", OPC_intr_arrayindex, {{S(24)}, {o234}}, 0, matrix(3, 1, {2, 3, 4})},
        {"5 is (1,2,1)", OPC_intr_arrayindex, {{S(5)}, {o234}}, 0, matrix(3, 1, {1, 2, 1})},
        {"1 is (1,1,1)", OPC_intr_arrayindex, {{S(1)}, {o234}}, 0, matrix(3, 1, {1, 1, 1})},
        {"13 is (2,1,1)", OPC_intr_arrayindex, {{S(13)}, {o234}}, 0, matrix(3, 1, {2, 1, 1})},
        {"25", OPC_intr_arrayindex, {{S(25)}, {o234}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"below 1 gives all ones", OPC_intr_arrayindex, {{S(-3)}, {o234}}, 0, matrix(3, 1, {1, 1, 1})},
        {"one order: the number itself", OPC_intr_arrayindex, {{S(99)}, {S(4)}}, 0, scalar(99)},
    });
    // singleindex and arrayindex are inverse over every element.
    for (double k = 1; k <= 24; ++k) {
        const Result r = call(std::vector<int>{OPC_intr_arrayindex}, {{S(k)}, {o234}});
        // An assertion, since the values of a failed call would make the way back meaningless.
        ASSERT_EQ(r.error, 0);
        const Result back = call(OPC_intr_singleindex, {{M(3, 1, r.values)}, {o234}});
        EXPECT_TRUE(bits_equal(back.values, {k}));
    }
}

// nextindex moves the last index first and carries: over orders (2,3), (1,3) resets its 3 to 1 and
// becomes (2,1), while (2,3) has nothing left to carry into and ends. previousindex borrows in the
// same way. walkindex moves one dimension alone, with the sign as direction, so (2,2) along 1 ends
// though (2,3) is still ahead.
TEST(ArrayWalk, StepFunctions) {
    // Dimensions of 0.5 and -0.5 are refused as zero, and so is a missing value. A scalar index
    // stays a scalar through nextindex but leaves walkindex as a 1x1 matrix.
    check_all({
        {"next of (1,3)", OPC_intr_nextindex, {{M(2, 1, {1, 3})}, {o23}}, 0, matrix(2, 1, {2, 1})},
        {"next of (2,3) ends", OPC_intr_nextindex, {{M(2, 1, {2, 3})}, {o23}}, 0, scalar(END)},
        {"next over the first two of three orders", OPC_intr_nextindex, {{M(2, 1, {1, 3})}, {o234}}, 0,
         matrix(2, 1, {2, 1})},
        {"next of (1,0) steps to (1,1)", OPC_intr_nextindex, {{M(2, 1, {1, 0})}, {o23}}, 0, matrix(2, 1, {1, 1})},
        {"next of a scalar", OPC_intr_nextindex, {{S(1)}, {S(2)}}, 0, scalar(2)},
        {"next with a missing entry ends", OPC_intr_nextindex, {{M(2, 1, {1, MISSING})}, {o23}}, 0, scalar(END)},
        {"next with an index above", OPC_intr_nextindex, {{M(2, 1, {3, 1})}, {o23}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"next with too few orders", OPC_intr_nextindex, {{M(3, 1, {1, 1, 1})}, {o23}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"previous of (2,1)", OPC_intr_previousindex, {{M(2, 1, {2, 1})}, {o23}}, 0, matrix(2, 1, {1, 3})},
        {"previous of (1,1) ends", OPC_intr_previousindex, {{M(2, 1, {1, 1})}, {o23}}, 0, scalar(END)},
        {"walk (1,2) along 2", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(2)}}, 0, matrix(2, 1, {1, 3})},
        {"walk (1,2) along -2", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(-2)}}, 0, matrix(2, 1, {1, 1})},
        {"walk (1,2) along 1", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(1)}}, 0, matrix(2, 1, {2, 2})},
        {"walk (2,2) along 1 ends", OPC_intr_walkindex, {{M(2, 1, {2, 2})}, {o23}, {S(1)}}, 0, scalar(END)},
        {"walk a scalar index: a 1x1 matrix", OPC_intr_walkindex, {{S(1)}, {S(3)}, {S(1)}}, 0, matrix(1, 1, {2})},
        {"walk along 3", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(3)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"walk along 0", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(0)}}, ERR_ARG_ZERO, {}},
        {"walk along 0.5", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(0.5)}}, ERR_ARG_ZERO, {}},
        {"walk along -0.5", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(-0.5)}}, ERR_ARG_ZERO, {}},
        {"walk along a missing value", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {S(MISSING)}}, ERR_ARG_ZERO,
         {}},
        {"walk along a 1x2", OPC_intr_walkindex, {{M(2, 1, {1, 2})}, {o23}, {M(1, 2, {1, 1})}}, ERR_NOT_SCALAR, {}},
    });
}

// `count = count + 1` then loopnextindex(x, o [, d]) back to the top.
struct LoopRun {
    int32_t status;
    double count;
    std::vector<double> x;
    std::string errors;
};
// Builds the loop as opcodes, runs it and reads the globals back. A null dim leaves the third
// operand out. The step sits at the bottom, so the body runs once before the operands are checked.
LoopRun run_loop(const Value &start, const Value &orders, const Value *dim) {
    exec_test::Captured hooks;
    mxb::Program p;
    const int64_t x = p.global("x", start), o = p.global("o", orders), count = p.scalar("count", 0);
    // -1 is a placeholder that is never pushed: the push below has the same null test.
    const int64_t d = dim != nullptr ? p.global("d", *dim) : -1;
    mxb::Code &c = p.main();
    mxb::Label top = c.label();
    c.bind(top);
    c.target_global(count);
    c.push_global(count);
    c.push_int(1);
    c.op(OPC_op_add);
    c.op(OPC_op_assign);
    // Operands go in the order x, o, d; x is given as a target because the step writes the new
    // index into it.
    c.target_global(x);
    c.push_global(o);
    if (dim != nullptr)
        c.push_global(d);
    c.loopnextindex(top);
    c.end_of_code();
    exec_test::Loaded run(p);
    LoopRun r;
    r.status = run.run();
    r.errors = hooks.error();
    const matdesc *g = run.global("count");
    r.count = g->scalar;
    const matdesc *xv = run.global("x");
    // A scalar keeps its number in the descriptor and a matrix keeps its elements at data, so the
    // type decides where to read.
    if (md_type(xv->flags) == TYPE_SCALAR)
        r.x = {xv->scalar};
    else
        r.x.assign(xv->data, xv->data + xv->words);
    return r;
}

TEST(ArrayWalk, LoopnextindexLoops) {
    const Value d2 = S(2), half = S(0.5), d3 = S(3);
    // Six passes for 2 * 3 elements. After the last one x is not left past the end but is back at
    // (1,1).
    const LoopRun all = run_loop(M(2, 1, {1, 1}), o23, nullptr);
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(all.count, 6.0);
    EXPECT_TRUE(bits_equal(all.x, {1, 1}));
    // Only the second index moves, from 1 to its order 3, hence three passes.
    const LoopRun along = run_loop(M(2, 1, {1, 1}), o23, &d2);
    EXPECT_EQ(along.status, 0) << along.errors;
    EXPECT_EQ(along.count, 3.0);
    EXPECT_TRUE(bits_equal(along.x, {1, 1}));
    // The orders are a 1x1 matrix since loopnextindex, unlike nextindex, refuses scalar orders.
    const LoopRun scalar_index = run_loop(S(1), M(1, 1, {4}), nullptr);
    EXPECT_EQ(scalar_index.count, 4.0);
    struct Bad {
        const char *name;
        Value start, orders;
        const Value *dim;
        int32_t error;
    };
    const Bad bad[] = {
        {"a dimension of 0.5", M(2, 1, {1, 1}), o23, &half, ERR_ARG_ZERO},
        {"a dimension of 3", M(2, 1, {1, 1}), o23, &d3, ERR_ARG_BEYOND_RANGE},
        {"scalar orders", M(2, 1, {1, 1}), S(3), nullptr, ERR_TYPE_MISMATCH},
        {"too few orders", M(3, 1, {1, 1, 1}), o23, nullptr, ERR_ARGS_NOT_CONFORMABLE},
        {"an index above its order", M(2, 1, {1, 4}), o23, nullptr, ERR_INDEX_OUT_OF_RANGE},
        {"a row variable", M(1, 2, {1, 1}), o23, nullptr, ERR_NOT_COLUMN_VECTOR},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        const LoopRun r = run_loop(b.start, b.orders, b.dim);
        EXPECT_NE(r.status, 0);
        // The one pass made before the step found the error.
        EXPECT_EQ(r.count, 1.0);
        EXPECT_EQ(reported_error(r.errors), b.error) << r.errors;
        // A failed step leaves the variable as it was.
        std::vector<double> want(b.start.payload.size() / 8);
        // payload holds raw bytes, eight to a double, so they are copied into doubles for the
        // comparison.
        std::memcpy(want.data(), b.start.payload.data(), b.start.payload.size());
        EXPECT_TRUE(bits_equal(r.x, want));
    }
}

}  // namespace
