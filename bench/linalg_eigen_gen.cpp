// eig and eigv of general matrices, each run as a builder-made program
// ("w = eig(a)", "{w, v} = eigv(a)") and timed against LAPACKE on the same
// data in the same run. The counter vs_lapack is LAPACK's time over the
// subject's (1 = as fast; 0.2 = within 5x):
//   real eig (the DGEEV path) against dgeev without vectors, real eigv
//   (the own kernels) against dgeev with right vectors, complex eig and
//   eigv against zgeev.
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

ProgramHandle_t *load(bool vectors, bool complex, int64_t n, const std::vector<double> &re,
                      const std::vector<double> &im) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gw = p.scalar("w", 0), gv = p.scalar("v", 0);
    mxb::Code &c = p.main();
    c.target_global(gw);
    if (vectors)
        c.target_global(gv);
    c.push_global(ga);
    c.op(vectors ? OPC_intr_eigv : OPC_intr_eig);
    if (vectors) {
        c.op(OPC_op_multi_assign);
        c.word(2);
    } else {
        c.op("=");
    }
    c.end_of_code();
    return load_with_globals(p, {{"a", complex ? MOXEL_MakeComplexMatrix(uint64_t(n), uint64_t(n), re.data(), im.data())
                                               : MOXEL_MakeMatrix(uint64_t(n), uint64_t(n), re.data())}});
}

lapack_complex_double *pairs(std::vector<std::complex<double>> &v) {
    return reinterpret_cast<lapack_complex_double *>(v.data());
}

// LAPACK on a column-major copy of the same data (the copy is part of both
// sides' work), with a work array sized by a query made once.
struct reference {
    bool vectors, complex;
    int n;
    std::vector<double> a, wr, wi, vr, work;
    std::vector<std::complex<double>> za, zw, zv, zwork;
    std::vector<double> rwork;

    reference(bool vectors_, bool complex_, int64_t n_, const std::vector<double> &re, const std::vector<double> &im)
        : vectors(vectors_), complex(complex_), n(int(n_)) {
        const size_t nn = size_t(n) * size_t(n);
        const char jobvr = vectors ? 'V' : 'N';
        if (!complex) {
            a.resize(nn);
            wr.resize(size_t(n));
            wi.resize(size_t(n));
            vr.resize(vectors ? nn : 1);
            double q = 0.0;
            LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, a.data(), n, wr.data(), wi.data(), nullptr, 1,
                               vr.data(), n, &q, -1);
            work.resize(size_t(q));
        } else {
            za.resize(nn);
            zw.resize(size_t(n));
            zv.resize(vectors ? nn : 1);
            rwork.resize(2 * size_t(n));
            std::complex<double> q = 0.0;
            LAPACKE_zgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, pairs(za), n, pairs(zw), nullptr, 1, pairs(zv), n,
                               reinterpret_cast<lapack_complex_double *>(&q), -1, rwork.data());
            zwork.resize(size_t(q.real()));
        }
        source_re = re;
        source_im = im;
    }
    void run() {
        const char jobvr = vectors ? 'V' : 'N';
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const size_t from = size_t(i) * size_t(n) + size_t(j), to = size_t(j) * size_t(n) + size_t(i);
                if (complex)
                    za[to] = {source_re[from], source_im[from]};
                else
                    a[to] = source_re[from];
            }
        if (!complex)
            LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, a.data(), n, wr.data(), wi.data(), nullptr, 1,
                               vr.data(), n, work.data(), int(work.size()));
        else
            LAPACKE_zgeev_work(LAPACK_COL_MAJOR, 'N', jobvr, n, pairs(za), n, pairs(zw), nullptr, 1, pairs(zv), n,
                               pairs(zwork), int(zwork.size()), rwork.data());
    }
    std::vector<double> source_re, source_im;
};

void versus_lapack(benchmark::State &state, bool vectors, bool complex) {
    const int64_t n = state.range(0);
    const int threads = int(state.range(1));
    const std::vector<double> re = operand(n * n, 1), im = operand(n * n, 2);
    const blas_threads on(threads);
    ProgramHandle_t *h = load(vectors, complex, n, re, im);
    reference ref(vectors, complex, n, re, im);
    versus_baseline(state, h, [&] {
        ref.run();
        benchmark::DoNotOptimize(ref.wr.data());
        benchmark::DoNotOptimize(ref.zw.data());
    });
}

void eig_real(benchmark::State &state) { versus_lapack(state, false, false); }
void eigv_real(benchmark::State &state) { versus_lapack(state, true, false); }
void eig_complex(benchmark::State &state) { versus_lapack(state, false, true); }
void eigv_complex(benchmark::State &state) { versus_lapack(state, true, true); }

BENCHMARK(eig_real)
    ->Name("eig_real")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{100, 500, 1000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(eigv_real)
    ->Name("eigv_real")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{100, 300, 1000}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(eig_complex)
    ->Name("eig_complex")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{100, 300}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(eigv_complex)
    ->Name("eigv_complex")
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{100, 300}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
