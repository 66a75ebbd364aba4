// The loop that runs the fast code of the dispatch loop's direct paths.
//
// Calls made here keep a lean frame. A call writes what the fast code reads
// back itself (the depth, the frame count and chain, the caller's file and
// line, the return offset, the new frame's bounds and its arguments' and
// locals' records) and leaves the rest of the frame protocol undone for as
// long as only the fast code runs: the caller's loop table, loop index and
// gosub count saved and the callee's emptied, and the code block that the
// run's state and the context name. Only handlers, the dispatch loop and
// the reports at a run's end read those, and a return from such a frame has
// nothing of them to undo. Before any of those runs, sync_frames does for
// each frame so entered what its call left undone, so that they see the
// state the call and return handlers would have left.
#include <cstring>

#include "kernel/executer/direct_paths.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/fast_code_internal.h"

namespace fast {

using namespace frames;

namespace {

#define MX_FAST_INLINE inline __attribute__((always_inline))
#define MX_FAST_LIKELY(x) __builtin_expect(!!(x), 1)

// The frames above depth `synced` were entered here with no handler run
// since: the run's state still holds the loops, the gosub count and the
// code of the frame at that depth. Writes what their calls left undone; b
// is the block the current frame runs.
__attribute__((noinline)) void sync_frames(run_ctx &ctx, int32_t synced, const block *b) {
    exec_state *es = ctx.es;
    for (int32_t d = synced; d < es->call_depth; ++d) {
        es->saved_gosub_counts[d] = es->gosub_count;
        es->saved_for_loops[d] = d == synced ? es->for_loops : nullptr;
        es->saved_for_index[d] = d == synced ? es->for_index : 0;
    }
    es->for_loops = nullptr;
    es->for_index = 0;
    es->proc_block = reinterpret_cast<int32_t *>(const_cast<uint8_t *>(b->proc));
    ctx.code_start = es->code_start = b->code;
    ctx.code_length = es->code_length = b->length;
}

// The settings of the workspace the instructions read (cache::room...).
inline void reload_settings(cache &c, const workspace_state *ws) {
    c.room = ws->maxlocals;
    c.call_room = c.es->sharing != nullptr ? 0 : c.room;
    c.nsym = ws->symbol_count;
    c.eq_missing = ws->missing_eq_result;
    c.ne_missing = ws->missing_ne_result;
}

// The operand sources of fused instructions: false when the value there is
// no real scalar. A global's index is 1 or more, a local's index 1 or more
// and a loop slot lies in the table (the preparation's checks).
MX_FAST_INLINE bool leaf_global(const symbol_item *item, int32_t nsym, int64_t index, double *out) {
    if (index >= nsym) return false;
    const matdesc &g = item->value;
    if (!direct::plain_scalar(g)) return false;
    *out = g.scalar;
    return true;
}

// Whether a stack index lies in 1..top (top is never negative), in one
// comparison.
MX_FAST_INLINE bool in_stack(int64_t at, int32_t top) { return uint64_t(at - 1) < uint64_t(top); }

MX_FAST_INLINE bool leaf_local(const matdesc *stack, const call_frame *frame, int32_t top, int64_t index, double *out) {
    const int64_t at = int64_t{frame->arg_base} + index;
    if (!in_stack(at, top) || !direct::plain_scalar(stack[at])) return false;
    *out = stack[at].scalar;
    return true;
}

MX_FAST_INLINE bool leaf_counter(const for_loop_record *loops, int64_t slot, double *out) {
    if (loops == nullptr) return false;
    *out = loops[slot].current;
    return true;
}

}  // namespace

namespace {

// The block of the procedure a call calls (the one the call found last, or
// prepared afresh), when the loop may make its calls: facts for its
// parameter count, an instruction its code starts with. Null otherwise.
block *callee_block(cache &c, run_ctx &ctx, insn *pc, const matdesc &proc) {
    block *to = pc->callee;
    if (to == nullptr || to->code != reinterpret_cast<const uint8_t *>(proc.data) ||
        (!unchanged(c, to) && !current(c, to, &proc))) {
        to = block_for_call(c, proc);
        pc->callee = to;
        if (to == nullptr) return nullptr;
    }
    if (!to->facts.direct || to->facts.nparams != static_cast<int32_t>(md_nparams(proc.flags))) return nullptr;
    if (to->entry == nullptr) {
        ctx.cursor = to->code + PROC_CODE_OFFSET;
        to->entry = entry_at(c, to, ctx);
    }
    return to->entry != nullptr ? to : nullptr;
}

}  // namespace

int32_t run(run_ctx &ctx, int32_t *io_top, cache &c, block **io_block, insn *pc, int32_t *op, stop_poll &self) {
    static const void *const tail_labels[] = {
        &&T_REG,         &&T_SET_GLOBAL,   &&T_SET_LOCAL,      &&T_PUSH,          &&T_IF,  &&T_IF, &&T_UNTIL,
        &&T_ACC,         &&T_RETURN,       &&T_SET_SEEN,       &&T_PUSH_GLOBAL,   &&T_PUSH_LOCAL,
        &&T_RETURN_GLOBAL, &&T_RETURN_LOCAL};
    static const void *const labels[] = {
#define MX_FAST_LABEL(k) &&L_##k,
#define MX_FAST_MOV_LABEL(SRC) &&L_FM_##SRC,
#define MX_FAST_FUSED_LABEL(OPER, SRC_A, SRC_B) &&L_FX_##OPER##_##SRC_A##_##SRC_B,
#define MX_FAST_IFMOV_LABEL(SRC) &&L_IFM_##SRC,
#define MX_FAST_LMOV_LABEL(SRC) &&L_LFM_##SRC,
#define MX_FAST_LFUSED_LABEL(OPER, SRC_A, SRC_B) &&L_LFX_##OPER##_##SRC_A##_##SRC_B,
#define MX_FAST_LIFMOV_LABEL(SRC) &&L_LIFM_##SRC,
        MX_FAST_KINDS(MX_FAST_LABEL) MX_LEAVES(MX_FAST_MOV_LABEL) MX_FUSED_OPS(MX_FAST_FUSED_LABEL)
        MX_LEAVES(MX_FAST_IFMOV_LABEL)
        MX_LEAVES(MX_FAST_LMOV_LABEL) MX_FUSED_OPS(MX_FAST_LFUSED_LABEL) MX_LEAVES(MX_FAST_LIFMOV_LABEL)
#undef MX_FAST_LABEL
#undef MX_FAST_MOV_LABEL
#undef MX_FAST_FUSED_LABEL
#undef MX_FAST_IFMOV_LABEL
#undef MX_FAST_LMOV_LABEL
#undef MX_FAST_LFUSED_LABEL
#undef MX_FAST_LIFMOV_LABEL
    };
    if (pc == nullptr) {
        // cache_open's call: the labels that prepared instructions go to.
        c.labels = labels;
        c.tails = tail_labels;
        return RUN_SLOW;
    }
    // Few values live across the instructions, so that the compiler keeps
    // them in registers; the rest is read where it is needed.
    exec_state *const es = ctx.es;
    workspace_state *const ws = ctx.ws;
    matdesc *const stack = ctx.stack;
    block *b = *io_block;
    int32_t top = *io_top;
    double regs[REGISTERS];
    double v = 0.0;  // a fused instruction's value
    if (c.returns == nullptr)
        c.returns = static_cast<return_point *>(plat_calloc(FRAME_SLOTS, sizeof(return_point)));
    c.synced = es->call_depth;
    c.loops = es->for_loops;
    reload_settings(c, ws);
    // The frame the code runs in, as the run's state has it: read again after
    // anything that can enter or leave a frame.
    call_frame *frame = es->current_frame;
    // A call about to enter its frame: the frame, the procedure's block and
    // whether an argument owns a block.
    call_frame *call_next = nullptr;
    block *call_to = nullptr;
    bool call_owns = false;
    // A return from a frame the fast code entered: its call's return point.
    const return_point *ret = nullptr;

#define MX_DISPATCH() goto *pc->go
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
            ctx.cursor = b->code + (offset);             \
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
    // Before anything but the fast code sees the run's state.
#define MX_SYNC()                                   \
    do {                                            \
        if (es->call_depth > c.synced) {            \
            sync_frames(ctx, c.synced, b);          \
            c.synced = es->call_depth;              \
        }                                           \
    } while (0)
    // Right after a handler, which leaves the state whole (whether it goes on
    // or fails: a call handler may have entered a frame before failing).
#define MX_RELOAD()                       \
    do {                                  \
        frame = es->current_frame;        \
        c.loops = es->for_loops;          \
        c.synced = es->call_depth;        \
        reload_settings(c, ws);           \
    } while (0)
    // A fused instruction's operand a or b by its source, into a double;
    // false (the group hands over to its single instructions) when it is no
    // real scalar there.
#define MX_LEAF_REG(o, out) (out = regs[pc->o.i], true)
#define MX_LEAF_NUM(o, out) (out = pc->o.d, true)
#define MX_LEAF_GLOBAL(o, out) leaf_global(pc->p##o, c.nsym, pc->o.i, &out)
#define MX_LEAF_LOCAL(o, out) leaf_local(stack, frame, top, pc->o.i, &out)
#define MX_LEAF_COUNTER(o, out) leaf_counter(c.loops, pc->o.i, &out)
#define MX_LEAF_ACC(o, out) (out = v, true)
#define MX_OP_ADD(x, y) ((x) + (y))
#define MX_OP_SUB(x, y) ((x) - (y))
#define MX_OP_MUL(x, y) ((x) * (y))
#define MX_OP_DIV(x, y) ((x) / (y))
#define MX_OP_REL(r, x, y) relation_of_reals<r>(x, y, c.eq_missing, c.ne_missing)
#define MX_OP_LT(x, y) MX_OP_REL(REL_LT, x, y)
#define MX_OP_LE(x, y) MX_OP_REL(REL_LE, x, y)
#define MX_OP_GT(x, y) MX_OP_REL(REL_GT, x, y)
#define MX_OP_GE(x, y) MX_OP_REL(REL_GE, x, y)
#define MX_OP_EQ(x, y) MX_OP_REL(REL_EQ, x, y)
#define MX_OP_NE(x, y) MX_OP_REL(REL_NE, x, y)

    MX_DISPATCH();

L_EXIT:
    ctx.cursor = b->code + pc->at;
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
    // It checks its operands against the context's code block.
    MX_SYNC();
    ctx.cursor = b->code + pc->at + 4;
    if (!source_file_record(ctx)) {
        top = raise_runtime_error(stack, top, ERR_CORRUPT);
        goto finish;
    }
    MX_NEXT();
L_NOP:
    MX_NEXT();
L_GOTO:
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = b->code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
    // The pushes as their direct paths make them, with the operands decoded.
L_PUSH_NUM:
    if (top >= c.room) goto stack_handler;
    stack[top + 1].scalar = pc->a.d;
    stack[top + 1].flags = FLAGS_STACK_SCALAR;
    top += 1;
    MX_NEXT();
L_PUSH_GLOBAL: {
    // (The preparation left only offsets that name items, and local
    // indexes and loop slots in range.)
    if (top >= c.room || pc->c.i >= c.nsym) goto stack_handler;
    const matdesc &from = pc->pt->value;
    if (md_type(from.flags) != TYPE_SCALAR && from.rows == 0) goto stack_handler;
    record_copy(&stack[top + 1], &from);
    top += 1;
    MX_NEXT();
}
L_PUSH_LOCAL: {
    const int64_t at = int64_t{frame->arg_base} + pc->t;
    if (top >= c.room || !in_stack(at, top)) goto stack_handler;
    const matdesc &from = stack[at];
    if (md_type(from.flags) != TYPE_SCALAR && from.rows == 0) goto stack_handler;
    record_copy(&stack[top + 1], &from);
    top += 1;
    MX_NEXT();
}
L_PUSH_COUNTER: {
    const for_loop_record *loops = c.loops;
    if (loops == nullptr || top >= c.room + STACK_SPARE_ENTRIES - 1) goto stack_handler;
    matdesc &to = stack[top + 1];
    to.scalar = loops[pc->t].current;
    to.flags = FLAGS_STACK_SCALAR;
    top += 1;
    MX_NEXT();
}
L_TARGET_GLOBAL: {
    if (top >= c.room + STACK_SPARE_ENTRIES - 1 || pc->c.i >= c.nsym) goto stack_handler;
    matdesc &to = stack[top + 1];
    std::memset(&to, 0, sizeof to);
    to.flags = 6u | STATE_BITS_NONE | MD_TARGET_REF;
    to.rows = pc->t;
    top += 1;
    MX_NEXT();
}
L_TARGET_LOCAL:
    if (!direct::push_target_in<false>(ws, stack, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_ADD:
    if (direct::arith_in<direct::ADD, true>(stack, frame, &top)) MX_NEXT();
    goto operator_handler;
L_SUB:
    if (direct::arith_in<direct::SUB, true>(stack, frame, &top)) MX_NEXT();
    goto operator_handler;
L_MUL:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_in<direct::MUL, true>(stack, frame, &top)
                                      : direct::arith_in<direct::MUL, false>(stack, frame, &top))
        MX_NEXT();
    goto operator_handler;
L_DIV:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_in<direct::DIV, true>(stack, frame, &top)
                                      : direct::arith_in<direct::DIV, false>(stack, frame, &top))
        MX_NEXT();
    goto operator_handler;
L_LT:
    if (direct::relate_in<REL_LT>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_LE:
    if (direct::relate_in<REL_LE>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_GT:
    if (direct::relate_in<REL_GT>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_GE:
    if (direct::relate_in<REL_GE>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_EQ:
    if (direct::relate_in<REL_EQ>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_NE:
    if (direct::relate_in<REL_NE>(stack, frame, ws, &top)) MX_NEXT();
    goto binop_handler;
L_ASSIGN:
    if (stop_for(self)) MX_STOP_HERE();
    {
        // "=" of a real scalar into the global this assignment stored into
        // last (pc->t its offset, pc->c its index, pc->pt its item), as
        // direct::assign_scalar_in stores it, when the target is such a
        // global's push.
        const matdesc &target = stack[top - 1], &value = stack[top];
        constexpr uint32_t global_target = 6u | STATE_BITS_NONE | MD_TARGET_REF;
        if (top - 2 >= frame->stack_bottom && target.flags == global_target && direct::plain_scalar(value)) {
            if (target.rows != pc->t && target.rows > 0 && target.rows % SYMBOL_ITEM_SIZE == 0 &&
                target.rows / SYMBOL_ITEM_SIZE < ws->maxglobals) {
                pc->t = target.rows;
                pc->c.i = target.rows / SYMBOL_ITEM_SIZE;
                pc->pt = &ws->items[pc->c.i];
            }
            if (target.rows == pc->t && pc->pt != nullptr && pc->c.i < c.nsym && pc->pt->value.data == nullptr &&
                language_threads_running.load(std::memory_order_acquire) == 0) {
                direct::store_scalar(&pc->pt->value, pc->pt, value.scalar);
                top -= 2;
                MX_NEXT();
            }
        }
    }
    if (direct::assign_scalar_in(ws, stack, frame, &top)) MX_NEXT();
    c.epoch += 1;
    MX_SYNC();
    ctx.cursor = b->code + pc->at + 4;
    *op = pc->opcode;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    MX_RELOAD();
    if (top < 0) goto finish;
    goto follow;
L_IF: {
    bool truth;
    if (!direct::scalar_condition_in(stack, frame, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = b->code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_WHILE:
L_UNTIL: {
    bool truth;
    if (!direct::scalar_condition_in(stack, frame, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth != (pc->kind == K_UNTIL)) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = b->code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_ENDFOR: {
    // A frame entered here has no loops yet.
    const int done = direct::loop_step_in(c.loops, es);
    if (done < 0) goto stack_handler;
    if (done == 0) {
        if ((pc->flags & INSN_BACK) && stop_for(self)) {
            ctx.cursor = b->code + pc->t;
            MX_STOP_HERE();
        }
        MX_JUMP(jump, pc->t);
    }
    if ((pc->flags & INSN_BACK2) && stop_for(self)) {
        ctx.cursor = b->code + pc->b.i;
        MX_STOP_HERE();
    }
    MX_JUMP(jump2, pc->b.i);
}
L_ENDFOR_BACK: {
    const int done = direct::loop_step_in(c.loops, es);
    if (done < 0) goto stack_handler;
    if (done != 0) {
        if ((pc->flags & INSN_BACK2) && stop_for(self)) {
            ctx.cursor = b->code + pc->b.i;
            MX_STOP_HERE();
        }
        MX_JUMP(jump2, pc->b.i);
    }
    if (stop_for(self)) {
        ctx.cursor = b->code + pc->t;
        MX_STOP_HERE();
    }
    pc = pc->jump;
    MX_DISPATCH();
}
L_FRAME:
    // The item's index was found from its offset once.
    if (pc->b.i >= c.nsym || top >= c.room || es->call_depth >= MAX_CALL_DEPTH ||
        es->frame_count + 1 >= FRAME_SLOTS)
        goto stack_handler;
    direct::call_frame_push(es, top, pc->t);
    MX_NEXT();
L_CALL: {
    // As call_procedure enters the frame FRAME set up, in its common case.
    call_next = es->frames + es->frame_count;
    call_to = pc->callee;
    // What the full checks found of this call holds while no handler has
    // run (pc->seen); what the frame and the stack hold is checked each time.
    // (As many arguments as parameters puts the frame's base at or below
    // the top.)
    if (MX_FAST_LIKELY(pc->seen == c.epoch && call_next->proc_item == pc->t && call_next > frame &&
                       top - call_next->arg_base == call_to->facts.nparams && es->call_depth < MAX_CALL_DEPTH &&
                       int64_t{top} + call_to->facts.head.nlocals < c.call_room))
        goto call_adopt;
    if (call_frame_ready(es, top) != call_next || c.returns == nullptr) goto call_handler;
    {
        // The procedure the frame names: the item this call found last when
        // the frame names it again (pc->t its offset, pc->c its index).
        symbol_item *item;
        if (call_next->proc_item == pc->t && pc->c.i > 0 && pc->c.i < ws->symbol_count) {
            item = &ws->items[pc->c.i];
        } else {
            item = global_item(ws, call_next->proc_item);
            if (item == nullptr) goto call_handler;
            pc->t = call_next->proc_item;
            pc->c.i = item - ws->items;
        }
        if (!callable(*item, call_next, top)) goto call_handler;
        call_to = callee_block(c, ctx, pc, item->value);
        if (call_to == nullptr || int64_t{top} + call_to->facts.head.nlocals >= ws->maxlocals) goto call_handler;
        pc->seen = c.epoch;
    }
    // What the frame will hold of its caller's entries (waiting operands and
    // arguments: its locals own their blocks) is registered before it is
    // entered, while the call can still go to its handler.
    if (es->sharing != nullptr) {
        if (lent_register_call(es, stack, top) != 0) goto call_handler;
        call_owns = false;
        for (matdesc *arg = &stack[call_next->arg_base + 1], *end = &stack[top + 1]; arg < end; ++arg) {
            adopt_argument(*arg, es->call_depth + 1);
            call_owns |= owned_by_frame(*arg, es->call_depth + 1) && arg->data != nullptr;
        }
        goto call_enter_shared;
    }
call_adopt:
    // Only a temporary or a frame's block has anything to adopt or to own:
    // their storage states have the borrowed bit clear, as scalars held in
    // the record (state none) do not.
    static_assert((STATE_BITS_TEMP & STATE_BITS_BORROWED) == 0 && (STATE_BITS_FRAME & STATE_BITS_BORROWED) == 0 &&
                  (STATE_BITS_NONE & STATE_BITS_BORROWED) != 0);
    call_owns = false;
    {
        // The arguments are the entries up to the top; the common counts
        // without a loop.
        const matdesc *const args = &stack[top + 1];
        const int32_t nparams = top - call_next->arg_base;
        const uint32_t plain = nparams == 1   ? args[-1].flags
                               : nparams == 2 ? args[-1].flags & args[-2].flags
                               : nparams == 3 ? args[-1].flags & args[-2].flags & args[-3].flags
                                              : nparams == 0 ? STATE_BITS_BORROWED : 0;
        if (__builtin_expect((plain & STATE_BITS_BORROWED) == 0, 0)) {
            for (matdesc *arg = &stack[call_next->arg_base + 1], *end = &stack[top + 1]; arg < end; ++arg) {
                if ((arg->flags & STATE_BITS_BORROWED) != 0) continue;
                adopt_argument(*arg, es->call_depth + 1);
                call_owns |= owned_by_frame(*arg, es->call_depth + 1) && arg->data != nullptr;
            }
        }
    }
    goto call_enter;
}
    // A frame entered while the run shares its globals with threads has its
    // readers registered, which its return drops: that return is never a
    // lean one (SHARED).
#define MX_CALL_ENTER(SHARED)                                                                                      \
    {                                                                                                             \
        const uint8_t *const before = b->code + pc->end;                                                          \
        const int32_t depth = es->call_depth + 1;                                                                 \
        es->call_depth = depth;                                                                                   \
        es->caller_frames[depth] = frame;                                                                         \
        frame->saved_file = es->file;                                                                             \
        frame->saved_line = es->line;                                                                             \
        es->current_frame = call_next;                                                                            \
        call_next->return_offset = pc->end;                                                                       \
        top = start_locals(stack, call_next, call_to->code, call_to->facts.head, call_to->facts.nparams, depth,   \
                           top);                                                                                  \
        /* The return may trust what the call knows when the calling block is the one its procedure holds (as  \
           the called one is, when it calls itself) and the procedure returns one value. */                       \
        const bool known = !(SHARED) && (b == call_to || unchanged(c, b)) && call_to->one_value;                  \
        c.returns[depth] = return_point{before, b, pc->next, c.loops,                                             \
                                        uint8_t(!known ? RETURN_SLOW : call_owns ? RETURN_OWNS : RETURN_PLAIN)};  \
        frame = call_next;                                                                                        \
        c.loops = nullptr;                                                                                        \
        b = call_to;                                                                                              \
        pc = b->entry;                                                                                            \
        if (b->code + PROC_CODE_OFFSET < before && stop_for(self)) {                                              \
            ctx.cursor = b->code + PROC_CODE_OFFSET;                                                              \
            MX_STOP_HERE();                                                                                       \
        }                                                                                                         \
        MX_DISPATCH();                                                                                            \
    }
call_enter:
    MX_CALL_ENTER(false)
call_enter_shared:
    MX_CALL_ENTER(true)
#undef MX_CALL_ENTER
call_handler:
    // (The frame the handler enters is whole: its return is not a lean one.)
    goto stack_handler;
L_RETURN: {
    const int32_t depth = es->call_depth;
    if (depth > c.synced) {
        // A frame the fast code entered, with no handler run since: its
        // block and the call's facts still hold (one value returned, no call
        // trace).
        ret = &c.returns[depth];
        if (MX_FAST_LIKELY(ret->mode != RETURN_SLOW &&
                           (ret->mode == RETURN_PLAIN ? return_value_own(stack, frame, top)
                                                      : return_value_ready(stack, frame, top, depth)))) {
            record_copy(&stack[frame->arg_base + 1], &stack[top]);
            goto return_lean;
        }
    }
    // The frame's procedure is the one whose block this is, with the counts
    // the block was made with, while nothing can have changed it.
    const int32_t nreturns =
        depth >= 1 && b->proc != nullptr && unchanged(c, b) ? int32_t(md_nreturns(b->flags)) : frame_nreturns(ctx);
    if (!return_ready(ctx, top, nreturns)) goto stack_handler;
    MX_SYNC();
    call_frame *const caller = es->caller_frames[depth];
    const uint8_t *const before = b->code + pc->at + 4;
    // A frame whose state is whole: the caller's code is found as the
    // return handler finds it.
    const uint8_t *start;
    int64_t length;
    if (!frame_code(ctx, caller, &start, &length)) goto stack_handler;
    return_leave(ctx, &top, start, length, caller_block_of(ctx));
    frame = es->current_frame;
    c.loops = es->for_loops;
    c.synced = depth - 1;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto lookup;
}
    // The return from a frame the fast code entered, its value in place:
    // the caller's loops, gosub count and code are still the state's, with
    // nothing of them to give back. Nor has the frame registered readers
    // (lent.cpp): a store registers them in a handler, after which no frame
    // up to its depth returns here, and a call that registers its own
    // (call_enter_shared) makes its return a slow one.
return_lean: {
    const int32_t depth = es->call_depth;
    const uint8_t *const before = b->code + pc->end;
    call_frame *const caller = es->caller_frames[depth];
    top = frame->arg_base + 1;
    es->call_depth = depth - 1;
    es->frame_count -= 1;
    es->current_frame = caller;
    frame = caller;
    c.loops = ret->loops;
    b = ret->b;
    if (ret->cursor < before && stop_for(self)) {
        ctx.cursor = ret->cursor;
        MX_STOP_HERE();
    }
    pc = ret->next;
    MX_DISPATCH();
}
L_STACK:
    c.epoch += 1;
    goto stack_handler;
L_STATUS: {
    c.epoch += 1;
    MX_SYNC();
    ctx.cursor = b->code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    const int32_t r = reinterpret_cast<stack_handler>(pc->fn)(ctx, top);
    MX_RELOAD();
    if (r != 0) {
        top = r < -1 ? r : raise_runtime_error(stack, top, 0);
        goto finish;
    }
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
L_NORESULT:
    c.epoch += 1;
    MX_SYNC();
    ctx.cursor = b->code + pc->at + 4;
    *op = pc->opcode;
    reinterpret_cast<stack_handler>(pc->fn)(ctx, top);
    MX_RELOAD();
    goto follow;
L_BINOP:
    goto binop_handler;

    // A group's first instruction checks the room for what its opcodes push
    // (the others have need 0, and top does not change within a group); the
    // K_L kinds set the line of the record the group took in.
#define MX_FAST_MOV_BODY(PREFIX, SRC, LINE)                                       \
    PREFIX##SRC : {                                                               \
        if (top + pc->need > c.room || !MX_LEAF_##SRC(a, v)) goto bail;           \
        LINE;                                                                     \
        goto *pc->tail_go;                                                        \
    }
#define MX_FAST_FUSED_BODY(PREFIX, OPER, SRC_A, SRC_B, LINE)                                      \
    PREFIX##OPER##_##SRC_A##_##SRC_B : {                                                          \
        double x_, y_;                                                                            \
        if (top + pc->need > c.room || !MX_LEAF_##SRC_A(a, x_) || !MX_LEAF_##SRC_B(b, y_)) goto bail; \
        LINE;                                                                                     \
        v = MX_OP_##OPER(x_, y_);                                                                 \
        goto *pc->tail_go;                                                                        \
    }
    // A value as it is, tested by if or do while (T_IF in line).
#define MX_FAST_IFMOV_BODY(PREFIX, SRC, LINE)                                     \
    PREFIX##SRC : {                                                               \
        if (top + pc->need > c.room || !MX_LEAF_##SRC(a, v)) goto bail;           \
        LINE;                                                                     \
        if (top != frame->stack_bottom) goto bail;                                \
        if (!(v == 0.0)) MX_NEXT();                                               \
        goto fused_jump;                                                          \
    }
#define MX_NO_LINE (void)0
#define MX_SET_LINE es->line = pc->line
#define MX_FAST_MOV(SRC) MX_FAST_MOV_BODY(L_FM_, SRC, MX_NO_LINE)
#define MX_FAST_FUSED(OPER, SRC_A, SRC_B) MX_FAST_FUSED_BODY(L_FX_, OPER, SRC_A, SRC_B, MX_NO_LINE)
#define MX_FAST_LMOV(SRC) MX_FAST_MOV_BODY(L_LFM_, SRC, MX_SET_LINE)
#define MX_FAST_IFMOV(SRC) MX_FAST_IFMOV_BODY(L_IFM_, SRC, MX_NO_LINE)
#define MX_FAST_LIFMOV(SRC) MX_FAST_IFMOV_BODY(L_LIFM_, SRC, MX_SET_LINE)
#define MX_FAST_LFUSED(OPER, SRC_A, SRC_B) MX_FAST_FUSED_BODY(L_LFX_, OPER, SRC_A, SRC_B, MX_SET_LINE)
    MX_LEAVES(MX_FAST_MOV)
    MX_FUSED_OPS(MX_FAST_FUSED)
    MX_LEAVES(MX_FAST_LMOV)
    MX_FUSED_OPS(MX_FAST_LFUSED)
    MX_LEAVES(MX_FAST_IFMOV)
    MX_LEAVES(MX_FAST_LIFMOV)
#undef MX_FAST_MOV_BODY
#undef MX_FAST_FUSED_BODY
#undef MX_NO_LINE
#undef MX_SET_LINE
#undef MX_FAST_MOV
#undef MX_FAST_FUSED
#undef MX_FAST_LMOV
#undef MX_FAST_LFUSED
#undef MX_FAST_IFMOV_BODY
#undef MX_FAST_IFMOV
#undef MX_FAST_LIFMOV

    // What a fused value becomes (by value_use).
T_REG:
    regs[pc->rd] = v;
    MX_NEXT();
T_ACC:
    MX_NEXT();
T_SET_GLOBAL:
        if (pc->t >= c.nsym) goto bail;
T_SET_SEEN: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        symbol_item *g = pc->pt;
        // The assignment's own stop poll is the single instruction's.
        if (g->value.data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&g->value, g, v);
        MX_NEXT();
    }
T_SET_LOCAL: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        const int64_t at = int64_t{frame->arg_base} + pc->t;
        if (!in_stack(at, top) || stack[at].data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&stack[at], nullptr, v);
        MX_NEXT();
    }
    // The value's record is its leftmost push's, as the operators leave it
    // (a leaf of the group checked a global's index).
T_PUSH:
        if (top < frame->stack_bottom) goto bail;
        stack[top + 1].flags = FLAGS_STACK_SCALAR;
        goto fused_pushed;
T_PUSH_GLOBAL:
        if (top < frame->stack_bottom) goto bail;
        record_copy(&stack[top + 1], &pc->pt->value);
        goto fused_pushed;
T_PUSH_LOCAL:
        if (top < frame->stack_bottom) goto bail;
        record_copy(&stack[top + 1], &stack[frame->arg_base + pc->c.i]);
fused_pushed:
        stack[top + 1].scalar = v;
        top += 1;
        MX_NEXT();
    // A fused push and the return that takes it, in a frame the fast code
    // entered (none of whose variables owns a block): the value goes where
    // the return puts it.
    // (The value's record is its leftmost push's, a real scalar: a leaf of
    // the group checked it. The return takes it as it is.)
#define MX_RETURN_READY()                                                      \
    do {                                                                       \
        if (top != frame->stack_bottom || es->call_depth <= c.synced) goto bail; \
        ret = &c.returns[es->call_depth];                                      \
        if (ret->mode != RETURN_PLAIN) goto bail;                              \
    } while (0)
T_RETURN:
        MX_RETURN_READY();
        stack[frame->arg_base + 1].flags = FLAGS_STACK_SCALAR;
        goto fused_returned;
T_RETURN_GLOBAL:
        MX_RETURN_READY();
        record_copy(&stack[frame->arg_base + 1], &pc->pt->value);
        goto fused_returned;
T_RETURN_LOCAL:
        MX_RETURN_READY();
        record_copy(&stack[frame->arg_base + 1], &stack[frame->arg_base + pc->c.i]);
fused_returned:
        stack[frame->arg_base + 1].scalar = v;
        goto return_lean;
#undef MX_RETURN_READY
    // if and do while go on when the value is true, do until when false.
T_IF:
    if (top != frame->stack_bottom) goto bail;
    if (!(v == 0.0)) MX_NEXT();
    goto fused_jump;
T_UNTIL:
    if (top != frame->stack_bottom) goto bail;
    if (v == 0.0) MX_NEXT();
fused_jump:
    if ((pc->flags & INSN_BACK) && stop_poll_due(self)) goto bail;
    MX_JUMP(jump, pc->t);

bail:
    pc = pc->bail;
    MX_DISPATCH();

    // The opcode's own handler, as the loop calls one (C_STACK).
stack_handler: {
    MX_SYNC();
    ctx.cursor = b->code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    MX_RELOAD();
    if (top < 0) goto finish;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
operator_handler:
    if (!(pc->flags & INSN_BINOP)) goto stack_handler;
binop_handler: {
    MX_SYNC();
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
    if (MX_FAST_LIKELY(ctx.code_start == b->code && pc->next != nullptr && ctx.cursor == b->code + pc->end))
        MX_NEXT();
lookup:
    // A block that the handler changed under its own running code goes on
    // as prepared (the code it ran from is gone); a run in place gives the
    // run's code a new version.
    if (ctx.code_start != b->code || (b->proc == nullptr && b->version != es->main_code_version)) {
        block *to = block_of(c, ctx);
        if (to == nullptr) goto slow_at_cursor;
        b = to;
    }
    {
        insn *to = entry_at(c, b, ctx);
        if (to == nullptr) goto slow_at_cursor;
        pc = to;
        MX_DISPATCH();
    }
slow_at_cursor:
    MX_SYNC();
    *io_top = top;
    *io_block = b;
    return RUN_SLOW;
finish:
    MX_SYNC();
    *op = pc->opcode;
    *io_top = top;
    *io_block = b;
    return RUN_FINISH;

#undef MX_DISPATCH
#undef MX_NEXT
#undef MX_JUMP
#undef MX_STOP_HERE
#undef MX_SYNC
#undef MX_RELOAD
}

void cache_open(cache &c, const exec_state *es, bool elementwise) {
    c = cache{};
    c.es = es;
    c.elementwise = elementwise;
    run_ctx none{};
    int32_t top = 0, op = 0;
    block *b = nullptr;
    stop_poll unused{0};
    run(none, &top, c, &b, nullptr, &op, unused);
}

}  // namespace fast
