// Cross-file internals of the error reports and the output layer.
#pragma once

#include <cstdint>

#include "kernel/executer/matdesc.h"

struct workspace_state;
struct exec_state;

// report_runtime_error for a workspace given directly.
int32_t report_runtime_error_ws(workspace_state *ws, const char *file_name, int32_t number, const char *operand,
                                int32_t file_number, int32_t line, const char *src_file, int32_t src_line,
                                int32_t *counter);
// A report at the run's current position and with its counter; without a
// run, at line 0 with the process-wide counter. Returns -1.
int32_t report_run_error(workspace_state *ws, exec_state *run, int32_t number, const char *operand);

// Frees the block a temporary owns (structures and sparse matrices whole);
// other records are left alone. The data pointer is cleared.
void release_temporary(matdesc *value);
// Makes the record a scalar held in the record.
void make_stack_scalar(matdesc *value, double x);
