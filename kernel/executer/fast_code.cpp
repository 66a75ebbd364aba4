// The fast code of the dispatch loop's direct paths: the cache of prepared
// blocks and the preparation of a block stretch by stretch.
#include <cstring>
#include <new>

#include "kernel/executer/direct_paths.h"
#include "kernel/executer/dispatch_table.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/executer/fast_code_internal.h"
#include "kernel/platform/platform.h"

namespace fast {

using namespace frames;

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
    // No epoch or version of the run's code reaches these: unchanged()
    // needs no look at `retired`.
    b->checked = UINT64_MAX;
    b->version = UINT32_MAX;
    b->next_retired = c.retired;
    c.retired = b;
}

}  // namespace

bool current(cache &c, block *b, const matdesc *live) {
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

namespace {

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
        b->one_value = md_nreturns(proc->flags) == 1;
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

}  // namespace

block *block_for_call(cache &c, const matdesc &proc) {
    proc_call_facts facts;
    proc_call_facts_read(proc, &facts);
    if (!facts.direct || proc.words > UINT64_MAX / 8) return nullptr;
    return find_or_make(c, reinterpret_cast<const uint8_t *>(proc.data), int64_t(facts.head.vars_offset), &proc,
                        false);
}

namespace {

// ---- Preparation ----------------------------------------------------------

// One opcode as the preparation reads it.
struct op_read {
    int64_t off;
    int64_t len;
    int64_t word_at;  // a loop end: where the loop-start word it read lies (else -1)
    int32_t opcode;
    uint16_t kind;
    uint8_t flags;
    operand a, b, c;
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
            // A global's item by its index; an offset that names no item
            // (and a local index below 1) is the handler's to refuse.
            const bool names_item = x > 0 && x % SYMBOL_ITEM_SIZE == 0;
            if (cls == C_D_FRAME && names_item) r->b.i = x / SYMBOL_ITEM_SIZE;
            if ((cls == C_D_PUSH_GLOBAL || cls == C_D_TARGET_GLOBAL) && names_item) r->c.i = x / SYMBOL_ITEM_SIZE;
            const bool local = cls == C_D_PUSH_LOCAL || cls == C_D_TARGET_LOCAL;
            done((local ? x < 1 : !names_item) ? K_STACK
                 : cls == C_D_PUSH_GLOBAL     ? K_PUSH_GLOBAL
                 : cls == C_D_PUSH_LOCAL      ? K_PUSH_LOCAL
                 : cls == C_D_TARGET_GLOBAL   ? K_TARGET_GLOBAL
                 : cls == C_D_TARGET_LOCAL    ? K_TARGET_LOCAL
                                              : K_FRAME);
        }
        return;
    case C_D_VFOR:
        if (read_i32(v, q, &w)) {
            r->t = w;
            after = q + 4;
            // A slot outside the loop table is the handler's to refuse.
            done(w < 0 || w >= FOR_LOOP_RECORDS ? K_STACK : K_PUSH_COUNTER);
        }
        return;
    case C_D_ENDFOR:
        if (read_i64(v, q, &x, &after)) {
            const uint8_t *word = code_target(v, code_align8(q), x);
            if ((reinterpret_cast<uintptr_t>(word) & 7) != 0 || !code_has(v, word, 8)) {
                // The handler refuses them.
                done(K_STACK);
                return;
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

// The fusion plan of a stretch: expression trees over the stretch's pushes, and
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
    int32_t first, last;  // the stretch's opcodes it spans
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

// The stretch's opcodes and their plan (on the heap: a handler may run the
// engine again, with its own loop, deep in the native stack).
struct plan {
    op_read ops[STRETCH_OPS];
    tree_node nodes[STRETCH_OPS];
    int32_t node_count = 0;
    pending stack[STRETCH_OPS];
    int32_t depth = 0;
    group groups[STRETCH_OPS];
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

// Whether a leaf of the tree reads the global of that index.
bool reads_global(const plan &p, int16_t tree, int64_t index) {
    const tree_node &t = p.nodes[tree];
    if (t.is_leaf) return t.leaf_kind == LEAF_GLOBAL && t.v.i == index;
    return reads_global(p, t.l, index) || reads_global(p, t.r, index);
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
            uint8_t tl = to.kind == K_TARGET_GLOBAL ? TAIL_SET_GLOBAL : TAIL_SET_LOCAL;
            int64_t t = to.t;
            if (tl == TAIL_SET_GLOBAL) {
                item_index(to.t, &t);
                if (reads_global(p, value.tree, t)) tl = TAIL_SET_SEEN;
            }
            const group g{target.first, i, value.tree, tl, 1 + p.nodes[value.tree].need, t, 0, nullptr, nullptr};
            p.depth -= 2;
            flush(p);
            p.groups[p.group_count++] = g;
            continue;
        }
        if (k == K_RETURN && p.depth == 1 && !p.stack[0].target) {
            const pending &value = p.stack[0];
            p.groups[p.group_count++] =
                group{value.first, i, value.tree, TAIL_RETURN, p.nodes[value.tree].need, 0, 0, nullptr, nullptr};
            p.depth = 0;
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

// The item of a global's index, where the workspace has room for it (null
// for 0 and beyond).
symbol_item *item_at(const cache &c, int64_t index) {
    workspace_state *ws = c.es->ws_state;
    return index > 0 && index < ws->maxglobals ? &ws->items[index] : nullptr;
}

insn *map_at(const block *b, int64_t off) {
    if (off < 0 || off > b->length || (off & 3) != 0) return nullptr;
    return b->map[off >> 2];
}

// Prepares the stretch of b that starts at off (a place the engine starts an
// opcode at): the instruction there, or null when there is none.
insn *prepare(cache &c, block *b, int64_t off) {
    if (off < 0 || off > b->length || (off & 3) != 0 || c.broken || c.labels == nullptr) return nullptr;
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
    insn *link = nullptr;  // the prepared instruction the stretch runs into
    bool cont = false;     // the stretch ends where more can be prepared later
    for (;;) {
        if (n > 0 && (link = map_at(b, at)) != nullptr) break;
        if (n == STRETCH_OPS || (at & 3) != 0) {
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
        s.c = o.c;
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
            e.kind = gr.tail == TAIL_IF || gr.tail == TAIL_WHILE ? static_cast<uint16_t>(K_IFM_REG + root.leaf_kind)
                                                                 : fused_insn_kind(FO_MOV, root.leaf_kind, 0);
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
        if (gr.tail == TAIL_PUSH || gr.tail == TAIL_RETURN) {
            const tree_node &lm = leftmost(*p, gr.tree);
            last.kc = lm.leaf_kind;
            last.c = lm.v;
        }
        first->need = gr.need;
        if (gr.flags & INSN_LINE) {
            first->kind = with_line(first->kind);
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
    for (insn *e = singles; e < fused; ++e) {
        e->go = c.labels[e->kind];
        // No epoch is this: a call has checked nothing yet.
        e->seen = UINT64_MAX;
        uint8_t label = e->tail;
        if (label == TAIL_PUSH || label == TAIL_RETURN) {
            const bool push = label == TAIL_PUSH;
            if (e->kc == LEAF_GLOBAL) label = push ? TAIL_PUSH_GLOBAL : TAIL_RETURN_GLOBAL;
            if (e->kc == LEAF_LOCAL) label = push ? TAIL_PUSH_LOCAL : TAIL_RETURN_LOCAL;
        }
        e->tail_go = c.tails[label];
        if (e->kind >= K_FM_REG) {
            if (e->ka == LEAF_GLOBAL) e->pa = item_at(c, e->a.i);
            if (e->kb == LEAF_GLOBAL) e->pb = item_at(c, e->b.i);
            if (e->tail == TAIL_SET_GLOBAL || e->tail == TAIL_SET_SEEN) e->pt = item_at(c, e->t);
            if ((e->tail == TAIL_PUSH || e->tail == TAIL_RETURN) && e->kc == LEAF_GLOBAL) e->pt = item_at(c, e->c.i);
        } else if (e->kind == K_PUSH_GLOBAL || e->kind == K_TARGET_GLOBAL) {
            e->pt = item_at(c, e->c.i);
        } else if (e->kind == K_FRAME) {
            e->pt = item_at(c, e->b.i);
        } else if (e->kind == K_ENDFOR && (e->flags & INSN_BACK) && (e->jump = map_at(b, e->t)) != nullptr) {
            // A loop end whose loop lies prepared before it: no look-up,
            // a stop poll every turn.
            e->kind = K_ENDFOR_BACK;
            e->go = c.labels[K_ENDFOR_BACK];
        }
    }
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

}  // namespace fast
