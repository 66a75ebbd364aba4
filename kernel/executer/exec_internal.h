// Shared internals of the executer's own files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kernel/executer/exec.h"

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

// A whole stack record copied in three 16-byte moves (a plain assignment
// of the struct may become a string move, slower than all else a push does).
typedef uint64_t record_piece __attribute__((vector_size(16), aligned(8), may_alias));
inline void record_copy(matdesc *to, const matdesc *from) {
    static_assert(sizeof(matdesc) == 48);
    const auto *f = reinterpret_cast<const record_piece *>(from);
    auto *d = reinterpret_cast<record_piece *>(to);
    const record_piece a = f[0], b = f[1], c = f[2];
    d[0] = a;
    d[1] = b;
    d[2] = c;
}

// Handlers the dispatch loops call directly.
int32_t push_integer(run_ctx &ctx, int32_t top);
int32_t push_local_value(run_ctx &ctx, int32_t top);
// Handlers whose common case the loop's direct paths do in line.
int32_t push_real(run_ctx &ctx, int32_t top);
int32_t push_global_value(run_ctx &ctx, int32_t top);
int32_t intr_vfor(run_ctx &ctx, int32_t top);
int32_t stmt_endfor(run_ctx &ctx, int32_t top);
int32_t stmt_if(run_ctx &ctx, int32_t top);
int32_t setup_call_frame(run_ctx &ctx, int32_t top);
int32_t op_assign(run_ctx &ctx, int32_t top);
int32_t stmt_line_record(run_ctx &ctx, int32_t top);
int32_t stmt_file_record(run_ctx &ctx, int32_t top);
