// Readers-writer lock with writer re-entry, carried by every engine handle
// and by each workspace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct rw_lock {
    std::mutex mutex;
    std::condition_variable readers_may_go;
    std::condition_variable writer_may_go;
    int32_t active_readers = 0;
    int32_t waiting_writers = 0;
    int32_t writer_depth = 0;  // nesting of the owning thread's write holds
    std::thread::id owner;     // default id when there is no writer
};

int rwlock_init(rw_lock *lock);
int rwlock_destroy(rw_lock *lock);
int rwlock_read_lock(rw_lock *lock);
int rwlock_write_lock(rw_lock *lock);
int rwlock_unlock(rw_lock *lock);
