// Program entry points of the embedding interface: load a compiled program
// (from a file or from memory) into a workspace, run it, run it as an
// expression, free it; and the entry points this engine answers with a
// refusal (compiling source, running a workspace's stored program).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kernel/executer/exec.h"
#include "kernel/executer/lifetime.h"
#include "kernel/host/api_internal.h"
#include "kernel/host/errors.h"
#include "kernel/host/host.h"
#include "kernel/host/output.h"
#include "kernel/host/report.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

namespace {

// Longest expression text the expression compile accepts.
constexpr size_t EXPRESSION_MAX = 81870;

// Run outcomes of execute_program besides run_program's 0, 1 and 2.
constexpr int32_t RUN_NO_STACK = 3;

// Builds an unlocked program handle tied to its workspace, or returns null without setting the
// last error, which is left to the caller. The owner is dereferenced unchecked, so it must be a
// live workspace.
ProgramHandle_t *program_new(WorkspaceHandle_t *owner) {
    auto *handle = new (std::nothrow) ProgramHandle_t{};
    auto *record = static_cast<program_record *>(plat_calloc(1, sizeof(program_record)));
    cpd *code = cpd_new(owner->ws->state);
    // The three allocations are attempted before this single test, so whichever of them succeeded
    // is given back here.
    if (handle == nullptr || record == nullptr || code == nullptr) {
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
    // Registration comes last, so a handle found through the registry already has its lock, check
    // value and record in place.
    handle_register(handle, handle_kind::program);
    return handle;
}

// Frees a program the caller holds (write lock taken, or never shared).
void program_destroy(ProgramHandle_t *handle, bool locked) {
    // The handle is marked freed and unregistered before its contents go, so that it stops
    // counting as live first.
    handle->check = HANDLE_CHECK_FREED;
    handle_unregister(handle);
    cpd_free(handle->program->code);
    plat_free(handle->program);
    handle->program = nullptr;
    // The lock must be released before it is destroyed, and both must happen before the handle's
    // memory is deleted.
    if (locked) program_handle_release(handle);
    rwlock_destroy(&handle->lock);
    delete handle;
}

// The loader's failures without a number of their own are allocation
// failures it has already reported.
int32_t load_number(int32_t n) { return n < 0 ? 30 : n; }

// Shared frame of the two loaders: it holds the workspace's write lock from before the program is
// created until the load has ended. The callback fills the new code record and returns 0 or an
// error number; a failure destroys the half-loaded program, sets the last error and yields null.
template <class Load> ProgramHandle_t *load_into(WorkspaceHandle_t *ws, Load load) {
    if (workspace_handle_acquire(ws, lock_mode::write) != 0) return nullptr;
    ProgramHandle_t *program = program_new(ws);
    if (program == nullptr) {
        workspace_handle_release(ws);
        set_last_error(30);
        return nullptr;
    }
    const int32_t n = load(program->program->code);
    if (n != 0) {
        // Nobody else has been given this handle, so it is destroyed without taking its lock.
        program_destroy(program, false);
        program = nullptr;
        set_last_error(load_number(n));
    }
    workspace_handle_release(ws);
    return program;
}

// Releases what the values left on a normally ended run's stack still own.
void release_leftovers(matdesc *stack, int32_t top) {
    // Values sit in slots 1 to top and slot 0 is skipped, so a top of 0 or below frees nothing.
    for (int32_t i = 1; i <= top; ++i)
        if (md_state(stack[i].flags) == STATE_TEMP) global_value_free(&stack[i]);
}

// One run on a fresh operand stack: 0 ended, 1 failed, 2 stopped, or
// RUN_NO_STACK. With a list, the values left on the stack become its items.
int32_t execute_program(ProgramHandle_t *handle, ArgList_t **results) {
    const workspace_state *ws = handle->program->owner->ws->state;
    // A negative maxlocals counts as 0, so the stack has at least the spare entries.
    const int64_t entries = int64_t(ws->maxlocals > 0 ? ws->maxlocals : 0) + STACK_SPARE_ENTRIES;
    auto *stack = static_cast<matdesc *>(plat_calloc(size_t(entries), sizeof(matdesc)));
    if (stack == nullptr) return RUN_NO_STACK;
    int32_t top = 0;
    const int32_t status = run_program(handle, stack, &top);
    // Slot numbers run to entries - 1: with 10 entries, a reported top of 12 becomes 9, which
    // keeps the reads below inside the block.
    if (top >= entries) top = int32_t(entries - 1);  // never trust a top beyond the stack
    // The list is built before the leftovers are released, while the stack values still exist. A
    // run that leaves nothing gives an empty list; a list that can't be built gives null although
    // the status stays 0.
    if (status == 0 && results != nullptr && top >= 0) {
        ArgList_t *list = MOXEL_CreateArgList();
        if (list == nullptr) {
            log_error(30, "Cannot malloc blank return ArgList in ExecuteExpression()");
        } else if (top > 0 && GetReturns(list, stack + 1, top) != 0) {
            MOXEL_FreeArgList(list);
            list = nullptr;
            set_last_error(30);
        }
        *results = list;
    }
    // After a failure or a stop the run has unwound its own values.
    if (status == 0) release_leftovers(stack, top);
    plat_free(stack);
    return status;
}

// Takes the program's read lock and its workspace's lock; 0 or 495 / 496.
int32_t acquire_run(ProgramHandle_t *handle) {
    if (program_handle_acquire(handle, lock_mode::read) != 0) return 496;
    WorkspaceHandle_t *owner = handle->program->owner;
    const bool readonly = handle->program->code->readonly_run != 0;
    if (workspace_handle_acquire(owner, readonly ? lock_mode::read : lock_mode::write) != 0) {
        // Without this the program would stay read-locked after a refused run, and a later free or
        // mode change would wait on it.
        program_handle_release(handle);
        return 495;
    }
    return 0;
}

void release_run(ProgramHandle_t *handle) {
    // The workspace goes first: its pointer is read from the program record, which another thread
    // may free once the program lock is gone.
    workspace_handle_release(handle->program->owner);
    program_handle_release(handle);
}

// Turns a run outcome into the public error number and records it for the thread. Outcome 2 gives
// 530, a missing stack 30, and a failed run 493; success leaves the last error as it was.
int32_t map_status(int32_t status) {
    switch (status) {
    case 0: return 0;
    case 2: set_last_error(530); return 530;
    case RUN_NO_STACK: set_last_error(30); return 30;
    default: set_last_error(493); return 493;
    }
}

// The run-time report of a refused command; it shares the count of every
// report made without a run, so only the first three reach the user.
void report_without_run(workspace_state *ws, ProgramHandle_t *program, int32_t number) {
    if (!unattached_report_allowed()) return;
    // The report needs a run to describe, so a zeroed one is made up with just the workspace and
    // program filled in. The program may be null, as it is for MOXEL_RunWorkspace. If memory is
    // short the report is dropped silently.
    auto *run = static_cast<exec_state *>(plat_calloc(1, sizeof(exec_state)));
    if (run == nullptr) return;
    run->ws_state = ws;
    run->program_handle = program;
    report_runtime_error(run, nullptr, number, nullptr, 0, 0, "", 0, nullptr);
    plat_free(run);
}

void set_elementwise(ProgramHandle_t *handle, int32_t on) {
    if (handle == nullptr) return;
    // A run holds the program's read lock, so taking the write lock keeps the flag from changing
    // in the middle of one.
    if (program_handle_acquire(handle, lock_mode::write) != 0) return;
    handle->program->code->elementwise = on;
    program_handle_release(handle);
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
        // One mutex for the whole process lets a single compile run at a time, even for different
        // workspaces. It is released before the clean-up of symbols below.
        std::lock_guard<std::mutex> guard(compile_mutex);
        // Mode 1 passes the source as program text and mode 2 as a file path; the other argument
        // is null.
        result = compile_driver(program, mode, mode == 1 ? source : nullptr, mode == 2 ? source : nullptr,
                                readonly_compile, readonly_run, &stopped);
    }
    if (result != 0 && may_autodelete && ws->symbol_count > 1 && ws->autoload_mode == 1 &&
        resolve_undefined_symbols(program, 0) != 0) {
        if (readonly_compile)
            log_error(192, owner->ws->name);
        else
            report_undefined_procedure(ws, 1);
    }
    // A stop takes precedence over the compile result. The request is cleared for this thread
    // because it has now been honoured; left pending, it could also stop the thread's next piece
    // of work.
    if (stopped) {
        MOXEL_ClearStop(static_cast<unsigned long>(plat_thread_self()));
        return 530;
    }
    return result != 0 ? 511 : 0;
}

// A new program compiled from source; null with the last error set.
ProgramHandle_t *compile_new(WorkspaceHandle_t *ws, int mode, const char *source, int readonly_compile,
                             int readonly_run, bool lock, const char *source_name) {
    if (lock) {
        if (workspace_handle_acquire(ws, readonly_compile ? lock_mode::read : lock_mode::write) != 0)
            return nullptr;
    } else if (!handle_is_live(ws, handle_kind::workspace) || ws->check != WORKSPACE_CHECK_LIVE) {
        set_last_error(495);
        return nullptr;
    }
    ProgramHandle_t *program = program_new(ws);
    if (program == nullptr) {
        if (lock) workspace_handle_release(ws);
        set_last_error(30);
        return nullptr;
    }
    int32_t n = 0;
    cpd *code = program->program->code;
    if (source_name != nullptr) {
        // The override name is needed just while compiling; a failed allocation sets 30 and skips
        // the compile. A longer name is cut to LOADER_PATH_MAX - 1 characters.
        code->source_name_override = static_cast<char *>(plat_calloc(1, LOADER_PATH_MAX));
        if (code->source_name_override == nullptr) n = 30;
        else std::snprintf(code->source_name_override, LOADER_PATH_MAX, "%s", source_name);
    }
    if (n == 0) {
        if (mode == 3) {
            // An expression compiles as the statement "expr <expression>".
            if (std::strlen(source) > EXPRESSION_MAX) {
                log_error(6, source);
                n = 6;
            } else {
                std::string text = "expr ";
                text += source;
                const int32_t r = compile_into(program, 1, text.c_str(), readonly_compile, readonly_run, lock);
                n = r != 0 ? r : 0;
            }
        } else {
            n = compile_into(program, mode, source, readonly_compile, readonly_run, lock);
        }
    }
    plat_free(code->source_name_override);
    // Cleared so that the code record, which may be destroyed just below or handed to the caller,
    // holds no pointer to freed memory.
    code->source_name_override = nullptr;
    if (n != 0) {
        program_destroy(program, false);
        program = nullptr;
        set_last_error(n);
    }
    if (lock) workspace_handle_release(ws);
    return program;
}

}  // namespace

// For callers that already hold the workspace, since it compiles with lock false. Unlike
// MOXEL_CompileFile it refuses a null path with error 14 instead of treating it as empty.
ProgramHandle_t *compile_file_with_source_name(WorkspaceHandle_t *ws, const char *path, int readonly_compile,
                                               int readonly_run, const char *source_name) {
    if (path == nullptr) {
        set_last_error(14);
        return nullptr;
    }
    return compile_new(ws, 2, path, readonly_compile, readonly_run, false, source_name);
}


ProgramHandle_t *MOXEL_LoadProgram(WorkspaceHandle_t *ws, const char *path) {
    // The path is tested inside the callback, so error 14 passes through the same clean-up as a
    // failed read, and an unusable workspace is noticed before a null path.
    return load_into(ws, [&](cpd *code) -> int32_t {
        if (path == nullptr) return 14;
        return read_compiled_program(code, nullptr, path, 0, 0);
    });
}

ProgramHandle_t *MOXEL_LoadProgramFromMemory(WorkspaceHandle_t *ws, const void *image, size_t length) {
    return load_into(ws, [&](cpd *code) { return read_compiled_program_image(code, image, length); });
}

// Opens the file twice in effect: first for the source name, which becomes the workspace's name,
// then for the program itself. A failure at the second stage frees the new workspace, so the
// caller gets either a filled workspace or null.
WorkspaceHandle_t *MOXEL_LoadWorkspace(const char *path) {
    char name[LOADER_PATH_MAX];
    const int32_t n = path == nullptr ? 14 : read_program_source_name(path, name);
    if (n != 0) {
        // A negative result becomes 85 here, not the 30 that load_number gives, since at this
        // point it comes from reading the name.
        set_last_error(n < 0 ? 85 : n);
        return nullptr;
    }
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace(name);
    if (ws == nullptr) return nullptr;
    ProgramHandle_t *program = MOXEL_LoadProgram(ws, path);
    if (program == nullptr) {
        MOXEL_FreeWorkspace(ws);
        return nullptr;
    }
    // The globals stay with the workspace; the program itself is not needed.
    MOXEL_FreeProgram(program);
    return ws;
}

// Returns 0, or 495 or 496 when a lock can't be had, or the number from map_status. Values the run
// leaves on its stack are discarded.
int MOXEL_Execute(ProgramHandle_t *handle) {
    if (const int32_t e = acquire_run(handle); e != 0) return e;
    const int32_t status = execute_program(handle, nullptr);
    release_run(handle);
    return map_status(status);
}

int MOXEL_ExecuteProfiled(ProgramHandle_t *handle, const char *target, int) {
    // A null target is refused before any lock is taken; otherwise the result is that of
    // MOXEL_Execute.
    if (target == nullptr) {
        set_last_error(566);
        return 566;
    }
    return MOXEL_Execute(handle);
}

int MOXEL_ExecuteProfile(ProgramHandle_t *handle, const char *target) {
    return MOXEL_ExecuteProfiled(handle, target, 1);
}

// The caller owns the returned list. Null can mean a refused lock, a failed or stopped run, or a
// list that couldn't be built; a run that ends without values gives an empty list instead.
ArgList_t *MOXEL_ExecuteExpression(ProgramHandle_t *handle) {
    if (acquire_run(handle) != 0) return nullptr;
    ArgList_t *list = nullptr;
    const int32_t status = execute_program(handle, &list);
    release_run(handle);
    if (status != 0) map_status(status);
    return list;
}

void MOXEL_FreeProgram(ProgramHandle_t *handle) {
    if (handle == nullptr) return;
    // The write lock waits for runs of this program to finish, since they hold its read lock. If
    // it can't be had, nothing is freed.
    if (program_handle_acquire(handle, lock_mode::write) != 0) return;
    program_destroy(handle, true);
}

void MOXEL_SetElementwiseMode(ProgramHandle_t *handle) { set_elementwise(handle, 1); }
void MOXEL_ClearElementwiseMode(ProgramHandle_t *handle) { set_elementwise(handle, 0); }

// Answers 421 once both locks are held; they keep the workspace and program alive while the report
// reads them. They are taken in the same order as in acquire_run.
int MOXEL_RunProgramInWorkspace(ProgramHandle_t *handle, int) {
    if (program_handle_acquire(handle, lock_mode::read) != 0) return 496;
    WorkspaceHandle_t *owner = handle->program->owner;
    if (workspace_handle_acquire(owner, lock_mode::read) != 0) {
        program_handle_release(handle);
        return 495;
    }
    report_without_run(owner->ws->state, handle, 421);
    workspace_handle_release(owner);
    program_handle_release(handle);
    return 421;
}

int MOXEL_RunWorkspace(WorkspaceHandle_t *ws) {
    if (workspace_handle_acquire(ws, lock_mode::read) != 0) return 495;
    // There is no program to name here, so the report gets null for it.
    report_without_run(ws->ws->state, nullptr, 421);
    workspace_handle_release(ws);
    return 421;
}

ProgramHandle_t *MOXEL_CompileFile(WorkspaceHandle_t *ws, const char *path, int readonly_compile,
                                   int readonly_run) {
    // A null path becomes the empty text, which compile_new can take as a source.
    return compile_new(ws, 2, path != nullptr ? path : "", readonly_compile, readonly_run, true, nullptr);
}

ProgramHandle_t *MOXEL_CompileString(WorkspaceHandle_t *ws, const char *text, int readonly_compile,
                                     int readonly_run) {
    return compile_new(ws, 1, text != nullptr ? text : "", readonly_compile, readonly_run, true, nullptr);
}

ProgramHandle_t *MOXEL_CompileStringViaFile(WorkspaceHandle_t *ws, const char *text, int readonly_compile,
                                            int readonly_run) {
    const char *source = text != nullptr ? text : "";
    // The temporary file is created new, so no other file is written through it.
    char path[PATH_BUFFER];
    if (temp_name_into(path, plat_temp_dir(), "csaf") != 0) {
        set_last_error(500);
        log_error(500, nullptr);
        return nullptr;
    }
    const size_t length = std::strlen(source);
    std::string body = source;
    // Makes sure the text ends in a statement terminator and a newline: "x = 1" and "x = 1;" both
    // become "x = 1;" plus a newline, and an empty text becomes a lone ";". Just the last
    // character is looked at, so text ending in a newline gains an extra ";".
    body += length > 0 && source[length - 1] == ';' ? "\n" : ";\n";
    const int fd = plat_open_log(path, true);
    const bool written = fd >= 0 && plat_write_all(fd, body.data(), body.size());
    // Closed before the compile opens the file by its path.
    if (fd >= 0) plat_close(fd);
    if (!written) {
        plat_remove(path);
        set_last_error(83);
        log_error(83, nullptr);
        return nullptr;
    }
    ProgramHandle_t *program = MOXEL_CompileFile(ws, path, readonly_compile, readonly_run);
    // The compile has returned by now, so the temporary file goes whether or not it succeeded.
    plat_remove(path);
    return program;
}

ProgramHandle_t *MOXEL_CompileExpression(WorkspaceHandle_t *ws, const char *expression, int readonly_compile,
                                         int readonly_run) {
    return compile_new(ws, 3, expression != nullptr ? expression : "", readonly_compile, readonly_run, true,
                       nullptr);
}

// Translates source into target and sends its messages to the calling thread's error hook. Returns
// the translator's own result, or 1 when an argument is null or no state can be allocated.
int MOXEL_TranslateFile(const char *target, const char *source) {
    if (target == nullptr || source == nullptr) {
        char line[128];
        std::snprintf(line, sizeof line, "error M%04d : %.80s\n", 87, error_text(87));
        output_error_text(line);
        return 1;
    }
    dataloop_state *state = dl_state_new();
    if (state == nullptr) {
        set_last_error(30);
        return 1;
    }
    uint32_t result;
    {
        // The mutex covers the translation alone; the error records are read afterwards from this
        // call's own state. Note that the translator takes source before target, the reverse of
        // this function.
        std::lock_guard<std::mutex> hold(translator_mutex);
        result = translate_dataloop_file(state, source, target, 1, "/* === user string one goes here === */",
                                         "/* === user string two goes here === */",
                                         "/* === user string three goes here === */",
                                         "/* === user string four goes here === */");
    }
    const dl_error_record *records = nullptr;
    const int32_t count = dl_error_records(state, &records);
    for (int32_t i = 0; i < count; ++i) {
        const dl_error_record &r = records[i];
        const char *message = error_text(static_cast<int>(r.number));
        char line[512];
        // A file name is printed just when a line number goes with it, as in "a.src(12) : error
        // M0087 : 'x' : text"; without one, the message starts at "error". Cutting each text to 80
        // characters keeps the longest form well within the 512 bytes.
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
    // Freed after the loop, because the records are obtained from this state.
    dl_state_free(state);
    return static_cast<int>(result);
}
