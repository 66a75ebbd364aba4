// Failure sweeps over the platform's call table: run an operation once
// counting the calls it makes, then once for each call, making just that
// call fail as the system would (-1 or null with errno set).
//
//     fail_calls::sweep([&](int n) {
//         ... set up ...
//         { fail_calls::Failing failing(n); result = operation(); }
//         ... check result, fail_calls::failed_call() ...
//     });
//
// Run 0 only counts. getenv and free never fail; close, dlclose and
// sleep do their work and then report failure, as a close that loses a
// deferred write does.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>

#include "kernel/platform/platform.h"

namespace fail_calls {

struct sweep_state {
    int calls = 0;
    int fail_at = 0;
    const char *failed = nullptr;
    platform_call_table real{};
};

inline sweep_state &state() {
    static sweep_state s;
    return s;
}

// True when this call is the one to fail; errno is then set to code.
inline bool fails(const char *name, int code = EIO) {
    sweep_state &s = state();
    if (++s.calls != s.fail_at) return false;
    s.failed = name;
    errno = code;
    return true;
}

// Counts (fail_at 0) or fails the fail_at-th call for its lifetime.
class Failing {
public:
    explicit Failing(int fail_at) {
        sweep_state &s = state();
        s.calls = 0;
        s.fail_at = fail_at;
        s.failed = nullptr;
        s.real = platform_calls;
        platform_call_table &t = platform_calls;
        t.open = [](const char *path, int flags, int mode) {
            return fails("open", EACCES) ? -1 : state().real.open(path, flags, mode);
        };
        t.close = [](int fd) {
            const int r = state().real.close(fd);
            return fails("close") ? -1 : r;
        };
        t.read = [](int fd, void *buffer, size_t size) -> long {
            return fails("read") ? -1 : state().real.read(fd, buffer, size);
        };
        t.write = [](int fd, const void *data, size_t size) -> long {
            return fails("write", ENOSPC) ? -1 : state().real.write(fd, data, size);
        };
        t.seek = [](int fd, int64_t offset, int whence) -> int64_t {
            return fails("seek") ? -1 : state().real.seek(fd, offset, whence);
        };
        t.truncate = [](int fd, int64_t size) { return fails("truncate") ? -1 : state().real.truncate(fd, size); };
        t.lock = [](int fd, bool exclusive) {
            return fails("lock", EWOULDBLOCK) ? -1 : state().real.lock(fd, exclusive);
        };
        t.unlock = [](int fd) { return fails("unlock") ? -1 : state().real.unlock(fd); };
        t.sync = [](int fd) { return fails("sync") ? -1 : state().real.sync(fd); };
        t.record_lock = [](int fd, int kind) {
            return fails("record_lock", ENOLCK) ? -1 : state().real.record_lock(fd, kind);
        };
        t.reserve = [](int fd, int64_t offset, int64_t length) {
            return fails("reserve", ENOSPC) ? -1 : state().real.reserve(fd, offset, length);
        };
        t.clock = [](int64_t *seconds, int32_t *nanoseconds) {
            return fails("clock", EINVAL) ? -1 : state().real.clock(seconds, nanoseconds);
        };
        t.unlink = [](const char *path) { return fails("unlink", EACCES) ? -1 : state().real.unlink(path); };
        t.stat = [](const char *path, plat_file_status *out) {
            return fails("stat", EACCES) ? -1 : state().real.stat(path, out);
        };
        t.fstat = [](int fd, plat_file_status *out) { return fails("fstat") ? -1 : state().real.fstat(fd, out); };
        t.getcwd = [](char *buffer, size_t size) -> char * {
            return fails("getcwd", EACCES) ? nullptr : state().real.getcwd(buffer, size);
        };
        t.mkstemp = [](char *name_template) {
            return fails("mkstemp", EACCES) ? -1 : state().real.mkstemp(name_template);
        };
        t.readlink = [](const char *path, char *buffer, size_t size) -> long {
            return fails("readlink", EACCES) ? -1 : state().real.readlink(path, buffer, size);
        };
        t.dlopen = [](const char *path) -> void * { return fails("dlopen") ? nullptr : state().real.dlopen(path); };
        t.dlclose = [](void *module) {
            const int r = state().real.dlclose(module);
            return fails("dlclose") ? -1 : r;
        };
        t.time = []() -> int64_t { return fails("time") ? -1 : state().real.time(); };
        t.sleep = [](uint32_t milliseconds) {
            const int r = state().real.sleep(milliseconds);
            return fails("sleep", EINTR) ? -1 : r;
        };
        t.stream_write = [](FILE *stream, const void *data, size_t size) -> size_t {
            return fails("stream_write", ENOSPC) ? 0 : state().real.stream_write(stream, data, size);
        };
        t.stream_flush = [](FILE *stream) { return fails("stream_flush", ENOSPC) ? -1 : state().real.stream_flush(stream); };
        t.stream_gets = [](char *buffer, int size, FILE *stream) -> char * {
            return fails("stream_gets") ? nullptr : state().real.stream_gets(buffer, size, stream);
        };
        t.malloc = [](size_t size) -> void * { return fails("malloc", ENOMEM) ? nullptr : state().real.malloc(size); };
        t.calloc = [](size_t count, size_t size) -> void * {
            return fails("calloc", ENOMEM) ? nullptr : state().real.calloc(count, size);
        };
        t.aligned_malloc = [](size_t alignment, size_t size) -> void * {
            return fails("aligned_malloc", ENOMEM) ? nullptr : state().real.aligned_malloc(alignment, size);
        };
    }
    ~Failing() { platform_calls = state().real; }
    Failing(const Failing &) = delete;
    Failing &operator=(const Failing &) = delete;
};

// The calls counted by the last Failing.
inline int calls() { return state().calls; }
// The call that failed under the last Failing ("write", "malloc", ...), or
// null when the operation made fewer calls.
inline const char *failed_call() { return state().failed; }

// Runs run(0) to count, then run(n) for n = 1 .. the count.
template <class Run> void sweep(Run run) {
    run(0);
    const int count = calls();
    ASSERT_GT(count, 0) << "the operation made no platform call";
    for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(count));
        run(n);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace fail_calls
