// The distribution kernels on several threads at once: each thread's
// results equal those of one thread alone, bit for bit. A program of its
// own, so that the ThreadSanitizer build runs it too.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kernel/mathfns/mathfns.h"

namespace {

// Every kernel over a small grid of its arguments, in one fixed order.
std::vector<double> sweep(int shift) {
    std::vector<double> out;
    for (int i = 0; i < 40; ++i) {
        const double u = 0.05 + 0.3 * ((i + shift) % 40), df = 0.5 + 7.3 * i;
        out.push_back(cdftc_value(u - 3, df));
        out.push_back(cdftci_value(u / 12.1, df + 1));
        out.push_back(cdfgam_value(u * 3, df, 0));
        out.push_back(cdfchic_value(u * 10, df * 40, 1));
        out.push_back(cdfbeta_org_value(u / 12.1, df, 250000 - df));
        out.push_back(cdffc_value(u / 3, df, 2 * df + 1));
        out.push_back(incomplete_gamma(u * 500, 9000 + df, 1));
        int32_t index = 1 + i % 10;
        out.push_back(machine_int_param(&index));
    }
    return out;
}

bool same(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(DistributionKernels, SeveralThreadsAtOnce) {
    constexpr int THREADS = 4, ROUNDS = 5;
    std::vector<std::vector<double>> alone(THREADS);
    for (int t = 0; t < THREADS; ++t)
        alone[t] = sweep(t);
    std::vector<std::vector<double>> got(THREADS);
    bool ok[THREADS] = {};
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&, t] {
            bool all = true;
            for (int r = 0; r < ROUNDS; ++r) {
                got[t] = sweep(t);
                all = all && same(got[t], alone[t]);
            }
            ok[t] = all;
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_TRUE(ok[t]) << "thread " << t;
}

}  // namespace
