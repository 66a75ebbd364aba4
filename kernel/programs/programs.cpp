// Programs of a workspace: program handles, loading compiled programs,
// compiling source, and running a program on a fresh operand stack. The
// embedding interface and the run statement both start programs here.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/programs/programs.h"

namespace {

// Longest expression text the expression compile accepts.
constexpr size_t EXPRESSION_MAX = 81870;

// The loader's failures without a number of their own are allocation
// failures it has already reported.
int32_t load_number(int32_t n) { return n < 0 ? ERR_NO_MEMORY : n; }

// Releases what the values left on a normally ended run's stack still own.
void release_leftovers(matdesc *stack, int32_t top) {
    for (int32_t i = 1; i <= top; ++i)
        if (md_state(stack[i].flags) == STATE_TEMP) global_value_free(&stack[i]);
}

// Compiles into a new program's record: 0, 511 or 530. Globals without a
// value are removed after a failed compile in autoload-and-autodelete mode,
// unless a run still uses them.
int32_t compile_into(ProgramHandle_t *handle, int mode, const char *source, int readonly_compile,
                     int readonly_run, bool may_autodelete) {
    cpd *program = handle->program->code;
    WorkspaceHandle_t *owner = handle->program->owner;
    workspace_state *ws = owner->ws->state;
    int stopped = 0;
    int32_t result;
    {
        std::lock_guard<std::mutex> guard(compile_mutex);
        result = compile_driver(program, mode, mode == 1 ? source : nullptr, mode == 2 ? source : nullptr,
                                readonly_compile, readonly_run, &stopped);
    }
    if (result != 0 && may_autodelete && ws->symbol_count > 1 && ws->autoload_mode == 1 &&
        resolve_undefined_symbols(program, 0) != 0) {
        if (readonly_compile) {
            // The name may change under its own lock, not the workspace's.
            char name[WS_PATH_MAX];
            locked_strcpy(name, sizeof name, owner->ws->name, home_mutex);
            log_error(ERR_AUTODELETE_READONLY, name);
        } else
            remove_undefined_globals(ws);
    }
    if (stopped) {
        stop_request_clear(plat_thread_self());
        return ERR_USER_INTERRUPT;
    }
    return result != 0 ? ERR_COMPILE_FAILED : 0;
}

// A new program of a workspace this call holds; null with the last error
// set and the workspace released when the call took its lock.
ProgramHandle_t *program_new_locked(WorkspaceHandle_t *ws, bool locked_here) {
    ProgramHandle_t *program = program_new(ws);
    if (program == nullptr) {
        if (locked_here) workspace_handle_release(ws);
        set_last_error(ERR_NO_MEMORY);
    }
    return program;
}

// Loads into a new program of the workspace; null with the last error set.
// Without lock the caller already holds the workspace for writing.
template <class Load> ProgramHandle_t *load_into(WorkspaceHandle_t *ws, bool lock, Load load) {
    if (lock && workspace_handle_acquire(ws, lock_mode::write) != 0) return nullptr;
    ProgramHandle_t *program = program_new_locked(ws, lock);
    if (program == nullptr) return nullptr;
    int32_t n = 0;
    if (!guard_alloc([&] { n = load(program->program->code); })) n = ERR_NO_MEMORY;
    if (n != 0) {
        program_destroy(program, false);
        program = nullptr;
        set_last_error(load_number(n));
    }
    if (lock) workspace_handle_release(ws);
    return program;
}

// Compiles the program's source: an expression compiles as the statement
// "expr <expression>". 0, or the error number.
int32_t compile_source(ProgramHandle_t *program, int mode, const char *source, int readonly_compile,
                       int readonly_run, bool may_autodelete) {
    if (mode != 3) return compile_into(program, mode, source, readonly_compile, readonly_run, may_autodelete);
    if (std::strlen(source) > EXPRESSION_MAX) {
        log_error(ERR_STATEMENT_TOO_LONG, source);
        return ERR_STATEMENT_TOO_LONG;
    }
    std::string text = "expr ";
    text += source;
    return compile_into(program, 1, text.c_str(), readonly_compile, readonly_run, may_autodelete);
}

}  // namespace

ProgramHandle_t *program_new(WorkspaceHandle_t *owner) {
    auto *handle = new (std::nothrow) ProgramHandle_t{};
    auto *record = static_cast<program_record *>(plat_calloc(1, sizeof(program_record)));
    cpd *code = cpd_new(owner->ws->state);
    if (handle == nullptr || record == nullptr || code == nullptr ||
        !handle_register(handle, handle_kind::program)) {
        cpd_free(code);
        plat_free(record);
        delete handle;
        return nullptr;
    }
    rwlock_init(&handle->lock);
    handle->check = PROGRAM_CHECK_LIVE;
    record->code = code;
    record->owner = owner;
    handle->program = record;
    return handle;
}

// Frees a program the caller holds (write lock taken, or never shared).
void program_destroy(ProgramHandle_t *handle, bool locked) {
    handle->check = HANDLE_CHECK_FREED;
    handle_unregister(handle);
    cpd_free(handle->program->code);
    plat_free(handle->program);
    handle->program = nullptr;
    if (locked) program_handle_release(handle);
    rwlock_destroy(&handle->lock);
    delete handle;
}

ProgramHandle_t *program_load_file(WorkspaceHandle_t *ws, const char *path, bool lock) {
    return load_into(ws, lock, [&](cpd *code) -> int32_t {
        if (path == nullptr) return ERR_FILE_NOT_FOUND;
        return read_compiled_program(code, nullptr, path, 0, 0);
    });
}

ProgramHandle_t *program_load_image(WorkspaceHandle_t *ws, const void *image, size_t length) {
    return load_into(ws, true, [&](cpd *code) { return read_compiled_program_image(code, image, length); });
}

int32_t program_execute(ProgramHandle_t *handle, run_results_sink sink, void *context) {
    const workspace_state *ws = handle->program->owner->ws->state;
    const int64_t entries = int64_t(ws->maxlocals > 0 ? ws->maxlocals : 0) + STACK_SPARE_ENTRIES;
    auto *stack = static_cast<matdesc *>(plat_calloc(size_t(entries), sizeof(matdesc)));
    if (stack == nullptr) return RUN_OUT_OF_MEMORY;
    int32_t top = 0;
    const int32_t status = run_program(handle, stack, &top);
    if (top >= entries) top = int32_t(entries - 1);  // never trust a top beyond the stack
    if (status == 0 && sink != nullptr && top >= 0) sink(context, stack + 1, top);
    // A run that ended by an error or a stop has unwound its values (its top
    // is then negative); whatever a run leaves is released.
    if (top > 0) release_leftovers(stack, top);
    plat_free(stack);
    return status;
}

ProgramHandle_t *program_compile(WorkspaceHandle_t *ws, int mode, const char *source, int readonly_compile,
                                 int readonly_run, bool lock, const char *source_name) {
    if (lock) {
        if (workspace_handle_acquire(ws, readonly_compile ? lock_mode::read : lock_mode::write) != 0)
            return nullptr;
    } else if (!handle_is_live(ws, handle_kind::workspace) || ws->check != WORKSPACE_CHECK_LIVE) {
        set_last_error(ERR_WORKSPACE_CORRUPT);
        return nullptr;
    }
    ProgramHandle_t *program = program_new_locked(ws, lock);
    if (program == nullptr) return nullptr;
    // No text, file name or expression: nothing compiles.
    int32_t n = source == nullptr ? ERR_COMPILE_FAILED : 0;
    cpd *code = program->program->code;
    if (n == 0 && source_name != nullptr) {
        code->source_name_override = static_cast<char *>(plat_calloc(1, LOADER_PATH_MAX));
        if (code->source_name_override == nullptr) n = ERR_NO_MEMORY;
        else std::snprintf(code->source_name_override, LOADER_PATH_MAX, "%s", source_name);
    }
    if (n == 0 && !guard_alloc([&] { n = compile_source(program, mode, source, readonly_compile, readonly_run, lock); }))
        n = ERR_NO_MEMORY;
    plat_free(code->source_name_override);
    code->source_name_override = nullptr;
    if (n != 0) {
        program_destroy(program, false);
        program = nullptr;
        set_last_error(n);
    }
    if (lock) workspace_handle_release(ws);
    return program;
}

int translate_source_file(const char *target, const char *source) {
    if (target == nullptr || source == nullptr) {
        char line[128];
        std::snprintf(line, sizeof line, "error M%04d : %.80s\n", ERR_COULD_NOT_OPEN, error_text(ERR_COULD_NOT_OPEN));
        output_error_text(line);
        set_last_error(ERR_COULD_NOT_OPEN);
        return 1;
    }
    dataloop_state *state = dl_state_new();
    if (state == nullptr) {
        set_last_error(ERR_NO_MEMORY);
        return 1;
    }
    uint32_t result = 0;
    const bool translated = guard_alloc([&] {
        std::lock_guard<std::mutex> hold(translator_mutex);
        result = translate_dataloop_file(state, source, target, 1, "/* === user string one goes here === */",
                                         "/* === user string two goes here === */",
                                         "/* === user string three goes here === */",
                                         "/* === user string four goes here === */");
    });
    const dl_error_record *records = nullptr;
    const int32_t count = dl_error_records(state, &records);
    // The count is the result; the first error says why. Without records
    // (no memory for them) the errors were counted only.
    if (result != 0) set_last_error(count > 0 ? static_cast<int>(records[0].number) : ERR_NO_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        const dl_error_record &r = records[i];
        const char *message = error_text(static_cast<int>(r.number));
        char line[512];
        if (r.file[0] != '\0' && r.line != 0 && r.detail[0] != '\0')
            std::snprintf(line, sizeof line, "%.80s(%d) : error M%04d : '%.80s' : %.80s\n", r.file,
                          static_cast<int>(r.line), static_cast<int>(r.number), r.detail, message);
        else if (r.file[0] != '\0' && r.line != 0)
            std::snprintf(line, sizeof line, "%.80s(%d) : error M%04d : %.80s\n", r.file, static_cast<int>(r.line),
                          static_cast<int>(r.number), message);
        else if (r.detail[0] != '\0')
            std::snprintf(line, sizeof line, "error M%04d : '%.80s' : %.80s\n", static_cast<int>(r.number), r.detail,
                          message);
        else
            std::snprintf(line, sizeof line, "error M%04d : %.80s\n", static_cast<int>(r.number), message);
        output_error_text(line);
    }
    // Freeing the state closes what a cut-off translation left open.
    dl_state_free(state);
    if (!translated) {
        char line[128];
        std::snprintf(line, sizeof line, "error M%04d : %.80s\n", ERR_NO_MEMORY, error_text(ERR_NO_MEMORY));
        output_error_text(line);
        set_last_error(ERR_NO_MEMORY);
        return static_cast<int>(result) + 1;
    }
    return static_cast<int>(result);
}
