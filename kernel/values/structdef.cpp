// The workspace's table of structure definitions and the default instance
// that a definition describes.
#include <cstdlib>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// Keeps the workspace's table of structure definitions and builds default instances from them.
// struct_def_add accepts a repeated definition that agrees with the stored one, or appends a
// private copy to a newly allocated table. struct_value_init goes through the member descriptors
// in order; init_member picks an initialiser by kind, and a structure member comes back to
// init_instance one level deeper. Readers take an instance from struct_instance and then check a
// member with struct_member_match. Adding a definition moves the table, so a struct_def pointer
// does not outlive the next addition.
int ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

// Reaching the limit counts as equal, so a field filled to its last byte without a NUL can still
// match.
bool names_equal_nocase(const char *a, const char *b, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
        int ca = ascii_lower(static_cast<unsigned char>(a[i]));
        int cb = ascii_lower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return false;
        // The characters are equal here, so both names end together; stopping now keeps the loop
        // from reading past either NUL.
        if (ca == 0)
            return true;
    }
    return true;
}

struct_member *struct_instance(const matdesc *value, int64_t i) {
    const auto *s = reinterpret_cast<const strucdesc *>(value);
    if (md_type(s->flags) != TYPE_STRUCT || s->gsep == nullptr || s->member_count <= 0 || s->rows < 1 ||
        s->scol < 1 || i < 0)
        return nullptr;
    // The capacity comes from the block's size in words, not from the dimensions, which may claim
    // more than the block holds.
    const uint64_t per = uint64_t(s->member_count), records = s->words / STRUCT_MEMBER_WORDS;
    uint64_t count;
    // The tests avoid arithmetic that could wrap: per > records comes before the subtraction, and
    // i is compared with a quotient instead of being multiplied. With 3 members and 12 records,
    // (12 - 3) / 3 = 3, so instances 0 to 3 fit and 4 is refused.
    if (__builtin_mul_overflow(uint64_t(s->rows), uint64_t(s->scol), &count) || uint64_t(i) >= count ||
        per > records || uint64_t(i) > (records - per) / per)
        return nullptr;
    return s->gsep + uint64_t(i) * per;
}

struct_member *struct_member_match(struct_member *instance, int32_t member_count, int32_t position,
                                   int32_t kind, const char *name) {
    // Null is accepted so that the result of struct_instance can be passed on unchecked.
    if (instance == nullptr || position < 0 || position >= member_count)
        return nullptr;
    struct_member *m = &instance[position];
    // The position alone is not enough: kind and name must agree too, or a value of another layout
    // would be read as this one.
    if (m->kind != kind || !names_equal_nocase(m->name, name, sizeof m->name))
        return nullptr;
    return m;
}

namespace {

// A definition can name itself through its members; the depth bound keeps a
// cyclic table (from an archive, say) from recursing without end.
constexpr int STRUCT_NEST_LIMIT = 256;

double *alloc_words(uint64_t words) {
    return static_cast<double *>(plat_calloc(words, 8));
}

// Clearing the whole record first means that an initialiser whose allocation then fails leaves a
// member without a block.
void member_head(struct_member *member, const struct_member_desc *desc) {
    std::memset(member, 0, sizeof *member);
    member->kind = desc->kind;
    std::memcpy(member->name, desc->name, sizeof member->name);
    member->name[sizeof member->name - 1] = '\0';
}

int init_instance(workspace_state *ws, matdesc *value, const struct_def *def,
                  const struct_member_desc *members, int depth);

int init_member(workspace_state *ws, struct_member *member, const struct_member_desc *desc,
                int depth) {
    switch (desc->kind) {
    case TYPE_MATRIX: return member_init_matrix(member, desc);
    case TYPE_STRING: return member_init_string(member, desc);
    case TYPE_STRING_ARRAY: return member_init_string_array(member, desc);
    case TYPE_ARRAY: return member_init_array(member, desc);
    case TYPE_SPARSE: return member_init_sparse(member, desc);
    case TYPE_SCALAR:
        member_head(member, desc);
        member->value.flags = TYPE_SCALAR;
        member->value.scalar = 0.0;
        return 0;
    case TYPE_STRUCT: {
        member_head(member, desc);
        // Both cases count as success. A definition whose one member names itself is built at
        // depths 0 to 256, and the member at depth 256 stays a zeroed record.
        if (desc->definition < 0 || desc->definition >= ws->struct_def_count ||
            depth >= STRUCT_NEST_LIMIT)
            return 0;  // nothing to build: left as a zeroed record
        const struct_def *nested = &ws->struct_defs[desc->definition];
        return init_instance(ws, &member->value, nested, nested->members, depth + 1);
    }
    default:
        member_head(member, desc);
        return 0;
    }
}

int init_instance(workspace_state *ws, matdesc *value, const struct_def *def,
                  const struct_member_desc *members, int depth) {
    const int32_t m = def->member_count > 0 ? def->member_count : 0;
    strucdesc *s = reinterpret_cast<strucdesc *>(value);
    // The depth bits of the old flags survive, so the caller must have set value->flags before the
    // call; for a nested member member_head has zeroed them.
    s->flags = TYPE_STRUCT | STATE_BITS_BORROWED | (value->flags & MD_DEPTH_MASK);
    s->def_index = def->index;
    s->member_count = m;
    s->rows = 1;
    s->scol = 1;
    s->words = static_cast<uint64_t>(m) * STRUCT_MEMBER_WORDS;
    // The pointer stays null until every member is built, so a failure leaves a record without a
    // block.
    s->gsep = nullptr;
    // A structure without members is valid and has no block; struct_instance returns null for it.
    if (m == 0)
        return 0;
    auto *block = static_cast<struct_member *>(plat_calloc(m, sizeof(struct_member)));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    for (int32_t i = 0; i < m; ++i) {
        if (init_member(ws, &block[i], &members[i], depth) != 0) {
            // The count i + 1 takes in the member that failed, since the ones before it own blocks
            // and it may have been partly set.
            struct_members_free(block, i + 1);
            plat_free(block);
            return ERR_NO_MEMORY;
        }
    }
    s->gsep = block;
    return 0;
}

}  // namespace

int32_t struct_def_find(const workspace_state *ws, const char *name) {
    for (int32_t i = 0; i < ws->struct_def_count; ++i)
        if (names_equal_nocase(ws->struct_defs[i].name, name, sizeof ws->struct_defs[i].name))
            return i;
    return -1;
}

// Returns 0 both for a new definition and for one that repeats a stored definition. The workspace
// changes only after both allocations have succeeded.
int struct_def_add(workspace_state *ws, const char *name, int32_t member_count,
                   const struct_member_desc *members) {
    if (member_count < 0)
        return ERR_STRUCT_REDEF_COUNT;
    int32_t found = struct_def_find(ws, name);
    if (found >= 0) {
        const struct_def &def = ws->struct_defs[found];
        if (def.member_count != member_count)
            return ERR_STRUCT_REDEF_COUNT;
        // All kinds are compared before any name, so a definition that differs in both reports the
        // type error.
        for (int32_t i = 0; i < member_count; ++i)
            if (def.members[i].kind != members[i].kind)
                return ERR_STRUCT_REDEF_TYPE;
        // Member names are compared with regard to case here, although the definition itself was
        // found without it.
        for (int32_t i = 0; i < member_count; ++i)
            if (std::strncmp(def.members[i].name, members[i].name, sizeof members[i].name) != 0)
                return ERR_STRUCT_REDEF_MEMBER;
        return 0;
    }
    struct_member_desc *copy = nullptr;
    if (member_count > 0) {
        copy = static_cast<struct_member_desc *>(
            plat_malloc(sizeof(struct_member_desc) * static_cast<size_t>(member_count)));
        if (copy == nullptr)
            return ERR_NO_MEMORY;
        std::memcpy(copy, members, sizeof(struct_member_desc) * static_cast<size_t>(member_count));
    }
    const size_t old_count = static_cast<size_t>(ws->struct_def_count);
    auto *table = static_cast<struct_def *>(plat_malloc(sizeof(struct_def) * (old_count + 1)));
    if (table == nullptr) {
        plat_free(copy);
        return ERR_NO_MEMORY;
    }
    if (old_count > 0)
        std::memcpy(table, ws->struct_defs, sizeof(struct_def) * old_count);
    // The old entries were copied with their members pointers, so the arrays now belong to the new
    // table and only the old table itself is freed.
    plat_free(ws->struct_defs);
    ws->struct_defs = table;
    struct_def &def = table[ws->struct_def_count];
    std::memset(&def, 0, sizeof def);
    def.member_count = member_count;
    def.index = ws->struct_def_count;
    // The entry was zeroed and the last byte is left alone, so a longer name is cut but still ends
    // in a NUL.
    std::strncpy(def.name, name, sizeof def.name - 1);
    def.members = copy;
    ws->struct_def_count++;
    return 0;
}

// Member arrays go first, as they are reached through the table. The null pointer and zero count
// let struct_def_add start afresh.
void struct_defs_free(workspace_state *ws) {
    for (int32_t i = 0; i < ws->struct_def_count; ++i)
        plat_free(ws->struct_defs[i].members);
    plat_free(ws->struct_defs);
    ws->struct_defs = nullptr;
    ws->struct_def_count = 0;
}

// The top level uses the members passed in, which must hold def->member_count entries; nested
// levels use the descriptors stored in their own definitions.
int struct_value_init(workspace_state *ws, matdesc *value, const struct_def *def,
                      const struct_member_desc *members) {
    return init_instance(ws, value, def, members, 0);
}

int member_init_matrix(struct_member *member, const struct_member_desc *desc) {
    member_head(member, desc);
    double *block = alloc_words(1);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // An empty matrix still owns a one-word block, holding the marker; MD_EMPTY in the flags is
    // what tells it from a real 1-element matrix.
    block[0] = bits_to_double(EMPTY_MARKER_BITS);
    member->value = matdesc{0.0, uint32_t{TYPE_MATRIX} | MD_EMPTY, 0, 1, block, 1, 1};
    return 0;
}

int member_init_string(struct_member *member, const struct_member_desc *desc) {
    member_head(member, desc);
    double *block = alloc_words(1);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    member->value = matdesc{0.0, TYPE_STRING, 0, 1, block, 1, 1};
    return 0;
}

int member_init_string_array(struct_member *member, const struct_member_desc *desc) {
    member_head(member, desc);
    double *block = alloc_words(3);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    auto *entry = reinterpret_cast<sa_entry *>(block);
    entry->offset = 0;
    entry->length = 1;
    member->value = matdesc{0.0, TYPE_STRING_ARRAY, 0, 3, block, 1, 1};
    return 0;
}

int member_init_array(struct_member *member, const struct_member_desc *desc) {
    member_head(member, desc);
    double *block = alloc_words(2);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // One dimension of order 1, then its single element 0: k = 1 and n = 1 give the two words
    // allocated.
    block[0] = 1.0;
    block[1] = 0.0;
    member->value = matdesc{0.0, TYPE_ARRAY, 0, 2, block, 1, 0};
    return 0;
}

int member_init_sparse(struct_member *member, const struct_member_desc *desc) {
    member_head(member, desc);
    double *block = alloc_words(1);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    block[0] = bits_to_double(EMPTY_MARKER_BITS);
    // No sparse handle is made. MD_EMPTY tells sparse_value_free_once to free the data as a plain
    // block.
    member->value = matdesc{0.0, uint32_t{TYPE_SPARSE} | MD_EMPTY, 0, 1, block, 1, 1};
    return 0;
}
