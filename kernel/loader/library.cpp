// Library catalogs: the list of active catalogs of a workspace, built by the
// library statement when a compile starts, and the used-library file that
// records when compiles last ran. The catalogs' contents are never read.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader_internal.h"
#include "kernel/platform/platform.h"

namespace {

// Rebuilds the workspace's catalog list from a library statement, then checks the used-library
// file for entries that changed since it was written. compile_library_statement clears the list,
// adds the user catalog, the named ones and the main one in that order, and finishes with
// read_used_libraries. Paths are normalized before they are stored, which is what lets duplicates
// be found by plain string comparison. The write, read and remove functions share one file name
// derived from the process and the workspace address, and writing and reading take effect only
// when make is set.
constexpr size_t USED_FILE_LIMIT = size_t{16} << 20;
constexpr size_t USED_LINE_MAX = 1023;

bool readable_regular(const char *path) {
    plat_file_status status{};
    // Any one of the owner, group or other read bits is enough; the bits are tested without regard
    // to which user is running.
    return plat_stat(path, &status) && status.regular && (status.mode & 0444) != 0;
}

// The comparison is exact, so the caller has to pass a path that went through normalize_path, as
// the stored ones did.
int catalog_index(const workspace_state *ws, const char *path) {
    for (int32_t i = 0; i < ws->catalog_count; ++i)
        if (std::strcmp(ws->catalogs[i].path, path) == 0)
            return i;
    return -1;
}

// Appends a catalog that opens for reading; false leaves the list as it was.
bool library_list_add(workspace_state *ws, const char *path) {
    char full[LOADER_PATH_MAX];
    // Normalization works in place, so it is done on a copy and the caller's text stays unchanged.
    std::snprintf(full, sizeof full, "%s", path);
    if (normalize_path(full) != 0 || !readable_regular(full))
        return false;
    const size_t count = size_t(ws->catalog_count);
    // The list grows by one entry in a new block, and the old block is released only after the
    // copy succeeds. Pointers into ws->catalogs therefore become stale after each successful add.
    auto *grown = static_cast<library_catalog *>(plat_calloc(count + 1, sizeof(library_catalog)));
    if (grown == nullptr)
        return false;
    if (count > 0)
        std::memcpy(grown, ws->catalogs, count * sizeof(library_catalog));
    std::snprintf(grown[count].path, sizeof grown[count].path, "%s", full);
    plat_free(ws->catalogs);
    ws->catalogs = grown;
    ws->catalog_count = int32_t(count + 1);
    return true;
}

void library_list_clear(workspace_state *ws) {
    plat_free(ws->catalogs);
    ws->catalogs = nullptr;
    ws->catalog_count = 0;
}

// The list of used libraries, "moxel_used.<pid>.<state>" in the user's own
// folder of the temporary directory; false (reported when `number` is not
// 0) when that folder cannot be used.
bool used_file_name(const workspace_state *ws, char *out, size_t size, int number) {
    char name[96];
    // The process number and workspace address keep the files of different processes and
    // workspaces apart. Writing, reading and removing must all go through this function to reach
    // the same file.
    std::snprintf(name, sizeof name, "moxel_used.%d.%p", plat_pid(), static_cast<const void *>(ws));
    return private_file_name(ws->tmp_path, name, out, size, number);
}

bool ends_with_nocase(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    // The size test must come first, since a text shorter than the suffix would put the pointer
    // before its start.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

int compile_library_statement(cpd *program, const char **cursor, int report_missing, int32_t file, int32_t line) {
    workspace_state *ws = program->workspace;
    // This exit comes before the list is cleared and before the cursor moves, so a refused
    // statement leaves the existing catalogs in place.
    if (program->readonly_compile) {
        compile_report(program, ERR_LIBRARY_READONLY, nullptr, file, line);
        program->fatal_state = 2;
        return -1;
    }
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t')
        ++p;
    // The extra path goes in front of lib_path in the semicolon-separated list: "x" and "y" give
    // "x;y".
    std::string search = ws->extra_lib_path != nullptr && ws->extra_lib_path[0] != '\0'
                             ? std::string(ws->extra_lib_path) + ";"
                             : std::string();
    char base[LOADER_PATH_MAX];
    if (ws->lib_path[0] != '\0') {
        std::snprintf(base, sizeof base, "%s", ws->lib_path);
        search += ws->lib_path;
    } else if (!plat_get_cwd(base, sizeof base - 1)) {
        base[0] = '\0';
    }
    backslashes_to_slashes(base);
    path_add_separator(base, sizeof base);
    const std::string user = std::string(base) + "user.mxl";
    const std::string main = std::string(base) + "moxel.mxl";

    library_list_clear(ws);
    bool user_added = false;
    std::string user_path;
    if (ws->user_lib && library_list_add(ws, user.c_str())) {
        user_added = true;
        // A copy of the normalized path is kept because the list's memory is replaced by later
        // adds.
        user_path = ws->catalogs[ws->catalog_count - 1].path;
    }
    while (*p != '\0' && *p != ';') {
        while (*p == ' ' || *p == ',' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != ',' && *p != ';' && *p != '\t')
            ++p;
        // Nothing is left when trailing separators run up to the semicolon or the end; the loop
        // condition then ends the scan.
        if (p == start)
            continue;
        std::string word(start, size_t(p - start));
        if (!ends_with_nocase(word, ".mxl"))
            word += ".mxl";
        char path[LOADER_PATH_MAX];
        std::snprintf(path, sizeof path, "%s", word.c_str());
        // Backslashes are converted first so that a name written with them also counts as having a
        // folder and is not searched for. Only bare names, without a slash or colon, go through
        // the search list.
        backslashes_to_slashes(path);
        if (std::strchr(path, '/') == nullptr && std::strchr(path, ':') == nullptr)
            search_path_list(search.c_str(), path);
        char full[LOADER_PATH_MAX];
        std::snprintf(full, sizeof full, "%s", path);
        const bool canonical = normalize_path(full) == 0;
        // A path that cannot be normalized is treated as not listed, and it also skips the add
        // below, so it ends at the missing report.
        const int at = canonical ? catalog_index(ws, full) : -1;
        if (at >= 0) {
            // Naming the user catalog explicitly gives it a place by statement order: [user, a]
            // becomes [a, user]. With a single entry it is already last, so nothing moves. Any
            // other repeated catalog keeps its first position.
            if (user_added && user_path == full && at == 0 && ws->catalog_count > 1) {
                // The user catalog moves from the front to the end.
                std::memmove(&ws->catalogs[0], &ws->catalogs[1],
                             sizeof(library_catalog) * size_t(ws->catalog_count - 1));
                ws->catalog_count--;
                if (!library_list_add(ws, full))
                    compile_report(program, ERR_LIBRARY_NOT_FOUND, nullptr, file, line);
            }
            continue;
        }
        if (canonical && library_list_add(ws, full))
            continue;
        if (report_missing)
            compile_report(program, ERR_LIBRARY_NOT_FOUND, canonical ? full : path, file, line);
    }
    if (ws->moxel_lib) {
        char full[LOADER_PATH_MAX];
        std::snprintf(full, sizeof full, "%s", main.c_str());
        // The main catalog goes last unless the statement already named it, in which case it keeps
        // that place. Its absence is reported regardless of report_missing, and the statement
        // still returns 0.
        if (normalize_path(full) != 0 || catalog_index(ws, full) < 0) {
            if (!library_list_add(ws, main.c_str()))
                compile_report(program, ERR_LIBRARY_NOT_FOUND, nullptr, file, line);
        }
    }
    ws->catalog_time = clock_hsec();
    // Runs after the list and its time stamp are complete. The cursor is then left on the
    // semicolon or the terminating NUL.
    read_used_libraries(program);
    *cursor = p;
    return 0;
}

void write_used_libraries(workspace_state *ws, cpd *program) {
    if (!ws->make)
        return;
    char path[LOADER_PATH_MAX + 64];
    if (!used_file_name(ws, path, sizeof path, ERR_TEMP_OPEN))
        return;
    const int fd = plat_open_log(path, true);
    if (fd < 0) {
        log_error(ERR_TEMP_OPEN, path);
        return;
    }
    char line[64];
    // The file's first line is the current time in decimal, which read_used_libraries later
    // compares with modification times.
    std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(plat_time_now()));
    bool ok = plat_write_all(fd, line, std::strlen(line));
    // The library-file list stays empty: no catalog is ever read here.
    (void)program;
    plat_close(fd);
    if (!ok)
        log_error(ERR_TEMP_OPEN, path);
}

void remove_used_libraries(const workspace_state *ws) {
    char path[LOADER_PATH_MAX + 64];
    // Number 0 keeps a folder that cannot be used from being reported, so removal is silent in
    // that case.
    if (used_file_name(ws, path, sizeof path, 0))
        plat_remove(path);
}

void read_used_libraries(cpd *program) {
    const workspace_state *ws = program->workspace;
    if (!ws->make)
        return;
    char path[LOADER_PATH_MAX + 64];
    if (!used_file_name(ws, path, sizeof path, 0))
        return;
    char *text = nullptr;
    size_t size = 0;
    if (!plat_read_file(path, USED_FILE_LIMIT, &text, &size))
        return;
    // Freed on the way out, a failed allocation of a name included.
    struct owned_text {
        char *block;
        ~owned_text() { plat_free(block); }
    } owned{text};
    const char *p = text;
    const char *end = text + size;
    // The first line holds the time; the scan for the newline then moves past it, so the loop sees
    // only file names. Text with no newline has no names to check.
    const long written = std::strtol(p, nullptr, 10);
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    p = nl != nullptr ? nl + 1 : end;
    while (p < end) {
        nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = nl != nullptr ? nl : end;
        // A longer line is cut to USED_LINE_MAX bytes, but p still advances to the next newline,
        // so the remainder is not taken for another name.
        std::string name(p, size_t(stop - p) > USED_LINE_MAX ? USED_LINE_MAX : size_t(stop - p));
        p = nl != nullptr ? nl + 1 : end;
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        plat_file_status status{};
        // The file must be strictly newer than the recorded time: with 500 recorded, a
        // modification time of 500 is passed over and 501 is handed to undeftab_add_at. Names
        // whose status cannot be read are skipped.
        if (!name.empty() && plat_stat(name.c_str(), &status) && status.mtime > written)
            undeftab_add_at(program, name.c_str());
    }
}
