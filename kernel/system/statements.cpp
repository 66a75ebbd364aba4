// The statements that end a run on the program's own request: `system`,
// which also asks the front end to quit, and `stop`.
#include <cmath>
#include <climits>
#include <cstdio>

#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/system/system.h"

namespace {

// The integer part of a value's first element; 0 for anything that has no
// number to give (the front end still quits).
int32_t exit_code_of(const matdesc &v) {
    double x = 0.0;
    if (md_type(v.flags) == TYPE_SCALAR)
        x = v.scalar;
    else if (md_type(v.flags) == TYPE_MATRIX && v.data != nullptr && v.words > 0 && v.rows > 0 && v.cols > 0)
        x = v.data[0];
    if (!std::isfinite(x)) return 0;
    x = std::trunc(x);
    if (x > INT32_MAX) return INT32_MAX;
    if (x < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(x);
}

}  // namespace

int32_t stmt_system(run_ctx &ctx, int32_t top) {
    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    const int32_t code = top > bottom ? exit_code_of(ctx.stack[bottom + 1]) : 0;
    unwind_stack(ctx.stack, top);
    {
        global_change_lock change(ctx.ws);
        clear_globals(ctx.ws);
    }
    ctx.ws->exit_code = code;
    ctx.ws->quit_request = 1;
    return 0;
}

int32_t stmt_stop(run_ctx &ctx, int32_t top) {
    int32_t first = 0, flags = 3;
    if (!code_read_i32(ctx, &first)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if ((first & 0xff) == 0) {
        int32_t second = 0;
        if (!code_read_i32(ctx, &second)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
        flags = second & 0xff;
    }
    exec_state *es = ctx.es;
    ctx.ws->screen = 1;
    if ((flags & 1) != 0 && es->line != 0) {
        char name[SRCFILE_NAME_MAX] = "";
        if (es->file != 0) srcfile_name(ctx.ws->registry, es->file, name);
        char text[SRCFILE_NAME_MAX + 64];
        std::snprintf(text, sizeof text, "Execution stopped in line %d of %s\n", es->line, name);
        output_text(text);
    }
    if ((flags & 2) != 0) print_stack_trace(ctx.ws, es);
    es->ended = 1;
    set_last_error(ERR_STOP);
    return raise_runtime_error(ctx.stack, top, 0);
}
