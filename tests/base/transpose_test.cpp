// Transposing copies of real and complex blocks.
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
    const Shape shapes[] = {{1, 5}, {5, 1}, {7, 5}, {4, 4}, {9, 2}, {3, 8}, {1, 1}};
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

TEST(Transpose, ComplexSquare) {
    // [1+2i 3+4i; 5+6i 7+8i] column by column: 1+2i 5+6i 3+4i 7+8i.
    const double src[] = {1, 2, 3, 4, 5, 6, 7, 8};
    double dst[8] = {};
    copy_transposed_complex(src, 2, 2, dst);
    EXPECT_EQ(std::vector<double>(dst, dst + 8), (std::vector<double>{1, 2, 5, 6, 3, 4, 7, 8}));
}

}  // namespace
}  // namespace host_test
