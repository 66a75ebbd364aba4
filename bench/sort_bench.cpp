// sortc, sortind and unique called as handlers on a variable's 10^6 or 10^7
// doubles (all distinct, or 1000 distinct values), against std::sort, a stable
// argsort and std::sort with std::unique on a copy of the same data, in the
// same run: both sides warmed up, alternating, each row repeated (elements
// per second). The handlers copy the borrowed block first, as the
// baselines copy the data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/handler_run.h"
#include "kernel/builtins/builtins.h"
#include "kernel/platform/platform.h"

namespace {

// Kind 0: n random doubles; kind 1: n values of 1000 distinct ones.
const std::vector<double> &data(int64_t kind, int64_t n) {
    static std::map<std::pair<int64_t, int64_t>, std::vector<double>> made;
    std::vector<double> &d = made[{kind, n}];
    if (d.empty()) {
        std::mt19937_64 gen(uint64_t(1 + kind));
        std::uniform_real_distribution<double> u(-1e6, 1e6);
        for (int64_t k = 0; k < n; ++k)
            d.push_back(kind == 0 ? u(gen) : double(gen() % 1000));
    }
    return d;
}

// The baselines, each on a copy of the data in a new block, as the handlers
// copy the borrowed block: the sorted values; the positions that sort them,
// ties in their order (numpy's argsort of kind 'stable'); the distinct
// values.
void std_sort(const double *d, int64_t n) {
    auto *copy = static_cast<double *>(plat_malloc(size_t(n) * sizeof(double)));
    std::memcpy(copy, d, size_t(n) * sizeof(double));
    std::sort(copy, copy + n);
    benchmark::DoNotOptimize(copy);
    plat_free(copy);
}

void std_stable_argsort(const double *d, int64_t n) {
    auto *order = static_cast<double *>(plat_malloc(size_t(n) * sizeof(double)));
    std::vector<uint32_t> index(static_cast<size_t>(n));
    for (uint32_t i = 0; i < uint32_t(n); ++i)
        index[i] = i;
    std::stable_sort(index.begin(), index.end(), [d](uint32_t a, uint32_t b) { return d[a] < d[b]; });
    for (int64_t i = 0; i < n; ++i)
        order[i] = double(index[size_t(i)] + 1);
    benchmark::DoNotOptimize(order);
    plat_free(order);
}

void std_unique(const double *d, int64_t n) {
    auto *copy = static_cast<double *>(plat_malloc(size_t(n) * sizeof(double)));
    std::memcpy(copy, d, size_t(n) * sizeof(double));
    std::sort(copy, copy + n);
    benchmark::DoNotOptimize(std::unique(copy, copy + n));
    plat_free(copy);
}

// Untimed runs of each side first.
constexpr int WARM_RUNS = 2;

// The handler against its baseline in the same run, alternating; the
// benchmark's time is the handler's, the counter over_std its time over the
// baseline's.
void versus(benchmark::State &state, stack_handler h, int nargs, void (*baseline)(const double *, int64_t)) {
    const int64_t n = state.range(1);
    const std::vector<double> &d = data(state.range(0), n);
    bench_support::handler_call call(h, d.data(), n, n, 1, false, nargs);
    call.state().complex_tol = 2.23e-16;
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(state, [&] { return call(); }, [&] { baseline(d.data(), n); }, mine, theirs, WARM_RUNS);
    state.counters["over_std"] = theirs > 0.0 ? mine / theirs : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_sortc(benchmark::State &state) { versus(state, intr_sortc, 2, std_sort); }
void BM_sortind(benchmark::State &state) { versus(state, intr_sortind, 1, std_stable_argsort); }
void BM_unique(benchmark::State &state) { versus(state, intr_unique, 2, std_unique); }

void kinds(benchmark::internal::Benchmark *b) {
    b->ArgNames({"kind", "n"})->Args({0, 1000000})->Args({1, 1000000})->Args({0, 10000000})->Args({1, 10000000});
    b->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_sortc)->Apply(kinds);
BENCHMARK(BM_sortind)->Apply(kinds);
BENCHMARK(BM_unique)->Apply(kinds);
BENCHMARK_MAIN();
