// The sparse element-wise kernels against plain C loops over compressed rows
// of the same data: A + B and A .* B of two random 10^5 x 10^5 matrices of
// density 10^-4 (a merge and an intersection of sorted rows into compressed
// rows), and A + d of a random 2000 x 2000 sparse matrix with a dense one (a
// copy of d and one addition per entry). Each pair's ratio is printed at the
// end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sparse_data.h"
#include "kernel/sparse/sparse.h"

namespace {

using sparse_bench::csr;
using sparse_bench::handle_of;
using sparse_bench::random_matrix;

constexpr uint64_t ORDER = 100000, PER_ROW = 10, DENSE_ORDER = 2000;

const csr &a_big() {
    static const csr m = random_matrix(ORDER, PER_ROW, 88172645463325252ull);
    return m;
}
const csr &b_big() {
    static const csr m = random_matrix(ORDER, PER_ROW, 1181783497276652981ull);
    return m;
}
const csr &a_small() {
    static const csr m = random_matrix(DENSE_ORDER, 2, 5871781006564002453ull);
    return m;
}

// The rows of a and b merged (Add) or intersected into compressed rows.
template <bool Add>
void c_merge(benchmark::State &state) {
    const csr &a = a_big(), &b = b_big();
    for (auto _ : state) {
        csr c;
        c.n = a.n;
        c.start.reserve(a.n + 1);
        c.index.reserve(Add ? a.index.size() + b.index.size() : a.index.size());
        c.value.reserve(Add ? a.index.size() + b.index.size() : a.index.size());
        c.start.push_back(0);
        for (uint64_t i = 0; i < a.n; ++i) {
            uint64_t p = a.start[i], q = b.start[i];
            const uint64_t pe = a.start[i + 1], qe = b.start[i + 1];
            auto put = [&](uint64_t j, double v) {
                if (v != 0.0) {
                    c.index.push_back(j);
                    c.value.push_back(v);
                }
            };
            while (p < pe && q < qe) {
                if (a.index[p] == b.index[q]) {
                    put(a.index[p], Add ? a.value[p] + b.value[q] : a.value[p] * b.value[q]);
                    ++p, ++q;
                } else if (a.index[p] < b.index[q]) {
                    if (Add) put(a.index[p], a.value[p]);
                    ++p;
                } else {
                    if (Add) put(b.index[q], b.value[q]);
                    ++q;
                }
            }
            for (; Add && p < pe; ++p) put(a.index[p], a.value[p]);
            for (; Add && q < qe; ++q) put(b.index[q], b.value[q]);
            c.start.push_back(c.index.size());
        }
        benchmark::DoNotOptimize(c.value.data());
    }
}

template <bool Add>
void library_ss(benchmark::State &state) {
    sparse_matrix *a = handle_of(a_big()), *b = handle_of(b_big());
    for (auto _ : state) {
        sparse_matrix *c = spm_create(a->rows, a->cols);
        const int status = Add ? spop_add_ss(a, b, c) : spop_mul_ss(a, b, c);
        if (status != SPM_OK || spm_finish(c) != SPM_OK) state.SkipWithError("element-wise failed");
        benchmark::DoNotOptimize(c);
        state.PauseTiming();
        spm_destroy(c);
        state.ResumeTiming();
    }
    spm_destroy(a);
    spm_destroy(b);
}

void c_add_dense(benchmark::State &state) {
    const csr &a = a_small();
    const std::vector<double> d = bench_support::operand(int64_t(a.n * a.n), 3);
    std::vector<double> out(d.size());
    for (auto _ : state) {
        std::memcpy(out.data(), d.data(), d.size() * sizeof(double));
        for (uint64_t i = 0; i < a.n; ++i)
            for (uint64_t k = a.start[i]; k < a.start[i + 1]; ++k) out[i * a.n + a.index[k]] += a.value[k];
        benchmark::DoNotOptimize(out.data());
    }
}

void library_add_dense(benchmark::State &state) {
    sparse_matrix *a = handle_of(a_small());
    const std::vector<double> d = bench_support::operand(int64_t(a->rows * a->cols), 3);
    std::vector<double> out(d.size());
    for (auto _ : state) {
        if (spop_add_sd(a, d.data(), a->rows, a->cols, out.data()) != SPM_OK) state.SkipWithError("add failed");
        benchmark::DoNotOptimize(out.data());
    }
    spm_destroy(a);
}

BENCHMARK(c_merge<true>)->Name("add/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(library_ss<true>)->Name("add/library")->Unit(benchmark::kMillisecond);
BENCHMARK(c_merge<false>)->Name("mul/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(library_ss<false>)->Name("mul/library")->Unit(benchmark::kMillisecond);
BENCHMARK(c_add_dense)->Name("add_dense/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(library_add_dense)->Name("add_dense/library")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_support::run_with_ratios(argc, argv, {"add", "mul", "add_dense"}, "library");
}
