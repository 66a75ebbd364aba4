// Sparse handles: the library's heap, creation and destruction, states and
// properties, opening, and the complex scalar helpers.
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse_internal.h"

// A size of zero becomes one byte, so the answer to an empty request does not rest on what the
// platform's heap does with zero.
void *spm_malloc(size_t size) { return plat_malloc(size == 0 ? 1 : size); }
void *spm_calloc(size_t count, size_t size) { return plat_calloc(count == 0 ? 1 : count, size == 0 ? 1 : size); }
void spm_free(void *block) { plat_free(block); }

// The engine's heap table has no resize call: a new block, the kept bytes
// copied over, the old block freed.
void *spm_realloc(void *block, size_t old_size, size_t new_size) {
    // The new block is taken before the old one is touched: on failure null comes back and the
    // caller still owns the old block with its contents.
    void *fresh = spm_malloc(new_size);
    if (fresh == nullptr)
        return nullptr;
    if (block != nullptr) {
        // Growing from 16 to 40 bytes copies 16 and leaves the other 24 unset; shrinking from 40
        // to 16 copies 16. The old size has to come from the caller, since nothing here can ask
        // the heap for it.
        std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
        spm_free(block);
    }
    return fresh;
}

namespace {

sparse_matrix *create(uint64_t rows, uint64_t cols, bool complex) {
    // The zeroed block starts diag as null and diag_nonzeros as 0, which spm_diag_alloc reads as
    // having no diagonal yet.
    auto *h = static_cast<sparse_matrix *>(spm_calloc(1, sizeof(sparse_matrix)));
    if (h == nullptr)
        return nullptr;
    h->state = SPM_STATE_NEW;
    h->flags = complex ? SPM_FLAG_COMPLEX : 0u;
    h->rows = rows;
    h->cols = cols;
    // Only a length so far, no array: a 3 x 5 handle starts with 3. spm_diag_alloc takes the
    // larger of this and the length it is asked for.
    h->diag_len = spm_min(rows, cols);
    h->row_store = complex ? spm_rows_new_z(rows, cols) : spm_rows_new(rows, cols);
    if (h->row_store == nullptr) {
        spm_free(h);
        return nullptr;
    }
    return h;
}

void set_kind(sparse_matrix *h, uint32_t kind) {
    // Clears the old kind before setting the new one and keeps the complex and unsorted flags. The
    // shifted kind is not masked, so it has to fit the field.
    h->flags = (h->flags & ~SPM_KIND_MASK) | (kind << SPM_KIND_SHIFT);
}

// Counts the entries of the matrix described, not of the rows stored: a symmetric handle with 3
// stored entries and 2 nonzero diagonal values gives 2 * 3 + 2 = 8.
uint64_t nonzero_count(const sparse_matrix *h) {
    if (h->state == SPM_STATE_NEW)
        return 0;
    const uint64_t t = h->row_store != nullptr ? h->row_store->total : 0;
    const uint64_t d = h->diag_nonzeros;
    if (spm_symmetric(h) || spm_hermitian(h))
        return 2 * t + d;
    if (spm_triangular(h))
        return t + d;
    return t;
}

// Opening: the checked form refuses a structured kind that is not square.
// The diagonal goes by the handle's own field, whichever form was called,
// so that no structured handle is ever open without one.
int open(sparse_matrix *h, bool checked) {
    if (h == nullptr)
        return SPM_MISSING;
    // Only the checked form insists on a new handle; the other reopens one in any state and leaves
    // its rows as they are.
    if (checked && h->state != SPM_STATE_NEW)
        return SPM_WRONG_STATE;
    if (spm_has_diag(h)) {
        if (checked && h->rows != h->cols)
            return SPM_NOT_CONFORMABLE;
        const uint64_t n = spm_min(h->rows, h->cols);
        // The old diagonal has to go first: spm_diag_alloc returns at once when diag is set, and
        // the old values would survive the reopening.
        spm_free(h->diag);
        h->diag = nullptr;
        h->diag_nonzeros = 0;
        if (!spm_diag_alloc(h, n))
            return SPM_NO_DIAGONAL;
        // The imaginary parts are found by diag_len, so it may be set here only because the fresh
        // diagonal is still all zeros.
        if (checked)
            h->diag_len = n;
    }
    h->state = SPM_STATE_OPEN;
    return SPM_OK;
}

}  // namespace

// An existing diagonal counts as success and n is then not looked at; a caller wanting a new one
// frees it and nulls the pointer first, as open does.
bool spm_diag_alloc(sparse_matrix *h, uint64_t n) {
    if (h->diag != nullptr)
        return true;
    // The complex kinds 1 to 4 keep their imaginary parts diag_len places on.
    const uint64_t len = h->diag_len > n ? h->diag_len : n;
    const uint64_t doubles = spm_diag_doubles(h, len);
    size_t bytes;
    // A count below len shows that doubling it for the imaginary parts wrapped around: 2^63
    // doubled gives 0.
    if (doubles < len || !spm_bytes(doubles, sizeof(double), &bytes))
        return false;
    h->diag = static_cast<double *>(spm_calloc(1, bytes));
    if (h->diag == nullptr)
        return false;
    // Written only after the allocation succeeded, so a failure leaves the old length in place.
    h->diag_len = len;
    return true;
}

sparse_matrix *spm_create(uint64_t rows, uint64_t cols) { return create(rows, cols, false); }
sparse_matrix *spm_create_z(uint64_t rows, uint64_t cols) { return create(rows, cols, true); }

int spm_destroy(sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    // The complex flag picks the matching release for the rows that create made, one reason the
    // flag must not change during a handle's life.
    if (spm_is_complex(h))
        spm_rows_free_z(h->row_store);
    else
        spm_rows_free(h->row_store);
    spm_free(h->diag);
    spm_free(h->aux_row_array);
    spm_free(h->aux_col_array);
    spm_free(h);
    return SPM_OK;
}

uint32_t spm_state(const sparse_matrix *h) { return h->state; }
void spm_set_state(sparse_matrix *h, uint32_t state) { h->state = state; }

uint64_t spm_get_property(const sparse_matrix *h, int code) {
    // A null handle and an unknown code both answer 0, which a caller cannot tell from a plain no
    // or an empty count.
    if (h == nullptr)
        return 0;
    const uint32_t kind = spm_kind(h);
    switch (code) {
    case SPM_PROP_GENERAL: return kind == SPM_KIND_GENERAL;
    // Two kind numbers count as symmetric, and two as Hermitian below; spm_set_property writes
    // just one of each.
    case SPM_PROP_SYMMETRIC: return kind == SPM_KIND_SYMMETRIC_1 || kind == SPM_KIND_SYMMETRIC;
    case SPM_PROP_HERMITIAN: return kind == SPM_KIND_HERMITIAN_5 || kind == SPM_KIND_HERMITIAN;
    case SPM_PROP_LOWER: return kind == SPM_KIND_LOWER;
    case SPM_PROP_UPPER: return kind == SPM_KIND_UPPER;
    case SPM_PROP_COMPLEX: return spm_is_complex(h);
    case SPM_PROP_REAL: return !spm_is_complex(h);
    case SPM_PROP_ROWS: return h->rows;
    case SPM_PROP_COLS: return h->cols;
    case SPM_PROP_NONZEROS: return nonzero_count(h);
    case SPM_PROP_INVALID: return h->state == SPM_STATE_INVALID;
    case SPM_PROP_NEW: return h->state == SPM_STATE_NEW;
    case SPM_PROP_OPEN: return h->state == SPM_STATE_OPEN;
    case SPM_PROP_VALID: return h->state == SPM_STATE_VALID;
    case SPM_PROP_SORTED: return (h->flags & SPM_FLAG_UNSORTED) == 0;
    case SPM_PROP_UNSORTED: return (h->flags & SPM_FLAG_UNSORTED) != 0;
    default: return 0;
    }
}

int spm_set_property(sparse_matrix *h, int code) {
    if (h == nullptr)
        return SPM_MISSING;
    // The kind must be settled before opening, because open decides from it whether a diagonal is
    // allocated.
    if (h->state != SPM_STATE_NEW)
        return SPM_WRONG_STATE;
    switch (code) {
    case SPM_PROP_GENERAL: set_kind(h, SPM_KIND_GENERAL); break;
    case SPM_PROP_SYMMETRIC: set_kind(h, SPM_KIND_SYMMETRIC); break;
    case SPM_PROP_HERMITIAN: set_kind(h, SPM_KIND_HERMITIAN); break;
    case SPM_PROP_LOWER: set_kind(h, SPM_KIND_LOWER); break;
    case SPM_PROP_UPPER: set_kind(h, SPM_KIND_UPPER); break;
    // The field names the form of the rows creation made; it cannot change
    // under them.
    case SPM_PROP_COMPLEX:
    case SPM_PROP_REAL:
        if (spm_is_complex(h) != (code == SPM_PROP_COMPLEX))
            return SPM_INVALID;
        break;
    // Only the flag changes; no row is reordered here.
    case SPM_PROP_SORTED: h->flags &= ~SPM_FLAG_UNSORTED; break;
    case SPM_PROP_UNSORTED: h->flags |= SPM_FLAG_UNSORTED; break;
    default: return SPM_INVALID;
    }
    return SPM_OK;
}

// The real and complex forms are the same call, since the handle's own flag already fixes the row
// form and the diagonal's size.
int spm_open(sparse_matrix *h) { return open(h, true); }
int spm_open_z(sparse_matrix *h) { return open(h, true); }
int spm_open_nocheck(sparse_matrix *h) { return open(h, false); }
int spm_open_nocheck_z(sparse_matrix *h) { return open(h, false); }

int cplx_add(double a, double b, double c, double d, double *out_re, double *out_im) {
    *out_re = a + c;
    *out_im = b + d;
    return 0;
}

int cplx_acc(double a, double b, double *re, double *im) {
    *re += a;
    *im += b;
    return 0;
}

int cplx_mul_inplace(double a, double b, double *re, double *im) {
    // Both old parts are read first, because *re is overwritten before *im is worked out. With 1 +
    // 2i in place and a factor of 3 + 4i the result is -5 + 10i.
    const double r = *re, i = *im;
    *re = r * a - i * b;
    *im = i * a + r * b;
    return 0;
}

int cplx_mul(double a, double b, double c, double d, double *out_re, double *out_im) {
    *out_re = a * c - b * d;
    *out_im = b * c + a * d;
    return 0;
}
