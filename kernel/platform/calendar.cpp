// Local calendar time and the rename that never replaces a file: the C
// library's 64-bit time conversions and renameat2.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "kernel/platform/platform.h"

bool plat_local_calendar(int64_t seconds, plat_calendar *out) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    if (::localtime_r(&when, &parts) == nullptr)
        return false;
    *out = {parts.tm_sec, parts.tm_min, parts.tm_hour, parts.tm_mday, parts.tm_mon,
            parts.tm_year, parts.tm_wday, parts.tm_yday};
    return true;
}

bool plat_local_seconds(const plat_calendar &in, int64_t *seconds) {
    struct tm parts{};
    parts.tm_sec = in.second;
    parts.tm_min = in.minute;
    parts.tm_hour = in.hour;
    parts.tm_mday = in.day;
    parts.tm_mon = in.month;
    parts.tm_year = in.year;
    parts.tm_isdst = -1;  // the zone's rules decide
    parts.tm_wday = -1;   // set by a successful conversion only
    const time_t t = ::mktime(&parts);
    // -1 is also one second before the epoch; the weekday tells them apart.
    if (t == static_cast<time_t>(-1) && parts.tm_wday == -1)
        return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

int plat_rename_noreplace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing
    // target just the same, and the old name goes only once the new holds.
    if (::link(from, to) != 0)
        return errno;
    if (platform_calls.unlink(from) != 0) {
        const int e = errno;
        platform_calls.unlink(to);
        return e;
    }
    return 0;
}
