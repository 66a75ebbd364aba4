// Sparse operands of the matrix product "*", right division "/", the two
// transposes and the concatenations "|" and "~", as builder-made programs.
// Results are read back through spToDense and the getters and checked
// against products, solves and transposes formed here from the same data
// (plain loops, and Gaussian elimination in long double).
#include <cmath>
#include <complex>

#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using Vec = std::vector<double>;
using cld = std::complex<long double>;

// Appends a one-operand operator after the code of its operand. The captures are by value, so the
// returned function stays usable after the arguments are gone, and calls can be nested, as in the
// double transpose.
Push post(int opcode, Push a) {
    return [=](mxb::Code &c) {
        a(c);
        c.op(opcode);
    };
}

// A dense value: rows x cols, real parts and (complex) imaginary parts.
struct Dense {
    // Elements lie row after row, and im is either empty or as long as re. In a 3x4 value the
    // zero-based element (1, 2) has index 1 * 4 + 2 = 6.
    int64_t rows, cols;
    Vec re, im = {};
    // Complexity depends on im being present, not on its values: a value whose imaginary parts are
    // all zero still counts as complex, and expect_dense compares this too.
    bool complex() const { return !im.empty(); }
    cld at(int64_t i, int64_t j) const {
        const size_t k = size_t(i * cols + j);
        return {re[k], complex() ? im[k] : 0.0};
    }
    Push sparse() const { return sparse_of(rows, cols, re, im); }
    Push dense() const { return mat(rows, cols, re, im); }
};

// S: a regular symmetric 3x3 with two zeros; Z = S + i [0 1 0; 0 0 -1; 2 0 0];
// A: singular (its middle column is empty); L: 5x3 of full column rank;
// P (3x4) and Q (4x2) for a rectangular product; C: a complex 2x3.
const Dense kS{3, 3, {4, 1, 0, 1, 5, 2, 0, 2, 6}};
// The real parts equal those of kS, so cases that mix the two differ only in their imaginary
// parts.
const Dense kZ{3, 3, {4, 1, 0, 1, 5, 2, 0, 2, 6}, {0, 1, 0, 0, 0, -1, 2, 0, 0}};
const Dense kA{3, 3, {1, 0, -2, 0, 0, 3, 4, 0, 0}};
const Dense kL{5, 3, {1, 0, 2, 0, 3, 0, 1, 1, 0, 0, 0, 4, 2, 0, 1}};
const Dense kP{3, 4, {1, 0, 2, 0, 0, 0, 0, 3, 4, 5, 0, 0}};
const Dense kQ{4, 2, {0, 1, 2, 0, 0, 0, 3, -1}};
// The element in row 2, column 2 is -3i with real part 0, so code that judges an entry by its real
// part alone would lose it.
const Dense kC{2, 3, {1, 0, 2, 0, 0, 0}, {1, 0, 0, 0, -3, 0}};
const Dense kD{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
const Dense kDz{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, -1, 0, 2, 0, 0, 0, 0, 3}};

// Plain triple loop; a.cols must equal b.rows, which is not checked. The sums run in long double
// and are rounded once at the end. The result is complex as soon as one operand is, even if the
// imaginary parts cancel.
Dense product(const Dense &a, const Dense &b) {
    Dense r{a.rows, b.cols, Vec(size_t(a.rows * b.cols))};
    const bool cplx = a.complex() || b.complex();
    if (cplx) r.im.assign(r.re.size(), 0.0);
    for (int64_t i = 0; i < a.rows; ++i)
        for (int64_t j = 0; j < b.cols; ++j) {
            cld s = 0;
            for (int64_t k = 0; k < a.cols; ++k) s += a.at(i, k) * b.at(k, j);
            r.re[size_t(i * r.cols + j)] = double(s.real());
            if (cplx) r.im[size_t(i * r.cols + j)] = double(s.imag());
        }
    return r;
}

Dense transposed(const Dense &a, bool conjugate) {
    Dense r{a.cols, a.rows, Vec(a.re.size())};
    if (a.complex()) r.im.assign(a.im.size(), 0.0);
    for (int64_t i = 0; i < a.rows; ++i)
        for (int64_t j = 0; j < a.cols; ++j) {
            const cld v = a.at(i, j);
            // The result has a.rows columns, so element (i, j) of a lands at j * a.rows + i. For a
            // 2x3 input, (0, 2) moves from index 2 to index 4.
            r.re[size_t(j * a.rows + i)] = double(v.real());
            // For a real input im stays empty, and the conjugate flag has no effect.
            if (a.complex()) r.im[size_t(j * a.rows + i)] = double(conjugate ? -v.imag() : v.imag());
        }
    return r;
}

// x with A x = b for a square A: Gaussian elimination with partial
// pivoting in long double.
Dense solve(const Dense &a, const Dense &b) {
    // Works on copies, m for the matrix and x for the right sides, and x ends up as the solution.
    // A must be square and regular, with as many rows as b: a zero pivot is not caught.
    const int64_t n = a.rows, p = b.cols;
    std::vector<cld> m(size_t(n * n)), x(size_t(n * p));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) m[size_t(i * n + j)] = a.at(i, j);
        for (int64_t j = 0; j < p; ++j) x[size_t(i * p + j)] = b.at(i, j);
    }
    for (int64_t k = 0; k < n; ++k) {
        // The pivot is the entry of largest magnitude in column k from row k down. Its row is
        // swapped into place in both m and x, or the right sides would no longer belong to their
        // equations.
        int64_t piv = k;
        for (int64_t i = k + 1; i < n; ++i)
            if (std::abs(m[size_t(i * n + k)]) > std::abs(m[size_t(piv * n + k)])) piv = i;
        for (int64_t j = 0; j < n; ++j) std::swap(m[size_t(k * n + j)], m[size_t(piv * n + j)]);
        for (int64_t j = 0; j < p; ++j) std::swap(x[size_t(k * p + j)], x[size_t(piv * p + j)]);
        for (int64_t i = k + 1; i < n; ++i) {
            // The factor is computed before the row is changed, since the loop starts at j = k and
            // overwrites the entry it comes from. For kS the first factor is 1 / 4, which turns
            // row 2 from [1 5 2] into [0 4.75 2].
            const cld f = m[size_t(i * n + k)] / m[size_t(k * n + k)];
            for (int64_t j = k; j < n; ++j) m[size_t(i * n + j)] -= f * m[size_t(k * n + j)];
            for (int64_t j = 0; j < p; ++j) x[size_t(i * p + j)] -= f * x[size_t(k * p + j)];
        }
    }
    // Back substitution goes from the last row up, so the x values below row k are already
    // solutions when row k needs them.
    for (int64_t k = n - 1; k >= 0; --k)
        for (int64_t j = 0; j < p; ++j) {
            cld s = x[size_t(k * p + j)];
            for (int64_t i = k + 1; i < n; ++i) s -= m[size_t(k * n + i)] * x[size_t(i * p + j)];
            x[size_t(k * p + j)] = s / m[size_t(k * n + k)];
        }
    // As in product(), one complex input makes the answer complex, to agree with what the division
    // is expected to return.
    const bool cplx = a.complex() || b.complex();
    Dense r{n, p, Vec(x.size())};
    if (cplx) r.im.assign(x.size(), 0.0);
    for (size_t k = 0; k < x.size(); ++k) {
        r.re[k] = double(x[k].real());
        if (cplx) r.im[k] = double(x[k].imag());
    }
    return r;
}

// d holds a value only when error is 0; after a failed run it stays 0x0.
struct Result {
    int error = 0;
    bool sparse = false;
    Dense d{0, 0, {}};
};

class SparseMatrixOps : public SparseRuns {
protected:
    // r = expression; with `sparse_result` the expression goes into a
    // sparse variable (which refuses a dense value with 181) and r is its
    // spToDense. The getter then tells the kind of what the expression gave.
    Result eval(const Push &expression, bool sparse_result = false) {
        // Each evaluation builds and runs a program of its own, so a failing case leaves nothing
        // behind for the next one in a table.
        Script s;
        const int64_t y = s.sparse("y"), r = s.dense("r");
        s.set_result(y, r, expression, sparse_result);
        Result out;
        out.error = run_reported(s.done());
        // After an error r has no result worth reading, so the number goes back alone.
        if (out.error != 0) return out;
        uint64_t rows = 0, cols = 0;
        bool complex = false;
        // For a complex variable elements() returns all real parts and then all imaginary parts: a
        // complex 2x3 gives 12 numbers, split after the first 6.
        const Vec v = elements("r", &rows, &cols, &complex);
        out.d = {int64_t(rows), int64_t(cols), Vec(v.begin(), v.begin() + int64_t(rows * cols))};
        if (complex) out.d.im.assign(v.begin() + int64_t(rows * cols), v.end());
        out.sparse = sparse_result;
        return out;
    }
};

// Compares error, shape, complexity and elements. The sizes are asserted before the loops index
// both vectors. A failed assertion leaves just this function, so a table of cases goes on with its
// next row. A tolerance of 0 asks for equal values.
void expect_dense(const Result &got, const Dense &want, double tol, const std::string &what) {
    ASSERT_EQ(got.error, 0) << what << " " << host_test::captured_errors;
    EXPECT_EQ(got.d.rows, want.rows) << what;
    EXPECT_EQ(got.d.cols, want.cols) << what;
    EXPECT_EQ(got.d.complex(), want.complex()) << what;
    ASSERT_EQ(got.d.re.size(), want.re.size()) << what;
    ASSERT_EQ(got.d.im.size(), want.im.size()) << what;
    for (size_t k = 0; k < want.re.size(); ++k) EXPECT_NEAR(got.d.re[k], want.re[k], tol) << what << " re " << k;
    for (size_t k = 0; k < want.im.size(); ++k) EXPECT_NEAR(got.d.im[k], want.im[k], tol) << what << " im " << k;
}

// ---- the matrix product --------------------------------------------------

TEST_F(SparseMatrixOps, ProductsAgainstDenseProducts) {
    const Dense col{3, 1, {1, -2, 3}}, colz{3, 1, {1, 0, 2}, {0, 1, -1}};
    const Dense d43{4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    // The sparse flag is a check in itself: a dense result cannot go into the sparse variable, nor
    // a sparse one into the dense r, so a product of the wrong kind fails with an error before any
    // element is compared.
    struct {
        const char *what;
        Push expression;
        bool sparse;
        Dense want;
    } cases[] = {
        {"S * S stays sparse", bin(OPC_op_mul, kS.sparse(), kS.sparse()), true, product(kS, kS)},
        {"P (3x4) * Q (4x2)", bin(OPC_op_mul, kP.sparse(), kQ.sparse()), true, product(kP, kQ)},
        {"S * dense 3x3 is dense", bin(OPC_op_mul, kS.sparse(), kD.dense()), false, product(kS, kD)},
        {"P * dense 4x3", bin(OPC_op_mul, kP.sparse(), d43.dense()), false, product(kP, d43)},
        {"S * dense column", bin(OPC_op_mul, kS.sparse(), col.dense()), false, product(kS, col)},
        {"real S * complex Z", bin(OPC_op_mul, kS.sparse(), kZ.sparse()), true, product(kS, kZ)},
        {"complex Z * real S", bin(OPC_op_mul, kZ.sparse(), kS.sparse()), true, product(kZ, kS)},
        {"Z * Z", bin(OPC_op_mul, kZ.sparse(), kZ.sparse()), true, product(kZ, kZ)},
        {"real S * complex dense", bin(OPC_op_mul, kS.sparse(), kDz.dense()), false, product(kS, kDz)},
        {"complex Z * real dense", bin(OPC_op_mul, kZ.sparse(), kD.dense()), false, product(kZ, kD)},
        {"Z * complex column", bin(OPC_op_mul, kZ.sparse(), colz.dense()), false, product(kZ, colz)},
        {"real S * complex column", bin(OPC_op_mul, kS.sparse(), colz.dense()), false, product(kS, colz)},
    };
    // The reference sums in long double and rounds at the end, so the last bits may differ from
    // the program's product; the small tolerance allows for that.
    for (const auto &c : cases) expect_dense(eval(c.expression, c.sparse), c.want, 1e-13, c.what);
}

TEST_F(SparseMatrixOps, OneElementOperandsGoElementWise) {
    // 2 (a sparse 1x1) * d is 2 .* d, sparse like every sparse .* dense.
    Dense twice = kD;
    // Doubling and tripling these small integers is exact in double, so the comparisons in this
    // test can use a tolerance of 0.
    for (double &v : twice.re) v *= 2;
    expect_dense(eval(bin(OPC_op_mul, sparse_of(1, 1, {2}), kD.dense()), true), twice, 0, "sparse 1x1 * d");
    expect_dense(eval(bin(OPC_op_mul, kD.dense(), sparse_of(1, 1, {2})), true), twice, 0, "d * sparse 1x1");
    Dense s3 = kS;
    for (double &v : s3.re) v *= 3;
    // A scalar, a dense 1x1 and a sparse 1x1 must give the same sparse result, although the shapes
    // do not conform for a matrix product.
    expect_dense(eval(bin(OPC_op_mul, kS.sparse(), num(3)), true), s3, 0, "S * 3");
    expect_dense(eval(bin(OPC_op_mul, kS.sparse(), mat(1, 1, {3})), true), s3, 0, "S * [3]");
    expect_dense(eval(bin(OPC_op_mul, kS.sparse(), sparse_of(1, 1, {3})), true), s3, 0, "S * sparse 1x1");
}

// ---- right division ----------------------------------------------------

// x = (L'L) \ L'b, formed here.
Dense normal_equations(const Dense &l, const Dense &b) {
    // The transpose is taken without conjugation, so this reference serves real data only. The
    // columns of l must be independent, otherwise l'l is singular and solve() divides by zero.
    const Dense lt = transposed(l, false);
    return solve(product(lt, l), product(lt, b));
}

TEST_F(SparseMatrixOps, SquareDivisionAgainstTheDenseSolve) {
    const Dense b32{3, 2, {1, 2, 3, -1, 0, 4}}, b31{3, 1, {1, -1, 2}};
    const Dense bz{3, 2, {1, 2, 3, -1, 0, 4}, {0, 1, -2, 0, 1, 1}};
    struct {
        const char *what;
        Dense b, a;
    } cases[] = {
        {"b 3x2 / S", b32, kS},
        {"b 3x1 / S", b31, kS},
        {"real b 3x1 / complex Z", b31, kZ},
        {"real b 3x2 / complex Z", b32, kZ},
        {"complex b / real S", bz, kS},
        {"complex b / complex Z", bz, kZ},
    };
    // In b / A the divisor is the matrix of the system: the result is the x with A x = b, so
    // solve() gets the operands in the opposite order.
    for (const auto &c : cases)
        expect_dense(eval(bin(OPC_op_div, c.b.dense(), c.a.sparse())), solve(c.a, c.b), 1e-13, c.what);
}

TEST_F(SparseMatrixOps, LeastSquaresDivisionAgainstTheNormalEquations) {
    const Dense b51{5, 1, {1, 2, 3, 4, 5}}, b52{5, 2, {1, 0, 2, 1, 3, 0, 4, -1, 5, 2}};
    // Forming L'L squares the condition number, so the reference itself is less accurate than in
    // the square case; hence 1e-8 in place of 1e-13.
    expect_dense(eval(bin(OPC_op_div, b51.dense(), kL.sparse())), normal_equations(kL, b51), 1e-8, "b 5x1 / L");
    expect_dense(eval(bin(OPC_op_div, b52.dense(), kL.sparse())), normal_equations(kL, b52), 1e-8, "b 5x2 / L");
}

TEST_F(SparseMatrixOps, DivisionDispatchAndErrors) {
    // b51 has the five rows of kL, so it can stand in a case that is to fail for another reason;
    // b31 has three rows and fits the square matrices.
    const Push b31 = col({1, 2, 3}), b51 = col({1, 2, 3, 4, 5});
    struct {
        const char *what;
        Push expression;
        int error;
    } cases[] = {
        {"complex b over a 5x3 A", bin(OPC_op_div, col({1, 2, 3, 4, 5}, {1, 0, 0, 0, 0}), kL.sparse()),
         ERR_COMPLEX_UNSUPPORTED},
        {"b over a complex 5x3 A", bin(OPC_op_div, b51, sparse_of(5, 3, kL.re, Vec(15, 1.0))),
         ERR_COMPLEX_UNSUPPORTED},
        {"2x1 over a sparse 2x3", bin(OPC_op_div, col({1, 2}), sparse_of(2, 3, {1, 0, 2, 0, 3, 0})),
         ERR_ARGS_NOT_CONFORMABLE},
        {"5x6 over a sparse 5x3", bin(OPC_op_div, mat(5, 6, Vec(30, 1.0)), kL.sparse()), ERR_ARGS_NOT_CONFORMABLE},
        {"rows differ, square A", bin(OPC_op_div, col({1, 2}), kS.sparse()), ERR_ARGS_NOT_CONFORMABLE},
        {"rows differ, 5x3 A", bin(OPC_op_div, b31, kL.sparse()), ERR_ARGS_NOT_CONFORMABLE},
        // A 1x1 b over a square A of higher order reaches the square solver.
        {"1x1 b over a square A", bin(OPC_op_div, mat(1, 1, {2}), kS.sparse()), ERR_ARGS_NOT_CONFORMABLE},
        {"singular A", bin(OPC_op_div, b31, kA.sparse()), ERR_SINGULAR},
        {"sparse b over sparse A", bin(OPC_op_div, kS.sparse(), kS.sparse()), ERR_NOT_IMPLEMENTED},
        {"sparse b over dense A", bin(OPC_op_div, kS.sparse(), kD.dense()), ERR_NOT_IMPLEMENTED},
        {"placeholder divisor", bin(OPC_op_div, b31, empty_sparse()), ERR_NOT_INITIALIZED},
        {"sparse b over a string", bin(OPC_op_div, kS.sparse(), str("ab")), ERR_TYPE_MISMATCH},
    };
    // These divisions are expected to raise before anything is assigned, so it does not matter
    // that eval() aims at a dense variable.
    for (const auto &c : cases) EXPECT_EQ(eval(c.expression).error, c.error) << c.what;
    // One-element operands divide element by element: d / (sparse 2) is d / 2,
    // dense as every dense ./ sparse.
    Dense half = kD;
    // Halving is exact in binary floating point, which permits the tolerance of 0. The default
    // target of eval() is dense, so this also checks that the quotient is not sparse.
    for (double &v : half.re) v /= 2;
    expect_dense(eval(bin(OPC_op_div, kD.dense(), sparse_of(1, 1, {2}))), half, 0, "d / sparse 1x1");
    // A 1x1 b over a 5x3 A (a column of one element) goes element-wise too.
    const Result r = eval(bin(OPC_op_div, mat(1, 1, {6}), kL.sparse()));
    // Only success and the 5x3 shape are checked: many elements are 6 divided by a zero of L, and
    // their values are not compared.
    EXPECT_EQ(r.error, 0) << host_test::captured_errors;
    EXPECT_EQ(r.d.rows, 5);
    EXPECT_EQ(r.d.cols, 3);
}

TEST_F(SparseMatrixOps, SingularDivisionUnderTheTrap) {
    // The divisor as a temporary (released by the division) and as a
    // variable (left alone), with the error-code value 50 in r.
    for (bool variable : {false, true}) {
        Script s;
        const int64_t a = s.sparse("A"), r = s.dense("r"), back = s.dense("back");
        // A is filled in both rounds, even when the divisor is a fresh temporary, so that the
        // final comparison of back has something to read.
        s.set(a, 38, kA.sparse());
        // The trap is switched on by a statement of its own, placed after A is built and before
        // the division that needs it.
        mxb::Code &c = s.next();
        c.push_real(1);
        c.op(OPC_stmt_trap);
        s.set(r, 6, bin(OPC_op_div, col({1, 2, 3}), variable ? var(a, 38) : kA.sparse()));
        s.set(back, 6, call(OPC_intr_sptodense, {var(a, 38)}));
        ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
        // The result is a coded value, not an ordinary number, so its bits are compared.
        EXPECT_EQ(double_to_bits(number("r")), error_value_bits(50)) << variable;
        // A failed solve under the trap must not disturb the variable either, and the program has
        // to carry on to the statement that fills back.
        EXPECT_EQ(elements("back"), kA.re) << variable;
    }
}

TEST_F(SparseMatrixOps, OperandVariablesKeepTheirValues) {
    // x = b / S, y = S * x and t = S' with S and b variables: S and b stay as
    // they were, and S x gives b back.
    Script s;
    // b gets its value with the declaration, so no statement of the program writes to it and a
    // change could come only from the operations that read it.
    const int64_t sv = s.sparse("S"), b = s.dense("b", mxb::Value::matrix(3, 2, {1, 2, 3, -1, 0, 4}));
    const int64_t x = s.dense("x"), y = s.dense("y"), t = s.sparse("t"), back = s.dense("back");
    s.set(sv, 38, kS.sparse());
    s.set(x, 6, bin(OPC_op_div, var(b), var(sv, 38)));
    s.set(y, 6, bin(OPC_op_mul, var(sv, 38), var(x)));
    // Uses S twice in one expression, first through a temporary transpose and then directly. The
    // stacked 6x3 result is not read back; what counts is that S survives.
    s.set(t, 38, bin(OPC_op_vcat, post(OPC_op_transpose, var(sv, 38)), var(sv, 38)));
    s.set(back, 6, call(OPC_intr_sptodense, {var(sv, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    // The operands must match exactly, since they were only read, whereas y went through a solve
    // and a product and is compared with a tolerance.
    EXPECT_EQ(elements("back"), kS.re);
    EXPECT_EQ(elements("b"), (Vec{1, 2, 3, -1, 0, 4}));
    const Vec got = elements("y");
    const Vec want{1, 2, 3, -1, 0, 4};
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-13) << k;
}

// ---- the matrix product's errors ------------------------------------------

TEST_F(SparseMatrixOps, ProductErrors) {
    // Dense times sparse is refused here for 3x3 operands, while a sparse 1x1 on the right is
    // accepted in the test of one-element operands: the size decides which path is taken.
    struct {
        const char *what;
        Push expression;
        int error;
    } cases[] = {
        {"dense 3x3 * sparse 3x3", bin(OPC_op_mul, kD.dense(), kS.sparse()), ERR_NOT_IMPLEMENTED},
        {"sparse 3x4 * sparse 5x2", bin(OPC_op_mul, kP.sparse(), sparse_of(5, 2, Vec(10, 1.0))),
         ERR_ARGS_NOT_CONFORMABLE},
        {"sparse 3x3 * dense 2x2", bin(OPC_op_mul, kS.sparse(), mat(2, 2, {1, 2, 3, 4})), ERR_ARGS_NOT_CONFORMABLE},
        {"sparse 3x3 * dense column of 2", bin(OPC_op_mul, kS.sparse(), col({1, 2})), ERR_ARGS_NOT_CONFORMABLE},
        {"placeholder * sparse", bin(OPC_op_mul, empty_sparse(), kS.sparse()), ERR_NOT_INITIALIZED},
        {"sparse * placeholder", bin(OPC_op_mul, kS.sparse(), empty_sparse()), ERR_NOT_INITIALIZED},
        {"sparse * string", bin(OPC_op_mul, kS.sparse(), str("ab")), ERR_TYPE_MISMATCH},
    };
    // One exact number is expected for each case, so a refusal for the wrong reason, say shape in
    // place of type, counts as a failure.
    for (const auto &c : cases) EXPECT_EQ(eval(c.expression).error, c.error) << c.what;
}

// ---- transposes ------------------------------------------------------------

TEST_F(SparseMatrixOps, Transposes) {
    // Conjugation shows in kC: its first element 1 + i becomes 1 - i under the plain transpose and
    // stays 1 + i under the dotted one. Two plain transposes cancel out.
    struct {
        const char *what;
        Push expression;
        Dense want;
    } cases[] = {
        {"complex C' conjugates", post(OPC_op_transpose, kC.sparse()), transposed(kC, true)},
        {"complex C.' does not", post(OPC_op_dot_transpose, kC.sparse()), transposed(kC, false)},
        {"real P'", post(OPC_op_transpose, kP.sparse()), transposed(kP, false)},
        {"real P.'", post(OPC_op_dot_transpose, kP.sparse()), transposed(kP, false)},
        {"C'' is C", post(OPC_op_transpose, post(OPC_op_transpose, kC.sparse())), kC},
    };
    // A transpose moves values and at most flips a sign, without rounding, so the elements must be
    // equal.
    for (const auto &c : cases) expect_dense(eval(c.expression, true), c.want, 0, c.what);
    // The placeholder has a 1x1 shape but no matrix behind it, so both transposes must refuse it
    // rather than treat it as a one-element value.
    EXPECT_EQ(eval(post(OPC_op_transpose, empty_sparse())).error, ERR_NOT_INITIALIZED);
    EXPECT_EQ(eval(post(OPC_op_dot_transpose, empty_sparse())).error, ERR_NOT_INITIALIZED);
}

// ---- concatenation -----------------------------------------------------------

Dense joined(const Dense &a, const Dense &b, bool vertical) {
    // The joined value is complex if either part is; the real part's block then keeps the zero
    // imaginary parts filled in below.
    const bool cplx = a.complex() || b.complex();
    Dense r{vertical ? a.rows + b.rows : a.rows, vertical ? a.cols : a.cols + b.cols, {}};
    r.re.assign(size_t(r.rows * r.cols), 0.0);
    if (cplx) r.im.assign(r.re.size(), 0.0);
    // Copies a block with its top left corner at (r0, c0). In P ~ S the result has 7 columns and S
    // starts at column 4, so its first element goes to index 4 and the first of its second row to
    // 7 + 4 = 11.
    auto put = [&](const Dense &m, int64_t r0, int64_t c0) {
        for (int64_t i = 0; i < m.rows; ++i)
            for (int64_t j = 0; j < m.cols; ++j) {
                const size_t k = size_t((r0 + i) * r.cols + c0 + j);
                r.re[k] = double(m.at(i, j).real());
                if (cplx) r.im[k] = double(m.at(i, j).imag());
            }
    };
    put(a, 0, 0);
    // A vertical join moves b down by a's rows, a horizontal one moves it right by a's columns.
    // The shapes are taken as matching and are not checked here.
    put(b, vertical ? a.rows : 0, vertical ? 0 : a.cols);
    return r;
}

TEST_F(SparseMatrixOps, Concatenation) {
    struct {
        const char *what;
        int opcode;
        // References suffice because the operands are constants at namespace scope and outlive the
        // table.
        const Dense &a, &b;
    } cases[] = {
        {"P | P", OPC_op_vcat, kP, kP},
        {"P ~ S", OPC_op_hcat, kP, kS},
        {"real S ~ complex Z", OPC_op_hcat, kS, kZ},
        {"complex Z ~ real S", OPC_op_hcat, kZ, kS},
        {"real S | complex Z", OPC_op_vcat, kS, kZ},
        {"complex Z | complex Z", OPC_op_vcat, kZ, kZ},
        {"complex C | complex C", OPC_op_vcat, kC, kC},
    };
    for (const auto &c : cases)
        expect_dense(eval(bin(c.opcode, c.a.sparse(), c.b.sparse()), true), joined(c.a, c.b, c.opcode == OPC_op_vcat),
                     0, c.what);
    // Both operands must be sparse: a dense matrix or a scalar on either side is a type error, and
    // a placeholder beside a dense value does not give way but fails in the same manner.
    struct {
        const char *what;
        Push expression;
        int error;
    } errors[] = {
        {"P | S: columns", bin(OPC_op_vcat, kP.sparse(), kS.sparse()), ERR_COLUMNS_MISMATCH},
        {"Q ~ S: rows", bin(OPC_op_hcat, kQ.sparse(), kS.sparse()), ERR_ROWS_MISMATCH},
        {"C | P: columns, complex", bin(OPC_op_vcat, kC.sparse(), kP.sparse()), ERR_COLUMNS_MISMATCH},
        {"sparse | dense", bin(OPC_op_vcat, kS.sparse(), kD.dense()), ERR_TYPE_OR_MISSING_ARGS},
        {"dense ~ sparse", bin(OPC_op_hcat, kD.dense(), kS.sparse()), ERR_TYPE_OR_MISSING_ARGS},
        {"scalar ~ sparse", bin(OPC_op_hcat, num(1), kS.sparse()), ERR_TYPE_OR_MISSING_ARGS},
        {"placeholder | dense", bin(OPC_op_vcat, empty_sparse(), kD.dense()), ERR_TYPE_OR_MISSING_ARGS},
    };
    // The sparse target is the one a successful join would need, so a wrongly accepted case shows
    // up as error 0 and not as a refused assignment.
    for (const auto &c : errors) EXPECT_EQ(eval(c.expression, true).error, c.error) << c.what;
}

TEST_F(SparseMatrixOps, PlaceholdersGiveWayInConcatenation) {
    // The placeholder of the `sparse` statement: e | S and S ~ e give S;
    // e | e gives a placeholder, which then gives way to S in turn. With S a
    // variable, none of this changes S.
    for (bool variable : {false, true}) {
        // Both rounds run the same statements. In the first, each use of the operand builds a new
        // temporary; in the second, each use borrows the variable S, which must come through
        // unchanged.
        Script s;
        const int64_t sv = s.sparse("S"), u = s.sparse("u"), v = s.sparse("v"), w = s.sparse("w");
        const int64_t du = s.dense("du"), dv = s.dense("dv"), dw = s.dense("dw"), back = s.dense("back");
        s.set(sv, 38, kS.sparse());
        const Push operand = variable ? var(sv, 38) : kS.sparse();
        s.set(u, 38, bin(OPC_op_vcat, empty_sparse(), operand));
        s.set(v, 38, bin(OPC_op_hcat, operand, empty_sparse()));
        // The inner join has two placeholders and so yields another one, which the outer join has
        // to recognise as such and drop in favour of S.
        s.set(w, 38, bin(OPC_op_hcat, bin(OPC_op_vcat, empty_sparse(), empty_sparse()), operand));
        s.set(du, 6, call(OPC_intr_sptodense, {var(u, 38)}));
        s.set(dv, 6, call(OPC_intr_sptodense, {var(v, 38)}));
        s.set(dw, 6, call(OPC_intr_sptodense, {var(w, 38)}));
        s.set(back, 6, call(OPC_intr_sptodense, {var(sv, 38)}));
        ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
        // back is in the list with the three results, so one comparison covers both the joins and
        // the unchanged variable. The dimensions are checked as well, since nine equal elements
        // alone would not prove a 3x3 shape.
        for (const char *name : {"du", "dv", "dw", "back"}) {
            uint64_t rows = 0, cols = 0;
            EXPECT_EQ(elements(name, &rows, &cols), kS.re) << name << " " << variable;
            EXPECT_EQ(rows, 3u);
            EXPECT_EQ(cols, 3u);
        }
    }
    // e | e alone is still the placeholder: its spToDense is refused.
    EXPECT_EQ(eval(call(OPC_intr_sptodense, {bin(OPC_op_vcat, empty_sparse(), empty_sparse())})).error,
              ERR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace sparse_test
