// Construction: the single-entry inserts every other insert ends in, list
// and block inserts, setting one entry of a finished matrix, and finishing.
// Inserts only append; ordering and merging happen once, at finishing.
#include <cmath>

#include "kernel/sparse/sparse_internal.h"

namespace {

bool is_nonzero(double re, double im) { return re != 0.0 || im != 0.0; }  // NaN is not zero

// The overloads let bulk_append and insert_entries_z serve both index types: doubles go through
// spm_index_of, 64-bit integers pass unchanged.
uint64_t list_index(double x) { return spm_index_of(x); }
uint64_t list_index(uint64_t x) { return x; }

// Reduces one-based indices by one; an index 0 wraps beyond every bound.
void apply_base(int base, uint64_t *row, uint64_t *col) {
    if (base == SPM_ONE_BASE) {
        --*row;
        --*col;
    }
}

// The two tests are independent so that their sum is right in all four cases: zero to nonzero
// gives +1, nonzero to zero gives -1, zero to zero adds and takes back one, nonzero to nonzero
// does nothing. The old state must therefore be read before the value is changed.
void diag_count(sparse_matrix *h, bool was_nonzero, bool is_now_nonzero) {
    if (!was_nonzero)
        ++h->diag_nonzeros;
    if (!is_now_nonzero)
        --h->diag_nonzeros;
}

// Repeated diagonal inserts accumulate at once instead of waiting for finishing. Adding 3 and then
// -3 at one position takes diag_nonzeros up by one and down again.
void diag_add(sparse_matrix *h, double value, uint64_t i) {
    const bool was = h->diag[i] != 0.0;
    h->diag[i] += value;
    diag_count(h, was, h->diag[i] != 0.0);
}

// Kinds 1 to 4 add both parts and count by both; the Hermitian kinds keep
// real values only.
int diag_add_z(sparse_matrix *h, double re, double im, uint64_t i) {
    if (spm_hermitian(h)) {
        // Tested before diag_add, so a refused value leaves the diagonal and its count as they
        // were.
        if (im != 0.0)
            return SPM_DIAG_NOT_REAL;
        diag_add(h, re, i);
        return SPM_OK;
    }
    // The diagonal is split: the real parts fill the first diag_len places and the imaginary parts
    // the next diag_len.
    double *dre = &h->diag[i], *dim = &h->diag[h->diag_len + i];
    const bool was = is_nonzero(*dre, *dim);
    *dre += re;
    *dim += im;
    diag_count(h, was, is_nonzero(*dre, *dim));
    return SPM_OK;
}

// The checks every single-entry insert makes before it routes the entry.
// A handle of the other field is refused before anything changes: its rows
// have the other layout.
int insert_prologue(sparse_matrix *h, uint64_t *row, uint64_t *col, bool complex) {
    if (h == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(h) != complex)
        return complex ? SPM_NEEDS_COMPLEX : SPM_NEEDS_REAL;
    // Zero is refused here before the reduction, and the caller's indices are changed in place, so
    // whatever follows the prologue works from zero.
    if (h->flags & SPM_FLAG_ONE_BASED) {
        if (*row == 0 || *col == 0)
            return SPM_OUT_OF_RANGE;
        --*row;
        --*col;
    }
    if (*row >= h->rows || *col >= h->cols)
        return SPM_OUT_OF_RANGE;
    // Opening waits until field and range have passed, so a refused entry that comes here directly
    // does not open a new handle.
    if (h->state == SPM_STATE_NEW) {
        const int status = spm_open_nocheck(h);
        if (status != SPM_OK)
            return status;
    } else if (h->state != SPM_STATE_OPEN) {
        return SPM_WRONG_STATE;
    }
    // A diagonal position must exist before anything is added to it.
    if (spm_has_diag(h) && !spm_diag_alloc(h, spm_min(h->rows, h->cols)))
        return SPM_NO_DIAGONAL;
    return SPM_OK;
}

bool in_diag(const sparse_matrix *h, uint64_t i) { return i < spm_diag_positions(h); }

// The checked opening of the API inserts.
int api_open(sparse_matrix *h) {
    // A new handle is opened on the way. A finished one gives SPM_WRONG_STATE, because a valid
    // matrix is changed through the set functions and not by inserts.
    if (h == nullptr)
        return SPM_MISSING;
    if (h->state == SPM_STATE_NEW) {
        const int status = spm_open(h);
        if (status != SPM_OK)
            return status;
    }
    return h->state == SPM_STATE_OPEN ? SPM_OK : SPM_WRONG_STATE;
}

// The list inserts' way for the kinds without a diagonal, where an entry's
// row is its own: the leading entries that the single-entry insert would
// take are counted by row, each row is resized once to exactly what
// one-by-one growth would leave, and the entries are appended in list
// order. The rows end as one insert at a time leaves them, without a
// resize per append. Returns how many leading entries it took (0 when it
// does not apply); the caller inserts the rest one by one, so the first
// refused entry still gives its status.
template <bool Complex, class Index>
uint64_t bulk_append(sparse_matrix *h, uint64_t n, const double *re, const double *im, const Index *rows,
                     const Index *cols, int base) {
    // A handle with the one-based flag is left to the single inserts, since insert_prologue
    // reduces its indices once more and this function applies only `base`. A list of one entry
    // gains nothing from counting.
    if (!spm_general(h) || (h->flags & SPM_FLAG_ONE_BASED) || h->state != SPM_STATE_OPEN ||
        h->row_store == nullptr || h->rows == 0 || n < 2)
        return 0;
    // count has two meanings in turn: first the number of new entries for the row, then, once the
    // pointers are filled in, the next free position in it.
    struct slot {
        double *re;
        double *im;
        uint64_t *indices;
        uint64_t count;
    };
    spm_rows *store = h->row_store;
    size_t bytes;
    if (!spm_bytes(h->rows, sizeof(slot), &bytes))
        return 0;
    auto *slots = static_cast<slot *>(spm_calloc(1, bytes));
    // Running out of memory here is no error: returning 0 sends the whole list through the single
    // inserts.
    if (slots == nullptr)
        return 0;
    auto index_of = [&](uint64_t k, uint64_t *r, uint64_t *c) {
        *r = list_index(rows[k]);
        *c = list_index(cols[k]);
        apply_base(base, r, c);
    };
    auto nonzero = [&](uint64_t k) { return is_nonzero(re[k], Complex ? im[k] : 0.0); };
    uint64_t stop = 0;
    // Zeros are passed over before their indices are looked at, as spm_insert_body does, so a zero
    // at a position out of range does not end the run. With values 1, 0, 2 and only the zero out
    // of range, stop reaches 3 and two entries are counted.
    for (; stop < n; ++stop) {
        if (!nonzero(stop))
            continue;
        uint64_t r, c;
        index_of(stop, &r, &c);
        if (r >= h->rows || c >= h->cols)
            break;
        ++slots[r].count;
    }
    bool ok = true;
    for (uint64_t i = 0; i < h->rows && ok; ++i) {
        slot &s = slots[i];
        if (s.count == 0)
            continue;
        if constexpr (Complex) {
            spvec_z *v = spm_row_z(store, i);
            // Both counts are needed for the new size, so the slot is overwritten only afterwards.
            // The pointers are also taken after the reserve, which may move the arrays.
            if (v->length + s.count > v->capacity)
                ok = spvec_reserve_z(v, v->dim, v->length + s.count) == SPM_OK;
            s = {v->re, v->im, v->indices, v->length};
        } else {
            spvec *v = spm_row(store, i);
            if (v->length + s.count > v->capacity)
                ok = spvec_reserve(v, v->dim, v->length + s.count) == SPM_OK;
            s = {v->values, nullptr, v->indices, v->length};
        }
    }
    // No row's length has changed yet, only perhaps its capacity, so the caller can start again
    // from entry 0 without storing anything twice.
    if (!ok) {
        spm_free(slots);
        return 0;  // one by one, as far as memory goes
    }
    // This pass must skip exactly what the counting pass skipped, or a row would run past the room
    // reserved for it. The indices were checked there and need no second check.
    for (uint64_t k = 0; k < stop; ++k) {
        if (!nonzero(k))
            continue;
        uint64_t r, c;
        index_of(k, &r, &c);
        slot &s = slots[r];
        s.re[s.count] = re[k];
        if constexpr (Complex)
            s.im[s.count] = im[k];
        s.indices[s.count] = c;
        ++s.count;
    }
    for (uint64_t i = 0; i < h->rows; ++i) {
        // A slot that is still all zero belongs to a row that got no entries.
        if (slots[i].re == nullptr)
            continue;
        if constexpr (Complex) {
            spvec_z *v = spm_row_z(store, i);
            // The total is raised before the length is overwritten, as the difference needs the
            // old one: a row of length 4 that took 3 entries has count 7 and adds 3.
            store->total += slots[i].count - v->length;
            v->length = slots[i].count;
        } else {
            spvec *v = spm_row(store, i);
            store->total += slots[i].count - v->length;
            v->length = slots[i].count;
        }
    }
    spm_free(slots);
    // stop includes the zeros passed over, so it is the list position at which the caller goes on,
    // not the number of entries stored.
    return stop;
}

}  // namespace

// Routes one real entry by the matrix kind: diagonal values of the symmetric and triangular kinds
// are added into h->diag, the rest is appended to a row. A zero returns SPM_OK before the checks,
// so its position is not tested.
int spm_insert_body(sparse_matrix *h, double value, uint64_t row, uint64_t col) {
    if (value == 0.0)
        return SPM_OK;
    const int status = insert_prologue(h, &row, &col, false);
    if (status != SPM_OK)
        return status;
    uint64_t i = row, j = col;
    switch (spm_kind(h)) {
    case SPM_KIND_SYMMETRIC_1:
    case SPM_KIND_SYMMETRIC:
        if (i == j) {
            if (!in_diag(h, i))
                return SPM_OUT_OF_RANGE;
            diag_add(h, value, i);
            return SPM_OK;
        }
        // Only the upper half is stored: (3,1) goes to row 1, column 3, the same place as (1,3).
        if (i > j)
            std::swap(i, j);
        break;
    case SPM_KIND_LOWER:
        if (i < j)
            return SPM_OUT_OF_RANGE;
        if (i == j) {
            if (!in_diag(h, i))
                return SPM_OUT_OF_RANGE;
            diag_add(h, value, i);
            return SPM_OK;
        }
        // The lower kind is stored transposed, so a row of the store holds a column of the matrix:
        // (3,1) goes to row 1 as index 3. Code that walks the rows of such a handle must allow for
        // this.
        std::swap(i, j);
        break;
    case SPM_KIND_UPPER:
        if (i > j)
            return SPM_OUT_OF_RANGE;
        if (i == j) {
            if (!in_diag(h, i))
                return SPM_OUT_OF_RANGE;
            diag_add(h, value, i);
            return SPM_OK;
        }
        break;
    default:
        break;
    }
    // The push does not look for an earlier entry at the same position; duplicates stay side by
    // side until finishing.
    return spm_rows_push(h->row_store, value, i, j);
}

// The complex counterpart of spm_insert_body. An entry counts as zero only if both parts are zero,
// so a purely imaginary value is stored.
int spm_insert_body_z(sparse_matrix *h, double re, double im, uint64_t row, uint64_t col) {
    if (!is_nonzero(re, im))
        return SPM_OK;
    const int status = insert_prologue(h, &row, &col, true);
    if (status != SPM_OK)
        return status;
    uint64_t i = row, j = col;
    const uint32_t kind = spm_kind(h);
    const bool herm = kind == SPM_KIND_HERMITIAN_5 || kind == SPM_KIND_HERMITIAN;
    const bool sym = kind == SPM_KIND_SYMMETRIC_1 || kind == SPM_KIND_SYMMETRIC;
    // The wrong triangle is refused first, so the swap further down can only meet lower-triangle
    // entries of the symmetric, Hermitian and lower kinds.
    if (kind == SPM_KIND_LOWER && i < j)
        return SPM_OUT_OF_RANGE;
    if (kind == SPM_KIND_UPPER && i > j)
        return SPM_OUT_OF_RANGE;
    if (sym || herm || kind == SPM_KIND_LOWER || kind == SPM_KIND_UPPER) {
        if (i == j)
            return in_diag(h, i) ? diag_add_z(h, re, im, i) : SPM_OUT_OF_RANGE;
        if (i > j) {
            std::swap(i, j);
            // Mirroring across the diagonal of a Hermitian matrix conjugates the value: 2+5i at
            // (3,1) is stored as 2-5i at (1,3).
            if (herm)
                im = -im;
        }
    }
    return spm_rows_push_z(h->row_store, re, im, i, j);
}

int spm_insert_entry(sparse_matrix *h, double value, uint64_t row, uint64_t col) {
    const int status = api_open(h);
    return status != SPM_OK ? status : spm_insert_body(h, value, row, col);
}

int spm_insert_entry_z(sparse_matrix *h, double re, double im, uint64_t row, uint64_t col) {
    const int status = api_open(h);
    return status != SPM_OK ? status : spm_insert_body_z(h, re, im, row, col);
}

// Inserts a list in order and stops at the first refused entry; the entries before it stay in the
// matrix. The handle is opened before the arrays are checked, so a missing array still leaves a
// new handle open.
int spm_insert_entries(sparse_matrix *h, uint64_t n, const double *values, const double *rows, const double *cols,
                       int base) {
    int status = api_open(h);
    if (status != SPM_OK)
        return status;
    if (values == nullptr || rows == nullptr || cols == nullptr)
        return SPM_NO_ARRAY;
    if (spm_is_complex(h))
        return SPM_NEEDS_REAL;
    // Starts where the bulk pass stopped, which is 0 if it did not apply, so no entry is inserted
    // twice.
    for (uint64_t k = bulk_append<false>(h, n, values, nullptr, rows, cols, base); k < n; ++k) {
        uint64_t r = spm_index_of(rows[k]), c = spm_index_of(cols[k]);
        apply_base(base, &r, &c);
        if ((status = spm_insert_body(h, values[k], r, c)) != SPM_OK)
            return status;
    }
    return SPM_OK;
}

namespace {

template <class Index>
int insert_entries_z(sparse_matrix *h, uint64_t n, const double *values, const Index *rows, const Index *cols,
                     int base) {
    int status = api_open(h);
    if (status != SPM_OK)
        return status;
    if (values == nullptr || rows == nullptr || cols == nullptr)
        return SPM_NO_ARRAY;
    if (!spm_is_complex(h))
        return SPM_NEEDS_REAL;
    // values holds 2n numbers, all real parts before all imaginary parts: with n = 3 the first
    // entry is values[0] and values[3].
    const double *im = values + n;
    for (uint64_t k = bulk_append<true>(h, n, values, im, rows, cols, base); k < n; ++k) {
        uint64_t r = list_index(rows[k]), c = list_index(cols[k]);
        apply_base(base, &r, &c);
        if ((status = spm_insert_body_z(h, values[k], im[k], r, c)) != SPM_OK)
            return status;
    }
    return SPM_OK;
}

}  // namespace

int spm_insert_entries_z(sparse_matrix *h, uint64_t n, const double *values, const double *rows,
                         const double *cols, int base) {
    return insert_entries_z(h, n, values, rows, cols, base);
}

int spm_insert_entries_u64_z(sparse_matrix *h, uint64_t n, const double *values, const uint64_t *rows,
                             const uint64_t *cols, int base) {
    return insert_entries_z(h, n, values, rows, cols, base);
}

namespace {

// Block inserts: each target row is resized once, to its length plus the
// block's nonzeros bound for it, before the entries go in one by one.
int insert_block(sparse_matrix *h, const double *re, const double *im, bool complex, uint64_t m, uint64_t n,
                 uint64_t r0, uint64_t c0, uint64_t rstep, uint64_t cstep) {
    if (h == nullptr)
        return SPM_MISSING;
    if (re == nullptr || (complex && im == nullptr))
        return SPM_NO_ARRAY;
    // The products are formed in 128 bits, as 64 could wrap and let a huge block through. The
    // bound counts a full step after the last row: m = 2, rstep = 3, r0 = 1 asks for 7 rows,
    // although the last row written is 4.
    const unsigned __int128 rows_needed = static_cast<unsigned __int128>(m) * rstep + r0;
    const unsigned __int128 cols_needed = static_cast<unsigned __int128>(n) * cstep + c0;
    if (rows_needed > h->rows || cols_needed > h->cols)
        return SPM_NO_ARRAY;
    if (spm_is_complex(h) != complex)
        return SPM_NEEDS_REAL;  // either way round
    if (h->state != SPM_STATE_NEW && h->state != SPM_STATE_OPEN)
        return SPM_WRONG_STATE;
    // The block is stored by rows, n values to each.
    auto nonzero = [&](uint64_t i, uint64_t j) {
        const uint64_t at = i * n + j;
        return is_nonzero(re[at], complex ? im[at] : 0.0);
    };
    spm_rows *store = h->row_store;
    // The lower kind keeps matrix columns in its store rows, so there the nonzeros are counted by
    // block column and the room is reserved at the column's target.
    const bool by_columns = spm_kind(h) == SPM_KIND_LOWER;
    const uint64_t outer = by_columns ? n : m, inner = by_columns ? m : n;
    for (uint64_t a = 0; a < outer; ++a) {
        uint64_t count = 0;
        for (uint64_t b = 0; b < inner; ++b)
            count += by_columns ? nonzero(b, a) : nonzero(a, b);
        // The reservation is only an estimate for some kinds: diagonal values go to h->diag, and a
        // symmetric kind may move an entry to another row.
        const uint64_t target = by_columns ? c0 + a * cstep : r0 + a * rstep;
        // Nothing can be reserved without a row store or beyond its last row; the inserts below
        // make their own checks.
        if (store == nullptr || target >= store->nrows)
            continue;
        if (complex) {
            spvec_z *v = spm_row_z(store, target);
            spvec_reserve_z(v, v->dim, v->length + count);
        } else {
            spvec *v = spm_row(store, target);
            spvec_reserve(v, v->dim, v->length + count);
        }
    }
    // On a refusal the entries already inserted stay. A block of zeros makes no insert at all, so
    // it leaves a new handle new.
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            if (!nonzero(i, j))
                continue;
            const uint64_t at = i * n + j;
            const int status = complex ? spm_insert_body_z(h, re[at], im[at], r0 + i * rstep, c0 + j * cstep)
                                       : spm_insert_body(h, re[at], r0 + i * rstep, c0 + j * cstep);
            if (status != SPM_OK)
                return status;
        }
    return SPM_OK;
}

}  // namespace

int spm_insert_block(sparse_matrix *h, const double *data, uint64_t m, uint64_t n, uint64_t r0, uint64_t c0,
                     uint64_t rstep, uint64_t cstep) {
    return insert_block(h, data, nullptr, false, m, n, r0, c0, rstep, cstep);
}

int spm_insert_block_z(sparse_matrix *h, const double *re, const double *im, uint64_t m, uint64_t n, uint64_t r0,
                       uint64_t c0, uint64_t rstep, uint64_t cstep) {
    return insert_block(h, re, im, true, m, n, r0, c0, rstep, cstep);
}

namespace {

// Sets entry j of a row: sorted rows change the first entry of that index
// and are merged again; unsorted rows change every entry of it, the first
// to the value and the others to zero.
template <class Vec, class Push, class Store, class Merge>
int set_in_row(sparse_matrix *h, Vec *v, uint64_t j, bool nonzero, Push push, Store store, Merge merge) {
    // The callers pass the parts that depend on the field: push appends the new value, store(k,
    // first) overwrites position k, and merge restores the row's order. The old length is kept
    // because push and merge may both change it.
    const uint64_t before = v->length;
    bool found = false;
    for (uint64_t k = 0; k < v->length; ++k) {
        if (v->indices[k] != j)
            continue;
        // Duplicates in an unsorted row still add up to the new value: 2 and 3 at one index, set
        // to 7, become 7 and 0.
        store(k, !found);
        found = true;
        if ((h->flags & SPM_FLAG_UNSORTED) == 0)
            break;
    }
    // Setting a zero where the row has no such entry adds nothing.
    if (!found && nonzero && push() != SPM_OK)
        return SPM_MISSING;
    if ((h->flags & SPM_FLAG_UNSORTED) == 0)
        merge();
    // Corrects the store's total by the change in this row's length: a total of 10 with a row
    // grown from 3 to 4 becomes 11.
    h->row_store->total = h->row_store->total - before + v->length;
    return SPM_OK;
}

int set_prologue(sparse_matrix *h, int base, uint64_t *row, uint64_t *col, bool complex) {
    if (h == nullptr)
        return SPM_MISSING;
    // Entries can be set only in a finished matrix, the reverse of the inserts, which need a new
    // or open one.
    if (h->state != SPM_STATE_VALID)
        return SPM_WRONG_STATE;
    if (spm_is_complex(h) != complex)
        return complex ? SPM_NEEDS_COMPLEX : SPM_NEEDS_REAL;
    if (spm_symmetric(h))
        return SPM_SET_SYMMETRIC;
    if (spm_hermitian(h))
        return SPM_SET_HERMITIAN;
    // After the swap the indices match the transposed store of the lower kind, so both triangular
    // kinds can be handled as upper ones, with stored entries at row < column.
    if (spm_kind(h) == SPM_KIND_LOWER)
        std::swap(*row, *col);
    // A one-based index of 0 wraps to the largest 64-bit value and is caught by the range test
    // that follows.
    apply_base(base, row, col);
    if (*row >= h->rows || *col >= h->cols || h->row_store == nullptr || *row >= h->row_store->nrows)
        return SPM_OUT_OF_RANGE;
    if (spm_triangular(h) && !spm_diag_alloc(h, spm_min(h->rows, h->cols)))
        return SPM_NO_DIAGONAL;
    return SPM_OK;
}

}  // namespace

int spm_set_entry(sparse_matrix *h, int base, double value, uint64_t row, uint64_t col) {
    int status = set_prologue(h, base, &row, &col, false);
    if (status != SPM_OK)
        return status;
    const uint64_t i = row, j = col;
    // The diagonal of a triangular kind lives outside the rows. It is overwritten here, not added
    // to as the inserts do.
    if (spm_triangular(h) && i == j) {
        if (!in_diag(h, i))
            return SPM_OUT_OF_RANGE;
        const bool was = h->diag[i] != 0.0;
        h->diag[i] = value;
        diag_count(h, was, value != 0.0);
        return SPM_OK;
    }
    // A zero in the empty triangle is accepted, since it agrees with what is there; set_in_row
    // then has nothing to push.
    if (spm_triangular(h) && value != 0.0 && j < i)
        return SPM_OUT_OF_RANGE;
    spvec *v = spm_row(h->row_store, i);
    return set_in_row(
        h, v, j, value != 0.0, [&] { return spvec_push(v, value, j); },
        [&](uint64_t k, bool first) { v->values[k] = first ? value : 0.0; }, [&] { spvec_sort_merge(v); });
}

// Works as spm_set_entry does, with both parts replaced together and an entry taken as zero only
// when both are zero.
int spm_set_entry_z(sparse_matrix *h, int base, double re, double im, uint64_t row, uint64_t col) {
    int status = set_prologue(h, base, &row, &col, true);
    if (status != SPM_OK)
        return status;
    const uint64_t i = row, j = col;
    if (spm_triangular(h) && i == j) {
        if (!in_diag(h, i))
            return SPM_OUT_OF_RANGE;
        double *dre = &h->diag[i], *dim = &h->diag[h->diag_len + i];
        const bool was = is_nonzero(*dre, *dim);
        *dre = re;
        *dim = im;
        diag_count(h, was, is_nonzero(re, im));
        return SPM_OK;
    }
    if (spm_triangular(h) && is_nonzero(re, im) && j < i)
        return SPM_SET_SYMMETRIC;
    spvec_z *v = spm_row_z(h->row_store, i);
    return set_in_row(
        h, v, j, is_nonzero(re, im), [&] { return spvec_push_z(v, re, im, j); },
        [&](uint64_t k, bool first) {
            v->re[k] = first ? re : 0.0;
            v->im[k] = first ? im : 0.0;
        },
        [&] { spvec_sort_merge_z(v); });
}

int spm_finish_real(sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    // A handle that is still new is accepted, so a real matrix without entries can be finished.
    if (h->state != SPM_STATE_NEW && h->state != SPM_STATE_OPEN)
        return SPM_WRONG_STATE;
    if (spm_is_complex(h))
        return SPM_NEEDS_REAL;
    // With the unsorted flag the rows are not sorted, which is why set_in_row has to look through
    // a whole row of such a handle.
    if (h->flags & SPM_FLAG_UNSORTED)
        spm_rows_trim_all(h->row_store);
    else
        spm_rows_sort_all(h->row_store);
    // From here on api_open refuses inserts and set_prologue accepts changes.
    h->state = SPM_STATE_VALID;
    return SPM_OK;
}

int spm_finish_z(sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    // Unlike spm_finish_real, this needs a handle that is already open; a new one gives
    // SPM_WRONG_STATE.
    if (h->state != SPM_STATE_OPEN)
        return SPM_WRONG_STATE;
    if (!spm_is_complex(h))
        return SPM_NEEDS_COMPLEX;
    if (h->flags & SPM_FLAG_UNSORTED)
        spm_rows_trim_all_z(h->row_store);
    else
        spm_rows_sort_all_z(h->row_store);
    h->state = SPM_STATE_VALID;
    return SPM_OK;
}

int spm_finish(sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    return spm_get_property(h, SPM_PROP_COMPLEX) ? spm_finish_z(h) : spm_finish_real(h);
}
