// Programs of a workspace: program handles, loading compiled programs,
// compiling source, translating data loops, and running a program on a
// fresh operand stack. The embedding interface takes the handles' locks
// around these; the run statement, which runs inside a locked run, calls
// them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"

// A new program of the workspace, registered; null when memory runs out.
ProgramHandle_t *program_new(WorkspaceHandle_t *owner);
// Frees a program the caller holds (write lock taken, or never shared).
void program_destroy(ProgramHandle_t *handle, bool locked);

// A compiled program file loaded into a new program; null with the last
// error set. Without lock the caller already holds the workspace for writing.
ProgramHandle_t *program_load_file(WorkspaceHandle_t *ws, const char *path, bool lock);
// The same from a whole program file held in memory, length bytes.
ProgramHandle_t *program_load_image(WorkspaceHandle_t *ws, const void *image, size_t length);

// A new program compiled from source (mode 1 text, 2 file, 3 expression);
// null with the last error set (511, also for a null source; 530, 6, 30,
// 495). With lock the
// workspace lock is taken, and globals left without a value by a failed
// compile may be removed (autoload-and-autodelete mode); without it the
// caller holds the lock and a run still uses the globals. A source name
// stands in for the file's own name in the program (a translated file).
ProgramHandle_t *program_compile(WorkspaceHandle_t *ws, int mode, const char *source, int readonly_compile,
                                 int readonly_run, bool lock, const char *source_name);

// Takes the values a normally ended run leaves on its stack, before they are
// released; it may take blocks over by clearing their records.
using run_results_sink = int32_t (*)(void *context, matdesc *values, int32_t count);
// One run on a fresh operand stack (the caller holds the locks): a run
// outcome, RUN_OUT_OF_MEMORY also when there is no memory for the stack.
int32_t program_execute(ProgramHandle_t *handle, run_results_sink sink, void *context);

// Translates a source file with data loops into target, sending one line
// per error record to the error hook: 0, or the error count.
int translate_source_file(const char *target, const char *source);

// Statements of program management: run (inline operand: i32 nested flag),
// lib, compile and saveall.
int32_t stmt_run(run_ctx &ctx, int32_t top);
int32_t stmt_lib(run_ctx &ctx, int32_t top);
int32_t stmt_compile(run_ctx &ctx, int32_t top);
int32_t stmt_saveall(run_ctx &ctx, int32_t top);
