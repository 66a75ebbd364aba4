// Entry point of the terminal program. The BLAS thread count is fitted to
// an address-space limit before OpenBLAS starts its threads.
#include "moxel.h"
#include "terminal.h"

MOXEL_FIT_BLAS_THREADS_BEFORE_LOAD

int main(int argc, char **argv) { return terminal_main(argc, argv); }
