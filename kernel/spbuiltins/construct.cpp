// The sparse construction and conversion built-ins, the `sparse` statement
// and the trap result. A built-in of k operands finds them in the k topmost
// entries, first operand lowest, and leaves its first result in the first
// operand's entry; every temporary operand is released exactly once,
// whether the built-in succeeds or fails.
#include <cmath>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"
#include "kernel/spbuiltins/spbuiltins.h"
#include "kernel/spbuiltins/spb_internal.h"
#include "kernel/values/values.h"

using namespace spb;


// Pushes an empty sparse matrix as a new entry above top. The cursor moves past the inline record
// only once that value exists, so a failing statement leaves it in place. A record with 3 words
// takes 40 + 24 = 64 bytes from the aligned position.
int32_t stmt_sparse(run_ctx &ctx, int32_t top) {
    if (top + 1 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    // The inline constant record is skipped whole: a 40-byte head at the
    // next multiple of 8, then its words. Nothing of it is used.
    const uint8_t *p = code_align8(ctx.cursor);
    uint64_t words;
    if (!code_has(ctx, p, 40))
        return fail(ctx, top, ERR_CORRUPT);
    // The word count sits in the last 8 bytes of the 40-byte head.
    std::memcpy(&words, p + 32, 8);
    // The count is compared with the code length first, so words * 8 cannot overflow in the call
    // that follows.
    if (words > static_cast<uint64_t>(ctx.code_length) / 8 || !code_has(ctx, p + 40, words * 8))
        return fail(ctx, top, ERR_CORRUPT);
    matdesc empty;
    if (sparse_value_make_empty(&empty) != 0)
        return fail(ctx, top, ERR_NO_MEMORY);
    ctx.cursor = p + 40 + words * 8;
    ctx.stack[top + 1] = empty;
    return top + 1;
}

// Builds an r x c sparse matrix from three columns of equal length: element i of vals goes to row
// rinds[i] and column cinds[i], both counted from 1. The columns go to the library in a single
// call, and the matrix is complex if vals is.
int32_t intr_spcreate(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 5))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 4;  // r, c, vals, rinds, cinds
    if (s[0].flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    size_operand r, c;
    int e = read_size(s[0], &r);
    if (e == 0)
        e = read_size(s[1], &c);
    // Stops at the first operand that cannot be read as a matrix, so its error is the one
    // reported.
    for (int k = 2; e == 0 && k <= 4; ++k)
        e = as_matrix(s[k]);
    if (e != 0)
        return fail(ctx, top, e);
    matdesc &vals = s[2], &rinds = s[3], &cinds = s[4];
    const int64_t n = rinds.rows;
    // The insert call gets one count, n, for all three arrays, so the shorter of two unequal
    // columns would be read past its end.
    if (vals.rows != n || cinds.rows != n)
        return fail(ctx, top, ERR_ROWS_MISMATCH);
    if (vals.cols != 1 || rinds.cols != 1 || cinds.cols != 1)
        return fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    // The sizes are judged after the shapes of the columns; with both wrong, the shape error is
    // the one reported.
    if ((e = sizes_status(r, c)) != 0)
        return fail(ctx, top, e);
    const bool complex = is_complex(vals);
    building b{create(r.value, c.value, complex)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    int status = complex ? spm_insert_entries_z(b.h, uint64_t(n), vals.data, rinds.data, cinds.data, SPM_ONE_BASE)
                         : spm_insert_entries(b.h, uint64_t(n), vals.data, rinds.data, cinds.data, SPM_ONE_BASE);
    // Finishing comes after the last insert and before the handle is handed over by take().
    if (status == SPM_OK)
        status = spm_finish(b.h);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    // The insert call reads the operands' own blocks, so they are released only after it and after
    // the last failure.
    for (int k = 1; k <= 4; ++k)
        consume(s[k]);
    place(s[0], sparse_value_of(b.take()));
    return top - 4;
}

// Builds an r x c sparse matrix from a packed list with one entry to a row: value, row, column for
// a real matrix, or real part, imaginary part, row, column for a complex one. The width of p alone
// decides which. Unlike intr_spcreate, it inserts entry by entry and judges the sizes before the
// shape of the list.
int32_t intr_packedtosp(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 2;  // r, c, p
    if (s[0].flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    size_operand r, c;
    int e = read_size(s[0], &r);
    if (e == 0)
        e = read_size(s[1], &c);
    if (e == 0)
        e = as_matrix(s[2]);
    if (e == 0)
        e = sizes_status(r, c);
    if (e != 0)
        return fail(ctx, top, e);
    const matdesc &p = s[2];
    if (p.cols != 3 && p.cols != 4)
        return fail(ctx, top, ERR_WRONG_SIZE);
    const bool complex = p.cols == 4;
    building b{create(r.value, c.value, complex)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    for (int64_t i = 0; i < p.rows; ++i) {
        // p is stored row by row. The row 5, 2, 3 of a three-column list puts the value 5 at
        // zero-based position (1, 2).
        const double *row = p.data + i * p.cols;
        const int status = complex ? spm_insert_entry_z(b.h, row[0], row[1], zero_based(row[2]), zero_based(row[3]))
                                   : spm_insert_entry(b.h, row[0], zero_based(row[1]), zero_based(row[2]));
        if (status != SPM_OK)
            return fail(ctx, top, sparse_error_to_engine(status));
    }
    if (const int status = finish(b.h); status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    consume(s[1]);
    consume(s[2]);
    place(s[0], sparse_value_of(b.take()));
    return top - 2;
}

// Builds an r x c real matrix with a 1 inserted at each pair (rinds[i], cinds[i]). Both lists have
// to be columns of the same length, because one loop index runs through them together.
int32_t intr_spones(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 4))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 3;  // r, c, rinds, cinds
    if (s[0].flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    size_operand r, c;
    int e = read_size(s[0], &r);
    if (e == 0)
        e = read_size(s[1], &c);
    if (e == 0)
        e = as_matrix(s[2]);
    if (e == 0)
        e = as_matrix(s[3]);
    if (e != 0)
        return fail(ctx, top, e);
    const matdesc &rinds = s[2], &cinds = s[3];
    if (rinds.rows != cinds.rows)
        return fail(ctx, top, ERR_ROWS_MISMATCH);
    if (rinds.cols != 1 || cinds.cols != 1)
        return fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    if ((e = sizes_status(r, c)) != 0)
        return fail(ctx, top, e);
    building b{spm_create(r.value, c.value)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // The lists count from 1 and spm_insert_entry from 0, hence the conversion. Empty lists skip
    // the loop and give a matrix without entries.
    for (int64_t i = 0; i < rinds.rows; ++i)
        if (const int status = spm_insert_entry(b.h, 1.0, zero_based(rinds.data[i]), zero_based(cinds.data[i]));
            status != SPM_OK)
            return fail(ctx, top, sparse_error_to_engine(status));
    if (const int status = finish(b.h); status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    for (int k = 1; k <= 3; ++k)
        consume(s[k]);
    place(s[0], sparse_value_of(b.take()));
    return top - 3;
}

namespace {

// denseToSp and denseToSpRE: x's elements that pass the threshold, one
// insert each, every row sized once for what it will receive.
int32_t dense_to_sparse(run_ctx &ctx, int32_t top, bool relative) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 1;  // x, eps
    if (s[0].flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    if (const int e = as_matrix(s[0]); e != 0)
        return fail(ctx, top, e);
    double eps;
    const matdesc &t = s[1];
    // The threshold is either an immediate scalar or a 1 x 1 matrix, of which the first double is
    // used.
    if (!is_reference(t) && md_type(t.flags) == TYPE_SCALAR) {
        eps = t.scalar;
    } else if (!is_reference(t) && md_type(t.flags) == TYPE_MATRIX && t.data != nullptr) {
        if (t.rows != 1 || t.cols != 1)
            return fail(ctx, top, ERR_NOT_SCALAR);
        eps = t.data[0];
    } else {
        return fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    const matdesc &x = s[0];
    const bool complex = is_complex(x);
    // The elements are numbered row by row, and a complex block has its imaginary parts one full
    // set of cells after the real ones.
    const uint64_t rows = uint64_t(x.rows), cols = uint64_t(x.cols), cells = rows * cols;
    const double *re = x.data, *im = complex ? x.data + cells : nullptr;
    if (relative) {
        // The threshold is eps times the mean absolute value of the real
        // parts that are not zero; none, or a missing one, lets nothing in.
        double m = 0.0, sum = 0.0;
        for (uint64_t k = 0; k < cells; ++k)
            if (re[k] != 0.0) {
                m += 1.0;
                sum += std::fabs(re[k]);
            }
        // For the elements 0, 2 and -4 with eps 0.5 the mean is 6 / 2 = 3, so the threshold
        // becomes 1.5. The zero counts neither in the sum nor in the number.
        eps = eps * (sum / m);
    }
    auto passes = [&](uint64_t k) {
        // The comparison is strict: with eps 0 exactly the zeros are left out, and an element
        // equal to the threshold is dropped. NaN compares false and is dropped too. A complex
        // element stays if either part passes, and then both parts are stored.
        return eps < std::fabs(re[k]) || (complex && eps < std::fabs(im[k]));
    };
    building b{create(rows, cols, complex)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < rows; ++i) {
        uint64_t count = 0;
        // This count and the insert loop below must use the same test, or the row would be sized
        // for a different number of entries than it receives.
        for (uint64_t j = 0; j < cols; ++j)
            count += passes(i * cols + j);
        // A row that receives nothing is left without a reservation.
        if (count == 0)
            continue;
        if (complex)
            spvec_reserve_z(spm_row_z(b.h->row_store, i), cols, count);
        else
            spvec_reserve(spm_row(b.h->row_store, i), cols, count);
        for (uint64_t j = 0; j < cols; ++j) {
            const uint64_t k = i * cols + j;
            if (!passes(k))
                continue;
            // i and j already count from 0, so they go in unconverted, with the columns of a row
            // in ascending order.
            const int status = complex ? spm_insert_entry_z(b.h, re[k], im[k], i, j) : spm_insert_entry(b.h, re[k], i, j);
            if (status != SPM_OK)
                return fail(ctx, top, sparse_error_to_engine(status));
        }
    }
    if (const int status = finish(b.h); status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    consume(s[1]);
    place(s[0], sparse_value_of(b.take()));
    return top - 1;
}

}  // namespace

// Here eps is compared as given; the relative form below first multiplies it by the mean.
int32_t intr_densetosp(run_ctx &ctx, int32_t top) { return dense_to_sparse(ctx, top, false); }
int32_t intr_densetospre(run_ctx &ctx, int32_t top) { return dense_to_sparse(ctx, top, true); }

// Expands a sparse matrix into a dense one of the same shape. The result takes the operand's own
// entry, so top does not change.
int32_t intr_sptodense(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &x = ctx.stack[top];
    int e = sparse_operand(x, TYPE_FIRST);
    if (e == 0)
        e = sparse_contents(x);
    if (e != 0)
        return fail(ctx, top, e);
    sparse_matrix *h = sparse_handle(&x);
    const bool complex = spm_is_complex(h);
    // The handle counts rows and columns in unsigned 64-bit numbers, the dense value in signed
    // ones.
    if (h->rows > uint64_t(INT64_MAX) || h->cols > uint64_t(INT64_MAX))
        return fail(ctx, top, ERR_NO_MEMORY);
    block_owner out{dense_block(h->rows, h->cols, complex)};
    if (out.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // Null index lists select every row and every column, as in index_list further down.
    const int status = complex ? spm_to_dense_z(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, out.data)
                               : spm_to_dense(h, SPM_ONE_BASE, nullptr, 0, nullptr, 0, out.data);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    // Read before place puts the dense value over x, because h came from x.
    const int64_t rows = int64_t(h->rows), cols = int64_t(h->cols);
    place(x, dense_value(out.take(), rows, cols, complex));
    return top;
}

// Builds the n x n identity matrix as a sparse value in the operand's entry. The single size
// serves as both row and column count, in the check as well as in the create call.
int32_t intr_speye(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &x = ctx.stack[top];
    if (x.flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    size_operand n;
    int e = read_size(x, &n);
    if (e == 0)
        e = sizes_status(n, n);
    if (e != 0)
        return fail(ctx, top, e);
    building b{spm_create(n.value, n.value)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    // Exactly n entries are inserted, one per row. The loop index counts from 0 and needs no
    // conversion; n = 0 inserts nothing.
    for (uint64_t i = 0; i < n.value; ++i)
        if (const int status = spm_insert_entry(b.h, 1.0, i, i); status != SPM_OK)
            return fail(ctx, top, sparse_error_to_engine(status));
    if (const int status = finish(b.h); status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    place(x, sparse_value_of(b.take()));
    return top;
}

// Builds an r x c matrix without entries. It still goes through finish like the matrices that
// receive some.
int32_t intr_spzeros(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack + top - 1;  // r, c
    if (s[0].flags & MD_TARGET_REF)
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    size_operand r, c;
    int e = read_size(s[0], &r);
    if (e == 0)
        e = read_size(s[1], &c);
    if (e == 0)
        e = sizes_status(r, c);
    if (e != 0)
        return fail(ctx, top, e);
    building b{spm_create(r.value, c.value)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    if (const int status = finish(b.h); status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    consume(s[1]);
    place(s[0], sparse_value_of(b.take()));
    return top - 1;
}

// Replaces a sparse matrix by the number of its stored entries, as a scalar.
int32_t intr_spnumnze(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &x = ctx.stack[top];
    int e = sparse_operand(x, REFERENCE_FIRST);
    if (e == 0)
        e = sparse_contents(x);
    if (e != 0)
        return fail(ctx, top, e);
    // The count is taken before the release, after which the handle may no longer exist.
    const double count = double(spm_get_property(sparse_handle(&x), SPM_PROP_NONZEROS));
    release_temporary(&x);
    make_stack_scalar(&x, count);
    return top;
}

// Turns one sparse matrix into three columns: values, row numbers and column numbers, counted from
// 1, where line i of all three describes the same entry. It leaves two entries more than it found,
// so stack space is checked before anything else.
int32_t intr_spgetnze(run_ctx &ctx, int32_t top) {
    if (top + 2 >= ctx.ws->maxlocals)
        return fail(ctx, top, ERR_EXEC_STACK_DEEP);
    if (!have_operands(ctx, top, 1))
        return fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc &x = ctx.stack[top];
    int e = sparse_operand(x, REFERENCE_FIRST);
    if (e == 0)
        e = sparse_contents(x);
    if (e != 0)
        return fail(ctx, top, e);
    const sparse_matrix *h = sparse_handle(&x);
    const bool complex = spm_is_complex(h);
    const uint64_t n = spm_get_property(h, SPM_PROP_NONZEROS);
    // The results are collected here first, so the stack changes only when all three exist.
    matdesc results[3];
    if (n == 0) {
        // With no entries the results are three missing scalars, not columns of length zero.
        for (matdesc &r : results)
            make_stack_scalar(&r, bits_to_double(MISSING_BITS));
    } else {
        if (n > uint64_t(INT64_MAX))
            return fail(ctx, top, ERR_NO_MEMORY);
        block_owner values{dense_block(n, 1, complex)}, rows{dense_block(n, 1, false)}, cols{dense_block(n, 1, false)};
        if (values.data == nullptr || rows.data == nullptr || cols.data == nullptr)
            return fail(ctx, top, ERR_NO_MEMORY);
        const int status = complex ? spm_get_entries_z(h, SPM_ONE_BASE, n, values.data, rows.data, cols.data)
                                   : spm_get_entries(h, SPM_ONE_BASE, values.data, rows.data, cols.data);
        if (status != SPM_OK)
            return fail(ctx, top, sparse_error_to_engine(status));
        // take() passes each block on to its result, so the owners no longer hold them at the end
        // of this scope.
        results[0] = dense_value(values.take(), int64_t(n), 1, complex);
        results[1] = dense_value(rows.take(), int64_t(n), 1, false);
        results[2] = dense_value(cols.take(), int64_t(n), 1, false);
    }
    // Overwrites the operand, so it has to follow the export, which reads h.
    place(x, results[0]);
    ctx.stack[top + 1] = results[1];
    ctx.stack[top + 2] = results[2];
    return top + 2;
}

namespace {

// An index list of spSubmat or spDenseSubmat: a column vector (or a single
// row, where allowed) of one-based numbers; one element 0 selects all.
struct index_list {
    const double *data = nullptr;  // null: all
    uint64_t length = 0;
};

// Reads an index operand without copying it: out->data points into the operand, which must not be
// consumed while the list is in use. For the list that selects all, out is not written, so the
// caller has to pass a fresh index_list with its null data.
int read_list(const matdesc &e, bool row_allowed, index_list *out) {
    uint64_t n;
    // A single element takes this branch, so a 1 x 1 operand is accepted whether or not rows are
    // allowed.
    if (e.cols == 1)
        n = uint64_t(e.rows);
    else if (e.rows == 1 && row_allowed)
        n = uint64_t(e.cols);
    else
        return ERR_NOT_COLUMN_VECTOR;
    if (n == 1 && e.data[0] == 0.0)
        return 0;
    out->data = e.data;
    out->length = n;
    return 0;
}

// spSubmat and spDenseSubmat: the checks both make, in their order.
int32_t submatrix_operands(run_ctx &ctx, int32_t top, bool dense, index_list *rl, index_list *cl) {
    // Errors are returned, not raised; the two callers pass the code to fail themselves.
    if (!have_operands(ctx, top, 3))
        return ERR_BAD_EXPRESSION;
    matdesc *s = ctx.stack + top - 2;  // x, rinds, cinds
    int e = sparse_operand(s[0], TYPE_FIRST);
    if (e == 0)
        e = as_matrix(s[1]);
    if (e == 0)
        e = as_matrix(s[2]);
    if (e == 0)
        e = sparse_contents(s[0]);
    // The row list may be a column or a single row in both built-ins, the column list a single row
    // only for the dense one.
    if (e == 0)
        e = read_list(s[1], true, rl);
    if (e == 0)
        e = read_list(s[2], dense, cl);
    return e;
}

}  // namespace

// Extracts the rows and columns named by two lists into a new sparse matrix. The lists are read
// directly from the operands, which are therefore consumed after the extraction.
int32_t intr_spsubmat(run_ctx &ctx, int32_t top) {
    index_list rl, cl;
    if (const int e = submatrix_operands(ctx, top, false, &rl, &cl); e != 0)
        return fail(ctx, top, e);
    matdesc *s = ctx.stack + top - 2;
    sparse_matrix *h = sparse_handle(&s[0]);
    const bool complex = spm_is_complex(h);
    // A null list stands for the full extent. On a 4 x 5 matrix the row list 3, 1 with the column
    // list 0 gives a 2 x 5 result.
    const uint64_t rows = rl.data != nullptr ? rl.length : h->rows;
    const uint64_t cols = cl.data != nullptr ? cl.length : h->cols;
    building b{create(rows, cols, complex)};
    if (b.h == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    int status = complex ? spm_submatrix_z(h, SPM_ONE_BASE, rl.data, rl.length, cl.data, cl.length, b.h)
                         : spm_submatrix(h, SPM_ONE_BASE, rl.data, rl.length, cl.data, cl.length, b.h);
    if (status == SPM_OK)
        status = spm_finish(b.h);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    consume(s[1]);
    consume(s[2]);
    place(s[0], sparse_value_of(b.take()));
    return top - 2;
}

// Does the same selection as intr_spsubmat but writes it to a dense block, so there is no handle
// to finish.
int32_t intr_spdensesubmat(run_ctx &ctx, int32_t top) {
    index_list rl, cl;
    if (const int e = submatrix_operands(ctx, top, true, &rl, &cl); e != 0)
        return fail(ctx, top, e);
    matdesc *s = ctx.stack + top - 2;
    sparse_matrix *h = sparse_handle(&s[0]);
    const bool complex = spm_is_complex(h);
    const uint64_t rows = rl.data != nullptr ? rl.length : h->rows;
    const uint64_t cols = cl.data != nullptr ? cl.length : h->cols;
    // An extent taken from the handle can exceed the signed range of a dense value, so both are
    // tested before the casts at the end.
    if (rows > uint64_t(INT64_MAX) || cols > uint64_t(INT64_MAX))
        return fail(ctx, top, ERR_NO_MEMORY);
    block_owner out{dense_block(rows, cols, complex)};
    if (out.data == nullptr)
        return fail(ctx, top, ERR_NO_MEMORY);
    const int status = complex ? spm_to_dense_z(h, SPM_ONE_BASE, rl.data, rl.length, cl.data, cl.length, out.data)
                               : spm_to_dense(h, SPM_ONE_BASE, rl.data, rl.length, cl.data, cl.length, out.data);
    if (status != SPM_OK)
        return fail(ctx, top, sparse_error_to_engine(status));
    consume(s[1]);
    consume(s[2]);
    place(s[0], dense_value(out.take(), int64_t(rows), int64_t(cols), complex));
    return top - 2;
}

// Deals with an error in an operation that should give a sparse result. With bit 0 of trap_flags
// clear, the error number is raised. With it set, execution goes on, and slot receives a 1 x 1
// sparse matrix whose one element carries trap_code.
int32_t sparse_missing_result(exec_state *run, matdesc *stack, int32_t top, matdesc *slot, int32_t trap_code,
                              int32_t number) {
    if ((run->trap_flags & 1) == 0)
        return raise_runtime_error(stack, top, number);
    // The old value of slot is released first, because the assignment below overwrites the entry
    // without freeing anything.
    release_temporary(slot);
    building b{spm_create(1, 1)};
    if (b.h == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    double code;
    // The code is stored as a double made by make_error_value, so it fits in an ordinary real
    // matrix element.
    make_error_value(&code, static_cast<uint32_t>(trap_code));
    int status = spm_insert_entry(b.h, code, 0, 0);
    if (status == SPM_OK)
        status = spm_finish(b.h);
    if (status != SPM_OK)
        return raise_runtime_error(stack, top, sparse_error_to_engine(status));
    matdesc v = sparse_value_of(b.take());
    v.words = 1;  // the trap result's own word count
    *slot = v;
    return top;
}
