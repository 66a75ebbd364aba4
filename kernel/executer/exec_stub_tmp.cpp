// Weak stand-ins for functions of other subsystems that the executer calls;
// their real definitions replace them at link time.
#include <cstdarg>
#include <cstdio>

#include "kernel/executer/exec.h"
#include "kernel/host/host.h"
#include "kernel/host/output.h"
#include "kernel/host/report.h"
#include "kernel/host/trace.h"

// Plain fallbacks that turn errors, break notices and program text into host hook or log calls.
// Texts are built in fixed stack buffers, cut off when too long, and no function keeps state
// between calls. The two error functions return -1 whether or not a message went out, while an
// indexed assignment always goes to raise_runtime_error.
__attribute__((weak)) int32_t report_runtime_error(exec_state *, const char *, int32_t number, const char *,
                                                   int32_t, int32_t line, const char *, int32_t,
                                                   int32_t *counter) {
    // The counter rises on each report, printed or not: starting from 0, reports one to three are
    // printed and the fourth onward only return -1. A null counter sets no limit.
    if (counter != nullptr && (*counter)++ >= 3)
        return -1;
    char text[96];
    std::snprintf(text, sizeof text, "error M%04d at line %d\n", number, line);
    hook_error(text);
    return -1;
}

__attribute__((weak)) void print_stack_trace(workspace_state *, exec_state *) {}

__attribute__((weak)) void print_break_message(exec_state *run) {
    char text[48];
    if (run->line > 0)
        std::snprintf(text, sizeof text, "\n<Break in line %d>\n", run->line);
    else
        std::snprintf(text, sizeof text, "\n<Break>\n");
    hook_output(text);
}

__attribute__((weak)) int32_t output_text(const char *text) {
    hook_output(text);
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

__attribute__((weak)) int32_t internal_executer_error(workspace_state *, int32_t n) {
    log_error(n, "internal executer error");
    return -1;
}

__attribute__((weak)) int32_t assign_indexed(workspace_state *, exec_state *, int32_t, matdesc *stack,
                                             const call_frame *, matdesc *, matdesc *, matdesc *, int32_t top) {
    return raise_runtime_error(stack, top, 181);
}
