// Operand pushes: literals, globals, locals, function arguments, their
// reference forms, and the frame set-up of procedure calls.
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

// Runs the operand opcodes: a push reads its operand from the code at ctx.cursor, checks for room
// above top, fills entry top + 1 and returns the new top. The code_read functions move the cursor
// only after their bounds check succeeds. Value pushes find their record through
// push_operand_record, while push_reference stores the operand number itself in the entry.
// Failures are returned through raise_runtime_error with the old top. push_inline_operand selects
// a push by kind, and setup_call_frame opens a frame without adding an entry.
bool code_read_i32(run_ctx &ctx, int32_t *value) {
    if (!code_has(ctx, ctx.cursor, 4))
        return false;
    std::memcpy(value, ctx.cursor, 4);
    ctx.cursor += 4;
    return true;
}

// The value is read where code_align8 places it, not at the cursor itself. On success the cursor
// passes both padding and value; on failure it stays before the padding.
bool code_read_i64(run_ctx &ctx, int64_t *value) {
    const uint8_t *p = code_align8(ctx.cursor);
    if (!code_has(ctx, p, 8))
        return false;
    std::memcpy(value, p, 8);
    ctx.cursor = p + 8;
    return true;
}

bool code_read_f64(run_ctx &ctx, double *value) {
    const uint8_t *p = code_align8(ctx.cursor);
    if (!code_has(ctx, p, 8))
        return false;
    std::memcpy(value, p, 8);
    ctx.cursor = p + 8;
    return true;
}

// Indexes count from 1 above arg_base, and limit is the last usable entry. With arg_base 10 and
// limit 12, index 2 gives entry 12, while index 3 gives null, as does index 0.
matdesc *local_record(matdesc *stack, int32_t arg_base, int64_t index, int32_t limit) {
    const int64_t at = int64_t{arg_base} + index;
    if (index < 1 || at < 1 || at > limit)
        return nullptr;
    return &stack[at];
}

// Returns an error code without raising it, so the caller must do that. A null word means the
// opcode has a single operand. If reading the word fails, the cursor has already passed the
// operand.
int32_t push_operand_record(run_ctx &ctx, int32_t top, bool global, int64_t *operand, int32_t *word,
                            matdesc **record) {
    if (!code_read_i64(ctx, operand) || (word != nullptr && !code_read_i32(ctx, word)))
        return ERR_CORRUPT;
    // The new entry is top + 1, so with maxlocals 100 a top of 99 still fits and a top of 100 does
    // not.
    if (top >= ctx.ws->maxlocals)
        return ERR_PROC_STACK_OVERFLOW;
    *record = global ? global_record(ctx.ws, *operand)
                     : local_record(ctx.stack, ctx.es->current_frame->arg_base, *operand, top);
    return *record == nullptr ? ERR_CORRUPT : 0;
}

namespace {

// The entry is written before the test, but on failure the error is raised with the old top, so
// the copy is not counted as part of the stack.
inline int32_t push_copy(run_ctx &ctx, int32_t top, const matdesc *from, bool by_cols) {
    record_copy(&ctx.stack[top + 1], from);
    // Scalars are exempt because their dimensions need not be set: push_literal writes only the
    // value and the flags.
    if (md_type(from->flags) != TYPE_SCALAR && (by_cols ? from->cols == 0 : from->rows == 0))
        return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
    return top + 1;
}

int32_t push_variable(run_ctx &ctx, int32_t top, bool global, bool by_cols) {
    int64_t operand;
    matdesc *v;
    if (int32_t e = push_operand_record(ctx, top, global, &operand, nullptr, &v))
        return raise_runtime_error(ctx.stack, top, e);
    return push_copy(ctx, top, v, by_cols);
}

// Reference pushes: kind | state 3 plus the reference bits, rows = operand.
int32_t push_reference(run_ctx &ctx, int32_t top, uint32_t kind, uint32_t bits, bool global,
                       bool limit_checked) {
    int64_t operand;
    if (!code_read_i64(ctx, &operand))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // Target pushes may use the spare entries, never more.
    const int32_t limit = limit_checked ? ctx.ws->maxlocals : ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1;
    // Without the limit check, the highest entry that can be written is maxlocals +
    // STACK_SPARE_ENTRIES - 1.
    if (top >= limit)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    if (global && global_record(ctx.ws, operand) == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    matdesc *to = &ctx.stack[top + 1];
    // Clears whatever the entry held before, so a reference carries no stale data pointer.
    std::memset(to, 0, sizeof *to);
    to->flags = kind | STATE_BITS_NONE | bits;
    // For a reference, rows is an operand number and not a row count; the reference bits must be
    // tested before rows is used as a dimension.
    to->rows = operand;
    return top + 1;
}

// A literal from the code (as Read takes it) becomes a scalar entry.
template <typename T, bool (*Read)(run_ctx &, T *)>
int32_t push_literal(run_ctx &ctx, int32_t top) {
    T v;
    if (!Read(ctx, &v))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    // The other fields keep their earlier contents, so nothing may rely on them in a scalar entry.
    matdesc *to = &ctx.stack[top + 1];
    to->scalar = v;
    to->flags = FLAGS_STACK_SCALAR;
    return top + 1;
}

}  // namespace

// Reals are read at an aligned position and integers directly at the cursor; the reader must match
// how the code was laid out, or the following reads go astray.
int32_t push_real(run_ctx &ctx, int32_t top) { return push_literal<double, code_read_f64>(ctx, top); }
int32_t push_integer(run_ctx &ctx, int32_t top) { return push_literal<int32_t, code_read_i32>(ctx, top); }

// The code holds a word count, a byte count and then the text, whose last byte must be zero. For 9
// bytes only 2 words pass: 1 word is too small and 3 exceed 9 / 8 + 1. A word count of 0 is
// treated as 1.
int32_t push_string_constant(run_ctx &ctx, int32_t top) {
    int64_t words, n;
    if (!code_read_i64(ctx, &words) || !code_read_i64(ctx, &n))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // The byte count must fit the block and the block no more than the
    // text needs: neither may come from the file unchecked.
    if (n < 0 || words < 0 || words > n / 8 + 1 || n > (words < 1 ? 1 : words) * 8 ||
        !code_has(ctx, ctx.cursor, static_cast<uint64_t>(n)) || (n > 0 && ctx.cursor[n - 1] != 0))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    const uint8_t *text = ctx.cursor;
    // Rounds the address up to a multiple of 4, because code_read_i32 does no aligning of its own.
    // An end address of 1005 becomes 1008, and 1008 stays.
    ctx.cursor = reinterpret_cast<const uint8_t *>((reinterpret_cast<uintptr_t>(text + n) + 3) & ~uintptr_t{3});
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    // At least one word is allocated, which also keeps w - 1 below from wrapping around.
    const uint64_t w = words < 1 ? 1 : static_cast<uint64_t>(words);
    auto *block = static_cast<double *>(plat_malloc(w * 8));
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // Must come before the copy, or it would wipe the end of the text. With 9 bytes in 2 words,
    // the copy fills one byte of the last word and the other 7 stay zero.
    block[w - 1] = 0.0;
    std::memcpy(block, text, static_cast<size_t>(n));
    matdesc *to = &ctx.stack[top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = TYPE_STRING | STATE_BITS_TEMP;
    to->words = w;
    to->data = block;
    to->rows = 1;
    // The length includes the terminating zero.
    to->cols = n;
    return top + 1;
}

int32_t push_global_value(run_ctx &ctx, int32_t top) { return push_variable(ctx, top, true, false); }
// Strings are tested for emptiness by cols, which holds their length; a string constant has rows 1
// whatever its length.
int32_t push_global_string(run_ctx &ctx, int32_t top) { return push_variable(ctx, top, true, true); }
int32_t push_local_value(run_ctx &ctx, int32_t top) { return push_variable(ctx, top, false, false); }
int32_t push_local_string(run_ctx &ctx, int32_t top) { return push_variable(ctx, top, false, true); }

int32_t push_fn_argument(run_ctx &ctx, int32_t top) {
    int64_t index;
    if (!code_read_i64(ctx, &index))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    exec_state *es = ctx.es;
    // The first frame has no frame below it, so current_frame - 1 would point before the array.
    if (es->current_frame == es->frames)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // The index counts from the arguments of the frame below the current one, not from the current
    // frame's own.
    const matdesc *a = local_record(ctx.stack, (es->current_frame - 1)->arg_base, index, top);
    if (a == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    return push_copy(ctx, top, a, false);
}

// The number passed is the operand kind without its reference bits: kind 6 with the indexed bit
// corresponds to opcode 262.
int32_t push_indexed_global(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 6, MD_INDEXED_REF, true, true);
}
int32_t push_indexed_local(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 7, MD_INDEXED_REF, false, true);
}
// The operand is an argument index, not a symbol, so it is not looked up among the globals.
int32_t push_indexed_fn_argument(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 14, MD_INDEXED_REF, false, true);
}
int32_t push_indexed_global_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 38, MD_INDEXED_REF, true, true);
}
int32_t push_indexed_local_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 39, MD_INDEXED_REF, false, true);
}
// Target pushes pass false as the last argument and may therefore use the spare entries above
// maxlocals.
int32_t push_target_global(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 6, MD_TARGET_REF, true, false);
}
int32_t push_target_local(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 7, MD_TARGET_REF, false, false);
}
// A procedure is a global symbol, so its operand is checked like that of a global variable.
int32_t push_target_proc(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 8, MD_TARGET_REF, true, false);
}
int32_t push_target_global_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 38, MD_TARGET_REF, true, false);
}
int32_t push_target_local_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 39, MD_TARGET_REF, false, false);
}
int32_t push_target_indexed_global(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 6, MD_INDEXED_REF | MD_TARGET_REF, true, false);
}
int32_t push_target_indexed_local(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 7, MD_INDEXED_REF | MD_TARGET_REF, false, false);
}
int32_t push_target_indexed_global_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 38, MD_INDEXED_REF | MD_TARGET_REF, true, false);
}
int32_t push_target_indexed_local_sparse(run_ctx &ctx, int32_t top) {
    return push_reference(ctx, top, 39, MD_INDEXED_REF | MD_TARGET_REF, false, false);
}

// Returns top unchanged on success, since only a frame is added. Every check precedes the change
// to frame_count, so a failure leaves the frames as they were.
int32_t setup_call_frame(run_ctx &ctx, int32_t top) {
    int64_t item;
    if (!code_read_i64(ctx, &item))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    exec_state *es = ctx.es;
    // Frames still waiting for their call take records too: keep the count
    // within the array.
    if (es->call_depth >= MAX_CALL_DEPTH || es->frame_count + 1 >= FRAME_SLOTS)
        return raise_runtime_error(ctx.stack, top, ERR_CALLS_TOO_DEEP);
    if (global_record(ctx.ws, item) == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // frame_count is the index of the last frame in use, so it is raised before the slot is
    // filled.
    call_frame &f = es->frames[++es->frame_count];
    // current_frame is not moved here, so locals pushed afterwards still resolve against the frame
    // that is running.
    f = call_frame{top, top, 0, 0, item, 0};
    return top;
}

int32_t push_inline_operand(run_ctx &ctx, int32_t top, int32_t kind) {
    // Tested before anything is read, so on overflow the cursor still stands at the operand.
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    if (kind >= 0 && (kind & (OPERAND_INDEXED | OPERAND_TARGET))) {
        uint32_t bits = 0;
        if (kind & OPERAND_INDEXED)
            bits |= MD_INDEXED_REF;
        if (kind & OPERAND_TARGET)
            bits |= MD_TARGET_REF;
        // Unlike the push_target functions, this keeps target references within maxlocals as well.
        return push_reference(ctx, top, static_cast<uint32_t>(kind) & MD_TYPE_MASK, bits, false, true);
    }
    switch (kind) {
    case 2:
    case 7:
    case 10:
        return push_variable(ctx, top, false, false);
    case 6:
    case 13:
    case 15:
        return push_variable(ctx, top, true, false);
    case 3:
        return push_real(ctx, top);
    case 4:
        return push_integer(ctx, top);
    case 12:
        return push_string_constant(ctx, top);
    case 8:
    case 9: {
        // Remembered because the operand is read twice, here for the type check and again by
        // setup_call_frame.
        const uint8_t *at = ctx.cursor;
        int64_t item;
        if (!code_read_i64(ctx, &item))
            return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
        const matdesc *g = global_record(ctx.ws, item);
        if (g == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
        // The operand is a scaled position: dividing by SYMBOL_ITEM_SIZE gives the index into
        // items. This relies on global_record having accepted the operand first.
        if (!md_is_proc_kind(static_cast<uint32_t>(ctx.ws->items[item / SYMBOL_ITEM_SIZE].kind)))
            return raise_runtime_error(ctx.stack, top, ERR_CALLED_WRONG_TYPE);
        // Without this step back, setup_call_frame would take the words after the operand as the
        // item.
        ctx.cursor = at;
        return setup_call_frame(ctx, top);
    }
    // The kind is printed before the internal error is reported, so the message shows which number
    // was not recognized.
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "OPC error = %i\n", kind);
        output_text(text);
        internal_executer_error(ctx.ws, INTERNAL_UNKNOWN_OPERAND_KIND);
        return raise_runtime_error(ctx.stack, top, 0);
    }
    }
}
