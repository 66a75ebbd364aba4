// Path helpers. Names use '/'; a '\' in a name that comes from a program or
// the configuration is taken as a separator too.
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Characters that never appear in a valid name.
bool is_forbidden(char c) { return std::strchr("\"[]*<>|+=;,?:", c) != nullptr; }

// Zero stands for a missing path and also for one that is not a regular file, so a folder bearing
// the wanted name never counts as a match in the searches below.
int64_t regular_file_time(const char *path) {
    plat_file_status status{};
    if (!plat_stat(path, &status) || !status.regular) return 0;
    // A file from the first second of the epoch still counts as found.
    return status.mtime > 0 ? status.mtime : 1;
}

// Builds folder + separator + file part of name into name; false when it
// does not fit.
bool join_candidate(char *name, size_t size, const char *folder, size_t folder_length) {
    // The result is built aside because file points into name, which the copy at the end
    // overwrites. On failure name is unchanged.
    char candidate[PATH_BUFFER * 2];
    const char *file = path_file_part(name);
    // An empty folder adds no separator: "/" before the file part would turn a name relative to
    // the current folder into one at the root.
    const char *sep = folder_length > 0 && !is_separator(folder[folder_length - 1]) ? "/" : "";
    const int n = std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(folder_length), folder, sep,
                                file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate || static_cast<size_t>(n) >= size) return false;
    std::memcpy(name, candidate, static_cast<size_t>(n) + 1);
    return true;
}

// Appends the parts of text (separated by '/') to out, which holds
// `length` characters: "." and empty parts are dropped, ".." drops the
// part before it. False when out would overflow.
bool append_parts(char *out, size_t size, size_t &length, const char *text) {
    const char *p = text;
    while (*p != '\0') {
        const char *end = std::strchr(p, '/');
        if (end == nullptr) end = p + std::strlen(p);
        const size_t n = static_cast<size_t>(end - p);
        // Cuts back to the last '/' and then drops that too: "/a/b" becomes "/a", and "/a" becomes
        // empty. At the root nothing is left to drop, so ".." has no effect there.
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (length > 0 && out[length - 1] != '/') --length;
            if (length > 0) --length;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            // Room is needed for the '/', the n characters and the final NUL.
            if (length + 1 + n >= size) return false;
            out[length++] = '/';
            std::memcpy(out + length, p, n);
            length += n;
        }
        p = *end == '/' ? end + 1 : end;
    }
    out[length] = '\0';
    return true;
}

}  // namespace

void backslashes_to_slashes(char *path) {
    for (; *path != '\0'; ++path)
        if (*path == '\\') *path = '/';
}

char *path_to_slashes(char *path) {
    backslashes_to_slashes(path);
    return path;
}

// Rewrites path as an absolute name with '/' separators and returns 0, or returns 1 and leaves it
// as it was. The result can be longer than the input, so path needs room for PATH_BUFFER bytes.
// With "/home/u" as the current folder, "..\x/./y" first loads "/home/u", drops "u", adds "x",
// skips "." and ends as "/home/x/y". Links are not resolved; ".." works on the text alone.
int normalize_path(char *path) {
    char cwd[PATH_BUFFER + 5];
    if (path[0] == '\0') {
        if (!plat_get_cwd(cwd, PATH_BUFFER)) return 1;
        std::memcpy(path, cwd, std::strlen(cwd) + 1);
        return 0;
    }
    const size_t path_length = std::strlen(path);
    if (path_length >= PATH_BUFFER * 2) return 1;
    char rest[PATH_BUFFER * 2];
    // The loop copies the terminating NUL too. The NUL must skip is_forbidden, since strchr also
    // finds the terminator of its own list and would report it as forbidden.
    for (size_t i = 0; i <= path_length; ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (c != '\0' && is_forbidden(c)) return 1;
        rest[i] = c;
    }
    if (std::strstr(rest, "//") != nullptr) return 1;

    char result[PATH_BUFFER * 2];
    size_t length = 0;
    result[0] = '\0';
    if (rest[0] != '/') {
        if (!plat_get_cwd(cwd, PATH_BUFFER)) return 1;
        if (!append_parts(result, sizeof result, length, cwd)) return 1;
    }
    // The empty path has returned above, so path_length is at least 1. append_parts drops a final
    // '/', which is why it is remembered here: "/a/b/" keeps its ending, while "/a/.." shrinks to
    // nothing and becomes "/".
    const bool trailing = rest[path_length - 1] == '/';
    if (!append_parts(result, sizeof result, length, rest)) return 1;
    if (trailing || length == 0) {
        result[length++] = '/';
        result[length] = '\0';
    }
    // The limit applies to the finished name, so a longer input that shrinks through ".." can
    // still pass.
    if (length >= PATH_BUFFER) return 1;
    std::memcpy(path, result, length + 1);
    return 0;
}

bool has_path_separator(const char *name) { return std::strpbrk(name, "/\\") != nullptr; }

// The result points into path: path itself when there is no separator, an empty string when path
// ends in one.
const char *path_file_part(const char *path) {
    const char *part = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (is_separator(*p)) part = p + 1;
    return part;
}

// Leaves path alone when it is empty, already ends in a separator, or lacks room for one more
// character and the NUL.
void path_add_separator(char *path, size_t size) {
    size_t length = std::strlen(path);
    if (length == 0 || is_separator(path[length - 1]) || length + 1 >= size) return;
    path[length] = '/';
    path[length + 1] = '\0';
}

// Puts the first folder of list before the file part of name and returns the remaining list. For
// "a;b" and "x/f.c", name becomes "a/f.c" and "b" is returned. Null means either that this was the
// last entry, with name filled in, or that the candidate did not fit, with name unchanged. An
// empty entry gives the bare file part.
const char *next_path_candidate(char *name, const char *list, size_t size) {
    const char *semicolon = std::strchr(list, ';');
    size_t length = semicolon != nullptr ? size_t(semicolon - list) : std::strlen(list);
    if (length > 1000) length = 1000;
    if (!join_candidate(name, size, list, length)) return nullptr;
    if (semicolon == nullptr || semicolon[1] == '\0') return nullptr;
    return semicolon + 1;
}

// Unlike next_path_candidate, null here means that no candidate was made. After the last entry the
// result points at the list's NUL, and the next call returns null. A candidate that does not fit
// also gives null, which ends a search even if entries remain.
const char *next_path_candidate_nonempty(char *name, const char *list, size_t size) {
    while (*list == ';') ++list;
    if (*list == '\0') return nullptr;
    const char *semicolon = std::strchr(list, ';');
    size_t length = semicolon != nullptr ? size_t(semicolon - list) : std::strlen(list);
    if (length > 1020) length = 1020;
    if (!join_candidate(name, size, list, length)) return nullptr;
    // Measured from the whole entry, not from the shortened length, so the next call starts at a
    // real entry.
    const char *rest = list + (semicolon != nullptr ? semicolon - list : std::strlen(list));
    while (*rest == ';') ++rest;
    return rest;
}

namespace {

// Tries each non-empty entry of the list; the first regular file wins.
int64_t search_entries(const char *list, char *name) {
    char candidate[PATH_BUFFER];
    const char *rest = list;
    for (;;) {
        std::snprintf(candidate, sizeof candidate, "%s", name);
        rest = next_path_candidate_nonempty(candidate, rest);
        if (rest == nullptr) return 0;
        // A file whose name cannot be normalized is passed over and the search goes on; name
        // changes only on success.
        if (int64_t t = regular_file_time(candidate); t != 0 && normalize_path(candidate) == 0) {
            std::memcpy(name, candidate, std::strlen(candidate) + 1);
            return t;
        }
    }
}

}  // namespace

// Tries name as given, with its folder, before the list. Returns the file's time and leaves the
// normalized name in name, or returns 0. The caller's buffer must hold PATH_BUFFER bytes.
int64_t search_src_path(const char *list, char *name) {
    if (int64_t t = regular_file_time(name); t != 0) {
        char copy[PATH_BUFFER];
        std::snprintf(copy, sizeof copy, "%s", name);
        if (normalize_path(copy) == 0) {
            std::memcpy(name, copy, std::strlen(copy) + 1);
            return t;
        }
    }
    return list != nullptr ? search_entries(list, name) : 0;
}

// Tests only the list's folders: "src/f.c" with the entry "lib" looks for "lib/f.c", never for
// "src/f.c" itself.
int64_t search_path_list(const char *list, char *name) {
    return list != nullptr ? search_entries(list, name) : 0;
}

char *temp_name(const char *folder, const char *prefix) {
    char buffer[PATH_BUFFER];
    if (!plat_create_temp(buffer, sizeof buffer, folder, prefix)) return nullptr;
    size_t length = std::strlen(buffer);
    auto *copy = static_cast<char *>(plat_malloc(length + 1));
    if (copy == nullptr) {
        // The file already exists at this point, and without its name the caller could not remove
        // it.
        plat_remove(buffer);
        return nullptr;
    }
    std::memcpy(copy, buffer, length + 1);
    return copy;
}

int temp_name_into(char *destination, const char *folder, const char *prefix, size_t size) {
    return plat_create_temp(destination, size, folder, prefix) ? 0 : 1;
}

char *get_cwd(char *buffer, size_t size) { return plat_get_cwd(buffer, size) ? buffer : nullptr; }

const char *get_env(const char *name) { return plat_getenv(name); }
