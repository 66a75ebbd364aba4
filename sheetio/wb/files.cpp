// Whole-file reads, and saves that never leave a half-written workbook: the
// new bytes go to a temporary file in the same directory, which is renamed
// over the old file only once it is complete.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "sheetio/wb/model.h"

namespace sheetio::wb {

namespace {

// A workbook file larger than this is refused rather than read into memory.
constexpr off_t MAX_FILE_BYTES = off_t(1) << 30;

bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

Status read_whole_file(const std::string &path, std::string &out, std::string *why) {
    const auto refuse = [&](int fd, std::string reason) {
        ::close(fd);
        if (why != nullptr) *why = std::move(reason);
        return SS_E_APP;
    };
    const auto system_error = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    const std::string too_large = "larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there is told by the status alone.
        if (errno != ENOENT && errno != ENOTDIR && why != nullptr) *why = system_error(errno);
        return SS_E_APP;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return refuse(fd, system_error(errno));
    if (!S_ISREG(st.st_mode)) return refuse(fd, "not a regular file");
    if (st.st_size > MAX_FILE_BYTES) return refuse(fd, too_large);
    out.clear();
    out.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(fd, system_error(errno));
        if (off_t(out.size()) + n > MAX_FILE_BYTES) return refuse(fd, too_large);
        if (n == 0) break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return SS_OK;
}

Status replace_file(const std::string &given, const std::string &bytes) {
    // A link is kept: the file it leads to is replaced.
    std::string path = given;
    struct stat st;
    bool exists = false;
    if (::lstat(given.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char *real = ::realpath(given.c_str(), nullptr);
            if (real == nullptr) return SS_E_APP;
            path = real;
            std::free(real);
            if (::stat(path.c_str(), &st) != 0) return SS_E_APP;
        }
        if (!S_ISREG(st.st_mode)) return SS_E_APP;
        exists = true;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (dir.size() + base.size() + 16 >= PATH_MAX) return SS_E_APP;

    // Seeded once a thread: the names need only be unlikely to be taken,
    // as the exclusive create makes sure of the rest.
    thread_local std::mt19937_64 random(std::random_device{}());
    std::string temp;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string suffix;
        for (int i = 0; i < 8; ++i) suffix += LETTERS[random() % 36];
        temp = (slash == std::string::npos ? "" : dir) + "." + base + "." + suffix + ".tmp";
        // Mode 0666 so that a new file gets the user's umask like any other.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return SS_E_APP;
    }
    if (fd < 0) return SS_E_APP;
    bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && write_all(fd, bytes.data(), bytes.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return SS_E_APP;
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return SS_OK;
}

}  // namespace sheetio::wb
