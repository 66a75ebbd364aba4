// The debugger session's record, shared by the files that implement the
// debugger support.
#pragma once

#include "kernel/api/api_internal.h"
#include "kernel/include/uidebug.h"

struct line_breakpoint {
    int32_t file;        // source-file registry number
    int32_t line;        // 0 matches every line of the file
    int32_t stop_count;  // at least 1
    int32_t matches;
};

struct proc_breakpoint {
    char *name;
    int64_t item;
    int32_t stop_count;  // at least 1
    int32_t calls;
};

struct uidebug_session {
    WorkspaceHandle_t *workspace;
    library_tree tree;
    // The debugged run: its context as the dispatch loop keeps it between
    // steps (state, null outside a run; code block; cursor at the next
    // opcode) over the session's stack.
    ProgramHandle_t *program;
    run_ctx run;
    matdesc *stack;
    int32_t stack_size;   // entries
    int32_t top;
    int32_t line_count, line_capacity;
    line_breakpoint *lines;
    int32_t proc_count, proc_capacity;
    proc_breakpoint *procs;
    int32_t lines_executed;
    int32_t stop_line;
    call_frame *stop_frame;
    int32_t stop_file;
    int32_t saved_line_numbers;
    int32_t active;
    int32_t run_over;  // the loop has ended the run: nothing more to step
    int32_t turns;
};
