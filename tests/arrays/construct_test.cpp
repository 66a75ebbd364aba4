// Making arrays and converting them: arrayinit, arrayalloc, getdims,
// getorders, mattoarray and arraytomat.
#include "tests/builtins/builtins_fixture.h"
#include "tests/builtins/small_heap.h"

using namespace builtins_test;

namespace {

// Orders no heap holds, on a small one: refused before anything is made.
TEST(ArrayConstruct, HugeOrdersAreRefusedAtOnce) {
    // Each request stays below the size that earns ERR_RESULT_TOO_LARGE, so memory is what refuses
    // it. 1e5 * 1e5 is 1e10 elements, or 8e10 bytes of doubles, and the odd flag of arrayalloc
    // doubles that for the imaginary part.
    check_refused_before_made({
        {"arrayinit(1e15, 0)", OPC_intr_arrayinit, {{S(1e15)}, {S(0)}}, ERR_NO_MEMORY, {}},
        {"arrayalloc((1e5;1e5), 1)", OPC_intr_arrayalloc, {{M(2, 1, {1e5, 1e5})}, {S(1)}}, ERR_NO_MEMORY, {}},
        {"areshape(1, 1e15)", OPC_intr_areshape, {{S(1)}, {S(1e15)}}, ERR_NO_MEMORY, {}},
        {"aeye((1e5;1e5))", OPC_intr_aeye, {{M(2, 1, {1e5, 1e5})}}, ERR_NO_MEMORY, {}},
    });
}

TEST(ArrayConstruct, ArrayinitAndArrayalloc) {
    // The product does not fit in 64 bits: unsigned arithmetic would wrap 2^66 to 0 and make the
    // request look tiny. The case therefore needs a size check that the multiplication itself
    // cannot defeat.
    const Value huge = M(3, 1, {4294967296.0, 4294967296.0, 4.0});  // 2^66 elements
    Want alloc_real = array({2, 3}, {});
    Want alloc_cplx = array({2, 2}, {});
    // Orders are cut to whole numbers before they are judged: 2.9 passes as 2, while 0.5 becomes 0
    // and is refused. A complex array lists all its real parts and then all its imaginary parts,
    // so a 2x2 one expects eight values. The large arrayalloc case has 2^52 elements, which its
    // odd flag turns into 2^53 doubles.
    check_all({
        {"arrayinit(3, 7)", OPC_intr_arrayinit, {{S(3)}, {S(7)}}, 0, array({3}, {7, 7, 7})},
        {"arrayinit((2;3), 0) holds a 2x3 zero matrix's data", OPC_intr_arrayinit, {{M(2, 1, {2, 3})}, {S(0)}}, 0,
         array({2, 3}, {0, 0, 0, 0, 0, 0})},
        {"an order of 2.9 counts as 2", OPC_intr_arrayinit, {{M(2, 1, {2.9, 1})}, {S(5)}}, 0, array({2, 1}, {5, 5})},
        {"a 1x1 matrix value", OPC_intr_arrayinit, {{S(2)}, {M(1, 1, {-1})}}, 0, array({2}, {-1, -1})},
        {"a complex value: 2 + 8 words", OPC_intr_arrayinit, {{M(2, 1, {2, 2})}, {Z(1, 1, {1}, {-2})}}, 0,
         array({2, 2}, {1, 1, 1, 1, -2, -2, -2, -2}, true)},
        {"a complex value with zero imaginary part stays complex", OPC_intr_arrayinit, {{S(1)}, {Z(1, 1, {3}, {0})}},
         0, array({1}, {3, 0}, true)},
        {"order 0.5", OPC_intr_arrayinit, {{S(0.5)}, {S(1)}}, ERR_ARRAY_ORDER, {}},
        {"order 0 in a vector", OPC_intr_arrayinit, {{M(2, 1, {2, 0})}, {S(1)}}, ERR_ARRAY_ORDER, {}},
        {"a missing order", OPC_intr_arrayinit, {{M(2, 1, {MISSING, 2})}, {S(1)}}, ERR_ARRAY_ORDER, {}},
        {"the empty matrix as orders", OPC_intr_arrayinit, {{Empty()}, {S(1)}}, ERR_ARRAY_ORDER, {}},
        {"a huge order vector", OPC_intr_arrayinit, {{huge}, {S(1)}}, ERR_RESULT_TOO_LARGE, {}},
        {"a huge scalar order", OPC_intr_arrayinit, {{S(1e16)}, {S(1)}}, ERR_RESULT_TOO_LARGE, {}},
        {"a row of orders", OPC_intr_arrayinit, {{M(1, 2, {2, 2})}, {S(1)}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"a string as orders", OPC_intr_arrayinit, {{Str("ab")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"a 2x1 value", OPC_intr_arrayinit, {{S(2)}, {M(2, 1, {1, 2})}}, ERR_NOT_SCALAR, {}},
        {"a string value", OPC_intr_arrayinit, {{S(2)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"arrayalloc flag 2 x 2 complex huge", OPC_intr_arrayalloc, {{M(2, 1, {4503599627370496.0, 1})}, {S(1)}},
         ERR_RESULT_TOO_LARGE, {}},
        {"arrayalloc with a 2x1 flag", OPC_intr_arrayalloc, {{S(2)}, {M(2, 1, {1, 1})}}, ERR_NOT_SCALAR, {}},
        {"arrayalloc order 0", OPC_intr_arrayalloc, {{S(0)}, {S(0)}}, ERR_ARRAY_ORDER, {}},
    });
    // arrayalloc: the elements are unspecified; the shape and the kind by
    // the flag (odd is complex).
    for (double flag : {0.0, 1.0, 2.0, 3.0, -2.0, 1.9}) {
        // check_all compares elements, which arrayalloc leaves unspecified, so these calls are
        // made one at a time and only the error, shape, kind and number of values are looked at.
        const Result r = call(OPC_intr_arrayalloc, {{M(2, 1, {2, 3})}, {S(flag)}});
        SCOPED_TRACE(flag);
        ASSERT_EQ(r.error, 0) << r.errors;
        EXPECT_TRUE(bits_equal(r.dims, {2, 3}));
        // The flag is truncated before its parity is taken: 1.9 counts as 1 and gives a complex
        // array, while -2 is even and gives a real one.
        const bool odd = flag == 1.0 || flag == 3.0 || flag == 1.9;
        EXPECT_EQ(r.complex, odd);
        // 2 * 3 is 6 elements; a complex array stores a second block of 6 for the imaginary parts.
        EXPECT_EQ(r.values.size(), odd ? 12u : 6u);
    }
}

TEST(ArrayConstruct, DimensionsAndOrders) {
    const Value a234 = A({2, 3, 4}, std::vector<double>(24, 1.0));
    // getorders gives a column with one row per dimension, but for a single dimension the result
    // is a plain scalar and not a 1x1 matrix.
    check_all({
        {"getdims of 2x3x4", OPC_intr_getdims, {{a234}}, 0, scalar(3)},
        {"getdims of a matrix", OPC_intr_getdims, {{M(2, 2, {1, 2, 3, 4})}}, ERR_TYPE_MISMATCH, {}},
        {"getorders of 2x3x4", OPC_intr_getorders, {{a234}}, 0, matrix(3, 1, {2, 3, 4})},
        {"getorders of a 1-dimensional array", OPC_intr_getorders, {{A({5}, {1, 2, 3, 4, 5})}}, 0, scalar(5)},
        {"getorders of a scalar", OPC_intr_getorders, {{S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
}

TEST(ArrayConstruct, MatrixConversions) {
    // A row loses its first order and becomes one-dimensional, while a column keeps both orders.
    // The way back accepts more than two dimensions only when the leading orders are 1: 1x1x3x4
    // gives 3x4, but 1x2x3x4 has a 2 in front of its last two orders and is refused.
    check_all({
        {"a 1x5 row", OPC_intr_mattoarray, {{M(1, 5, {1, 2, 3, 4, 5})}}, 0, array({5}, {1, 2, 3, 4, 5})},
        {"a 5x1 column", OPC_intr_mattoarray, {{M(5, 1, {1, 2, 3, 4, 5})}}, 0, array({5, 1}, {1, 2, 3, 4, 5})},
        {"a scalar stays one", OPC_intr_mattoarray, {{S(4)}}, 0, scalar(4)},
        {"a complex matrix", OPC_intr_mattoarray, {{Z(2, 1, {1, 2}, {3, 4})}}, 0, array({2, 1}, {1, 2, 3, 4}, true)},
        {"a string", OPC_intr_mattoarray, {{Str("x")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"an order-1 array is its scalar", OPC_intr_arraytomat, {{A({1}, {4})}}, 0, scalar(4)},
        {"a complex order-1 array", OPC_intr_arraytomat, {{A({1}, {4}, {5})}}, 0, matrix(1, 1, {4, 5}, true)},
        {"1x1x3x4 gives 3x4", OPC_intr_arraytomat, {{A({1, 1, 3, 4}, std::vector<double>(12, 2.0))}}, 0,
         matrix(3, 4, std::vector<double>(12, 2.0))},
        {"1x2x3x4", OPC_intr_arraytomat, {{A({1, 2, 3, 4}, std::vector<double>(24, 2.0))}}, ERR_ARG_DIMS, {}},
        {"a matrix", OPC_intr_arraytomat, {{M(1, 1, {1})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
    // arraytomat(mattoarray(m)) gives m back.
    for (const Value &m : {M(2, 3, {1, 2, 3, 4, 5, 6}), M(1, 4, {1, -0.0, INF, MISSING}), M(3, 1, {7, 8, 9}),
                           Z(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4}), Z(1, 1, {1}, {2}), Empty()}) {
        // y = m read back the same way is the reference.
        const Result r = call(std::vector<int>{OPC_intr_mattoarray, OPC_intr_arraytomat}, {{m}});
        // With no opcodes the call just assigns m, so the expected symbol type, shape and kind
        // come from the engine's own store and need not be spelled out for each value, the empty
        // matrix included.
        const Result same = call(std::vector<int>{}, {{m}});
        ASSERT_EQ(r.error, 0) << r.errors;
        EXPECT_EQ(r.record_type, uint32_t(TYPE_MATRIX));
        EXPECT_EQ(r.symbol_type, same.symbol_type);
        EXPECT_EQ(r.rows, same.rows);
        EXPECT_EQ(r.cols, same.cols);
        EXPECT_EQ(r.complex, same.complex);
        // The bits are compared because == would miss a lost sign, as -0.0 == 0.0, and would
        // reject a MISSING that came back intact, as a NaN never equals itself.
        EXPECT_TRUE(bits_equal(r.values, same.values));
    }
    // A real 1x1 matrix comes back as a scalar, not as the matrix it was, so it cannot join the
    // loop above, which demands TYPE_MATRIX. The sign of -0.0 must still survive.
    const Result one = call(std::vector<int>{OPC_intr_mattoarray, OPC_intr_arraytomat}, {{M(1, 1, {-0.0})}});
    EXPECT_EQ(one.record_type, uint32_t(TYPE_SCALAR));
    EXPECT_TRUE(bits_equal(one.values, {-0.0}));
}

}  // namespace
