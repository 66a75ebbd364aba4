// eigh, eighv, svds and svdusv on the own kernels, each run as a
// builder-made program ("c = eigh(a)", "{c, d} = eighv(a)", ...) and timed
// against LAPACKE on the same data in the same run, OpenBLAS on one thread.
// The counter vs_lapack is LAPACK's time over the subject's (1 = as fast;
// 0.2 = within 5x): real eigh and eighv against dsyevr, complex ones
// against zheevr; svds and svdusv against dgesvd and, in rows of their own,
// dgesdd (values only, or all vectors); svdcusv of a 2n x n matrix against
// dgesdd with the n leading left vectors; complex svds and svdusv against
// zgesdd.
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

// The chosen value steers the whole run: load picks the opcode and the number of assignment
// targets from it, versus_lapack shapes the operand (symmetric, Hermitian or tall), and
// reference::run selects the LAPACK driver and its job letters. A new enumerator therefore has to
// be handled in each of these places.
enum class subject { eigh, eighv, svds, svdusv, svdcusv };
// The LAPACK driver an SVD is timed against.
enum class peer { gesvd, gesdd };

// Gives the number of values left by the built-in. load uses it both to push that many targets and
// to choose between plain and multiple assignment, so a wrong count would unbalance the built
// program.
int results_of(subject what) { return what == subject::eigh || what == subject::svds ? 1 : what == subject::eighv ? 2 : 3; }

// svdcusv is served by the default branch, so an enumerator added without a case of its own would
// silently run that opcode.
int opcode_of(subject what) {
    switch (what) {
    case subject::eigh: return OPC_intr_eigh;
    case subject::eighv: return OPC_intr_eighv;
    case subject::svds: return OPC_intr_svds;
    case subject::svdusv: return OPC_intr_svdusv;
    default: return OPC_intr_svdcusv;
    }
}

// The program on the global a (rows x cols, complex when im is given).
ProgramHandle_t *load(subject what, int64_t rows, int64_t cols, const std::vector<double> &re,
                      const std::vector<double> *im) {
    mxb::Program p;
    const int64_t ga = p.scalar("a", 0), gc = p.scalar("c", 0), gd = p.scalar("d", 0), ge = p.scalar("e", 0);
    mxb::Code &c = p.main();
    const int results = results_of(what);
    // The targets go in before the operand, in the order of the left-hand side: c, then d, then e.
    c.target_global(gc);
    if (results >= 2)
        c.target_global(gd);
    if (results == 3)
        c.target_global(ge);
    c.push_global(ga);
    c.op(opcode_of(what));
    if (results >= 2) {
        // The multiple assignment is followed by one word holding the number of targets, 2 for
        // eighv and 3 for the SVDs with vectors; the plain "=" takes no such word.
        c.op(OPC_op_multi_assign);
        c.word(results);
    } else {
        c.op("=");
    }
    c.end_of_code();
    // A complex operand is one block with all real parts first and all imaginary parts after them:
    // for n = 200, 40000 reals and then 40000 imaginaries. LAPACK wants the pairs interleaved,
    // which reference::run does for itself.
    std::vector<double> block(re);
    if (im != nullptr)
        block.insert(block.end(), im->begin(), im->end());
    Matrix_t *m = im != nullptr ? MOXEL_MakeComplexMatrixRef(uint64_t(rows), uint64_t(cols), block.data())
                                : MOXEL_MakeMatrixRef(uint64_t(rows), uint64_t(cols), block.data());
    return load_with_globals(p, {{"a", m}});
}

// The LAPACK reference on a copy of the same data (rows x n).
struct reference {
    subject what;
    peer by;
    int n, rows;
    bool complex;
    // work holds the right vectors and, for dgesvd, the superdiagonal scratch in its first n
    // entries. Square SVDs put the right vectors at offset n, the tall one at rows * n. With n =
    // 200 and rows = 400 that is offset 80000 plus 40000 entries, inside the 120200 allocated.
    std::vector<double> a, w, z, work;
    // Used by complex runs only and sized n x n, so complex may be combined only with the square
    // subjects.
    std::vector<std::complex<double>> za, zz, zvt;
    std::vector<lapack_int> isuppz;

    void run(const std::vector<double> &re, const std::vector<double> *im) {
        lapack_int found = 0;
        const bool vectors = what == subject::eighv || what == subject::svdusv || what == subject::svdcusv;
        // Interleaves the separate real and imaginary arrays anew on each call, because the
        // drivers overwrite their input. This branch does not look at by: a complex SVD goes to
        // zgesdd whichever peer was asked for.
        if (complex) {
            for (size_t k = 0; k < re.size(); ++k)
                za[k] = {re[k], (*im)[k]};
            auto *a_ = reinterpret_cast<lapack_complex_double *>(za.data());
            if (what == subject::eigh || what == subject::eighv)
                LAPACKE_zheevr(LAPACK_ROW_MAJOR, vectors ? 'V' : 'N', 'A', 'L', n, a_, n, 0.0, 0.0, 0, 0, 1e-15,
                               &found, w.data(), reinterpret_cast<lapack_complex_double *>(zz.data()), n,
                               isuppz.data());
            else
                LAPACKE_zgesdd(LAPACK_ROW_MAJOR, vectors ? 'A' : 'N', n, n, a_, n, w.data(),
                               reinterpret_cast<lapack_complex_double *>(zz.data()), n,
                               reinterpret_cast<lapack_complex_double *>(zvt.data()), n);
            return;
        }
        // The drivers destroy a, so each call must start from a fresh copy; without it the second
        // call would factor the leftovers of the first.
        std::memcpy(a.data(), re.data(), re.size() * sizeof(double));
        // Range 'A' asks for all eigenvalues, so the four zero bounds are ignored, and 'L' makes
        // the driver read only the lower triangle.
        if (what == subject::eigh || what == subject::eighv)
            LAPACKE_dsyevr(LAPACK_ROW_MAJOR, vectors ? 'V' : 'N', 'A', 'L', n, a.data(), n, 0.0, 0.0, 0, 0, 1e-15,
                           &found, w.data(), z.data(), n, isuppz.data());
        else if (what == subject::svdcusv)
            LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'S', rows, n, a.data(), n, w.data(), z.data(), n,
                           work.data() + size_t(rows) * size_t(n), n);
        else if (by == peer::gesdd)
            LAPACKE_dgesdd(LAPACK_ROW_MAJOR, vectors ? 'A' : 'N', n, n, a.data(), n, w.data(), z.data(), n,
                           work.data() + size_t(n), n);
        else
            LAPACKE_dgesvd(LAPACK_ROW_MAJOR, vectors ? 'A' : 'N', vectors ? 'A' : 'N', n, n, a.data(), n, w.data(),
                           z.data(), n, work.data() + size_t(n), n, work.data());
    }
};

void versus_lapack(benchmark::State &state, subject what, bool complex, peer by = peer::gesvd) {
    // Only svdcusv gets a tall operand: n = 500 means a 1000 x 500 matrix.
    const int64_t n = state.range(0), rows = what == subject::svdcusv ? 2 * n : n;
    std::vector<double> re = operand(rows * n, 1), im;
    // Mirrors the lower triangle into the upper one, so that the operand is symmetric. With n = 3,
    // i = 2 and j = 0, entry 6 is copied to entry 2.
    if (what == subject::eigh || what == subject::eighv)
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j)
                re[size_t(j * n + i)] = re[size_t(i * n + j)];
    if (complex) {
        im = operand(rows * n, 2);
        // The imaginary part of a Hermitian matrix is antisymmetric: the diagonal becomes zero and
        // the upper triangle the negated lower one, so entry 2 becomes minus entry 6 for n = 3.
        // Together with the mirrored real part this makes the operand equal to its conjugate
        // transpose.
        if (what == subject::eigh || what == subject::eighv)
            for (int64_t i = 0; i < n; ++i) {
                im[size_t(i * n + i)] = 0.0;
                for (int64_t j = 0; j < i; ++j)
                    im[size_t(j * n + i)] = -im[size_t(i * n + j)];
            }
    }
    const blas_threads on(1);
    ProgramHandle_t *h = load(what, rows, n, re, complex ? &im : nullptr);
    const size_t nn = size_t(n) * size_t(n), rn = size_t(rows) * size_t(n);
    // Positional initialisation, so the order must follow the fields of reference. The buffers are
    // sized here once, and run allocates none of them itself; z has room for the rows x n left
    // vectors of the tall case.
    reference ref{what, by, int(n), int(rows), complex, std::vector<double>(rn), std::vector<double>(size_t(n)),
                  std::vector<double>(rn), std::vector<double>(rn + nn + size_t(n)), {}, {}, {},
                  std::vector<lapack_int>(2 * size_t(n))};
    if (complex) {
        ref.za.resize(nn);
        ref.zz.resize(nn);
        ref.zvt.resize(nn);
    }
    // The lambda refers to ref, re and im by reference, so they must outlive this call. Handing w
    // to DoNotOptimize keeps the LAPACK results observable.
    versus_baseline(state, h, [&] {
        ref.run(re, complex ? &im : nullptr);
        benchmark::DoNotOptimize(ref.w.data());
    });
}

void eigh(benchmark::State &state) { versus_lapack(state, subject::eigh, false); }
void eighv(benchmark::State &state) { versus_lapack(state, subject::eighv, false); }
void eigh_complex(benchmark::State &state) { versus_lapack(state, subject::eigh, true); }
void eighv_complex(benchmark::State &state) { versus_lapack(state, subject::eighv, true); }
// Leaves the peer at its default, dgesvd; the _gesdd variants below run the same program against
// the other driver.
void svds(benchmark::State &state) { versus_lapack(state, subject::svds, false); }
void svdusv(benchmark::State &state) { versus_lapack(state, subject::svdusv, false); }
void svds_gesdd(benchmark::State &state) { versus_lapack(state, subject::svds, false, peer::gesdd); }
void svdusv_gesdd(benchmark::State &state) { versus_lapack(state, subject::svdusv, false, peer::gesdd); }
void svdcusv_tall_gesdd(benchmark::State &state) { versus_lapack(state, subject::svdcusv, false, peer::gesdd); }
void svds_complex(benchmark::State &state) { versus_lapack(state, subject::svds, true, peer::gesdd); }
void svdusv_complex(benchmark::State &state) { versus_lapack(state, subject::svdusv, true, peer::gesdd); }

// With UseManualTime the reported time is the one set by the benchmark body, not the library's own
// clock around the loop, which would also take in the LAPACK calls.
BENCHMARK(eigh)->ArgName("n")->Arg(100)->Arg(210)->Arg(430)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(eighv)->ArgName("n")->Arg(100)->Arg(210)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(eigh_complex)->ArgName("n")->Arg(200)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(eighv_complex)->ArgName("n")->Arg(200)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svds)->ArgName("n")->Arg(200)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svdusv)->ArgName("n")->Arg(200)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svds_gesdd)->ArgName("n")->Arg(200)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svdusv_gesdd)->ArgName("n")->Arg(200)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svdcusv_tall_gesdd)->ArgName("n")->Arg(200)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svds_complex)->ArgName("n")->Arg(200)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svdusv_complex)->ArgName("n")->Arg(200)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
