// The dispatch loop's direct paths: the common case of the opcodes a scalar
// loop or a small procedure runs, done in line. Each returns true when it
// has run the opcode (the cursor past its operands, *top the new top) and
// false, having changed nothing, when anything is out of the ordinary
// (missing operands, a value that is no real scalar, an uninitialised
// variable, corrupt code, a full stack, running threads); the loop then
// runs the opcode's own handler, which gives every result and error as it
// always has. Every check a corrupt program needs is made, with one bounds
// check for the instruction's operands.
#pragma once

#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"

namespace direct {

#define MX_DIRECT_INLINE inline __attribute__((always_inline))

// A value record holding a real scalar in itself, and no reference.
MX_DIRECT_INLINE bool plain_scalar(const matdesc &e) {
    return (e.flags & (MD_TYPE_MASK | MD_TARGET_REF | MD_INDEXED_REF)) == TYPE_SCALAR;
}

// The aligned 8-byte operand at the cursor, when it lies in the code.
MX_DIRECT_INLINE bool peek_i64(const run_ctx &ctx, const uint8_t **after, int64_t *value) {
    const uint8_t *p = code_align8(ctx.cursor);
    if (!code_has(ctx, p, 8))
        return false;
    std::memcpy(value, p, 8);
    *after = p + 8;
    return true;
}

MX_DIRECT_INLINE bool peek_i32(const run_ctx &ctx, int32_t *value) {
    if (!code_has(ctx, ctx.cursor, 4))
        return false;
    std::memcpy(value, ctx.cursor, 4);
    return true;
}

// The global's record as global_record finds it.
MX_DIRECT_INLINE symbol_item *global_item(workspace_state *ws, int64_t offset) {
    if (offset <= 0 || offset % SYMBOL_ITEM_SIZE != 0 || offset / SYMBOL_ITEM_SIZE >= ws->symbol_count)
        return nullptr;
    return &ws->items[offset / SYMBOL_ITEM_SIZE];
}

// A copy of a variable's record, as push_global_value and push_local_value
// make it (they refuse only an uninitialised value).
MX_DIRECT_INLINE bool push_copy(matdesc *stack, int32_t *top, const matdesc *from) {
    if (md_type(from->flags) != TYPE_SCALAR && from->rows == 0)
        return false;
    record_copy(&stack[*top + 1], from);
    *top += 1;
    return true;
}

MX_DIRECT_INLINE bool push_global(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t operand;
    if (!peek_i64(ctx, &after, &operand) || *top >= ctx.ws->maxlocals)
        return false;
    const symbol_item *item = global_item(ctx.ws, operand);
    if (item == nullptr || !push_copy(ctx.stack, top, &item->value))
        return false;
    ctx.cursor = after;
    return true;
}

MX_DIRECT_INLINE bool push_local(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t index;
    if (!peek_i64(ctx, &after, &index) || *top >= ctx.ws->maxlocals)
        return false;
    const int64_t at = int64_t{ctx.es->current_frame->arg_base} + index;
    if (index < 1 || at < 1 || at > *top || !push_copy(ctx.stack, top, &ctx.stack[at]))
        return false;
    ctx.cursor = after;
    return true;
}

// The assignment targets of push_target_global (kind 6) and
// push_target_local (kind 7).
template <bool GLOBAL>
MX_DIRECT_INLINE bool push_target(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t operand;
    if (!peek_i64(ctx, &after, &operand) || *top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return false;
    if (GLOBAL && global_item(ctx.ws, operand) == nullptr)
        return false;
    matdesc *to = &ctx.stack[*top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = (GLOBAL ? 6u : 7u) | STATE_BITS_NONE | MD_TARGET_REF;
    to->rows = operand;
    *top += 1;
    ctx.cursor = after;
    return true;
}

MX_DIRECT_INLINE bool push_int(run_ctx &ctx, int32_t *top) {
    int32_t v;
    if (!peek_i32(ctx, &v) || *top >= ctx.ws->maxlocals)
        return false;
    matdesc *to = &ctx.stack[*top + 1];
    to->scalar = v;
    to->flags = FLAGS_STACK_SCALAR;
    *top += 1;
    ctx.cursor += 4;
    return true;
}

MX_DIRECT_INLINE bool push_real(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    double v;
    {
        int64_t bits;
        if (!peek_i64(ctx, &after, &bits) || *top >= ctx.ws->maxlocals)
            return false;
        std::memcpy(&v, &bits, 8);
    }
    matdesc *to = &ctx.stack[*top + 1];
    to->scalar = v;
    to->flags = FLAGS_STACK_SCALAR;
    *top += 1;
    ctx.cursor = after;
    return true;
}

// The loop counter of intr_vfor.
MX_DIRECT_INLINE bool push_loop_counter(run_ctx &ctx, int32_t *top) {
    int32_t slot;
    const exec_state *es = ctx.es;
    if (!peek_i32(ctx, &slot) || es->for_loops == nullptr || slot < 0 || slot >= FOR_LOOP_RECORDS ||
        *top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return false;
    matdesc &e = ctx.stack[*top + 1];
    e.scalar = es->for_loops[slot].current;
    e.flags = FLAGS_STACK_SCALAR;
    *top += 1;
    ctx.cursor += 4;
    return true;
}

// The loop end of stmt_endfor: the step, then the jump back past the start
// word or out of the loop.
MX_DIRECT_INLINE bool loop_end(run_ctx &ctx) {
    exec_state *es = ctx.es;
    if (es->for_loops == nullptr || es->for_index < 0 || es->for_index >= FOR_LOOP_RECORDS)
        return false;
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    const uint8_t *after;
    if (!peek_i64(ctx, &after, &offset))
        return false;
    const uint8_t *word = code_target(ctx, at, offset);
    if ((reinterpret_cast<uintptr_t>(word) & 7) != 0 || !code_has(ctx, word, 8))
        return false;
    for_loop_record &r = es->for_loops[es->for_index];
    r.current = r.current + r.step;
    if ((r.step > 0 && r.current > r.limit) || (r.step < 0 && r.current < r.limit)) {
        int64_t exit;
        std::memcpy(&exit, word, 8);
        ctx.cursor = code_target(ctx, word, exit);
        es->for_index -= 1;
    } else {
        ctx.cursor = code_align8(word + 8);
    }
    return true;
}

// The frame of a procedure call (setup_call_frame).
MX_DIRECT_INLINE bool call_frame_setup(run_ctx &ctx, int32_t top) {
    const uint8_t *after;
    int64_t item;
    exec_state *es = ctx.es;
    if (!peek_i64(ctx, &after, &item) || top >= ctx.ws->maxlocals || es->call_depth >= MAX_CALL_DEPTH ||
        es->frame_count + 1 >= FRAME_SLOTS || global_item(ctx.ws, item) == nullptr)
        return false;
    es->frames[++es->frame_count] = call_frame{top, top, 0, 0, item, 0};
    ctx.cursor = after;
    return true;
}

// stmt_if on a real scalar condition, the only entry of the frame.
MX_DIRECT_INLINE bool if_scalar(run_ctx &ctx, int32_t *top) {
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    const uint8_t *after;
    if (!peek_i64(ctx, &after, &offset) || *top - ctx.es->current_frame->stack_bottom != 1)
        return false;
    const matdesc &e = ctx.stack[*top];
    if (!plain_scalar(e))
        return false;
    ctx.cursor = e.scalar == 0.0 ? code_target(ctx, at, offset) : after;
    *top -= 1;
    return true;
}

// while (exit when false) and until (exit when true) on a real scalar
// condition, the only entry of the frame: a word, then the aligned offset.
template <bool EXIT_WHEN>
MX_DIRECT_INLINE bool loop_test_scalar(run_ctx &ctx, int32_t *top) {
    const uint8_t *at = code_align8(ctx.cursor + 4);
    if (*top - ctx.es->current_frame->stack_bottom != 1 || !code_has(ctx, ctx.cursor, 4) || !code_has(ctx, at, 8))
        return false;
    const matdesc &e = ctx.stack[*top];
    if (!plain_scalar(e))
        return false;
    int64_t offset;
    std::memcpy(&offset, at, 8);
    ctx.cursor = !(e.scalar == 0.0) == EXIT_WHEN ? code_target(ctx, at, offset) : at + 8;
    *top -= 1;
    return true;
}

// The four arithmetic operators on two scalars, as the operators compute
// them: + - .* ./ look at the types only; * and / also refuse references.
enum arith : uint8_t { ADD, SUB, MUL, DIV };

template <arith OP, bool TYPES_ONLY>
MX_DIRECT_INLINE bool arith_scalars(run_ctx &ctx, int32_t *top) {
    if (*top - 2 < ctx.es->current_frame->stack_bottom)
        return false;
    matdesc &l = ctx.stack[*top - 1];
    const matdesc &r = ctx.stack[*top];
    if (TYPES_ONLY ? (md_type(l.flags) != TYPE_SCALAR || md_type(r.flags) != TYPE_SCALAR)
                   : (!plain_scalar(l) || !plain_scalar(r)))
        return false;
    const double a = l.scalar, c = r.scalar;
    l.scalar = OP == ADD ? a + c : OP == SUB ? a - c : OP == MUL ? a * c : a / c;
    *top -= 1;
    return true;
}

// "=" of a real scalar into a whole global or local that holds no block.
MX_DIRECT_INLINE bool assign_scalar(run_ctx &ctx, int32_t *top) {
    exec_state *es = ctx.es;
    const call_frame *frame = es->current_frame;
    matdesc *s = ctx.stack;
    const int32_t t = *top;
    if (t - 2 < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
        return false;
    const matdesc &target = s[t - 1];
    const matdesc &value = s[t];
    if (!plain_scalar(value) || (target.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != MD_TARGET_REF)
        return false;
    const uint32_t kind = md_type(target.flags);
    if (kind == 6 || kind == 13 || kind == 15) {
        symbol_item *item = global_item(ctx.ws, target.rows);
        if (item == nullptr || item->value.data != nullptr)
            return false;
        item->value.flags = FLAGS_STACK_SCALAR;
        item->value.scalar = value.scalar;
        item->kind = TYPE_SCALAR;
    } else if (kind == 2 || kind == 7 || kind == 10) {
        const int64_t at = int64_t{frame->arg_base} + target.rows;
        if (target.rows < 1 || at < 1 || at > t - 2 || s[at].data != nullptr)
            return false;
        s[at].flags = FLAGS_STACK_SCALAR;
        s[at].scalar = value.scalar;
    } else {
        return false;
    }
    *top = t - 2;
    return true;
}

#undef MX_DIRECT_INLINE

}  // namespace direct
