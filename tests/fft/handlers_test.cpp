// The FFT handlers called directly on records no program file holds, every
// allocation (padding, packing, twiddle tables, the column work block, the
// full spectrum, the real result) failing in turn: error 30 or success,
// borrowed blocks unchanged (AddressSanitizer and LeakSanitizer report a
// leak or a double free).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kernel/fft/fft.h"
#include "tests/builtins/builtins_fixture.h"
#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

namespace fft_test {
namespace {

using builtins_test::Stack;

matdesc record(uint32_t flags, int64_t rows, int64_t cols, std::vector<double> &words, bool own) {
    matdesc m{};
    m.flags = flags | (own ? STATE_BITS_TEMP : STATE_BITS_BORROWED);
    m.words = words.size();
    if (own) {
        m.data = static_cast<double *>(plat_malloc(words.size() * sizeof(double)));
        std::copy(words.begin(), words.end(), m.data);
    } else {
        m.data = words.data();
    }
    m.rows = rows;
    m.cols = cols;
    return m;
}

TEST(FftHandlers, EveryAllocationMayFail) {
    constexpr uint32_t MAT = TYPE_MATRIX, CMAT = uint32_t{TYPE_MATRIX} | MD_COMPLEX;
    std::vector<double> real = linalg_test::data(6 * 10, 1), cplx = linalg_test::data(2 * 6 * 10, 2);
    struct Sweep {
        const char *name;
        stack_handler h;
        uint32_t flags;
        int64_t rows, cols;
        bool own;
    };
    const Sweep sweeps[] = {
        {"fft 6x10 borrowed", intr_fft, CMAT, 6, 10, false},
        {"fftn 6x10 owned real", intr_fftn, MAT, 6, 10, true},
        {"ffti 1x60", intr_ffti, CMAT, 1, 60, false},
        {"rfft 6x10", intr_rfft, MAT, 6, 10, false},
        {"rfftn 60x1 owned", intr_rfftn, MAT, 60, 1, true},
        {"rfftp 6x10", intr_rfftp, MAT, 6, 10, true},
        {"rfftnp 1x60", intr_rfftnp, MAT, 1, 60, false},
        {"rffti 6x10", intr_rffti, CMAT, 6, 10, false},
        {"rfftip 6x10 owned", intr_rfftip, CMAT, 6, 10, true},
    };
    for (const Sweep &s : sweeps) {
        SCOPED_TRACE(s.name);
        const std::vector<double> real_before = real, cplx_before = cplx;
        std::vector<double> &words = s.flags & MD_COMPLEX ? cplx : real;
        auto run = [&](int n) {
            Stack st;
            st.push(record(s.flags, s.rows, s.cols, words, s.own));
            // Tables kept from a run before would not be allocated again.
            fft_drop_tables();
            fail_calls::Failing failing(n);
            return st.run(s.h);
        };
        ASSERT_EQ(run(0), 1);
        const int count = fail_calls::calls();
        EXPECT_GE(count, 2) << "the padded block and a twiddle table at least";
        for (int n = 1; n <= count; ++n) {
            const int32_t r = run(n);
            EXPECT_EQ(r, -ERR_NO_MEMORY) << "allocation " << n << " of " << count;
        }
        EXPECT_EQ(linalg_test::bits_of(real), linalg_test::bits_of(real_before));
        EXPECT_EQ(linalg_test::bits_of(cplx), linalg_test::bits_of(cplx_before));
    }
}

}  // namespace
}  // namespace fft_test
