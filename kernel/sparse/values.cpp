// Sparse values of the engine (type 38): making, copying and releasing
// them, the empty sparse value, the translation of library statuses into
// engine error numbers, and the complex copy of a real matrix.
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/sparse/sparse_internal.h"

namespace {

// A copy of n words of a block, or null (also for a missing block).
template <class T>
bool copy_array(const T *from, uint64_t n, T **out) {
    *out = nullptr;
    // A missing or empty source counts as success with a null copy, so the return value, not the
    // pointer, tells a caller whether memory ran out.
    if (from == nullptr || n == 0)
        return true;
    size_t bytes;
    if (!spm_bytes(n, sizeof(T), &bytes) || (*out = static_cast<T *>(spm_malloc(bytes))) == nullptr)
        return false;
    std::memcpy(*out, from, bytes);
    return true;
}

// A row copied at its full capacity: rows of capacity 0 keep no arrays.
template <class Vec>
Vec *copy_row(const Vec *v) {
    // Zeroed memory makes the array pointers null from the start, so the failure path below can
    // release them all, whichever copy failed.
    auto *r = static_cast<Vec *>(spm_calloc(1, sizeof(Vec)));
    if (r == nullptr)
        return nullptr;
    r->dim = v->dim;
    // The arrays are copied for the whole capacity, not just the length, so the copy has the same
    // spare room: length 3 of capacity 8 copies 8 slots.
    r->length = v->length;
    r->capacity = v->capacity;
    bool ok = copy_array(v->indices, v->capacity, &r->indices);
    // The row type is told by its size alone, so this choice holds only while the real and complex
    // row structs differ in size.
    if constexpr (sizeof(Vec) == sizeof(spvec_z)) {
        ok = ok && copy_array(v->re, v->capacity, &r->re) && copy_array(v->im, v->capacity, &r->im);
        if (!ok) {
            spm_free(r->re);
            spm_free(r->im);
        }
    } else {
        ok = ok && copy_array(v->values, v->capacity, &r->values);
        if (!ok)
            spm_free(r->values);
    }
    if (!ok) {
        spm_free(r->indices);
        spm_free(r);
        return nullptr;
    }
    return r;
}

template <class Vec>
spm_rows *copy_store(const spm_rows *store, bool complex) {
    auto *c = static_cast<spm_rows *>(spm_calloc(1, sizeof(spm_rows)));
    if (c == nullptr)
        return nullptr;
    *c = *store;
    // The struct assignment also brought over the source's row table; clearing it keeps two stores
    // from owning the same rows.
    c->vectors = nullptr;
    if (store->nrows == 0)
        return c;
    size_t bytes;
    if (!spm_bytes(store->nrows, sizeof(void *), &bytes) ||
        (c->vectors = static_cast<void **>(spm_calloc(1, bytes))) == nullptr) {
        spm_free(c);
        return nullptr;
    }
    for (uint64_t i = 0; i < store->nrows; ++i) {
        const auto *v = static_cast<const Vec *>(store->vectors[i]);
        // Null rows stay null in the copy. On failure at row i, rows 0 to i - 1 exist, and i is
        // the count handed to the release: a failure at row 3 passes 3.
        if (v != nullptr && (c->vectors[i] = copy_row(v)) == nullptr) {
            if (complex)
                spm_rows_free_counted_z(c, i);
            else
                spm_rows_free_counted(c, i);
            return nullptr;
        }
    }
    return c;
}

// A deep copy of a handle; null when memory runs out or it has no rows.
sparse_matrix *copy_handle(const sparse_matrix *h) {
    if (h->row_store == nullptr)
        return nullptr;
    auto *c = static_cast<sparse_matrix *>(spm_malloc(sizeof(sparse_matrix)));
    if (c == nullptr)
        return nullptr;
    *c = *h;
    // The owned pointers are cleared before anything can fail, because the failure path destroys
    // the copy and would otherwise release the source's arrays.
    c->row_store = nullptr;
    c->diag = nullptr;
    c->aux_row_array = c->aux_col_array = nullptr;
    const bool complex = spm_is_complex(h);
    c->row_store = complex ? copy_store<spvec_z>(h->row_store, true) : copy_store<spvec>(h->row_store, false);
    // The auxiliary arrays hold one word more than there are rows or columns. For the largest
    // 64-bit count the sum is 0, and nothing is copied.
    const uint64_t rows_plus = h->rows + 1 == 0 ? 0 : h->rows + 1;
    const uint64_t cols_plus = h->cols + 1 == 0 ? 0 : h->cols + 1;
    // The diagonal's length depends on the kind: with diag_len 4, a complex symmetric handle
    // copies 8 doubles, a Hermitian or real one 4.
    bool ok = c->row_store != nullptr && copy_array(h->diag, spm_diag_doubles(h, h->diag_len), &c->diag) &&
              copy_array(h->aux_row_array, rows_plus, &c->aux_row_array) &&
              copy_array(h->aux_col_array, cols_plus, &c->aux_col_array);
    if (!ok) {
        spm_destroy(c);
        return nullptr;
    }
    return c;
}

}  // namespace

// The value stores the handle's own pointer in its data field, without a copy: value and handle
// share one matrix, and releasing the value destroys the handle.
matdesc sparse_value_of(sparse_matrix *h) {
    matdesc v{};
    v.flags = TYPE_SPARSE | (spm_is_complex(h) ? uint32_t{MD_COMPLEX} : 0u) | STATE_BITS_TEMP;
    v.words = SPARSE_VALUE_WORDS;
    v.data = reinterpret_cast<double *>(h);
    v.rows = static_cast<int64_t>(h->rows);
    v.cols = static_cast<int64_t>(h->cols);
    return v;
}

// The record is cleared before the allocation, so a failure leaves it without data. The empty flag
// matters later: copying and releasing use it to tell this one-word block from a handle.
int sparse_value_make_empty(matdesc *value) {
    *value = matdesc{};
    auto *block = static_cast<uint64_t *>(spm_malloc(8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    *block = EMPTY_MARKER_BITS;
    value->flags = uint32_t{TYPE_SPARSE} | MD_EMPTY | STATE_BITS_TEMP;
    value->words = 1;
    value->data = reinterpret_cast<double *>(block);
    value->rows = 1;
    value->cols = 1;
    return 0;
}

// Swaps the record's data for a fresh deep copy without releasing the old data, so whoever owns
// the original must still hold it elsewhere. On failure the record keeps its old pointer and
// flags.
int sparse_value_copy(matdesc *value) {
    if (value->data == nullptr)
        return 1;
    void *copy;
    if (value->flags & MD_EMPTY) {
        size_t bytes;
        if (value->words == 0 || !spm_bytes(value->words, 8, &bytes) || (copy = spm_malloc(bytes)) == nullptr)
            return 1;
        std::memcpy(copy, value->data, bytes);
    } else if ((copy = copy_handle(sparse_handle(value))) == nullptr) {
        return 1;
    }
    value->data = static_cast<double *>(copy);
    value->flags = md_with_state(value->flags, STATE_TEMP);
    return 0;
}

int sparse_value_free(matdesc *value) {
    if (value->data == nullptr)
        return 1;
    // The data pointer is cleared even when destroying the handle reports an error, so a second
    // call returns 1 at the top instead of touching the storage again.
    int result = 0;
    if (value->flags & MD_EMPTY)
        spm_free(value->data);
    else
        result = spm_destroy(sparse_handle(value)) == SPM_OK ? 0 : 1;
    // No record keeps a pointer to storage that is gone.
    value->data = nullptr;
    return result;
}

// Statuses without a case of their own, such as SPM_WRONG_STATE, end in the default error. So does
// SPM_OK, which is why callers test for success first.
int sparse_error_to_engine(int status) {
    switch (status) {
    case SPM_MISSING: return ERR_SPARSE_UNINITIALIZED;
    case SPM_OUT_OF_RANGE: return ERR_INDEX_OUT_OF_RANGE;
    case SPM_NEEDS_REAL: return ERR_ARG_NOT_REAL;
    case SPM_NOT_CONFORMABLE: return ERR_ARGS_NOT_CONFORMABLE;
    case SPM_STRUCTURED:
    case SPM_SET_SYMMETRIC:
    case SPM_SET_HERMITIAN: return ERR_SPARSE_SPECIAL_FORM;
    case SPM_TYPE_MISMATCH: return ERR_SPARSE_TYPE_MISMATCH;
    case SPM_NEEDS_COMPLEX: return ERR_ARG_NOT_COMPLEX;
    case SPM_DIAG_NOT_REAL: return ERR_DIAGONAL_NOT_REAL;
    case SPM_DIAG_ZEROS: return ERR_DIAGONAL_ZERO;
    case SPM_INVALID: return ERR_INVALID_ARGUMENT;
    case SPM_NOT_TRIANGULAR: return ERR_NOT_TRIANGULAR;
    case SPM_NOT_SYMMETRIC: return ERR_NOT_SYMMETRIC;
    case SPM_NO_MEMORY: return ERR_NO_MEMORY;
    case SPM_SINGULAR: return ERR_SINGULAR;
    case SPM_NO_CONVERGENCE: return ERR_NO_CONVERGENCE_ITERATIONS;
    case SPM_EIGS_COUNT: return ERR_EIGS_COUNT_POSITIVE;
    case SPM_EIGS_NCV: return ERR_EIGS_NCV;
    case SPM_ARNOLDI_SHIFT: return ERR_ARNOLDI_SHIFT;
    case SPM_EIGS_WHICH: return ERR_EIGS_WHICH;
    case SPM_LAPACK_EIGENVALUES: return ERR_LAPACK_EIGENVALUES;
    case SPM_DNEUPD: return ERR_DNEUPD;
    case SPM_EIGS_TOLERANCE: return ERR_NO_EIGENVALUES_TOLERANCE;
    case SPM_COMPLEX_UNSUPPORTED: return ERR_COMPLEX_UNSUPPORTED;
    default: return ERR_SPARSE_CREATE;
    }
}

// Rebuilds the matrix from its exported entries. The export walks the full matrix, so both
// triangles of a symmetric source are inserted. A complex source is refused by the export with
// SPM_NEEDS_REAL.
int sparse_to_complex(const sparse_matrix *h, sparse_matrix **out) {
    *out = nullptr;
    if (h == nullptr)
        return sparse_error_to_engine(SPM_MISSING);
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    // n real parts, n imaginary parts (zero), n row and n column numbers.
    size_t bytes;
    // The first test keeps 4 * n from wrapping before the byte count is checked.
    if (n > UINT64_MAX / 4 || !spm_bytes(4 * n, 8, &bytes))
        return ERR_NO_MEMORY;
    auto *buffer = static_cast<double *>(spm_calloc(1, bytes));
    if (buffer == nullptr)
        return ERR_NO_MEMORY;
    // With n = 3 the real parts are words 0 to 2, the imaginary parts 3 to 5, the rows 6 to 8 and
    // the columns 9 to 11. Both element types are 8 bytes wide.
    auto *rows = reinterpret_cast<uint64_t *>(buffer + 2 * n);
    auto *cols = rows + n;
    // The real export fills only the first n doubles; the next n keep their zeros from the
    // allocation and become the imaginary parts.
    int status = spm_get_entries_u64(h, SPM_ZERO_BASE, buffer, rows, cols);
    sparse_matrix *z = nullptr;
    if (status == SPM_OK) {
        z = spm_create_z(h->rows, h->cols);
        if (z == nullptr) {
            spm_free(buffer);
            return ERR_NO_MEMORY;
        }
        status = spm_insert_entries_u64_z(z, n, buffer, rows, cols, SPM_ZERO_BASE);
        if (status == SPM_OK)
            status = spm_finish(z);
    }
    spm_free(buffer);
    if (status != SPM_OK) {
        // When the export itself failed, z is still null here.
        spm_destroy(z);
        return sparse_error_to_engine(status);
    }
    *out = z;
    return 0;
}
