// Structure operand pushes: copies of structures and members reached
// through paths, structure pointers and addresses, indexed references into
// structures, and the assignment targets that describe a path.
#include <cstring>

#include "kernel/executer/exec_internal.h"
#include "kernel/executer/index_internal.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/workspace/workspace.h"

namespace {

// Puts structures, their members, references into them and pointers to them on the operand stack.
// For the path pushes, form_of turns the operand kind into a root rule, two flags and a state
// rule; struct_push then reads the path from the code, finds the root, walks to the record and
// writes a copy or an indexed reference. Target pushes walk nothing and only note where the path
// lies in the code. Operands are read through the moving code cursor, so they have to be read in
// the order they were laid down. A push that succeeds returns the new top.
enum class root_rule {
    global,        // the global at the operand
    local,         // the local at the operand
    global_ptr,    // the structure a global pointer designates, one level
    local_chain,   // from the local through every pointer
    global_chain,  // from the global through every pointer
};

// Which storage state a result or a referenced record takes.
enum class state_rule { borrowed, root, chain_end };

// What tells one path push from another, so that struct_push can serve all of these operand kinds
// with a single body.
struct form {
    root_rule root;
    // The path may hold index steps, whose lists lie on top of the stack, and its inline operands
    // then carry the extra count c.
    bool mixed;
    // The path has to end on a member; a scalar member is then pushed as a plain stack scalar.
    bool element;
    // For root and chain_end the result takes state and depth from the record that find_root ends
    // on.
    state_rule state;
};

// Operand kinds 19-37 (the plain push forms); kinds 23, 24 and 27 have
// pushes of their own.
form form_of(uint32_t kind) {
    // Kinds 32, 34 and 36 follow one level of a global pointer, while 25 follows a global through
    // the whole chain. The local pointer forms 26, 33, 35 and 37 all use the chain.
    switch (kind) {
    case 19: return {root_rule::global, false, false, state_rule::borrowed};
    case 20: return {root_rule::local, false, false, state_rule::root};
    case 21: return {root_rule::global, false, true, state_rule::borrowed};
    case 22: return {root_rule::local, false, true, state_rule::borrowed};
    case 25: return {root_rule::global_chain, false, true, state_rule::borrowed};
    case 26: return {root_rule::local_chain, false, true, state_rule::borrowed};
    case 28: return {root_rule::global, true, false, state_rule::borrowed};
    case 29: return {root_rule::local, true, false, state_rule::borrowed};
    case 30: return {root_rule::global, true, true, state_rule::borrowed};
    case 31: return {root_rule::local, true, true, state_rule::borrowed};
    case 32: return {root_rule::global_ptr, false, false, state_rule::borrowed};
    case 33: return {root_rule::local_chain, false, false, state_rule::chain_end};
    case 34: return {root_rule::global_ptr, true, false, state_rule::borrowed};
    case 35: return {root_rule::local_chain, true, false, state_rule::borrowed};
    case 36: return {root_rule::global_ptr, true, true, state_rule::borrowed};
    // Kinds 23, 24 and 27 would also land here, so value_push and indexed_push must not be
    // instantiated for them.
    default: return {root_rule::local_chain, true, true, state_rule::borrowed};  // 37
    }
}

// State and depth together say who owns a block, so they are replaced as a pair.
constexpr uint32_t OWNER_BITS = MD_STATE_MASK | MD_DEPTH_MASK;

uint32_t with_owner_of(uint32_t flags, uint32_t owner_flags) {
    return (flags & ~OWNER_BITS) | (owner_flags & OWNER_BITS);
}

// The inline operands of a path: i64 root, then {i32 m, m steps} or
// {i32 c, i32 n, n steps}. False when they leave the code block.
bool read_path(run_ctx &ctx, bool mixed, int64_t *root, int32_t *c, int32_t *n, const uint8_t **steps) {
    *c = 0;
    // A plain path has no c in the code. Reading one for it would take the step count for c and
    // shift everything after it.
    if (!code_read_i64(ctx, root))
        return false;
    if (mixed && !code_read_i32(ctx, c))
        return false;
    if (!code_read_i32(ctx, n))
        return false;
    // The sign and size of n are tested before it is widened, and the steps must fit in the code
    // block before the cursor passes them.
    if (*c < 0 || *n < 0 || *n > STRUCT_PATH_MAX || !code_has(ctx, ctx.cursor, 4 * static_cast<uint64_t>(*n)))
        return false;
    *steps = ctx.cursor;
    // The steps are not copied: the caller keeps a pointer into the code block. With n = 3 the
    // cursor moves on 12 bytes.
    ctx.cursor += 4 * static_cast<size_t>(*n);
    return true;
}

// Finds the root of a path and the record whose state a chain_end rule
// copies. 0 or an error number.
int find_root(run_ctx &ctx, root_rule rule, int64_t operand, int32_t limit, matdesc **root, const matdesc **owner) {
    matdesc *r = nullptr;
    const matdesc *last = nullptr;
    switch (rule) {
    case root_rule::global:
        r = global_record(ctx.ws, operand);
        if (r == nullptr)
            return ERR_CORRUPT;
        break;
    case root_rule::local:
        // Locals are numbered from the running frame's arg_base. The limit is top - c, the last
        // entry below the index lists.
        r = local_record(ctx.stack, ctx.es->current_frame->arg_base, operand, limit);
        if (r == nullptr)
            return ERR_CORRUPT;
        // Scalars are let through here because their rows can be 0; the walk refuses them later,
        // as they are no structure.
        if (md_type(r->flags) != TYPE_SCALAR && r->rows == 0)
            return ERR_NOT_INITIALIZED;
        break;
    case root_rule::global_ptr: {
        const matdesc *g = global_record(ctx.ws, operand);
        if (g == nullptr)
            return ERR_CORRUPT;
        // Exactly one level: if the target is itself a pointer, struct_path_walk turns it down for
        // not being a structure.
        r = struct_pointer_target(ctx.ws, ctx.stack, g, limit);
        if (r == nullptr)
            return ERR_NOT_INITIALIZED;
        break;
    }
    case root_rule::local_chain:
    case root_rule::global_chain: {
        matdesc *start = rule == root_rule::global_chain
                             ? global_record(ctx.ws, operand)
                             : local_record(ctx.stack, ctx.es->current_frame->arg_base, operand, limit);
        if (start == nullptr)
            return ERR_CORRUPT;
        // A start that is already a structure comes back unchanged, so these kinds also accept a
        // variable that holds no pointer.
        r = struct_pointer_chain(ctx.ws, ctx.stack, start, limit, &last);
        if (r == nullptr || r->rows == 0)
            return ERR_NOT_INITIALIZED;
        break;
    }
    }
    *root = r;
    *owner = r;
    return 0;
}

// Value pushes (indexed = false) and indexed references (indexed = true)
// of the operand kinds 19-37.
int32_t struct_push(run_ctx &ctx, int32_t top, uint32_t kind, bool indexed) {
    // The c index lists fill the entries top - c + 1 to top, and the result replaces the first of
    // them. With top = 10 and c = 2 the lists are in 9 and 10, the result goes to 9 and 9 is
    // returned; with c = 0 it goes to 11.
    const form f = form_of(kind);
    int64_t operand;
    int32_t c, n;
    const uint8_t *steps;
    if (!read_path(ctx, f.mixed, &operand, &c, &n, &steps))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    matdesc *s = ctx.stack;
    // c comes from the code, so it must not claim entries at or below the frame's stack_bottom as
    // index lists.
    if (f.mixed && top - c < ctx.es->current_frame->stack_bottom)
        return raise_runtime_error(s, top, ERR_BAD_EXPRESSION);
    // Without index lists to replace, the result takes a new entry.
    if (c == 0 && top >= ctx.ws->maxlocals)
        return raise_runtime_error(s, top, ERR_PROC_STACK_OVERFLOW);
    const int32_t limit = top - c;
    matdesc *root;
    const matdesc *owner;
    if (int e = find_root(ctx, f.root, operand, limit, &root, &owner))
        return raise_runtime_error(s, top, e);
    struct_path_end end;
    const struct_path path{steps, n, &s[top - c + 1], c, f.mixed};
    // The walk may return INDEX_LIST_FAULT as well as an error number, so its result goes to
    // index_raise and not straight to raise_runtime_error.
    if (int e = struct_path_walk(root, path, &end))
        return index_raise(ctx.ws, ctx.stack, top, e);
    // An empty path succeeds in the walk but names no member, which an element form cannot use.
    if (f.element && end.member == nullptr)
        return raise_runtime_error(s, top, ERR_CORRUPT);
    const uint32_t owner_flags = f.state == state_rule::borrowed ? STATE_BITS_BORROWED : owner->flags;
    matdesc result;
    std::memset(&result, 0, sizeof result);
    // An indexed push hands on the address of the record itself, so an indexing operator can pick
    // elements without the whole value being pushed.
    if (indexed) {
        matdesc *r = end.record;
        if (f.element) {
            const int32_t k = end.member->kind;
            const uint32_t t = md_type(r->flags);
            // The kind declared in the member slot and the type of the record in it must agree,
            // and only these three can be indexed.
            if ((k != TYPE_MATRIX && k != TYPE_STRING_ARRAY && k != TYPE_ARRAY) || t != static_cast<uint32_t>(k))
                return raise_runtime_error(s, top, ERR_ILLEGAL_INDEX);
            // The reference carries STATE_BITS_NONE, so the borrowed mark has to be written into
            // the record it points at.
            r->flags = md_with_state(r->flags, STATE_BORROWED);
        } else if (f.state == state_rule::borrowed) {
            r->flags = md_with_state(r->flags, STATE_BORROWED);
        } else {
            r->flags = with_owner_of(r->flags, owner_flags);
        }
        // The column field holds the pointer's complement, so that the
        // indexing operators take no reference a program could forge.
        result.flags = (f.element ? 21u : 19u) | MD_INDEXED_REF | STATE_BITS_NONE;
        // The flags above hold 21 for every element form and 19 for the others, whatever the
        // operand kind: a push of kind 37 gives 21.
        result.rows = static_cast<int64_t>(reinterpret_cast<uintptr_t>(r));
        // For example, rows = 16 gives cols = -17; the two fields must be written together to stay
        // a matching pair.
        result.cols = ~result.rows;
    } else if (f.element && end.member->kind == TYPE_SCALAR) {
        // A scalar has its value in the record and owns no block, so neither the state rules nor
        // the test for zero rows below apply to it.
        result.scalar = end.record->scalar;
        result.flags = FLAGS_STACK_SCALAR;
    } else {
        // This copies the record but not its block: data still points at the variable's storage,
        // and the state set below decides whether a later release may free it.
        result = *end.record;
        result.flags &= ~(MD_TARGET_REF | MD_INDEXED_REF);
        result.aux = 0;
        if (f.element)
            result.flags = md_with_state(result.flags, STATE_BORROWED);
        else if (f.state == state_rule::borrowed)
            result.flags = md_with_state(result.flags, STATE_BORROWED);
        else
            result.flags = with_owner_of(result.flags, owner_flags);
        // Zero rows mean that the structure or member has no value yet. The index lists are still
        // in place when this error is raised.
        if (result.rows == 0)
            return raise_runtime_error(s, top, ERR_NOT_INITIALIZED);
    }
    // The lists go after the walk, which reads them, and before the result is stored, since it
    // overwrites the first list's entry and its block could no longer be reached.
    struct_lists_release(&s[top - c + 1], c);
    s[top - c + 1] = result;
    return top - c + 1;
}

// Target references: the path stays in the code; the store walks it.
int32_t struct_target(run_ctx &ctx, int32_t top, uint32_t kind, uint32_t bits) {
    // These ranges must match the kinds that form_of marks as mixed, or read_path would misread
    // the operands of a target.
    const bool mixed = (kind >= 28 && kind <= 31) || (kind >= 34 && kind <= 37);
    int64_t operand;
    int32_t c, n;
    const uint8_t *steps;
    if (!read_path(ctx, mixed, &operand, &c, &n, &steps))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // Target pushes may use the spare entries, never more.
    if (top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    // Index lists are left on the stack below this entry, unlike in struct_push, because the store
    // needs them when it walks the path.
    matdesc *to = &ctx.stack[top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = kind | MD_TARGET_REF | STATE_BITS_NONE | bits;
    to->rows = operand;
    // In a target, aux is the number of index lists and words the number of steps, not a block
    // size.
    to->aux = c;
    to->words = static_cast<uint32_t>(n);
    // data points into the code block here and must not be freed. MD_TARGET_REF marks that, and
    // struct_lists_release skips entries that carry it. The cast only fits the pointer to the
    // field's type.
    to->data = reinterpret_cast<double *>(const_cast<uint8_t *>(steps));
    return top + 1;
}

// Targets of a pointer variable itself: {i64 local index, i32 definition}.
int32_t struct_pointer_target_push(run_ctx &ctx, int32_t top, uint32_t kind) {
    int64_t index;
    int32_t word;
    if (!code_read_i64(ctx, &index) || !code_read_i32(ctx, &word))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // The highest entry this allows is maxlocals + STACK_SPARE_ENTRIES - 1, because the target is
    // written at top + 1.
    if (top >= ctx.ws->maxlocals + STACK_SPARE_ENTRIES - 1)
        return raise_runtime_error(ctx.stack, top, ERR_PROC_STACK_OVERFLOW);
    matdesc *to = &ctx.stack[top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = kind | MD_TARGET_REF | STATE_BITS_NONE;
    // An absolute stack entry, while struct_target stores its operand as read: arg_base 40 and
    // index 3 give 43.
    to->rows = int64_t{ctx.es->current_frame->arg_base} + index;
    // The definition index travels in words, which has no block to measure in a target.
    to->words = static_cast<uint32_t>(word);
    return top + 1;
}

// Fixing the kind at compile time gives each handler the same plain signature of context and top.
template <uint32_t Kind>
int32_t value_push(run_ctx &ctx, int32_t top) {
    return struct_push(ctx, top, Kind, false);
}
template <uint32_t Kind>
int32_t indexed_push(run_ctx &ctx, int32_t top) {
    return struct_push(ctx, top, Kind, true);
}

}  // namespace

// The value handlers differ only in the kind they pass on; form_of holds what sets them apart.
int32_t push_global_struct(run_ctx &ctx, int32_t top) { return value_push<19>(ctx, top); }
int32_t push_local_struct(run_ctx &ctx, int32_t top) { return value_push<20>(ctx, top); }
int32_t push_global_struct_element(run_ctx &ctx, int32_t top) { return value_push<21>(ctx, top); }
int32_t push_local_struct_element(run_ctx &ctx, int32_t top) { return value_push<22>(ctx, top); }
int32_t push_struct_element_via_global_pointer(run_ctx &ctx, int32_t top) { return value_push<25>(ctx, top); }
int32_t push_struct_element_via_local_pointer(run_ctx &ctx, int32_t top) { return value_push<26>(ctx, top); }
int32_t push_global_struct_mixed_path(run_ctx &ctx, int32_t top) { return value_push<28>(ctx, top); }
int32_t push_local_struct_mixed_path(run_ctx &ctx, int32_t top) { return value_push<29>(ctx, top); }
int32_t push_deref_global_struct_element(run_ctx &ctx, int32_t top) { return value_push<30>(ctx, top); }
int32_t push_deref_local_struct_element(run_ctx &ctx, int32_t top) { return value_push<31>(ctx, top); }
int32_t push_struct_via_global_struct_pointer(run_ctx &ctx, int32_t top) { return value_push<32>(ctx, top); }
int32_t push_struct_via_local_pointer_chain(run_ctx &ctx, int32_t top) { return value_push<33>(ctx, top); }
int32_t push_mixed_path_via_global_pointer(run_ctx &ctx, int32_t top) { return value_push<34>(ctx, top); }
int32_t push_mixed_path_via_local_pointer(run_ctx &ctx, int32_t top) { return value_push<35>(ctx, top); }
int32_t push_deref_global_struct_element_via_pointer(run_ctx &ctx, int32_t top) { return value_push<36>(ctx, top); }
int32_t push_deref_local_struct_element_via_pointer(run_ctx &ctx, int32_t top) { return value_push<37>(ctx, top); }

// The same kinds as the value handlers above, but each pushes a reference to the record in place
// of its value.
int32_t push_indexed_global_struct(run_ctx &ctx, int32_t top) { return indexed_push<19>(ctx, top); }
int32_t push_indexed_local_struct(run_ctx &ctx, int32_t top) { return indexed_push<20>(ctx, top); }
int32_t push_indexed_global_struct_element(run_ctx &ctx, int32_t top) { return indexed_push<21>(ctx, top); }
int32_t push_indexed_local_struct_element(run_ctx &ctx, int32_t top) { return indexed_push<22>(ctx, top); }
int32_t push_indexed_struct_element_via_global_pointer(run_ctx &ctx, int32_t top) { return indexed_push<25>(ctx, top); }
int32_t push_indexed_struct_element_via_local_pointer(run_ctx &ctx, int32_t top) { return indexed_push<26>(ctx, top); }
int32_t push_indexed_global_struct_mixed_path(run_ctx &ctx, int32_t top) { return indexed_push<28>(ctx, top); }
int32_t push_indexed_local_struct_mixed_path(run_ctx &ctx, int32_t top) { return indexed_push<29>(ctx, top); }
int32_t push_indexed_deref_global_struct_element(run_ctx &ctx, int32_t top) { return indexed_push<30>(ctx, top); }
int32_t push_indexed_deref_local_struct_element(run_ctx &ctx, int32_t top) { return indexed_push<31>(ctx, top); }
int32_t push_indexed_struct_via_global_struct_pointer(run_ctx &ctx, int32_t top) { return indexed_push<32>(ctx, top); }
int32_t push_indexed_struct_via_local_pointer_chain(run_ctx &ctx, int32_t top) { return indexed_push<33>(ctx, top); }
int32_t push_indexed_mixed_path_via_global_pointer(run_ctx &ctx, int32_t top) { return indexed_push<34>(ctx, top); }
int32_t push_indexed_mixed_path_via_local_pointer(run_ctx &ctx, int32_t top) { return indexed_push<35>(ctx, top); }
int32_t push_indexed_deref_global_struct_element_via_pointer(run_ctx &ctx, int32_t top) {
    return indexed_push<36>(ctx, top);
}
int32_t push_indexed_deref_local_struct_element_via_pointer(run_ctx &ctx, int32_t top) {
    return indexed_push<37>(ctx, top);
}

// The shared target handlers learn their operand kind from the opcode word
// just behind the cursor (its low byte; 768 and up are indexed targets).
namespace {
int32_t current_opcode(const run_ctx &ctx) {
    int32_t opcode;
    // This works only while the cursor is still just behind the opcode. Once read_path has taken
    // an operand, the four bytes before the cursor are something else.
    std::memcpy(&opcode, ctx.cursor - 4, 4);
    return opcode;
}
int32_t target_of_opcode(run_ctx &ctx, int32_t top) {
    // Read before struct_target is called, because that moves the cursor.
    const int32_t opcode = current_opcode(ctx);
    // Opcode 796, for example, is 768 + 28: its low byte gives kind 28, a mixed path, and it
    // counts as an indexed target.
    return struct_target(ctx, top, static_cast<uint32_t>(opcode) & 0xff,
                         opcode >= OPERAND_INDEXED_TARGET ? MD_INDEXED_REF : 0u);
}
}  // namespace

// Four handlers share one body, since the opcode word already tells their kinds and the indexed
// forms apart.
int32_t push_target_struct(run_ctx &ctx, int32_t top) { return target_of_opcode(ctx, top); }
int32_t push_target_indexed_struct(run_ctx &ctx, int32_t top) { return target_of_opcode(ctx, top); }
int32_t push_target_deref_struct_element(run_ctx &ctx, int32_t top) { return target_of_opcode(ctx, top); }
int32_t push_target_indexed_deref_struct_element(run_ctx &ctx, int32_t top) { return target_of_opcode(ctx, top); }
int32_t push_target_global_struct_pointer(run_ctx &ctx, int32_t top) {
    // The kind is fixed here and not taken from the opcode. It lies outside the mixed ranges, so a
    // plain path without a list count is read.
    return struct_target(ctx, top, TYPE_STRUCT_PTR, 0);
}
int32_t push_target_local_struct_pointer(run_ctx &ctx, int32_t top) {
    // Kinds 24 and 27 have a local index and a definition as operands and no steps, so they cannot
    // go through struct_target.
    return struct_pointer_target_push(ctx, top, 24);
}
int32_t push_target_struct_via_local_pointer(run_ctx &ctx, int32_t top) {
    return struct_pointer_target_push(ctx, top, 27);
}

namespace {

// The pointer a pointer variable holds: a global's is borrowed, a local's
// belongs to the frame.
int32_t pointer_push(run_ctx &ctx, int32_t top, bool global) {
    int64_t item;
    int32_t unused;
    matdesc *p;
    if (int32_t e = push_operand_record(ctx, top, global, &item, &unused, &p))
        return raise_runtime_error(ctx.stack, top, e);
    // A pointer variable with zero rows has not been set to point at anything yet.
    if (md_type(p->flags) != TYPE_STRUCT_PTR || p->rows == 0)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
    matdesc *to = &ctx.stack[top + 1];
    *to = *p;
    // Only the state is replaced; the depth copied from the variable stays.
    to->flags = md_with_state(p->flags, global ? STATE_BORROWED : STATE_FRAME);
    return top + 1;
}

// A new pointer to a structure variable: type 23, the structure's definition
// index and the pointer kind (1 global, 2 local), the global's item or the
// local's stack entry; a local's pointer has the local's owner.
int32_t address_push(run_ctx &ctx, int32_t top, bool global) {
    int64_t item;
    int32_t unused;
    matdesc *s;
    if (int32_t e = push_operand_record(ctx, top, global, &item, &unused, &s))
        return raise_runtime_error(ctx.stack, top, e);
    // Rows are not tested, so the address of a structure without a value can be taken; the pushes
    // that follow the pointer make that test.
    if (md_type(s->flags) != TYPE_STRUCT)
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    // A structure record keeps its definition index in the same four bytes as a pointer, so one
    // reader serves both.
    const int32_t def = struct_pointer_def(s);
    const int32_t kind = global ? 1 : 2;
    matdesc *to = &ctx.stack[top + 1];
    std::memset(to, 0, sizeof *to);
    to->flags = TYPE_STRUCT_PTR | ((global ? STATE_BITS_BORROWED : s->flags) & OWNER_BITS);
    // The first half of the scalar field takes the definition and the second half the kind, just
    // as struct_pointer_def and struct_pointer_kind read them.
    std::memcpy(&to->scalar, &def, 4);
    std::memcpy(reinterpret_cast<char *>(&to->scalar) + 4, &kind, 4);
    // A local goes in as an absolute entry so that the pointer still finds it from a procedure
    // whose arg_base differs: with arg_base 40, item 3 becomes 43.
    to->rows = global ? item : int64_t{ctx.es->current_frame->arg_base} + item;
    return top + 1;
}

}  // namespace

int32_t push_global_struct_pointer(run_ctx &ctx, int32_t top) { return pointer_push(ctx, top, true); }
int32_t push_local_struct_pointer(run_ctx &ctx, int32_t top) { return pointer_push(ctx, top, false); }
int32_t push_address_of_global_struct(run_ctx &ctx, int32_t top) { return address_push(ctx, top, true); }
int32_t push_address_of_local_struct(run_ctx &ctx, int32_t top) { return address_push(ctx, top, false); }

// Follows a local pointer by one level only and pushes the structure's record, with no path to
// walk.
int32_t push_struct_via_local_struct_pointer(run_ctx &ctx, int32_t top) {
    int64_t index;
    int32_t def;
    matdesc *l;
    if (int32_t e = push_operand_record(ctx, top, false, &index, &def, &l))
        return raise_runtime_error(ctx.stack, top, e);
    const matdesc *t = struct_pointer_target(ctx.ws, ctx.stack, l, top);
    // The target must have the definition named in the operand, or code made for one member layout
    // would be applied to another.
    if (t == nullptr || t->rows == 0 || md_type(t->flags) != TYPE_STRUCT || struct_pointer_def(t) != def)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
    ctx.stack[top + 1] = *t;
    return top + 1;
}
