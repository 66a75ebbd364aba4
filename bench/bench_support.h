// What several benchmarks share: reproducible operands, one workspace of
// the engine, and a temporary directory of the benchmark's own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/include/moxel.h"

namespace bench_support {

// count numbers in [-0.5, 0.5) from a linear congruential sequence; the same
// seed gives the same numbers in every run.
inline std::vector<double> operand(int64_t count, uint32_t seed) {
    std::vector<double> v(static_cast<size_t>(count));
    uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = double(s >> 11) * 0x1p-53 - 0.5;
    }
    return v;
}

#ifdef MOXEL_TEST_HOME
// The engine started once from the build's home, with one workspace.
inline WorkspaceHandle_t *workspace() {
    static WorkspaceHandle_t *ws = [] {
        MOXEL_SetHome(MOXEL_TEST_HOME);
        MOXEL_Initialize();
        return MOXEL_CreateWorkspace("bench");
    }();
    return ws;
}
#endif

// A temporary directory made on first use in $TMPDIR (or /tmp).
inline const std::string &work_dir() {
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/moxel_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return dir;
}

}  // namespace bench_support
