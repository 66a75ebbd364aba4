// Values and where they live: the global symbol table, structure
// definitions and instances, copying and freeing whole values (sparse ones
// included), the freed-block list of an unwinding, and the small record
// helpers every layer above shares. The value records themselves are in
// kernel/include/matdesc.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/include/matdesc.h"
#include "kernel/sparse/sparse.h"
#include "kernel/workspace/workspace.h"

// Global symbol table: a sorted array of name entries and an item area in
// creation order. Compiled program files store both as they are.
constexpr int SYMBOL_NAME_MAX = 32;

struct symbol_name_entry {
    char name[32];  // NUL-padded; no NUL at 32 characters
    char reserved[8];
    int64_t item_offset;  // byte offset into the item area, a multiple of 56
};
static_assert(sizeof(symbol_name_entry) == 48);
static_assert(offsetof(symbol_name_entry, item_offset) == 40);

struct symbol_item {
    int16_t kind;
    char reserved[6];
    matdesc value;
};
static_assert(sizeof(symbol_item) == 56);
static_assert(offsetof(symbol_item, value) == 8);

constexpr int64_t SYMBOL_ITEM_SIZE = sizeof(symbol_item);

// The empty table of the workspace's configured size (maxglobals): 0, or 30.
int symbol_table_new(workspace_state *ws);
// Names are compared over at most 32 characters without regard to ASCII
// case, stopping at a NUL. The item offset of the name, or -1; with create,
// a new global (a matrix without data) when the name is new.
int64_t symbol_lookup(workspace_state *ws, const char *name, int create);
void global_symbol_remove(workspace_state *ws, symbol_name_entry *entry, symbol_item *item);
// Case-insensitive order of two 32-byte name fields: <0, 0, >0.
int symbol_name_compare(const char *a, const char *b);
// Calls visit(name, value) for each global in name order until it returns
// true; the name holds at most 32 characters and a NUL.
template <class Visit>
void for_each_global(workspace_state *ws, Visit visit) {
    for (int32_t e = 1; e < ws->symbol_count; ++e) {
        const int64_t k = ws->names[e].item_offset / SYMBOL_ITEM_SIZE;
        if (k < 1 || k >= ws->symbol_count)
            continue;
        char name[SYMBOL_NAME_MAX + 1] = {};
        std::memcpy(name, ws->names[e].name, SYMBOL_NAME_MAX);
        if (visit(name, ws->items[k].value))
            return;
    }
}

// The item of the global at an item offset, or null when the offset names
// no item in use.
inline symbol_item *global_item(workspace_state *ws, int64_t item_offset) {
    // Unsigned: a multiply and a shift, where signed division by 56 costs
    // three times as much (this runs for every global an opcode names).
    const uint64_t u = static_cast<uint64_t>(item_offset), k = u / uint64_t{SYMBOL_ITEM_SIZE};
    if (k * uint64_t{SYMBOL_ITEM_SIZE} != u || k == 0 || static_cast<int64_t>(k) >= int64_t{ws->symbol_count})
        return nullptr;
    return &ws->items[k];
}
// Its record.
matdesc *global_record(workspace_state *ws, int64_t item_offset);

// Blocks already freed during one unwinding, so that a block shared by
// several stack entries is freed once. The head node holds no block.
struct freed_list {
    freed_list *next;
    freed_list *prev;
    void *block;
};

freed_list *freed_list_new();                       // null when memory runs out
void freed_list_free(freed_list *list, void *block);  // free unless already freed
void freed_list_add(freed_list *list, void *block);   // remember without freeing
int freed_list_contains(const freed_list *list, const void *block);
void freed_list_destroy(freed_list *first);

// The checked view of an N-dimensional array (type 17): k orders (doubles,
// dimension 1 first, each at least 1) and the n elements after them, the
// last dimension fastest, imaginary parts n further on when complex. Every
// layer that reads arrays takes them through this view. False when the
// record claims more than its block holds.
struct array_view {
    const double *dims;
    int64_t k;
    uint64_t n;
    double *re;
    double *im;
    uint64_t dim(int64_t i) const { return static_cast<uint64_t>(dims[i]); }
};
bool array_view_of(const matdesc *v, array_view *out);

// Reading structure values. The member records of instance i (0-based, in
// storage order) of a structure value, checked against its block; null when
// the value holds no such instance.
struct_member *struct_instance(const matdesc *value, int64_t i);
// The member at a 0-based position of an instance when it has the kind and,
// without regard to ASCII case, the name; null otherwise.
struct_member *struct_member_match(struct_member *instance, int32_t member_count, int32_t position,
                                   int32_t kind, const char *name);
// Whether two names are equal without regard to ASCII case, over at most
// `limit` characters.
bool names_equal_nocase(const char *a, const char *b, size_t limit);

// Structure definitions.
int32_t struct_def_find(const workspace_state *ws, const char *name);
int struct_def_add(workspace_state *ws, const char *name, int32_t member_count,
                   const struct_member_desc *members);
void struct_defs_free(workspace_state *ws);

// Default values. Each returns 0, or 30 when memory runs out (the record is
// then left without a block).
int struct_value_init(workspace_state *ws, matdesc *value, const struct_def *def,
                      const struct_member_desc *members);
int member_init_matrix(struct_member *member, const struct_member_desc *desc);
int member_init_string(struct_member *member, const struct_member_desc *desc);
int member_init_string_array(struct_member *member, const struct_member_desc *desc);
int member_init_array(struct_member *member, const struct_member_desc *desc);
int member_init_sparse(struct_member *member, const struct_member_desc *desc);

// Whole-value copies and frees; see each for its result.
int struct_value_copy(matdesc *value);                     // 0, or 1: out of memory, unchanged
int struct_members_copy(struct_member *members, int64_t count);  // 0, or 1: unchanged
int struct_value_free(matdesc *value);                     // 0, or 1: no block
int struct_value_release(freed_list *list, matdesc *value);  // 0, or 1: no block
int struct_members_free(struct_member *members, int64_t count);  // 0, or 1: null array

// Frees the value a global symbol holds, whatever its storage bits say: the
// symbol owns its block. The record is left without data.
void global_value_free(matdesc *value);

// Frees every global value, the structure definitions and the source-file
// registry (a fresh one replaces it), closes all file handles and empties the
// symbol table. The result is -1.
int clear_globals(workspace_state *ws);
// The same without replacing the registry.
void free_global_values(workspace_state *ws);

// Frees whatever block a variable's record holds, by its type, and leaves
// the record without data.
void value_block_free(matdesc *value);
// Frees the block a temporary owns (structures and sparse matrices whole);
// other records are left alone. The data pointer is cleared.
void release_temporary(matdesc *value);
// Drops the operand stack's entries above bottom up to top, releasing the
// temporaries among them (a block two entries share is freed once), and
// returns bottom: the new top of a statement that leaves nothing.
int32_t drop_stack_entries(matdesc *stack, int32_t bottom, int32_t top);
// Makes the record a scalar held in the record.
void make_stack_scalar(matdesc *value, double x);
// Makes the record a temporary that owns the block: the type, complex and
// empty bits of flags, every other field cleared. The record's old block is
// the caller's to release first.
void make_block_value(matdesc *value, uint32_t flags, double *block, uint64_t words, int64_t rows, int64_t cols);

// The unwinding's release of a sparse value (sparse_value_free and
// sparse_value_copy come with the sparse library): nothing, result 1, when
// the record has no data or its block is on the list already; otherwise the
// handle (or the empty value's block) is remembered on the list and
// released, result 0 (1 when the handle would not go). The data pointer is
// cleared.
int sparse_value_free_once(freed_list *list, matdesc *value);

// The numeric relations of two real numbers as the relational operators
// decide them. Missing values are NaNs, told apart by the high 16 bits with
// the sign ignored, before any floating-point comparison: for == and /= any
// NaN counts, for the orderings only quiet NaNs; a pair of two missing values
// takes the workspace's settings (eq for ==, <= and >=, ne for /=). -0
// equals +0.
enum real_relation : uint8_t { REL_LT, REL_LE, REL_GT, REL_GE, REL_EQ, REL_NE };

inline uint32_t relation_high16(double x) { return uint32_t(double_to_bits(x) >> 48) & 0x7FFFu; }
inline bool relation_eq_missing(double x) { return relation_high16(x) > 0x7FF0u; }
inline bool relation_ord_missing(double x) { return (relation_high16(x) & 0x7FF8u) == 0x7FF8u; }
inline bool relation_is_zero(double x) { return (double_to_bits(x) << 1) == 0; }
inline bool relation_same_number(double a, double c) {
    return double_to_bits(a) == double_to_bits(c) || (relation_is_zero(a) && relation_is_zero(c));
}

template <real_relation R>
inline double relation_of_reals(double a, double c, double eq_missing, double ne_missing) {
    if constexpr (R == REL_EQ || R == REL_NE) {
        if (relation_eq_missing(a) && relation_eq_missing(c))
            return R == REL_EQ ? eq_missing : ne_missing;
        return relation_same_number(a, c) == (R == REL_EQ) ? 1.0 : 0.0;
    } else if constexpr (R == REL_LT || R == REL_GT) {
        // A missing value is a NaN, for which the comparison is false: no
        // need to tell it apart first.
        return (R == REL_LT ? a < c : a > c) ? 1.0 : 0.0;
    } else {
        // Holds only when neither is a NaN, so neither is missing.
        if (R == REL_LE ? a <= c : a >= c)
            return 1.0;
        return relation_ord_missing(a) && relation_ord_missing(c) ? eq_missing : 0.0;
    }
}
