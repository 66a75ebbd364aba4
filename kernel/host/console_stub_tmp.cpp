// Stand-in for the executer's error exit until the executer core lands.
// Weak, so the real definition replaces it.
#include "kernel/executer/exec.h"

__attribute__((weak)) int32_t raise_runtime_error(matdesc *, int32_t, int32_t number) {
    return number == 0 ? -1 : -number;
}
