/* Reference numbers for the dSFMT tests, from the library called directly
   in its documented way (C, its own state record on a 16-byte boundary),
   with none of the engine's code: seed, draw, fill, and the state's first
   3080 bytes (191 status words, the carried word, the index) as they stand
   afterwards. */
#include <dSFMT.h>

#include <stdint.h>
#include <string.h>

#include "tests/random/dsfmt_reference.h"

typedef struct {
    _Alignas(16) dsfmt_t s;
} aligned_state;

static void seeded(aligned_state *st, uint32_t seed) {
    memset(st, 0, sizeof *st);
    dsfmt_init_gen_rand(&st->s, seed);
}

void dsfmt_ref_close_open(uint32_t seed, int n, double *out, unsigned char state[3080]) {
    aligned_state st;
    seeded(&st, seed);
    for (int k = 0; k < n; ++k)
        out[k] = dsfmt_genrand_close_open(&st.s);
    memcpy(state, &st.s, 3080);
}

void dsfmt_ref_fill_open_open(uint32_t seed, int fills, int n, double *out, unsigned char state[3080]) {
    aligned_state st;
    seeded(&st, seed);
    for (int f = 0; f < fills; ++f)
        dsfmt_fill_array_open_open(&st.s, out + (ptrdiff_t)f * n, n);
    memcpy(state, &st.s, 3080);
}

void dsfmt_ref_seeded(uint32_t seed, unsigned char state[3080]) {
    aligned_state st;
    seeded(&st, seed);
    memcpy(state, &st.s, 3080);
}
