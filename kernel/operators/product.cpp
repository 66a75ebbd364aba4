// The matrix product "*", the Kronecker product ".*." and the horizontal
// direct product "*~". One-element operands of "*" go to the element-wise
// product; real products take the own kernel for small left operands and
// DGEMM above, complex ones ZGEMM, and a sparse left operand the sparse
// library's products. Every result size goes through the checked multiply
// of the linear-algebra layer.
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/sparse_handles.h"
#include "kernel/platform/platform.h"

namespace {

// Left operands of up to this many words take the own kernel.
constexpr uint64_t OWN_KERNEL_WORDS = 144;

// Looks at the shape alone, so it serves dense and sparse records alike.
bool one_by_one(const matdesc *v) { return v->rows == 1 && v->cols == 1; }

// The element-wise product in place of "*"; its error unwinds both operands.
int32_t go_elementwise(run_ctx &ctx, int32_t top) {
    // The operands sit at top - 1 and top, and the result is left in the lower slot. Success
    // therefore returns top - 1 as the new top, while an error returns whatever
    // raise_runtime_error gives.
    const int32_t err = op_elem_mul(&ctx.stack[top - 1], &ctx.stack[top], ctx.ws);
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

// The left record takes the result block; the right one's block is released.
void place_result(matdesc *left, matdesc *right, double *block, uint64_t words, int64_t rows, int64_t cols,
                  bool complex) {
    // The old block goes before left->data is overwritten, since the record holds the pointer to
    // it. Both operands are given up here, so callers must have finished reading them and pass
    // sizes from locals or other values that do not depend on the records.
    arith_release(left);
    left->flags = TYPE_MATRIX | (complex ? MD_COMPLEX : 0u);
    left->aux = 0;
    left->words = words;
    left->data = block;
    left->rows = rows;
    left->cols = cols;
    arith_release(right);
    // The popped slot becomes a plain scalar record, so it no longer describes the matrix whose
    // block was just released.
    right->flags = FLAGS_STACK_SCALAR;
}

// Expects what matrix_times has checked: two valid real matrices with left->cols equal to
// right->rows. The sizes are copied first because the records are rewritten at the end.
int32_t real_product(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    const int64_t m = left->rows, k = left->cols, n = right->cols;
    // A row times a column gives one number, so no result block is needed: {1, 2, 3} times {4, 5,
    // 6} sums 4 + 10 + 18 = 32.
    if (m == 1 && n == 1) {
        double sum = 0.0;
        for (int64_t i = 0; i < k; ++i)
            sum = sum + left->data[i] * right->data[i];
        arith_result_scalar(left, right, sum);
        return top - 1;
    }
    // The product is built in a separate record because both operands are read until the last
    // element is written.
    matdesc out;
    if (alloc_product_result(ctx.es, left, right, &out) != 1)
        return raise_runtime_error(ctx.stack, top, 0);
    // The left operand's size alone decides, however wide the right one is. A 12x12 left matrix of
    // 144 words still takes matmul_plain; a 12x13 one of 156 words goes to DGEMM.
    if (left->words <= OWN_KERNEL_WORDS) {
        matmul_plain(left->data, right->data, out.data, uint64_t(m), uint64_t(k), uint64_t(n));
    } else {
        const int32_t err = matmul_dgemm_rowmajor(left->data, right->data, out.data, m, k, n);
        if (err != 0) {
            // The result block belongs to no stack record yet, so it has to be freed here. The
            // operands are still intact for raise_runtime_error.
            plat_free(out.data);
            return raise_runtime_error(ctx.stack, top, err);
        }
    }
    place_result(left, right, out.data, out.words, m, n, false);
    return top - 1;
}

// Room for rows x cols complex numbers stored as adjacent real and imaginary parts. Null stands
// for a refused size as well as for failed memory, and complex_product reports both as
// ERR_NO_MEMORY.
double *pairs_block(int64_t rows, int64_t cols) {
    uint64_t words;
    if (linalg_result_words(rows, cols, true, &words) != 0)
        return nullptr;
    return arith_alloc(words);
}

// Operands arrive in split form, all real parts and then all imaginary parts, while ZGEMM works on
// interleaved pairs. Both are converted to pairs, multiplied, and the product is converted back to
// split form.
int32_t complex_product(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    const int64_t m = left->rows, k = left->cols, n = right->cols;
    uint64_t words;
    // The sizes are checked before anything is allocated, because they are narrowed to int32_t for
    // the conversions below.
    int32_t err = linalg_blas_dims({m, k, n});
    if (err == 0)
        err = linalg_result_words(m, n, true, &words);
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    double *a = pairs_block(m, k), *b = pairs_block(k, n), *c = pairs_block(m, n);
    // The three requests are tested together, so some may have succeeded when another failed; all
    // three pointers are handed to plat_free.
    if (a == nullptr || b == nullptr || c == nullptr) {
        plat_free(a);
        plat_free(b);
        plat_free(c);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    const bool lc = (left->flags & MD_COMPLEX) != 0, rc = (right->flags & MD_COMPLEX) != 0;
    // The imaginary half starts right after the m * k real values, at data + 6 for a 2x3 matrix. A
    // real operand has no such half and passes null instead.
    cplx_split_to_pairs('N', left->data, lc ? left->data + m * k : nullptr, a, int32_t(m), int32_t(k));
    cplx_split_to_pairs('N', right->data, rc ? right->data + k * n : nullptr, b, int32_t(k), int32_t(n));
    // The operands are spent: nothing of them is released again, whatever
    // happens next.
    arith_release(left);
    // With the state cleared, the error exits below can unwind the stack without freeing these
    // blocks twice. From here the values exist only in a and b, and the sizes in m, k and n.
    left->flags = md_with_state(left->flags, STATE_NONE);
    arith_release(right);
    right->flags = md_with_state(right->flags, STATE_NONE);
    err = matmul_zgemm_rowmajor(a, b, c, m, k, n);
    plat_free(a);
    plat_free(b);
    // The final block is requested only after a successful multiply. A null block thus covers both
    // failures, and err tells which one to raise.
    double *block = err == 0 ? arith_alloc(words) : nullptr;
    if (block == nullptr) {
        plat_free(c);
        return raise_runtime_error(ctx.stack, top, err != 0 ? err : ERR_NO_MEMORY);
    }
    // The sizes go in as n, m together with 'T', unlike the 'N' calls above, which take rows
    // first. The mode and the order of the sizes belong together; the result is still recorded as
    // m by n.
    cplx_pairs_to_split('T', block, c, int32_t(n), int32_t(m));
    plat_free(c);
    // The record is filled by hand because place_result would release the operands a second time.
    left->flags = uint32_t{TYPE_MATRIX} | MD_COMPLEX;
    left->aux = 0;
    left->words = words;
    left->data = block;
    left->rows = m;
    left->cols = n;
    right->flags = FLAGS_STACK_SCALAR;
    return top - 1;
}

// "*" with a left matrix that is not 1x1, by the right operand's kind.
int32_t matrix_times(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    // A reference is refused before the type switch, so none of the cases below has to deal with
    // one.
    if (right->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    switch (md_type(right->flags)) {
    case TYPE_SCALAR:
    case TYPE_STRING:
        return go_elementwise(ctx, top);
    case TYPE_MATRIX:
        if (one_by_one(right))
            return go_elementwise(ctx, top);
        break;
    case TYPE_ARRAY:
        return raise_runtime_error(ctx.stack, top, ERR_ARGS_NOT_CONFORMABLE);
    case TYPE_SPARSE:
        if (right->flags & MD_EMPTY)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_INITIALIZED);
        if (one_by_one(right))
            return go_elementwise(ctx, top);
        // A dense matrix times a sparse one is not provided.
        return raise_runtime_error(ctx.stack, top, ERR_NOT_IMPLEMENTED);
    default:
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    // Both records are validated before their sizes are compared or their data is read by the
    // product functions.
    if (!linalg_matrix_ok(left) || !linalg_matrix_ok(right))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // Inner sizes must agree: 2x3 times 3x4 gives 2x4, while 2x3 times 2x3 is refused.
    if (left->cols != right->rows)
        return raise_runtime_error(ctx.stack, top, ERR_NOT_CONFORMABLE);
    // One complex operand is enough to choose the complex path; complex_product supplies the
    // missing imaginary part of the other.
    if ((left->flags | right->flags) & MD_COMPLEX)
        return complex_product(ctx, top, left, right);
    return real_product(ctx, top, left, right);
}

// Sparse times sparse: a sparse product, complex when either is.
int32_t op_mul_sp_sp(matdesc *left, matdesc *right) {
    if (right->rows != left->cols)
        return ERR_ARGS_NOT_CONFORMABLE;
    const bool cplx = ((left->flags | right->flags) & MD_COMPLEX) != 0;
    sparse_matrix *a, *b;
    // These hold the handles this function owns; c.take() at the end hands the product over to the
    // left record.
    arith_sp_owned ac, bc, c;
    if (int32_t err = arith_sp_pair(left, right, cplx, ac, bc, &a, &b))
        return err;
    const auto rows = uint64_t(left->rows), cols = uint64_t(right->cols);
    c.h = arith_sp_create(cplx, rows, cols);
    if (c.h == nullptr)
        return ERR_NO_MEMORY;
    int status = cplx ? spm_multiply_z(a, b, c.h) : spm_multiply(a, b, c.h);
    // Finishing is tried only after a successful multiply, and its status then replaces the
    // multiply's, so one test below covers both steps.
    if (status == SPM_OK)
        status = arith_sp_finish(c.h);
    if (status != SPM_OK)
        return sparse_error_to_engine(status);
    // The operands are given up only once the product is complete. Every earlier return leaves
    // both records for sparse_times to raise the error on.
    arith_release(right);
    right->flags = FLAGS_STACK_SCALAR;
    arith_sp_place(left, c.take());
    return 0;
}

// Sparse times a dense matrix or column: a dense result, complex when
// either operand is.
int32_t op_mul_sp_dense(matdesc *left, matdesc *right) {
    // Only the right operand needs the dense check, as the left one is a sparse record already
    // tested by sparse_times.
    if (!linalg_matrix_ok(right))
        return ERR_TYPE_MISMATCH;
    if (right->rows != left->cols)
        return ERR_ARGS_NOT_CONFORMABLE;
    const bool cplx = ((left->flags | right->flags) & MD_COMPLEX) != 0;
    const int64_t m = left->rows, k = right->rows, n = right->cols;
    uint64_t words;
    // For a complex result the word count covers both halves, so one block holds the real and the
    // imaginary values.
    if (linalg_result_words(m, n, cplx, &words) != 0)
        return ERR_RESULT_TOO_LARGE;
    double *block = arith_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    int status;
    if (!cplx) {
        // The single-column call takes no sizes, so it relies on the test above that right->rows
        // equals left->cols.
        status = n == 1 ? spm_times_vector(sparse_handle(left), right->data, block)
                        : spm_times_dense(sparse_handle(left), right->data, uint64_t(k), uint64_t(n), block);
    } else {
        // Declared in this scope so that it outlives the multiply, which reads through a.
        arith_sp_owned copy;
        sparse_matrix *a;
        if (int32_t err = arith_sp_complex(left, copy, &a)) {
            plat_free(block);
            return err;
        }
        const uint64_t kn = uint64_t(k) * uint64_t(n), mn = uint64_t(m) * uint64_t(n);
        // A real dense operand contributes zero imaginary parts.
        double *zeros = nullptr;
        // This points past the real values and is meaningful only for a complex operand; for a
        // real one it is replaced below before it is read.
        const double *im = right->data + kn;
        if (!(right->flags & MD_COMPLEX)) {
            // At least one element is requested, because calloc may return null for a size of zero
            // and that would look like a memory failure.
            zeros = static_cast<double *>(plat_calloc(size_t(kn ? kn : 1), sizeof(double)));
            if (zeros == nullptr) {
                plat_free(block);
                return ERR_NO_MEMORY;
            }
            im = zeros;
        }
        // The result's imaginary half begins mn doubles into the block: for a 2x3 result, real
        // values fill 0 to 5 and imaginary ones 6 to 11.
        status = n == 1 ? spm_times_vector_z(a, right->data, im, block, block + mn)
                        : spm_times_dense_z(a, right->data, im, uint64_t(k), uint64_t(n), block, block + mn);
        // Freed before the status is looked at, so the error path below has just the result block
        // left to release.
        plat_free(zeros);
    }
    if (status != SPM_OK) {
        plat_free(block);
        return sparse_error_to_engine(status);
    }
    place_result(left, right, block, words, m, n, cplx);
    return 0;
}

// "*" with a sparse left operand: one-element pairs go element-wise, the
// rest to the sparse products.
int32_t sparse_times(run_ctx &ctx, int32_t top, matdesc *left, matdesc *right) {
    const uint32_t rt = md_type(right->flags);
    int32_t err = 0;
    // Empty sparse operands are turned away first, so the shape tests and products below work on
    // initialized ones.
    if (left->flags & MD_EMPTY)
        err = ERR_NOT_INITIALIZED;
    else if ((right->flags & MD_TARGET_REF) || (rt != TYPE_SPARSE && rt != TYPE_SCALAR && rt != TYPE_MATRIX))
        err = ERR_TYPE_MISMATCH;
    else if (rt == TYPE_SPARSE && (right->flags & MD_EMPTY))
        err = ERR_NOT_INITIALIZED;
    if (err != 0)
        return raise_runtime_error(ctx.stack, top, err);
    // The scalar type is tested by itself, ahead of the shapes, so a scalar right operand is
    // accepted whatever its rows and cols hold.
    if (rt == TYPE_SCALAR || one_by_one(left) || one_by_one(right))
        return go_elementwise(ctx, top);
    // Both helpers return an error number without touching the stack; raising it is done here.
    err = rt == TYPE_SPARSE ? op_mul_sp_sp(left, right) : op_mul_sp_dense(left, right);
    return err ? raise_runtime_error(ctx.stack, top, err) : top - 1;
}

// A scalar or string operand of ".*." and "*~" as a 1x1 matrix; 0 or 30.
int32_t as_matrix(matdesc *v) {
    // Other types pass through with 0 and are left to the linalg_matrix_ok test in
    // structural_operands.
    switch (md_type(v->flags)) {
    case TYPE_SCALAR: return scalar_to_matrix(v);
    case TYPE_STRING: return short_string_to_matrix(v);
    default: return 0;
    }
}

// The operands of ".*." and "*~" as matrices: 0 or an error number.
int32_t structural_operands(matdesc *left, matdesc *right) {
    if (left->flags & MD_TARGET_REF)
        return ERR_BAD_EXPRESSION;
    if (right->flags & MD_TARGET_REF)
        return ERR_TYPE_OR_MISSING_ARGS;
    // Conversion happens in place on the stack. If the right operand fails after the left was
    // converted, the left stays a matrix and the caller raises the error with both still in their
    // slots.
    int32_t err = as_matrix(left);
    if (err == 0)
        err = as_matrix(right);
    if (err == 0 && (!linalg_matrix_ok(left) || !linalg_matrix_ok(right)))
        err = ERR_TYPE_OR_MISSING_ARGS;
    return err;
}

// o = x times the n elements of row: one block of a Kronecker or direct
// product.
void scale_row(double *o, double x, const double *row, int64_t n) {
    int64_t l = 0;
    // Four products per pass, then the rest singly: n = 10 takes two passes and two single steps.
    // With n = 0 nothing is written.
    for (; l + 4 <= n; l += 4) {
        o[l] = x * row[l];
        o[l + 1] = x * row[l + 1];
        o[l + 2] = x * row[l + 2];
        o[l + 3] = x * row[l + 3];
    }
    for (; l < n; ++l)
        o[l] = x * row[l];
}

// The imaginary parts of an operand, or null for a real one.
const double *imag_of(const matdesc *v) {
    // The offset is an element count, so the result can be indexed exactly like the real half.
    return (v->flags & MD_COMPLEX) ? v->data + v->rows * v->cols : nullptr;
}

}  // namespace

// Element (i, j) of a scales all of b, and the product lands at row i * r + k, column j * s + l.
// out needs p * r * q * s doubles. For {1, 2} and {3, 4} it receives 3, 4, 6, 8.
void kron_kernel(const matdesc *a, const matdesc *b, double *out) {
    const int64_t p = a->rows, q = a->cols, r = b->rows, s = b->cols;
    for (int64_t i = 0; i < p; ++i)
        for (int64_t k = 0; k < r; ++k)
            for (int64_t j = 0; j < q; ++j) {
                const double x = a->data[i * q + j];
                const double *brow = b->data + k * s;
                // Each step fills s neighbouring values, and the loop order i, k, j writes out
                // from start to end. With two 2x2 operands, i = 1, k = 0, j = 1 starts at 2 * 4 +
                // 2 = 10.
                scale_row(out + (i * r + k) * (q * s) + j * s, x, brow, s);
            }
}

// Each output row is the Kronecker product of the same row of a and b, so both must have the given
// number of rows. A row {1, 2} with {3, 4, 5} gives 3, 4, 5, 6, 8, 10.
void hdirprod_kernel(const double *a, int64_t rows, int64_t na, const double *b, int64_t nb, double *out) {
    for (int64_t t = 0; t < rows; ++t)
        for (int64_t j = 0; j < na; ++j) {
            const double x = a[t * na + j];
            const double *brow = b + t * nb;
            scale_row(out + t * na * nb + j * nb, x, brow, nb);
        }
}

int32_t op_mul(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    // Checked before the two slots are addressed, since left lies at top - 1.
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &stack[top - 1], *right = &stack[top];
    // Two scalars are multiplied directly in the left record, which already has the right type,
    // without a block or a function call.
    if (md_type(left->flags) == TYPE_SCALAR) {
        if (md_type(right->flags) == TYPE_SCALAR) {
            left->scalar = left->scalar * right->scalar;
            return top - 1;
        }
        return go_elementwise(ctx, top);
    }
    if (left->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    switch (md_type(left->flags)) {
    case TYPE_MATRIX:
        return one_by_one(left) ? go_elementwise(ctx, top) : matrix_times(ctx, top, left, right);
    case TYPE_STRING:
        return go_elementwise(ctx, top);
    case TYPE_ARRAY: {
        // An array accepts just a scalar or a 1x1 matrix on its right; a string, a reference or a
        // sparse operand is refused as not conformable.
        const bool one = !(right->flags & MD_TARGET_REF) &&
                         (md_type(right->flags) == TYPE_SCALAR ||
                          (md_type(right->flags) == TYPE_MATRIX && one_by_one(right)));
        if (!one)
            return raise_runtime_error(stack, top, ERR_ARGS_NOT_CONFORMABLE);
        const int32_t err = op_elem_mul_array(left, right);
        return err ? raise_runtime_error(stack, top, err) : top - 1;
    }
    case TYPE_SPARSE:
        return sparse_times(ctx, top, left, right);
    default:
        return raise_runtime_error(stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
}

int32_t op_kron(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &stack[top - 1], *right = &stack[top];
    // From here each step runs only while err is 0, so the first error is the one raised, and a
    // failed step leaves the later sizes unused.
    int32_t err = structural_operands(left, right);
    int64_t rows = 0, cols = 0;
    uint64_t words = 0;
    const bool cplx = ((left->flags | right->flags) & MD_COMPLEX) != 0;
    // Both dimensions multiply, so each product is checked for overflow: 2x3 with 4x5 gives 8x15.
    if (err == 0 && (!linalg_checked_mul(left->rows, right->rows, &rows) ||
                     !linalg_checked_mul(left->cols, right->cols, &cols)))
        err = ERR_RESULT_TOO_LARGE;
    if (err == 0)
        err = linalg_result_words(rows, cols, cplx, &words);
    double *block = nullptr;
    if (err == 0 && (block = arith_alloc(words)) == nullptr)
        err = ERR_NO_MEMORY;
    // Allocation is the last step that can fail, so block is null whenever err is set and nothing
    // has to be freed.
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    if (!cplx) {
        kron_kernel(left, right, block);
    } else {
        // n is the element count of the result and the distance from a real value to its imaginary
        // part.
        const int64_t p = left->rows, q = left->cols, r = right->rows, s = right->cols, n = rows * cols;
        const double *ai = imag_of(left), *bi = imag_of(right);
        for (int64_t i = 0; i < p; ++i)
            for (int64_t k = 0; k < r; ++k)
                for (int64_t j = 0; j < q; ++j)
                    for (int64_t l = 0; l < s; ++l) {
                        const double are = left->data[i * q + j], aim = ai ? ai[i * q + j] : 0.0;
                        const double bre = right->data[k * s + l], bim = bi ? bi[k * s + l] : 0.0;
                        const int64_t at = (i * r + k) * cols + j * s + l;
                        // Ordinary complex multiplication: 1+2i times 3+4i stores 3 - 8 = -5 in
                        // the real half and 6 + 4 = 10 in the imaginary half.
                        block[at] = bre * are - bim * aim;
                        block[n + at] = bre * aim + are * bim;
                    }
    }
    place_result(left, right, block, words, rows, cols, cplx);
    return top - 1;
}

int32_t op_hdirprod(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &stack[top - 1], *right = &stack[top];
    int32_t err = structural_operands(left, right);
    // Rows are paired one to one, so the counts must match; op_kron has no such condition.
    if (err == 0 && left->rows != right->rows)
        err = ERR_NOT_CONFORMABLE;
    int64_t cols = 0;
    uint64_t words = 0;
    const bool cplx = ((left->flags | right->flags) & MD_COMPLEX) != 0;
    // Only the columns multiply, the row count stays: 3x2 with 3x4 gives 3x8.
    if (err == 0 && !linalg_checked_mul(left->cols, right->cols, &cols))
        err = ERR_RESULT_TOO_LARGE;
    if (err == 0)
        err = linalg_result_words(left->rows, cols, cplx, &words);
    double *block = nullptr;
    if (err == 0 && (block = arith_alloc(words)) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    // Copied after the conversions in structural_operands, so a former scalar or string counts
    // with its matrix shape.
    const int64_t m = left->rows, na = left->cols, nb = right->cols;
    if (!cplx) {
        hdirprod_kernel(left->data, m, na, right->data, nb, block);
    } else {
        const double *ai = imag_of(left), *bi = imag_of(right);
        const int64_t n = m * cols;
        for (int64_t t = 0; t < m; ++t)
            for (int64_t j = 0; j < na; ++j)
                for (int64_t l = 0; l < nb; ++l) {
                    const double are = left->data[t * na + j], aim = ai ? ai[t * na + j] : 0.0;
                    const double bre = right->data[t * nb + l], bim = bi ? bi[t * nb + l] : 0.0;
                    // For na = 2 and nb = 3 a row has 6 columns, so t = 1, j = 1, l = 2 lands at 6
                    // + 3 + 2 = 11.
                    const int64_t at = t * cols + j * nb + l;
                    block[at] = are * bre - bim * aim;
                    block[n + at] = aim * bre + are * bim;
                }
    }
    // The kernels read both operands' data, so the records are released and rewritten only now.
    place_result(left, right, block, words, m, cols, cplx);
    return top - 1;
}
