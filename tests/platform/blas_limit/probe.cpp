// Fits the BLAS thread count from the preinit array, as the front ends do
// (running itself again with OPENBLAS_NUM_THREADS set under a limit), then
// multiplies two matrices on OpenBLAS's threads and ends. Under an
// address-space limit without the fit, on a machine of many processors,
// its threads wait for memory for ever and the program never ends.
// Arguments: "fitted" (under a limit: OpenBLAS's threads are no more than
// the limit holds, and a count in OPENBLAS_NUM_THREADS is the one it
// uses), "given N" (the user's N stands), "unlimited" (no count is set,
// OpenBLAS takes the processors).
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/platform/platform.h"

namespace {

// The address space the limit left as this process started.
uint64_t room_at_start = 0;

void fit_before_load(int, char **argv, char **envp) {
    plat_address_space_room(&room_at_start);
    plat_fit_blas_threads(argv, envp, 0);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const fit_entry)(int, char **, char **) = fit_before_load;

}  // namespace

extern "C" int openblas_get_num_threads(void);

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    const int cores = platform_calls.cpu_count();
    const int blas = openblas_get_num_threads();
    const char *set = std::getenv("OPENBLAS_NUM_THREADS");
    std::printf("processors %d, OPENBLAS_NUM_THREADS %s, OpenBLAS threads %d\n", cores, set ? set : "(none)", blas);

    // C = A B with A(i, k) = i + k and B(k, j) = 1: C(i, j) = n i + n (n - 1) / 2,
    // large enough that OpenBLAS splits it over its threads.
    const int n = 600;
    std::vector<double> a(size_t(n) * n), b(size_t(n) * n, 1.0), c(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) a[size_t(i) * n + k] = i + k;
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
    for (int i = 0; i < n; i += 97) {
        const double expected = double(n) * i + double(n) * (n - 1) / 2;
        if (c[size_t(i) * n + i] != expected) {
            std::printf("C(%d, %d) = %.17g, not %.17g\n", i, i, c[size_t(i) * n + i], expected);
            return 1;
        }
    }

    bool ok = false;
    if (std::strcmp(mode, "fitted") == 0) {
        const uint64_t limit = platform_calls.address_space_limit();
        const int fitted = plat_blas_threads_within(limit, limit - room_at_start, cores);
        const int given = set != nullptr ? std::atoi(set) : 0;
        std::printf("the limit holds %d\n", fitted);
        ok = blas <= fitted && (given < 1 || blas == (given < cores ? given : cores));
    }
    else if (std::strcmp(mode, "given") == 0 && argc > 2)
        ok = set != nullptr && std::strcmp(set, argv[2]) == 0 && blas == std::atoi(argv[2]);
    else if (std::strcmp(mode, "unlimited") == 0)
        ok = set == nullptr;
    std::printf("%s\n", ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}
