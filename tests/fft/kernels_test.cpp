// The FFT engine called directly: admissible lengths, complex and real
// transforms against direct sums in long double, blocks of several rows,
// and twiddle tables that cannot be allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kernel/fft/fft.h"
#include "tests/fft/fft_reference.h"
#include "tests/linalg/linalg_fixture.h"
#include "tests/support/fail_calls.h"

namespace fft_test {
namespace {

using linalg_test::data;

// Rounds lengths up to admissible ones and runs the in-place transform fft_factor_passes on blocks
// that hold the real parts of all rows first, then the imaginary parts in the same row order. As
// the call overwrites its block, the tests keep the input or rebuild it and compare the result
// with direct sums, known values or the row they started from. Forward results carry a factor 1/n
// and inverse ones none, so the tolerances change with the direction. Kept twiddle tables outlive
// a call, which is why the allocation test drops them before each run.
TEST(FftLengths, Tables) {
    // Pairs of argument and expected length. 49 = 7 * 7 moves on to 50 because a second 7 is not
    // admissible, and 97 skips 98 = 2 * 7 * 7 and 99 = 9 * 11 to reach 100. Zero and negative
    // arguments come back unchanged.
    const int64_t next[][2] = {{11, 12}, {13, 14}, {17, 18},  {49, 50},  {97, 100},
                               {101, 105}, {121, 125}, {129, 135}, {0, 0}, {-3, -3}};
    for (int64_t n = 1; n <= 10; ++n)
        EXPECT_EQ(fft_next_length(n), n);
    for (const auto &c : next)
        EXPECT_EQ(fft_next_length(c[0]), c[1]) << c[0];
    // Here half the result must be admissible: 26 is even, but its half 13 is not, so the half
    // goes to 14 and the result is 28.
    const int64_t even[][2] = {{7, 8}, {20, 20}, {21, 24}, {26, 28}, {33, 36}, {101, 108}, {1, 2}, {19, 20}};
    for (const auto &c : even)
        EXPECT_EQ(fft_next_even_length(c[0]), c[1]) << c[0];
}

// Against a factor test of its own: n's prime factors are 2, 3, 5 and at
// most one 7.
bool brute_admissible(int64_t n) {
    int sevens = 0;
    // n shrinks as factors are divided out, so a composite p never divides what is left and each p
    // that does is prime. For n = 1 the loop does not run and the length counts as admissible.
    for (int64_t p = 2; p <= n; ++p)
        while (n % p == 0) {
            if (p != 2 && p != 3 && p != 5 && p != 7)
                return false;
            sevens += p == 7;
            n /= p;
        }
    return sevens <= 1;
}

TEST(FftLengths, AgainstFactorTestTo10000) {
    // Both searches below stay inside this table: 10000 = 2^4 * 5^4 and 5000 = 2^3 * 5^4 are
    // admissible, so neither passes its upper end.
    std::vector<bool> ok(10001 * 2 + 200);
    for (size_t n = 1; n < ok.size(); ++n)
        ok[n] = brute_admissible(int64_t(n));
    for (int64_t n = 1; n <= 10000; ++n) {
        int64_t want = n;
        while (n > 10 && !ok[size_t(want)])
            ++want;
        ASSERT_EQ(fft_next_length(n), want) << n;
        // The argument is first made even, then its half is searched. For n = 101, e = 102 and the
        // half goes from 51 past 52 and 53 to 54, giving 108.
        const int64_t e = n + n % 2;
        int64_t half = e / 2;
        while (e > 20 && !ok[size_t(half)])
            ++half;
        ASSERT_EQ(fft_next_even_length(n), e > 20 ? 2 * half : e) << n;
    }
}

// Complex rows of length n, `rows` of them, forward and inverse: every row
// against its direct sum.
TEST(FftKernels, ComplexRowsAgainstDirectSums) {
    for (int64_t n : checked_lengths())
        for (int64_t rows : {int64_t(1), int64_t(3)})
            for (int forward : {1, 0}) {
                // Rows of one element are one vector: the unit impulse test
                // covers that.
                if (rows > 1 && (n > 4096 || n == 1))
                    continue;
                std::vector<double> block = data(2 * rows * n, uint32_t(n + rows));
                const std::vector<double> input = block;
                ASSERT_EQ(fft_factor_passes(block.data(), rows, n, forward, 0), 0);
                for (int64_t r = 0; r < rows; ++r) {
                    const std::vector<double> re(input.begin() + r * n, input.begin() + (r + 1) * n);
                    // Imaginary rows start after all the real ones: with rows = 3, n = 4 and r = 1
                    // the real part is at 4..7 and the imaginary part at 16..19.
                    const std::vector<double> im(input.begin() + (rows + r) * n, input.begin() + (rows + r + 1) * n);
                    const spectrum want = direct_dft(re, im, forward, sample_bins(n));
                    const std::vector<double> got_re(block.begin() + r * n, block.begin() + (r + 1) * n);
                    const std::vector<double> got_im(block.begin() + (rows + r) * n,
                                                     block.begin() + (rows + r + 1) * n);
                    // No bin can exceed the row's 1-norm in magnitude (divided by n when forward),
                    // so the bound is relative to the largest value a bin could take.
                    const double bound = 1e-13 * norm1(re, im) / (forward ? double(n) : 1.0);
                    EXPECT_LE(max_error(want, got_re, got_im), bound)
                        << "n " << n << " rows " << rows << " forward " << forward;
                }
            }
}

// Real rows of length N = 2n in the packed form: forward to the half
// spectrum, inverse back to the packed real row.
TEST(FftKernels, RealRowsAgainstDirectSums) {
    for (int64_t N : checked_lengths()) {
        if (N % 2 != 0)
            continue;
        // The half spectrum has bins 0..n, one more than the n packed pairs, hence the stride of n
        // + 1.
        const int64_t n = N / 2, rows = N <= 4096 ? 2 : 1, stride = n + 1;
        const std::vector<double> x = data(rows * N, uint32_t(N));
        std::vector<double> block(size_t(2 * rows * stride), 0.0);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t k = 0; k < n; ++k) {
                // Even samples go to the real plane and odd ones to the imaginary plane. For N = 6
                // the real row is x0, x2, x4 and the imaginary row x1, x3, x5, each followed by a
                // slot left at zero.
                block[size_t(r * stride + k)] = x[size_t(r * N + 2 * k)];
                block[size_t((rows + r) * stride + k)] = x[size_t(r * N + 2 * k + 1)];
            }
        ASSERT_EQ(fft_factor_passes(block.data(), rows, n, 1, 1), 0);
        for (int64_t r = 0; r < rows; ++r) {
            const std::vector<double> row(x.begin() + r * N, x.begin() + (r + 1) * N);
            std::vector<int64_t> bins;
            // Only bins up to n are stored; those above are conjugates of these for real input, so
            // they are left out of the comparison.
            for (int64_t k : sample_bins(N))
                if (k <= n)
                    bins.push_back(k);
            const spectrum want = direct_dft(row, {}, true, bins);
            const std::vector<double> got_re(block.begin() + r * stride, block.begin() + (r + 1) * stride);
            const std::vector<double> got_im(block.begin() + (rows + r) * stride,
                                             block.begin() + (rows + r + 1) * stride);
            EXPECT_LE(max_error(want, got_re, got_im), 1e-13 * norm1(row, {}) / double(N)) << "N " << N;
            // Bins 0 and n of a real row are sums with factors of 1 and -1 only, so their
            // imaginary parts must be exactly zero, not just small.
            EXPECT_EQ(got_im[0], 0.0);
            EXPECT_EQ(got_im[size_t(n)], 0.0);
        }
        // Back: the half spectrum's inverse is the packed row again.
        ASSERT_EQ(fft_factor_passes(block.data(), rows, n, 0, 1), 0);
        // The forward pass already divided by N, so the unscaled inverse should restore the
        // samples themselves; the bound uses the mean 1-norm of a row.
        const double bound = 1e-13 * norm1(x, {}) / double(rows);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t k = 0; k < n; ++k) {
                ASSERT_NEAR(block[size_t(r * stride + k)], x[size_t(r * N + 2 * k)], bound) << N;
                ASSERT_NEAR(block[size_t((rows + r) * stride + k)], x[size_t(r * N + 2 * k + 1)], bound) << N;
            }
    }
}

TEST(FftKernels, UnitImpulseAndLengthOne) {
    for (int64_t n : checked_lengths()) {
        for (int forward : {1, 0}) {
            std::vector<double> block(size_t(2 * n), 0.0);
            block[0] = 1.0;
            ASSERT_EQ(fft_factor_passes(block.data(), 1, n, forward, 0), 0);
            // An impulse at index 0 meets only the factor 1 in every bin, so the output is
            // constant: 1/n forward, 1 inverse, with zero imaginary parts.
            const double want = forward ? 1.0 / double(n) : 1.0;
            for (int64_t k = 0; k < n; ++k) {
                ASSERT_NEAR(block[size_t(k)], want, 1e-15 * want) << n << " " << k;
                ASSERT_NEAR(block[size_t(n + k)], 0.0, 1e-15 * want) << n << " " << k;
            }
        }
    }
    double one[2] = {-2.5, 0.75};
    ASSERT_EQ(fft_factor_passes(one, 1, 1, 1, 0), 0);
    EXPECT_EQ(one[0], -2.5);
    EXPECT_EQ(one[1], 0.75);
}

// Every twiddle table the transform needs, made to fail in turn (none kept
// from before): result 2, nothing leaked (AddressSanitizer's leak check sees the rest).
TEST(FftKernels, TableThatCannotBeAllocated) {
    struct Case {
        int64_t nrows, n;
        int forward, real;
    };
    const Case cases[] = {{1, 64 * 27 * 25, 1, 0}, {2, 8 * 9 * 25 * 7, 0, 0}, {3, 16, 1, 1}, {2, 9 * 5, 0, 1}};
    for (const Case &c : cases) {
        // Real cases need the extra slot per row for bin n.
        const int64_t stride = c.real ? c.n + 1 : c.n;
        const std::vector<double> input = data(2 * c.nrows * stride, 5);
        int calls = 0;
        {
            std::vector<double> block = input;
            fft_drop_tables();
            // Armed with 0, no allocation fails; this run only counts how many there are, which
            // sets the range of the loop below.
            fail_calls::Failing counting(0);
            ASSERT_EQ(fft_factor_passes(block.data(), c.nrows, c.n, c.forward, c.real), 0);
            calls = fail_calls::state().calls;
        }
        EXPECT_GE(calls, 1) << c.n;
        for (int at = 1; at <= calls; ++at) {
            std::vector<double> block = input;
            // Without this, tables kept from the counting run or from an earlier attempt would not
            // be allocated again, and the allocation numbered `at` might never happen.
            fft_drop_tables();
            fail_calls::Failing failing(at);
            EXPECT_EQ(fft_factor_passes(block.data(), c.nrows, c.n, c.forward, c.real), FFT_NO_TABLE) << c.n << " " << at;
        }
    }
}

}  // namespace
}  // namespace fft_test
