// Registry and checks of engine handles, and the workspace name functions.
// A handle is looked up in the registry before its memory is touched, so a
// freed or foreign pointer gives 495 / 496 instead of a read of freed memory.
#include <cstring>
#include <unordered_map>

#include "kernel/workspace/workspace.h"

namespace {

std::mutex &registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const void *, handle_kind> &registry() {
    static std::unordered_map<const void *, handle_kind> live;
    return live;
}

int fail_check(int number) {
    set_last_error(number);
    log_error(number, nullptr);
    return number;
}

}  // namespace

bool handle_register(const void *handle, handle_kind kind) {
    std::lock_guard<std::mutex> guard(registry_mutex());
    return guard_alloc([&] { registry()[handle] = kind; });
}

void handle_unregister(const void *handle) {
    std::lock_guard<std::mutex> guard(registry_mutex());
    registry().erase(handle);
}

bool handle_is_live(const void *handle, handle_kind kind) {
    std::lock_guard<std::mutex> guard(registry_mutex());
    auto it = registry().find(handle);
    return it != registry().end() && it->second == kind;
}

namespace {

// A handle is taken only while the registry knows it, and kept only while
// its check word still says it is live once its lock is held. A thread that
// holds a handle already is inside a run or call on it (its hook calls back):
// it may read there, under its own hold, but a change could pull a value
// from under the running statement, and freeing would take the run's state
// away, so a write is refused at once.
template <typename Handle>
int handle_acquire(Handle *handle, handle_kind kind, uint32_t live, int error, lock_mode mode) {
    if (!handle_is_live(handle, kind)) return fail_check(error);
    if (mode == lock_mode::write) {
        if (rwlock_held_by_caller(&handle->lock) || rwlock_write_lock(&handle->lock) != 0) {
            set_last_error(ERR_DOS_LOCK_VIOLATION);
            return ERR_DOS_LOCK_VIOLATION;
        }
    } else {
        rwlock_read_lock(&handle->lock);
    }
    if (handle->check != live) {
        rwlock_unlock(&handle->lock);
        return fail_check(error);
    }
    return 0;
}

}  // namespace

int workspace_handle_acquire(WorkspaceHandle_t *handle, lock_mode mode) {
    return handle_acquire(handle, handle_kind::workspace, WORKSPACE_CHECK_LIVE, ERR_WORKSPACE_CORRUPT, mode);
}

void workspace_handle_release(WorkspaceHandle_t *handle) { rwlock_unlock(&handle->lock); }

int program_handle_acquire(ProgramHandle_t *handle, lock_mode mode) {
    return handle_acquire(handle, handle_kind::program, PROGRAM_CHECK_LIVE, ERR_PROGRAM_CORRUPT, mode);
}

void program_handle_release(ProgramHandle_t *handle) { rwlock_unlock(&handle->lock); }

int program_handle_current(const ProgramHandle_t *handle) {
    const program_record *p = handle->program;
    if (p->code->globals_epoch == p->owner->ws->state->globals_epoch) return 0;
    return fail_check(ERR_PROGRAM_CORRUPT);
}
