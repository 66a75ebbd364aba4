// The LAPACK-driven built-ins lapgeigh, lapeighb, lapgeig and lapsvdcusv,
// each run as a builder-made program on real n x n operands, timed against
// the same LAPACKE call on copies of the data already in column-major form,
// in the same run, OpenBLAS on one thread. The counter vs_lapack is
// LAPACK's time over the subject's: what is missing from 1 is the cost of
// the built-in's conversions and copies. Times are this thread's processor
// time.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <cmath>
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

enum class subject { lapgeigh, lapeighb, lapgeig, lapsvdcusv };

// "c = f(a, b)", "c = lapeighb(a, lo, hi, 0)", "{c, d} = lapgeig(a, b)" or
// "{c, d, e} = lapsvdcusv(a)".
ProgramHandle_t *load(subject what, int64_t n, const std::vector<double> &a, const std::vector<double> &b,
                      double lo, double hi) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gb = p.scalar("b", 0), gc = p.scalar("c", 0), gd = p.scalar("d", 0),
                  ge = p.scalar("e", 0);
    mxb::Code &c = p.main();
    const int results = what == subject::lapgeig ? 2 : what == subject::lapsvdcusv ? 3 : 1;
    c.target_global(gc);
    if (results >= 2)
        c.target_global(gd);
    if (results == 3)
        c.target_global(ge);
    c.push_global(ga);
    switch (what) {
    case subject::lapgeigh:
        c.push_global(gb);
        c.op(OPC_intr_lapgeigh);
        break;
    case subject::lapeighb:
        c.push_real(lo);
        c.push_real(hi);
        c.push_real(0.0);
        c.op(OPC_intr_lapeighb);
        break;
    case subject::lapgeig:
        c.push_global(gb);
        c.op(OPC_intr_lapgeig);
        break;
    case subject::lapsvdcusv:
        c.op(OPC_intr_lapsvdcusv);
        break;
    }
    if (results >= 2) {
        c.op(OPC_op_multi_assign);
        c.word(results);
    } else {
        c.op("=");
    }
    c.end_of_code();
    std::vector<double> ab(a), bb(b);
    return load_with_globals(p, {{"a", MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), ab.data())},
                                 {"b", MOXEL_MakeMatrixRef(uint64_t(n), uint64_t(n), bb.data())}});
}

// The same driver call on column-major copies made before the clock runs;
// each call starts from fresh copies, which the routines overwrite.
struct reference {
    subject what;
    int n;
    std::vector<double> a0, b0, a, b, w, w2, w3, vt, u;
    std::vector<lapack_int> iwork, ifail;
    double lo = 0.0, hi = 0.0;

    void prepare() {
        std::memcpy(a.data(), a0.data(), a0.size() * sizeof(double));
        std::memcpy(b.data(), b0.data(), b0.size() * sizeof(double));
    }
    void run() {
        lapack_int m = 0;
        switch (what) {
        case subject::lapgeigh:
            LAPACKE_dsygv(LAPACK_COL_MAJOR, 1, 'N', 'U', n, a.data(), n, b.data(), n, w.data());
            break;
        case subject::lapeighb:
            LAPACKE_dsyevx(LAPACK_COL_MAJOR, 'N', 'V', 'U', n, a.data(), n, lo, hi, 0, 0, 0.0, &m, w.data(), nullptr,
                           n, ifail.data());
            break;
        case subject::lapgeig:
            LAPACKE_dggev(LAPACK_COL_MAJOR, 'N', 'N', n, a.data(), n, b.data(), n, w.data(), w2.data(), w3.data(),
                          nullptr, n, nullptr, n);
            break;
        case subject::lapsvdcusv:
            LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'A', n, n, a.data(), n, w.data(), u.data(), n, vt.data(), n,
                           w2.data());
            break;
        }
    }
};

void versus_lapack(benchmark::State &state, subject what) {
    const int64_t n = state.range(0);
    const size_t nn = size_t(n) * size_t(n);
    std::vector<double> a = operand(n * n, 1), b(nn, 0.0);
    const std::vector<double> c = operand(n * n, 2);
    const bool symmetric = what == subject::lapgeigh || what == subject::lapeighb;
    if (symmetric)
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j)
                a[size_t(j * n + i)] = a[size_t(i * n + j)];
    if (what == subject::lapgeigh) {
        // B = C'C + n I: positive definite.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, int(n), int(n), int(n), 1.0, c.data(), int(n), c.data(),
                    int(n), 0.0, b.data(), int(n));
        for (int64_t i = 0; i < n; ++i)
            b[size_t(i * n + i)] += double(n);
    } else {
        b = c;
    }
    // The interval of lapeighb holds about the middle third of the spectrum.
    const double lo = -0.3 * std::sqrt(double(n)), hi = 0.3 * std::sqrt(double(n));
    const blas_threads on(1);
    ProgramHandle_t *h = load(what, n, a, b, lo, hi);
    reference ref{};
    ref.what = what;
    ref.n = int(n);
    ref.lo = lo;
    ref.hi = hi;
    // Row-major symmetric operands are their own column-major forms.
    ref.a0.resize(nn);
    ref.b0.resize(nn);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            ref.a0[size_t(j * n + i)] = a[size_t(i * n + j)];
            ref.b0[size_t(j * n + i)] = b[size_t(i * n + j)];
        }
    ref.a.resize(nn);
    ref.b.resize(nn);
    ref.w.resize(size_t(n));
    ref.w2.resize(size_t(n));
    ref.w3.resize(size_t(n));
    ref.ifail.resize(size_t(n));
    if (what == subject::lapsvdcusv) {
        ref.u.resize(nn);
        ref.vt.resize(nn);
    }
    // Processor time of this thread, where OpenBLAS runs on one thread: on
    // a shared machine the wall clock mostly measures the wait for a core.
    if (h == nullptr || MOXEL_Execute(h) != 0) {
        state.SkipWithError("the program did not run");
        if (h != nullptr)
            MOXEL_FreeProgram(h);
        return;
    }
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_runs(
        state, h,
        [&] {
            ref.prepare();
            ref.run();
            benchmark::DoNotOptimize(ref.w.data());
        },
        mine, theirs, bench_support::thread_cpu_clock{});
    MOXEL_FreeProgram(h);
    state.counters["vs_lapack"] = mine > 0.0 ? theirs / mine : 0.0;
}

void lapgeigh(benchmark::State &state) { versus_lapack(state, subject::lapgeigh); }
void lapeighb(benchmark::State &state) { versus_lapack(state, subject::lapeighb); }
void lapgeig(benchmark::State &state) { versus_lapack(state, subject::lapgeig); }
void lapsvdcusv(benchmark::State &state) { versus_lapack(state, subject::lapsvdcusv); }

BENCHMARK(lapgeigh)->ArgName("n")->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lapeighb)->ArgName("n")->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lapgeig)->ArgName("n")->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lapsvdcusv)->ArgName("n")->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
