// Sparse products and the conjugate-gradient solver against plain C loops
// over compressed rows of the same data: spm_mv on the 2-D Poisson matrix of
// 10^6 rows and on a random 10^5 x 10^5 matrix of density 10^-4; one
// conjugate-gradient pass on the Poisson matrix (a product, two dot products,
// three vector updates); spm_multiply of two random matrices. Each pair's
// ratio is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sparse_data.h"
#include "kernel/include/moxel.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"

namespace {

using sparse_bench::csr;
using sparse_bench::handle_of;
using sparse_bench::random_matrix;

constexpr uint64_t GRID = 1000, RANDOM_ORDER = 100000, RANDOM_PER_ROW = 10;

// The five-point Laplacian of a GRID x GRID grid, columns ascending.
csr poisson() {
    csr m;
    m.n = GRID * GRID;
    m.start.push_back(0);
    for (uint64_t r = 0; r < GRID; ++r)
        for (uint64_t c = 0; c < GRID; ++c) {
            const uint64_t i = r * GRID + c;
            auto add = [&](uint64_t j, double v) {
                m.index.push_back(j);
                m.value.push_back(v);
            };
            if (r > 0) add(i - GRID, -1);
            if (c > 0) add(i - 1, -1);
            add(i, 4);
            if (c + 1 < GRID) add(i + 1, -1);
            if (r + 1 < GRID) add(i + GRID, -1);
            m.start.push_back(m.index.size());
        }
    return m;
}

const csr &poisson_csr() {
    static const csr m = poisson();
    return m;
}
const csr &random_a() {
    static const csr m = random_matrix(RANDOM_ORDER, RANDOM_PER_ROW, 88172645463325252ull);
    return m;
}
const csr &random_b() {
    static const csr m = random_matrix(RANDOM_ORDER, RANDOM_PER_ROW, 1181783497276652981ull);
    return m;
}

void c_mv(const csr &m, const double *x, double *y) {
    for (uint64_t i = 0; i < m.n; ++i) {
        double sum = 0.0;
        for (uint64_t k = m.start[i]; k < m.start[i + 1]; ++k) sum += m.value[k] * x[m.index[k]];
        y[i] += sum;
    }
}

std::vector<double> ones(uint64_t n) { return std::vector<double>(n, 1.0); }

void mv_c_loop(benchmark::State &state, const csr &m) {
    std::vector<double> x = ones(m.n), y(m.n);
    for (auto _ : state) {
        c_mv(m, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
}
void mv_library(benchmark::State &state, const csr &m) {
    sparse_matrix *h = handle_of(m);
    std::vector<double> x = ones(m.n), y(m.n);
    for (auto _ : state) {
        if (spm_mv(SPM_NO_TRANS, 1.0, h, x.data(), y.data()) != SPM_OK) state.SkipWithError("spm_mv failed");
        benchmark::DoNotOptimize(y.data());
    }
    spm_destroy(h);
}

// One pass of the solver's loop body: q = A p, two dot products, updates.
template <class Product>
void cg_pass(benchmark::State &state, Product product) {
    const uint64_t n = poisson_csr().n;
    std::vector<double> x(n), r = ones(n), p = ones(n), q(n), prev = ones(n);
    for (auto _ : state) {
        const double beta = sp_dot(n, r.data(), r.data()) / sp_dot(n, prev.data(), prev.data());
        std::copy(r.begin(), r.end(), prev.begin());
        sp_xpay(n, r.data(), beta, p.data());
        std::fill(q.begin(), q.end(), 0.0);
        product(p.data(), q.data());
        const double alpha = sp_dot(n, r.data(), r.data()) / sp_dot(n, p.data(), q.data()) * 1e-3;
        sp_axpy(n, alpha, p.data(), x.data());
        sp_axpy(n, -alpha, q.data(), r.data());
        benchmark::DoNotOptimize(x.data());
    }
}
void cg_c_loop(benchmark::State &state) {
    cg_pass(state, [](const double *p, double *q) { c_mv(poisson_csr(), p, q); });
}
void cg_library(benchmark::State &state) {
    sparse_matrix *h = handle_of(poisson_csr());
    cg_pass(state, [h](const double *p, double *q) { spm_mv(SPM_NO_TRANS, 1.0, h, p, q); });
    spm_destroy(h);
}

// C = A B by rows with a dense accumulator and a list of touched columns,
// into compressed rows.
void multiply_c_loop(benchmark::State &state) {
    const csr &a = random_a(), &b = random_b();
    std::vector<double> acc(a.n, 0.0);
    std::vector<uint64_t> mark(a.n, UINT64_MAX), touched;
    for (auto _ : state) {
        csr c;
        c.n = a.n;
        c.start.push_back(0);
        for (uint64_t i = 0; i < a.n; ++i) {
            touched.clear();
            for (uint64_t p = a.start[i]; p < a.start[i + 1]; ++p) {
                const uint64_t k = a.index[p];
                for (uint64_t q = b.start[k]; q < b.start[k + 1]; ++q) {
                    const uint64_t j = b.index[q];
                    if (mark[j] != i) {
                        mark[j] = i;
                        touched.push_back(j);
                    }
                    acc[j] += a.value[p] * b.value[q];
                }
            }
            std::sort(touched.begin(), touched.end());
            for (uint64_t j : touched) {
                if (acc[j] != 0.0) {
                    c.index.push_back(j);
                    c.value.push_back(acc[j]);
                }
                acc[j] = 0.0;
            }
            c.start.push_back(c.index.size());
        }
        std::fill(mark.begin(), mark.end(), UINT64_MAX);
        benchmark::DoNotOptimize(c.value.data());
    }
}
void multiply_library(benchmark::State &state) {
    sparse_matrix *a = handle_of(random_a()), *b = handle_of(random_b());
    for (auto _ : state) {
        sparse_matrix *c = spm_create(a->rows, b->cols);
        if (spm_multiply(a, b, c) != SPM_OK) state.SkipWithError("spm_multiply failed");
        benchmark::DoNotOptimize(c);
        state.PauseTiming();
        spm_destroy(c);
        state.ResumeTiming();
    }
    spm_destroy(a);
    spm_destroy(b);
}

BENCHMARK_CAPTURE(mv_c_loop, poisson, poisson_csr())->Name("mv_poisson/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_library, poisson, poisson_csr())->Name("mv_poisson/library")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_c_loop, random, random_a())->Name("mv_random/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mv_library, random, random_a())->Name("mv_random/library")->Unit(benchmark::kMillisecond);
BENCHMARK(cg_c_loop)->Name("cg_pass/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(cg_library)->Name("cg_pass/library")->Unit(benchmark::kMillisecond);
BENCHMARK(multiply_c_loop)->Name("multiply/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(multiply_library)->Name("multiply/library")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench_support::run_with_ratios(argc, argv, {"mv_poisson", "mv_random", "cg_pass", "multiply"}, "library");
}
