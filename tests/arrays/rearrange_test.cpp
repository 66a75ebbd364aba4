// atranspose, areshape, aconcat and the append operator `||`.
#include <cmath>

#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

// Both ends are included, so seq(1, 24) has 24 elements; a start above the end gives an empty
// vector. Whole numbers of this size add exactly, so the last step is not lost to rounding.
std::vector<double> seq(double from, double to) {
    std::vector<double> v;
    for (double x = from; x <= to; x += 1.0)
        v.push_back(x);
    return v;
}

TEST(ArrayRearrange, Atranspose) {
    // Permutation (3,1,2) of a 2x3x4 array: element (l,i,j) of the result is
    // element (i,j,l) of the argument.
    std::vector<double> want;
    // The loops run in the result's storage order, last index fastest, and compute the argument's
    // offset from i, j and l. For l = 1, i = 0, j = 2 the offset is (0 * 3 + 2) * 4 + 1 = 9, and
    // since the argument counts from 1, the element is 10.
    for (int l = 0; l < 4; ++l)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                want.push_back(double((i * 3 + j) * 4 + l + 1));
    std::vector<double> want_im(want);
    for (double &v : want_im)
        v = -v;
    // The imaginary parts follow the real ones as a second block with the same permutation. They
    // are negated so that a mix-up of the two blocks cannot go unnoticed.
    std::vector<double> both = want;
    both.insert(both.end(), want_im.begin(), want_im.end());
    const Value a = A({2, 3, 4}, seq(1, 24));
    std::vector<double> neg = seq(1, 24);
    // Negating the argument's elements gives the imaginary part that want_im expects after the
    // permutation.
    for (double &v : neg)
        v = -v;
    // Forty dimensions: past the few elements a sort orders by insertion.
    // NaNs among them leave `<` no order to sort by.
    const std::vector<int64_t> ones(40, 1);
    const std::vector<double> orders(40, 1.0);
    std::vector<double> reversed, holed;
    for (int k = 40; k >= 1; --k)
        reversed.push_back(double(k));
    // Each hole replaces one entry of an otherwise valid permutation, and they lie far apart, so
    // the refusal cannot depend on a NaN being first, last or next to another.
    holed = reversed;
    holed[3] = std::nan("");
    holed[17] = MISSING;
    holed[31] = bits_to_double(0x7FF0000000000001ull);  // outside the NaN class
    // A permutation must name each dimension once. A repeat such as (1,1,2), a 0 and a NaN are all
    // index errors, while a wrong number of entries is a conformability error, and a scalar is
    // refused by type even for a one-dimensional array.
    check_all({
        {"forty dimensions reversed", OPC_intr_atranspose, {{A(ones, {7})}, {M(40, 1, reversed)}}, 0,
         array(orders, {7})},
        {"NaNs among forty", OPC_intr_atranspose, {{A(ones, {7})}, {M(40, 1, holed)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"(3,1,2)", OPC_intr_atranspose, {{a}, {M(3, 1, {3, 1, 2})}}, 0, array({4, 2, 3}, want)},
        {"a complex array", OPC_intr_atranspose, {{A({2, 3, 4}, seq(1, 24), neg)}, {M(3, 1, {3, 1, 2})}}, 0,
         array({4, 2, 3}, both, true)},
        {"(2,1) is the matrix transpose", OPC_intr_atranspose, {{A({2, 3}, seq(1, 6))}, {M(2, 1, {2, 1})}}, 0,
         array({3, 2}, {1, 4, 2, 5, 3, 6})},
        {"(1,1,2)", OPC_intr_atranspose, {{a}, {M(3, 1, {1, 1, 2})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"(0,1,2)", OPC_intr_atranspose, {{a}, {M(3, 1, {0, 1, 2})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"(1,2,NaN)", OPC_intr_atranspose, {{a}, {M(3, 1, {1, 2, MISSING})}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"two entries on three dimensions", OPC_intr_atranspose, {{a}, {M(2, 1, {1, 2})}}, ERR_ARGS_NOT_CONFORMABLE,
         {}},
        {"a matrix argument", OPC_intr_atranspose, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {2, 1})}}, ERR_TYPE_MISMATCH, {}},
        {"a scalar permutation", OPC_intr_atranspose, {{A({2}, {1, 2})}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
}

TEST(ArrayRearrange, Areshape) {
    const Value m23 = M(2, 3, seq(1, 6));
    // Elements are taken in storage order. When the result needs more than there are, reading
    // starts again: 2x2x2 needs 8, so after 1 to 6 come 1 and 2. A complex source repeats each
    // part on its own, so (1,2) and (3,4) at order 3 give 1, 2, 1 and then 3, 4, 3.
    check_all({
        {"2x3 to (3,2)", OPC_intr_areshape, {{m23}, {M(2, 1, {3, 2})}}, 0, array({3, 2}, seq(1, 6))},
        {"2x3 to (2,2,2) cycles", OPC_intr_areshape, {{m23}, {M(3, 1, {2, 2, 2})}}, 0,
         array({2, 2, 2}, {1, 2, 3, 4, 5, 6, 1, 2})},
        {"2x3 to (2,2) cuts", OPC_intr_areshape, {{m23}, {M(2, 1, {2, 2})}}, 0, array({2, 2}, {1, 2, 3, 4})},
        {"5 to (2,3)", OPC_intr_areshape, {{S(5)}, {M(2, 1, {2, 3})}}, 0, array({2, 3}, std::vector<double>(6, 5.0))},
        {"an order of 2.7 counts as 2", OPC_intr_areshape, {{m23}, {M(2, 1, {2.7, 1})}}, 0, array({2, 1}, {1, 2})},
        {"a scalar order", OPC_intr_areshape, {{m23}, {S(4)}}, 0, array({4}, {1, 2, 3, 4})},
        {"an array with as many elements keeps them", OPC_intr_areshape, {{A({2, 3}, seq(1, 6))}, {M(2, 1, {3, 2})}},
         0, array({3, 2}, seq(1, 6))},
        {"a complex matrix", OPC_intr_areshape, {{Z(1, 2, {1, 2}, {3, 4})}, {S(3)}}, 0,
         array({3}, {1, 2, 1, 3, 4, 3}, true)},
        {"an order of 0", OPC_intr_areshape, {{m23}, {M(2, 1, {2, 0})}}, ERR_ARRAY_ORDER, {}},
        {"an order of -2", OPC_intr_areshape, {{m23}, {S(-2)}}, ERR_ARRAY_ORDER, {}},
        {"an order of 0.5", OPC_intr_areshape, {{m23}, {S(0.5)}}, ERR_ARRAY_ORDER, {}},
        {"2^54 elements", OPC_intr_areshape, {{m23}, {M(2, 1, {134217728.0, 134217728.0 * 2})}},
         ERR_RESULT_TOO_LARGE, {}},
        {"a row of orders", OPC_intr_areshape, {{m23}, {M(1, 2, {1, 2})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"string orders", OPC_intr_areshape, {{m23}, {Str("a")}}, ERR_TYPE_MISMATCH, {}},
        {"a string", OPC_intr_areshape, {{Str("abc")}, {S(2)}}, ERR_TYPE_MISMATCH, {}},
    });
}

TEST(ArrayRearrange, Aconcat) {
    // The two ranges do not overlap, so each value in a result shows which operand it came from.
    const Value a = M(2, 3, seq(1, 6)), b = M(2, 3, seq(11, 16));
    // Dimensions are numbered from the last: 1 lengthens the rows, 2 stacks the rows of b under
    // those of a, and 3 adds a leading order to two matrices. A real operand joined to a complex
    // one gets zero imaginary parts, so 5 and 6 + 7i become 5, 6 and then 0, 7.
    check_all({
        {"along 1: 2x6", OPC_intr_aconcat, {{a}, {b}, {S(1)}}, 0,
         array({2, 6}, {1, 2, 3, 11, 12, 13, 4, 5, 6, 14, 15, 16})},
        {"along 2: 4x3", OPC_intr_aconcat, {{a}, {b}, {S(2)}}, 0,
         array({4, 3}, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16})},
        {"along 3: 2x2x3", OPC_intr_aconcat, {{a}, {b}, {M(1, 1, {3})}}, 0,
         array({2, 2, 3}, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16})},
        {"scalars 5 and 6", OPC_intr_aconcat, {{S(5)}, {S(6)}, {S(1)}}, 0, array({2}, {5, 6})},
        {"a real and a complex operand", OPC_intr_aconcat, {{S(5)}, {Z(1, 1, {6}, {7})}, {S(1)}}, 0,
         array({1, 2}, {5, 6, 0, 7}, true)},
        {"an array and a matrix along 3", OPC_intr_aconcat, {{A({1, 2, 3}, seq(1, 6))}, {b}, {S(3)}}, 0,
         array({2, 2, 3}, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16})},
        {"dimension 0", OPC_intr_aconcat, {{a}, {b}, {S(0)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"dimension 0 as a 1x1 matrix", OPC_intr_aconcat, {{a}, {b}, {M(1, 1, {0})}}, ERR_ARG_NOT_POSITIVE, {}},
        {"a 1x2 dimension", OPC_intr_aconcat, {{a}, {b}, {M(1, 2, {1, 1})}}, ERR_NOT_SCALAR, {}},
        {"2x3 and 3x3 along 1", OPC_intr_aconcat, {{a}, {M(3, 3, seq(1, 9))}, {S(1)}}, ERR_ARGS_NOT_CONFORMABLE, {}},
        {"a string operand", OPC_intr_aconcat, {{a}, {Str("x")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
}

TEST(ArrayRearrange, AppendOperator) {
    // Appending a single real element to a real column lengthens it by one row: 3x1 and 7 give
    // 4x1. A scalar on the left counts as a column of one row, and a 1x1 matrix on the right works
    // like a scalar.
    check_all({
        {"a 3x1 column and 7", OPC_op_vcat_append, {{M(3, 1, {1, 2, 3})}, {S(7)}}, 0, matrix(4, 1, {1, 2, 3, 7})},
        {"5 and 6", OPC_op_vcat_append, {{S(5)}, {S(6)}}, 0, matrix(2, 1, {5, 6})},
        {"a column and a 1x1 matrix", OPC_op_vcat_append, {{M(2, 1, {1, 2})}, {M(1, 1, {-0.0})}}, 0,
         matrix(3, 1, {1, 2, -0.0})},
        {"a column and a string", OPC_op_vcat_append, {{M(2, 1, {1, 2})}, {Str("ab")}}, ERR_TYPE_MISMATCH, {}},
        {"a string left", OPC_op_vcat_append, {{Str("ab")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
    // Every other case gives what `|` gives.
    const std::vector<std::vector<Arg>> handed_on = {
        {{M(2, 2, {1, 2, 3, 4})}, {M(1, 2, {5, 6})}},
        {{M(2, 2, {1, 2, 3, 4})}, {M(1, 3, {5, 6, 7})}},
        {{Empty()}, {S(4)}},
        {{Z(2, 1, {1, 2}, {3, 4})}, {S(5)}},
        {{M(2, 1, {1, 2})}, {M(2, 1, {3, 4})}},
        {{M(2, 2, {1, 2, 3, 4})}, {Str("ab")}},
    };
    for (const auto &args : handed_on) {
        // The same arguments go through both operators, and the result of `|` is the expected one.
        // Some pairs do not fit, such as a 2x2 above a 1x3, so the error numbers are compared as
        // well as the results.
        const Result append = call(OPC_op_vcat_append, args), bar = call(OPC_op_vcat, args);
        SCOPED_TRACE(append.listing);
        EXPECT_EQ(append.error, bar.error);
        EXPECT_EQ(append.symbol_type, bar.symbol_type);
        EXPECT_EQ(append.rows, bar.rows);
        EXPECT_EQ(append.cols, bar.cols);
        EXPECT_EQ(append.complex, bar.complex);
        EXPECT_TRUE(bits_equal(append.values, bar.values));
        EXPECT_EQ(append.texts, bar.texts);
    }
}

}  // namespace
