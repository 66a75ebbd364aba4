// The stack trace of a failed run.
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec_internal.h"

namespace {

// The name of the global whose item offset is `item`, at most 32
// characters; the empty name when no global has it.
void file_name_of(workspace_state *ws, int32_t number, char buffer[SRCFILE_NAME_MAX]) {
    if (srcfile_name(ws->registry, number, buffer) != 0) buffer[0] = '\0';
    buffer[SRCFILE_NAME_MAX - 1] = '\0';
}

}  // namespace

void print_stack_trace(workspace_state *ws, exec_state *run) {
    if (ws == nullptr || run == nullptr) return;
    if (run->outfile.fill != 0 && run->outfile.handle != 0)
        output_file_write(ws, run, run->outfile.handle, "\n", 0, 1);
    // A call that has not reached its first statement has no position yet.
    const bool positions = !(run->call_depth > 0 && run->line == 1 && run->file == 1);
    const int32_t depth = run->call_depth < MAX_CALL_DEPTH ? run->call_depth : MAX_CALL_DEPTH;
    if (depth <= 0) return;

    char name[SYMBOL_NAME_MAX + 1];
    char file[SRCFILE_NAME_MAX];
    get_proc_name_of_item(ws, run->current_frame != nullptr ? run->current_frame->proc_item : -1, name);
    if (positions && run->line != 0) {
        file_name_of(ws, run->file, file);
        error_log(ws, "Currently active call: %.*s [%d] %s\n", SYMBOL_NAME_MAX, name, run->line, file);
    } else {
        error_log(ws, "Currently active call: %.*s\n", SYMBOL_NAME_MAX, name);
    }
    error_log(ws, "%s", "Stack trace:\n");

    for (int32_t level = depth; level >= 1; --level) {
        const call_frame *callee = level == depth ? run->current_frame : run->caller_frames[level + 1];
        get_proc_name_of_item(ws, callee != nullptr ? callee->proc_item : -1, name);
        const call_frame *caller = run->caller_frames[level];
        char line[SYMBOL_NAME_MAX + SRCFILE_NAME_MAX + 64];
        if (positions && caller != nullptr && caller->saved_line != 0) {
            file_name_of(ws, caller->saved_file, file);
            std::snprintf(line, sizeof line, "   %s called from %s, line %d\n", name, file, caller->saved_line);
        } else {
            std::snprintf(line, sizeof line, "   %s\n", name);
        }
        error_log(ws, "%s", line);
    }
}
