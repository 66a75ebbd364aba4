// The sparse arithmetic built-ins and the iterative solvers as builder-made
// programs. Expected values are worked out by hand in
// the comments.
#include <cmath>

#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using Vec = std::vector<double>;

// On success d holds the matrix row by row. When complex is set, all the real parts come first and
// then all the imaginary parts, so a complex 2x1 (i, 4) reads 0, 4, 1, 0. After an error only the
// error field is meaningful: rows, cols and d keep their empty defaults.
struct Result {
    int error = 0;
    Vec d;
    uint64_t rows = 0, cols = 0;
    bool complex = false;
};

// Each eval call builds a fresh Script, stores the expression through y or straight into r, runs
// it and reads r back, so one test can chain many independent evaluations.
class SparseArith : public SparseRuns {
protected:
    // r = expression (dense), or, with `sparse_result`, d = spToDense of it.
    Result eval(const Push &expression, bool sparse_result = false, int trap = -1,
                const std::vector<std::pair<std::string, mxb::Value>> &globals = {}) {
        Script s;
        for (const auto &g : globals) s.dense(g.first, g.second);
        const int64_t y = s.sparse("y"), r = s.dense("r");
        // The trap statement must precede the expression, since it sets how a later failure in the
        // same program is handled. The default of -1 emits no trap statement.
        if (trap >= 0) {
            mxb::Code &c = s.next();
            c.push_real(trap);
            c.op(OPC_stmt_trap);
        }
        s.set_result(y, r, expression, sparse_result);
        Result out;
        out.error = run_reported(s.done());
        // r is read back only after a clean run; a failed program leaves no result to fetch.
        if (out.error == 0) out.d = elements("r", &out.rows, &out.cols, &out.complex);
        return out;
    }
};

void expect_near(const Vec &got, const Vec &want, double tol, const std::string &what) {
    // The size check guards the indexing below. A fatal assertion in a helper returns only from
    // the helper, so the calling test carries on after it.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " [" << k << "]";
}

TEST_F(SparseArith, SpTrTDense) {
    // s = [1 0; 2 3; 0 4] (3x2), d = (1, 2, 3)': s'd = (1 + 4, 6 + 12) = (5, 18).
    const Push s32 = sparse_of(3, 2, {1, 0, 2, 3, 0, 4});
    Result r = eval(call(OPC_intr_sptrtdense, {s32, col({1, 2, 3})}));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.rows, 2u);
    EXPECT_EQ(r.cols, 1u);
    EXPECT_EQ(r.d, (Vec{5, 18}));
    // Two columns: d = [1 0; 2 1; 3 1] -> s'd = [5 2; 18 7].
    r = eval(call(OPC_intr_sptrtdense, {s32, mat(3, 2, {1, 0, 2, 1, 3, 1})}));
    // Row by row: 1*1 + 2*2 = 5, 2*1 = 2, 3*2 + 4*3 = 18, 3*1 + 4*1 = 7.
    EXPECT_EQ(r.d, (Vec{5, 2, 18, 7}));
    // A real s and a complex d = (i, 0, 1): s'd = (i, 2i... ) = (1*i + 0, 0 + 0 + 4) -> (i, 4);
    // real parts (0, 4), imaginary parts (1, 0).
    r = eval(call(OPC_intr_sptrtdense, {s32, col({0, 0, 1}, {1, 0, 0})}));
    EXPECT_TRUE(r.complex);
    EXPECT_EQ(r.d, (Vec{0, 4, 1, 0}));
    // A complex s = [i 0; 0 0; 0 1] and d = (1, 0, 1): s'd = (i, 1), s not conjugated.
    r = eval(call(OPC_intr_sptrtdense, {sparse_of(3, 2, {0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0}), col({1, 0, 1})}));
    EXPECT_TRUE(r.complex);
    // The third element is the imaginary part of the first row; conjugating s would turn this 1
    // into -1.
    EXPECT_EQ(r.d, (Vec{0, 1, 1, 0}));
    // Two complex columns: s = [i 0; 0 0; 0 1], d = [1 i; 0 0; 1 0]: s'd = [i -1; 1 0].
    r = eval(call(OPC_intr_sptrtdense,
                  {sparse_of(3, 2, {0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0}), mat(3, 2, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 0})}));
    // The real parts 0, -1, 1, 0 are followed by the imaginary parts 1, 0, 0, 0. The -1 is i*i,
    // from s(1,1) times d(1,2).
    EXPECT_EQ(r.d, (Vec{0, -1, 1, 0, 1, 0, 0, 0}));
    // Three refusals: d has 2 rows where s has 3, the first operand is dense, and the first
    // operand is the empty sparse placeholder.
    EXPECT_EQ(eval(call(OPC_intr_sptrtdense, {s32, col({1, 2})})).error, 520);
    EXPECT_EQ(eval(call(OPC_intr_sptrtdense, {col({1, 2, 3}), col({1, 2, 3})})).error, 165);
    EXPECT_EQ(eval(call(OPC_intr_sptrtdense, {empty_sparse(), num(1)})).error, 152);
}

TEST_F(SparseArith, SpTScalar) {
    // s = [1 2 0; 0 3 4; 5 0 6]
    const Push s33 = sparse_of(3, 3, {1, 2, 0, 0, 3, 4, 5, 0, 6});
    // An index operand of 0 selects every row or column. Only entries in both a selected row and a
    // selected column are scaled, and error stays 0 for the rows of the table that expect a
    // result.
    struct Case {
        const char *what;
        Push scal, rinds, cinds;
        Vec d;
        int error = 0;
    };
    const std::vector<Case> cases = {
        {"all entries doubled", num(2), num(0), num(0), {2, 4, 0, 0, 6, 8, 10, 0, 12}},
        {"row 3 only", num(2), num(3), num(0), {1, 2, 0, 0, 3, 4, 10, 0, 12}},
        {"rows (3,1) unsorted", num(2), col({3, 1}), num(0), {2, 4, 0, 0, 3, 4, 10, 0, 12}},
        {"rows (3,1), column 3", num(-1), col({3, 1}), num(3), {1, 2, 0, 0, 3, 4, 5, 0, -6}},
        {"scal 0 removes the selected", num(0), num(2), num(0), {1, 2, 0, 0, 0, 0, 5, 0, 6}},
        {"a 2x2 real scal uses its first element", mat(2, 2, {3, 9, 9, 9}), num(1), num(0),
         {3, 6, 0, 0, 3, 4, 5, 0, 6}},
        {"a 1x2 complex scal", mat(1, 2, {1, 1}, {1, 1}), num(0), num(0), {}, 41},
        {"a string scal", str("a"), num(0), num(0), {}, 165},
    };
    for (const Case &k : cases) {
        // The result is sparse, so it goes through y and spToDense before the comparison.
        const Result r = eval(call(OPC_intr_sptscalar, {s33, k.scal, k.rinds, k.cinds}), true);
        EXPECT_EQ(r.error, k.error) << k.what;
        if (k.error == 0) {
            EXPECT_EQ(r.d, k.d) << k.what;
        }
    }
    // scal 0 leaves no stored entry behind: 6 entries less row 2's two.
    Script s;
    const int64_t y = s.sparse("y"), n = s.dense("n");
    s.set(y, 38, call(OPC_intr_sptscalar, {s33, num(0), num(2), num(0)}));
    // The dense comparison above cannot tell a stored zero from an absent entry, so the count of
    // stored entries is checked as well.
    s.set(n, 6, call(OPC_intr_spnumnze, {var(y, 38)}));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(number("n"), 4.0);
}

// Elements run page by page and, within a page, row by row: with 3x3 pages, element 10 of e is the
// top-left corner of page 2.
mxb::Value pages(int64_t p, int64_t r, int64_t c, const Vec &e, const Vec &im = {}) {
    return mxb::Value::array({p, r, c}, e, im);
}

TEST_F(SparseArith, SpDiagRvMat) {
    // a: two 3x3 pages, page 1 holding 1..9 and page 2 holding 11..19.
    Vec e;
    for (int k = 1; k <= 9; ++k) e.push_back(k);
    for (int k = 11; k <= 19; ++k) e.push_back(k);
    // x is an all-zero 6x6 sparse matrix, so whatever is nonzero in the result came from a block
    // of a. With sparse_x false a dense operand takes its place, to provoke the type error.
    const auto run_case = [&](const Push &inds, const Push &size, const mxb::Value &a, bool sparse_x = true) {
        Script s;
        const int64_t ai = s.dense("a", a);
        const int64_t y = s.sparse("y"), r = s.dense("r");
        const Push x = sparse_x ? call(OPC_intr_spzeros, {num(6), num(6)}) : Push(col({1}));
        s.set(y, 38, call(OPC_intr_spdiagrvmat, {x, inds, size, var(ai, 17)}));
        s.set(r, 6, call(OPC_intr_sptodense, {var(y, 38)}));
        Result out;
        run(s.done());
        out.error = reported();
        if (out.error == 0) out.d = elements("r", &out.rows, &out.cols, &out.complex);
        return out;
    };
    // Takes a 1-based row and column of the 6-wide result: (3,5) is index 2*6 + 4 = 16. It does no
    // bounds check, so each use follows an assertion that the run succeeded.
    auto at = [](const Vec &d, int i, int j) { return d[size_t((i - 1) * 6 + (j - 1))]; };
    // With inds and size both 0, whole pages are laid corner to corner down the diagonal: page 1
    // starts at (1,1), page 2 at (4,4).
    Result r = run_case(num(0), num(0), pages(2, 3, 3, e));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(at(r.d, 1, 1), 1);
    EXPECT_EQ(at(r.d, 3, 3), 9);
    EXPECT_EQ(at(r.d, 4, 4), 11);
    EXPECT_EQ(at(r.d, 6, 6), 19);
    EXPECT_EQ(at(r.d, 1, 4), 0);
    // Each row of inds gives the top-left corner for one page, so page 1 lands at (1,4) and page 2
    // at (4,1), leaving the diagonal blocks empty.
    r = run_case(mat(2, 2, {1, 4, 4, 1}), num(0), pages(2, 3, 3, e));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(at(r.d, 1, 4), 1);
    EXPECT_EQ(at(r.d, 3, 6), 9);
    EXPECT_EQ(at(r.d, 4, 1), 11);
    EXPECT_EQ(at(r.d, 1, 1), 0);
    // size [2 2; 1 3]: page 1's top-left 2x2 at (1,1), page 2's first row at (3,3).
    r = run_case(num(0), mat(2, 2, {2, 2, 1, 3}), pages(2, 3, 3, e));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(at(r.d, 2, 2), 5);
    EXPECT_EQ(at(r.d, 3, 3), 11);
    // Page 2 contributes 11, 12, 13 along row 3 from column 3, so its third element sits in column
    // 5.
    EXPECT_EQ(at(r.d, 3, 5), 13);
    EXPECT_EQ(at(r.d, 3, 1), 0);
    // A real x and a complex a: the result is complex.
    Vec im(18, 0.0);
    im[0] = 7;
    r = run_case(num(0), num(0), pages(2, 3, 3, e, im));
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(r.complex);
    // The 36 real parts come first, so index 36 is the imaginary part of (1,1).
    EXPECT_EQ(r.d[36], 7);
    struct Case {
        const char *what;
        Push inds, size;
        mxb::Value a;
        int error;
        bool sparse_x = true;
    };
    // Each row breaks one rule. For the block past the edge, page 2 starts at (5,5) and is 3 rows
    // high, so it would reach row 7 of a 6-row x.
    const std::vector<Case> refused = {
        {"a 2-dimensional array", num(0), num(0), mxb::Value::array({3, 3}, Vec(9, 1.0)), 446},
        {"a plain matrix", num(0), num(0), mxb::Value::matrix(3, 3, Vec(9, 1.0)), 165},
        {"inds of P + 1 rows", mat(3, 2, {1, 1, 4, 4, 5, 5}), num(0), pages(2, 3, 3, e), 117},
        {"inds of 3 columns", mat(2, 3, {1, 1, 1, 4, 4, 4}), num(0), pages(2, 3, 3, e), 167},
        {"a block taller than its page", num(0), mat(2, 2, {4, 1, 1, 1}), pages(2, 3, 3, e), 117},
        {"a block wider than its page", num(0), mat(2, 2, {1, 1, 1, 4}), pages(2, 3, 3, e), 117},
        {"a block past the edge of x", mat(2, 2, {1, 1, 5, 5}), num(0), pages(2, 3, 3, e), 58},
        {"x not sparse", num(0), num(0), pages(2, 3, 3, e), 165, false},
    };
    for (const Case &k : refused) EXPECT_EQ(run_case(k.inds, k.size, k.a, k.sparse_x).error, k.error) << k.what;
}

// The 4x4 tridiagonal matrix with 4 on the diagonal and 1 beside it.
Push tridiagonal() {
    // Symmetric, and positive definite because each 4 outweighs its neighbours' sum of at most 2;
    // conjugate gradients relies on both.
    return sparse_of(4, 4, {4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4});
}

TEST_F(SparseArith, ConjugateGradients) {
    // By hand (Cramer's rule on the tridiagonal system, determinant 209):
    // x = (34, 73, 92, 186) / 209 ... checked below against A x = b.
    Result r = eval(call(OPC_intr_spconjgradsol, {tridiagonal(), col({1, 2, 3, 4}), num(1e-12), num(0)}));
    ASSERT_EQ(r.error, 0);
    const Vec want{34.0 / 209, 73.0 / 209, 92.0 / 209, 186.0 / 209};
    expect_near(r.d, want, 1e-10, "cg");
    // A x = b: 4*34 + 73 = 209, 34 + 4*73 + 92 = 418, 73 + 4*92 + 186 = 627, 92 + 4*186 = 836.
    // A zero b gives zero at once; the identity converges after one step.
    r = eval(call(OPC_intr_spconjgradsol, {tridiagonal(), col({0, 0, 0, 0}), num(0), num(0)}));
    EXPECT_EQ(r.d, (Vec{0, 0, 0, 0}));
    r = eval(call(OPC_intr_spconjgradsol, {call(OPC_intr_speye, {num(3)}), col({1, -2, 3}), num(1e-12), num(1)}));
    // Exact equality works here: for the identity a step from zero has length r'r / r'Ar = 14/14 =
    // 1 and lands on b itself, so a maxit of 1 is enough.
    EXPECT_EQ(r.d, (Vec{1, -2, 3}));
    // Two columns: each solved alone.
    r = eval(call(OPC_intr_spconjgradsol,
                  {tridiagonal(), mat(4, 2, {1, 0, 2, 0, 3, 0, 4, 0}), num(1e-12), num(0)}));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.cols, 2u);
    // Results are stored by rows, so the zeros of the second solution alternate with the values of
    // the first.
    expect_near(r.d, {want[0], 0, want[1], 0, want[2], 0, want[3], 0}, 1e-10, "two columns");
}

// The matrix is not symmetric (1 above the diagonal, 2 below), which is the case biconjugate
// gradients handles and plain conjugate gradients does not.
TEST_F(SparseArith, BiconjugateGradients) {
    // [4 1 0; 2 5 1; 0 1 3] x = (1, 2, 3): x = (0.22, 0.12, 0.96)
    // (4*0.22 + 0.12 = 1; 0.44 + 0.6 + 0.96 = 2; 0.12 + 2.88 = 3).
    const Result r = eval(call(OPC_intr_spbiconjgradsol,
                               {sparse_of(3, 3, {4, 1, 0, 2, 5, 1, 0, 1, 3}), col({1, 2, 3}), num(1e-12), num(0)}));
    ASSERT_EQ(r.error, 0);
    expect_near(r.d, {0.22, 0.12, 0.96}, 1e-10, "bicg");
}

TEST_F(SparseArith, SolverOperandsAndDefaults) {
    struct Case {
        const char *what;
        int opcode;
        Push a, b, eps, maxit;
        int error;
    };
    const Push a4 = tridiagonal();
    const Push b4 = col({1, 2, 3, 4});
    // Operands are shaped so that one rule fails at a time: the 2x3 matrix gets a b of 2 rows,
    // leaving squareness as the only fault. With epsilon -1 no residual norm can be small enough,
    // so 3 iterations run out and give 580.
    const std::vector<Case> cases = {
        {"a dense a", OPC_intr_spconjgradsol, col({1}), col({1}), num(0), num(0), 587},
        {"the placeholder", OPC_intr_spconjgradsol, empty_sparse(), col({1}), num(0), num(0), 152},
        {"a string b", OPC_intr_spconjgradsol, a4, str("b"), num(0), num(0), 165},
        {"a not square", OPC_intr_spconjgradsol, sparse_of(2, 3, {1, 0, 0, 0, 1, 0}), col({1, 2}), num(0), num(0), 520},
        {"b of 3 rows", OPC_intr_spbiconjgradsol, a4, col({1, 2, 3}), num(0), num(0), 520},
        {"a complex a", OPC_intr_spconjgradsol, sparse_of(1, 1, {1}, {1}), col({1}), num(0), num(0), 43},
        {"a complex b", OPC_intr_spbiconjgradsol, a4, col({1, 2, 3, 4}, {1, 0, 0, 0}), num(0), num(0), 521},
        {"a missing epsilon", OPC_intr_spconjgradsol, a4, b4, num(std::nan("")), num(0), 117},
        {"a missing epsilon, bicg", OPC_intr_spbiconjgradsol, a4, b4, num(std::nan("")), num(0), 117},
        {"epsilon 0 means 1e-6", OPC_intr_spconjgradsol, a4, b4, num(0), num(0), 0},
        {"a string epsilon means 1e-6", OPC_intr_spconjgradsol, a4, b4, str("e"), num(0), 0},
        {"maxit 0 means 300", OPC_intr_spbiconjgradsol, a4, b4, num(1e-12), num(0), 0},
        {"a negative epsilon never converges", OPC_intr_spconjgradsol, a4, b4, num(-1), num(3), 580},
        {"the same, bicg", OPC_intr_spbiconjgradsol, a4, b4, num(-1), num(3), 580},
    };
    for (const Case &k : cases)
        EXPECT_EQ(eval(call(k.opcode, {k.a, k.b, k.eps, k.maxit})).error, k.error) << k.what;
}

TEST_F(SparseArith, NoConvergenceUnderTrapGivesTheValue60) {
    // The same non-converging call as the 580 row above, but with trap 1 set first, so the program
    // ends without an error and the failure shows up in the returned value.
    const Result r = eval(call(OPC_intr_spconjgradsol, {tridiagonal(), col({1, 2, 3, 4}), num(-1), num(3)}), false, 1);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.d.size(), 1u);
    // The code sits in the low 32 bits of the double, so the bit pattern is compared and not the
    // numeric value.
    EXPECT_EQ(double_to_bits(r.d[0]) & 0xFFFFFFFFu, 60u);
}

}  // namespace
}  // namespace sparse_test
