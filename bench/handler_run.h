// Runs one built-in's handler on a borrowed matrix, as a program calls it
// on a variable, without the dispatch loop; the result is freed as an
// assignment would take it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

namespace bench_support {

inline void handler_runs(benchmark::State &state, stack_handler h, const double *data, uint64_t words, int64_t rows,
                         int64_t cols, bool complex = false) {
    auto es = std::make_unique<exec_state>();
    call_frame frame{};
    es->current_frame = &frame;
    matdesc stack[4]{};
    run_ctx ctx{};
    ctx.es = es.get();
    ctx.stack = stack;
    for (auto _ : state) {
        matdesc &x = stack[1];
        x = matdesc{};
        x.flags = TYPE_MATRIX | STATE_BITS_BORROWED | (complex ? uint32_t(MD_COMPLEX) : 0u);
        x.words = words;
        x.data = const_cast<double *>(data);
        x.rows = rows;
        x.cols = cols;
        if (h(ctx, 1) != 1)
            state.SkipWithError("the built-in failed");
        benchmark::DoNotOptimize(x.data);
        if (md_type(x.flags) != TYPE_SCALAR)
            plat_free(x.data);
    }
}

}  // namespace bench_support
