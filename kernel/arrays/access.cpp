// Reading elements and slices of arrays (getarray, getmatrix, getscalar3d,
// getscalar4d, getmatrix4d) and writing into them (putarray, and the
// setarray statement, which changes a variable in place).
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"

namespace {

// A run of elements (real parts, then imaginary parts) as a matrix result.
int put_matrix(matdesc *entry, const double *re, const double *im, int64_t rows, int64_t cols) {
    // A complex result needs twice the words: a complex 2x3 slice has n = 6 and words = 12, with
    // the imaginary half starting at block + 6.
    const uint64_t n = uint64_t(rows) * uint64_t(cols), words = n * (im ? 2 : 1);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memcpy(block, re, size_t(n) * 8);
    if (im != nullptr)
        std::memcpy(block + n, im, size_t(n) * 8);
    // The release must follow both copies, because get_slice and its siblings pass re and im
    // pointers into entry's own block. Allocating first also means that running out of memory
    // leaves entry as it was.
    bi_release(entry);
    bi_put_block(entry, TYPE_MATRIX | (im ? MD_COMPLEX : 0u), block, words, rows, cols);
    return 0;
}

// A run of elements as an array result with the given orders.
int put_array(matdesc *entry, const double *orders, int64_t k, const double *re, const double *im, uint64_t n) {
    uint64_t words;
    // The block holds k orders, then n real parts, then n imaginary parts when complex. Orders may
    // point into entry's old block too (get_slice passes a.dims + k), so entry is released only
    // once the new block is filled.
    double *block = nd_alloc(orders, k, n, im != nullptr, &words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memcpy(block + k, re, size_t(n) * 8);
    if (im != nullptr)
        std::memcpy(block + k + n, im, size_t(n) * 8);
    bi_release(entry);
    nd_put(entry, block, words, k, im != nullptr);
    return 0;
}

// One element: a scalar, or a complex 1x1 matrix (matrix form) or a
// 1-dimensional complex array of order 1 (array form).
int put_element(matdesc *entry, const double *re, const double *im, bool array_form) {
    if (im == nullptr) {
        // The value is read before the release, since re can point into the block that entry is
        // about to give up.
        const double v = *re;
        bi_release(entry);
        bi_put_scalar(entry, v);
        return 0;
    }
    if (!array_form)
        return put_matrix(entry, re, im, 1, 1);
    // Complex values have no scalar form here, so array form wraps the pair as one order of 1
    // followed by the real and the imaginary part.
    const double one = 1.0;
    return put_array(entry, &one, 1, re, im, 1);
}

// The source is at top - 1 and the index vector at top; the result takes the source's place. The k
// indices fix the leading dimensions and the rest form the slice. From a 2x3x4 array, index {2}
// gives 3x4 in either form, while {2, 3} gives a 1-dimensional array of order 4 in array form and
// a 1x4 matrix in matrix form.
int32_t get_slice(run_ctx &ctx, int32_t top, bool array_form) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *iv = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    nd_vector idx;
    if (int e = nd_read_vector(iv, &idx, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_OR_MISSING_ARGS : e);
    const int64_t k = idx.n;
    int err = 0;
    if (md_type(x->flags) == TYPE_MATRIX) {
        bi_matrix m;
        if (!bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        // The matrix is described as a 2-dimensional array so that nd_offset serves both kinds of
        // source. The orders sit in a local array, not in x's block, so dims + 1 stays readable
        // while the result is built.
        const double dims[2] = {double(m.rows), double(m.cols)};
        const bi_array a{dims, 2, m.n, m.re, m.im};
        uint64_t off;
        if (k == 2) {
            if (!nd_offset(a, idx.v, 2, &off))
                return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
            err = put_element(x, m.re + off, m.im ? m.im + off : nullptr, array_form);
        } else if (k == 1 && array_form && m.rows == 1) {
            // In array form a single index into a one-row matrix picks a column, not the row:
            // index 3 into a 1x5 matrix reads offset 2. The negated range test also turns away a
            // NaN, for which both comparisons are false.
            const double j = idx.v[0];
            if (!(j >= 1.0 && j <= dims[1]))
                return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
            off = uint64_t(j - 1.0);
            err = put_element(x, m.re + off, m.im ? m.im + off : nullptr, true);
        } else if (k == 1) {
            // Here the single index picks a whole row, so off is where that row starts: row 2 of a
            // 3x4 matrix starts at offset 4 and runs for m.cols elements.
            if (!nd_offset(a, idx.v, 1, &off))
                return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
            const double *im = m.im ? m.im + off : nullptr;
            err = array_form ? put_array(x, dims + 1, 1, m.re + off, im, uint64_t(m.cols))
                             : put_matrix(x, m.re + off, im, 1, m.cols);
        } else {
            return bi_fail(ctx, top, ERR_LOCATOR_TOO_MANY);
        }
    } else if (md_type(x->flags) == TYPE_ARRAY) {
        bi_array a;
        if (!bi_array_view(x, &a))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (k > a.k)
            return bi_fail(ctx, top, ERR_LOCATOR_TOO_MANY);
        // A matrix can hold at most two free dimensions, so a 4-dimensional source needs at least
        // two indices in matrix form. Array form has no such limit.
        if (!array_form && k < a.k - 2)
            return bi_fail(ctx, top, ERR_RESULT_DIMS);
        uint64_t off;
        if (!nd_offset(a, idx.v, k, &off))
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
        // Both pointers lead into x's block and hold only until one of the put helpers below
        // replaces x.
        const double *re = a.re + off, *im = a.im ? a.im + off : nullptr;
        // When every dimension is fixed, one element is left. Otherwise the slice's orders are the
        // tail of x's own, starting at a.dims + k: for 2x3x4 and k = 1 they are 3 and 4, so 12
        // elements are copied.
        if (k == a.k)
            err = put_element(x, re, im, array_form);
        else if (array_form)
            err = put_array(x, a.dims + k, a.k - k, re, im, nd_tail(a, k - 1));
        else if (k == a.k - 1)
            err = put_matrix(x, re, im, 1, int64_t(a.dim(a.k - 1)));
        else
            err = put_matrix(x, re, im, int64_t(a.dim(a.k - 2)), int64_t(a.dim(a.k - 1)));
    } else {
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    }
    if (err != 0)
        return bi_fail(ctx, top, err);
    // The put helper has already released the old x, so the index entry is the last one to let go
    // before the stack shrinks by one.
    bi_release(iv);
    return top - 1;
}

// The separate indices of getscalar3d, getscalar4d and getmatrix4d, read
// from the last: a scalar or a matrix's first element (165 otherwise).
int read_indices(matdesc *first, int count, double *out) {
    // Entries are released as they are read, so when one is rejected the matrices behind it are
    // already gone, while those before it are untouched.
    for (int i = count - 1; i >= 0; --i) {
        matdesc *v = first + i;
        const uint32_t t = md_type(v->flags);
        if (t == TYPE_SCALAR) {
            out[i] = v->scalar;
        } else if (t == TYPE_MATRIX && !bi_is_target(v) && v->data != nullptr && v->words >= 1) {
            // The element is copied out before the release, which may take the block away.
            out[i] = v->data[0];
            bi_release(v);
        } else {
            return ERR_TYPE_OR_MISSING_ARGS;
        }
    }
    return 0;
}

// Accepts only an array with exactly dims dimensions. The view it fills points into x's block, so
// callers must finish reading from it before x is replaced.
int fixed_array(matdesc *x, int64_t dims, bi_array *a) {
    if (md_type(x->flags) != TYPE_ARRAY)
        return ERR_TYPE_OR_MISSING_ARGS;
    if (bi_is_target(x))
        return ERR_BAD_EXPRESSION;
    if (!bi_array_view(x, a))
        return ERR_TYPE_OR_MISSING_ARGS;
    return a->k == dims ? 0 : ERR_ARG_DIMS;
}

// The array lies below its dims indices, at top - dims, and the result replaces it there. Indices
// are read before the array is checked, so a bad index is reported ahead of a bad array.
int32_t get_scalar(run_ctx &ctx, int32_t top, int dims) {
    if (!bi_has_args(ctx, top, dims + 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - dims];
    // Four slots cover the largest dims passed in, by getscalar4d.
    double idx[4];
    if (int e = read_indices(x + 1, dims, idx))
        return bi_fail(ctx, top, e);
    bi_array a;
    if (int e = fixed_array(x, dims, &a))
        return bi_fail(ctx, top, e);
    // Each term is truncated on its own.
    double off = 0.0;
    // Each index is scaled by the product of the orders after it. For orders 2x3x4 and indices 2,
    // 1.5, 3 the terms are 12, 2 and 2, giving offset 16: the fraction counts, because truncation
    // follows the scaling. With each index at most its order, the sum can't pass the last element.
    for (int i = 0; i < dims; ++i) {
        // Written as a negated test so that a NaN index fails as well.
        if (!(idx[i] >= 1.0 && idx[i] <= a.dims[i]))
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
        double s = 1.0;
        for (int j = i + 1; j < dims; ++j)
            s *= a.dims[j];
        off += std::trunc((idx[i] - 1.0) * s);
    }
    const uint64_t at = uint64_t(off);
    if (int e = put_element(x, a.re + at, a.im ? a.im + at : nullptr, false))
        return bi_fail(ctx, top, e);
    return top - dims;
}

}  // namespace

int32_t intr_getarray(run_ctx &ctx, int32_t top) { return get_slice(ctx, top, true); }
int32_t intr_getmatrix(run_ctx &ctx, int32_t top) { return get_slice(ctx, top, false); }
int32_t intr_getscalar3d(run_ctx &ctx, int32_t top) { return get_scalar(ctx, top, 3); }
int32_t intr_getscalar4d(run_ctx &ctx, int32_t top) { return get_scalar(ctx, top, 4); }

// Returns the matrix spanned by the last two orders, chosen by two indices into the first two. The
// array is at top - 2 and the result takes its place.
int32_t intr_getmatrix4d(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2];
    double idx[2];
    if (int e = read_indices(x + 1, 2, idx))
        return bi_fail(ctx, top, e);
    bi_array a;
    if (int e = fixed_array(x, 4, &a))
        return bi_fail(ctx, top, e);
    if (!(idx[0] >= 1.0 && idx[0] <= a.dims[0] && idx[1] >= 1.0 && idx[1] <= a.dims[1]))
        return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
    const double plane = a.dims[2] * a.dims[3];
    // For orders 2x3x4x5 a plane has 20 elements; indices 2 and 3 give 60 + 40 = 100, the start of
    // the last 4x5 plane.
    const uint64_t at = uint64_t(std::trunc((idx[0] - 1.0) * plane * a.dims[1]) + std::trunc((idx[1] - 1.0) * plane));
    if (int e = put_matrix(x, a.re + at, a.im ? a.im + at : nullptr, int64_t(a.dim(2)), int64_t(a.dim(3))))
        return bi_fail(ctx, top, e);
    return top - 2;
}

// Takes x, the index vector and the value from the stack and leaves the changed array where x was.
// First x is made an array with a block that may be written to, then the value is put into it.
int32_t intr_putarray(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2], *iv = &ctx.stack[top - 1], *value = &ctx.stack[top];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_SCALAR)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (t != TYPE_ARRAY && t != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // A real x has no room for imaginary parts, so a complex value forces a larger block.
    const bool widen = nd_value_complex(value) && !(x->flags & MD_COMPLEX);
    // The put works on a block of x's own: never on its variable's.
    double *block = nullptr;
    uint64_t words = 0;
    // A matrix is always rebuilt as a 2-dimensional array, a real array is widened if needed, and
    // an array that is not a temporary is copied. A temporary array of the right kind is changed
    // in place and block stays null.
    if (t == TYPE_MATRIX) {
        block = nd_from_matrix(x, widen, &words);
    } else if (widen) {
        block = nd_widen(x, &words);
    } else if (md_state(x->flags) != STATE_TEMP) {
        block = bi_copy_block(x);
        words = x->words;
    }
    // A null block can also mean that no copy was needed, so the conditions are repeated to tell
    // that case from a failed allocation.
    if ((t == TYPE_MATRIX || widen || md_state(x->flags) != STATE_TEMP) && block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (block != nullptr) {
        // The complex flag and the number of dimensions, which an array keeps in rows, are read
        // before x is released and its descriptor refilled.
        const bool cplx = widen || (x->flags & MD_COMPLEX);
        const int64_t n = t == TYPE_MATRIX ? 2 : x->rows;
        bi_release(x);
        nd_put(x, block, words, n, cplx);
    }
    nd_vector idx;
    if (int e = nd_read_vector(iv, &idx, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_OR_MISSING_ARGS : e);
    if (int e = nd_put_value(x, idx, value, true, false))
        return bi_fail(ctx, top, e);
    bi_release(value);
    bi_release(iv);
    return top - 2;
}

// Expects exactly the target, the index vector and the value above the frame's stack bottom. It
// changes the variable behind the target and leaves no result, hence top - 3.
int32_t stmt_setarray(run_ctx &ctx, int32_t top) {
    const call_frame *frame = ctx.es->current_frame;
    if (top - frame->stack_bottom != 3)
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *target = &ctx.stack[top - 2], *iv = &ctx.stack[top - 1], *value = &ctx.stack[top];
    if (md_type(target->flags) == TYPE_SCALAR || !(target->flags & MD_TARGET_REF))
        return bi_fail(ctx, top, ERR_TOO_MANY_ARGUMENTS);
    const uint32_t kind = md_type(target->flags);
    // The target carries a location in rows, not a value: for globals it leads to the symbol's
    // record, for locals it is a slot number counted from 1 after arg_base.
    const bool global = kind == 6 || kind == 17, local = kind == 7 || kind == 18;
    matdesc *var = nullptr;
    if (global) {
        var = global_record(ctx.ws, target->rows);
    } else if (local) {
        const int64_t i = target->rows;
        // The slot must lie between the frame's first one and its stack bottom; otherwise var
        // stays null and the statement fails below.
        if (i >= 1 && int64_t(frame->arg_base) + i <= frame->stack_bottom)
            var = &ctx.stack[frame->arg_base + i];
    }
    if (var == nullptr)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const uint32_t vt = md_type(var->flags);
    if (vt != TYPE_ARRAY && vt != TYPE_MATRIX)
        return bi_fail(ctx, top, global ? ERR_TYPE_OR_MISSING_ARGS : ERR_TYPE_MISMATCH);
    const uint32_t depth = uint32_t(ctx.es->call_depth);
    const bool widen = nd_value_complex(value) && !(var->flags & MD_COMPLEX);
    // A local may refer to a block that doesn't belong to the current call; such a block must be
    // neither written nor freed here. For owned blocks, lent values have to be saved before the
    // free or the in-place put below.
    const bool owned = global || md_owns_block(var->flags, depth);
    // What the variable lent out keeps the elements it had.
    if (owned && keep_lent_values(ctx.es, ctx.stack, top, var, false, value, keep_use::changes) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // Only an owned array that needs no widening is written in place; the other cases get a new
    // block first.
    if (vt == TYPE_MATRIX || widen || !owned) {
        uint64_t words = 0;
        double *block = vt == TYPE_MATRIX ? nd_from_matrix(var, widen, &words)
                        : widen          ? nd_widen(var, &words)
                                         : bi_copy_block(var);
        if (block == nullptr)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        // The plain copy doesn't set words, and its size equals that of the old block.
        if (words == 0)
            words = var->words;
        // The old block is freed only after the new one has been built from it, and only when this
        // variable owns it.
        if (owned)
            bi_free(var->data);
        const bool cplx = widen || (var->flags & MD_COMPLEX);
        var->data = block;
        var->words = words;
        // For an array, rows holds the number of dimensions, so a converted matrix gets 2; a
        // variable that was already an array keeps its count.
        if (vt == TYPE_MATRIX)
            var->rows = 2;
        // A global keeps the state of global values; a local's new block
        // belongs to the current call.
        uint32_t flags = (var->flags & ~(MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY)) | TYPE_ARRAY | (cplx ? MD_COMPLEX : 0u);
        flags = global ? md_with_state(flags, STATE_BORROWED) : md_with_depth(md_with_state(flags, STATE_FRAME), depth);
        var->flags = flags;
        // A global's type is recorded in the symbol table as well as in its descriptor, and both
        // must say array after a matrix is converted.
        if (global)
            ctx.ws->items[target->rows / SYMBOL_ITEM_SIZE].kind = TYPE_ARRAY;
    }
    nd_vector idx;
    if (int e = nd_read_vector(iv, &idx, ERR_TYPE_OR_MISSING_ARGS))
        return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_OR_MISSING_ARGS : e);
    if (int e = nd_put_value(var, idx, value, false, true))
        return bi_fail(ctx, top, e);
    bi_release(value);
    bi_release(iv);
    return top - 3;
}
