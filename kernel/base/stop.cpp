// Stop requests: a process-wide list of threads asked to stop, one node per
// thread, under init_mutex. The stop word is atomic so that pollers pay a
// single relaxed load while nothing is pending for them.
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

// Zero while the list is empty, otherwise the stamp of its latest change. Relaxed order is enough
// because the list itself is read under init_mutex.
std::atomic<uint64_t> stop_word{0};

namespace {

struct stop_request {
    stop_request *previous;
    stop_request *next;
    uint64_t thread;
    int64_t time;
};

stop_request *stop_list = nullptr;
// Never reset when the list empties, so a word remembered from an earlier list does not come back:
// after 5, emptying stores 0 and the next request stores 6.
uint64_t stop_stamp = 0;  // the last stamp given; under init_mutex

// After every change of the list; the caller holds init_mutex.
void stop_list_changed() { stop_word.store(stop_list == nullptr ? 0 : ++stop_stamp, std::memory_order_relaxed); }

// Sets only the new node's own links; the caller attaches it to the list.
stop_request *new_request(uint64_t thread, stop_request *previous) {
    auto *node = static_cast<stop_request *>(plat_malloc(sizeof(stop_request)));
    if (node == nullptr) return nullptr;
    *node = stop_request{previous, nullptr, thread, plat_time_now()};
    return node;
}

}  // namespace

// Returns 0 for a new request, the earlier request's time if the thread already has one, -1 when
// out of memory and -2 before the engine is initialized.
int64_t stop_request_file(uint64_t thread) {
    std::lock_guard<std::mutex> guard(init_mutex);
    if (!engine_initialized()) return -2;
    stop_request *last = nullptr;
    for (stop_request *node = stop_list; node != nullptr; node = node->next) {
        if (node->thread == thread) return node->time;
        last = node;
    }
    stop_request *node = new_request(thread, last);
    if (node == nullptr) return -1;
    if (last == nullptr)
        stop_list = node;
    else
        last->next = node;
    stop_list_changed();
    return 0;
}

int64_t stop_requested(uint64_t thread) {
    std::lock_guard<std::mutex> guard(init_mutex);
    int64_t count = 0;
    for (stop_request *node = stop_list; node != nullptr; node = node->next) {
        if (thread == 0)
            ++count;
        else if (node->thread == thread)
            return node->time;
    }
    // The number of requests for thread 0; for any other thread this is reached only without a
    // match, and count is still 0.
    return count;
}

namespace {

// The caller holds init_mutex.
int remove_stop_request(uint64_t thread) {
    stop_request *node = stop_list;
    while (node != nullptr && node->thread != thread) node = node->next;
    if (node == nullptr) return 1;
    if (node->previous != nullptr) node->previous->next = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    if (node == stop_list) stop_list = node->next;
    // Must follow the unlinking, since it tests stop_list: removing the last node has to store 0.
    stop_list_changed();
    plat_free(node);
    return 0;
}

}  // namespace

// The caller holds init_mutex, which is not recursive, so nothing here may lock it.
void stop_remove_all_locked() {
    while (stop_list != nullptr) remove_stop_request(stop_list->thread);
}

namespace {

int clear_stop_requests() {
    std::lock_guard<std::mutex> guard(init_mutex);
    stop_remove_all_locked();
    return 0;
}

}  // namespace

int stop_request_clear(uint64_t thread) {
    // Thread 0 means every request. This comes before the lock because clear_stop_requests takes
    // the same mutex.
    if (thread == 0) return clear_stop_requests();
    std::lock_guard<std::mutex> guard(init_mutex);
    // An empty list counts as success, while a list without this thread gives 1.
    if (stop_list == nullptr) return 0;
    return remove_stop_request(thread);
}

bool stop_poll_list(stop_poll &poll) {
    std::lock_guard<std::mutex> guard(init_mutex);
    for (stop_request *node = stop_list; node != nullptr; node = node->next)
        if (node->thread == poll.thread) return true;
    // Read under the mutex that guards every change, so the word belongs to the list just
    // searched. When a request is found, seen stays as it was.
    poll.seen = stop_word.load(std::memory_order_relaxed);
    return false;
}

int32_t check_stop() {
    if (!stop_pending_hint()) return 0;
    // Set up once per thread, on its first call that gets past the hint.
    thread_local stop_poll own{plat_thread_self()};
    return stop_poll_asked(own) ? -1 : 0;
}
