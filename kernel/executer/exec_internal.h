// Shared internals of the executer's own files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "kernel/base/base.h"
#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

struct workspace_state;

// The stack entry of a local (arg_base + index), or null unless it lies in
// 1..limit.
matdesc *local_record(matdesc *stack, int32_t arg_base, int64_t index, int32_t limit);
// The operand of a push that copies a variable: an i64 item offset (global)
// or index in the current frame (local), then one i32 word when word is not
// null. Checks, in this order, that the operands lie in the code, that one
// more entry fits and that the operand names a variable. 0 with *operand and
// *record, or the error number to raise.
int32_t push_operand_record(run_ctx &ctx, int32_t top, bool global, int64_t *operand, int32_t *word,
                            matdesc **record);

// An array of the engine's heap holding `count` entries, moved to a block
// of `capacity` (capacity >= count; the old block freed, array and room
// set). False, with nothing changed, when memory runs out.
template <class T>
bool exec_grow(T *&array, int32_t &room, int32_t count, int32_t capacity) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto *grown = static_cast<T *>(plat_malloc(sizeof(T) * size_t(capacity)));
    if (grown == nullptr) return false;
    if (count > 0) std::memcpy(grown, array, sizeof(T) * size_t(count));
    plat_free(array);
    array = grown;
    room = capacity;
    return true;
}

// Gives a value a block of its own (a deep copy for structures and sparse
// matrices), a temporary now: 0, or 30 when memory runs out.
int copy_own_block(matdesc &e);

// The registered readers of blocks (lent.cpp). lent_register registers
// the readers of frames up to `depth`: 0 or 30. While the run shares its
// globals with threads, each call registers the frame it enters and each
// gosub its arguments (lent_frame_entered, lent_gosub), and the return
// drops them again (lent_frame_left, lent_gosub_return); entries 1..top
// are live then.
int lent_register(exec_state *es, const matdesc *stack, int32_t depth);
// The same for a call about to enter the frame above the current one, whose
// arguments lie up to top.
int lent_register_call(exec_state *es, const matdesc *stack, int32_t top);
void lent_leave_frame(exec_state *es, matdesc *stack, int32_t top, int32_t depth);
int lent_gosub(exec_state *es, const matdesc *stack, int32_t top);
void lent_gosub_return(exec_state *es, matdesc *stack, int32_t top);
inline int lent_frame_entered(exec_state *es, const matdesc *stack, int32_t depth) {
    return es->sharing != nullptr ? lent_register(es, stack, depth) : 0;
}
// Leaving the frame at `depth` for its caller's.
inline void lent_frame_left(exec_state *es, matdesc *stack, int32_t top, int32_t depth) {
    if (__builtin_expect(es->lent_depth >= depth, 0)) lent_leave_frame(es, stack, top, depth);
}
// A store into a structure that a global holds, at its root: when another
// thread's reader counts a block of it, the global takes a copy of the
// whole structure first. 0 or 30.
int lent_keep_shared_root(exec_state *es, matdesc *root);
// Language threads: the run's first threadbegin opens the record its
// threads share (and counts what the run lends), a thread registers the
// stack it was given (lent_register up to its call depth), lets it all go
// when it ends, and the join that leaves the outermost run alone closes the
// record (a thread's own run keeps it). 0 or 30 where there is a result.
int lent_share_open(exec_state *es, const matdesc *stack);
void lent_thread_release(exec_state *es);
void lent_share_close(exec_state *es, matdesc *stack, int32_t top);
// Frees the run's list of readers.
void lent_free(exec_state *es);

// A whole stack record copied field by field (a plain assignment of the
// struct may become a string move, slower than all else a push does).
inline void record_copy(matdesc *to, const matdesc *from) {
    static_assert(sizeof(matdesc) == 48, "no padding to copy");
    const double scalar = from->scalar;
    const uint32_t flags = from->flags;
    const int32_t aux = from->aux;
    const uint64_t words = from->words;
    double *const data = from->data;
    const int64_t rows = from->rows, cols = from->cols;
    to->scalar = scalar;
    to->flags = flags;
    to->aux = aux;
    to->words = words;
    to->data = data;
    to->rows = rows;
    to->cols = cols;
}

// Calls a handler that returns the new top. One that ends the run with a
// bare -1 has released nothing: the entries it was given are unwound here,
// so that every way out of a run goes through one unwinding (unwinding
// entries already released again finds nothing to free).
inline int32_t call_handler(stack_handler fn, run_ctx &ctx, int32_t top) {
    const int32_t result = fn(ctx, top);
    if (result == -1) unwind_stack(ctx.stack, top);
    return result;
}

// A stop request for this thread (the stop word first: one relaxed load and
// a compare while the list holds nothing new for it).
inline bool stop_for(stop_poll &self) { return stop_poll_asked(self); }

// The source file record at the cursor (the word after its opcode): n name
// bytes, then n and the opcode again; false when it does not lie in the code.
bool source_file_record(run_ctx &ctx);

// Handlers the dispatch loops call directly.
int32_t push_integer(run_ctx &ctx, int32_t top);
int32_t push_local_value(run_ctx &ctx, int32_t top);
// Handlers whose common case the loop's direct paths do in line.
int32_t push_real(run_ctx &ctx, int32_t top);
int32_t push_global_value(run_ctx &ctx, int32_t top);
int32_t intr_vfor(run_ctx &ctx, int32_t top);
int32_t stmt_endfor(run_ctx &ctx, int32_t top);
int32_t stmt_if(run_ctx &ctx, int32_t top);
int32_t stmt_while(run_ctx &ctx, int32_t top);
int32_t stmt_until(run_ctx &ctx, int32_t top);
int32_t call_procedure(run_ctx &ctx, int32_t top);
int32_t return_from_procedure(run_ctx &ctx, int32_t top);
int32_t setup_call_frame(run_ctx &ctx, int32_t top);
int32_t op_assign(run_ctx &ctx, int32_t top);
int32_t stmt_line_record(run_ctx &ctx, int32_t top);
int32_t stmt_file_record(run_ctx &ctx, int32_t top);
