// Threads and the random source.
#include "kernel/platform/platform.h"
#include "kernel/platform/process_calls.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Starts and joins threads through the platform_calls table and supplies 64-bit random values. The
// real_ functions turn the error code a pthread call returns into errno and -1; the plat_
// functions turn that back into a returned code, 0 for success. A thread handle is the pthread_t
// itself widened to 64 bits, which the assertion keeps lossless.
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

int real_thread_create(void *(*start)(void *), void *argument, uint64_t *handle) {
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc == 0) {
        rc = pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
        if (rc == 0) rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
        pthread_t thread;
        if (rc == 0) rc = pthread_create(&thread, &attributes, start, argument);
        // The caller's handle is written once the thread exists; on failure it keeps its old
        // content.
        if (rc == 0) *handle = static_cast<uint64_t>(thread);
        pthread_attr_destroy(&attributes);
    }
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int real_thread_join(uint64_t handle, void **result) {
    const int rc = pthread_join(static_cast<pthread_t>(handle), result);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int plat_thread_start(void *(*start)(void *), void *argument, uint64_t *handle) {
    if (platform_calls.thread_create(start, argument, handle) == 0) return 0;
    // The fallback code keeps a failure from being returned as 0.
    return errno != 0 ? errno : EAGAIN;
}

int plat_thread_join(uint64_t handle, void **result) {
    if (platform_calls.thread_join(handle, result) == 0) return 0;
    return errno != 0 ? errno : EINVAL;
}

uint64_t plat_random64() {
    uint64_t value = 0;
    // With GRND_NONBLOCK the call fails rather than waits when the kernel's generator is not
    // ready.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec) << 20 ^
            static_cast<uint64_t>(::getpid());
    return value;
}
