// The array built-ins in builder-made programs: a loop closed by
// loopnextindex over 10^6 index vectors, the same loop storing with
// setarray at every step (nanoseconds per step; both step their variables
// in place), and amult of two (100, 200, 200) arrays against cblas_dgemm
// per plane on one thread in the same run (vs_dgemm: DGEMM's time over
// amult's; amult multiplies with the engine's own blocked kernel).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "bench/bench_support.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::operand;
using bench_support::paired_runs;
using bench_support::workspace;

ProgramHandle_t *load(const mxb::Program &p) {
    const std::vector<uint8_t> image = p.image();
    return MOXEL_LoadProgramFromMemory(workspace(), image.data(), image.size());
}

// loopnextindex(x, (1000; 1000)) back to the top, with or without
// setarray(a, x, 1) in the body.
void index_loop(benchmark::State &state, bool store) {
    constexpr int64_t side = 1000, steps = side * side;
    mxb::Program p;
    const int64_t x = p.global("x", mxb::Value::matrix(2, 1, {1, 1}));
    const int64_t o = p.global("o", mxb::Value::matrix(2, 1, {double(side), double(side)}));
    const int64_t a = p.global("a", mxb::Value::array({side, side}, std::vector<double>(size_t(steps), 0.0)));
    mxb::Code &c = p.main();
    mxb::Label top = c.label();
    c.bind(top);
    if (store) {
        c.target_global(a, 17);
        c.push_global(x);
        c.push_int(1);
        c.op(OPC_stmt_setarray);
    }
    c.target_global(x);
    c.push_global(o);
    c.loopnextindex(top);
    c.end_of_code();
    ProgramHandle_t *h = load(p);
    if (h == nullptr) {
        state.SkipWithError("the program did not load");
        return;
    }
    // The C form of the walk: the same odometer over two orders.
    double mine = 0.0, theirs = 0.0;
    paired_runs(
        state, h,
        [&] {
            volatile double i[2] = {1, 1};
            for (int64_t s = 0; s < steps; ++s) {
                if (i[1] < double(side)) {
                    i[1] = i[1] + 1.0;
                } else {
                    i[1] = 1.0;
                    i[0] = i[0] < double(side) ? i[0] + 1.0 : 1.0;
                }
            }
        },
        mine, theirs);
    MOXEL_FreeProgram(h);
    const double runs = double(state.iterations());
    state.counters["ns_per_step"] = mine * 1e9 / (runs * double(steps));
    state.counters["c_ns_per_step"] = theirs * 1e9 / (runs * double(steps));
}

void amult_planes(benchmark::State &state) {
    constexpr int64_t l = 100, n = 200;
    const std::vector<double> a = operand(l * n * n, 1), b = operand(l * n * n, 2);
    std::vector<double> c(a.size());
    mxb::Program p;
    const int64_t ga = p.global("a", mxb::Value::array({l, n, n}, a));
    const int64_t gb = p.global("b", mxb::Value::array({l, n, n}, b));
    const int64_t gc = p.uninitialised("c");
    mxb::Code &code = p.main();
    code.target_global(gc);
    code.push_global(ga, 17);
    code.push_global(gb, 17);
    code.op(OPC_intr_amult);
    code.op("=");
    code.end_of_code();
    ProgramHandle_t *h = load(p);
    if (h == nullptr) {
        state.SkipWithError("the program did not load");
        return;
    }
    const int saved = openblas_get_num_threads();
    openblas_set_num_threads(1);
    double mine = 0.0, theirs = 0.0;
    paired_runs(
        state, h,
        [&] {
            for (int64_t k = 0; k < l; ++k)
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(n), int(n), 1.0, a.data() + k * n * n,
                            int(n), b.data() + k * n * n, int(n), 0.0, c.data() + k * n * n, int(n));
            benchmark::DoNotOptimize(c.data());
        },
        mine, theirs);
    openblas_set_num_threads(saved);
    MOXEL_FreeProgram(h);
    state.counters["vs_dgemm"] = mine > 0.0 ? theirs / mine : 0.0;
}

void loop_only(benchmark::State &state) { index_loop(state, false); }
void loop_setarray(benchmark::State &state) { index_loop(state, true); }

BENCHMARK(loop_only)->Name("loopnextindex")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(loop_setarray)->Name("loopnextindex_setarray")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(amult_planes)->Name("amult_100x200x200")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
