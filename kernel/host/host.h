// The engine host's services for the rest of the engine: last error and
// hooks of the calling thread, the engine log, process-wide locks, the home
// directory, stop requests, engine handles and their checks, workspace
// configuration, path helpers and transposing copies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kernel/host/moxel.h"
#include "kernel/host/rwlock.h"
#include "kernel/host/workspace.h"

// Process-wide locks. The engine log's own lock is private to the log, the
// dynamic-library lock to the library loader.
extern std::mutex home_mutex;        // home directory, its variable, workspace names
extern std::mutex init_mutex;        // initialised flag, stop-request list
extern std::mutex compile_mutex;     // one compile at a time
extern std::mutex graphics_mutex;    // one graph at a time
extern std::mutex translator_mutex;  // one data-loop translation at a time

// Last error of the calling thread; returns the number it replaced.
int set_last_error(int code);

// Hook callers: each uses the calling thread's hook, or the fallback.
void hook_output(const char *text);
void hook_error(const char *text);
void hook_flush();
int hook_input_string(char *buffer, int size);  // -1 without a hook
int hook_input_char();                          // -1
int hook_input_char_wait();                     // -1
int hook_input_check();                         // -1
int hook_cursor_pos();                          // 1 (line 0, column 1)

// The eight hooks of a thread, copied into a language thread it starts.
struct thread_hooks {
    MOXEL_TextHook output;
    MOXEL_TextHook error;
    MOXEL_FlushHook flush;
    MOXEL_InputStringHook input_string;
    MOXEL_KeyHook input_check;
    MOXEL_KeyHook input_char;
    MOXEL_KeyHook input_char_wait;
    MOXEL_KeyHook cursor_pos;
};
thread_hooks get_thread_hooks();
void set_thread_hooks(const thread_hooks &hooks);

// Engine log. Lines are cut at 2047 characters, log_printf texts at 3999.
// Program-supplied text goes in `text` (or a %s argument), never in a format.
constexpr int LOG_LINE_MAX = 2047;
constexpr int LOG_PRINTF_MAX = 3999;
void log_write(int number, const char *text, bool to_stream, bool to_file);
void log_error(int number, const char *text);
void log_error_to_file(int number, const char *text);
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_printf_file(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *format_log_time(char buffer[80]);

// Home directory (ends in '/' once set).
constexpr int HOME_VAR_MAX = 128;
constexpr int HOME_DIR_MAX = 1024;
int set_home_dir(const char *directory, int explicit_set);
// Copies a text under the given mutex, cut to fit size.
void locked_strcpy(char *destination, size_t size, const char *source, std::mutex &mutex);
// The caller holds init_mutex.
bool engine_initialized();

// Process constants.
inline constexpr uint64_t NEG_INF_BITS = 0xFFF0000000000000ull;
inline constexpr uint64_t POS_INF_BITS = 0x7FF0000000000000ull;
extern double float_neg_inf, float_pos_inf, float_lowest_start, float_highest_start;
extern double float_neg_qnan, float_pos_qnan, float_ln10, float_missing;
void init_float_constants();

// Process-wide settings from the configuration file; the workspace created
// last wins.
extern std::atomic<int32_t> config_outwidth;  // 256
extern std::atomic<int32_t> config_exitlog;   // 0

// Stop requests. Pollers test stop_pending_hint() first: one relaxed load.
extern std::atomic<int> stop_pending_flag;
inline bool stop_pending_hint() { return stop_pending_flag.load(std::memory_order_relaxed) != 0; }
int64_t stop_requested(uint64_t thread);  // the request's time; with 0 the count
int stop_requests_pending();
int remove_stop_request(uint64_t thread);  // caller holds init_mutex
int clear_stop_requests();

// Engine handles. The check words stay as front ends have always seen them;
// a registry of live handles keeps a stale pointer from being read at all.
constexpr uint32_t WORKSPACE_CHECK_LIVE = 0x7abcdef7;
constexpr uint32_t PROGRAM_CHECK_LIVE = 0x8abcdef8;
constexpr uint32_t HANDLE_CHECK_FREED = 0x2fedcba2;

struct WorkspaceHandle_t {
    rw_lock lock;
    uint32_t check;
    workspace *ws;
};

struct program_record {
    cpd *code;
    WorkspaceHandle_t *owner;
};

struct ProgramHandle_t {
    rw_lock lock;
    uint32_t check;
    program_record *program;
};

enum class handle_kind { workspace, program };
enum class lock_mode { read, write };

void handle_register(const void *handle, handle_kind kind);
void handle_unregister(const void *handle);
bool handle_is_live(const void *handle, handle_kind kind);
// Take the handle's lock and check it: 0, or 495 / 496 (stored as the last
// error and logged, nothing held).
int workspace_handle_acquire(WorkspaceHandle_t *handle, lock_mode mode);
void workspace_handle_release(WorkspaceHandle_t *handle);
int program_handle_acquire(ProgramHandle_t *handle, lock_mode mode);
void program_handle_release(ProgramHandle_t *handle);

// Workspace configuration ("mxrun.cfg"). read_config_file expects a freshly
// created state (new workspace_state{}).
constexpr int CONFIG_MAXGLOBALS_LIMIT = 1000000;
constexpr int CONFIG_MAXLOCALS_LIMIT = 1000000;
int read_config_file(workspace *ws);
int parse_config_file(const char *path, workspace_state *state);
void free_workspace_state(workspace_state *state);

// Paths. Directories end in '/'; '\' in names that come from programs or the
// configuration counts as a separator. Path buffers hold PATH_BUFFER bytes.
constexpr size_t PATH_BUFFER = 1024;
void backslashes_to_slashes(char *path);
char *path_to_slashes(char *path);
int normalize_path(char *path);  // 0 ok, 1 invalid
bool has_path_separator(const char *name);
const char *path_file_part(const char *path);
void path_add_separator(char *path, size_t size = PATH_BUFFER);
const char *next_path_candidate(char *name, const char *list, size_t size = PATH_BUFFER);
const char *next_path_candidate_nonempty(char *name, const char *list, size_t size = PATH_BUFFER);
int64_t search_src_path(const workspace_state *state, char *name);
int64_t search_path_ws(const workspace_state *state, char *name);
int64_t search_path_list(const char *list, char *name);
// A new, empty file folder/prefix...; the caller frees the name with plat_free.
char *temp_name(const char *folder, const char *prefix);
int temp_name_into(char *destination, const char *folder, const char *prefix,
                   size_t size = PATH_BUFFER);
char *get_cwd(char *buffer, size_t size);
const char *get_env(const char *name);

// MOXEL_CompileFile for a caller that already holds the workspace lock (the
// run statement): no lock taken, no autodelete of globals a run still uses.
// With a source name, the record holds a copy of it during the compile.
ProgramHandle_t *compile_file_with_source_name(WorkspaceHandle_t *ws, const char *path, int readonly_compile,
                                               int readonly_run, const char *source_name);

// Transposing copies between row-by-row and column-by-column order; source
// and destination must not overlap.
void copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination);
void copy_transposed_complex(const void *source, int64_t rows, int64_t cols, void *destination);
