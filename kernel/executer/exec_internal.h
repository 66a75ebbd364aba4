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

// Handlers the dispatch loops call directly.
int32_t push_integer(run_ctx &ctx, int32_t top);
int32_t push_local_value(run_ctx &ctx, int32_t top);
int32_t op_assign(run_ctx &ctx, int32_t top);
int32_t stmt_line_record(run_ctx &ctx, int32_t top);
int32_t stmt_file_record(run_ctx &ctx, int32_t top);
