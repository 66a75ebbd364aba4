// Index lists inside the executer: checked views of their dimension blocks,
// walks over the positions they select, and the extraction kernels.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"

// Blocks beyond this many are refused as an illegal index (53); no value
// of the language has that many dimensions.
constexpr int INDEX_MAX_BLOCKS = 64;

// Internal fault of an index list (no blocks, or words that do not add
// up): logged as internal executer error 204, the run ends quietly.
constexpr int32_t INDEX_LIST_FAULT = -INTERNAL_INDEX_LIST_FAULT;

// One dimension block, checked against the list's words. count and
// largest are recomputed from the runs, never taken on trust.
struct index_block {
    bool all;
    int64_t count;    // positions; an all block has 0 until bound
    int64_t largest;  // 0 for an all block
    const int64_t *runs;
    int64_t run_words;
};

// Reads the blocks of an index-list record into out[0..] and their number
// (1..INDEX_MAX_BLOCKS) into *blocks: 0, INDEX_LIST_FAULT when the list is
// malformed or has no blocks, or 53 when it has more blocks than the walk
// supports.
int index_list_read(const matdesc *list, index_block *out, int *blocks);

// Positions of one block in their order, 0-based; an all block yields
// 0..extent-1.
struct index_walk {
    const int64_t *p = nullptr, *end = nullptr;
    int64_t cur = 0, stop = 0, step = 0;
    bool all = false;
    int64_t extent = 0;
    void start(const index_block &b, int64_t extent);
    bool next(int64_t *pos);
};

// Row-major walk over a selection of n blocks (the first varies slowest),
// yielding linear offsets sum(position[d] * stride[d]).
struct selection_walk {
    int n = 0;
    bool done = false;
    const index_block *blocks = nullptr;
    int64_t extent[INDEX_MAX_BLOCKS];
    int64_t stride[INDEX_MAX_BLOCKS];
    int64_t pos[INDEX_MAX_BLOCKS];
    index_walk w[INDEX_MAX_BLOCKS];
    void start(int n, const index_block *blocks, const int64_t *extent, const int64_t *stride);
    bool next(int64_t *offset);
};

// Positions a block selects within a dimension of the given extent: the
// extent for an all block, else its count; -58 when its largest index lies
// beyond the extent.
int64_t index_block_count(const index_block &b, int64_t extent);

// The rows and columns that the first two blocks select of a rows x cols
// value, with the walk's extents and strides: 0, or 58 when an index lies
// beyond the value.
int index_plan_rows_cols(const index_block *b, int64_t rows, int64_t cols, int64_t *ext, int64_t *str,
                         int64_t *out_rows, int64_t *out_cols);

// Checked shape of an N-dimensional array value: its dimensions (d of them
// in dims) and the number of elements. False when the block does not hold
// what the record claims.
bool array_shape(const matdesc *a, int64_t *dims, int *d, int64_t *elements);

// Element count of a 2-D value (rows x cols), or -1 when it overflows.
int64_t shape_elements(int64_t rows, int64_t cols);
// The entries of a string array, checked: every text lies inside the pool.
// True with the entry count and, when pool_bytes is not null, the pool size.
bool string_array_ok(const matdesc *sa, int64_t *count, uint64_t *pool_bytes);

// A new plat_malloc block of n 8-byte words (at least one), or null.
double *words_alloc(uint64_t n);
// Replaces a dense value's block by a private copy, a temporary: 0, or 30
// when there is no memory (the value is then as it was).
int value_private_copy(matdesc *value);

// One indexing operation on a value of type `type`. A type that can be
// indexed first passes ops.check(type), the operation's own checks of the
// value; then the list is read and the kernel for the type runs on its
// blocks: ops.scalar, matrix, string, string_array, array or structure
// (blocks, count) or sparse; other types cannot be indexed (458). 0, a positive error number, or INDEX_LIST_FAULT.
template <typename Ops>
int index_by_type(uint32_t type, const matdesc *list, Ops &ops) {
    switch (type) {
    case TYPE_SCALAR:
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
    case TYPE_STRUCT:
        break;
    case TYPE_SPARSE:
        break;
    default:
        return ERR_INDEX_PROC;
    }
    if (int e = ops.check(type))
        return e;
    index_block b[INDEX_MAX_BLOCKS];
    int nb;
    if (int e = index_list_read(list, b, &nb))
        return e;
    switch (type) {
    case TYPE_SCALAR:
        return ops.scalar(b, nb);
    case TYPE_MATRIX:
        return ops.matrix(b, nb);
    case TYPE_STRING:
        return ops.string(b, nb);
    case TYPE_STRING_ARRAY:
        return ops.string_array(b, nb);
    case TYPE_ARRAY:
        return ops.array(b, nb);
    case TYPE_SPARSE:
        return ops.sparse(b, nb);
    default:
        return ops.structure(b, nb);
    }
}

// Sparse values: the selection as a new finished sparse value (repeated
// indices refused with 520); the placeholder and a value that cannot be
// stored refused before an assignment reads the list (the target made
// complex for a complex value); the store itself.
int index_extract_sparse(const matdesc *source, const index_block *b, int nb, matdesc *result);
int assign_sparse_check(matdesc *target, matdesc *value);
int assign_indexed_sparse(matdesc *target, const index_block *b, int nb, matdesc *value);

// Builds the part of `source` that `list` selects as a new temporary value
// in *result and leaves source and list as they are. 0, a positive error
// number, or INDEX_LIST_FAULT.
int index_extract(const matdesc *source, const matdesc *list, matdesc *result);

// The 0-based instance of structure record r that a one-instance index
// list selects, or a negative error number.
int64_t index_list_resolve(const matdesc *r, const matdesc *list);

// The value record an indexed reference names, or null; locals must lie at
// or below `limit`.
matdesc *index_resolve_ref(run_ctx &ctx, const matdesc &ref, int32_t limit);

// Raises error e of the index-list code: the internal list fault is logged
// as internal executer error 204 and ends the run quietly.
int32_t index_raise(workspace_state *ws, matdesc *stack, int32_t top, int e);
