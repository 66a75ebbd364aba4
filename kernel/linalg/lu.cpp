// The LU built-ins: lu (LAPACK's partial-pivoting factors as a row-permuted
// unit lower L and an upper U), crout and croutp (the own Crout factors,
// packed) and lu_org (the older factorisation with implicit row scaling,
// returned like lu).
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// The pivot that lu_org puts in place of an exact zero.
constexpr double ZERO_PIVOT = 0x1p-52;

// Rows of LAPACK's factor in the order that makes L U the argument.
void perm_from_ipiv(const int32_t *ipiv, int64_t n, int64_t *perm) {
    // Fills n + 1 entries, so perm needs room for one more than n. ipiv is 1-based and lists
    // exchanges in the order they were made; undoing them from the last to the first leaves
    // perm[i] as the row of L U that equals row i of the argument. With ipiv = {3, 3, 3} perm goes
    // {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, so row 0 of the argument is row 1 of L U.
    for (int64_t i = 0; i <= n; ++i)
        perm[i] = i;
    for (int64_t i = n - 1; i >= 0; --i)
        std::swap(perm[i], perm[ipiv[i] - 1]);
}

// The second result goes in the entry above the argument: it must lie
// within the stack, and is cleared first.
bool room_above(run_ctx &ctx, int32_t top) {
    if (top + 1 >= ctx.ws->maxlocals)
        return false;
    ctx.stack[top + 1] = matdesc{};
    ctx.stack[top + 1].flags = FLAGS_STACK_SCALAR;
    return true;
}

// Hands block to the stack entry above and takes the shape from like, so like must already
// describe its final result. Of its flags only the complex bit is carried over.
void place_second(matdesc *above, double *block, const matdesc *like) {
    *above = matdesc{};
    above->flags = TYPE_MATRIX | (like->flags & MD_COMPLEX);
    above->words = like->words;
    above->data = block;
    above->rows = like->rows;
    above->cols = like->cols;
}

}  // namespace

// Factors a transposed copy, then builds L and U in two fresh blocks; L replaces the argument and
// U goes in the entry above, which becomes the new top.
int32_t intr_lu(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    // The same limit that room_above tests, checked here first, so the later call can ignore its
    // result and a full stack is reported before a wrong shape.
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *x = &stack[top];
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    if (x->rows != x->cols)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    room_above(ctx, top);
    if (md_type(x->flags) != TYPE_MATRIX || !linalg_matrix_ok(x))
        return raise_runtime_error(stack, top, ERR_COLS_ROWS_SCALAR);
    const int64_t n = x->rows;
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    // A complex matrix is two planes of nn words, all real parts and then all imaginary ones.
    const uint64_t nn = uint64_t(n) * uint64_t(n), words = complex ? 2 * nn : nn;
    if (const int32_t err = linalg_blas_dims({n}))
        return raise_runtime_error(stack, top, err);
    auto *ipiv = static_cast<int32_t *>(plat_malloc(size_t(n) * sizeof(int32_t)));
    auto *perm = static_cast<int64_t *>(plat_malloc(size_t(n + 1) * sizeof(int64_t)));
    double *lu = linalg_alloc(words);
    double *l = linalg_alloc(words), *u = linalg_alloc(words);
    auto release = [&] {
        plat_free(ipiv);
        plat_free(perm);
        plat_free(lu);
    };
    if (ipiv == nullptr || perm == nullptr || lu == nullptr || l == nullptr || u == nullptr) {
        release();
        plat_free(l);
        plat_free(u);
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    // LAPACK works on columns, and on complex values as adjacent pairs, so the row-major argument
    // is transposed and, if complex, interleaved on the way into lu.
    if (complex)
        cplx_split_to_pairs('T', x->data, x->data + nn, lu, int32_t(n), int32_t(n));
    else
        copy_transposed(x->data, n, n, lu);
    const int32_t err = lapack_getrf(lu, n, ipiv, complex);
    // A singular complex matrix still has its factors (U with a zero on its
    // diagonal); a singular real one fails.
    if (err != 0 && (!complex || err != ERR_SINGULAR)) {
        release();
        plat_free(l);
        plat_free(u);
        return raise_runtime_error(stack, top, err);
    }
    perm_from_ipiv(ipiv, n, perm);
    // The loop below writes just the triangles and the unit diagonal; every other entry relies on
    // this zero fill.
    std::memset(l, 0, size_t(words) * sizeof(double));
    std::memset(u, 0, size_t(words) * sizeof(double));
    const int width = complex ? 2 : 1;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const uint64_t at = uint64_t(i * n + j);
            // Row i of the returned L is row perm[i] of LAPACK's unit lower factor, while U keeps
            // its own row order. That is why L is tested against pr and U against i.
            const int64_t pr = perm[i];
            for (int part = 0; part < width; ++part) {
                // Column-major, with the parts interleaved: for n = 3 the imaginary part of row 2,
                // column 1 is at 2 * (1 * 3 + 2) + 1 = 11.
                auto factor = [&](int64_t r, int64_t c) { return lu[width * (c * n + r) + part]; };
                double *lp = l + part * nn, *up = u + part * nn;
                if (j == pr)
                    lp[at] = part == 0 ? 1.0 : 0.0;
                else if (j < pr)
                    lp[at] = factor(pr, j);
                if (j >= i)
                    up[at] = factor(i, j);
            }
        }
    // Frees the work arrays only: l and u live on as the two results.
    release();
    // Must come before place_second, which copies words, shape and the complex bit from x.
    linalg_replace(x, l, words, n, n, TYPE_MATRIX, complex);
    place_second(&stack[top + 1], u, x);
    return top + 1;
}

namespace {

// Shared body of crout and croutp. The factors stay packed in one matrix, and the determinant is
// left in the execution state as a by-product of crout_factor.
int32_t crout_lu(run_ctx &ctx, int32_t top, bool pivot) {
    matdesc *stack = ctx.stack;
    exec_state *es = ctx.es;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    int32_t err = linalg_matrix_arg(x);
    if (err == 0)
        err = linalg_make_real(es, x);
    if (err == 0 && x->rows != x->cols)
        err = ERR_NOT_SQUARE;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const int64_t n = x->rows;
    // croutp appends one row for the row order: n = 3 takes 9 + 3 = 12 words.
    const uint64_t nn = uint64_t(n) * uint64_t(n), words = pivot ? nn + uint64_t(n) : nn;
    // Only a temporary that needs no extra row is factored where it lies; otherwise the values
    // move to a new block first, because the factorisation overwrites its input.
    if (pivot || md_state(x->flags) != STATE_TEMP) {
        double *block = linalg_alloc(words);
        if (block == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        copy_words(block, x->data, nn);
        linalg_replace(x, block, words, n, n, TYPE_MATRIX, false);
    }
    auto *perm = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
    if (perm == nullptr)
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    // crout_factor expects column-major storage, so the matrix is transposed in place before it
    // and back after it.
    transpose_square(x->data, n);
    const int ok = crout_factor(x->data, perm, n, pivot ? 1 : 0, &es->det_re, &es->det_is_complex, es->crout_tol);
    if (!ok) {
        plat_free(perm);
        return raise_runtime_error(stack, top, pivot ? ERR_SINGULAR : ERR_ZERO_PIVOT);
    }
    transpose_square(x->data, n);
    // crout_factor moves no rows, it only records in perm which row served as pivot at each step.
    // The caller needs that order to read the factors, so it is appended, 1-based, as row n + 1.
    // Row-major storage lets the row be added without moving the others. Without pivoting perm is
    // the identity and is dropped.
    if (pivot) {
        for (int64_t i = 0; i < n; ++i)
            x->data[nn + uint64_t(i)] = double(perm[i] + 1);
        x->rows = n + 1;
    }
    x->flags &= ~MD_EMPTY;
    plat_free(perm);
    return top;
}

}  // namespace

int32_t intr_crout(run_ctx &ctx, int32_t top) { return crout_lu(ctx, top, false); }
int32_t intr_croutp(run_ctx &ctx, int32_t top) { return crout_lu(ctx, top, true); }

namespace {

// Crout's ordering with implicit partial pivoting on a row-major matrix,
// real (im null) or split complex: 0, or 1 when a row is entirely zero.
int lu_decompose_scaled_any(double *re, double *im, int64_t *pivots, double *scale, int64_t n) {
    auto modulus = [&](int64_t i, int64_t j) {
        const double r = re[i * n + j];
        if (im == nullptr)
            return std::fabs(r);
        const double m = im[i * n + j];
        return std::sqrt(r * r + m * m);
    };
    // Each row's scale is the reciprocal of its largest modulus. This pass changes no matrix
    // entry, so a return of 1 leaves the matrix as it came.
    for (int64_t i = 0; i < n; ++i) {
        double big = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            const double v = modulus(i, j);
            if (v > big)
                big = v;
        }
        if (big == 0.0)
            return 1;
        scale[i] = 1.0 / big;
    }
    // a[i][j] -= sum of a[i][k] a[k][j] over k < count, one product at a time.
    auto reduce = [&](int64_t i, int64_t j, int64_t count) {
        double sr = re[i * n + j], si = im != nullptr ? im[i * n + j] : 0.0;
        for (int64_t k = 0; k < count; ++k) {
            const double ar = re[i * n + k], br = re[k * n + j];
            if (im == nullptr) {
                sr = sr - ar * br;
                continue;
            }
            const double ai = im[i * n + k], bi = im[k * n + j];
            sr = sr - (ar * br - ai * bi);
            si = si - (ar * bi + ai * br);
        }
        re[i * n + j] = sr;
        if (im != nullptr)
            im[i * n + j] = si;
    };
    // Column by column: entries above the diagonal take i products and those from it down take j.
    // The rows go from the top because reduce reads the entries of column j above row i, which
    // must be final by then.
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < j; ++i)
            reduce(i, j, i);
        double big = 0.0;
        int64_t imax = j;
        for (int64_t i = j; i < n; ++i) {
            reduce(i, j, j);
            // Candidates are compared relative to their row's size. For rows (2, 100) and (1, 1)
            // the scaled values are 0.02 and 1, so the second row is the pivot although 2 is
            // larger than 1.
            const double v = scale[i] * modulus(i, j);
            // With >= the last of equal candidates wins, and in a column of zeros that is row n -
            // 1. Changing it to > would alter the row order of the results.
            if (v >= big) {
                big = v;
                imax = i;
            }
        }
        if (imax != j) {
            // Whole rows are exchanged, including the multipliers already stored on the left, so
            // one final permutation describes all of L.
            for (int64_t k = 0; k < n; ++k) {
                std::swap(re[imax * n + k], re[j * n + k]);
                if (im != nullptr)
                    std::swap(im[imax * n + k], im[j * n + k]);
            }
            // The displaced row takes its scale along. scale[j] needs no update, as row j is not a
            // candidate again.
            scale[imax] = scale[j];
        }
        pivots[j] = imax;
        double &pr = re[j * n + j];
        if (im == nullptr) {
            // A column without a nonzero candidate goes on with 2^-52, whose reciprocal 2^52 is
            // finite, so here only an entirely zero row stops the factorisation.
            if (pr == 0.0)
                pr = ZERO_PIVOT;
        } else {
            double &pi = im[j * n + j];
            if (pr == 0.0)
                pr = ZERO_PIVOT;
            if (pi == 0.0)
                pi = ZERO_PIVOT;
        }
        // The last column has nothing below its diagonal to divide, but its pivot has already been
        // through the zero test above.
        if (j == n - 1)
            continue;
        if (im == nullptr) {
            // Multiplying by the reciprocal can round differently from dividing each entry, so the
            // two are not interchangeable if results must stay the same.
            const double d = 1.0 / pr;
            for (int64_t i = j + 1; i < n; ++i)
                re[i * n + j] = re[i * n + j] * d;
            continue;
        }
        // The complex reciprocal is the conjugate over the squared modulus: for 3 + 4i, m = 25 and
        // the factor is 0.12 - 0.16i.
        const double pi = im[j * n + j], m = pr * pr + pi * pi;
        const double dr = pr / m, di = -pi / m;
        for (int64_t i = j + 1; i < n; ++i) {
            const double ar = re[i * n + j], ai = im[i * n + j];
            re[i * n + j] = ar * dr - ai * di;
            im[i * n + j] = ar * di + ai * dr;
        }
    }
    return 0;
}

}  // namespace

int lu_decompose_scaled(double *a, int64_t *pivots, double *scale, int64_t n) {
    return lu_decompose_scaled_any(a, nullptr, pivots, scale, n);
}

int lu_decompose_scaled_complex(double *re, double *im, int64_t *pivots, double *scale, int64_t n) {
    return lu_decompose_scaled_any(re, im, pivots, scale, n);
}

// Splits the packed factors, leaving L in packed with its rows in the argument's order, and U in
// u. perm[k] names the argument's row that sits at position k; it must be a permutation and ends
// as the identity. scratch holds one row of n values.
void split_lu_factors(double *packed, double *u, int64_t *perm, double *scratch, int64_t n, bool complex) {
    const uint64_t nn = uint64_t(n) * uint64_t(n);
    const int parts = complex ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
        double *l = packed + part * nn, *up = u + part * nn;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                // A reference into L's storage: the value has to reach U before the branches below
                // overwrite it with 1 or 0.
                double &v = l[i * n + j];
                up[i * n + j] = j >= i ? v : 0.0;
                if (j == i)
                    v = part == 0 ? 1.0 : 0.0;
                else if (j > i)
                    v = 0.0;
            }
    }
    // Finds the row that belongs at j and exchanges it into place. Rows before j are settled, so
    // the search starts at j, and the last row falls into place by itself. perm = {2, 0, 1}
    // becomes {0, 2, 1} and then {0, 1, 2}.
    for (int64_t j = 0; j + 1 < n; ++j) {
        int64_t k = j;
        while (k < n && perm[k] != j)
            ++k;
        if (k == n || k == j)
            continue;
        for (int part = 0; part < parts; ++part) {
            double *l = packed + part * nn;
            std::memcpy(scratch, l + j * n, size_t(n) * sizeof(double));
            std::memcpy(l + j * n, l + k * n, size_t(n) * sizeof(double));
            std::memcpy(l + k * n, scratch, size_t(n) * sizeof(double));
        }
        perm[k] = perm[j];
        perm[j] = j;
    }
}

// Factors the argument in its own storage, which then becomes L, with U in a new block in the
// entry above.
int32_t intr_lu_org(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top];
    if (const int32_t err = linalg_matrix_arg(x))
        return raise_runtime_error(stack, top, err);
    if (!room_above(ctx, top))
        return raise_runtime_error(stack, top, ERR_EXEC_STACK_DEEP);
    if (x->rows != x->cols)
        return raise_runtime_error(stack, top, ERR_NOT_SQUARE);
    // The decomposition writes straight into x->data, so x must own its block before that.
    if (const int32_t err = linalg_make_owned(x))
        return raise_runtime_error(stack, top, err);
    const int64_t n = x->rows;
    const bool complex = (x->flags & MD_COMPLEX) != 0;
    const uint64_t nn = uint64_t(n) * uint64_t(n), words = complex ? 2 * nn : nn;
    double *u = linalg_alloc(words), *scale = linalg_alloc(uint64_t(n));
    auto *pivots = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
    auto *q = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
    auto release = [&] {
        plat_free(scale);
        plat_free(pivots);
        plat_free(q);
    };
    if (u == nullptr || scale == nullptr || pivots == nullptr || q == nullptr) {
        release();
        plat_free(u);
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    const int zero_row = complex ? lu_decompose_scaled_complex(x->data, x->data + nn, pivots, scale, n)
                                 : lu_decompose_scaled(x->data, pivots, scale, n);
    if (zero_row != 0) {
        release();
        plat_free(u);
        return raise_runtime_error(stack, top, ERR_SINGULAR);
    }
    for (int64_t i = 0; i < n; ++i)
        q[i] = i;
    // Replays the exchanges forwards, so q[i] is the argument's row now at position i, the inverse
    // of what perm_from_ipiv yields. Pivots {2, 2, 2} give {2, 1, 0} and then {2, 0, 1}.
    for (int64_t j = 0; j < n; ++j)
        std::swap(q[pivots[j]], q[j]);
    // The row scales are no longer needed, so their n doubles serve as the scratch row; release
    // must wait until after this call.
    split_lu_factors(x->data, u, q, scale, n, complex);
    release();
    x->flags &= ~MD_EMPTY;
    place_second(&stack[top + 1], u, x);
    // Sets the size U was allocated with, in place of the count place_second copied from x.
    stack[top + 1].words = words;
    return top + 1;
}
