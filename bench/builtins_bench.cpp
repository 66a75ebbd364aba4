// sumc, sumr, meanc and maxc called as handlers on a variable's 10^7
// doubles shaped 10^7 x 1, 1000 x 1000 and 10 x 10^6, against plain C loops
// that form the same results in the same order (bytes read per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/handler_run.h"
#include "kernel/builtins/builtins.h"
#include "kernel/platform/platform.h"

namespace {

constexpr int64_t N = 10000000;

const std::vector<double> &data() {
    static std::vector<double> v = [] {
        std::vector<double> d(N);
        for (int64_t k = 0; k < N; ++k)
            d[size_t(k)] = 1.0 + double(k % 1000) * 0.5 - double(k % 7);
        return d;
    }();
    return v;
}

struct Shape {
    int64_t rows, cols;
};
Shape shape_of(const benchmark::State &state) { return {state.range(0), N / state.range(0)}; }

void traffic(benchmark::State &state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * N * int64_t(sizeof(double)));
}

// The handler on a borrowed matrix, as a program calls it on a variable.
void handler(benchmark::State &state, stack_handler h) {
    const Shape s = shape_of(state);
    bench_support::handler_runs(state, h, data().data(), N, s.rows, s.cols);
    traffic(state);
}

// The plain loops. Results go to a new block each time, as the handlers'.
double *column_sums(const double *x, int64_t r, int64_t c) {
    auto *out = static_cast<double *>(plat_malloc(size_t(c) * sizeof(double)));
    for (int64_t j = 0; j < c; ++j)
        out[j] = 0.0;
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j)
            out[j] += x[i * c + j];
    return out;
}

void c_sumc(benchmark::State &state) {
    const Shape s = shape_of(state);
    for (auto _ : state) {
        double *out = column_sums(data().data(), s.rows, s.cols);
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    traffic(state);
}

void c_meanc(benchmark::State &state) {
    const Shape s = shape_of(state);
    for (auto _ : state) {
        double *out = column_sums(data().data(), s.rows, s.cols);
        for (int64_t j = 0; j < s.cols; ++j)
            out[j] /= double(s.rows);
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    traffic(state);
}

void c_sumr(benchmark::State &state) {
    const Shape s = shape_of(state);
    const double *x = data().data();
    for (auto _ : state) {
        auto *out = static_cast<double *>(plat_malloc(size_t(s.rows) * sizeof(double)));
        for (int64_t i = 0; i < s.rows; ++i) {
            double sum = 0.0;
            for (int64_t j = 0; j < s.cols; ++j)
                sum += x[i * s.cols + j];
            out[i] = sum;
        }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    traffic(state);
}

// Each column's first element that is not missing, then every later one
// that is greater; a column of missing values keeps its first element.
void c_maxc(benchmark::State &state) {
    const Shape s = shape_of(state);
    const double *x = data().data();
    std::vector<char> seen(size_t(s.cols));
    for (auto _ : state) {
        auto *out = static_cast<double *>(plat_malloc(size_t(s.cols) * sizeof(double)));
        std::memcpy(out, x, size_t(s.cols) * sizeof(double));
        std::fill(seen.begin(), seen.end(), 0);
        for (int64_t i = 0; i < s.rows; ++i)
            for (int64_t j = 0; j < s.cols; ++j) {
                const double v = x[i * s.cols + j];
                if (is_missing_value(v))
                    continue;
                if (!seen[size_t(j)] || v > out[j])
                    out[j] = v;
                seen[size_t(j)] = 1;
            }
        benchmark::DoNotOptimize(out);
        plat_free(out);
    }
    traffic(state);
}

void shapes(benchmark::internal::Benchmark *b) {
    b->Arg(N)->Arg(1000)->Arg(10)->ArgName("rows")->Unit(benchmark::kMillisecond);
}

BENCHMARK(c_sumc)->Name("sumc/c_loop")->Apply(shapes);
BENCHMARK_CAPTURE(handler, sumc, intr_sumc)->Name("sumc/intr_sumc")->Apply(shapes);
BENCHMARK(c_sumr)->Name("sumr/c_loop")->Apply(shapes);
BENCHMARK_CAPTURE(handler, sumr, intr_sumr)->Name("sumr/intr_sumr")->Apply(shapes);
BENCHMARK(c_meanc)->Name("meanc/c_loop")->Apply(shapes);
BENCHMARK_CAPTURE(handler, meanc, intr_meanc)->Name("meanc/intr_meanc")->Apply(shapes);
BENCHMARK(c_maxc)->Name("maxc/c_loop")->Apply(shapes);
BENCHMARK_CAPTURE(handler, maxc, intr_maxc)->Name("maxc/intr_maxc")->Apply(shapes);

}  // namespace
