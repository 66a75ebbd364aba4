// Values lent out of a variable. A push shares a variable's block with the
// stack entry it makes, and that entry may live on below a call (an
// argument of the frame, an operand waiting for the call's result, a
// gosub's argument). Before a store frees or rewrites a block of a
// variable, every such reader takes a copy of its own, so that it keeps the
// value it had until its frame lets it go.
#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/frames.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

using namespace frames;

int copy_own_block(matdesc &e) {
    const uint32_t t = md_type(e.flags);
    if (t == TYPE_STRUCT) {
        if (e.data != nullptr && struct_value_copy(&e) != 0) return ERR_NO_MEMORY;
    } else if (t == TYPE_SPARSE) {
        if (e.data != nullptr && sparse_value_copy(&e) != 0) return ERR_NO_MEMORY;
    } else if (t < TYPE_STRUCT) {
        if (e.data != nullptr) {
            if (e.words > SIZE_MAX / 8) return ERR_NO_MEMORY;
            auto *block = static_cast<double *>(plat_malloc(e.words ? e.words * 8 : 8));
            if (block == nullptr) return ERR_NO_MEMORY;
            copy_words(block, e.data, e.words);
            e.data = block;
        }
    } else {
        return 0;  // no block of a kind this code knows how to copy
    }
    make_temporary(e);
    return 0;
}

namespace {

// An entry that reads a block it may not own: a borrowed one, or a frame's
// block seen from any record. (Temporaries own theirs.)
bool reads_shared_block(const matdesc &e) {
    const uint32_t state = md_state(e.flags);
    return (state == STATE_BORROWED || state == STATE_FRAME) && e.data != nullptr && !holds_no_block(e);
}

// Entry i takes a copy of its block, owned where it stands: by the frame
// whose argument or local it is, else by the stack. 0 or 30.
__attribute__((noinline)) int give_copy(const exec_state *es, matdesc *stack, int32_t i) {
    matdesc &e = stack[i];
    if (copy_own_block(e) != 0) return ERR_NO_MEMORY;
    if (md_state(e.flags) != STATE_TEMP) return 0;  // a kind it does not copy
    bool variable;
    const int32_t depth = entry_frame_depth(es, i, &variable);
    if (variable && depth >= 1) e.flags = md_with_depth(md_with_state(e.flags, STATE_FRAME), owner_tag(depth));
    return 0;
}

// Each reader of `block` in stack[1..top] takes a copy of its own. Most
// entries fail the first test.
inline int keep(const exec_state *es, matdesc *stack, int32_t top, const void *block, const matdesc *var,
                const matdesc *value) {
    for (int32_t i = 1; i <= top; ++i) {
        const matdesc &e = stack[i];
        if (e.data != block || &e == var || &e == value || !reads_shared_block(e)) continue;
        if (give_copy(es, stack, i) != 0) return ERR_NO_MEMORY;
    }
    return 0;
}

// Every block of a structure and of its members, all the way down.
int keep_tree(const exec_state *es, matdesc *stack, int32_t top, const matdesc &v, const matdesc *var,
              const matdesc *value) {
    if (v.data == nullptr || holds_no_block(v)) return 0;
    if (keep(es, stack, top, v.data, var, value) != 0) return ERR_NO_MEMORY;
    if (md_type(v.flags) != TYPE_STRUCT) return 0;
    const int64_t n = struct_instance_count(&v);
    if (n < 0) return 0;
    const auto *s = reinterpret_cast<const strucdesc *>(&v);
    const int64_t records = n * s->member_count;
    for (int64_t k = 0; k < records; ++k)
        if (keep_tree(es, stack, top, s->gsep[k].value, var, value) != 0) return ERR_NO_MEMORY;
    return 0;
}

}  // namespace

int keep_lent_values(const exec_state *es, matdesc *stack, int32_t top, const matdesc *var, bool deep,
                     const matdesc *value) {
    if (es == nullptr || stack == nullptr || var->data == nullptr || holds_no_block(*var)) return 0;
    if (!deep || md_type(var->flags) != TYPE_STRUCT) return keep(es, stack, top, var->data, var, value);
    // A structure's tree is walked only when some entry reads a block at all.
    bool any = false;
    for (int32_t i = 1; i <= top && !any; ++i)
        any = &stack[i] != var && &stack[i] != value && reads_shared_block(stack[i]);
    return any ? keep_tree(es, stack, top, *var, var, value) : 0;
}
