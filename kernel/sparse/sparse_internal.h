// What the library's files share: kind tests, checked sizes, the one heap
// sort, and the walk over the entries a structured matrix describes.
#pragma once

#include <cstdint>
#include <utility>

#include "kernel/sparse/sparse.h"

// Byte size of n elements of `size` bytes; false when it overflows.
inline bool spm_bytes(uint64_t n, size_t size, size_t *out) {
    return !__builtin_mul_overflow(n, static_cast<uint64_t>(size), out);
}

// Symmetric, lower, upper, Hermitian (complex handles only) and the
// general behaviour of everything else; a real handle of a Hermitian kind
// behaves as the general kind.
inline bool spm_symmetric(const sparse_matrix *h) {
    const uint32_t k = spm_kind(h);
    return k == SPM_KIND_SYMMETRIC_1 || k == SPM_KIND_SYMMETRIC;
}
inline bool spm_hermitian(const sparse_matrix *h) {
    const uint32_t k = spm_kind(h);
    return spm_is_complex(h) && (k == SPM_KIND_HERMITIAN_5 || k == SPM_KIND_HERMITIAN);
}
inline bool spm_triangular(const sparse_matrix *h) {
    const uint32_t k = spm_kind(h);
    return k == SPM_KIND_LOWER || k == SPM_KIND_UPPER;
}
inline bool spm_has_diag(const sparse_matrix *h) { return spm_symmetric(h) || spm_triangular(h) || spm_hermitian(h); }
inline bool spm_general(const sparse_matrix *h) { return !spm_has_diag(h); }
inline uint64_t spm_min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Doubles the separate diagonal of this handle holds for n positions:
// complex handles of kinds 1 to 4 keep imaginary parts after the real ones.
inline uint64_t spm_diag_doubles(const sparse_matrix *h, uint64_t n) {
    return spm_is_complex(h) && !spm_hermitian(h) ? 2 * n : n;
}
// The diagonal positions present: what was allocated for the handle.
inline uint64_t spm_diag_positions(const sparse_matrix *h) {
    return h->diag == nullptr ? 0 : spm_min(h->diag_len, spm_min(h->rows, h->cols));
}
// Allocates a zeroed diagonal of n positions when the handle has none;
// false when memory runs out.
bool spm_diag_alloc(sparse_matrix *h, uint64_t n);

// Index of a double list entry: truncated toward zero; negative numbers,
// NaN and numbers beyond 64 bits become UINT64_MAX, which no dimension
// reaches.
inline uint64_t spm_index_of(double d) {
    if (!(d >= 0.0) || d >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

// Heap sort of keys[0 .. n) ascending, calling swap(a, b) for every
// exchange so that the caller's arrays move with the keys. Sifting takes
// the larger child (the right one on a tie) and swaps when the child is
// not below its parent.
template <class Swap>
void spm_heap_sort(uint64_t *keys, uint64_t n, Swap swap) {
    auto sift = [&](uint64_t root, uint64_t end) {
        for (;;) {
            uint64_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && keys[child + 1] >= keys[child])
                ++child;
            if (keys[child] < keys[root])
                return;
            std::swap(keys[child], keys[root]);
            swap(child, root);
            root = child;
        }
    };
    if (n < 2)
        return;
    for (uint64_t start = n / 2; start-- > 0;)
        sift(start, n);
    for (uint64_t end = n - 1; end > 0; --end) {
        std::swap(keys[0], keys[end]);
        swap(0, end);
        sift(0, end);
    }
}

inline bool spm_in_order(const uint64_t *keys, uint64_t n) {
    for (uint64_t k = 1; k < n; ++k)
        if (keys[k] < keys[k - 1])
            return false;
    return true;
}

// Every entry of the matrix a handle describes, in the export order: the
// nonzero diagonal values, the stored entries at their matrix positions
// (the lower-triangular kind's transposed ones are left to the mirror
// pass), then the mirrored triangle of the symmetric and Hermitian kinds and
// the actual positions of the lower-triangular kind. visit(i, j, re, im,
// pass) with pass 0 diagonal, 1 stored, 2 mirrored; Hermitian mirrors come
// conjugated. Returns false as soon as visit does.
template <class Visit>
bool spm_walk(const sparse_matrix *h, Visit visit) {
    const bool complex = spm_is_complex(h);
    const uint64_t dn = spm_diag_positions(h);
    const bool herm = spm_hermitian(h);
    if (h->diag_nonzeros != 0 && spm_has_diag(h)) {
        for (uint64_t i = 0; i < dn; ++i) {
            const double re = h->diag[i];
            const double im = complex && !herm ? h->diag[h->diag_len + i] : 0.0;
            if ((re != 0.0 || im != 0.0) && !visit(i, i, re, im, 0))
                return false;
        }
    }
    const spm_rows *store = h->row_store;
    if (store == nullptr || store->total == 0)
        return true;
    const uint32_t kind = spm_kind(h);
    const bool lower = kind == SPM_KIND_LOWER;
    const bool mirror = spm_symmetric(h) || herm || lower;
    for (int pass = 1; pass <= 2; ++pass) {
        if ((pass == 1 && lower) || (pass == 2 && !mirror))
            continue;
        for (uint64_t i = 0; i < store->nrows; ++i) {
            if (complex) {
                const spvec_z *v = spm_row_z(store, i);
                for (uint64_t k = 0; v != nullptr && k < v->length; ++k) {
                    const uint64_t j = v->indices[k];
                    const bool swap = pass == 2;
                    const double im = herm && swap ? -v->im[k] : v->im[k];
                    if (!visit(swap ? j : i, swap ? i : j, v->re[k], im, pass))
                        return false;
                }
            } else {
                const spvec *v = spm_row(store, i);
                for (uint64_t k = 0; v != nullptr && k < v->length; ++k) {
                    const uint64_t j = v->indices[k];
                    const bool swap = pass == 2;
                    if (!visit(swap ? j : i, swap ? i : j, v->values[k], 0.0, pass))
                        return false;
                }
            }
        }
    }
    return true;
}
