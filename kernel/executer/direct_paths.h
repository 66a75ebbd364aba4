// The dispatch loop's direct paths: the common case of the opcodes a scalar
// loop or a small procedure runs, done in line. Each returns true when it
// has run the opcode (the cursor past its operands, *top the new top) and
// false, having changed nothing, when anything is out of the ordinary
// (missing operands, a value that is no real scalar, an uninitialised
// variable, corrupt code, a full stack, running threads); the loop then
// runs the opcode's own handler, which gives every result and error as it
// always has. Every check a corrupt program needs is made, with one bounds
// check for the instruction's operands.
//
// Each path comes in two parts: the work on operands already decoded (the
// `_op` forms, which the fast code calls with operands it decoded once) and
// the form that decodes them from the code at the cursor.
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

using ::global_item;

// The stack entry of a local, index counted from the frame's argument base,
// when it lies at or below `limit`. The _in forms of this file take the
// stack, the current frame and the workspace as the fast code holds them.
MX_DIRECT_INLINE matdesc *local_entry_in(matdesc *stack, const call_frame *frame, int64_t index, int32_t limit) {
    const int64_t at = int64_t{frame->arg_base} + index;
    if (index < 1 || at < 1 || at > limit)
        return nullptr;
    return &stack[at];
}

MX_DIRECT_INLINE matdesc *local_entry(run_ctx &ctx, int64_t index, int32_t limit) {
    return local_entry_in(ctx.stack, ctx.es->current_frame, index, limit);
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

MX_DIRECT_INLINE bool push_global_op(run_ctx &ctx, int32_t *top, int64_t operand) {
    if (*top >= ctx.ws->maxlocals)
        return false;
    const symbol_item *item = global_item(ctx.ws, operand);
    return item != nullptr && push_copy(ctx.stack, top, &item->value);
}

MX_DIRECT_INLINE bool push_global(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t operand;
    if (!peek_i64(ctx, &after, &operand) || !push_global_op(ctx, top, operand))
        return false;
    ctx.cursor = after;
    return true;
}

MX_DIRECT_INLINE bool push_local_op(run_ctx &ctx, int32_t *top, int64_t index) {
    if (*top >= ctx.ws->maxlocals)
        return false;
    const matdesc *e = local_entry(ctx, index, *top);
    return e != nullptr && push_copy(ctx.stack, top, e);
}

MX_DIRECT_INLINE bool push_local(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t index;
    if (!peek_i64(ctx, &after, &index) || !push_local_op(ctx, top, index))
        return false;
    ctx.cursor = after;
    return true;
}

// The assignment targets of push_target_global (kind 6) and
// push_target_local (kind 7).
template <bool GLOBAL>
MX_DIRECT_INLINE bool push_target_in(workspace_state *ws, matdesc *stack, int32_t *top, int64_t operand) {
    if (*top >= ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return false;
    if (GLOBAL && global_item(ws, operand) == nullptr)
        return false;
    matdesc *to = &stack[*top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = (GLOBAL ? 6u : 7u) | STATE_BITS_NONE | MD_TARGET_REF;
    to->rows = operand;
    *top += 1;
    return true;
}

template <bool GLOBAL>
MX_DIRECT_INLINE bool push_target_op(run_ctx &ctx, int32_t *top, int64_t operand) {
    return push_target_in<GLOBAL>(ctx.ws, ctx.stack, top, operand);
}

template <bool GLOBAL>
MX_DIRECT_INLINE bool push_target(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t operand;
    if (!peek_i64(ctx, &after, &operand) || !push_target_op<GLOBAL>(ctx, top, operand))
        return false;
    ctx.cursor = after;
    return true;
}

// A literal of push_integer (converted) or push_real.
MX_DIRECT_INLINE bool push_number_op(run_ctx &ctx, int32_t *top, double v) {
    if (*top >= ctx.ws->maxlocals)
        return false;
    matdesc *to = &ctx.stack[*top + 1];
    to->scalar = v;
    to->flags = FLAGS_STACK_SCALAR;
    *top += 1;
    return true;
}

MX_DIRECT_INLINE bool push_int(run_ctx &ctx, int32_t *top) {
    int32_t v;
    if (!peek_i32(ctx, &v) || !push_number_op(ctx, top, v))
        return false;
    ctx.cursor += 4;
    return true;
}

MX_DIRECT_INLINE bool push_real(run_ctx &ctx, int32_t *top) {
    const uint8_t *after;
    int64_t bits;
    if (!peek_i64(ctx, &after, &bits))
        return false;
    double v;
    std::memcpy(&v, &bits, 8);
    if (!push_number_op(ctx, top, v))
        return false;
    ctx.cursor = after;
    return true;
}

// The loop counter of intr_vfor.
MX_DIRECT_INLINE bool push_loop_counter_op(run_ctx &ctx, int32_t *top, int32_t slot) {
    const exec_state *es = ctx.es;
    if (es->for_loops == nullptr || slot < 0 || slot >= FOR_LOOP_RECORDS ||
        *top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return false;
    matdesc &e = ctx.stack[*top + 1];
    e.scalar = es->for_loops[slot].current;
    e.flags = FLAGS_STACK_SCALAR;
    *top += 1;
    return true;
}

MX_DIRECT_INLINE bool push_loop_counter(run_ctx &ctx, int32_t *top) {
    int32_t slot;
    if (!peek_i32(ctx, &slot) || !push_loop_counter_op(ctx, top, slot))
        return false;
    ctx.cursor += 4;
    return true;
}

// The step of the innermost for loop as stmt_endfor takes it: -1 when the
// loop names no record (nothing changed), 1 when the loop is done, 0 when it
// goes round again.
// `loops` is the loop table the current frame sees, read already.
MX_DIRECT_INLINE int loop_step_in(for_loop_record *loops, exec_state *es) {
    const int32_t index = es->for_index;
    if (loops == nullptr || index < 0 || index >= FOR_LOOP_RECORDS)
        return -1;
    for_loop_record &r = loops[index];
    const double step = r.step, current = r.current + step;
    r.current = current;
    // Done when past the limit in the step's direction; a zero or NaN step
    // goes on for ever (the loops poll for a stop).
    const bool done = step > 0 ? current > r.limit : step < 0 && current < r.limit;
    if (done) {
        es->for_index = index - 1;
        return 1;
    }
    return 0;
}

MX_DIRECT_INLINE int loop_step_op(exec_state *es) { return loop_step_in(es->for_loops, es); }

// The loop start word a loop end's operand leads to, aligned and inside the
// code, or null.
MX_DIRECT_INLINE const uint8_t *loop_start_word(const run_ctx &ctx, const uint8_t **after) {
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!peek_i64(ctx, after, &offset))
        return nullptr;
    const uint8_t *word = code_target(ctx, at, offset);
    if ((reinterpret_cast<uintptr_t>(word) & 7) != 0 || !code_has(ctx, word, 8))
        return nullptr;
    return word;
}

// The loop end of stmt_endfor: the step, then the jump back past the start
// word or out of the loop.
MX_DIRECT_INLINE bool loop_end(run_ctx &ctx) {
    const uint8_t *after;
    const uint8_t *word = loop_start_word(ctx, &after);
    if (word == nullptr)
        return false;
    const int done = loop_step_op(ctx.es);
    if (done < 0)
        return false;
    if (done) {
        int64_t exit;
        std::memcpy(&exit, word, 8);
        ctx.cursor = code_target(ctx, word, exit);
    } else {
        ctx.cursor = code_align8(word + 8);
    }
    return true;
}

// The frame of a procedure call (setup_call_frame): room for it, and the
// record, once the item is known to name a global.
MX_DIRECT_INLINE bool call_frame_room_in(const exec_state *es, const workspace_state *ws, int32_t top) {
    return top < ws->maxlocals && es->call_depth < MAX_CALL_DEPTH && es->frame_count + 1 < FRAME_SLOTS;
}

MX_DIRECT_INLINE bool call_frame_room(const run_ctx &ctx, int32_t top) { return call_frame_room_in(ctx.es, ctx.ws, top); }

MX_DIRECT_INLINE void call_frame_push(exec_state *es, int32_t top, int64_t item) {
    call_frame &f = es->frames[++es->frame_count];
    f.stack_bottom = top;
    f.arg_base = top;
    f.saved_file = 0;
    f.saved_line = 0;
    f.proc_item = item;
    f.return_offset = 0;
}

MX_DIRECT_INLINE bool call_frame_setup_op(run_ctx &ctx, int32_t top, int64_t item) {
    if (!call_frame_room(ctx, top) || global_item(ctx.ws, item) == nullptr)
        return false;
    call_frame_push(ctx.es, top, item);
    return true;
}

MX_DIRECT_INLINE bool call_frame_setup(run_ctx &ctx, int32_t top) {
    const uint8_t *after;
    int64_t item;
    if (!peek_i64(ctx, &after, &item) || !call_frame_setup_op(ctx, top, item))
        return false;
    ctx.cursor = after;
    return true;
}

// The truth of a real scalar condition, the only entry of the frame, as
// stmt_if, stmt_while and stmt_until take it; false when it is anything
// else (nothing changed).
MX_DIRECT_INLINE bool scalar_condition_in(const matdesc *stack, const call_frame *frame, int32_t top, bool *truth) {
    if (top - frame->stack_bottom != 1)
        return false;
    const matdesc &e = stack[top];
    if (!plain_scalar(e))
        return false;
    *truth = !(e.scalar == 0.0);
    return true;
}

MX_DIRECT_INLINE bool scalar_condition(const run_ctx &ctx, int32_t top, bool *truth) {
    return scalar_condition_in(ctx.stack, ctx.es->current_frame, top, truth);
}

// stmt_if on a real scalar condition.
MX_DIRECT_INLINE bool if_scalar(run_ctx &ctx, int32_t *top) {
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    const uint8_t *after;
    bool truth;
    if (!peek_i64(ctx, &after, &offset) || !scalar_condition(ctx, *top, &truth))
        return false;
    ctx.cursor = truth ? after : code_target(ctx, at, offset);
    *top -= 1;
    return true;
}

// while (exit when false) and until (exit when true) on a real scalar
// condition: a word, then the aligned offset.
template <bool EXIT_WHEN>
MX_DIRECT_INLINE bool loop_test_scalar(run_ctx &ctx, int32_t *top) {
    const uint8_t *at = code_align8(ctx.cursor + 4);
    bool truth;
    if (!code_has(ctx, ctx.cursor, 4) || !code_has(ctx, at, 8) || !scalar_condition(ctx, *top, &truth))
        return false;
    int64_t offset;
    std::memcpy(&offset, at, 8);
    ctx.cursor = truth == EXIT_WHEN ? code_target(ctx, at, offset) : at + 8;
    *top -= 1;
    return true;
}

// The four arithmetic operators on two scalars, as the operators compute
// them: + - .* ./ look at the types only; * and / also refuse references.
enum arith : uint8_t { ADD, SUB, MUL, DIV };

template <arith OP>
MX_DIRECT_INLINE double arith_of(double a, double c) {
    return OP == ADD ? a + c : OP == SUB ? a - c : OP == MUL ? a * c : a / c;
}

template <arith OP, bool TYPES_ONLY>
MX_DIRECT_INLINE bool arith_in(matdesc *stack, const call_frame *frame, int32_t *top) {
    if (*top - 2 < frame->stack_bottom)
        return false;
    matdesc &l = stack[*top - 1];
    const matdesc &r = stack[*top];
    if (TYPES_ONLY ? (md_type(l.flags) != TYPE_SCALAR || md_type(r.flags) != TYPE_SCALAR)
                   : (!plain_scalar(l) || !plain_scalar(r)))
        return false;
    l.scalar = arith_of<OP>(l.scalar, r.scalar);
    *top -= 1;
    return true;
}

template <arith OP, bool TYPES_ONLY>
MX_DIRECT_INLINE bool arith_scalars(run_ctx &ctx, int32_t *top) {
    return arith_in<OP, TYPES_ONLY>(ctx.stack, ctx.es->current_frame, top);
}

// The relations on two scalars, as the relational operators give them (they
// look at the types only), the missing-value settings read as they stand.
template <real_relation R>
MX_DIRECT_INLINE bool relate_in(matdesc *stack, const call_frame *frame, const workspace_state *ws, int32_t *top) {
    if (*top - 2 < frame->stack_bottom)
        return false;
    matdesc &l = stack[*top - 1];
    const matdesc &r = stack[*top];
    if (md_type(l.flags) != TYPE_SCALAR || md_type(r.flags) != TYPE_SCALAR)
        return false;
    l.scalar = relation_of_reals<R>(l.scalar, r.scalar, ws->missing_eq_result, ws->missing_ne_result);
    *top -= 1;
    return true;
}

template <real_relation R>
MX_DIRECT_INLINE bool relate_scalars(run_ctx &ctx, int32_t *top) {
    return relate_in<R>(ctx.stack, ctx.es->current_frame, ctx.ws, top);
}

// Where "=" of a real scalar may store directly: the record of a whole
// global or local that holds no block, as the target names it (null when the
// handler must do it). `below` is the highest entry a local may be.
MX_DIRECT_INLINE matdesc *scalar_store_target_in(workspace_state *ws, matdesc *stack, const call_frame *frame,
                                                 const matdesc &target, int32_t below, symbol_item **item) {
    if ((target.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != MD_TARGET_REF ||
        language_threads_running.load(std::memory_order_acquire) != 0)
        return nullptr;
    const uint32_t kind = md_type(target.flags);
    if (kind == 6 || kind == 13 || kind == 15) {
        symbol_item *g = global_item(ws, target.rows);
        if (g == nullptr || g->value.data != nullptr)
            return nullptr;
        *item = g;
        return &g->value;
    }
    if (kind == 2 || kind == 7 || kind == 10) {
        matdesc *e = local_entry_in(stack, frame, target.rows, below);
        if (e == nullptr || e->data != nullptr)
            return nullptr;
        *item = nullptr;
        return e;
    }
    return nullptr;
}

// The store itself.
MX_DIRECT_INLINE void store_scalar(matdesc *var, symbol_item *item, double v) {
    var->flags = FLAGS_STACK_SCALAR;
    var->scalar = v;
    if (item != nullptr)
        item->kind = TYPE_SCALAR;
}

// "=" of a real scalar into a whole global or local that holds no block.
MX_DIRECT_INLINE bool assign_scalar_in(workspace_state *ws, matdesc *stack, const call_frame *frame, int32_t *top) {
    const int32_t t = *top;
    if (t - 2 < frame->stack_bottom)
        return false;
    const matdesc &value = stack[t];
    if (!plain_scalar(value))
        return false;
    symbol_item *item;
    matdesc *var = scalar_store_target_in(ws, stack, frame, stack[t - 1], t - 2, &item);
    if (var == nullptr)
        return false;
    store_scalar(var, item, value.scalar);
    *top = t - 2;
    return true;
}

MX_DIRECT_INLINE bool assign_scalar(run_ctx &ctx, int32_t *top) {
    return assign_scalar_in(ctx.ws, ctx.stack, ctx.es->current_frame, top);
}

#undef MX_DIRECT_INLINE

}  // namespace direct
