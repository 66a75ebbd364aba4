// Language threads: the record of a started thread with its private state
// and stack, the thread entry (with the hooks and handle holds it takes
// from its starter), the loan of the starting run's blocks, and
// the join that takes back what the threads changed.
#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

std::atomic<int32_t> language_threads_running{0};

struct thread_record {
    thread_hooks hooks;  // the starting thread's, installed in the new one
    handle_holds holds;  // what the starting thread and its starters hold
    run_ctx ctx;         // the thread's run: private state and stack
    int32_t top;
    int32_t result;      // of the thread's loop: 0 ended, 1 error, 2 stopped
    uint64_t handle;
    // The frame the body started in, and the entries 1..given_top as the
    // thread received them, to find what it changed.
    int32_t depth;
    int32_t arg_base;
    int32_t bottom;
    int64_t proc_item;
    int32_t given_top;
    matdesc *given;
};

namespace {

// Records whose block the storage bits govern: not scalars held in the
// record, references, procedure values (their bits carry counts) or
// structure pointers (no block of their own).
bool holds_block(const matdesc &e) {
    const uint32_t t = md_type(e.flags);
    return e.data != nullptr && t != TYPE_SCALAR && t != TYPE_STRUCT_PTR && !md_is_proc_kind(t) &&
           (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) == 0;
}

bool owns_its_block(const matdesc &e) {
    const uint32_t state = md_state(e.flags);
    return holds_block(e) && (state == STATE_TEMP || state == STATE_FRAME);
}

void free_block_of(uint32_t flags, void *block) {
    matdesc m{};
    m.flags = flags;
    m.data = static_cast<double *>(block);
    value_block_free(&m);
}

// A fresh table of for-loop records holding a copy of `from`'s.
bool clone_loops(for_loop_record *from, for_loop_record **to) {
    *to = nullptr;
    if (from == nullptr) return true;
    *to = static_cast<for_loop_record *>(plat_malloc(sizeof(for_loop_record) * FOR_LOOP_RECORDS));
    if (*to == nullptr) return false;
    std::memcpy(*to, from, sizeof(for_loop_record) * FOR_LOOP_RECORDS);
    return true;
}

void free_state(exec_state *es) {
    if (es == nullptr) return;
    lent_thread_release(es);
    plat_free(es->for_loops);
    for (for_loop_record *saved : es->saved_for_loops) plat_free(saved);
    plat_free(es->frames);
    plat_free(es);
}

// The run's state with its frames and for-loop tables made private; null
// when memory runs out.
exec_state *exec_state_clone(const exec_state *from) {
    auto *es = static_cast<exec_state *>(plat_malloc(sizeof(exec_state)));
    auto *frames = static_cast<call_frame *>(plat_calloc(FRAME_SLOTS, sizeof(call_frame)));
    if (es == nullptr || frames == nullptr) {
        plat_free(es);
        plat_free(frames);
        return nullptr;
    }
    std::memcpy(es, from, sizeof(exec_state));
    // The thread registers its own readers; it shares the run's record.
    es->lent = nullptr;
    es->lent_depth = 0;
    es->for_loops = nullptr;
    for (for_loop_record *&saved : es->saved_for_loops) saved = nullptr;
    es->frames = frames;
    std::memcpy(frames, from->frames, sizeof(call_frame) * size_t(from->frame_count + 1));
    es->current_frame = frames + (from->current_frame - from->frames);
    for (int32_t d = 1; d <= from->call_depth && d < FRAME_SLOTS; ++d)
        es->caller_frames[d] = from->caller_frames[d] != nullptr ? frames + (from->caller_frames[d] - from->frames)
                                                                   : nullptr;
    // The callers' loop tables too: a return in the thread takes its
    // caller's table over and frees its own.
    bool ok = clone_loops(from->for_loops, &es->for_loops);
    for (int32_t d = 0; ok && d < from->call_depth && d < FRAME_SLOTS; ++d)
        ok = clone_loops(from->saved_for_loops[d], &es->saved_for_loops[d]);
    if (!ok) {
        free_state(es);
        return nullptr;
    }
    es->thread_body = 1;
    es->running = 1;
    return es;
}

void thread_record_free(thread_record *r) {
    if (r == nullptr) return;
    free_state(r->ctx.es);
    plat_free(r->ctx.stack);
    plat_free(r->given);
    plat_free(r);
}

// The record of a thread that will run the body at `body` from the
// starting run's place; null when memory runs out. The thread's stack holds
// copies of entries 1..top that only borrow their blocks, and the unwinding
// of the thread never reaches below them.
thread_record *thread_record_new(run_ctx &ctx, int32_t top, const uint8_t *body) {
    const size_t capacity = size_t(ctx.ws->maxlocals) + STACK_SPARE_ENTRIES;
    if (size_t(top) >= capacity) return nullptr;
    auto *r = static_cast<thread_record *>(plat_calloc(1, sizeof(thread_record)));
    if (r == nullptr) return nullptr;
    r->ctx.es = exec_state_clone(ctx.es);
    r->ctx.stack = static_cast<matdesc *>(plat_calloc(capacity, sizeof(matdesc)));
    r->given = static_cast<matdesc *>(plat_malloc(sizeof(matdesc) * size_t(top + 1)));
    if (r->ctx.es == nullptr || r->ctx.stack == nullptr || r->given == nullptr) {
        thread_record_free(r);
        return nullptr;
    }
    matdesc *stack = r->ctx.stack;
    for (int32_t i = 1; i <= top; ++i) {
        stack[i] = ctx.stack[i];
        if (holds_block(stack[i])) stack[i].flags = md_with_state(stack[i].flags, STATE_BORROWED);
    }
    stack[0].words = static_cast<uint64_t>(top);
    std::memcpy(r->given, stack, sizeof(matdesc) * size_t(top + 1));
    // What it was given is lent to its frames: counted, so that no other
    // thread frees or rewrites a global's block under it.
    if (lent_register(r->ctx.es, stack, r->ctx.es->call_depth) != 0) {
        thread_record_free(r);
        return nullptr;
    }

    r->hooks = get_thread_hooks();
    handle_holds_for_new_thread(&r->holds);
    run_ctx &t = r->ctx;
    t.wsh = ctx.wsh;
    t.ws = ctx.ws;
    t.program = ctx.program;
    t.code_start = ctx.code_start;
    t.code_length = ctx.code_length;
    t.cursor = body;
    t.engine_code = ctx.engine_code;
    r->top = top;
    const exec_state *es = ctx.es;
    r->depth = es->call_depth;
    r->arg_base = es->current_frame->arg_base;
    r->bottom = es->current_frame->stack_bottom;
    r->proc_item = es->current_frame->proc_item;
    r->given_top = top;
    return r;
}

void *thread_main(void *argument) {
    auto *r = static_cast<thread_record *>(argument);
    set_thread_hooks(r->hooks);
    handle_holds_inherit(r->holds);
    int32_t top = r->top;
    r->result = r->ctx.program->elementwise ? execute_code_elementwise(r->ctx, &top) : execute_code(r->ctx, &top);
    // A body that ended inside a procedure it called leaves that call's
    // entries: they are the thread's own.
    if (top > r->given_top) unwind_stack(r->ctx.stack, top);
    r->top = top;
    // Its frames let go of what they read.
    lent_thread_release(r->ctx.es);
    language_threads_running.fetch_sub(1, std::memory_order_release);
    return r;
}

bool grow_book(thread_book &book) {
    return book.started < book.capacity || exec_grow(book.list, book.capacity, book.started, book.capacity + 8);
}

bool is_lent(const thread_book &book, const void *block) {
    for (int32_t i = 0; i < book.lent_count; ++i)
        if (book.lent[i].block == block) return true;
    return false;
}

// Lends the blocks that entries 1..top own: each such entry borrows its
// block until the join. False, with nothing changed, when memory runs out.
bool lend_blocks(thread_book &book, matdesc *stack, int32_t top) {
    int32_t needed = book.lent_count;
    for (int32_t i = 1; i <= top; ++i)
        if (owns_its_block(stack[i])) ++needed;
    if (needed > book.lent_capacity && !exec_grow(book.lent, book.lent_capacity, book.lent_count, needed))
        return false;
    for (int32_t i = 1; i <= top; ++i) {
        matdesc &e = stack[i];
        if (!owns_its_block(e)) continue;
        if (!is_lent(book, e.data)) book.lent[book.lent_count++] = lent_block{i, e.flags, e.data};
        e.flags = md_with_state(e.flags, STATE_BORROWED);
    }
    return true;
}

// Gives each lent block back to its entry when the entry still borrows it,
// else frees it: nothing else can hold it by then.
void return_lent_blocks(thread_book &book, matdesc *stack, int32_t live_top) {
    for (int32_t i = 0; i < book.lent_count; ++i) {
        const lent_block &l = book.lent[i];
        matdesc *e = l.slot >= 1 && l.slot <= live_top ? &stack[l.slot] : nullptr;
        if (e != nullptr && e->data == l.block && md_state(e->flags) == STATE_BORROWED &&
            md_type(e->flags) == md_type(l.flags)) {
            e->flags = (e->flags & ~(MD_STATE_MASK | MD_DEPTH_MASK)) | (l.flags & (MD_STATE_MASK | MD_DEPTH_MASK));
        } else {
            free_block_of(l.flags, l.block);
        }
    }
    book.lent_count = 0;
}

// The entries a thread changed and does not hand over: blocks it made are
// its own to free.
void drop_change(const thread_record *r, int32_t slot) {
    matdesc e = r->ctx.stack[slot];
    if (owns_its_block(e) && e.data != r->given[slot].data) value_block_free(&e);
}

bool same_frame(const thread_record *r, const exec_state *es) {
    const call_frame *f = es->current_frame;
    return r->depth == es->call_depth && r->arg_base == f->arg_base && r->bottom == f->stack_bottom &&
           r->proc_item == f->proc_item;
}

bool changed(const thread_record *r, int32_t slot) {
    return std::memcmp(&r->ctx.stack[slot], &r->given[slot], sizeof(matdesc)) != 0;
}

}  // namespace

int32_t language_thread_start(run_ctx &ctx, int32_t top, const uint8_t *body, char *detail) {
    detail[0] = '\0';
    thread_book &book = *ctx.threads;
    // With no thread running, nothing holds the loan, and the run shares
    // nothing yet.
    const auto undo = [&] {
        if (book.started > 0) return;
        return_lent_blocks(book, ctx.stack, top);
        lent_share_close(ctx.es, ctx.stack, top);
    };
    // From now on the run's readers are counted where its threads see them.
    if (lent_share_open(ctx.es, ctx.stack) != 0) return ERR_NO_MEMORY;
    thread_record *r = thread_record_new(ctx, top, body);
    if (r == nullptr || !grow_book(book) || !lend_blocks(book, ctx.stack, top)) {
        thread_record_free(r);
        undo();
        return ERR_NO_MEMORY;
    }
    language_threads_running.fetch_add(1, std::memory_order_acq_rel);
    const int error = plat_thread_start(thread_main, r, &r->handle);
    if (error != 0) {
        language_threads_running.fetch_sub(1, std::memory_order_acq_rel);
        thread_record_free(r);
        undo();
        plat_error_text(error, detail, 256);
        return ERR_THREAD;
    }
    book.list[book.started++] = r;
    return 0;
}

int32_t language_threads_join(run_ctx &ctx, bool take_values, int32_t live_top) {
    thread_book *book = ctx.threads;
    if (book == nullptr) return 0;
    exec_state *es = ctx.es;
    matdesc *stack = ctx.stack;
    int32_t first_result = 0;
    bool failed = false;
    bool lost = false;  // a thread that may still run keeps what it was lent
    for (int32_t i = 0; i < book->started; ++i) {
        thread_record *&r = book->list[i];
        void *exit_value = nullptr;
        if (const int error = plat_thread_join(r->handle, &exit_value); error != 0) {
            char text[256];
            plat_error_text(error, text, sizeof text);
            report_run_error(ctx.ws, es, ERR_THREAD, text);
            failed = lost = true;
            r = nullptr;
            continue;
        }
        if (exit_value != r) {
            report_run_error(ctx.ws, es, ERR_THREAD_JOIN, nullptr);
            failed = lost = true;
            r = nullptr;
            continue;
        }
        if (first_result == 0) first_result = r->result;
    }

    // Entries of the current frame: the last thread that changed one gives
    // it its value; the changes of the others are dropped.
    const call_frame *frame = es->current_frame;
    const uint32_t depth = static_cast<uint32_t>(es->call_depth);
    for (int32_t slot = frame->arg_base + 1; take_values && slot <= frame->stack_bottom; ++slot) {
        const thread_record *winner = nullptr;
        for (int32_t i = 0; i < book->started; ++i) {
            const thread_record *r = book->list[i];
            if (r != nullptr && same_frame(r, es) && slot <= r->given_top && changed(r, slot)) winner = r;
        }
        if (winner == nullptr) continue;
        matdesc &entry = stack[slot];
        const matdesc &value = winner->ctx.stack[slot];
        if (owns_its_block(entry) && entry.data != value.data) value_block_free(&entry);
        entry = value;
        if (owns_its_block(entry)) entry.flags = md_with_depth(md_with_state(entry.flags, STATE_FRAME), depth);
        // Taken over: the winner's record no longer counts it as its own.
        const_cast<thread_record *>(winner)->given[slot] = value;
    }
    for (int32_t i = 0; i < book->started; ++i) {
        thread_record *r = book->list[i];
        if (r == nullptr) continue;
        for (int32_t slot = 1; slot <= r->given_top; ++slot)
            if (changed(r, slot)) drop_change(r, slot);
        thread_record_free(r);
    }
    if (!lost) return_lent_blocks(*book, stack, live_top);
    book->started = 0;
    // The run is alone again once the outermost one has joined its threads.
    if (!lost) lent_share_close(es, stack, live_top);
    return failed ? -1 : first_result;
}
