// The run statement, which starts another program from a running one
// (nested under a new program handle, or in place of the running code), and
// the compile-time statements that a compiled program cannot use.
#include <strings.h>

#include <cstring>

#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"
#include "kernel/programs/programs.h"

namespace {

bool file_exists_on_path(const workspace_state *ws, char *name) {
    if (std::strchr(name, '/') != nullptr)
        return loader_find_file(name, LOADER_PATH_MAX) != 0;
    char copy[LOADER_PATH_MAX];
    std::memcpy(copy, name, LOADER_PATH_MAX);
    if (search_src_path(ws->src_path, copy) != 0 || loader_find_file(copy, sizeof copy)) {
        std::memcpy(name, copy, LOADER_PATH_MAX);
        return true;
    }
    // The lower-case form along the path.
    char lower[LOADER_PATH_MAX];
    std::memcpy(lower, name, LOADER_PATH_MAX);
    for (char *p = lower; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = char(*p - 'A' + 'a');
    if (std::strcmp(lower, name) != 0 && search_src_path(ws->src_path, lower) != 0) {
        std::memcpy(name, lower, LOADER_PATH_MAX);
        return true;
    }
    return false;
}

// The source file compiled into a new program (translated first when the
// translator setting is on); null after setting the number to raise.
ProgramHandle_t *compile_source(run_ctx &ctx, const char *path, int32_t *error) {
    const cpd *running = ctx.program;
    char *translated = nullptr;
    const char *compiled = path;
    if (ctx.ws->translator) {
        translated = temp_name(ctx.ws->tmp_path, "trans");
        if (translated == nullptr || translate_source_file(translated, path) != 0) {
            if (translated != nullptr) {
                plat_remove(translated);
                plat_free(translated);
            }
            *error = ERR_TRANSLATOR_TEMP;
            return nullptr;
        }
        compiled = translated;
    }
    ProgramHandle_t *handle = program_compile(ctx.wsh, 2, compiled, running->readonly_compile,
                                              running->readonly_run, false, translated ? path : nullptr);
    if (handle == nullptr)
        *error = get_last_error();
    if (translated != nullptr) {
        plat_remove(translated);
        plat_free(translated);
    }
    return handle;
}

int32_t run_nested(run_ctx &ctx, int32_t top, const char *path, bool compiled) {
    int32_t error = 0;
    ProgramHandle_t *handle = compiled ? program_load_file(ctx.wsh, path, false) : compile_source(ctx, path, &error);
    if (handle == nullptr)
        return raise_runtime_error(ctx.stack, top, compiled ? get_last_error() : error);
    // The output file goes over to the nested run and comes back after it,
    // whatever its outcome.
    outfile_state_copy_out(&ctx.es->outfile);
    const int32_t status = program_execute(handle, nullptr, nullptr);
    outfile_state_copy_in(&ctx.es->outfile);
    program_destroy(handle, false);
    switch (status) {
    case 0: break;
    case 2: return raise_runtime_error(ctx.stack, top, ERR_USER_INTERRUPT);
    case RUN_OUT_OF_MEMORY: return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    default: return raise_runtime_error(ctx.stack, top, ERR_EXECUTE_FAILED);
    }
    // The running code names its globals by their places in the table it
    // was loaded with. A nested run that loaded a program (or cleared the
    // globals in any other way) has put other variables in those places, so
    // the code after the statement would read and write them: the run ends
    // here, as a run of a program whose globals are gone does.
    if (ctx.program->globals_epoch != ctx.ws->globals_epoch)
        return raise_runtime_error(ctx.stack, top, ERR_PROGRAM_CORRUPT);
    return top;
}

// Continues the run at the start of the program record's (new) code.
void restart_at_new_code(run_ctx &ctx) {
    ctx.code_start = ctx.program->code;
    ctx.code_length = ctx.program->code != nullptr && ctx.program->code_length > 0 ? ctx.program->code_length : 0;
    ctx.cursor = ctx.code_start;
    ctx.es->code_start = ctx.code_start;
    ctx.es->code_length = ctx.code_length;
    // The new code is the run's outermost block: returns from its calls go
    // back into it, not into the code it replaced.
    ctx.es->main_code = ctx.code_start;
    ctx.es->main_code_length = ctx.code_length;
    ctx.es->main_code_version += 1;
    // Return positions into the old code mean nothing in the new.
    ctx.es->gosub_count = 0;
}

int32_t run_in_place(run_ctx &ctx, int32_t top, const char *path, bool compiled) {
    exec_state *es = ctx.es;
    if (compiled) {
        if (read_compiled_program(ctx.program, es, path, es->file, es->line) != 0)
            return raise_runtime_error(ctx.stack, top, 0);
        restart_at_new_code(ctx);
        if (ctx.code_length == 0)
            return end_run(es);
        return top;
    }
    int32_t error = 0;
    ProgramHandle_t *handle = compile_source(ctx, path, &error);
    if (handle == nullptr)
        return raise_runtime_error(ctx.stack, top, error);
    const cpd *fresh = handle->program->code;
    auto *copy = static_cast<uint8_t *>(plat_malloc(size_t(fresh->code_capacity)));
    if (copy == nullptr) {
        program_destroy(handle, false);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    std::memcpy(copy, fresh->code, size_t(fresh->code_length));
    plat_free(ctx.program->code);
    ctx.program->code = copy;
    ctx.program->code_capacity = fresh->code_capacity;
    ctx.program->code_limit = copy + fresh->code_capacity - CODE_RESERVE;
    ctx.program->code_length = fresh->code_length;
    program_destroy(handle, false);
    restart_at_new_code(ctx);
    if (ctx.code_length == 0)
        return end_run(es);
    return top;
}

}  // namespace

int32_t stmt_run(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    // A thread body has no program of its own to replace or run beside.
    if (es->thread_body)
        return raise_runtime_error(ctx.stack, top, ERR_RUN_IN_THREAD);
    const int32_t bottom = es->current_frame->stack_bottom;
    if (top - bottom != 1)
        return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    int32_t nested = 0;
    if (!code_read_i32(ctx, &nested))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);

    matdesc *argument = &ctx.stack[top];
    char name[LOADER_PATH_MAX];
    copy_name_arg(name, argument);
    if (md_state(argument->flags) == STATE_TEMP && md_type(argument->flags) != TYPE_SCALAR &&
        (argument->flags & MD_TARGET_REF) == 0 && argument->data != nullptr) {
        value_block_free(argument);
        argument->flags = md_with_state(argument->flags, STATE_NONE);
    }
    --top;
    backslashes_to_slashes(name);

    char full[LOADER_PATH_MAX];
    std::memcpy(full, name, sizeof full);
    if (normalize_path(full) != 0) {
        report_runtime_error(es, nullptr, ERR_INVALID_FILENAME, name, es->file, es->line, es->src_file, es->src_line,
                             &es->error_count);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    const char *dot = std::strrchr(name, '.');
    const bool compiled = dot != nullptr && strcasecmp(dot, ".mxc") == 0;
    if (!file_exists_on_path(ctx.ws, name))
        return raise_runtime_error(ctx.stack, top, ERR_FILE_NOT_FOUND);

    // A read-only run holds the workspace only for reading: loading or
    // compiling needs it for writing. Loading a program replaces every
    // global, so code that runs inside a procedure (whose code block is a
    // global) or that still holds values on the stack cannot go on safely.
    if (ctx.program->readonly_run)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SUPPORTED);
    if ((compiled || nested == 0) && (es->call_depth != 0 || top != bottom))
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SUPPORTED);

    // Loading a program replaces the globals (and in place the code) that
    // the run's threads share: they are joined first, as threadjoin would.
    if (ctx.threads != nullptr && ctx.threads->started > 0 && language_threads_join(ctx, true, top) != 0)
        return raise_runtime_error(ctx.stack, top, 0);
    if (nested != 0)
        return run_nested(ctx, top, name, compiled);
    return run_in_place(ctx, top, name, compiled);
}

int32_t stmt_lib(run_ctx &ctx, int32_t top) { return raise_runtime_error(ctx.stack, top, 0); }

int32_t stmt_compile(run_ctx &ctx, int32_t top) { return raise_runtime_error(ctx.stack, top, 0); }

int32_t stmt_saveall(run_ctx &ctx, int32_t top) {
    // Nothing is saved; whatever operands it was given are dropped.
    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    for (int32_t i = top; i > bottom; --i) {
        matdesc *e = &ctx.stack[i];
        if (md_state(e->flags) == STATE_TEMP && !md_is_proc_kind(md_type(e->flags)) &&
            (e->flags & MD_TARGET_REF) == 0 && md_type(e->flags) != TYPE_SCALAR && e->data != nullptr)
            value_block_free(e);
    }
    return top > bottom ? bottom : top;
}
