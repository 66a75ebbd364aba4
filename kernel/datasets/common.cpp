// The handle records of the open and create statements, and the operand
// tests the data-set handlers share.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/datasets/datasets_internal.h"
#include "kernel/output/output.h"
#include "kernel/values/values.h"

// Decodes the variable operand that follows open and create in the code stream, and supplies small
// tests on operands, file slots and names. read_handle_records fills a record that handle_variable
// uses to find the variable and push_handle uses to push it as a target with the handle above it.
bool read_handle_records(run_ctx &ctx, handle_records *out) {
    const uint8_t *p = ctx.cursor;
    int32_t opcode;
    if (!code_has(ctx, p, 4))
        return false;
    std::memcpy(&opcode, p, 4);
    out->target = p;
    out->local = (opcode & 0xF) == 7;
    // The variable's operand lies at the next multiple of 8.
    const uint8_t *operand = code_align8(p + 4);
    if (!code_has(ctx, operand, 16))
        return false;
    std::memcpy(&out->operand, operand, 8);
    int32_t push;
    std::memcpy(&push, operand + 8, 4);
    // Another opcode here means an unexpected layout, so the caller gets false.
    if (push != OPC_push_int)
        return false;
    out->after = operand + 16;
    return true;
}

matdesc *handle_variable(run_ctx &ctx, const handle_records &records, int32_t top) {
    if (!records.local)
        return global_record(ctx.ws, records.operand);
    // Added in 64 bits so the sum cannot wrap; the entry must lie within 1 to top.
    const int64_t at = int64_t{ctx.es->current_frame->arg_base} + records.operand;
    if (records.operand < 1 || at < 1 || at > top)
        return nullptr;
    return &ctx.stack[at];
}

bool handle_push_fits(const run_ctx &ctx, int32_t top) { return top + 1 < ctx.ws->maxlocals; }

int32_t push_handle(run_ctx &ctx, int32_t top, const handle_records &records, int32_t handle) {
    // The target push reads its operand from the cursor. Afterwards the cursor skips the push_int
    // record, whose place the handle takes.
    ctx.cursor = records.target + 4;
    top = records.local ? push_target_local(ctx, top) : push_target_global(ctx, top);
    if (top < 0)
        return top;
    ctx.cursor = records.after;
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    ctx.stack[top + 1] = matdesc{};
    make_stack_scalar(&ctx.stack[top + 1], handle);
    return top + 1;
}

int32_t report_and_end(run_ctx &ctx, int32_t top, int32_t number, const char *text) {
    report_run_error(ctx.ws, ctx.es, number, text);
    return raise_runtime_error(ctx.stack, top, 0);
}

bool operand_number(const matdesc &e, double *out) {
    if ((e.flags & MD_TARGET_REF) != 0)
        return false;
    if (md_type(e.flags) == TYPE_SCALAR) {
        *out = e.scalar;
        return true;
    }
    if (md_type(e.flags) != TYPE_MATRIX || e.data == nullptr || e.words == 0)
        return false;
    *out = e.data[0];
    return true;
}

// NaN fails the comparison with its own truncation; infinities fail the range.
bool is_int32(double v) { return v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0; }

bool is_dataset_kind(uint32_t kind) {
    return kind == FILE_KIND_DATASET_V96 || kind == FILE_KIND_DATASET_V92 || kind == FILE_KIND_DATASET_OLD;
}

uint64_t slot_row_bytes(const file_table_entry &slot) {
    const bool pairs = is_dataset_kind(slot.kind) && (slot.access & FILE_ACCESS_COMPLEX) != 0;
    // Complex rows hold pairs: 3 columns of 8 bytes take 48.
    return uint64_t(slot.element_size) * uint64_t(slot.cols) * (pairs ? 2 : 1);
}

bool with_extension(const char *name, const char *ext, char out[FILE_PATH_MAX]) {
    const char *point = std::strrchr(name, '.');
    const size_t stem = point != nullptr ? size_t(point - name) : std::strlen(name);
    const int n = std::snprintf(out, FILE_PATH_MAX, "%.*s%s", int(stem), name, ext);
    // snprintf returns the full length needed, so a name that was cut short is refused.
    return n > 0 && size_t(n) < FILE_PATH_MAX;
}
