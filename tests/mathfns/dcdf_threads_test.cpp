// The distribution solvers and the library's kernels on eight threads at
// once: each thread's results equal those of one thread alone, bit for bit
// (the searches keep their records on the caller's stack). Part of the
// thread test program, which the ThreadSanitizer build runs too.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kernel/mathfns/dcdf.h"
#include "kernel/mathfns/mathfns.h"

namespace {

std::vector<double> solver_sweep(int shift) {
    std::vector<double> out;
    for (int i = 0; i < 12; ++i) {
        const double u = 0.04 + 0.08 * ((i + shift) % 12), v = 0.5 + 1.7 * i;
        out.push_back(cdfbetainv_value(u, v, 2.5));
        out.push_back(cdfchincinv_value(u, v, 1.3));
        out.push_back(cdffncinv_value(u, v, 6, 0.9));
        out.push_back(cdffnc_value(u * 5, v, 6, 0.9));
        out.push_back(cdfbinomial_value(i, 12, u));
        out.push_back(cdfnegbinomial_value(i, v, u));
        out.push_back(cdfpoisson_value(i, v));
        out.push_back(incbeta_ratio(u, v, 40 - v));
        out.push_back(noncentral_chisq_cdf(v * 2, 3, u * 10));
        out.push_back(noncentral_t_cdf(v - 4, 7, u * 3));
    }
    return out;
}

TEST(DistributionSolvers, EightThreadsAtOnce) {
    constexpr int THREADS = 8;
    std::vector<std::vector<double>> alone(THREADS), got(THREADS);
    for (int t = 0; t < THREADS; ++t)
        alone[t] = solver_sweep(t);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&, t] { got[t] = solver_sweep(t); });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(got[t].size(), alone[t].size());
        EXPECT_EQ(std::memcmp(got[t].data(), alone[t].data(), got[t].size() * sizeof(double)), 0) << "thread " << t;
    }
}

}  // namespace
