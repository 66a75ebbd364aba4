// Stand-ins for functions of the executer and the output layer that are
// written elsewhere. Weak, so the real definitions replace them.
#include <cstdarg>
#include <cstdio>

#include "kernel/executer/exec.h"
#include "kernel/host/errors.h"
#include "kernel/host/host.h"
#include "kernel/host/output.h"
#include "kernel/host/report.h"

// Tests point this at a run of their own; unset, a run ends at once.
int32_t (*api_run_program_hook)(ProgramHandle_t *, matdesc *, int32_t *) = nullptr;

__attribute__((weak)) int32_t run_program(ProgramHandle_t *handle, matdesc *stack, int32_t *top) {
    if (api_run_program_hook != nullptr) return api_run_program_hook(handle, stack, top);
    return 0;
}
