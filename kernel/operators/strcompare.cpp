// String comparisons: text compared byte by byte as unsigned values, never
// as numbers, in two result forms (one truth value, a 0/1 matrix). Operands
// are character elements (scalars and matrix elements), strings and string
// arrays, expanded against each other by the element-wise rule.
#include <cstring>

#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/operators/textview.h"
#include "kernel/platform/platform.h"

namespace {

enum relation { R_LT, R_LE, R_GT, R_GE, R_EQ, R_NE };

// The order of two texts: negative, zero (equal) or positive.
int text_order(const text_item &a, const text_item &b) {
    if (a.is_char && b.is_char)
        return std::memcmp(a.bytes, b.bytes, 8);
    if (!a.is_char && !b.is_char) {
        const uint64_t n = a.length < b.length ? a.length : b.length;
        if (int c = std::memcmp(a.bytes, b.bytes, n))
            return c;
        return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    }
    // A string against a character element: the string counts as its
    // characters padded with NUL bytes to 8, and is greater when longer.
    const text_item &s = a.is_char ? b : a;
    const text_item &e = a.is_char ? a : b;
    const uint64_t m = s.length - 1;
    int order;
    if (int c = std::memcmp(s.bytes, e.bytes, m < 8 ? m : 8))
        order = c;
    else if (m > 8)
        order = 1;
    else {
        order = 0;
        for (uint64_t k = m; k < 8; ++k)
            if (e.bytes[k] != 0) {
                order = -1;
                break;
            }
    }
    return a.is_char ? -order : order;
}

bool holds(relation r, int order) {
    switch (r) {
    case R_LT: return order < 0;
    case R_LE: return order <= 0;
    case R_GT: return order > 0;
    case R_GE: return order >= 0;
    case R_EQ: return order == 0;
    case R_NE: return order != 0;
    }
    return false;
}

int32_t str_compare(run_ctx &ctx, int32_t top, relation rel) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    if (md_type(left->flags) == TYPE_SCALAR && md_type(right->flags) == TYPE_SCALAR) {
        left->scalar = holds(rel, std::memcmp(&left->scalar, &right->scalar, 8)) ? 1.0 : 0.0;
        return top - 1;
    }
    // A reference names a variable instead of holding text: nothing to read.
    if (left->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    text_pairs tp;
    if (!text_pairs_of(ctx, l, r, &tp))
        return raise_runtime_error(ctx.stack, top, 0);
    const bool all = tp.each([&](int64_t, int64_t a, int64_t b) {
        return holds(rel, text_order(l.item(a), r.item(b)));
    });
    arith_result_scalar(left, right, all ? 1.0 : 0.0);
    return top - 1;
}

int32_t dot_str_compare(run_ctx &ctx, int32_t top, relation rel) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    if (md_type(left->flags) == TYPE_SCALAR && scalar_to_matrix(left))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (md_type(right->flags) == TYPE_SCALAR && scalar_to_matrix(right))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (left->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    text_view l, r;
    if (!text_view_of(left, &l) || !text_view_of(right, &r))
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    text_pairs tp;
    if (!text_pairs_of(ctx, l, r, &tp))
        return raise_runtime_error(ctx.stack, top, 0);
    const int64_t res_rows = tp.rows, res_cols = tp.cols;
    uint64_t n;
    if (!arith_word_count(res_rows, res_cols, 1, &n))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // An operand of exactly the result's shape is read at each position
    // before that position is written, so its block can take the result.
    auto fits = [&](const matdesc *v) {
        return md_type(v->flags) == TYPE_MATRIX && !(v->flags & MD_COMPLEX) && arith_owns_block(v) &&
               v->rows == res_rows && v->cols == res_cols && v->words == n;
    };
    double *res;
    if (fits(left))
        res = left->data;
    else if (fits(right))
        res = right->data;
    else if ((res = arith_alloc(n)) == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    tp.each([&](int64_t k, int64_t a, int64_t b) {
        res[k] = holds(rel, text_order(l.item(a), r.item(b))) ? 1.0 : 0.0;
        return true;
    });
    if (res != left->data)
        arith_release(left);
    if (res != right->data)
        arith_release(right);
    left->flags = (left->flags & ~(MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY | MD_STATE_MASK)) | TYPE_MATRIX;
    left->data = res;
    left->words = n;
    left->rows = res_rows;
    left->cols = res_cols;
    return top - 1;
}

}  // namespace

int32_t op_str_lt(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_LT); }
int32_t op_str_le(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_LE); }
int32_t op_str_gt(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_GT); }
int32_t op_str_ge(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_GE); }
int32_t op_str_eq(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_EQ); }
int32_t op_str_ne(run_ctx &ctx, int32_t top) { return str_compare(ctx, top, R_NE); }
int32_t op_dot_str_lt(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_LT); }
int32_t op_dot_str_le(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_LE); }
int32_t op_dot_str_gt(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_GT); }
int32_t op_dot_str_ge(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_GE); }
int32_t op_dot_str_eq(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_EQ); }
int32_t op_dot_str_ne(run_ctx &ctx, int32_t top) { return dot_str_compare(ctx, top, R_NE); }
