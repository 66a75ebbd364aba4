// What the sparse built-ins share: owners of handles and blocks under
// construction, the operand checks and conversions, and the placing of
// results in the first operand's entry.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/base/base.h"
#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"
#include "kernel/values/values.h"

namespace spb {

// A handle under construction: destroyed unless it went into a value.
struct building {
    sparse_matrix *h = nullptr;
    ~building() { spm_destroy(h); }
    sparse_matrix *take() {
        sparse_matrix *out = h;
        h = nullptr;
        return out;
    }
};

// A block of the engine's heap owned until it goes into a value.
struct block_owner {
    double *data = nullptr;
    ~block_owner() { plat_free(data); }
    double *take() {
        double *out = data;
        data = nullptr;
        return out;
    }
};

inline bool is_reference(const matdesc &e) { return (e.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0; }

// Sizes (rows, columns, orders): a scalar or the first element of a
// matrix of any shape, truncated. A size that is not at least 1 (negative,
// zero or missing) is refused with 104 where the built-in checks sizes, one
// beyond what a value record can hold with 30 where the matrix is made.
struct size_operand {
    uint64_t value = 0;
    bool positive = false;
    bool too_large = false;
};

// 104 when either size is not positive, then 30 when one is too large.
inline int sizes_status(const size_operand &a, const size_operand &b) {
    if (!a.positive || !b.positive)
        return ERR_ARG_NOT_POSITIVE;
    return a.too_large || b.too_large ? ERR_NO_MEMORY : 0;
}

inline int read_size(const matdesc &e, size_operand *out) {
    double d;
    if (is_reference(e))
        return ERR_TYPE_OR_MISSING_ARGS;
    if (md_type(e.flags) == TYPE_SCALAR) {
        d = e.scalar;
    } else if (md_type(e.flags) == TYPE_MATRIX && e.data != nullptr && e.words > 0 && e.rows > 0 && e.cols > 0) {
        d = e.data[0];
    } else {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    const double t = std::trunc(d);
    out->positive = t >= 1.0;
    out->too_large = out->positive && t >= 9223372036854775808.0;
    out->value = out->positive && !out->too_large ? static_cast<uint64_t>(t) : 0;
    return 0;
}

// An operand wanted as a matrix: a scalar held in the record becomes a
// 1 x 1 matrix; anything else but a matrix is refused with 165.
inline int as_matrix(matdesc &e) {
    if (is_reference(e))
        return ERR_TYPE_OR_MISSING_ARGS;
    if (md_type(e.flags) == TYPE_SCALAR)
        return scalar_to_matrix(&e);
    if (md_type(e.flags) != TYPE_MATRIX || e.data == nullptr || e.rows < 1 || e.cols < 1)
        return ERR_TYPE_OR_MISSING_ARGS;
    const unsigned __int128 cells = static_cast<unsigned __int128>(e.rows) * static_cast<uint64_t>(e.cols);
    if (cells * ((e.flags & MD_COMPLEX) ? 2 : 1) > e.words)
        return ERR_TYPE_OR_MISSING_ARGS;
    return 0;
}

inline bool is_complex(const matdesc &e) { return (e.flags & MD_COMPLEX) != 0; }

// Releases an operand's block when it is a temporary and leaves the entry
// holding nothing, so that an unwinding after it finds nothing to free.
inline void consume(matdesc &e) {
    release_temporary(&e);
    e = matdesc{};
    e.flags = STATE_BITS_NONE;
}

// The first operand's entry takes the result; its own block goes first.
inline void place(matdesc &entry, const matdesc &result) {
    release_temporary(&entry);
    entry = result;
}

inline matdesc dense_value(double *data, int64_t rows, int64_t cols, bool complex) {
    matdesc v{};
    v.flags = TYPE_MATRIX | (complex ? uint32_t{MD_COMPLEX} : 0u) | STATE_BITS_TEMP;
    v.words = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * (complex ? 2 : 1);
    v.data = data;
    v.rows = rows;
    v.cols = cols;
    return v;
}

// Room for rows x cols doubles (twice that for complex), for the library
// to fill whole; null when the size overflows or memory runs out.
inline double *dense_block(uint64_t rows, uint64_t cols, bool complex) {
    uint64_t n;
    if (__builtin_mul_overflow(rows, cols, &n) || __builtin_mul_overflow(n, complex ? 2u : 1u, &n) ||
        n > SIZE_MAX / sizeof(double))
        return nullptr;
    return static_cast<double *>(plat_malloc(n == 0 ? sizeof(double) : size_t(n) * sizeof(double)));
}

inline sparse_matrix *create(uint64_t rows, uint64_t cols, bool complex) {
    return complex ? spm_create_z(rows, cols) : spm_create(rows, cols);
}

// Finishes a handle; one into which nothing went is opened first.
inline int finish(sparse_matrix *h) {
    if (spm_state(h) == SPM_STATE_NEW)
        spm_set_state(h, SPM_STATE_OPEN);
    return spm_finish(h);
}

// A one-based row or column number into a zero-based index: truncated,
// then less one; numbers below 1 land beyond every bound.
inline uint64_t zero_based(double d) {
    const double t = std::trunc(d);
    if (!(t >= 1.0) || t >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(t) - 1;
}

inline int32_t fail(run_ctx &ctx, int32_t top, int32_t number) { return raise_runtime_error(ctx.stack, top, number); }

// The checks of a sparse first operand, in the order of the built-in.
enum sparse_check_order { TYPE_FIRST, REFERENCE_FIRST };
inline int sparse_operand(const matdesc &e, sparse_check_order order) {
    const bool ref = (e.flags & MD_TARGET_REF) != 0;
    const bool sparse = md_type(e.flags) == TYPE_SPARSE && (e.flags & MD_INDEXED_REF) == 0;
    if (order == REFERENCE_FIRST && ref)
        return ERR_BAD_EXPRESSION;
    if (!sparse)
        return ERR_TYPE_OR_MISSING_ARGS;
    if (ref)
        return ERR_BAD_EXPRESSION;
    return 0;
}
inline int sparse_contents(const matdesc &e) {
    return (e.flags & MD_EMPTY) != 0 || e.data == nullptr ? ERR_NOT_INITIALIZED : 0;
}


}  // namespace spb
