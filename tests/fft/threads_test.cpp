// The kept twiddle tables under threads: many threads transforming rows of
// many lengths at once (more lengths than the cache keeps, so tables are
// dropped while others are in use) give the bits of one thread working on
// an empty cache. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kernel/fft/fft.h"

namespace fft_test {
namespace {

// Values in [-1, 1) from a fixed linear congruential sequence per seed.
std::vector<double> data(int64_t n, uint32_t seed) {
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = double(s >> 11) * 0x1p-52 - 1.0;
    }
    return v;
}

std::vector<uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

struct Case {
    int64_t n;
    int forward, real;
};

// Lengths of every factor, prime powers among them, sets gathered side by
// side and sets taken one at a time, and more than the cache's slots.
std::vector<Case> cases() {
    std::vector<Case> out;
    const int64_t lengths[] = {2,    3,    4,    5,    7,    8,     9,     16,   25,   27,   32,   45,
                               49 + 1, 63, 64,   81,   125,  128,   243,   625,  1024, 486,  945,  4096,
                               2187, 3125, 6720, 7168, 2048, 729,   1000,  1536, 1215, 3000, 2560, 4375,
                               1680, 10000, 14336, 28672, 59049};
    for (size_t i = 0; i < std::size(lengths); ++i)
        out.push_back({lengths[i], int(i % 2), int(i / 2 % 2)});
    return out;
}

std::vector<double> input(const Case &c) { return data(2 * (c.real ? c.n + 1 : c.n), uint32_t(c.n)); }

std::vector<uint64_t> transform(const Case &c) {
    std::vector<double> block = input(c);
    if (fft_factor_passes(block.data(), 1, c.n, c.forward, c.real) != 0)
        return {};
    return bits_of(block);
}

TEST(FftTables, KeptTablesGiveTheBitsOfFreshOnes) {
    for (const Case &c : cases()) {
        fft_drop_tables();
        const std::vector<uint64_t> fresh = transform(c);
        ASSERT_FALSE(fresh.empty()) << c.n;
        EXPECT_EQ(transform(c), fresh) << c.n;
        EXPECT_EQ(transform(c), fresh) << c.n;
    }
}

TEST(FftTables, ThreadsShareTheCache) {
    const std::vector<Case> all = cases();
    std::vector<std::vector<uint64_t>> want;
    for (const Case &c : all) {
        fft_drop_tables();
        want.push_back(transform(c));
    }
    fft_drop_tables();
    constexpr int THREADS = 8, ROUNDS = 3;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the lengths from its own start.
            for (int r = 0; r < ROUNDS; ++r)
                for (size_t i = 0; i < all.size(); ++i) {
                    const size_t k = (i + size_t(t) * 5) % all.size();
                    if (transform(all[k]) != want[k])
                        ++wrong[size_t(t)];
                    if (t == 0 && i % 7 == 0)
                        fft_drop_tables();
                }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace fft_test
