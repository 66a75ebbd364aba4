// Child processes, the program search, the current directory and the clock
// of day: the real calls of their table entries and the helpers on them.
#include "kernel/platform/platform.h"
#include "kernel/platform/process_calls.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>

extern char **environ;

int real_spawn(const char *path, char *const argv[], int64_t *pid) {
    posix_spawnattr_t attributes;
    int rc = posix_spawnattr_init(&attributes);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // The child starts with no signal blocked and the signals a front end
    // may catch or ignore (interrupts, broken pipes) at their defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
    rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    if (rc == 0) rc = posix_spawn(&child, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    *pid = child;
    return 0;
}

int64_t real_waitpid(int64_t pid, int *status, bool nohang) {
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    return ::waitpid(static_cast<pid_t>(pid), status, nohang ? WNOHANG : 0);
}

int real_wait_child(int64_t pid, uint32_t milliseconds) {
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    // A process descriptor becomes readable when the child ends, so the
    // wait ends then rather than at the end of the slice.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                                static_cast<long>(milliseconds % 1000) * 1000000L};
        ::nanosleep(&wait, nullptr);
        return 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    const int timeout = milliseconds > 0x7fffffffu ? 0x7fffffff : static_cast<int>(milliseconds);
    const int n = ::poll(&p, 1, timeout);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return n > 0 ? 1 : n == 0 ? 0 : -1;
}

int real_kill(int64_t pid, int signal) {
    // 0 and negative ids name process groups: never ours to signal.
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return ::kill(static_cast<pid_t>(pid), signal);
}

int real_chdir(const char *path) { return ::chdir(path); }

int real_clock(int64_t *seconds, int32_t *nanoseconds) {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    *seconds = static_cast<int64_t>(now.tv_sec);
    *nanoseconds = static_cast<int32_t>(now.tv_nsec);
    return 0;
}

namespace {

bool is_program(const char *path) {
    plat_file_status status{};
    return plat_stat(path, &status) && status.regular && (status.mode & 0111) != 0;
}

// Copies text into buffer when it fits with its NUL.
bool copy_fitting(char *buffer, size_t size, const char *text, size_t length) {
    if (length + 1 > size) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

// Tries directory + '/' + name; false when it does not fit or is no program.
bool try_candidate(const char *directory, size_t length, const char *name, char *buffer, size_t size) {
    const size_t name_length = std::strlen(name);
    const bool slash = length > 0 && directory[length - 1] == '/';
    const size_t total = length + (slash ? 0 : 1) + name_length;
    if (total + 1 > size) return false;
    std::memcpy(buffer, directory, length);
    size_t at = length;
    if (!slash) buffer[at++] = '/';
    std::memcpy(buffer + at, name, name_length + 1);
    if (is_program(buffer)) return true;
    buffer[0] = '\0';
    return false;
}

}  // namespace

bool plat_find_program(const char *name, bool current_first, char *buffer, size_t size) {
    if (size == 0) return false;
    buffer[0] = '\0';
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strchr(name, '/') != nullptr) {
        if (!copy_fitting(buffer, size, name, std::strlen(name))) return false;
        if (is_program(buffer)) return true;
        buffer[0] = '\0';
        return false;
    }
    if (current_first && try_candidate(".", 1, name, buffer, size)) return true;
    const char *list = plat_getenv("PATH");
    if (list == nullptr) return false;
    // An empty entry ends the search; an entry too long for the buffer is
    // passed over.
    for (const char *p = list; *p != '\0';) {
        const char *colon = std::strchr(p, ':');
        const size_t length = colon != nullptr ? size_t(colon - p) : std::strlen(p);
        if (length == 0) return false;
        if (try_candidate(p, length, name, buffer, size)) return true;
        if (colon == nullptr) break;
        p = colon + 1;
    }
    return false;
}

int plat_spawn(const char *path, char *const argv[], int64_t *pid) {
    *pid = 0;
    errno = 0;
    if (platform_calls.spawn(path, argv, pid) == 0) return 0;
    return errno != 0 ? errno : ENOENT;
}

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// One look at the child without waiting.
int look(int64_t pid, int *status) {
    for (;;) {
        int raw = 0;
        const int64_t r = platform_calls.waitpid(pid, &raw, true);
        if (r == pid) {
            *status = exit_code_of(raw);
            return PLAT_CHILD_ENDED;
        }
        if (r == 0) return PLAT_CHILD_RUNNING;
        if (errno != EINTR) return PLAT_CHILD_GONE;
    }
}

}  // namespace

int plat_child_wait(int64_t pid, uint32_t milliseconds, int *status) {
    *status = 0;
    const int now = look(pid, status);
    if (now != PLAT_CHILD_RUNNING || milliseconds == 0) return now;
    platform_calls.wait_child(pid, milliseconds);
    return look(pid, status);
}

bool plat_child_terminate(int64_t pid) { return platform_calls.kill(pid, SIGTERM) == 0; }

bool plat_chdir(const char *path) { return platform_calls.chdir(path) == 0; }

int64_t plat_local_ms_of_day() {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    if (platform_calls.clock(&seconds, &nanoseconds) != 0) return -1;
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    if (::localtime_r(&when, &parts) == nullptr) return -1;
    return ((parts.tm_hour * 60 + parts.tm_min) * 60 + int64_t(parts.tm_sec)) * 1000 + nanoseconds / 1000000;
}
