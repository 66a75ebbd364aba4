// The engine's 48-byte value record, its views, flag bits, type codes and the
// special numbers that travel inside values. Compiled program files store
// these records as they are in memory, so every offset here is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Type codes of values (flags bits 0-6). In a reference the same bits hold
// the operand kind instead.
enum : uint32_t {
    TYPE_KEYWORD = 5,
    TYPE_MATRIX = 6,
    TYPE_PROC = 8,
    TYPE_FN = 9,
    TYPE_INDEX_LIST = 11,
    TYPE_STRING = 13,
    TYPE_STRING_ARRAY = 15,
    TYPE_SCALAR = 16,
    TYPE_ARRAY = 17,
    TYPE_STRUCT = 19,
    TYPE_STRUCT_PTR = 23,
    TYPE_SPARSE = 38,
};

enum : uint32_t {
    MD_TYPE_MASK = 0x7f,
    MD_SPARE_7_10 = 0x780,
    MD_INDEXED_REF = 0x800,
    MD_TARGET_REF = 0x1000,
    MD_COMPLEX = 0x2000,
    MD_EMPTY = 0x4000,
    MD_STATE_MASK = 0x18000,
    MD_STATE_SHIFT = 15,
    MD_DEPTH_MASK = 0x3ffc0000,
    MD_DEPTH_SHIFT = 18,
    // Procedure values reuse bits 9-28 for their return and parameter counts.
    MD_NRET_MASK = 0x7fe00,
    MD_NRET_SHIFT = 9,
    MD_NPARAM_MASK = 0x1ff80000,
    MD_NPARAM_SHIFT = 19,
};

// Storage states (flags bits 15-16): who owns the data block.
enum : uint32_t {
    STATE_TEMP = 0,      // owned by the record; consumer frees or passes it on
    STATE_BORROWED = 1,  // someone else's block; copy before changing
    STATE_FRAME = 2,     // owned by the call frame at the owner depth
    STATE_NONE = 3,      // no heap data
};

constexpr uint32_t STATE_BITS_TEMP = STATE_TEMP << MD_STATE_SHIFT;
constexpr uint32_t STATE_BITS_BORROWED = STATE_BORROWED << MD_STATE_SHIFT;
constexpr uint32_t STATE_BITS_FRAME = STATE_FRAME << MD_STATE_SHIFT;
constexpr uint32_t STATE_BITS_NONE = STATE_NONE << MD_STATE_SHIFT;

// A scalar on the stack: type 16 with no heap data.
constexpr uint32_t FLAGS_STACK_SCALAR = TYPE_SCALAR | STATE_BITS_NONE;  // 0x18010

struct struct_member;

struct matdesc {
    double scalar;     // type 16 value; up to 8 characters; two i32 for structures
    uint32_t flags;
    int32_t aux;       // index lists a structure-path reference consumes
    uint64_t words;    // data block size in 8-byte words
    double *data;
    int64_t rows;
    int64_t cols;
};

struct strdesc {
    double scalar;
    uint32_t flags;
    int32_t aux;
    uint64_t words;
    char *data;
    int64_t rows;  // 1
    int64_t cols;  // length + 1
};

// One entry of a string array: the text's offset in the pool and its length
// with the NUL.
struct sa_entry {
    uint64_t offset;
    uint64_t length;
};

struct sadesc {
    double scalar;
    uint32_t flags;
    int32_t aux;
    uint64_t words;
    sa_entry *data;  // rows x cols entries, then the character pool
    int64_t rows;
    int64_t cols;
};

struct strucdesc {
    int32_t def_index;
    int32_t member_count;
    uint32_t flags;
    int32_t aux;
    uint64_t words;
    struct_member *gsep;  // rows x scol instances of member_count records
    int64_t rows;
    int64_t scol;
};

struct fundesc {
    double scalar;
    uint32_t flags;  // kind, return count (bits 9-18), parameter count (19-28)
    int32_t aux;
    uint64_t words;
    int32_t *data;  // the compiled procedure code block
    int64_t rows;
    int64_t cols;
};

// Assignment-target reference: rows holds the operand (item offset, local
// index or record pointer); structure paths keep their path in data.
struct targdesc {
    double scalar;
    uint32_t flags;
    int32_t aux;
    uint64_t words;  // low 32 bits: the path length of a structure path
    int32_t *data;
    int64_t rows;
    int64_t cols;
};

constexpr size_t MATDESC_SIZE = 48;

#define MOXEL_CHECK_VIEW(T, dataf, colsf)                                   \
    static_assert(sizeof(T) == MATDESC_SIZE, #T " must be 48 bytes");     \
    static_assert(offsetof(T, flags) == 8, #T ": flags at 8");             \
    static_assert(offsetof(T, aux) == 12, #T ": aux at 12");               \
    static_assert(offsetof(T, words) == 16, #T ": words at 16");           \
    static_assert(offsetof(T, dataf) == 24, #T ": data at 24");            \
    static_assert(offsetof(T, rows) == 32, #T ": rows at 32");             \
    static_assert(offsetof(T, colsf) == 40, #T ": cols at 40")

static_assert(offsetof(matdesc, scalar) == 0);
MOXEL_CHECK_VIEW(matdesc, data, cols);
MOXEL_CHECK_VIEW(strdesc, data, cols);
MOXEL_CHECK_VIEW(sadesc, data, cols);
MOXEL_CHECK_VIEW(fundesc, data, cols);
MOXEL_CHECK_VIEW(targdesc, data, cols);
MOXEL_CHECK_VIEW(strucdesc, gsep, scol);
static_assert(offsetof(strucdesc, def_index) == 0 && offsetof(strucdesc, member_count) == 4);
static_assert(sizeof(sa_entry) == 16);
#undef MOXEL_CHECK_VIEW

// Structure definitions and member records.
struct struct_member_desc {
    int32_t kind;        // member type code
    int32_t definition;  // nested definition index for kind 19
    char name[36];
};
static_assert(sizeof(struct_member_desc) == 44);

struct struct_def {
    int32_t member_count;
    int32_t index;
    char name[40];  // at most 32 characters and a NUL
    struct_member_desc *members;
};
static_assert(sizeof(struct_def) == 56);
static_assert(offsetof(struct_def, members) == 48);

struct struct_member {
    int32_t kind;
    char name[36];
    matdesc value;
};
static_assert(sizeof(struct_member) == 88);
static_assert(offsetof(struct_member, value) == 40);
constexpr uint64_t STRUCT_MEMBER_WORDS = sizeof(struct_member) / 8;  // 11

// Index list (type 11): i64 words {used, records, record...}. A record is
// {length, marker, entries, elements, largest, entries...}.
enum : int64_t {
    INDEX_MARK_PLAIN = 0x7FFFFFFFFFFFFFFF,
    INDEX_MARK_RUNS = 0x7FFFFFFFFFFFFFFE,
    INDEX_MARK_ALL = 0x7FFFFFFFFFFFFFFD,
};

// Special numbers, as the two 32-bit halves of an IEEE double.
constexpr uint32_t MISSING_HIGH = 0x7FFFFFFF;
constexpr uint32_t EMPTY_MARKER_CODE = 0xFFFF;

constexpr uint64_t error_value_bits(uint32_t number) {
    return (uint64_t{MISSING_HIGH} << 32) | number;
}
constexpr uint64_t MISSING_BITS = error_value_bits(0);
constexpr uint64_t EMPTY_MARKER_BITS = error_value_bits(EMPTY_MARKER_CODE);
constexpr uint64_t POS_QNAN_BITS = 0x7FF8000000000000ull;
constexpr uint64_t NEG_QNAN_BITS = 0xFFF8000000000000ull;

inline double bits_to_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline uint64_t double_to_bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
// Missing values and error codes: NaNs whose top 16 bits, sign dropped,
// lie above those of infinity.
inline bool is_missing_value(double x) { return ((double_to_bits(x) >> 48) & 0x7FFF) > 0x7FF0; }

// Flag accessors.
constexpr uint32_t md_type(uint32_t flags) { return flags & MD_TYPE_MASK; }
constexpr uint32_t md_state(uint32_t flags) { return (flags & MD_STATE_MASK) >> MD_STATE_SHIFT; }
constexpr uint32_t md_depth(uint32_t flags) { return (flags & MD_DEPTH_MASK) >> MD_DEPTH_SHIFT; }
constexpr uint32_t md_with_state(uint32_t flags, uint32_t state) {
    return (flags & ~MD_STATE_MASK) | (state << MD_STATE_SHIFT);
}
constexpr uint32_t md_with_depth(uint32_t flags, uint32_t depth) {
    return (flags & ~MD_DEPTH_MASK) | ((depth << MD_DEPTH_SHIFT) & MD_DEPTH_MASK);
}
constexpr uint32_t md_nparams(uint32_t flags) { return (flags & MD_NPARAM_MASK) >> MD_NPARAM_SHIFT; }
constexpr uint32_t md_nreturns(uint32_t flags) { return (flags & MD_NRET_MASK) >> MD_NRET_SHIFT; }
constexpr uint32_t md_proc_flags(uint32_t kind, uint32_t nparams, uint32_t nreturns) {
    return (kind & MD_TYPE_MASK) | ((nreturns << MD_NRET_SHIFT) & MD_NRET_MASK) |
           ((nparams << MD_NPARAM_SHIFT) & MD_NPARAM_MASK);
}
constexpr bool md_is_proc_kind(uint32_t type) {
    // One bit test (calls and returns ask this of every record they move).
    constexpr uint32_t kinds = (1u << TYPE_KEYWORD) | (1u << TYPE_PROC) | (1u << TYPE_FN);
    return type < 32 && ((kinds >> type) & 1u) != 0;
}

// A block must be copied before it changes when it is borrowed, or owned by
// a frame other than the current one.
constexpr bool md_needs_copy(uint32_t flags, uint32_t call_depth) {
    return md_state(flags) == STATE_BORROWED ||
           (md_state(flags) == STATE_FRAME && md_depth(flags) != call_depth);
}
constexpr bool md_owns_block(uint32_t flags, uint32_t call_depth) {
    return md_state(flags) == STATE_FRAME && md_depth(flags) == call_depth;
}

static_assert(FLAGS_STACK_SCALAR == 0x18010);
static_assert(md_proc_flags(TYPE_PROC, 3, 2) == (8u | (2u << 9) | (3u << 19)));

// Procedure code block header; code starts at byte 32.
struct proc_block_head {
    int32_t marker;  // -3
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t nlocals;
    int32_t nvars;       // variable descriptors
    uint64_t vars_offset;  // from the start of the block
};
static_assert(sizeof(proc_block_head) == 32);
constexpr int32_t PROC_BLOCK_MARKER = -3;
constexpr size_t PROC_CODE_OFFSET = 32;
constexpr size_t PROC_VAR_DESC_SIZE = 56;
// Fields of a 56-byte variable descriptor that the executer reads.
constexpr size_t VAR_DESC_STRUCT_DEF = 36;
constexpr size_t VAR_DESC_TYPE = 40;
constexpr size_t VAR_DESC_TYPED = 44;
