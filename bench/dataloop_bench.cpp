// The data-loop translator on loops of many make statements: the time per
// statement should not grow with the statement count. Reports statements
// per second for 1,000, 10,000 and 40,000 statements; the ratio of the
// largest count's rate to the smallest's is the figure to watch (1.0 is
// linear).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/loader/loader.h"

namespace {

namespace fs = std::filesystem;

// A directory of the benchmark's own, removed when it ends.
struct work_dir {
    work_dir() : path(fs::temp_directory_path() / ("moxel_dataloop_bench_" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~work_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void BM_MakeStatements(benchmark::State &state) {
    const int64_t n = state.range(0);
    const work_dir dir;
    const fs::path source = dir.path / "many.mx";
    const fs::path target = dir.path / "many.out";
    {
        std::ofstream out(source);
        out << "dataloop in out;\n";
        for (int64_t i = 0; i < n; ++i) out << "make v" << i << " = x * " << i << ";\n";
        out << "endata;\n";
    }
    for (auto _ : state) {
        dataloop_state *st = dl_state_new();
        const uint32_t errors =
            translate_dataloop_file(st, source.c_str(), target.c_str(), 0, "", "", "", "");
        dl_state_free(st);
        if (errors != 0) state.SkipWithError("translation failed");
    }
    state.SetItemsProcessed(n * int64_t(state.iterations()));
}
BENCHMARK(BM_MakeStatements)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
