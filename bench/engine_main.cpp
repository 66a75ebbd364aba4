// The main of the benchmarks that run engine code: the engine's process
// set-up first, so that the heap is tuned as every front end has it.
#include <benchmark/benchmark.h>

#include "kernel/include/moxel.h"

int main(int argc, char **argv) {
    MOXEL_ProcessInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
