// The random-number generators: the number kernels of the linear
// congruential generator and of the KISS+Monster generator, and the handlers
// of the thirteen built-ins that draw from them and from dSFMT (the workspace
// generator, state vectors passed in and handed back).
//
// The kernels fill an array in element order, so a matrix receives its
// numbers row by row. Normal numbers come from successive uniforms of the
// same generator by the Kinderman-Ramage method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"

// ---- Linear congruential generator --------------------------------------------

// One step is x <- (a*x + c) mod 2^32. Each fill returns the last x (the
// given x when n <= 0): whole numbers 0 .. 4294967295, uniforms x * 2^-32 in
// [0, 1), or standard normals (one normal takes a varying number of steps).
uint32_t lcg_int_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c);
uint32_t lcg_uniform_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c);
uint32_t lcg_normal_fill(double *out, int64_t n, uint32_t x, uint32_t a, uint32_t c);

// ---- KISS+Monster ---------------------------------------------------------------

// The generator's whole state, 4000 bytes, little-endian. Programs carry it
// as the data of a real 500x1 matrix and pass it back, so the layout is a
// format: a state saved and passed back later continues its sequence.
constexpr int KM_TABLE = 920;
struct kiss_monster_state {
    double divisor;     // 4294967295.0 (closed range) or 4294967296.0
    uint32_t x;         // xorshift word
    uint32_t w2;        // older add-with-carry word
    uint32_t w1;        // newer add-with-carry word
    uint32_t w1_last;   // written after every call, never read
    uint32_t z;         // congruential word
    uint32_t x_prev;    // written after every call, never read
    uint32_t carry;     // of the add-with-carry part
    uint32_t v_last;    // last lagged value: written after every call, never read
    uint32_t spare;
    uint32_t borrow;    // of the lagged part, 0 or 1
    int32_t j;          // lag index
    int32_t i;          // table index; j - i = 64 modulo 920
    uint32_t table[KM_TABLE];
    uint8_t unused[256];
    double seed;        // the 32-bit seed the state was started from
};
static_assert(sizeof(kiss_monster_state) == 4000);
static_assert(offsetof(kiss_monster_state, x) == 8 && offsetof(kiss_monster_state, carry) == 32);
static_assert(offsetof(kiss_monster_state, borrow) == 44 && offsetof(kiss_monster_state, i) == 52);
static_assert(offsetof(kiss_monster_state, table) == 56 && offsetof(kiss_monster_state, seed) == 3992);
constexpr uint64_t KM_STATE_WORDS = sizeof(kiss_monster_state) / 8;  // 500

// A new state on the engine's heap (free it with plat_free, or hand it to a
// 500x1 matrix), seeded; closed = 1 selects the divisor 2^32 - 1. Null when
// no memory.
kiss_monster_state *kiss_monster_init(uint32_t seed, int32_t closed);

// Whether a state from a program can be run: both indices in 0 .. 919,
// differing by 64 modulo 920, and the divisor 2^32 or 2^32 - 1.
bool kiss_monster_valid(const kiss_monster_state *state);

// n outputs as whole numbers, divided by the state's divisor, or as standard
// normals (each uniform an output times 2^-32, whatever the divisor). The
// state is read once and written back once; n = 0 leaves it unchanged.
// Each returns 1.
int kiss_monster_ints(kiss_monster_state *state, double *out, uint64_t n);
int kiss_monster_uniforms(kiss_monster_state *state, double *out, uint64_t n);
int kiss_monster_normals(kiss_monster_state *state, double *out, uint64_t n);

// ---- dSFMT state vector ------------------------------------------------------------

// The library's state for exponent 19937 as a 385x1 matrix: 191 status
// words and the carried word (192 x 16 bytes), then the i32 index of the
// next status double (0 .. 382; 382 when all are used) and 4 unused bytes.
constexpr uint64_t MT_STATE_WORDS = 385;
constexpr size_t MT_STATE_BYTES = 3080;
constexpr size_t MT_INDEX_OFFSET = 3072;
constexpr int32_t MT_DOUBLES = 382;

// ---- Handlers --------------------------------------------------------------------------

int32_t intr_rndi(run_ctx &ctx, int32_t top);
int32_t intr_rndu(run_ctx &ctx, int32_t top);
int32_t intr_rndn(run_ctx &ctx, int32_t top);
int32_t intr_rndus(run_ctx &ctx, int32_t top);
int32_t intr_rndns(run_ctx &ctx, int32_t top);
int32_t intr_rndlci(run_ctx &ctx, int32_t top);
int32_t intr_rndlcu(run_ctx &ctx, int32_t top);
int32_t intr_rndlcn(run_ctx &ctx, int32_t top);
int32_t intr_rndkmi(run_ctx &ctx, int32_t top);
int32_t intr_rndkmu(run_ctx &ctx, int32_t top);
int32_t intr_rndkmn(run_ctx &ctx, int32_t top);
int32_t intr_rndmtu(run_ctx &ctx, int32_t top);
int32_t intr_rndmtu_block(run_ctx &ctx, int32_t top);
