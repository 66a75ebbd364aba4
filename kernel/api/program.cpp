// Program entry points of the embedding interface: load a compiled program
// (from a file or from memory) into a workspace, run it, run it as an
// expression, free it; compile source; and the entry points this engine
// answers with a refusal (running a workspace's stored program).
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/api/api_internal.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/programs/programs.h"

namespace {

// Takes the program's read lock and its workspace's lock for a run of a
// program that is still current: 0, or the number stored as the last error
// (495, 496, 217) with nothing held.
int32_t acquire_run(ProgramHandle_t *handle) {
    int32_t e = program_handle_acquire(handle, lock_mode::read);
    if (e != 0) return e;
    WorkspaceHandle_t *owner = handle->program->owner;
    const bool readonly = handle->program->code->readonly_run != 0;
    e = workspace_handle_acquire(owner, readonly ? lock_mode::read : lock_mode::write);
    if (e == 0 && (e = program_handle_current(handle)) != 0) workspace_handle_release(owner);
    if (e != 0) program_handle_release(handle);
    return e;
}

void release_run(ProgramHandle_t *handle) {
    workspace_handle_release(handle->program->owner);
    program_handle_release(handle);
}

int32_t map_status(int32_t status) {
    switch (status) {
    case 0: return 0;
    case 2: set_last_error(ERR_USER_INTERRUPT); return ERR_USER_INTERRUPT;
    case RUN_OUT_OF_MEMORY: set_last_error(ERR_NO_MEMORY); return ERR_NO_MEMORY;
    default: set_last_error(ERR_EXECUTE_FAILED); return ERR_EXECUTE_FAILED;
    }
}

// The run-time report of a refused command; it shares the count of every
// report made without a run, so only the first three reach the user.
void report_without_run(workspace_state *ws, ProgramHandle_t *program, int32_t number) {
    if (!unattached_report_allowed()) return;
    auto *run = static_cast<exec_state *>(plat_calloc(1, sizeof(exec_state)));
    if (run == nullptr) return;
    run->ws_state = ws;
    run->program_handle = program;
    report_runtime_error(run, nullptr, number, nullptr, 0, 0, "", 0, nullptr);
    plat_free(run);
}

void set_elementwise(ProgramHandle_t *handle, int32_t on) {
    if (handle == nullptr) return;
    if (program_handle_acquire(handle, lock_mode::write) != 0) return;
    handle->program->code->elementwise = on;
    program_handle_release(handle);
}

// The values a normally ended expression leaves become a new list.
int32_t collect_results(void *context, matdesc *values, int32_t count) {
    auto **results = static_cast<ArgList_t **>(context);
    ArgList_t *list = MOXEL_CreateArgList();
    if (list == nullptr) {
        log_error(ERR_NO_MEMORY, "Cannot malloc blank return ArgList in ExecuteExpression()");
    } else if (count > 0 && GetReturns(list, values, count) != 0) {
        MOXEL_FreeArgList(list);
        list = nullptr;
        set_last_error(ERR_NO_MEMORY);
    }
    *results = list;
    return 0;
}

}  // namespace

ProgramHandle_t *MOXEL_LoadProgram(WorkspaceHandle_t *ws, const char *path) {
    return program_load_file(ws, path, true);
}

ProgramHandle_t *MOXEL_LoadProgramFromMemory(WorkspaceHandle_t *ws, const void *image, size_t length) {
    return program_load_image(ws, image, length);
}

WorkspaceHandle_t *MOXEL_LoadWorkspace(const char *path) {
    char name[LOADER_PATH_MAX];
    const int32_t n = path == nullptr ? ERR_FILE_NOT_FOUND : read_program_source_name(path, name);
    if (n != 0) {
        set_last_error(n < 0 ? ERR_INVALID_FILE_TYPE : n);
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

int MOXEL_Execute(ProgramHandle_t *handle) {
    if (const int32_t e = acquire_run(handle); e != 0) return e;
    const int32_t status = program_execute(handle, nullptr, nullptr);
    release_run(handle);
    return map_status(status);
}

int MOXEL_ExecuteProfiled(ProgramHandle_t *handle, const char *target, int) {
    if (target == nullptr) {
        set_last_error(ERR_PROFILER_FILE);
        return ERR_PROFILER_FILE;
    }
    return MOXEL_Execute(handle);
}

int MOXEL_ExecuteProfile(ProgramHandle_t *handle, const char *target) {
    return MOXEL_ExecuteProfiled(handle, target, 1);
}

ArgList_t *MOXEL_ExecuteExpression(ProgramHandle_t *handle) {
    if (acquire_run(handle) != 0) return nullptr;
    ArgList_t *list = nullptr;
    const int32_t status = program_execute(handle, collect_results, &list);
    release_run(handle);
    if (status != 0) map_status(status);
    return list;
}

void MOXEL_FreeProgram(ProgramHandle_t *handle) {
    if (handle == nullptr) return;
    if (program_handle_acquire(handle, lock_mode::write) != 0) return;
    program_destroy(handle, true);
}

void MOXEL_SetElementwiseMode(ProgramHandle_t *handle) { set_elementwise(handle, 1); }
void MOXEL_ClearElementwiseMode(ProgramHandle_t *handle) { set_elementwise(handle, 0); }

int MOXEL_RunProgramInWorkspace(ProgramHandle_t *handle, int) {
    if (const int e = program_handle_acquire(handle, lock_mode::read); e != 0) return e;
    WorkspaceHandle_t *owner = handle->program->owner;
    if (const int e = workspace_handle_acquire(owner, lock_mode::read); e != 0) {
        program_handle_release(handle);
        return e;
    }
    report_without_run(owner->ws->state, handle, ERR_NOT_SUPPORTED);
    workspace_handle_release(owner);
    program_handle_release(handle);
    return ERR_NOT_SUPPORTED;
}

int MOXEL_RunWorkspace(WorkspaceHandle_t *ws) {
    if (const int e = workspace_handle_acquire(ws, lock_mode::read); e != 0) return e;
    report_without_run(ws->ws->state, nullptr, ERR_NOT_SUPPORTED);
    workspace_handle_release(ws);
    return ERR_NOT_SUPPORTED;
}

ProgramHandle_t *MOXEL_CompileFile(WorkspaceHandle_t *ws, const char *path, int readonly_compile,
                                   int readonly_run) {
    return program_compile(ws, 2, path, readonly_compile, readonly_run, true, nullptr);
}

ProgramHandle_t *MOXEL_CompileString(WorkspaceHandle_t *ws, const char *text, int readonly_compile,
                                     int readonly_run) {
    return program_compile(ws, 1, text, readonly_compile, readonly_run, true, nullptr);
}

ProgramHandle_t *MOXEL_CompileStringViaFile(WorkspaceHandle_t *ws, const char *text, int readonly_compile,
                                            int readonly_run) {
    // No text is no source, as for the other compiles.
    if (text == nullptr) return MOXEL_CompileString(ws, nullptr, readonly_compile, readonly_run);
    const char *source = text;
    // The temporary file is created new, so no other file is written through it.
    char path[PATH_BUFFER];
    if (temp_name_into(path, plat_temp_dir(), "csaf") != 0) {
        set_last_error(ERR_TEMP_NAME);
        log_error(ERR_TEMP_NAME, nullptr);
        return nullptr;
    }
    const size_t length = std::strlen(source);
    const char *end = length > 0 && source[length - 1] == ';' ? "\n" : ";\n";
    const int fd = plat_open_log(path, true);
    const bool written = fd >= 0 && plat_write_all(fd, source, length) && plat_write_all(fd, end, std::strlen(end));
    if (fd >= 0) plat_close(fd);
    if (!written) {
        plat_remove(path);
        set_last_error(ERR_TEMP_CREATE);
        log_error(ERR_TEMP_CREATE, nullptr);
        return nullptr;
    }
    ProgramHandle_t *program = MOXEL_CompileFile(ws, path, readonly_compile, readonly_run);
    plat_remove(path);
    return program;
}

ProgramHandle_t *MOXEL_CompileExpression(WorkspaceHandle_t *ws, const char *expression, int readonly_compile,
                                         int readonly_run) {
    return program_compile(ws, 3, expression, readonly_compile, readonly_run, true, nullptr);
}

int MOXEL_TranslateFile(const char *target, const char *source) { return translate_source_file(target, source); }
