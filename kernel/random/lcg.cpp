// The linear congruential built-ins: rndi, rndu and rndn on the workspace
// generator, rndus and rndns restarting it from a seed variable they update,
// and rndlci, rndlcu and rndlcn with a 4x1 state vector [x, a, c, seed].
#include <cstring>
#include <mutex>

#include "kernel/random/random_internal.h"
#include "kernel/values/values.h"

namespace {

using lcg_kernel = uint32_t (*)(double *, int64_t, uint32_t, uint32_t, uint32_t);

// Reads r and c (entries first and first + 1), allocates the result into
// the first entry and fills it from the workspace generator, restarted at
// *restart when given. The generator's words are read, advanced and written
// back under its lock, so threads of one workspace never draw the same
// numbers. *after receives the generator's value when the call ends (the
// restart value when the call fails). 0 or an error number, nothing raised.
int workspace_draw(run_ctx &ctx, int32_t first, lcg_kernel kernel, const uint32_t *restart, uint32_t *after) {
    workspace_state *ws = ctx.ws;
    rnd_shape shape{};
    int e = bi_is_target(&ctx.stack[first]) ? ERR_BAD_EXPRESSION
                                            : rnd_read_shape(ctx, first, rnd_family::workspace, &shape);
    double *block = nullptr;
    if (e == 0 && (block = bi_alloc(shape.n)) == nullptr)
        e = ERR_NO_MEMORY;
    std::lock_guard<std::mutex> hold(ws->rnd_lock);
    if (restart != nullptr)
        ws->rnd_seed = *restart;
    if (e == 0)
        ws->rnd_seed = kernel(block, int64_t(shape.n), ws->rnd_seed, ws->rnd_mult, ws->rnd_inc);
    if (after != nullptr)
        *after = ws->rnd_seed;
    if (e == 0)
        rnd_put_matrix(&ctx.stack[first], block, shape.n, shape.rows, shape.cols);
    return e;
}

int32_t workspace_builtin(run_ctx &ctx, int32_t top, lcg_kernel kernel) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (int e = workspace_draw(ctx, top - 1, kernel, nullptr, nullptr))
        return bi_fail(ctx, top, e);
    return top - 1;
}

// The first 32-bit word of code at `back` bytes before the cursor, when the
// code block holds it.
bool word_before(const run_ctx &ctx, int back, int32_t *word) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(ctx.cursor) - reinterpret_cast<uintptr_t>(ctx.code_start);
    if (at < uintptr_t(back) || !code_has(ctx, ctx.cursor - back, 4))
        return false;
    std::memcpy(word, ctx.cursor - back, 4);
    return true;
}

// The cell of the variable whose push put the seed on the stack. The push
// ends just before the call's opcode word: its 8-byte operand is the 8
// bytes there, and its opcode word the one before them or, when the operand
// needed a zero word to align it, the one before that. Locals whose block
// is not their own get a copy first; what the variable lent out (the seed
// operand at `top` aside) keeps the old seed. 0, 287 or 30.
int seed_cell(run_ctx &ctx, int32_t top, double **cell) {
    int32_t padded = 0, plain = 0, opcode;
    int64_t operand;
    if (!word_before(ctx, 16, &plain))
        return ERR_SEED_NOT_UPDATED;
    // A zero word between an opcode and its operand is alignment: only then
    // is the word before it the opcode. Otherwise a 6 or 7 that ends the
    // instruction before (rndus(6, 1, s)) would be taken for the push.
    if (plain == 0 && word_before(ctx, 20, &padded) &&
        (padded == OPC_push_global_matrix || padded == OPC_push_local_matrix))
        opcode = padded;
    else if (plain == OPC_push_global_matrix || plain == OPC_push_local_matrix)
        opcode = plain;
    else
        return ERR_SEED_NOT_UPDATED;
    std::memcpy(&operand, ctx.cursor - 12, 8);
    matdesc *v;
    if (opcode == OPC_push_global_matrix) {
        v = global_record(ctx.ws, operand);
        if (v == nullptr)
            return ERR_SEED_NOT_UPDATED;
    } else {
        const call_frame *frame = bi_frame(ctx);
        if (operand < 1 || operand > int64_t(frame->stack_bottom) - frame->arg_base || frame->arg_base + operand < 1)
            return ERR_SEED_NOT_UPDATED;
        v = &ctx.stack[frame->arg_base + operand];
    }
    if (md_type(v->flags) == TYPE_SCALAR) {
        *cell = &v->scalar;
        return 0;
    }
    if (md_type(v->flags) != TYPE_MATRIX || v->data == nullptr || v->words < 1)
        return ERR_SEED_NOT_UPDATED;
    if (opcode == OPC_push_local_matrix && md_needs_copy(v->flags, uint32_t(ctx.es->call_depth))) {
        double *copy = bi_copy_block(v);
        if (copy == nullptr)
            return ERR_NO_MEMORY;
        v->data = copy;
        v->flags = md_with_depth(md_with_state(v->flags, STATE_FRAME), uint32_t(ctx.es->call_depth));
    }
    if (keep_lent_values(ctx.es, ctx.stack, top, v, false, &ctx.stack[top], keep_use::changes) != 0)
        return ERR_NO_MEMORY;
    *cell = v->data;
    return 0;
}

// rndus and rndns: r, c and a seed variable, which is updated to the
// generator's value when the call ends so that the next call continues.
int32_t seeded_builtin(run_ctx &ctx, int32_t top, lcg_kernel kernel) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const matdesc *s = &ctx.stack[top];
    double seed;
    if (md_type(s->flags) == TYPE_SCALAR) {
        seed = s->scalar;
    } else {
        if (md_state(s->flags) == STATE_TEMP || md_type(s->flags) != TYPE_MATRIX || (s->flags & MD_TARGET_REF) ||
            s->data == nullptr || s->words < 1)
            return bi_fail(ctx, top, ERR_SEED_NOT_UPDATED);
        seed = s->data[0];
    }
    if (!(seed >= 0 && seed <= 4294967295.0))
        return bi_fail(ctx, top, ERR_SEED_OUT_OF_RANGE);
    double *cell;
    if (int e = seed_cell(ctx, top, &cell))
        return bi_fail(ctx, top, e);
    if (!(*cell == seed))
        return bi_fail(ctx, top, ERR_SEED_NOT_UPDATED);
    const uint32_t start = static_cast<uint32_t>(seed);
    uint32_t after;
    const int e = workspace_draw(ctx, top - 2, kernel, &start, &after);
    // Before any unwinding, which may free a local's block.
    *cell = after;
    if (e != 0)
        return bi_fail(ctx, top, e);
    return top - 2;
}

// rndlci, rndlcu and rndlcn: the result into the first entry, the new state
// vector into the second.
int32_t state_builtin(run_ctx &ctx, int32_t top, lcg_kernel kernel) {
    const int32_t first = top - 2;
    rnd_shape shape;
    double *block = nullptr;
    if (int e = rnd_state_result(ctx, top, &shape, &block))
        return bi_fail(ctx, top, e);

    matdesc *s = &ctx.stack[top];
    uint32_t x = 0, a = 0, c = 0, seed = 0;
    bool from_workspace = false;
    double *state = nullptr;
    if (md_type(s->flags) == TYPE_SCALAR) {
        seed = rnd_seed_of(s->scalar);
        from_workspace = true;
    } else {
        bi_matrix m;
        if (md_type(s->flags) != TYPE_MATRIX || bi_is_target(s) || !bi_matrix_view(s, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (m.rows == 4) {
            // The state vector itself: only its first row changes.
            x = rnd_low32(rnd_column_element(m, 0));
            a = rnd_low32(rnd_column_element(m, 1));
            c = rnd_low32(rnd_column_element(m, 2));
            if (md_state(s->flags) == STATE_TEMP && m.cols == 1 && m.im == nullptr && s->words == 4) {
                state = s->data;
                rnd_forget(s);
            } else {
                if ((state = bi_alloc(4)) == nullptr)
                    return bi_fail(ctx, top, ERR_NO_MEMORY);
                for (int64_t row = 0; row < 4; ++row)
                    state[row] = rnd_column_element(m, row);
                bi_release(s);
            }
        } else if (m.rows == 3) {
            seed = rnd_seed_of(rnd_column_element(m, 0));
            a = rnd_low32(rnd_column_element(m, 1));
            c = rnd_low32(rnd_column_element(m, 2));
            bi_release(s);
        } else {
            seed = rnd_seed_of(m.re[0]);
            from_workspace = true;
            bi_release(s);
        }
    }
    if (from_workspace) {
        std::lock_guard<std::mutex> hold(ctx.ws->rnd_lock);
        a = ctx.ws->rnd_mult;
        c = ctx.ws->rnd_inc;
    }
    if (state == nullptr) {
        if ((state = bi_alloc(4)) == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        x = seed;
        state[1] = a;
        state[2] = c;
        state[3] = seed;
    }
    rnd_put_matrix(&ctx.stack[first + 1], state, 4, 4, 1);
    state[0] = kernel(block, int64_t(shape.n), x, a, c);
    return first + 1;
}

}  // namespace

int32_t intr_rndi(run_ctx &ctx, int32_t top) { return workspace_builtin(ctx, top, lcg_int_fill); }
int32_t intr_rndu(run_ctx &ctx, int32_t top) { return workspace_builtin(ctx, top, lcg_uniform_fill); }
int32_t intr_rndn(run_ctx &ctx, int32_t top) { return workspace_builtin(ctx, top, lcg_normal_fill); }
int32_t intr_rndus(run_ctx &ctx, int32_t top) { return seeded_builtin(ctx, top, lcg_uniform_fill); }
int32_t intr_rndns(run_ctx &ctx, int32_t top) { return seeded_builtin(ctx, top, lcg_normal_fill); }
int32_t intr_rndlci(run_ctx &ctx, int32_t top) { return state_builtin(ctx, top, lcg_int_fill); }
int32_t intr_rndlcu(run_ctx &ctx, int32_t top) { return state_builtin(ctx, top, lcg_uniform_fill); }
int32_t intr_rndlcn(run_ctx &ctx, int32_t top) { return state_builtin(ctx, top, lcg_normal_fill); }
