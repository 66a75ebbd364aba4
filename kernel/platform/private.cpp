// The files the system names itself: the user's own folder "moxel11-<uid>"
// in a shared directory, and logs opened so that nothing planted at their
// names (a link, a FIFO, another user's file) is ever written to.
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/platform/platform_internal.h"

namespace {

// The folder's own name for this user.
void private_folder_name(char *buffer, size_t size) {
    std::snprintf(buffer, size, "moxel11-%u", platform_calls.geteuid());
}

// Opens the folder at path without following a link and checks it through
// the descriptor, so that nobody can put another in its place meanwhile: a
// directory of this user, closed to others (mended when open to them). The
// descriptor, or -1 with errno (ENOTDIR: not a directory, or a link; EPERM:
// another user's).
int open_private_folder(const char *path) {
    int fd;
    do {
        fd = platform_calls.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) errno = ENOTDIR;
        return -1;
    }
    plat_file_status st{};
    int error = 0;
    if (platform_calls.fstat(fd, &st) != 0)
        error = errno;
    else if (!st.directory)
        error = ENOTDIR;
    else if (st.owner != platform_calls.geteuid())
        error = EPERM;
    else if ((st.mode & 07777) != 0700 && platform_calls.fchmod(fd, 0700) != 0)
        error = errno;
    if (error == 0) return fd;
    platform_calls.close(fd);
    errno = error;
    return -1;
}

// A path and the folder its file is reached through: the user's own
// folder's descriptor when the path's folder has that folder's name, else
// the path as it stands. Closes the descriptor when it goes.
class folder_path {
public:
    explicit folder_path(const char *path) : leaf_(path) {
        const char *slash = std::strrchr(path, '/');
        if (slash == nullptr || slash[1] == '\0') return;
        const char *start = slash;
        while (start > path && start[-1] != '/') --start;
        char own[32];
        private_folder_name(own, sizeof own);
        const size_t n = std::strlen(own);
        if (size_t(slash - start) != n || std::memcmp(start, own, n) != 0) return;
        char folder[PATH_MAX];
        const size_t length = size_t(slash - path);
        if (length >= sizeof folder) {
            failed_ = ENAMETOOLONG;
            return;
        }
        std::memcpy(folder, path, length);
        folder[length] = '\0';
        dir_ = open_private_folder(folder);
        if (dir_ < 0) failed_ = errno;
        leaf_ = slash + 1;
    }
    ~folder_path() {
        if (dir_ >= 0) plat_close_quietly(dir_);
    }
    folder_path(const folder_path &) = delete;
    folder_path &operator=(const folder_path &) = delete;

    // 0, or why the folder cannot be used.
    int failed() const { return failed_; }
    int open(int flags, int mode) const {
        int fd;
        do {
            fd = dir_ >= 0 ? platform_calls.openat(dir_, leaf_, flags, mode) : platform_calls.open(leaf_, flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    int unlink() const { return dir_ >= 0 ? platform_calls.unlinkat(dir_, leaf_) : platform_calls.unlink(leaf_); }

private:
    const char *leaf_;
    int dir_ = -1;
    int failed_ = 0;
};

// How often an entry that comes and goes between the two opens of a log is
// tried again.
constexpr int LOG_OPEN_TRIES = 8;
// The names a log of a name the system chose itself may take.
constexpr int LOG_FREE_NAMES = 99;

// The log open in the folder: made new (mode 0600), else the entry there
// when it is a regular file of this user with no other name.
int open_log_in(const folder_path &at, bool truncate, bool *made) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (truncate ? 0 : O_APPEND);
    for (int attempt = 0; attempt < LOG_OPEN_TRIES; ++attempt) {
        int fd = at.open(flags | O_CREAT | O_EXCL, 0600);
        bool new_file = fd >= 0;
        if (fd < 0 && errno != EEXIST) return -1;
        // A link is refused (ELOOP), a folder too (EISDIR), and a FIFO
        // without a reader (ENXIO) never holds the open up.
        if (fd < 0 && (fd = at.open(flags, 0)) < 0) {
            if (errno == ENOENT) continue;  // gone since: made anew
            if (errno == ENXIO) errno = EINVAL;
            return -1;
        }
        plat_file_status st{};
        int error = 0;
        if (platform_calls.fstat(fd, &st) != 0)
            error = errno;
        else if (!st.regular)
            error = EINVAL;
        else if (st.owner != platform_calls.geteuid())
            error = EPERM;
        else if (st.links != 1)
            error = EMLINK;
        else if (truncate && !new_file && platform_calls.truncate(fd, 0) != 0)
            error = errno;
        else if (platform_calls.set_blocking(fd) != 0)
            error = errno;
        if (error != 0) {
            platform_calls.close(fd);
            errno = error;
            return -1;
        }
        if (made != nullptr) *made = new_file;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int plat_private_dir(const char *directory, char *buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    if (directory == nullptr || directory[0] == '\0') directory = plat_temp_dir();
    size_t n = std::strlen(directory);
    while (n > 1 && directory[n - 1] == '/') --n;
    char own[32];
    private_folder_name(own, sizeof own);
    const int length = std::snprintf(buffer, size, "%.*s%s%s", static_cast<int>(n), directory,
                                     directory[n - 1] == '/' ? "" : "/", own);
    // Room for the separator the name gets at the end.
    if (length < 0 || static_cast<size_t>(length) + 2 > size) {
        if (size > 0) buffer[0] = '\0';
        return ENAMETOOLONG;
    }
    if (platform_calls.mkdir(buffer, 0700) != 0 && errno != EEXIST) return errno;
    const int fd = open_private_folder(buffer);
    if (fd < 0) return errno;
    platform_calls.close(fd);
    buffer[length] = '/';
    buffer[length + 1] = '\0';
    return 0;
}

int plat_private_path(const char *directory, const char *name, char *buffer, size_t size) {
    const int error = plat_private_dir(directory, buffer, size);
    if (error != 0) return error;
    const size_t used = std::strlen(buffer);
    const int length = std::snprintf(buffer + used, size - used, "%s", name);
    if (length < 0 || static_cast<size_t>(length) >= size - used) {
        buffer[used] = '\0';
        return ENAMETOOLONG;
    }
    return 0;
}

int plat_open_in_place(const char *path, int flags, int mode) {
    const folder_path at(path);
    if (at.failed() != 0) {
        errno = at.failed();
        return -1;
    }
    return at.open(flags, mode);
}

int plat_open_log(const char *path, bool truncate, bool *made) {
    if (made != nullptr) *made = false;
    const folder_path at(path);
    if (at.failed() != 0) {
        errno = at.failed();
        return -1;
    }
    return open_log_in(at, truncate, made);
}

bool plat_log_refused(int error) {
    return error == ELOOP || error == EISDIR || error == EINVAL || error == EPERM || error == EMLINK ||
           error == EACCES || error == EEXIST;
}

int plat_open_log_free(char *path, size_t size, bool *made) {
    if (made != nullptr) *made = false;
    const size_t length = std::strlen(path);
    // The names differ in their ends only: one folder serves them all (its
    // leaf is the end of path, which the loop lengthens in place).
    const folder_path at(path);
    if (at.failed() != 0) {
        errno = at.failed();
        return -1;
    }
    int fd = open_log_in(at, false, made);
    const int first_error = errno;
    for (int n = 1; fd < 0 && plat_log_refused(errno) && n <= LOG_FREE_NAMES; ++n) {
        const int written = std::snprintf(path + length, size - length, ".%d", n);
        if (written < 0 || size_t(written) >= size - length) {
            errno = ENAMETOOLONG;
            break;
        }
        fd = open_log_in(at, false, made);
    }
    // The name asked for stays for the report, with why it could not be
    // had, when no name could.
    if (fd < 0) {
        path[length] = '\0';
        errno = first_error;
    }
    return fd;
}

void plat_log_error_text(int error, char *buffer, size_t size) {
    const char *text = error == ELOOP    ? "a symbolic link has that name"
                       : error == EISDIR ? "a folder has that name"
                       : error == EINVAL ? "an entry that is not a regular file has that name"
                       : error == EPERM  ? "another user's file has that name"
                       : error == EMLINK ? "the file of that name has another name too"
                                         : nullptr;
    if (text == nullptr)
        plat_error_text(error, buffer, size);
    else if (size > 0)
        std::snprintf(buffer, size, "%s", text);
}

bool plat_append_log(const char *path, const char *data, size_t size) {
    const int fd = plat_open_log(path, false, nullptr);
    if (fd < 0) return false;
    const bool ok = plat_write_all(fd, data, size);
    plat_close(fd);
    return ok;
}

bool plat_remove(const char *path) {
    const folder_path at(path);
    return at.failed() == 0 && at.unlink() == 0;
}
