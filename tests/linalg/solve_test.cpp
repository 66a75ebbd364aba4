// Right division, inv, det, the LU family, the triangular solves and
// linsolve as builder-made programs run through the embedding interface;
// results read back with its getters and checked against hand values and
// residuals formed here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/linalg/linalg_fixture.h"

namespace linalg_test {
namespace {

using cd = std::complex<double>;

class Solve : public Programs {
protected:
    Outcome div(Value b, Value a, double trap = -1) { return go({OPC_op_div, {temp(b), temp(a)}, 1, trap}); }
};

const double NaN = std::nan("");

// An independent determinant: Gaussian elimination with partial pivoting
// in long double.
double reference_det(std::vector<double> a, int64_t n) {
    std::vector<long double> m(a.begin(), a.end());
    long double det = 1.0L;
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = k;
        for (int64_t i = k + 1; i < n; ++i)
            if (std::fabs(m[size_t(i * n + k)]) > std::fabs(m[size_t(p * n + k)]))
                p = i;
        if (p != k) {
            for (int64_t j = 0; j < n; ++j)
                std::swap(m[size_t(k * n + j)], m[size_t(p * n + j)]);
            det = -det;
        }
        const long double piv = m[size_t(k * n + k)];
        det *= piv;
        for (int64_t i = k + 1; i < n; ++i) {
            const long double f = m[size_t(i * n + k)] / piv;
            for (int64_t j = k; j < n; ++j)
                m[size_t(i * n + j)] -= f * m[size_t(k * n + j)];
        }
    }
    return double(det);
}

// A well-conditioned non-symmetric matrix: the test data plus n on the
// diagonal.
std::vector<double> regular(int64_t n, uint32_t seed) {
    std::vector<double> a = data(n * n, seed);
    for (double &v : a)
        v = std::fmod(v, 1.0);
    for (int64_t i = 0; i < n; ++i)
        a[size_t(i * n + i)] += double(n);
    return a;
}

double norm_inf(const std::vector<double> &a, int64_t rows, int64_t cols) {
    double big = 0.0;
    for (int64_t i = 0; i < rows; ++i) {
        double s = 0.0;
        for (int64_t j = 0; j < cols; ++j)
            s += std::fabs(a[size_t(i * cols + j)]);
        big = std::max(big, s);
    }
    return big;
}

// ||A X - B|| / (||A|| ||X||), the residual ratio LAPACK's tests use.
double residual(const std::vector<double> &a, const std::vector<double> &x, const std::vector<double> &b, int64_t n,
                int64_t k) {
    std::vector<double> r = b;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < k; ++j) {
            long double s = 0.0L;
            for (int64_t m = 0; m < n; ++m)
                s += (long double)a[size_t(i * n + m)] * x[size_t(m * k + j)];
            r[size_t(i * k + j)] = double(s - b[size_t(i * k + j)]);
        }
    return norm_inf(r, n, k) / (norm_inf(a, n, n) * norm_inf(x, n, k));
}

// ---- Right division ----------------------------------------------------------

TEST_F(Solve, SmallSystems) {
    Outcome o = div(M(2, 1, {3, 5}), M(2, 2, {2, 1, 1, 3}));
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_EQ(o.r.re.size(), 2u);
    EXPECT_NEAR(o.r.re[0], 0.8, 1e-15);
    EXPECT_NEAR(o.r.re[1], 1.4, 1e-15);
    // One right-hand side records no determinant: detl keeps its 0.
    EXPECT_EQ(o.d.re, std::vector<double>{0.0});
    // Two right-hand sides take the solver that records the determinant.
    o = div(M(2, 2, {3, 6, 5, 10}), M(2, 2, {2, 1, 1, 3}));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_NEAR(o.r.re[0], 0.8, 1e-15);
    EXPECT_NEAR(o.r.re[3], 2.8, 1e-15);
    EXPECT_EQ(o.d.re, std::vector<double>{5.0});
    // [0 1; 1 0] records one row exchange.
    o = div(M(2, 2, {1, 2, 3, 4}), M(2, 2, {0, 1, 1, 0}));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, (std::vector<double>{3, 4, 1, 2}));
    EXPECT_EQ(o.d.re, std::vector<double>{-1.0});
    // A non-square divisor: the normal equations, whose det(A'A) is
    // recorded. A = [1 0; 0 1; 1 1]: A'A = [2 1; 1 2], det 3; A'b = (4, 5)
    // for b = (1, 2, 3) gives x = (1, 2) / 1 = (1, 2).
    o = div(M(3, 1, {1, 2, 3}), M(3, 2, {1, 0, 0, 1, 1, 1}));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_NEAR(o.r.re[0], 1.0, 1e-15);
    EXPECT_NEAR(o.r.re[1], 2.0, 1e-15);
    EXPECT_NEAR(o.d.re[0], 3.0, 1e-15);
}

TEST_F(Solve, OwnCroutAndDgesvPaths) {
    const int64_t n = 20;
    const std::vector<double> a = regular(n, 3);
    const double det = reference_det(a, n);
    for (int64_t k : {20, 19}) {  // 400 words: DGESV; 380: the own Crout path
        const std::vector<double> b = data(n * k, 4);
        const Outcome o = div(M(n, k, b), M(n, n, a));
        ASSERT_EQ(o.error, 0) << o.errors;
        ASSERT_EQ(o.r.rows, uint64_t(n));
        ASSERT_EQ(o.r.cols, uint64_t(k));
        EXPECT_LT(residual(a, o.r.re, b, n, k), 1e-14) << k;
        EXPECT_NEAR(o.d.re[0] / det, 1.0, 1e-12) << k;
    }
    // The identity with rows 1 and 2 exchanged, through DGESV.
    std::vector<double> p(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        p[size_t(i * n + (i < 2 ? 1 - i : i))] = 1.0;
    const Outcome o = div(M(n, n, data(n * n, 5)), M(n, n, p));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.d.re, std::vector<double>{-1.0});
}

TEST_F(Solve, SingularSystems) {
    const Value sing = M(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
    // One right-hand side (DGESV): 48, or the error-code value 41 trapped.
    EXPECT_EQ(div(M(3, 1, {1, 2, 3}), sing).error, ERR_SINGULAR);
    Outcome o = div(M(3, 1, {1, 2, 3}), sing, 1);
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_TRUE(is_code(o.r, 41));
    // Several, on the own path: at crout_tol 0 the exactly zero last pivot
    // passes the strict test. By hand, for the first column (1, 3, 5) of
    // b: L's diagonal is (2, -1, 0) and the forward step ends in -0.5 / 0,
    // so x = (NaN, +Inf, -Inf); the determinant 2 (-1) 0 is recorded.
    for (const Value &a : {sing, M(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1})}) {
        o = div(M(3, 2, {1, 2, 3, 4, 5, 6}), a);
        ASSERT_EQ(o.error, 0) << o.errors;
        ASSERT_EQ(o.r.re.size(), 6u);
        for (double v : o.r.re)
            EXPECT_FALSE(std::isfinite(v)) << v;
        EXPECT_EQ(o.d.re, std::vector<double>{0.0});
    }
    o = div(M(3, 2, {1, 2, 3, 4, 5, 6}), M(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1}));
    EXPECT_TRUE(std::isnan(o.r.re[0]));
    EXPECT_EQ(o.r.re[2], INF);
    EXPECT_EQ(o.r.re[4], -INF);
    // A complex one.
    EXPECT_EQ(div(Z(2, 1, {1, 1}, {0, 0}), Z(2, 2, {1, 2, 1, 2}, {1, 2, 1, 2})).error, ERR_SINGULAR);
    o = div(Z(2, 1, {1, 1}, {0, 0}), Z(2, 2, {1, 2, 1, 2}, {1, 2, 1, 2}), 1);
    EXPECT_TRUE(is_code(o.r, 41));
    // 0.1 I of order 400: the pivots' product underflows, yet the system is
    // solved and detl keeps the computed 0.
    const int64_t n = 400;
    std::vector<double> a(size_t(n * n), 0.0), b(size_t(n * 2));
    for (int64_t i = 0; i < n; ++i)
        a[size_t(i * n + i)] = 0.1;
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = double(i % 7);
    o = div(M(n, 2, b), M(n, n, a));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.d.re, std::vector<double>{0.0});
    for (size_t i = 0; i < b.size(); ++i)
        ASSERT_NEAR(o.r.re[i], 10.0 * b[i], 1e-12);
}

TEST_F(Solve, CrouToleranceOnOwnPath) {
    reconfigure("crout_tol = 1e-14\n");
    const Outcome o = div(M(3, 2, {1, 2, 3, 4, 5, 6}), M(3, 3, {1, 2, 3, 2, 4, 6.0000000000000001, 1, 0, 1}));
    EXPECT_EQ(o.error, ERR_SINGULAR);
    // Above 0 the tolerance refuses a zero pivot: crout with 62, croutp
    // and the division with 48. A NaN pivot passes the strict test at
    // every tolerance.
    const struct {
        const char *what;
        Spec spec;
        int error;
    } cases[] = {
        {"crout zero pivot", {OPC_intr_crout, {{M(2, 2, {0, 1, 1, 0})}}}, ERR_ZERO_PIVOT},
        {"croutp zero pivot", {OPC_intr_croutp, {{M(2, 2, {0, 0, 0, 1})}}}, ERR_SINGULAR},
        {"croutp singular", {OPC_intr_croutp, {{M(2, 2, {1, 2, 2, 4})}}}, ERR_SINGULAR},
        {"division singular", {OPC_op_div, {temp(M(3, 2, {1, 2, 3, 4, 5, 6})),
                                            temp(M(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1}))}}, ERR_SINGULAR},
        {"crout NaN pivot", {OPC_intr_crout, {{M(2, 2, {NaN, 1, 1, 0})}}}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(go(c.spec).error, c.error) << c.what;
}

TEST_F(Solve, LeastSquares) {
    const Value a = M(3, 2, {1, 0, 0, 1, 1, 1});
    Outcome o = div(M(3, 1, {1, 2, 3}), a);
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_EQ(o.r.re.size(), 2u);
    EXPECT_NEAR(o.r.re[0], 1.0, 1e-14);
    EXPECT_NEAR(o.r.re[1], 2.0, 1e-14);
    EXPECT_NEAR(o.d.re[0], 3.0, 1e-13);  // det(A'A) = det [2 1; 1 2]
    // trap 2 zeroes the missing value first: b = (1, 0, 3), x = (5/3, 2/3).
    o = div(M(3, 1, {1, MISSING, 3}), a, 2);
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_NEAR(o.r.re[0], 5.0 / 3.0, 1e-14);
    EXPECT_NEAR(o.r.re[1], 2.0 / 3.0, 1e-14);
    EXPECT_EQ(div(M(3, 1, {1, 2, 3}), M(3, 2, {1, 0, 2, 0, 3, 0})).error, ERR_NOT_POSITIVE_DEFINITE);
    // Complex: A = [1 i; 0 1; 1 0] and b = A (1, 1) are solved exactly.
    o = div(Z(3, 1, {1, 1, 1}, {1, 0, 0}), Z(3, 2, {1, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 0}));
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_TRUE(o.r.complex);
    EXPECT_NEAR(o.r.re[0], 1.0, 1e-14);
    EXPECT_NEAR(o.r.re[1], 1.0, 1e-14);
    EXPECT_NEAR(o.r.im[0], 0.0, 1e-14);
    EXPECT_NEAR(o.r.im[1], 0.0, 1e-14);
}

TEST_F(Solve, ComplexSquare) {
    // A = [1+i 2; 3 4-i]; by hand inv(A) = [-0.7-1.1i 0.2+0.6i; 0.3+0.9i 0.2-0.4i].
    const Value a = Z(2, 2, {1, 2, 3, 4}, {1, 0, 0, -1});
    Outcome o = div(M(2, 1, {1, 1}), a);
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_TRUE(o.r.complex);
    EXPECT_NEAR(o.r.re[0], -0.5, 1e-15);
    EXPECT_NEAR(o.r.im[0], -0.5, 1e-15);
    EXPECT_NEAR(o.r.re[1], 0.5, 1e-15);
    EXPECT_NEAR(o.r.im[1], 0.5, 1e-15);
    // Two right-hand sides (ZGESV): columns (1, 1) and (2i, 0).
    o = div(Z(2, 2, {1, 0, 1, 0}, {0, 2, 0, 0}), a);
    ASSERT_EQ(o.error, 0) << o.errors;
    const cd inv00(-0.7, -1.1), inv10(0.3, 0.9);
    const cd want0 = inv00 * cd(0, 2), want1 = inv10 * cd(0, 2);
    EXPECT_NEAR(o.r.re[0], -0.5, 1e-15);
    EXPECT_NEAR(o.r.re[1], want0.real(), 1e-14);
    EXPECT_NEAR(o.r.im[1], want0.imag(), 1e-14);
    EXPECT_NEAR(o.r.re[3], want1.real(), 1e-14);
    EXPECT_NEAR(o.r.im[3], want1.imag(), 1e-14);
    // A complex b over a real A: the real form of order 2n.
    o = div(Z(2, 1, {3, 5}, {6, 10}), M(2, 2, {2, 1, 1, 3}));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_NEAR(o.r.re[0], 0.8, 1e-15);
    EXPECT_NEAR(o.r.im[1], 2.8, 1e-15);
}

TEST_F(Solve, DivisionErrors) {
    struct Case {
        const char *what;
        Value b, a;
        int error;
        int sparse_at = -1;
    } cases[] = {
        {"rows differ", M(3, 1, {1, 2, 3}), M(2, 2, {1, 0, 0, 1}), ERR_NOT_CONFORMABLE},
        {"string divisor", M(2, 1, {1, 2}), Str("ab"), ERR_TYPE_OR_MISSING_ARGS},
        {"string dividend", Str("ab"), M(2, 2, {1, 0, 0, 1}), ERR_TYPE_OR_MISSING_ARGS},
        {"array divisor", M(2, 1, {1, 2}), A({2, 2}, {1, 0, 0, 1}), ERR_ARGS_NOT_CONFORMABLE},
        {"array by matrix", A({2, 2}, {1, 0, 0, 1}), M(2, 2, {1, 0, 0, 1}), ERR_ARGS_NOT_CONFORMABLE},
        // A sparse divisor is solved for by the sparse solvers (their cases
        // are with the sparse tests); a sparse dividend is not divided.
        {"sparse divisor, rows differ", M(3, 1, {1, 2, 3}), M(2, 2, {1, 0, 0, 1}), ERR_ARGS_NOT_CONFORMABLE, 1},
        {"sparse dividend", M(2, 2, {1, 0, 0, 1}), M(2, 2, {1, 0, 0, 1}), ERR_NOT_IMPLEMENTED, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(go({OPC_op_div, {{c.b}, {c.a}}, 1, -1, c.sparse_at}).error, c.error) << c.what;
    // One-element operands divide element by element.
    const Outcome o = div(M(2, 2, {2, 4, 6, 8}), M(1, 1, {2}));
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, (std::vector<double>{1, 2, 3, 4}));
}

// ---- inv and det ---------------------------------------------------------------

TEST_F(Solve, InverseScalarsAndSmall) {
    Outcome o = go({OPC_intr_inv, {{S(0)}}});
    EXPECT_EQ(o.r.re, std::vector<double>{INF});
    o = go({OPC_intr_inv, {{S(-0.0)}}});
    EXPECT_EQ(o.r.re, std::vector<double>{-INF});
    o = go({OPC_intr_inv, {{S(MISSING)}}});
    EXPECT_EQ(double_to_bits(o.r.re[0]), MISSING_BITS);
    EXPECT_EQ(o.d.re, std::vector<double>{0.0});  // the record untouched
    o = go({OPC_intr_inv, {{M(2, 2, {0, 1, 1, 0})}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.re, (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(o.d.re, std::vector<double>{-1.0});
    o = go({OPC_intr_inv, {{Z(2, 2, {1, 2, 3, 4}, {1, 0, 0, -1})}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    const std::vector<double> re{-0.7, 0.2, 0.3, 0.2}, im{-1.1, 0.6, 0.9, -0.4};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(o.r.re[i], re[i], 1e-15);
        EXPECT_NEAR(o.r.im[i], im[i], 1e-15);
    }
    ASSERT_TRUE(o.d.complex);
    EXPECT_NEAR(o.d.re[0], -1.0, 1e-14);
    EXPECT_NEAR(o.d.im[0], 3.0, 1e-14);
    EXPECT_EQ(go({OPC_intr_inv, {{M(1, 1, {0})}}}).error, ERR_SINGULAR);
    o = go({OPC_intr_inv, {{M(1, 1, {0})}}, 1, 1});
    EXPECT_TRUE(is_code(o.r, 50));
    EXPECT_EQ(go({OPC_intr_inv, {{Z(2, 2, {1, 1, 1, 1}, {0, 0, 0, 0})}}}).error, ERR_SINGULAR);
}

TEST_F(Solve, InverseAcrossTheLapackBorder) {
    // Order 130 takes the blocked kernel, 131 (the same matrix bordered by
    // a unit) LAPACK; their inverses and determinants agree.
    const int64_t n = 130;
    const std::vector<double> a = regular(n, 7);
    std::vector<double> big(size_t((n + 1) * (n + 1)), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            big[size_t(i * (n + 1) + j)] = a[size_t(i * n + j)];
    big.back() = 1.0;
    const Outcome small = go({OPC_intr_inv, {{M(n, n, a)}}});
    const Outcome large = go({OPC_intr_inv, {{M(n + 1, n + 1, big)}}});
    ASSERT_EQ(small.error, 0) << small.errors;
    ASSERT_EQ(large.error, 0) << large.errors;
    double diff = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            diff = std::max(diff, std::fabs(small.r.re[size_t(i * n + j)] - large.r.re[size_t(i * (n + 1) + j)]));
    EXPECT_LT(diff / norm_inf(small.r.re, n, n), 1e-12);
    EXPECT_NEAR(small.d.re[0] / large.d.re[0], 1.0, 1e-12);
    EXPECT_NEAR(small.d.re[0] / reference_det(a, n), 1.0, 1e-11);
    // A inv(A) = I.
    std::vector<double> eye(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        eye[size_t(i * n + i)] = 1.0;
    EXPECT_LT(residual(a, small.r.re, eye, n, n), 1e-14);
}

TEST_F(Solve, InverseOfArrays) {
    // Planes: [0 0 0; 0 0 0; 0 0 1] (singular) and [2 0 0; 0 4 0; 0 0 1].
    std::vector<double> v{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 1};
    EXPECT_EQ(go({OPC_intr_inv, {{A({2, 3, 3}, v)}}}).error, ERR_SINGULAR);
    const Outcome o = go({OPC_intr_inv, {{A({2, 3, 3}, v)}}, 1, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(double_to_bits(o.r.re[0]), error_value_bits(50));
    EXPECT_EQ(std::vector<double>(o.r.re.begin() + 9, o.r.re.end()),
              (std::vector<double>{0.5, 0, 0, 0, 0.25, 0, 0, 0, 1}));
    struct Case {
        Value x;
        int error;
    } cases[] = {
        {A({2}, {1, 2}), ERR_ONE_DIM_ELEMENTS},
        {A({2, 3}, {1, 2, 3, 4, 5, 6}), ERR_DIMS_NOT_SAME},
        {A({2, 2, 3}, std::vector<double>(12, 1.0)), ERR_TRAILING_DIMS},
        {M(2, 3, {1, 2, 3, 4, 5, 6}), ERR_INVERT_NOT_SQUARE},
        {Str("abc"), ERR_TYPE_OR_MISSING_ARGS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(go({OPC_intr_inv, {{c.x}}}).error, c.error);
}

TEST_F(Solve, Determinants) {
    Outcome o = go({OPC_intr_det, {{M(2, 2, {1, 2, 2, 4})}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_EQ(o.r.type, TYPE_SCALAR);
    EXPECT_EQ(o.r.re, std::vector<double>{0.0});
    // Factors of opposite magnitudes scale away: exactly 1 within rounding.
    std::vector<double> d(16, 0.0);
    const double diag[] = {1e200, 1e200, 1e-200, 1e-200};
    for (int i = 0; i < 4; ++i)
        d[size_t(i * 5)] = diag[i];
    o = go({OPC_intr_det, {{M(4, 4, d)}}});
    EXPECT_NEAR(o.r.re[0], 1.0, 1e-12);
    EXPECT_EQ(o.d.re, o.r.re);
    // 1e200 twice, 400 tens, 400 tenths.
    o = go({OPC_intr_det, {{M(2, 2, {1e200, 0, 0, 1e200})}}});
    EXPECT_EQ(o.r.re, std::vector<double>{INF});
    for (const double f : {10.0, 0.1}) {
        const int64_t n = 400;
        std::vector<double> a(size_t(n * n), 0.0);
        for (int64_t i = 0; i < n; ++i)
            a[size_t(i * n + i)] = f;
        o = go({OPC_intr_det, {{M(n, n, a)}}});
        EXPECT_EQ(o.r.re, std::vector<double>{f > 1 ? INF : 0.0});
    }
    // A subnormal pivot whose reciprocal overflows, in a full row: by
    // python3's fractions, 1e-310 x 1 - 5e-311 x 1e300 of the doubles is
    // -5.000000000000232e-11.
    o = go({OPC_intr_det, {{M(2, 2, {1e-310, 5e-311, 1e300, 1})}}});
    EXPECT_NEAR(o.r.re[0], -5.000000000000232e-11, 5e-24);
    // An infinite pivot ends the scaling.
    o = go({OPC_intr_det, {{M(2, 2, {INF, 0, 0, 2})}}});
    EXPECT_EQ(o.r.re, std::vector<double>{INF});
    // Complex: a 1x1 complex matrix, also recorded.
    o = go({OPC_intr_det, {{Z(2, 2, {1, 2, 3, 4}, {1, 0, 0, -1})}}});
    ASSERT_EQ(o.error, 0) << o.errors;
    ASSERT_TRUE(o.r.complex);
    EXPECT_EQ(o.r.rows, 1u);
    EXPECT_NEAR(o.r.re[0], -1.0, 1e-14);
    EXPECT_NEAR(o.r.im[0], 3.0, 1e-14);
    o = go({OPC_intr_det, {{Z(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0})}}});
    ASSERT_TRUE(o.r.complex);
    EXPECT_NEAR(o.r.re[0], -2.0, 1e-14);
    EXPECT_EQ(o.r.im[0], 0.0);
    // A scalar.
    o = go({OPC_intr_det, {{S(7)}}});
    EXPECT_EQ(o.r.re, std::vector<double>{7.0});
    EXPECT_EQ(go({OPC_intr_det, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}}).error, ERR_DET_NOT_SQUARE);
}

// One decimal step per factor gives the correctly rounded 1e-11 of
// diag(1, 1e-11) (C's printf of the literal); where the drifted mantissa
// would overflow or underflow it is renormalised, so the closed-form
// products come out instead of an infinity or 0. The same in a matrix and
// in each plane of an array.
TEST_F(Solve, DeterminantsOneStepPerFactor) {
    struct Case {
        std::vector<double> diag;
        double want;
        double rel;  // 0: bit for bit
    } cases[] = {
        {{1.0, 1e-11}, 1e-11, 0.0},
        {{1e200, 1e200, 1e-200}, 1e200, 1e-13},
        {{1e-200, 1e-200, 1e200}, 1e-200, 1e-13},
        {{-1e-200, 1e-200, 1e200}, -1e-200, 1e-13},
        {{1e-200, 1e-200, 1e200, 1e200}, 1.0, 1e-13},
        {{1e300, 1e300, 1e-300}, 1e300, 1e-13},
        // A subnormal pivot of a regular matrix: the product of the two
        // doubles, by python3's fractions.Fraction(1e-310) * Fraction(1e300),
        // is 9.999999999999969e-11.
        {{1e-310, 1e300}, 9.999999999999969e-11, 1e-13},
        {{1e300, 1e-310}, 9.999999999999969e-11, 1e-13},
        {{-1e-310, 1e-10, 1e300, 1e10}, -9.999999999999969e-11, 1e-13},
        // Determinants at the ends of the range: within it they come out
        // (1e-310 is subnormal, its last bits 5e-14 of it).
        {{1e-310, 1.0}, 1e-310, 1e-12},
        {{5e-308, 1.0}, 5e-308, 1e-13},
        {{-1.5e154, 1e154}, -1.5e308, 1e-13},
        {{1e-200, 1e-200, 1e-30}, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        const int64_t n = int64_t(c.diag.size());
        std::vector<double> a(size_t(n * n), 0.0);
        for (int64_t i = 0; i < n; ++i)
            a[size_t(i * n + i)] = c.diag[size_t(i)];
        std::vector<double> planes = a;
        planes.insert(planes.end(), a.begin(), a.end());
        const Outcome m = go({OPC_intr_det, {{M(n, n, a)}}});
        const Outcome p = go({OPC_intr_det, {{A({2, n, n}, planes)}}});
        ASSERT_EQ(m.error, 0) << m.errors;
        ASSERT_EQ(p.error, 0) << p.errors;
        ASSERT_EQ(p.r.re.size(), 2u);
        for (const double got : {m.r.re[0], p.r.re[0], p.r.re[1]}) {
            if (c.rel == 0.0)
                EXPECT_EQ(double_to_bits(got), double_to_bits(c.want)) << got;
            else
                EXPECT_NEAR(got, c.want, std::fabs(c.want) * c.rel);
        }
    }
}

TEST_F(Solve, DeterminantsOfArraysLeaveTheRecord) {
    // Three 4x4 planes: 2I, diag(1,2,3,4), and a singular one.
    std::vector<double> v(48, 0.0);
    for (int i = 0; i < 4; ++i) {
        v[size_t(i * 5)] = 2.0;
        v[size_t(16 + i * 5)] = double(i + 1);
    }
    mxb::Program p;
    p.main().file(1, 1);
    const int64_t r = p.scalar("r", 0), d = p.scalar("d", 0);
    const int64_t x = p.global("x", A({3, 4, 4}, v));
    mxb::Code &c = p.main();
    c.target_global(r);
    c.push_int(5);
    c.op(OPC_intr_det);  // the record: 5
    c.op("=");
    c.target_global(r);
    c.push_global(x, 17);
    c.op(OPC_intr_det);
    c.op("=");
    c.target_global(d);
    c.op(OPC_intr_detl);
    c.op("=");
    c.end_of_code();
    run(p);
    const Result got = read("r");
    EXPECT_EQ(got.dims, std::vector<double>{3});
    EXPECT_EQ(got.re, (std::vector<double>{16, 24, 0}));
    EXPECT_EQ(read("d").re, std::vector<double>{5.0});
}

// ---- The LU family and the triangular solves ---------------------------------

TEST_F(Solve, LuFamilyTable) {
    struct Case {
        const char *what;
        Spec spec;
        std::vector<double> r, s;  // expected first and second result
        double detl;               // NaN: not checked
    } cases[] = {
        {"lu of a permutation", {OPC_intr_lu, {{M(2, 2, {0, 1, 1, 0})}}, 2}, {0, 1, 1, 0}, {1, 0, 0, 1}, NaN},
        {"lu_org of a permutation", {OPC_intr_lu_org, {{M(2, 2, {0, 1, 1, 0})}}, 2}, {0, 1, 1, 0}, {1, 0, 0, 1}, NaN},
        {"crout", {OPC_intr_crout, {{M(2, 2, {4, 2, 2, 3})}}}, {4, 0.5, 2, 2}, {}, 8},
        {"croutp", {OPC_intr_croutp, {{M(2, 2, {0, 1, 1, 0})}}}, {0, 1, 1, 0, 2, 1}, {}, -1},
        {"crout of a scalar", {OPC_intr_crout, {{S(0)}}}, {0}, {}, 0},
        // At crout_tol 0 zero and NaN pivots pass the strict test (by hand:
        // U(0,1) = 1/0 and L(1,1) = 0 - 1 Inf; with pivoting, 0/0).
        {"crout zero pivot", {OPC_intr_crout, {{M(2, 2, {0, 1, 1, 0})}}}, {0, INF, 1, -INF}, {}, NaN},
        {"crout NaN pivot", {OPC_intr_crout, {{M(2, 2, {NaN, 1, 1, 1})}}}, {NaN, NaN, 1, NaN}, {}, NaN},
        {"croutp zero column", {OPC_intr_croutp, {{M(2, 2, {0, 0, 0, 1})}}}, {0, NaN, 0, NaN, 1, 2}, {}, NaN},
        {"croutp NaN pivot", {OPC_intr_croutp, {{M(2, 2, {NaN, 1, 1, 1})}}}, {NaN, NaN, 1, NaN, 1, 2}, {}, NaN},
        {"ltrisol", {OPC_intr_ltrisol, {{M(2, 1, {2, 3})}, {M(2, 2, {1, NaN, 1, 1})}}}, {2, 1}, {}, NaN},
        {"utrisol", {OPC_intr_utrisol, {{M(2, 1, {2, 3})}, {M(2, 2, {1, 1, NaN, 1})}}}, {-1, 3}, {}, NaN},
        {"ltrisol zero diagonal", {OPC_intr_ltrisol, {{M(1, 1, {2})}, {M(1, 1, {0})}}}, {INF}, {}, NaN},
        {"lusol", {OPC_intr_lusol, {{M(2, 1, {2, 3})}, {M(2, 2, {0, 1, 1, 0})}, {M(2, 2, {1, 0, 0, 1})}}}, {3, 2},
         {}, NaN},
        {"linsolve scalars", {OPC_intr_linsolve, {{S(6)}, {S(3)}}}, {2}, {}, NaN},
        {"linsolve scalar by 1x1", {OPC_intr_linsolve, {{S(6)}, {M(1, 1, {3})}}}, {2}, {}, NaN},
        {"linsolve 1x1 by scalar", {OPC_intr_linsolve, {{M(1, 1, {6})}, {S(3)}}}, {2}, {}, NaN},
        {"linsolve", {OPC_intr_linsolve, {{M(2, 1, {3, 5})}, {M(2, 2, {2, 1, 1, 3})}}}, {0.8, 1.4}, {}, 5},
    };
    for (const Case &c : cases) {
        const Outcome o = go(c.spec);
        ASSERT_EQ(o.error, 0) << c.what << o.errors;
        ASSERT_EQ(o.r.re.size(), c.r.size()) << c.what;
        for (size_t i = 0; i < c.r.size(); ++i) {
            if (std::isinf(c.r[i]))
                EXPECT_EQ(o.r.re[i], c.r[i]) << c.what << " " << i;
            else if (std::isnan(c.r[i]))
                EXPECT_TRUE(std::isnan(o.r.re[i])) << c.what << " " << i;
            else
                EXPECT_NEAR(o.r.re[i], c.r[i], 1e-15) << c.what << " " << i;
        }
        for (size_t i = 0; i < c.s.size(); ++i)
            EXPECT_NEAR(o.s.re[i], c.s[i], 1e-15) << c.what << " U " << i;
        if (!std::isnan(c.detl)) {
            EXPECT_NEAR(o.d.re[0], c.detl, 1e-14) << c.what;
        }
    }
    // The determinant 0 (-Inf) of the zero pivot's factors is NaN.
    EXPECT_TRUE(std::isnan(go({OPC_intr_crout, {{M(2, 2, {0, 1, 1, 0})}}}).d.re[0]));
    // linsolve(6, 3) and linsolve({6}, 3) are scalars held in the record.
    EXPECT_EQ(go({OPC_intr_linsolve, {{M(1, 1, {6})}, {S(3)}}}).r.type, TYPE_SCALAR);
    EXPECT_EQ(go({OPC_intr_linsolve, {{M(1, 1, {6})}, {M(1, 1, {3})}}}).r.type, TYPE_SCALAR);
    // A complex b over a real L: a complex result.
    const Outcome o = go({OPC_intr_ltrisol, {{Z(2, 1, {2, 3}, {2, 3})}, {M(2, 2, {1, 0, 1, 1})}}});
    ASSERT_TRUE(o.r.complex);
    EXPECT_EQ(o.r.im, (std::vector<double>{2, 1}));
    // A complex A in linsolve: the complex inverse.
    const Outcome z = go({OPC_intr_linsolve, {{M(2, 1, {1, 1})}, {Z(2, 2, {1, 2, 3, 4}, {1, 0, 0, -1})}}});
    ASSERT_EQ(z.error, 0) << z.errors;
    EXPECT_NEAR(z.r.re[0], -0.5, 1e-15);
    EXPECT_NEAR(z.r.im[1], 0.5, 1e-15);
}

TEST_F(Solve, LuFamilyErrorsInOrder) {
    struct Case {
        const char *what;
        Spec spec;
        int error;
    } cases[] = {
        {"lu 2x3", {OPC_intr_lu, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}}, ERR_NOT_SQUARE},
        {"lu of a string", {OPC_intr_lu, {{Str("abc")}}}, ERR_NOT_SQUARE},
        {"lu of an empty string", {OPC_intr_lu, {{Str("")}}}, ERR_COLS_ROWS_SCALAR},
        {"lu singular", {OPC_intr_lu, {{M(2, 2, {1, 2, 2, 4})}}}, ERR_SINGULAR},
        {"crout of a missing element", {OPC_intr_crout, {{M(1, 1, {MISSING})}}}, ERR_ZERO_PIVOT},
        {"croutp of a missing element", {OPC_intr_croutp, {{M(1, 1, {MISSING})}}}, ERR_SINGULAR},
        {"crout complex", {OPC_intr_crout, {{Z(2, 2, {1, 0, 0, 1}, {1, 0, 0, 0})}}}, ERR_COMPLEX_MATRIX_UNSUPPORTED},
        {"crout 2x3", {OPC_intr_crout, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}}, ERR_NOT_SQUARE},
        {"crout sparse", {OPC_intr_crout, {{M(2, 2, {1, 0, 0, 1})}}, 1, -1, 0}, ERR_TYPE_OR_MISSING_ARGS},
        {"croutp string array", {OPC_intr_croutp, {{Value::string_array(1, 1, {"a"})}}}, ERR_TYPE_OR_MISSING_ARGS},
        {"lu_org sparse", {OPC_intr_lu_org, {{M(2, 2, {1, 0, 0, 1})}}, 2, -1, 0}, ERR_TYPE_OR_MISSING_ARGS},
        {"lu_org 2x3", {OPC_intr_lu_org, {{M(2, 3, {1, 2, 3, 4, 5, 6})}}, 2}, ERR_NOT_SQUARE},
        {"lu_org zero row", {OPC_intr_lu_org, {{M(2, 2, {1, 2, 0, 0})}}, 2}, ERR_SINGULAR},
        {"ltrisol string", {OPC_intr_ltrisol, {{M(1, 1, {1})}, {Str("a")}}}, ERR_TYPE_OR_MISSING_ARGS},
        {"utrisol not square", {OPC_intr_utrisol, {{M(2, 1, {1, 2})}, {M(2, 3, {1, 2, 3, 4, 5, 6})}}},
         ERR_NOT_SQUARE},
        {"utrisol rows", {OPC_intr_utrisol, {{M(3, 1, {1, 2, 3})}, {M(2, 2, {1, 0, 0, 1})}}}, ERR_NOT_CONFORMABLE},
        {"lusol L size", {OPC_intr_lusol, {{M(2, 1, {1, 2})}, {M(3, 3, std::vector<double>(9, 1))},
                                          {M(2, 2, {1, 0, 0, 1})}}}, ERR_NOT_CONFORMABLE},
        {"lusol U not square", {OPC_intr_lusol, {{M(2, 1, {1, 2})}, {M(2, 2, {1, 0, 0, 1})},
                                                {M(2, 3, {1, 2, 3, 4, 5, 6})}}}, ERR_NOT_SQUARE},
        {"linsolve row by scalar", {OPC_intr_linsolve, {{M(1, 2, {1, 2})}, {S(3)}}}, ERR_ARGS_NOT_CONFORMABLE},
        {"linsolve scalar by matrix", {OPC_intr_linsolve, {{S(3)}, {M(2, 2, {1, 0, 0, 1})}}},
         ERR_ARGS_NOT_CONFORMABLE},
        {"linsolve string", {OPC_intr_linsolve, {{M(2, 1, {1, 2})}, {Str("ab")}}}, ERR_TYPE_OR_MISSING_ARGS},
        {"linsolve not square", {OPC_intr_linsolve, {{M(2, 1, {1, 2})}, {M(2, 3, {1, 2, 3, 4, 5, 6})}}},
         ERR_NOT_SQUARE},
        {"linsolve rows", {OPC_intr_linsolve, {{M(3, 1, {1, 2, 3})}, {M(2, 2, {1, 0, 0, 1})}}},
         ERR_NOT_CONFORMABLE},
        {"linsolve singular", {OPC_intr_linsolve, {{M(2, 1, {1, 2})}, {M(2, 2, {1, 2, 2, 4})}}}, ERR_SINGULAR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(go(c.spec).error, c.error) << c.what;
    // Trapped, a singular linsolve leaves the error-code value 50.
    const Outcome o = go({OPC_intr_linsolve, {{M(2, 1, {1, 2})}, {Z(2, 2, {1, 2, 2, 4}, {0, 0, 0, 0})}}, 1, 1});
    ASSERT_EQ(o.error, 0) << o.errors;
    EXPECT_TRUE(is_code(o.r, 50));
}

// L U = x for random 50x50 real and complex x, from lu and lu_org, and
// lusol with those factors solves x X = b.
TEST_F(Solve, FactorsReproduceTheMatrix) {
    const int64_t n = 50;
    const std::vector<double> re = data(n * n, 11), im = data(n * n, 12), b = data(n, 13);
    for (int op : {OPC_intr_lu, OPC_intr_lu_org})
        for (bool complex : {false, true}) {
            const Value x = complex ? Z(n, n, re, im) : M(n, n, re);
            const Outcome o = go({op, {{x}}, 2});
            ASSERT_EQ(o.error, 0) << o.errors;
            double err = 0.0, scale = 0.0;  // scale: the row-sum norm of x
            for (int64_t i = 0; i < n; ++i) {
                double row = 0.0;
                for (int64_t j = 0; j < n; ++j)
                    row += std::abs(cd(re[size_t(i * n + j)], complex ? im[size_t(i * n + j)] : 0.0));
                scale = std::max(scale, row);
            }
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < n; ++j) {
                    cd s = 0.0;
                    for (int64_t k = 0; k < n; ++k) {
                        const cd l(o.r.re[size_t(i * n + k)], complex ? o.r.im[size_t(i * n + k)] : 0.0);
                        const cd u(o.s.re[size_t(k * n + j)], complex ? o.s.im[size_t(k * n + j)] : 0.0);
                        s += l * u;
                    }
                    const cd want(re[size_t(i * n + j)], complex ? im[size_t(i * n + j)] : 0.0);
                    err = std::max(err, std::abs(s - want));
                }
            EXPECT_LT(err, 1e-13 * scale) << op << complex;
            // lusol(b, L, U): the residual of x X = b.
            const Value lv = complex ? Z(n, n, o.r.re, o.r.im) : M(n, n, o.r.re);
            const Value uv = complex ? Z(n, n, o.s.re, o.s.im) : M(n, n, o.s.re);
            const Outcome s = go({OPC_intr_lusol, {{M(n, 1, b)}, {lv}, {uv}}});
            ASSERT_EQ(s.error, 0) << s.errors;
            double res = 0.0, xnorm = 0.0;
            for (int64_t i = 0; i < n; ++i)
                xnorm = std::max(xnorm, std::abs(cd(s.r.re[size_t(i)], complex ? s.r.im[size_t(i)] : 0.0)));
            for (int64_t i = 0; i < n; ++i) {
                cd acc = -b[size_t(i)];
                for (int64_t k = 0; k < n; ++k)
                    acc += cd(re[size_t(i * n + k)], complex ? im[size_t(i * n + k)] : 0.0) *
                           cd(s.r.re[size_t(k)], complex ? s.r.im[size_t(k)] : 0.0);
                res = std::max(res, std::abs(acc));
            }
            EXPECT_LT(res / (scale * xnorm), 1e-13) << op << complex;
        }
}

}  // namespace
}  // namespace linalg_test
