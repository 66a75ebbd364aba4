// Weak defaults of the functions a front-end program supplies, so that the
// engine links into programs that have no front end: no viewer, nothing to
// clear, cursor and window requests refused with 0.
#include "kernel/include/moxel.h"

__attribute__((weak)) int show_graphic_file(const char *, const char *) { return 1; }
__attribute__((weak)) void frontend_clear_screen() {}
__attribute__((weak)) int frontend_cursor_type(int) { return 0; }
__attribute__((weak)) int frontend_open_dos_window(const char *, const double *, int) { return 0; }
__attribute__((weak)) void frontend_close_dos_windows() {}
