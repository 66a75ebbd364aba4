// chol, invpd, solpd, cholsol, cholup and choldn as builder-made programs
// run through the embedding interface; products, residuals and inverses
// are formed here from the results read back. The own factorisation is
// also checked bit for bit against a plain transcription of its sums.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;
using vec = std::vector<double>;

class Chol : public Programs {};

// A symmetric positive-definite n x n matrix: M'M + n I for test data M in
// (-1, 1); each element's products summed in one order, so it is exactly
// symmetric.
vec spd(int64_t n, uint32_t seed) {
    vec m = data(n * n, seed);
    for (double &v : m)
        v = std::fmod(v, 1.0);
    vec a(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s += m[size_t(k * n + i)] * m[size_t(k * n + j)];
            a[size_t(i * n + j)] = s + (i == j ? double(n) : 0.0);
        }
    return a;
}

// The same matrix with the triangle a built-in must not read overwritten
// by junk (strictly below the diagonal when `upper` is read, else above).
vec spoil(vec a, int64_t n, bool upper) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            if (upper ? j < i : j > i)
                a[size_t(i * n + j)] = 1e3 * double(i - 2 * j) - 7.0;
    return a;
}

// The plain row-oriented Cholesky: each sum from 0.0 in increasing k.
int plain_cholesky(vec &a, int64_t n, double tol) {
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < i; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < j; ++k)
                s = s + a[size_t(j * n + k)] * a[size_t(i * n + k)];
            a[size_t(i * n + j)] = (a[size_t(i * n + j)] - s) / a[size_t(j * n + j)];
        }
        double s = 0.0;
        for (int64_t k = 0; k < i; ++k)
            s = s + a[size_t(i * n + k)] * a[size_t(i * n + k)];
        const double d = a[size_t(i * n + i)] - s;
        if (!(d > 0.0) || d < tol)
            return 1;
        a[size_t(i * n + i)] = std::sqrt(d);
    }
    return 0;
}

TEST(CholKernel, BlockedFactorGivesThePlainLoopsBits) {
    for (int64_t n : {1, 5, 15, 16, 17, 24, 37, 64, 101}) {
        // Lower triangle from an SPD matrix, the upper one junk that must
        // stay as it was.
        const vec a = spoil(spd(n, uint32_t(n)), n, false);
        vec want = a;
        ASSERT_EQ(plain_cholesky(want, n, 0.0), 0);
        for (bool avx2 : {false, true}) {
            vec got = a;
            double det = 0.0;
            ASSERT_EQ(chol_factor_blocked(got.data(), n, 0.0, CHOL_DEFINITE, &det, avx2), 0);
            EXPECT_EQ(bits_of(got), bits_of(want)) << "n = " << n << (avx2 ? " avx2" : " baseline");
        }
    }
    // Failure at the same row either way, by either rule.
    vec a = spd(40, 3);
    a[size_t(30 * 40 + 30)] = -1.0;
    double det = 0.0;
    vec plain = a;
    EXPECT_EQ(plain_cholesky(plain, 40, 0.0), 1);
    for (chol_rule rule : {CHOL_BELOW_TOL, CHOL_DEFINITE}) {
        vec got = a;
        EXPECT_EQ(chol_factor_blocked(got.data(), 40, 0.0, rule, &det, true), 1);
    }
}

// ---- chol --------------------------------------------------------------------

TEST_F(Chol, CholReadsTheUpperTriangleAndRecordsTheDeterminant) {
    for (const vec &a : {vec{4, 2, 0, 3}, vec{4, 2, 2, 3}}) {
        const Outcome o = go({OPC_intr_chol, {{M(2, 2, a)}}});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_EQ(o.r.re, (vec{2, 1, 0, std::sqrt(2.0)}));
        EXPECT_DOUBLE_EQ(o.d.re[0], 8.0);
    }
    // A larger one: R'R gives back the upper triangle's matrix.
    const int64_t n = 20;
    const vec a = spd(n, 7);
    const Outcome o = go({OPC_intr_chol, {{M(n, n, spoil(a, n, true))}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < i; ++j)
            EXPECT_EQ(o.r.re[size_t(i * n + j)], 0.0);
    EXPECT_LT(max_diff(sequential_product(transpose(o.r.re, n, n), o.r.re, n, n, n), a), 1e-13 * max_abs(a));
}

TEST_F(Chol, CholOfAComplexMatrixGivesRHR) {
    // A = B^H B + n I, Hermitian positive definite; junk below the diagonal.
    const int64_t n = 6;
    const vec br = data(n * n, 11), bi = data(n * n, 12);
    std::vector<cd> a(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            cd s = i == j ? cd(double(n) * 1e6, 0) : cd(0, 0);
            for (int64_t k = 0; k < n; ++k)
                s += std::conj(cd(br[size_t(k * n + i)], bi[size_t(k * n + i)])) *
                     cd(br[size_t(k * n + j)], bi[size_t(k * n + j)]);
            a[size_t(i * n + j)] = s;
        }
    vec re(size_t(n * n)), im(size_t(n * n));
    double norm = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const cd v = j >= i ? a[size_t(i * n + j)] : cd(-5.0, 9.0);
            re[size_t(i * n + j)] = v.real();
            im[size_t(i * n + j)] = j == i ? 0.0 : v.imag();
            norm = std::max(norm, std::abs(a[size_t(i * n + j)]));
        }
    const Outcome o = go({OPC_intr_chol, {{Z(n, n, re, im)}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_TRUE(o.r.complex);
    double worst = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            if (j < i) {
                EXPECT_EQ(o.r.re[size_t(i * n + j)], 0.0);
                EXPECT_EQ(o.r.im[size_t(i * n + j)], 0.0);
            }
            cd s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s += std::conj(cd(o.r.re[size_t(k * n + i)], o.r.im[size_t(k * n + i)])) *
                     cd(o.r.re[size_t(k * n + j)], o.r.im[size_t(k * n + j)]);
            worst = std::max(worst, std::abs(s - a[size_t(i * n + j)]));
        }
    EXPECT_LT(worst, 1e-13 * norm);
    // Not positive definite fails like a real matrix.
    EXPECT_EQ(go({OPC_intr_chol, {{Z(2, 2, {1, 2, 2, 1}, {0, 1, -1, 0})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
}

TEST_F(Chol, CholFailures) {
    EXPECT_EQ(go({OPC_intr_chol, {{S(-1)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_chol, {{S(-1)}}, 1, 1}).r, 10));
    EXPECT_EQ(go({OPC_intr_chol, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}}).error, ERR_NOT_SQUARE);
    EXPECT_EQ(go({OPC_intr_chol, {{Str("abc")}}}).error, ERR_DENSE_REQUIRED);
    EXPECT_EQ(go({OPC_intr_chol, {{A({2, 2}, {4, 0, 0, 4})}}}).error, ERR_DENSE_REQUIRED);
    EXPECT_EQ(call(OPC_intr_chol, {}, false).error, ERR_BAD_EXPRESSION);
}

// A NaN in a symmetric matrix, on the diagonal or off it, makes a NaN
// pivot: chol and invpd fail at every order, LAPACK's and the own
// kernel's alike, and leave their trap codes under trap 1.
TEST_F(Chol, ANaNPivotFailsAtEveryOrder) {
    const double nan = std::nan("");
    for (int64_t n : {2, 3, 12, 13, 40})
        for (bool on_diagonal : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (on_diagonal ? " on the diagonal" : " off the diagonal"));
            vec a = spd(n, uint32_t(n) + 100);
            if (on_diagonal) {
                a[size_t(n / 2 * n + n / 2)] = nan;
            } else {
                a[size_t((n - 1) * n + 1)] = nan;
                a[size_t(1 * n + n - 1)] = nan;
            }
            EXPECT_EQ(go({OPC_intr_chol, {{M(n, n, a)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
            EXPECT_TRUE(is_code(go({OPC_intr_chol, {{M(n, n, a)}}, 1, 1}).r, 10));
            EXPECT_EQ(go({OPC_intr_invpd, {{M(n, n, a)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
            EXPECT_TRUE(is_code(go({OPC_intr_invpd, {{M(n, n, a)}}, 1, 1}).r, 20));
        }
    EXPECT_EQ(go({OPC_intr_chol, {{M(2, 2, {nan, 1, 1, 2})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_EQ(go({OPC_intr_chol, {{Z(2, 2, {2, 1, 1, nan}, {0, 1, -1, 0})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
}

// ---- invpd -------------------------------------------------------------------

TEST_F(Chol, InvpdOnBothPathsReadsTheLowerTriangle) {
    // Order 12 takes the own kernel, 13 LAPACK.
    for (int64_t n : {12, 13}) {
        const vec a = spd(n, uint32_t(n));
        const Outcome o = go({OPC_intr_invpd, {{M(n, n, spoil(a, n, false))}}});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_LT(max_diff(sequential_product(a, o.r.re, n, n, n), identity(n)), 1e-12) << n;
        EXPECT_EQ(o.r.re, transpose(o.r.re, n, n)) << n;
        // det(A) is the product of the pivot squares: compare with chol's.
        const Outcome c = go({OPC_intr_chol, {{M(n, n, a)}}});
        EXPECT_NEAR(o.d.re[0], c.d.re[0], 1e-12 * c.d.re[0]) << n;
    }
}

TEST_F(Chol, InvpdScalarsAndOneByOne) {
    // The inline scalar keeps its plain reciprocal.
    Outcome o = go({OPC_intr_invpd, {{S(-4)}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, vec{-0.25});
    EXPECT_EQ(o.r.type, uint32_t(TYPE_MATRIX));
    EXPECT_EQ(o.d.re, vec{-4});
    // The 1x1 matrix is factored: not positive definite.
    EXPECT_EQ(go({OPC_intr_invpd, {{M(1, 1, {-4})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_invpd, {{M(1, 1, {-4})}}, 1, 1}).r, 20));
    EXPECT_EQ(go({OPC_intr_invpd, {{M(1, 1, {std::nan("")})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    o = go({OPC_intr_invpd, {{M(1, 1, {4})}}});
    EXPECT_EQ(o.r.re, vec{0.25});
    EXPECT_EQ(o.d.re, vec{4});
}

TEST_F(Chol, TheCholeskyToleranceRefusesSmallPivotSquares) {
    // The second pivot square is about 1e-9: positive definite, but below
    // a tolerance of 1e-8.
    const vec a = {1, 1, 0, 1, 1 + 1e-9, 0, 0, 0, 1};
    EXPECT_EQ(go({OPC_intr_invpd, {{M(3, 3, a)}}}).error, 0);
    EXPECT_EQ(go({OPC_intr_solpd, {{M(3, 1, {1, 2, 3})}, {M(3, 3, a)}}}).error, 0);
    reconfigure("chol_tol = 1e-8\n");
    EXPECT_EQ(go({OPC_intr_invpd, {{M(3, 3, a)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_invpd, {{M(3, 3, a)}}, 1, 1}).r, 20));
    EXPECT_EQ(go({OPC_intr_solpd, {{M(3, 1, {1, 2, 3})}, {M(3, 3, a)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_solpd, {{M(3, 1, {1, 2, 3})}, {M(3, 3, a)}}, 1, 1}).r, 30));
    // The pivot square 0 of a semi-definite matrix is below it too.
    EXPECT_EQ(go({OPC_intr_solpd, {{M(2, 1, {1, 1})}, {M(2, 2, {1, 1, 1, 1})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    EXPECT_TRUE(is_code(go({OPC_intr_solpd, {{M(2, 1, {1, 1})}, {M(2, 2, {1, 1, 1, 1})}}, 1, 1}).r, 30));
}

TEST_F(Chol, InvpdOfArraysPlaneByPlane) {
    // Plane 0 not positive definite, plane 1 diag(2, 4, 8).
    vec v(18, 0.0);
    v[0] = -1.0;
    v[4] = v[8] = 1.0;
    v[9] = 2.0;
    v[13] = 4.0;
    v[17] = 8.0;
    EXPECT_EQ(go({OPC_intr_invpd, {{A({2, 3, 3}, v)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    const Outcome o = go({OPC_intr_invpd, {{A({2, 3, 3}, v)}}, 1, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.dims, (vec{2, 3, 3}));
    EXPECT_EQ(double_to_bits(o.r.re[0]), error_value_bits(20));
    EXPECT_LT(max_diff(vec(o.r.re.begin() + 9, o.r.re.end()), {0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}), 1e-15);
    EXPECT_DOUBLE_EQ(o.d.re[0], 64.0);
    // A two-dimensional array is one plane.
    EXPECT_LT(max_diff(go({OPC_intr_invpd, {{A({2, 2}, {4, 0, 0, 4})}}}).r.re, {0.25, 0, 0, 0.25}), 1e-15);
}

TEST_F(Chol, InvpdErrorsInOrder) {
    const std::vector<ErrorCase> cases = {
        {"no argument", {}, ERR_BAD_EXPRESSION},
        {"not square", {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, ERR_INVERT_NOT_SQUARE},
        {"complex", {{Z(2, 2, {2, 0, 0, 2}, {0, 1, 1, 0})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"not positive definite", {{M(2, 2, {1, 2, 2, 1})}}, ERR_NOT_POSITIVE_DEFINITE},
        // Unlike solpd, invpd asks for a positive definite matrix at every
        // tolerance: a pivot square of exactly 0 is refused.
        {"semi-definite", {{M(2, 2, {1, 1, 1, 1})}}, ERR_NOT_POSITIVE_DEFINITE},
        {"1x1 zero", {{M(1, 1, {0})}}, ERR_NOT_POSITIVE_DEFINITE},
        {"one dimension of 2", {{A({2}, {1, 2})}}, ERR_ONE_DIM_ELEMENTS},
        {"2 x 3 array", {{A({2, 3}, {1, 2, 3, 4, 5, 6})}}, ERR_DIMS_NOT_SAME},
        {"planes not square", {{A({1, 2, 3}, {1, 2, 3, 4, 5, 6})}}, ERR_TRAILING_DIMS},
        {"complex array", {{Value::array({2, 2}, {2, 0, 0, 2}, {0, 1, 1, 0})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"string", {{Str("abc")}}, ERR_TYPE_OR_MISSING_ARGS},
    };
    expect_errors({OPC_intr_invpd}, cases);
    // A complex matrix with zero imaginary parts is taken as real.
    EXPECT_LT(max_diff(go({OPC_intr_invpd, {{Z(2, 2, {2, 0, 0, 2}, {0, 0, 0, 0})}}}).r.re, {0.5, 0, 0, 0.5}), 1e-15);
}

// ---- solpd and cholsol -------------------------------------------------------

TEST_F(Chol, SolpdAndCholsolSolveTheSameSystem) {
    for (int64_t n : {1, 7, 40}) {
        const int64_t k = 3;
        const vec a = spd(n, uint32_t(n + 100)), b = data(n * k, 5);
        const Outcome s = go({OPC_intr_solpd, {{M(n, k, b)}, {M(n, n, spoil(a, n, true))}}});
        ASSERT_EQ(s.error, 0) << s.errors;
        EXPECT_LT(max_diff(sequential_product(a, s.r.re, n, n, k), b), 1e-12 * max_abs(b)) << n;
        const Outcome c = go({OPC_intr_chol, {{M(n, n, a)}}});
        EXPECT_NEAR(s.d.re[0], c.d.re[0], 1e-12 * c.d.re[0]);
        // cholsol reads only the factor's upper triangle.
        const Outcome x = go({OPC_intr_cholsol, {{M(n, k, b)}, {M(n, n, spoil(c.r.re, n, true))}}});
        ASSERT_EQ(x.error, 0) << x.errors;
        EXPECT_LT(max_diff(x.r.re, s.r.re), 1e-12 * max_abs(s.r.re)) << n;
        // One column at a time gives the same.
        vec b0(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            b0[size_t(i)] = b[size_t(i * k)];
        const Outcome one = go({OPC_intr_cholsol, {{temp(M(n, 1, b0))}, {M(n, n, c.r.re)}}});
        ASSERT_EQ(one.error, 0) << one.errors;
        vec column(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            column[size_t(i)] = x.r.re[size_t(i * k)];
        EXPECT_EQ(bits_of(one.r.re), bits_of(column));
    }
}

// The own factorisation refuses a pivot square only below chol_tol: at the
// default 0 an exactly zero or NaN one passes and the solution holds
// infinities or NaNs (by hand: L = [1 0; 1 0] for [1 1; 1 1], so y =
// (1, +Inf) and x = (-Inf, +Inf)). One element is refused only when it is
// missing; a negative one gives NaN.
TEST_F(Chol, SolpdPassesAZeroOrNaNPivotSquareAtTolerance0) {
    const double nan = std::nan("");
    struct Case {
        const char *what;
        Value b, a;
        vec x;       // the solution; NaN matches any NaN
        double det;  // the record afterwards; NaN matches any NaN
    } cases[] = {
        {"semi-definite", M(2, 1, {1, 2}), M(2, 2, {1, 1, 1, 1}), {-INF, INF}, 0.0},
        {"NaN off the diagonal", M(2, 1, {1, 2}), M(2, 2, {1, nan, nan, 1}), {nan, nan}, nan},
        {"NaN on the diagonal", M(2, 1, {1, 2}), M(2, 2, {nan, 0, 0, 1}), {nan, nan}, nan},
        {"array plane semi-definite", A({1, 2, 1}, {1, 2}), A({1, 2, 2}, {1, 1, 1, 1}), {-INF, INF}, 0.0},
        {"one element 0", S(1), S(0), {INF}, 0.0},
        {"one element negative", S(1), M(1, 1, {-4}), {nan}, -4.0},
    };
    for (const Case &c : cases) {
        const Outcome o = go({OPC_intr_solpd, {{c.b}, {c.a}}});
        ASSERT_EQ(o.error, 0) << c.what << o.errors;
        ASSERT_EQ(o.r.re.size(), c.x.size()) << c.what;
        for (size_t i = 0; i < c.x.size(); ++i) {
            if (std::isnan(c.x[i]))
                EXPECT_TRUE(std::isnan(o.r.re[i])) << c.what << " " << i;
            else
                EXPECT_EQ(o.r.re[i], c.x[i]) << c.what << " " << i;
        }
        if (std::isnan(c.det))
            EXPECT_TRUE(std::isnan(o.d.re[0])) << c.what;
        else
            EXPECT_EQ(o.d.re[0], c.det) << c.what;
    }
    // A missing element alone is refused, and the record holds it.
    Outcome o = go({OPC_intr_solpd, {{S(1)}, {M(1, 1, {MISSING})}}});
    EXPECT_EQ(o.error, ERR_NOT_POSITIVE_DEFINITE);
    o = go({OPC_intr_solpd, {{S(1)}, {M(1, 1, {MISSING})}}, 1, 1});
    EXPECT_TRUE(is_code(o.r, 30));
    EXPECT_EQ(double_to_bits(o.d.re[0]), MISSING_BITS);
    // A pivot square below 0 is below the tolerance.
    EXPECT_EQ(go({OPC_intr_solpd, {{M(2, 1, {1, 1})}, {M(2, 2, {1, 2, 2, 1})}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    // Scalars and short strings are 1x1 matrices.
    EXPECT_LT(max_diff(go({OPC_intr_solpd, {{S(6)}, {S(3)}}}).r.re, {2}), 1e-15);
}

TEST_F(Chol, SolpdOfArraysUnderTrap) {
    // A: plane 0 not positive definite, plane 1 diag(1, 2, 4); b: 2 x 3 x 1.
    vec a(18, 0.0);
    a[0] = -1.0;
    a[4] = a[8] = 1.0;
    a[9] = 1.0;
    a[13] = 2.0;
    a[17] = 4.0;
    const vec b = {1, 1, 1, 4, 4, 4};
    EXPECT_EQ(go({OPC_intr_solpd, {{A({2, 3, 1}, b)}, {A({2, 3, 3}, a)}}}).error, ERR_NOT_POSITIVE_DEFINITE);
    const Outcome o = go({OPC_intr_solpd, {{A({2, 3, 1}, b)}, {A({2, 3, 3}, a)}}, 1, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.dims, (vec{2, 3, 1}));
    EXPECT_EQ(double_to_bits(o.r.re[0]), error_value_bits(30));
    EXPECT_LT(max_diff(vec(o.r.re.begin() + 3, o.r.re.end()), {4, 2, 1}), 1e-15);
    // Two-dimensional arrays: one plane.
    EXPECT_LT(max_diff(go({OPC_intr_solpd, {{A({2, 1}, {2, 4})}, {A({2, 2}, {2, 0, 0, 4})}}}).r.re, {1, 1}), 1e-15);
}

TEST_F(Chol, SolveErrorsInOrder) {
    struct Case {
        const char *what;
        int opcode;
        std::vector<Operand> operands;
        int error;
    } cases[] = {
        {"solpd: one argument", OPC_intr_solpd, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"solpd: matrix and array", OPC_intr_solpd, {{M(1, 1, {1})}, {A({1}, {1})}}, ERR_TYPE_OR_MISSING_ARGS},
        {"solpd: long string", OPC_intr_solpd, {{Str("a string of some length")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS},
        {"solpd: complex", OPC_intr_solpd, {{M(1, 1, {1})}, {Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"solpd: 2x3 b", OPC_intr_solpd, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 3, identity(3))}}, ERR_NOT_CONFORMABLE},
        {"solpd: A not square", OPC_intr_solpd, {{M(2, 1, {1, 2})}, {M(2, 3, {1, 2, 3, 4, 5, 6})}}, ERR_NOT_CONFORMABLE},
        {"solpd: not positive definite", OPC_intr_solpd, {{M(2, 1, {1, 2})}, {M(2, 2, {1, 2, 2, 1})}},
         ERR_NOT_POSITIVE_DEFINITE},
        {"solpd arrays: 2 dims of A", OPC_intr_solpd, {{A({2}, {1, 2})}, {A({2}, {1, 2})}}, ERR_ONE_DIM_ELEMENTS},
        {"solpd arrays: A 2x3", OPC_intr_solpd, {{A({2, 1}, {1, 2})}, {A({2, 3}, {1, 2, 3, 4, 5, 6})}},
         ERR_DIMS_NOT_SAME},
        {"solpd arrays: b rows", OPC_intr_solpd, {{A({3, 1}, {1, 2, 3})}, {A({2, 2}, {1, 0, 0, 1})}},
         ERR_ARGS_NOT_CONFORMABLE},
        {"solpd arrays: leading dims", OPC_intr_solpd,
         {{A({3, 1, 1}, {1, 2, 3})}, {A({2, 1, 1}, {1, 1})}}, ERR_ARGS_NOT_CONFORMABLE},
        {"cholsol: one argument", OPC_intr_cholsol, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"cholsol: string", OPC_intr_cholsol, {{Str("ab")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS},
        {"cholsol: C not square", OPC_intr_cholsol, {{M(2, 1, {1, 2})}, {M(2, 3, {1, 2, 3, 4, 5, 6})}},
         ERR_NOT_SQUARE},
        {"cholsol: rows", OPC_intr_cholsol, {{M(3, 1, {1, 2, 3})}, {M(2, 2, {1, 0, 0, 1})}}, ERR_NOT_CONFORMABLE},
        {"cholsol: complex", OPC_intr_cholsol, {{M(1, 1, {1})}, {Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.opcode, c.operands, false).error, c.error) << c.what;
}

// ---- cholup and choldn -------------------------------------------------------

TEST_F(Chol, CholupFromNothingAndSigns) {
    struct Case {
        Value c, x;
        vec want;
    } cases[] = {
        {S(0), M(1, 2, {1, 2}), {1, 2, 0, 0}},
        {S(0), S(3), {3}},
        {S(0), S(-3), {-3}},
        {S(1), S(-2), {-std::sqrt(5.0)}},  // the sign of the larger magnitude
    };
    for (const Case &c : cases) {
        const Outcome o = go({OPC_intr_cholup, {{c.c}, {c.x}}});
        ASSERT_EQ(o.error, 0) << o.errors;
        EXPECT_EQ(o.r.re, c.want);
    }
}

TEST_F(Chol, CholupAndCholdnAreRankOneChanges) {
    const int64_t n = 5;
    const vec a = spd(n, 21);
    const Outcome c = go({OPC_intr_chol, {{M(n, n, a)}}});
    ASSERT_EQ(c.error, 0) << c.errors;
    const vec r = c.r.re;
    vec x = data(2 * n, 22);
    for (double &v : x)
        v = std::fmod(v, 1.0);
    const vec x0(x.begin(), x.begin() + n), x1(x.begin() + n, x.end());
    // Two rows at once equal two updates in turn.
    const Outcome both = go({OPC_intr_cholup, {{M(n, n, r)}, {M(2, n, x)}}});
    const Outcome first = go({OPC_intr_cholup, {{M(n, n, r)}, {M(1, n, x0)}}});
    const Outcome second = go({OPC_intr_cholup, {{M(n, n, first.r.re)}, {M(1, n, x1)}}});
    ASSERT_EQ(both.error, 0) << both.errors;
    EXPECT_EQ(bits_of(both.r.re), bits_of(second.r.re));
    // R1'R1 = R'R + x'x.
    vec want = a;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            want[size_t(i * n + j)] += x0[size_t(i)] * x0[size_t(j)] + x1[size_t(i)] * x1[size_t(j)];
    EXPECT_LT(max_diff(sequential_product(transpose(both.r.re, n, n), both.r.re, n, n, n), want),
              1e-12 * max_abs(want));
    // A column of n is taken as a row.
    EXPECT_EQ(bits_of(go({OPC_intr_cholup, {{M(n, n, r)}, {M(n, 1, x0)}}}).r.re), bits_of(first.r.re));
    // The downdate undoes the update, up to the signs of R's rows.
    const Outcome back = go({OPC_intr_choldn, {{M(n, n, first.r.re)}, {M(n, 1, x0)}}});
    ASSERT_EQ(back.error, 0) << back.errors;
    for (int64_t i = 0; i < n; ++i) {
        const double sign = (back.r.re[size_t(i * n + i)] < 0) == (r[size_t(i * n + i)] < 0) ? 1.0 : -1.0;
        for (int64_t j = 0; j < n; ++j)
            EXPECT_NEAR(sign * back.r.re[size_t(i * n + j)], r[size_t(i * n + j)], 1e-12 * max_abs(r));
    }
}

TEST_F(Chol, RankOneErrorsInOrder) {
    struct Case {
        const char *what;
        int opcode;
        std::vector<Operand> operands;
        int error;
    } cases[] = {
        {"cholup: one argument", OPC_intr_cholup, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"cholup: string", OPC_intr_cholup, {{S(1)}, {Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS},
        {"cholup: not square", OPC_intr_cholup, {{M(1, 2, {1, 2})}, {M(1, 2, {1, 2})}}, ERR_NOT_SQUARE},
        {"cholup: 1x3 x", OPC_intr_cholup, {{M(2, 2, {1, 0, 0, 1})}, {M(1, 3, {1, 2, 3})}}, ERR_NOT_CONFORMABLE},
        {"cholup: complex", OPC_intr_cholup, {{M(1, 1, {1})}, {Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"choldn: one argument", OPC_intr_choldn, {{S(1)}}, ERR_BAD_EXPRESSION},
        {"choldn: string", OPC_intr_choldn, {{Str("ab")}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS},
        {"choldn: not square", OPC_intr_choldn, {{M(1, 2, {1, 2})}, {M(1, 2, {1, 2})}}, ERR_NOT_SQUARE},
        {"choldn: 1x3 x", OPC_intr_choldn, {{M(2, 2, {1, 0, 0, 1})}, {M(1, 3, {1, 2, 3})}}, ERR_NOT_CONFORMABLE},
        {"choldn: complex", OPC_intr_choldn, {{Z(1, 1, {1}, {1})}, {S(1)}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"choldn: norm 1", OPC_intr_choldn, {{M(2, 2, {1, 0, 0, 1})}, {M(1, 2, {0.6, 0.8})}}, ERR_CHOLESKY_DOWNDATE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.opcode, c.operands, false).error, c.error) << c.what;
    const Outcome o = go({OPC_intr_choldn, {{M(2, 2, {1, 0, 0, 1})}, {temp(M(1, 2, {3, 4}))}}, 1, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_TRUE(is_code(o.r, 60));
}

}  // namespace
}  // namespace linalg_test
