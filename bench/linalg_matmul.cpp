// The matrix product "*" and the own multiply kernels (mulmethod 1 to 4),
// each run as a builder-made program on n x n operands and timed against
// cblas_dgemm on the same data in the same run. The counter vs_dgemm is the
// speed relative to DGEMM (DGEMM's time over the subject's): "*" aims at
// 0.95 or more at n = 2000, the tiled kernel at 0.25 or more (within 4x)
// at n = 1000.
//
// "*" is compared with DGEMM at the thread count OpenBLAS takes from
// OPENBLAS_NUM_THREADS (all cores when unset); the own kernels, which run
// on one thread, with single-threaded DGEMM.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::operand;
using bench_support::paired_runs;
using bench_support::workspace;


// Products per run: enough work to hide the run's set-up at small n.
int64_t turns_for(int64_t n) {
    const int64_t t = 2000000000 / (2 * n * n * n);
    return t < 1 ? 1 : t;
}

// "for i (1, turns, 1); c = a * b; endfor", or mulmethod(a, b, method) in
// place of "*" when method >= 0, loaded with a and b put in afterwards.
ProgramHandle_t *load(int64_t n, int64_t turns, int method, const std::vector<double> &a,
                      const std::vector<double> &b) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gb = p.scalar("b", 0), gc = p.scalar("c", 0);
    mxb::Code &c = p.main();
    c.push_int(1);
    c.push_real(double(turns));
    c.push_int(1);
    mxb::Label exit = c.label();
    mxb::ForLoop loop = c.for_init(0, exit);
    c.target_global(gc);
    c.push_global(ga);
    c.push_global(gb);
    if (method >= 0) {
        c.push_int(method);
        c.op(OPC_intr_mulmethod);
    } else {
        c.op(OPC_op_mul);
    }
    c.op("=");
    c.endfor(loop);
    c.bind(exit);
    c.end_of_code();
    const std::vector<uint8_t> image = p.image();
    ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(workspace(), image.data(), image.size());
    if (h == nullptr)
        return nullptr;
    Matrix_t *ma = MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), const_cast<double *>(a.data()));
    Matrix_t *mb = MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), const_cast<double *>(b.data()));
    const bool put = MOXEL_CopyMatrixToGlobal(workspace(), ma, "a") == 0 &&
                     MOXEL_CopyMatrixToGlobal(workspace(), mb, "b") == 0;
    MOXEL_FreeMatrix(ma);
    MOXEL_FreeMatrix(mb);
    if (!put) {
        MOXEL_FreeProgram(h);
        return nullptr;
    }
    return h;
}

// One benchmark: the program against `turns` DGEMM calls, alternating, both
// timed; the program's time is the benchmark's.
void versus_dgemm(benchmark::State &state, int method, int blas_threads) {
    const int64_t n = state.range(0), turns = turns_for(n);
    const std::vector<double> a = operand(n * n, 1), b = operand(n * n, 2);
    std::vector<double> c(a.size());
    const int saved_threads = openblas_get_num_threads();
    if (blas_threads > 0)
        openblas_set_num_threads(blas_threads);
    ProgramHandle_t *h = load(n, turns, method, a, b);
    if (h == nullptr) {
        state.SkipWithError("the program did not load");
        return;
    }
    // One untimed run first: the result blocks of the heap and the
    // libraries' buffers are in place before the clock starts.
    if (MOXEL_Execute(h) != 0) {
        state.SkipWithError("the program failed");
        MOXEL_FreeProgram(h);
        return;
    }
    double subject = 0.0, dgemm = 0.0;
    paired_runs(
        state, h,
        [&] {
            for (int64_t t = 0; t < turns; ++t)
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(n), int(n), 1.0, a.data(), int(n),
                            b.data(), int(n), 0.0, c.data(), int(n));
            benchmark::DoNotOptimize(c.data());
        },
        subject, dgemm);
    MOXEL_FreeProgram(h);
    state.counters["vs_dgemm"] = subject > 0.0 ? dgemm / subject : 0.0;
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(n) * double(n) * double(n) * double(turns) * 1e-9 *
                                                      double(state.iterations()) / (subject > 0 ? subject : 1.0));
    state.counters["blas_threads"] = openblas_get_num_threads();
    openblas_set_num_threads(saved_threads);
}

void product(benchmark::State &state) { versus_dgemm(state, -1, 0); }
void kernel(benchmark::State &state) { versus_dgemm(state, int(state.range(1)), 1); }

BENCHMARK(product)->Name("op_mul")->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kernel)
    ->Name("mulmethod")
    ->ArgNames({"n", "method"})
    ->ArgsProduct({{120, 500, 1000}, {1, 2, 3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
