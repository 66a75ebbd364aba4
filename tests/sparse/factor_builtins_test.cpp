// The sparse factorisation and eigenvalue built-ins spLU, spLDL, spChol and
// spEigv as builder-made programs: factors read back with spToDense and
// checked by the identities A = L U, A = L L', A = L D L'; eigenvalues
// against closed forms (diagonal and block-diagonal matrices); each
// built-in's errors, the singular and trap results, and spEigv's defaults.
#include <algorithm>
#include <cmath>
#include <complex>

#include "kernel/sparse/sparse.h"
#include "tests/sparse/factor_matrices.h"
#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using sparse_factor_test::dense_of;
using sparse_factor_test::difference;
using sparse_factor_test::frobenius;
using sparse_factor_test::product;
using sparse_factor_test::Triplets;

// spCreate(n, n, values, rows, columns) of zero-based triplets.
Push sparse_of(uint64_t n, const Triplets &t, bool complex = false) {
    // spCreate takes values, rows and columns as separate parallel vectors with one-based
    // subscripts, so the triplet {5, 0, 2} is passed as value 5, row 1, column 3.
    std::vector<double> v, r, c, im;
    for (const auto &e : t) {
        v.push_back(e.value);
        r.push_back(double(e.row + 1));
        c.push_back(double(e.col + 1));
        // With complex set each entry gets the imaginary part 1, so the matrix really holds
        // complex data and is not a real one in complex storage. For a real matrix the list is
        // filled but not passed on.
        im.push_back(complex ? 1.0 : 0.0);
    }
    return call(OPC_intr_spcreate, {num(double(n)), num(double(n)), complex ? col(v, im) : col(v), col(r), col(c)});
}
// The same conversion for a shape that need not be square; the refusal table uses it for its 3x4
// operands.
Push sparse_of(uint64_t rows, uint64_t cols, const Triplets &t) {
    std::vector<double> v, r, c;
    for (const auto &e : t) {
        v.push_back(e.value);
        r.push_back(double(e.row + 1));
        c.push_back(double(e.col + 1));
    }
    return call(OPC_intr_spcreate, {num(double(rows)), num(double(cols)), col(v), col(r), col(c)});
}
// Entry (i, i) is i + 1, so the eigenvalues are exactly 1 to n and the eigenvectors are the unit
// vectors. For n = 50 the three largest are 48, 49 and 50, which the eigenvalue tests rely on.
Triplets diagonal(uint64_t n) {
    Triplets t;
    for (uint64_t i = 0; i < n; ++i) t.push_back({double(i + 1), i, i});
    return t;
}
// A string where spEigv expects a number; OperandDefaults uses it to reach the default that a
// string operand selects.
const Push STR = [](mxb::Code &c) { c.push_string("s"); };
Push text(const std::string &s) {
    // The string is captured by value because the closure runs later, when the program is built,
    // and the caller's temporary is gone by then.
    return [s](mxb::Code &c) { c.push_string(s); };
}

class SparseFactorBuiltins : public SparseRuns {
protected:
    // {first, second} = expression into two globals of the given kind.
    static void set2(Script &s, int64_t first, int64_t second, int kind, const Push &expression) {
        // Both targets are emitted before the expression, in left-to-right order, and the word
        // after the opcode is the number of targets. A count that differs from the targets emitted
        // would break the assignment.
        mxb::Code &c = s.next();
        c.target_global(first, kind);
        c.target_global(second, kind);
        expression(c);
        c.op(OPC_op_multi_assign);
        c.word(2);
    }
    // Runs `{f1, f2} = factor(a)` (or `f1 = factor(a)`) and reads the
    // factors back as dense n x n matrices.
    std::vector<std::vector<double>> factors(int opcode, uint64_t n, const Triplets &t, int count) {
        // Sparse globals are written and read with kind 38 and dense ones with kind 6. All five
        // are declared even for a single factor; f2 and d2 then stay unassigned and are not read.
        Script s;
        const int64_t a = s.sparse("a"), f1 = s.sparse("f1"), f2 = s.sparse("f2");
        const int64_t d1 = s.dense("d1"), d2 = s.dense("d2");
        s.set(a, 38, sparse_of(n, t));
        if (count == 2)
            set2(s, f1, f2, 38, call(opcode, {var(a, 38)}));
        else
            s.set(f1, 38, call(opcode, {var(a, 38)}));
        // The conversion happens inside the program, so each check of a factor also goes through
        // spToDense, and the C++ side only reads dense row-major elements.
        s.set(d1, 6, call(OPC_intr_sptodense, {var(f1, 38)}));
        if (count == 2) s.set(d2, 6, call(OPC_intr_sptodense, {var(f2, 38)}));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed run the code still reads d1, so callers that index the
        // result check its size first.
        EXPECT_EQ(run(s.done()), 0) << host_test::captured_errors;
        std::vector<std::vector<double>> out = {elements("d1")};
        if (count == 2) out.push_back(elements("d2"));
        return out;
    }
};

TEST_F(SparseFactorBuiltins, SpLUFactorsMultiplyBackToTheMatrix) {
    struct Case {
        const char *what;
        uint64_t n;
        Triplets t;
    } cases[] = {
        {"Poisson 10x10 grid", 100, sparse_factor_test::poisson(10)},
        {"non-symmetric 50x50", 50, sparse_factor_test::nonsymmetric(50)},
    };
    for (const Case &c : cases) {
        const auto f = factors(OPC_intr_splu, c.n, c.t, 2);
        // These two sizes are asserted because product and the row search below index n * n
        // elements without a bounds check.
        ASSERT_EQ(f.size(), 2u);
        ASSERT_EQ(f[0].size(), c.n * c.n) << c.what;
        const auto ad = dense_of(c.t, c.n);
        // The bound is relative to the size of A. For the 10x10 grid the squares sum to 100 * 16 +
        // 360 * 1 = 1960, so the norm is about 44.3 and the allowed error about 4.4e-11.
        EXPECT_LE(difference(product(f[0], f[1], c.n), ad), 1e-12 * frobenius(ad)) << c.what;
        for (uint64_t i = 0; i < c.n; ++i) {
            const auto row = f[0].begin() + long(i * c.n);
            // L comes back with its rows in the order of A, so after row exchanges the unit of row
            // i need not be in column i. The whole row is searched, and for exactly 1.0, since the
            // unit is not a computed value.
            EXPECT_NE(std::find(row, row + long(c.n), 1.0), row + long(c.n)) << c.what << " row " << i;
        }
    }
}

TEST_F(SparseFactorBuiltins, SpCholAndSpLDLOfASmallMatrixAreExact) {
    // [4 2; 2 5]: L = [2 0; 1 2]; L = [1 0; 0.5 1], D = diag(4, 4). Both
    // triangles stored or the lower one only: the same factors.
    for (bool both : {true, false}) {
        Triplets t = {{4, 0, 0}, {2, 1, 0}, {5, 1, 1}};
        if (both) t.push_back({2, 0, 1});
        // Exact comparison works because no step rounds: sqrt(4) = 2, 2 / 2 = 1 and sqrt(5 - 1 *
        // 1) = 2. For LDL the steps are 2 / 4 = 0.5 and 5 - 0.5 * 0.5 * 4 = 4.
        EXPECT_EQ(factors(OPC_intr_spchol, 2, t, 1)[0], (std::vector<double>{2, 0, 1, 2}));
        const auto f = factors(OPC_intr_spldl, 2, t, 2);
        EXPECT_EQ(f[0], (std::vector<double>{1, 0, 0.5, 1}));
        EXPECT_EQ(f[1], (std::vector<double>{4, 0, 0, 4}));
    }
}

TEST_F(SparseFactorBuiltins, SpCholAndSpLDLOfThePoissonMatrix) {
    const uint64_t n = 100;
    const Triplets t = sparse_factor_test::poisson(10);
    const auto ad = dense_of(t, n);
    const auto l = factors(OPC_intr_spchol, n, t, 1)[0];
    // The last argument makes product multiply by the transpose of its second operand, so this is
    // L L' without forming L'.
    EXPECT_LE(difference(product(l, l, n, true), ad), 1e-12 * frobenius(ad));
    const auto f = factors(OPC_intr_spldl, n, t, 2);
    // D is returned as a full n x n matrix, so L D is an ordinary product and only the outer
    // factor is transposed.
    EXPECT_LE(difference(product(product(f[0], f[1], n), f[0], n, true), ad), 1e-12 * frobenius(ad));
}

TEST_F(SparseFactorBuiltins, RefusalsInTheOrderEachBuiltInTestsThem) {
    const Triplets two = {{1, 0, 0}, {1, 1, 1}};
    // The matrix [1 2; 2 1]: after the first column the second pivot is 1 - 2 * 2 = -3, which has
    // no real square root.
    const Triplets indefinite = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {1, 1, 1}};
    // Lower triangle of [1 2; 2 4], whose second pivot is 4 - 2 * 2 = 0.
    const Triplets singular = {{1, 0, 0}, {2, 1, 0}, {4, 1, 1}};
    // Column 1 (zero-based) has no entry at all, so LU finds no pivot there whatever rows it
    // exchanges.
    const Triplets zero_column = {{1, 0, 0}, {1, 1, 0}, {1, 2, 2}};
    // A matrix spEigv accepts, so in the cases built on it only the operand under test can be the
    // cause of the error.
    const Push d15 = sparse_of(15, diagonal(15));
    const Push dense = mat(2, 2, {1, 0, 0, 1});
    // The operands in spEigv's own order. The cases give ncv as a one-element column because a
    // plain scalar may be replaced: OperandDefaults shows the scalar 5 being used as 20. In the
    // same way maxit {0} is refused with 585, while a scalar 0 selects the default.
    auto eig = [&](Push a, Push nev, Push which, Push tol, Push maxit, Push ncv) {
        return call(OPC_intr_speigv, {a, nev, which, tol, maxit, ncv});
    };
    struct Case {
        const char *what;
        Push expression;
        // The error number the run has to report. Non-square is 150, complex 518 and an empty
        // sparse operand 152 wherever they are tested, and an impossible pivot is 48 in all three
        // factorisations. A dense operand is 165 for spLU but 587 for the others.
        int expected;
    } cases[] = {
        {"spLU: 3x4", call(OPC_intr_splu, {sparse_of(3, 4, {{1, 0, 0}})}), 150},
        {"spLU: complex", call(OPC_intr_splu, {sparse_of(2, two, true)}), 518},
        {"spLU: dense", call(OPC_intr_splu, {dense}), 165},
        {"spLU: empty sparse", call(OPC_intr_splu, {empty_sparse()}), 152},
        {"spLU: a zero column", call(OPC_intr_splu, {sparse_of(3, zero_column)}), 48},
        {"spLDL: dense", call(OPC_intr_spldl, {dense}), 587},
        {"spLDL: 3x4", call(OPC_intr_spldl, {sparse_of(3, 4, {{1, 0, 0}})}), 150},
        {"spLDL: complex", call(OPC_intr_spldl, {sparse_of(2, two, true)}), 518},
        {"spLDL: singular", call(OPC_intr_spldl, {sparse_of(2, singular)}), 48},
        {"spChol: dense", call(OPC_intr_spchol, {dense}), 587},
        {"spChol: empty sparse", call(OPC_intr_spchol, {empty_sparse()}), 152},
        {"spChol: indefinite", call(OPC_intr_spchol, {sparse_of(2, indefinite)}), 48},
        {"spEigv: dense", eig(dense, num(1), num(0), num(0), num(0), col({8})), 587},
        {"spEigv: 3x4", eig(sparse_of(3, 4, {{1, 0, 0}}), num(1), num(0), num(0), num(0), col({8})), 150},
        {"spEigv: nev a row", eig(d15, mat(1, 2, {1, 2}), num(0), num(0), num(0), num(0)), 588},
        {"spEigv: tol a row", eig(d15, num(3), num(0), mat(1, 2, {1, 2}), num(0), num(0)), 589},
        {"spEigv: maxit a row", eig(d15, num(3), num(0), num(0), mat(1, 2, {1, 2}), num(0)), 591},
        {"spEigv: which 1", eig(d15, num(3), num(1), num(0), num(0), col({8})), 584},
        {"spEigv: which lower case", eig(d15, num(3), text("lm"), num(0), num(0), col({8})), 584},
        {"spEigv: ncv a row", eig(d15, num(3), num(0), num(0), num(0), mat(1, 2, {1, 2})), 592},
        {"spEigv: complex", eig(sparse_of(2, two, true), num(1), num(0), num(0), num(0), num(0)), 518},
        {"spEigv: nev 0", eig(d15, num(0), num(0), num(0), num(0), col({8})), 581},
        {"spEigv: ncv nev + 1 as {4}", eig(d15, num(3), num(0), num(0), num(0), col({4})), 582},
        {"spEigv: maxit {0}", eig(d15, num(3), num(0), num(0), col({0}), col({8})), 585},
    };
    for (const Case &c : cases) {
        // A new program for each case, since an error ends the run and the next case needs a clean
        // start.
        Script s;
        const int64_t r = s.dense("r");
        // The target is a single dense global even for built-ins with two sparse results; no case
        // is expected to get as far as the assignment. The status of run is ignored because the
        // error number is what is checked.
        s.set(r, 6, c.expression);
        run(s.done());
        EXPECT_EQ(reported(), c.expected) << c.what << "\n" << host_test::captured_errors;
    }
}

TEST_F(SparseFactorBuiltins, SingularMatricesUnderTrapLeaveTheTrapResult) {
    const Triplets zero_column = {{1, 0, 0}, {1, 1, 0}, {1, 2, 2}};
    const Triplets indefinite = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {1, 1, 1}};
    const Triplets singular = {{1, 0, 0}, {2, 1, 0}, {4, 1, 1}};
    for (int opcode : {OPC_intr_splu, OPC_intr_spldl, OPC_intr_spchol}) {
        SCOPED_TRACE(opcode);
        Script s;
        const int64_t a = s.sparse("a"), l = s.sparse("l"), u = s.sparse("u");
        mxb::Code &c = s.next();
        // The trap has to be switched on by the first statement, ahead of the factorisation.
        // Without it these matrices stop the program with error 48, as the table of refusals
        // shows.
        c.push_real(1);
        c.op(OPC_stmt_trap);
        // Each built-in gets a matrix it cannot factor. The indefinite one would not do for spLDL,
        // which accepts a negative pivot and fails only on the zero pivot of the singular one.
        s.set(a, 38,
              opcode == OPC_intr_splu   ? sparse_of(3, zero_column)
              : opcode == OPC_intr_spldl ? sparse_of(2, singular)
                                         : sparse_of(2, indefinite));
        if (opcode == OPC_intr_spchol)
            s.set(l, 38, call(opcode, {var(a, 38)}));
        else
            set2(s, l, u, 38, call(opcode, {var(a, 38)}));
        // Under the trap the run itself succeeds and the failure shows only in the values left in
        // the globals.
        ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
        const matdesc *rl = global("l");
        ASSERT_EQ(md_type(rl->flags), TYPE_SPARSE);
        ASSERT_EQ(rl->flags & MD_EMPTY, 0u);
        const sparse_matrix *h = sparse_handle(rl);
        EXPECT_EQ(h->rows, 1u);
        EXPECT_EQ(h->cols, 1u);
        double value = 0, row = 0, column = 0;
        ASSERT_EQ(spm_get_entries(h, SPM_ONE_BASE, &value, &row, &column), SPM_OK);
        // The single entry of the 1x1 result is an error value carrying 50. Bits are compared so
        // that the exact encoding is checked and not a numeric equality.
        EXPECT_EQ(double_to_bits(value), error_value_bits(50));
        // With two targets the second one still gets assigned, but as an empty sparse matrix.
        // spChol has a single result and leaves u alone.
        if (opcode != OPC_intr_spchol) {
            const matdesc *ru = global("u");
            EXPECT_EQ(md_type(ru->flags), TYPE_SPARSE);
            EXPECT_NE(ru->flags & MD_EMPTY, 0u);
        }
        // The borrowed operand is untouched.
        EXPECT_EQ(sparse_handle(global("a"))->rows, opcode == OPC_intr_splu ? 3u : 2u);
    }
}

// Value k belongs to column k of vectors, so its component i is vectors[i * cols + k]. When error
// is not zero the lists are empty and the sizes 0.
struct Eigen {
    std::vector<std::complex<double>> values;
    std::vector<std::complex<double>> vectors;  // n x nev, row-major
    uint64_t rows = 0, cols = 0;
    int error = 0;
};

class SparseEigv : public SparseFactorBuiltins {
protected:
    Eigen eigv(uint64_t n, const Triplets &t, Push nev, Push which, Push tol, Push maxit, Push ncv) {
        Script s;
        const int64_t a = s.sparse("a"), v = s.dense("v"), x = s.dense("x");
        s.set(a, 38, sparse_of(n, t));
        set2(s, v, x, 6, call(OPC_intr_speigv, {var(a, 38), nev, which, tol, maxit, ncv}));
        Eigen out;
        run(s.done());
        // The outcome is taken from the reported error and not from run, because several callers
        // expect a refusal; the globals are read only after a success.
        out.error = reported();
        if (out.error != 0) return out;
        bool complex = false;
        uint64_t vr = 0, vc = 0;
        const auto vals = elements("v", &vr, &vc, &complex);
        EXPECT_TRUE(complex);
        EXPECT_EQ(vc, 1u);
        // All real parts come first and all imaginary parts follow. With three eigenvalues, value
        // 0 is vals[0] + i vals[3].
        for (uint64_t k = 0; k < vr; ++k) out.values.push_back({vals[k], vals[vr + k]});
        const auto vecs = elements("x", &out.rows, &out.cols, &complex);
        EXPECT_TRUE(complex);
        const uint64_t cells = out.rows * out.cols;
        // The same layout for the matrix: for 50 x 3 there are 150 cells, and the imaginary part
        // of cell (i, k) is at 150 + 3 i + k.
        for (uint64_t k = 0; k < cells; ++k) out.vectors.push_back({vecs[k], vecs[cells + k]});
        return out;
    }
};

TEST_F(SparseEigv, LargestOfADiagonalMatrix) {
    const Eigen e = eigv(50, diagonal(50), num(3), text("LM"), num(0), num(0), num(20));
    ASSERT_EQ(e.error, 0) << host_test::captured_errors;
    ASSERT_EQ(e.values.size(), 3u);
    ASSERT_EQ(e.rows, 50u);
    ASSERT_EQ(e.cols, 3u);
    std::vector<double> re;
    for (const auto &v : e.values) {
        re.push_back(v.real());
        EXPECT_EQ(v.imag(), 0.0);
    }
    // The order in which the eigenvalues are returned is not part of the check, so they are sorted
    // before the comparison.
    std::sort(re.begin(), re.end());
    EXPECT_NEAR(re[0], 48.0, 1e-9);
    EXPECT_NEAR(re[1], 49.0, 1e-9);
    EXPECT_NEAR(re[2], 50.0, 1e-9);
    // Column k is a unit vector e_j of the eigenvalue j + 1, up to sign.
    for (uint64_t k = 0; k < 3; ++k) {
        // The unsorted value is used here because it must match its own column. A value near 49
        // rounds to 49 and gives j = 48, the row that must hold the 1.
        const uint64_t j = uint64_t(std::lround(e.values[k].real())) - 1;
        for (uint64_t i = 0; i < 50; ++i) {
            EXPECT_NEAR(std::abs(e.vectors[i * 3 + k].real()), i == j ? 1.0 : 0.0, 1e-9);
            EXPECT_EQ(e.vectors[i * 3 + k].imag(), 0.0);
        }
    }
}

TEST_F(SparseEigv, AConjugatePairTakesTwoConsecutiveColumns) {
    // diag([0 50; -50 0], 1, ..., 28): eigenvalues +-50i and 28 lead.
    Triplets t = {{50, 0, 1}, {-50, 1, 0}};
    // Rows 0 and 1 belong to the 2x2 block, so the diagonal starts at i = 2 with the value 1 and
    // ends at i = 29 with 28.
    for (uint64_t i = 2; i < 30; ++i) t.push_back({double(i - 1), i, i});
    const Eigen e = eigv(30, t, num(3), text("LM"), num(0), num(0), num(20));
    ASSERT_EQ(e.error, 0) << host_test::captured_errors;
    ASSERT_EQ(e.values.size(), 3u);
    int pair = -1, real = -1;
    for (int k = 0; k < 3; ++k) {
        // The first column with a clearly complex value starts the pair. The limit 1.0 lies far
        // from both 0 and 50, so rounding cannot change the choice.
        if (std::abs(e.values[k].imag()) > 1.0 && pair < 0) pair = k;
        if (std::abs(e.values[k].imag()) == 0.0) real = k;
    }
    ASSERT_GE(pair, 0);
    // The pair needs a column after it: pair + 1 is used as an index below, and with three columns
    // it must be at most 2.
    ASSERT_LE(pair, 1);
    ASSERT_GE(real, 0);
    EXPECT_NEAR(e.values[real].real(), 28.0, 1e-9);
    EXPECT_NEAR(std::abs(e.values[pair].imag()), 50.0, 1e-9);
    EXPECT_NEAR(e.values[pair].real(), 0.0, 1e-9);
    EXPECT_EQ(e.values[pair + 1], std::conj(e.values[pair]));
    const auto ad = dense_of(t, 30);
    for (int k = 0; k < 3; ++k) {
        double residual = 0.0, norm = 0.0;
        for (uint64_t i = 0; i < 30; ++i) {
            std::complex<double> av = 0.0;
            // The residual A v - lambda v is formed from the dense matrix, so the check does not
            // depend on the sparse product.
            for (uint64_t j = 0; j < 30; ++j) av += ad[i * 30 + j] * e.vectors[j * 3 + k];
            residual += std::norm(av - e.values[k] * e.vectors[i * 3 + k]);
            norm += std::norm(e.vectors[i * 3 + k]);
        }
        // A zero vector would pass the residual test for any eigenvalue, so the length is checked
        // as well.
        EXPECT_GT(norm, 0.5) << k;
        EXPECT_LE(std::sqrt(residual), 1e-8 * std::sqrt(norm)) << k;
        if (k == pair + 1) {
            for (uint64_t i = 0; i < 30; ++i)
                EXPECT_EQ(e.vectors[i * 3 + k], std::conj(e.vectors[i * 3 + pair])) << i;
        }
    }
}

TEST_F(SparseEigv, OperandDefaults) {
    // Which number of Arnoldi vectors, iterations and which code were used
    // shows in whether ARPACK accepts them (nev + 2 <= ncv <= n) and in the
    // values found.
    struct Case {
        const char *what;
        uint64_t n;
        // The tolerance is not varied; every case runs with tol 0.
        Push nev, which, maxit, ncv;
        // Error 582 marks a vector count outside the range. With nev 4 the least count is 6, so
        // {5} is refused; with n = 15 a count of 20 is too large, while n = 25 accepts it.
        int expected;
        std::vector<double> values;  // sorted real parts
    } cases[] = {
        {"ncv 5 as a scalar is 20 (> 15)", 15, num(3), num(0), num(0), num(5), 582, {}},
        {"ncv 5 as a scalar is 20 (<= 25)", 25, num(3), num(0), num(0), num(5), 0, {23, 24, 25}},
        {"ncv {5} stays 5", 15, num(3), num(0), num(0), col({5}), 0, {13, 14, 15}},
        {"ncv {5} below nev + 2", 15, num(4), num(0), num(0), col({5}), 582, {}},
        {"ncv a string is 13 (> 12)", 12, num(3), num(0), num(0), STR, 582, {}},
        {"ncv a string is 13 (<= 15)", 15, num(3), num(0), num(0), STR, 0, {13, 14, 15}},
        {"maxit 0 is n nev 100", 15, num(3), num(0), num(0), col({8}), 0, {13, 14, 15}},
        {"maxit a string is 600", 15, num(3), num(0), STR, col({8}), 0, {13, 14, 15}},
        {"which 0 is LM", 15, num(2), num(0), num(0), col({8}), 0, {14, 15}},
        {"which SM", 15, num(2), text("SM"), num(0), col({8}), 0, {1, 2}},
        {"which: two characters of a longer string", 15, num(2), text("SRxyz"), num(0), col({8}), 0, {1, 2}},
        {"nev a string is 6", 20, STR, num(0), num(0), col({14}), 0, {15, 16, 17, 18, 19, 20}},
        {"nev {2.9} is 2", 15, col({2.9}), num(0), num(0), col({8}), 0, {14, 15}},
    };
    for (const Case &c : cases) {
        const Eigen e = eigv(c.n, diagonal(c.n), c.nev, c.which, num(0), c.maxit, c.ncv);
        EXPECT_EQ(e.error, c.expected) << c.what << "\n" << host_test::captured_errors;
        // Values are compared only when a success was both expected and seen; a mismatch was
        // already recorded by the check above.
        if (e.error != 0 || c.expected != 0) continue;
        std::vector<double> re;
        for (const auto &v : e.values) re.push_back(v.real());
        std::sort(re.begin(), re.end());
        // The number of values shows which nev was used, and it has to match before the loop
        // indexes both lists.
        ASSERT_EQ(re.size(), c.values.size()) << c.what;
        for (size_t k = 0; k < re.size(); ++k) EXPECT_NEAR(re[k], c.values[k], 1e-8) << c.what;
        EXPECT_EQ(e.rows, c.n) << c.what;
        EXPECT_EQ(e.cols, c.values.size()) << c.what;
    }
}

}  // namespace
}  // namespace sparse_test
