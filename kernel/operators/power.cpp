// Power, rounded modulo, factorial and unary minus: element by element, but
// outside the element-wise frame. Power and modulo expand their operands by
// the general element-wise rule (each dimension equal or 1 on one side).
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"

namespace {

// One operand of power or modulo, seen as a dense matrix.
struct operand {
    // Borrowed pointers into the record or its block, stored row by row; they hold only until that
    // record is released or overwritten.
    const double *re;
    const double *im;  // null when real
    int64_t rows, cols;
};

// Takes a scalar held in the record as a 1x1 matrix (power) or turns it
// into one (modulo); a string becomes its character element. 0 or an error.
int32_t operand_of(matdesc *v, bool scalar_to_heap, operand *out) {
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        // The view points at the record's own scalar field, so power needs no allocation here, but
        // the record must stay unchanged until the result is computed.
        if (!scalar_to_heap) {
            *out = {&v->scalar, nullptr, 1, 1};
            return 0;
        }
        if (scalar_to_matrix(v))
            return ERR_NO_MEMORY;
        break;
    case TYPE_STRING:
        if (short_string_to_matrix(v))
            return ERR_NO_MEMORY;
        break;
    case TYPE_MATRIX:
        break;
    default:
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    uint64_t words;
    // Empty shapes are refused, and the stored words must cover the claimed shape, both halves
    // when complex. A 2x3 complex value needs 12 words, with its imaginary part starting at word
    // 6.
    if (v->rows < 1 || v->cols < 1 || v->data == nullptr ||
        !arith_word_count(v->rows, v->cols, cplx ? 2 : 1, &words) || words > v->words)
        return ERR_TYPE_OR_MISSING_ARGS;
    *out = {v->data, cplx ? v->data + v->rows * v->cols : nullptr, v->rows, v->cols};
    return 0;
}

// Walks the expanded result row by row: the index of an operand's element
// for result position (i, j).
struct expander {
    // A multiplier of 0 repeats the operand along a dimension of size 1. A 3x1 operand has row_mul
    // 1 and col_mul 0, so at(2, 3) is 2; a 1x4 operand has row_mul 0 and col_mul 1, so the same
    // position reads element 3.
    int64_t row_mul, col_mul, cols;
    expander(const operand &o) : row_mul(o.rows == 1 ? 0 : o.cols), col_mul(o.cols == 1 ? 0 : 1), cols(o.cols) {}
    int64_t at(int64_t i, int64_t j) const { return i * row_mul + j * col_mul; }
};

// True for infinities and NaNs of either sign, since the mask leaves only the exponent field.
bool all_exponent_bits(double v) { return (double_to_bits(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

// Raises a + bi to the power c + di in polar form. The special cases come first and their order
// matters: a non-finite a returns the base itself, then a non-finite c returns c with a zero
// imaginary part, and a zero base returns 0 before the logarithm of 0 could be taken.
void complex_pow(double a, double b, double c, double d, double &re, double &im) {
    if (all_exponent_bits(a)) {
        re = a;
        im = b;
    } else if (all_exponent_bits(c)) {
        re = c;
        im = 0.0;
    } else if (a == 0.0 && b == 0.0) {
        re = 0.0;
        im = 0.0;
    } else {
        // L is the log of the base's modulus and T its angle. For i squared, L = 0 and T = pi/2,
        // so D = 1 and W = pi, which gives -1 with an imaginary part that is zero up to rounding.
        const double L = std::log(std::sqrt(b * b + a * a));
        const double T = std::atan2(b, a);
        const double D = std::exp(c * L - d * T);
        const double W = d * L + c * T;
        re = D * std::cos(W);
        im = D * std::sin(W);
    }
}

// The left record takes a new block of the expanded result.
void place(matdesc *x, matdesc *y, double *block, uint64_t words, int64_t rows, int64_t cols, bool cplx) {
    // op_mod may pass x's own block after reducing in place; releasing x then would free the
    // result.
    if (x->data != block)
        arith_release(x);
    arith_release(y);
    uint32_t flags = md_type(x->flags) == TYPE_SCALAR ? uint32_t(TYPE_MATRIX) : md_with_state(x->flags, STATE_TEMP);
    x->flags = cplx ? flags | MD_COMPLEX : flags & ~MD_COMPLEX;
    x->data = block;
    x->words = words;
    x->rows = rows;
    x->cols = cols;
}

}  // namespace

int32_t op_pow(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *y = &ctx.stack[top];
    // Two scalars are combined inside the left record, with no views, shape check or block.
    if (md_type(x->flags) == TYPE_SCALAR && md_type(y->flags) == TYPE_SCALAR) {
        x->scalar = std::pow(x->scalar, y->scalar);
        return top - 1;
    }
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    operand a, b;
    int32_t err = operand_of(x, false, &a);
    if (err == 0)
        err = operand_of(y, false, &b);
    if (err)
        return raise_runtime_error(ctx.stack, top, err);
    int64_t s[4], rows, cols;
    if (elementwise_conform(ctx.ws, ctx.es, a.rows, a.cols, b.rows, b.cols, &s[0], &s[1], &s[2], &s[3], &rows,
                            &cols))
        return raise_runtime_error(ctx.stack, top, 0);
    // Each pair of dimensions is equal or has a 1, so the larger one is the expanded size: 3x1
    // with 1x4 gives 3x4.
    rows = a.rows > b.rows ? a.rows : b.rows;
    cols = a.cols > b.cols ? a.cols : b.cols;
    const bool cplx = a.im || b.im;
    // A real one-element result goes back as a scalar; a complex one still needs a block of two
    // words.
    if (rows * cols == 1 && !cplx) {
        arith_result_scalar(x, y, std::pow(a.re[0], b.re[0]));
        return top - 1;
    }
    uint64_t words;
    // A size that overflows and a failed allocation both leave block null and end in the same
    // error, before either operand has been released.
    double *block = arith_word_count(rows, cols, cplx ? 2 : 1, &words) ? arith_alloc(words) : nullptr;
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    const expander ea(a), eb(b);
    const int64_t n = rows * cols;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < cols; ++j) {
            // In a 3x4 result, position (2, 1) is k = 9; a 3x1 left operand supplies element 2 and
            // a 1x4 right operand element 1.
            const int64_t k = i * cols + j, p = ea.at(i, j), q = eb.at(i, j);
            if (!cplx) {
                block[k] = std::pow(a.re[p], b.re[q]);
                continue;
            }
            // One complex operand makes the whole result complex, and the real one counts as
            // having zero imaginary parts. The imaginary half starts n words in, so k = 9 of a 3x4
            // result also writes word 21.
            complex_pow(a.re[p], a.im ? a.im[p] : 0.0, b.re[q], b.im ? b.im[q] : 0.0, block[k], block[k + n]);
        }
    }
    // The operands can be released only now, since a and b still pointed into their records during
    // the loop.
    place(x, y, block, words, rows, cols, cplx);
    return top - 1;
}

// Both arguments are rounded to whole numbers first, so 7.4 and 3 give 1. fmod keeps the sign of
// the dividend, so -7 and 3 give -1, and a divisor that rounds to 0, such as 0.3, gives NaN.
double mod_rounded(double a, double b) {
    return std::floor(std::fmod(std::floor(a + 0.5), std::floor(b + 0.5)) + 0.5);
}

int32_t op_mod(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *y = &ctx.stack[top];
    operand a, b;
    // Scalars become 1x1 matrices here, unlike in op_pow, so x->data can be considered as the
    // result block below.
    int32_t err = operand_of(x, true, &a);
    if (err == 0)
        err = operand_of(y, true, &b);
    if (err)
        return raise_runtime_error(ctx.stack, top, err);
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    int64_t s[4], rows, cols;
    if (elementwise_conform(ctx.ws, ctx.es, a.rows, a.cols, b.rows, b.cols, &s[0], &s[1], &s[2], &s[3], &rows,
                            &cols))
        return raise_runtime_error(ctx.stack, top, 0);
    rows = a.rows > b.rows ? a.rows : b.rows;
    cols = a.cols > b.cols ? a.cols : b.cols;
    const bool cplx = a.im != nullptr;  // the divisor's imaginary parts play no part
    uint64_t words;
    if (!arith_word_count(rows, cols, cplx ? 2 : 1, &words))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // A temporary left operand of the result's size is reduced in place:
    // every element is read before its own place is written.
    double *block = md_state(x->flags) == STATE_TEMP && x->words == words ? x->data : arith_alloc(words);
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    const expander ea(a), eb(b);
    const int64_t n = rows * cols;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t j = 0; j < cols; ++j) {
            const int64_t k = i * cols + j, p = ea.at(i, j), q = eb.at(i, j);
            const double d = b.re[q];
            const double re = mod_rounded(a.re[p], d);
            // The real and the imaginary part are each reduced by the same real divisor.
            if (cplx)
                block[k + n] = mod_rounded(a.im[p], d);
            block[k] = re;
        }
    }
    place(x, y, block, words, rows, cols, cplx);
    return top - 1;
}

int32_t op_factorial(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *z = &ctx.stack[top];
    if (md_type(z->flags) == TYPE_SCALAR) {
        double v = z->scalar;
        // A refused scalar keeps its value, because the kernel returns before it writes.
        const int bad = arith_factorial_values(&v, 1);
        z->scalar = v;
        return bad ? arith_report(ctx, top, ERR_ARG_NOT_POSITIVE) : top;
    }
    if (z->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (md_type(z->flags) != TYPE_MATRIX)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    uint64_t n;
    const bool cplx = (z->flags & MD_COMPLEX) != 0;
    if (z->data == nullptr || !arith_word_count(z->rows, z->cols, cplx ? 2 : 1, &n) || n > z->words)
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // Complex input is accepted only if its imaginary part can be dropped; from here on the value
    // is real, which is why the kernel below runs over rows * cols elements and not over n.
    if (cplx && !drop_zero_imag(ctx.es, z))
        return raise_runtime_error(ctx.stack, top, ERR_COMPLEX_MATRIX_UNSUPPORTED);
    // The kernel overwrites its input, so a block that is not a temporary must be copied first or
    // the variable behind it would change.
    if (arith_make_owned(z))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    if (arith_factorial_values(z->data, uint64_t(z->rows * z->cols)))
        return arith_report(ctx, top, ERR_ARG_NOT_POSITIVE);
    return top;
}

int32_t op_neg(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *z = &ctx.stack[top];
    const uint32_t type = md_type(z->flags);
    if (type == TYPE_SCALAR) {
        // Flipping the sign bit turns 0 into -0 and touches nothing else, even in a NaN.
        z->scalar = bits_to_double(double_to_bits(z->scalar) ^ 0x8000000000000000ull);
        return top;
    }
    if (z->flags & MD_TARGET_REF)
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    const int width = (z->flags & MD_COMPLEX) ? 2 : 1;
    uint64_t skip = 0, count;
    if (type == TYPE_MATRIX) {
        // For a complex matrix count covers both halves, so the imaginary part is negated as well.
        if (!arith_word_count(z->rows, z->cols, width, &count) || count > z->words || z->data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    } else if (type == TYPE_ARRAY) {
        // The leading dimension sizes stay; only the elements change sign.
        if (z->rows < 1 || uint64_t(z->rows) > z->words || z->data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        // An array's block begins with one size per dimension, and rows holds how many there are.
        // A real 2x3x4 array has 27 words: 3 are skipped and 24 negated.
        skip = uint64_t(z->rows);
        count = z->words - skip;
    } else {
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    // The copy takes the whole block, sizes included, so skip is still the right offset into the
    // new data.
    if (arith_make_owned(z))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    negate_values(z->data + skip, int64_t(count));
    return top;
}
