// The FFT built-ins called as handlers on a borrowed matrix (their padding
// copy, transform and release included), against FFTW's out-of-place plans
// made with FFTW_ESTIMATE before the timing, on the same data, in the same
// run, both sides warmed up and each row repeated: complex 1-D of 2^10 ..
// 2^20 (fft) and of 3*5*7*2^k, 3^10, 7*2^12 and 1000 (fftn), real 1-D of
// 2^20 (rfftp, the half spectrum FFTW's r2c gives), and 1024 x 1024
// complex (fft) and real (rfftp). FFTW serves as the baseline of this
// benchmark only. One more row prices the kept twiddle tables: fftn with
// every table built afresh against fftn with its tables kept.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/handler_run.h"
#include "kernel/builtins/builtins.h"
#include "kernel/fft/fft.h"
#include "kernel/platform/platform.h"

namespace {

// rows x cols values, real parts then imaginary parts.
const std::vector<double> &data(int64_t count) {
    static std::vector<double> values;
    if (int64_t(values.size()) < 2 * count) {
        std::mt19937_64 gen(1);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        values.resize(size_t(2 * count));
        for (double &v : values)
            v = u(gen);
    }
    return values;
}

enum Kind { COMPLEX_1D, REAL_1D, COMPLEX_2D, REAL_2D };

// FFTW's out-of-place plan of the kind, made before the timing, with its
// input filled from the same data.
class fftw_side {
public:
    fftw_side(Kind kind, int64_t rows, int64_t cols) {
        const int64_t n = rows * cols;
        const std::vector<double> &d = data(n);
        const bool complex = kind == COMPLEX_1D || kind == COMPLEX_2D;
        in_ = fftw_alloc_real(size_t(complex ? 2 * n : n));
        out_ = fftw_alloc_complex(size_t(n));
        auto *cin = reinterpret_cast<fftw_complex *>(in_);
        switch (kind) {
        case COMPLEX_1D: plan_ = fftw_plan_dft_1d(int(n), cin, out_, FFTW_FORWARD, FFTW_ESTIMATE); break;
        case REAL_1D: plan_ = fftw_plan_dft_r2c_1d(int(n), in_, out_, FFTW_ESTIMATE); break;
        case COMPLEX_2D:
            plan_ = fftw_plan_dft_2d(int(rows), int(cols), cin, out_, FFTW_FORWARD, FFTW_ESTIMATE);
            break;
        case REAL_2D: plan_ = fftw_plan_dft_r2c_2d(int(rows), int(cols), in_, out_, FFTW_ESTIMATE); break;
        }
        if (complex)
            for (int64_t k = 0; k < n; ++k)
                cin[k][0] = d[size_t(k)], cin[k][1] = d[size_t(n + k)];
        else
            std::memcpy(in_, d.data(), size_t(n) * sizeof(double));
    }
    ~fftw_side() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }
    fftw_side(const fftw_side &) = delete;
    fftw_side &operator=(const fftw_side &) = delete;
    void operator()() {
        fftw_execute(plan_);
        benchmark::DoNotOptimize(out_);
    }

private:
    double *in_ = nullptr;
    fftw_complex *out_ = nullptr;
    fftw_plan plan_ = nullptr;
};

// Untimed runs of each side before the timed ones: the first call of either
// builds tables and touches fresh memory.
constexpr int WARM_RUNS = 3;

// The built-in against FFTW in the same run, alternating, both warmed up;
// the benchmark's time is the built-in's, the counter over_fftw its time
// over FFTW's.
void versus_fftw(benchmark::State &state, stack_handler h, Kind kind, int64_t rows, int64_t cols) {
    const int64_t n = rows * cols;
    const bool complex = kind == COMPLEX_1D || kind == COMPLEX_2D;
    const std::vector<double> d(data(n).begin(), data(n).begin() + (complex ? 2 * n : n));
    bench_support::handler_call call(h, d.data(), uint64_t(d.size()), rows, cols, complex);
    fftw_side fftw(kind, rows, cols);
    double mine = 0.0, theirs = 0.0;
    bench_support::paired_calls(state, [&] { return call(); }, [&] { fftw(); }, mine, theirs, WARM_RUNS);
    state.counters["over_fftw"] = theirs > 0.0 ? mine / theirs : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// What keeping the twiddle tables pays: the built-in with every table
// built afresh (as before they were kept) against the same built-in with
// its tables kept; the counter rebuilt_over_kept is the first's time over
// the second's.
void rebuilt_tables(benchmark::State &state, stack_handler h, int64_t n) {
    const std::vector<double> d(data(n).begin(), data(n).begin() + 2 * n);
    bench_support::handler_call call(h, d.data(), uint64_t(d.size()), 1, n, true);
    double rebuilt = 0.0, kept = 0.0;
    bench_support::paired_calls(
        state,
        [&] {
            fft_drop_tables();
            return call();
        },
        [&] { call(); }, rebuilt, kept, WARM_RUNS);
    state.counters["rebuilt_over_kept"] = kept > 0.0 ? rebuilt / kept : 0.0;
}

void BM_fft_1d(benchmark::State &s) { versus_fftw(s, intr_fft, COMPLEX_1D, 1, s.range(0)); }
void BM_fftn_1d(benchmark::State &s) { versus_fftw(s, intr_fftn, COMPLEX_1D, 1, s.range(0)); }
void BM_rfftp_1d(benchmark::State &s) { versus_fftw(s, intr_rfftp, REAL_1D, 1, s.range(0)); }
void BM_fft_2d(benchmark::State &s) { versus_fftw(s, intr_fft, COMPLEX_2D, s.range(0), s.range(0)); }
void BM_rfftp_2d(benchmark::State &s) { versus_fftw(s, intr_rfftp, REAL_2D, s.range(0), s.range(0)); }

void BM_fftn_1d_rebuilt_tables(benchmark::State &s) { rebuilt_tables(s, intr_fftn, s.range(0)); }

void powers(benchmark::internal::Benchmark *b) {
    for (int64_t e = 10; e <= 20; e += 2)
        b->Arg(int64_t(1) << e);
}
void mixed(benchmark::internal::Benchmark *b) {
    for (int64_t e : {4, 8, 12})
        b->Arg(105 * (int64_t(1) << e));
}
// 3^10 and 7 2^12 as well: prime powers other than 2, and the factor 7.
void other_factors(benchmark::internal::Benchmark *b) {
    b->Arg(59049)->Arg(7 * 4096)->Arg(1000);
}

// Each row repeated: the figures are the medians.
constexpr int REPEATS = 5;

}  // namespace

BENCHMARK(BM_fft_1d)->Apply(powers)->UseManualTime()->Repetitions(REPEATS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftn_1d)
    ->Apply(mixed)
    ->Apply(other_factors)
    ->UseManualTime()
    ->Repetitions(REPEATS)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftn_1d_rebuilt_tables)
    ->Arg(1024)
    ->Apply(other_factors)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Repetitions(REPEATS)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rfftp_1d)->Arg(1 << 20)->UseManualTime()->Repetitions(REPEATS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fft_2d)->Arg(1024)->UseManualTime()->Repetitions(REPEATS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rfftp_2d)->Arg(1024)->UseManualTime()->Repetitions(REPEATS)->Unit(benchmark::kMicrosecond);
