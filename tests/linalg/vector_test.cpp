// The small kernels, called directly: sign flips, pythag, the reference
// BLAS routines (DNRM2 of 1978 with its scaling phases), the split complex
// routines, complex division and square root, the layout converters, and
// the bridge's info table and workspace protocol on real LAPACK routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/linalg/bridge.h"
#include "kernel/linalg/linalg.h"
#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

namespace linalg_test {
namespace {

TEST(VectorKernels, NegateValuesKeepsZeros) {
    std::vector<double> v = {0.0, -0.0, 1.5, MISSING};
    negate_values(v.data(), int64_t(v.size()));
    EXPECT_EQ(bits_of(v), (std::vector<uint64_t>{0, 0x8000000000000000ull, double_to_bits(-1.5),
                                                   MISSING_BITS | 0x8000000000000000ull}));
    negate_values(v.data(), 0);  // a count of zero touches nothing
    EXPECT_EQ(v[2], -1.5);
}

TEST(VectorKernels, PythagEpslonAndComplexArithmetic) {
    struct Case {
        const char *name;
        double got, want;
    };
    double re, im, cr, ci;
    std::vector<Case> cases = {
        {"pythag(0, 0)", pythag(0, 0), 0.0},
        {"pythag(3, -4)", pythag(3, -4), 5.0},
        // sqrt(2) x 1e300 without overflow: 1e300 x sqrt(1 + 1).
        {"pythag(1e300, 1e300)", pythag(1e300, 1e300), 1e300 * std::sqrt(2.0)},
        {"pythag(0, -7)", pythag(0, -7), 7.0},
        {"epslon(-8)", epslon(-8), 8.0 * 0x1p-52},
        {"epslon(1)", epslon(1), 2.220446049250313e-16},
    };
    // (1 + 0i) / (0 + 2i) = -0.5i.
    cplx_div_smith(&re, &im, 1, 0, 0, 2);
    cases.push_back({"smith re", re, 0.0});
    cases.push_back({"smith im", im, -0.5});
    cplx_div_plain(&re, &im, 1, 0, 0, 2);
    cases.push_back({"plain re", re, 0.0});
    cases.push_back({"plain im", im, -0.5});
    cdiv(1, 0, 0, 2, &cr, &ci);
    cases.push_back({"cdiv re", cr, 0.0});
    cases.push_back({"cdiv im", ci, -0.5});
    // (3 + 4i) / (1 - 2i) = (3 + 4i)(1 + 2i) / 5 = (-5 + 10i) / 5 = -1 + 2i.
    cplx_div_smith(&re, &im, 3, 4, 1, -2);
    cases.push_back({"smith (3+4i)/(1-2i) re", re, -1.0});
    cases.push_back({"smith (3+4i)/(1-2i) im", im, 2.0});
    cdiv(3, 4, 1, -2, &cr, &ci);
    cases.push_back({"cdiv (3+4i)/(1-2i) re", cr, -1.0});
    cases.push_back({"cdiv (3+4i)/(1-2i) im", ci, 2.0});
    // Square roots: sqrt(-4) = 2i, sqrt(-2i) = 1 - i, sqrt(3 + 4i) = 2 + i.
    csroot(-4, 0, &re, &im);
    cases.push_back({"csroot(-4, 0) re", re, 0.0});
    cases.push_back({"csroot(-4, 0) im", im, 2.0});
    csroot(0, -2, &re, &im);
    cases.push_back({"csroot(0, -2) re", re, 1.0});
    cases.push_back({"csroot(0, -2) im", im, -1.0});
    csroot(3, 4, &re, &im);
    cases.push_back({"csroot(3, 4) re", re, 2.0});
    cases.push_back({"csroot(3, 4) im", im, 1.0});
    csroot(-3, -4, &re, &im);
    cases.push_back({"csroot(-3, -4) re", re, 1.0});
    cases.push_back({"csroot(-3, -4) im", im, -2.0});
    // The guarded quotient: the textbook bits where it stays in range.
    double pr, pi;
    cplx_div_plain(&pr, &pi, 0.3, -1.7, 2.5, 0.1);
    cplx_div_guarded(&re, &im, 0.3, -1.7, 2.5, 0.1);
    cases.push_back({"guarded in range re", re, pr});
    cases.push_back({"guarded in range im", im, pi});
    // Beyond it Smith's quotient, exact for these powers of two: 1 / 2^600
    // (the textbook square of 2^600 overflows to 0 / Inf), 3 2^-600 / 2^-600
    // (its square underflows to 0, giving NaN), (4 + 4i) / (2^-540 + 2^-540 i)
    // = 4 2^540 (the square 2^-1079 is below the normal range).
    cplx_div_guarded(&re, &im, 1, 0, 0x1p600, 0);
    cases.push_back({"guarded 1 / 2^600 re", re, 0x1p-600});
    cases.push_back({"guarded 1 / 2^600 im", im, 0.0});
    cplx_div_guarded(&re, &im, 0, 3 * 0x1p-600, 0x1p-600, 0);
    cases.push_back({"guarded 3i 2^-600 / 2^-600 re", re, 0.0});
    cases.push_back({"guarded 3i 2^-600 / 2^-600 im", im, 3.0});
    cplx_div_guarded(&re, &im, 4, 4, 0x1p-540, 0x1p-540);
    cases.push_back({"guarded (4 + 4i) / (2^-540 + 2^-540 i) re", re, 0x1p542});
    cases.push_back({"guarded (4 + 4i) / (2^-540 + 2^-540 i) im", im, 0.0});
    // A numerator whose product underflows: 2^-1000 / 2^-30 = 2^-970.
    cplx_div_guarded(&re, &im, 0x1p-1000, 0, 0x1p-30, 0);
    cases.push_back({"guarded 2^-1000 / 2^-30 re", re, 0x1p-970});
    // Moduli: the direct root in range (its bits), pythag where the squares
    // overflow (1e300 sqrt 2, as pythag forms it) or underflow (5 2^-700).
    cases.push_back({"modulus(0.1, 0.7)", cplx_modulus(0.1, 0.7), std::sqrt(0.1 * 0.1 + 0.7 * 0.7)});
    cases.push_back({"modulus(3, -4)", cplx_modulus(3, -4), 5.0});
    cases.push_back({"modulus(1e300, 1e300)", cplx_modulus(1e300, 1e300), 1e300 * std::sqrt(2.0)});
    cases.push_back({"modulus(3 2^700, 4 2^700)", cplx_modulus(3 * 0x1p700, 4 * 0x1p700), 5 * 0x1p700});
    cases.push_back({"modulus(3 2^-700, -4 2^-700)", cplx_modulus(3 * 0x1p-700, -4 * 0x1p-700), 5 * 0x1p-700});
    cases.push_back({"modulus(Inf, 1)", cplx_modulus(INF, 1), INF});
    cases.push_back({"modulus(0, -0)", cplx_modulus(0.0, -0.0), 0.0});
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Division by zero and NaNs as the textbook form gives them.
    cplx_div_guarded(&re, &im, 1, 0, 0, 0);
    EXPECT_TRUE(std::isnan(re) || std::isinf(re));
    EXPECT_TRUE(std::isnan(cplx_modulus(INF, std::nan(""))));
}

TEST(VectorKernels, Norm2FollowsLawsonsPhases) {
    // The constants by their bits.
    EXPECT_EQ(double_to_bits(1.002149049245481e-146), 0x21A0048817639FFCull);
    EXPECT_EQ(double_to_bits(1.339776100697426e154), 0x5FEFF9DC8881E05Cull);
    struct Case {
        const char *name;
        std::vector<double> x;
        int64_t inc;
        double want;
    };
    const Case cases[] = {
        {"n = 0", {}, 1, 0.0},
        {"increment 0", {3.0, 4.0}, 0, 0.0},
        {"one large element (phase 4)", {1e200}, 1, 1e200},
        {"mid-range 3 4", {3.0, 4.0}, 1, 5.0},
        {"zeros first (phase 1)", {0.0, 0.0, 3.0, 4.0}, 1, 5.0},
        // Tiny elements stay scaled (phase 2): no underflow to 0.
        {"tiny 3e-200 4e-200", {3e-200, 4e-200}, 1, 5e-200},
        // Large elements past HITEST: scaled by the largest.
        {"large 3e200 4e200", {3e200, 4e200}, 1, 5e200},
        {"stride 2", {3.0, 99.0, 4.0, 99.0}, 2, 5.0},
        {"small then mid-range", {1e-150, 3.0, 4.0}, 1, 5.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(vector_norm2(int64_t(c.x.size()) / (c.inc > 0 ? c.inc : 1), c.x.data(), c.inc), c.want)
            << c.name;
    // Phase 3 sums without scaling, in order: the bits of the plain sum.
    const std::vector<double> x = data(37, 5);
    double sum = 0.0;
    for (double v : x)
        sum = sum + v * v;
    EXPECT_EQ(vector_norm2(37, x.data(), 1), std::sqrt(sum));
}

TEST(VectorKernels, Level1RoutinesAsTheReferenceBlas) {
    const std::vector<double> x = data(13, 1), y = data(13, 2);
    // DDOT: the sequential sum, whatever the unrolling.
    double want = 0.0;
    for (size_t i = 0; i < 13; ++i)
        want = want + x[i] * y[i];
    EXPECT_EQ(vector_dot(13, x.data(), 1, y.data(), 1), want);
    EXPECT_EQ(dot_strided(13, 1, 1, x.data(), y.data()), want);
    // A negative increment starts at the far end: x1 y3 + x2 y2 + x3 y1 for
    // x = 1 2 3, y = 10 20 30 read backwards: 1 x 30 + 2 x 20 + 3 x 10.
    const double a[] = {1, 2, 3}, b[] = {10, 20, 30};
    EXPECT_EQ(vector_dot(3, a, 1, b, -1), 100.0);
    EXPECT_EQ(dot_strided(2, 2, 1, a, b), 1 * 10 + 3 * 20.0);
    // DAXPY with a = 0 leaves y untouched, NaNs in x or not.
    std::vector<double> yy = {1, 2};
    const double nan_x[] = {NAN, NAN};
    vector_axpy(2, 0.0, nan_x, 1, yy.data(), 1);
    EXPECT_EQ(yy, (std::vector<double>{1, 2}));
    vector_axpy(2, 2.0, a, 1, yy.data(), 1);
    EXPECT_EQ(yy, (std::vector<double>{3, 6}));
    std::vector<double> yb = {0, 0, 0};
    vector_axpy(3, 1.0, a, -1, yb.data(), 1);  // x read backwards
    EXPECT_EQ(yb, (std::vector<double>{3, 2, 1}));
    // DSCAL: unit and other strides; a stride of 0 does nothing.
    std::vector<double> s = {1, 2, 3, 4, 5, 6, 7};
    vector_scale(7, 2.0, s.data(), 1);
    EXPECT_EQ(s, (std::vector<double>{2, 4, 6, 8, 10, 12, 14}));
    vector_scale(3, 0.5, s.data(), 3);
    EXPECT_EQ(s, (std::vector<double>{1, 4, 6, 4, 10, 12, 7}));
    vector_scale(3, 0.0, s.data(), 0);
    EXPECT_EQ(s[0], 1.0);
}

TEST(VectorKernels, SquareBlocks) {
    std::vector<double> m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    transpose_square(m.data(), 3);
    EXPECT_EQ(m, (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    copy_upper_to_lower(m.data(), 3);
    EXPECT_EQ(m, (std::vector<double>{1, 4, 7, 4, 5, 8, 7, 8, 9}));
    std::vector<double> one = {5};
    transpose_square(one.data(), 1);
    copy_upper_to_lower(one.data(), 1);
    EXPECT_EQ(one[0], 5.0);
    std::vector<double> id(4, 7.0);
    fill_identity(id.data(), 2);
    EXPECT_EQ(id, (std::vector<double>{1, 0, 0, 1}));
}

TEST(VectorKernels, SplitComplexRoutines) {
    // x = (1 + 2i, 3 + 4i), y = (5 + 6i, 7 + 8i), split with offset 2.
    std::vector<double> x = {1, 3, 2, 4}, y = {5, 7, 6, 8};
    double re, im;
    // conj(x) . y = (1 - 2i)(5 + 6i) + (3 - 4i)(7 + 8i) = (17 - 4i) + (53 - 4i).
    cplx_dotc(&re, &im, 2, x.data(), 1, 2, y.data(), 1, 2);
    EXPECT_EQ(re, 70.0);
    EXPECT_EQ(im, -8.0);
    cplx_dotc(&re, &im, 0, x.data(), 1, 2, y.data(), 1, 2);
    EXPECT_EQ(re, 0.0);
    EXPECT_EQ(im, 0.0);
    // y += (0 + 1i) x: (5 + 6i) + (-2 + 1i), (7 + 8i) + (-4 + 3i).
    cplx_axpy(2, 0.0, 1.0, x.data(), 1, 2, y.data(), 1, 2);
    EXPECT_EQ(y, (std::vector<double>{3, 3, 7, 11}));
    cplx_axpy(2, 0.0, 0.0, x.data(), 1, 2, y.data(), 1, 2);  // a factor of 0 changes nothing
    EXPECT_EQ(y, (std::vector<double>{3, 3, 7, 11}));
    // x *= (2 - 1i): (1 + 2i)(2 - i) = 4 + 3i, (3 + 4i)(2 - i) = 10 + 5i.
    cplx_scale(2, 2.0, -1.0, x.data(), 1, 2);
    EXPECT_EQ(x, (std::vector<double>{4, 10, 3, 5}));
    cplx_swap(2, x.data(), 1, 2, y.data(), 1, 2);
    EXPECT_EQ(x, (std::vector<double>{3, 3, 7, 11}));
    EXPECT_EQ(y, (std::vector<double>{4, 10, 3, 5}));
}

TEST(Converters, SplitAndPairsBothWays) {
    // [1 2 3; 4 5 6] without imaginary parts, 'T': column-major pairs.
    const double re[] = {1, 2, 3, 4, 5, 6}, im[] = {-1, -2, -3, -4, -5, -6};
    std::vector<double> pairs(12);
    cplx_split_to_pairs('T', re, nullptr, pairs.data(), 2, 3);
    EXPECT_EQ(pairs, (std::vector<double>{1, 0, 4, 0, 2, 0, 5, 0, 3, 0, 6, 0}));
    std::vector<double> back(12, 9.0);
    cplx_pairs_to_split('T', back.data(), pairs.data(), 3, 2);
    EXPECT_EQ(back, (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
    // 'N' keeps the order; 'H' negates the imaginary parts as -0.0 - v.
    cplx_split_to_pairs('N', re, im, pairs.data(), 2, 3);
    EXPECT_EQ(pairs, (std::vector<double>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}));
    cplx_pairs_to_split('N', back.data(), pairs.data(), 3, 2);
    EXPECT_EQ(back, (std::vector<double>{1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}));
    cplx_split_to_pairs('H', re, im, pairs.data(), 2, 3);
    EXPECT_EQ(pairs, (std::vector<double>{1, 1, 4, 4, 2, 2, 5, 5, 3, 3, 6, 6}));
    cplx_pairs_to_split('H', back.data(), pairs.data(), 3, 2);
    EXPECT_EQ(back, (std::vector<double>{1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}));
    // A zero imaginary part under 'H' comes out as -0.0.
    cplx_split_to_pairs('H', re, nullptr, pairs.data(), 1, 1);
    EXPECT_EQ(double_to_bits(pairs[1]), 0x8000000000000000ull);
}

TEST(Bridge, InfoTable) {
    struct Case {
        lapack_family family;
        lapack_int info;
        int32_t error;
    };
    const Case cases[] = {
        {LAPACK_LU, 0, 0},
        {LAPACK_LU, -4, ERR_INTERNAL_SUPPORT},
        {LAPACK_CHOLESKY, -1, ERR_INTERNAL_SUPPORT},
        {LAPACK_LU, 3, ERR_SINGULAR},
        {LAPACK_CHOLESKY, 2, ERR_NOT_POSITIVE_DEFINITE},
        {LAPACK_EIGENVALUES, 1, ERR_EIGENVALUES},
        {LAPACK_CONVERGENCE, 5, ERR_NO_CONVERGENCE},
        {LAPACK_EIGENVECTORS, 1, ERR_EIGENVECTORS_CONVERGE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lapack_info_error(c.family, c.info), c.error) << int(c.family) << " " << c.info;
}

TEST(Bridge, SizeChecks) {
    blas_int n = 0;
    EXPECT_TRUE(blas_int_of(2147483647, &n));
    EXPECT_EQ(n, 2147483647);
    EXPECT_FALSE(blas_int_of(2147483648ll, &n));
    EXPECT_FALSE(blas_int_of(-1, &n));
    EXPECT_EQ(linalg_blas_dims({1, 2147483647}), 0);
    EXPECT_EQ(linalg_blas_dims({3, 2147483648ll, 3}), ERR_RESULT_TOO_LARGE);
    uint64_t words = 0;
    EXPECT_EQ(linalg_result_words(1ll << 26, 1ll << 27, false, &words), 0);  // exactly 2^53
    EXPECT_EQ(words, 1ull << 53);
    EXPECT_EQ(linalg_result_words(1ll << 26, 1ll << 27, true, &words), ERR_RESULT_TOO_LARGE);
    EXPECT_EQ(linalg_result_words(1ll << 40, 1ll << 40, false, &words), ERR_RESULT_TOO_LARGE);
    EXPECT_EQ(linalg_result_words(-1, 5, false, &words), ERR_RESULT_TOO_LARGE);
    int64_t product;
    EXPECT_FALSE(linalg_checked_mul(int64_t(1) << 62, 4, &product));  // overflows 64 bits
}

// The workspace protocol on DGEQRF (a query, then the call), the info
// mapping on DGETRF and DPOTRF, and the memory path.
TEST(Bridge, WorkspaceQueryAndInfo) {
    // A = [4 1; 2 3] column-major: QR needs a work array.
    std::vector<double> a = {4, 2, 1, 3}, tau(2);
    int calls = 0;
    lapack_int lwork_used = 0;
    const int32_t err = lapack_with_workspace(LAPACK_LU, 0, [&](double *work, lapack_int lwork) {
        ++calls;
        lwork_used = lwork;
        return LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, 2, 2, a.data(), 2, tau.data(), work, lwork);
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(calls, 2);
    EXPECT_GE(lwork_used, 2);
    // |R11| is the norm of the first column: sqrt(16 + 4).
    EXPECT_NEAR(std::fabs(a[0]), std::sqrt(20.0), 1e-14);

    // A singular matrix: DGETRF's info 2 is "Matrix singular".
    std::vector<double> s = {1, 2, 2, 4};
    std::vector<lapack_int> piv(2);
    EXPECT_EQ(lapack_info_error(LAPACK_LU, LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, 2, 2, s.data(), 2, piv.data())),
              ERR_SINGULAR);
    // Not positive definite: DPOTRF's info is positive.
    std::vector<double> npd = {1, 2, 2, 1};
    EXPECT_EQ(lapack_info_error(LAPACK_CHOLESKY, LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'U', 2, npd.data(), 2)),
              ERR_NOT_POSITIVE_DEFINITE);

    // No memory for the work array: 30; with a documented minimum the call
    // is retried once at that length.
    std::vector<double> q = {4, 2, 1, 3};
    for (lapack_int minimum : {0, 2}) {
        SCOPED_TRACE(minimum);
        int made = 0;
        int32_t r;
        {
            fail_calls::Failing failing(1);
            r = lapack_with_workspace(LAPACK_LU, minimum, [&](double *work, lapack_int lwork) {
                ++made;
                // The query's answer is far beyond the minimum: a failure
                // of its block leaves room for the retry.
                if (lwork == -1) {
                    work[0] = 1000.0;
                    return lapack_int{0};
                }
                return LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, 2, 2, q.data(), 2, tau.data(), work, lwork);
            });
        }
        EXPECT_EQ(r, minimum > 0 ? 0 : ERR_NO_MEMORY);
        EXPECT_EQ(made, minimum > 0 ? 2 : 1);
    }
}

}  // namespace
}  // namespace linalg_test
