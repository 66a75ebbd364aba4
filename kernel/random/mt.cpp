// The dSFMT built-ins: rndmtu hands out the state's doubles one at a time
// in [0, 1), rndmtu_block fills the whole result by the library's open-open
// array fill in (0, 1). The state travels as a 385x1 matrix.
//
// The library is built with SSE2 and loads and stores the state and the
// array fill's output as aligned 128-bit words, so during a call the state
// lives in a 16-byte aligned record (its 3080 bytes copied in and out: the
// record's size differs between builds) and the block result is allocated
// 16-byte aligned. No pointer into a value block reaches the library.
#include <dSFMT.h>

#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/random/random_internal.h"

namespace {

static_assert(DSFMT_MEXP == 19937 && DSFMT_N64 == MT_DOUBLES);
static_assert(offsetof(dsfmt_t, idx) == MT_INDEX_OFFSET && sizeof(dsfmt_t) >= MT_STATE_BYTES);
static_assert(MT_STATE_BYTES == MT_STATE_WORDS * 8);

struct alignas(16) mt_work {
    dsfmt_t s;
};

// A seeded state in a new 385-word block; null when no memory.
double *mt_seeded(uint32_t seed) {
    double *block = bi_alloc(MT_STATE_WORDS);
    if (block == nullptr)
        return nullptr;
    mt_work w;
    std::memset(&w, 0, sizeof w);
    dsfmt_init_gen_rand(&w.s, seed);
    std::memcpy(block, &w.s, MT_STATE_BYTES);
    return block;
}

int32_t mt_index(const double *block) {
    int32_t index;
    std::memcpy(&index, reinterpret_cast<const uint8_t *>(block) + MT_INDEX_OFFSET, sizeof index);
    return index;
}

// A block of n doubles on a 16-byte boundary, freed with plat_free.
double *alloc_aligned(uint64_t n) {
    if (n > SIZE_MAX / 16)
        return nullptr;
    return static_cast<double *>(plat_aligned_malloc(16, size_t(n) * sizeof(double)));
}

// Reads the shape and the state (third argument) and puts the state into
// the second entry as the generator's own block. 0 or an error number.
int mt_prepare(run_ctx &ctx, int32_t first, rnd_family family, rnd_shape *shape) {
    if (int e = rnd_read_shape(ctx, first, family, shape))
        return e;
    matdesc *s = &ctx.stack[first + 2];
    double *state;
    if (md_type(s->flags) == TYPE_SCALAR) {
        state = mt_seeded(rnd_seed_of(s->scalar));
    } else {
        bi_matrix m;
        if (md_type(s->flags) != TYPE_MATRIX || bi_is_target(s) || !bi_matrix_view(s, &m))
            return ERR_TYPE_MISMATCH;
        if (m.cols > 1)
            return ERR_STATE_VECTOR_COLUMNS;
        if (m.rows == 1) {
            const uint32_t seed = rnd_seed_of(m.re[0]);
            bi_release(s);
            state = mt_seeded(seed);
        } else if (m.rows != int64_t(MT_STATE_WORDS)) {
            return ERR_TYPE_MISMATCH;
        } else {
            // From an earlier call, or edited by the program: an index past
            // the status would send the library outside the state.
            const int32_t index = mt_index(m.re);
            if (m.im != nullptr || index < 0 || index > MT_DOUBLES)
                return ERR_INVALID_ARGUMENT;
            if (md_state(s->flags) == STATE_TEMP && s->words == MT_STATE_WORDS) {
                state = s->data;
                rnd_forget(s);
            } else {
                if ((state = bi_alloc(MT_STATE_WORDS)) == nullptr)
                    return ERR_NO_MEMORY;
                std::memcpy(state, m.re, MT_STATE_BYTES);
                bi_release(s);
            }
        }
    }
    if (state == nullptr)
        return ERR_NO_MEMORY;
    rnd_put_matrix(&ctx.stack[first + 1], state, MT_STATE_WORDS, MT_STATE_WORDS, 1);
    return 0;
}

}  // namespace

int32_t intr_rndmtu(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3) || bi_is_target(&ctx.stack[top - 2]) || bi_is_target(&ctx.stack[top - 1]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t first = top - 2;
    rnd_shape shape;
    if (int e = mt_prepare(ctx, first, rnd_family::mt, &shape))
        return bi_fail(ctx, top, e);
    double *out = bi_alloc(shape.n);
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *state = ctx.stack[first + 1].data;
    mt_work w;
    std::memcpy(&w.s, state, MT_STATE_BYTES);
    for (uint64_t k = 0; k < shape.n; ++k)
        out[k] = dsfmt_genrand_close_open(&w.s);
    std::memcpy(state, &w.s, MT_STATE_BYTES);
    rnd_put_matrix(&ctx.stack[first], out, shape.n, shape.rows, shape.cols);
    return first + 1;
}

int32_t intr_rndmtu_block(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t first = top - 2;
    rnd_shape shape;
    if (int e = mt_prepare(ctx, first, rnd_family::mt_block, &shape))
        return bi_fail(ctx, top, e);
    // The array fill hands out whole 128-bit words and at least one full
    // regeneration of the status.
    if (shape.n % 2 != 0 || shape.n < uint64_t(MT_DOUBLES))
        return bi_fail(ctx, top, ERR_COLS_ROWS_SCALAR);
    double *out = alloc_aligned(shape.n);
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *state = ctx.stack[first + 1].data;
    mt_work w;
    std::memcpy(&w.s, state, MT_STATE_BYTES);
    dsfmt_fill_array_open_open(&w.s, out, ptrdiff_t(shape.n));
    std::memcpy(state, &w.s, MT_STATE_BYTES);
    rnd_put_matrix(&ctx.stack[first], out, shape.n, shape.rows, shape.cols);
    return first + 1;
}
