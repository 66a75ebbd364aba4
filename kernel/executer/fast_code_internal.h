// The fast code's records, shared by its preparation (fast_code.cpp) and
// the loop that runs it (fast_run.cpp).
#pragma once

#include <cstdint>

#include "kernel/executer/fast_code.h"
#include "kernel/executer/frames.h"

namespace fast {

using frames::proc_call_facts;

// What an instruction does. The single instructions run one opcode as the
// loop does. The fused ones come in one kind per operator and source of
// each operand (the FX_ kinds, FM_ for a value taken as it is), so that
// each is straight-line code.
#define MX_FAST_KINDS(X) \
    X(EXIT) X(CONT) X(LINE) X(FILE) X(SRCLINE) X(SRCFILE) X(NOP) X(GOTO) \
    X(PUSH_NUM) X(PUSH_GLOBAL) X(PUSH_LOCAL) X(PUSH_COUNTER) X(TARGET_GLOBAL) X(TARGET_LOCAL) \
    X(ADD) X(SUB) X(MUL) X(DIV) X(LT) X(LE) X(GT) X(GE) X(EQ) X(NE) \
    X(ASSIGN) X(IF) X(WHILE) X(UNTIL) X(ENDFOR) X(ENDFOR_BACK) X(FRAME) X(CALL) X(RETURN) \
    X(STACK) X(STATUS) X(NORESULT) X(BINOP)
// Where a fused instruction's operand comes from (in this order).
#define MX_LEAVES(X) X(REG) X(NUM) X(GLOBAL) X(LOCAL) X(COUNTER) X(ACC)
#define MX_FUSED_B(X, OP, A) \
    X(OP, A, REG) X(OP, A, NUM) X(OP, A, GLOBAL) X(OP, A, LOCAL) X(OP, A, COUNTER) X(OP, A, ACC)
#define MX_FUSED_AB(X, OP) \
    MX_FUSED_B(X, OP, REG) MX_FUSED_B(X, OP, NUM) MX_FUSED_B(X, OP, GLOBAL) MX_FUSED_B(X, OP, LOCAL) \
    MX_FUSED_B(X, OP, COUNTER) MX_FUSED_B(X, OP, ACC)
// The fused operators (in the order of fused_op).
#define MX_FUSED_OPS(X) \
    MX_FUSED_AB(X, ADD) MX_FUSED_AB(X, SUB) MX_FUSED_AB(X, MUL) MX_FUSED_AB(X, DIV) MX_FUSED_AB(X, LT) \
    MX_FUSED_AB(X, LE) MX_FUSED_AB(X, GT) MX_FUSED_AB(X, GE) MX_FUSED_AB(X, EQ) MX_FUSED_AB(X, NE)
// The fused kinds come twice: the second time (K_L...) for the first
// instruction of a group that takes a line record in. A value taken as it
// is that `if` or `do while` tests has kinds of its own (K_IFM), so that
// each such condition branches in code of its own, apart from the
// conditions on computed values.
enum insn_kind : uint16_t {
#define MX_FAST_ENUM(k) K_##k,
#define MX_FAST_MOV_ENUM(SRC) K_FM_##SRC,
#define MX_FAST_FUSED_ENUM(OPER, SRC_A, SRC_B) K_FX_##OPER##_##SRC_A##_##SRC_B,
#define MX_FAST_IFMOV_ENUM(SRC) K_IFM_##SRC,
#define MX_FAST_LMOV_ENUM(SRC) K_LFM_##SRC,
#define MX_FAST_LFUSED_ENUM(OPER, SRC_A, SRC_B) K_LFX_##OPER##_##SRC_A##_##SRC_B,
#define MX_FAST_LIFMOV_ENUM(SRC) K_LIFM_##SRC,
    MX_FAST_KINDS(MX_FAST_ENUM) MX_LEAVES(MX_FAST_MOV_ENUM) MX_FUSED_OPS(MX_FAST_FUSED_ENUM)
    MX_LEAVES(MX_FAST_IFMOV_ENUM)
    MX_LEAVES(MX_FAST_LMOV_ENUM) MX_FUSED_OPS(MX_FAST_LFUSED_ENUM) MX_LEAVES(MX_FAST_LIFMOV_ENUM)
#undef MX_FAST_ENUM
#undef MX_FAST_MOV_ENUM
#undef MX_FAST_FUSED_ENUM
#undef MX_FAST_IFMOV_ENUM
#undef MX_FAST_LMOV_ENUM
#undef MX_FAST_LFUSED_ENUM
#undef MX_FAST_LIFMOV_ENUM
};

// LEAF_ACC: the value of the fused instruction just before, still in hand.
enum leaf_source : uint8_t { LEAF_REG, LEAF_NUM, LEAF_GLOBAL, LEAF_LOCAL, LEAF_COUNTER, LEAF_ACC, LEAF_SOURCES };
// The operators of expression trees: FO_MOV a value as it is, the others in
// the order of MX_FUSED_OPS.
enum fused_op : uint8_t { FO_NONE, FO_MOV, FO_ADD, FO_SUB, FO_MUL, FO_DIV, FO_LT, FO_LE, FO_GT, FO_GE, FO_EQ, FO_NE };

// The kind of a fused instruction.
constexpr uint16_t fused_insn_kind(uint8_t op, uint8_t a, uint8_t b) {
    return op == FO_MOV ? static_cast<uint16_t>(K_FM_REG + a)
                        : static_cast<uint16_t>(K_FX_ADD_REG_REG + ((op - FO_ADD) * LEAF_SOURCES + a) * LEAF_SOURCES + b);
}
static_assert(fused_insn_kind(FO_NE, LEAF_ACC, LEAF_ACC) == K_FX_NE_ACC_ACC);
static_assert(fused_insn_kind(FO_MOV, LEAF_ACC, 0) == K_FM_ACC);
// The same kind with the group's line record.
constexpr uint16_t with_line(uint16_t kind) { return static_cast<uint16_t>(kind + (K_LFM_REG - K_FM_REG)); }
static_assert(with_line(K_FX_NE_ACC_ACC) == K_LFX_NE_ACC_ACC && with_line(K_IFM_ACC) == K_LIFM_ACC);
// What a fused instruction's value becomes.
// TAIL_ACC: kept in hand for the next fused instruction, which takes it.
// TAIL_RETURN: pushed and returned by the procedure (a fused push and its
// return, in a frame the fast code entered).
// TAIL_SET_SEEN: TAIL_SET_GLOBAL into a global that a leaf of the same
// group has read (its index checked there).
enum value_use : uint8_t {
    TAIL_REG, TAIL_SET_GLOBAL, TAIL_SET_LOCAL, TAIL_PUSH, TAIL_IF, TAIL_WHILE, TAIL_UNTIL, TAIL_ACC, TAIL_RETURN,
    TAIL_SET_SEEN,
    // The labels of a push and a return by the record the value takes: its
    // leftmost push's, a global's or a local's (TAIL_PUSH and TAIL_RETURN
    // themselves: a scalar's).
    TAIL_PUSH_GLOBAL, TAIL_PUSH_LOCAL, TAIL_RETURN_GLOBAL, TAIL_RETURN_LOCAL
};

enum : uint8_t {
    INSN_BACK = 1,        // the jump leads back: a stop request is honoured there
    INSN_BACK2 = 2,       // the same for a loop end's exit
    INSN_TYPES_ONLY = 4,  // the operator looks at the operands' types only
    INSN_BINOP = 8,       // the opcode's handler is a binary operator's
    INSN_LINE = 32,       // a fused group that starts with a line record (its first takes a K_L kind)
    INSN_ENDS = 64,       // a handler whose operands, if any, are its own: the stretch ends
};

// Registers of the fused instructions: expressions deeper than this stay
// single instructions.
constexpr int REGISTERS = 8;

// Opcodes read into one stretch of a block at most.
constexpr int STRETCH_OPS = 256;

union operand {
    int64_t i;
    double d;
};

struct insn {
    const void *go;       // where the loop runs it: its kind's label
    const void *tail_go;  // fused: where its value goes, its tail's label
    insn *next;
    uint16_t kind;
    uint8_t ka, kb;  // fused: where operands a and b come from
    uint8_t tail;    // fused: what the value becomes
    uint8_t rd;      // fused: the register a TAIL_REG value goes to
    uint8_t kc;      // fused push: where the record it copies comes from
    uint8_t flags;
    int32_t opcode;  // as the code has it (messages and the exit log)
    uint32_t at;     // offset of the (first) opcode in the block
    uint32_t end;    // offset after the (last) opcode
    int32_t need;    // fused, first of a group: entries its opcodes push at most
    int32_t line;    // fused, first of a group: its line record's line
    // A global's push or target: c.i is its item's index, 0 when the offset
    // names no item.
    operand a, b, c;
    int64_t t;       // jump target offset; a store's item offset or local index
    // The items of the globals named by index: operand a's and b's when
    // they are globals, and that of a global's store, a fused push's
    // record, a single push, target or frame. Items stay where they are for
    // the workspace's life; null for an index no workspace of this size has.
    symbol_item *pa, *pb, *pt;
    insn *jump;      // the jump target's instruction, found when first taken
    insn *jump2;     // a loop end's exit
    insn *bail;      // fused: the single instruction of the group's first opcode
    void *fn;        // the opcode's handler
    block *callee;   // a call: the block it called last
    // A call: the epoch in which it last found its procedure callable in
    // the common case (the item, its block and facts, no call trace); that
    // holds until a handler runs. UINT64_MAX until then.
    uint64_t seen;
};

// The instructions of one stretch, and (in a procedure's block) a copy of the
// bytes they were decoded from, [lo, hi) of the block.
struct chunk {
    chunk *next;
    insn *items;
    uint32_t lo, hi;
    uint8_t *bytes;
    // Loop-start words that loop ends of the stretch read elsewhere in the
    // block, with their values.
    uint32_t word_count;
    uint32_t *word_at;
    uint64_t *word_value;
};

struct block {
    const uint8_t *code;
    int64_t length;
    // A procedure's block (null for the run's own code), its size, and a
    // copy of its header and variable descriptors (what its facts come
    // from). The stretches keep the code bytes they come from: only those are
    // compared, since a statement may keep a cache of its own in its operands
    // (a foreign call's resolved function), written at run time.
    const uint8_t *proc;
    uint64_t bytes;
    uint8_t *head_copy;
    uint64_t head_bytes;
    uint8_t *vars_copy;
    uint64_t vars_at, vars_bytes;
    // The epoch when it was last found unchanged, and (the run's own code)
    // the main code's version it was made for; neither matches any once it
    // is retired.
    uint64_t checked;
    uint32_t version;
    bool depth0;       // runs at call depth 0 (element-wise forms apply)
    bool retired;
    proc_call_facts facts;  // a procedure's: what its calls need
    uint32_t flags;         // a procedure's: its value's flags (counts) when made
    bool one_value;         // a procedure's: it returns one value (by those counts)
    insn *entry;            // a procedure's: the instruction its code starts with
    insn **map;        // by 4-byte word of the code: the instruction there
    chunk *chunks;
    block *next_retired;
};

// What a call made by the fast code knows for its return: where it lands,
// in which block and at which instruction, and the loop table the caller
// sees there. It holds while the frame is one the fast code entered with no
// handler run since (above cache::synced): no procedure can have changed.
// RETURN_SLOW: the calling block was not the one its procedure holds, or
// the procedure does not return one value. Otherwise whether an argument
// of the frame owns a block: the fast code gives no variable of a frame a
// block, so a frame it entered without that owns none when it returns.
enum : uint8_t { RETURN_SLOW, RETURN_PLAIN, RETURN_OWNS };
struct return_point {
    const uint8_t *cursor;
    block *b;
    insn *next;
    for_loop_record *loops;
    uint8_t mode;
};

// Whether a block still holds the code it was prepared from, as far as can
// be told without reading the code: no handler ran since it was checked.
inline bool unchanged(const cache &c, const block *b) {
    return b->proc == nullptr ? b->version == c.es->main_code_version : b->checked == c.epoch;
}

// Whether a block still holds the code it was prepared from; `live` is the
// value of the procedure whose block lies at its address now (its size, so
// that nothing is read past it, and its counts), null for the run's code.
bool current(cache &c, block *b, const matdesc *live);

// The block of a procedure about to be called, when its calls are the
// common case.
block *block_for_call(cache &c, const matdesc &proc);

}  // namespace fast
