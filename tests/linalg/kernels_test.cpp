// The multiply kernels called directly on shapes that reach every register
// block and strip edge: all but the tiled kernel equal the sequential sum
// bit for bit, the tiled kernel its block sums; the cost rules pick the
// kernels the table says; the library products agree with the sums.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/matmul_engine.h"
#include "kernel/workspace/workspace.h"
#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

namespace linalg_test {
namespace {

struct Shape {
    int64_t m, n, p;
};

// Row counts around the register block of six rows, column counts around
// the strips of eight and four, depths around the blocks of the kernels.
const Shape shapes[] = {
    {1, 1, 1},    {1, 5, 1},    {1, 7, 3},    {2, 3, 4},     {5, 2, 7},    {6, 8, 8},    {7, 9, 9},
    {12, 12, 5},  {13, 300, 13}, {3, 600, 2}, {40, 40, 40},  {64, 2, 64},  {1, 3, 1000}, {25, 257, 33},
};

using kernel = void (*)(const double *, const double *, double *, uint64_t, uint64_t, uint64_t);

TEST(MultiplyKernels, SequentialKernelsGiveTheSequentialSumsBitForBit) {
    const struct {
        const char *name;
        kernel fn;
    } kernels[] = {
        {"plain", matmul_plain},
        {"colbuf", matmul_colbuf},
        {"blocked", matmul_blocked},
        {"panel 5", [](const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
             matmul_panel(a, b, c, m, n, p, 5);
         }},
        {"panel 0 (taken as 1)", [](const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
             matmul_panel(a, b, c, m, n, p, 0);
         }},
        {"panel 21", [](const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
             matmul_panel(a, b, c, m, n, p, 21);
         }},
        // A tile deeper than n is one block: its sum is the whole sum.
        {"tiled, one block", [](const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
             matmul_tiled(a, b, c, m, n, p, 3, 100000);
         }},
    };
    for (const Shape &s : shapes) {
        const std::vector<double> a = data(s.m * s.n, 1), b = data(s.n * s.p, 2);
        const std::vector<uint64_t> want = bits_of(sequential_product(a, b, s.m, s.n, s.p));
        for (const auto &k : kernels) {
            std::vector<double> c(size_t(s.m * s.p), 12345.0);
            k.fn(a.data(), b.data(), c.data(), uint64_t(s.m), uint64_t(s.n), uint64_t(s.p));
            EXPECT_EQ(bits_of(c), want) << k.name << " " << s.m << "x" << s.n << " by " << s.n << "x" << s.p;
        }
    }
}

TEST(MultiplyKernels, EveryBuildOfTheCoreGivesTheSameBits) {
    // Read in place and packed, whole and partial sums, on the baseline
    // instruction set and on AVX2 where the processor has it.
    for (mm_isa isa : {MM_BASELINE, MM_AVX2}) {
        if (!mm_isa_available(isa)) {
            std::printf("skipped: no AVX2 on this processor\n");
            continue;
        }
        for (const Shape &s : shapes) {
            const std::vector<double> a = data(s.m * s.n, 5), b = data(s.n * s.p, 6);
            const uint64_t depth = std::min<uint64_t>(7, uint64_t(s.n)), chunk = std::min<uint64_t>(13, uint64_t(s.p));
            const std::vector<uint64_t> whole = bits_of(sequential_product(a, b, s.m, s.n, s.p));
            const std::vector<uint64_t> parts = bits_of(tiled_product(a, b, s.m, s.n, s.p, int64_t(depth)));
            std::vector<double> buffer(mm_pack_doubles(depth, chunk));
            for (bool packed : {false, true})
                for (mm_sum sum : {MM_WHOLE, MM_PARTIAL}) {
                    std::vector<double> c(size_t(s.m * s.p), sum == MM_PARTIAL ? 0.0 : 99.0);
                    mm_run_isa(isa, {a.data(), b.data(), c.data(), uint64_t(s.m), uint64_t(s.n), uint64_t(s.p)},
                               chunk, depth, sum, packed ? buffer.data() : nullptr);
                    EXPECT_EQ(bits_of(c), sum == MM_WHOLE ? whole : parts)
                        << "isa " << int(isa) << (packed ? " packed " : " in place ") << s.m << "x" << s.n << "x" << s.p;
                }
        }
    }
}

TEST(MultiplyKernels, TiledKernelAddsItsBlockSums) {
    struct Tiles {
        uint64_t cols, depth;
    };
    // Block sizes of 0 never advance a loop: they count as 1.
    const Tiles tiles[] = {{128, 128}, {5, 7}, {1, 1}, {0, 0}, {8, 3}, {1000, 64}, {uint64_t(-1), 2}};
    for (const Shape &s : shapes)
        for (const Tiles &t : tiles) {
            const std::vector<double> a = data(s.m * s.n, 3), b = data(s.n * s.p, 4);
            const int64_t depth = t.depth == 0 ? 1 : int64_t(std::min<uint64_t>(t.depth, uint64_t(s.n)));
            const std::vector<uint64_t> want = bits_of(tiled_product(a, b, s.m, s.n, s.p, depth));
            std::vector<double> c(size_t(s.m * s.p), -1.0);
            matmul_tiled(a.data(), b.data(), c.data(), uint64_t(s.m), uint64_t(s.n), uint64_t(s.p), t.cols, t.depth);
            EXPECT_EQ(bits_of(c), want) << s.m << "x" << s.n << "x" << s.p << " tiles " << t.cols << "/" << t.depth;
        }
}

TEST(MultiplyKernels, SpecialValuesStayInTheirLanes) {
    // Infinities, NaNs, missing values and signed zeros: each element of C
    // is still its own sequential sum (0.0 + -0.0 is +0.0, Inf x 0 is NaN).
    std::vector<double> a = data(7 * 9, 8), b = data(9 * 11, 9);
    a[3] = INF;
    a[20] = -0.0;
    a[40] = MISSING;
    b[5] = -INF;
    b[50] = 0.0;
    b[60] = NAN;
    for (int64_t k = 0; k < 9; ++k)
        a[size_t(6 * 9 + k)] = -0.0;  // the last row gives +0.0 sums or NaNs
    // Where two different NaNs meet in one sum, which one survives is the
    // processor's and the compiler's choice (either operand of a
    // commutative addition may come first): any NaN is then right.
    const std::vector<double> want = sequential_product(a, b, 7, 9, 11);
    for (kernel fn : {kernel(matmul_plain), kernel(matmul_colbuf)}) {
        std::vector<double> c(77);
        fn(a.data(), b.data(), c.data(), 7, 9, 11);
        for (size_t i = 0; i < c.size(); ++i) {
            if (std::isnan(want[i]) && std::isnan(c[i]) && double_to_bits(c[i]) != double_to_bits(want[i]))
                continue;
            EXPECT_EQ(double_to_bits(c[i]), double_to_bits(want[i])) << i;
        }
        EXPECT_EQ(double_to_bits(c[44]), MISSING_BITS);  // (4, 0) meets the missing value alone
        EXPECT_EQ(double_to_bits(c[66]), 0u);            // the row of -0.0: +0.0 sums
    }
}

TEST(MultiplyKernels, WithoutBuffersThePlainLoopServes) {
    // Columns of 600 elements need heap buffers (more than 4080 doubles);
    // when they cannot be had the kernels fall back to the plain loop and
    // still give the product.
    const int64_t m = 20, n = 600, p = 20;
    const std::vector<double> a = data(m * n, 10), b = data(n * p, 11);
    const std::vector<uint64_t> want = bits_of(sequential_product(a, b, m, n, p));
    for (kernel fn : {kernel(matmul_colbuf), kernel(matmul_blocked)}) {
        std::vector<double> c(size_t(m * p));
        {
            fail_calls::Failing failing(1);
            fn(a.data(), b.data(), c.data(), m, n, p);
            EXPECT_STREQ(fail_calls::failed_call(), "malloc");
        }
        EXPECT_EQ(bits_of(c), want);
    }
    std::vector<double> c(size_t(m * p));
    {
        fail_calls::Failing failing(1);
        matmul_tiled(a.data(), b.data(), c.data(), m, n, p, 128, 512);
        EXPECT_STREQ(fail_calls::failed_call(), "malloc");
    }
    EXPECT_EQ(bits_of(c), want);
}

class Workspace : public ::testing::Test {
protected:
    workspace_state ws{};
    void SetUp() override {
        ws.mul_params[0] = 5;
        ws.mul_params[1] = 128;
        ws.mul_params[2] = 128;
    }
};

TEST_F(Workspace, CostRulesPickTheKernels) {
    // A tile depth of 3 makes the tiled kernel's bits its own; the others
    // all give the sequential sums.
    ws.mul_params[2] = 3;
    struct Case {
        Shape s;
        bool tiled;
    };
    const Case cases[] = {
        {{10, 10, 10}, false},   // cost 300: plain
        {{40, 40, 40}, false},   // cost 4800: column buffer
        {{64, 2, 64}, false},    // m p = 4096: panel
        {{120, 120, 120}, true}, // cost 43200: tiled
    };
    for (const Case &c : cases) {
        const std::vector<double> a = data(c.s.m * c.s.n, 12), b = data(c.s.n * c.s.p, 13);
        const std::vector<uint64_t> want = bits_of(c.tiled ? tiled_product(a, b, c.s.m, c.s.n, c.s.p, 3)
                                                            : sequential_product(a, b, c.s.m, c.s.n, c.s.p));
        std::vector<double> out(size_t(c.s.m * c.s.p));
        matmul_auto(&ws, a.data(), b.data(), out.data(), uint64_t(c.s.m), uint64_t(c.s.n), uint64_t(c.s.p));
        EXPECT_EQ(bits_of(out), want) << c.s.m << "x" << c.s.n << "x" << c.s.p;
    }
}

TEST_F(Workspace, MethodsAndBlockSettings) {
    const int64_t m = 9, n = 17, p = 11;
    const std::vector<double> a = data(m * n, 14), b = data(n * p, 15);
    const std::vector<uint64_t> whole = bits_of(sequential_product(a, b, m, n, p));
    // Settings of 0 (which sysstate can store) count as 1; a negative one
    // read as unsigned is larger than any operand.
    ws.mul_params[0] = 0;
    ws.mul_params[1] = 0;
    ws.mul_params[2] = 0;
    const std::vector<uint64_t> depth_one = bits_of(tiled_product(a, b, m, n, p, 1));
    for (int method : {1, 2, 3, 5, 7, -1}) {
        std::vector<double> c(size_t(m * p));
        matmul_by_method(&ws, a.data(), b.data(), c.data(), m, n, p, method);
        EXPECT_EQ(bits_of(c), whole) << method;
    }
    std::vector<double> c(size_t(m * p));
    matmul_by_method(&ws, a.data(), b.data(), c.data(), m, n, p, 4);
    EXPECT_EQ(bits_of(c), depth_one);
    ws.mul_params[1] = -1;
    ws.mul_params[2] = -5;
    matmul_by_method(&ws, a.data(), b.data(), c.data(), m, n, p, 4);
    EXPECT_EQ(bits_of(c), whole);
}

TEST(LibraryProducts, AgreeWithTheSums) {
    // a' b for a 3 x 2 and a 3 x 4: the 2 x 4 matrix, row-major.
    const std::vector<double> a = {1, 2, 3, 4, 5, 6}, b = data(12, 16);
    std::vector<double> at = {1, 3, 5, 2, 4, 6};
    const std::vector<double> want = sequential_product(at, b, 2, 3, 4);
    matdesc ma{}, mb{};
    ma.flags = mb.flags = TYPE_MATRIX;
    ma.data = const_cast<double *>(a.data());
    mb.data = const_cast<double *>(b.data());
    ma.rows = 3, ma.cols = 2, ma.words = 6;
    mb.rows = 3, mb.cols = 4, mb.words = 12;
    std::vector<double> out(8);
    ASSERT_EQ(matmul_dgemm_nt(&ma, &mb, out.data()), 0);
    EXPECT_LT(relative_difference(out, want), 1e-15);

    // The row-major DGEMM forms: square (swapped operands) and not.
    for (const Shape s : {Shape{13, 13, 13}, Shape{13, 12, 13}, Shape{20, 3, 7}}) {
        const std::vector<double> x = data(s.m * s.n, 17), y = data(s.n * s.p, 18);
        std::vector<double> c(size_t(s.m * s.p));
        ASSERT_EQ(matmul_dgemm_rowmajor(x.data(), y.data(), c.data(), s.m, s.n, s.p), 0);
        EXPECT_LT(relative_difference(c, sequential_product(x, y, s.m, s.n, s.p)), 1e-13) << s.m << "x" << s.n;
    }
    // Sizes beyond 32 bits are refused before any call.
    std::vector<double> none(1);
    EXPECT_EQ(matmul_dgemm_rowmajor(none.data(), none.data(), none.data(), 1, int64_t(1) << 31, 1),
              ERR_RESULT_TOO_LARGE);
    EXPECT_EQ(matmul_zgemm_cn(none.data(), 1, int64_t(1) << 32, none.data(), 1, none.data()), ERR_RESULT_TOO_LARGE);

    // A^H B on column-major pairs: A = [1+i; 2], B = [3; 4-i] (2 x 1 each):
    // conj(1+i) 3 + 2 (4-i) = 3 - 3i + 8 - 2i = 11 - 5i.
    const double ap[] = {1, 1, 2, 0}, bp[] = {3, 0, 4, -1};
    double cp[2];
    ASSERT_EQ(matmul_zgemm_cn(ap, 1, 2, bp, 1, cp), 0);
    EXPECT_EQ(cp[0], 11.0);
    EXPECT_EQ(cp[1], -5.0);
}

TEST(LibraryProducts, CrossProductsOfColumns) {
    // X'X of a 4 x 3 matrix by the own kernel: the sums over rows in order.
    const std::vector<double> x = data(12, 19);
    std::vector<double> xt(12);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            xt[size_t(c * 4 + r)] = x[size_t(r * 3 + c)];
    const std::vector<uint64_t> want = bits_of(sequential_product(xt, x, 3, 4, 3));
    matdesc mx{};
    mx.flags = TYPE_MATRIX;
    mx.data = const_cast<double *>(x.data());
    mx.rows = 4, mx.cols = 3, mx.words = 12;
    std::vector<double> out(9);
    ASSERT_EQ(matmul_xtx(&mx, out.data()), 0);
    EXPECT_EQ(bits_of(out), want);
    {
        fail_calls::Failing failing(1);
        EXPECT_EQ(matmul_xtx(&mx, out.data()), 1);
    }
}

}  // namespace
}  // namespace linalg_test
