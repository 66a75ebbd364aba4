// The engine's binary file layer: opens in three modes with or without
// sharing, the exclusive whole-file lock with its bounded retry, and 64-bit
// transfers cut into pieces. Every call goes through the call table.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/platform/platform_internal.h"

struct os_file {
    int fd;
    // The descriptor road writes smaller pieces and counts what a failing
    // transfer moved before it failed.
    bool descriptor;
};

namespace {

constexpr uint64_t OS_PIECE = 0x400000;        // 4 MiB
constexpr uint64_t DESCRIPTOR_PIECE = 0x10000;  // 64 KiB
// An open without sharing waits out a busy file this many pauses.
constexpr int LOCK_PAUSES = 10;
constexpr uint32_t LOCK_PAUSE_MS = 100;
constexpr int64_t RESERVE_MIN = 1 << 20;

// Access flags of a mode; false for a mode the layer does not know.
bool mode_flags(int mode, int *flags) {
    switch (mode) {
    case FILE_MODE_READ: *flags = O_RDONLY; return true;
    case FILE_MODE_CREATE: *flags = O_WRONLY | O_CREAT; return true;
    case FILE_MODE_UPDATE: *flags = O_RDWR; return true;
    default: errno = EINVAL; return false;
    }
}

// Asked between the tries of a lock wait; null asks nothing.
std::atomic<bool (*)()> wait_probe{nullptr};

// One attempt, then up to `pauses` more after a pause each: true when the
// lock is held; else false with errno EWOULDBLOCK when another holder kept
// it all along, ECANCELED when the probe ended the wait, or the system's.
// No lock is ever waited for without bound: a holder that never lets go (a
// process stopped inside its call, another user) keeps it about a second.
template <class Attempt>
bool lock_with_retry(Attempt attempt, int pauses) {
    for (int made = 0;; ++made) {
        if (attempt()) return true;
        if (errno != EWOULDBLOCK || made == pauses) return false;
        if (bool (*const stop)() = wait_probe.load(std::memory_order_acquire); stop != nullptr && stop()) {
            errno = ECANCELED;
            return false;
        }
        platform_calls.sleep(LOCK_PAUSE_MS);
    }
}

bool lock_exclusive(int fd, int pauses) {
    return lock_with_retry([fd] { return plat_lock_once(fd, true); }, pauses);
}

bool empty_file(int fd) {
    for (;;) {
        if (platform_calls.truncate(fd, 0) == 0) return true;
        if (errno != EINTR) return false;
    }
}

os_file *wrap(int fd, bool descriptor) {
    auto *file = static_cast<os_file *>(platform_calls.malloc(sizeof(os_file)));
    if (file == nullptr) {
        plat_close_quietly(fd);
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    file->descriptor = descriptor;
    return file;
}

bool lock_writers(int fd, bool exclusive) {
    return lock_with_retry(
        [fd, exclusive] {
            for (;;) {
                if (platform_calls.record_lock(fd, exclusive ? PLAT_RECORD_EXCLUSIVE : PLAT_RECORD_SHARED) == 0)
                    return true;
                if (errno != EINTR) return false;
            }
        },
        LOCK_PAUSES);
}

// Opens, locks and (mode 2) empties: the descriptor, or -1 with the file
// untouched by the emptying. A shared open empties a file only once it
// holds the writers' lock too, which it keeps: the writers and openers of
// other opens, who take that lock, wait until the file is made again
// rather than meet it empty or half made.
int open_and_lock(const char *name, int mode, uint32_t permissions, bool exclusive, int pauses) {
    int flags;
    if (!mode_flags(mode, &flags)) return -1;
    // A created file is open for reading too where its permissions allow,
    // so that a writer can read back what another process counted in it.
    int fd = plat_open_regular(name, mode == FILE_MODE_CREATE ? (flags & ~O_WRONLY) | O_RDWR : flags, permissions);
    if (fd < 0 && mode == FILE_MODE_CREATE && errno == EACCES) fd = plat_open_regular(name, flags, permissions);
    if (fd < 0) return -1;
    const bool locked = exclusive ? lock_exclusive(fd, pauses) : plat_lock_once(fd, false);
    const bool creating = mode == FILE_MODE_CREATE;
    if (!locked || (creating && !exclusive && !lock_writers(fd, true)) || (creating && !empty_file(fd))) {
        plat_close_quietly(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void plat_set_lock_wait_probe(bool (*stop_asked)()) { wait_probe.store(stop_asked, std::memory_order_release); }

int plat_open_regular(const char *name, int flags, uint32_t permissions) {
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = platform_calls.open(name, flags | O_CLOEXEC | O_NONBLOCK, static_cast<int>(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    plat_file_status st{};
    if (platform_calls.fstat(fd, &st) != 0) {
        plat_close_quietly(fd);
        return -1;
    }
    if (!st.regular) {
        platform_calls.close(fd);
        errno = st.directory ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

bool plat_lock_once(int fd, bool exclusive) {
    for (;;) {
        if (platform_calls.lock(fd, exclusive) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void plat_close_quietly(int fd) {
    const int saved = errno;
    platform_calls.close(fd);
    errno = saved;
}

os_file *file_open(const char *name, int mode) {
    const int fd = open_and_lock(name, mode, 0666, false, 0);
    return fd < 0 ? nullptr : wrap(fd, false);
}

os_file *file_open_locked(const char *name, int mode) {
    const int fd = open_and_lock(name, mode, 0666, true, mode == FILE_MODE_READ ? 0 : LOCK_PAUSES);
    return fd < 0 ? nullptr : wrap(fd, false);
}

os_file *file_open_descriptor(const char *name, int mode, uint32_t permissions) {
    const int fd = open_and_lock(name, mode, permissions & 07777, false, 0);
    return fd < 0 ? nullptr : wrap(fd, true);
}

os_file *file_open_append(const char *name, bool empty) {
    const int fd = plat_open_regular(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return nullptr;
    // Emptying needs the file to itself; afterwards it is shared again like
    // any other open.
    const bool ok = empty ? plat_lock_once(fd, true) && empty_file(fd) && plat_lock_once(fd, false)
                          : plat_lock_once(fd, false);
    if (!ok) {
        plat_close_quietly(fd);
        return nullptr;
    }
    return wrap(fd, false);
}

os_file *file_create_unnamed(const char *directory) {
    const int fd = plat_open_unnamed(directory);
    if (fd < 0) return nullptr;
    if (!plat_lock_once(fd, true)) {
        plat_close_quietly(fd);
        return nullptr;
    }
    return wrap(fd, false);
}

int file_link(os_file *file, const char *path) { return plat_link_unnamed(file->fd, path); }

int plat_take_mode(int fd, const char *path) {
    plat_file_status old{};
    // Only the permission bits, never set-user-ID, set-group-ID or sticky
    // bits, and only from a file of this user: another user's file (one
    // planted in a shared folder) gives nothing, and the new file keeps the
    // 0666 less the umask of its create.
    if (platform_calls.stat(path, &old) != 0 || !old.regular || old.owner != platform_calls.geteuid()) return 0;
    return platform_calls.fchmod(fd, old.mode & 0777);
}

int file_take_mode(os_file *file, const char *path) { return plat_take_mode(file->fd, path); }

int file_close(os_file *file) {
    if (file == nullptr) return 1;
    const int result = platform_calls.close(file->fd);
    const int saved = errno;
    platform_calls.free(file);
    errno = saved;
    return result == 0 ? 0 : 1;
}

int64_t file_seek(os_file *file, int64_t offset, int whence) {
    const int origin = whence == 0 ? 0 : whence == 2 ? 2 : 1;
    return platform_calls.seek(file->fd, offset, origin);
}

int64_t file_read(os_file *file, void *buffer, uint64_t n) {
    auto *out = static_cast<char *>(buffer);
    uint64_t total = 0;
    while (total < n) {
        const uint64_t piece = n - total < OS_PIECE ? n - total : OS_PIECE;
        const long got = platform_calls.read(file->fd, out + total, static_cast<size_t>(piece));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(total);
}

int64_t file_write(os_file *file, const void *buffer, uint64_t n) {
    const auto *in = static_cast<const char *>(buffer);
    const uint64_t limit = file->descriptor ? DESCRIPTOR_PIECE : OS_PIECE;
    uint64_t total = 0;
    while (total < n) {
        const uint64_t piece = n - total < limit ? n - total : limit;
        const long put = platform_calls.write(file->fd, in + total, static_cast<size_t>(piece));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that moves nothing would be asked again for ever.
            if (put == 0) errno = EIO;
            return file->descriptor && total > 0 ? static_cast<int64_t>(total) : -1;
        }
        total += static_cast<uint64_t>(put);
    }
    return static_cast<int64_t>(total);
}

int file_truncate(os_file *file, int64_t offset) {
    if (platform_calls.seek(file->fd, offset, 0) != offset) return 1;
    for (;;) {
        if (platform_calls.truncate(file->fd, offset) == 0) return 0;
        if (errno != EINTR) return 1;
    }
}

int file_lock_exclusive(os_file *file) { return lock_exclusive(file->fd, LOCK_PAUSES) ? 0 : -1; }

int file_unlock(os_file *file) { return platform_calls.unlock(file->fd) == 0 ? 0 : -1; }

int file_sync(os_file *file) {
    for (;;) {
        if (platform_calls.sync(file->fd) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int file_lock_writers(os_file *file, bool exclusive) { return lock_writers(file->fd, exclusive) ? 0 : -1; }

int file_unlock_writers(os_file *file) {
    return platform_calls.record_lock(file->fd, PLAT_RECORD_UNLOCK) == 0 ? 0 : -1;
}

int file_reserve(os_file *file, int64_t offset, int64_t length) {
    // A small write gains nothing from a call of its own.
    if (offset < 0 || length < RESERVE_MIN) return -1;
    for (;;) {
        if (platform_calls.reserve(file->fd, offset, length) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int64_t file_free_space(os_file *file) { return platform_calls.free_space(file->fd); }

bool plat_clock_now(int64_t *seconds, int32_t *milliseconds) {
    int64_t s = 0;
    int32_t ns = 0;
    if (platform_calls.clock(&s, &ns) != 0) {
        *seconds = 0;
        *milliseconds = 0;
        return false;
    }
    *seconds = s;
    *milliseconds = ns / 1000000;
    return true;
}

uint32_t plat_thread_number() { return static_cast<uint32_t>(::gettid()); }

namespace {

int create_new(const char *path, int access, int mode) {
    int fd;
    do {
        fd = platform_calls.open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int plat_create_new(const char *path) { return create_new(path, O_WRONLY, 0600); }

int plat_create_new_data(const char *path) { return create_new(path, O_RDWR, 0666); }

void plat_error_text(int code, char *buffer, size_t size) {
    if (size == 0) return;
    // The GNU strerror_r: the text may or may not be in the buffer.
    const char *text = ::strerror_r(code, buffer, size);
    if (text != buffer) {
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
}
