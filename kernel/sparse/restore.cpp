// Restoring a handle from its stored fields: the archive readers decode a
// stored handle into the pieces below and the library puts them together,
// so that no reader writes the handle's internals. A restored handle is
// checked before it is handed out: the library's operations trust their
// handles, so a stored one that disagrees with itself is refused.
#include <cstring>

#include "kernel/sparse/sparse_internal.h"

namespace {

// Arrays of n elements of `size` bytes; n = 0 gives none.
template <class T>
bool alloc_array(uint64_t n, T **out) {
    *out = nullptr;
    // A request for nothing succeeds with a null pointer, so callers learn of a failure from the
    // return value and not from *out.
    if (n == 0)
        return true;
    size_t bytes;
    if (!spm_bytes(n, sizeof(T), &bytes))
        return false;
    *out = static_cast<T *>(spm_malloc(bytes));
    return *out != nullptr;
}

// Tests one row of either form against the matrix's column count and adds its length to the
// caller's running sum. Only bounds are tested: the indices may stand in any order.
template <class Vec>
bool row_ok(const Vec *v, uint64_t cols, uint64_t *sum) {
    // Length is held to capacity before the loop reads any index. With cols = 5 a dim of 5 passes
    // and 6 is refused, and an index of 4 passes and 5 is refused.
    if (v == nullptr || v->length > v->capacity || v->dim > cols)
        return false;
    for (uint64_t k = 0; k < v->length; ++k)
        if (v->indices[k] >= cols)
            return false;
    *sum += v->length;
    return true;
}

}  // namespace

// First step of a restore: copies the plain fields and judges none of them, which is left to
// spm_restore_check. The zeroed allocation leaves the store, diagonal and auxiliary pointers null,
// and the later steps read null as "not placed yet". The record must not be null.
sparse_matrix *spm_restore_new(const spm_restore_record *record) {
    auto *h = static_cast<sparse_matrix *>(spm_calloc(1, sizeof(sparse_matrix)));
    if (h == nullptr)
        return nullptr;
    h->state = record->state;
    // Bits outside the mask are dropped silently, not refused.
    h->flags = record->flags & SPM_RESTORE_FLAG_BITS;
    h->rows = record->rows;
    h->cols = record->cols;
    std::memcpy(h->reserved, record->reserved, sizeof h->reserved);
    h->diag_len = record->diag_len;
    h->diag_nonzeros = record->diag_nonzeros;
    return h;
}

// Attaches a store without any rows; a second call is refused, so a store already placed is not
// lost. The total is taken on trust here and compared with the row lengths in spm_restore_check.
int spm_restore_store(sparse_matrix *h, uint64_t nrows, uint64_t row_dim, uint64_t total, bool with_rows) {
    if (h == nullptr || h->row_store != nullptr)
        return SPM_MISSING;
    auto *store = static_cast<spm_rows *>(spm_calloc(1, sizeof(spm_rows)));
    if (store == nullptr)
        return SPM_NO_MEMORY;
    store->nrows = nrows;
    store->row_dim = row_dim;
    store->total = total;
    // The slots start null, which is how spm_restore_row knows that a row is still to come.
    if (with_rows && nrows > 0) {
        size_t bytes;
        if (!spm_bytes(nrows, sizeof(void *), &bytes) ||
            (store->vectors = static_cast<void **>(spm_calloc(1, bytes))) == nullptr) {
            // The handle does not point to the store yet, so freeing it here leaves the handle as
            // it was.
            spm_free(store);
            return SPM_NO_MEMORY;
        }
    }
    h->row_store = store;
    return SPM_OK;
}

// Allocates row i and lends its arrays to the caller to fill; the handle keeps ownership. The
// first `length` indices must be written before spm_restore_check reads them.
int spm_restore_row(sparse_matrix *h, uint64_t i, uint64_t dim, uint64_t capacity, uint64_t length,
                    spm_restore_arrays *arrays) {
    *arrays = spm_restore_arrays{};
    spm_rows *store = h != nullptr ? h->row_store : nullptr;
    // Each slot is filled once: a row already placed is refused, as its arrays would otherwise be
    // lost.
    if (store == nullptr || store->vectors == nullptr || i >= store->nrows || store->vectors[i] != nullptr)
        return SPM_MISSING;
    const bool complex = spm_is_complex(h);
    void *row = spm_calloc(1, complex ? sizeof(spvec_z) : sizeof(spvec));
    if (row == nullptr)
        return SPM_NO_MEMORY;
    bool ok;
    if (complex) {
        auto *v = static_cast<spvec_z *>(row);
        // The chain stops at the first failure. Arrays not reached are still null from spm_calloc,
        // so the free below can take a partly built row.
        ok = alloc_array(capacity, &v->re) && alloc_array(capacity, &v->im) && alloc_array(capacity, &v->indices);
        v->dim = dim, v->capacity = capacity, v->length = length;
        arrays->re = v->re, arrays->im = v->im, arrays->indices = v->indices;
        // The row is placed whole or freed whole.
        store->vectors[i] = row;
        if (!ok) {
            spvec_free_z(v);
            store->vectors[i] = nullptr;
        }
    } else {
        auto *v = static_cast<spvec *>(row);
        ok = alloc_array(capacity, &v->values) && alloc_array(capacity, &v->indices);
        v->dim = dim, v->capacity = capacity, v->length = length;
        arrays->re = v->values, arrays->indices = v->indices;
        store->vectors[i] = row;
        if (!ok) {
            spvec_free(v);
            store->vectors[i] = nullptr;
        }
    }
    // The arrays were freed with the row, so the caller's copies of the pointers are cleared too.
    if (!ok) {
        *arrays = spm_restore_arrays{};
        return SPM_NO_MEMORY;
    }
    return SPM_OK;
}

// Null answers a refusal and a lack of memory alike. The array belongs to the handle.
double *spm_restore_diag(sparse_matrix *h, uint64_t doubles) {
    if (h == nullptr || h->diag != nullptr || doubles == 0)
        return nullptr;
    // The result can be ignored because alloc_array leaves the pointer null on failure.
    alloc_array(doubles, &h->diag);
    return h->diag;
}

// Places both auxiliary arrays or neither; a zero size for either is refused.
bool spm_restore_aux(sparse_matrix *h, uint64_t row_words, uint64_t col_words, uint64_t **row, uint64_t **col) {
    *row = *col = nullptr;
    if (h == nullptr || h->aux_row_array != nullptr || row_words == 0 || col_words == 0)
        return false;
    if (!alloc_array(row_words, &h->aux_row_array))
        return false;
    if (!alloc_array(col_words, &h->aux_col_array)) {
        // Freeing and clearing the first array lets a later call pass the test at the top again.
        spm_free(h->aux_row_array);
        h->aux_row_array = nullptr;
        return false;
    }
    *row = h->aux_row_array;
    *col = h->aux_col_array;
    return true;
}

// Works from the handle's own diag_len, so spm_restore_new must have run first.
uint64_t spm_restore_diag_doubles(const sparse_matrix *h) { return spm_diag_doubles(h, h->diag_len); }

// Last step, once all pieces are placed. It changes nothing and frees nothing: a refused handle is
// still the caller's to release.
int spm_restore_check(const sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    // The range test relies on the state constants being numbered in order from NEW to INVALID.
    if (h->state < SPM_STATE_NEW || h->state > SPM_STATE_INVALID)
        return SPM_INVALID;
    // A 3 by 5 matrix must state a diagonal length of 3.
    if (h->diag_len != spm_min(h->rows, h->cols))
        return SPM_INVALID;
    // Every operation on a structured kind reads its separate diagonal and
    // mirrors its triangle, which only a square matrix can take.
    if (spm_has_diag(h) && (h->diag == nullptr || h->rows != h->cols))
        return SPM_INVALID;
    if (h->diag == nullptr && h->diag_nonzeros != 0)
        return SPM_INVALID;
    const spm_rows *store = h->row_store;
    if (store == nullptr || store->nrows != h->rows || store->row_dim != h->cols)
        return SPM_INVALID;
    // A null row array is accepted only for a matrix without rows.
    if (store->nrows > 0 && store->vectors == nullptr)
        return SPM_INVALID;
    uint64_t sum = 0;
    const bool complex = spm_is_complex(h);
    for (uint64_t i = 0; i < store->nrows; ++i) {
        const bool ok = complex ? row_ok(spm_row_z(store, i), h->cols, &sum) : row_ok(spm_row(store, i), h->cols, &sum);
        if (!ok)
            return SPM_INVALID;
    }
    // Rows of lengths 2, 0 and 3 need a stored total of 5.
    return sum == store->total ? SPM_OK : SPM_INVALID;
}
