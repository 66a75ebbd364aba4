// Stores through structure paths: preparing the root (private copy, default
// instance, through a pointer), member stores with their conversions, and
// whole-structure stores.
#include <cstring>

#include "kernel/executer/exec_internal.h"
#include "kernel/executer/frames.h"
#include "kernel/executer/index_internal.h"
#include "kernel/values/values.h"
#include "kernel/executer/struct_internal.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// Where the record named by a target lives and how it is reached: the record itself for global and
// local, the structure behind a pointer for the other three. locate switches on this instead of on
// the operand kind.
enum class root_rule { global, local, global_ptr, local_ptr, local_ptr_direct };

// The kinds whose path may mix index steps with member steps. For these the target's aux gives the
// number of index lists on the stack; for other kinds the count is taken as 0.
bool is_mixed(uint32_t kind) { return (kind >= 28 && kind <= 31) || (kind >= 34 && kind <= 37); }
// Member forms take a non-structure value and struct forms a whole structure. The two sets are
// disjoint and together cover kinds 19 to 37 except 23 and 24, so a new kind has to be added to
// exactly one of them.
bool is_member_form(uint32_t kind) {
    return kind == 21 || kind == 22 || kind == 25 || kind == 26 || kind == 30 || kind == 31 || kind == 36 ||
           kind == 37;
}
bool is_struct_form(uint32_t kind) {
    return kind == 19 || kind == 20 || kind == 27 || kind == 28 || kind == 29 || (kind >= 32 && kind <= 35);
}

// Callers check the form of the kind first, because the default case would turn an unrelated kind
// into local_ptr instead of reporting it.
root_rule root_of(uint32_t kind) {
    switch (kind) {
    case 19: case 21: case 28: case 30: return root_rule::global;
    case 20: case 22: case 29: case 31: return root_rule::local;
    case 25: case 32: case 34: case 36: return root_rule::global_ptr;
    case 27: return root_rule::local_ptr_direct;
    default: return root_rule::local_ptr;  // 26, 33, 35, 37
    }
}

// The bits that say who owns a block: its state and the depth of the owning frame. struct_assign
// replaces just these after a whole-structure store and leaves the type and the other flags alone.
constexpr uint32_t OWNER_BITS = MD_STATE_MASK | MD_DEPTH_MASK;

// Replaces state and depth and keeps the remaining flag bits. Called with flags 0 it yields the
// bare owner bits that struct_assign merges into a record.
uint32_t frame_owned(uint32_t flags, uint32_t depth) {
    return md_with_depth(md_with_state(flags, STATE_FRAME), depth);
}

// The call depth whose frame holds stack entry `index` (0 outside every
// call).
uint32_t stack_owner_depth(const exec_state *es, int64_t index) {
    bool variable;
    return frames::owner_tag(frames::entry_frame_depth(es, index, &variable));
}

// What the store needs to know of a target's path.
struct walk_env {
    workspace_state *ws;
    exec_state *es;
    int32_t depth;
    matdesc *stack;
    const call_frame *frame;
};

// Filled by locate. The root and the walk's end drive keep_lent_path and the store, while the
// placement fields let struct_assign choose the owner bits once the store has overwritten the
// record's flags.
struct located {
    matdesc *root = nullptr;
    bool root_global = false;     // the root is a global's record
    bool root_on_stack = false;   // the root is a stack entry
    int64_t root_index = 0;       // its stack index
    int32_t pointer_kind = 0;     // of the pointer followed, 0 for none
    struct_path_end end{};
};

// A fresh default instance of definition `def` in `r`, owned by the frame at
// `depth`. 0 or an error number.
int make_default(workspace_state *ws, matdesc *r, int32_t def, uint32_t depth) {
    if (def < 0 || def >= ws->struct_def_count)
        return ERR_CORRUPT;
    const struct_def &d = ws->struct_defs[def];
    // The owner tag is set before the initialisation and again after it, so the record ends up
    // frame-owned whatever the initialisation did to its flags.
    r->flags = frame_owned(r->flags, depth);
    if (struct_value_init(ws, r, &d, d.members) != 0)
        return ERR_NO_MEMORY;
    r->flags = frame_owned(r->flags, depth);
    return 0;
}

// Gives a stack structure a block of its own when another record owns its
// block. 0 or 30.
int make_private(matdesc *r, uint32_t depth) {
    // A record without data, or one that md_needs_copy clears for this depth, is only retagged.
    // The tag changes after a successful copy, so a failed one does not mark a shared block as
    // this frame's own.
    if (r->data != nullptr && md_needs_copy(r->flags, depth) && struct_value_copy(r) != 0)
        return ERR_NO_MEMORY;
    r->flags = frame_owned(r->flags, depth);
    return 0;
}

// Finds and prepares the root of a target's path and walks the path.
// `indexed`: the indexed stores, which make no default instances.
int locate(const walk_env &env, const matdesc *target, uint32_t vtype, bool indexed, int32_t limit,
           const struct_path &path, located *out) {
    const uint32_t kind = md_type(target->flags);
    // Owner tags hold the depth modulo 4096: depth 4098 is tagged as 2. struct_assign applies the
    // same mask, and the two must agree.
    const uint32_t depth = static_cast<uint32_t>(env.depth) & 0xfff;
    matdesc *r = nullptr;
    root_rule rule = root_of(kind);
    matdesc *named = nullptr;
    switch (rule) {
    case root_rule::global:
    case root_rule::global_ptr:
        named = global_record(env.ws, target->rows);
        break;
    case root_rule::local:
    case root_rule::local_ptr:
        named = local_record(env.stack, env.frame->arg_base, target->rows, limit);
        break;
    case root_rule::local_ptr_direct:
        // Here rows is resolved against base 0, where the other local rules resolve it against the
        // frame's arg_base.
        named = local_record(env.stack, 0, target->rows, limit);
        break;
    }
    if (named == nullptr)
        return ERR_CORRUPT;
    // Arrays stored into a member of a variable that holds a pointer go
    // through the pointer.
    if ((kind == 21 || kind == 22) && vtype == TYPE_ARRAY && md_type(named->flags) == TYPE_STRUCT_PTR)
        rule = root_rule::local_ptr;

    const matdesc *pointer = nullptr;
    if (rule == root_rule::global || rule == root_rule::local) {
        r = named;
        if (md_type(r->flags) != TYPE_STRUCT)
            return ERR_ASSIGN_TYPE_MISMATCH;
        out->root_global = rule == root_rule::global;
        out->root_on_stack = !out->root_global;
        // Meaningful only for a root on the stack; for a global's record the difference is no
        // stack index, so root_on_stack or the pointer kind has to be checked before it is used.
        out->root_index = r - env.stack;
        if (rule == root_rule::local) {
            // A local that holds nothing yet gets a default instance of its own definition, so
            // that a member store has members to land in. An indexed store changes part of an
            // existing value and reports an error instead.
            if (r->data == nullptr) {
                if (indexed)
                    return ERR_NOT_INITIALIZED;
                if (int e = make_default(env.ws, r, struct_pointer_def(r), depth))
                    return e;
            } else if (make_private(r, depth) != 0) {
                return ERR_NO_MEMORY;
            }
        }
    } else {
        if (md_type(named->flags) != TYPE_STRUCT_PTR)
            return ERR_ASSIGN_TYPE_MISMATCH;
        const matdesc *last = nullptr;
        // The global_ptr rule follows exactly one pointer, and the record it designates must
        // already be a structure. The other rules follow a whole chain, and the last pointer in
        // it, not the named variable, tells where the structure lives.
        r = rule == root_rule::global_ptr ? struct_pointer_target(env.ws, env.stack, named, limit)
                                           : struct_pointer_chain(env.ws, env.stack, named, limit, &last);
        pointer = rule == root_rule::global_ptr ? named : last;
        if (r == nullptr || pointer == nullptr)
            return ERR_NOT_INITIALIZED;
        out->pointer_kind = struct_pointer_kind(pointer);
        out->root_global = out->pointer_kind == 1;
        out->root_on_stack = out->pointer_kind == 2;
        out->root_index = r - env.stack;
        if (md_type(r->flags) != TYPE_STRUCT)
            return ERR_NOT_INITIALIZED;
        // A default instance is made only for a stack root reached by one of the local pointer
        // rules. In the remaining cases the empty record goes on unchanged, which suits a
        // whole-structure store with an empty path, since that replaces the record anyway.
        if (r->data == nullptr) {
            if (indexed)
                return ERR_NOT_INITIALIZED;
            const bool scalar_or_array = vtype == TYPE_SCALAR || vtype == TYPE_ARRAY;
            if (kind == 37 && scalar_or_array)
                return ERR_UNINITIALIZED_STRUCT;
            // A structure of a caller's frame that holds no value yet gets
            // the default instance of the pointer's definition.
            if (out->root_on_stack && rule != root_rule::global_ptr) {
                if (int e = make_default(env.ws, r, struct_pointer_def(pointer),
                                         stack_owner_depth(env.es, out->root_index)))
                    return e;
            }
        } else if (out->root_on_stack && md_state(r->flags) != STATE_FRAME) {
            // A structure shared with another record (an argument passed by
            // value) is copied before it changes; one of a caller's frame is
            // changed in place.
            const uint32_t owner = stack_owner_depth(env.es, out->root_index);
            // A temporary block has no other owner, so it is kept and merely retagged. The tag
            // names the frame that holds the entry, not the running one: a call at depth 5 storing
            // into a structure of the frame at depth 3 leaves it owned by 3.
            if (md_state(r->flags) != STATE_TEMP && struct_value_copy(r) != 0)
                return ERR_NO_MEMORY;
            r->flags = frame_owned(r->flags, owner);
        }
    }
    // A global's structure that another thread's frame reads is copied
    // whole before the walk, which then changes the copy.
    if (lent_keep_shared_root(env.es, r) != 0)
        return ERR_NO_MEMORY;
    out->root = r;
    // An empty path ends at the root itself, with no member and no structures passed on the way.
    // Only whole-structure stores can use such an end; struct_assign rejects it for a member
    // store.
    if (path.n == 0) {
        out->end = struct_path_end{r, nullptr, {}, 0};
        return 0;
    }
    return struct_path_walk(r, path, &out->end);
}

// Before a store at the end of a path: what the structures on the path lent
// out keeps their member records as they are, and what lent out the value
// at the end keeps that value. 0 or 30.
int keep_lent_path(const walk_env &env, const located &at, int32_t top, const matdesc *value) {
    const struct_path_end &end = at.end;
    constexpr keep_use use = keep_use::changes;
    // A negative count means the walk went through more structures than the end record can list.
    // The root is then handed over in the way the end record otherwise is, in place of the
    // separate calls for each structure passed.
    if (end.npassed < 0)
        return keep_lent_values(env.es, env.stack, top, at.root, true, value, use) != 0 ? ERR_NO_MEMORY : 0;
    for (int32_t k = 0; k < end.npassed; ++k)
        if (keep_lent_values(env.es, env.stack, top, end.passed[k], false, value, use) != 0)
            return ERR_NO_MEMORY;
    return keep_lent_values(env.es, env.stack, top, end.record, true, value, use) != 0 ? ERR_NO_MEMORY : 0;
}

// Value checks.
int64_t matrix_elements(const matdesc *v) {
    // A complex element takes two words, so a 2 x 3 complex matrix needs 12 and a block of 10
    // gives -1. A block larger than needed is accepted, and so is a shape with no elements as long
    // as a block exists.
    const int64_t n = shape_elements(v->rows, v->cols);
    if (n < 0 || v->data == nullptr || static_cast<uint64_t>(n) * ((v->flags & MD_COMPLEX) ? 2 : 1) > v->words)
        return -1;
    return n;
}

// cols counts bytes, the closing null included, so it is at least 1. Eight bytes fit in a word: 9
// columns need a block of 2 words.
bool string_ok(const matdesc *v) {
    return v->data != nullptr && v->cols >= 1 && static_cast<uint64_t>(v->cols) <= v->words * 8;
}

// The single text of a 1 x 1 string array, or null.
const char *single_text(const matdesc *v, uint64_t *length) {
    if (v->rows != 1 || v->cols != 1 || v->data == nullptr || v->words < 2)
        return nullptr;
    const auto *e = reinterpret_cast<const sa_entry *>(v->data);
    const uint64_t pool = (v->words - 2) * 8;
    // The entry takes the first 2 words and the text pool the rest. With 4 words the pool is 16
    // bytes, so offset 8 with length 9 fails because only 8 bytes remain. Subtracting instead of
    // adding keeps huge offsets or lengths from wrapping past the check.
    if (e->offset > pool || e->length > pool - e->offset)
        return nullptr;
    *length = e->length;
    return reinterpret_cast<const char *>(e + 1) + e->offset;
}

// Frees a consumed temporary value's block.
void drop_value(matdesc *value) {
    // Only a temporary owns its block; any other value's block belongs to some other record. The
    // state is cleared afterwards, so a second call on the same value frees nothing, which
    // struct_assign relies on after member_store.
    if (md_state(value->flags) == STATE_TEMP && md_type(value->flags) != TYPE_SCALAR)
        value_block_free(value);
    value->data = nullptr;
    value->flags = md_with_state(value->flags, STATE_NONE);
}

// The member takes a new block and shape; its old payload is freed.
void member_take(struct_member *m, double *block, uint64_t words, int64_t rows, int64_t cols,
                 uint32_t value_flags) {
    // The old payload goes first, so the new block must not be the old one. member_store ensures
    // this by returning early when value and member share a block.
    struct_members_free(m, 1);
    m->value.data = block;
    m->value.words = words;
    m->value.rows = rows;
    m->value.cols = cols;
    m->value.aux = 0;
    // The type comes from the member's declared kind, not from the value; only the complex and
    // empty marks carry over. The borrowed state marks the block as the structure's, so a pushed
    // copy of this record does not count as a temporary that may be freed.
    m->value.flags = static_cast<uint32_t>(m->kind) | (value_flags & (MD_COMPLEX | MD_EMPTY)) | STATE_BITS_BORROWED;
}

// Stores a value of the member's own type: the block is adopted from a
// temporary, copied otherwise.
int member_take_value(struct_member *m, matdesc *value) {
    double *block = value->data;
    if (md_state(value->flags) != STATE_TEMP) {
        // Allocation comes before any change to the member, so running out of memory leaves both
        // the member and the value as they were.
        block = words_alloc(value->words);
        if (block == nullptr)
            return ERR_NO_MEMORY;
        copy_words(block, value->data, value->words);
    }
    member_take(m, block, value->words, value->rows, value->cols, value->flags);
    // After adoption the block belongs to the member. Clearing the value keeps a later drop_value
    // from freeing it.
    value->data = nullptr;
    value->flags = md_with_state(value->flags, STATE_NONE);
    return 0;
}

// Rewrites the value in place as a 1 x 1 string array whose single entry has offset 0 and length
// len. Nine bytes need 2 words for the entry and 2 for the text, 4 in all. The caller has to check
// string_ok first, because the terminator is written at len - 1.
int string_to_string_array(matdesc *value) {
    const uint64_t len = static_cast<uint64_t>(value->cols);
    const uint64_t words = 2 + (len + 7) / 8;
    double *block = words_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, words * 8);
    auto *e = reinterpret_cast<sa_entry *>(block);
    *e = sa_entry{0, len};
    std::memcpy(e + 1, value->data, len);
    reinterpret_cast<char *>(e + 1)[len - 1] = '\0';
    drop_value(value);
    *value = matdesc{0.0, TYPE_STRING_ARRAY, 0, words, block, 1, 1};
    return 0;
}

// Rewrites the value in place as a string. An empty text still becomes one byte holding the null,
// so cols is never 0. The text points into the value's own block, which is why the block is
// dropped only after the copy.
int string_array_to_string(matdesc *value, const char *text, uint64_t len) {
    const uint64_t n = len == 0 ? 1 : len;
    const uint64_t words = (n + 7) / 8;
    double *block = words_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memset(block, 0, words * 8);
    std::memcpy(block, text, len);
    reinterpret_cast<char *>(block)[n - 1] = '\0';
    drop_value(value);
    *value = matdesc{0.0, TYPE_STRING, 0, words, block, 1, static_cast<int64_t>(n)};
    return 0;
}

// A member store; `strict` (forms 30 and 31) refuses sparse pairings with
// 181 instead of 71. 0 or an error number; the value is consumed only on
// success.
int member_store(struct_member *m, matdesc *value, bool strict) {
    const uint32_t vt = md_type(value->flags);
    const int sparse_mismatch = strict ? ERR_ASSIGN_TYPE_MISMATCH : ERR_TYPE_MISMATCH;
    matdesc &mv = m->value;
    // The member itself, pushed as a borrowed copy: nothing to do.
    if (vt != TYPE_SCALAR && value->data != nullptr && value->data == mv.data)
        return 0;
    switch (m->kind) {
    case TYPE_MATRIX:
        switch (vt) {
        case TYPE_MATRIX:
            if (matrix_elements(value) < 0)
                return ERR_NOT_INITIALIZED;
            return member_take_value(m, value);
        case TYPE_SCALAR: {
            double *block = words_alloc(1);
            if (block == nullptr)
                return ERR_NO_MEMORY;
            block[0] = value->scalar;
            member_take(m, block, 1, 1, 1, 0);
            return 0;
        }
        case TYPE_ARRAY: {
            int64_t dims[INDEX_MAX_BLOCKS], elements;
            int d;
            if (!array_shape(value, dims, &d, &elements))
                return ERR_NOT_INITIALIZED;
            // An array fits a matrix member only when all dimensions before the last two are 1: 1
            // x 1 x 3 x 4 becomes 3 x 4, while 2 x 3 x 4 is refused. A one-dimensional array of 5
            // becomes a 1 x 5 row.
            for (int i = 0; i + 2 < d; ++i)
                if (dims[i] != 1)
                    return ERR_ARG_DIMS;
            const int64_t rows = d == 1 ? 1 : dims[d - 2];
            const int64_t cols = dims[d - 1];
            // An array block starts with one word for each dimension, followed by the elements. A
            // matrix has no such prefix, so these d words are left out of the new size.
            const uint64_t words = value->words - static_cast<uint64_t>(d);
            double *block;
            if (md_state(value->flags) == STATE_TEMP) {
                block = value->data;
                // The temporary's block is reused by sliding the elements down over the dimension
                // words. Source and target overlap, hence memmove.
                std::memmove(block, block + d, words * 8);
            } else {
                block = words_alloc(words);
                if (block == nullptr)
                    return ERR_NO_MEMORY;
                copy_words(block, value->data + d, words);
            }
            member_take(m, block, words, rows, cols, value->flags);
            value->data = nullptr;
            value->flags = md_with_state(value->flags, STATE_NONE);
            return 0;
        }
        case TYPE_SPARSE:
            return sparse_mismatch;
        default:
            return ERR_TYPE_MISMATCH;
        }
    case TYPE_STRING_ARRAY:
        if (vt == TYPE_SPARSE)
            return sparse_mismatch;
        if (vt == TYPE_STRING) {
            if (!string_ok(value))
                return ERR_NOT_INITIALIZED;
            if (string_to_string_array(value) != 0)
                return ERR_NO_MEMORY;
        } else if (vt != TYPE_STRING_ARRAY) {
            return ERR_TYPE_MISMATCH;
        }
        return member_take_value(m, value);
    case TYPE_STRING:
        if (vt == TYPE_SPARSE)
            return sparse_mismatch;
        if (vt == TYPE_STRING_ARRAY) {
            uint64_t len;
            // Only a 1 x 1 string array can become a string. Any other shape, or an entry that
            // reaches outside its pool, counts as a type mismatch.
            const char *text = single_text(value, &len);
            if (text == nullptr)
                return ERR_TYPE_MISMATCH;
            if (string_array_to_string(value, text, len) != 0)
                return ERR_NO_MEMORY;
        } else if (vt != TYPE_STRING) {
            return ERR_TYPE_MISMATCH;
        } else if (!string_ok(value)) {
            return ERR_NOT_INITIALIZED;
        }
        return member_take_value(m, value);
    case TYPE_SCALAR:
        switch (vt) {
        case TYPE_SCALAR:
            mv.scalar = value->scalar;
            return 0;
        case TYPE_MATRIX:
            if (value->rows != 1 || value->cols != 1)
                return ERR_MATRIX_TO_SCALAR_MEMBER;
            if (value->flags & MD_COMPLEX)
                return ERR_TYPE_MISMATCH;
            if (matrix_elements(value) < 0)
                return ERR_NOT_INITIALIZED;
            // The element has to be read before drop_value, which may free the block it lies in.
            mv.scalar = value->data[0];
            drop_value(value);
            return 0;
        case TYPE_ARRAY: {
            int64_t dims[INDEX_MAX_BLOCKS], elements;
            int d;
            if (!array_shape(value, dims, &d, &elements))
                return ERR_NOT_INITIALIZED;
            if (elements != 1)
                return ERR_WRONG_SIZE;
            if (value->flags & MD_COMPLEX)
                return ERR_ASSIGN_TYPE_MISMATCH;
            // The first d words are dimensions, so the single element sits at index d: for a 1 x 1
            // x 1 array it is word 3.
            mv.scalar = value->data[d];
            drop_value(value);
            return 0;
        }
        case TYPE_STRING:
        case TYPE_STRING_ARRAY:
            return ERR_TYPE_MISMATCH;
        case TYPE_SPARSE:
            return sparse_mismatch;
        default:
            return ERR_ASSIGN_TYPE_MISMATCH;
        }
    case TYPE_ARRAY:
        if (vt == TYPE_SCALAR) {
            double *block = words_alloc(2);
            if (block == nullptr)
                return ERR_NO_MEMORY;
            // A scalar becomes a one-dimensional array with one element: word 0 is the dimension,
            // word 1 the value.
            block[0] = 1.0;
            block[1] = value->scalar;
            member_take(m, block, 2, 1, 0, 0);
            return 0;
        }
        if (vt != TYPE_ARRAY)
            return ERR_ASSIGN_TYPE_MISMATCH;
        {
            int64_t dims[INDEX_MAX_BLOCKS], elements;
            int d;
            // Called only to validate; the dimensions it yields are not used, because the block is
            // stored whole with its dimension words.
            if (!array_shape(value, dims, &d, &elements))
                return ERR_NOT_INITIALIZED;
        }
        return member_take_value(m, value);
    case TYPE_SPARSE: {
        if (vt == TYPE_MATRIX || vt == TYPE_STRING || vt == TYPE_STRING_ARRAY)
            return sparse_mismatch;
        if (vt != TYPE_SPARSE)
            return ERR_ASSIGN_TYPE_MISMATCH;
        // Works on a local descriptor so that a failed copy leaves both value and member
        // untouched. Sparse data goes through sparse_value_copy instead of the plain word copy in
        // member_take_value.
        matdesc v = *value;
        if (md_state(v.flags) != STATE_TEMP && v.data != nullptr && sparse_value_copy(&v) != 0)
            return ERR_NO_MEMORY;
        struct_members_free(m, 1);
        mv.data = v.data;
        mv.rows = v.rows;
        mv.cols = v.cols;
        mv.words = v.words;
        mv.aux = 0;
        mv.flags = TYPE_SPARSE | (v.flags & (MD_COMPLEX | MD_EMPTY)) | STATE_BITS_BORROWED;
        value->data = nullptr;
        value->flags = md_with_state(value->flags, STATE_NONE);
        return 0;
    }
    default:
        return ERR_ASSIGN_TYPE_MISMATCH;
    }
}

// A whole structure into `dest`; its storage bits are set by the caller.
int struct_store(matdesc *dest, matdesc *value) {
    if (md_type(dest->flags) != TYPE_STRUCT)
        return ERR_ASSIGN_TYPE_MISMATCH;
    // Structures are compatible by definition index, not by layout: two definitions with identical
    // members still do not match.
    if (struct_pointer_def(dest) != struct_pointer_def(value))
        return ERR_STRUCT_ASSIGN_MISMATCH;
    if (struct_instance_count(value) < 0)
        return ERR_NOT_INITIALIZED;
    // Storing a structure onto itself, for instance from a borrowed copy, must stop here, since
    // freeing the old contents would destroy the value being stored.
    if (dest->data == value->data)
        return 0;
    // Copy before freeing: the value may be a member of the old structure.
    matdesc v = *value;
    if (md_state(v.flags) != STATE_TEMP && struct_value_copy(&v) != 0)
        return ERR_NO_MEMORY;
    if (dest->data != nullptr)
        struct_value_free(dest);
    *dest = v;
    // The value's flags arrived with the whole descriptor. Reference marks describe how the value
    // was pushed and must not stay on a stored variable.
    dest->flags &= ~(MD_TARGET_REF | MD_INDEXED_REF);
    dest->aux = 0;
    value->data = nullptr;
    value->flags = md_with_state(value->flags, STATE_NONE);
    return 0;
}

// The path of a target reference: its steps must lie inside the code block
// being run, which is where the target pushes point.
bool target_path(const exec_state *es, const matdesc *target, matdesc *lists, int32_t c, struct_path *path) {
    const uint32_t kind = md_type(target->flags);
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(target->words));
    const auto *steps = reinterpret_cast<const uint8_t *>(target->data);
    *path = struct_path{steps, 0, lists, c, is_mixed(kind)};
    // Kind 27 addresses the whole structure behind the pointer, so the path stays empty and the
    // step count in the target is not looked at.
    if (kind == 27)
        return true;
    if (n < 0 || n > STRUCT_PATH_MAX)
        return false;
    if (n == 0)
        return true;
    if (es == nullptr || es->code_start == nullptr || steps == nullptr)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(steps), start = reinterpret_cast<uintptr_t>(es->code_start);
    const auto length = static_cast<uint64_t>(es->code_length);
    // Each step is 4 bytes. With 100 bytes of code and steps starting at offset 92, two steps fit
    // exactly and three are refused. Checking the start first keeps the subtraction from wrapping.
    if (at < start || at - start > length || 4 * static_cast<uint64_t>(n) > length - (at - start))
        return false;
    path->n = n;
    return true;
}

}  // namespace

// On entry the value is at top, the target just below it and the c index lists below that. With
// top 10 and c 2 the lists are entries 7 and 8, the target 9 and the value 10, and the call
// returns 6. The order is fixed: check the forms, locate, release the lists, keep what was lent
// out, then store.
int32_t struct_assign(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                      const call_frame *frame, matdesc *target, matdesc *value, int32_t top) {
    const uint32_t kind = md_type(target->flags);
    const uint32_t vtype = md_type(value->flags);
    const bool dense = vtype == TYPE_MATRIX || vtype == TYPE_STRING || vtype == TYPE_STRING_ARRAY ||
                       vtype == TYPE_SCALAR || vtype == TYPE_ARRAY || vtype == TYPE_SPARSE;
    if (vtype == TYPE_STRUCT ? !is_struct_form(kind) : !(dense && is_member_form(kind)))
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    if (es == nullptr)
        return raise_runtime_error(stack, top, ERR_ASSIGN_TYPE_MISMATCH);
    const int32_t c = is_mixed(kind) ? target->aux : 0;
    if (c < 0)
        return raise_runtime_error(stack, top, ERR_CORRUPT);
    // Computed in 64 bits so that a large c cannot overflow before the comparison. It ensures that
    // the lists, target and value all lie above the frame's stack bottom.
    if (int64_t{top} - c - 2 < frame->stack_bottom)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    const int32_t limit = top - c - 2;
    struct_path path;
    if (!target_path(es, target, &stack[limit + 1], c, &path))
        return raise_runtime_error(stack, top, ERR_CORRUPT);
    const walk_env env{ws, es, depth, stack, frame};
    located at;
    // The walk can report INDEX_LIST_FAULT as well as ordinary error numbers, so this failure goes
    // through index_raise and not through raise_runtime_error directly.
    if (int e = locate(env, target, vtype, false, limit, path, &at))
        return index_raise(ws, stack, top, e);
    // The path refers to these list records, so they can be released only once the walk is done.
    // From here on only the end of the walk is used.
    struct_lists_release(&stack[limit + 1], c);
    // Must run before the store, while the old contents are still in place for the records that
    // borrow from them.
    if (int e = keep_lent_path(env, at, top, value))
        return raise_runtime_error(stack, top, e);

    if (vtype != TYPE_STRUCT) {
        if (at.end.member == nullptr)
            return raise_runtime_error(stack, top, ERR_CORRUPT);
        if (int e = member_store(at.end.member, value, kind == 30 || kind == 31))
            return raise_runtime_error(stack, top, e);
        // Needed for values that member_store only read, such as a scalar. Where the block was
        // adopted or already freed, the state has been cleared and this has no further effect.
        drop_value(value);
        return top - c - 2;
    }

    matdesc *dest = at.end.record;
    // struct_store overwrites the flags with those of the value, so the previous owner is saved
    // first for the cases below that preserve it.
    const uint32_t before = dest->flags;
    if (int e = struct_store(dest, value))
        return raise_runtime_error(stack, top, e);
    const uint32_t cur = static_cast<uint32_t>(depth) & 0xfff;
    uint32_t owner;
    switch (kind) {
    case 20:
    case 29:
        owner = frame_owned(0, cur);
        break;
    case 27:
        // Behind a pointer to a global the block belongs to the symbol. Otherwise the target is a
        // stack entry: an owner already recorded is kept, and failing that the frame holding the
        // entry becomes the owner, never simply the running one.
        owner = at.pointer_kind == 1 ? STATE_BITS_BORROWED
                : md_state(before) == STATE_FRAME
                    ? (before & OWNER_BITS)
                    : frame_owned(0, stack_owner_depth(es, at.root_index));
        break;
    case 33:
    case 35:
        // The structure keeps the owner of where it lives: a global's or a
        // member's block belongs to the symbol or the structure, a stack
        // entry's to its frame.
        if (at.end.member == nullptr && at.root_on_stack)
            owner = md_state(before) == STATE_FRAME ? (before & OWNER_BITS)
                                                    : frame_owned(0, stack_owner_depth(es, at.root_index));
        else
            owner = STATE_BITS_BORROWED;
        break;
    default:  // 19, 28, 32, 34
        owner = STATE_BITS_BORROWED;
        // A pointer held in a global may still designate a stack entry. The structure then belongs
        // to that entry's frame, unless the path ended in a member, whose block belongs to the
        // enclosing structure.
        if ((kind == 32 || kind == 34) && at.end.member == nullptr && at.root_on_stack)
            owner = md_state(before) == STATE_FRAME ? (before & OWNER_BITS)
                                                    : frame_owned(0, stack_owner_depth(es, at.root_index));
        break;
    }
    // Only state and depth are replaced, so the type and marks such as complex or empty stay as
    // struct_store left them.
    dest->flags = (dest->flags & ~OWNER_BITS) | owner;
    return top - c - 2;
}

// Has one more entry on top than struct_assign, the index list of the store itself. With top 10
// and c 2 the path's lists are entries 6 and 7, the target 8, the index list 9 and the value 10.
// Errors are returned, not raised, and the outputs are written only on success.
int struct_locate_indexed(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                          const call_frame *frame, const matdesc *target, const matdesc *value, int32_t top,
                          matdesc **record, struct_member **member, int32_t *lists) {
    const uint32_t kind = md_type(target->flags);
    if (!is_member_form(kind) && !is_struct_form(kind))
        return ERR_ASSIGN_TYPE_MISMATCH;
    if (es == nullptr)
        return ERR_ASSIGN_TYPE_MISMATCH;
    const int32_t c = is_mixed(kind) ? target->aux : 0;
    if (c < 0)
        return ERR_CORRUPT;
    if (int64_t{top} - c - 3 < frame->stack_bottom)
        return ERR_BAD_EXPRESSION;
    const int32_t limit = top - c - 3;
    struct_path path;
    if (!target_path(es, target, &stack[limit + 1], c, &path))
        return ERR_CORRUPT;
    const walk_env env{ws, es, depth, stack, frame};
    located at;
    if (int e = locate(env, target, 0, true, limit, path, &at))
        return e;
    // Only the path's own lists are consumed here; the store's index list, the target and the
    // value stay for the caller, which learns from the returned count how many entries lie below
    // them.
    struct_lists_release(&stack[limit + 1], c);
    if (int e = keep_lent_path(env, at, top, value))
        return e;
    *record = at.end.record;
    *member = at.end.member;
    *lists = c;
    return 0;
}
