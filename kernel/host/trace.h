// Stack traces, break messages and the stop poll of runs.
#pragma once

#include <cstdint>

struct workspace_state;
struct exec_state;

// Writes the stack trace of a run through the error log.
void print_stack_trace(workspace_state *ws, exec_state *run);
// "\n<Break in line %d>\n" (or "\n<Break>\n") through the output layer.
void print_break_message(exec_state *run);
// -1 when a stop request is pending for the calling thread, else 0.
int32_t check_stop();
