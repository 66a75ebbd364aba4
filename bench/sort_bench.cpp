// sortc, sortind and unique called as handlers on a variable's 10^6 doubles
// (all distinct, or 1000 distinct values), against std::sort on a copy of
// the same data (elements per second). The handlers copy the borrowed block
// first, as the baseline copies its vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernel/builtins/builtins.h"
#include "kernel/platform/platform.h"

namespace {

constexpr int64_t N = 1000000;

// Kind 0: random doubles; kind 1: 1000 distinct values.
const std::vector<double> &data(int64_t kind) {
    static std::vector<double> random, few;
    if (random.empty()) {
        std::mt19937_64 gen(1);
        std::uniform_real_distribution<double> u(-1e6, 1e6);
        for (int64_t k = 0; k < N; ++k) {
            random.push_back(u(gen));
            few.push_back(double(gen() % 1000));
        }
    }
    return kind == 0 ? random : few;
}

// The handler with x a borrowed N x 1 matrix and, for two-argument
// built-ins, the scalar 1 as the second argument.
void handler(benchmark::State &state, stack_handler h, int nargs) {
    const std::vector<double> &d = data(state.range(0));
    auto es = std::make_unique<exec_state>();
    call_frame frame{};
    es->current_frame = &frame;
    es->complex_tol = 2.23e-16;
    matdesc stack[4]{};
    run_ctx ctx{};
    ctx.es = es.get();
    ctx.stack = stack;
    for (auto _ : state) {
        matdesc &x = stack[1];
        x = matdesc{};
        x.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
        x.words = N;
        x.data = const_cast<double *>(d.data());
        x.rows = N;
        x.cols = 1;
        if (nargs == 2)
            bi_put_scalar(&stack[2], 1.0);
        if (h(ctx, nargs) != 1)
            state.SkipWithError("the built-in failed");
        benchmark::DoNotOptimize(x.data);
        if (md_type(x.flags) != TYPE_SCALAR)
            plat_free(x.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}

void BM_sortc(benchmark::State &state) { handler(state, intr_sortc, 2); }
void BM_sortind(benchmark::State &state) { handler(state, intr_sortind, 1); }
void BM_unique(benchmark::State &state) { handler(state, intr_unique, 2); }

void BM_std_sort(benchmark::State &state) {
    const std::vector<double> &d = data(state.range(0));
    for (auto _ : state) {
        auto *copy = static_cast<double *>(plat_malloc(size_t(N) * sizeof(double)));
        std::memcpy(copy, d.data(), size_t(N) * sizeof(double));
        std::sort(copy, copy + N);
        benchmark::DoNotOptimize(copy);
        plat_free(copy);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}

}  // namespace

BENCHMARK(BM_sortc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sortind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unique)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
