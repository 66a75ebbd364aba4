// Archive messages ("Renaming x to x_1" and the like): to the screen while
// it is on, and to the run's output file while one is open.
#include <cstring>

#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"
#include "kernel/output/output.h"

int report_archive_message(workspace_state *ws, run_io *run, const char *text) {
    if (ws->screen != 0)
        output_text(text);
    if (run != nullptr && run->outfile.handle != 0 &&
        output_file_write(ws, run, run->outfile.handle, text, 0, int32_t(std::strlen(text))) == 0)
        return -ERR_WRITE_DISK_FULL;
    return 0;
}
