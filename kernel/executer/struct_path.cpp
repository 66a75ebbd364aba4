// Walking structure paths and following structure pointers: the part that
// the structure pushes and the stores through structure paths share.
#include <cstring>

#include "kernel/executer/exec_internal.h"
#include "kernel/executer/index_internal.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/platform/platform.h"

// Finds the record that a structure path or a structure pointer leads to. struct_pointer_target
// follows one pointer, and struct_pointer_chain repeats that until it reaches a record of another
// type or fails. struct_path_walk then goes down from a structure, member by member, checking each
// structure it enters with struct_instance_count. The index lists a mixed path used stay on the
// stack until struct_lists_release, so that call must come after the walk.
int64_t struct_instance_count(const matdesc *r) {
    if (md_type(r->flags) != TYPE_STRUCT || (r->flags & (MD_TARGET_REF | MD_INDEXED_REF)))
        return -1;
    const auto *s = reinterpret_cast<const strucdesc *>(r);
    const int64_t n = shape_elements(s->rows, s->scol);
    if (n < 1 || s->gsep == nullptr || s->member_count < 0)
        return -1;
    // The block must hold exactly the records the shape and member count name.
    const uint64_t m = static_cast<uint64_t>(s->member_count);
    // Dividing instead of multiplying keeps the product below from wrapping; m is tested first
    // because a structure without members would divide by zero.
    if (m != 0 && static_cast<uint64_t>(n) > UINT64_MAX / STRUCT_MEMBER_WORDS / m)
        return -1;
    if (static_cast<uint64_t>(n) * m * STRUCT_MEMBER_WORDS != s->words)
        return -1;
    return n;
}

int32_t struct_pointer_def(const matdesc *ptr) {
    int32_t v;
    std::memcpy(&v, &ptr->scalar, 4);
    return v;
}

int32_t struct_pointer_kind(const matdesc *ptr) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&ptr->scalar) + 4, 4);
    return v;
}

matdesc *struct_pointer_target(workspace_state *ws, matdesc *stack, const matdesc *ptr, int32_t limit) {
    if (md_type(ptr->flags) != TYPE_STRUCT_PTR || (ptr->flags & (MD_TARGET_REF | MD_INDEXED_REF)))
        return nullptr;
    switch (struct_pointer_kind(ptr)) {
    case 1:
        return global_record(ws, ptr->rows);
    case 2:
        // rows already holds an absolute stack entry, since address_push adds arg_base, so the
        // base passed is 0.
        return local_record(stack, 0, ptr->rows, limit);
    default:
        return nullptr;
    }
}

matdesc *struct_pointer_chain(workspace_state *ws, matdesc *stack, matdesc *r, int32_t limit,
                              const matdesc **last) {
    *last = nullptr;
    for (int i = 0; r != nullptr && md_type(r->flags) == TYPE_STRUCT_PTR; ++i) {
        // Pointers that form a ring end here with null instead of looping; at most
        // STRUCT_POINTER_CHAIN_MAX of them are followed.
        if (i == STRUCT_POINTER_CHAIN_MAX)
            return nullptr;
        *last = r;
        r = struct_pointer_target(ws, stack, r, limit);
    }
    return r;
}

int struct_path_walk(matdesc *root, const struct_path &path, struct_path_end *end) {
    matdesc *current = root;
    if (struct_instance_count(current) < 0)
        return ERR_NOT_INITIALIZED;
    auto *s = reinterpret_cast<strucdesc *>(current);
    struct_member *instance = s->gsep;
    end->passed[0] = root;
    end->npassed = 1;
    bool after_index = false;
    int32_t used = 0;
    struct_member *member = nullptr;
    for (int32_t i = 0; i < path.n; ++i) {
        int32_t step;
        std::memcpy(&step, path.steps + 4 * static_cast<size_t>(i), 4);
        if (path.mixed && step == PATH_INDEX_STEP) {
            if (used >= path.c)
                return ERR_BAD_EXPRESSION;
            // Each index step uses up the next list. With 4 members and k = 2, the instance starts
            // at member slot 8.
            const int64_t k = index_list_resolve(current, &path.lists[used++]);
            if (k < 0)
                return k == INDEX_LIST_FAULT ? INDEX_LIST_FAULT : static_cast<int>(-k);
            // index_list_resolve keeps k inside the array's instances.
            instance = s->gsep + k * s->member_count;
            after_index = true;
            member = nullptr;
            continue;
        }
        if (step < 0 || step >= s->member_count)
            return ERR_CORRUPT;
        // A 1x1 structure needs no index, but an array must have an instance chosen before a
        // member is taken.
        if (!after_index && (s->rows > 1 || s->scol > 1))
            return ERR_STRUCT_ARRAY_DEREF;
        after_index = false;
        member = &instance[step];
        if (i + 1 < path.n) {
            // More steps follow: the member must itself be a structure.
            current = &member->value;
            if (member->kind != TYPE_STRUCT || md_type(current->flags) != TYPE_STRUCT)
                return ERR_CORRUPT;
            if (struct_instance_count(current) < 0)
                return ERR_NOT_INITIALIZED;
            s = reinterpret_cast<strucdesc *>(current);
            instance = s->gsep;
            // The root fills slot 0. Once the slots run out, npassed turns to -1 and stays there,
            // which marks the list as incomplete.
            if (end->npassed >= 0 && end->npassed < STRUCT_PASSED_KEPT)
                end->passed[end->npassed++] = current;
            else
                end->npassed = -1;
        }
    }
    // A path ends on a member (or is empty): a path that ends on an index
    // step names an instance, which no record holds.
    if (after_index)
        return ERR_CORRUPT;
    // An empty path leaves member null and yields the root itself.
    end->member = member;
    end->record = member != nullptr ? &member->value : root;
    return 0;
}

void struct_lists_release(matdesc *lists, int32_t c) {
    for (int32_t i = 0; i < c; ++i) {
        matdesc &l = lists[i];
        // Only temporaries own their block; clearing data and state afterwards keeps an entry from
        // naming a freed block.
        if (!(l.flags & (MD_TARGET_REF | MD_INDEXED_REF)) && md_state(l.flags) == STATE_TEMP) {
            if (md_type(l.flags) == TYPE_INDEX_LIST)
                plat_free(l.data);
            else
                value_block_free(&l);
        }
        l.data = nullptr;
        l.flags = md_with_state(l.flags, STATE_NONE);
    }
}
