// Engine services for a front end's start-up and command loop: source-path
// search, temporary files, the front end's log files, the working
// directory, settings, the quit request, the error log and the session
// header.
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/api/api_internal.h"
#include "kernel/platform/platform.h"

namespace {

// A service's status under the workspace's lock; a failure is the last
// error.
template <class Body> int with_state(WorkspaceHandle_t *workspace, lock_mode mode, Body body) {
    // Bodies return 0 or an error number and leave the last error to stored_status. A return
    // inside a body ends only the body, not the calling entry point.
    return stored_status(locked_status(workspace, mode, body));
}

}  // namespace

int MOXEL_SearchSourcePath(WorkspaceHandle_t *workspace, char *name) {
    if (name == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::read, [&](workspace_state *s) {
        // The search answers nonzero for a hit, the reverse of a status, so the result is turned
        // round here.
        return search_src_path(s->src_path, name) != 0 ? 0 : ERR_FILE_NOT_FOUND;
    });
}

// The buffer comes without a size, so the caller must provide enough room;
// MOXEL_CompileStringViaFile gives the same helper PATH_BUFFER bytes.
int MOXEL_MakeTempFile(WorkspaceHandle_t *workspace, const char *prefix, char *buffer) {
    if (prefix == nullptr || buffer == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::read, [&](workspace_state *s) {
        return temp_name_into(buffer, s->tmp_path, prefix) == 0 ? 0 : ERR_TEMP_NAME;
    });
}

int MOXEL_GetPrivateFileName(WorkspaceHandle_t *workspace, const char *name, char *buffer, size_t size) {
    if (name == nullptr || buffer == nullptr) return stored_status(ERR_NULL_POINTER);
    // Shared by both routes below: without a workspace it gets a null directory and no lock is
    // taken, with one it gets tmp_path while the read lock is held.
    auto make = [&](const char *directory) {
        return private_file_name(directory, name, buffer, size, ERR_TEMP_OPEN) ? 0 : ERR_TEMP_OPEN;
    };
    if (workspace == nullptr) return stored_status(make(nullptr));
    return with_state(workspace, lock_mode::read, [&](workspace_state *s) { return make(s->tmp_path); });
}

// Returns a descriptor or -1, not an error number, and does not set the last error itself. Both
// made and reason are reset first, so they are defined on every return.
int MOXEL_OpenLogFile(char *path, size_t size, int next_free, int *made, char *reason, size_t reason_size) {
    if (made != nullptr) *made = 0;
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    // The terminator must lie within size bytes before path is used as a string: "a.log" with size
    // 4 is refused, and reason stays empty.
    if (path == nullptr || size == 0 || std::memchr(path, '\0', size) == nullptr) return -1;
    bool made_here = false;
    // With next_free set, the path goes in writable along with its size, so the caller should read
    // the name back from path afterwards.
    const int fd = next_free != 0 ? plat_open_log_free(path, size, &made_here) : plat_open_log(path, false, &made_here);
    if (fd < 0) {
        // The platform error is fetched straight after the failed open, before another call can
        // replace it.
        if (reason != nullptr) plat_log_error_text(plat_last_error(), reason, reason_size);
        return -1;
    }
    if (made != nullptr) *made = made_here ? 1 : 0;
    return fd;
}

int MOXEL_RemoveLogFile(const char *path) { return path != nullptr && plat_remove(path) ? 0 : -1; }

int MOXEL_SetWorkDir(WorkspaceHandle_t *workspace, const char *directory) {
    if (directory == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::write, [&](workspace_state *s) {
        const size_t length = std::strlen(directory);
        // Equal length is refused too, because the terminator needs a byte of its own. A refused
        // directory leaves the old one in place.
        if (length >= sizeof s->work_dir) return ERR_INVALID_FILENAME;
        std::memcpy(s->work_dir, directory, length + 1);
        return 0;
    });
}

int MOXEL_GetSetting(WorkspaceHandle_t *workspace, const char *key, char *buffer, size_t size) {
    if (key == nullptr || buffer == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::read,
                      [&](workspace_state *s) { return config_get_setting(s, key, buffer, size); });
}

// Takes the write lock because it changes the state; MOXEL_GetSetting manages with the read lock.
int MOXEL_SetSetting(WorkspaceHandle_t *workspace, const char *key, const char *value) {
    if (key == nullptr || value == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::write,
                      [&](workspace_state *s) { return config_set_setting(s, key, value); });
}

// Needs no workspace or lock: the file is parsed into a throwaway state that only this call sees.
int MOXEL_ReadSetting(const char *config_file, const char *key, char *buffer, size_t size) {
    if (config_file == nullptr || key == nullptr || buffer == nullptr) return stored_status(ERR_NULL_POINTER);
    // The nothrow form turns a failed allocation into a status instead of an exception leaving the
    // interface.
    auto *scratch = new (std::nothrow) workspace_state{};
    if (scratch == nullptr) return stored_status(ERR_NO_MEMORY);
    int result = parse_config_file(config_file, scratch);
    // Looked up only after a clean parse, so a parse error is what the caller gets; the scratch
    // state is freed either way.
    if (result == 0) result = config_get_setting(scratch, key, buffer, size);
    free_workspace_state(scratch);
    return stored_status(result);
}

// An answer, not a status: a bad handle answers 0 (with 495 as the last error).
int MOXEL_GetQuitRequest(WorkspaceHandle_t *workspace, int *exit_code) {
    if (workspace_handle_acquire(workspace, lock_mode::read) != 0) return 0;
    const workspace_state *s = workspace->ws->state;
    const bool quit = s->quit_request != 0;
    // Written only when a quit is pending; otherwise the caller's value stays. The request is not
    // cleared, so asking again gives the same answer.
    if (quit && exit_code != nullptr) *exit_code = s->exit_code;
    workspace_handle_release(workspace);
    return quit ? 1 : 0;
}

int MOXEL_WriteErrorLog(WorkspaceHandle_t *workspace, const char *text) {
    if (text == nullptr) return stored_status(ERR_NULL_POINTER);
    return with_state(workspace, lock_mode::read, [&](workspace_state *s) {
        // The text is passed as an argument, not as the format, so a percent sign in "50% done" is
        // logged literally.
        error_log(s, "%s", text);
        return 0;
    });
}

// The body always returns 0, so a failure can only come from taking the workspace.
int MOXEL_WriteSessionHeader(WorkspaceHandle_t *workspace) {
    return with_state(workspace, lock_mode::read, [&](workspace_state *s) {
        write_session_header(s);
        return 0;
    });
}
