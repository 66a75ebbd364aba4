// Readers-writer lock: many readers or one writer; the writer may nest; a
// reader joins readers already inside even while a writer waits, otherwise
// waits behind waiting writers; a released write lock prefers a waiting
// writer. A thread never waits for itself: its read under its own write
// hold nests in that hold, and its write over its own read hold is refused.
#include "kernel/base/base.h"

namespace {

// The locks the calling thread holds for reading, with their counts. A
// thread holds few at once (a run, and the calls of its hooks); one beyond
// the table is not recorded, and a write over it would wait as before.
struct read_hold {
    const rw_lock *lock;
    int32_t count;
};
constexpr int READ_HOLDS_MAX = 32;
thread_local read_hold read_holds[READ_HOLDS_MAX];

read_hold *find_read_hold(const rw_lock *lock) {
    for (read_hold &h : read_holds)
        if (h.lock == lock) return &h;
    return nullptr;
}

void note_read_hold(const rw_lock *lock) {
    if (read_hold *h = find_read_hold(lock)) {
        h->count += 1;
    } else if (read_hold *free = find_read_hold(nullptr)) {
        *free = read_hold{lock, 1};
    }
}

void drop_read_hold(const rw_lock *lock) {
    if (read_hold *h = find_read_hold(lock); h != nullptr && --h->count == 0) *h = read_hold{nullptr, 0};
}

// A writer leaves the waiting count and passes the wake-up on. Called with
// the mutex held.
void rwlock_write_cancel(rw_lock *lock) {
    lock->waiting_writers -= 1;
    if (lock->waiting_writers == 0)
        lock->readers_may_go.notify_all();
    else
        lock->writer_may_go.notify_one();
}

}  // namespace

int rwlock_init(rw_lock *lock) {
    std::lock_guard<std::mutex> guard(lock->mutex);
    lock->active_readers = 0;
    lock->waiting_writers = 0;
    lock->writer_depth = 0;
    lock->owner = std::thread::id();
    return 0;
}

// The mutex and conditions go with the record itself.
int rwlock_destroy(rw_lock *) { return 0; }

int rwlock_read_lock(rw_lock *lock) {
    std::unique_lock<std::mutex> guard(lock->mutex);
    if (lock->writer_depth > 0 && lock->owner == std::this_thread::get_id()) {
        lock->writer_depth += 1;
        return 0;
    }
    if (lock->active_readers == 0) {
        while (lock->writer_depth > 0 || lock->waiting_writers > 0) {
            lock->readers_may_go.wait(guard);
            if (lock->active_readers > 0) break;
        }
    }
    lock->active_readers += 1;
    note_read_hold(lock);
    return 0;
}

int rwlock_write_lock(rw_lock *lock) {
    if (find_read_hold(lock) != nullptr) return RWLOCK_HELD_BY_CALLER;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock->mutex);
    lock->waiting_writers += 1;
    for (;;) {
        if (lock->active_readers > 0) {
            lock->writer_may_go.wait(guard);
        } else if (lock->writer_depth == 0 || lock->owner == self) {
            break;
        } else {
            lock->writer_may_go.wait(guard);
        }
    }
    lock->writer_depth += 1;
    lock->owner = self;
    rwlock_write_cancel(lock);
    return 0;
}

int rwlock_unlock(rw_lock *lock) {
    std::lock_guard<std::mutex> guard(lock->mutex);
    if (lock->writer_depth > 0) {
        lock->writer_depth -= 1;
        if (lock->writer_depth == 0) {
            lock->owner = std::thread::id();
            if (lock->waiting_writers > 0)
                lock->writer_may_go.notify_one();
            else
                lock->readers_may_go.notify_all();
        }
    } else if (lock->active_readers > 0) {
        lock->active_readers -= 1;
        drop_read_hold(lock);
        if (lock->active_readers == 0 && lock->waiting_writers > 0) lock->writer_may_go.notify_one();
    }
    return 0;
}

bool rwlock_held_by_caller(rw_lock *lock) {
    if (find_read_hold(lock) != nullptr) return true;
    std::lock_guard<std::mutex> guard(lock->mutex);
    return lock->writer_depth > 0 && lock->owner == std::this_thread::get_id();
}
