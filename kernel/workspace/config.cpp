// The workspace's configuration: defaults, the key table of "mxrun.cfg" and
// the reading of the file into a workspace_state.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/workspace/config_syntax.h"
#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

// Fills a workspace_state from defaults, the environment and "mxrun.cfg", and later reads or
// changes single settings by key. read_config_file sets the defaults and locates the file;
// parse_config_file loads it whole, and parse_lines expands each line and hands its value to
// apply_key. The error-log name and temporary directory are settled after the lines, since they
// depend on what was configured. config_set_setting goes through apply_key as well, so a value is
// stored under the same rules in both cases.
srcfile_registry *srcfile_registry_new();
void srcfile_registry_free(srcfile_registry *registry);

// These two belong to the process, not to a workspace: a change made through one workspace holds
// for all of them, hence the atomics.
std::atomic<int32_t> config_outwidth{256};
std::atomic<int32_t> config_exitlog{0};

namespace {

// A configuration file larger than this is refused as unreadable.
constexpr size_t CONFIG_FILE_LIMIT = 16u << 20;

constexpr uint32_t PRINT_FORMAT_NUMBERS = 0x08104482;  // %#16.8g, blank, "\n", bit 14
constexpr uint32_t PRINT_FORMAT_STRINGS = 0x101004C2;  // width 16, precision 16, whole strings

// The values index key_names, so a key added here needs its name at the same position there, and a
// key that has an effect must stand before KEY_FIRST_IGNORED.
enum config_key {
    KEY_SRC_PATH, KEY_LIB_PATH, KEY_ERR_PATH, KEY_LOG_FILE, KEY_LOADEXE_PATH, KEY_SAVE_PATH,
    KEY_LOADM_PATH, KEY_LOADP_PATH, KEY_LOADS_PATH, KEY_TMP_PATH, KEY_AUTOLOAD, KEY_AUTODELETE,
    KEY_DECLARE_WARN, KEY_COMPILER_TRACE, KEY_USER_LIB, KEY_MOXEL_LIB, KEY_COMPLEX_NUMBERS,
    KEY_COMPLEX_CHAR, KEY_LPWIDTH, KEY_OUTWIDTH, KEY_CROUT_TOL, KEY_CHOL_TOL, KEY_SCREEN,
    KEY_ALT_EDITOR, KEY_TRANSLATOR, KEY_TRANSTRACK, KEY_MAXGLOBALS, KEY_MAXLOCALS,
    KEY_LINE_NUMBERS, KEY_SIGNED_ZEROS, KEY_TRACE_FILES, KEY_FILE_PERMISSIONS, KEY_DLIB_PATH,
    KEY_MAKE, KEY_CORELEFT_VAL, KEY_WIN_PRINTER_DEVICE, KEY_EXITLOG, KEY_EXTRA_LIB_PATH,
    KEY_FIRST_IGNORED,  // from here on the value has no effect
};

const char *const key_names[CONFIG_KEY_COUNT] = {
    "src_path", "lib_path", "err_path", "log_file", "loadexe_path", "save_path", "loadm_path",
    "loadp_path", "loads_path", "tmp_path", "autoload", "autodelete", "declare_warn",
    "compiler_trace", "user_lib", "moxel_lib", "complex_numbers", "complex_char", "lpwidth",
    "outwidth", "crout_tol", "chol_tol", "screen", "alt_editor", "translator", "transtrack",
    "maxglobals", "maxlocals", "line_numbers", "signed_zeros", "trace_files", "file_permissions",
    "dlib_path", "make", "coreleft_val", "win_printer_device", "exitlog", "extra_lib_path",
    // Recognised and ignored.
    "enter_execute", "precision", "print", "lprint", "tab_size", "escape_char",
    "case_sensitivity", "insert_mode", "local_names", "ctrl_z", "workspace", "workspace_path",
    "devdebug", "progspace", "stop_on_esc", "translator_name", "translated_file", "cmd_filter",
    "show_pid", "debug_files", "warp_pointer", "debugger_color", "swap_check", "maxprocsize",
    // Accepted without effect.
    "cache_size", "maxdeclet", "maxproclocals", "dat_fmt_version", "unix_shell",
    "unix_spooler_cmd", "prompt_hist_num",
};
// Guards the number of keys that have an effect; the order of the two lists is not checked.
static_assert(KEY_FIRST_IGNORED == 38);

// An invalid value is not an error: it is logged, the member keeps what it had, and reading goes
// on.
void log_invalid(int key) {
    log_printf("Invalid value for '%s' in configuration file, ignored.\n", config_key_name(key));
}

// Copies a value into a fixed member when it is not empty; a value longer
// than the member is refused rather than cut, since a cut path names
// another file.
void store_text(int key, char *member, size_t size, const std::string &value) {
    if (value.empty()) return;
    // A value as long as the member is refused too, since its NUL would not fit.
    if (value.size() >= size) {
        log_invalid(key);
        return;
    }
    std::memcpy(member, value.c_str(), value.size() + 1);
}

// Keeps room for a separator that may be added afterwards.
void store_dir(int key, char *member, size_t size, std::string value, bool slashes) {
    if (slashes) path_to_slashes(value.data());
    if (value.empty()) return;
    // One byte less is offered, for the separator. In a member of 10 bytes a value of 8 characters
    // is the longest accepted: the separator is the ninth byte and the NUL the tenth.
    store_text(key, member, size - 1, value);
    if (member[0] != '\0') path_add_separator(member, size);
}

// The copy is complete before the old string is freed, so running out of memory leaves the earlier
// value in place.
bool store_owned(char *&member, const std::string &value, bool slashes) {
    char *copy = static_cast<char *>(plat_malloc(value.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, value.c_str(), value.size() + 1);
    if (slashes) backslashes_to_slashes(copy);
    plat_free(member);
    member = copy;
    return true;
}

void store_switch(int32_t &member, const std::string &value) { member = parse_on_off(value.c_str()); }

void store_switch(uint8_t &member, const std::string &value) {
    member = static_cast<uint8_t>(parse_on_off(value.c_str()));
}

// Leading decimal digits as a number; false when out of [low, high].
bool parse_integer(const std::string &value, int base, long long low, long long high, long long &out) {
    // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
    // would reject a good value.
    errno = 0;
    long long v = std::strtoll(value.c_str(), nullptr, base);
    // Text after the digits is ignored, so "80 columns" gives 80. Text without digits gives 0,
    // which passes where low is 0 and fails where low is 1. The result is left untouched on
    // failure.
    if (errno == ERANGE || v < low || v > high) return false;
    out = v;
    return true;
}

// Holds the two switches until all lines are read, because they are stored together as one
// autoload_mode and may come in either order.
struct switches {
    int32_t autoload;
    int32_t autodelete;
};

// The result is nonzero only when memory runs out. String copies may also throw bad_alloc, which
// the callers have to catch.
int apply_key(int key, const std::string &value, workspace_state *s, switches &sw) {
    long long n = 0;
    switch (key) {
    case KEY_SRC_PATH:
        // An empty value leaves the earlier path in place instead of clearing it.
        if (!value.empty() && !store_owned(s->src_path, value, true)) return ERR_NO_MEMORY;
        break;
    case KEY_EXTRA_LIB_PATH:
        // Backslashes are kept here, unlike in src_path.
        if (!value.empty() && !store_owned(s->extra_lib_path, value, false)) return ERR_NO_MEMORY;
        break;
    case KEY_LIB_PATH: case KEY_ERR_PATH: case KEY_LOG_FILE: case KEY_SAVE_PATH:
    case KEY_LOADM_PATH: case KEY_LOADP_PATH: case KEY_LOADS_PATH: case KEY_TMP_PATH: {
        char *member = key == KEY_LIB_PATH     ? s->lib_path
                       : key == KEY_ERR_PATH   ? s->err_path
                       : key == KEY_LOG_FILE   ? s->log_file
                       : key == KEY_SAVE_PATH  ? s->save_path
                       : key == KEY_LOADM_PATH ? s->loadm_path
                       : key == KEY_LOADP_PATH ? s->loadp_path
                       : key == KEY_LOADS_PATH ? s->loads_path
                                               : s->tmp_path;
        // path_to_slashes works in place, so it gets a copy of the constant value.
        std::string path = value;
        path_to_slashes(path.data());
        store_text(key, member, WS_PATH_MAX, path);
        break;
    }
    case KEY_LOADEXE_PATH: store_dir(key, s->loadexe_path, WS_PATH_MAX, value, true); break;
    case KEY_DLIB_PATH: store_dir(key, s->dlib_path, WS_PATH_MAX, value, false); break;
    case KEY_AUTOLOAD: store_switch(sw.autoload, value); break;
    case KEY_AUTODELETE: store_switch(sw.autodelete, value); break;
    case KEY_DECLARE_WARN: store_switch(s->declare_warn, value); break;
    case KEY_USER_LIB: store_switch(s->user_lib, value); break;
    case KEY_MOXEL_LIB: store_switch(s->moxel_lib, value); break;
    case KEY_COMPLEX_NUMBERS: store_switch(s->complex_numbers, value); break;
    case KEY_SCREEN: store_switch(s->screen, value); break;
    case KEY_TRANSLATOR: store_switch(s->translator, value); break;
    case KEY_TRANSTRACK: store_switch(s->transtrack, value); break;
    case KEY_LINE_NUMBERS: store_switch(s->line_numbers, value); break;
    case KEY_SIGNED_ZEROS: store_switch(s->signed_zeros, value); break;
    case KEY_TRACE_FILES: store_switch(s->trace_files, value); break;
    case KEY_MAKE: store_switch(s->make, value); break;
    case KEY_EXITLOG: config_exitlog.store(parse_on_off(value.c_str())); break;
    case KEY_COMPILER_TRACE: {
        static const char *const words[] = {"off", "file", "line", "symbol"};
        int found = -1;
        // The words are searched for anywhere in the value, and the first in the table's order
        // wins, not the first in the text: "line file" gives 1, for "file".
        for (int i = 0; i < 4 && found < 0; ++i)
            if (value.find(words[i]) != std::string::npos) found = i;
        if (found < 0)
            log_invalid(key);
        else
            s->compiler_trace = static_cast<uint8_t>(found);
        break;
    }
    case KEY_COMPLEX_CHAR:
        if (!value.empty()) s->complex_char = value[0];
        break;
    case KEY_LPWIDTH:
        if (parse_integer(value, 10, 0, 256, n)) s->lpwidth = static_cast<int32_t>(n);
        else log_invalid(key);
        break;
    case KEY_OUTWIDTH:
        if (parse_integer(value, 10, 0, 256, n)) config_outwidth.store(static_cast<int32_t>(n));
        else log_invalid(key);
        break;
    case KEY_MAXGLOBALS:
        // One more than the configured count is stored, for the reserved entry 0 of the symbol
        // table: 1500 becomes 1501. config_get_setting subtracts it again.
        if (parse_integer(value, 10, 1, CONFIG_MAXGLOBALS_LIMIT, n)) s->maxglobals = static_cast<int32_t>(n + 1);
        else log_invalid(key);
        break;
    case KEY_MAXLOCALS:
        // Stored 4 above the configured number, which config_get_setting takes off again.
        if (parse_integer(value, 10, 1, CONFIG_MAXLOCALS_LIMIT, n)) s->maxlocals = static_cast<int32_t>(n + 4);
        else log_invalid(key);
        break;
    case KEY_FILE_PERMISSIONS:
        // The digits are octal: "644" is stored as 420 decimal and shown as 644 again by
        // config_get_setting.
        if (parse_integer(value, 8, 0, 07777, n)) s->file_permissions = static_cast<int32_t>(n);
        else log_invalid(key);
        break;
    // Unlike the integer keys, text that is no number is not reported here; strtod yields 0.
    case KEY_CROUT_TOL: s->crout_tol = std::strtod(value.c_str(), nullptr); break;
    case KEY_CHOL_TOL: s->chol_tol = std::strtod(value.c_str(), nullptr); break;
    // The scale applies to storage only: "2" is held as 2097152, and config_get_setting divides it
    // back to 2.
    case KEY_CORELEFT_VAL: s->coreleft_val = std::strtod(value.c_str(), nullptr) * 1048576.0; break;
    case KEY_ALT_EDITOR: store_text(key, s->alt_editor, WS_PATH_MAX, value); break;
    case KEY_WIN_PRINTER_DEVICE:
        store_text(key, s->win_printer_device, sizeof s->win_printer_device, value);
        break;
    default: break;  // recognised keys without effect
    }
    return 0;
}

// The temporary directory: the configured one, else TMP, TEMP or TMPDIR,
// else "/tmp"; the current directory when that is no directory.
void settle_tmp_path(workspace_state *s) {
    char path[PATH_BUFFER];
    if (s->tmp_path[0] != '\0') {
        std::snprintf(path, sizeof path, "%s", s->tmp_path);
    } else {
        const char *dir = nullptr;
        // The first variable that is set ends the search, even when its value is empty.
        for (const char *name : {"TMP", "TEMP", "TMPDIR"})
            if ((dir = plat_getenv(name)) != nullptr) break;
        std::snprintf(path, sizeof path, "%s", dir != nullptr ? dir : "/tmp");
    }
    bool ok = normalize_path(path) == 0;
    size_t length = std::strlen(path);
    // The final slash is dropped before the directory test, but "/" itself has length 1 and is
    // kept.
    if (ok && length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
    plat_file_status status{};
    // The size is one less so that the separator added next still has room.
    if (!ok || !plat_stat(path, &status) || !status.directory) plat_get_cwd(path, sizeof path - 1);
    path_add_separator(path, sizeof path);
    std::memcpy(s->tmp_path, path, std::strlen(path) + 1);
}

// Must run before the file is read, since a key that is absent, empty or invalid leaves the
// default standing.
void set_defaults(workspace_state *s) {
    s->listing_page = 20;
    s->counts_search_limit = 15;
    s->signed_zeros = 1;
    s->trace_files = 0;
    s->file_permissions = 0666;
    s->print_format[0] = PRINT_FORMAT_NUMBERS;
    s->print_format[1] = PRINT_FORMAT_STRINGS;
    s->print_format[2] = PRINT_FORMAT_STRINGS;
    std::memcpy(s->missing_text, ".", 2);
    rwlock_init(&s->aux_lock);
    s->rnd_seed = static_cast<uint32_t>(plat_time_now());
    s->rnd_mult = 1664525;
    s->rnd_inc = 1013904223;
    std::memcpy(s->win_printer_device, "LPT1", 5);
    s->maxglobals = 1500 + 1;  // held one above the configured count, as the key sets it
    // Counts the reserved entry 0, so no global exists yet.
    s->symbol_count = 1;
    s->maxlocals = 2000;
    s->make = 1;
    // VISUAL is preferred to EDITOR, and a variable set to an empty string counts as unset.
    const char *editor = plat_getenv("VISUAL");
    if (editor == nullptr || editor[0] == '\0') editor = plat_getenv("EDITOR");
    if (editor == nullptr || editor[0] == '\0') editor = "vi";
    std::snprintf(s->alt_editor, sizeof s->alt_editor, "%s", editor);
    s->complex_tol = 2.23e-16;
    s->transtrack = 1;
    s->line_numbers = 1;
    s->complex_numbers = 1;
    s->screen = 1;
    s->lpwidth = 80;
    s->coreleft_val = 1e6;
    s->complex_char = 'i';
    s->user_lib = 1;
    s->moxel_lib = 1;
    s->missing_eq_result = 1.0;
    s->missing_ne_result = 0.0;
    s->year_base = 1900;
    s->mul_params[0] = 5;
    s->mul_params[1] = 128;
    s->mul_params[2] = 128;
}

int parse_lines(config_text &file, workspace_state *s) {
    std::string found;
    // The install directory has to be known before the first line is handled, since
    // expand_config_value puts it in place of references in the lines.
    if (int rc = get_moxeldir(file, found); rc != 0) {
        log_error(rc, "get_moxeldir() failed");
        return rc;
    }
    char home[HOME_DIR_MAX];
    get_home_dir(home);
    // The home directory is stored first, so moxeldir is usable when the file names no directory
    // or one that is too long.
    std::snprintf(s->moxeldir, sizeof s->moxeldir, "%s", home);
    backslashes_to_slashes(found.data());
    if (!found.empty()) {
        // Leaves two bytes beyond the text, for the separator and the NUL.
        if (found.size() + 1 < sizeof s->moxeldir) {
            std::memcpy(s->moxeldir, found.c_str(), found.size() + 1);
            path_add_separator(s->moxeldir, sizeof s->moxeldir);
        } else {
            log_printf("Invalid value for '%s' in configuration file, ignored.\n", "MOXELDIR");
            // References must expand to the directory actually stored, so they fall back to the
            // home directory with it.
            found = home;
        }
    } else {
        found = home;
    }
    // A reference stands for the directory without its final separator.
    if (found.size() > 1 && found.back() == '/') found.pop_back();

    // Autoload starts from the mode the state already has, while autodelete starts off and needs
    // its own line.
    switches sw{s->autoload_mode != 0 ? 1 : 0, 0};
    std::string line;
    while (read_config_line(file, line)) {
        if (line.empty()) continue;
        // Expansion comes before the key is looked up, so value_start is a position in the
        // expanded text.
        if (int rc = expand_config_value(line, found.c_str()); rc != 0) return rc;
        size_t value_start = 0;
        int key = lookup_config_key(line, value_start);
        // A line with an unknown key is skipped without a message.
        if (key < 0) continue;
        // Lines applied before a failure stay in effect, but autoload_mode is then not updated.
        if (int rc = apply_key(key, line.substr(value_start), s, sw); rc != 0) {
            set_last_error(rc);
            return rc;
        }
    }
    // Mode 0 is no autoload, 1 is autoload with autodelete, 2 is autoload alone. With autoload off
    // the autodelete switch has no effect.
    s->autoload_mode = !sw.autoload ? 0 : sw.autodelete ? 1 : 2;
    return 0;
}

// "<directory>/moxel." with room left for the address and ".err"; false
// for an empty directory or one too long.
bool errlog_prefix(char *out, size_t size, const char *directory) {
    const size_t length = std::strlen(directory);
    if (length == 0) return false;
    const int n = std::snprintf(out, size, "%s%smoxel.", directory, directory[length - 1] != '/' ? "/" : "");
    // snprintf returns the length the whole text needs, so a cut result fails this test as well.
    // With a size of 100 the prefix may have at most 68 characters. The buffer has been written
    // even when the result is false, so the caller must replace or clear it.
    return n >= 0 && size_t(n) + 32 <= size;
}

}  // namespace

const char *config_key_name(int index) {
    return index >= 0 && index < CONFIG_KEY_COUNT ? key_names[index] : "";
}

// Reads the file into the state and returns 0 or an error code. On failure the error-log prefix
// and temporary directory are not settled, and values already stored remain.
int parse_config_file(const char *path, workspace_state *s) {
    char *data = nullptr;
    size_t size = 0;
    if (!plat_read_file(path, CONFIG_FILE_LIMIT, &data, &size)) {
        log_error(ERR_OPEN_CONFIG, path);
        set_last_error(ERR_OPEN_CONFIG);
        return ERR_OPEN_CONFIG;
    }
    // Works on data directly, with its position starting at 0, so the buffer may be freed only
    // after parse_lines is done.
    config_text file{data, size, 0};
    int rc;
    // An exception leaving here would skip the release of data; turned into a code, it takes the
    // ordinary path.
    try {
        rc = parse_lines(file, s);
    } catch (const std::bad_alloc &) {
        set_last_error(ERR_NO_MEMORY);
        rc = ERR_NO_MEMORY;
    }
    plat_free(data);
    if (rc != 0) return rc;

    // The error-log prefix; read_config_file completes the name. Without
    // an error-log path, or with one that leaves no room for the name's
    // tail, the log goes to the user's own folder of the temporary
    // directory, never the current one.
    char folder[PATH_BUFFER];
    // The fallback runs only when the configured directory gives no usable prefix. If both fail,
    // the cut text a failed attempt may have left is cleared, and an empty name means no error
    // log.
    if (!errlog_prefix(s->errlog_name, sizeof s->errlog_name, s->err_path) &&
        !(private_file_name(nullptr, "", folder, sizeof folder, ERR_ENGINE_LOG_OPEN) &&
          errlog_prefix(s->errlog_name, sizeof s->errlog_name, folder)))
        s->errlog_name[0] = '\0';
    // Waits until every line has been read, since tmp_path may have been set by any of them.
    settle_tmp_path(s);
    return 0;
}

// A failure leaves the registry and any strings attached to the state, for free_workspace_state to
// release.
int read_config_file(workspace *ws) {
    workspace_state *s = ws->state;
    set_defaults(s);
    s->registry = srcfile_registry_new();
    if (s->registry == nullptr) {
        log_error(ERR_NO_MEMORY, "MOXEL_CreateWorkspace");
        set_last_error(ERR_NO_MEMORY);
        return ERR_NO_MEMORY;
    }

    char path[PATH_BUFFER + 16];
    const char *dir = plat_getenv("MXRUN11_CFG");
    // The variable names a directory, not the file. When it is set the home directory is not
    // tried, even if the file cannot be read.
    if (dir != nullptr) {
        size_t length = std::strlen(dir);
        const char *sep = (length > 0 && dir[length - 1] == '/') ? "" : "/";
        std::snprintf(path, sizeof path, "%s%smxrun.cfg", dir, sep);
    } else {
        char home[HOME_DIR_MAX];
        get_home_dir(home);
        // Joined without a separator, so get_home_dir has to end its result with one.
        std::snprintf(path, sizeof path, "%smxrun.cfg", home);
    }
    if (int rc = parse_config_file(path, s); rc != 0) {
        log_error(rc, "read_config_file() in MOXEL_CreateWorkspace()");
        set_last_error(rc);
        return rc;
    }

    // Overrides whatever the file said for "make"; config_set_setting can still change it
    // afterwards.
    s->make = 1;
    plat_get_cwd(s->work_dir, sizeof s->work_dir);
    char prefix[WS_PATH_MAX];
    // So far errlog_name holds just the prefix from parse_config_file; errlog_set_prefix adds the
    // workspace's own tail to it.
    std::memcpy(prefix, s->errlog_name, sizeof prefix);
    // No error log rather than a cut name.
    if (errlog_set_prefix(s, prefix) != 0) s->errlog_name[0] = '\0';
    // Taken last, so that the copy is the completed name, or empty when there is no log.
    std::memcpy(s->errlog_name_copy, s->errlog_name, std::strlen(s->errlog_name) + 1);
    return 0;
}

namespace {

// The part of the error log's name that is the workspace's own.
void errlog_tail(const workspace_state *s, char tail[40]) {
    // The state's address makes the name differ between workspaces alive in the same process, and
    // gives the same tail again when errlog_get_prefix has to strip it.
    std::snprintf(tail, 40, "%p.err", static_cast<const void *>(s));
}

}  // namespace

void errlog_get_prefix(const workspace_state *s, char buffer[WS_PATH_MAX]) {
    char tail[40];
    errlog_tail(s, tail);
    const size_t length = std::strlen(s->errlog_name), tail_length = std::strlen(tail);
    size_t keep = length;
    // The tail is removed only when the name really ends in it; any other name, the empty one
    // included, is returned whole.
    if (length >= tail_length && std::strcmp(s->errlog_name + length - tail_length, tail) == 0)
        keep = length - tail_length;
    std::memcpy(buffer, s->errlog_name, keep);
    buffer[keep] = '\0';
}

int errlog_set_prefix(workspace_state *s, const char *prefix) {
    // An empty prefix turns the error log off; adding the tail would otherwise name a file in the
    // current directory.
    if (prefix[0] == '\0') {
        s->errlog_name[0] = '\0';
        return 0;
    }
    char tail[40];
    errlog_tail(s, tail);
    char name[WS_PATH_MAX + 48];
    const int n = std::snprintf(name, sizeof name, "%s%s", prefix, tail);
    // The name is built in a larger local buffer and checked before the copy, so a refused prefix
    // leaves the old name as it was.
    if (n < 0 || size_t(n) >= WS_PATH_MAX) return ERR_ARG_OUT_OF_RANGE;
    std::memcpy(s->errlog_name, name, size_t(n) + 1);
    return 0;
}

// Releases what the state owns directly, and accepts null. Values held by the items are not
// visited: free_global_values needs the item area, so it has to run before this.
void free_workspace_state(workspace_state *s) {
    if (s == nullptr) return;
    if (s->registry != nullptr) srcfile_registry_free(s->registry);
    plat_free(s->src_path);
    plat_free(s->extra_lib_path);
    plat_free(s->catalogs);
    plat_free(s->names);
    plat_free(s->items);
    rwlock_destroy(&s->aux_lock);
    delete s;
}

namespace {

int key_index(const char *key) {
    // The search stops before the ignored keys, so asking for or setting one of them gives
    // ERR_INVALID_NAME, although the file may contain it.
    for (int k = 0; k < KEY_FIRST_IGNORED; ++k)
        if (text_equal_nocase(key, key_names[k])) return k;
    return -1;
}

// The member of a switch key, or null.
int32_t *switch_member(workspace_state *s, int key) {
    switch (key) {
    case KEY_USER_LIB: return &s->user_lib;
    case KEY_MOXEL_LIB: return &s->moxel_lib;
    case KEY_COMPLEX_NUMBERS: return &s->complex_numbers;
    case KEY_SCREEN: return &s->screen;
    case KEY_TRANSLATOR: return &s->translator;
    case KEY_TRANSTRACK: return &s->transtrack;
    case KEY_LINE_NUMBERS: return &s->line_numbers;
    case KEY_SIGNED_ZEROS: return &s->signed_zeros;
    case KEY_TRACE_FILES: return &s->trace_files;
    case KEY_MAKE: return &s->make;
    // Autoload, autodelete, declare_warn and exitlog are switches as well but give null here;
    // config_get_setting writes them out itself.
    default: return nullptr;
    }
}

// The member of a path or name key, or null.
const char *text_member(const workspace_state *s, int key) {
    switch (key) {
    // An unset path is returned as "", because null tells the callers that the key is no text key.
    case KEY_SRC_PATH: return s->src_path != nullptr ? s->src_path : "";
    case KEY_EXTRA_LIB_PATH: return s->extra_lib_path != nullptr ? s->extra_lib_path : "";
    case KEY_LIB_PATH: return s->lib_path;
    case KEY_ERR_PATH: return s->err_path;
    case KEY_LOG_FILE: return s->log_file;
    case KEY_LOADEXE_PATH: return s->loadexe_path;
    case KEY_SAVE_PATH: return s->save_path;
    case KEY_LOADM_PATH: return s->loadm_path;
    case KEY_LOADP_PATH: return s->loadp_path;
    case KEY_LOADS_PATH: return s->loads_path;
    case KEY_TMP_PATH: return s->tmp_path;
    case KEY_DLIB_PATH: return s->dlib_path;
    case KEY_ALT_EDITOR: return s->alt_editor;
    case KEY_WIN_PRINTER_DEVICE: return s->win_printer_device;
    default: return nullptr;
    }
}

// The position of a word is the value of compiler_trace, so the order must match the words in
// apply_key.
const char *const trace_words[] = {"off", "file", "line", "symbol"};

}  // namespace

// Writes the setting as text in the form the configuration file takes. A buffer too small gives
// ERR_ARG_OUT_OF_RANGE and is left holding cut text.
int config_get_setting(const workspace_state *s, const char *key, char *buffer, size_t size) {
    if (text_equal_nocase(key, "MOXELDIR")) {
        const int n = std::snprintf(buffer, size, "%s", s->moxeldir);
        return n >= 0 && size_t(n) < size ? 0 : ERR_ARG_OUT_OF_RANGE;
    }
    const int k = key_index(key);
    if (k < 0) return ERR_INVALID_NAME;
    int n;
    if (const char *text = text_member(s, k); text != nullptr) {
        n = std::snprintf(buffer, size, "%s", text);
    } else if (int32_t *on = switch_member(const_cast<workspace_state *>(s), k); on != nullptr) {
        n = std::snprintf(buffer, size, "%s", *on ? "on" : "off");
    } else {
        switch (k) {
        // Modes 1 and 2 both have autoload on; mode 1 alone has autodelete.
        case KEY_AUTOLOAD: n = std::snprintf(buffer, size, "%s", s->autoload_mode != 0 ? "on" : "off"); break;
        case KEY_AUTODELETE: n = std::snprintf(buffer, size, "%s", s->autoload_mode == 1 ? "on" : "off"); break;
        case KEY_DECLARE_WARN: n = std::snprintf(buffer, size, "%s", s->declare_warn ? "on" : "off"); break;
        case KEY_EXITLOG: n = std::snprintf(buffer, size, "%s", config_exitlog.load() ? "on" : "off"); break;
        // The mask keeps the index within the four words whatever the byte holds.
        case KEY_COMPILER_TRACE: n = std::snprintf(buffer, size, "%s", trace_words[s->compiler_trace & 3]); break;
        case KEY_COMPLEX_CHAR: n = std::snprintf(buffer, size, "%c", s->complex_char); break;
        case KEY_LPWIDTH: n = std::snprintf(buffer, size, "%d", s->lpwidth); break;
        case KEY_OUTWIDTH: n = std::snprintf(buffer, size, "%d", config_outwidth.load()); break;
        case KEY_MAXGLOBALS: n = std::snprintf(buffer, size, "%d", s->maxglobals - 1); break;
        case KEY_MAXLOCALS: n = std::snprintf(buffer, size, "%d", s->maxlocals - 4); break;
        case KEY_FILE_PERMISSIONS: n = std::snprintf(buffer, size, "%o", unsigned(s->file_permissions)); break;
        // 17 significant digits are enough for the text to be read back as the same double.
        case KEY_CROUT_TOL: n = std::snprintf(buffer, size, "%.17g", s->crout_tol); break;
        case KEY_CHOL_TOL: n = std::snprintf(buffer, size, "%.17g", s->chol_tol); break;
        case KEY_CORELEFT_VAL: n = std::snprintf(buffer, size, "%.17g", s->coreleft_val / 1048576.0); break;
        default: return ERR_INVALID_NAME;
        }
    }
    return n >= 0 && size_t(n) < size ? 0 : ERR_ARG_OUT_OF_RANGE;
}

int config_set_setting(workspace_state *s, const char *key, const char *value) {
    // Read only: the install directory is found once, and the tables are
    // sized when the workspace is made. No value is one these keys take.
    if (text_equal_nocase(key, "MOXELDIR")) return ERR_ARG_OUT_OF_RANGE;
    const int k = key_index(key);
    if (k < 0) return ERR_INVALID_NAME;
    if (k == KEY_MAXGLOBALS || k == KEY_MAXLOCALS) return ERR_ARG_OUT_OF_RANGE;
    if (k == KEY_COMPILER_TRACE) {
        // apply_key would merely log an unknown word, so it is looked for here first to give the
        // caller an error.
        bool known = false;
        for (const char *word : trace_words) known = known || std::strstr(value, word) != nullptr;
        if (!known) return ERR_ARG_OUT_OF_RANGE;
    }
    // The one byte less leaves room for the separator store_dir may add. src_path and
    // extra_lib_path are allocated to size and have no such limit.
    if (text_member(s, k) != nullptr && std::strlen(value) >= WS_PATH_MAX - 1 && k != KEY_SRC_PATH &&
        k != KEY_EXTRA_LIB_PATH)
        return ERR_ARG_OUT_OF_RANGE;
    // Autoload and autodelete work as one mode: autodelete implies autoload.
    if (k == KEY_AUTOLOAD) {
        const bool on = parse_on_off(value) == 1;
        // Turning autoload off ends autodelete too. Turning it on when the mode is already 1 or 2
        // changes nothing, so autodelete survives.
        if (!on) s->autoload_mode = 0;
        else if (s->autoload_mode == 0) s->autoload_mode = 2;
        return 0;
    }
    if (k == KEY_AUTODELETE) {
        const bool on = parse_on_off(value) == 1;
        // Autodelete on sets mode 1 from any mode. Off takes 1 back to 2, which keeps autoload,
        // and leaves 0 and 2 alone.
        if (on) s->autoload_mode = 1;
        else if (s->autoload_mode == 1) s->autoload_mode = 2;
        return 0;
    }
    // A placeholder for apply_key's last argument: the two keys that would write to it have
    // returned above.
    switches sw{};
    int rc;
    try {
        // The value becomes a std::string in this call, which can throw, so the call itself has to
        // be inside the try.
        rc = apply_key(k, value, s, sw);
    } catch (const std::bad_alloc &) {
        rc = ERR_NO_MEMORY;
    }
    if (rc != 0) return rc;
    // A new directory gets the same check as at start-up: it is normalised, replaced by the
    // current directory if it does not exist, and given its separator.
    if (k == KEY_TMP_PATH) settle_tmp_path(s);
    return 0;
}
