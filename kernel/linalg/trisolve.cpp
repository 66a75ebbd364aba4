// Solves with matrices that are already triangular: ltrisol, utrisol and
// lusol (L, possibly row-permuted, then U, as lu and lu_org return them).
// No singularity test: a zero on a diagonal gives infinities or NaNs.
#include <algorithm>
#include <cstring>
#include <utility>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// A triangular operand: its parts and, for lusol's L, the row of T that
// serves as row j of the triangle (null: row j itself).
struct triangle {
    const double *re;
    const double *im;  // null when real
    const int64_t *order;
    int64_t row(int64_t j) const { return order != nullptr ? order[j] : j; }
};

// One sweep over b (row-major n x k, split complex when bim is set),
// forward for a lower triangle, backward for an upper one, reading only
// the triangle with its diagonal.
void tri_solve(double *bre, double *bim, const triangle &t, int64_t n, int64_t k, bool upper) {
    for (int64_t col = 0; col < k; ++col) {
        for (int64_t step = 0; step < n; ++step) {
            const int64_t j = upper ? n - 1 - step : step;
            const int64_t trow = t.row(j) * n;
            double sr = bre[j * k + col], si = bim != nullptr ? bim[j * k + col] : 0.0;
            const int64_t count = upper ? n - 1 - j : j;
            for (int64_t s = 0; s < count; ++s) {
                const int64_t c = upper ? n - 1 - s : s;
                const double tr = t.re[trow + c], br = bre[c * k + col];
                if (bim == nullptr) {
                    sr = sr - tr * br;
                    continue;
                }
                const double bi = bim[c * k + col];
                if (t.im == nullptr) {
                    sr = sr - tr * br;
                    si = si - tr * bi;
                } else {
                    const double ti = t.im[trow + c];
                    sr = sr - (tr * br - ti * bi);
                    si = si - (tr * bi + ti * br);
                }
            }
            const double dr = t.re[trow + j];
            if (bim == nullptr) {
                bre[j * k + col] = sr / dr;
                continue;
            }
            cplx_div_smith(&bre[j * k + col], &bim[j * k + col], sr, si, dr, t.im != nullptr ? t.im[trow + j] : 0.0);
        }
    }
}

// b's block made ready to take the solution: owned, and complex (a zeroed
// imaginary block added) when the result is. 0 or ERR_NO_MEMORY.
int32_t prepare_rhs(matdesc *b, bool complex) {
    const uint64_t count = uint64_t(b->rows) * uint64_t(b->cols);
    const bool was_complex = (b->flags & MD_COMPLEX) != 0;
    if (md_state(b->flags) == STATE_TEMP && was_complex == complex)
        return 0;
    const uint64_t words = complex ? 2 * count : count;
    double *block = linalg_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    copy_words(block, b->data, was_complex ? 2 * count : count);
    if (complex && !was_complex)
        std::memset(block + count, 0, size_t(count) * sizeof(double));
    linalg_replace(b, block, words, b->rows, b->cols, TYPE_MATRIX, complex);
    return 0;
}

triangle view(const matdesc *t, const int64_t *order = nullptr) {
    const uint64_t nn = uint64_t(t->rows) * uint64_t(t->cols);
    return {t->data, (t->flags & MD_COMPLEX) ? t->data + nn : nullptr, order};
}

// The operands above b are spent: released when temporary.
int32_t finish(matdesc *stack, int32_t top, int32_t result) {
    for (int32_t i = top; i > result; --i) {
        linalg_release(&stack[i]);
        stack[i].flags = FLAGS_STACK_SCALAR;
        stack[i].data = nullptr;
    }
    stack[result].flags &= ~MD_EMPTY;
    return result;
}

int32_t triangular_solve(run_ctx &ctx, int32_t top, bool upper) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 1], *t = &stack[top];
    int32_t err = linalg_matrix_arg(b);
    if (err == 0)
        err = linalg_matrix_arg(t);
    if (err == 0 && t->rows != t->cols)
        err = ERR_NOT_SQUARE;
    if (err == 0 && t->rows != b->rows)
        err = ERR_NOT_CONFORMABLE;
    const bool complex = ((b->flags | t->flags) & MD_COMPLEX) != 0;
    if (err == 0)
        err = prepare_rhs(b, complex);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const uint64_t count = uint64_t(b->rows) * uint64_t(b->cols);
    tri_solve(b->data, complex ? b->data + count : nullptr, view(t), b->rows, b->cols, upper);
    return finish(stack, top, top - 1);
}

bool nonzero(double v) { return v != 0.0 || v != v; }

// A row of L and the last column in which it has a nonzero element.
struct row_key {
    int64_t column;
    int64_t row;
    bool operator<(const row_key &o) const { return column != o.column ? column < o.column : row < o.row; }
};

}  // namespace

int32_t intr_ltrisol(run_ctx &ctx, int32_t top) { return triangular_solve(ctx, top, false); }
int32_t intr_utrisol(run_ctx &ctx, int32_t top) { return triangular_solve(ctx, top, true); }

int32_t intr_lusol(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 3))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *b = &stack[top - 2], *l = &stack[top - 1], *u = &stack[top];
    int32_t err = linalg_matrix_arg(b);
    if (err == 0)
        err = linalg_matrix_arg(l);
    if (err == 0)
        err = linalg_matrix_arg(u);
    if (err == 0 && (l->rows != l->cols || u->rows != u->cols))
        err = ERR_NOT_SQUARE;
    if (err == 0 && (l->rows != b->rows || u->rows != b->rows))
        err = ERR_NOT_CONFORMABLE;
    const bool complex = ((b->flags | l->flags | u->flags) & MD_COMPLEX) != 0;
    if (err == 0)
        err = prepare_rhs(b, complex);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const int64_t n = b->rows, k = b->cols;
    const uint64_t count = uint64_t(n) * uint64_t(k);
    auto *keys = static_cast<row_key *>(plat_malloc(size_t(n) * sizeof(row_key)));
    auto *order = static_cast<int64_t *>(plat_malloc(size_t(n) * sizeof(int64_t)));
    double *moved = linalg_alloc(complex ? 2 * count : count);
    if (keys == nullptr || order == nullptr || moved == nullptr) {
        plat_free(keys);
        plat_free(order);
        plat_free(moved);
        return raise_runtime_error(stack, top, ERR_NO_MEMORY);
    }
    // Each row of L sorted by its last nonzero column; a row without one
    // sorts as column -1.
    const triangle lv = view(l);
    for (int64_t r = 0; r < n; ++r) {
        int64_t c = n - 1;
        while (c >= 0 && !nonzero(lv.re[r * n + c]) && (lv.im == nullptr || !nonzero(lv.im[r * n + c])))
            --c;
        keys[r] = {c, r};
    }
    std::sort(keys, keys + n);
    for (int64_t i = 0; i < n; ++i)
        order[i] = keys[i].row;
    plat_free(keys);
    for (int part = 0; part < (complex ? 2 : 1); ++part) {
        const double *from = b->data + part * count;
        double *to = moved + part * count;
        for (int64_t i = 0; i < n; ++i)
            std::memcpy(to + i * k, from + order[i] * k, size_t(k) * sizeof(double));
    }
    copy_words(b->data, moved, complex ? 2 * count : count);
    plat_free(moved);
    double *bim = complex ? b->data + count : nullptr;
    tri_solve(b->data, bim, view(l, order), n, k, false);
    tri_solve(b->data, bim, view(u), n, k, true);
    plat_free(order);
    return finish(stack, top, top - 2);
}
