// sumc, sumr, meanc and maxc called as handlers on a variable's 10^7
// doubles shaped 10^7 x 1, 1000 x 10^4 and 10 x 10^6, against plain C loops
// that form the same results in the same order, in the same run: both
// warmed up, then alternating, each row repeated. sumc once more with the
// last row missing, where every result is a NaN to settle. The benchmark's time is
// the handler's; the counter over_c is its time over the loop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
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

// The plain loops. Results go to a new block each time, as the handlers'.
// A single column is summed in a local, as any C programmer writes it: a
// sum stored through the block after every addition would be the slower.
double *column_sums(const double *x, int64_t r, int64_t c) {
    auto *out = static_cast<double *>(plat_malloc(size_t(c) * sizeof(double)));
    if (c == 1) {
        double sum = 0.0;
        for (int64_t i = 0; i < r; ++i)
            sum += x[i];
        out[0] = sum;
        return out;
    }
    for (int64_t j = 0; j < c; ++j)
        out[j] = 0.0;
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j)
            out[j] += x[i * c + j];
    return out;
}

double *c_sumc(const double *x, Shape s) { return column_sums(x, s.rows, s.cols); }

double *c_meanc(const double *x, Shape s) {
    double *out = column_sums(x, s.rows, s.cols);
    for (int64_t j = 0; j < s.cols; ++j)
        out[j] /= double(s.rows);
    return out;
}

double *c_sumr(const double *x, Shape s) {
    auto *out = static_cast<double *>(plat_malloc(size_t(s.rows) * sizeof(double)));
    for (int64_t i = 0; i < s.rows; ++i) {
        double sum = 0.0;
        for (int64_t j = 0; j < s.cols; ++j)
            sum += x[i * s.cols + j];
        out[i] = sum;
    }
    return out;
}

// Each column's first element that is not missing, then every later one
// that is greater; a column of missing values keeps its first element.
double *c_maxc(const double *x, Shape s) {
    auto *out = static_cast<double *>(plat_malloc(size_t(s.cols) * sizeof(double)));
    std::memcpy(out, x, size_t(s.cols) * sizeof(double));
    std::vector<char> seen(size_t(s.cols));
    for (int64_t i = 0; i < s.rows; ++i)
        for (int64_t j = 0; j < s.cols; ++j) {
            const double v = x[i * s.cols + j];
            if (is_missing_value(v))
                continue;
            if (!seen[size_t(j)] || v > out[j])
                out[j] = v;
            seen[size_t(j)] = 1;
        }
    return out;
}

// Untimed runs of each side first: the data made and read once, the
// heap's blocks in place.
constexpr int WARM_RUNS = 2;

// The data with its last row missing: every column's result comes out
// missing, and the built-in settles which NaN it is by running each column
// again down all its rows, the slowest case.
std::vector<double> last_row_missing(Shape s) {
    std::vector<double> d = data();
    for (int64_t j = 0; j < s.cols; ++j)
        d[size_t((s.rows - 1) * s.cols + j)] = bits_to_double(MISSING_BITS);
    return d;
}

// The handler against its loop on the shape of rows x (N / rows).
void versus_loop(benchmark::State &state, stack_handler h, double *(*loop)(const double *, Shape),
                 bool missing = false) {
    const Shape s{state.range(0), N / state.range(0)};
    const std::vector<double> holed = missing ? last_row_missing(s) : std::vector<double>{};
    const double *x = missing ? holed.data() : data().data();
    bench_support::handler_call call(h, x, N, s.rows, s.cols);
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(
        state, [&] { return call(); },
        [&] {
            double *out = loop(x, s);
            benchmark::DoNotOptimize(out);
            plat_free(out);
        },
        mine, theirs, WARM_RUNS);
    state.counters["over_c"] = theirs > 0.0 ? mine / theirs : 0.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * N * int64_t(sizeof(double)));
}

void shapes(benchmark::internal::Benchmark *b) {
    b->Arg(N)->Arg(1000)->Arg(10)->ArgName("rows")->UseManualTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(versus_loop, sumc, intr_sumc, c_sumc)->Name("sumc")->Apply(shapes);
BENCHMARK_CAPTURE(versus_loop, sumr, intr_sumr, c_sumr)->Name("sumr")->Apply(shapes);
BENCHMARK_CAPTURE(versus_loop, meanc, intr_meanc, c_meanc)->Name("meanc")->Apply(shapes);
BENCHMARK_CAPTURE(versus_loop, maxc, intr_maxc, c_maxc)->Name("maxc")->Apply(shapes);
BENCHMARK_CAPTURE(versus_loop, sumc_last_row_missing, intr_sumc, c_sumc, true)
    ->Name("sumc_last_row_missing")
    ->Apply(shapes);
