// The library's log "sheetio.log" and its notices.
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "sheetio/sheetio.h"

namespace sheetio {

void append_log_line(const std::string &text) {
    // A relative name: the log lies in the current directory of each write.
    const int fd = ::open("sheetio.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    const std::string line = text + "\n";
    // One write, so that lines of several processes do not interleave.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void report_notice(const std::string &text) {
    append_log_line(text);
    const std::string line = "sheetio: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

Status make_full_path(const char *name, std::string &out) {
    if (name == nullptr || *name == '\0') return wb::SS_E_INVALIDARG;
    std::string given = name;
    for (char &c : given)
        if (c == '\\') c = '/';
    if (given[0] == '/') {
        out = given;
    } else {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return wb::SS_E_FAIL;
        out = cwd;
        if (out.empty() || out.back() != '/') out += '/';
        out += given;
    }
    // Cutting a long name would name another file: it is refused.
    if (out.size() >= PATH_MAX) {
        out.clear();
        return wb::SS_E_INVALIDARG;
    }
    return wb::SS_OK;
}

}  // namespace sheetio
