// Compressed-column copies of handles for the direct factorisations: one
// counting pass over the row store, then one pass that places every entry.
#include <cstring>

#include "kernel/sparse/factor_internal.h"

// The struct is reset as well, so it keeps no pointer to freed memory.
void spm_ccs_free(spm_ccs_arrays *a) {
    spm_free(a->colptr);
    spm_free(a->rowind);
    spm_free(a->values);
    *a = spm_ccs_arrays{};
}

namespace {

// Calls put(row, column, re, im) for every stored entry of the row store,
// rows in order.
template <class Put>
void each_stored(const sparse_matrix *h, bool complex, Put put) {
    // A diagonal held in h->diag is not visited. Real entries are passed with an imaginary part of
    // 0, so one callback serves both fields.
    const spm_rows *store = h->row_store;
    for (uint64_t i = 0; store != nullptr && i < store->nrows; ++i) {
        if (complex) {
            const spvec_z *v = spm_row_z(store, i);
            for (uint64_t k = 0; v != nullptr && k < v->length; ++k)
                put(int(i), int(v->indices[k]), v->re[k], v->im[k]);
        } else {
            const spvec *v = spm_row(store, i);
            for (uint64_t k = 0; v != nullptr && k < v->length; ++k)
                put(int(i), int(v->indices[k]), v->values[k], 0.0);
        }
    }
}

}  // namespace

// Fills *out only on success and leaves it empty otherwise; the caller then owns the arrays and
// releases them with spm_ccs_free.
int spm_to_ccs_arrays(const sparse_matrix *h, spm_ccs_arrays *out) {
    *out = spm_ccs_arrays{};
    if (!spm_fits_int(h))
        return SPM_NOT_CONFORMABLE;
    const bool complex = spm_is_complex(h);
    const bool symmetric = spm_symmetric(h);
    const int nrows = int(h->rows), ncols = int(h->cols);
    const int ndiag = symmetric ? int(spm_min(h->rows, h->cols)) : 0;
    const uint64_t total = h->row_store != nullptr ? h->row_store->total : 0;
    // A symmetric handle stores one triangle, so each stored entry counts twice and each diagonal
    // position once: a 3 x 3 matrix with two stored entries gives 3 + 4 = 7.
    const uint64_t nnz = symmetric ? uint64_t(ndiag) + 2 * total : total;
    if (nnz > uint64_t(INT_MAX))
        return SPM_NOT_CONFORMABLE;
    // Complex values are interleaved, real part then imaginary part.
    const int width = complex ? 2 : 1;
    spm_ccs_arrays a;
    a.nrows = nrows;
    a.ncols = ncols;
    a.nnz = int(nnz);
    a.colptr = static_cast<int *>(spm_calloc(size_t(ncols) + 1, sizeof(int)));
    a.rowind = static_cast<int *>(spm_malloc(size_t(nnz) * sizeof(int)));
    a.values = static_cast<double *>(spm_malloc(size_t(nnz) * width * sizeof(double)));
    if (a.colptr == nullptr || a.rowind == nullptr || a.values == nullptr) {
        spm_ccs_free(&a);
        return SPM_NO_MEMORY;
    }
    // Counts per column, shifted by one so that the prefix sums give the
    // starts; the starts then serve as the cursors of the placing pass.
    each_stored(h, complex, [&](int i, int j, double, double) {
        ++a.colptr[j + 1];
        if (symmetric)
            ++a.colptr[i + 1];
    });
    for (int c = 0; c < ndiag; ++c)
        ++a.colptr[c + 1];
    // For that 3 x 3 matrix with entries at (0,1) and (0,2), the columns hold 3, 2 and 2 values,
    // and colptr becomes 0, 3, 5, 7.
    for (int c = 0; c < ncols; ++c)
        a.colptr[c + 1] += a.colptr[c];
    int *cursor = static_cast<int *>(spm_malloc((size_t(ncols) + 1) * sizeof(int)));
    if (cursor == nullptr) {
        spm_ccs_free(&a);
        return SPM_NO_MEMORY;
    }
    // The placing pass advances its cursors, so it works on a copy and colptr keeps the starts.
    std::memcpy(cursor, a.colptr, (size_t(ncols) + 1) * sizeof(int));
    auto place = [&](int row, int col, double re, double im) {
        const int p = cursor[col]++;
        a.rowind[p] = row;
        a.values[size_t(p) * width] = re;
        if (complex)
            a.values[size_t(p) * 2 + 1] = im;
    };
    // For symmetric kinds the order of the three steps matters: rows above the diagonal, the
    // diagonal, then the mirrored rows below. With sorted rows this leaves the row indices of
    // every column ascending.
    each_stored(h, complex, [&](int i, int j, double re, double im) { place(i, j, re, im); });
    if (symmetric) {
        const uint64_t have = spm_diag_positions(h);
        for (int c = 0; c < ndiag; ++c) {
            // A position without a stored diagonal gets an explicit zero, because the counts
            // reserved a place for it.
            const double re = uint64_t(c) < have ? h->diag[c] : 0.0;
            const double im = complex && uint64_t(c) < have ? h->diag[h->diag_len + c] : 0.0;
            place(c, c, re, im);
        }
        each_stored(h, complex, [&](int i, int j, double re, double im) { place(j, i, re, im); });
    }
    spm_free(cursor);
    *out = a;
    return SPM_OK;
}

int spm_ccs_of(sparse_matrix *h, spm_ccs_arrays *out) {
    // Kinds with a separate diagonal that are not symmetric go through a general copy, since
    // spm_to_ccs_arrays would leave their diagonal out.
    if (spm_symmetric(h) || !spm_has_diag(h))
        return spm_to_ccs_arrays(h, out);
    sparse_matrix *copy = nullptr;
    int status = spm_general_copy(h, &copy);
    if (status == SPM_OK)
        status = spm_to_ccs_arrays(copy, out);
    // The arrays in out are separate allocations, so the copy can go on success and failure alike.
    spm_destroy(copy);
    return status;
}
