// Conditional statements: if, do while and do until, and msym, which sets
// the text printed for missing values. (For loops, goto and gosub live with
// the executer's other statements.)
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/files/files.h"
#include "kernel/workspace/workspace.h"

namespace {

inline bool exactly_one(const run_ctx &ctx, int32_t top) {
    return top - ctx.es->current_frame->stack_bottom == 1;
}

// Frees the block of a temporary condition or operand.
void drop_operand(matdesc &e) {
    const uint32_t t = md_type(e.flags);
    if (t == TYPE_SCALAR || md_is_proc_kind(t) || (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) ||
        md_state(e.flags) != STATE_TEMP)
        return;
    value_block_free(&e);
}

// The loop test of while and until: a scalar or any 1x1 value. False (with
// *error set) when the value is refused.
bool loop_condition(matdesc &e, bool *truth, int32_t *error) {
    if (md_type(e.flags) == TYPE_SCALAR) {
        *truth = !(e.scalar == 0.0);
        return true;
    }
    if ((e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) || e.rows != 1 || e.cols != 1 || e.data == nullptr ||
        e.words < 1) {
        *error = ERR_NOT_SCALAR;
        return false;
    }
    *truth = !(e.data[0] == 0.0);
    return true;
}

// while (exit when false) and until (exit when true).
int32_t loop_test(run_ctx &ctx, int32_t top, bool exit_when) {
    if (!exactly_one(ctx, top)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    int32_t unused;
    if (!code_read_i32(ctx, &unused)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const uint8_t *at = code_align8(ctx.cursor);
    if (!code_has(ctx, at, 8)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    matdesc &e = ctx.stack[top];
    bool truth = false;
    int32_t error = 0;
    if (!loop_condition(e, &truth, &error)) {
        ctx.cursor = at;
        return raise_runtime_error(ctx.stack, top, error);
    }
    int64_t offset;
    code_read_i64(ctx, &offset);
    drop_operand(e);
    if (truth == exit_when) ctx.cursor = code_target(ctx, at, offset);
    return top - 1;
}

}  // namespace

int32_t stmt_if(run_ctx &ctx, int32_t top) {
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (!exactly_one(ctx, top)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &e = ctx.stack[top];
    const uint32_t type = md_type(e.flags);
    bool truth;
    if (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    } else if (type == TYPE_SCALAR) {
        truth = !(e.scalar == 0.0);
    } else if (type == TYPE_MATRIX || type == TYPE_ARRAY) {
        if (type == TYPE_ARRAY) {
            const int r = array_to_matrix(&e);
            if (r != 0)
                return raise_runtime_error(ctx.stack, top, r == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_ARRAY_BOOLEAN_CONFORM);
        }
        if (e.rows != 1 || e.cols != 1 || e.data == nullptr || e.words < 1)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
        // A complex condition counts by its real part, the first word.
        truth = !(e.data[0] == 0.0);
    } else {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    }
    drop_operand(e);
    if (!truth) ctx.cursor = code_target(ctx, at, offset);
    return top - 1;
}

int32_t stmt_while(run_ctx &ctx, int32_t top) { return loop_test(ctx, top, false); }
int32_t stmt_until(run_ctx &ctx, int32_t top) { return loop_test(ctx, top, true); }

int32_t stmt_msym(run_ctx &ctx, int32_t top) {
    if (!exactly_one(ctx, top)) return raise_runtime_error(ctx.stack, top, ERR_WRONG_PARAMETER_COUNT);
    matdesc &e = ctx.stack[top];
    char text[1024];
    copy_name_arg(text, &e);
    drop_operand(e);
    char *missing = ctx.ws->missing_text;
    std::memset(missing, 0, sizeof ctx.ws->missing_text);
    for (int i = 0; i < 8 && text[i] != '\0'; ++i) missing[i] = text[i];
    return top - 1;
}
