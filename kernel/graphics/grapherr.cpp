// The graphics log and the unwinding of a render: a layer that cannot go on
// logs its message and throws; the driver runner catches it, so no driver
// code runs after the failing call and RAII has freed what the render held.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/base/base.h"
#include "kernel/graphics/graphics.h"
#include "kernel/platform/platform.h"

namespace {

// What graph_raise_error throws; caught only by graph_run_driver.
struct graph_abandoned {};

constexpr size_t LOG_MESSAGE_MAX = 1024;

__attribute__((format(printf, 1, 0))) void log_vformat(const char *format, va_list args) {
    char message[LOG_MESSAGE_MAX + 8];
    const int n = std::vsnprintf(message, LOG_MESSAGE_MAX, format, args);
    if (n < 0) return;
    // A long message keeps its first 1020 characters and is marked as cut.
    if (static_cast<size_t>(n) >= LOG_MESSAGE_MAX) std::memcpy(message + 1020, "***\n", 5);
    if (std::strlen(message) < 2 || std::strncmp(message, "------", 6) == 0) return;

    char stamp[32];
    plat_local_time_format(stamp, sizeof stamp, "%Y/%m/%d %T");
    char line[LOG_MESSAGE_MAX + 48];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", stamp, message);
    if (length <= 0) return;
    char path[PATH_BUFFER];
    if (private_file_name(nullptr, "grapherr.log", path, sizeof path, ERR_ENGINE_LOG_OPEN))
        plat_append_log(path, line, std::strlen(line));
}

}  // namespace

void grapherr_log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vformat(format, args);
    va_end(args);
}

void graph_raise_error(const char *message) {
    grapherr_log("%s", message);
    graph_release();
    throw graph_abandoned{};
}

void graph_raise_errorf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vformat(format, args);
    va_end(args);
    graph_release();
    throw graph_abandoned{};
}

int graph_run_driver(graph_driver driver, const graph_settings &s) {
    try {
        driver(s);
        return 0;
    } catch (const graph_abandoned &) {
        return 1;
    } catch (const std::bad_alloc &) {
        grapherr_log("%s", "Out of memory");
        graph_release();
        return 1;
    }
}
