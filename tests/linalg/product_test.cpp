// The operators "*", ".*." and "*~" as builder-made programs through the
// embedding interface: the own kernel and both DGEMM forms against the
// test's own sums, complex products, one-element operands, and the errors.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <vector>

#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

// Applies the product operators to small operands and compares the returned type, shape, values or
// error number with expectations worked out in the tests. Most tests go through call, which takes
// an opcode and its operands and gives back a Result; the sparse test assembles its program by
// hand, because it needs an extra assignment first. Matrices are flat row-major vectors, element
// (i, j) of an m by n matrix at i * n + j, and complex results come back as separate real and
// imaginary vectors. Where result values are read, the error is asserted to be 0 first.
class Product : public Programs {};

using cd = std::complex<double>;

// The complex product by the textbook sum, for reference.
std::vector<cd> complex_product_of(const std::vector<cd> &a, const std::vector<cd> &b, int64_t m, int64_t k,
                                   int64_t n) {
    // a is m by k and b is k by n, both row-major, so the inner sum walks row i of a and steps
    // through b by n. The elements start at zero.
    std::vector<cd> c(size_t(m * n));
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            cd s = 0.0;
            for (int64_t l = 0; l < k; ++l)
                s += a[size_t(i * k + l)] * b[size_t(l * n + j)];
            c[size_t(i * n + j)] = s;
        }
    return c;
}

// Each size runs twice, with both operands plain and with both marked temporary, and must give the
// same product either way. A failed ASSERT ends the whole test, so later sizes are then not tried.
TEST_F(Product, RealProductsAgainstTheSums) {
    struct Case {
        const char *name;
        int64_t m, k, n;
        bool bitwise;  // the own kernel: the sequential sums themselves
    };
    // The left operand separates the two groups: the bitwise cases have at most 144 elements there
    // (12 * 12, 3 * 48), the others at least 145 (1 * 145). The right operand does not, since 48x7
    // already has 336. Keep sizes on both sides of that step when changing the table.
    const Case cases[] = {
        {"12x12 by 12x5 (own kernel)", 12, 12, 5, true},
        {"12x12 by 12x12 (own kernel, 144 words)", 12, 12, 12, true},
        {"3x48 by 48x7 (own kernel)", 3, 48, 7, true},
        {"13x12 by 12x13 (DGEMM, transposed into a temporary)", 13, 12, 13, false},
        {"13x13 by 13x13 (DGEMM, swapped operands)", 13, 13, 13, false},
        {"40x17 by 17x3 (DGEMM)", 40, 17, 3, false},
        {"1x145 by 145x2 (DGEMM, 145 words)", 1, 145, 2, false},
    };
    for (const Case &c : cases)
        for (bool temporaries : {false, true}) {
            const std::vector<double> a = data(c.m * c.k, 31), b = data(c.k * c.n, 32);
            const std::vector<double> want = sequential_product(a, b, c.m, c.k, c.n);
            const Operand l = {M(c.m, c.k, a), temporaries}, r = {M(c.k, c.n, b), temporaries};
            const Result got = call(OPC_op_mul, {l, r});
            ASSERT_EQ(got.error, 0) << c.name << got.errors;
            EXPECT_EQ(got.type, TYPE_MATRIX) << c.name;
            EXPECT_EQ(got.rows, uint64_t(c.m)) << c.name;
            EXPECT_EQ(got.cols, uint64_t(c.n)) << c.name;
            EXPECT_FALSE(got.complex) << c.name;
            // This bound applies to every size, since DGEMM may add the terms in another order and
            // round differently from the reference sums.
            EXPECT_LT(relative_difference(got.re, want), 1e-13) << c.name;
            if (c.bitwise) {
                // Floating-point addition is not associative, so equal bits also pin the order of
                // summation, which the tolerance above would let change.
                EXPECT_EQ(bits_of(got.re), bits_of(want)) << c.name;
            }
        }
}

TEST_F(Product, ComplexProducts) {
    const int64_t m = 5, k = 7, n = 4;
    const std::vector<double> ar = data(m * k, 33), ai = data(m * k, 34), br = data(k * n, 35), bi = data(k * n, 36);
    std::vector<cd> a, b, b_real;
    for (size_t i = 0; i < ar.size(); ++i)
        a.emplace_back(ar[i], ai[i]);
    for (size_t i = 0; i < br.size(); ++i) {
        b.emplace_back(br[i], bi[i]);
        // The same right operand with its imaginary parts dropped. It is the reference for the
        // real right operand and also for the complex one whose imaginary parts are zero.
        b_real.emplace_back(br[i], 0.0);
    }
    struct Case {
        const char *name;
        Operand l, r;
        // Left empty for the real by complex case, whose reference is computed in the loop. A real
        // expectation here has m * n = 20 elements, so empty cannot be mistaken for one.
        std::vector<cd> want;
    };
    const Case cases[] = {
        {"complex by complex", {Z(m, k, ar, ai)}, {Z(k, n, br, bi)}, complex_product_of(a, b, m, k, n)},
        {"complex by real", {Z(m, k, ar, ai)}, {temp(M(k, n, br))}, complex_product_of(a, b_real, m, k, n)},
        // Zero imaginary parts still give a complex result.
        {"real by complex with zero imaginary parts", {M(m, k, ar)},
         {Z(k, n, br, std::vector<double>(size_t(k * n), 0.0))}, {}},
    };
    for (const Case &c : cases) {
        const Result got = call(OPC_op_mul, {c.l, c.r});
        ASSERT_EQ(got.error, 0) << c.name << got.errors;
        EXPECT_TRUE(got.complex) << c.name;
        EXPECT_EQ(got.rows, uint64_t(m));
        EXPECT_EQ(got.cols, uint64_t(n));
        std::vector<cd> want = c.want;
        if (want.empty()) {
            std::vector<cd> a_real;
            for (double v : ar)
                a_real.emplace_back(v, 0.0);
            want = complex_product_of(a_real, b_real, m, k, n);
            // The result must be flagged complex and still have imaginary parts of exactly zero,
            // not merely small ones.
            for (double v : got.im)
                EXPECT_EQ(v, 0.0) << c.name;
        }
        std::vector<double> want_re, want_im;
        for (const cd &z : want) {
            want_re.push_back(z.real());
            want_im.push_back(z.imag());
        }
        // The two parts are compared separately, so an error in one is not hidden by the size of
        // the other.
        EXPECT_LT(relative_difference(got.re, want_re), 1e-13) << c.name;
        EXPECT_LT(relative_difference(got.im, want_im), 1e-13) << c.name;
    }
}

TEST_F(Product, RowTimesColumnAndOneElementOperands) {
    // A 1x5 row times a 5x1 column: the in-order sum, as a scalar held in
    // the record.
    const std::vector<double> row = data(5, 37), col = data(5, 38);
    // Must stay a plain left-to-right sum from zero: the result is compared with it by bits, and
    // another order could differ in the last place.
    double sum = 0.0;
    for (size_t i = 0; i < 5; ++i)
        sum = sum + row[i] * col[i];
    Result r = call(OPC_op_mul, {{M(1, 5, row)}, {M(5, 1, col)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.type, TYPE_SCALAR);
    EXPECT_EQ(bits_of(r.re), bits_of({sum}));
    // With a complex operand: a complex 1x1 matrix.
    r = call(OPC_op_mul, {{Z(1, 2, {1, 2}, {1, 0})}, {M(2, 1, {3, 4})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.type, TYPE_MATRIX);
    EXPECT_TRUE(r.complex);
    // [1+i 2] times [3; 4] is (1+i) * 3 + 2 * 4 = 11 + 3i.
    EXPECT_EQ(r.re, std::vector<double>{11});
    EXPECT_EQ(r.im, std::vector<double>{3});

    struct Case {
        const char *name;
        Operand l, r;
        uint32_t type;
        // The real parts followed by the imaginary parts, if there are any.
        std::vector<double> want;
    };
    // A one-element operand scales the other one element by element, even where a matrix product
    // would not conform, as in 2x2 * [2] with inner sizes 2 and 1. The result keeps the other
    // operand's type: an array stays an array, and only scalar * scalar gives a scalar.
    const std::vector<Case> cases = {
        {"scalar * scalar", {S(3)}, {S(-2)}, TYPE_SCALAR, {-6}},
        {"[2] * 2x2", {M(1, 1, {2})}, {M(2, 2, {1, 2, 3, 4})}, TYPE_MATRIX, {2, 4, 6, 8}},
        {"2x2 * [2]", {M(2, 2, {1, 2, 3, 4})}, {temp(M(1, 1, {2}))}, TYPE_MATRIX, {2, 4, 6, 8}},
        {"2x2 * scalar", {M(2, 2, {1, 2, 3, 4})}, {S(0.5)}, TYPE_MATRIX, {0.5, 1, 1.5, 2}},
        {"scalar * 1x3", {S(2)}, {M(1, 3, {1, 2, 3})}, TYPE_MATRIX, {2, 4, 6}},
        {"[2] * complex 1x2", {M(1, 1, {2})}, {Z(1, 2, {1, 2}, {3, 4})}, TYPE_MATRIX, {2, 4, 6, 8}},
        {"array * scalar", {A({2, 2}, {1, 2, 3, 4})}, {S(3)}, TYPE_ARRAY, {3, 6, 9, 12}},
        {"array * [2]", {A({2, 2}, {1, 2, 3, 4})}, {M(1, 1, {2})}, TYPE_ARRAY, {2, 4, 6, 8}},
    };
    for (const Case &c : cases) {
        r = call(OPC_op_mul, {c.l, c.r});
        ASSERT_EQ(r.error, 0) << c.name << r.errors;
        EXPECT_EQ(r.type, c.type) << c.name;
        // Joining the parts checks both at once: [2] * [1+3i 2+4i] gives real {2, 4} and imaginary
        // {6, 8}, so {2, 4, 6, 8}. A real case would fail if imaginary parts came back, because
        // the lengths would differ.
        std::vector<double> all = r.re;
        all.insert(all.end(), r.im.begin(), r.im.end());
        EXPECT_EQ(all, c.want) << c.name;
    }
    // A string is one character element: "ab" * [1 2; 3 4] is that element
    // times each.
    const Value ab = Str("ab");
    double chars = 0.0;
    // Copies the two characters and six zero bytes into a double. On a little-endian machine that
    // is a tiny subnormal number, 25185 times 2^-1074, so the results are compared by bits; a
    // tolerance would accept almost any value near zero.
    std::memcpy(&chars, "ab\0\0\0\0\0\0", 8);
    r = call(OPC_op_mul, {{ab}, {M(1, 2, {1, 2})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(bits_of(r.re), bits_of({chars * 1, chars * 2}));
    r = call(OPC_op_mul, {{M(2, 2, {1, 2, 3, 4})}, {ab}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(bits_of(r.re), bits_of({chars * 1, chars * 2, chars * 3, chars * 4}));
}

TEST_F(Product, Errors) {
    const Value m34 = M(3, 4, data(12, 39)), m52 = M(5, 2, data(10, 40)), m22 = M(2, 2, {1, 2, 3, 4});
    struct Case {
        const char *name;
        int opcode;
        Operand l, r;
        int error;
    };
    // The error depends on the operand kinds as well as the sizes. Matrices with unequal inner
    // sizes (4 against 5) give one error, an array of several elements under "*" another, even
    // when its shape is 2x2 like the matrix. The structural products refuse arrays by type.
    const Case cases[] = {
        {"3x4 * 5x2", OPC_op_mul, {m34}, {m52}, ERR_NOT_CONFORMABLE},
        {"3x4 * 5x2, temporaries", OPC_op_mul, {temp(m34)}, {temp(m52)}, ERR_NOT_CONFORMABLE},
        {"complex 3x4 * 5x2", OPC_op_mul, {Z(3, 4, data(12, 41), data(12, 42))}, {m52}, ERR_NOT_CONFORMABLE},
        {"2x2 * array", OPC_op_mul, {m22}, {A({2, 2, 2}, data(8, 43))}, ERR_ARGS_NOT_CONFORMABLE},
        {"array * 2x2", OPC_op_mul, {A({2, 2}, data(4, 44))}, {m22}, ERR_ARGS_NOT_CONFORMABLE},
        {"string array * 2x2", OPC_op_mul, {Value::string_array(1, 2, {"a", "b"})}, {m22}, ERR_TYPE_OR_MISSING_ARGS},
        {"2x2 * string array", OPC_op_mul, {m22}, {Value::string_array(1, 2, {"a", "b"})}, ERR_TYPE_OR_MISSING_ARGS},
        {"kron with an array", OPC_op_kron, {m22}, {A({2, 2}, data(4, 45))}, ERR_TYPE_OR_MISSING_ARGS},
        {"kron of a string array", OPC_op_kron, {Value::string_array(1, 1, {"a"})}, {m22}, ERR_TYPE_OR_MISSING_ARGS},
        {"3x2 *~ 4x2", OPC_op_hdirprod, {M(3, 2, data(6, 46))}, {M(4, 2, data(8, 47))}, ERR_NOT_CONFORMABLE},
        {"3x2 *~ 4x2, temporaries", OPC_op_hdirprod, {temp(M(3, 2, data(6, 46)))}, {temp(M(4, 2, data(8, 47)))},
         ERR_NOT_CONFORMABLE},
        {"array *~ 2x2", OPC_op_hdirprod, {A({2, 2}, data(4, 48))}, {m22}, ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.opcode, {c.l, c.r}).error, c.error) << c.name;
    // Each operator needs two operands and gets one here. The opcode is printed on failure because
    // these checks have no case name.
    for (int opcode : {OPC_op_mul, OPC_op_kron, OPC_op_hdirprod})
        EXPECT_EQ(call(opcode, {{m22}}, false).error, ERR_BAD_EXPRESSION) << opcode;
}

TEST_F(Product, KroneckerAndDirectProducts) {
    // 2x3 .*. 4x5: element (i r + k, j s + l) = A[i][j] B[k][l].
    const std::vector<double> a = data(6, 49), b = data(20, 50);
    Result r = call(OPC_op_kron, {{M(2, 3, a)}, {temp(M(4, 5, b))}});
    ASSERT_EQ(r.error, 0) << r.errors;
    // The sizes are asserted, not just expected, because the loops below index r.re by them. For i
    // = 1, k = 2, j = 2, l = 3 the element is at row 6, column 13, index 103, and must equal a[5]
    // * b[13].
    ASSERT_EQ(r.rows, 8u);
    ASSERT_EQ(r.cols, 15u);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 3; ++j)
                for (int l = 0; l < 5; ++l)
                    EXPECT_EQ(r.re[size_t((i * 4 + k) * 15 + j * 5 + l)], a[size_t(i * 3 + j)] * b[size_t(k * 5 + l)]);
    // 3x2 *~ 3x4: element (t, j nb + l) = A[t][j] B[t][l].
    const std::vector<double> c = data(6, 51), d = data(12, 52);
    // Row t of the result uses only row t of each factor, so the row counts must agree while the
    // column counts multiply, 2 * 4 = 8. For t = 1, j = 1, l = 2 index 14 must hold c[3] * d[6].
    // Each element is a single multiplication, so exact equality is fair.
    r = call(OPC_op_hdirprod, {{M(3, 2, c)}, {M(3, 4, d)}});
    ASSERT_EQ(r.error, 0) << r.errors;
    ASSERT_EQ(r.rows, 3u);
    ASSERT_EQ(r.cols, 8u);
    for (int t = 0; t < 3; ++t)
        for (int j = 0; j < 2; ++j)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(r.re[size_t(t * 8 + j * 4 + l)], c[size_t(t * 2 + j)] * d[size_t(t * 4 + l)]);

    // Complex factors, a real one counting with zero imaginary parts:
    // [1+2i 3] .*. [1 i] = [1+2i, -2+i, 3, 3i].
    r = call(OPC_op_kron, {{Z(1, 2, {1, 3}, {2, 0})}, {Z(1, 2, {1, 0}, {0, 1})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_TRUE(r.complex);
    // The second element is (1+2i) * i = i - 2, which shows up as -2 here and 1 in the imaginary
    // parts.
    EXPECT_EQ(r.re, (std::vector<double>{1, -2, 3, 0}));
    EXPECT_EQ(r.im, (std::vector<double>{2, 1, 0, 3}));
    // [1+i; 2] *~ [3 i; 1 1] = [3+3i, -1+i; 2, 2].
    r = call(OPC_op_hdirprod, {{Z(2, 1, {1, 2}, {1, 0})}, {Z(2, 2, {3, 0, 1, 1}, {0, 1, 0, 0})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.re, (std::vector<double>{3, -1, 2, 2}));
    EXPECT_EQ(r.im, (std::vector<double>{3, 1, 0, 0}));
    // Scalars and strings are 1x1: "ab" .*. [1 2] is the character element
    // times 1 and 2; 2 *~ [5 6] is [10 12].
    double chars = 0.0;
    std::memcpy(&chars, "ab\0\0\0\0\0\0", 8);
    r = call(OPC_op_kron, {{Str("ab")}, {M(1, 2, {1, 2})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(bits_of(r.re), bits_of({chars, chars * 2}));
    r = call(OPC_op_hdirprod, {{S(2)}, {M(1, 2, {5, 6})}});
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_EQ(r.re, (std::vector<double>{10, 12}));
}

// Sparse operands: a sparse left operand goes to the sparse products (their
// values are checked with the sparse tests), a dense matrix times a sparse
// one and the structural products refuse them with a numbered error, and
// nothing leaks.
TEST_F(Product, SparseOperands) {
    struct Case {
        const char *name;
        int opcode;
        // Each flag picks the variable for its side: sx when true, the dense m when false.
        bool sparse_left, sparse_right;
        int error;
    };
    const Case cases[] = {
        {"sparse * dense is a dense product", OPC_op_mul, true, false, 0},
        {"dense * sparse", OPC_op_mul, false, true, ERR_NOT_IMPLEMENTED},
        // A sparse product, which the dense variable r refuses.
        {"sparse * sparse", OPC_op_mul, true, true, ERR_ASSIGN_TYPE_MISMATCH},
        {"sparse .*. dense", OPC_op_kron, true, false, ERR_TYPE_OR_MISSING_ARGS},
        {"dense *~ sparse", OPC_op_hdirprod, false, true, ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Case &c : cases) {
        mxb::Program p;
        // r is declared as a dense scalar and sx as sparse. That declared kind matters at the
        // assignment: r takes a dense product but not a sparse one.
        const int64_t r = p.scalar("r", 0), sx = p.global("sx", Value::sparse());
        const int64_t m = p.global("m", M(3, 3, data(9, 53)));
        mxb::Code &code = p.main();
        code.file(1, 1);
        code.target_global(sx, 38);
        code.push_int(3);
        // Fills sx with the 3x3 sparse identity before it is used. m is 3x3 too, so the sizes
        // conform in every case and the expected errors come from the storage kinds alone.
        code.op(OPC_intr_speye);
        code.op(OPC_op_assign);
        code.file(1, 2);
        // The target goes first, then the left and the right operand, then the operator and the
        // assignment. Swapping the two pushes would swap the operands and test the wrong case.
        code.target_global(r);
        if (c.sparse_left) code.push_global(sx, 38);
        else code.push_global(m);
        if (c.sparse_right) code.push_global(sx, 38);
        else code.push_global(m);
        code.op(c.opcode);
        code.op(OPC_op_assign);
        code.end_of_code();
        // Only the error number of the whole program is checked, so for the case expecting 0 the
        // value left in r is not compared.
        EXPECT_EQ(run(p).error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace linalg_test
