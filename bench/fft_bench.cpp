// The FFT built-ins called as handlers on a borrowed matrix (their padding
// copy, transform and release included), against FFTW's out-of-place plans
// made with FFTW_ESTIMATE before the timing, on the same data: complex 1-D
// of 2^10 .. 2^20 (fft) and of 3*5*7*2^k (fftn), real 1-D of 2^20 (rfftp,
// the half spectrum FFTW's r2c gives), and 1024 x 1024 complex (fft) and
// real (rfftp). FFTW serves as the baseline of this benchmark only.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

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

void handler(benchmark::State &state, stack_handler h, int64_t rows, int64_t cols, bool complex) {
    const int64_t n = rows * cols;
    std::vector<double> d(data(n).begin(), data(n).begin() + (complex ? 2 * n : n));
    bench_support::handler_runs(state, h, d.data(), uint64_t(d.size()), rows, cols, complex);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

enum Kind { COMPLEX_1D, REAL_1D, COMPLEX_2D, REAL_2D };

void fftw(benchmark::State &state, Kind kind, int64_t rows, int64_t cols) {
    const int64_t n = rows * cols;
    const std::vector<double> &d = data(n);
    const bool complex = kind == COMPLEX_1D || kind == COMPLEX_2D;
    double *in = fftw_alloc_real(size_t(complex ? 2 * n : n));
    fftw_complex *out = fftw_alloc_complex(size_t(n));
    fftw_plan plan = nullptr;
    auto *cin = reinterpret_cast<fftw_complex *>(in);
    switch (kind) {
    case COMPLEX_1D: plan = fftw_plan_dft_1d(int(n), cin, out, FFTW_FORWARD, FFTW_ESTIMATE); break;
    case REAL_1D: plan = fftw_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE); break;
    case COMPLEX_2D: plan = fftw_plan_dft_2d(int(rows), int(cols), cin, out, FFTW_FORWARD, FFTW_ESTIMATE); break;
    case REAL_2D: plan = fftw_plan_dft_r2c_2d(int(rows), int(cols), in, out, FFTW_ESTIMATE); break;
    }
    if (complex)
        for (int64_t k = 0; k < n; ++k)
            cin[k][0] = d[size_t(k)], cin[k][1] = d[size_t(n + k)];
    else
        std::memcpy(in, d.data(), size_t(n) * sizeof(double));
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_fft_1d(benchmark::State &s) { handler(s, intr_fft, 1, s.range(0), true); }
void BM_fftw_1d(benchmark::State &s) { fftw(s, COMPLEX_1D, 1, s.range(0)); }
void BM_fftn_1d(benchmark::State &s) { handler(s, intr_fftn, 1, s.range(0), true); }
void BM_rfftp_1d(benchmark::State &s) { handler(s, intr_rfftp, 1, s.range(0), false); }
void BM_fftw_r2c_1d(benchmark::State &s) { fftw(s, REAL_1D, 1, s.range(0)); }
void BM_fft_2d(benchmark::State &s) { handler(s, intr_fft, s.range(0), s.range(0), true); }
void BM_fftw_2d(benchmark::State &s) { fftw(s, COMPLEX_2D, s.range(0), s.range(0)); }
void BM_rfftp_2d(benchmark::State &s) { handler(s, intr_rfftp, s.range(0), s.range(0), false); }
void BM_fftw_r2c_2d(benchmark::State &s) { fftw(s, REAL_2D, s.range(0), s.range(0)); }

void powers(benchmark::internal::Benchmark *b) {
    for (int64_t e = 10; e <= 20; e += 2)
        b->Arg(int64_t(1) << e);
}
void mixed(benchmark::internal::Benchmark *b) {
    for (int64_t e : {4, 8, 12})
        b->Arg(105 * (int64_t(1) << e));
}

}  // namespace

BENCHMARK(BM_fft_1d)->Apply(powers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftw_1d)->Apply(powers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftn_1d)->Apply(mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftw_1d)->Apply(mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rfftp_1d)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftw_r2c_1d)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fft_2d)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftw_2d)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rfftp_2d)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fftw_r2c_2d)->Arg(1024)->Unit(benchmark::kMicrosecond);
