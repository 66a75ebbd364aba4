// Dynamic libraries and foreign calls: the default libraries of the home
// directory, the user library list of `dlibrary`, the cache of resolved
// functions and the `dllcall` statement with its call thunks.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

std::mutex dll_mutex;

namespace {

constexpr size_t DLL_PATH_SIZE = 1024;
constexpr int32_t FUNCTION_NAME_MAX = 40;  // with its NUL
constexpr int32_t DIRECT_ARGS_MAX = 100;
constexpr int32_t VECTOR_ARGS_MAX = 1000;
constexpr int32_t LIBRARY_GROWTH = 10;
constexpr int32_t CACHE_GROWTH = 50;
constexpr int32_t ARG_RECORD_SIZE = 16;

enum dlibrary_mode : int32_t { DL_REPLACE = 0, DL_LIST = 1, DL_ADD = 2, DL_UNLOAD = 3 };

// Everything below is process-wide and guarded by dll_mutex.

struct dll_entry {
    void *module;
    char path[DLL_PATH_SIZE];
};

struct library_list {
    dll_entry *entries = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t last = -1;
};
library_list user_libraries;

struct default_library {
    const char *file;
    bool log_to_stream;
    void *module;
    char path[DLL_PATH_SIZE];
};
default_library default_libraries[] = {
    {"moxel.so", true, nullptr, {}},
    {"sheetio.so", false, nullptr, {}},
};

// A resolved function. The stamp ties a compiled statement to the entry it
// wrote into its slot: stamps come from a counter that is never reset and
// starts at a random value, so no statement resolved before a clear (or
// stored in a program file) matches an entry made after it.
struct ffcache_entry {
    uint64_t stamp;
    plat_function function;
    bool user_library;  // calls into it are counted while they run
};
ffcache_entry *ffcache = nullptr;
int32_t ffcache_capacity = 0;
int32_t ffcache_last = -1;
uint64_t ffcache_next_stamp = 0;
bool ffcache_stamp_seeded = false;

// Calls into user libraries that are running, and whether a replace or
// unload waits for them to end (new calls wait for it in turn).
int32_t user_calls_in_flight = 0;
bool libraries_draining = false;
std::condition_variable dll_idle;

void ffcache_clear() {
    plat_free(ffcache);
    ffcache = nullptr;
    ffcache_capacity = 0;
    ffcache_last = -1;
}

const ffcache_entry *ffcache_lookup(int32_t slot, uint64_t stamp) {
    if (slot < 0 || slot > ffcache_last) return nullptr;
    return ffcache[slot].stamp == stamp ? &ffcache[slot] : nullptr;
}

// Appends an entry and stamps the statement with it; when the cache cannot
// grow, the statement stays unresolved and resolves again next time.
void ffcache_add(uint8_t *slot_word, uint8_t *stamp_words, plat_function function, bool user_library) {
    if (ffcache_last + 1 >= ffcache_capacity) {
        const int32_t capacity = ffcache_capacity + CACHE_GROWTH;
        auto *grown = static_cast<ffcache_entry *>(plat_malloc(sizeof(ffcache_entry) * size_t(capacity)));
        if (grown == nullptr) return;
        if (ffcache_last >= 0) std::memcpy(grown, ffcache, sizeof(ffcache_entry) * size_t(ffcache_last + 1));
        plat_free(ffcache);
        ffcache = grown;
        ffcache_capacity = capacity;
    }
    if (!ffcache_stamp_seeded) {
        ffcache_next_stamp = plat_random64();
        ffcache_stamp_seeded = true;
    }
    const uint64_t stamp = ffcache_next_stamp++;
    const int32_t slot = ++ffcache_last;
    ffcache[slot] = ffcache_entry{stamp, function, user_library};
    std::memcpy(slot_word, &slot, 4);
    std::memcpy(stamp_words, &stamp, 8);
}

// The user libraries are unloaded only when no call into them runs; calls
// that come meanwhile wait until the list is replaced.
void drain_user_calls(std::unique_lock<std::mutex> &lock) {
    dll_idle.wait(lock, [] { return !libraries_draining; });
    libraries_draining = true;
    dll_idle.wait(lock, [] { return user_calls_in_flight == 0; });
}

void end_drain() {
    if (!libraries_draining) return;
    libraries_draining = false;
    dll_idle.notify_all();
}

void free_library_list() {
    plat_free(user_libraries.entries);
    user_libraries = library_list{};
}

// The loader's message goes to the engine log as a line of its own.
void log_loader_message(const char *why, bool to_stream) {
    if (to_stream)
        log_error(0, why);
    else
        log_error_to_file(0, why);
}

void *load_from_home(default_library &lib) {
    char home[HOME_DIR_MAX];
    get_home_dir(home);
    const int n = std::snprintf(lib.path, sizeof lib.path, "%s%s", home, lib.file);
    if (n < 0 || size_t(n) >= sizeof lib.path) lib.path[0] = '\0';
    void *module = lib.path[0] != '\0' ? plat_dlopen(lib.path) : nullptr;
    if (module == nullptr) {
        const int code = plat_last_error();
        const char *why = plat_dlerror();
        if (lib.log_to_stream) {
            log_printf("ERROR: Opening default dynamic library %s\n", lib.path);
            log_printf("LoadLibrary error %d occurred\n", code);
        } else {
            log_printf_file("ERROR: Opening default dynamic library %s\n", lib.path);
            log_printf_file("LoadLibrary error %d occurred\n", code);
        }
        log_loader_message(why, lib.log_to_stream);
    }
    return module;
}

// Unloads every user library; a library that will not unload is reported
// and the rest go on.
void unload_user_libraries(workspace_state *ws, exec_state *es) {
    for (int32_t i = 0; i < user_libraries.count; ++i) {
        dll_entry &e = user_libraries.entries[i];
        if (plat_dlclose(e.module)) continue;
        const int code = plat_last_error();
        const char *why = plat_dlerror();
        if (ws != nullptr) {
            error_log(ws, "FreeLibrary() error %d occurred\n", code);
            log_loader_message(why, true);
            report_run_error(ws, es, ERR_DLL_CLOSE, e.path);
        } else {
            log_printf("FreeLibrary() error %d occurred\n", code);
            log_loader_message(why, true);
        }
    }
    free_library_list();
}

// The full path of a library name: a name with a separator as it stands,
// else the library path (or the current directory) and the name, with
// ".so" when the name has no extension; made absolute. False when it does
// not fit or is no valid path (the path then holds what could be built).
bool library_path(const workspace_state *ws, const char *name, char path[DLL_PATH_SIZE]) {
    int n;
    if (has_path_separator(name)) {
        n = std::snprintf(path, DLL_PATH_SIZE, "%s", name);
    } else {
        const char *directory = ws->dlib_path[0] != '\0' ? ws->dlib_path : "./";
        const char *extension = std::strchr(name, '.') == nullptr ? ".so" : "";
        n = std::snprintf(path, DLL_PATH_SIZE, "%s%s%s", directory, name, extension);
    }
    if (n < 0 || size_t(n) >= DLL_PATH_SIZE) return false;
    return normalize_path(path) == 0;
}

bool library_loaded(const char *path) {
    for (int32_t i = 0; i < user_libraries.count; ++i)
        if (std::strcmp(user_libraries.entries[i].path, path) == 0) return true;
    return false;
}

// Room for one more user library: false when the list cannot grow.
bool reserve_library_entry() {
    if (user_libraries.count < user_libraries.capacity) return true;
    const int32_t capacity = user_libraries.capacity + LIBRARY_GROWTH;
    auto *grown = static_cast<dll_entry *>(plat_malloc(sizeof(dll_entry) * size_t(capacity)));
    if (grown == nullptr) return false;
    if (user_libraries.count > 0)
        std::memcpy(grown, user_libraries.entries, sizeof(dll_entry) * size_t(user_libraries.count));
    plat_free(user_libraries.entries);
    user_libraries.entries = grown;
    user_libraries.capacity = capacity;
    return true;
}

// One library line of the list: the first follows "Libraries:", the others
// line up under it.
void list_line(workspace_state *ws, exec_state *es, const char *path, bool first) {
    outf(ws, es, "%s", first ? "   " : "             ");
    outf(ws, es, "%s", path);
    outf(ws, es, "%s", "\n");
}

void list_libraries(workspace_state *ws, exec_state *es) {
    if (ws->dlib_path[0] != '\0') {
        outf(ws, es, "%s", "Dynamic library path: ");
        outf(ws, es, "%s", ws->dlib_path);
        outf(ws, es, "%s", "\n\n");
    } else {
        outf(ws, es, "%s", "Dynamic library path: .");
        outf(ws, es, "%s", "/");
        outf(ws, es, "%s", "\n\n");
    }
    outf(ws, es, "%s", "Libraries:");
    bool first = true;
    for (int32_t i = 0; i < user_libraries.count; ++i) {
        list_line(ws, es, user_libraries.entries[i].path, first);
        first = false;
    }
    for (const default_library &lib : default_libraries) {
        if (lib.module == nullptr) continue;
        list_line(ws, es, lib.path, first);
        first = false;
    }
    if (first) outf(ws, es, "%s", "   (none)\n");
}

// One name operand of dlibrary: its characters up to a NUL, cut at the
// path size. False when the operand leaves the code.
bool read_library_name(run_ctx &ctx, char name[DLL_PATH_SIZE]) {
    int32_t length;
    if (!code_read_i32(ctx, &length) || length < 0 || !code_has(ctx, ctx.cursor, uint64_t(length))) return false;
    const size_t n = std::min(size_t(length), DLL_PATH_SIZE - 1);
    std::memcpy(name, ctx.cursor, n);
    name[n] = '\0';
    ctx.cursor = code_target(ctx, ctx.cursor, (int64_t(length) + 3) & ~int64_t{3});
    return true;
}

// Call thunks: one for each argument count, each calling through a
// prototype of exactly that many pointer parameters.
using call_thunk = int (*)(plat_function, void *const *);

template <class Indices> struct thunk_of;
// Calling a library's function through a prototype of pointers is the
// foreign call itself: clang's check of function types is off here.
#if defined(__clang__)
#define DLL_FOREIGN_CALL __attribute__((no_sanitize("function")))
#else
#define DLL_FOREIGN_CALL
#endif

template <size_t... I> struct thunk_of<std::index_sequence<I...>> {
    DLL_FOREIGN_CALL static int call(plat_function function, void *const *args) {
        using prototype = int (*)(decltype((void)I, static_cast<void *>(nullptr))...);
        return reinterpret_cast<prototype>(function)(args[I]...);
    }
};

template <size_t... N> constexpr std::array<call_thunk, sizeof...(N)> make_thunks(std::index_sequence<N...>) {
    return {&thunk_of<std::make_index_sequence<N>>::call...};
}

constexpr std::array<call_thunk, DIRECT_ARGS_MAX + 1> call_thunks =
    make_thunks(std::make_index_sequence<DIRECT_ARGS_MAX + 1>{});

// Ends the run after a report of the statement's own.
int32_t report_and_end(run_ctx &ctx, int32_t top, int32_t number, const char *operand) {
    report_run_error(ctx.ws, ctx.es, number, operand);
    return raise_runtime_error(ctx.stack, top, 0);
}

// The pointer one argument record passes, or an error: 0 with *pointer
// set, else the error number (302, 152, 165 or 30).
int32_t argument_pointer(run_ctx &ctx, int32_t top, const uint8_t *record, void **pointer) {
    int32_t kind;
    int64_t operand;
    std::memcpy(&kind, record, 4);
    std::memcpy(&operand, record + 8, 8);
    exec_state *es = ctx.es;
    matdesc *value;
    bool local = false;
    if (kind == 6 || kind == 13) {
        value = global_record(ctx.ws, operand);
    } else if (kind == 7) {
        // A local of the current frame, below the top.
        const int64_t base = es->current_frame->arg_base;
        value = operand >= 1 && operand <= int64_t{top} - base ? &ctx.stack[base + operand] : nullptr;
        local = true;
    } else {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    if (value == nullptr) return ERR_CORRUPT;
    const uint32_t type = md_type(value->flags);
    if (value->flags & (MD_TARGET_REF | MD_INDEXED_REF)) return ERR_TYPE_OR_MISSING_ARGS;
    if (type == TYPE_SCALAR) {
        *pointer = &value->scalar;
        return 0;
    }
    // A foreign function sees plain words only; values whose blocks hold
    // other blocks or handles have nothing it could use.
    if (type != TYPE_MATRIX && type != TYPE_STRING && type != TYPE_STRING_ARRAY && type != TYPE_ARRAY)
        return ERR_TYPE_OR_MISSING_ARGS;
    if (value->rows == 0 || value->data == nullptr) return ERR_NOT_INITIALIZED;
    const uint32_t depth = static_cast<uint32_t>(es->call_depth);
    if (local && md_needs_copy(value->flags, depth)) {
        // A borrowed block is someone else's: the function writes a copy.
        if (value->words > SIZE_MAX / 8) return ERR_NO_MEMORY;
        auto *copy = static_cast<double *>(plat_malloc(value->words ? value->words * 8 : 8));
        if (copy == nullptr) return ERR_NO_MEMORY;
        copy_words(copy, value->data, value->words);
        value->data = copy;
        value->flags = md_with_depth(md_with_state(value->flags, STATE_FRAME), depth);
    } else if (keep_lent_values(es, ctx.stack, top, value, false, nullptr, keep_use::changes) != 0) {
        // The function writes the variable's own block: what the variable
        // lent out keeps the words it had.
        return ERR_NO_MEMORY;
    }
    *pointer = value->data;
    return 0;
}

}  // namespace

int dllcall_dispatch(plat_function function, void *const *args, int argc) {
    if (argc < 1 || argc > DIRECT_ARGS_MAX) return 1;
    return call_thunks[size_t(argc)](function, args);
}

void load_default_libraries() {
    std::lock_guard<std::mutex> guard(dll_mutex);
    for (default_library &lib : default_libraries)
        if (lib.module == nullptr) lib.module = load_from_home(lib);
}

void unload_default_libraries() {
    std::unique_lock<std::mutex> lock(dll_mutex);
    drain_user_calls(lock);
    ffcache_clear();
    for (default_library &lib : default_libraries) {
        plat_dlclose(lib.module);
        lib.module = nullptr;
    }
    unload_user_libraries(nullptr, nullptr);
    end_drain();
}

int32_t stmt_dlibrary(run_ctx &ctx, int32_t top) {
    workspace_state *ws = ctx.ws;
    exec_state *es = ctx.es;
    int32_t count, mode;
    if (!code_read_i32(ctx, &count) || !code_read_i32(ctx, &mode) || count < 0)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (mode < DL_REPLACE || mode > DL_UNLOAD) {
        internal_executer_error(ws, INTERNAL_BAD_LIBRARY_MODE);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    if (mode == DL_LIST || mode == DL_UNLOAD) {
        // These forms have no names; any there are read past.
        char ignored[DLL_PATH_SIZE];
        for (int32_t i = 0; i < count; ++i)
            if (!read_library_name(ctx, ignored)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    }
    std::unique_lock<std::mutex> lock(dll_mutex);
    if (mode == DL_LIST) {
        list_libraries(ws, es);
        lock.unlock();
        outf(ws, es, "%s", "\n");
        return top;
    }
    if (mode == DL_REPLACE || mode == DL_UNLOAD) {
        drain_user_calls(lock);
        unload_user_libraries(ws, es);
        ffcache_clear();
    }
    bool failed = false;
    bool list_full = false;
    if (mode != DL_UNLOAD) {
        for (int32_t i = 0; i < count; ++i) {
            char name[DLL_PATH_SIZE];
            if (!read_library_name(ctx, name)) {
                end_drain();
                lock.unlock();
                return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
            }
            // Once the list cannot grow, the remaining names are read past.
            if (list_full) continue;
            if (!reserve_library_entry()) {
                report_run_error(ws, es, ERR_NO_MEMORY, nullptr);
                failed = list_full = true;
                continue;
            }
            dll_entry &entry = user_libraries.entries[user_libraries.count];
            if (!library_path(ws, name, entry.path)) {
                report_run_error(ws, es, ERR_DLL_OPEN, name);
                failed = true;
                continue;
            }
            if (library_loaded(entry.path)) continue;
            entry.module = plat_dlopen(entry.path);
            if (entry.module == nullptr) {
                const int code = plat_last_error();
                const char *why = plat_dlerror();
                error_log(ws, "LoadLibrary error %d occurred\n", code);
                log_loader_message(why, true);
                report_run_error(ws, es, ERR_DLL_OPEN, entry.path);
                failed = true;
                continue;
            }
            user_libraries.last = user_libraries.count++;
        }
    }
    end_drain();
    lock.unlock();
    return failed ? raise_runtime_error(ctx.stack, top, 0) : top;
}

int32_t stmt_dllcall(run_ctx &ctx, int32_t top) {
    workspace_state *ws = ctx.ws;
    exec_state *es = ctx.es;
    if (top > es->current_frame->stack_bottom) return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);

    // The layout: slot, stamp (8-aligned), name length and name, the two
    // flags and the count, then 8-aligned argument records, last first.
    // The slot and stamp words are rewritten by whichever thread resolves
    // the statement: they are read and written under the lock only.
    uint8_t *const slot_word = const_cast<uint8_t *>(ctx.cursor);
    if (!code_has(ctx, slot_word, 4)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.cursor = slot_word + 4;
    uint8_t *const stamp_words = const_cast<uint8_t *>(code_align8(ctx.cursor));
    if (!code_has(ctx, stamp_words, 8)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.cursor = stamp_words + 8;
    int32_t name_length;
    // The name is checked whole before a byte of it is copied.
    if (!code_read_i32(ctx, &name_length) || name_length < 1 || name_length > FUNCTION_NAME_MAX ||
        !code_has(ctx, ctx.cursor, uint64_t(name_length)) || ctx.cursor[name_length - 1] != '\0')
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    char name[FUNCTION_NAME_MAX];
    std::memcpy(name, ctx.cursor, size_t(name_length));
    ctx.cursor = code_target(ctx, ctx.cursor, (int64_t(name_length) + 3) & ~int64_t{3});
    int32_t return_check, vector_form, argc;
    if (!code_read_i32(ctx, &return_check) || !code_read_i32(ctx, &vector_form) || !code_read_i32(ctx, &argc) ||
        argc < 0)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const uint8_t *const records = code_align8(ctx.cursor);

    std::unique_lock<std::mutex> lock(dll_mutex);
    dll_idle.wait(lock, [] { return !libraries_draining; });
    int32_t slot;
    uint64_t stamp;
    std::memcpy(&slot, slot_word, 4);
    std::memcpy(&stamp, stamp_words, 8);
    const ffcache_entry *hit = slot >= 0 ? ffcache_lookup(slot, stamp) : nullptr;
    plat_function function = hit != nullptr ? hit->function : nullptr;
    bool user_library = hit != nullptr && hit->user_library;
    if (function == nullptr) {
        for (int32_t i = 0; i < user_libraries.count && function == nullptr; ++i) {
            function = plat_dlsym(user_libraries.entries[i].module, name);
            user_library = function != nullptr;
        }
        for (const default_library &lib : default_libraries)
            if (function == nullptr) function = plat_dlsym(lib.module, name);
        if (function == nullptr) {
            lock.unlock();
            return report_and_end(ctx, top, ERR_DLL_FUNCTION, name);
        }
        ffcache_add(slot_word, stamp_words, function, user_library);
    }
    // The count is refused before any argument is prepared.
    if (argc > (vector_form ? VECTOR_ARGS_MAX : DIRECT_ARGS_MAX)) {
        lock.unlock();
        internal_executer_error(ws, INTERNAL_TOO_MANY_FOREIGN_ARGS);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    if (!code_has(ctx, records, uint64_t(argc) * ARG_RECORD_SIZE)) {
        lock.unlock();
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    }
    void *args[VECTOR_ARGS_MAX + 1];
    for (int32_t k = 0; k < argc; ++k) {
        const int32_t e = argument_pointer(ctx, top, records + size_t(k) * ARG_RECORD_SIZE, &args[argc - 1 - k]);
        if (e == 0) continue;
        lock.unlock();
        if (e == ERR_NOT_INITIALIZED || e == ERR_TYPE_OR_MISSING_ARGS) return report_and_end(ctx, top, e, nullptr);
        return raise_runtime_error(ctx.stack, top, e);
    }
    args[argc] = nullptr;
    if (user_library) ++user_calls_in_flight;
    lock.unlock();

    int result;
    if (argc == 0)
        result = call_thunks[0](function, args);
    else if (vector_form)
        result = reinterpret_cast<int (*)(void **)>(function)(args);
    else
        result = dllcall_dispatch(function, args, argc);

    if (user_library) {
        lock.lock();
        if (--user_calls_in_flight == 0) dll_idle.notify_all();
        lock.unlock();
    }
    if (return_check != 0 && result != 0) {
        error_log(ws, "DLLCALL - error return (%d)\n", result);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    ctx.cursor = records + size_t(argc) * ARG_RECORD_SIZE;
    return top;
}
