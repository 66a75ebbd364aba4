// The KISS+Monster built-ins rndkmi, rndkmu and rndkmn: a seed ([seed] or
// [seed, closed flag]) or a 500x1 state from an earlier call in, the
// numbers and the advanced 500x1 state out.
#include <cstring>

#include "kernel/random/random_internal.h"

namespace {

using km_kernel = int (*)(kiss_monster_state *, double *, uint64_t);

int32_t km_builtin(run_ctx &ctx, int32_t top, km_kernel kernel) {
    const int32_t first = top - 2;
    rnd_shape shape;
    double *block = nullptr;
    if (int e = rnd_state_result(ctx, top, &shape, &block))
        return bi_fail(ctx, top, e);

    matdesc *s = &ctx.stack[top];
    kiss_monster_state *state;
    if (md_type(s->flags) == TYPE_SCALAR) {
        state = kiss_monster_init(rnd_seed_of(s->scalar), 0);
    } else {
        bi_matrix m;
        if (md_type(s->flags) != TYPE_MATRIX || bi_is_target(s) || !bi_matrix_view(s, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (m.rows == int64_t(KM_STATE_WORDS) && m.cols == 1) {
            // A state from an earlier call; a program may have changed it,
            // so its indices and divisor are checked before it is run.
            auto *given = reinterpret_cast<kiss_monster_state *>(m.re);
            if (m.im != nullptr || !kiss_monster_valid(given))
                return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
            if (md_state(s->flags) == STATE_TEMP && s->words == KM_STATE_WORDS) {
                state = given;
                rnd_forget(s);
            } else {
                if ((state = reinterpret_cast<kiss_monster_state *>(bi_alloc(KM_STATE_WORDS))) == nullptr)
                    return bi_fail(ctx, top, ERR_NO_MEMORY);
                std::memcpy(state, given, sizeof *state);
                bi_release(s);
            }
        } else if (m.n == 1 || m.n == 2) {
            const uint32_t seed = rnd_seed_of(m.re[0]);
            const int32_t closed = m.n == 2 ? static_cast<int32_t>(bi_to_u64(m.re[1])) : 0;
            bi_release(s);
            state = kiss_monster_init(seed, closed);
        } else {
            return bi_fail(ctx, top, ERR_STRUCT_REDEF_COUNT);
        }
    }
    if (state == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    rnd_put_matrix(&ctx.stack[first + 1], reinterpret_cast<double *>(state), KM_STATE_WORDS, KM_STATE_WORDS, 1);
    kernel(state, block, shape.n);
    return first + 1;
}

}  // namespace

int32_t intr_rndkmi(run_ctx &ctx, int32_t top) { return km_builtin(ctx, top, kiss_monster_ints); }
int32_t intr_rndkmu(run_ctx &ctx, int32_t top) { return km_builtin(ctx, top, kiss_monster_uniforms); }
int32_t intr_rndkmn(run_ctx &ctx, int32_t top) { return km_builtin(ctx, top, kiss_monster_normals); }
