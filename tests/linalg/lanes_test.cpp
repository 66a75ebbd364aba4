// The vector path of the own kernels: the processor's widest, or the
// narrower one that MOXEL_LANES names (the suite runs its program tests
// again under "avx2" and "sse2"); every kernel that dispatches on the
// processor follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/matmul_engine.h"

namespace linalg_test {
namespace {

TEST(Lanes, TheCapNarrowsThePathAndNamesIt) {
    int own = 2;
#if defined(__x86_64__)
    __builtin_cpu_init();
    own = __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx2") ? 4 : 2;
#endif
    const char *cap = std::getenv("MOXEL_LANES");
    int limit = own;
    if (cap != nullptr && std::strcmp(cap, "avx2") == 0)
        limit = 4;
    else if (cap != nullptr && std::strcmp(cap, "sse2") == 0)
        limit = 2;
    const int want = std::min(own, limit);
    EXPECT_EQ(widest_lanes(), want);
    const std::string path = lanes_path();
    const char *name = want == 8 ? "AVX-512 (8 lanes)" : want == 4 ? "AVX2 (4 lanes)" : "SSE2 (2 lanes)";
    EXPECT_EQ(path.rfind(name, 0), 0u) << path;
    EXPECT_EQ(path.find("capped by MOXEL_LANES") != std::string::npos, want < own) << path;
    EXPECT_EQ(mm_isa_available(MM_AVX2), want >= 4);
}

}  // namespace
}  // namespace linalg_test
