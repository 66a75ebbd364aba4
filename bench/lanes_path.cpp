// Prints the vector path the engine's own kernels take on this processor
// (and under MOXEL_LANES), for drivers such as bench/peers/peers.py that
// run whole programs and report beside them which path they measured.
#include <cstdio>

#include "kernel/linalg/lanes.h"

int main() {
    std::printf("%s\n", lanes_path());
    return 0;
}
