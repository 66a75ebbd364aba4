// The loop that runs the fast code of the dispatch loop's direct paths.
#include <cstring>

#include "kernel/executer/direct_paths.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/fast_code_internal.h"

namespace fast {

using namespace frames;

// ---- The loop -------------------------------------------------------------

#if defined(__GNUC__)
#define MX_FAST_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define MX_FAST_LIKELY(x) (x)
#endif

namespace {

#define MX_FAST_INLINE inline __attribute__((always_inline))

// The item of a global by its index (the fused instructions keep indexes),
// when the table holds it.
MX_FAST_INLINE symbol_item *item_of(workspace_state *ws, int64_t index) {
    return index < ws->symbol_count ? &ws->items[index] : nullptr;
}

// The operand sources of fused instructions: false when the value there is
// no real scalar. A local's index is 1 or more and a loop slot lies in the
// table (the preparation's checks).
MX_FAST_INLINE bool leaf_global(workspace_state *ws, int64_t index, double *out) {
    const symbol_item *g = item_of(ws, index);
    if (g == nullptr || !direct::plain_scalar(g->value)) return false;
    *out = g->value.scalar;
    return true;
}

MX_FAST_INLINE bool leaf_local(const matdesc *stack, const call_frame *frame, int32_t top, int64_t index, double *out) {
    const int64_t at = int64_t{frame->arg_base} + index;
    if (at < 1 || at > top || !direct::plain_scalar(stack[at])) return false;
    *out = stack[at].scalar;
    return true;
}

MX_FAST_INLINE bool leaf_counter(const exec_state *es, int64_t slot, double *out) {
    if (es->for_loops == nullptr) return false;
    *out = es->for_loops[slot].current;
    return true;
}

// The first instruction of a fused group: room for what its opcodes push,
// and its line record.
MX_FAST_INLINE bool group_head(const insn *pc, int32_t top, const workspace_state *ws, exec_state *es) {
    if (top + pc->need > ws->maxlocals) return false;
    if (pc->flags & INSN_LINE) es->line = pc->line;
    return true;
}

}  // namespace

int32_t run(run_ctx &ctx, int32_t *io_top, cache &c, block **io_block, insn *pc, int32_t *op, uint64_t self) {
    static const void *const tail_labels[] = {&&T_REG, &&T_SET_GLOBAL, &&T_SET_LOCAL, &&T_PUSH,
                                               &&T_IF,  &&T_WHILE,      &&T_UNTIL,     &&T_ACC};
    static const void *const labels[] = {
#define MX_FAST_LABEL(k) &&L_##k,
#define MX_FAST_MOV_LABEL(SRC) &&L_FM_##SRC,
#define MX_FAST_FUSED_LABEL(OPER, SRC_A, SRC_B) &&L_FX_##OPER##_##SRC_A##_##SRC_B,
        MX_FAST_KINDS(MX_FAST_LABEL) MX_LEAVES(MX_FAST_MOV_LABEL) MX_FUSED_OPS(MX_FAST_FUSED_LABEL)
#undef MX_FAST_LABEL
#undef MX_FAST_MOV_LABEL
#undef MX_FAST_FUSED_LABEL
    };
    exec_state *const es = ctx.es;
    workspace_state *const ws = ctx.ws;
    matdesc *const stack = ctx.stack;
    block *b = *io_block;
    const uint8_t *code = b->code;
    int32_t top = *io_top;
    double regs[REGISTERS];
    double v = 0.0;  // a fused instruction's value
    if (c.returns == nullptr)
        c.returns = static_cast<return_point *>(plat_calloc(FRAME_SLOTS, sizeof(return_point)));
    return_point *const returns = c.returns;

    // The frame the code runs in, as the run's state has it: read again after
    // anything that can enter or leave a frame.
    const call_frame *frame = es->current_frame;

#define MX_DISPATCH() goto *labels[pc->kind]
#define MX_NEXT()        \
    do {                 \
        pc = pc->next;   \
        MX_DISPATCH();   \
    } while (0)
    // To the instruction at a jump's target (pc->t, or a loop end's exit in
    // pc->b), found once and kept.
#define MX_JUMP(field, offset)                           \
    do {                                                 \
        insn *to_ = pc->field;                           \
        if (to_ == nullptr) {                            \
            ctx.cursor = code + (offset);                \
            to_ = entry_at(c, b, ctx);                   \
            if (to_ == nullptr) goto slow_at_cursor;     \
            pc->field = to_;                             \
        }                                                \
        pc = to_;                                        \
        MX_DISPATCH();                                   \
    } while (0)
#define MX_STOP_HERE()                              \
    do {                                            \
        top = raise_runtime_error(stack, top, 0);   \
        goto finish;                                \
    } while (0)
    // A fused instruction's operand by its source, into a double; false
    // (the group hands over to its single instructions) when it is no real
    // scalar there.
#define MX_LEAF_REG(o, out) (out = regs[(o).i], true)
#define MX_LEAF_NUM(o, out) (out = (o).d, true)
#define MX_LEAF_GLOBAL(o, out) leaf_global(ws, (o).i, &out)
#define MX_LEAF_LOCAL(o, out) leaf_local(stack, frame, top, (o).i, &out)
#define MX_LEAF_COUNTER(o, out) leaf_counter(es, (o).i, &out)
#define MX_LEAF_ACC(o, out) (out = v, true)
#define MX_OP_ADD(x, y) ((x) + (y))
#define MX_OP_SUB(x, y) ((x) - (y))
#define MX_OP_MUL(x, y) ((x) * (y))
#define MX_OP_DIV(x, y) ((x) / (y))
#define MX_OP_REL(r, x, y) relation_of_reals<r>(x, y, ws->missing_eq_result, ws->missing_ne_result)
#define MX_OP_LT(x, y) MX_OP_REL(REL_LT, x, y)
#define MX_OP_LE(x, y) MX_OP_REL(REL_LE, x, y)
#define MX_OP_GT(x, y) MX_OP_REL(REL_GT, x, y)
#define MX_OP_GE(x, y) MX_OP_REL(REL_GE, x, y)
#define MX_OP_EQ(x, y) MX_OP_REL(REL_EQ, x, y)
#define MX_OP_NE(x, y) MX_OP_REL(REL_NE, x, y)

    MX_DISPATCH();

L_EXIT:
    ctx.cursor = code + pc->at;
    goto slow_at_cursor;
L_CONT:
    MX_JUMP(jump, pc->at);
L_LINE:
    es->line = static_cast<int32_t>(pc->a.i);
    MX_NEXT();
L_FILE:
    es->file = static_cast<int32_t>(pc->a.i);
    es->line = static_cast<int32_t>(pc->b.i);
    MX_NEXT();
L_SRCLINE:
    es->src_line = static_cast<int32_t>(pc->a.i);
    MX_NEXT();
L_SRCFILE:
    ctx.cursor = code + pc->at + 4;
    if (!source_file_record(ctx)) {
        top = raise_runtime_error(stack, top, ERR_CORRUPT);
        goto finish;
    }
    MX_NEXT();
L_NOP:
    MX_NEXT();
L_GOTO:
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
L_PUSH_NUM:
    if (!direct::push_number_op(ctx, &top, pc->a.d)) goto stack_handler;
    MX_NEXT();
L_PUSH_GLOBAL:
    if (!direct::push_global_op(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_PUSH_LOCAL:
    if (!direct::push_local_op(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_PUSH_COUNTER:
    if (!direct::push_loop_counter_op(ctx, &top, static_cast<int32_t>(pc->t))) goto stack_handler;
    MX_NEXT();
L_TARGET_GLOBAL:
    if (!direct::push_target_op<true>(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_TARGET_LOCAL:
    if (!direct::push_target_op<false>(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_ADD:
    if (direct::arith_scalars<direct::ADD, true>(ctx, &top)) MX_NEXT();
    goto operator_handler;
L_SUB:
    if (direct::arith_scalars<direct::SUB, true>(ctx, &top)) MX_NEXT();
    goto operator_handler;
L_MUL:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_scalars<direct::MUL, true>(ctx, &top)
                                      : direct::arith_scalars<direct::MUL, false>(ctx, &top))
        MX_NEXT();
    goto operator_handler;
L_DIV:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_scalars<direct::DIV, true>(ctx, &top)
                                      : direct::arith_scalars<direct::DIV, false>(ctx, &top))
        MX_NEXT();
    goto operator_handler;
L_LT:
    if (direct::relate_scalars<REL_LT>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_LE:
    if (direct::relate_scalars<REL_LE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_GT:
    if (direct::relate_scalars<REL_GT>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_GE:
    if (direct::relate_scalars<REL_GE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_EQ:
    if (direct::relate_scalars<REL_EQ>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_NE:
    if (direct::relate_scalars<REL_NE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_ASSIGN:
    if (stop_for(self)) MX_STOP_HERE();
    if (direct::assign_scalar(ctx, &top)) MX_NEXT();
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    if (top < 0) goto finish;
    goto follow;
L_IF: {
    bool truth;
    if (!direct::scalar_condition(ctx, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_WHILE:
L_UNTIL: {
    bool truth;
    if (!direct::scalar_condition(ctx, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth != (pc->kind == K_UNTIL)) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_ENDFOR: {
    if (pc->flags & INSN_BAD) goto stack_handler;
    const int done = direct::loop_step_op(es);
    if (done < 0) goto stack_handler;
    if (done == 0) {
        if ((pc->flags & INSN_BACK) && stop_for(self)) {
            ctx.cursor = code + pc->t;
            MX_STOP_HERE();
        }
        MX_JUMP(jump, pc->t);
    }
    if ((pc->flags & INSN_BACK2) && stop_for(self)) {
        ctx.cursor = code + pc->b.i;
        MX_STOP_HERE();
    }
    MX_JUMP(jump2, pc->b.i);
}
L_FRAME:
    // The item's index was found from its offset once (0: none).
    if (pc->b.i <= 0 || pc->b.i >= ws->symbol_count || !direct::call_frame_room(ctx, top)) goto stack_handler;
    direct::call_frame_push(es, top, pc->t);
    MX_NEXT();
L_CALL: {
    ctx.cursor = code + pc->at + 4;
    const uint8_t *before = ctx.cursor;
    call_frame *next = call_frame_ready(es, top);
    if (next == nullptr) goto call_handler;
    // The procedure the frame names: the item this call found last when
    // the frame names it again (pc->t its offset, pc->c its index).
    symbol_item *item;
    if (next->proc_item == pc->t && pc->c.i > 0 && pc->c.i < ws->symbol_count) {
        item = &ws->items[pc->c.i];
    } else {
        item = global_item(ws, next->proc_item);
        if (item == nullptr) goto call_handler;
        pc->t = next->proc_item;
        pc->c.i = item - ws->items;
    }
    if (!callable(*item, next, top)) goto call_handler;
    const matdesc &proc = item->value;
    block *to = pc->callee;
    if (to == nullptr || to->code != reinterpret_cast<const uint8_t *>(proc.data) ||
        (!unchanged(c, to) && !current(c, to, &proc))) {
        to = block_for_call(c, proc);
        pc->callee = to;
        if (to == nullptr) goto call_handler;
    }
    // Whether the return may trust what the call knows: the calling block
    // is the one its procedure holds.
    const bool known = unchanged(c, b);
    if (!call_enter(ctx, &top, next, proc, to->facts)) goto call_handler;
    frame = es->current_frame;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    if (returns != nullptr) returns[es->call_depth] = return_point{before, known ? b : nullptr, pc->next, c.epoch};
    b = to;
    code = b->code;
    if (b->entry == nullptr) {
        b->entry = entry_at(c, b, ctx);
        if (b->entry == nullptr) goto slow_at_cursor;
    }
    pc = b->entry;
    MX_DISPATCH();
}
call_handler:
    // A call the handler makes leaves nothing for the fast return.
    if (returns != nullptr && es->call_depth + 1 < FRAME_SLOTS) returns[es->call_depth + 1].b = nullptr;
    goto stack_handler;
L_RETURN: {
    const uint8_t *before = code + pc->at + 4;
    const int32_t depth = es->call_depth;
    // The frame's procedure is the one whose block this is, with the counts
    // the block was made with, while nothing can have changed it.
    const int32_t nreturns =
        depth >= 1 && b->proc != nullptr && unchanged(c, b) ? int32_t(md_nreturns(b->flags)) : frame_nreturns(ctx);
    if (!return_ready(ctx, top, nreturns)) goto stack_handler;
    // Back into the block the call was made from, when the fast code made
    // the call and no handler has run since.
    const return_point *r = returns != nullptr && depth < FRAME_SLOTS ? &returns[depth] : nullptr;
    block *back = r != nullptr && r->b != nullptr && r->epoch == c.epoch ? r->b : nullptr;
    const uint8_t *start;
    int64_t length;
    const void *caller_block;
    if (back != nullptr) {
        start = back->code;
        length = back->length;
        caller_block = back->proc;
    } else {
        if (!frame_code(ctx, es->caller_frames[depth], &start, &length)) goto stack_handler;
        caller_block = caller_block_of(ctx);
    }
    return_leave(ctx, &top, start, length, caller_block);
    frame = es->current_frame;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    if (back != nullptr && ctx.cursor == r->cursor) {
        b = back;
        code = b->code;
        pc = r->next;
        MX_DISPATCH();
    }
    goto lookup;
}
L_STACK:
    c.epoch += 1;
    goto stack_handler;
L_STATUS: {
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    if (const int32_t r = reinterpret_cast<stack_handler>(pc->fn)(ctx, top); r != 0) {
        top = r < -1 ? r : raise_runtime_error(stack, top, 0);
        goto finish;
    }
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
L_NORESULT:
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    reinterpret_cast<stack_handler>(pc->fn)(ctx, top);
    goto follow;
L_BINOP:
    goto binop_handler;

#define MX_FAST_MOV_BODY(SRC)                                                           \
    L_FM_##SRC : {                                                                      \
        if ((pc->need > 0 && !group_head(pc, top, ws, es)) || !MX_LEAF_##SRC(pc->a, v)) \
            goto bail;                                                                  \
        goto *tail_labels[pc->tail];                                                    \
    }
#define MX_FAST_FUSED_BODY(OPER, SRC_A, SRC_B)                                            \
    L_FX_##OPER##_##SRC_A##_##SRC_B : {                                                   \
        double x_, y_;                                                                    \
        if ((pc->need > 0 && !group_head(pc, top, ws, es)) || !MX_LEAF_##SRC_A(pc->a, x_) || \
            !MX_LEAF_##SRC_B(pc->b, y_))                                                  \
            goto bail;                                                                    \
        v = MX_OP_##OPER(x_, y_);                                                         \
        goto *tail_labels[pc->tail];                                                      \
    }
    MX_LEAVES(MX_FAST_MOV_BODY)
    MX_FUSED_OPS(MX_FAST_FUSED_BODY)
#undef MX_FAST_MOV_BODY
#undef MX_FAST_FUSED_BODY

    // What a fused value becomes (by value_use).
T_REG:
    regs[pc->rd] = v;
    MX_NEXT();
T_ACC:
    MX_NEXT();
T_SET_GLOBAL: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        symbol_item *g = item_of(ws, pc->t);
        // The assignment's own stop poll is the single instruction's.
        if (g == nullptr || g->value.data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&g->value, g, v);
        MX_NEXT();
    }
T_SET_LOCAL: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        const int64_t at = int64_t{frame->arg_base} + pc->t;
        if (at < 1 || at > top || stack[at].data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&stack[at], nullptr, v);
        MX_NEXT();
    }
T_PUSH: {
        if (top < frame->stack_bottom) goto bail;
        // The value's record is its leftmost push's, as the operators
        // leave it.
        matdesc &to = stack[top + 1];
        if (pc->kc == LEAF_GLOBAL)
            record_copy(&to, &item_of(ws, pc->c.i)->value);
        else if (pc->kc == LEAF_LOCAL)
            record_copy(&to, &stack[frame->arg_base + pc->c.i]);
        else
            to.flags = FLAGS_STACK_SCALAR;
        to.scalar = v;
        top += 1;
        MX_NEXT();
    }
T_IF:
T_WHILE:
T_UNTIL: {
        if (top != frame->stack_bottom) goto bail;
        const bool truth = !(v == 0.0);
        const bool stay = pc->tail == TAIL_UNTIL ? !truth : truth;
        if (stay) MX_NEXT();
        if ((pc->flags & INSN_BACK) && stop_pending_hint()) goto bail;
        MX_JUMP(jump, pc->t);
    }

bail:
    pc = pc->bail;
    MX_DISPATCH();

    // The opcode's own handler, as the loop calls one (C_STACK).
stack_handler: {
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    if (top < 0) goto finish;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
operator_handler:
    if (!(pc->flags & INSN_BINOP)) goto stack_handler;
binop_handler: {
    *op = pc->opcode;
    if (!have_operands(ctx, top, 2)) {
        top = raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
        goto finish;
    }
    top -= 1;
    const int32_t r = reinterpret_cast<binop_handler>(pc->fn)(&stack[top], &stack[top + 1], ws);
    if (r != 0) {
        top = raise_runtime_error(stack, top + 1, r);
        goto finish;
    }
    MX_NEXT();
}
    // After a handler: on after the opcode, or wherever it left the cursor.
follow:
    frame = es->current_frame;
    if (MX_FAST_LIKELY(ctx.code_start == code && pc->next != nullptr && ctx.cursor == code + pc->end)) MX_NEXT();
lookup:
    // A block that the handler changed under its own running code goes on
    // as prepared (the code it ran from is gone); a run in place gives the
    // run's code a new version.
    if (ctx.code_start != b->code || (b->proc == nullptr && b->version != es->main_code_version)) {
        block *to = block_of(c, ctx);
        if (to == nullptr) goto slow_at_cursor;
        b = to;
        code = b->code;
    }
    {
        insn *to = entry_at(c, b, ctx);
        if (to == nullptr) goto slow_at_cursor;
        pc = to;
        MX_DISPATCH();
    }
slow_at_cursor:
    *io_top = top;
    *io_block = b;
    return RUN_SLOW;
finish:
    *op = pc->opcode;
    *io_top = top;
    *io_block = b;
    return RUN_FINISH;

#undef MX_DISPATCH
#undef MX_NEXT
#undef MX_JUMP
#undef MX_STOP_HERE
}

}  // namespace fast

