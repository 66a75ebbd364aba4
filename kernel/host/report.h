// Error reports of runs and compiles, the error log, and error-code values.
#pragma once

#include <cstdint>

#include "kernel/executer/matdesc.h"

struct workspace_state;
struct exec_state;
struct cpd;

// Appends a formatted text to the workspace's error-log file and passes it to
// the calling thread's error hook.
void error_log(workspace_state *ws, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t internal_executer_error(workspace_state *ws, int32_t n);
int32_t internal_compiler_error(workspace_state *ws, int32_t n);

// One run-time error report; at most three per counter. Returns -1.
int32_t report_runtime_error(exec_state *run, const char *file_name, int32_t number, const char *operand,
                             int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                             int32_t *counter);
// One compile-time error report. Returns 0.
int32_t report_compile_error(cpd *program, int32_t number, const char *operand, int32_t file_number,
                             int32_t line, const char *src_file, int32_t src_line, int32_t *counter,
                             int32_t brief);

// Writes the error-code value of `number` into `slot`.
void make_error_value(double *slot, uint32_t number);
// With the trap flag set, stores an error-code value in `result` and goes on;
// otherwise raises the error. Returns the new top or the raised status.
int32_t error_or_trap(exec_state *run, matdesc *stack, int32_t top, matdesc *result, int32_t trap_code,
                      int32_t number);
