// Process-wide services every layer above uses: the numbered errors and
// their texts, the calling thread's last error and front-end hooks, the
// engine log, process locks, the readers-writer lock, stop requests, the
// home directory, path helpers and transposing copies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "kernel/base/errors.h"
#include "kernel/include/moxel.h"

// Process-wide locks. The engine log's own lock is private to the log, the
// dynamic-library lock to the library loader.
extern std::mutex home_mutex;        // home directory, its variable, workspace names
extern std::mutex init_mutex;        // initialised flag, stop-request list
extern std::mutex compile_mutex;     // one compile at a time
extern std::mutex graph_mutex;       // one graph or conversion at a time
extern std::mutex translator_mutex;  // one data-loop translation at a time

// Last error of the calling thread; returns the number it replaced.
int set_last_error(int code);
int get_last_error();

// Runs body; false when an allocation inside it failed (a std::bad_alloc or
// std::length_error from a library container), which then goes no further.
// The engine's entry points run their container-using work through this,
// so no C++ exception crosses the C interface; whatever the body holds must
// be released by destructors.
template <class Body> bool guard_alloc(Body &&body) noexcept {
    try {
        body();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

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
// The calling thread's hooks set to print on standard output and error and
// to read lines from standard input.
void set_default_hooks();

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
// Standard error and the per-process log file "mteng.<pid>.log" in the
// user's own folder of the temporary directory (the next free name of it
// where an entry that a log may not be written to has that one).
void log_set_defaults();
// The name of a file the system names itself, in the user's own folder of
// the directory (plat_private_dir; the temporary directory when null or
// empty; an empty name gives the folder itself): true with it in out;
// false with out empty and, unless number is 0, the error `number` logged
// with the folder and the system's reason as its text.
bool private_file_name(const char *directory, const char *name, char *out, size_t size, int number);
// The log file: mode "w" starts it afresh. 0, or the error number.
int log_set_file(const char *path, const char *mode);
// The log file's name into a buffer of 1024; false when file logging is off.
bool log_get_file(char *buffer);
void log_set_stream(FILE *stream);
FILE *log_get_stream();

// Home directory (ends in '/' once set) and the variable that names it.
constexpr int HOME_VAR_MAX = 128;
constexpr int HOME_DIR_MAX = 1024;
int set_home_dir(const char *directory, int explicit_set);
void get_home_dir(char *buffer);  // HOME_DIR_MAX bytes
bool home_dir_is_explicit();
void get_home_var(char *buffer);  // HOME_VAR_MAX bytes
int set_home_var(const char *name);
// Copies a text under the given mutex, cut to fit size.
void locked_strcpy(char *destination, size_t size, const char *source, std::mutex &mutex);
// The engine's initialised flag; the caller holds init_mutex.
bool engine_initialized();
void set_engine_initialized(bool on);

// Process constants.
inline constexpr uint64_t NEG_INF_BITS = 0xFFF0000000000000ull;
inline constexpr uint64_t POS_INF_BITS = 0x7FF0000000000000ull;
extern double float_neg_inf, float_pos_inf, float_lowest_start, float_highest_start;
extern double float_neg_qnan, float_pos_qnan, float_ln10, float_missing;
void init_float_constants();

// Hundredths of a second since local midnight (0 when the clock cannot be
// read).
double clock_hsec();

// Engine state that the dispatch loops read on every turn: hidden, so that
// code in the shared library loads it directly rather than through its
// address (the library exports none of it).
#define MOXEL_HIDDEN __attribute__((visibility("hidden")))

// Stop requests. The stop word is 0 while no request is pending; every
// change of the list gives it a new nonzero stamp, never used again. A
// poller keeps the stamp under which the list last held nothing for its
// own thread, so that a request for another thread costs it one look at
// the list and then one relaxed load per poll, as an empty list does.
extern MOXEL_HIDDEN std::atomic<uint64_t> stop_word;
inline bool stop_pending_hint() { return stop_word.load(std::memory_order_relaxed) != 0; }
struct stop_poll {
    uint64_t thread;
    uint64_t seen = 0;
};
// The list looked at for the poller's thread: true when a request is
// pending for it; otherwise the stamp is kept in the poller.
bool stop_poll_list(stop_poll &poll);
// The list changed since the poller last found nothing in it for itself.
inline bool stop_poll_due(const stop_poll &poll) { return stop_word.load(std::memory_order_relaxed) != poll.seen; }
inline bool stop_poll_asked(stop_poll &poll) { return stop_poll_due(poll) && stop_poll_list(poll); }
// 0 filed, the earlier request's time when one is pending, -1 no memory,
// -2 engine not initialised.
int64_t stop_request_file(uint64_t thread);
int64_t stop_requested(uint64_t thread);  // the request's time; with 0 the count
// Removes the thread's request (0 every request): 0, or 1 when it had none.
int stop_request_clear(uint64_t thread);
void stop_remove_all_locked();  // the caller holds init_mutex
// -1 when a stop request is pending for the calling thread, else 0 (the
// calling thread's own poller).
int32_t check_stop();

// Readers-writer lock with writer re-entry, carried by every engine handle
// and by each workspace.
struct rw_lock {
    std::mutex mutex;
    std::condition_variable readers_may_go;
    std::condition_variable writer_may_go;
    int32_t active_readers = 0;
    int32_t waiting_writers = 0;
    int32_t writer_depth = 0;  // nesting of the owning thread's write holds
    std::thread::id owner;     // default id when there is no writer
};
int rwlock_init(rw_lock *lock);
int rwlock_destroy(rw_lock *lock);
// A read by the writing thread nests in its write hold (unlock releases it
// as one level of that hold).
int rwlock_read_lock(rw_lock *lock);
// 0, or RWLOCK_HELD_BY_CALLER at once when the calling thread holds the
// lock for reading (it would wait for itself).
constexpr int RWLOCK_HELD_BY_CALLER = 1;
int rwlock_write_lock(rw_lock *lock);
int rwlock_unlock(rw_lock *lock);
// Whether the calling thread holds the lock, for reading or writing.
bool rwlock_held_by_caller(rw_lock *lock);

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
// A source file: the name as given, else along the ';'-separated list
// (which may be null). The time of the file found, its name in place; 0.
int64_t search_src_path(const char *list, char *name);
// The same along the list only.
int64_t search_path_list(const char *list, char *name);
// A new, empty file folder/prefix...; the caller frees the name with plat_free.
char *temp_name(const char *folder, const char *prefix);
int temp_name_into(char *destination, const char *folder, const char *prefix,
                   size_t size = PATH_BUFFER);
char *get_cwd(char *buffer, size_t size);
const char *get_env(const char *name);

// Texts compared without regard to ASCII case.
inline bool text_equal_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Transposing copies between row-by-row and column-by-column order; source
// and destination must not overlap.
void copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination);
void copy_transposed_complex(const void *source, int64_t rows, int64_t cols, void *destination);
// The real copy split into bands of destination rows on up to `threads`
// threads (the caller's among them) when it is large; the same values.
void copy_transposed_parallel(const void *source, int64_t rows, int64_t cols, void *destination, int threads);
