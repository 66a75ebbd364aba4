// Stand-ins for functions of the executer and the output layer that are
// written elsewhere. Weak, so the real definitions replace them.
#include <cstdarg>
#include <cstdio>

#include "kernel/executer/exec.h"
#include "kernel/host/errors.h"
#include "kernel/host/host.h"
#include "kernel/host/output.h"
#include "kernel/host/report.h"
#include "kernel/host/trace_internal.h"

// Tests point this at a run of their own; unset, a run ends at once.
int32_t (*api_run_program_hook)(ProgramHandle_t *, matdesc *, int32_t *) = nullptr;

__attribute__((weak)) int32_t run_program(ProgramHandle_t *handle, matdesc *stack, int32_t *top) {
    if (api_run_program_hook != nullptr) return api_run_program_hook(handle, stack, top);
    return 0;
}

__attribute__((weak)) void error_log(workspace_state *, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hook_error(text);
}

__attribute__((weak)) int32_t output_text(const char *text) {
    hook_output(text);
    return 0;
}

__attribute__((weak)) int32_t output_file_write(workspace_state *, exec_state *, int32_t, const char *, int32_t,
                                                int32_t) {
    return 1;
}

__attribute__((weak)) int32_t report_runtime_error(exec_state *run, const char *, int32_t number, const char *,
                                                   int32_t, int32_t line, const char *, int32_t, int32_t *counter) {
    if (number == 0 || ++*counter > 3) return -1;
    error_log(run->ws_state, "%s", "\n");
    error_log(run->ws_state, "(%d) : error M%04d : %.80s\n", line, number, error_text(number));
    return -1;
}
