// Square solves, inverses and determinants, each run as a builder-made
// program ("c = b / a", "c = inv(a)", "c = det(a)") and timed against
// LAPACKE on the same data in the same run. The counter vs_lapack is
// LAPACK's time over the subject's (1 = as fast; 0.2 = within 5x):
//   "/" against dgesv (n = 100, 1000, 2000; 1 and 100 right-hand sides),
//   inv against dgetrf + dgetri (64, 130: the own blocked kernel; 131,
//   1000: LAPACK), det (the own kernel at every size) against dgetrf, and the
//   complex inv (the own LINPACK-style kernels) against zgetrf + zgetri.
// Each runs with OpenBLAS on one thread (threads=1) and on all cores
// (threads=0); the own kernels run on one thread either way.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <complex>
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

enum class subject { divide, inverse, determinant };

// "c = b / a", "c = inv(a)" or "c = det(a)", with a (and b) put in after
// loading.
ProgramHandle_t *load(subject what, int64_t n, int64_t k, const std::vector<double> &a, const std::vector<double> &ai,
                      const std::vector<double> &b) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gb = p.scalar("b", 0), gc = p.scalar("c", 0);
    mxb::Code &c = p.main();
    c.target_global(gc);
    if (what == subject::divide) {
        c.push_global(gb);
        c.push_global(ga);
        c.op(OPC_op_div);
    } else {
        c.push_global(ga);
        c.op(what == subject::inverse ? OPC_intr_inv : OPC_intr_det);
    }
    c.op("=");
    c.end_of_code();
    std::vector<double> whole = a;
    whole.insert(whole.end(), ai.begin(), ai.end());
    Matrix_t *ma = ai.empty() ? MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), whole.data())
                              : MOXEL_MakeComplexMatrixRef(uint64_t(n), uint64_t(n), whole.data());
    if (what != subject::divide)
        return load_with_globals(p, {{"a", ma}});
    Matrix_t *mb = MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(k), const_cast<double *>(b.data()));
    return load_with_globals(p, {{"a", ma}, {"b", mb}});
}

// The LAPACK reference on copies of the same data (copying is part of
// both sides' work).
void reference(subject what, int64_t n, int64_t k, const std::vector<double> &a, const std::vector<double> &ai,
               const std::vector<double> &b, std::vector<double> &wa, std::vector<double> &wb,
               std::vector<lapack_int> &ipiv) {
    const int in = int(n);
    if (!ai.empty()) {
        auto *z = reinterpret_cast<lapack_complex_double *>(wa.data());
        for (int64_t i = 0; i < n * n; ++i) {
            wa[size_t(2 * i)] = a[size_t(i)];
            wa[size_t(2 * i + 1)] = ai[size_t(i)];
        }
        LAPACKE_zgetrf(LAPACK_ROW_MAJOR, in, in, z, in, ipiv.data());
        LAPACKE_zgetri(LAPACK_ROW_MAJOR, in, z, in, ipiv.data());
        return;
    }
    std::memcpy(wa.data(), a.data(), a.size() * sizeof(double));
    switch (what) {
    case subject::divide:
        std::memcpy(wb.data(), b.data(), b.size() * sizeof(double));
        LAPACKE_dgesv(LAPACK_ROW_MAJOR, in, int(k), wa.data(), in, ipiv.data(), wb.data(), int(k));
        break;
    case subject::inverse:
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, in, in, wa.data(), in, ipiv.data());
        LAPACKE_dgetri(LAPACK_ROW_MAJOR, in, wa.data(), in, ipiv.data());
        break;
    case subject::determinant:
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, in, in, wa.data(), in, ipiv.data());
        break;
    }
}

void versus_lapack(benchmark::State &state, subject what, bool complex) {
    const int64_t n = state.range(0), k = what == subject::divide ? state.range(1) : 0;
    const int threads = int(state.range(what == subject::divide ? 2 : 1));
    std::vector<double> a = operand(n * n, 1), ai = complex ? operand(n * n, 3) : std::vector<double>{};
    for (int64_t i = 0; i < n; ++i)
        a[size_t(i * n + i)] += 4.0;  // well away from singular
    const std::vector<double> b = operand(n * (k > 0 ? k : 1), 2);
    std::vector<double> wa(size_t(2 * n * n)), wb(b.size());
    std::vector<lapack_int> ipiv(static_cast<size_t>(n));
    const blas_threads on(threads);
    versus_baseline(state, load(what, n, k, a, ai, b), [&] {
        reference(what, n, k, a, ai, b, wa, wb, ipiv);
        benchmark::DoNotOptimize(wa.data());
    });
}

void divide(benchmark::State &state) { versus_lapack(state, subject::divide, false); }
void inverse(benchmark::State &state) { versus_lapack(state, subject::inverse, false); }
void determinant(benchmark::State &state) { versus_lapack(state, subject::determinant, false); }
void complex_inverse(benchmark::State &state) { versus_lapack(state, subject::inverse, true); }

BENCHMARK(divide)
    ->Name("op_div")
    ->ArgNames({"n", "rhs", "threads"})
    ->ArgsProduct({{100, 1000, 2000}, {1, 100}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(inverse)
    ->Name("inv")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{64, 130, 131, 1000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(determinant)
    ->Name("det")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{200, 500, 1000, 2000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(complex_inverse)
    ->Name("inv_complex")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{200, 500}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
