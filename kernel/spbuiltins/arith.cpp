// The sparse arithmetic built-ins: a transposed sparse matrix times a dense
// one (spTrTDense), the scaling of selected entries (spTScalar) and the
// writing of a three-dimensional array's pages as blocks (spDiagRvMat).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/spbuiltins/spb_internal.h"
#include "kernel/spbuiltins/spbuiltins.h"

using namespace spb;

namespace {

// A handle owned for the length of one built-in.
struct scratch_handle {
    // Stays null when the operand was complex already and needed no converted copy.
    sparse_matrix *h = nullptr;
    ~scratch_handle() { spm_destroy(h); }
};

// The entry of the first operand made its own, a temporary: 0 or 30.
int make_own(matdesc &x) {
    // A temporary belongs to its stack entry alone and can be changed in place. Any other value is
    // copied first, so that the program's variable keeps its contents.
    if (md_state(x.flags) == STATE_TEMP)
        return 0;
    return sparse_value_copy(&x) == 0 ? 0 : ERR_NO_MEMORY;
}

// Replaces a value's real handle by its complex copy.
int widen_value(matdesc &x) {
    sparse_matrix *z = nullptr;
    // The copy is made before the old handle is destroyed, so a failed conversion leaves x as it
    // was.
    if (int e = sparse_to_complex(sparse_handle(&x), &z))
        return e;
    spm_destroy(sparse_handle(&x));
    x.data = reinterpret_cast<double *>(z);
    // The flag has to change together with the handle: intr_spdiagrvmat tests the flag to decide
    // on widening and then asks the handle itself.
    x.flags |= MD_COMPLEX;
    return 0;
}

}  // namespace

// Computes s' * d for sparse s and dense d and leaves the dense result in the entry of s. A 3 x 2
// s with a 3 x 4 d gives a 2 x 4 result. One routine serves a single column and another several,
// in a real and a complex form each; a real operand beside a complex one is widened first.
int32_t intr_sptrtdense(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 1;  // s, d
    int e = sparse_operand(s[0], TYPE_FIRST);
    if (e == 0)
        e = as_matrix(s[1]);
    if (e == 0 && s[0].rows != s[1].rows)
        e = ERR_ARGS_NOT_CONFORMABLE;
    if (e == 0)
        e = sparse_contents(s[0]);
    if (e != 0)
        return fail(ctx, top, e);
    sparse_matrix *h = sparse_handle(&s[0]);
    const matdesc &d = s[1];
    // The products run on the handle's own row count, so that is compared too, not just the count
    // in the stack entry.
    if (h->rows != uint64_t(d.rows))
        return fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    const bool complex = spm_is_complex(h) || is_complex(d);
    const uint64_t rrows = h->cols, rcols = uint64_t(d.cols);
    // The result's row count is stored as a signed 64-bit number.
    if (rrows > uint64_t(INT64_MAX))
        return fail(ctx, top, ERR_NO_MEMORY);
    block_owner out{dense_block(rrows, rcols, complex)};
    if (out.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // Complex blocks hold all real parts first and then all imaginary parts, so cells and dcells
    // are also the offsets of the imaginary halves of the result and of d.
    const uint64_t cells = rrows * rcols, dcells = uint64_t(d.rows) * rcols;
    // Clears both halves of a complex result: 2 x 4 cells make 8 doubles when real and 16 when
    // complex.
    std::memset(out.data, 0, (complex ? 2 : 1) * cells * sizeof(double));
    int status;
    if (!complex) {
        if (rcols == 1) {
            status = spm_mv_acc(SPM_TRANS, h, d.data, out.data);
        } else {
            const spm_dense b{d.rows, d.cols, uint32_t(SPM_PROP_REAL), d.data};
            spm_dense c{int64_t(rrows), d.cols, uint32_t(SPM_PROP_REAL), out.data};
            status = spm_mm_dense(SPM_TRANS, h, &b, &c);
        }
    } else {
        // Both operands complex for the product; s' is the plain transpose.
        scratch_handle zs;
        if (!spm_is_complex(h)) {
            if ((e = sparse_to_complex(h, &zs.h)) != 0)
                return fail(ctx, top, e);
            h = zs.h;
        }
        // A real d is copied into a block twice its size whose second half is zero. dz points
        // either at that copy or at d's own block, so the calls below find the imaginary part at
        // dz + dcells in both cases.
        block_owner zd;
        const double *dz = d.data;
        if (!is_complex(d)) {
            zd.data = dense_block(uint64_t(d.rows), rcols, true);
            if (zd.data == nullptr)
                return fail(ctx, top, ERR_NO_MEMORY);
            std::memcpy(zd.data, d.data, dcells * sizeof(double));
            std::memset(zd.data + dcells, 0, dcells * sizeof(double));
            dz = zd.data;
        }
        if (rcols == 1) {
            status = spm_mv_z(SPM_TRANS, 1.0, 0.0, h, dz, dz + dcells, out.data, out.data + cells);
        } else {
            const spm_dense b{d.rows, d.cols, uint32_t(SPM_PROP_COMPLEX), const_cast<double *>(dz)};
            spm_dense c{int64_t(rrows), d.cols, uint32_t(SPM_PROP_COMPLEX), out.data};
            status = spm_mm_dense_z(SPM_TRANS, 1.0, 0.0, h, &b, &c);
        }
    }
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    // Operands are given up only after the last possible failure, since fail is still handed the
    // full stack and the product reads d.data until here.
    consume(s[1]);
    place(s[0], dense_value(out.take(), int64_t(rrows), int64_t(rcols), complex));
    return top - 1;
}

// Multiplies by scal the entries of s whose row is in rinds and whose column is in cinds. A real
// matrix with everything selected is scaled in place. Otherwise the entries are exported, the
// selected ones multiplied, and a new matrix is built from them, which replaces s.
int32_t intr_sptscalar(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 4))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 3;  // s, scal, rinds, cinds
    int e = sparse_operand(s[0], TYPE_FIRST);
    if (e != 0)
        return fail(ctx, top, e);
    double scal = 0.0;
    const matdesc &sc = s[1];
    // The factor is either an immediate scalar or the first element of a matrix. A complex matrix
    // has to be 1 x 1, while a real one may have another shape.
    if (!is_reference(sc) && md_type(sc.flags) == TYPE_SCALAR) {
        scal = sc.scalar;
    } else if (!is_reference(sc) && md_type(sc.flags) == TYPE_MATRIX && sc.data != nullptr && sc.words > 0) {
        if (is_complex(sc) && (sc.rows != 1 || sc.cols != 1))
            return fail(ctx, top, ERR_NOT_SCALAR);
        scal = sc.data[0];
    } else {
        return fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    e = as_matrix(s[2]);
    if (e == 0)
        e = as_matrix(s[3]);
    if (e == 0)
        e = sparse_contents(s[0]);
    if (e != 0)
        return fail(ctx, top, e);
    const matdesc &rinds = s[2], &cinds = s[3];
    const uint64_t nr = uint64_t(rinds.rows) * uint64_t(rinds.cols);
    const uint64_t nc = uint64_t(cinds.rows) * uint64_t(cinds.cols);
    // Row and column numbers start at 1, which leaves a lone 0 free to mean all of them.
    const bool all_rows = nr == 1 && rinds.data[0] == 0.0;
    const bool all_cols = nc == 1 && cinds.data[0] == 0.0;
    sparse_matrix *h = sparse_handle(&s[0]);
    const bool complex = spm_is_complex(h);
    if (!complex && all_rows && all_cols) {
        if ((e = make_own(s[0])) != 0)
            return fail(ctx, top, e);
        // The handle is fetched again because make_own may have put a copy in s[0], and h would
        // then be the variable's own matrix.
        spm_scale(scal, sparse_handle(&s[0]));
        for (int k = 1; k <= 3; ++k)
            consume(s[k]);
        return top - 3;
    }
    // Rebuilt from one export. The rows are looked up in a sorted copy of
    // rinds, whatever order the export gives them in.
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    const uint64_t value_doubles = complex ? 2 * n : n;
    // Keeps the count of up to 4 * n doubles requested below from overflowing.
    if (n > uint64_t(INT64_MAX) / 8)
        return fail(ctx, top, ERR_NO_MEMORY);
    block_owner buffer{dense_block(value_doubles + 2 * n, 1, false)};
    block_owner sorted{dense_block(all_rows ? 1 : nr, 1, false)};
    if (buffer.data == nullptr || sorted.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // One buffer holds three arrays in a row. With 5 complex entries, values takes doubles 0 to 9,
    // rows 10 to 14 and cols 15 to 19.
    double *values = buffer.data, *rows = values + value_doubles, *cols = rows + n;
    int status = complex ? spm_get_entries_z(h, SPM_ONE_BASE, n, values, rows, cols)
                         : spm_get_entries(h, SPM_ONE_BASE, values, rows, cols);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    if (!all_rows) {
        std::memcpy(sorted.data, rinds.data, nr * sizeof(double));
        // NaN row numbers select nothing and would break the order.
        double *end = std::remove_if(sorted.data, sorted.data + nr, [](double v) { return std::isnan(v); });
        std::sort(sorted.data, end);
        const uint64_t kept = uint64_t(end - sorted.data);
        for (uint64_t k = 0; k < n; ++k) {
            // The match is exact, so a listed 2.5 selects no row. It is also a yes or no answer: a
            // row listed twice is still scaled once.
            const bool row_hit = std::binary_search(sorted.data, sorted.data + kept, rows[k]);
            // The column list is searched in its given order, for each entry anew, so the cost
            // grows with nc. A NaN in it equals nothing and needs no removal.
            const bool col_hit = all_cols || std::find(cinds.data, cinds.data + nc, cols[k]) != cinds.data + nc;
            if (row_hit && col_hit) {
                values[k] *= scal;
                // The imaginary part of entry k lies n places after its real part; the real factor
                // applies to both.
                if (complex)
                    values[n + k] *= scal;
            }
        }
    } else {
        // With all rows selected only the column is tested. A complex matrix with everything
        // selected also comes this way, as the shortcut above takes real ones only.
        for (uint64_t k = 0; k < n; ++k) {
            if (all_cols || std::find(cinds.data, cinds.data + nc, cols[k]) != cinds.data + nc) {
                values[k] *= scal;
                if (complex)
                    values[n + k] *= scal;
            }
        }
    }
    // The result is built in a handle of its own with the shape of h, so a failure from here on
    // leaves the operand unchanged.
    building b{create(h->rows, h->cols, complex)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // The index base has to be the one used for the export, or the entries would move by one row
    // and column.
    status = complex ? spm_insert_entries_z(b.h, n, values, rows, cols, SPM_ONE_BASE)
                     : spm_insert_entries(b.h, n, values, rows, cols, SPM_ONE_BASE);
    if (status == SPM_OK)
        status = finish(b.h);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    for (int k = 1; k <= 3; ++k)
        consume(s[k]);
    place(s[0], sparse_value_of(b.take()));
    return top - 3;
}

namespace {

// A block table operand of spDiagRvMat (inds or size): a 1 x 1 zero
// stands for the default; otherwise P rows (117) of two numbers (167).
int read_table(const matdesc &t, int64_t pages, bool *deflt) {
    *deflt = t.rows == 1 && t.cols == 1 && t.data[0] == 0.0;
    if (*deflt)
        return 0;
    // With 3 pages the table is 3 x 2, and page i reads its elements 2 * i and 2 * i + 1.
    if (t.rows != pages)
        return ERR_INVALID_ARGUMENT;
    if (t.cols != 2)
        return ERR_NOT_COLUMN_VECTOR;
    return 0;
}

// A block extent: a whole number from 0 up to the page's extent.
bool extent_of(double d, int64_t page_extent, uint64_t *out) {
    // Written as a negation so that NaN is refused as well. The range is tested before truncation:
    // on a page of 3 rows 2.7 gives 2, but 3.2 is refused.
    if (!(d >= 0.0) || d > double(page_extent))
        return false;
    *out = uint64_t(std::trunc(d));
    return true;
}

}  // namespace

// Writes page i of the array a into x as a block, with its top left corner taken from inds or, by
// default, where the block before it ended. The operands are checked first, then x is made a
// temporary of its own and, if a is complex, widened; only then are cells written. The changed x
// stays in the first operand's entry.
int32_t intr_spdiagrvmat(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 4))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 3;  // x, inds, size, a
    int e = sparse_operand(s[0], TYPE_FIRST);
    if (e == 0)
        e = as_matrix(s[1]);
    if (e == 0)
        e = as_matrix(s[2]);
    const matdesc &a = s[3];
    if (e == 0 && (is_reference(a) || md_type(a.flags) != TYPE_ARRAY || a.data == nullptr))
        e = ERR_TYPE_OR_MISSING_ARGS;
    // For an array, rows holds the number of dimensions. Its block starts with the three extents,
    // followed by the cells.
    if (e == 0 && a.rows != 3)
        e = ERR_WRONG_SIZE;
    if (e == 0)
        e = sparse_contents(s[0]);
    if (e != 0)
        return fail(ctx, top, e);
    // The array's shape, checked against its block.
    int64_t dims[3];
    for (int k = 0; k < 3; ++k) {
        // A block too short to hold the extents yields -1, which the next test refuses.
        const double v = a.words >= 3 ? a.data[k] : -1.0;
        // The negated range test also catches NaN, and the upper limit lies below 2^53, where
        // doubles still hold every whole number exactly.
        if (!(v >= 0.0 && v <= 9.0e15) || v != std::trunc(v))
            return fail(ctx, top, ERR_WRONG_SIZE);
        dims[k] = int64_t(v);
    }
    const int64_t pages = dims[0], prow = dims[1], pcol = dims[2];
    unsigned __int128 cells = static_cast<unsigned __int128>(pages) * uint64_t(prow) * uint64_t(pcol);
    const bool acomplex = is_complex(a);
    // A 2 x 3 x 4 array needs 3 + 24 words when real and 3 + 48 when complex. The subtraction
    // cannot wrap, because fewer than 3 words were refused above.
    if (cells * (acomplex ? 2 : 1) > a.words - 3)
        return fail(ctx, top, ERR_WRONG_SIZE);
    // The cells are written in place, so x must be a temporary by now. If a later step fails, a
    // half-written matrix is never a variable's value.
    if ((e = make_own(s[0])) != 0)
        return fail(ctx, top, e);
    bool default_place, whole_pages;
    if ((e = read_table(s[1], pages, &default_place)) != 0 || (e = read_table(s[2], pages, &whole_pages)) != 0)
        return fail(ctx, top, e);
    const matdesc &inds = s[1], &size = s[2];
    // Every block's extent first: one larger than its page would read past it.
    for (int64_t i = 0; i < pages && !whole_pages; ++i) {
        uint64_t r, c;
        if (!extent_of(size.data[2 * i], prow, &r) || !extent_of(size.data[2 * i + 1], pcol, &c))
            return fail(ctx, top, ERR_INVALID_ARGUMENT);
    }
    // A real handle has no room for imaginary parts, so it is widened before the first write. In
    // the opposite case, a complex x and a real a, im is null and zeros are written.
    if (acomplex && !(s[0].flags & MD_COMPLEX) && (e = widen_value(s[0])) != 0)
        return fail(ctx, top, e);
    sparse_matrix *h = sparse_handle(&s[0]);
    const bool xcomplex = spm_is_complex(h);
    const uint64_t page_cells = uint64_t(prow) * uint64_t(pcol);
    // The cells start after the three extents, and the imaginary parts follow all the real ones.
    const double *re = a.data + 3, *im = acomplex ? re + uint64_t(cells) : nullptr;
    // By default blocks run down the diagonal: three blocks of 2 x 3 start at (0, 0), (2, 3) and
    // (4, 6).
    uint64_t next_row = 0, next_col = 0;
    for (int64_t i = 0; i < pages; ++i) {
        uint64_t r = uint64_t(prow), c = uint64_t(pcol);
        if (!whole_pages) {
            // The results need no test, as the loop above has already accepted the same values.
            extent_of(size.data[2 * i], prow, &r);
            extent_of(size.data[2 * i + 1], pcol, &c);
        }
        uint64_t r0 = next_row, c0 = next_col;
        if (!default_place) {
            r0 = zero_based(inds.data[2 * i]);
            c0 = zero_based(inds.data[2 * i + 1]);
        }
        for (uint64_t k = 0; k < r; ++k) {
            for (uint64_t l = 0; l < c; ++l) {
                // Cells are stored page by page and row by row. The stride is the full page width
                // even for a smaller block: on 3 x 4 pages, page 1, row 1, column 2 is cell 12 + 4
                // + 2 = 18.
                const uint64_t at = uint64_t(i) * page_cells + k * uint64_t(pcol) + l;
                int status;
                // A start beyond the matrix is refused before k or l is added, so that a huge
                // start cannot wrap round to a small index.
                if (r0 > h->rows || c0 > h->cols)
                    status = SPM_OUT_OF_RANGE;
                else if (xcomplex)
                    status = spm_set_entry_z(h, SPM_ZERO_BASE, re[at], im ? im[at] : 0.0, r0 + k, c0 + l);
                else
                    status = spm_set_entry(h, SPM_ZERO_BASE, re[at], r0 + k, c0 + l);
                if (status != SPM_OK)
                    return fail(ctx, top, sparse_error_to_engine(status));
            }
        }
        next_row = r0 + r;
        next_col = c0 + c;
    }
    for (int k = 1; k <= 3; ++k)
        consume(s[k]);
    return top - 3;
}
