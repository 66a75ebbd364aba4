// Statements the executer runs itself: end, screen, closeall, gosub and
// return, the line and file records of single steps, and the for loop.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"

int32_t end_run(exec_state *es) {
    es->ended = 1;
    return -1;
}

int32_t flush_output() {
    hook_flush();
    return 0;
}

int32_t stmt_end(run_ctx &ctx, int32_t top) {
    // The run's threads end before the files and output they share close.
    if (ctx.threads != nullptr && ctx.threads->started > 0) language_threads_join(ctx, false, top);
    workspace_state *ws = ctx.ws;
    ws->screen = 1;
    print_stack_trace(ws, ctx.es);
    output_close(ws, ctx.es);
    file_table_close_all(ws, ctx.es);
    // A partial printer line is ended so that the spool holds whole lines.
    if (ws->printer_position != 0)
        printer_write(ws, ctx.es, "\n", 0, 1);
    ctx.es->ended = 1;
    set_last_error(ERR_END);
    return raise_runtime_error(ctx.stack, top, 0);
}

int32_t stmt_screen(run_ctx &ctx, int32_t top) {
    int32_t v;
    if (!code_read_i32(ctx, &v))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (v == 2)
        output_text(ctx.ws->screen ? "Screen is on\n" : "Screen is off\n");
    else if (v == 0 || v == 1)
        ctx.ws->screen = v;
    return top;
}

int32_t stmt_closeall(run_ctx &ctx, int32_t top) {
    file_table_close_all(ctx.ws, ctx.es);
    return top;
}

namespace {

int32_t report_here(run_ctx &ctx, int32_t number) {
    exec_state *es = ctx.es;
    return report_runtime_error(es, nullptr, number, nullptr, es->file, es->line, es->src_file,
                                es->src_line, &es->error_count);
}

// Sends a trace text to every destination the trace word names.
void trace_text(run_ctx &ctx, const char *text) {
    const int32_t flags = ctx.es->trace_flags;
    if (flags & 0x8)
        output_text(text);
    if (flags & 0x10)
        printer_write(ctx.ws, ctx.es, text, 1, static_cast<int32_t>(std::strlen(text)));
    if ((flags & 0x20) && ctx.es->outfile.handle != 0)
        output_file_write(ctx.ws, ctx.es, ctx.es->outfile.handle, text, 0,
                          static_cast<int32_t>(std::strlen(text)));
    if (flags & 0x40)
        error_log(ctx.ws, "%s", text);
}

}  // namespace

int32_t stmt_gosub(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    if (++es->gosub_count >= GOSUB_SLOTS)
        return report_here(ctx, ERR_GOSUB_TOO_DEEP);
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset))
        return report_here(ctx, ERR_CORRUPT);
    es->gosub_stack[es->gosub_count] = at + 8;
    // Its arguments are lent to the subroutine: other threads must see them.
    if (lent_gosub(es, ctx.stack, top) != 0)
        return report_here(ctx, ERR_NO_MEMORY);
    ctx.cursor = code_target(ctx, at, offset);
    return 0;
}

int32_t stmt_return(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    if (es->gosub_count < 1)
        return report_here(ctx, ERR_RETURN_WITHOUT_GOSUB);
    ctx.cursor = es->gosub_stack[es->gosub_count--];
    lent_gosub_return(es, ctx.stack, top);
    return 0;
}

// A stop asked for this thread ends the run here: the nonzero status makes
// the loop end it, and the end of the run honours the request (the break
// message with this line, and the stopped result).
int32_t stmt_checkinterrupt(run_ctx &ctx, int32_t top) {
    (void)ctx;
    (void)top;
    return check_stop() != 0 ? 1 : 0;
}

int32_t stmt_line_record(run_ctx &ctx, int32_t top) {
    int32_t line;
    if (!code_read_i32(ctx, &line))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.es->line = line;
    if (line != 0 && (ctx.es->trace_flags & 0x2)) {
        char text[24];
        std::snprintf(text, sizeof text, "[%d]\n", line);
        trace_text(ctx, text);
    }
    return top;
}

int32_t stmt_file_record(run_ctx &ctx, int32_t top) {
    int32_t file, line;
    if (!code_read_i32(ctx, &file) || !code_read_i32(ctx, &line))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.es->file = file;
    ctx.es->line = line;
    if (file != 0 && (ctx.es->trace_flags & 0x2)) {
        char name[SRCFILE_NAME_MAX] = {};
        srcfile_name(ctx.ws->registry, file, name);
        char text[SRCFILE_NAME_MAX + 2];
        std::snprintf(text, sizeof text, "%s\n", name);
        trace_text(ctx, text);
    }
    return top;
}

// For loops. Records live in the current call level's table of 100.

namespace {

constexpr int32_t FOR_SLOTS = FOR_LOOP_RECORDS;

bool loop_number(const matdesc &e, double *v) {
    if (md_type(e.flags) == TYPE_SCALAR) {
        *v = e.scalar;
        return true;
    }
    if (e.flags & (MD_TARGET_REF | MD_INDEXED_REF) || e.data == nullptr || e.words < 1)
        return false;
    *v = e.data[0];
    return true;
}

void zero_step_message(run_ctx &ctx, bool line_feed) {
    char name[SRCFILE_NAME_MAX] = {};
    srcfile_name(ctx.ws->registry, ctx.es->file, name);
    char text[SRCFILE_NAME_MAX + 80];
    std::snprintf(text, sizeof text, "%s(%d) : error M0538 : Zero illegal in for loop increment%s", name,
                  ctx.es->line, line_feed ? "\n" : "");
    hook_error(text);
}

// The innermost loop record, or null when the code names none.
for_loop_record *current_loop(run_ctx &ctx) {
    exec_state *es = ctx.es;
    if (es->for_loops == nullptr || es->for_index < 0 || es->for_index >= FOR_SLOTS)
        return nullptr;
    return &es->for_loops[es->for_index];
}

// The loop start's offset word that a loop-end offset leads to.
bool loop_start_word(run_ctx &ctx, const uint8_t **word, const uint8_t **after) {
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset))
        return false;
    *after = ctx.cursor;
    const uint8_t *q = code_target(ctx, at, offset);
    if ((reinterpret_cast<uintptr_t>(q) & 7) != 0 || !code_has(ctx, q, 8))
        return false;
    *word = q;
    return true;
}

int64_t read_i64_at(const uint8_t *p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The loop-start refusals have a process-wide count of their own; runs on
// several threads may add to it at once.
std::atomic<int32_t> loop_refusal_reports{0};

bool loop_refusal_may_report() {
    int32_t seen = loop_refusal_reports.load(std::memory_order_relaxed);
    while (seen < 3)
        if (loop_refusal_reports.compare_exchange_weak(seen, seen + 1))
            return true;
    return false;
}

}  // namespace

int32_t for_loop_init(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    if (es->for_loops == nullptr) {
        es->for_loops = static_cast<for_loop_record *>(plat_calloc(FOR_SLOTS, sizeof(for_loop_record)));
        if (es->for_loops == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    int32_t slot;
    if (!code_read_i32(ctx, &slot))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // Exactly start, stop and step: an extra operand would be left on the
    // stack for the loop's body to find.
    const bool three = top - es->current_frame->stack_bottom == 3;
    const int32_t refused = !three                           ? ERR_BAD_EXPRESSION
                            : (slot >= FOR_SLOTS || slot < 0) ? ERR_FOR_TOO_DEEP
                                                              : 0;
    if (refused != 0) {
        if (loop_refusal_may_report())
            report_runtime_error(es, nullptr, refused, nullptr, 0, 0, nullptr, 0, nullptr);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    es->for_index = slot;
    double v[3];
    for (int i = 0; i < 3; ++i)
        if (!loop_number(ctx.stack[top - 2 + i], &v[i]))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    for (int i = 0; i < 3; ++i) {
        matdesc &e = ctx.stack[top - 2 + i];
        if (md_state(e.flags) == STATE_TEMP && md_type(e.flags) != TYPE_SCALAR)
            value_block_free(&e);
    }
    top -= 3;
    for_loop_record &r = es->for_loops[slot];
    r = for_loop_record{v[0], v[1], v[2]};
    if ((r.step > 0 && r.limit < r.current) || (r.step < 0 && r.limit > r.current)) {
        es->for_index -= 1;
        ctx.cursor = code_target(ctx, at, offset);
    } else if (!(r.step > 0 || r.step < 0)) {
        zero_step_message(ctx, true);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    return top;
}

namespace {

// The end test of both loop-end forms: true when the loop is done.
bool loop_step(for_loop_record &r) {
    r.current = r.current + r.step;
    return (r.step > 0 && r.current > r.limit) || (r.step < 0 && r.current < r.limit);
}

}  // namespace

int32_t stmt_endfor(run_ctx &ctx, int32_t top) {
    const uint8_t *word, *after;
    for_loop_record *r = current_loop(ctx);
    if (r == nullptr || !loop_start_word(ctx, &word, &after))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (loop_step(*r)) {
        ctx.cursor = code_target(ctx, word, read_i64_at(word));
        ctx.es->for_index -= 1;
    } else {
        ctx.cursor = code_align8(word + 8);
    }
    return top;
}

int32_t stmt_for(run_ctx &ctx, int32_t top) {
    const uint8_t *word, *after;
    for_loop_record *r = current_loop(ctx);
    if (r == nullptr || !loop_start_word(ctx, &word, &after))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (!(r->step > 0 || r->step < 0)) {
        zero_step_message(ctx, false);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    if (loop_step(*r)) {
        ctx.cursor = after;
        ctx.es->for_index -= 1;
    } else {
        ctx.cursor = code_align8(word + 8);
    }
    return top;
}

int32_t for_loop_break(run_ctx &ctx, int32_t top) {
    const uint8_t *word, *after;
    if (current_loop(ctx) == nullptr || !loop_start_word(ctx, &word, &after))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.cursor = code_target(ctx, word, read_i64_at(word));
    ctx.es->for_index -= 1;
    return top;
}

int32_t intr_vfor(run_ctx &ctx, int32_t top) {
    int32_t slot;
    if (!code_read_i32(ctx, &slot) || ctx.es->for_loops == nullptr || slot < 0 || slot >= FOR_SLOTS)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // No limit test of its own; the spare entries still bound it.
    if (top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    matdesc &e = ctx.stack[top + 1];
    e.scalar = ctx.es->for_loops[slot].current;
    e.flags = FLAGS_STACK_SCALAR;
    return top + 1;
}
