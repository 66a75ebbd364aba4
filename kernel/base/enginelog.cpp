// The engine log: one line per event, written whole under the log lock to
// the log stream and appended to the log file (opened and closed per line,
// so the file is complete even if the process dies).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

std::mutex log_mutex;
FILE *log_stream = stderr;
char log_file_name[PATH_BUFFER];
bool log_file_on = false;
// The default name, which gives way to the next free one where an entry
// that a log may not be written to has it.
bool log_file_named_here = false;

// Logs why the user's own folder (its name tried in `folder`) cannot be used.
void report_private_folder(int number, const char *folder, int error) {
    char reason[256];
    plat_error_text(error, reason, sizeof reason);
    char text[PATH_BUFFER + 300];
    std::snprintf(text, sizeof text, "%s: %s", folder[0] != '\0' ? folder : "(name too long)", reason);
    log_error(number, text);
}

}  // namespace

bool private_file_name(const char *directory, const char *name, char *out, size_t size, int number) {
    const int error = plat_private_path(directory, name, out, size);
    if (error == 0) return true;
    if (number != 0) report_private_folder(number, out, error);
    if (size > 0) out[0] = '\0';
    return false;
}

void log_set_defaults() {
    char file[32];
    std::snprintf(file, sizeof file, "mteng.%d.log", plat_pid());
    char name[PATH_BUFFER];
    const int error = plat_private_path(nullptr, file, name, sizeof name);
    {
        std::lock_guard<std::mutex> guard(log_mutex);
        log_stream = stderr;
        log_file_on = error == 0;
        log_file_named_here = true;
        std::memcpy(log_file_name, error == 0 ? name : "", error == 0 ? std::strlen(name) + 1 : 1);
    }
    // Without its folder the log goes to the stream alone, which says why.
    if (error != 0) report_private_folder(ERR_ENGINE_LOG_OPEN, name, error);
}

char *format_log_time(char buffer[80]) {
    plat_local_time_text(buffer, 80);
    return buffer;
}

void log_write(int number, const char *text, bool to_stream, bool to_file) {
    char now[80];
    format_log_time(now);
    // Formatted before the lock is taken; the text is an argument, never a format.
    char line[LOG_LINE_MAX + 1];
    if (number != 0 && text != nullptr)
        std::snprintf(line, sizeof line, "%s %04d %s : '%s'\n", now, number, error_text(number), text);
    else if (number != 0)
        std::snprintf(line, sizeof line, "%s %04d %s :\n", now, number, error_text(number));
    else if (text != nullptr)
        std::snprintf(line, sizeof line, "%s %s\n", now, text);
    else
        std::snprintf(line, sizeof line, "%s\n", now);
    size_t length = std::strlen(line);
    // A cut line still ends its line.
    if (length == LOG_LINE_MAX && line[length - 1] != '\n') line[length - 1] = '\n';

    std::lock_guard<std::mutex> guard(log_mutex);
    if (to_stream && log_stream != nullptr) {
        plat_stream_write(log_stream, line, length);
    }
    if (to_file && log_file_on) {
        const int fd = log_file_named_here ? plat_open_log_free(log_file_name, sizeof log_file_name, nullptr)
                                           : plat_open_log(log_file_name, false);
        if (fd >= 0) {
            plat_write_all(fd, line, length);
            plat_close(fd);
        }
    }
}

void log_error(int number, const char *text) { log_write(number, text, true, true); }

void log_error_to_file(int number, const char *text) { log_write(number, text, false, true); }

namespace {

__attribute__((format(printf, 2, 0))) void log_vprintf(bool to_stream, const char *format, va_list args) {
    char text[LOG_PRINTF_MAX + 1];
    std::vsnprintf(text, sizeof text, format, args);
    log_write(0, text, to_stream, true);
}

}  // namespace

void log_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vprintf(true, format, args);
    va_end(args);
}

void log_printf_file(const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vprintf(false, format, args);
    va_end(args);
}

int log_set_file(const char *path, const char *mode) {
    std::unique_lock<std::mutex> guard(log_mutex);
    if (path == nullptr) {
        log_file_on = false;
        return 0;
    }
    size_t length = std::strlen(path);
    bool truncate = mode != nullptr && std::strchr(mode, 'w') != nullptr;
    int fd = length < PATH_BUFFER ? plat_open_log(path, truncate) : -1;
    if (fd < 0) {
        guard.unlock();
        log_error(ERR_ENGINE_LOG_OPEN, path);  // goes to the file still in use
        return ERR_ENGINE_LOG_OPEN;
    }
    char now[80];
    char line[120];
    std::snprintf(line, sizeof line, "%s Starting system logging\n", format_log_time(now));
    if (!plat_write_all(fd, line, std::strlen(line))) {
        plat_close(fd);
        guard.unlock();
        log_error(ERR_ENGINE_LOG_WRITE, path);
        return ERR_ENGINE_LOG_WRITE;
    }
    plat_close(fd);
    std::memcpy(log_file_name, path, length + 1);
    log_file_on = true;
    log_file_named_here = false;
    return 0;
}

bool log_get_file(char *buffer) {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (!log_file_on || buffer == nullptr) return false;
    std::memcpy(buffer, log_file_name, std::strlen(log_file_name) + 1);
    return true;
}

void log_set_stream(FILE *stream) {
    std::lock_guard<std::mutex> guard(log_mutex);
    log_stream = stream;
}

FILE *log_get_stream() {
    std::lock_guard<std::mutex> guard(log_mutex);
    return log_stream;
}
