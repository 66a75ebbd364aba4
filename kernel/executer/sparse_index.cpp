// Indexing of sparse matrices: the selected part as a new sparse value
// through the library's submatrix routine, and indexed assignment into a
// sparse variable, element by element or by replacing the handle whole.
#include <cstring>

#include "kernel/executer/index_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"
#include "kernel/values/values.h"

namespace {

// Reads and writes selected parts of sparse matrices. One or two index blocks are first turned
// into a row block and a column block. Extraction lists their positions and has the library build
// a new matrix, while assignment either rebuilds the whole target or sets single cells.
// assign_sparse_check must succeed before assign_indexed_sparse, which uses the target's handle
// untested and relies on a complex value having a complex target. The small owner types release
// handles and buffers on each early return, and a finished handle leaves its owner through take.
struct handle_owner {
    sparse_matrix *h = nullptr;
    ~handle_owner() { spm_destroy(h); }
    // Hands the handle to the caller and clears the member, so the destructor no longer destroys
    // what the caller now owns.
    sparse_matrix *take() {
        sparse_matrix *out = h;
        h = nullptr;
        return out;
    }
};

// Frees a buffer from words_alloc when the scope ends, whichever return is taken.
struct words_owner {
    void *p = nullptr;
    ~words_owner() { plat_free(p); }
};

// The zero-based positions a block selects, in their order; null for an
// all block. 0, 58 when one lies beyond the extent, 30 without memory.
int block_positions(const index_block &b, int64_t extent, words_owner *out, uint64_t *count) {
    // No list is built for an all block: out->p stays null and the count is the full extent.
    // index_extract_sparse recognises the case by that null.
    if (b.all) {
        *count = uint64_t(extent);
        return 0;
    }
    // The largest index is one-based while the walk yields zero-based positions. With an extent of
    // 5, index 5 passes and is listed as 4, and 6 is refused before anything is allocated.
    if (b.largest > extent)
        return ERR_INDEX_OUT_OF_RANGE;
    // One word is reserved for each selected index, so the walk must yield no more than b.count
    // positions.
    out->p = words_alloc(uint64_t(b.count));
    if (out->p == nullptr)
        return ERR_NO_MEMORY;
    auto *list = static_cast<uint64_t *>(out->p);
    index_walk w;
    w.start(b, extent);
    int64_t pos;
    uint64_t k = 0;
    while (w.next(&pos))
        list[k++] = uint64_t(pos);
    *count = k;
    return 0;
}

int finish_new(sparse_matrix *h) {
    // Handles that received no entry, as when every cell of a dense value is zero, have had no
    // insert call at all. One still in the new state is opened before it is finished.
    if (spm_state(h) == SPM_STATE_NEW)
        spm_set_state(h, SPM_STATE_OPEN);
    return spm_finish(h);
}

// The row and column blocks of a selection of a rows x cols sparse value:
// one block reads it as a vector (3 when it is none), two as rows and
// columns. For one block on a vector the other dimension is all.
int sparse_blocks(int nb, const index_block *b, int64_t rows, int64_t cols, index_block *rb, index_block *cb) {
    static const index_block all{true, 0, 0, nullptr, 0};
    if (nb == 1) {
        if (rows != 1 && cols != 1)
            return ERR_MATRIX_AS_VECTOR;
        // The single index runs along the longer side. On a 1 by 8 value, index 8 becomes column 8
        // with all rows, and 9 is refused. A 1 by 1 value counts as a row.
        const int64_t len = rows == 1 ? cols : rows;
        if (!b[0].all && b[0].largest > len)
            return ERR_INDEX_OUT_OF_RANGE;
        *rb = rows == 1 ? all : b[0];
        *cb = rows == 1 ? b[0] : all;
        return 0;
    }
    // Two blocks are passed on without a range test. Extraction tests them in block_positions and
    // assignment by its own comparisons.
    if (nb > 2)
        return ERR_ILLEGAL_INDEX;
    *rb = b[0];
    *cb = b[1];
    return 0;
}

}  // namespace

// Returns 0 or an error number, and writes result on success alone. Rows 2 and 4 with all columns
// of a 5 by 4 matrix give a 2 by 4 result from the row list 1, 3 and no column list.
int index_extract_sparse(const matdesc *source, const index_block *b, int nb, matdesc *result) {
    if (source->flags & MD_EMPTY)
        return ERR_SPARSE_UNINITIALIZED;
    sparse_matrix *h = sparse_handle(source);
    if (h == nullptr)
        return ERR_NOT_INITIALIZED;
    index_block rb, cb;
    if (int e = sparse_blocks(nb, b, int64_t(h->rows), int64_t(h->cols), &rb, &cb))
        return e;
    words_owner rl, cl;
    uint64_t nr, nc;
    if (int e = block_positions(rb, int64_t(h->rows), &rl, &nr))
        return e;
    if (int e = block_positions(cb, int64_t(h->cols), &cl, &nc))
        return e;
    const bool complex = spm_is_complex(h);
    // The target is sized by the selection's counts and takes the source's kind, real or complex,
    // which also decides the submatrix routine below.
    handle_owner c{complex ? spm_create_z(nr, nc) : spm_create(nr, nc)};
    if (c.h == nullptr)
        return ERR_NO_MEMORY;
    auto *rows = static_cast<uint64_t *>(rl.p), *cols = static_cast<uint64_t *>(cl.p);
    // The routine sorts the lists it is given; a repeated index leaves it
    // fewer distinct rows or columns than the target has (7, refused).
    int status = complex ? spm_submatrix_u64_z(h, SPM_ZERO_BASE, rows, rows ? nr : 0, cols, cols ? nc : 0, c.h)
                         : spm_submatrix_u64(h, SPM_ZERO_BASE, rows, rows ? nr : 0, cols, cols ? nc : 0, c.h);
    if (status == SPM_OK)
        status = finish_new(c.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);
    *result = sparse_value_of(c.take());
    return 0;
}

// Can change the target as well as test it: a real target that is to receive a complex value is
// converted here. A handle read from the target before this call may therefore be gone afterwards.
int assign_sparse_check(matdesc *target, matdesc *value) {
    // The placeholder's data is one marker word, never a handle.
    if ((target->flags & MD_EMPTY) || target->data == nullptr)
        return ERR_SPARSE_UNINITIALIZED;
    const uint32_t vt = md_type(value->flags);
    if (vt == TYPE_SPARSE && ((value->flags & MD_EMPTY) || value->data == nullptr))
        return ERR_SPARSE_UNINITIALIZED;
    if (vt != TYPE_SPARSE && vt != TYPE_MATRIX && vt != TYPE_SCALAR)
        return ERR_TYPE_MISMATCH;
    if (vt == TYPE_MATRIX) {
        const int64_t n = shape_elements(value->rows, value->cols);
        // A complex matrix keeps its real and imaginary parts in one block and needs two words per
        // element: 2 by 3 takes 12 words, against 6 for a real one.
        if (n < 0 || value->data == nullptr || uint64_t(n) * ((value->flags & MD_COMPLEX) ? 2 : 1) > value->words)
            return ERR_NOT_INITIALIZED;
    }
    const bool complex_value = vt != TYPE_SCALAR && (value->flags & MD_COMPLEX);
    if (complex_value && !spm_is_complex(sparse_handle(target))) {
        sparse_matrix *z = nullptr;
        // The complex copy is made before the old handle is destroyed, so a failed conversion
        // leaves the target as it was. Data and flag then change together, since later code reads
        // complexity from both the handle and the flags.
        if (int e = sparse_to_complex(sparse_handle(target), &z))
            return e;
        spm_destroy(sparse_handle(target));
        target->data = reinterpret_cast<double *>(z);
        target->flags |= MD_COMPLEX;
    }
    return 0;
}

int assign_indexed_sparse(matdesc *target, const index_block *b, int nb, matdesc *value) {
    if (nb > 2)
        return ERR_NOT_IMPLEMENTED;
    sparse_matrix *h = sparse_handle(target);
    const int64_t trows = int64_t(h->rows), tcols = int64_t(h->cols);
    index_block rb, cb;
    if (nb == 1) {
        if (trows != 1 && tcols != 1)
            return ERR_MATRIX_AS_VECTOR;
        if (!b[0].all && b[0].largest > (trows > tcols ? trows : tcols))
            return ERR_INDEX_OUT_OF_RANGE;
    }
    if (int e = sparse_blocks(nb, b, trows, tcols, &rb, &cb))
        return e;
    if (!rb.all && rb.largest > trows)
        return ERR_INDEX_OUT_OF_RANGE;
    if (!cb.all && cb.largest > tcols)
        return ERR_INDEX_OUT_OF_RANGE;
    // The selection's shape, which the value must match exactly. Repeated indices count each time
    // they occur.
    const int64_t srows = rb.all ? trows : rb.count, scols = cb.all ? tcols : cb.count;
    const uint32_t vt = md_type(value->flags);
    const bool tcomplex = spm_is_complex(h);
    // A scalar is not spread over a selection: it is accepted for at most one row and one column.
    if (vt == TYPE_SCALAR) {
        if (srows > 1)
            return ERR_ROWS_MISMATCH;
        if (scols > 1)
            return ERR_COLUMNS_MISMATCH;
    } else if (value->rows != srows) {
        return ERR_ROWS_MISMATCH;
    } else if (value->cols != scols) {
        return ERR_COLUMNS_MISMATCH;
    }
    // One all block on a vector qualifies too, since sparse_blocks makes the other dimension all.
    // A scalar goes through the element loop instead, even for a 1 by 1 target.
    const bool whole = rb.all && cb.all && vt != TYPE_SCALAR;
    if (whole) {
        // A new handle built from the value replaces the old one; the old
        // stays when anything fails.
        handle_owner c{tcomplex ? spm_create_z(h->rows, h->cols) : spm_create(h->rows, h->cols)};
        if (c.h == nullptr)
            return ERR_NO_MEMORY;
        int status = SPM_OK;
        if (vt == TYPE_SPARSE) {
            const sparse_matrix *v = sparse_handle(value);
            const bool vcomplex = spm_is_complex(v);
            const uint64_t n = spm_get_property(v, SPM_PROP_NONZEROS);
            // Keeps the size arithmetic below from wrapping: 4 * 2^56 words of 8 bytes are 2^61
            // bytes.
            if (n > (uint64_t{1} << 56))
                return ERR_NO_MEMORY;
            words_owner buf;
            buf.p = words_alloc(4 * n);
            if (buf.p == nullptr)
                return ERR_NO_MEMORY;
            // One buffer holds three parts: 2n words of values, n of rows and n of columns. For n
            // = 3 the values take words 0 to 5, the rows 6 to 8 and the columns 9 to 11.
            auto *values = static_cast<double *>(buf.p), *rows = values + 2 * n, *cols = rows + n;
            std::memset(values, 0, 2 * n * sizeof(double));
            // Positions are read and inserted with the same base, so they pass from one handle to
            // the other unchanged.
            status = vcomplex ? spm_get_entries_z(v, SPM_ONE_BASE, n, values, rows, cols)
                              : spm_get_entries(v, SPM_ONE_BASE, values, rows, cols);
            // A real value's imaginary parts stay the zeros after its n values.
            if (status == SPM_OK)
                status = tcomplex ? spm_insert_entries_z(c.h, n, values, rows, cols, SPM_ONE_BASE)
                                  : spm_insert_entries(c.h, n, values, rows, cols, SPM_ONE_BASE);
        } else {
            const uint64_t cells = uint64_t(srows) * uint64_t(scols);
            // The imaginary parts follow all the real ones: for a complex 2 by 3 value they start
            // at word 6.
            const double *re = value->data, *im = (value->flags & MD_COMPLEX) ? re + cells : nullptr;
            for (uint64_t i = 0; status == SPM_OK && i < uint64_t(srows); ++i)
                for (uint64_t j = 0; status == SPM_OK && j < uint64_t(scols); ++j) {
                    const uint64_t at = i * uint64_t(scols) + j;
                    // Zeros are not stored. A complex cell is left out when both of its parts are
                    // zero.
                    if (re[at] == 0.0 && (im == nullptr || im[at] == 0.0))
                        continue;
                    status = tcomplex ? spm_insert_entry_z(c.h, re[at], im ? im[at] : 0.0, i, j)
                                      : spm_insert_entry(c.h, re[at], i, j);
                }
        }
        if (status == SPM_OK)
            status = finish_new(c.h);
        if (status != SPM_OK)
            return sparse_error_to_engine(status);
        // By now c holds the complete new matrix, so the old one can be freed. It is the one h
        // points to, so h must not be used from here on.
        sparse_value_free(target);
        target->data = reinterpret_cast<double *>(c.take());
        return 0;
    }
    // Element by element, the value read row by row in the selection's
    // order; a sparse value is expanded to dense first.
    const double *re, *im = nullptr;
    words_owner dense;
    if (vt == TYPE_SCALAR) {
        re = &value->scalar;
    } else if (vt == TYPE_SPARSE) {
        sparse_matrix *v = sparse_handle(value);
        const bool vcomplex = spm_is_complex(v);
        const uint64_t cells = uint64_t(srows) * uint64_t(scols);
        if (cells > (uint64_t{1} << 56))
            return ERR_NO_MEMORY;
        dense.p = words_alloc(vcomplex ? 2 * cells : cells);
        if (dense.p == nullptr)
            return ERR_NO_MEMORY;
        auto *d = static_cast<double *>(dense.p);
        // Null lists of length 0 ask for the full matrix. The copy is complete before the first
        // cell of the target is set.
        const int status = vcomplex ? spm_to_dense_z(v, SPM_ONE_BASE, nullptr, 0, nullptr, 0, d)
                                    : spm_to_dense(v, SPM_ONE_BASE, nullptr, 0, nullptr, 0, d);
        if (status != SPM_OK)
            return sparse_error_to_engine(status);
        re = d;
        im = vcomplex ? d + cells : nullptr;
    } else {
        re = value->data;
        im = (value->flags & MD_COMPLEX) ? re + uint64_t(srows) * uint64_t(scols) : nullptr;
    }
    index_walk rw, cw;
    rw.start(rb, trows);
    int64_t i, j;
    uint64_t k = 0;
    // The column walk restarts for each row while k runs on through the value. For rows 3, 1 and
    // column 2, re[0] goes to zero-based cell (2, 1) and re[1] to (0, 1). A cell selected twice is
    // set twice, the later value last.
    while (rw.next(&i)) {
        cw.start(cb, tcols);
        while (cw.next(&j)) {
            const int status = tcomplex ? spm_set_entry_z(h, SPM_ZERO_BASE, re[k], im ? im[k] : 0.0, uint64_t(i),
                                                          uint64_t(j))
                                        : spm_set_entry(h, SPM_ZERO_BASE, re[k], uint64_t(i), uint64_t(j));
            // Cells are set directly in the target's own handle, so those written before a failure
            // keep their new values, unlike in the whole replacement above.
            if (status != SPM_OK)
                return sparse_error_to_engine(status);
            ++k;
        }
    }
    return 0;
}
