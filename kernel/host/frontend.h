// What a front-end program and the engine supply each other beyond the
// embedding interface: the five functions the engine calls by link-time name
// (graph viewer, screen clearing, cursor type, extra text windows), and the
// engine services a front end's start-up and command loop use.
#pragma once

#include "kernel/host/moxel.h"

// Each front-end program defines these; the engine carries weak defaults
// (no viewer, nothing to clear, cursor and window requests refused with 0),
// so that it links into programs that have no front end.
int show_graphic_file(const char *file, const char *viewer);  // 0 shown, 1 not
void frontend_clear_screen();
int frontend_cursor_type(int mode);
int frontend_open_dos_window(const char *title, const double *attributes, int count);
void frontend_close_dos_windows();

// A program compiled from the empty text, or null with the last error set.
ProgramHandle_t *compile_empty_program(WorkspaceHandle_t *workspace, int flag);
