// Row vectors and row stores, real and complex alike: growth by exactly one
// entry per append beyond capacity (archives write rows at full capacity,
// so capacities are part of a matrix's stored form), the sort and merge of a
// row, and the sort of index lists.
#include <cstring>

#include "kernel/sparse/sparse_internal.h"

namespace {

// The value arrays of the two row forms.
struct real_parts {
    using vec = spvec;
    // The templates below loop k from 0 to arrays - 1, so one body serves both forms.
    static constexpr int arrays = 1;
    static double **array(spvec *v, int) { return &v->values; }
};
// Real and imaginary parts lie in separate arrays, both running parallel to the indices.
struct complex_parts {
    using vec = spvec_z;
    static constexpr int arrays = 2;
    static double **array(spvec_z *v, int k) { return k == 0 ? &v->re : &v->im; }
};

// Also takes a row whose arrays were never allocated, as long as their pointers are null.
template <class P>
void vec_free(typename P::vec *v) {
    if (v == nullptr)
        return;
    for (int k = 0; k < P::arrays; ++k)
        spm_free(*P::array(v, k));
    spm_free(v->indices);
    spm_free(v);
}

// Resizes every array to exactly `capacity` entries, all or none.
template <class P>
int vec_resize(typename P::vec *v, uint64_t capacity) {
    size_t bytes;
    // One byte count serves the value and the index arrays, which relies on double and uint64_t
    // having the same size.
    if (!spm_bytes(capacity, sizeof(double), &bytes))
        return SPM_MISSING;
    // Entries that survive: with length 5, old capacity 8 and new capacity 3, the first 3 are
    // kept.
    const uint64_t kept = spm_min(v->length, spm_min(v->capacity, capacity));
    // All new arrays are obtained before an old one is touched, so a failure leaves the row as it
    // was.
    double *fresh[P::arrays] = {};
    uint64_t *indices = nullptr;
    bool ok = true;
    // For capacity 0 the new pointers stay null, and the steps below then free the old arrays and
    // store null.
    if (capacity > 0) {
        for (int k = 0; k < P::arrays && ok; ++k)
            ok = (fresh[k] = static_cast<double *>(spm_malloc(bytes))) != nullptr;
        ok = ok && (indices = static_cast<uint64_t *>(spm_malloc(bytes))) != nullptr;
    }
    if (!ok) {
        for (double *f : fresh)
            spm_free(f);
        return SPM_MISSING;
    }
    for (int k = 0; k < P::arrays; ++k) {
        double **a = P::array(v, k);
        if (kept > 0)
            std::memcpy(fresh[k], *a, kept * sizeof(double));
        spm_free(*a);
        *a = fresh[k];
    }
    if (kept > 0)
        std::memcpy(indices, v->indices, kept * sizeof(uint64_t));
    spm_free(v->indices);
    v->indices = indices;
    // Only the arrays have changed; setting capacity and cutting length is the caller's part.
    return SPM_OK;
}

// A capacity of 0 allocates the record alone, and the first append then creates the arrays.
template <class P>
typename P::vec *vec_new(uint64_t dim, uint64_t capacity) {
    auto *v = static_cast<typename P::vec *>(spm_calloc(1, sizeof(typename P::vec)));
    if (v == nullptr)
        return nullptr;
    v->dim = dim;
    if (capacity > 0) {
        if (vec_resize<P>(v, capacity) != SPM_OK) {
            // A failed resize leaves no arrays behind, so freeing the record is enough.
            spm_free(v);
            return nullptr;
        }
        v->capacity = capacity;
    }
    return v;
}

// Sets the capacity exactly, upwards or downwards; asking for the present capacity does nothing.
template <class P>
int vec_reserve(typename P::vec *v, uint64_t dim, uint64_t capacity) {
    if (v == nullptr)
        return SPM_MISSING;
    if (v->capacity == capacity)
        return SPM_OK;
    if (vec_resize<P>(v, capacity) != SPM_OK)
        return SPM_MISSING;
    v->capacity = capacity;
    v->dim = dim;
    // Shrinking below the length drops the entries at the end, so length never exceeds capacity
    // here.
    if (v->length > capacity)
        v->length = capacity;
    return SPM_OK;
}

// Gives every row an empty record at once, so that an append finds a row to write to. The total
// starts at 0 from the zeroed allocation.
template <class P>
spm_rows *rows_new(uint64_t n, uint64_t dim) {
    auto *store = static_cast<spm_rows *>(spm_calloc(1, sizeof(spm_rows)));
    if (store == nullptr)
        return nullptr;
    store->nrows = n;
    store->row_dim = dim;
    if (n == 0)
        return store;
    size_t bytes;
    if (!spm_bytes(n, sizeof(void *), &bytes) ||
        (store->vectors = static_cast<void **>(spm_calloc(1, bytes))) == nullptr) {
        spm_free(store);
        return nullptr;
    }
    for (uint64_t i = 0; i < n; ++i) {
        if ((store->vectors[i] = vec_new<P>(dim, 0)) == nullptr) {
            // Only rows 0 to i - 1 exist at this point, so only they are undone.
            for (uint64_t k = 0; k < i; ++k)
                vec_free<P>(static_cast<typename P::vec *>(store->vectors[k]));
            spm_free(store->vectors);
            spm_free(store);
            return nullptr;
        }
    }
    return store;
}

// The count comes from the caller and not from the store, so it must not exceed the number of
// slots in the row array.
template <class P>
void rows_free(spm_rows *store, uint64_t n) {
    if (store == nullptr)
        return;
    for (uint64_t i = 0; store->vectors != nullptr && i < n; ++i)
        vec_free<P>(static_cast<typename P::vec *>(store->vectors[i]));
    spm_free(store->vectors);
    spm_free(store);
}

// Sorts a row by index unless it is in order already, then merges: the
// first entry stays, and every following entry of the kept index or of
// value zero is added into the kept entry and dropped.
template <class P>
void vec_sort_merge(typename P::vec *v) {
    // A row of one entry is left alone, even if its value is zero.
    if (v == nullptr || v->length < 2)
        return;
    const uint64_t n = v->length;
    uint64_t *idx = v->indices;
    double *a[P::arrays];
    for (int k = 0; k < P::arrays; ++k)
        a[k] = *P::array(v, k);
    // The callback repeats each exchange of indices on the value arrays, which keeps every value
    // beside its index.
    if (!spm_in_order(idx, n))
        spm_heap_sort(idx, n, [&](uint64_t x, uint64_t y) {
            for (int k = 0; k < P::arrays; ++k)
                std::swap(a[k][x], a[k][y]);
        });
    uint64_t kept = 0;
    // Indices 2, 2, 5, 7 with values 1, 3, 0, 4: the second entry is added to the first, the zero
    // at 5 is dropped, and 7 moves up to place 1. The row ends as 2, 7 with values 4, 4 and length
    // 2.
    for (uint64_t m = 1; m < n; ++m) {
        // A complex entry counts as zero only when both its parts are.
        bool zero = true;
        for (int k = 0; k < P::arrays; ++k)
            zero = zero && a[k][m] == 0.0;
        if (idx[m] == idx[kept] || zero) {
            for (int k = 0; k < P::arrays; ++k)
                a[k][kept] += a[k][m];
            continue;
        }
        ++kept;
        // The write position never passes m, so no unread entry is overwritten.
        idx[kept] = idx[m];
        for (int k = 0; k < P::arrays; ++k)
            a[k][kept] = a[k][m];
    }
    // The first entry is counted even if it is zero or its sum cancels, so the row keeps at least
    // one entry. The capacity stays as it was until a trim.
    v->length = kept + 1;
}

// Merging can shorten rows, so the store's total is counted afresh from the new lengths.
template <class P>
void rows_sort_all(spm_rows *store) {
    if (store == nullptr)
        return;
    uint64_t total = 0;
    for (uint64_t i = 0; i < store->nrows; ++i) {
        auto *v = static_cast<typename P::vec *>(store->vectors[i]);
        if (v == nullptr)
            continue;
        vec_sort_merge<P>(v);
        total += v->length;
    }
    store->total = total;
}

// Brings each capacity down to the row's length. No entry is lost, so the total stays valid.
template <class P>
void rows_trim_all(spm_rows *store) {
    for (uint64_t i = 0; store != nullptr && i < store->nrows; ++i) {
        auto *v = static_cast<typename P::vec *>(store->vectors[i]);
        if (v != nullptr)
            vec_reserve<P>(v, v->dim, v->length);
    }
}

}  // namespace

spvec *spvec_new(uint64_t dim, uint64_t capacity) { return vec_new<real_parts>(dim, capacity); }
spvec_z *spvec_new_z(uint64_t dim, uint64_t capacity) { return vec_new<complex_parts>(dim, capacity); }
void spvec_free(spvec *v) { vec_free<real_parts>(v); }
void spvec_free_z(spvec_z *v) { vec_free<complex_parts>(v); }
int spvec_reserve(spvec *v, uint64_t dim, uint64_t capacity) { return vec_reserve<real_parts>(v, dim, capacity); }
int spvec_reserve_z(spvec_z *v, uint64_t dim, uint64_t capacity) {
    return vec_reserve<complex_parts>(v, dim, capacity);
}
// Null is tested here because v->dim is read before spvec_reserve could make its own test.
int spvec_trim(spvec *v) { return v == nullptr ? SPM_MISSING : spvec_reserve(v, v->dim, v->length); }
int spvec_trim_z(spvec_z *v) { return v == nullptr ? SPM_MISSING : spvec_reserve_z(v, v->dim, v->length); }

// Appends at the end without looking at order or repeats; spvec_sort_merge settles both
// afterwards.
int spvec_push(spvec *v, double value, uint64_t index) {
    if (v == nullptr)
        return SPM_MISSING;
    if (index >= v->dim)
        return SPM_OUT_OF_RANGE;
    // A full row is copied into new arrays on each append, so filling a long row this way costs
    // quadratic time; reserving the room first avoids that. A failed growth leaves the row
    // unchanged.
    if (v->length >= v->capacity && spvec_reserve(v, v->dim, v->capacity + 1) != SPM_OK)
        return SPM_MISSING;
    v->values[v->length] = value;
    v->indices[v->length] = index;
    ++v->length;
    return SPM_OK;
}

// As spvec_push, with both parts written at the same place and the length raised last.
int spvec_push_z(spvec_z *v, double re, double im, uint64_t index) {
    if (v == nullptr)
        return SPM_MISSING;
    if (index >= v->dim)
        return SPM_OUT_OF_RANGE;
    if (v->length >= v->capacity && spvec_reserve_z(v, v->dim, v->capacity + 1) != SPM_OK)
        return SPM_MISSING;
    v->re[v->length] = re;
    v->im[v->length] = im;
    v->indices[v->length] = index;
    ++v->length;
    return SPM_OK;
}

void spvec_sort_merge(spvec *v) { vec_sort_merge<real_parts>(v); }
void spvec_sort_merge_z(spvec_z *v) { vec_sort_merge<complex_parts>(v); }

spm_rows *spm_rows_new(uint64_t n, uint64_t dim) { return rows_new<real_parts>(n, dim); }
spm_rows *spm_rows_new_z(uint64_t n, uint64_t dim) { return rows_new<complex_parts>(n, dim); }
// The null test guards the read of nrows, which happens before rows_free is entered.
void spm_rows_free(spm_rows *store) { rows_free<real_parts>(store, store != nullptr ? store->nrows : 0); }
void spm_rows_free_z(spm_rows *store) { rows_free<complex_parts>(store, store != nullptr ? store->nrows : 0); }
// For a caller that states the number of rows itself instead of relying on store->nrows.
void spm_rows_free_counted(spm_rows *store, uint64_t n) { rows_free<real_parts>(store, n); }
void spm_rows_free_counted_z(spm_rows *store, uint64_t n) { rows_free<complex_parts>(store, n); }

// Appends through the store so that its total stays in step; an append made directly on a row does
// not update it.
int spm_rows_push(spm_rows *store, double value, uint64_t row, uint64_t col) {
    if (store == nullptr)
        return SPM_MISSING;
    if (row >= store->nrows || col >= store->row_dim)
        return SPM_OUT_OF_RANGE;
    // The column has passed the store's row_dim, and spvec_push tests it again against the row's
    // own dim. The total rises only if the append succeeded.
    const int status = spvec_push(spm_row(store, row), value, col);
    if (status == SPM_OK)
        ++store->total;
    return status;
}

// The rows are kept as void pointers and cast here without a check, so the store must hold complex
// rows.
int spm_rows_push_z(spm_rows *store, double re, double im, uint64_t row, uint64_t col) {
    if (store == nullptr)
        return SPM_MISSING;
    if (row >= store->nrows || col >= store->row_dim)
        return SPM_OUT_OF_RANGE;
    const int status = spvec_push_z(spm_row_z(store, row), re, im, col);
    if (status == SPM_OK)
        ++store->total;
    return status;
}

void spm_rows_trim_all(spm_rows *store) { rows_trim_all<real_parts>(store); }
void spm_rows_trim_all_z(spm_rows *store) { rows_trim_all<complex_parts>(store); }
void spm_rows_sort_all(spm_rows *store) { rows_sort_all<real_parts>(store); }
void spm_rows_sort_all_z(spm_rows *store) { rows_sort_all<complex_parts>(store); }

// Sorts the list, removes repeats and lowers *count to the number of distinct values. perm needs
// room for the original count; afterwards perm[k] is the place list[k] had on entry. For 7, 3, 7
// the list becomes 3, 7 with count 2 and perm[0] = 1.
int index_sort_merge(uint64_t *count, uint64_t *list, uint64_t *perm) {
    const uint64_t n = *count;
    for (uint64_t k = 0; k < n; ++k)
        perm[k] = k;
    // Each exchange in the list is repeated in perm, so the two stay paired.
    if (!spm_in_order(list, n))
        spm_heap_sort(list, n, [&](uint64_t x, uint64_t y) { std::swap(perm[x], perm[y]); });
    uint64_t distinct = 0;
    for (uint64_t k = 0; k < n; ++k) {
        // The test of distinct comes first, as there is no earlier value to compare with at the
        // start.
        if (distinct > 0 && list[k] == list[distinct - 1])
            continue;
        // Of equal values the first after sorting keeps its perm entry. What lies beyond the new
        // count is left over and has no meaning.
        list[distinct] = list[k];
        perm[distinct] = perm[k];
        ++distinct;
    }
    *count = distinct;
    return SPM_OK;
}
