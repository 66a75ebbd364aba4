// Process-level entry points of the embedding interface: process set-up,
// last error and hooks, client blocks, the engine log, the home directory,
// initialisation and shut-down, engine properties, missing values, stop
// requests, paths and error texts.
#include <cstdio>
#include <cstring>

#include "kernel/api/api_internal.h"
#include "kernel/base/base.h"
#include "kernel/include/matdesc.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"

namespace {

// MOXEL_GetProperty joins the three parts with dots, so these values read "11.0.22".
constexpr int KERNEL_MAJOR = 11, KERNEL_MINOR = 0, KERNEL_PATCH = 22;

}  // namespace

// May be called more than once: the handler table goes in under a once flag, while the other three
// steps simply run again. The result is 0 in every case.
int MOXEL_ProcessInit(void) {
    log_set_defaults();
    plat_tune_heap();
    set_default_hooks();
    install_all_handlers();
    return 0;
}

// The locks are static objects; nothing is left to destroy here.
int MOXEL_ProcessCleanup(void) { return 0; }

// Runs before every initialiser of the process: the platform's calls only.
void MOXEL_FitBlasThreads(int, char **argv, char **envp) { plat_fit_blas_threads(argv, envp, 0); }
// Differs from the call above only in handing on reserved where that one passes 0.
void MOXEL_FitBlasThreadsBeside(int, char **argv, char **envp, uint64_t reserved) {
    plat_fit_blas_threads(argv, envp, reserved);
}

// The return value tells whether there is a limit (1) or not (0), and room is written in both
// cases. Test the result before relying on room; a null room asks only the yes-or-no question.
int MOXEL_AddressSpaceRoom(uint64_t *room) {
    uint64_t left = 0;
    const bool limited = plat_address_space_room(&left);
    if (room != nullptr) *room = left;
    return limited ? 1 : 0;
}

int MOXEL_SetError(int code) { return set_last_error(code); }
int MOXEL_GetError(void) { return get_last_error(); }

namespace {

// Reads the whole hook set, changes the one member that field points to and stores the set again,
// so the other hooks keep their values. The member pointer lets one body serve text, flush, string
// and key hooks alike.
template <class Field, class Hook> int set_hook(Field field, Hook hook) {
    thread_hooks h = get_thread_hooks();
    h.*field = hook;
    set_thread_hooks(h);
    return 0;
}

}  // namespace

// The setters hand the hook on unchecked, null included, and return 0.
int MOXEL_SetOutputHook(MOXEL_TextHook hook) { return set_hook(&thread_hooks::output, hook); }
int MOXEL_SetErrorHook(MOXEL_TextHook hook) { return set_hook(&thread_hooks::error, hook); }
int MOXEL_SetFlushHook(MOXEL_FlushHook hook) { return set_hook(&thread_hooks::flush, hook); }
int MOXEL_SetInputStringHook(MOXEL_InputStringHook hook) { return set_hook(&thread_hooks::input_string, hook); }
int MOXEL_SetInputCharHook(MOXEL_KeyHook hook) { return set_hook(&thread_hooks::input_char, hook); }
int MOXEL_SetInputCharWaitHook(MOXEL_KeyHook hook) { return set_hook(&thread_hooks::input_char_wait, hook); }
int MOXEL_SetInputCheckHook(MOXEL_KeyHook hook) { return set_hook(&thread_hooks::input_check, hook); }
int MOXEL_SetCursorPosHook(MOXEL_KeyHook hook) { return set_hook(&thread_hooks::cursor_pos, hook); }
MOXEL_TextHook MOXEL_GetOutputHook(void) { return get_thread_hooks().output; }
MOXEL_TextHook MOXEL_GetErrorHook(void) { return get_thread_hooks().error; }

void MOXEL_Output(const char *text) { hook_output(text); }
void MOXEL_ErrorOutput(const char *text) { hook_error(text); }
int MOXEL_InputString(char *buffer, int size) { return hook_input_string(buffer, size); }

// A block obtained here goes back through MOXEL_Free, since both calls belong to the platform
// layer's allocator.
void *MOXEL_Malloc(size_t size) { return plat_malloc(size); }
void MOXEL_Free(void *block) { plat_free(block); }

int MOXEL_SetLogFile(const char *path, const char *mode) { return log_set_file(path, mode); }

// The result doubles as a success test: the caller's own buffer, or null when log_get_file answers
// false.
char *MOXEL_GetLogFile(char *buffer) { return log_get_file(buffer) ? buffer : nullptr; }

void MOXEL_SetLogStream(FILE *stream) { log_set_stream(stream); }

FILE *MOXEL_GetLogStream(void) { return log_get_stream(); }

// A null buffer is ignored and leaves the last error alone, whereas the setter below reports a
// null name.
void MOXEL_GetHomeVar(char *buffer) {
    if (buffer != nullptr) get_home_var(buffer);
}

int MOXEL_SetHomeVar(const char *name) {
    if (name != nullptr) return set_home_var(name);
    set_last_error(ERR_NULL_POINTER);
    return ERR_NULL_POINTER;
}

void MOXEL_GetHome(char *buffer) {
    if (buffer != nullptr) get_home_dir(buffer);
}

// The 1 marks a directory chosen by the caller; MOXEL_Initialize passes 0 for one it takes from
// the environment.
int MOXEL_SetHome(const char *directory) {
    if (directory != nullptr) return set_home_dir(directory, 1);
    set_last_error(ERR_NULL_POINTER);
    return ERR_NULL_POINTER;
}

// Holds init_mutex throughout, as MOXEL_Shutdown does, so the two cannot overlap. The initialised
// flag is set only after every check has passed, so a failed call can be repeated once its cause
// is removed.
int MOXEL_Initialize(void) {
    std::lock_guard<std::mutex> guard(init_mutex);
    if (engine_initialized()) {
        log_error(ERR_ALREADY_INITIALIZED, nullptr);
        return ERR_ALREADY_INITIALIZED;
    }
    init_float_constants();

    // An explicitly set home directory wins and the environment is not read. Otherwise the
    // variable named by get_home_var must exist; a variable that exists but is empty still goes on
    // to set_home_dir, which decides.
    if (!home_dir_is_explicit()) {
        char variable[HOME_VAR_MAX];
        get_home_var(variable);
        const char *value = plat_getenv(variable);
        if (value == nullptr) {
            log_error(ERR_NO_HOME, nullptr);
            return ERR_NO_HOME;
        }
        if (int rc = set_home_dir(value, 0); rc != 0) return rc;
    }

    // From here until the flag is set, any early return has to unload these libraries again.
    load_default_libraries();

    char home[HOME_DIR_MAX];
    get_home_dir(home);
    char path[HOME_DIR_MAX + 16];
    // No separator is inserted, so the home directory has to end in one: "/opt/m/" gives
    // "/opt/m/moxel.so". The 16 extra bytes cover the file name and its terminator, which take 9.
    std::snprintf(path, sizeof path, "%smoxel.so", home);
    plat_file_status status{};
    // Stays 0 if the file passes. The first failing test picks the number, and status is looked at
    // only after plat_stat has succeeded. Mode 0644 passes, as 0644 & 0500 is 0400; mode 0044
    // leaves 0 and fails.
    int number = 0;
    if (!plat_stat(path, &status))
        number = ERR_STAT;
    else if (!status.regular)
        number = ERR_INVALID_FILE_TYPE;
    else if ((status.mode & 0500) == 0)  // neither owner read nor owner execute
        number = ERR_NO_EXECUTE_PERMISSION;
    if (number != 0) {
        unload_default_libraries();
        log_error(number, path);
        return number;
    }
    set_engine_initialized(true);
    // A lock wait of the file layer ends on a stop request for its thread.
    plat_set_lock_wait_probe([] { return check_stop() != 0; });
    return 0;
}

// Does nothing unless the engine is initialised, so a repeated call is harmless. The flag is
// cleared last and under the lock, so a waiting MOXEL_Initialize starts only after the libraries
// are unloaded.
void MOXEL_Shutdown(void) {
    std::lock_guard<std::mutex> guard(init_mutex);
    if (!engine_initialized()) return;
    stop_remove_all_locked();
    reap_background_children();
    unload_default_libraries();
    set_engine_initialized(false);
}

// Keys match without regard to case, and the current home variable's name is tried first, so it
// would win over a built-in key of the same name. The buffer should hold HOME_DIR_MAX bytes, the
// bound used for the version text; on failure it is not written.
int MOXEL_GetProperty(char *buffer, const char *key) {
    if (key == nullptr || buffer == nullptr) {
        set_last_error(ERR_NULL_POINTER);
        return ERR_NULL_POINTER;
    }
    // Refused before any comparison, so an empty key cannot match an empty variable name.
    if (key[0] == '\0') {
        set_last_error(ERR_INVALID_NAME);
        return ERR_INVALID_NAME;
    }
    char variable[HOME_VAR_MAX];
    get_home_var(variable);
    if (text_equal_nocase(key, variable)) {
        get_home_dir(buffer);
    } else if (text_equal_nocase(key, "KERNEL_VERSION") || text_equal_nocase(key, "KERNEL_RELEASE")) {
        std::snprintf(buffer, HOME_DIR_MAX, "%d.%d.%d", KERNEL_MAJOR, KERNEL_MINOR, KERNEL_PATCH);
    } else if (text_equal_nocase(key, "KERNEL_TYPE")) {
        std::snprintf(buffer, HOME_DIR_MAX, "10");
    } else {
        set_last_error(ERR_INVALID_NAME);
        return ERR_INVALID_NAME;
    }
    return 0;
}

double MOXEL_GetMissing(void) { return bits_to_double(MISSING_BITS); }

int MOXEL_IsMissing(double x) { return is_missing_value(x) ? 1 : 0; }

long long MOXEL_RequestStop(unsigned long thread) { return stop_request_file(thread); }

int MOXEL_ClearStop(unsigned long thread) { return stop_request_clear(thread); }

// The result is the helper's flag; the last error says why it is 1.
int MOXEL_NormalizePath(char *path) {
    if (path == nullptr) {
        set_last_error(ERR_NULL_POINTER);
        return 1;
    }
    if (normalize_path(path) == 0) return 0;
    set_last_error(ERR_INVALID_FILENAME);
    return 1;
}

char *MOXEL_ErrorText(char *buffer, int number) {
    if (buffer == nullptr) return nullptr;
    // Every text fits the documented buffer; an unknown number gives "".
    const char *text = error_text(number);
    // The extra byte copies the terminator, so an unknown number still leaves a valid empty
    // string.
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
}

// These two take neither the handle lock nor the check word, only the
// registry: an unknown handle yields an empty name and 495.
void MOXEL_GetWorkspaceName(WorkspaceHandle_t *handle, char *buffer) {
    // A null buffer returns before the handle is looked at and leaves the last error as it was.
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (!handle_is_live(handle, handle_kind::workspace)) {
        set_last_error(ERR_WORKSPACE_CORRUPT);
        return;
    }
    // Reading and renaming pass the same home_mutex, so a reader does not meet a half-replaced
    // name. The caller's buffer must have WS_PATH_MAX bytes.
    locked_strcpy(buffer, WS_PATH_MAX, handle->ws->name, home_mutex);
}

void MOXEL_SetWorkspaceName(WorkspaceHandle_t *handle, const char *name) {
    if (name == nullptr) return;
    if (!handle_is_live(handle, handle_kind::workspace)) {
        set_last_error(ERR_WORKSPACE_CORRUPT);
        return;
    }
    locked_strcpy(handle->ws->name, WS_PATH_MAX, name, home_mutex);
}
