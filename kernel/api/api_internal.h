// Cross-file internals of the embedding interface: the subsystems it sits
// on, checked size arithmetic, the global store, the turning of run results
// into argument lists and the handler table.
#pragma once

#include <cstdint>

#include "kernel/base/base.h"
#include "kernel/include/moxel.h"
#include "kernel/loader/loader.h"
#include "kernel/programs/programs.h"

// a * b without wrap-around; false when the product does not fit.
inline bool mul_u64(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_mul_overflow(a, b, out); }
inline bool add_u64(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_add_overflow(a, b, out); }

// Largest block the interface will try to allocate, in 8-byte words: sizes
// beyond it could not be addressed as bytes and would wrap.
constexpr uint64_t MAX_BLOCK_WORDS = (UINT64_C(1) << 60);

// Words of a dense matrix: rows x cols x (1 + complex); false on overflow.
bool matrix_words(uint64_t rows, uint64_t cols, bool complex, uint64_t *words);
// Element count of an array from its orders (each truncated to an unsigned
// integer); false when an order is negative, not finite or the product
// overflows.
bool array_count(const double *orders, uint64_t dims, uint64_t *count);
// Words of an array block: dims + count x (1 + complex); false on overflow.
bool array_words(uint64_t dims, uint64_t count, bool complex, uint64_t *words);

// A new block of n words on the engine heap (n may be 0: a block of one
// word); null when it cannot be had.
double *alloc_words(uint64_t n);

// Replaces the value of the global at item offset `item` by `value`, which
// must be a temporary (its block now belongs to the global) or carry no
// block. The old value is released. Returns 0, or 481 when the global holds
// a kind that a dense value may not replace (structure, pointer, sparse or
// procedure); the value's block is then released.
int32_t store_global(workspace_state *ws, int64_t item, const matdesc &value);

// A failing entry point stores the number it returns as the last error.
inline int stored_status(int result) {
    if (result != 0) set_last_error(result);
    return result;
}

// Runs body on the workspace's state under its lock: the body's status, or
// the handle's number (stored by the acquire) when it cannot be taken.
template <class Body> int locked_status(WorkspaceHandle_t *workspace, lock_mode mode, Body body) {
    if (const int e = workspace_handle_acquire(workspace, mode); e != 0) return e;
    const int result = body(workspace->ws->state);
    workspace_handle_release(workspace);
    return result;
}

// Installs the one handler table of the dispatch loops (once per process).
void install_all_handlers();

// Appends n zeroed items to a list; false when memory runs out.
bool arglist_grow(ArgList_t *list, int32_t n);
// Turns n value records into list items: temporaries give their blocks,
// other values are copied. 0, or 30 when memory runs out.
int32_t GetReturns(ArgList_t *list, matdesc *values, int32_t n);
