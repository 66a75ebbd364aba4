// Whole-matrix operations: copies (scaled, transposed, at an offset),
// transposition in place, concatenation, selection into a sparse or dense
// result, the entry exports and scaling. A structured matrix takes part as
// the full matrix it describes.
#include <cstring>

#include "kernel/sparse/sparse_internal.h"

namespace {

// The sums are taken in 128 bits because an offset near the 64-bit limit would wrap: r0 = 2^64 - 1
// with 2 rows would give 1 and seem to fit.
bool fits(const sparse_matrix *target, uint64_t r0, uint64_t c0, uint64_t rows, uint64_t cols) {
    return static_cast<unsigned __int128>(r0) + rows <= target->rows &&
           static_cast<unsigned __int128>(c0) + cols <= target->cols;
}

// The mirror pass of a symmetric (or Hermitian) source is left out when the
// target stores only its own upper triangle of the same structure.
bool skip_mirror(const sparse_matrix *source, const sparse_matrix *target) {
    // The lower-triangular kind must not be added here: spm_walk delivers its stored entries only
    // in the mirror pass, so skipping that pass would lose them all.
    return (spm_symmetric(source) && spm_symmetric(target)) || (spm_hermitian(source) && spm_hermitian(target));
}

}  // namespace

// Inserts alpha times the source, or its transpose, with its corner at (r0, c0). What the target
// already holds is not cleared, which is what lets spm_hcat fill one target with two calls.
int spm_copy_scaled(int trans, double alpha, const sparse_matrix *source, sparse_matrix *target, uint64_t r0,
                    uint64_t c0) {
    if (source == nullptr || target == nullptr)
        return SPM_MISSING;
    // Into itself, the walk would meet every entry it appends.
    if (source == target)
        return SPM_INVALID;
    if (spm_is_complex(source) || spm_is_complex(target))
        return SPM_NEEDS_REAL;
    if (trans == SPM_NO_TRANS) {
        if (!fits(target, r0, c0, source->rows, source->cols))
            return SPM_NOT_CONFORMABLE;
    } else if (trans == SPM_TRANS) {
        // A transposed source takes up its column count in rows, so the dimensions change places
        // in the check.
        if (!fits(target, r0, c0, source->cols, source->rows))
            return SPM_NOT_CONFORMABLE;
    } else {
        return SPM_BAD_TRANS;
    }
    const bool skip = skip_mirror(source, target);
    const bool t = trans == SPM_TRANS;
    spm_walk(source, [&](uint64_t i, uint64_t j, double re, double, int pass) {
        if (pass == 2 && skip)
            return true;
        // Transposing only swaps the coordinates, before the offset is added: entry (2, 5) with
        // offset (10, 20) lands at (12, 25) plain and at (15, 22) transposed.
        spm_insert_body(target, re * alpha, (t ? j : i) + r0, (t ? i : j) + c0);
        return true;
    });
    return SPM_OK;
}

// The complex counterpart of spm_copy_scaled. Here any trans value other than SPM_NO_TRANS
// transposes, and only SPM_CONJ_TRANS conjugates as well.
int spm_copy_scaled_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *source,
                      sparse_matrix *target, uint64_t r0, uint64_t c0) {
    if (source == nullptr || target == nullptr)
        return SPM_MISSING;
    if (source == target)
        return SPM_INVALID;
    if (!spm_is_complex(source) || !spm_is_complex(target))
        return SPM_NEEDS_COMPLEX;
    const bool t = trans != SPM_NO_TRANS;
    if (!fits(target, r0, c0, t ? source->cols : source->rows, t ? source->rows : source->cols))
        return SPM_NOT_CONFORMABLE;
    const bool skip = skip_mirror(source, target);
    const bool conj = trans == SPM_CONJ_TRANS;
    const bool unit = alpha_re == 1.0 && alpha_im == 0.0;
    spm_walk(source, [&](uint64_t i, uint64_t j, double re, double im, int pass) {
        if (pass == 2 && skip)
            return true;
        // Conjugation comes before the scaling, so alpha itself is not conjugated: entry 1 + 2i
        // with alpha i becomes (1 - 2i) * i = 2 + i.
        if (conj)
            im = -im;
        // A plain copy keeps every value: (Inf, 0) times (1, 0) would
        // give a NaN imaginary part.
        double out_re = re, out_im = im;
        if (!unit)
            cplx_mul(re, im, alpha_re, alpha_im, &out_re, &out_im);
        spm_insert_body_z(target, out_re, out_im, (t ? j : i) + r0, (t ? i : j) + c0);
        return true;
    });
    return SPM_OK;
}

namespace {

int copy_into(sparse_matrix *target, sparse_matrix *source, bool complex) {
    if (target == nullptr || source == nullptr)
        return SPM_MISSING;
    // A new target is opened on the way, before the source's state is checked, so a call refused
    // because of its source can still leave the target opened.
    if (target->state == SPM_STATE_NEW) {
        const int status = complex ? spm_open_z(target) : spm_open(target);
        if (status != SPM_OK)
            return status;
    }
    // The source must be finished and the target still open for insertion. The null tests above
    // have to come first because both states are read here.
    if (target->state != SPM_STATE_OPEN || source->state != SPM_STATE_VALID)
        return SPM_WRONG_STATE;
    return complex ? spm_copy_scaled_z(SPM_NO_TRANS, 1.0, 0.0, source, target, 0, 0)
                   : spm_copy_scaled(SPM_NO_TRANS, 1.0, source, target, 0, 0);
}

// The transpose of a row store (conjugated on request): every new row in
// ascending index order, sized exactly. Null when memory runs out.
template <bool Complex>
spm_rows *rows_transpose(const spm_rows *store, bool conjugate) {
    // The old column dimension becomes the row count and the other way round: a store of 2 rows
    // with dimension 3 gives 3 rows with dimension 2.
    spm_rows *out = Complex ? spm_rows_new_z(store->row_dim, store->nrows) : spm_rows_new(store->row_dim, store->nrows);
    if (out == nullptr)
        return nullptr;
    auto fail = [&] {
        if (Complex)
            spm_rows_free_z(out);
        else
            spm_rows_free(out);
        return nullptr;
    };
    size_t bytes;
    uint64_t *counts = nullptr;
    // Without new rows there is nothing to count and counts stays null; the index test in the
    // counting loop then keeps it from being used.
    if (out->nrows > 0) {
        if (!spm_bytes(out->nrows, sizeof(uint64_t), &bytes) ||
            (counts = static_cast<uint64_t *>(spm_calloc(1, bytes))) == nullptr)
            return fail();
    }
    // The first pass finds the length of each new row. Rows holding columns {1, 2} and {1} give
    // the counts 0, 2, 1.
    for (uint64_t i = 0; i < store->nrows; ++i) {
        const uint64_t n = Complex ? spm_row_z(store, i)->length : spm_row(store, i)->length;
        const uint64_t *idx = Complex ? spm_row_z(store, i)->indices : spm_row(store, i)->indices;
        for (uint64_t k = 0; k < n; ++k)
            if (idx[k] < out->nrows)
                ++counts[idx[k]];
    }
    // Each new row gets its final size before any entry moves, so the second pass has room for
    // every counted entry.
    for (uint64_t j = 0; j < out->nrows; ++j) {
        const int status = Complex ? spvec_reserve_z(spm_row_z(out, j), out->row_dim, counts[j])
                                   : spvec_reserve(spm_row(out, j), out->row_dim, counts[j]);
        if (status != SPM_OK) {
            spm_free(counts);
            return fail();
        }
    }
    spm_free(counts);
    // Old rows are visited in ascending order and each pushes its own number as the index, so the
    // new rows come out ordered without a sort. In the example above, new row 1 receives 0, then
    // 1.
    for (uint64_t i = 0; i < store->nrows; ++i) {
        if constexpr (Complex) {
            const spvec_z *v = spm_row_z(store, i);
            for (uint64_t k = 0; k < v->length; ++k)
                spm_rows_push_z(out, v->re[k], conjugate ? -v->im[k] : v->im[k], v->indices[k], i);
        } else {
            const spvec *v = spm_row(store, i);
            for (uint64_t k = 0; k < v->length; ++k)
                spm_rows_push(out, v->values[k], v->indices[k], i);
        }
    }
    return out;
}

// Negates the imaginary parts of the stored entries and, on request, of the separate diagonal.
void conjugate_values(sparse_matrix *h, bool diagonal) {
    const spm_rows *store = h->row_store;
    for (uint64_t i = 0; store != nullptr && i < store->nrows; ++i) {
        spvec_z *v = spm_row_z(store, i);
        for (uint64_t k = 0; k < v->length; ++k)
            v->im[k] = -v->im[k];
    }
    // The imaginary halves start at diag_len: with diag_len 3 they are doubles 3 to 5. A Hermitian
    // diagonal has no such half, so indexing it this way would run past its end.
    if (diagonal && h->diag != nullptr && !spm_hermitian(h))
        for (uint64_t i = 0; i < spm_diag_positions(h); ++i)
            h->diag[h->diag_len + i] = -h->diag[h->diag_len + i];
}

// Transposes a triangular matrix by changing its kind alone. The rows stay as stored, and spm_walk
// reads those of the lower kind mirrored: an entry kept at (0, 2) is reported at (2, 0) once the
// kind is lower.
void swap_triangle(sparse_matrix *h) {
    const uint32_t kind = spm_kind(h) == SPM_KIND_LOWER ? SPM_KIND_UPPER : SPM_KIND_LOWER;
    // Only the kind field is rewritten; the other flag bits must survive.
    h->flags = (h->flags & ~SPM_KIND_MASK) | (kind << SPM_KIND_SHIFT);
}

template <bool Complex>
int replace_by_transpose(sparse_matrix *h, bool conjugate) {
    if (h->row_store == nullptr)
        return SPM_MISSING;
    // The new store is complete before the old one is released, so running out of memory leaves
    // the handle as it was.
    spm_rows *t = rows_transpose<Complex>(h->row_store, conjugate);
    if (t == nullptr)
        return SPM_NO_MEMORY;
    if (Complex)
        spm_rows_free_z(h->row_store);
    else
        spm_rows_free(h->row_store);
    h->row_store = t;
    // The dimensions must change together with the store, or its rows would no longer match the
    // handle's.
    std::swap(h->rows, h->cols);
    return SPM_OK;
}

}  // namespace

int spm_copy_into(sparse_matrix *target, sparse_matrix *source) { return copy_into(target, source, false); }
int spm_copy_into_z(sparse_matrix *target, sparse_matrix *source) { return copy_into(target, source, true); }

// Works on a handle that is not yet finished; a valid one is refused. Any trans value but
// SPM_NO_TRANS means transpose. Only general matrices need new storage; the structured kinds are
// settled without allocating, and so cannot fail for memory.
int spm_transpose_inplace(int trans, sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(h))
        return SPM_NEEDS_REAL;
    if (h->state == SPM_STATE_VALID)
        return SPM_WRONG_STATE;
    if (trans == SPM_NO_TRANS || spm_symmetric(h))
        return SPM_OK;
    if (spm_triangular(h)) {
        swap_triangle(h);
        return SPM_OK;
    }
    return replace_by_transpose<false>(h, false);
}

int spm_transpose_inplace_z(int trans, sparse_matrix *h) {
    if (h == nullptr)
        return SPM_MISSING;
    if (!spm_is_complex(h))
        return SPM_NEEDS_COMPLEX;
    if (h->state == SPM_STATE_VALID)
        return SPM_WRONG_STATE;
    if (trans == SPM_NO_TRANS)
        return SPM_OK;
    const bool conj = trans == SPM_CONJ_TRANS;
    // A symmetric matrix is its own transpose, so the conjugate transpose comes down to
    // conjugating the values, diagonal included.
    if (spm_symmetric(h)) {
        if (conj)
            conjugate_values(h, true);
        return SPM_OK;
    }
    if (spm_triangular(h)) {
        // The change of kind does the transposition; conjugating is a separate step that does not
        // depend on the triangle, so the order of the two does not matter.
        swap_triangle(h);
        if (conj)
            conjugate_values(h, true);
        return SPM_OK;
    }
    // The diagonal is left out of the conjugation because a Hermitian handle keeps only real parts
    // there.
    if (spm_hermitian(h)) {
        // Its transpose is its conjugate; its conjugate transpose is itself.
        if (!conj)
            conjugate_values(h, false);
        return SPM_OK;
    }
    return replace_by_transpose<true>(h, conj);
}

// The copy goes in untransposed, so the target must first have room for the source's own shape: a
// 2 by 3 source needs a 2 by 3 target, which ends as 3 by 2. If the second step fails, the target
// keeps the plain copy.
int spm_transpose_copy(int trans, sparse_matrix *source, sparse_matrix *target) {
    const int status = spm_copy_into(target, source);
    return status != SPM_OK ? status : spm_transpose_inplace(trans, target);
}

// As the real form, but SPM_CONJ_TRANS also conjugates. The target's kind, not the source's,
// decides how the second step transposes.
int spm_transpose_copy_z(int trans, sparse_matrix *source, sparse_matrix *target) {
    const int status = spm_copy_into_z(target, source);
    return status != SPM_OK ? status : spm_transpose_inplace_z(trans, target);
}

// C must already be large enough. With A 2 by 3 and B 2 by 2, column 0 of B lands in column 3, and
// C needs 5 columns. The row counts are checked against C, not against each other. If B fails, the
// entries of A stay in C.
int spm_hcat(const sparse_matrix *a, const sparse_matrix *b, sparse_matrix *c) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return SPM_MISSING;
    int status = spm_copy_scaled(SPM_NO_TRANS, 1.0, a, c, 0, 0);
    if (status == SPM_OK)
        status = spm_copy_scaled(SPM_NO_TRANS, 1.0, b, c, 0, a->cols);
    return status;
}

// The rows of A, then those of B, copied at full capacity into a new store
// that replaces C's contents. Only general matrices of one field and one
// column count join: a separate diagonal has no place in the result.
int spm_vcat(const sparse_matrix *a, const sparse_matrix *b, sparse_matrix *c) {
    if (c == nullptr)
        return SPM_NO_MEMORY;
    if (a == nullptr || b == nullptr || a->row_store == nullptr || b->row_store == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a) || spm_is_complex(b))
        return SPM_NEEDS_REAL;
    if (a->cols != b->cols)
        return SPM_NOT_CONFORMABLE;
    if (!spm_general(a) || !spm_general(b))
        return SPM_STRUCTURED;
    uint64_t rows;
    // A row total beyond 64 bits is reported as lack of memory, since no store could hold it.
    if (__builtin_add_overflow(a->rows, b->rows, &rows))
        return SPM_NO_MEMORY;
    spm_rows *store = spm_rows_new(rows, a->row_store->row_dim);
    if (store == nullptr)
        return SPM_NO_MEMORY;
    // Row i comes from A while i is below its row count, then from B: with 2 rows in A, new row 3
    // is row 1 of B.
    for (uint64_t i = 0; i < rows; ++i) {
        const spm_rows *from = i < a->rows ? a->row_store : b->row_store;
        const uint64_t at = i < a->rows ? i : i - a->rows;
        // A store can have fewer rows than its handle names; those rows stay empty in the result.
        if (at >= from->nrows)
            continue;
        const spvec *src = spm_row(from, at);
        spvec *dst = spm_row(store, i);
        if (spvec_reserve(dst, src->dim, src->capacity) != SPM_OK) {
            spm_rows_free(store);
            return SPM_NO_MEMORY;
        }
        dst->dim = src->dim;
        dst->length = src->length;
        // An empty row may have no arrays, and memcpy must not be given null pointers even for
        // zero bytes.
        if (src->length > 0) {
            std::memcpy(dst->values, src->values, src->length * sizeof(double));
            std::memcpy(dst->indices, src->indices, src->length * sizeof(uint64_t));
        }
    }
    // The rows were filled directly, not pushed one entry at a time, so the store's total has to
    // be set here.
    store->total = a->row_store->total + b->row_store->total;
    // C is first touched here, after the last step that can fail. Its old store is released
    // according to its own field, so this must come before the flags of A replace those of C. Both
    // sources have been read by now, so C may also be A or B.
    if (spm_is_complex(c))
        spm_rows_free_z(c->row_store);
    else
        spm_rows_free(c->row_store);
    spm_free(c->diag);
    spm_free(c->aux_row_array);
    spm_free(c->aux_col_array);
    c->aux_row_array = c->aux_col_array = nullptr;
    c->diag = nullptr;
    // With a count of zero, spm_walk does not look for diagonal values.
    c->diag_nonzeros = 0;
    c->row_store = store;
    c->state = a->state;
    c->flags = a->flags;
    c->rows = rows;
    c->cols = a->cols;
    c->diag_len = spm_min(rows, a->cols);
    return SPM_OK;
}

namespace {

// Places op(A) at the corner and op(B) below or beside it. The offset follows the shape of op(A):
// a 2 by 3 matrix taken transposed is 3 by 2, so B starts at row 3 when vertical and at column 2
// when horizontal.
int cat_z(bool vertical, int trans_a, double ar, double ai, const sparse_matrix *a, int trans_b, double br,
          double bi, const sparse_matrix *b, sparse_matrix *c) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return SPM_MISSING;
    int status = spm_copy_scaled_z(trans_a, ar, ai, a, c, 0, 0);
    if (status != SPM_OK)
        return status;
    if (vertical)
        return spm_copy_scaled_z(trans_b, br, bi, b, c, trans_a == SPM_NO_TRANS ? a->rows : a->cols, 0);
    return spm_copy_scaled_z(trans_b, br, bi, b, c, 0, trans_a == SPM_NO_TRANS ? a->cols : a->rows);
}

}  // namespace

int spm_hcat_z(int trans_a, double alpha_a_re, double alpha_a_im, const sparse_matrix *a, int trans_b,
               double alpha_b_re, double alpha_b_im, const sparse_matrix *b, sparse_matrix *c) {
    return cat_z(false, trans_a, alpha_a_re, alpha_a_im, a, trans_b, alpha_b_re, alpha_b_im, b, c);
}

int spm_vcat_z(int trans_a, double alpha_a_re, double alpha_a_im, const sparse_matrix *a, int trans_b,
               double alpha_b_re, double alpha_b_im, const sparse_matrix *b, sparse_matrix *c) {
    return cat_z(true, trans_a, alpha_a_re, alpha_a_im, a, trans_b, alpha_b_re, alpha_b_im, b, c);
}

namespace {

// One selection list: the caller's indices less the base, sorted and made
// distinct, with each one's position in the caller's order. A missing list
// selects everything in order.
struct selection {
    uint64_t *list = nullptr;  // distinct zero-based indices, ascending
    // perm[k] is the place in the caller's list of the index now in list[k]. The caller's {7, 2,
    // 5} gives list {2, 5, 7} and perm {1, 2, 0}.
    uint64_t *perm = nullptr;
    uint64_t given = 0;        // length of the caller's list
    uint64_t distinct = 0;
    bool all = true;
    uint64_t extent = 0;       // rows or columns of the source

    // Only perm is owned; list points into the caller's buffer. A selection must not be copied,
    // since both copies would release the same perm, so it is passed by reference.
    ~selection() { spm_free(perm); }
    uint64_t count() const { return all ? extent : distinct; }
    // Where index x of the source lands, or false when it is not selected.
    bool find(uint64_t x, uint64_t *at) const {
        if (all) {
            *at = x;
            return x < extent;
        }
        // Binary search for the first element not below x, with hi exclusive. In {2, 5, 7},
        // looking for 5 narrows to lo = 1, and perm[1] = 2 is the place returned.
        uint64_t lo = 0, hi = distinct;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (list[mid] < x)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == distinct || list[lo] != x)
            return false;
        *at = perm[lo];
        return true;
    }
};

// Checks the list against the extent (2), then sorts it in place (25 when
// the positions cannot be had).
int make_selection(selection &s, uint64_t *list, uint64_t n, uint64_t extent, uint64_t b) {
    // The extent is set even for a missing list, because selecting everything takes its count and
    // its bounds from it.
    s.extent = extent;
    if (list == nullptr)
        return SPM_OK;
    // The unsigned subtraction covers both ends in one test. With base 1 and extent 3, index 3
    // becomes 2 and passes, 4 becomes 3 and fails, and 0 wraps to the largest value and fails.
    for (uint64_t k = 0; k < n; ++k)
        if (list[k] - b >= extent)
            return SPM_OUT_OF_RANGE;
    size_t bytes;
    if (!spm_bytes(n, sizeof(uint64_t), &bytes) || (s.perm = static_cast<uint64_t *>(spm_malloc(bytes))) == nullptr)
        return SPM_NO_MEMORY;
    uint64_t count = n;
    // count goes in as the list's length and comes back as the number of distinct indices; only
    // that many leading elements are meaningful afterwards.
    index_sort_merge(&count, list, s.perm);
    // The base is taken off in the caller's array itself, so after success the list is sorted,
    // distinct and zero-based.
    for (uint64_t k = 0; k < count; ++k)
        list[k] -= b;
    s.list = list;
    s.given = n;
    s.distinct = count;
    s.all = false;
    return SPM_OK;
}

// Truncated copies of double lists, so that the caller's arrays stay as
// they are.
struct index_copy {
    // Stays null for a missing list, which make_selection then takes as selecting everything.
    uint64_t *data = nullptr;
    ~index_copy() { spm_free(data); }
    int make(const double *list, uint64_t n) {
        if (list == nullptr)
            return SPM_OK;
        size_t bytes;
        if (!spm_bytes(n, sizeof(uint64_t), &bytes) ||
            (data = static_cast<uint64_t *>(spm_malloc(bytes))) == nullptr)
            return SPM_NO_MEMORY;
        // 2.9 becomes 2. A negative number or NaN becomes the largest 64-bit value, which the
        // range check in make_selection then rejects.
        for (uint64_t k = 0; k < n; ++k)
            data[k] = spm_index_of(list[k]);
        return SPM_OK;
    }
};

// Any base other than SPM_ZERO_BASE counts as one-based.
uint64_t base_offset(int base) { return base == SPM_ZERO_BASE ? 0 : 1; }

// An open matrix is sorted whatever its flag says, any other only when flagged as unsorted. The
// merge in walk_selected depends on ascending rows, which is why the selecting functions take a
// non-const source.
void sort_source(sparse_matrix *a) {
    if ((a->flags & SPM_FLAG_UNSORTED) == 0 && a->state != SPM_STATE_OPEN)
        return;
    if (spm_is_complex(a))
        spm_rows_sort_all_z(a->row_store);
    else
        spm_rows_sort_all(a->row_store);
}

// Every selected entry of A, handed over at its place in the selection.
// General matrices walk only the selected rows, each merged against the
// sorted column list; structured ones walk every entry they describe.
template <class Put>
void walk_selected(const sparse_matrix *a, const selection &rs, const selection &cs, Put put) {
    const bool complex = spm_is_complex(a);
    // One stored entry of a structured matrix can stand for two positions, so picking stored rows
    // is not enough; both coordinates of each reported entry are looked up instead.
    if (!spm_general(a)) {
        spm_walk(a, [&](uint64_t i, uint64_t j, double re, double im, int) {
            uint64_t pi, pj;
            if (rs.find(i, &pi) && cs.find(j, &pj))
                put(pi, pj, re, im);
            return true;
        });
        return;
    }
    const spm_rows *store = a->row_store;
    const uint64_t nrows = rs.count();
    // Rows are read in ascending source order but placed by the caller's order: for the list {2,
    // 0}, source row 0 is read first and goes to result row 1.
    for (uint64_t r = 0; r < nrows; ++r) {
        const uint64_t i = rs.all ? r : rs.list[r];
        const uint64_t pi = rs.all ? r : rs.perm[r];
        if (i >= store->nrows)
            continue;
        const uint64_t n = complex ? spm_row_z(store, i)->length : spm_row(store, i)->length;
        const uint64_t *idx = complex ? spm_row_z(store, i)->indices : spm_row(store, i)->indices;
        // The column cursor restarts for each row and only moves forward within it, so a row costs
        // at most its length plus the list's length.
        uint64_t c = 0;
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t j = idx[k];
            uint64_t pj;
            if (cs.all) {
                if (j >= cs.extent)
                    continue;
                pj = j;
            } else {
                // For columns {1, 4} and row indices {0, 1, 1, 3, 5}, both entries in column 1
                // match, because the cursor does not advance on a match; 3 moves it to 4 without a
                // match, and 5 runs it off the end.
                while (c < cs.distinct && cs.list[c] < j)
                    ++c;
                // The row's later indices are at least as large, so none of them can match any
                // more.
                if (c == cs.distinct)
                    break;
                if (cs.list[c] != j)
                    continue;
                pj = cs.perm[c];
            }
            if (complex)
                put(pi, pj, spm_row_z(store, i)->re[k], spm_row_z(store, i)->im[k]);
            else
                put(pi, pj, spm_row(store, i)->values[k], 0.0);
        }
    }
}

int submatrix(sparse_matrix *a, int base, uint64_t *rows, uint64_t nr, uint64_t *cols, uint64_t nc,
              sparse_matrix *c, bool complex) {
    if (a == nullptr || c == nullptr)
        return SPM_MISSING;
    if (complex) {
        if (!spm_is_complex(a) || !spm_is_complex(c))
            return SPM_NEEDS_COMPLEX;
    } else if (spm_is_complex(a) || spm_is_complex(c)) {
        return SPM_NEEDS_REAL;
    }
    if (a->state != SPM_STATE_VALID && a->state != SPM_STATE_OPEN)
        return SPM_WRONG_STATE;
    // An arbitrary choice of rows and columns need not keep a structure, so only a general matrix
    // can receive it.
    if (!spm_general(c))
        return complex ? SPM_STRUCTURED : SPM_NOT_GENERAL;
    if (a->row_store == nullptr)
        return SPM_MISSING;
    const uint64_t b = base_offset(base);
    // Both lists are checked before either is prepared, because make_selection rewrites its list:
    // a bad column must not leave the caller's row list already sorted.
    for (uint64_t k = 0; rows != nullptr && k < nr; ++k)
        if (rows[k] - b >= a->rows)
            return SPM_OUT_OF_RANGE;
    for (uint64_t k = 0; cols != nullptr && k < nc; ++k)
        if (cols[k] - b >= a->cols)
            return SPM_OUT_OF_RANGE;
    selection rs, cs;
    int status = make_selection(rs, rows, nr, a->rows, b);
    if (status == SPM_OK)
        status = make_selection(cs, cols, nc, a->cols, b);
    if (status != SPM_OK)
        return status;
    // The result must have exactly the selected shape. Repeated indices count once here, so the
    // row list {3, 3, 5} calls for 2 rows.
    if (c->rows != rs.count() || c->cols != cs.count())
        return SPM_NOT_CONFORMABLE;
    // Sorting waits until the shapes agree, so a call refused before this point does not reorder
    // the source.
    sort_source(a);
    walk_selected(a, rs, cs, [&](uint64_t i, uint64_t j, double re, double im) {
        if (complex)
            spm_insert_body_z(c, re, im, i, j);
        else
            spm_insert_body(c, re, i, j);
    });
    if (c->state == SPM_STATE_NEW)
        spm_open_nocheck(c);
    return c->state == SPM_STATE_OPEN ? SPM_OK : SPM_WRONG_STATE;
}

int submatrix_doubles(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols,
                      uint64_t nc, sparse_matrix *c, bool complex) {
    if (a == nullptr || c == nullptr)
        return SPM_MISSING;
    // The sorting done by the selection falls on these copies, and their destructors release them
    // on every return path.
    index_copy r, k;
    if (r.make(rows, nr) != SPM_OK || k.make(cols, nc) != SPM_OK)
        return SPM_NO_MEMORY;
    return submatrix(a, base, r.data, nr, k.data, nc, c, complex);
}

// Fills a row-major array of the selected shape, for a complex matrix all real parts first and
// then all imaginary ones.
int to_dense(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
             double *out, bool complex) {
    if (a == nullptr)
        return SPM_MISSING;
    if (out == nullptr)
        return complex ? SPM_NO_ARRAY : SPM_MISSING;
    if (spm_is_complex(a) != complex)
        return complex ? SPM_NEEDS_COMPLEX : SPM_NEEDS_REAL;
    if (a->state != SPM_STATE_VALID && a->state != SPM_STATE_OPEN)
        return SPM_WRONG_STATE;
    if (a->row_store == nullptr)
        return SPM_MISSING;
    index_copy r, k;
    if (r.make(rows, nr) != SPM_OK || k.make(cols, nc) != SPM_OK)
        return SPM_NO_MEMORY;
    const uint64_t b = base_offset(base);
    selection rs, cs;
    int status = make_selection(rs, r.data, nr, a->rows, b);
    if (status == SPM_OK)
        status = make_selection(cs, k.data, nc, a->cols, b);
    if (status != SPM_OK)
        return status;
    // The output is laid out by the lists' lengths: a repeated index would
    // leave positions that no distinct row or column fills.
    if ((!rs.all && rs.distinct != nr) || (!cs.all && cs.distinct != nc))
        return SPM_NOT_CONFORMABLE;
    sort_source(a);
    const uint64_t R = rs.count(), C = cs.count();
    const uint64_t cells = R * C;
    // Cells without an entry must read as zero, and the others are added to, so the array has to
    // start cleared.
    std::memset(out, 0, cells * sizeof(double) * (complex ? 2 : 1));
    walk_selected(a, rs, cs, [&](uint64_t i, uint64_t j, double re, double im) {
        if (re == 0.0 && im == 0.0)
            return;
        // Adding rather than assigning sums entries that share a position. In a 2 by 3 result,
        // entry (1, 2) goes to 1 * 3 + 2 = 5, and its imaginary part to 6 + 5 = 11.
        out[i * C + j] += re;
        if (complex)
            out[cells + i * C + j] += im;
    });
    return SPM_OK;
}

// The export: exactly `cap` entries (the nonzero count callers size their
// arrays by), in the walk's order, indices plus the base offset.
template <class Index>
int export_entries(const sparse_matrix *a, int base, uint64_t cap, double *values, Index *rows, Index *cols,
                   bool complex) {
    if (a == nullptr)
        return SPM_MISSING;
    if (values == nullptr || rows == nullptr || cols == nullptr)
        return SPM_NO_ARRAY;
    if (spm_is_complex(a) != complex)
        return complex ? SPM_NEEDS_COMPLEX : SPM_NEEDS_REAL;
    const uint64_t b = base_offset(base);
    uint64_t n = 0;
    spm_walk(a, [&](uint64_t i, uint64_t j, double re, double im, int) {
        // Returning false ends the walk, so a matrix with more entries than cap cannot write
        // beyond the arrays.
        if (n >= cap)
            return false;
        values[n] = re;
        // The imaginary parts start at cap, not at the number written: with cap 4, the third entry
        // has its real part at 2 and its imaginary part at 6.
        if (complex)
            values[cap + n] = im;
        // The index type is either a 64-bit integer or a double; a double holds indices exactly up
        // to 2^53.
        rows[n] = static_cast<Index>(i + b);
        cols[n] = static_cast<Index>(j + b);
        ++n;
        return true;
    });
    // A handle whose counts claim more than it holds leaves no array
    // positions undefined.
    for (; n < cap; ++n) {
        values[n] = 0.0;
        if (complex)
            values[cap + n] = 0.0;
        rows[n] = cols[n] = 0;
    }
    return SPM_OK;
}

}  // namespace

// The lists go straight to the selection, so they come back sorted, without repeats and
// zero-based. A caller that still needs them must keep its own copy or use the form taking
// doubles.
int spm_submatrix_u64(sparse_matrix *a, int base, uint64_t *rows, uint64_t nr, uint64_t *cols, uint64_t nc,
                      sparse_matrix *c) {
    return submatrix(a, base, rows, nr, cols, nc, c, false);
}
int spm_submatrix_u64_z(sparse_matrix *a, int base, uint64_t *rows, uint64_t nr, uint64_t *cols, uint64_t nc,
                        sparse_matrix *c) {
    return submatrix(a, base, rows, nr, cols, nc, c, true);
}
// The double lists are left unchanged, since the work is done on truncated copies.
int spm_submatrix(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                  sparse_matrix *c) {
    return submatrix_doubles(a, base, rows, nr, cols, nc, c, false);
}
int spm_submatrix_z(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                    sparse_matrix *c) {
    return submatrix_doubles(a, base, rows, nr, cols, nc, c, true);
}

int spm_to_dense(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                 double *out) {
    return to_dense(a, base, rows, nr, cols, nc, out, false);
}
int spm_to_dense_z(sparse_matrix *a, int base, const double *rows, uint64_t nr, const double *cols, uint64_t nc,
                   double *out) {
    return to_dense(a, base, rows, nr, cols, nc, out, true);
}

// The arrays must hold as many elements as the handle's nonzero count, which serves here as the
// limit and as the length to fill.
int spm_get_entries_u64(const sparse_matrix *a, int base, double *values, uint64_t *rows, uint64_t *cols) {
    return export_entries(a, base, spm_get_property(a, SPM_PROP_NONZEROS), values, rows, cols, false);
}
int spm_get_entries(const sparse_matrix *a, int base, double *values, double *rows, double *cols) {
    return export_entries(a, base, spm_get_property(a, SPM_PROP_NONZEROS), values, rows, cols, false);
}
// Here the caller gives the count: values needs room for 2 * n doubles, and a smaller n cuts the
// export short and also moves the start of the imaginary parts.
int spm_get_entries_z(const sparse_matrix *a, int base, uint64_t n, double *values, double *rows, double *cols) {
    return export_entries(a, base, n, values, rows, cols, true);
}

// Changes values in place and leaves the pattern alone: scaling by 0 keeps the entries stored as
// zeros, and no counts are updated.
int spm_scale(double x, sparse_matrix *a) {
    if (a == nullptr)
        return SPM_MISSING;
    if (x == 1.0)
        return SPM_OK;
    // The first value array of a row: the values of a real row, the real
    // parts of a complex one.
    const spm_rows *store = a->row_store;
    for (uint64_t i = 0; store != nullptr && i < store->nrows; ++i) {
        if (spm_is_complex(a)) {
            spvec_z *v = spm_row_z(store, i);
            for (uint64_t k = 0; k < v->length; ++k)
                v->re[k] *= x;
        } else {
            spvec *v = spm_row(store, i);
            for (uint64_t k = 0; k < v->length; ++k)
                v->values[k] *= x;
        }
    }
    // The symmetric and triangular kinds keep their diagonal outside the rows, so the loop above
    // has not reached it.
    const uint32_t kind = spm_kind(a);
    if (kind >= SPM_KIND_SYMMETRIC_1 && kind <= SPM_KIND_UPPER && a->diag != nullptr)
        for (uint64_t i = 0; i < spm_diag_positions(a); ++i)
            a->diag[i] *= x;
    return SPM_OK;
}
