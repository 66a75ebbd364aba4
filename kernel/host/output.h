// The text output layer: screen channel (the output hook), output file,
// printer and logs.
#pragma once

#include <cstdint>

struct workspace_state;
struct exec_state;

// Passes text to the calling thread's output hook, whatever the screen flag.
int32_t output_text(const char *text);
// Passes text to the calling thread's error hook.
int32_t output_error_text(const char *text);
// Formatted program output to the screen (when on) and the output file.
void outf(workspace_state *ws, exec_state *run, const char *format, ...) __attribute__((format(printf, 3, 4)));
