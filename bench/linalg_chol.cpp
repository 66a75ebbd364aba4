// The Cholesky family, each run as a builder-made program ("c = chol(a)",
// "c = invpd(a)", "c = solpd(b, a)") and timed against LAPACKE on the same
// data in the same run. The counter vs_lapack is LAPACK's time over the
// subject's (1 = as fast; 0.25 = within 4x):
//   chol against dpotrf, invpd from order 13 (LAPACK's path) against
//   dpotrf + dpotri, and solpd (the own blocked factorisation at every
//   order) against dposv, with one right-hand side.
// Each runs with OpenBLAS on one thread (threads=1) and on all cores
// (threads=0); the own kernel runs on one thread either way.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/versus_lapack.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

using bench_support::blas_threads;
using bench_support::load_with_globals;
using bench_support::operand;
using bench_support::versus_baseline;

enum class subject { chol, invpd, solpd };

ProgramHandle_t *load(subject what, int64_t n, const std::vector<double> &a, const std::vector<double> &b) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gb = p.scalar("b", 0), gc = p.scalar("c", 0);
    mxb::Code &c = p.main();
    c.target_global(gc);
    if (what == subject::solpd)
        c.push_global(gb);
    c.push_global(ga);
    c.op(what == subject::chol ? OPC_intr_chol : what == subject::invpd ? OPC_intr_invpd : OPC_intr_solpd);
    c.op("=");
    c.end_of_code();
    return load_with_globals(p, {{"a", MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), const_cast<double *>(a.data()))},
                                 {"b", MOXEL_MakeMatrixRef(uint64_t(n), 1, const_cast<double *>(b.data()))}});
}

// The LAPACK reference on copies of the same data (copying is part of
// both sides' work).
void reference(subject what, int64_t n, const std::vector<double> &a, const std::vector<double> &b,
               std::vector<double> &wa, std::vector<double> &wb) {
    const int in = int(n);
    std::memcpy(wa.data(), a.data(), a.size() * sizeof(double));
    switch (what) {
    case subject::chol:
        LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', in, wa.data(), in);
        break;
    case subject::invpd:
        LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', in, wa.data(), in);
        LAPACKE_dpotri(LAPACK_ROW_MAJOR, 'L', in, wa.data(), in);
        break;
    case subject::solpd:
        std::memcpy(wb.data(), b.data(), b.size() * sizeof(double));
        LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', in, 1, wa.data(), in, wb.data(), 1);
        break;
    }
}

void versus_lapack(benchmark::State &state, subject what) {
    const int64_t n = state.range(0);
    const int threads = int(state.range(1));
    // A A' / n + I: symmetric positive definite and well conditioned.
    const std::vector<double> m = operand(n * n, 1);
    std::vector<double> a(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int64_t k = 0; k < n; ++k)
                s += m[size_t(i * n + k)] * m[size_t(j * n + k)];
            a[size_t(i * n + j)] = a[size_t(j * n + i)] = s / double(n) + (i == j ? 1.0 : 0.0);
        }
    const std::vector<double> b = operand(n, 2);
    std::vector<double> wa(a.size()), wb(b.size());
    const blas_threads on(threads);
    versus_baseline(state, load(what, n, a, b), [&] {
        reference(what, n, a, b, wa, wb);
        benchmark::DoNotOptimize(wa.data());
    });
}

void chol(benchmark::State &state) { versus_lapack(state, subject::chol); }
void invpd(benchmark::State &state) { versus_lapack(state, subject::invpd); }
void solpd(benchmark::State &state) { versus_lapack(state, subject::solpd); }

BENCHMARK(chol)
    ->Name("chol")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{13, 200, 1000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(invpd)
    ->Name("invpd")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{13, 200, 1000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solpd)
    ->Name("solpd")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{200, 1000, 2000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
