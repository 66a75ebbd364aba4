// Readers-writer lock: many readers or one writer; the writer may nest; a
// reader joins readers already inside even while a writer waits, otherwise
// waits behind waiting writers; a released write lock prefers a waiting
// writer.
#include "kernel/base/base.h"

namespace {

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
    if (lock->active_readers == 0) {
        while (lock->writer_depth > 0 || lock->waiting_writers > 0) {
            lock->readers_may_go.wait(guard);
            if (lock->active_readers > 0) break;
        }
    }
    lock->active_readers += 1;
    return 0;
}

int rwlock_write_lock(rw_lock *lock) {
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
        if (lock->active_readers == 0 && lock->waiting_writers > 0) lock->writer_may_go.notify_one();
    }
    return 0;
}
