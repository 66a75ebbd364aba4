// Products of a sparse matrix with dense vectors and matrices in the three
// transposition modes, and the product of two sparse matrices. A structured
// matrix takes part as the full matrix its triangle and diagonal describe.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kernel/sparse/sparse_internal.h"

namespace {

// A dense operand: element k at base[k * stride].
struct strided {
    double *base;
    // Counted in doubles. Column 1 of a row-major array with 3 columns has its base at data + 1
    // and stride 3, so element 2 is data[7], which is row 2, column 1.
    uint64_t stride;
    double &operator[](uint64_t k) const { return base[k * stride]; }
};
// The read-only twin hands out values instead of references, so a product cannot write into its
// input through it.
struct cstrided {
    const double *base;
    uint64_t stride;
    double operator[](uint64_t k) const { return base[k * stride]; }
};
// The vector forms: contiguous, so the loops index the arrays directly.
struct contiguous {
    double *base;
    double &operator[](uint64_t k) const { return base[k]; }
};
struct ccontiguous {
    const double *base;
    double operator[](uint64_t k) const { return base[k]; }
};

// Calls visit(i, v) for each stored row i that holds entries; Row is spvec
// for a real handle, spvec_z for a complex one.
template <class Row, class Visit>
void each_filled_row(const sparse_matrix *a, Visit visit) {
    // Row has to match the handle's field, since nothing here checks it; the callers test
    // spm_is_complex before they get this far. Rows that are null or empty are passed over, so a
    // visitor may rely on at least one entry.
    const spm_rows *store = a->row_store;
    if (store == nullptr)
        return;
    for (uint64_t i = 0; i < store->nrows; ++i) {
        const Row *v;
        if constexpr (std::is_same_v<Row, spvec_z>)
            v = spm_row_z(store, i);
        else
            v = spm_row(store, i);
        if (v != nullptr && v->length != 0)
            visit(i, v);
    }
}

// The three building blocks over the row store, real: row product U,
// transposed scatter T, diagonal D.
template <class X, class Y>
void real_u(const sparse_matrix *a, double alpha, X x, Y y) {
    // Gathers: y[i] gets alpha times the dot product of row i with x. If row 1 holds 2 in column 0
    // and 3 in column 2, x = (1, 5, 4) and alpha = 2, the sum is 14 and y[1] grows by 28.
    each_filled_row<spvec>(a, [&](uint64_t i, const spvec *v) {
        double sum = 0.0;
        for (uint64_t k = 0; k < v->length; ++k)
            sum += v->values[k] * x[v->indices[k]];
        y[i] += alpha * sum;
    });
}

template <class X, class Y>
void real_t(const sparse_matrix *a, double alpha, X x, Y y) {
    // Scatters: x[i] is spread over the columns of row i, which multiplies by the transpose
    // without building it. With the same row 1, x[1] = 5 and alpha = 2, t is 10, so y[0] grows by
    // 20 and y[2] by 30.
    each_filled_row<spvec>(a, [&](uint64_t i, const spvec *v) {
        const double t = alpha * x[i];
        for (uint64_t k = 0; k < v->length; ++k)
            y[v->indices[k]] += t * v->values[k];
    });
}

template <class X, class Y>
void real_d(const sparse_matrix *a, double alpha, X x, Y y) {
    // The diagonal of a structured matrix is held apart from its rows, hence a pass of its own. It
    // must run exactly once per product, as neither of the other two blocks touches it.
    const uint64_t n = spm_diag_positions(a);
    for (uint64_t i = 0; i < n; ++i)
        y[i] += alpha * a->diag[i] * x[i];
}

template <class X, class Y>
void real_apply(int trans, const sparse_matrix *a, double alpha, X x, Y y) {
    const uint32_t kind = spm_kind(a);
    // The rows hold one triangle: real_u applies it, real_t its mirror, and real_d the diagonal.
    // trans is not looked at, as the matrix equals its transpose. For rows (1, 3) and (3, 2) only
    // the 3 at (0, 1) is stored; with x = (1, 1) the three passes add (3, 0), (0, 3) and (1, 2),
    // giving (4, 5).
    if (spm_symmetric(a)) {
        real_u(a, alpha, x, y);
        real_t(a, alpha, x, y);
        real_d(a, alpha, x, y);
        return;
    }
    // Because of the stored transpose, the lower kind swaps the two blocks. A 5 at (1, 0) is
    // stored at (0, 1); the untransposed product then needs real_t, which takes x[0] and adds 5 *
    // x[0] to y[1], as it should.
    const bool lower = kind == SPM_KIND_LOWER, upper = kind == SPM_KIND_UPPER;
    // The lower-triangular kind stores its transpose.
    const bool row_product = (trans == SPM_NO_TRANS) != lower;
    if (row_product)
        real_u(a, alpha, x, y);
    else
        real_t(a, alpha, x, y);
    if (lower || upper)
        real_d(a, alpha, x, y);
}

// out[0 .. n) += x * row[0 .. n), four at a time.
inline void scaled_add(double *__restrict out, double x, const double *__restrict row, uint64_t n) {
    // The two arrays must not overlap, as __restrict promises the compiler. With n = 10 the first
    // loop covers 0 to 7 and the second handles 8 and 9.
    uint64_t j = 0;
    for (; j + 4 <= n; j += 4) {
        out[j] += x * row[j];
        out[j + 1] += x * row[j + 1];
        out[j + 2] += x * row[j + 2];
        out[j + 3] += x * row[j + 3];
    }
    for (; j < n; ++j)
        out[j] += x * row[j];
}

// C += A B for a general A and row-major B and C of n columns, row by row:
// the entries of a row of A scale rows of B into one accumulator row, which
// is then added to C's row. Each element gets the sum the column-by-column
// form gives, in the same order, while B and C are read row after row
// instead of n times with a stride. Without an accumulator the sums go
// straight into C, which gives the same values when C starts at zero.
void real_rows_times_dense(const sparse_matrix *a, const double *b, uint64_t n, double *c, double *acc) {
    each_filled_row<spvec>(a, [&](uint64_t i, const spvec *v) {
        // A row of A with 2 in column 0 and 3 in column 1, against B rows (1, 2) and (4, 5), sums
        // to (2, 4) + (12, 15) = (14, 19). Only row i of C is written, so this form cannot serve
        // kinds that also need a scatter into other rows.
        double *crow = c + i * n;
        double *sum = acc != nullptr ? acc : crow;
        // The accumulator is shared by all rows, so the sums of the previous row have to be wiped
        // first.
        if (acc != nullptr)
            std::fill(acc, acc + n, 0.0);
        for (uint64_t k = 0; k < v->length; ++k)
            scaled_add(sum, v->values[k], b + v->indices[k] * n, n);
        if (acc != nullptr)
            for (uint64_t j = 0; j < n; ++j)
                crow[j] += acc[j];
    });
}

// Complex forms; conj negates the stored imaginary parts.
struct zvec {
    // Real and imaginary parts sit in two separate arrays that share one stride, which covers both
    // split vectors and a single column of a row-major matrix.
    const double *re, *im;
    uint64_t stride;
};
struct zout {
    double *re, *im;
    uint64_t stride;
};

// conj touches only the entries of the matrix; x and alpha are used as given. Alpha is multiplied
// in once per row, after the sum is complete.
void cplx_u(const sparse_matrix *a, double ar, double ai, bool conj, zvec x, zout y) {
    each_filled_row<spvec_z>(a, [&](uint64_t i, const spvec_z *v) {
        double sr = 0.0, si = 0.0;
        for (uint64_t k = 0; k < v->length; ++k) {
            const uint64_t j = v->indices[k] * x.stride;
            double pr, pi;
            cplx_mul(v->re[k], conj ? -v->im[k] : v->im[k], x.re[j], x.im[j], &pr, &pi);
            sr += pr;
            si += pi;
        }
        double tr, ti;
        cplx_mul(ar, ai, sr, si, &tr, &ti);
        y.re[i * y.stride] += tr;
        y.im[i * y.stride] += ti;
    });
}

// The scatter for complex rows. Without conj it applies the transpose, with conj the conjugate
// transpose, since swapping rows and columns comes from the scatter itself.
void cplx_t(const sparse_matrix *a, double ar, double ai, bool conj, zvec x, zout y) {
    each_filled_row<spvec_z>(a, [&](uint64_t i, const spvec_z *v) {
        const double xr = x.re[i * x.stride], xi = x.im[i * x.stride];
        for (uint64_t k = 0; k < v->length; ++k) {
            double tr, ti, pr, pi;
            cplx_mul(ar, ai, v->re[k], conj ? -v->im[k] : v->im[k], &tr, &ti);
            cplx_mul(tr, ti, xr, xi, &pr, &pi);
            const uint64_t j = v->indices[k] * y.stride;
            y.re[j] += pr;
            y.im[j] += pi;
        }
    });
}

void cplx_d(const sparse_matrix *a, double ar, double ai, bool conj, zvec x, zout y) {
    const uint64_t n = spm_diag_positions(a);
    const bool herm = spm_hermitian(a);
    for (uint64_t i = 0; i < n; ++i) {
        // Real parts are at i and imaginary ones at diag_len + i, so with a length of 3 the value
        // at position 1 is read from 1 and 4. A Hermitian diagonal is real and has no second half
        // to read.
        const double dr = a->diag[i];
        double di = herm ? 0.0 : a->diag[a->diag_len + i];
        if (conj && !herm)
            di = -di;
        double tr, ti, pr, pi;
        cplx_mul(ar, ai, dr, di, &tr, &ti);
        cplx_mul(tr, ti, x.re[i * x.stride], x.im[i * x.stride], &pr, &pi);
        y.re[i * y.stride] += pr;
        y.im[i * y.stride] += pi;
    }
}

void cplx_apply(int trans, const sparse_matrix *a, double ar, double ai, zvec x, zout y) {
    const uint32_t kind = spm_kind(a);
    const bool conj = trans == SPM_CONJ_TRANS;
    // The matrix equals its own conjugate transpose, so SPM_NO_TRANS and SPM_CONJ_TRANS take the
    // same path, while SPM_TRANS gives the conjugate. With 2 + 3i stored at (0, 1), the first two
    // send (2 + 3i) x[1] to y[0] and (2 - 3i) x[0] to y[1]; SPM_TRANS swaps the two signs.
    if (spm_hermitian(a)) {
        cplx_u(a, ar, ai, trans == SPM_TRANS, x, y);
        cplx_t(a, ar, ai, trans != SPM_TRANS, x, y);
        cplx_d(a, ar, ai, false, x, y);
        return;
    }
    // Here the plain transpose is the matrix itself, so only conjugation matters, and it has to
    // reach all three passes, the diagonal included.
    if (spm_symmetric(a)) {
        cplx_u(a, ar, ai, conj, x, y);
        cplx_t(a, ar, ai, conj, x, y);
        cplx_d(a, ar, ai, conj, x, y);
        return;
    }
    // The same choice as in real_apply; the conjugate transpose counts as transposed here, and
    // conj adds the sign change.
    const bool lower = kind == SPM_KIND_LOWER, upper = kind == SPM_KIND_UPPER;
    const bool row_product = (trans == SPM_NO_TRANS) != lower;
    if (row_product)
        cplx_u(a, ar, ai, conj, x, y);
    else
        cplx_t(a, ar, ai, conj, x, y);
    if (lower || upper)
        cplx_d(a, ar, ai, conj, x, y);
}

// The checks of the vector products: missing handle, transposition code,
// finished handle.
int operand_checks(const sparse_matrix *a, int trans, bool complex) {
    // The null test comes first because the later ones read the handle. SPM_CONJ_TRANS is accepted
    // only for the complex products; a real one answers SPM_BAD_TRANS.
    if (a == nullptr)
        return SPM_MISSING;
    if (trans != SPM_NO_TRANS && trans != SPM_TRANS && !(complex && trans == SPM_CONJ_TRANS))
        return SPM_BAD_TRANS;
    if (a->state != SPM_STATE_VALID)
        return SPM_NOT_VALID;
    return SPM_OK;
}

// Rows and columns of op(A).
void op_shape(const sparse_matrix *a, int trans, uint64_t *rows, uint64_t *cols) {
    *rows = trans == SPM_NO_TRANS ? a->rows : a->cols;
    *cols = trans == SPM_NO_TRANS ? a->cols : a->rows;
}

// Whether rows x cols doubles of a dense operand fit in memory at all.
bool dense_size_ok(uint64_t rows, uint64_t cols) {
    // The product is tested for overflow before its size: 2^33 x 2^33 would wrap to 0 and look
    // tiny. The limit of 2^58 elements also keeps the later multiplication by 8 bytes at or below
    // 2^61, so it cannot wrap.
    uint64_t n;
    return !__builtin_mul_overflow(rows, cols, &n) && n <= (uint64_t{1} << 58);
}

}  // namespace

// Builds a separate handle with every entry written out, mirrors and diagonal included. On success
// the caller owns *out and must destroy it; on failure the partial copy is destroyed here and *out
// is not written.
int spm_general_copy(sparse_matrix *a, sparse_matrix **out) {
    const bool complex = spm_is_complex(a);
    sparse_matrix *c = complex ? spm_create_z(a->rows, a->cols) : spm_create(a->rows, a->cols);
    if (c == nullptr)
        return SPM_NO_MEMORY;
    // The properties come before any entry is copied, since spm_set_property accepts only a handle
    // that is still new.
    int status = spm_set_property(c, SPM_PROP_GENERAL);
    if (status == SPM_OK)
        status = spm_set_property(c, SPM_PROP_SORTED);
    if (status == SPM_OK)
        status = complex ? spm_copy_into_z(c, a) : spm_copy_into(c, a);
    if (status == SPM_OK)
        status = spm_finish(c);
    if (status != SPM_OK) {
        spm_destroy(c);
        return status;
    }
    *out = c;
    return SPM_OK;
}

namespace {

// Frees a temporary copy on every return path of multiply. If no copy was made h stays null, and
// spm_destroy merely answers SPM_MISSING.
struct owned_handle {
    sparse_matrix *h = nullptr;
    ~owned_handle() { spm_destroy(h); }
};

// Sorts in place, so an operand that is already general has its own rows reordered, not those of a
// copy. The flag is read but not cleared.
void sort_if_unsorted(sparse_matrix *a) {
    if ((a->flags & SPM_FLAG_UNSORTED) == 0 || a->row_store == nullptr)
        return;
    if (spm_is_complex(a))
        spm_rows_sort_all_z(a->row_store);
    else
        spm_rows_sort_all(a->row_store);
}

int multiply(sparse_matrix *a, sparse_matrix *b, sparse_matrix *c, bool complex) {
    if (a == nullptr || b == nullptr || c == nullptr)
        return SPM_MISSING;
    // The result has to be a new handle, which this routine fills but does not finish; that step
    // is left to the caller.
    if (a->state != SPM_STATE_VALID || b->state != SPM_STATE_VALID || c->state != SPM_STATE_NEW)
        return SPM_WRONG_STATE;
    // The loops below read plain rows only, so a structured operand is replaced by its general
    // copy. From then on a and b may point at these copies, which live until the function returns.
    owned_handle ga, gb;
    if (spm_kind(a) != SPM_KIND_GENERAL) {
        if (int s = spm_general_copy(a, &ga.h))
            return s;
        a = ga.h;
    }
    if (spm_kind(b) != SPM_KIND_GENERAL) {
        if (int s = spm_general_copy(b, &gb.h))
            return s;
        b = gb.h;
    }
    if (b->rows != a->cols || c->rows != a->rows || c->cols != b->cols)
        return SPM_NOT_CONFORMABLE;
    // The three handles must share the field of the called form. One complex handle stops the real
    // form, and one real handle stops the complex form; nothing is converted.
    const bool any_complex = spm_is_complex(a) || spm_is_complex(b) || spm_is_complex(c);
    const bool any_real = !spm_is_complex(a) || !spm_is_complex(b) || !spm_is_complex(c);
    if (!complex && any_complex)
        return SPM_NEEDS_REAL;
    if (complex && any_real)
        return SPM_NEEDS_COMPLEX;
    sort_if_unsorted(a);
    sort_if_unsorted(b);
    const uint64_t n = c->cols;
    // One accumulator row, with the columns a row of A touched listed so
    // that only they are scanned, cleared and inserted (ascending).
    size_t acc_bytes, mark_bytes;
    // Two blocks serve four arrays. For complex input acc holds n real sums followed by n
    // imaginary ones; mark holds n row marks followed by the touched list, which needs no more
    // than n places because a column is listed once per row.
    if (!spm_bytes(n, complex ? 2 * sizeof(double) : sizeof(double), &acc_bytes) ||
        !spm_bytes(n, 2 * sizeof(uint64_t), &mark_bytes))
        return SPM_NO_MEMORY;
    auto *acc = static_cast<double *>(spm_calloc(1, acc_bytes));
    auto *mark = static_cast<uint64_t *>(spm_malloc(mark_bytes));
    if (acc == nullptr || mark == nullptr) {
        spm_free(acc);
        spm_free(mark);
        return SPM_NO_MEMORY;
    }
    double *acc_im = complex ? acc + n : nullptr;
    uint64_t *touched = mark + n;
    // mark[j] names the last row of A that reached column j. The start value matches no row
    // number, and moving on to the next i makes all old marks stale, so they need no clearing: a
    // mark of 0 in row 1 simply counts as not yet touched.
    std::fill(mark, mark + n, UINT64_MAX);
    const spm_rows *ra = a->row_store, *rb = b->row_store;
    const uint64_t rows = ra == nullptr ? 0 : ra->nrows;
    for (uint64_t i = 0; i < rows; ++i) {
        uint64_t count = 0;
        if (complex) {
            const spvec_z *va = spm_row_z(ra, i);
            if (va == nullptr || va->length == 0)
                continue;
            for (uint64_t p = 0; p < va->length; ++p) {
                const uint64_t k = va->indices[p];
                // A column of A with no row in B's store is treated as an empty row and adds
                // nothing.
                const spvec_z *vb = rb != nullptr && k < rb->nrows ? spm_row_z(rb, k) : nullptr;
                for (uint64_t q = 0; vb != nullptr && q < vb->length; ++q) {
                    const uint64_t j = vb->indices[q];
                    if (mark[j] != i) {
                        mark[j] = i;
                        touched[count++] = j;
                    }
                    double pr, pi;
                    cplx_mul(va->re[p], va->im[p], vb->re[q], vb->im[q], &pr, &pi);
                    acc[j] += pr;
                    acc_im[j] += pi;
                }
            }
        } else {
            const spvec *va = spm_row(ra, i);
            if (va == nullptr || va->length == 0)
                continue;
            for (uint64_t p = 0; p < va->length; ++p) {
                // Entry (i, k) of A scales row k of B. If row i of A holds just 2 in column 1, and
                // row 1 of B holds 3 in column 0 and 5 in column 4, then acc[0] becomes 6 and
                // acc[4] becomes 10, with columns 0 and 4 listed as touched.
                const uint64_t k = va->indices[p];
                const spvec *vb = rb != nullptr && k < rb->nrows ? spm_row(rb, k) : nullptr;
                for (uint64_t q = 0; vb != nullptr && q < vb->length; ++q) {
                    const uint64_t j = vb->indices[q];
                    if (mark[j] != i) {
                        mark[j] = i;
                        touched[count++] = j;
                    }
                    acc[j] += va->values[p] * vb->values[q];
                }
            }
        }
        std::sort(touched, touched + count);
        for (uint64_t t = 0; t < count; ++t) {
            const uint64_t j = touched[t];
            if (complex) {
                // A touched column can still cancel to nothing, as in 2 * 3 + (-6) * 1, and is
                // then left out of the result. A complex entry is dropped only when both parts are
                // zero.
                if (acc[j] != 0.0 || acc_im[j] != 0.0)
                    spm_insert_body_z(c, acc[j], acc_im[j], i, j);
                acc_im[j] = 0.0;
            } else if (acc[j] != 0.0) {
                spm_insert_body(c, acc[j], i, j);
            }
            // Reset whether or not the entry was inserted; otherwise the next row reaching column
            // j would start from this row's sum.
            acc[j] = 0.0;
        }
    }
    spm_free(acc);
    spm_free(mark);
    return SPM_OK;
}

}  // namespace

// Adds alpha op(A) x to y, so y must hold valid numbers on entry. The array lengths cannot be
// checked here: x needs one element per column of op(A) and y one per row. The two must not
// overlap, as y is written while x is still being read.
int spm_mv(int trans, double alpha, const sparse_matrix *a, const double *x, double *y) {
    if (int s = operand_checks(a, trans, false))
        return s;
    if (x == nullptr || y == nullptr)
        return SPM_NO_ARRAY;
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    real_apply(trans, a, alpha, ccontiguous{x}, contiguous{y});
    return SPM_OK;
}

int spm_mv_acc(int trans, const sparse_matrix *a, const double *x, double *y) {
    return spm_mv(trans, 1.0, a, x, y);
}

namespace {

// C += op(A) B; c_zero says that C is all zeros (+0), which lets the row
// form sum straight into it.
int mm_dense(int trans, const sparse_matrix *a, const spm_dense *b, spm_dense *c, bool c_zero) {
    if (b == nullptr || c == nullptr || b->field != SPM_PROP_REAL || c->field != SPM_PROP_REAL)
        return SPM_NEEDS_COMPLEX;
    if (int s = operand_checks(a, trans, false))
        return s;
    if (b->data == nullptr || c->data == nullptr)
        return SPM_NO_ARRAY;
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    uint64_t orows, ocols;
    op_shape(a, trans, &orows, &ocols);
    // The signs of b are tested before the casts, which would turn -1 into 2^64 - 1. c->cols needs
    // no test of its own because it has to equal b->cols.
    if (b->rows < 0 || b->cols < 0 || uint64_t(b->rows) != ocols || uint64_t(c->rows) != orows || c->cols != b->cols)
        return SPM_NOT_CONFORMABLE;
    const uint64_t n = uint64_t(b->cols);
    // With a single column the stride is 1 already and the row form would gain nothing. Transposed
    // and structured products write to rows other than i and stay with the column loop.
    if (trans == SPM_NO_TRANS && spm_general(a) && n > 1) {
        double small[64];
        size_t bytes;
        // Up to 64 columns the accumulator sits on the stack, from 65 on it comes from the heap.
        // Null therefore has two meanings, not needed or not available, and the test below tells
        // them apart by c_zero.
        double *acc = c_zero                                       ? nullptr
                      : n <= 64                                    ? small
                      : spm_bytes(n, sizeof(double), &bytes) ? static_cast<double *>(spm_malloc(bytes))
                                                                   : nullptr;
        if (c_zero || acc != nullptr) {
            real_rows_times_dense(a, b->data, n, c->data, acc);
            // The stack array must not reach spm_free.
            if (acc != small)
                spm_free(acc);
            return SPM_OK;
        }
        // Without room for the accumulator the columns go one by one.
    }
    for (uint64_t col = 0; col < n; ++col)
        real_apply(trans, a, 1.0, cstrided{b->data + col, n}, strided{c->data + col, n});
    return SPM_OK;
}

}  // namespace

// The product is added to what c already holds; a caller wanting the plain product clears c first
// or uses spm_times_dense.
int spm_mm_dense(int trans, const sparse_matrix *a, const spm_dense *b, spm_dense *c) {
    return mm_dense(trans, a, b, c, false);
}

int spm_times_dense(const sparse_matrix *a, const double *b, uint64_t brows, uint64_t bcols, double *c) {
    if (a == nullptr)
        return SPM_MISSING;
    // c is cleared ahead of the remaining checks, so a call refused later, for example over its
    // shapes, still leaves zeros behind. The flag is passed on because only a c known to be zero
    // may be summed into directly.
    const bool cleared = c != nullptr && dense_size_ok(a->rows, bcols);
    if (cleared)
        std::memset(c, 0, a->rows * bcols * sizeof(double));
    // The descriptors hold signed counts; 2^63 would turn negative in the casts below.
    if (brows > INT64_MAX || bcols > INT64_MAX || a->rows > INT64_MAX)
        return SPM_NOT_CONFORMABLE;
    // The descriptor has no read-only form, hence the cast; mm_dense only reads through b.
    const spm_dense bd{int64_t(brows), int64_t(bcols), uint32_t(SPM_PROP_REAL), const_cast<double *>(b)};
    spm_dense cd{int64_t(a->rows), int64_t(bcols), uint32_t(SPM_PROP_REAL), c};
    return mm_dense(SPM_NO_TRANS, a, &bd, &cd, cleared);
}

int spm_times_vector(const sparse_matrix *a, const double *x, double *y) {
    if (a == nullptr)
        return SPM_MISSING;
    // y needs room for a->rows doubles and is zeroed before the handle's state or x is checked, so
    // a refused call does not keep the old contents.
    if (y != nullptr)
        std::memset(y, 0, a->rows * sizeof(double));
    return spm_mv_acc(SPM_NO_TRANS, a, x, y);
}

int spm_mv_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *a, const double *x_re,
             const double *x_im, double *y_re, double *y_im) {
    if (int s = operand_checks(a, trans, true))
        return s;
    if (x_re == nullptr || x_im == nullptr || y_re == nullptr || y_im == nullptr)
        return SPM_NO_ARRAY;
    if (!spm_is_complex(a))
        return SPM_NEEDS_COMPLEX;
    cplx_apply(trans, a, alpha_re, alpha_im, zvec{x_re, x_im, 1}, zout{y_re, y_im, 1});
    return SPM_OK;
}

int spm_mm_dense_z(int trans, double alpha_re, double alpha_im, const sparse_matrix *a, const spm_dense *b,
                   spm_dense *c) {
    if (b == nullptr || c == nullptr || b->field != SPM_PROP_COMPLEX || c->field != SPM_PROP_COMPLEX)
        return SPM_NEEDS_COMPLEX;
    if (int s = operand_checks(a, trans, true))
        return s;
    if (b->data == nullptr)
        return SPM_NO_ARRAY;
    // Unlike the real form, which accepts zero columns and does nothing, an empty operand is an
    // error here.
    if (b->cols == 0 || b->rows == 0)
        return SPM_INVALID;
    if (c->data == nullptr)
        return SPM_NO_ARRAY;
    if (c->cols == 0)
        return SPM_INVALID;
    if (!spm_is_complex(a))
        return SPM_NEEDS_COMPLEX;
    uint64_t orows, ocols;
    op_shape(a, trans, &orows, &ocols);
    if (b->rows < 0 || b->cols < 0 || uint64_t(b->rows) != ocols || uint64_t(c->rows) != orows || c->cols != b->cols)
        return SPM_NOT_CONFORMABLE;
    const uint64_t n = uint64_t(b->cols);
    // Each dense array holds all real parts and then all imaginary ones. For a 2 x 3 b, bhalf is
    // 6, so the imaginary part of element (1, 2) is at 6 + 5 = 11.
    const uint64_t bhalf = uint64_t(b->rows) * n, chalf = uint64_t(c->rows) * n;
    for (uint64_t col = 0; col < n; ++col)
        cplx_apply(trans, a, alpha_re, alpha_im, zvec{b->data + col, b->data + bhalf + col, n},
                   zout{c->data + col, c->data + chalf + col, n});
    return SPM_OK;
}

int spm_times_dense_z(const sparse_matrix *a, const double *b_re, const double *b_im, uint64_t brows,
                      uint64_t bcols, double *c_re, double *c_im) {
    if (a == nullptr)
        return SPM_MISSING;
    // Each output array is cleared on its own, even if the other is missing or a later check
    // refuses the call.
    const bool fits = dense_size_ok(a->rows, bcols);
    if (c_re != nullptr && fits)
        std::memset(c_re, 0, a->rows * bcols * sizeof(double));
    if (c_im != nullptr && fits)
        std::memset(c_im, 0, a->rows * bcols * sizeof(double));
    if (int s = operand_checks(a, SPM_NO_TRANS, true))
        return s;
    if (b_re == nullptr || b_im == nullptr)
        return SPM_NO_ARRAY;
    if (bcols == 0 || brows == 0)
        return SPM_INVALID;
    if (c_re == nullptr || c_im == nullptr)
        return SPM_NO_ARRAY;
    if (!spm_is_complex(a))
        return SPM_NEEDS_COMPLEX;
    // No shape is passed for the result, which is taken to be a->rows x bcols.
    if (brows != a->cols)
        return SPM_NOT_CONFORMABLE;
    for (uint64_t col = 0; col < bcols; ++col)
        cplx_apply(SPM_NO_TRANS, a, 1.0, 0.0, zvec{b_re + col, b_im + col, bcols}, zout{c_re + col, c_im + col, bcols});
    return SPM_OK;
}

int spm_times_vector_z(const sparse_matrix *a, const double *x_re, const double *x_im, double *y_re,
                       double *y_im) {
    if (a == nullptr)
        return SPM_MISSING;
    if (y_re != nullptr)
        std::memset(y_re, 0, a->rows * sizeof(double));
    if (y_im != nullptr)
        std::memset(y_im, 0, a->rows * sizeof(double));
    return spm_mv_z(SPM_NO_TRANS, 1.0, 0.0, a, x_re, x_im, y_re, y_im);
}

// Uses the stored rows alone, without diagonal or mirrored entries, and does not ask for a
// finished handle. For the symmetric matrix with rows (1, 3) and (3, 2) and x = (1, 1), y grows by
// (3, 0), where spm_mv adds (4, 5). y is not cleared.
int spm_rows_times_vector(const sparse_matrix *a, const double *x, double *y) {
    if (a == nullptr || x == nullptr || y == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    real_u(a, 1.0, ccontiguous{x}, contiguous{y});
    return SPM_OK;
}

// The scatter over the same stored rows: x is indexed by row and y by column. The example of
// spm_rows_times_vector adds (0, 3) here.
int spm_rows_transpose_times_vector(const sparse_matrix *a, const double *x, double *y) {
    if (a == nullptr || x == nullptr || y == nullptr)
        return SPM_MISSING;
    if (spm_is_complex(a))
        return SPM_NEEDS_REAL;
    real_t(a, 1.0, ccontiguous{x}, contiguous{y});
    return SPM_OK;
}

int spm_multiply(sparse_matrix *a, sparse_matrix *b, sparse_matrix *c) { return multiply(a, b, c, false); }
int spm_multiply_z(sparse_matrix *a, sparse_matrix *b, sparse_matrix *c) { return multiply(a, b, c, true); }
