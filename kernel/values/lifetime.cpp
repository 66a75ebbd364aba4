// Copying and freeing whole values, the freed-block list of an unwinding,
// the clearing of all globals, and small record helpers.
#include <cstdlib>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// Member records to visit: rows x columns x members, never more than the
// block's word count holds.
int64_t member_record_count(const matdesc *value) {
    // The same record is read through its struct layout, which holds the member count beside the
    // dimensions.
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    if (s->rows <= 0 || s->scol <= 0 || s->member_count <= 0)
        return 0;
    const uint64_t limit = s->words / STRUCT_MEMBER_WORDS;
    uint64_t n = static_cast<uint64_t>(s->member_count);
    // Each factor is held to the limit before it is multiplied in, and the product is clipped in
    // between, which keeps it from growing far past the limit. 2 members x 2 rows x 3 columns give
    // 12 records, or 10 if the block has room for just 10.
    if (static_cast<uint64_t>(s->rows) > limit || static_cast<uint64_t>(s->scol) > limit)
        return static_cast<int64_t>(limit);
    n *= static_cast<uint64_t>(s->rows);
    if (n > limit)
        return static_cast<int64_t>(limit);
    n *= static_cast<uint64_t>(s->scol);
    return static_cast<int64_t>(n > limit ? limit : n);
}

// Callers test for struct and sparse first, so what passes here is a single block that plat_free
// can release. Negative kinds and scalars have none.
bool kind_has_plain_block(int32_t kind) {
    return kind >= 0 && kind < int32_t{TYPE_STRUCT} && kind != int32_t{TYPE_SCALAR};
}

// Frees one member's storage by its kind.
void member_free(struct_member *member) {
    // The member's kind decides, not the flags of its value. A nested struct comes back here
    // through struct_value_free, so the recursion is as deep as the nesting.
    matdesc *v = &member->value;
    if (member->kind == TYPE_STRUCT) {
        struct_value_free(v);
    } else if (member->kind == TYPE_SPARSE) {
        if (v->data != nullptr)
            sparse_value_free(v);
    } else if (kind_has_plain_block(member->kind) && v->data != nullptr) {
        // Clearing the pointer makes a second call on the same member harmless.
        plat_free(v->data);
        v->data = nullptr;
    }
}

// Deep-copies members [0, count) in place and returns how many were copied;
// a member that fails is left as it was.
int64_t members_copy_prefix(struct_member *members, int64_t count) {
    // The returned index splits the array: members before it own new blocks, while those from it
    // on still point at the original storage. The callers' undo relies on this.
    for (int64_t i = 0; i < count; ++i) {
        struct_member *member = &members[i];
        matdesc *v = &member->value;
        if (member->kind == TYPE_STRUCT) {
            // A nested struct without data is skipped because struct_value_copy reports null as a
            // failure, which would undo the whole copy.
            if (v->data != nullptr && struct_value_copy(v) != 0)
                return i;
        } else if (member->kind == TYPE_SPARSE) {
            if (sparse_value_copy(v) != 0)
                return i;
        } else if (kind_has_plain_block(member->kind) && v->data != nullptr) {
            if (v->words > SIZE_MAX / 8)
                return i;
            // An empty block still gets one byte, so that a null result can mean nothing but a
            // failed allocation.
            void *copy = plat_malloc(v->words ? v->words * 8 : 1);
            if (copy == nullptr)
                return i;
            std::memcpy(copy, v->data, v->words * 8);
            v->data = static_cast<double *>(copy);
        }
    }
    return count;
}

}  // namespace

// The zeroed first node is a sentinel with a null block. It lets the caller's pointer stay the
// same while nodes are appended behind it.
freed_list *freed_list_new() {
    return static_cast<freed_list *>(plat_calloc(1, sizeof(freed_list)));
}

// Compares addresses without reading the blocks, which may already be freed. A null list contains
// nothing.
int freed_list_contains(const freed_list *list, const void *block) {
    for (const freed_list *node = list; node != nullptr; node = node->next)
        if (node->block != nullptr && node->block == block)
            return 1;
    return 0;
}

// Appends a node for a block not yet on the list; false when the block is
// already there or no node could be had.
static bool freed_list_append(freed_list *list, void *block) {
    if (list == nullptr || block == nullptr || freed_list_contains(list, block))
        return false;
    freed_list *tail = list;
    while (tail->next != nullptr)
        tail = tail->next;
    auto *node = static_cast<freed_list *>(plat_calloc(1, sizeof(freed_list)));
    if (node == nullptr)
        return false;
    node->prev = tail;
    node->block = block;
    tail->next = node;
    return true;
}

// Puts a block on the list without freeing it, so that later freed_list_free calls pass it over.
void freed_list_add(freed_list *list, void *block) { freed_list_append(list, block); }

void freed_list_free(freed_list *list, void *block) {
    // Without a node the block could not be remembered, and a later entry
    // sharing it would free it twice; leaking it is the lesser harm.
    if (freed_list_append(list, block))
        plat_free(block);
}

// Frees the nodes, not the blocks they name. The next pointer must be read before its node goes.
void freed_list_destroy(freed_list *first) {
    while (first != nullptr) {
        freed_list *next = first->next;
        plat_free(first);
        first = next;
    }
}

// Makes the copy in place: on success the record points at a new deep copy, and the old block is
// neither freed nor changed. On failure, 1, the record is as it was; a struct without data counts
// as a failure.
int struct_value_copy(matdesc *value) {
    if (value->data == nullptr || value->words > SIZE_MAX / 8)
        return 1;
    const size_t bytes = value->words * 8;
    auto *copy = static_cast<struct_member *>(plat_malloc(bytes ? bytes : 1));
    if (copy == nullptr)
        return 1;
    // After this shallow copy the members still share the original's blocks; members_copy_prefix
    // then replaces them one by one.
    std::memcpy(copy, value->data, bytes);
    const int64_t n = member_record_count(value);
    const int64_t done = members_copy_prefix(copy, n);
    // Members from index done on must not be freed here, since they still name the original's
    // storage.
    if (done != n) {
        // Undo: the copies made so far are ours; the originals are untouched.
        for (int64_t i = 0; i < done; ++i)
            member_free(&copy[i]);
        plat_free(copy);
        return 1;
    }
    value->data = reinterpret_cast<double *>(copy);
    // Marks the copy as temporary, which is what lets release_temporary free it later.
    value->flags = md_with_state(value->flags, STATE_TEMP);
    return 0;
}

// Works on the caller's own array, without a struct block around it, so the records are saved
// first and restored if a member cannot be copied.
int struct_members_copy(struct_member *members, int64_t count) {
    if (count <= 0)
        return 0;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(struct_member))
        return 1;
    // The records as they were, so that a failure part way can be undone.
    auto *saved = static_cast<struct_member *>(plat_malloc(sizeof(struct_member) * count));
    if (saved == nullptr)
        return 1;
    std::memcpy(saved, members, sizeof(struct_member) * count);
    const int64_t done = members_copy_prefix(members, count);
    if (done != count) {
        // The order matters: the new blocks are freed through the changed records, and then the
        // saved ones are put back over them.
        for (int64_t i = 0; i < done; ++i)
            member_free(&members[i]);
        std::memcpy(members, saved, sizeof(struct_member) * count);
        plat_free(saved);
        return 1;
    }
    plat_free(saved);
    return 0;
}

int struct_value_free(matdesc *value) {
    if (value->data == nullptr)
        return 1;
    auto *members = reinterpret_cast<struct_member *>(value->data);
    // The count comes from the record and the members lie inside the block, so both are used
    // before the block itself is freed.
    const int64_t n = member_record_count(value);
    for (int64_t i = 0; i < n; ++i)
        member_free(&members[i]);
    plat_free(members);
    value->data = nullptr;
    return 0;
}

// The variant of struct_value_free for values that may share blocks: struct and plain blocks go
// through the list and are freed once, while sparse members are freed directly.
int struct_value_release(freed_list *list, matdesc *value) {
    if (value->data == nullptr)
        return 1;
    // This test must come before the members are read, because a block on the list may already be
    // gone.
    if (freed_list_contains(list, value->data))
        return 0;
    auto *members = reinterpret_cast<struct_member *>(value->data);
    const int64_t n = member_record_count(value);
    for (int64_t i = 0; i < n; ++i) {
        struct_member *member = &members[i];
        matdesc *v = &member->value;
        if (member->kind == TYPE_STRUCT) {
            struct_value_release(list, v);
        } else if (member->kind == TYPE_SPARSE) {
            if (v->data != nullptr)
                sparse_value_free(v);
        } else if (kind_has_plain_block(member->kind) && v->data != nullptr) {
            freed_list_free(list, v->data);
            v->data = nullptr;
        }
    }
    // Freed last, since the member records just visited live in this block.
    freed_list_free(list, value->data);
    value->data = nullptr;
    return 0;
}

// Frees what the members hold but not the array itself, which stays with the caller.
int struct_members_free(struct_member *members, int64_t count) {
    if (members == nullptr)
        return 1;
    for (int64_t i = 0; i < count; ++i)
        member_free(&members[i]);
    return 0;
}

void global_value_free(matdesc *value) { value_block_free(value); }

int clear_globals(workspace_state *ws) {
    // The result is -1 in every case and tells nothing about success. stmt_system holds a
    // global_change_lock around this call.
    free_global_values(ws);
    srcfile_registry_free(ws->registry);
    ws->registry = srcfile_registry_new();
    return -1;
}

// Frees whatever the value's state, unlike release_temporary, so the caller must own the block.
void value_block_free(matdesc *value) {
    if (value->data == nullptr)
        return;
    switch (md_type(value->flags)) {
    case TYPE_STRUCT:
        struct_value_free(value);
        break;
    case TYPE_SPARSE:
        sparse_value_free(value);
        break;
    case TYPE_SCALAR:
    // A struct pointer does not own its target, so just the pointer is dropped.
    case TYPE_STRUCT_PTR:
        break;
    default:
        plat_free(value->data);
        break;
    }
    value->data = nullptr;
}

// Can be called on any record: scalars, target references, non-temporary values and records
// without data are left alone. The flags and dimensions remain, so a caller that reuses the slot
// must overwrite it.
void release_temporary(matdesc *value) {
    if (md_type(value->flags) == TYPE_SCALAR || (value->flags & MD_TARGET_REF) != 0 ||
        md_state(value->flags) != STATE_TEMP || value->data == nullptr)
        return;
    switch (md_type(value->flags)) {
    case TYPE_STRUCT: struct_value_free(value); break;
    case TYPE_SPARSE: sparse_value_free(value); break;
    default: plat_free(value->data); break;
    }
    value->data = nullptr;
}

int32_t drop_stack_entries(matdesc *stack, int32_t bottom, int32_t top) {
    // Scalars, procedure values (whose bits carry counts) and references
    // own no block.
    auto owns_block = [](const matdesc &e) {
        const uint32_t t = md_type(e.flags);
        return t != TYPE_SCALAR && !md_is_proc_kind(t) && (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) == 0;
    };
    // With bottom 2 and top 5, entries 5, 4 and 3 are cleared and entry 2 is kept.
    for (int32_t i = top; i > bottom; --i) {
        matdesc &e = stack[i];
        if (owns_block(e) && md_state(e.flags) == STATE_TEMP && e.data != nullptr) {
            // The address is saved first because the release clears e.data, and the search for
            // sharers below needs it. Entries above i are already zeroed, so searching downwards
            // is enough.
            const void *block = e.data;
            release_temporary(&e);
            // A block two entries share is freed once.
            for (int32_t j = bottom + 1; j < i; ++j)
                if (owns_block(stack[j]) && stack[j].data == block) stack[j].data = nullptr;
        }
        e = matdesc{};
    }
    return bottom;
}

// Allocates nothing and so cannot fail. It does not release what the record held; callers such as
// intr_trapchk do that first.
void make_stack_scalar(matdesc *value, double x) {
    *value = matdesc{};
    value->scalar = x;
    value->flags = FLAGS_STACK_SCALAR;
}

void make_block_value(matdesc *value, uint32_t flags, double *block, uint64_t words, int64_t rows, int64_t cols) {
    *value = matdesc{};
    // Type, complex and empty bits are kept from flags; reference and state bits are dropped. The
    // record becomes a temporary that owns block, so release_temporary will free it.
    value->flags = (flags & (MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY)) | STATE_BITS_TEMP;
    value->data = block;
    value->words = words;
    value->rows = rows;
    value->cols = cols;
}

// Checks the layout of an array block: the k dimension sizes, then n real parts and, if complex, n
// imaginary parts. Sizes 2 and 3 give n = 6, which needs 8 words, or 14 when complex.
bool array_view_of(const matdesc *v, array_view *out) {
    const int64_t k = v->rows;
    if (k < 1 || v->data == nullptr || uint64_t(k) > v->words)
        return false;
    uint64_t n = 1;
    for (int64_t i = 0; i < k; ++i) {
        const double s = v->data[i];
        // The negated test also rejects a NaN size, and its upper bound keeps the cast to uint64_t
        // defined. A fractional size is cut, so 2.7 counts as 2.
        if (!(s >= 1.0 && s < 9.2e18) || __builtin_mul_overflow(n, static_cast<uint64_t>(s), &n))
            return false;
    }
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    uint64_t need;
    if (__builtin_mul_overflow(n, cplx ? 2 : 1, &need) || __builtin_add_overflow(need, uint64_t(k), &need) ||
        need > v->words)
        return false;
    // The view points into the value's block without copying, so it is valid for as long as that
    // block is.
    double *re = v->data + k;
    *out = {v->data, k, n, re, cplx ? re + n : nullptr};
    return true;
}
