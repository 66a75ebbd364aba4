// qr_new, the least-squares built-ins olsqr, olsqr2 and svdsol, ldl, and the
// band built-ins as builder-made programs run through the embedding
// interface; products, residuals and dense solutions are formed here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using vec = std::vector<double>;

// Runs the QR, least-squares and band built-ins one call at a time and checks the numbers they
// return. A test hands go an opcode, its operands and, where needed, a result count and a trap
// value, then reads results r, s and t, the recorded determinant d and the error from the Outcome.
// Expected values come from hand-worked systems, from properties such as R'R = X'X, or from
// dense_solve. The band tests chain calls: band packs a matrix from band_spd, bandchol factors the
// packed form, and bandcholsol or bandltsol takes that factor. Matrices are stored row by row
// throughout.
class QrBand : public Programs {};

// ---- qr_new ------------------------------------------------------------------

TEST_F(QrBand, QrGivesAnUpperTrapezoidalFactorOfXtX) {
    // Tall, wide and square shapes, since R has min(r, c) rows: 3x2 gives a 2x2 factor, 2x3 gives
    // a 2x3 one.
    struct Case {
        int64_t r, c;
    } cases[] = {{3, 2}, {2, 3}, {7, 7}, {9, 4}};
    for (const Case &c : cases) {
        // The seed is built from the shape (32, 23, 77, 94), so the four shapes draw on different
        // seeds.
        const vec x = data(c.r * c.c, uint32_t(c.r * 10 + c.c));
        const Outcome o = go({OPC_intr_qr_new, {{M(c.r, c.c, x)}}});
        ASSERT_EQ(o.error, 0) << o.errors;
        const int64_t k = std::min(c.r, c.c);
        // A wrong shape must stop the test here, because the loops below index o.r.re by k and
        // c.c.
        ASSERT_EQ(o.r.rows, uint64_t(k));
        ASSERT_EQ(o.r.cols, uint64_t(c.c));
        for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < i; ++j)
                EXPECT_EQ(o.r.re[size_t(i * c.c + j)], 0.0);
        const vec xtx = sequential_product(transpose(x, c.r, c.c), x, c.c, c.r, c.c);
        const vec rtr = sequential_product(transpose(o.r.re, k, c.c), o.r.re, c.c, k, c.c);
        EXPECT_LT(max_diff(rtr, xtx), 1e-13 * max_abs(xtx)) << c.r << "x" << c.c;
        // |R(1,1)| is the norm of x's first column.
        double norm = 0.0;
        for (int64_t i = 0; i < c.r; ++i)
            norm += x[size_t(i * c.c)] * x[size_t(i * c.c)];
        // The sign of a row of R is not fixed by X'X = R'R, hence the absolute value.
        EXPECT_NEAR(std::fabs(o.r.re[0]), std::sqrt(norm), 1e-13 * std::sqrt(norm));
    }
    // For a scalar the result is compared exactly, sign included: 5 must come back as 5, not -5.
    EXPECT_EQ(go({OPC_intr_qr_new, {{S(5)}}}).r.re, vec{5});
}

// ---- Least squares -----------------------------------------------------------

TEST_F(QrBand, OlsqrFitsAndOlsqr2GivesResidualsAndFittedValues) {
    // The rows of x say b1 = 1, b2 = 2 and b1 + b2 = 3 for y = (1, 2, 3), so the system is
    // consistent and b = (1, 2) fits it with no residual.
    const Value x = M(3, 2, {1, 0, 0, 1, 1, 1});
    Outcome o = go({OPC_intr_olsqr, {{M(3, 1, {1, 2, 3})}, {x}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_LT(max_diff(o.r.re, {1, 2}), 1e-14);
    // Two right-hand sides at once.
    o = go({OPC_intr_olsqr, {{temp(M(3, 2, {1, 2, 2, 4, 3, 6}))}, {temp(x)}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.rows, 2u);
    // The second y column is twice the first, so its solution is (2, 4). Stored by rows, the 2x2
    // result reads 1, 2, 2, 4.
    EXPECT_LT(max_diff(o.r.re, {1, 2, 2, 4}), 1e-14);
    // b, e = y - x b and f = x b.
    o = go({OPC_intr_olsqr2, {{M(3, 1, {1, 2, 3})}, {x}}, 3});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_LT(max_diff(o.r.re, {1, 2}), 1e-14);
    // The expected residuals are zero, which leaves nothing to scale by, so this tolerance is
    // absolute.
    EXPECT_LT(max_diff(o.s.re, {0, 0, 0}), 1e-14);
    EXPECT_LT(max_diff(o.t.re, {1, 2, 3}), 1e-14);
    // An inconsistent system: residuals orthogonal to x's columns.
    const int64_t n = 8, p = 3;
    // Eight equations in three unknowns with unrelated data: y is not expected to lie in the span
    // of x's columns, so the residuals matter here.
    const vec xd = data(n * p, 31), y = data(n, 32);
    o = go({OPC_intr_olsqr2, {{M(n, 1, y)}, {M(n, p, xd)}}, 3});
    ASSERT_EQ(o.error, 0) << o.errors;
    // The fit is formed from the returned b. This ties the second and third results to the first
    // but does not show that b is the best fit; the orthogonality check below does that.
    const vec f = sequential_product(xd, o.r.re, n, p, 1);
    EXPECT_LT(max_diff(o.t.re, f), 1e-12 * max_abs(f));
    vec e(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        e[size_t(i)] = y[size_t(i)] - f[size_t(i)];
    EXPECT_LT(max_diff(o.s.re, e), 1e-12 * max_abs(y));
    // X'e = 0 is the normal equation, which holds just for a least-squares b. The bound scales
    // with both x and y, as the products summed here do.
    EXPECT_LT(max_abs(sequential_product(transpose(xd, n, p), o.s.re, p, n, 1)), 1e-10 * max_abs(xd) * max_abs(y));
    // olsqr on the same data must agree with the coefficients olsqr2 returned, up to rounding.
    const Outcome plain = go({OPC_intr_olsqr, {{M(n, 1, y)}, {M(n, p, xd)}}});
    EXPECT_LT(max_diff(plain.r.re, o.r.re), 1e-13 * max_abs(o.r.re));
}

TEST_F(QrBand, LeastSquaresWithoutFullRank) {
    // The second column is zero, so x has rank 1 and X'X is singular.
    const Value x = M(3, 2, {1, 0, 2, 0, 3, 0});
    EXPECT_EQ(go({OPC_intr_olsqr, {{M(3, 1, {1, 2, 3})}, {x}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    // The trailing 1, 1 ask for one result and set trap to 1. The failure then arrives as the
    // error-code value 10 in the result instead of as an error.
    EXPECT_TRUE(is_code(go({OPC_intr_olsqr, {{M(3, 1, {1, 2, 3})}, {x}}, 1, 1}).r, 10));
    EXPECT_EQ(go({OPC_intr_olsqr2, {{M(3, 1, {1, 2, 3})}, {x}}, 3}).error, ERR_NOT_POSITIVE_DEFINITE);
    const Outcome o = go({OPC_intr_olsqr2, {{M(3, 1, {1, 2, 3})}, {temp(x)}}, 3, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    // With three results requested, the code must be in all of them, so that no result is left
    // looking like a number.
    EXPECT_TRUE(is_code(o.r, 10));
    EXPECT_TRUE(is_code(o.s, 10));
    EXPECT_TRUE(is_code(o.t, 10));
    // svdsol gives the minimum-norm solution instead.
    Outcome s = go({OPC_intr_svdsol, {{M(2, 1, {2, 2})}, {M(2, 2, {1, 1, 1, 1})}}});
    ASSERT_EQ(s.error, 0) << s.errors;
    // Each equation reads x1 + x2 = 2. Of the many solutions, (1, 1) has the smallest norm; (2, 0)
    // would fit equally well.
    EXPECT_LT(max_diff(s.r.re, {1, 1}), 1e-14);
    // A 2x3 x needs a 3-row y whose third row is not read.
    const vec xw = {1, 2, 3, 4, 5, 7};
    // y must have max(2, 3) = 3 rows, because the solution has three rows. The values 99 are
    // filler that the next call replaces with -5 and 0.
    s = go({OPC_intr_svdsol, {{M(3, 2, {1, 2, 3, 4, 99, 99})}, {M(2, 3, xw)}}});
    ASSERT_EQ(s.error, 0) << s.errors;
    const Outcome t = go({OPC_intr_svdsol, {{M(3, 2, {1, 2, 3, 4, -5, 0})}, {M(2, 3, xw)}}});
    // Compared bit for bit: had the third row of y entered the arithmetic at all, even the last
    // digits could differ.
    EXPECT_EQ(bits_of(s.r.re), bits_of(t.r.re));
    // Two independent equations in three unknowns can be met exactly, so x times the solution
    // gives back the first two rows of y.
    EXPECT_LT(max_diff(sequential_product(xw, s.r.re, 2, 3, 2), {1, 2, 3, 4}), 1e-13);
}

TEST_F(QrBand, LeastSquaresErrorsInOrder) {
    // A valid 3x2 x for the cases where the other operand is at fault.
    const Value x32 = M(3, 2, {1, 0, 0, 1, 1, 1});
    // Some cases break two rules at once to pin which check comes first. A string y with a complex
    // x reports the complex x, so x is looked at before y. A 1x4 x with a 3-row y also has
    // mismatched rows, yet the column error is reported. Reordering the checks in a built-in would
    // show up here.
    struct Case {
        const char *what;
        int opcode;
        std::vector<Operand> operands;
        int results;
        int error;
    } cases[] = {
        {"qr_new: no argument", OPC_intr_qr_new, {}, 1, ERR_BAD_EXPRESSION},
        {"qr_new: string", OPC_intr_qr_new, {{Str("ab")}}, 1, ERR_DENSE_REQUIRED},
        {"qr_new: complex", OPC_intr_qr_new, {{Z(1, 1, {1}, {1})}}, 1, ERR_COMPLEX_UNSUPPORTED},
        {"olsqr: one argument", OPC_intr_olsqr, {{S(1)}}, 1, ERR_BAD_EXPRESSION},
        {"olsqr: x a string", OPC_intr_olsqr, {{S(1)}, {Str("ab")}}, 1, ERR_DENSE_REQUIRED},
        {"olsqr: x complex", OPC_intr_olsqr, {{Str("ab")}, {Z(1, 1, {1}, {1})}}, 1, ERR_COMPLEX_UNSUPPORTED},
        {"olsqr: y a string", OPC_intr_olsqr, {{Str("ab")}, {S(1)}}, 1, ERR_DENSE_REQUIRED},
        {"olsqr: y complex", OPC_intr_olsqr, {{Z(1, 1, {1}, {1})}, {S(1)}}, 1, ERR_COMPLEX_UNSUPPORTED},
        {"olsqr: 4 columns, 3 rows", OPC_intr_olsqr, {{M(3, 1, {1, 2, 3})}, {M(1, 4, {1, 2, 3, 4})}}, 1,
         ERR_INPUT2_COLUMNS},
        {"olsqr: rows differ", OPC_intr_olsqr, {{M(4, 1, {1, 2, 3, 4})}, {x32}}, 1, ERR_NOT_CONFORMABLE},
        {"olsqr2: one argument", OPC_intr_olsqr2, {{S(1)}}, 3, ERR_BAD_EXPRESSION},
        {"olsqr2: x a string", OPC_intr_olsqr2, {{S(1)}, {Str("ab")}}, 3, ERR_DENSE_REQUIRED},
        {"olsqr2: y complex", OPC_intr_olsqr2, {{Z(1, 1, {1}, {1})}, {S(1)}}, 3, ERR_COMPLEX_UNSUPPORTED},
        {"olsqr2: two columns", OPC_intr_olsqr2, {{M(3, 2, {1, 2, 3, 4, 5, 6})}, {x32}}, 3, ERR_FIRST_ONE_COLUMN},
        {"olsqr2: 4 columns, 3 rows", OPC_intr_olsqr2, {{M(3, 1, {1, 2, 3})}, {M(1, 4, {1, 2, 3, 4})}}, 3,
         ERR_INPUT2_COLUMNS},
        {"olsqr2: rows differ", OPC_intr_olsqr2, {{M(2, 1, {1, 2})}, {x32}}, 3, ERR_NOT_CONFORMABLE},
        {"svdsol: one argument", OPC_intr_svdsol, {{S(1)}}, 1, ERR_BAD_EXPRESSION},
        {"svdsol: x complex", OPC_intr_svdsol, {{S(1)}, {Z(1, 1, {1}, {1})}}, 1, ERR_COMPLEX_UNSUPPORTED},
        {"svdsol: y a string", OPC_intr_svdsol, {{Str("ab")}, {S(1)}}, 1, ERR_DENSE_REQUIRED},
        {"svdsol: rows not max(n, p)", OPC_intr_svdsol, {{M(2, 1, {1, 2})}, {x32}}, 1, ERR_NOT_CONFORMABLE},
        {"ldl", OPC_intr_ldl, {}, 1, ERR_NOT_IMPLEMENTED},
        {"ldl with arguments", OPC_intr_ldl, {{temp(x32)}, {S(1)}}, 1, ERR_NOT_IMPLEMENTED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.opcode, c.operands, false).error, c.error) << c.what;
}

// ---- Band matrices -----------------------------------------------------------

// A symmetric positive-definite matrix with k subdiagonals.
vec band_spd(int64_t n, int64_t k, uint32_t seed) {
    // Fills all n * n entries, though just those below the diagonal and within k of it are used.
    const vec d = data(n * n, seed);
    vec a(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = std::max<int64_t>(0, i - k); j < i; ++j)
            a[size_t(i * n + j)] = a[size_t(j * n + i)] = std::fmod(d[size_t(i * n + j)], 1.0);
    // A row has at most 2k off-diagonal entries, each below 1 in magnitude after fmod, so a
    // diagonal of 2k + 1 outweighs their sum. With symmetry this makes the matrix positive
    // definite. For k = 3 the diagonal is 7 against a sum below 6; for k = 0 the result is the
    // identity.
    for (int64_t i = 0; i < n; ++i)
        a[size_t(i * n + i)] = 2.0 * double(k) + 1.0;
    return a;
}

// The dense solution of A x = b by Gaussian elimination in long double.
vec dense_solve(const vec &a, const vec &b, int64_t n, int64_t p) {
    // Works on copies, without row exchanges, so a zero pivot would divide by zero. The diagonally
    // dominant matrices from band_spd keep the pivots nonzero; another kind of matrix may need
    // pivoting.
    std::vector<long double> m(a.begin(), a.end()), r(b.begin(), b.end());
    for (int64_t c = 0; c < n; ++c)
        for (int64_t i = c + 1; i < n; ++i) {
            // Taken before the row changes, since the first step of the next loop cancels the
            // entry it is read from. For A = [4 2; 2 3] and b = (8, 7), f is 0.5 and row 2 becomes
            // (0, 2) with right-hand side 3.
            const long double f = m[size_t(i * n + c)] / m[size_t(c * n + c)];
            for (int64_t j = c; j < n; ++j)
                m[size_t(i * n + j)] -= f * m[size_t(c * n + j)];
            for (int64_t j = 0; j < p; ++j)
                r[size_t(i * p + j)] -= f * r[size_t(c * p + j)];
        }
    vec x(size_t(n * p));
    // Back substitution runs from the last row up, because row i needs the unknowns below it.
    // Continuing the example: x2 = 3 / 2 = 1.5, then x1 = (8 - 2 * 1.5) / 4 = 1.25.
    for (int64_t i = n - 1; i >= 0; --i)
        for (int64_t j = 0; j < p; ++j) {
            long double s = r[size_t(i * p + j)];
            for (int64_t c = i + 1; c < n; ++c)
                s -= m[size_t(i * n + c)] * (long double)x[size_t(c * p + j)];
            x[size_t(i * p + j)] = double(s / m[size_t(i * n + i)]);
        }
    return x;
}

TEST_F(QrBand, BandPacksAndBandrvUnpacks) {
    // The widths go from the diagonal alone (k = 0) to k = n - 1 = 5, where the band holds the
    // whole lower triangle.
    const int64_t n = 6;
    for (int64_t k : {0, 1, 2, 5}) {
        const vec y = band_spd(n, k, uint32_t(40 + k));
        const Outcome b = go({OPC_intr_band, {{M(n, n, y)}, {S(double(k))}}});
        ASSERT_EQ(b.error, 0) << b.errors;
        ASSERT_EQ(b.r.cols, uint64_t(k + 1));
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j <= k; ++j) {
                // The packed row i ends with the diagonal in column k, and earlier columns hold
                // the entries to its left. For k = 2, row 0 is (0, 0, a00): c is -2 and -1 for the
                // first two places, which lie outside the matrix and must be 0.
                const int64_t c = i - k + j;
                EXPECT_EQ(b.r.re[size_t(i * (k + 1) + j)], c < 0 ? 0.0 : y[size_t(i * n + c)]);
            }
        const Outcome back = go({OPC_intr_bandrv, {{M(n, k + 1, b.r.re)}}});
        ASSERT_EQ(back.error, 0) << back.errors;
        // Exact equality is fair because packing and unpacking move values without arithmetic. The
        // upper half is restored by symmetry, which y has.
        EXPECT_EQ(back.r.re, y) << k;
    }
    // band(y, 0) is the diagonal; only the leading square part is packed;
    // k is truncated after adding 1.
    EXPECT_EQ(go({OPC_intr_band, {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}}).r.re, (vec{1, 4}));
    // 1.9 + 1 = 2.9 truncates to two columns, so k acts as 1. The leading square is [1 2; 4 5],
    // whose packed rows are (0, 1) and (4, 5); the third column is ignored.
    EXPECT_EQ(go({OPC_intr_band, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(1, 1, {1.9})}}}).r.re, (vec{0, 1, 4, 5}));
    EXPECT_EQ(go({OPC_intr_bandrv, {{S(7)}}}).r.re, vec{7});
}

TEST_F(QrBand, BandSolvesMatchTheDenseSolve) {
    const int64_t n = 9, p = 2;
    for (int64_t k : {0, 1, 3}) {
        const vec a = band_spd(n, k, uint32_t(60 + k)), b = data(n * p, 61);
        // An independent answer from the full matrix, sharing no code with the band solvers.
        const vec want = dense_solve(a, b, n, p);
        const Outcome packed = go({OPC_intr_band, {{M(n, n, a)}, {S(double(k))}}});
        ASSERT_EQ(packed.error, 0) << packed.errors;
        const Value band = M(n, k + 1, packed.r.re);
        const Outcome s = go({OPC_intr_bandsolpd, {{M(n, p, b)}, {band}}});
        ASSERT_EQ(s.error, 0) << s.errors;
        EXPECT_LT(max_diff(s.r.re, want), 1e-12 * max_abs(want)) << k;
        const Outcome l = go({OPC_intr_bandchol, {{temp(band)}}});
        ASSERT_EQ(l.error, 0) << l.errors;
        // Factoring alone and solving must record the same determinant of A.
        EXPECT_NEAR(l.d.re[0], s.d.re[0], 1e-13 * std::fabs(s.d.re[0]));
        const Outcome c = go({OPC_intr_bandcholsol, {{M(n, p, b)}, {M(n, k + 1, l.r.re)}}});
        ASSERT_EQ(c.error, 0) << c.errors;
        // Solving in one call and solving from bandchol's packed factor must give identical bits,
        // so a change to the arithmetic of one path has to be made in the other too.
        EXPECT_EQ(bits_of(c.r.re), bits_of(s.r.re));
        // L y = b, then L' x = y through bandltsol and the dense transpose.
        const Outcome lt = go({OPC_intr_bandltsol, {{M(n, p, b)}, {M(n, k + 1, l.r.re)}}});
        ASSERT_EQ(lt.error, 0) << lt.errors;
        // bandrv treats the packed factor as a symmetric matrix and mirrors it, so the part above
        // the diagonal is cleared to leave L itself.
        const Outcome full = go({OPC_intr_bandrv, {{M(n, k + 1, l.r.re)}}});
        vec lower = full.r.re;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i + 1; j < n; ++j)
                lower[size_t(i * n + j)] = 0.0;
        // bandltsol does the forward solve with L, so L times its result must return b.
        EXPECT_LT(max_diff(sequential_product(lower, lt.r.re, n, n, p), b), 1e-13 * max_abs(b));
    }
}

TEST_F(QrBand, BandCholeskyPivotsAndDeterminant) {
    // A 1x1 band is its own diagonal: the factor is sqrt(4) = 2, while the recorded determinant is
    // that of A, 4, not of the factor.
    Outcome o = go({OPC_intr_bandchol, {{S(4)}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, vec{2});
    EXPECT_EQ(o.d.re, vec{4});
    // A zero pivot and a negative one are told apart, both as errors and as trapped codes: 71 and
    // 70 from bandchol, 81 and 80 from bandsolpd.
    EXPECT_EQ(go({OPC_intr_bandchol, {{S(0)}}}).error, ERR_SINGULAR);
    EXPECT_TRUE(is_code(go({OPC_intr_bandchol, {{S(0)}}, 1, 1}).r, 71));
    EXPECT_EQ(go({OPC_intr_bandchol, {{S(-1)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_bandchol, {{S(-1)}}, 1, 1}).r, 70));
    EXPECT_EQ(go({OPC_intr_bandsolpd, {{S(1)}, {S(0)}}}).error, ERR_SINGULAR);
    EXPECT_TRUE(is_code(go({OPC_intr_bandsolpd, {{S(1)}, {S(0)}}, 1, 1}).r, 81));
    EXPECT_TRUE(is_code(go({OPC_intr_bandsolpd, {{S(1)}, {S(-1)}}, 1, 1}).r, 80));
    // Pivot products that leave the doubles on the way still give det(A):
    // 1e200 * 1e200 * 1e-300 = 1e100, and the other way round.
    for (const vec &diag : {vec{1e200, 1e200, 1e-300}, vec{1e-200, 1e-200, 1e300}}) {
        o = go({OPC_intr_bandchol, {{M(3, 1, diag)}}});
        ASSERT_EQ(o.error, 0) << o.errors;
        // The brackets keep the expected value itself in range: 1e200 * 1e-300 = 1e-100 first,
        // then 1e200 * 1e-100 = 1e100. Multiplied from the left, the first case would overflow to
        // infinity and the second underflow to 0.
        const double want = diag[0] * (diag[1] * diag[2]);
        EXPECT_NEAR(o.d.re[0], want, 1e-13 * want);
    }
    // An infinite pivot ends the determinant's normalising.
    o = go({OPC_intr_bandchol, {{M(2, 1, {INF, 4})}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.d.re[0], INF);
}

TEST_F(QrBand, BandErrorsInOrder) {
    // l3 is a packed factor with 2 on the diagonal and 1 below it; the leading 0 is the unused
    // corner. Both values have three rows, so pairing l3 with a 2-row b isolates the row check.
    const Value b3 = M(3, 1, {1, 2, 3}), l3 = M(3, 2, {0, 2, 1, 2, 1, 2});
    // The width limits differ by built-in: bandsolpd refuses a 1x2 band that bandchol accepts,
    // while bandchol and bandltsol refuse n + 2 columns. In the case that is not positive
    // definite, the diagonal is (1, 1, -9) with 2 beside it, so the second pivot is already 1 - 2
    // * 2 = -3.
    struct Case {
        const char *what;
        int opcode;
        std::vector<Operand> operands;
        int error;
    } cases[] = {
        {"band: one argument", OPC_intr_band, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"band: y a string", OPC_intr_band, {{Str("ab")}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS},
        {"band: y complex", OPC_intr_band, {{Z(1, 1, {1}, {1})}, {S(0)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"band: k a string", OPC_intr_band, {{S(1)}, {Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"band: k not scalar", OPC_intr_band, {{S(1)}, {M(1, 2, {0, 0})}}, ERR_NOT_SCALAR},
        {"band: k = -1", OPC_intr_band, {{M(2, 2, {1, 0, 0, 1})}, {S(-1)}}, ERR_SUBDIAGONALS},
        {"band: k too wide", OPC_intr_band, {{M(3, 5, std::vector<double>(15, 1.0))}, {S(3)}}, ERR_SUBDIAGONALS},
        {"bandrv: none", OPC_intr_bandrv, {}, ERR_BAD_EXPRESSION},
        {"bandrv: string", OPC_intr_bandrv, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"bandrv: complex", OPC_intr_bandrv, {{Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"bandrv: wider than rows", OPC_intr_bandrv, {{M(1, 2, {1, 2})}}, ERR_SUBDIAGONALS},
        {"bandchol: none", OPC_intr_bandchol, {}, ERR_BAD_EXPRESSION},
        {"bandchol: string", OPC_intr_bandchol, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"bandchol: complex", OPC_intr_bandchol, {{Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"bandchol: band wider than n + 1", OPC_intr_bandchol, {{M(2, 4, {0, 0, 0, 1, 0, 0, 1, 1})}}, ERR_NOT_COMPACT},
        {"bandcholsol: one argument", OPC_intr_bandcholsol, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"bandcholsol: b a string", OPC_intr_bandcholsol, {{Str("ab")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS},
        {"bandcholsol: b complex", OPC_intr_bandcholsol, {{Z(1, 1, {1}, {1})}, {S(1)}},
         ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"bandcholsol: L a string", OPC_intr_bandcholsol, {{S(1)}, {Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"bandcholsol: L complex", OPC_intr_bandcholsol, {{S(1)}, {Z(1, 1, {1}, {1})}},
         ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"bandcholsol: rows", OPC_intr_bandcholsol, {{M(2, 1, {1, 2})}, {l3}}, ERR_NOT_CONFORMABLE},
        {"bandsolpd: rows", OPC_intr_bandsolpd, {{M(2, 1, {1, 2})}, {l3}}, ERR_NOT_CONFORMABLE},
        {"bandsolpd: wider than rows", OPC_intr_bandsolpd, {{M(1, 1, {1})}, {M(1, 2, {0, 1})}}, ERR_NOT_COMPACT},
        {"bandsolpd: not positive definite", OPC_intr_bandsolpd, {{b3}, {M(3, 2, {0, 1, 2, 1, 2, -9})}},
         ERR_NOT_POSITIVE_DEFINITE},
        {"bandltsol: one argument", OPC_intr_bandltsol, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"bandltsol: b complex", OPC_intr_bandltsol, {{Z(1, 1, {1}, {1})}, {S(1)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"bandltsol: L a string", OPC_intr_bandltsol, {{b3}, {Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"bandltsol: rows", OPC_intr_bandltsol, {{M(2, 1, {1, 2})}, {l3}}, ERR_NOT_CONFORMABLE},
        {"bandltsol: band wider than n + 1", OPC_intr_bandltsol, {{M(1, 1, {1})}, {M(1, 3, {0, 0, 1})}},
         ERR_NOT_COMPACT},
    };
    // The label is printed on a mismatch, since the error numbers alone would not tell which row
    // of the table failed.
    for (const Case &c : cases)
        EXPECT_EQ(call(c.opcode, c.operands, false).error, c.error) << c.what;
    // A band of n + 1 columns is still taken.
    EXPECT_EQ(go({OPC_intr_bandchol, {{M(1, 2, {0, 4})}}}).r.re, (vec{0, 2}));
}

}  // namespace
}  // namespace linalg_test
