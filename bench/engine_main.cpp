// The main of the benchmarks that run engine code: the engine's process
// set-up first, so that the heap is tuned as every front end has it; the
// report's context names the vector path the own kernels take.
#include <benchmark/benchmark.h>

#include "kernel/include/moxel.h"
#include "kernel/linalg/lanes.h"

int main(int argc, char **argv) {
    MOXEL_ProcessInit();
    benchmark::AddCustomContext("vector path", lanes_path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
