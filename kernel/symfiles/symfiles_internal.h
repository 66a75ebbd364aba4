// What the symbol-file statements, the text readers and the directory
// listings share: their handlers and the small text helpers of the number
// readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/symfiles/symfiles.h"

// Handlers (format in kernel/executer/exec.h).
int32_t stmt_save(run_ctx &ctx, int32_t top);
int32_t intr_datasave(run_ctx &ctx, int32_t top);
int32_t stmt_load(run_ctx &ctx, int32_t top);
int32_t stmt_loadm(run_ctx &ctx, int32_t top);
int32_t stmt_loadarray(run_ctx &ctx, int32_t top);
int32_t stmt_loads(run_ctx &ctx, int32_t top);
int32_t stmt_loadp(run_ctx &ctx, int32_t top);
int32_t stmt_loadf(run_ctx &ctx, int32_t top);
int32_t stmt_loadk(run_ctx &ctx, int32_t top);
int32_t intr_dataload(run_ctx &ctx, int32_t top);
int32_t intr_asciiload(run_ctx &ctx, int32_t top);
int32_t intr_files(run_ctx &ctx, int32_t top);
int32_t intr_filesa(run_ctx &ctx, int32_t top);
int32_t intr_fileinfo(run_ctx &ctx, int32_t top);

// The six C white-space characters.
bool numtext_space(char c);
// Length of the longest prefix in decimal floating-point notation (with a
// leading '-' when sign), 0 when it holds no digit.
size_t decimal_prefix(const char *p, bool sign);
// The nearest double to the n characters at p (a NUL put behind them for
// the conversion, the byte then restored).
double convert_decimal(char *p, size_t n);

// A text read whole from a named file: 0 with a new block (NUL-terminated,
// freed with plat_free), or the error number (14, 302, 30).
int32_t read_text_file(workspace_state *ws, const run_place *run, const char *path, char **text);
// Makes the record the value of a text file of numbers: the fast reader,
// then the general parser. 0 or the error number (14, 302, 30).
int32_t load_text_numbers(workspace_state *ws, const run_place *run, matdesc *target, const char *path);

// The empty matrix as the engine keeps it: a 1 x 1 matrix with the empty
// flag whose element holds the empty pattern, a temporary. False when
// memory ran out.
bool make_empty_value(matdesc *value);
