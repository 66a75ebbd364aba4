// The statements of language threads: `threadbegin` starts the block that
// follows it on a thread of its own, `threadjoin` waits for the threads
// started since the last join and takes over what they changed.
#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/system/system.h"

int32_t stmt_threadbegin(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    // Values left on the stack end the run; the loop joins what it started.
    if (top > es->current_frame->stack_bottom) return -1;
    const uint8_t *offset_word = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset)) return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const uint8_t *past_body = code_target(ctx, offset_word, offset);
    char detail[256];
    if (const int32_t e = language_thread_start(ctx, top, ctx.cursor, detail); e != 0) {
        report_run_error(ctx.ws, es, e, detail[0] != '\0' ? detail : nullptr);
        return -1;
    }
    ctx.cursor = past_body;
    return top;
}

int32_t stmt_threadjoin(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    bool failed = false;
    if (top > es->current_frame->stack_bottom) {
        report_run_error(ctx.ws, es, ERR_BAD_EXPRESSION, nullptr);
        failed = true;
    }
    const int32_t result = language_threads_join(ctx, true, top);
    // A thread that failed reported its own error; the run ends here.
    if (failed || result != 0) return raise_runtime_error(ctx.stack, top, 0);
    return top;
}
