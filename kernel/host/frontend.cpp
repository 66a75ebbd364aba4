// Weak defaults of the front-end functions and the engine services that
// front ends call around their runs.
#include "kernel/host/frontend.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/host/host.h"
#include "kernel/platform/platform.h"

__attribute__((weak)) int show_graphic_file(const char *, const char *) { return 1; }
__attribute__((weak)) void frontend_clear_screen() {}
__attribute__((weak)) int frontend_cursor_type(int) { return 0; }
__attribute__((weak)) int frontend_open_dos_window(const char *, const double *, int) { return 0; }
__attribute__((weak)) void frontend_close_dos_windows() {}

ProgramHandle_t *compile_empty_program(WorkspaceHandle_t *workspace, int) {
    return MOXEL_CompileString(workspace, "", 1, 0);
}

void write_session_header(workspace_state *ws) {
    if (ws == nullptr || ws->log_file[0] == '\0') return;
    // The C library's ctime form without its newline.
    const time_t now = static_cast<time_t>(plat_time_now());
    struct tm parts;
    char when[64] = "";
    if (localtime_r(&now, &parts) != nullptr) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &parts);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "\nSession: %s\n\n", when);
    if (!plat_append_log(ws->log_file, line, size_t(n))) log_error(512, ws->log_file);
}
