// The output-file writer that stack traces use to end a half-written line.
#pragma once

#include <cstdint>

struct workspace_state;
struct exec_state;

// Appends text (length bytes) to the run's output file through its pending
// line; keep_together nonzero keeps one field on one line. 1, or 0 on a
// short write.
int32_t output_file_write(workspace_state *ws, exec_state *run, int32_t handle, const char *text,
                          int32_t keep_together, int32_t length);
