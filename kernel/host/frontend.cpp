// Weak defaults of the front-end functions, and the empty program that a
// front end keeps as its current program after a failed compile or load.
#include "kernel/host/frontend.h"


__attribute__((weak)) int show_graphic_file(const char *, const char *) { return 1; }
__attribute__((weak)) void frontend_clear_screen() {}
__attribute__((weak)) int frontend_cursor_type(int) { return 0; }
__attribute__((weak)) int frontend_open_dos_window(const char *, const double *, int) { return 0; }
__attribute__((weak)) void frontend_close_dos_windows() {}

ProgramHandle_t *compile_empty_program(WorkspaceHandle_t *workspace, int) {
    return MOXEL_CompileString(workspace, "", 1, 0);
}
