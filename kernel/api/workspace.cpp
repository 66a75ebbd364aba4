// Creating and freeing workspaces.
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/files/files.h"
#include "kernel/loader/loader.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

// Builds a workspace from three linked objects, the handle, the workspace and its state, and takes
// them apart again. Creation reads the configuration, then makes the file and symbol tables and
// registers the handle; any failure undoes all of it and returns null. Freeing takes the write
// lock first and destroys that lock last.
WorkspaceHandle_t *MOXEL_CreateWorkspace(const char *name) {
    auto *handle = new (std::nothrow) WorkspaceHandle_t{};
    auto *ws = new (std::nothrow) workspace{};
    auto *state = new (std::nothrow) workspace_state{};
    if (handle == nullptr || ws == nullptr || state == nullptr) {
        delete state;
        delete ws;
        delete handle;
        set_last_error(ERR_NO_MEMORY);
        return nullptr;
    }
    rwlock_init(&handle->lock);
    handle->check = WORKSPACE_CHECK_LIVE;
    handle->ws = ws;
    std::snprintf(ws->name, sizeof ws->name, "%s", name != nullptr ? name : "");
    ws->state = state;
    int failed = read_config_file(ws);
    if (failed == 0) {
        state->files = file_table_new();
        // Registration comes last, so the cleanup below never has to unregister a handle.
        failed = state->files == nullptr || symbol_table_new(state) != 0 ||
                         !handle_register(handle, handle_kind::workspace)
                     ? ERR_NO_MEMORY
                     : 0;
        if (failed != 0) {
            log_error(ERR_NO_MEMORY, "MOXEL_CreateWorkspace");
            set_last_error(ERR_NO_MEMORY);
        }
    }
    if (failed != 0) {
        // The file table may still be null here, as when reading the configuration failed.
        file_table_free(state);
        free_workspace_state(state);
        delete ws;
        rwlock_destroy(&handle->lock);
        delete handle;
        return nullptr;
    }
    return handle;
}

void MOXEL_FreeWorkspace(WorkspaceHandle_t *handle) {
    if (handle == nullptr) return;
    if (workspace_handle_acquire(handle, lock_mode::write) != 0) return;
    // Marked and unregistered under the write lock, before any of the state goes away.
    handle->check = HANDLE_CHECK_FREED;
    handle_unregister(handle);
    workspace_state *s = handle->ws->state;
    // Must run while the state and its files still exist.
    printer_release(s);  // what is left for the printer goes to it

    remove_used_libraries(s);
    if (s->errlog_name_copy[0] != '\0') plat_remove(s->errlog_name_copy);

    // The globals own their blocks: files closed, values and definitions freed.
    clear_globals(s);
    file_table_free(s);
    free_workspace_state(s);
    delete handle->ws;
    workspace_handle_release(handle);
    rwlock_destroy(&handle->lock);
    delete handle;
}
