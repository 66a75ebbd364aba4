// The frame every built-in function handler follows, and the handlers of the
// matrix built-ins: construction, shape, reshaping, row operations, column
// reductions and extremes.
//
// A handler is an HF_STACK handler: it takes the run context and the index
// of the stack's top. The context carries everything any built-in needs (the
// workspace state, the run's exec_state and through it the current call
// frame, the code cursor by address), so the one signature serves every
// parameter form a built-in can have; a handler that serves two opcodes with
// a variant number is two entry points over one body. A built-in of n
// arguments finds them in entries top-n+1 .. top, the first lowest, and
// writes its result into the first argument's entry (top+1 for a built-in
// without arguments). It checks, in this order: the argument count (105, or
// 31 when a built-in without arguments has no room), the reference test on
// the first argument (105), the kinds and shapes of its arguments, ranges,
// and allocations (30). It fails only through bi_fail, passing the highest
// entry whose block it has not yet released or given to its result.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/include/matdesc.h"
#include "kernel/values/values.h"

// ---- Count, reference and room tests --------------------------------------

// True when n arguments lie above the current call's stack bottom.
inline bool bi_has_args(const run_ctx &ctx, int32_t top, int32_t n) { return have_operands(ctx, top, n); }

// True when a built-in without arguments may put its result at top + 1: the
// workspace's stack limit (maxlocals, configured + 4) is not reached.
inline bool bi_has_room(const run_ctx &ctx, int32_t top) { return top + 1 < ctx.ws->maxlocals; }

// An assignment-target reference names a symbol instead of holding a value.
// A scalar held in the record is never one.
inline bool bi_is_target(const matdesc *v) {
    return md_type(v->flags) != TYPE_SCALAR && (v->flags & MD_TARGET_REF) != 0;
}

inline call_frame *bi_frame(const run_ctx &ctx) { return ctx.es->current_frame; }

// Unwinds from `index` down and returns the negated error number.
inline int32_t bi_fail(run_ctx &ctx, int32_t index, int32_t number) {
    return raise_runtime_error(ctx.stack, index, number);
}

// ---- Numbers ---------------------------------------------------------------

// Every double-to-integer conversion of the built-ins. Both truncate toward
// zero and are defined for every double: a NaN gives the lowest signed value
// (its bits as the unsigned one, 2^63), values beyond the range saturate.
// The unsigned form wraps a negative value to 2^64 minus its magnitude, so a
// negative size becomes a huge one.
int64_t bi_to_i64(double x);
uint64_t bi_to_u64(double x);

// The missing test of the built-ins: the top 16 bits, sign aside, above
// 0x7FF0 (the missing value, error codes, quiet NaNs of either sign).
inline bool bi_missing(double x) { return is_missing_value(x); }

// Largest element count a built-in makes, so that counts stay exact in a
// double.
constexpr uint64_t BI_MAX_ELEMENTS = uint64_t{1} << 53;

// a * b in unsigned 64-bit arithmetic; false when it wraps.
inline bool bi_mul(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_mul_overflow(a, b, out); }

// ---- Reading arguments -------------------------------------------------------

// Whether a value's record can be read as data: neither a reference nor a
// kind whose block holds pointers (structures, sparse handles, index lists,
// procedures, structure pointers).
bool bi_plain_data(const matdesc *v);

// A number argument (a count, an index, a start value): a scalar's value,
// else the first 8-byte element of the argument's block, after which the
// block is released. 0, or 165 when the argument has no plain block.
int bi_read_number(matdesc *v, double *out);

// A numeric argument made ready for a matrix view: a scalar held in the
// record moves into a 1x1 block of its own, a reference is refused. 0, 30
// when no memory (the entry unchanged), or 105 for a reference.
int bi_scalar_as_matrix(matdesc *v);

// Releases an argument the handler has consumed: its block is freed when the
// entry owns it (storage state 0; structures and sparse values with what they
// own), and the entry is left without a block, so that no unwinding reaches
// it again. Borrowed and frame-owned blocks are left to their owners.
void bi_release(matdesc *v);

// A checked view of a matrix argument: rows x cols elements (real parts, then
// imaginary parts) that its block holds. False when the record claims more
// than the block holds.
struct bi_matrix {
    double *re;
    double *im;  // null when real
    int64_t rows, cols;
    uint64_t n;  // rows x cols
};
bool bi_matrix_view(const matdesc *v, bi_matrix *out);

// A checked view of an N-dimensional array: the values layer's view.
using bi_array = array_view;
inline bool bi_array_view(const matdesc *v, bi_array *out) { return array_view_of(v, out); }

// A checked view of a string array: rows x cols entries, every text inside
// the pool and ending in its NUL.
struct bi_strings {
    const sa_entry *entries;
    const char *pool;
    uint64_t pool_bytes;
    int64_t rows, cols;
    uint64_t n;
    const char *text(uint64_t i) const { return pool + entries[i].offset; }
    uint64_t length(uint64_t i) const { return entries[i].length; }  // with the NUL
};
bool bi_strings_view(const matdesc *v, bi_strings *out);

// The text of a string value (its characters before the terminating NUL
// that its column count places), bounded by its block.
bool bi_string_text(const matdesc *v, const char **text, uint64_t *length);

// ---- Blocks and results --------------------------------------------------------

// A block of `words` doubles from the engine's heap (at least one), or null
// when it cannot be had or would not fit in memory.
double *bi_alloc(uint64_t words);

// Frees a block from bi_alloc that was never handed to a value.
void bi_free(void *block);

// A new block holding a copy of the value's block; null when no memory.
double *bi_copy_block(const matdesc *v);

// Makes the entry's block its own (a temporary): a borrowed or frame-owned
// block is copied. 0, or 30 with the entry unchanged.
int bi_own_block(matdesc *v);

// A string array of n texts, laid out as the built-ins write them: the
// entries in order, each text followed by its NUL, the pool packed in element
// order from offset 0. Null when the size does not fit or no memory; *words
// receives the block size.
struct bi_text {
    const char *bytes;
    uint64_t chars;  // without the NUL
};
double *bi_build_strings(const bi_text *texts, uint64_t n, uint64_t *words);

// The n texts of a string array, or of a string (n = 1), as bi_text records
// in a block of their own (free it with bi_free); null when no memory.
bi_text *bi_texts_of(const bi_strings &s);

// A string value's block holding `chars` characters and a NUL, padded to
// whole words; null when no memory. *words receives the block size.
double *bi_build_string(const char *bytes, uint64_t chars, uint64_t *words);

// The entry becomes a scalar held in the record. Whatever block it had must
// already be released or handed on.
void bi_put_scalar(matdesc *entry, double x);

// The entry takes a new block it owns, with exactly the type, complex and
// empty bits of `flags` (storage state 0). Whatever block it had must
// already be released or handed on.
void bi_put_block(matdesc *entry, uint32_t flags, double *block, uint64_t words, int64_t rows, int64_t cols);

// The entry keeps its flags (type, complex, empty) and becomes a temporary
// owning `block`; the old block is released when the entry owned it.
void bi_replace_block(matdesc *entry, double *block, uint64_t words, int64_t rows, int64_t cols);

// ---- Handlers -------------------------------------------------------------------

// Construction, shape and kind.
int32_t intr_ones(run_ctx &ctx, int32_t top);
int32_t intr_zeros(run_ctx &ctx, int32_t top);
int32_t intr_matinit(run_ctx &ctx, int32_t top);
int32_t intr_matalloc(run_ctx &ctx, int32_t top);
int32_t intr_eye(run_ctx &ctx, int32_t top);
int32_t intr_aeye(run_ctx &ctx, int32_t top);
int32_t intr_seqa(run_ctx &ctx, int32_t top);
int32_t intr_seqm(run_ctx &ctx, int32_t top);
int32_t intr_rows(run_ctx &ctx, int32_t top);
int32_t intr_cols(run_ctx &ctx, int32_t top);
int32_t intr_type(run_ctx &ctx, int32_t top);
int32_t intr_isempty(run_ctx &ctx, int32_t top);

// Reshaping and stacking.
int32_t intr_reshape(run_ctx &ctx, int32_t top);
int32_t intr_vec(run_ctx &ctx, int32_t top);
int32_t intr_vecr(run_ctx &ctx, int32_t top);
int32_t intr_vech(run_ctx &ctx, int32_t top);
int32_t intr_xpnd(run_ctx &ctx, int32_t top);
int32_t intr_rev(run_ctx &ctx, int32_t top);

// Column and row reductions.
int32_t intr_sumc(run_ctx &ctx, int32_t top);
int32_t intr_sumr(run_ctx &ctx, int32_t top);
int32_t intr_meanc(run_ctx &ctx, int32_t top);
int32_t intr_prodc(run_ctx &ctx, int32_t top);
int32_t intr_stdc(run_ctx &ctx, int32_t top);
int32_t intr_stdsc(run_ctx &ctx, int32_t top);

// Rows: rotating, shifting, the diagonal, picking and trimming.
int32_t intr_rotater(run_ctx &ctx, int32_t top);
int32_t intr_shiftr(run_ctx &ctx, int32_t top);
int32_t intr_diagrv(run_ctx &ctx, int32_t top);
int32_t intr_submat(run_ctx &ctx, int32_t top);
int32_t intr_subvec(run_ctx &ctx, int32_t top);
int32_t intr_getrow(run_ctx &ctx, int32_t top);
int32_t intr_gettrrow(run_ctx &ctx, int32_t top);
int32_t intr_trim(run_ctx &ctx, int32_t top);  // trim and trimr

// Column extremes, their row numbers and the diagonal.
int32_t intr_maxc(run_ctx &ctx, int32_t top);
int32_t intr_minc(run_ctx &ctx, int32_t top);
int32_t intr_maxindc(run_ctx &ctx, int32_t top);
int32_t intr_minindc(run_ctx &ctx, int32_t top);
int32_t intr_diag(run_ctx &ctx, int32_t top);

// Row selection, complex assembly, adopting blocks and storing at positions.
int32_t intr_packr(run_ctx &ctx, int32_t top);
int32_t intr_selif(run_ctx &ctx, int32_t top);
int32_t intr_delif(run_ctx &ctx, int32_t top);
int32_t intr_complex(run_ctx &ctx, int32_t top);
int32_t intr_commandeerm(run_ctx &ctx, int32_t top);
int32_t intr_commandeersa(run_ctx &ctx, int32_t top);
int32_t intr_putvals(run_ctx &ctx, int32_t top);

// Sorting and ranking.
int32_t intr_sortc(run_ctx &ctx, int32_t top);
int32_t intr_sortcc(run_ctx &ctx, int32_t top);
int32_t intr_sorthc(run_ctx &ctx, int32_t top);
int32_t intr_sorthcc(run_ctx &ctx, int32_t top);
int32_t intr_sortind(run_ctx &ctx, int32_t top);
int32_t intr_sortindc(run_ctx &ctx, int32_t top);
int32_t intr_rankindx(run_ctx &ctx, int32_t top);
int32_t intr_sortindmc(run_ctx &ctx, int32_t top);
int32_t intr_uniqindmc(run_ctx &ctx, int32_t top);

// Distinct values, unions, key matching and category substitution.
int32_t intr_unique(run_ctx &ctx, int32_t top);
int32_t intr_union(run_ctx &ctx, int32_t top);
int32_t intr_uniqindx(run_ctx &ctx, int32_t top);
int32_t intr_keymatchmc(run_ctx &ctx, int32_t top);
int32_t intr_subscat(run_ctx &ctx, int32_t top);

// Recursive series, counts, convolution and the Delaunay triangulation.
int32_t intr_recserar(run_ctx &ctx, int32_t top);
int32_t intr_recsercp(run_ctx &ctx, int32_t top);
int32_t intr_counts(run_ctx &ctx, int32_t top);
int32_t intr_countwts(run_ctx &ctx, int32_t top);
int32_t intr_conv(run_ctx &ctx, int32_t top);
int32_t intr_delaunay(run_ctx &ctx, int32_t top);
