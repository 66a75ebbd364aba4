// What the generators' handlers share: reading the shape arguments r and c
// by each family's rules, seeds, and moving a block between stack entries.
#pragma once

#include <cstdint>

#include "kernel/builtins/builtins.h"
#include "kernel/random/random.h"

// The four ways the built-ins read r and c.
enum class rnd_family {
    workspace,  // rndi..rndns: scalar or 1x1 (41); below 1 (104); count (37)
    state,      // rndlc*, rndkm*: scalar or 1x1 (41); a count of 0 (104); count (37)
    mt,         // rndmtu: scalar or 1x1 (596); below 1 (104); count (37)
    mt_block,   // rndmtu_block: scalar or any matrix's first element (596); the same
};

struct rnd_shape {
    uint64_t rows, cols, n;
};

// Reads r (entry first) and c (entry first + 1) and checks them in the
// family's order; both entries are released once read. 0 or an error
// number, nothing raised.
int rnd_read_shape(run_ctx &ctx, int32_t first, rnd_family family, rnd_shape *out);

// A number as a generator word: truncated toward zero, its low 32 bits (a
// negative value wraps).
inline uint32_t rnd_low32(double v) { return static_cast<uint32_t>(bi_to_u64(v)); }

// A seed argument: its low 32 bits, or the clock's seconds when negative.
uint32_t rnd_seed_of(double v);

// A number source for the state-vector families: the first column's element
// of `row` (from 0) of a matrix view.
inline double rnd_column_element(const bi_matrix &m, int64_t row) { return m.re[row * m.cols]; }

// The entry gives up its block to another entry: it keeps its flags but owns
// nothing, so no unwinding reaches the block through it.
void rnd_forget(matdesc *v);

// The opening of the state-vector built-ins (r, c, state): checks the three
// arguments, reads r and c, and puts an r x c result block into the first
// entry. 0 with the block and shape, or the error number, nothing raised.
int rnd_state_result(run_ctx &ctx, int32_t top, rnd_shape *shape, double **block);

// Puts a new temporary real matrix into the entry (whose own block must be
// released or handed on already).
inline void rnd_put_matrix(matdesc *entry, double *block, uint64_t words, uint64_t rows, uint64_t cols) {
    bi_put_block(entry, TYPE_MATRIX, block, words, int64_t(rows), int64_t(cols));
}
