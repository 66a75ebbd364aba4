// Element-wise "+" and ".*" on two 10^7-element matrices, called as
// handlers, against a plain C loop over the same data (the memory bandwidth
// of this machine for the same traffic: two reads and one write).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"

namespace {

constexpr int64_t N = 10000000;
constexpr int64_t ROWS = 1000, COLS = N / ROWS;

std::vector<double> &operand(int which) {
    static std::vector<double> a(N), b(N);
    static bool filled = false;
    if (!filled) {
        for (int64_t k = 0; k < N; ++k) {
            a[size_t(k)] = 1.0 + double(k % 1000) * 0.5;
            b[size_t(k)] = 2.0 - double(k % 777) * 0.25;
        }
        filled = true;
    }
    return which ? b : a;
}

matdesc borrowed(std::vector<double> &v) {
    matdesc m{};
    m.flags = TYPE_MATRIX | STATE_BITS_BORROWED;
    m.words = v.size();
    m.data = v.data();
    m.rows = ROWS;
    m.cols = COLS;
    return m;
}

void traffic(benchmark::State &state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * N * 3 * int64_t(sizeof(double)));
}

template <bool Mul>
void c_loop(benchmark::State &state) {
    const double *a = operand(0).data(), *b = operand(1).data();
    std::vector<double> c(N);
    for (auto _ : state) {
        double *out = c.data();
        for (int64_t k = 0; k < N; ++k)
            out[k] = Mul ? a[k] * b[k] : a[k] + b[k];
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    traffic(state);
}

// Both operands are variables' values: every call makes a new result block,
// which the benchmark frees as an assignment would.
template <bool Mul>
void handler_new_block(benchmark::State &state) {
    for (auto _ : state) {
        matdesc l = borrowed(operand(0)), r = borrowed(operand(1));
        const int32_t err = Mul ? op_elem_mul(&l, &r, nullptr) : op_add(&l, &r, nullptr);
        if (err)
            state.SkipWithError("operator failed");
        benchmark::DoNotOptimize(l.data);
        plat_free(l.data);
    }
    traffic(state);
}

// The left operand is a temporary of the result's shape (a partial result
// in a longer expression): its block is written over.
template <bool Mul>
void handler_temporary(benchmark::State &state) {
    auto *block = static_cast<double *>(plat_malloc(N * sizeof(double)));
    std::memcpy(block, operand(0).data(), N * sizeof(double));
    for (auto _ : state) {
        matdesc l{};
        l.flags = TYPE_MATRIX;
        l.words = N;
        l.data = block;
        l.rows = ROWS;
        l.cols = COLS;
        matdesc r = borrowed(operand(1));
        const int32_t err = Mul ? op_elem_mul(&l, &r, nullptr) : op_add(&l, &r, nullptr);
        if (err || l.data != block)
            state.SkipWithError("operator failed or moved its block");
        benchmark::ClobberMemory();
    }
    plat_free(block);
    traffic(state);
}

BENCHMARK(c_loop<false>)->Name("add/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(handler_new_block<false>)->Name("add/op_add_new_block")->Unit(benchmark::kMillisecond);
BENCHMARK(handler_temporary<false>)->Name("add/op_add_temporary")->Unit(benchmark::kMillisecond);
BENCHMARK(c_loop<true>)->Name("mul/c_loop")->Unit(benchmark::kMillisecond);
BENCHMARK(handler_new_block<true>)->Name("mul/op_elem_mul_new_block")->Unit(benchmark::kMillisecond);
BENCHMARK(handler_temporary<true>)->Name("mul/op_elem_mul_temporary")->Unit(benchmark::kMillisecond);

}  // namespace
