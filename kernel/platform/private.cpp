// The files the system names itself: the user's own folder "moxel11-<uid>"
// in a shared directory, and logs opened so that nothing planted at their
// names (a link, a FIFO, another user's file) is ever written to.
#include <dirent.h>
#include <fcntl.h>

#include <atomic>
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

// The user's own folder of the directory, made when missing, its name
// (without the final '/') in buffer: its checked descriptor, or -1 with
// errno (ENAMETOOLONG when the name does not fit with a '/' after it).
int make_private_folder(const char *directory, char *buffer, size_t size) {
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
        errno = ENAMETOOLONG;
        return -1;
    }
    if (platform_calls.mkdir(buffer, 0700) != 0 && errno != EEXIST) return -1;
    return open_private_folder(buffer);
}

// The process id that a temporary name of the form "<prefix><pid>_" and the
// unique letters holds, or 0 for any other name.
int64_t temp_name_owner(const char *name, const char *prefix) {
    const size_t p = std::strlen(prefix);
    if (std::strncmp(name, prefix, p) != 0) return 0;
    const char *at = name + p;
    int64_t pid = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; ++at, ++digits) {
        if (digits == 10) return 0;
        pid = pid * 10 + (*at - '0');
    }
    if (digits == 0 || *at != '_') return 0;
    const char *unique = at + 1;
    const size_t letters = std::strspn(unique, PLAT_UNIQUE_ALPHABET);
    return letters == size_t(PLAT_UNIQUE_LETTERS) && unique[letters] == '\0' ? pid : 0;
}

// Removes from the checked folder the temporary names of that prefix whose
// processes no longer run. Only names go: an entry that is no file (a
// folder) stays, and a link is removed itself, never what it names. A
// process of another user with that id counts as running.
void clear_stale_temps(int folder, const char *prefix) {
    const int listing = platform_calls.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) return;
    DIR *dir = ::fdopendir(listing);
    if (dir == nullptr) {
        platform_calls.close(listing);
        return;
    }
    const int64_t self = plat_pid();
    while (const dirent *entry = ::readdir(dir)) {
        const int64_t owner = temp_name_owner(entry->d_name, prefix);
        if (owner <= 0 || owner == self) continue;
        if (platform_calls.kill(owner, 0) == 0 || errno != ESRCH) continue;
        platform_calls.unlinkat(folder, entry->d_name);
    }
    ::closedir(dir);
}

}  // namespace

int plat_private_dir(const char *directory, char *buffer, size_t size) {
    const int fd = make_private_folder(directory, buffer, size);
    if (fd < 0) return errno;
    platform_calls.close(fd);
    const size_t length = std::strlen(buffer);
    buffer[length] = '/';
    buffer[length + 1] = '\0';
    return 0;
}

plat_file *plat_private_temp_file(const char *directory, const char *prefix) {
    char path[PATH_MAX];
    const int folder = make_private_folder(directory, path, sizeof path);
    if (folder < 0) return nullptr;
    // What a process killed in the moment between making a name and
    // dropping it left goes with the first such file of a later process.
    static std::atomic<bool> cleared{false};
    if (!cleared.exchange(true)) clear_stale_temps(folder, prefix);
    char name[NAME_MAX + 1];
    const int length = std::snprintf(name, sizeof name, "%s%ld_", prefix, static_cast<long>(plat_pid()));
    if (length < 0 || size_t(length) + PLAT_UNIQUE_LETTERS >= sizeof name) {
        plat_close_quietly(folder);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    name[length + PLAT_UNIQUE_LETTERS] = '\0';
    int fd = -1;
    for (int attempt = 0; attempt < PLAT_UNIQUE_TRIES && fd < 0; ++attempt) {
        plat_unique_letters(name + length);
        do {
            fd = platform_calls.openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) break;
    }
    // Only this handle reaches the file from now on: closing it frees it.
    if (fd >= 0) platform_calls.unlinkat(folder, name);
    plat_close_quietly(folder);
    return fd >= 0 ? plat_file_from_fd(fd, "w+b") : nullptr;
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
