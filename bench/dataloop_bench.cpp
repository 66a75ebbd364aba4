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

const fs::path &work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("moxel_dataloop_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_MakeStatements(benchmark::State &state) {
    const int64_t n = state.range(0);
    const fs::path source = work_dir() / "many.mx";
    const fs::path target = work_dir() / "many.out";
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

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        fs::remove_all(work_dir(), ignored);
    }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
