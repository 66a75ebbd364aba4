// Transposing copies of real and complex blocks.
#include <cerrno>
#include <complex>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

TEST(Transpose, RealSmall) {
    const double src[] = {1, 2, 3, 4, 5, 6};  // 2 x 3 row by row
    double dst[6] = {};
    copy_transposed(src, 2, 3, dst);
    EXPECT_EQ(std::vector<double>(dst, dst + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    double back[6] = {};
    copy_transposed(dst, 3, 2, back);
    EXPECT_EQ(std::vector<double>(back, back + 6), std::vector<double>(src, src + 6));
}

TEST(Transpose, ShapesAgainstTheDefinition) {
    struct Shape { int64_t rows, cols; };
    // Small ones, and shapes that cross the tiles (64 columns by 16 rows)
    // and the column pairs with odd remainders.
    const Shape shapes[] = {{1, 5},   {5, 1},   {7, 5},  {4, 4},   {9, 2},   {3, 8},
                            {1, 1},   {65, 17}, {17, 130}, {129, 3}, {2, 200}, {33, 64}};
    for (const Shape &s : shapes) {
        std::vector<double> src(size_t(s.rows * s.cols)), dst(src.size(), -1);
        for (size_t i = 0; i < src.size(); ++i) src[i] = double(i) + 0.5;
        copy_transposed(src.data(), s.rows, s.cols, dst.data());
        for (int64_t r = 0; r < s.rows; ++r)
            for (int64_t c = 0; c < s.cols; ++c)
                EXPECT_EQ(dst[size_t(c * s.rows + r)], src[size_t(r * s.cols + c)])
                    << s.rows << "x" << s.cols << " at " << r << "," << c;

        using cd = std::complex<double>;
        std::vector<cd> csrc(src.size()), cdst(src.size());
        for (size_t i = 0; i < csrc.size(); ++i) csrc[i] = cd(double(i), -double(i) - 0.25);
        copy_transposed_complex(csrc.data(), s.rows, s.cols, cdst.data());
        for (int64_t r = 0; r < s.rows; ++r)
            for (int64_t c = 0; c < s.cols; ++c)
                EXPECT_EQ(cdst[size_t(c * s.rows + r)], csrc[size_t(r * s.cols + c)]);
    }
}

platform_call_table real_calls;

// The split copy: every band of destination rows on its own thread gives
// the definition's values, whatever the thread count, shapes that leave a
// last band short, and threads that do not start (their bands then run on
// the caller).
TEST(Transpose, ParallelBandsAgainstTheDefinition) {
    struct Shape { int64_t rows, cols; };
    const Shape shapes[] = {{1024, 1025}, {1100, 1000}, {2000, 600}, {600, 2001}};
    real_calls = platform_calls;
    for (const bool failing : {false, true}) {
        if (failing)
            platform_calls.thread_create = [](void *(*start)(void *), void *argument, uint64_t *handle) {
                static int calls = 0;
                if (++calls % 2 == 0) {
                    errno = EAGAIN;
                    return -1;
                }
                return real_calls.thread_create(start, argument, handle);
            };
        for (const Shape &s : shapes)
            for (const int threads : {1, 2, 3, 4, 7}) {
                std::vector<uint64_t> src(size_t(s.rows * s.cols)), dst(src.size(), 0);
                for (size_t i = 0; i < src.size(); ++i) src[i] = 0x9E3779B97F4A7C15ull * (i + 1);
                copy_transposed_parallel(src.data(), s.rows, s.cols, dst.data(), threads);
                int64_t wrong = 0;
                for (int64_t r = 0; r < s.rows; ++r)
                    for (int64_t c = 0; c < s.cols; ++c)
                        wrong += dst[size_t(c * s.rows + r)] != src[size_t(r * s.cols + c)];
                EXPECT_EQ(wrong, 0) << s.rows << "x" << s.cols << " on " << threads << " threads"
                                    << (failing ? ", every second start failing" : "");
            }
    }
    platform_calls = real_calls;
}

TEST(Transpose, ComplexSquare) {
    // [1+2i 3+4i; 5+6i 7+8i] column by column: 1+2i 5+6i 3+4i 7+8i.
    const double src[] = {1, 2, 3, 4, 5, 6, 7, 8};
    double dst[8] = {};
    copy_transposed_complex(src, 2, 2, dst);
    EXPECT_EQ(std::vector<double>(dst, dst + 8), (std::vector<double>{1, 2, 5, 6, 3, 4, 7, 8}));
}

}  // namespace
}  // namespace host_test
