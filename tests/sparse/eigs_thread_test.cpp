// Two eigenvalue computations started at once from two threads: ARPACK
// keeps its state in static storage, so the driver must make them take
// turns. Run under ThreadSanitizer too.
#include <algorithm>
#include <thread>

#include "tests/sparse/library_fixture.h"

namespace sparse_lib_test {
namespace {

// ARPACK's state is static: two computations at once must take turns.
TEST(SparseEigs, ConcurrentComputationsBothSucceed) {
    Entries e;
    for (uint64_t i = 0; i < 50; ++i) e.push_back({double(i + 1), i, i});
    Owned a{real_matrix(50, 50, e)};
    double got[2][3];
    auto work = [&](int t) {
        std::vector<double> values(6), vectors(2 * 50 * 3, 0.0);
        const int s = sp_eigs(50, 3, 20, 1e-12, 5000, "LM", a, values.data(), vectors.data());
        for (int k = 0; k < 3; ++k) got[t][k] = s == SPM_OK ? values[k] : -1.0;
    };
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    for (auto &g : got) {
        std::sort(g, g + 3);
        EXPECT_NEAR(g[0], 48.0, 1e-9);
        EXPECT_NEAR(g[1], 49.0, 1e-9);
        EXPECT_NEAR(g[2], 50.0, 1e-9);
    }
}

}  // namespace
}  // namespace sparse_lib_test
