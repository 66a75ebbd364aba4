// What the linear-algebra benchmarks share: a builder-made program loaded
// into the benchmark workspace with its operands put in as globals, and a
// run paired with a LAPACK baseline under a chosen OpenBLAS thread count.
#pragma once

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace bench_support {

// OpenBLAS on the given number of threads (0: as it is) until the end of
// the scope.
class blas_threads {
public:
    explicit blas_threads(int threads) : saved_(openblas_get_num_threads()) {
        if (threads > 0)
            openblas_set_num_threads(threads);
    }
    ~blas_threads() { openblas_set_num_threads(saved_); }
    blas_threads(const blas_threads &) = delete;
    blas_threads &operator=(const blas_threads &) = delete;

private:
    int saved_;
};

// Loads p into the benchmark workspace and copies each named matrix into
// its global (the matrices are freed either way); null when any step
// fails.
inline ProgramHandle_t *load_with_globals(const mxb::Program &p,
                                          std::initializer_list<std::pair<const char *, Matrix_t *>> globals) {
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(workspace(), image.data(), image.size());
    bool put = h != nullptr;
    for (const auto &[name, m] : globals) {
        put = put && m != nullptr && MOXEL_CopyMatrixToGlobal(workspace(), m, name) == 0;
        if (m != nullptr)
            MOXEL_FreeMatrix(m);
    }
    if (!put && h != nullptr) {
        MOXEL_FreeProgram(h);
        return nullptr;
    }
    return h;
}

// Runs the program once to see that it works, then paired with the
// baseline (see paired_runs); the counter vs_lapack is the baseline's time
// over the program's. Frees the program.
template <class Baseline>
void versus_baseline(benchmark::State &state, ProgramHandle_t *h, Baseline baseline) {
    if (h == nullptr || MOXEL_Execute(h) != 0) {
        state.SkipWithError("the program did not run");
        if (h != nullptr)
            MOXEL_FreeProgram(h);
        return;
    }
    double mine = 0.0, theirs = 0.0;
    paired_runs(state, h, baseline, mine, theirs);
    MOXEL_FreeProgram(h);
    state.counters["vs_lapack"] = mine > 0.0 ? theirs / mine : 0.0;
}

}  // namespace bench_support
