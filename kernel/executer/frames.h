// The frames of procedure calls: entering a procedure's frame and leaving
// it again, as the call and return handlers and the loops' direct paths (and
// the fast code) do it, in line wherever they are used.
#pragma once

#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace frames {

// What the common case of a call needs of a procedure's block, read once:
// the header, and whether the loop may make its calls (no typed parameters,
// a block of this version, counts that fit) for the parameter count its
// value gives.
struct proc_call_facts {
    proc_block_head head;
    int32_t nparams;
    bool direct;
};

// The owner-depth field has 12 bits while depths reach 4096: depth 4096
// marks its values with 0, which no frame of the main program uses.
inline uint32_t owner_tag(int32_t depth) { return static_cast<uint32_t>(depth) & 0xfff; }

// Records whose storage bits say nothing about a block: scalars held in the
// record, references, and procedure values (their bits carry counts).
inline bool holds_no_block(const matdesc &e) {
    const uint32_t t = md_type(e.flags);
    return t == TYPE_SCALAR || md_is_proc_kind(t) || (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0;
}

// (The storage state first: a call or return asks this of every record it
// moves, and most hold scalars, whose state is none.)
inline bool owned_by_frame(const matdesc &e, int32_t depth) {
    return md_state(e.flags) == STATE_FRAME && !holds_no_block(e) && md_depth(e.flags) == owner_tag(depth);
}

inline void make_temporary(matdesc &e) { e.flags = md_with_depth(md_with_state(e.flags, STATE_TEMP), 0); }

// The frame at depth d (0 the run's outermost), while d <= the call depth.
inline const call_frame *frame_at(const exec_state *es, int32_t d) {
    return d == es->call_depth ? es->current_frame : es->caller_frames[d + 1];
}

// The call depth whose frame's part of the stack holds entry `index` (0
// below every call's), and whether the entry is one of that frame's
// arguments and locals rather than an operand above them.
inline int32_t entry_frame_depth(const exec_state *es, int64_t index, bool *variable) {
    for (int32_t d = es->call_depth; d >= 1; --d) {
        const call_frame *f = frame_at(es, d);
        if (f != nullptr && index > f->arg_base) {
            *variable = index <= f->stack_bottom;
            return d;
        }
    }
    *variable = false;
    return 0;
}

// The procedure block's header, when the value has a whole one.
inline bool block_head(const matdesc &v, proc_block_head *head) {
    if (v.data == nullptr || v.words < sizeof(proc_block_head) / 8) return false;
    std::memcpy(head, v.data, sizeof *head);
    return true;
}

// The code of the block a frame runs: the run's main code for the outermost
// frame, the procedure's block otherwise (its code ends where its variable
// descriptors begin).
inline bool frame_code(const run_ctx &ctx, const call_frame *frame, const uint8_t **start, int64_t *length) {
    if (frame->proc_item == 0) {
        const exec_state *es = ctx.es;
        if (es->main_code != nullptr) {
            *start = es->main_code;
            *length = es->main_code_length;
        } else {
            *start = ctx.program->code;
            *length = ctx.program->code_length;
        }
        return true;
    }
    const symbol_item *item = global_item(ctx.ws, frame->proc_item);
    proc_block_head head;
    if (item == nullptr || !block_head(item->value, &head) || head.vars_offset > item->value.words * 8)
        return false;
    *start = reinterpret_cast<const uint8_t *>(item->value.data);
    *length = static_cast<int64_t>(head.vars_offset);
    return true;
}

inline bool older_than_8(const proc_block_head &h) {
    if (h.major != 8) return h.major < 8;
    if (h.minor != 0) return h.minor < 0;
    return h.patch < 0;
}

// The caller's loops and place saved and the new frame made current.
inline int32_t enter_frame(exec_state *es, call_frame *next) {
    const int32_t caller_depth = es->call_depth;
    es->saved_gosub_counts[caller_depth] = es->gosub_count;
    es->saved_for_loops[caller_depth] = es->for_loops;
    es->saved_for_index[caller_depth] = es->for_index;
    es->for_loops = nullptr;
    es->for_index = 0;
    const int32_t depth = ++es->call_depth;
    es->caller_frames[depth] = es->current_frame;
    es->current_frame->saved_file = es->file;
    es->current_frame->saved_line = es->line;
    es->current_frame = next;
    return depth;
}

// An argument's temporary block becomes the frame's.
inline void adopt_argument(matdesc &arg, int32_t depth) {
    if (md_state(arg.flags) == STATE_TEMP && !holds_no_block(arg))
        arg.flags = md_with_depth(md_with_state(arg.flags, STATE_FRAME), owner_tag(depth));
}

inline void read_var_desc(const uint8_t *vars, int32_t index, int32_t *declared, int32_t *typed, int32_t *definition) {
    const uint8_t *desc = vars + size_t(index) * PROC_VAR_DESC_SIZE;
    std::memcpy(declared, desc + VAR_DESC_TYPE, 4);
    std::memcpy(typed, desc + VAR_DESC_TYPED, 4);
    std::memcpy(definition, desc + VAR_DESC_STRUCT_DEF, 4);
}

// The locals above the arguments, each empty, of its declared structure
// kind or a matrix, owned by the frame; the frame's bottom above them.
// Returns the new top.
inline int32_t start_locals(matdesc *stack, call_frame *next, const uint8_t *block, const proc_block_head &head,
                            int32_t nparams, int32_t depth, int32_t top) {
    if (head.nlocals <= 0) {
        next->stack_bottom = top;
        return top;
    }
    const uint8_t *vars = block + head.vars_offset;
    const uint32_t owned = md_with_depth(STATE_BITS_FRAME, owner_tag(depth));
    for (int32_t k = 0; k < head.nlocals; ++k) {
        int32_t declared, typed, definition;
        read_var_desc(vars, nparams + k, &declared, &typed, &definition);
        matdesc &local = stack[top + 1 + k];
        std::memset(&local, 0, sizeof local);
        if (typed != 0 && (declared == TYPE_STRUCT || declared == TYPE_STRUCT_PTR)) {
            local.flags = static_cast<uint32_t>(declared) | owned;
            std::memcpy(&local.scalar, &definition, 4);
        } else {
            local.flags = TYPE_MATRIX | owned;
        }
    }
    top += head.nlocals;
    next->stack_bottom = top;
    return top;
}

// The locals, then the frame's code from its start. Returns the new top.
inline int32_t start_body(run_ctx &ctx, call_frame *next, const uint8_t *block, const proc_block_head &head,
                   int32_t nparams, int32_t depth, int32_t top) {
    top = start_locals(ctx.stack, next, block, head, nparams, depth, top);
    ctx.code_start = block;
    ctx.code_length = static_cast<int64_t>(head.vars_offset);
    ctx.cursor = block + PROC_CODE_OFFSET;
    ctx.es->code_start = ctx.code_start;
    ctx.es->code_length = ctx.code_length;
    return top;
}

// The caller's loops back, the callee's freed.
inline void restore_caller_loops(exec_state *es, int32_t depth) {
    es->gosub_count = es->saved_gosub_counts[depth - 1];
    if (es->for_loops != nullptr) plat_free(es->for_loops);
    es->for_loops = es->saved_for_loops[depth - 1];
    es->saved_for_loops[depth - 1] = nullptr;
    es->for_index = es->saved_for_index[depth - 1];
}

// Back in the caller's code after its returned values are in place (the
// entries up to top); caller_block is the block of the caller's procedure
// (null for the run's own code).
inline void resume_caller(run_ctx &ctx, const call_frame *frame, call_frame *caller, const uint8_t *start, int64_t length,
                   int32_t depth, const void *caller_block, int32_t top) {
    exec_state *es = ctx.es;
    ctx.code_start = start;
    ctx.code_length = length;
    ctx.cursor = start + frame->return_offset;
    es->code_start = start;
    es->code_length = length;
    es->call_depth = depth - 1;
    es->frame_count -= 1;
    es->current_frame = caller;
    es->proc_block = static_cast<int32_t *>(const_cast<void *>(caller_block));
    lent_frame_left(es, ctx.stack, top, depth);
}

// The block's counts within it, as the loader checked them; a value assigned
// at run time is a copy of a loaded one, but a wrong descriptor count must
// never be read past.
inline bool head_fits(const proc_block_head &head, uint64_t bytes, int32_t nparams) {
    return head.nlocals >= 0 && head.nvars >= 0 && int64_t{nparams} + head.nlocals <= head.nvars &&
           head.vars_offset >= sizeof head && head.vars_offset <= bytes &&
           uint64_t(head.nvars) * PROC_VAR_DESC_SIZE <= bytes - head.vars_offset;
}

inline void proc_call_facts_read(const matdesc &proc, proc_call_facts *facts) {
    *facts = proc_call_facts{};
    const int32_t nparams = static_cast<int32_t>(md_nparams(proc.flags));
    facts->nparams = nparams;
    proc_block_head &head = facts->head;
    if (proc.data == nullptr || !block_head(proc, &head) || head.marker != PROC_BLOCK_MARKER ||
        !head_fits(head, proc.words * 8, nparams) || older_than_8(head))
        return;
    const uint8_t *vars = reinterpret_cast<const uint8_t *>(proc.data) + head.vars_offset;
    // Typed parameters are checked by the handler.
    for (int32_t i = 0; i < nparams; ++i) {
        int32_t declared, typed, definition;
        read_var_desc(vars, i, &declared, &typed, &definition);
        if (typed != 0) return;
    }
    facts->direct = true;
}

// The frame a call opcode enters, when the common case holds so far (a
// frame set up and not yet entered, below the depth limit, no call trace).
inline call_frame *call_frame_ready(exec_state *es, int32_t top) {
    call_frame *next = es->frames + es->frame_count;
    if (es->frame_count < 1 || next <= es->current_frame || next->arg_base > top ||
        es->call_depth >= MAX_CALL_DEPTH || (es->trace_flags & 1) != 0)
        return nullptr;
    return next;
}

// Whether the frame's procedure item can be called in the common case: a
// procedure with code and as many arguments as parameters.
inline bool callable(const symbol_item &item, const call_frame *next, int32_t top) {
    return md_is_proc_kind(static_cast<uint32_t>(item.kind)) && item.value.data != nullptr &&
           top - next->arg_base == static_cast<int32_t>(md_nparams(item.value.flags));
}

// Both, with the procedure's item.
inline call_frame *call_ready(run_ctx &ctx, int32_t top, const symbol_item **item) {
    call_frame *next = call_frame_ready(ctx.es, top);
    if (next == nullptr) return nullptr;
    const symbol_item *s = global_item(ctx.ws, next->proc_item);
    if (s == nullptr || !callable(*s, next, top)) return nullptr;
    *item = s;
    return next;
}

inline bool call_enter(run_ctx &ctx, int32_t *io_top, call_frame *next, const matdesc &proc, const proc_call_facts &facts) {
    exec_state *es = ctx.es;
    const int32_t top = *io_top;
    const proc_block_head &head = facts.head;
    // (While the run shares its globals with threads, the handler's call
    // registers what the frame lends.)
    if (!facts.direct || facts.nparams != static_cast<int32_t>(md_nparams(proc.flags)) ||
        int64_t{top} + head.nlocals >= ctx.ws->maxlocals || es->sharing != nullptr)
        return false;
    const int32_t nparams = facts.nparams;
    const int32_t depth = enter_frame(es, next);
    next->return_offset = ctx.cursor - ctx.code_start;
    es->proc_block = reinterpret_cast<int32_t *>(proc.data);
    for (int32_t i = 1; i <= nparams; ++i) adopt_argument(ctx.stack[next->arg_base + i], depth);
    *io_top = start_body(ctx, next, reinterpret_cast<const uint8_t *>(proc.data), head, nparams, depth, top);
    return true;
}

inline bool call_direct(run_ctx &ctx, int32_t *io_top) {
    const symbol_item *item;
    call_frame *next = call_ready(ctx, *io_top, &item);
    if (next == nullptr) return false;
    proc_call_facts facts;
    proc_call_facts_read(item->value, &facts);
    return call_enter(ctx, io_top, next, item->value, facts);
}

// One value above the frame's bottom that is its own.
inline bool return_value_own(const matdesc *stack, const call_frame *frame, int32_t top) {
    if (top - frame->stack_bottom != 1) return false;
    const matdesc &value = stack[top];
    const uint32_t state = md_state(value.flags);
    return !((state == STATE_BORROWED || state == STATE_FRAME) && !holds_no_block(value));
}

// The same, over variables of the frame (at that depth) that own no block.
inline bool return_value_ready(const matdesc *stack, const call_frame *frame, int32_t top, int32_t depth) {
    if (!return_value_own(stack, frame, top)) return false;
    const int32_t bottom = frame->stack_bottom;
    for (int32_t v = frame->arg_base + 1; v <= bottom; ++v)
        if (owned_by_frame(stack[v], depth) && stack[v].data != nullptr) return false;
    return true;
}

// The frame a return leaves, in the common case: no call trace, one value
// returned that is its own, over variables of the frame that own no block.
// `nreturns` is what the frame's procedure returns (-1 when it has no item).
inline bool return_ready(const run_ctx &ctx, int32_t top, int32_t nreturns) {
    const exec_state *es = ctx.es;
    const int32_t depth = es->call_depth;
    if (depth < 1 || (es->trace_flags & 1) != 0 || nreturns != 1 || es->caller_frames[depth] == nullptr)
        return false;
    return return_value_ready(ctx.stack, es->current_frame, top, depth);
}

// The return once return_ready holds, into the caller's code (start and
// length; caller_block is the block of the caller's procedure, null for the
// run's own code).
inline void return_leave(run_ctx &ctx, int32_t *io_top, const uint8_t *start, int64_t length,
                         const void *caller_block) {
    exec_state *es = ctx.es;
    const int32_t depth = es->call_depth;
    call_frame *frame = es->current_frame;
    restore_caller_loops(es, depth);
    record_copy(&ctx.stack[frame->arg_base + 1], &ctx.stack[*io_top]);
    *io_top = frame->arg_base + 1;
    resume_caller(ctx, frame, es->caller_frames[depth], start, length, depth, caller_block, *io_top);
}

// What the current frame's procedure returns, -1 when it has no item.
inline int32_t frame_nreturns(run_ctx &ctx) {
    if (ctx.es->call_depth < 1) return -1;
    const symbol_item *item = global_item(ctx.ws, ctx.es->current_frame->proc_item);
    return item != nullptr ? static_cast<int32_t>(md_nreturns(item->value.flags)) : -1;
}

// The block of the caller's procedure, null for the run's own code.
inline const void *caller_block_of(run_ctx &ctx) {
    const call_frame *caller = ctx.es->caller_frames[ctx.es->call_depth];
    const symbol_item *item = caller->proc_item != 0 ? global_item(ctx.ws, caller->proc_item) : nullptr;
    return item != nullptr ? item->value.data : nullptr;
}

inline bool return_direct(run_ctx &ctx, int32_t *io_top) {
    exec_state *es = ctx.es;
    if (!return_ready(ctx, *io_top, frame_nreturns(ctx))) return false;
    const uint8_t *start;
    int64_t length;
    if (!frame_code(ctx, es->caller_frames[es->call_depth], &start, &length)) return false;
    return_leave(ctx, io_top, start, length, caller_block_of(ctx));
    return true;
}

}  // namespace frames
