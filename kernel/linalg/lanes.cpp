// Which vector width the kernels of lanes.h run at: the processor's widest,
// unless a test or benchmark caps it through the environment.
#include <cstring>

#include "kernel/linalg/lanes.h"
#include "kernel/platform/platform.h"

namespace {

// Doubles per vector: SSE2 (every x86-64), AVX2, AVX-512.
constexpr int SSE2_LANES = 2, AVX2_LANES = 4, AVX512_LANES = 8;

int processor_lanes() {
#if LANES_WIDE
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return AVX512_LANES;
    if (__builtin_cpu_supports("avx2"))
        return AVX2_LANES;
#endif
    return SSE2_LANES;
}

// The cap MOXEL_LANES names, or 0 when it is unset or names no path.
int capped_lanes() {
    const char *cap = plat_getenv("MOXEL_LANES");
    if (cap == nullptr)
        return 0;
    if (std::strcmp(cap, "avx512") == 0)
        return AVX512_LANES;
    if (std::strcmp(cap, "avx2") == 0)
        return AVX2_LANES;
    if (std::strcmp(cap, "sse2") == 0)
        return SSE2_LANES;
    return 0;
}

struct chosen_path {
    int lanes;
    bool capped;
};

const chosen_path &path() {
    static const chosen_path chosen = [] {
        const int own = processor_lanes(), cap = capped_lanes();
        return cap != 0 && cap < own ? chosen_path{cap, true} : chosen_path{own, false};
    }();
    return chosen;
}

}  // namespace

int widest_lanes() {
    return path().lanes;
}

const char *lanes_path() {
    const chosen_path &p = path();
    switch (p.lanes) {
    case AVX512_LANES:
        return "AVX-512 (8 lanes)";
    case AVX2_LANES:
        return p.capped ? "AVX2 (4 lanes), capped by MOXEL_LANES" : "AVX2 (4 lanes)";
    default:
        return p.capped ? "SSE2 (2 lanes), capped by MOXEL_LANES" : "SSE2 (2 lanes)";
    }
}
