// The fast Fourier transforms: a prime-factor engine for lengths
// 2^p 3^q 5^r and 7 times those (each factor transform in place and
// self-sorting, its root rotated by the prime-factor index map), the step
// that turns a half-length complex transform into that of real data, and
// the nine built-ins over them.
//
// The forward transform carries the factor 1/n, the inverse none, so a
// forward transform followed by an inverse one returns its input.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// ---- Lengths ------------------------------------------------------------------

// The smallest n' >= n of the form 2^p 3^q 5^r or 7 2^p 3^q 5^r; n <= 10
// is returned unchanged.
int64_t fft_next_length(int64_t n);
// n rounded up to even; when that exceeds 20, twice the smallest admissible
// length (as above) of at least its half.
int64_t fft_next_even_length(int64_t n);

// ---- The engine ------------------------------------------------------------------

// A block of nrows rows of n complex values in split storage: the real parts
// of all rows, row after row, then the imaginary parts in the same
// arrangement. A row occupies n slots in complex mode and n + 1 in real
// mode, where it holds the packed real row x(2k) + i x(2k+1) and, after a
// forward transform, the half spectrum X(0) .. X(n) of that row of length
// 2n (X(n) in the extra slot).
//
// The results: 0, or FFT_NO_TABLE when a twiddle table cannot be
// allocated (the data is then left partly transformed).
constexpr int FFT_NO_TABLE = 2;

// Transforms every row in place (in complex mode a block of one row or of
// rows of length 1 as one vector). n >= 1 must be admissible.
int fft_factor_passes(double *data, int64_t nrows, int64_t n, int forward, int real);

// The factor transforms of length L = 2, 3, 5, 7 (co-factor m = n / L) over
// every row.
int fft_radix2_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real);
int fft_radix3_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real);
int fft_radix5_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real);
int fft_radix7_pass(double *data, int64_t n, int64_t m, int64_t nrows, int forward, int real);

// The factor transforms of length L = P^e, e >= 2, with their twiddle table.
int fft_radix2_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real);
int fft_radix3_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real);
int fft_radix5_power_pass(double *data, int64_t n, int64_t m, int64_t L, int e, int64_t nrows, int forward,
                          int real);

// Real mode's combination step, per row: forward, from the transform of the
// packed row to the half spectrum of the real row; inverse, the other way
// (n the half length).
int fft_real_combine(double *data, int64_t nrows, int64_t n, int forward);

// The twiddle tables are kept between transforms (in one bounded cache for
// every thread); this frees those that no transform holds now.
void fft_drop_tables();

// ---- Built-ins --------------------------------------------------------------------

int32_t intr_fft(run_ctx &ctx, int32_t top);
int32_t intr_fftn(run_ctx &ctx, int32_t top);
int32_t intr_ffti(run_ctx &ctx, int32_t top);
int32_t intr_rfft(run_ctx &ctx, int32_t top);
int32_t intr_rfftn(run_ctx &ctx, int32_t top);
int32_t intr_rfftp(run_ctx &ctx, int32_t top);
int32_t intr_rfftnp(run_ctx &ctx, int32_t top);
int32_t intr_rffti(run_ctx &ctx, int32_t top);
int32_t intr_rfftip(run_ctx &ctx, int32_t top);
