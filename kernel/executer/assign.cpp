// Assignment of whole values into variables, and the assignment opcodes
// `=`, `pop` and the multiple assignment.
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/index_internal.h"
#include "kernel/values/values.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// Target kinds that may receive a dense value or a scalar through the symbol table. Kind 17 is not
// listed because it accepts only arrays among the dense values, and assign_value tests for that
// itself.
bool is_dense_global_kind(uint32_t k) { return k == 6 || k == 13 || k == 15; }
// Target kinds that find_local resolves against the frame's arg_base, for dense values and scalars
// alike.
bool is_local_kind(uint32_t k) { return k == 2 || k == 7 || k == 10; }
// Types whose block dense_store may overwrite in place or hand straight to plat_free. A variable
// of another type has its block released through value_block_free first.
bool is_plain_dense(uint32_t t) { return t == TYPE_MATRIX || t == TYPE_STRING || t == TYPE_STRING_ARRAY || t == TYPE_ARRAY; }

// A block of `words` words holding a copy of the value's data, reusing `old`
// (which the variable owns) when it has the same size.
double *copy_into(double *old, uint64_t old_words, bool own_old, const matdesc *value) {
    // A null return leaves `old` untouched and still owned by the variable, so the caller can
    // raise its error without having damaged anything.
    const uint64_t words = value->words;
    // Guards the multiplication by 8 below, which would otherwise wrap and allocate too little.
    if (words > SIZE_MAX / 8)
        return nullptr;
    double *block = old;
    // Reuse needs exactly the same word count: a real 2x3 value (6 words) goes into an owned block
    // of 6 words, while a 4 word value gets a new block.
    if (!(own_old && old != nullptr && old_words == words)) {
        // A value of zero words still asks for 8 bytes, so a null pointer here can only mean that
        // memory ran out.
        block = static_cast<double *>(plat_malloc(words ? words * 8 : 8));
        if (block == nullptr)
            return nullptr;
    }
    if (value->data != nullptr)
        copy_words(block, value->data, words);
    // The old block goes last, after the copy, so a value that still points into it is read while
    // it exists.
    if (block != old && own_old && old != nullptr)
        plat_free(old);
    return block;
}

// Merges two flag words: type, complex and empty bits come from the value, the state is replaced
// by `state_bits`, and the remaining bits stay as the variable had them. For an array value the
// 0x380 bits also stay the variable's.
uint32_t dense_flags(uint32_t old, uint32_t value_flags, uint32_t state_bits) {
    const bool array = md_type(value_flags) == TYPE_ARRAY;
    const uint32_t from_value = MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY | (array ? 0u : 0x380u);
    return (old & ~from_value & ~MD_STATE_MASK) | (value_flags & from_value) | state_bits;
}

// Whether a variable's current block is the variable's to free or reuse: a
// global's always, a local's when its own frame owns it.
bool owns_its_block(const matdesc *var, bool global, int32_t depth) {
    if (var->data == nullptr)
        return false;
    // For a global the type alone decides, since a scalar has no block. For a local the depth
    // recorded in its flags has to be compared with the running one, because the block may belong
    // to another frame.
    return global ? md_type(var->flags) != TYPE_SCALAR : md_owns_block(var->flags, static_cast<uint32_t>(depth));
}

// Stores a dense value into a variable, moving a temporary's block and copying others. A null
// `item` means the variable is a local; it selects both the ownership rule and the state written
// at the end. Success returns top - 2, dropping target and value together.
int32_t dense_store(exec_state *es, matdesc *stack, int32_t top, matdesc *var, symbol_item *item,
                    const matdesc *value, int32_t depth) {
    const bool temp = md_state(value->flags) == STATE_TEMP;
    const uint32_t vtype = md_type(value->flags);
    // Ownership must be settled before anything is overwritten, because copy_into may reuse the
    // block and the branches below may free it. Values lent from it are preserved first for the
    // same reason.
    bool own = owns_its_block(var, item != nullptr, depth);
    if (own && keep_lent_values(es, stack, top, var, true, value, keep_use::frees) != 0)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    // (A global whose block another thread still reads has let go of it.)
    own = own && var->data != nullptr;
    if (own && !is_plain_dense(md_type(var->flags))) {
        // A block of another kind is freed by its own rules, never reused.
        value_block_free(var);
        // Clearing `own` makes copy_into allocate afresh and keeps the released block from being
        // freed a second time.
        own = false;
    }
    double *block;
    if (temp) {
        // If the variable already holds the temporary's block, freeing it would destroy the data
        // that is about to be stored.
        if (own && var->data != value->data)
            plat_free(var->data);
        // The temporary's block changes owner without a copy. Its stack entry keeps the pointer,
        // but it lies above the returned top.
        block = value->data;
    } else {
        block = copy_into(var->data, var->words, own, value);
        if (block == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    var->data = block;
    var->words = value->words;
    var->rows = value->rows;
    // For an array the cols field is left as it was, just as dense_flags leaves the 0x380 bits
    // alone.
    if (vtype != TYPE_ARRAY)
        var->cols = value->cols;
    if (item != nullptr) {
        var->flags = dense_flags(var->flags, value->flags, STATE_BITS_BORROWED);
        // The symbol item repeats the variable's type, so it has to change together with the
        // record.
        item->kind = static_cast<int16_t>(vtype);
    } else {
        // A local is stamped with the current depth, which is what owns_its_block checks on the
        // next store.
        var->flags = md_with_depth(dense_flags(var->flags, value->flags, STATE_BITS_FRAME),
                                   static_cast<uint32_t>(depth));
    }
    return top - 2;
}

}  // namespace

// Stores a whole value into the variable a target entry names. The type of the value picks the
// case, and within it the target's kind decides whether the store is allowed and where the
// variable is found. Target and value are passed separately because `=` and `pop` stack them in
// opposite orders; both count as the top two entries.
int32_t assign_value(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                     const call_frame *frame, matdesc *target, matdesc *value, int32_t top) {
    if (top < frame->stack_bottom + 2)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (!(target->flags & MD_TARGET_REF))
        return raise_runtime_error(stack, top, ERR_TOO_MANY_ARGUMENTS);
    const uint32_t kind = md_type(target->flags);
    const uint32_t vtype = md_type(value->flags);
    // The value must be a real value by now; an entry that still only names a variable cannot be
    // stored.
    if (value->flags & (MD_TARGET_REF | MD_INDEXED_REF))
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    // Members, structures and stores through structure pointers walk a path.
    if (kind >= 19 && kind <= 37 && kind != 23 && kind != 24 && !md_is_proc_kind(vtype))
        return struct_assign(ws, es, depth, stack, frame, target, value, top);

    // Finds the variable a target names: a global (with its item) or a local.
    symbol_item *item = nullptr;
    matdesc *var = nullptr;
    auto find_global = [&]() -> bool {
        var = global_record(ws, target->rows);
        if (var == nullptr)
            return false;
        // target->rows is an offset in units of the item size: an offset of three times
        // SYMBOL_ITEM_SIZE selects items[3]. The division follows global_record so that a rejected
        // offset is never used as an index.
        item = &ws->items[target->rows / SYMBOL_ITEM_SIZE];
        return true;
    };
    // A local lies below both operands.
    auto find_local = [&]() -> bool {
        var = local_record(stack, frame->arg_base, target->rows, top - 2);
        return var != nullptr;
    };

    switch (vtype) {
    case TYPE_KEYWORD:
    case TYPE_PROC:
    case TYPE_FN: {
        if (!(kind == 5 || kind == 6 || kind == 8 || kind == 9 || kind == 13 || kind == 15 || kind == 17))
            return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
        if (!find_global())
            return raise_runtime_error(stack, top, ERR_CORRUPT);
        const uint32_t t = md_type(var->flags);
        // A procedure may replace another procedure or fill a record without a block, but it may
        // not overwrite a scalar or a variable that holds data.
        if (t == TYPE_SCALAR || (var->data != nullptr && !md_is_proc_kind(t)))
            return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
        // A procedure value carries no storage state, so its block may be
        // another symbol's: the variable gets a block of its own.
        double *block = nullptr;
        if (value->data != nullptr && value->data != var->data) {
            if (value->words > SIZE_MAX / 8)
                return raise_runtime_error(stack, top, ERR_NO_MEMORY);
            block = static_cast<double *>(plat_malloc(value->words ? value->words * 8 : 8));
            if (block == nullptr)
                return raise_runtime_error(stack, top, ERR_NO_MEMORY);
            copy_words(block, value->data, value->words);
            // The old block is released only once the new one is filled, so a failed allocation
            // leaves the previous procedure in place.
            plat_free(var->data);
        } else {
            block = var->data;
        }
        // The record is copied whole, then the two fields that must not come from the value are
        // put back: the variable's own scalar field and the block chosen above.
        const double scalar = var->scalar;
        *var = *value;
        var->scalar = scalar;
        var->data = block;
        item->kind = static_cast<int16_t>(vtype);
        return top - 2;
    }
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
        if (is_local_kind(kind)) {
            if (!find_local())
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            return dense_store(es, stack, top, var, nullptr, value, depth);
        }
        if (is_dense_global_kind(kind) || (vtype == TYPE_ARRAY && kind == 17)) {
            if (!find_global())
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            return dense_store(es, stack, top, var, item, value, depth);
        }
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    case TYPE_SCALAR:
        if (is_local_kind(kind)) {
            if (!find_local())
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            // Setting data to null below would lose an owned block, so it is released here. A
            // block owned by another frame is merely forgotten.
            if (owns_its_block(var, false, depth)) {
                if (keep_lent_values(es, stack, top, var, true, value, keep_use::frees) != 0)
                    return raise_runtime_error(stack, top, ERR_NO_MEMORY);
                value_block_free(var);
            }
            var->flags = FLAGS_STACK_SCALAR;
            var->scalar = value->scalar;
            var->data = nullptr;
            return top - 2;
        }
        if (is_dense_global_kind(kind)) {
            if (!find_global())
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            // dense_store marks a global's record with the borrowed state, so here that state
            // identifies a block the variable has to release.
            if (var->data != nullptr && md_state(var->flags) == STATE_BORROWED) {
                if (keep_lent_values(es, stack, top, var, true, value, keep_use::frees) != 0)
                    return raise_runtime_error(stack, top, ERR_NO_MEMORY);
                value_block_free(var);
            }
            var->data = nullptr;
            var->flags = FLAGS_STACK_SCALAR;
            var->scalar = value->scalar;
            item->kind = TYPE_SCALAR;
            return top - 2;
        }
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    case TYPE_SPARSE: {
        const bool global = kind == 38;
        if (!(global || kind == 39))
            return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
        if (global ? !find_global() : !find_local())
            return raise_runtime_error(stack, top, ERR_CORRUPT);
        if (md_type(var->flags) != TYPE_SPARSE && var->data != nullptr)
            return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
        // Working on a copy of the record lets sparse_value_copy replace the block in `v` while
        // the stack entry stays as it is.
        matdesc v = *value;
        const bool owns = global || md_owns_block(var->flags, static_cast<uint32_t>(depth));
        // Stored into itself, a variable that owns its storage keeps it; one
        // that borrows it takes a copy of its own.
        const bool same = owns && var->data != nullptr && var->data == value->data;
        // A self-store by an owner neither copies nor frees: freeing would destroy the very block
        // that is being stored.
        const bool frees = !same && owns && var->data != nullptr;
        if (frees && keep_lent_values(es, stack, top, var, true, value, keep_use::frees) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        // A temporary is taken over as it is; other values are duplicated. This happens before the
        // variable's old storage is freed, so running out of memory leaves the variable unchanged.
        if (!same && md_state(v.flags) != STATE_TEMP && v.data != nullptr && sparse_value_copy(&v) != 0)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        if (frees)
            sparse_value_free(var);
        var->data = v.data;
        var->rows = v.rows;
        var->cols = v.cols;
        var->words = v.words;
        if (global) {
            var->flags = dense_flags(var->flags, v.flags, STATE_BITS_BORROWED);
            item->kind = TYPE_SPARSE;
        } else {
            var->flags = md_with_depth(dense_flags(var->flags, v.flags, STATE_BITS_FRAME),
                                       static_cast<uint32_t>(depth));
        }
        return top - 2;
    }
    case TYPE_STRUCT_PTR: {
        int32_t vdef, vkind;
        // A structure pointer packs two 32-bit numbers into the 8 bytes of its scalar field: the
        // definition first, then a kind.
        std::memcpy(&vdef, &value->scalar, 4);
        std::memcpy(&vkind, reinterpret_cast<const char *>(&value->scalar) + 4, 4);
        if (kind == 23) {
            if (vkind == 2)
                return raise_runtime_error(stack, top, ERR_GLOBAL_TO_LOCAL_STRUCT);
            if (!find_global())
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            int32_t def;
            std::memcpy(&def, &var->scalar, 4);
            if (def != vdef)
                return raise_runtime_error(stack, top, ERR_STRUCT_ASSIGN_MISMATCH);
            var->rows = value->rows;
            // Only the second half is written, because the definition in the first half was just
            // found to be equal.
            std::memcpy(reinterpret_cast<char *>(&var->scalar) + 4, &vkind, 4);
            return top - 2;
        }
        if (kind == 24) {
            // For this kind the target entry carries the expected definition in its words field,
            // so the check needs nothing from the variable's slot.
            if (static_cast<int32_t>(static_cast<uint32_t>(target->words)) != vdef)
                return raise_runtime_error(stack, top, ERR_STRUCT_ASSIGN_MISMATCH);
            // The position is resolved from base 0 here, unlike find_local, which counts from the
            // frame's arg_base.
            var = local_record(stack, 0, target->rows, top - 2);
            if (var == nullptr)
                return raise_runtime_error(stack, top, ERR_CORRUPT);
            var->rows = value->rows;
            std::memcpy(&var->scalar, &value->scalar, 8);
            // The slot's type is set along with the pointer, while its other flag bits are kept.
            var->flags = (var->flags & ~MD_TYPE_MASK) | TYPE_STRUCT_PTR;
            return top - 2;
        }
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    }
    default:
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    }
}

namespace {

bool is_index_list(const matdesc &e) {
    return md_type(e.flags) == TYPE_INDEX_LIST && !(e.flags & (MD_TARGET_REF | MD_INDEXED_REF));
}

// Runs one `=` on the top of the stack, laid out as target, optional index list, value.
// op_multi_assign calls it repeatedly, so it must consume exactly one such group and return the
// new top.
int32_t assign_top(run_ctx &ctx, int32_t top) {
    // Constructed before any operand is examined and alive until the function returns, so the
    // lookup and the whole store happen under it.
    global_change_lock change(ctx.ws);
    exec_state *es = ctx.es;
    const call_frame *frame = es->current_frame;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    if (!is_index_list(s[top - 1]))
        return assign_value(ctx.ws, es, es->call_depth, s, frame, &s[top - 1], &s[top], top);
    // With a list, the target must sit directly below it; a second list in that place is an error.
    if (!have_operands(ctx, top, 3) || is_index_list(s[top - 2]))
        return raise_runtime_error(s, top, ERR_BAD_EXPRESSION);
    return assign_indexed(ctx.ws, es, es->call_depth, s, frame, &s[top - 2], &s[top - 1], &s[top], top);
}

}  // namespace

int32_t op_assign(run_ctx &ctx, int32_t top) { return assign_top(ctx, top); }

// `pop` finds its operands the other way round: the value lies deepest, then the target, then the
// optional index list on top.
int32_t stmt_pop(run_ctx &ctx, int32_t top) {
    exec_state *es = ctx.es;
    const call_frame *frame = es->current_frame;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    if (is_index_list(s[top])) {
        if (!have_operands(ctx, top, 3))
            return raise_runtime_error(s, top, ERR_BAD_EXPRESSION);
        return assign_indexed(ctx.ws, es, es->call_depth, s, frame, &s[top - 1], &s[top], &s[top - 2], top);
    }
    return assign_value(ctx.ws, es, es->call_depth, s, frame, &s[top], &s[top - 1], top);
}

// Gives entries that share a block separate ones, so that storing one cannot free or overwrite
// data another still needs. The last holder keeps the original: with blocks A, B, A the first
// entry is copied and the third keeps A. Returns 0 or an error number.
int unshare_values(matdesc *entries, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) {
        matdesc *e = &entries[i];
        if (md_type(e->flags) == TYPE_SCALAR || md_state(e->flags) == STATE_TEMP || e->data == nullptr)
            continue;
        bool shared = false;
        for (int32_t j = i + 1; j < count && !shared; ++j)
            shared = md_type(entries[j].flags) != TYPE_SCALAR && entries[j].data == e->data;
        if (!shared)
            continue;
        if (md_type(e->flags) == TYPE_STRUCT) {
            if (struct_value_copy(e) != 0)
                return ERR_NO_MEMORY;
            continue;
        }
        if (md_type(e->flags) == TYPE_SPARSE) {
            if (sparse_value_copy(e) != 0)
                return ERR_NO_MEMORY;
            // Marked temporary, the fresh copy is moved into its variable by assign_value instead
            // of being copied once more.
            e->flags = md_with_state(e->flags, STATE_TEMP);
            continue;
        }
        if (value_private_copy(e) != 0)
            return ERR_NO_MEMORY;
    }
    return 0;
}

// Rearranges the frame's entries from "all targets, then all values" into target and value groups,
// then runs one `=` for each. With n = 2, the entries T1 T2 V1 V2 become T1 V1 T2 V2.
int32_t op_multi_assign(run_ctx &ctx, int32_t top) {
    int32_t n;
    if (!code_read_i32(ctx, &n))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    exec_state *es = ctx.es;
    matdesc *s = ctx.stack;
    const int32_t bottom = es->current_frame->stack_bottom;
    // `k` counts the frame's entries not yet claimed by a target. When matching succeeds it has
    // fallen to n, the values alone.
    int32_t k = top - bottom;
    if (n < 1 || n > k)
        return raise_runtime_error(s, top, ERR_FEWER_RETURNS);
    if (unshare_values(&s[top - n + 1], n) != 0)
        return raise_runtime_error(s, top, ERR_NO_MEMORY);
    if (k < 2 * n)
        return raise_runtime_error(s, top, ERR_FEWER_RETURNS);
    auto *work = static_cast<matdesc *>(plat_malloc(sizeof(matdesc) * static_cast<size_t>(k)));
    if (work == nullptr)
        return raise_runtime_error(s, top, ERR_MULTI_ASSIGN_NO_MEMORY);
    int32_t w = k;         // next free slot of the work area, from its end
    int32_t at = top - n;  // the target position, just below the values
    // Walks values and targets downward together, filling the work area backwards so that each
    // group ends up as target, list, value, the order assign_top expects.
    for (int32_t v = 0; v < n; ++v) {
        work[--w] = s[top - v];
        if (at > bottom && is_index_list(s[at])) {
            work[--w] = s[at--];
            --k;
        }
        if (at <= bottom || !(s[at].flags & MD_TARGET_REF)) {
            plat_free(work);
            if (k > 2 * n)
                return raise_runtime_error(s, top, ERR_MORE_RETURNS);
            internal_executer_error(ctx.ws, INTERNAL_NO_TARGET);
            return raise_runtime_error(s, top, 0);
        }
        const uint32_t kind = md_type(s[at].flags);
        const bool takes_lists = (kind >= 28 && kind <= 31) || (kind >= 34 && kind <= 37);
        // Targets of these kinds have further entries stacked below them, counted by aux, and
        // these must travel with the target.
        const int32_t c = takes_lists ? s[at].aux : 0;
        // A count that is negative, reaches below the frame or exceeds the remaining work area is
        // refused before anything is copied.
        if (c < 0 || at - c <= bottom || c + 1 > w) {
            plat_free(work);
            return raise_runtime_error(s, top, ERR_WRONG_RETURN_COUNT);
        }
        for (int32_t m = 0; m <= c; ++m)
            work[--w] = s[at - m];
        at -= c + 1;
        k -= c + 1;
    }
    // Leftover entries mean that there were more targets, or parts of them, than values.
    if (k != n) {
        plat_free(work);
        return raise_runtime_error(s, top, ERR_WRONG_RETURN_COUNT);
    }
    // The work area's used part now runs from w to its end; the entries it
    // replaces start right above the frame's bottom.
    const int32_t used = (top - bottom) - w;
    std::memcpy(&s[bottom + 1], &work[w], sizeof(matdesc) * static_cast<size_t>(used));
    // Released before the stores begin, because a failing store leaves the function from inside
    // the loop.
    plat_free(work);
    int32_t t = bottom + used;
    for (int32_t v = 0; v < n; ++v) {
        // Pairs from the top down: each `=` consumes its target and value.
        t = assign_top(ctx, t);
        // A failure stops here; targets handled earlier in the loop keep their new values.
        if (t < 0)
            return t;
    }
    return t;
}
