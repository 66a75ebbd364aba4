// exp, sin, round and abs called as handlers on 10^7 doubles held in a
// temporary (computed in place, nothing allocated or copied), against a
// plain C loop calling the same libm function on the same buffer. Both
// refill the buffer outside the timing before each pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/mathfns/mathfns.h"

namespace {

// Elements per pass. Each buffer takes 80 million bytes, and the shared source as much again.
constexpr int64_t N = 10000000;

// Built on the first call and shared by all benchmarks. The values run from -5 to about 5.006,
// which keeps exp finite: k = 2001 gives 0 * 0.005 - 5 + 6 * 0.001 = -4.994.
const std::vector<double> &source() {
    static std::vector<double> v = [] {
        std::vector<double> d(N);
        for (int64_t k = 0; k < N; ++k)
            d[size_t(k)] = double(k % 2001) * 0.005 - 5.0 + double(k % 7) * 1e-3;
        return d;
    }();
    return v;
}

// Needed before each pass because the results overwrite the inputs: exp applied again and again to
// 5 would reach infinity on the third pass.
void refill(benchmark::State &state, std::vector<double> &buffer) {
    state.PauseTiming();
    std::memcpy(buffer.data(), source().data(), size_t(N) * sizeof(double));
    state.ResumeTiming();
}

// Calls the handler directly with a minimal zeroed execution state, without any program. The
// operand sits in stack slot 1, which is also the top passed to the handler.
void handler(benchmark::State &state, stack_handler h) {
    std::vector<double> buffer(N);
    auto es = std::make_unique<exec_state>();
    call_frame frame{};
    es->current_frame = &frame;
    matdesc stack[4]{};
    run_ctx ctx{};
    ctx.es = es.get();
    ctx.stack = stack;
    for (auto _ : state) {
        refill(state, buffer);
        matdesc &x = stack[1];
        // The descriptor is rebuilt on each pass, so nothing the handler wrote into it carries
        // over.
        x = matdesc{};
        x.flags = TYPE_MATRIX;  // a temporary: its block is the stack's
        x.words = N;
        x.data = buffer.data();
        x.rows = N;
        x.cols = 1;
        // A top of 1 means that one result replaced the one operand; the unchanged pointer shows
        // that it was computed in place, which the comparison with the C loop relies on.
        if (h(ctx, 1) != 1 || x.data != buffer.data())
            state.SkipWithError("the built-in failed or moved its block");
        benchmark::DoNotOptimize(x.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}

// F is a template argument, so each instantiation knows its function at compile time and can
// inline the wrapper.
template <double (*F)(double)>
void c_loop(benchmark::State &state) {
    std::vector<double> buffer(N);
    for (auto _ : state) {
        refill(state, buffer);
        double *x = buffer.data();
        for (int64_t k = 0; k < N; ++k)
            x[k] = F(x[k]);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N);
}

double c_exp(double v) { return std::exp(v); }
double c_sin(double v) { return std::sin(v); }
// Halves go up, unlike std::round, which takes them away from zero: -2.5 becomes -2 here, not -3.
double c_round(double v) { return std::floor(v + 0.5); }
double c_abs(double v) { return std::fabs(v); }

BENCHMARK(c_loop<c_exp>)->Name("exp/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, exp, intr_exp)->Name("exp/intr_exp")->Unit(benchmark::kMillisecond);
BENCHMARK(c_loop<c_sin>)->Name("sin/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, sin, intr_sin)->Name("sin/intr_sin")->Unit(benchmark::kMillisecond);
BENCHMARK(c_loop<c_round>)->Name("round/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, round, intr_round)->Name("round/intr_round")->Unit(benchmark::kMillisecond);
BENCHMARK(c_loop<c_abs>)->Name("abs/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handler, abs, intr_abs)->Name("abs/intr_abs")->Unit(benchmark::kMillisecond);

}  // namespace
