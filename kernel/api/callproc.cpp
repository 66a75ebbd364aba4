// Calls of a program's procedure from the embedding interface: the call
// sequence the engine writes for one call, in a code block of its own, and
// the pushes of argument-list items that sequence uses.
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "kernel/api/api_internal.h"
#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

namespace {

// Pushes an item's value: shared (borrowed) or taken over (temporary).
int32_t push_item(run_ctx &ctx, int32_t top, bool move) {
    int64_t address;
    if (!code_read_i64(ctx, &address) || address == 0) return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
    // The stack is sized for the procedure's own use; a list longer than
    // that cannot be pushed.
    if (top >= ctx.ws->maxlocals) return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    ArgItem_t *item = reinterpret_cast<ArgItem_t *>(address);
    matdesc v{};
    const uint32_t state = move ? STATE_BITS_TEMP : STATE_BITS_BORROWED;
    const uint32_t complex = (item->is_complex & 1) ? uint32_t{MD_COMPLEX} : 0u;
    switch (item->type) {
    case MOXEL_ARG_MATRIX: {
        if (item->rows == 0) {
            double *block = alloc_words(1);
            if (block == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
            block[0] = bits_to_double(EMPTY_MARKER_BITS);
            v = matdesc{0.0, uint32_t{TYPE_MATRIX} | uint32_t{MD_EMPTY} | STATE_BITS_TEMP, 0, 1, block, 1, 1};
            break;
        }
        uint64_t words;
        if (!matrix_words(item->rows, item->cols, complex != 0, &words) || item->words < words || item->data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
        v = matdesc{0.0, TYPE_MATRIX | complex | state, 0, item->words, static_cast<double *>(item->data),
                    int64_t(item->rows), int64_t(item->cols)};
        break;
    }
    case MOXEL_ARG_STRING:
        if (item->length < 1 || item->data == nullptr || item->words < item->length / 8 + (item->length % 8 != 0) ||
            static_cast<const char *>(item->data)[item->length - 1] != '\0')
            return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
        v = matdesc{0.0, TYPE_STRING | state, 0, item->words, static_cast<double *>(item->data), 1,
                    int64_t(item->length)};
        break;
    case MOXEL_ARG_STRING_ARRAY: {
        uint64_t table;
        if (item->data == nullptr || !mul_u64(item->rows, item->cols, &table) || table > item->words / 2)
            return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
        v = matdesc{0.0, TYPE_STRING_ARRAY | state, 0, item->words, static_cast<double *>(item->data),
                    int64_t(item->rows), int64_t(item->cols)};
        break;
    }
    case MOXEL_ARG_SCALAR:
        if (move) return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
        v = matdesc{item->scalar, FLAGS_STACK_SCALAR, 0, 0, nullptr, 0, 0};
        break;
    case MOXEL_ARG_ARRAY: {
        if (item->rows == 0) {
            double *block = alloc_words(2);
            if (block == nullptr) return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
            block[0] = 1.0;
            block[1] = bits_to_double(EMPTY_MARKER_BITS);
            v = matdesc{0.0, uint32_t{TYPE_ARRAY} | uint32_t{MD_EMPTY} | STATE_BITS_TEMP, 0, 2, block, 1, 0};
            break;
        }
        uint64_t count, words;
        if (item->data == nullptr || item->words < item->rows ||
            !array_count(static_cast<const double *>(item->data), item->rows, &count) ||
            !array_words(item->rows, count, complex != 0, &words) || item->words < words)
            return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
        v = matdesc{0.0, TYPE_ARRAY | complex | state, 0, item->words, static_cast<double *>(item->data),
                    int64_t(item->rows), 0};
        break;
    }
    default:
        return raise_runtime_error(ctx.stack, top, ERR_ARGLIST_INVALID);
    }
    if (move && md_state(v.flags) == STATE_TEMP && v.data == item->data) item->owned = 0;
    ctx.stack[top + 1] = v;
    return top + 1;
}

void put_word(uint8_t *code, size_t &at, int32_t word) {
    std::memcpy(code + at, &word, 4);
    at += 4;
}

void put_aligned(uint8_t *code, size_t &at, int64_t value) {
    at = (at + 7) & ~size_t{7};
    std::memcpy(code + at, &value, 8);
    at += 8;
}

// Releases what the values left on the call's stack still own.
void release_leftovers(matdesc *stack, int32_t top) {
    for (int32_t i = 1; i <= top; ++i) {
        matdesc &e = stack[i];
        const uint32_t t = md_type(e.flags);
        if (t == TYPE_SCALAR || md_is_proc_kind(t) || md_state(e.flags) != STATE_TEMP || e.data == nullptr) continue;
        global_value_free(&e);
    }
}

ArgList_t *call_proc(ProgramHandle_t *handle, const char *name, ArgList_t *args, bool free_args) {
    if (handle == nullptr) {
        set_last_error(ERR_NULL_PROGRAM);
        return nullptr;
    }
    if (program_handle_acquire(handle, lock_mode::write) != 0) return nullptr;
    WorkspaceHandle_t *owner = handle->program->owner;
    // The procedure may assign globals: the workspace is written.
    if (workspace_handle_acquire(owner, lock_mode::write) != 0) {
        program_handle_release(handle);
        return nullptr;
    }
    // A program whose globals another load has replaced would call into them.
    if (program_handle_current(handle) != 0) {
        workspace_handle_release(owner);
        program_handle_release(handle);
        return nullptr;
    }
    auto done = [&](ArgList_t *result, int32_t error) {
        workspace_handle_release(owner);
        program_handle_release(handle);
        if (error != 0) set_last_error(error);
        return result;
    };
    if (name == nullptr) return done(nullptr, ERR_NULL_PROC_NAME);
    workspace_state *ws = owner->ws->state;
    char key[SYMBOL_NAME_MAX + 1] = {};
    std::strncpy(key, name, SYMBOL_NAME_MAX);
    const int64_t item = symbol_lookup(ws, key, 0);
    if (item < 0) return done(nullptr, ERR_SYMBOL_NOT_FOUND);

    // The sequence: frame set-up, one push per item, the call, end of code;
    // at most 24 + 16 x n bytes, in a block of its own so that the
    // program's main code stays as it was.
    const int32_t n = args != nullptr ? args->count : 0;
    const size_t size = 24 + 16 * size_t(n);
    auto *code = static_cast<uint8_t *>(plat_malloc(size));
    const int64_t entries = int64_t(ws->maxlocals > 0 ? ws->maxlocals : 0) + STACK_SPARE_ENTRIES;
    auto *stack = static_cast<matdesc *>(plat_calloc(size_t(entries), sizeof(matdesc)));
    if (code == nullptr || stack == nullptr) {
        plat_free(code);
        plat_free(stack);
        if (free_args) MOXEL_FreeArgList(args);
        return done(nullptr, ERR_NO_MEMORY);
    }
    std::memset(code, 0, size);
    size_t at = 0;
    put_word(code, at, OPC_push_proc_frame);
    put_aligned(code, at, item);
    for (int32_t i = 0; i < n; ++i) {
        ArgItem_t *a = &args->items[i];
        put_word(code, at, free_args && a->owned ? OPC_push_arglist_item_move : OPC_push_arglist_item);
        put_aligned(code, at, static_cast<int64_t>(reinterpret_cast<intptr_t>(a)));
    }
    put_word(code, at, OPC_stmt_proc);
    put_word(code, at, OPC_end_of_code);

    int32_t top = 0;
    const int32_t status = run_engine_code(handle, code, int64_t(at), stack, &top);
    plat_free(code);
    // Once a procedure of the program has been called, its main code does
    // not run again: an end of code over its first word makes every later
    // run of the handle end at once, whatever the call's outcome. Clients
    // that set a program up through its procedures rely on it.
    cpd *program = handle->program->code;
    if (program->code != nullptr && program->code_length >= 4) {
        const int32_t end = OPC_end_of_code;
        std::memcpy(program->code, &end, sizeof end);
    }
    if (free_args) MOXEL_FreeArgList(args);
    if (top >= entries) top = int32_t(entries - 1);

    ArgList_t *result = nullptr;
    int32_t error = 0;
    if (status == RUN_FAILED) {
        error = ERR_EXECUTE_FAILED;
    } else if (status == RUN_STOPPED) {
        error = ERR_USER_INTERRUPT;
    } else if (status == RUN_OUT_OF_MEMORY) {
        error = ERR_NO_MEMORY;
    } else if (top >= 0) {
        result = MOXEL_CreateArgList();
        if (result == nullptr) {
            log_error(ERR_NO_MEMORY, free_args ? "Cannot malloc blank return ArgList in CallProcFreeArgs()"
                                    : "Cannot malloc blank return ArgList in CallProc()");
            error = ERR_NO_MEMORY;
        } else if (top > 0 && GetReturns(result, stack + 1, top) != 0) {
            MOXEL_FreeArgList(result);
            result = nullptr;
            error = ERR_NO_MEMORY;
        }
    }
    // Whatever the run left is released, whatever its outcome.
    if (top > 0) release_leftovers(stack, top);
    plat_free(stack);
    return done(result, error);
}

}  // namespace

int32_t push_arglist_item(run_ctx &ctx, int32_t top) { return push_item(ctx, top, false); }
int32_t push_arglist_item_move(run_ctx &ctx, int32_t top) { return push_item(ctx, top, true); }

ArgList_t *MOXEL_CallProc(ProgramHandle_t *program, const char *name, ArgList_t *args) {
    return call_proc(program, name, args, false);
}

ArgList_t *MOXEL_CallProcFreeArgs(ProgramHandle_t *program, const char *name, ArgList_t *args) {
    return call_proc(program, name, args, true);
}
