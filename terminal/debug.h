// The terminal's console debugger, its variable viewer and the symbol
// browser.
#pragma once

#include <cstddef>

#include "moxel.h"
#include "uidebug.h"

// "debug NAME": the whole invocation.
void debug_program(const char *file);
// "browse [PATTERN]".
void browse_symbols(const char *pattern, ProgramHandle_t *program);

// Shows each blank-separated name of `text`; locals of the debugged
// procedure come before globals.
void view_variables(uidebug_session *session, const char *text, bool character_mode);

int wildcard_match(const char *pattern, const char *name);
// 0 with the path along the source path (or made absolute) in `path`.
int resolve_file(char *path, const char *name);
void launch_editor(const char *editor, const char *path, int line);
