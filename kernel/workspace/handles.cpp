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

// The handles this thread holds, in the order it took them (the count goes
// on past the table, so that releases, which come in reverse order, stay
// matched), and those its starters hold when it is a language thread. One
// record, so that an acquisition finds both with one look-up.
struct thread_holds {
    handle_holds own;
    handle_holds starters;
};
thread_local thread_holds holds_of_thread;

void note_hold(handle_holds &own, const void *handle, lock_mode mode) {
    if (own.count < HANDLE_HOLDS_MAX) own.list[own.count] = handle_hold{handle, mode};
    own.count += 1;
}

void drop_hold(handle_holds &own, const void *handle) {
    if (own.count > HANDLE_HOLDS_MAX) {
        own.count -= 1;
        return;
    }
    for (int32_t i = own.count - 1; i >= 0; --i) {
        if (own.list[i].handle != handle) continue;
        for (int32_t j = i + 1; j < own.count; ++j) own.list[j - 1] = own.list[j];
        own.count -= 1;
        return;
    }
}

// Whether the thread holds the handle already: its record answers, or past
// the table the lock itself.
bool held_here(const handle_holds &own, const void *handle, rw_lock *lock) {
    if (own.count > HANDLE_HOLDS_MAX) return rwlock_held_by_caller(lock);
    for (int32_t i = 0; i < own.count; ++i)
        if (own.list[i].handle == handle) return true;
    return false;
}

// Whether a call in `mode` would wait for the thread's starters: they hold
// the handle for writing, or for reading and the call would write. Readers
// share a read hold however many threads they run on.
bool starters_block(const handle_holds &starters, const void *handle, lock_mode mode) {
    for (int32_t i = 0; i < starters.count; ++i) {
        const handle_hold &h = starters.list[i];
        if (h.handle == handle && (h.mode == lock_mode::write || mode == lock_mode::write)) return true;
    }
    return false;
}

int refuse_lock() {
    set_last_error(ERR_DOS_LOCK_VIOLATION);
    return ERR_DOS_LOCK_VIOLATION;
}

// A handle is taken only while the registry knows it, and kept only while
// its check word still says it is live once its lock is held. A thread that
// holds a handle already is inside a run or call on it (its hook calls back):
// it may read there, under its own hold, but a change could pull a value
// from under the running statement, and freeing would take the run's state
// away, so a write is refused at once. A language thread's starters go on
// beside it or wait for it, holding theirs to its end: a call that would
// wait for them is refused at once too, a read under their write hold as
// well, since the starting run may be changing what it would read.
template <typename Handle>
int handle_acquire(Handle *handle, handle_kind kind, uint32_t live, int error, lock_mode mode) {
    if (!handle_is_live(handle, kind)) return fail_check(error);
    thread_holds &holds = holds_of_thread;
    if (holds.starters.count > 0 && starters_block(holds.starters, handle, mode)) return refuse_lock();
    if (mode == lock_mode::write) {
        if (held_here(holds.own, handle, &handle->lock) || rwlock_write_lock(&handle->lock) != 0)
            return refuse_lock();
    } else {
        rwlock_read_lock(&handle->lock);
    }
    if (handle->check != live) {
        rwlock_unlock(&handle->lock);
        return fail_check(error);
    }
    note_hold(holds.own, handle, mode);
    return 0;
}

template <typename Handle> void handle_release(Handle *handle) {
    drop_hold(holds_of_thread.own, handle);
    rwlock_unlock(&handle->lock);
}

}  // namespace

int workspace_handle_acquire(WorkspaceHandle_t *handle, lock_mode mode) {
    return handle_acquire(handle, handle_kind::workspace, WORKSPACE_CHECK_LIVE, ERR_WORKSPACE_CORRUPT, mode);
}

void workspace_handle_release(WorkspaceHandle_t *handle) { handle_release(handle); }

int program_handle_acquire(ProgramHandle_t *handle, lock_mode mode) {
    return handle_acquire(handle, handle_kind::program, PROGRAM_CHECK_LIVE, ERR_PROGRAM_CORRUPT, mode);
}

void program_handle_release(ProgramHandle_t *handle) { handle_release(handle); }

int program_handle_current(const ProgramHandle_t *handle) {
    const program_record *p = handle->program;
    if (p->code->globals_epoch == p->owner->ws->state->globals_epoch) return 0;
    return fail_check(ERR_PROGRAM_CORRUPT);
}

void handle_holds_for_new_thread(handle_holds *holds) {
    const thread_holds &mine = holds_of_thread;
    *holds = mine.starters;
    const int32_t own = mine.own.count < HANDLE_HOLDS_MAX ? mine.own.count : HANDLE_HOLDS_MAX;
    for (int32_t i = 0; i < own && holds->count < HANDLE_HOLDS_MAX; ++i)
        holds->list[holds->count++] = mine.own.list[i];
}

void handle_holds_inherit(const handle_holds &holds) { holds_of_thread.starters = holds; }
