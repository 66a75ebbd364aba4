// Procedure calls and returns: the call and return opcodes, calls through a
// procedure pointer, the call statement, the call trace, and the kind labels
// and procedure names their messages use.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/frames.h"
#include "kernel/values/values.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

using namespace frames;

namespace {

// After a block is freed, entries in [from, to] that still point at it
// forget it, so that two records sharing a block never free it twice.
void forget_block(matdesc *stack, int32_t from, int32_t to, const void *block) {
    // An empty range does nothing. Callers that walk downwards rely on this: at the lowest entry
    // they pass i - 1, which is then below from.
    for (int32_t i = from; i <= to; ++i)
        if (!holds_no_block(stack[i]) && stack[i].data == block) stack[i].data = nullptr;
}

// Issues the message with the file and line the run state currently holds and passes along the
// run's error counter. It does not end the run; that takes a separate raise_runtime_error.
int32_t report_here(run_ctx &ctx, int32_t number, const char *operand) {
    exec_state *es = ctx.es;
    return report_runtime_error(es, nullptr, number, operand, es->file, es->line, es->src_file, es->src_line,
                                &es->error_count);
}

// Reports and ends the run: the caller's handler returns this.
int32_t report_and_end(run_ctx &ctx, int32_t top, int32_t number, const char *operand) {
    // The message with its operand goes out first, so the raise that follows carries 0 instead of
    // an error number.
    report_here(ctx, number, operand);
    return raise_runtime_error(ctx.stack, top, 0);
}

const char *struct_def_name(const workspace_state *ws, int32_t index) {
    // A struct index with no definition yields an empty string, so the mismatch message can still
    // be formatted.
    if (index < 0 || index >= ws->struct_def_count || ws->struct_defs == nullptr) return "";
    return ws->struct_defs[index].name;
}

}  // namespace

void kind_label(char *buffer, int32_t kind) {
    const char *label = nullptr;
    switch (kind) {
    case 1: label = "(untyped)"; break;
    case 5: label = "KEYWORD  "; break;
    case 6: label = "MATRIX   "; break;
    case 8: label = "PROC     "; break;
    case 9: label = "FN       "; break;
    case 13: label = "STRING   "; break;
    default: break;
    }
    if (label != nullptr)
        std::strcpy(buffer, label);
    else
        std::snprintf(buffer, 24, "??? (%d)", kind);
}

void get_proc_name_of_item(const workspace_state *ws, int64_t item, char *name) {
    // Clearing all SYMBOL_NAME_MAX + 1 bytes makes the result empty when no symbol matches, and
    // supplies the terminator that the shorter memcpy below does not guarantee.
    std::memset(name, 0, SYMBOL_NAME_MAX + 1);
    if (ws == nullptr || ws->names == nullptr) return;
    // A linear search by item offset, so the cost grows with the symbol count. The callers use it
    // for traces and messages only.
    for (int32_t i = 0; i < ws->symbol_count; ++i) {
        if (ws->names[i].item_offset == item) {
            std::memcpy(name, ws->names[i].name, SYMBOL_NAME_MAX);
            return;
        }
    }
}

void trace_call(workspace_state *ws, exec_state *es, int entering) {
    char name[SYMBOL_NAME_MAX + 1];
    // The name comes from the current frame, so this must run while the called procedure is
    // current: after enter_frame on a call, before resume_caller on a return.
    get_proc_name_of_item(ws, es->current_frame->proc_item, name);
    int32_t indent;
    if (entering) {
        // Entry prints at the old depth and then increments, while return decrements and then
        // prints, so both lines of a call share a column. At depth 2, entry prints two tabs and
        // leaves 3; the return goes back to 2 and prints two tabs.
        indent = es->call_trace_indent++;
    } else {
        indent = --es->call_trace_indent;
    }
    // Only the local copy is clamped, to what the text buffer can take. The counter itself keeps
    // its true value, so entries and returns still pair up beyond 4096 levels.
    if (indent < 0) indent = 0;
    if (indent > 4096) indent = 4096;
    char text[4096 + SYMBOL_NAME_MAX + 8];
    std::memset(text, '\t', static_cast<size_t>(indent));
    // The memset leaves no terminator; this write appends the name after the tabs and ends the
    // string, which strlen below depends on.
    std::snprintf(text + indent, sizeof text - static_cast<size_t>(indent), entering ? "(+%.32s)\n" : "(-%.32s)\n",
                  name);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    // The destination bits are independent, so one trace line can go to several places. The output
    // file also needs an open handle.
    const int32_t flags = es->trace_flags;
    if (flags & 0x40) error_log(ws, "%s", text);
    if (flags & 0x10) printer_write(ws, es, text, 1, length);
    if ((flags & 0x20) && es->outfile.handle != 0) output_file_write(ws, es, es->outfile.handle, text, 0, length);
    if (flags & 0x8) output_text(text);
}

// Enters the frame prepared at frames[frame_count], whose arguments lie on the stack from arg_base
// + 1 to top. Success gives the new top once the body is set up; failure gives the result of
// raise_runtime_error.
int32_t call_procedure(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    workspace_state *ws = ctx.ws;
    matdesc *stack = ctx.stack;
    call_frame *next = es->frames + es->frame_count;
    // The frame must have been set up and not yet entered.
    if (es->frame_count < 1 || next <= es->current_frame || next->arg_base > top)
        return raise_runtime_error(stack, top, ERR_CORRUPT);
    if (es->call_depth >= MAX_CALL_DEPTH) return raise_runtime_error(stack, top, ERR_CALLS_TOO_DEEP);
    symbol_item *item = global_item(ws, next->proc_item);
    if (item == nullptr) return raise_runtime_error(stack, top, ERR_INVALID_POINTER);
    if (!md_is_proc_kind(static_cast<uint32_t>(item->kind)))
        return raise_runtime_error(stack, top, ERR_CALLED_WRONG_TYPE);

    // Checks above this line fail with the caller still current; those below fail with the callee
    // already entered. The trace needs the new frame, so it follows.
    const int32_t depth = enter_frame(es, next);
    if (es->trace_flags & 1) trace_call(ws, es, 1);

    const matdesc &proc = item->value;
    if (proc.data == nullptr) {
        report_here(ctx, ERR_PROC_NO_DEFINITION, nullptr);
        // In this autoload mode one missing body brings up the list of all undefined procedures,
        // not just the one called.
        if (ws->autoload_mode == 1) list_undefined_procedures(ws);
        return raise_runtime_error(stack, top, 0);
    }
    const int32_t nparams = static_cast<int32_t>(md_nparams(proc.flags));
    // With arg_base 10 and top 12, two arguments were pushed, in slots 11 and 12, and the
    // procedure must declare exactly two.
    if (top - next->arg_base != nparams) return raise_runtime_error(stack, top, ERR_WRONG_PARAMETER_COUNT);

    // Taken before start_body receives ctx, while the cursor still stands in the caller's code. It
    // is an offset, not an address, so it is relative to the start of that code.
    next->return_offset = ctx.cursor - ctx.code_start;
    es->proc_block = reinterpret_cast<int32_t *>(proc.data);
    char name[SYMBOL_NAME_MAX + 1];
    proc_block_head head;
    if (!block_head(proc, &head) || head.marker != PROC_BLOCK_MARKER) {
        get_proc_name_of_item(ws, next->proc_item, name);
        return report_and_end(ctx, top, ERR_RECOMPILE, name);
    }
    // The offsets in the head are checked against the block's size in bytes, eight per word,
    // before vars_offset is used to form a pointer.
    if (!head_fits(head, proc.words * 8, nparams)) return raise_runtime_error(stack, top, ERR_CORRUPT);
    const uint8_t *block = reinterpret_cast<const uint8_t *>(proc.data);
    const uint8_t *vars = block + head.vars_offset;

    for (int32_t i = 1; i <= nparams; ++i) {
        matdesc &arg = stack[next->arg_base + i];
        // Done for untyped parameters too, hence ahead of the skip below. The depth is the one
        // return_from_procedure later uses to tell which records the frame owns.
        adopt_argument(arg, depth);
        int32_t declared, typed, definition;
        // Arguments count from 1 on the stack but their descriptors count from 0.
        read_var_desc(vars, i - 1, &declared, &typed, &definition);
        if (typed == 0) continue;
        const int32_t found = static_cast<int32_t>(md_type(arg.flags));
        // The match is exact and nothing is converted. Declared kind 6 with a second argument of
        // kind 13 reports found STRING, expected MATRIX, for argument 2.
        if (found != declared) {
            char have[24], want[24], text[96];
            kind_label(have, found);
            kind_label(want, declared);
            std::snprintf(text, sizeof text, "Argument %d, found %s, expected %s", i, have, want);
            return report_and_end(ctx, top, ERR_TYPE_OR_MISSING_ARGS, text);
        }
        if (declared == TYPE_STRUCT) {
            int32_t got;
            // A struct record keeps its definition index in the first four bytes of the scalar
            // field, so the bytes are copied out rather than read as a double. Structs match by
            // this index, not by name.
            std::memcpy(&got, &arg.scalar, 4);
            if (got != definition) {
                char text[128];
                std::snprintf(text, sizeof text, "Expecting struct %s, got struct %s", struct_def_name(ws, definition),
                              struct_def_name(ws, got));
                return report_and_end(ctx, top, ERR_STRUCT_ARG_MISMATCH, text);
            }
        }
    }
    // This is only a warning; the call goes on.
    if (older_than_8(head)) {
        get_proc_name_of_item(ws, next->proc_item, name);
        error_log(ws, "Warning: %s was compiled under version %d.%d.%d\n", name, head.major, head.minor, head.patch);
    }

    // The sum is made in 64 bits so that a large local count cannot wrap. Reaching the limit is
    // already refused: with maxlocals 100 and top 95, four locals pass and five do not.
    if (int64_t{top} + head.nlocals >= ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_TOO_MANY_ACTIVE_LOCALS);
    top = start_body(ctx, next, block, head, nparams, depth, top);
    if (lent_frame_entered(es, stack, depth) != 0) return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    return top;
}

// Arguments and locals lie in base + 1 to bottom, returned values in bottom + 1 to top. The
// frame's blocks are released or handed over and the values slide down to base + 1, where the
// arguments began.
int32_t return_from_procedure(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    workspace_state *ws = ctx.ws;
    matdesc *stack = ctx.stack;
    const int32_t depth = es->call_depth;
    if (depth < 1) return raise_runtime_error(stack, top, ERR_CORRUPT);
    call_frame *frame = es->current_frame;
    call_frame *caller = es->caller_frames[depth];

    restore_caller_loops(es, depth);
    if (es->trace_flags & 1) trace_call(ws, es, 0);

    const symbol_item *item = global_item(ws, frame->proc_item);
    if (item == nullptr || caller == nullptr) return raise_runtime_error(stack, top, ERR_CORRUPT);
    const int32_t n = static_cast<int32_t>(md_nreturns(item->value.flags));
    const int32_t bottom = frame->stack_bottom;
    const int32_t base = frame->arg_base;
    // The declared return count must equal what stands above the locals; the moves below rely on
    // it.
    if (top - bottom != n) return raise_runtime_error(stack, top, ERR_WRONG_RETURN_COUNT);

    if (n == 0) {
        // With no return values top equals bottom, so this covers just arguments and locals.
        // Temporaries and blocks owned by this frame are freed; other records are left to their
        // owners.
        for (int32_t i = top; i > base; --i) {
            matdesc &e = stack[i];
            if (holds_no_block(e) || e.data == nullptr) continue;
            if (md_state(e.flags) != STATE_TEMP && !owned_by_frame(e, depth)) continue;
            const void *block = e.data;
            value_block_free(&e);
            forget_block(stack, base + 1, i - 1, block);
        }
        // The stack drops to the caller's own bottom, not merely to base.
        top = caller->stack_bottom;
    } else if (bottom == base) {
        // No arguments and no locals: the values stand where they belong.
        for (int32_t i = base + 1; i <= top; ++i) {
            matdesc &e = stack[i];
            const uint32_t state = md_state(e.flags);
            if (!holds_no_block(e) && (state == STATE_BORROWED || state == STATE_FRAME) && copy_own_block(e) != 0)
                return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        }
    } else {
        // Variables whose block a returned value shares hand it over;
        // the others' plain blocks are freed.
        for (int32_t v = base + 1; v <= bottom; ++v) {
            matdesc &var = stack[v];
            if (!owned_by_frame(var, depth) || var.data == nullptr) continue;
            matdesc *taker = nullptr;
            // The search stops at the first match. A second returned value sharing the block keeps
            // its state, and if that is borrowed or frame the copy loop below gives it its own
            // block.
            for (int32_t r = bottom + 1; r <= top; ++r)
                if (!holds_no_block(stack[r]) && stack[r].data == var.data) {
                    taker = &stack[r];
                    break;
                }
            const uint32_t t = md_type(var.flags);
            if (taker != nullptr) {
                make_temporary(*taker);
                // The variable stops counting as frame-owned, so the last freeing loop passes over
                // the block it has just handed on.
                if (t == TYPE_STRUCT || t == TYPE_SPARSE) make_temporary(var);
            } else if (t < TYPE_STRUCT) {
                const void *block = var.data;
                plat_free(var.data);
                // Other variables sharing the block now hold null, so this loop skips them instead
                // of freeing it again.
                forget_block(stack, base + 1, bottom, block);
            }
        }
        // Returned values that are someone else's get their own copies.
        for (int32_t r = bottom + 1; r <= top; ++r) {
            matdesc &e = stack[r];
            const uint32_t state = md_state(e.flags);
            if (!holds_no_block(e) && (state == STATE_BORROWED || state == STATE_FRAME) && copy_own_block(e) != 0)
                return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        }
        // Struct and sparse blocks are freed only after the copies above, which may still read
        // from them.
        for (int32_t v = base + 1; v <= bottom; ++v) {
            matdesc &var = stack[v];
            const uint32_t t = md_type(var.flags);
            if ((t == TYPE_STRUCT || t == TYPE_SPARSE) && owned_by_frame(var, depth) && var.data != nullptr) {
                const void *block = var.data;
                value_block_free(&var);
                // Entries below v have already been passed, so only later ones need to forget the
                // block.
                forget_block(stack, v + 1, bottom, block);
            }
        }
        if (n == 1)
            record_copy(&stack[base + 1], &stack[top]);
        else
            std::memmove(&stack[base + 1], &stack[bottom + 1], sizeof(matdesc) * size_t(n));
        top = base + n;
    }

    const uint8_t *start;
    int64_t length;
    if (!frame_code(ctx, caller, &start, &length)) return raise_runtime_error(stack, top, ERR_CORRUPT);
    const symbol_item *caller_item = global_item(ws, caller->proc_item);
    resume_caller(ctx, frame, caller, start, length, depth, caller_item != nullptr ? caller_item->value.data : nullptr,
                  top);
    return top;
}

// Only prepares a frame for the procedure whose item offset a local variable holds. The arguments
// are pushed afterwards, and call_procedure enters the frame.
int32_t op_call_proc_ptr(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    matdesc *stack = ctx.stack;
    int32_t k;
    if (!code_read_i32(ctx, &k)) return raise_runtime_error(stack, top, ERR_CORRUPT);
    const matdesc *v = local_record(stack, es->current_frame->arg_base, k, top);
    if (v == nullptr) return raise_runtime_error(stack, top, ERR_CORRUPT);
    double pointer;
    if (md_type(v->flags) == TYPE_SCALAR) {
        // A scalar sits in the record itself; otherwise the first element of the data is used, and
        // empty values and references are refused.
        pointer = v->scalar;
    } else {
        if (v->rows == 0 || v->data == nullptr || (v->flags & (MD_TARGET_REF | MD_INDEXED_REF)))
            return raise_runtime_error(stack, top, ERR_INVALID_LOCAL_POINTER);
        pointer = v->data[0];
    }
    // Truncation of anything outside the item area's range cannot name an item.
    if (!(std::fabs(pointer) < 9.0e15)) return raise_runtime_error(stack, top, ERR_INVALID_POINTER);
    const int64_t offset = static_cast<int64_t>(pointer);
    if (offset % SYMBOL_ITEM_SIZE != 0) return raise_runtime_error(stack, top, ERR_INVALID_POINTER);
    // The slot test uses frame_count + 1 because the increment below writes to that index.
    if (es->call_depth >= MAX_CALL_DEPTH || es->frame_count + 1 >= FRAME_SLOTS)
        return raise_runtime_error(stack, top, ERR_CALLS_TOO_DEEP);
    // A multiple of 56 outside the items in use is refused here rather than
    // read; a symbol that is no procedure is refused by the call.
    if (global_item(ctx.ws, offset) == nullptr) return raise_runtime_error(stack, top, ERR_INVALID_POINTER);
    // The current top becomes the frame's base, so arguments pushed next land just above it and
    // can be counted from there.
    es->frames[++es->frame_count] = call_frame{top, top, 0, 0, offset, 0};
    return top;
}

// Discards whatever a call used as a statement left above the locals. Only temporaries are freed,
// since other records' blocks belong elsewhere; with nothing left over, top is unchanged.
int32_t stmt_call(run_ctx &ctx, int32_t top) {
    const int32_t bottom = ctx.es->current_frame->stack_bottom;
    if (top <= bottom) return top;
    for (int32_t i = top; i > bottom; --i) {
        matdesc &e = ctx.stack[i];
        if (holds_no_block(e) || md_state(e.flags) != STATE_TEMP || e.data == nullptr) continue;
        const uint32_t t = md_type(e.flags);
        if (t <= 18 || t == TYPE_STRUCT || t == TYPE_SPARSE) {
            const void *block = e.data;
            value_block_free(&e);
            // The walk goes downwards, so only the entries below can still reach this block.
            forget_block(ctx.stack, bottom + 1, i - 1, block);
        }
    }
    return bottom;
}

void list_undefined_procedures(workspace_state *ws) {
    for_each_global(ws, [&](const char *name, matdesc &v) {
        // A procedure symbol with null data has been named but has no body, the same condition
        // that stops call_procedure.
        if (md_is_proc_kind(md_type(v.flags)) && v.data == nullptr) {
            char text[SYMBOL_NAME_MAX + 40];
            std::snprintf(text, sizeof text, "Procedure has no definition: %s\n", name);
            output_text(text);
        }
        return false;
    });
}
