// The call lock "MoxelMutexObject": one call at a time across processes
// (flock on a per-user lock file, freed by the kernel when a holder dies)
// and across the threads of this process (a recursive timed mutex, so that
// a thread may take it again).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "kernel/platform/platform.h"
#include "sheetio/sheetio.h"
#include "sheetio/timing.h"

namespace sheetio {

namespace {

std::recursive_timed_mutex in_process;
int depth = 0;  // how often the holding thread has taken the lock; guarded by in_process
std::mutex fd_mutex;
int lock_fd = -1;  // guarded by fd_mutex

// The lock file, opened once; -1 (reported) when it cannot be had.
int lock_file() {
    std::lock_guard<std::mutex> guard(fd_mutex);
    if (lock_fd >= 0) return lock_fd;
    const std::string path = call_mutex_path();
    // Opened as a log is: a file that another user made, a link or a FIFO
    // at the name is not ours to lock.
    const int fd = path.empty() ? -1 : plat_open_log(path.c_str(), false);
    if (fd < 0) {
        // Opened but refused: not a regular file, another user's, a second name.
        const bool refused = !path.empty() && (errno == EINVAL || errno == EPERM || errno == EMLINK);
        report_notice(refused ? "OpenMutex error" : "CreateMutex error");
        return -1;
    }
    lock_fd = fd;
    return fd;
}

}  // namespace

std::string call_mutex_path() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/MoxelMutexObject.lock";
    // A shared /tmp: a name there that another user may take first would
    // stop every call, so the lock lives in the user's own folder.
    char path[PATH_MAX];
    const int error = plat_private_path("/tmp", "MoxelMutexObject.lock", path, sizeof path);
    if (error == 0) return path;
    char reason[256];
    plat_error_text(error, reason, sizeof reason);
    report_notice(std::string(path) + ": " + reason);
    return std::string();
}

void open_call_mutex() { lock_file(); }

bool acquire_call_mutex() {
    using clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < CALL_MUTEX_TRIES; ++attempt) {
        const clock::time_point deadline = clock::now() + CALL_MUTEX_WAIT;
        if (!in_process.try_lock_until(deadline)) continue;
        if (depth > 0) {
            ++depth;
            return true;
        }
        const int fd = lock_file();
        if (fd >= 0) {
            for (;;) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    depth = 1;
                    return true;
                }
                if (errno != EWOULDBLOCK && errno != EINTR) break;
                const clock::time_point now = clock::now();
                if (now >= deadline) break;
                std::this_thread::sleep_for(std::min<clock::duration>(CALL_MUTEX_POLL, deadline - now));
            }
        }
        in_process.unlock();
    }
    return false;
}

void release_call_mutex() {
    if (--depth == 0) {
        std::lock_guard<std::mutex> guard(fd_mutex);
        if (lock_fd >= 0) ::flock(lock_fd, LOCK_UN);
    }
    in_process.unlock();
}

void close_call_mutex_if_idle() {
    if (!in_process.try_lock()) return;
    if (depth == 0) {
        std::lock_guard<std::mutex> guard(fd_mutex);
        if (lock_fd >= 0) ::close(lock_fd);
        lock_fd = -1;
    }
    in_process.unlock();
}

}  // namespace sheetio
