// Name arguments, extensions and temporary names.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/platform/platform.h"

namespace {

// Creating a taken name is tried again this many times, each after the
// clock has moved on; a clock that stands still cannot keep a call going.
constexpr int TEMP_NAME_ATTEMPTS = 100;
constexpr int CLOCK_WAITS = 100;

struct temp_name_parts {
    const char *directory;
    const char *prefix;
    const char *suffix;
};

// The name for the clock's present reading; false when it does not fit.
bool format_temp_name(char name[FILE_PATH_MAX], const temp_name_parts &parts) {
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    plat_clock_now(&seconds, &milliseconds);
    const int n = std::snprintf(name, FILE_PATH_MAX, "%s%s%04x%08x%08x%05x%s", parts.directory, parts.prefix,
                                unsigned(plat_pid()), unsigned(plat_thread_number()), unsigned(uint32_t(seconds)),
                                unsigned(milliseconds), parts.suffix);
    if (n < 0 || size_t(n) >= FILE_PATH_MAX)
        return false;
    backslashes_to_slashes(name);
    return true;
}

// Formats the name until it differs from the one given (the clock has moved
// on), waiting a millisecond between tries; false when it never does.
bool next_temp_name(char name[FILE_PATH_MAX], const temp_name_parts &parts) {
    char before[FILE_PATH_MAX];
    std::memcpy(before, name, FILE_PATH_MAX);
    for (int wait = 0; wait < CLOCK_WAITS; ++wait) {
        plat_sleep(1);
        if (!format_temp_name(name, parts))
            return false;
        if (std::strcmp(name, before) != 0)
            return true;
    }
    return false;
}

// Claims a name of the clock's readings, from the one in `name` on: claim
// gives 0, or the error it met; a taken name (EEXIST) moves on to the next
// reading's.
template <class Claim> int claim_temp_name(char name[FILE_PATH_MAX], const temp_name_parts &parts, Claim claim) {
    for (int attempt = 1;; ++attempt) {
        const int code = claim();
        if (code == 0)
            return 0;
        if (code != EEXIST || attempt == TEMP_NAME_ATTEMPTS || !next_temp_name(name, parts))
            return code;
    }
}

}  // namespace

void copy_name_arg(char out[FILE_PATH_MAX], const matdesc *value) {
    out[0] = '\0';
    if (value == nullptr)
        return;
    if (md_type(value->flags) == TYPE_SCALAR) {
        std::memcpy(out, &value->scalar, 8);
        out[8] = '\0';
        return;
    }
    if (value->data == nullptr)
        return;
    const auto *bytes = reinterpret_cast<const char *>(value->data);
    // Never past the block: a string reads at most its words' bytes.
    size_t limit = static_cast<size_t>(value->words) * 8;
    if (md_type(value->flags) == TYPE_STRING) {
        if (limit > FILE_PATH_MAX - 1)
            limit = FILE_PATH_MAX - 1;
    } else if (limit > 8) {
        limit = 8;
    }
    size_t n = 0;
    while (n < limit && bytes[n] != '\0')
        ++n;
    std::memcpy(out, bytes, n);
    out[n] = '\0';
}

int has_extension(const char *name) {
    const char *point = std::strrchr(name, '.');
    if (point == nullptr)
        return 0;
    return std::strchr(point, '/') == nullptr && std::strchr(point, '\\') == nullptr ? 1 : 0;
}

int make_temp_name(char out[FILE_PATH_MAX], const char *directory, const char *prefix, const char *suffix) {
    out[0] = '\0';
    const temp_name_parts parts{directory, prefix, suffix};
    char name[FILE_PATH_MAX];
    if (!format_temp_name(name, parts))
        return ENAMETOOLONG;
    int fd = -1;
    if (const int code = claim_temp_name(name, parts, [&] {
            fd = plat_create_new(name);
            return fd >= 0 ? 0 : plat_last_error();
        }))
        return code;
    // The next call of this thread must make another name.
    char taken[FILE_PATH_MAX];
    std::memcpy(taken, name, sizeof taken);
    next_temp_name(name, parts);
    plat_close(fd);
    plat_remove(taken);
    std::memcpy(out, taken, FILE_PATH_MAX);
    return 0;
}

namespace {

// The start of a name beside path: its directory with the '/' ("" when path
// names none); false when path is too long for any name.
bool directory_beside(const char *path, char out[FILE_PATH_MAX]) {
    const size_t n = std::strlen(path);
    if (n >= FILE_PATH_MAX)
        return false;
    std::memcpy(out, path, n + 1);
    char *slash = std::strrchr(out, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    else
        out[0] = '\0';
    return true;
}

}  // namespace

int make_temp_name_beside(char out[FILE_PATH_MAX], const char *path, const char *prefix, const char *suffix) {
    out[0] = '\0';
    char directory[FILE_PATH_MAX];
    if (!directory_beside(path, directory))
        return ENAMETOOLONG;
    return make_temp_name(out, directory, prefix, suffix);
}

namespace {

// The directory of path, for its unnamed replacement: "." when path names
// none. False when path is too long for any name.
bool directory_part(const char *path, char out[FILE_PATH_MAX]) {
    if (std::strlen(path) >= FILE_PATH_MAX)
        return false;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::memcpy(out, ".", 2);
        return true;
    }
    const size_t n = slash == path ? 1 : size_t(slash - path);
    std::memcpy(out, path, n);
    out[n] = '\0';
    return true;
}

// After an unnamed file was refused: whether the named way is to serve, and
// then its new name. False when the refusal was of another kind.
bool fall_back_to_name(replacement_file *r, const char *path) {
    return plat_unnamed_refused(plat_last_error()) &&
           make_temp_name_beside(r->temporary, path, r->prefix, r->suffix) == 0;
}

}  // namespace

os_file *replacement_open(replacement_file *r, const char *path) {
    r->temporary[0] = '\0';
    r->fd = -1;
    char directory[FILE_PATH_MAX];
    if (!directory_part(path, directory))
        return nullptr;
    os_file *file = file_create_unnamed(directory);
    if (file == nullptr) {
        if (!fall_back_to_name(r, path))
            return nullptr;
        file = file_open_locked(r->temporary, FILE_MODE_CREATE);
    }
    // The replaced file's permission bits stay, as a plain create keeps them.
    if (file != nullptr && file_take_mode(file, path) != 0) {
        file_close(file);
        file = nullptr;
    }
    if (file == nullptr && r->temporary[0] != '\0') {
        // An open that failed part way may still have made the file.
        plat_remove(r->temporary);
        r->temporary[0] = '\0';
    }
    return file;
}

plat_file *replacement_open_stream(replacement_file *r, const char *path) {
    r->temporary[0] = '\0';
    r->fd = -1;
    char directory[FILE_PATH_MAX];
    if (!directory_part(path, directory))
        return nullptr;
    plat_file *file = nullptr;
    if (const int fd = plat_open_unnamed(directory); fd >= 0) {
        file = plat_file_from_fd(fd, "wb");
        if (file == nullptr)
            return nullptr;
        r->fd = fd;
    } else {
        if (!fall_back_to_name(r, path))
            return nullptr;
        file = plat_file_open(r->temporary, "wb");
    }
    // The replaced file's permission bits stay, as a plain create keeps them.
    if (file != nullptr && plat_file_take_mode(file, path) != 0) {
        plat_file_close(file);
        file = nullptr;
        r->fd = -1;
    }
    if (file == nullptr && r->temporary[0] != '\0') {
        plat_remove(r->temporary);
        r->temporary[0] = '\0';
    }
    return file;
}

int replacement_name(replacement_file *r, const char *path, os_file *file) {
    if (r->temporary[0] != '\0')
        return 0;
    // The link claims its name as make_temp_name's create does (it never
    // replaces a file or follows a link), so the name of the clock's present
    // reading is linked at once: no placeholder to make and remove, and no
    // wait for the clock unless that name is taken, when the next reading's
    // is tried.
    char directory[FILE_PATH_MAX], name[FILE_PATH_MAX];
    const temp_name_parts parts{directory, r->prefix, r->suffix};
    if (!directory_beside(path, directory) || !format_temp_name(name, parts))
        return ENAMETOOLONG;
    if (const int code = claim_temp_name(name, parts, [&] {
            return file != nullptr ? file_link(file, name) : plat_link_unnamed(r->fd, name);
        }))
        return code;
    std::memcpy(r->temporary, name, FILE_PATH_MAX);
    return 0;
}
