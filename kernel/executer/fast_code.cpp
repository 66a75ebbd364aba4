// The fast code of the dispatch loop's direct paths: the cache of prepared
// blocks, the preparation of a block piece by piece, and the loop that runs
// the prepared instructions.
#include "kernel/executer/fast_code.h"

#include <cstring>
#include <new>

#include "kernel/executer/direct_paths.h"
#include "kernel/executer/dispatch_table.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/frames.h"
#include "kernel/platform/platform.h"

namespace fast {

using namespace frames;

namespace {

// What an instruction does. The single instructions run one opcode as the
// loop does. The fused ones come in one kind per operator and source of
// each operand (the FX_ kinds, FM_ for a value taken as it is), so that
// each is straight-line code.
#define MX_FAST_KINDS(X) \
    X(EXIT) X(CONT) X(LINE) X(FILE) X(SRCLINE) X(SRCFILE) X(NOP) X(GOTO) \
    X(PUSH_NUM) X(PUSH_GLOBAL) X(PUSH_LOCAL) X(PUSH_COUNTER) X(TARGET_GLOBAL) X(TARGET_LOCAL) \
    X(ADD) X(SUB) X(MUL) X(DIV) X(LT) X(LE) X(GT) X(GE) X(EQ) X(NE) \
    X(ASSIGN) X(IF) X(WHILE) X(UNTIL) X(ENDFOR) X(FRAME) X(CALL) X(RETURN) \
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
enum insn_kind : uint16_t {
#define MX_FAST_ENUM(k) K_##k,
#define MX_FAST_MOV_ENUM(SRC) K_FM_##SRC,
#define MX_FAST_FUSED_ENUM(OPER, SRC_A, SRC_B) K_FX_##OPER##_##SRC_A##_##SRC_B,
    MX_FAST_KINDS(MX_FAST_ENUM) MX_LEAVES(MX_FAST_MOV_ENUM) MX_FUSED_OPS(MX_FAST_FUSED_ENUM)
#undef MX_FAST_ENUM
#undef MX_FAST_MOV_ENUM
#undef MX_FAST_FUSED_ENUM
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
// What a fused instruction's value becomes.
// TAIL_ACC: kept in hand for the next fused instruction, which takes it.
enum value_use : uint8_t {
    TAIL_REG, TAIL_SET_GLOBAL, TAIL_SET_LOCAL, TAIL_PUSH, TAIL_IF, TAIL_WHILE, TAIL_UNTIL, TAIL_ACC
};

enum : uint8_t {
    INSN_BACK = 1,        // the jump leads back: a stop request is honoured there
    INSN_BACK2 = 2,       // the same for a loop end's exit
    INSN_TYPES_ONLY = 4,  // the operator looks at the operands' types only
    INSN_BINOP = 8,       // the opcode's handler is a binary operator's
    INSN_BAD = 16,        // operands that the handler refuses
    INSN_LINE = 32,       // fused: the group starts with a line record (t2)
    INSN_ENDS = 64,       // a handler whose operands, if any, are its own: the piece ends
};

// Registers of the fused instructions: expressions deeper than this stay
// single instructions.
constexpr int REGISTERS = 8;
// Opcodes read into one piece of a block at most.
constexpr int PIECE_OPS = 256;

union operand {
    int64_t i;
    double d;
};

}  // namespace

struct insn {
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
    operand a, b, c;
    int64_t t;       // jump target offset; a store's item offset or local index
    insn *next;
    insn *jump;      // the jump target's instruction, found when first taken
    insn *jump2;     // a loop end's exit
    insn *bail;      // fused: the single instruction of the group's first opcode
    void *fn;        // the opcode's handler
    block *callee;   // a call: the block it called last
};

namespace {

// The instructions of one piece, and (in a procedure's block) a copy of the
// bytes they were decoded from, [lo, hi) of the block.
struct chunk {
    chunk *next;
    insn *items;
    uint32_t lo, hi;
    uint8_t *bytes;
    // Loop-start words that loop ends of the piece read elsewhere in the
    // block, with their values.
    uint32_t word_count;
    uint32_t *word_at;
    uint64_t *word_value;
};

}  // namespace

struct block {
    const uint8_t *code;
    int64_t length;
    // A procedure's block (null for the run's own code), its size, and a
    // copy of its header and variable descriptors (what its facts come
    // from). The pieces keep the code bytes they come from: only those are
    // compared, since a statement may keep a cache of its own in its operands
    // (a foreign call's resolved function), written at run time.
    const uint8_t *proc;
    uint64_t bytes;
    uint8_t *head_copy;
    uint64_t head_bytes;
    uint8_t *vars_copy;
    uint64_t vars_at, vars_bytes;
    uint64_t checked;  // the epoch when it was last found unchanged
    uint32_t version;  // the run's own code: the main code's version it was made for
    bool depth0;       // runs at call depth 0 (element-wise forms apply)
    bool retired;
    proc_call_facts facts;  // a procedure's: what its calls need
    uint32_t flags;         // a procedure's: its value's flags (counts) when made
    insn *entry;            // a procedure's: the instruction its code starts with
    insn **map;        // by 4-byte word of the code: the instruction there
    chunk *chunks;
    block *next_retired;
};

// What a call made by the fast code knows for its return: where it lands,
// in which block and at which instruction. It holds while no handler has
// run since the call (the epoch then): no procedure can have changed.
struct return_point {
    const uint8_t *cursor;
    block *b;
    insn *next;
    uint64_t epoch;
};

namespace {

// ---- The cache ------------------------------------------------------------

uint32_t slot_of(const uint8_t *code, uint32_t capacity) {
    const uint64_t h = reinterpret_cast<uintptr_t>(code) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & (capacity - 1);
}

void block_free(block *b) {
    if (b == nullptr) return;
    for (chunk *k = b->chunks; k != nullptr;) {
        chunk *next = k->next;
        plat_free(k->bytes);
        plat_free(k->word_at);
        plat_free(k->word_value);
        plat_free(k);
        k = next;
    }
    plat_free(b->map);
    plat_free(b->head_copy);
    plat_free(b->vars_copy);
    plat_free(b);
}

void retire(cache &c, block *b) {
    if (b->retired) return;
    b->retired = true;
    b->next_retired = c.retired;
    c.retired = b;
}

// Whether a block still holds the code it was prepared from, as far as can
// be told without reading the code: no handler ran since it was checked.
inline bool unchanged(const cache &c, const block *b) {
    if (b->retired) return false;
    return b->proc == nullptr ? b->version == c.es->main_code_version : b->checked == c.epoch;
}

// Whether a block still holds the code it was prepared from; `live` is the
// value of the procedure whose block lies at its address now (its size, so
// that nothing is read past it, and its counts), null for the run's code.
__attribute__((noinline)) bool current(cache &c, block *b, const matdesc *live) {
    if (b->retired) return false;
    if (b->proc == nullptr) return live == nullptr && b->version == c.es->main_code_version;
    if (b->checked == c.epoch) return true;
    bool same = live != nullptr && live->words * 8 == b->bytes && live->flags == b->flags &&
                std::memcmp(b->proc, b->head_copy, b->head_bytes) == 0 &&
                std::memcmp(b->proc + b->vars_at, b->vars_copy, b->vars_bytes) == 0;
    for (const chunk *k = b->chunks; same && k != nullptr; k = k->next) {
        same = k->bytes == nullptr || std::memcmp(b->proc + k->lo, k->bytes, k->hi - k->lo) == 0;
        for (uint32_t w = 0; same && w < k->word_count; ++w)
            same = std::memcmp(b->proc + k->word_at[w], &k->word_value[w], 8) == 0;
    }
    if (!same) {
        retire(c, b);
        return false;
    }
    b->checked = c.epoch;
    return true;
}

bool table_grow(cache &c) {
    const uint32_t capacity = c.capacity == 0 ? 16 : c.capacity * 2;
    auto **table = static_cast<block **>(plat_calloc(capacity, sizeof(block *)));
    if (table == nullptr) return false;
    for (uint32_t i = 0; i < c.capacity; ++i) {
        block *b = c.table[i];
        if (b == nullptr) continue;
        uint32_t s = slot_of(b->code, capacity);
        while (table[s] != nullptr) s = (s + 1) & (capacity - 1);
        table[s] = b;
    }
    plat_free(c.table);
    c.table = table;
    c.capacity = capacity;
    return true;
}

// A block for code of the given length; proc is the value of the procedure
// whose block it is (null for the run's own code).
block *block_new(const uint8_t *code, int64_t length, const matdesc *proc, bool depth0) {
    if (length < 0 || length > int64_t{UINT32_MAX} - 8) return nullptr;
    auto *b = static_cast<block *>(plat_calloc(1, sizeof(block)));
    if (b == nullptr) return nullptr;
    b->code = code;
    b->length = length;
    b->depth0 = depth0;
    b->map = static_cast<insn **>(plat_calloc(static_cast<size_t>(length / 4 + 1), sizeof(insn *)));
    bool ok = b->map != nullptr;
    if (ok && proc != nullptr) {
        b->proc = code;
        b->bytes = proc->words * 8;
        b->flags = proc->flags;
        proc_call_facts_read(*proc, &b->facts);
        const proc_block_head &head = b->facts.head;
        b->head_bytes = b->bytes < sizeof head ? b->bytes : sizeof head;
        if (b->facts.direct) {
            b->vars_at = head.vars_offset;
            b->vars_bytes = uint64_t(head.nvars) * PROC_VAR_DESC_SIZE;
        }
        b->head_copy = static_cast<uint8_t *>(plat_malloc(b->head_bytes + 1));
        b->vars_copy = static_cast<uint8_t *>(plat_malloc(b->vars_bytes + 1));
        ok = b->head_copy != nullptr && b->vars_copy != nullptr;
        if (ok) {
            std::memcpy(b->head_copy, code, b->head_bytes);
            std::memcpy(b->vars_copy, code + b->vars_at, b->vars_bytes);
        }
    }
    if (!ok) {
        block_free(b);
        return nullptr;
    }
    return b;
}

// The cache's block for code (prepared afresh when what it holds changed).
block *find_or_make(cache &c, const uint8_t *code, int64_t length, const matdesc *proc, bool depth0) {
    if (c.broken || code == nullptr) return nullptr;
    if (c.count * 2 >= c.capacity && !table_grow(c)) {
        c.broken = true;
        return nullptr;
    }
    uint32_t s = slot_of(code, c.capacity);
    while (c.table[s] != nullptr && c.table[s]->code != code) s = (s + 1) & (c.capacity - 1);
    block *b = c.table[s];
    if (b != nullptr) {
        if (b->depth0 == depth0 && b->length == length && (b->proc != nullptr) == (proc != nullptr) &&
            current(c, b, proc))
            return b;
        retire(c, b);
        c.table[s] = nullptr;
        c.count -= 1;
    }
    b = block_new(code, length, proc, depth0);
    if (b == nullptr) {
        c.broken = true;
        return nullptr;
    }
    b->checked = c.epoch;
    b->version = c.es->main_code_version;
    c.table[s] = b;
    c.count += 1;
    return b;
}

// The block of a procedure about to be called, when its calls are the
// common case.
block *block_for_call(cache &c, const matdesc &proc) {
    proc_call_facts facts;
    proc_call_facts_read(proc, &facts);
    if (!facts.direct || proc.words > UINT64_MAX / 8) return nullptr;
    return find_or_make(c, reinterpret_cast<const uint8_t *>(proc.data), int64_t(facts.head.vars_offset), &proc,
                        false);
}

// ---- Preparation ----------------------------------------------------------

// One opcode as the preparation reads it.
struct op_read {
    int64_t off;
    int64_t len;
    int64_t word_at;  // a loop end: where the loop-start word it read lies (else -1)
    int32_t opcode;
    uint16_t kind;
    uint8_t flags;
    operand a, b;
    int64_t t;
    void *fn;
};

// A code view for the bounds checks the loop makes.
run_ctx view_of(const block *b) {
    run_ctx v{};
    v.code_start = b->code;
    v.code_length = b->length;
    return v;
}

int64_t offset_of(const block *b, const uint8_t *p) { return p - b->code; }

bool read_i32(const run_ctx &v, const uint8_t *p, int32_t *out) {
    if (!code_has(v, p, 4)) return false;
    std::memcpy(out, p, 4);
    return true;
}

// The aligned 8-byte operand after `p`, and the position after it.
bool read_i64(const run_ctx &v, const uint8_t *p, int64_t *out, const uint8_t **after) {
    const uint8_t *q = code_align8(p);
    if (!code_has(v, q, 8)) return false;
    std::memcpy(out, q, 8);
    *after = q + 8;
    return true;
}

// Reads the opcode at off. An opcode the fast code cannot run, or whose
// operands do not lie in the code, becomes K_EXIT: the loop runs it.
void read_op(const block *b, const dispatch_table &t, bool remap, int64_t off, op_read *r) {
    *r = op_read{};
    r->off = off;
    r->word_at = -1;
    r->kind = K_EXIT;
    const run_ctx v = view_of(b);
    const uint8_t *p = b->code + off;
    int32_t op;
    if (!read_i32(v, p, &op)) return;
    r->opcode = op;
    const uint8_t *q = p + 4;  // the word after the opcode
    const uint8_t *after = q;
    int32_t w = 0, w2 = 0;
    int64_t x = 0;
    auto done = [&](uint16_t kind) {
        r->kind = kind;
        r->len = after - p;
    };
    if (op == OPC_stmt_line_record) {
        if (read_i32(v, q, &w)) {
            r->a.i = w;
            after = q + 4;
            done(K_LINE);
        }
        return;
    }
    if (static_cast<uint32_t>(op) > static_cast<uint32_t>(OPCODE_MAX)) return;
    const int run_op = remap ? t.elementwise[op] : op;
    const uint8_t cls = t.direct_cls[run_op];
    const stack_handler stack_fn = t.stack_fn[run_op];
    r->fn = reinterpret_cast<void *>(stack_fn);
    // A jump's target as an offset; a target outside the code is its end,
    // which the next fetch refuses.
    auto target = [&](const uint8_t *from, int64_t offset) { return offset_of(b, code_target(v, from, offset)); };
    switch (cls) {
    case C_FILE:
        if (read_i32(v, q, &w) && read_i32(v, q + 4, &w2)) {
            r->a.i = w;
            r->b.i = w2;
            after = q + 8;
            done(K_FILE);
        }
        return;
    case C_SRCLINE:
        if (read_i32(v, q, &w)) {
            r->a.i = w;
            after = q + 4;
            done(K_SRCLINE);
        }
        return;
    case C_SRCFILE:
        if (read_i32(v, q, &w) && w >= 0 && w <= 1024 && code_has(v, q + 4, static_cast<uint64_t>(w) + 8)) {
            after = q + 4 + w + 8;
            done(K_SRCFILE);
        }
        return;
    case C_GOTO:
        if (read_i64(v, q, &x, &after)) {
            r->t = target(code_align8(q), x);
            if (r->t < q - b->code) r->flags |= INSN_BACK;
            done(K_GOTO);
        }
        return;
    case C_NOP:
        done(K_NOP);
        return;
    case C_ASSIGN:
        done(K_ASSIGN);
        return;
    case C_STACK:
    case C_STATUS:
    case C_NORESULT:
        // Operands of its own, if it has any, are read by the handler alone:
        // the fast code goes on wherever the handler leaves the cursor.
        if (stack_fn == nullptr) return;
        r->flags |= INSN_ENDS;
        done(cls == C_STACK ? K_STACK : cls == C_STATUS ? K_STATUS : K_NORESULT);
        return;
    case C_BINOP:
        r->fn = reinterpret_cast<void *>(t.binop_fn[run_op]);
        r->flags |= INSN_BINOP;
        done(K_BINOP);
        return;
    case C_D_PUSH_INT:
        if (read_i32(v, q, &w)) {
            r->a.d = w;
            after = q + 4;
            done(K_PUSH_NUM);
        }
        return;
    case C_D_PUSH_REAL:
        if (read_i64(v, q, &x, &after)) {
            std::memcpy(&r->a.d, &x, 8);
            done(K_PUSH_NUM);
        }
        return;
    case C_D_PUSH_GLOBAL:
    case C_D_PUSH_LOCAL:
    case C_D_TARGET_GLOBAL:
    case C_D_TARGET_LOCAL:
    case C_D_FRAME:
        if (read_i64(v, q, &x, &after)) {
            r->t = x;
            if (cls == C_D_FRAME && x > 0 && x % SYMBOL_ITEM_SIZE == 0) r->b.i = x / SYMBOL_ITEM_SIZE;
            done(cls == C_D_PUSH_GLOBAL     ? K_PUSH_GLOBAL
                 : cls == C_D_PUSH_LOCAL    ? K_PUSH_LOCAL
                 : cls == C_D_TARGET_GLOBAL ? K_TARGET_GLOBAL
                 : cls == C_D_TARGET_LOCAL  ? K_TARGET_LOCAL
                                            : K_FRAME);
        }
        return;
    case C_D_VFOR:
        if (read_i32(v, q, &w)) {
            r->t = w;
            after = q + 4;
            done(K_PUSH_COUNTER);
        }
        return;
    case C_D_ENDFOR:
        if (read_i64(v, q, &x, &after)) {
            const uint8_t *word = code_target(v, code_align8(q), x);
            if ((reinterpret_cast<uintptr_t>(word) & 7) != 0 || !code_has(v, word, 8)) {
                r->flags |= INSN_BAD;
            } else {
                int64_t exit;
                std::memcpy(&exit, word, 8);
                r->word_at = offset_of(b, word);
                r->t = offset_of(b, code_align8(word + 8));
                r->b.i = target(word, exit);
                if (r->t < q - b->code) r->flags |= INSN_BACK;
                if (r->b.i < q - b->code) r->flags |= INSN_BACK2;
            }
            done(K_ENDFOR);
        }
        return;
    case C_D_IF:
        if (read_i64(v, q, &x, &after)) {
            r->t = target(code_align8(q), x);
            if (r->t < q - b->code) r->flags |= INSN_BACK;
            done(K_IF);
        }
        return;
    case C_D_WHILE:
    case C_D_UNTIL:
        if (code_has(v, q, 4) && read_i64(v, q + 4, &x, &after)) {
            r->t = target(code_align8(q + 4), x);
            if (r->t < q - b->code) r->flags |= INSN_BACK;
            done(cls == C_D_WHILE ? K_WHILE : K_UNTIL);
        }
        return;
    case C_D_CALL:
        done(K_CALL);
        return;
    case C_D_RETURN:
        done(K_RETURN);
        return;
    case C_D_ADD:
    case C_D_SUB:
    case C_D_ELEM_MUL:
    case C_D_ELEM_DIV:
        r->fn = reinterpret_cast<void *>(t.binop_fn[run_op]);
        r->flags |= INSN_BINOP | INSN_TYPES_ONLY;
        done(cls == C_D_ADD ? K_ADD : cls == C_D_SUB ? K_SUB : cls == C_D_ELEM_MUL ? K_MUL : K_DIV);
        return;
    case C_D_MUL:
        // As the loop's direct path takes "*": by the types.
        r->flags |= INSN_TYPES_ONLY;
        done(K_MUL);
        return;
    case C_D_DIV:
        done(K_DIV);
        return;
    case C_D_LT:
    case C_D_LE:
    case C_D_GT:
    case C_D_GE:
    case C_D_EQ:
    case C_D_NE:
        r->fn = reinterpret_cast<void *>(t.binop_fn[run_op]);
        r->flags |= INSN_BINOP | INSN_TYPES_ONLY;
        done(static_cast<uint16_t>(K_LT + (cls - C_D_LT)));
        return;
    default:
        // The loop's own rules: undefined opcodes, ends, new, system, sleep,
        // the engine's own opcodes.
        return;
    }
}

// The fusion plan of a piece: expression trees over the piece's pushes, and
// the groups of opcodes that become fused instructions.
struct tree_node {
    bool is_leaf;
    uint8_t leaf_kind;  // is_leaf
    uint8_t op;         // otherwise: its fused operator
    operand v;
    int16_t l, r;
    int32_t need;
};

struct pending {
    bool target;  // an assignment target, not a value
    int16_t tree;
    int32_t first, last;  // the piece's opcodes it spans
};

struct group {
    int32_t first, last;
    int16_t tree;
    uint8_t tail;
    int32_t need;
    int64_t t;
    uint8_t flags;
    insn *head, *tail_insn;  // its fused instructions, once made
};

// The piece's opcodes and their plan (on the heap: a handler may run the
// engine again, with its own loop, deep in the native stack).
struct plan {
    op_read ops[PIECE_OPS];
    tree_node nodes[PIECE_OPS];
    int32_t node_count = 0;
    pending stack[PIECE_OPS];
    int32_t depth = 0;
    group groups[PIECE_OPS];
    int32_t group_count = 0;
};

uint8_t fused_kind(uint16_t k) {
    switch (k) {
    case K_ADD: return FO_ADD;
    case K_SUB: return FO_SUB;
    case K_MUL: return FO_MUL;
    case K_DIV: return FO_DIV;
    case K_LT: return FO_LT;
    case K_LE: return FO_LE;
    case K_GT: return FO_GT;
    case K_GE: return FO_GE;
    case K_EQ: return FO_EQ;
    case K_NE: return FO_NE;
    default: return FO_NONE;
    }
}

// The index of the item an item offset names, when it can name one.
bool item_index(int64_t offset, int64_t *index) {
    if (offset <= 0 || offset % SYMBOL_ITEM_SIZE != 0) return false;
    *index = offset / SYMBOL_ITEM_SIZE;
    return true;
}

// Pending values that a later opcode takes as they are: a tree of
// operators becomes a fused push, a lone push stays what it is.
void flush(plan &p) {
    for (int32_t i = 0; i < p.depth; ++i) {
        const pending &v = p.stack[i];
        if (v.target || p.nodes[v.tree].is_leaf) continue;
        p.groups[p.group_count++] = group{v.first, v.last, v.tree, TAIL_PUSH, p.nodes[v.tree].need, 0, 0, nullptr, nullptr};
    }
    p.depth = 0;
}

// A group right after a line record takes the record in: its first fused
// instruction sets the line (handing over, the record's single instruction
// sets it again, to the same).
void take_line_records(const op_read *ops, plan &p) {
    for (int32_t g = 0; g < p.group_count; ++g) {
        group &gr = p.groups[g];
        if (gr.first > 0 && ops[gr.first - 1].kind == K_LINE) {
            gr.first -= 1;
            gr.flags |= INSN_LINE;
        }
    }
}

void make_plan(const op_read *ops, int32_t n, plan &p) {
    for (int32_t i = 0; i < n; ++i) {
        const op_read &o = ops[i];
        const uint16_t k = o.kind;
        uint8_t leaf_kind = 0;
        bool is_leaf = true;
        switch (k) {
        case K_PUSH_NUM: leaf_kind = LEAF_NUM; break;
        case K_PUSH_GLOBAL: leaf_kind = LEAF_GLOBAL; break;
        case K_PUSH_LOCAL: leaf_kind = LEAF_LOCAL; break;
        case K_PUSH_COUNTER: leaf_kind = LEAF_COUNTER; break;
        default: is_leaf = false; break;
        }
        // A global's operand is kept as its item's index: an offset that
        // names no item, a local index below 1 or a loop slot outside the
        // table stays the single instruction's to refuse.
        const bool global = k == K_PUSH_GLOBAL || k == K_TARGET_GLOBAL;
        int64_t index = 0;
        if ((global && !item_index(o.t, &index)) || ((k == K_PUSH_LOCAL || k == K_TARGET_LOCAL) && o.t < 1) ||
            (k == K_PUSH_COUNTER && (o.t < 0 || o.t >= FOR_LOOP_RECORDS))) {
            flush(p);
            continue;
        }
        if (is_leaf) {
            tree_node &t = p.nodes[p.node_count];
            t = tree_node{true, leaf_kind, 0, {}, -1, -1, 1};
            if (k == K_PUSH_NUM)
                t.v.d = o.a.d;
            else
                t.v.i = global ? index : o.t;
            p.stack[p.depth++] = pending{false, static_cast<int16_t>(p.node_count++), i, i};
            continue;
        }
        if (k == K_TARGET_GLOBAL || k == K_TARGET_LOCAL) {
            p.stack[p.depth++] = pending{true, -1, i, i};
            continue;
        }
        if (const uint8_t f = fused_kind(k); f != FO_NONE && p.depth >= 2 && !p.stack[p.depth - 2].target &&
                                              !p.stack[p.depth - 1].target) {
            const pending &l = p.stack[p.depth - 2], &r = p.stack[p.depth - 1];
            const int32_t ln = p.nodes[l.tree].need, rn = p.nodes[r.tree].need;
            const int32_t need = ln > rn + 1 ? ln : rn + 1;
            if (need <= REGISTERS) {
                p.nodes[p.node_count] = tree_node{false, 0, f, {}, l.tree, r.tree, need};
                p.stack[p.depth - 2] = pending{false, static_cast<int16_t>(p.node_count++), l.first, i};
                p.depth -= 1;
                continue;
            }
        }
        if (k == K_ASSIGN && p.depth >= 2 && p.stack[p.depth - 2].target && !p.stack[p.depth - 1].target) {
            const pending &target = p.stack[p.depth - 2], &value = p.stack[p.depth - 1];
            const op_read &to = ops[target.first];
            const uint8_t tl = to.kind == K_TARGET_GLOBAL ? TAIL_SET_GLOBAL : TAIL_SET_LOCAL;
            int64_t t = to.t;
            if (tl == TAIL_SET_GLOBAL) item_index(to.t, &t);
            const group g{target.first, i, value.tree, tl, 1 + p.nodes[value.tree].need, t, 0, nullptr, nullptr};
            p.depth -= 2;
            flush(p);
            p.groups[p.group_count++] = g;
            continue;
        }
        if ((k == K_IF || k == K_WHILE || k == K_UNTIL) && p.depth == 1 && !p.stack[0].target) {
            const pending &value = p.stack[0];
            const uint8_t tl = k == K_IF ? TAIL_IF : k == K_WHILE ? TAIL_WHILE : TAIL_UNTIL;
            p.groups[p.group_count++] =
                group{value.first, i, value.tree, tl, p.nodes[value.tree].need, o.t,
                      static_cast<uint8_t>(o.flags & INSN_BACK), nullptr, nullptr};
            p.depth = 0;
            continue;
        }
        flush(p);
    }
    flush(p);
    take_line_records(ops, p);
}

// The number of fused instructions a tree becomes.
int32_t fused_count(const plan &p, int16_t tree) {
    const tree_node &t = p.nodes[tree];
    if (t.is_leaf) return 1;
    int32_t count = 1;
    for (int16_t child : {t.l, t.r})
        if (!p.nodes[child].is_leaf) count += fused_count(p, child);
    return count;
}

// Emits the instructions of a tree in the order the code computes it, each
// operator's value in the register of its depth; returns where the value is.
void emit_tree(const plan &p, int16_t tree, int depth, insn **out, uint8_t *kind, operand *where) {
    const tree_node &t = p.nodes[tree];
    if (t.is_leaf) {
        *kind = t.leaf_kind;
        *where = t.v;
        return;
    }
    uint8_t ka, kb;
    operand a, b;
    emit_tree(p, t.l, depth, out, &ka, &a);
    emit_tree(p, t.r, depth + 1, out, &kb, &b);
    // The operand that the instruction just made computed is still in
    // hand: the right one when it is an operator's, else the left one.
    insn &before = (*out)[-1];
    if (!p.nodes[t.r].is_leaf) {
        before.tail = TAIL_ACC;
        kb = LEAF_ACC;
    } else if (!p.nodes[t.l].is_leaf) {
        before.tail = TAIL_ACC;
        ka = LEAF_ACC;
    }
    insn &e = **out;
    *out += 1;
    e.kind = fused_insn_kind(t.op, ka, kb);
    e.ka = ka;
    e.kb = kb;
    e.a = a;
    e.b = b;
    e.tail = TAIL_REG;
    e.rd = static_cast<uint8_t>(depth);
    *kind = LEAF_REG;
    where->i = depth;
}

// The leaf a tree's value record starts as: its leftmost push.
const tree_node &leftmost(const plan &p, int16_t tree) {
    const tree_node *t = &p.nodes[tree];
    while (!t->is_leaf) t = &p.nodes[t->l];
    return *t;
}

chunk *chunk_new(size_t count) {
    if (count > (SIZE_MAX - sizeof(chunk)) / sizeof(insn)) return nullptr;
    auto *k = static_cast<chunk *>(plat_calloc(1, sizeof(chunk) + count * sizeof(insn)));
    if (k == nullptr) return nullptr;
    k->items = reinterpret_cast<insn *>(k + 1);
    return k;
}

insn *map_at(const block *b, int64_t off) {
    if (off < 0 || off > b->length || (off & 3) != 0) return nullptr;
    return b->map[off >> 2];
}

// Prepares the piece of b that starts at off (a place the engine starts an
// opcode at): the instruction there, or null when there is none.
insn *prepare(cache &c, block *b, int64_t off) {
    if (off < 0 || off > b->length || (off & 3) != 0 || c.broken) return nullptr;
    auto *p = static_cast<plan *>(plat_malloc(sizeof(plan)));
    if (p == nullptr) {
        c.broken = true;
        return nullptr;
    }
    new (p) plan();
    const dispatch_table &t = installed_dispatch_table();
    const bool remap = c.elementwise && b->depth0;
    op_read *ops = p->ops;
    int32_t n = 0;
    int64_t at = off;
    insn *link = nullptr;  // the prepared instruction the piece runs into
    bool cont = false;     // the piece ends where more can be prepared later
    for (;;) {
        if (n > 0 && (link = map_at(b, at)) != nullptr) break;
        if (n == PIECE_OPS || (at & 3) != 0) {
            cont = true;
            break;
        }
        read_op(b, t, remap, at, &ops[n]);
        const op_read &o = ops[n++];
        if (o.kind == K_EXIT) {
            at += 4;  // the opcode word, all that was read of it
            break;
        }
        at += o.len;
        if (o.flags & INSN_ENDS) break;
    }
    make_plan(ops, n, *p);
    size_t count = size_t(n) + (cont ? 1 : 0);
    for (int32_t g = 0; g < p->group_count; ++g) count += size_t(fused_count(*p, p->groups[g].tree));
    chunk *k = chunk_new(count);
    if (k == nullptr) {
        plat_free(p);
        c.broken = true;
        return nullptr;
    }
    k->next = b->chunks;
    b->chunks = k;
    k->lo = static_cast<uint32_t>(off);
    k->hi = static_cast<uint32_t>(at < b->length ? at : b->length);
    if (b->proc != nullptr && k->hi > k->lo) {
        k->bytes = static_cast<uint8_t *>(plat_malloc(k->hi - k->lo));
        if (k->bytes == nullptr) {
            plat_free(p);
            c.broken = true;
            return nullptr;
        }
        std::memcpy(k->bytes, b->code + k->lo, k->hi - k->lo);
        uint32_t words = 0;
        for (int32_t i = 0; i < n; ++i) words += ops[i].word_at >= 0 ? 1 : 0;
        if (words > 0) {
            k->word_at = static_cast<uint32_t *>(plat_malloc(sizeof(uint32_t) * words));
            k->word_value = static_cast<uint64_t *>(plat_malloc(sizeof(uint64_t) * words));
            if (k->word_at == nullptr || k->word_value == nullptr) {
                plat_free(p);
                c.broken = true;
                return nullptr;
            }
            for (int32_t i = 0; i < n; ++i) {
                if (ops[i].word_at < 0) continue;
                k->word_at[k->word_count] = static_cast<uint32_t>(ops[i].word_at);
                std::memcpy(&k->word_value[k->word_count], b->code + ops[i].word_at, 8);
                k->word_count += 1;
            }
        }
    }
    insn *singles = k->items;
    insn *fused = singles + n;
    for (int32_t i = 0; i < n; ++i) {
        const op_read &o = ops[i];
        insn &s = singles[i];
        s.kind = o.kind;
        s.flags = o.flags;
        s.opcode = o.opcode;
        s.at = static_cast<uint32_t>(o.off);
        s.end = static_cast<uint32_t>(o.off + o.len);
        s.a = o.a;
        s.b = o.b;
        s.t = o.t;
        s.fn = o.fn;
        b->map[o.off >> 2] = &s;
    }
    // A group's fused instructions take the place of its first opcode's
    // single instruction; on anything out of the ordinary they hand over
    // to it.
    for (int32_t g = 0; g < p->group_count; ++g) {
        group &gr = p->groups[g];
        insn *first = fused;
        const tree_node &root = p->nodes[gr.tree];
        if (root.is_leaf) {
            insn &e = *fused++;
            e.kind = fused_insn_kind(FO_MOV, root.leaf_kind, 0);
            e.ka = root.leaf_kind;
            e.a = root.v;
        } else {
            uint8_t kind;
            operand where;
            emit_tree(*p, gr.tree, 0, &fused, &kind, &where);
        }
        insn &last = fused[-1];
        last.tail = gr.tail;
        last.t = gr.t;
        last.flags = static_cast<uint8_t>(gr.flags & INSN_BACK);
        if (gr.tail == TAIL_PUSH) {
            const tree_node &lm = leftmost(*p, gr.tree);
            last.kc = lm.leaf_kind;
            last.c = lm.v;
        }
        first->need = gr.need;
        if (gr.flags & INSN_LINE) {
            first->flags |= INSN_LINE;
            first->line = static_cast<int32_t>(ops[gr.first].a.i);
        }
        for (insn *e = first; e < fused; ++e) {
            e->at = static_cast<uint32_t>(ops[gr.first].off);
            e->end = static_cast<uint32_t>(ops[gr.last].off + ops[gr.last].len);
            e->bail = &singles[gr.first];
            e->opcode = ops[gr.first].opcode;
            e->next = e + 1;
        }
        gr.head = first;
        gr.tail_insn = &last;
        b->map[ops[gr.first].off >> 2] = first;
    }
    insn *tail_link = link;
    if (cont) {
        insn &e = *fused++;
        e.kind = K_CONT;
        e.at = static_cast<uint32_t>(at);
        tail_link = &e;
    }
    auto node_after = [&](int32_t i) { return i + 1 < n ? b->map[ops[i + 1].off >> 2] : tail_link; };
    for (int32_t i = 0; i < n; ++i) singles[i].next = node_after(i);
    for (int32_t g = 0; g < p->group_count; ++g) p->groups[g].tail_insn->next = node_after(p->groups[g].last);
    plat_free(p);
    return b->map[off >> 2];
}

}  // namespace

// ---- The cache's interface ------------------------------------------------

block *block_of(cache &c, run_ctx &ctx) {
    const exec_state *es = ctx.es;
    const bool depth0 = es->call_depth == 0;
    if (depth0 && ctx.code_start == es->main_code) return find_or_make(c, ctx.code_start, ctx.code_length, nullptr, true);
    // A procedure's block: the one its value holds now.
    const symbol_item *item = direct::global_item(ctx.ws, es->current_frame->proc_item);
    if (item == nullptr || reinterpret_cast<const uint8_t *>(item->value.data) != ctx.code_start ||
        item->value.words > UINT64_MAX / 8)
        return nullptr;
    return find_or_make(c, ctx.code_start, ctx.code_length, &item->value, depth0);
}

insn *entry_at(cache &c, block *b, run_ctx &ctx) {
    const int64_t off = ctx.cursor - b->code;
    insn *i = map_at(b, off);
    if (i == nullptr) i = prepare(c, b, off);
    return i != nullptr && i->kind != K_EXIT ? i : nullptr;
}

void cache_free(cache &c) {
    for (uint32_t i = 0; i < c.capacity; ++i) block_free(c.table[i]);
    for (block *b = c.retired; b != nullptr;) {
        block *next = b->next_retired;
        block_free(b);
        b = next;
    }
    plat_free(c.table);
    plat_free(c.returns);
    c = cache{};
}

// ---- The loop -------------------------------------------------------------

#if defined(__GNUC__)
#define MX_FAST_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define MX_FAST_LIKELY(x) (x)
#endif

namespace {

#define MX_FAST_INLINE inline __attribute__((always_inline))

// The item of a global by its index (the fused instructions keep indexes),
// when the table holds it.
MX_FAST_INLINE symbol_item *item_of(workspace_state *ws, int64_t index) {
    return index < ws->symbol_count ? &ws->items[index] : nullptr;
}

// The operand sources of fused instructions: false when the value there is
// no real scalar. A local's index is 1 or more and a loop slot lies in the
// table (the preparation's checks).
MX_FAST_INLINE bool leaf_global(workspace_state *ws, int64_t index, double *out) {
    const symbol_item *g = item_of(ws, index);
    if (g == nullptr || !direct::plain_scalar(g->value)) return false;
    *out = g->value.scalar;
    return true;
}

MX_FAST_INLINE bool leaf_local(const matdesc *stack, const call_frame *frame, int32_t top, int64_t index, double *out) {
    const int64_t at = int64_t{frame->arg_base} + index;
    if (at < 1 || at > top || !direct::plain_scalar(stack[at])) return false;
    *out = stack[at].scalar;
    return true;
}

MX_FAST_INLINE bool leaf_counter(const exec_state *es, int64_t slot, double *out) {
    if (es->for_loops == nullptr) return false;
    *out = es->for_loops[slot].current;
    return true;
}

// The first instruction of a fused group: room for what its opcodes push,
// and its line record.
MX_FAST_INLINE bool group_head(const insn *pc, int32_t top, const workspace_state *ws, exec_state *es) {
    if (top + pc->need > ws->maxlocals) return false;
    if (pc->flags & INSN_LINE) es->line = pc->line;
    return true;
}

}  // namespace

int32_t run(run_ctx &ctx, int32_t *io_top, cache &c, block **io_block, insn *pc, int32_t *op, uint64_t self) {
    static const void *const tail_labels[] = {&&T_REG, &&T_SET_GLOBAL, &&T_SET_LOCAL, &&T_PUSH,
                                               &&T_IF,  &&T_WHILE,      &&T_UNTIL,     &&T_ACC};
    static const void *const labels[] = {
#define MX_FAST_LABEL(k) &&L_##k,
#define MX_FAST_MOV_LABEL(SRC) &&L_FM_##SRC,
#define MX_FAST_FUSED_LABEL(OPER, SRC_A, SRC_B) &&L_FX_##OPER##_##SRC_A##_##SRC_B,
        MX_FAST_KINDS(MX_FAST_LABEL) MX_LEAVES(MX_FAST_MOV_LABEL) MX_FUSED_OPS(MX_FAST_FUSED_LABEL)
#undef MX_FAST_LABEL
#undef MX_FAST_MOV_LABEL
#undef MX_FAST_FUSED_LABEL
    };
    exec_state *const es = ctx.es;
    workspace_state *const ws = ctx.ws;
    matdesc *const stack = ctx.stack;
    block *b = *io_block;
    const uint8_t *code = b->code;
    int32_t top = *io_top;
    double regs[REGISTERS];
    double v = 0.0;  // a fused instruction's value
    if (c.returns == nullptr)
        c.returns = static_cast<return_point *>(plat_calloc(FRAME_SLOTS, sizeof(return_point)));
    return_point *const returns = c.returns;

    // The frame the code runs in, as the run's state has it: read again after
    // anything that can enter or leave a frame.
    const call_frame *frame = es->current_frame;

#define MX_DISPATCH() goto *labels[pc->kind]
#define MX_NEXT()        \
    do {                 \
        pc = pc->next;   \
        MX_DISPATCH();   \
    } while (0)
    // To the instruction at a jump's target (pc->t, or a loop end's exit in
    // pc->b), found once and kept.
#define MX_JUMP(field, offset)                           \
    do {                                                 \
        insn *to_ = pc->field;                           \
        if (to_ == nullptr) {                            \
            ctx.cursor = code + (offset);                \
            to_ = entry_at(c, b, ctx);                   \
            if (to_ == nullptr) goto slow_at_cursor;     \
            pc->field = to_;                             \
        }                                                \
        pc = to_;                                        \
        MX_DISPATCH();                                   \
    } while (0)
#define MX_STOP_HERE()                              \
    do {                                            \
        top = raise_runtime_error(stack, top, 0);   \
        goto finish;                                \
    } while (0)
    // A fused instruction's operand by its source, into a double; false
    // (the group hands over to its single instructions) when it is no real
    // scalar there.
#define MX_LEAF_REG(o, out) (out = regs[(o).i], true)
#define MX_LEAF_NUM(o, out) (out = (o).d, true)
#define MX_LEAF_GLOBAL(o, out) leaf_global(ws, (o).i, &out)
#define MX_LEAF_LOCAL(o, out) leaf_local(stack, frame, top, (o).i, &out)
#define MX_LEAF_COUNTER(o, out) leaf_counter(es, (o).i, &out)
#define MX_LEAF_ACC(o, out) (out = v, true)
#define MX_OP_ADD(x, y) ((x) + (y))
#define MX_OP_SUB(x, y) ((x) - (y))
#define MX_OP_MUL(x, y) ((x) * (y))
#define MX_OP_DIV(x, y) ((x) / (y))
#define MX_OP_REL(r, x, y) relation_of_reals<r>(x, y, ws->missing_eq_result, ws->missing_ne_result)
#define MX_OP_LT(x, y) MX_OP_REL(REL_LT, x, y)
#define MX_OP_LE(x, y) MX_OP_REL(REL_LE, x, y)
#define MX_OP_GT(x, y) MX_OP_REL(REL_GT, x, y)
#define MX_OP_GE(x, y) MX_OP_REL(REL_GE, x, y)
#define MX_OP_EQ(x, y) MX_OP_REL(REL_EQ, x, y)
#define MX_OP_NE(x, y) MX_OP_REL(REL_NE, x, y)

    MX_DISPATCH();

L_EXIT:
    ctx.cursor = code + pc->at;
    goto slow_at_cursor;
L_CONT:
    MX_JUMP(jump, pc->at);
L_LINE:
    es->line = static_cast<int32_t>(pc->a.i);
    MX_NEXT();
L_FILE:
    es->file = static_cast<int32_t>(pc->a.i);
    es->line = static_cast<int32_t>(pc->b.i);
    MX_NEXT();
L_SRCLINE:
    es->src_line = static_cast<int32_t>(pc->a.i);
    MX_NEXT();
L_SRCFILE:
    ctx.cursor = code + pc->at + 4;
    if (!source_file_record(ctx)) {
        top = raise_runtime_error(stack, top, ERR_CORRUPT);
        goto finish;
    }
    MX_NEXT();
L_NOP:
    MX_NEXT();
L_GOTO:
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
L_PUSH_NUM:
    if (!direct::push_number_op(ctx, &top, pc->a.d)) goto stack_handler;
    MX_NEXT();
L_PUSH_GLOBAL:
    if (!direct::push_global_op(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_PUSH_LOCAL:
    if (!direct::push_local_op(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_PUSH_COUNTER:
    if (!direct::push_loop_counter_op(ctx, &top, static_cast<int32_t>(pc->t))) goto stack_handler;
    MX_NEXT();
L_TARGET_GLOBAL:
    if (!direct::push_target_op<true>(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_TARGET_LOCAL:
    if (!direct::push_target_op<false>(ctx, &top, pc->t)) goto stack_handler;
    MX_NEXT();
L_ADD:
    if (direct::arith_scalars<direct::ADD, true>(ctx, &top)) MX_NEXT();
    goto operator_handler;
L_SUB:
    if (direct::arith_scalars<direct::SUB, true>(ctx, &top)) MX_NEXT();
    goto operator_handler;
L_MUL:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_scalars<direct::MUL, true>(ctx, &top)
                                      : direct::arith_scalars<direct::MUL, false>(ctx, &top))
        MX_NEXT();
    goto operator_handler;
L_DIV:
    if ((pc->flags & INSN_TYPES_ONLY) ? direct::arith_scalars<direct::DIV, true>(ctx, &top)
                                      : direct::arith_scalars<direct::DIV, false>(ctx, &top))
        MX_NEXT();
    goto operator_handler;
L_LT:
    if (direct::relate_scalars<REL_LT>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_LE:
    if (direct::relate_scalars<REL_LE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_GT:
    if (direct::relate_scalars<REL_GT>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_GE:
    if (direct::relate_scalars<REL_GE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_EQ:
    if (direct::relate_scalars<REL_EQ>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_NE:
    if (direct::relate_scalars<REL_NE>(ctx, &top)) MX_NEXT();
    goto binop_handler;
L_ASSIGN:
    if (stop_for(self)) MX_STOP_HERE();
    if (direct::assign_scalar(ctx, &top)) MX_NEXT();
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    if (top < 0) goto finish;
    goto follow;
L_IF: {
    bool truth;
    if (!direct::scalar_condition(ctx, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_WHILE:
L_UNTIL: {
    bool truth;
    if (!direct::scalar_condition(ctx, top, &truth)) goto stack_handler;
    top -= 1;
    if (truth != (pc->kind == K_UNTIL)) MX_NEXT();
    if ((pc->flags & INSN_BACK) && stop_for(self)) {
        ctx.cursor = code + pc->t;
        MX_STOP_HERE();
    }
    MX_JUMP(jump, pc->t);
}
L_ENDFOR: {
    if (pc->flags & INSN_BAD) goto stack_handler;
    const int done = direct::loop_step_op(es);
    if (done < 0) goto stack_handler;
    if (done == 0) {
        if ((pc->flags & INSN_BACK) && stop_for(self)) {
            ctx.cursor = code + pc->t;
            MX_STOP_HERE();
        }
        MX_JUMP(jump, pc->t);
    }
    if ((pc->flags & INSN_BACK2) && stop_for(self)) {
        ctx.cursor = code + pc->b.i;
        MX_STOP_HERE();
    }
    MX_JUMP(jump2, pc->b.i);
}
L_FRAME:
    // The item's index was found from its offset once (0: none).
    if (pc->b.i <= 0 || pc->b.i >= ws->symbol_count || !direct::call_frame_room(ctx, top)) goto stack_handler;
    direct::call_frame_push(es, top, pc->t);
    MX_NEXT();
L_CALL: {
    ctx.cursor = code + pc->at + 4;
    const uint8_t *before = ctx.cursor;
    call_frame *next = call_frame_ready(es, top);
    if (next == nullptr) goto call_handler;
    // The procedure the frame names: the item this call found last when
    // the frame names it again (pc->t its offset, pc->c its index).
    symbol_item *item;
    if (next->proc_item == pc->t && pc->c.i > 0 && pc->c.i < ws->symbol_count) {
        item = &ws->items[pc->c.i];
    } else {
        item = global_item(ws, next->proc_item);
        if (item == nullptr) goto call_handler;
        pc->t = next->proc_item;
        pc->c.i = item - ws->items;
    }
    if (!callable(*item, next, top)) goto call_handler;
    const matdesc &proc = item->value;
    block *to = pc->callee;
    if (to == nullptr || to->code != reinterpret_cast<const uint8_t *>(proc.data) ||
        (!unchanged(c, to) && !current(c, to, &proc))) {
        to = block_for_call(c, proc);
        pc->callee = to;
        if (to == nullptr) goto call_handler;
    }
    // Whether the return may trust what the call knows: the calling block
    // is the one its procedure holds.
    const bool known = unchanged(c, b);
    if (!call_enter(ctx, &top, next, proc, to->facts)) goto call_handler;
    frame = es->current_frame;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    if (returns != nullptr) returns[es->call_depth] = return_point{before, known ? b : nullptr, pc->next, c.epoch};
    b = to;
    code = b->code;
    if (b->entry == nullptr) {
        b->entry = entry_at(c, b, ctx);
        if (b->entry == nullptr) goto slow_at_cursor;
    }
    pc = b->entry;
    MX_DISPATCH();
}
call_handler:
    // A call the handler makes leaves nothing for the fast return.
    if (returns != nullptr && es->call_depth + 1 < FRAME_SLOTS) returns[es->call_depth + 1].b = nullptr;
    goto stack_handler;
L_RETURN: {
    const uint8_t *before = code + pc->at + 4;
    const int32_t depth = es->call_depth;
    // The frame's procedure is the one whose block this is, with the counts
    // the block was made with, while nothing can have changed it.
    const int32_t nreturns =
        depth >= 1 && b->proc != nullptr && unchanged(c, b) ? int32_t(md_nreturns(b->flags)) : frame_nreturns(ctx);
    if (!return_ready(ctx, top, nreturns)) goto stack_handler;
    // Back into the block the call was made from, when the fast code made
    // the call and no handler has run since.
    const return_point *r = returns != nullptr && depth < FRAME_SLOTS ? &returns[depth] : nullptr;
    block *back = r != nullptr && r->b != nullptr && r->epoch == c.epoch ? r->b : nullptr;
    const uint8_t *start;
    int64_t length;
    const void *caller_block;
    if (back != nullptr) {
        start = back->code;
        length = back->length;
        caller_block = back->proc;
    } else {
        if (!frame_code(ctx, es->caller_frames[depth], &start, &length)) goto stack_handler;
        caller_block = caller_block_of(ctx);
    }
    return_leave(ctx, &top, start, length, caller_block);
    frame = es->current_frame;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    if (back != nullptr && ctx.cursor == r->cursor) {
        b = back;
        code = b->code;
        pc = r->next;
        MX_DISPATCH();
    }
    goto lookup;
}
L_STACK:
    c.epoch += 1;
    goto stack_handler;
L_STATUS: {
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    if (const int32_t r = reinterpret_cast<stack_handler>(pc->fn)(ctx, top); r != 0) {
        top = r < -1 ? r : raise_runtime_error(stack, top, 0);
        goto finish;
    }
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
L_NORESULT:
    c.epoch += 1;
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    reinterpret_cast<stack_handler>(pc->fn)(ctx, top);
    goto follow;
L_BINOP:
    goto binop_handler;

#define MX_FAST_MOV_BODY(SRC)                                                           \
    L_FM_##SRC : {                                                                      \
        if ((pc->need > 0 && !group_head(pc, top, ws, es)) || !MX_LEAF_##SRC(pc->a, v)) \
            goto bail;                                                                  \
        goto *tail_labels[pc->tail];                                                    \
    }
#define MX_FAST_FUSED_BODY(OPER, SRC_A, SRC_B)                                            \
    L_FX_##OPER##_##SRC_A##_##SRC_B : {                                                   \
        double x_, y_;                                                                    \
        if ((pc->need > 0 && !group_head(pc, top, ws, es)) || !MX_LEAF_##SRC_A(pc->a, x_) || \
            !MX_LEAF_##SRC_B(pc->b, y_))                                                  \
            goto bail;                                                                    \
        v = MX_OP_##OPER(x_, y_);                                                         \
        goto *tail_labels[pc->tail];                                                      \
    }
    MX_LEAVES(MX_FAST_MOV_BODY)
    MX_FUSED_OPS(MX_FAST_FUSED_BODY)
#undef MX_FAST_MOV_BODY
#undef MX_FAST_FUSED_BODY

    // What a fused value becomes (by value_use).
T_REG:
    regs[pc->rd] = v;
    MX_NEXT();
T_ACC:
    MX_NEXT();
T_SET_GLOBAL: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        symbol_item *g = item_of(ws, pc->t);
        // The assignment's own stop poll is the single instruction's.
        if (g == nullptr || g->value.data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&g->value, g, v);
        MX_NEXT();
    }
T_SET_LOCAL: {
        if (top < frame->stack_bottom || language_threads_running.load(std::memory_order_acquire) != 0)
            goto bail;
        const int64_t at = int64_t{frame->arg_base} + pc->t;
        if (at < 1 || at > top || stack[at].data != nullptr || stop_for(self)) goto bail;
        direct::store_scalar(&stack[at], nullptr, v);
        MX_NEXT();
    }
T_PUSH: {
        if (top < frame->stack_bottom) goto bail;
        // The value's record is its leftmost push's, as the operators
        // leave it.
        matdesc &to = stack[top + 1];
        if (pc->kc == LEAF_GLOBAL)
            record_copy(&to, &item_of(ws, pc->c.i)->value);
        else if (pc->kc == LEAF_LOCAL)
            record_copy(&to, &stack[frame->arg_base + pc->c.i]);
        else
            to.flags = FLAGS_STACK_SCALAR;
        to.scalar = v;
        top += 1;
        MX_NEXT();
    }
T_IF:
T_WHILE:
T_UNTIL: {
        if (top != frame->stack_bottom) goto bail;
        const bool truth = !(v == 0.0);
        const bool stay = pc->tail == TAIL_UNTIL ? !truth : truth;
        if (stay) MX_NEXT();
        if ((pc->flags & INSN_BACK) && stop_pending_hint()) goto bail;
        MX_JUMP(jump, pc->t);
    }

bail:
    pc = pc->bail;
    MX_DISPATCH();

    // The opcode's own handler, as the loop calls one (C_STACK).
stack_handler: {
    ctx.cursor = code + pc->at + 4;
    *op = pc->opcode;
    const uint8_t *before = ctx.cursor;
    top = call_handler(reinterpret_cast<stack_handler>(pc->fn), ctx, top);
    if (top < 0) goto finish;
    if (ctx.cursor < before && stop_for(self)) MX_STOP_HERE();
    goto follow;
}
operator_handler:
    if (!(pc->flags & INSN_BINOP)) goto stack_handler;
binop_handler: {
    *op = pc->opcode;
    if (!have_operands(ctx, top, 2)) {
        top = raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
        goto finish;
    }
    top -= 1;
    const int32_t r = reinterpret_cast<binop_handler>(pc->fn)(&stack[top], &stack[top + 1], ws);
    if (r != 0) {
        top = raise_runtime_error(stack, top + 1, r);
        goto finish;
    }
    MX_NEXT();
}
    // After a handler: on after the opcode, or wherever it left the cursor.
follow:
    frame = es->current_frame;
    if (MX_FAST_LIKELY(ctx.code_start == code && pc->next != nullptr && ctx.cursor == code + pc->end)) MX_NEXT();
lookup:
    // A block that the handler changed under its own running code goes on
    // as prepared (the code it ran from is gone); a run in place gives the
    // run's code a new version.
    if (ctx.code_start != b->code || (b->proc == nullptr && b->version != es->main_code_version)) {
        block *to = block_of(c, ctx);
        if (to == nullptr) goto slow_at_cursor;
        b = to;
        code = b->code;
    }
    {
        insn *to = entry_at(c, b, ctx);
        if (to == nullptr) goto slow_at_cursor;
        pc = to;
        MX_DISPATCH();
    }
slow_at_cursor:
    *io_top = top;
    *io_block = b;
    return RUN_SLOW;
finish:
    *op = pc->opcode;
    *io_top = top;
    *io_block = b;
    return RUN_FINISH;

#undef MX_DISPATCH
#undef MX_NEXT
#undef MX_JUMP
#undef MX_STOP_HERE
}

}  // namespace fast
