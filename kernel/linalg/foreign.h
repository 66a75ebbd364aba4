// The engine's one door to the platform's BLAS and LAPACK: BLAS through
// CBLAS and LAPACK through LAPACKE's _work functions, both column-major with
// 32-bit integers. No other file of the engine includes these headers; calls
// go through the recipe of bridge.h.
#pragma once

#include <complex>
#include <cstdint>

// LAPACKE's complex arguments as std::complex<double>: interleaved pairs.
#define LAPACK_COMPLEX_CPP
#include <cblas.h>
#include <lapacke.h>

// The engine's sizes reach the libraries as these; bridge.h checks the range.
using blas_int = blasint;
static_assert(sizeof(blas_int) == 4, "BLAS must take 32-bit integers");
static_assert(sizeof(lapack_int) == 4, "LAPACK must take 32-bit integers");
static_assert(sizeof(std::complex<double>) == 2 * sizeof(double), "complex pairs are two doubles");
