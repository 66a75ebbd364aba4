// The scalar logicals "and", "or", "xor", "eqv", "not" on single truth
// values, and ".not" element by element. The binary dot logicals live with
// the comparisons, whose frame they share.
#include <cstring>

#include "kernel/output/output.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"

namespace {

// The number a single-element operand stands for, or false when the operand
// is not one. Only values whose first data word is an element are read: a
// scalar, a 1x1 matrix (its real part when complex; the empty matrix's
// marker is a NaN and so true) and the empty string (one zero word, false).
// One-element string arrays, structures, sparse values and arrays hold no
// element there and are refused.
bool single_number(const matdesc *v, double *out) {
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_SCALAR) {
        *out = v->scalar;
        return true;
    }
    if (v->flags & MD_TARGET_REF)
        return false;
    if (v->rows != 1 || v->cols != 1 || v->data == nullptr || v->words < 1)
        return false;
    if (t == TYPE_MATRIX || t == TYPE_STRING) {
        *out = v->data[0];
        return true;
    }
    return false;
}

inline bool truth(double x) { return x != 0.0; }

// Reports 41 naming the operator and ends the run without a second report.
int32_t not_scalar(run_ctx &ctx, int32_t top, const char *word) {
    exec_state *es = ctx.es;
    report_runtime_error(es, nullptr, ERR_NOT_SCALAR, word, es->file, es->line, es->src_file, es->src_line,
                         &es->error_count);
    return raise_runtime_error(ctx.stack, top, 0);
}

// Writes a truth value into a record that held a single element.
void set_truth(matdesc *v, double value) {
    if (md_type(v->flags) != TYPE_SCALAR) {
        arith_release(v);
        v->flags = FLAGS_STACK_SCALAR;
        v->data = nullptr;
        v->words = 0;
        v->rows = v->cols = 1;
    }
    v->scalar = value;
}

enum logic_op { L_AND, L_OR, L_XOR, L_EQV };

int32_t scalar_logical(run_ctx &ctx, int32_t top, logic_op op, const char *word) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    double a, c;
    if (!single_number(left, &a) || !single_number(right, &c))
        return not_scalar(ctx, top, word);
    const bool x = truth(a), y = truth(c);
    bool r = false;
    switch (op) {
    case L_AND: r = x && y; break;
    case L_OR: r = x || y; break;
    case L_XOR: r = x != y; break;
    case L_EQV: r = x == y; break;
    }
    set_truth(left, r ? 1.0 : 0.0);
    arith_release(right);
    return top - 1;
}

// 1 exactly for +0 and -0: the bit test of the negations.
inline double negation(double x) { return (double_to_bits(x) << 1) == 0 ? 1.0 : 0.0; }

}  // namespace

int32_t op_and(run_ctx &ctx, int32_t top) { return scalar_logical(ctx, top, L_AND, "AND"); }
int32_t op_or(run_ctx &ctx, int32_t top) { return scalar_logical(ctx, top, L_OR, "OR"); }
int32_t op_xor(run_ctx &ctx, int32_t top) { return scalar_logical(ctx, top, L_XOR, "XOR"); }
int32_t op_eqv(run_ctx &ctx, int32_t top) { return scalar_logical(ctx, top, L_EQV, "EQV"); }

int32_t op_not(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *v = &ctx.stack[top];
    if (md_type(v->flags) != TYPE_SCALAR && (v->flags & MD_TARGET_REF))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double a;
    if (!single_number(v, &a))
        return not_scalar(ctx, top, "NOT");
    set_truth(v, negation(a));
    return top;
}

int32_t op_dot_not(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *v = &ctx.stack[top];
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_SCALAR) {
        v->scalar = negation(v->scalar);
        return top;
    }
    if (v->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (t != TYPE_MATRIX && t != TYPE_ARRAY)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    // Sizes come from the record (and the array's block): check them first.
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    uint64_t head = 0, n = 0;
    if (v->data == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    if (t == TYPE_MATRIX) {
        if (!arith_word_count(v->rows, v->cols, 1, &n))
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    } else {
        if (v->rows < 1 || uint64_t(v->rows) > v->words)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        head = uint64_t(v->rows);
        n = 1;
        for (uint64_t k = 0; k < head; ++k) {
            const double s = v->data[k];
            if (!(s >= 0.0 && s < 9.2e18) || __builtin_mul_overflow(n, uint64_t(s), &n))
                return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
        }
    }
    uint64_t need;
    if (__builtin_mul_overflow(n, uint64_t(cplx ? 2 : 1), &need) || __builtin_add_overflow(need, head, &need) ||
        need > v->words)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_MISMATCH);
    const uint64_t words = head + n;
    double *block = v->data;
    if (md_state(v->flags) != STATE_TEMP) {
        // A variable's block stays as it is: the result goes to a new one.
        if ((block = arith_alloc(words)) == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        copy_words(block, v->data, head);
    } else if (cplx) {
        // The imaginary half is dropped; a smaller block is taken when one is
        // available, else the surplus words simply stay unused.
        if (double *smaller = arith_alloc(words)) {
            copy_words(smaller, v->data, words);
            plat_free(v->data);
            block = v->data = smaller;
        }
    }
    for (uint64_t k = 0; k < n; ++k)
        block[head + k] = negation(v->data[head + k]);
    v->data = block;
    v->words = words;
    v->flags = md_with_state(v->flags, STATE_TEMP) & ~MD_COMPLEX;
    return top;
}
