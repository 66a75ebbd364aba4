// The closeall statement: every open handle of the workspace's file table.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/executer/lifetime.h"
#include "kernel/files/filetable.h"
#include "kernel/host/workspace.h"

// Empties the file table slot by slot: streams are closed and their slots zeroed here, other open
// kinds are left to file_table_close_dataset.
void stmt_closeall(workspace_state *ws, int32_t *file_errno) {
    for (int32_t handle = 1; handle <= FILE_TABLE_SLOTS; ++handle) {
        file_table_entry &slot = ws->file_table[handle];
        const uint32_t kind = slot.kind;
        if (kind == FILE_KIND_FREE)
            continue;
        if (kind == FILE_KIND_STREAM) {
            // Cleared first, so a stale errno is not taken for this close's; with several failures
            // the last one stays in *file_errno.
            errno = 0;
            if (file_table_fclose(ws, nullptr, handle) != 0 && errno != 0 && file_errno != nullptr)
                *file_errno = errno;
            std::memset(&slot, 0, sizeof slot);
            continue;
        }
        file_table_close_dataset(ws, nullptr, handle);
    }
}
