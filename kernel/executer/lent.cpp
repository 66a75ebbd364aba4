// Values lent out of a variable. A push shares a variable's block with the
// stack entry it makes, and that entry may live on below a call (an
// argument of the frame, an operand waiting for the call's result, a
// gosub's argument). Before a store frees or rewrites a block of a
// variable, every such reader takes a copy of its own, so that it keeps the
// value it had until its frame lets it go.
//
// The readers below the current frame are registered, so that a store
// finds them at once at any depth: a store registers the frames entered
// since the last registration (the entries of a frame's part of the stack
// do not move while the frame lives), a return drops what its frame
// registered, and the store looks at its own frame's operands directly.
//
// Language threads share the workspace's globals and the blocks of the
// values they were given. From a run's first threadbegin to the join that
// leaves it no thread, every thread registers its readers at once (at each
// call and gosub, and at its start for the stack it was given), and the
// borrowed ones are counted in a record all the threads share. A store
// into a global whose block another thread's reader counts keeps that
// block as it is: the global takes a new block, and the old one is freed
// by whoever lets go of its last counted reader (or by the run once it is
// alone again, after giving its own readers copies).
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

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

struct lent_entry {
    const void *block;
    int32_t slot;     // 0 once the reader has let the block go
    int32_t depth;    // the frame whose part of the stack holds the slot
    int32_t next;     // the entry before it in its bucket, -1 for none
    int32_t counted;  // 1 while the shared record counts it
};

struct block_count {
    const void *block;  // null: a free place
    int32_t count;
};

uint32_t bucket_of(const void *block, uint32_t mask) {
    const uint64_t x = (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(x >> 32) & mask;
}

}  // namespace

// The readers one run has registered, in the order of their slots (and so
// of their frames), with buckets by block.
struct lent_readers {
    int32_t count;
    int32_t capacity;
    lent_entry *entries;
    int32_t *heads;
    uint32_t mask;
};

// What a run and its threads share: the count of each block their
// borrowed readers read, and the values globals let go while another
// thread's reader counted their blocks.
struct shared_blocks {
    std::mutex lock;
    block_count *counts;
    uint32_t mask;
    int32_t used;
    matdesc *kept;
    int32_t nkept;
    int32_t kept_capacity;
};

namespace {

// An entry that reads a block it may not own: a borrowed one, or a frame's
// block seen from any record. (Temporaries own theirs.)
bool reads_shared_block(const matdesc &e) {
    const uint32_t state = md_state(e.flags);
    return (state == STATE_BORROWED || state == STATE_FRAME) && e.data != nullptr && !holds_no_block(e);
}

bool is_borrowed(const matdesc &e) { return md_state(e.flags) == STATE_BORROWED; }

// ---- The shared counts (the caller holds the lock).

bool counts_grow(shared_blocks &s) {
    const uint32_t buckets = s.counts == nullptr ? 64 : (s.mask + 1) * 2;
    auto *counts = static_cast<block_count *>(plat_calloc(buckets, sizeof(block_count)));
    if (counts == nullptr) return false;
    const uint32_t mask = buckets - 1;
    for (uint32_t i = 0; s.counts != nullptr && i <= s.mask; ++i) {
        if (s.counts[i].block == nullptr) continue;
        uint32_t b = bucket_of(s.counts[i].block, mask);
        while (counts[b].block != nullptr) b = (b + 1) & mask;
        counts[b] = s.counts[i];
    }
    plat_free(s.counts);
    s.counts = counts;
    s.mask = mask;
    return true;
}

block_count *count_find(const shared_blocks &s, const void *block) {
    if (s.counts == nullptr) return nullptr;
    for (uint32_t b = bucket_of(block, s.mask);; b = (b + 1) & s.mask) {
        if (s.counts[b].block == block) return &s.counts[b];
        if (s.counts[b].block == nullptr) return nullptr;
    }
}

int32_t count_of(const shared_blocks &s, const void *block) {
    const block_count *c = count_find(s, block);
    return c != nullptr ? c->count : 0;
}

bool count_add(shared_blocks &s, const void *block) {
    if (block_count *c = count_find(s, block)) {
        c->count += 1;
        return true;
    }
    if ((s.used + 1) * 2 > int64_t(s.mask) + 1 || s.counts == nullptr) {
        if (!counts_grow(s)) return false;
    }
    uint32_t b = bucket_of(block, s.mask);
    while (s.counts[b].block != nullptr) b = (b + 1) & s.mask;
    s.counts[b] = block_count{block, 1};
    s.used += 1;
    return true;
}

// One counted reader less; true when it was the block's last.
bool count_drop(shared_blocks &s, const void *block) {
    block_count *c = count_find(s, block);
    if (c == nullptr || --c->count > 0) return false;
    // Removed with the places after it shifted back, so that every probe
    // still finds its block.
    uint32_t hole = static_cast<uint32_t>(c - s.counts);
    for (uint32_t b = (hole + 1) & s.mask; s.counts[b].block != nullptr; b = (b + 1) & s.mask) {
        const uint32_t home = bucket_of(s.counts[b].block, s.mask);
        if (((b - home) & s.mask) >= ((b - hole) & s.mask)) {
            s.counts[hole] = s.counts[b];
            hole = b;
        }
    }
    s.counts[hole] = block_count{nullptr, 0};
    s.used -= 1;
    return true;
}

// The record freed, with what it holds (its kept values already freed).
void shared_free(shared_blocks *s) {
    plat_free(s->kept);
    plat_free(s->counts);
    s->~shared_blocks();
    plat_free(s);
}

// The kept value whose block is `block`, taken off the list (the caller
// frees it); false when no global let it go. Structures stay until the
// run is alone: their blocks are many.
bool take_kept(shared_blocks &s, const void *block, matdesc *out) {
    for (int32_t i = 0; i < s.nkept; ++i) {
        if (s.kept[i].data != block || md_type(s.kept[i].flags) == TYPE_STRUCT) continue;
        *out = s.kept[i];
        s.kept[i] = s.kept[--s.nkept];
        return true;
    }
    return false;
}

bool keep_value(shared_blocks &s, const matdesc &value) {
    if (s.nkept == s.kept_capacity &&
        !exec_grow(s.kept, s.kept_capacity, s.nkept, s.kept_capacity == 0 ? 8 : s.kept_capacity * 2))
        return false;
    s.kept[s.nkept++] = value;
    return true;
}

// ---- The run's own readers.

bool readers_grow(lent_readers &r) {
    const int32_t capacity = r.capacity == 0 ? 64 : r.capacity * 2;
    auto *entries = static_cast<lent_entry *>(plat_malloc(sizeof(lent_entry) * size_t(capacity)));
    const uint32_t buckets = uint32_t(capacity) * 2;
    auto *heads = static_cast<int32_t *>(plat_malloc(sizeof(int32_t) * buckets));
    if (entries == nullptr || heads == nullptr) {
        plat_free(entries);
        plat_free(heads);
        return false;
    }
    if (r.count > 0) std::memcpy(entries, r.entries, sizeof(lent_entry) * size_t(r.count));
    std::memset(heads, 0xff, sizeof(int32_t) * buckets);
    const uint32_t mask = buckets - 1;
    for (int32_t i = 0; i < r.count; ++i) {
        const uint32_t b = bucket_of(entries[i].block, mask);
        entries[i].next = heads[b];
        heads[b] = i;
    }
    plat_free(r.entries);
    plat_free(r.heads);
    r.entries = entries;
    r.heads = heads;
    r.capacity = capacity;
    r.mask = mask;
    return true;
}

lent_readers *readers_of(exec_state *es) {
    if (es->lent == nullptr) es->lent = static_cast<lent_readers *>(plat_calloc(1, sizeof(lent_readers)));
    return es->lent;
}

// Appends a reader; a borrowed one the shared record counts, if there is
// one (its lock taken into `hold` when it is not held yet). False when
// memory runs out.
bool readers_add(lent_readers &r, shared_blocks *s, std::unique_lock<std::mutex> &hold, const matdesc &e,
                 int32_t slot, int32_t depth) {
    if (r.count == r.capacity && !readers_grow(r)) return false;
    const bool count = s != nullptr && is_borrowed(e);
    if (count && !hold.owns_lock()) hold = std::unique_lock<std::mutex>(s->lock);
    if (count && !count_add(*s, e.data)) return false;
    const uint32_t b = bucket_of(e.data, r.mask);
    r.entries[r.count] = lent_entry{e.data, slot, depth, r.heads[b], count ? 1 : 0};
    r.heads[b] = r.count++;
    return true;
}

// Takes the last entry off (it heads its bucket); true when its block's
// last counted reader went with it.
bool readers_pop(lent_readers &r, shared_blocks *s) {
    const lent_entry &e = r.entries[--r.count];
    r.heads[bucket_of(e.block, r.mask)] = e.next;
    return e.counted != 0 && s != nullptr && count_drop(*s, e.block);
}

// Whether slot lies among the arguments and locals of the frame at depth.
bool is_variable_of(const exec_state *es, int32_t slot, int32_t depth) {
    if (depth < 1) return false;
    const call_frame *f = frame_at(es, depth);
    return f != nullptr && slot > f->arg_base && slot <= f->stack_bottom;
}

// Registers the readers of frames lent_depth + 1 .. depth. 0 or 30.
int register_frames(exec_state *es, const matdesc *stack, int32_t depth) {
    if (depth > es->call_depth) depth = es->call_depth;
    if (es->lent_depth >= depth) return 0;
    lent_readers *r = readers_of(es);
    if (r == nullptr) return ERR_NO_MEMORY;
    shared_blocks *s = es->sharing;
    std::unique_lock<std::mutex> hold;
    for (int32_t k = es->lent_depth + 1; k <= depth; ++k) {
        const call_frame *f = frame_at(es, k), *below = frame_at(es, k - 1);
        if (f == nullptr || below == nullptr) continue;
        for (int32_t i = below->stack_bottom + 1; i <= f->stack_bottom; ++i) {
            const matdesc &e = stack[i];
            if (!reads_shared_block(e)) continue;
            // A frame's own variable owns its block.
            if (md_state(e.flags) == STATE_FRAME && md_depth(e.flags) == owner_tag(k) && i > f->arg_base) continue;
            if (!readers_add(*r, s, hold, e, i, k)) return ERR_NO_MEMORY;
        }
        es->lent_depth = k;
    }
    return 0;
}

// Entry i takes a copy of its block, owned where it stands: by the frame
// whose variable it is, else by the stack. 0 or 30.
__attribute__((noinline)) int give_copy(matdesc &e, int32_t owner_depth) {
    if (copy_own_block(e) != 0) return ERR_NO_MEMORY;
    if (md_state(e.flags) != STATE_TEMP) return 0;  // a kind it does not copy
    if (owner_depth >= 1) e.flags = md_with_depth(md_with_state(e.flags, STATE_FRAME), owner_tag(owner_depth));
    return 0;
}

// Each reader of `block` in stack[1..top] takes a copy of its own: the
// current frame's operands looked at, the registered readers below found
// by the block, whose entries it then leaves.
__attribute__((noinline)) int keep_found_block(exec_state *es, matdesc *stack, int32_t top, const void *block,
                                               const matdesc *var, const matdesc *value) {
    for (int32_t i = es->current_frame->stack_bottom + 1; i <= top; ++i) {
        matdesc &e = stack[i];
        if (e.data != block || &e == var || &e == value || !reads_shared_block(e)) continue;
        if (give_copy(e, 0) != 0) return ERR_NO_MEMORY;
    }
    lent_readers *r = es->lent;
    if (r == nullptr || r->count == 0) return 0;
    shared_blocks *s = es->sharing;
    std::unique_lock<std::mutex> hold;
    for (int32_t k = r->heads[bucket_of(block, r->mask)]; k >= 0; k = r->entries[k].next) {
        lent_entry &l = r->entries[k];
        if (l.block != block || l.slot == 0) continue;
        matdesc &e = stack[l.slot];
        if (&e == var || &e == value) continue;
        if (l.slot <= top && e.data == block && reads_shared_block(e) &&
            give_copy(e, is_variable_of(es, l.slot, l.depth) ? l.depth : 0) != 0)
            return ERR_NO_MEMORY;
        l.slot = 0;
        if (l.counted != 0) {
            if (!hold.owns_lock()) hold = std::unique_lock<std::mutex>(s->lock);
            l.counted = 0;
            count_drop(*s, block);
        }
    }
    return 0;
}

// The same, in line for the common case: no operand of the frame shares the
// block and its bucket holds no entry.
inline __attribute__((always_inline)) int keep_block(exec_state *es, matdesc *stack, int32_t top, const void *block,
                                                     const matdesc *var, const matdesc *value) {
    const matdesc *e = stack + es->current_frame->stack_bottom + 1, *const end = stack + top + 1;
    while (e < end && e->data != block) ++e;
    const lent_readers *r = es->lent;
    if (e == end && (r == nullptr || r->count == 0 || r->heads[bucket_of(block, r->mask)] < 0)) return 0;
    return keep_found_block(es, stack, top, block, var, value);
}

// Every block of a structure and of its members, all the way down.
template <class Visit>
int each_block(const matdesc &v, Visit visit) {
    if (v.data == nullptr || holds_no_block(v)) return 0;
    if (int e = visit(static_cast<const void *>(v.data))) return e;
    if (md_type(v.flags) != TYPE_STRUCT) return 0;
    const int64_t n = struct_instance_count(&v);
    if (n < 0) return 0;
    const auto *s = reinterpret_cast<const strucdesc *>(&v);
    const int64_t records = n * s->member_count;
    for (int64_t k = 0; k < records; ++k)
        if (int e = each_block(s->gsep[k].value, visit)) return e;
    return 0;
}

bool has_readers(const exec_state *es, const matdesc *stack, int32_t top, const matdesc *var, const matdesc *value) {
    if (es->lent != nullptr && es->lent->count > 0) return true;
    for (int32_t i = es->current_frame->stack_bottom + 1; i <= top; ++i)
        if (&stack[i] != var && &stack[i] != value && reads_shared_block(stack[i])) return true;
    return false;
}

// Own readers of everything `v` holds (deep for structures) take copies.
int keep_own(exec_state *es, matdesc *stack, int32_t top, const matdesc &v, bool deep, const matdesc *var,
             const matdesc *value) {
    if (!deep || md_type(v.flags) != TYPE_STRUCT) return keep_block(es, stack, top, v.data, var, value);
    // A structure's tree is walked only when some entry reads a block at all.
    if (!has_readers(es, stack, top, var, value)) return 0;
    return each_block(v, [&](const void *b) { return keep_block(es, stack, top, b, var, value); });
}

// How many of the run's own readers of `block` the shared record counts.
int32_t own_count(const exec_state *es, const void *block) {
    const lent_readers *r = es->lent;
    if (r == nullptr || r->count == 0) return 0;
    int32_t n = 0;
    for (int32_t k = r->heads[bucket_of(block, r->mask)]; k >= 0; k = r->entries[k].next)
        n += r->entries[k].block == block && r->entries[k].counted != 0;
    return n;
}

bool is_global_record(const exec_state *es, const matdesc *var) {
    const workspace_state *ws = es->ws_state;
    if (ws == nullptr || ws->items == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(var), first = reinterpret_cast<uintptr_t>(&ws->items[0].value);
    return at >= first && at < first + uint64_t(ws->symbol_count) * sizeof(symbol_item) &&
           (at - first) % sizeof(symbol_item) == 0;
}

// A global's value that another thread's reader counts is kept as it is:
// the global lets go of it, or takes a copy first (for `changes`). 0 or 30.
int keep_shared_global(exec_state *es, matdesc *var, bool deep, keep_use use) {
    shared_blocks *s = es->sharing;
    if (s == nullptr || var->data == nullptr || holds_no_block(*var)) return 0;
    const bool tree = deep && md_type(var->flags) == TYPE_STRUCT;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        bool shared = false;
        const auto counted_elsewhere = [&](const void *b) {
            shared = shared || count_of(*s, b) > own_count(es, b);
            return shared ? 1 : 0;
        };
        if (tree)
            each_block(*var, counted_elsewhere);
        else
            counted_elsewhere(var->data);
        if (!shared) return 0;
    }
    const matdesc old = *var;
    if (use == keep_use::changes) {
        if (copy_own_block(*var) != 0) return ERR_NO_MEMORY;
        var->flags = old.flags;
    } else {
        var->data = nullptr;
    }
    std::lock_guard<std::mutex> hold(s->lock);
    if (!keep_value(*s, old)) {
        // Without room to keep it the old value stays the global's.
        if (use == keep_use::changes) value_block_free(var);
        *var = old;
        return ERR_NO_MEMORY;
    }
    return 0;
}

// Frees the values whose last counted reader went, after the run's own
// readers (which no count held) took copies.
void free_let_go(exec_state *es, matdesc *stack, int32_t top, matdesc *values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (stack != nullptr) keep_own(es, stack, top, values[i], true, nullptr, nullptr);
        value_block_free(&values[i]);
    }
}

// Drops the entries from the end of the list while `drop` says so, and
// frees the kept blocks whose last counted reader they were.
template <class Drop>
void drop_readers(exec_state *es, matdesc *stack, int32_t top, Drop drop) {
    lent_readers *r = es->lent;
    if (r == nullptr) return;
    shared_blocks *s = es->sharing;
    matdesc freed[8];
    int32_t nfreed = 0;
    while (r->count > 0 && drop(r->entries[r->count - 1])) {
        const void *block = r->entries[r->count - 1].block;
        std::unique_lock<std::mutex> hold;
        if (s != nullptr && r->entries[r->count - 1].counted != 0) hold = std::unique_lock<std::mutex>(s->lock);
        const bool last = readers_pop(*r, s);
        if (last && take_kept(*s, block, &freed[nfreed]) && ++nfreed == 8) {
            hold = {};
            free_let_go(es, stack, top, freed, nfreed);
            nfreed = 0;
        }
    }
    free_let_go(es, stack, top, freed, nfreed);
}

// Registers the frames up to the current one, then the current frame's
// operands up to top, as readers of a frame at `depth`: a call's arguments
// (the frame it enters) or a gosub's (the current one). 0 or 30.
int register_operands(exec_state *es, const matdesc *stack, int32_t top, int32_t depth) {
    if (register_frames(es, stack, es->call_depth) != 0) return ERR_NO_MEMORY;
    lent_readers *r = readers_of(es);
    if (r == nullptr) return ERR_NO_MEMORY;
    std::unique_lock<std::mutex> hold;
    for (int32_t i = es->current_frame->stack_bottom + 1; i <= top; ++i)
        if (reads_shared_block(stack[i]) && !readers_add(*r, es->sharing, hold, stack[i], i, depth))
            return ERR_NO_MEMORY;
    return 0;
}

}  // namespace

int keep_lent_values(exec_state *es, matdesc *stack, int32_t top, matdesc *var, bool deep, const matdesc *value,
                     keep_use use) {
    if (es == nullptr || stack == nullptr || var->data == nullptr || holds_no_block(*var)) return 0;
    if (es->lent_depth < es->call_depth && register_frames(es, stack, es->call_depth) != 0) return ERR_NO_MEMORY;
    if (deep && md_type(var->flags) == TYPE_STRUCT ? keep_own(es, stack, top, *var, deep, var, value) != 0
                                                   : keep_block(es, stack, top, var->data, var, value) != 0)
        return ERR_NO_MEMORY;
    if (es->sharing != nullptr && is_global_record(es, var)) return keep_shared_global(es, var, deep, use);
    return 0;
}

int lent_keep_shared_root(exec_state *es, matdesc *root) {
    if (es == nullptr || es->sharing == nullptr || root->data == nullptr || !is_global_record(es, root)) return 0;
    return keep_shared_global(es, root, true, keep_use::changes);
}

int lent_register(exec_state *es, const matdesc *stack, int32_t depth) { return register_frames(es, stack, depth); }

int lent_register_call(exec_state *es, const matdesc *stack, int32_t top) {
    // The arguments are not adopted yet: a temporary one becomes the
    // frame's own, whatever reads a block is a reader.
    const int32_t depth = es->call_depth + 1;
    if (register_operands(es, stack, top, depth) != 0) return ERR_NO_MEMORY;
    es->lent_depth = depth;
    return 0;
}

void lent_leave_frame(exec_state *es, matdesc *stack, int32_t top, int32_t depth) {
    drop_readers(es, stack, top, [&](const lent_entry &e) { return e.depth >= depth; });
    if (es->lent_depth >= depth) es->lent_depth = depth - 1;
}

int lent_gosub(exec_state *es, const matdesc *stack, int32_t top) {
    if (es->sharing == nullptr) return 0;
    return register_operands(es, stack, top, es->call_depth);
}

void lent_gosub_return(exec_state *es, matdesc *stack, int32_t top) {
    if (es->sharing == nullptr) return;
    const int32_t depth = es->call_depth, bottom = es->current_frame->stack_bottom;
    // The arguments it popped (and readers gone meanwhile) leave the list.
    drop_readers(es, stack, top, [&](const lent_entry &e) {
        return e.depth == depth && (e.slot == 0 || (e.slot > top && e.slot > bottom));
    });
}

int lent_share_open(exec_state *es, const matdesc *stack) {
    // The readers registered so far are counted once the record is open;
    // the rest as they are registered.
    if (register_frames(es, stack, es->call_depth) != 0) return ERR_NO_MEMORY;
    if (es->sharing != nullptr) return 0;
    void *room = plat_calloc(1, sizeof(shared_blocks));
    if (room == nullptr) return ERR_NO_MEMORY;
    auto *s = new (room) shared_blocks{};
    if (lent_readers *r = es->lent) {
        for (int32_t i = 0; i < r->count; ++i) {
            lent_entry &l = r->entries[i];
            if (l.slot == 0 || !is_borrowed(stack[l.slot]) || stack[l.slot].data != l.block) continue;
            if (!count_add(*s, l.block)) {
                for (int32_t j = 0; j < i; ++j) r->entries[j].counted = 0;
                shared_free(s);
                return ERR_NO_MEMORY;
            }
            l.counted = 1;
        }
    }
    es->sharing = s;
    return 0;
}

void lent_thread_release(exec_state *es) {
    drop_readers(es, nullptr, 0, [](const lent_entry &) { return true; });
    lent_free(es);
}

void lent_share_close(exec_state *es, matdesc *stack, int32_t top) {
    shared_blocks *s = es->sharing;
    // (A thread's own run goes on sharing with its starter.)
    if (s == nullptr || es->thread_body != 0) return;
    // Alone again: the run's readers of what the globals let go take copies
    // of their own, and nothing counts any more.
    if (lent_readers *r = es->lent)
        for (int32_t i = 0; i < r->count; ++i) r->entries[i].counted = 0;
    es->sharing = nullptr;
    free_let_go(es, stack, top, s->kept, s->nkept);
    shared_free(s);
}

void lent_free(exec_state *es) {
    if (lent_readers *r = es->lent) {
        plat_free(r->entries);
        plat_free(r->heads);
        plat_free(r);
    }
    es->lent = nullptr;
    es->lent_depth = 0;
}
