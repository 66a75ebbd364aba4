// Distinct values and unions (unique, union, uniqindx), the merge of two
// sorted key tables (keymatchmc) and category substitution (subscat).
#include <algorithm>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/builtins/order.h"
#include "kernel/platform/platform.h"

namespace {

// Sorts n >= 2 values as heap_sort sorts them (numeric: the NaN class
// first, then numbers; else byte order) and drops repeated neighbours. The
// count left.
uint64_t sort_distinct(double *v, uint64_t n, bool numeric) {
    // Which of equal neighbours is kept shows only when they differ in bits.
    if (numeric && ord_kind_of(v, n) == ORD_NUMBERS)
        std::sort(v, v + n);
    else if (numeric)
        heap_sort(v, n, ord_unique_numeric);
    else
        heap_sort(v, n, [](double a, double b) { return ord_bytes(a, b); });
    // Each value is compared with the last one kept, so the sort must already have brought equal
    // values together. Writing in place is possible because m never exceeds i: 1, 1, 2, 2, 3
    // becomes 1, 2, 3 with m = 3. The first element is kept without a test, hence the need for a
    // nonempty array.
    uint64_t m = 1;
    for (uint64_t i = 1; i < n; ++i)
        if (!ord_run_equal(v[m - 1], v[i]))
            v[m++] = v[i];
    return m;
}

// The flag of unique and union: character data when exactly 0.
int read_flag(matdesc *flag, double *out) {
    // The kind is tested before bi_read_number, so text is refused here whatever that call would
    // make of it.
    const uint32_t t = md_type(flag->flags);
    if ((t != TYPE_SCALAR && t != TYPE_MATRIX) || bi_read_number(flag, out) != 0)
        return ERR_TYPE_OR_MISSING_ARGS;
    return 0;
}

}  // namespace

int32_t intr_unique(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *flag = &ctx.stack[top];
    // A scalar is already its own set of distinct values, so it is returned as it stands and the
    // flag is not even checked.
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_release(flag);
        return top - 1;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (int err = bi_make_real(ctx, x, &m))
        return bi_fail(ctx, top, err);
    // A single element comes back as a scalar instead of a 1x1 matrix. This also keeps
    // sort_distinct to two or more values.
    if (m.n == 1) {
        // The value is copied out before x is released, because m.re views the data of x.
        const double only = m.re[0];
        bi_release(flag);
        bi_release(x);
        bi_put_scalar(x, only);
        return top - 1;
    }
    double f;
    if (int err = read_flag(flag, &f))
        return bi_fail(ctx, top, err);
    // The sort overwrites its input, so x must first own its block; otherwise a variable passed as
    // x could be reordered.
    if (int err = bi_own_block(x))
        return bi_fail(ctx, top - 1, err);
    // The sort goes through x->data because the view m was taken before bi_own_block, which may
    // have given x another block. The element count is unaffected.
    const uint64_t kept = sort_distinct(x->data, m.n, f != 0.0);
    // The block is kept and only the descriptor shrinks: words and rows become the number of
    // distinct values, in one column whatever shape x had.
    x->words = kept;
    x->rows = int64_t(kept);
    x->cols = 1;
    x->flags &= ~MD_EMPTY;
    return top - 1;
}

int32_t intr_union(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 2], *b = &ctx.stack[top - 1], *flag = &ctx.stack[top];
    double f;
    if (int err = read_flag(flag, &f))
        return bi_fail(ctx, top, err);
    if (bi_is_target(a))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix ma, mb;
    // Both operands go through the same checks in order, so an error in the first is reported
    // before the second is looked at.
    for (int k = 0; k < 2; ++k) {
        matdesc *v = k == 0 ? a : b;
        bi_matrix *m = k == 0 ? &ma : &mb;
        if (int err = bi_matrix_arg(v, m))
            return bi_fail(ctx, top, err);
        if (m->cols != 1)
            return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
        if (int err = bi_make_real(ctx, v, m))
            return bi_fail(ctx, top, err);
    }
    uint64_t n;
    // The combined count is checked for wraparound, which would otherwise lead to a block too
    // small for the copies below.
    if (__builtin_add_overflow(ma.n, mb.n, &n))
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double *block = bi_alloc(n);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // The temporary (the larger when both are, b's on a tie) goes first, as
    // when its block is extended; which of several equal elements survives
    // follows from it.
    const bool ta = md_state(a->flags) == STATE_TEMP, tb = md_state(b->flags) == STATE_TEMP;
    // With two temporaries of 3 and 5 elements, the 5 go first. If only one operand is a
    // temporary, that one goes first, and if neither is, a does.
    const bool b_first = (ta && tb) ? mb.n >= ma.n : tb && !ta;
    const bi_matrix &first = b_first ? mb : ma, &second = b_first ? ma : mb;
    std::memcpy(block, first.re, size_t(first.n) * sizeof(double));
    std::memcpy(block + first.n, second.re, size_t(second.n) * sizeof(double));
    // sort_distinct requires at least two values; a shorter result is already distinct.
    const uint64_t kept = n >= 2 ? sort_distinct(block, n, f != 0.0) : n;
    bi_release(b);
    bi_release(a);
    bi_put_block(a, TYPE_MATRIX, block, kept, int64_t(kept), 1);
    return top - 2;
}

int32_t intr_uniqindx(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *flag = &ctx.stack[top];
    // A scalar has one distinct value at position 1, so the answer is 1 without reading the flag.
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_release(flag);
        bi_put_scalar(x, 1.0);
        return top - 1;
    }
    double f;
    if (int err = read_flag(flag, &f))
        return bi_fail(ctx, top, err);
    if (bi_is_target(x))
        return bi_fail(ctx, top - 1, ERR_BAD_EXPRESSION);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top - 1, ERR_TYPE_OR_MISSING_ARGS);
    if (int err = bi_make_real(ctx, x, &m))
        return bi_fail(ctx, top - 1, err);
    auto *items = static_cast<ord_indexed *>(plat_malloc(size_t(m.n) * sizeof(ord_indexed)));
    double *out = bi_alloc(m.n);
    if (items == nullptr || out == nullptr) {
        plat_free(items);
        bi_free(out);
        return bi_fail(ctx, top - 1, ERR_NO_MEMORY);
    }
    // Each value is sorted together with its 1-based position, so x itself stays unsorted.
    ord_sort_with_index(items, m.re, m.n, bi_to_i64(f) != 0);
    uint64_t kept = 0;
    // The first item of each run of equal values supplies the index. For 5, 3, 5 the sorted values
    // are 3, 5, 5, giving position 2 and then the position of whichever 5 was sorted first.
    for (uint64_t i = 0; i < m.n; ++i)
        if (i == 0 || !ord_run_equal(items[i - 1].value, items[i].value))
            out[kept++] = items[i].position;
    plat_free(items);
    bi_release(x);
    // The block was allocated for m.n values, the most that could be distinct, while the
    // descriptor shows only the rows that were kept.
    bi_put_block(x, TYPE_MATRIX, out, m.n, int64_t(kept), 1);
    return top - 1;
}

int32_t intr_keymatchmc(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *a = &ctx.stack[top - 2], *b = &ctx.stack[top - 1], *kt = &ctx.stack[top];
    if (bi_is_target(a))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    // Scalars become 1x1 matrices so that the column comparison and the merge can treat both
    // tables alike.
    for (matdesc *v : {a, b})
        if (md_type(v->flags) == TYPE_SCALAR && scalar_to_matrix(v) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (a->cols != b->cols)
        return bi_fail(ctx, top, ERR_KEY_SIZES);
    bi_matrix types;
    const uint32_t tt = md_type(kt->flags);
    if ((tt != TYPE_SCALAR && tt != TYPE_MATRIX) || bi_matrix_arg(kt, &types) != 0)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (types.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    // One key type may serve all columns; otherwise there must be one for each column.
    if (types.rows != 1 && types.rows != a->cols)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    bi_matrix ma, mb;
    if (bi_matrix_arg(a, &ma) != 0 || bi_matrix_arg(b, &mb) != 0)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (int err = bi_make_real(ctx, a, &ma))
        return bi_fail(ctx, top, err);
    if (int err = bi_make_real(ctx, b, &mb))
        return bi_fail(ctx, top, err);
    // A match uses up one row of each table, so there can be no more matches than rows in the
    // shorter one.
    const uint64_t reserve = uint64_t(ma.rows < mb.rows ? ma.rows : mb.rows);
    double *ra = bi_alloc(reserve), *rb = bi_alloc(reserve);
    if (ra == nullptr || rb == nullptr) {
        bi_free(ra);
        bi_free(rb);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    const uint64_t c = uint64_t(ma.cols);
    uint64_t i = 0, j = 0, p = 0;
    // Both tables must already ascend in the key order used here. The merge only moves forward and
    // would miss matches in unsorted rows.
    while (i < uint64_t(ma.rows) && j < uint64_t(mb.rows)) {
        int r = 0;
        // Columns are compared from left to right, and the first difference decides, so later
        // columns matter only when the earlier ones tie.
        for (uint64_t k = 0; k < c && r == 0; ++k) {
            const double x = ma.re[i * c + k], y = mb.re[j * c + k];
            // Numeric keys: a NaN on either side counts as equal.
            r = types.re[types.rows == 1 ? 0 : k] == 0.0 ? ord_bytes(x, y) : x > y ? 1 : x < y ? -1 : 0;
        }
        if (r < 0) {
            ++i;
        } else if (r > 0) {
            ++j;
        } else {
            // A match advances both tables, so repeated keys pair off one to one. Keys 1, 1, 2
            // against 1, 2 give row numbers 1, 3 for the first table and 1, 2 for the second.
            ra[p] = double(i + 1);
            rb[p++] = double(j + 1);
            ++i;
            ++j;
        }
    }
    bi_release(kt);
    bi_release(b);
    bi_release(a);
    // Without a match both results become missing values. The bitwise or makes sure that both
    // slots are set even if the first call fails.
    if (p == 0) {
        bi_free(ra);
        bi_free(rb);
        const int err = bi_put_missing(a) | bi_put_missing(b);
        return err ? bi_fail(ctx, top - 1, ERR_NO_MEMORY) : top - 1;
    }
    // Two values are returned, the row numbers for a and those for b, so the stack shrinks by only
    // one slot.
    bi_put_block(a, TYPE_MATRIX, ra, p, int64_t(p), 1);
    bi_put_block(b, TYPE_MATRIX, rb, p, int64_t(p), 1);
    return top - 1;
}

int32_t intr_subscat(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 2], *v = &ctx.stack[top - 1], *s = &ctx.stack[top];
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix mx, mv, ms;
    for (int k = 0; k < 3; ++k)
        if (int err = bi_matrix_arg(k == 0 ? x : k == 1 ? v : s, k == 0 ? &mx : k == 1 ? &mv : &ms))
            return bi_fail(ctx, top, err);
    if (mx.cols != 1 || mv.cols != 1 || ms.cols != 1 || mv.rows != ms.rows)
        return bi_fail(ctx, top, ERR_NOT_CONFORMABLE);
    for (int k = 0; k < 3; ++k)
        if (int err = bi_make_real(ctx, k == 0 ? x : k == 1 ? v : s, k == 0 ? &mx : k == 1 ? &mv : &ms))
            return bi_fail(ctx, top, err);
    // Elements are replaced in place, so x needs a block of its own before the loop writes to it.
    if (int err = bi_own_block(x))
        return bi_fail(ctx, top, err);
    // The view is taken again because bi_own_block may have moved the data that mx pointed to.
    if (!bi_matrix_view(x, &mx))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t n = mv.rows;
    const bool missing_first = ord_nan_class(mv.re[0]);
    const int64_t start = missing_first ? 1 : 0;  // 0-based first numeric break point
    for (uint64_t i = 0; i < mx.n; ++i) {
        const double e = mx.re[i];
        // NaN elements are replaced by the first substitute only when the first break point is of
        // the NaN class; otherwise they stay as they are.
        if (e != e) {
            if (missing_first)
                mx.re[i] = ms.re[0];
            continue;
        }
        // A single break point is matched by equality and not as an upper bound, so smaller values
        // stay unchanged.
        if (n == 1) {
            if (!missing_first && e == mv.re[0])
                mx.re[i] = ms.re[0];
            continue;
        }
        int64_t at = -1;
        if (n <= 7) {
            for (int64_t k = start; k < n; ++k)
                if (e <= mv.re[k]) {
                    at = k;
                    break;
                }
        } else {
            // 1-based bisection over the break points.
            int64_t lo = start + 1, hi = n, mid;
            do {
                mid = (lo + hi) / 2;
                // After either branch of the final step, mid is the 1-based position of the first
                // break point not below e. For break points 1 to 8 and e = 3.5 it probes 4, 2 and
                // 3 and ends with mid = 4, so at = 3.
                if (mv.re[mid - 1] >= e) {
                    hi = mid - 1;
                } else {
                    lo = mid + 1;
                    mid = lo;
                }
            } while (hi >= lo);
            // If mid has moved past n, e lies above the last break point and the element keeps its
            // value.
            at = mid <= n ? mid - 1 : -1;
        }
        if (at >= 0)
            mx.re[i] = ms.re[at];
    }
    // x already holds the result in its own slot, so only the other two operands are released.
    bi_release(s);
    bi_release(v);
    return top - 2;
}
