// Cross-product matrices x'x with a choice for missing values (left alone,
// rows dropped, or counted as zero), for a matrix or every slice of an
// N-dimensional array, and the missing-value helpers behind them.
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"

namespace {

// The largest p with p^2 <= 2^53.
constexpr int64_t MOMENT_MAX_COLS = 94906265;
// Up to this many words x'x is formed by the own kernel, above it by DGEMM.
constexpr uint64_t MOMENT_OWN_WORDS = 144;

enum moment_mode { MODE_NONE, MODE_DROP_ROWS, MODE_ZERO };

moment_mode mode_of(int64_t d) { return d == 1 ? MODE_DROP_ROWS : d == 2 ? MODE_ZERO : MODE_NONE; }

double *new_block(uint64_t words) { return static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double))); }

int32_t matrix_moment(run_ctx &ctx, int32_t top, matdesc *x, moment_mode mode) {
    matdesc *stack = ctx.stack;
    if (const int32_t err = linalg_make_real(ctx.es, x))
        return raise_runtime_error(stack, top, err);
    const int64_t p = x->cols;
    if (p > MOMENT_MAX_COLS)
        return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
    const uint64_t words_before = x->words;
    // The rows that take part: all, or those without a missing element.
    matdesc src = *x;
    double *kept = nullptr;
    if (mode == MODE_DROP_ROWS) {
        kept = new_block(x->words);
        if (kept == nullptr)
            return raise_runtime_error(stack, top, ERR_NO_MEMORY);
        src.rows = int64_t(copy_complete_rows(x->data, uint64_t(x->rows), uint64_t(p), kept));
        src.data = kept;
        if (src.rows == 0) {
            kept[0] = 0.0;
            linalg_replace(x, kept, 1, 1, 1, TYPE_MATRIX, false);
            return top - 1;
        }
    } else if (mode == MODE_ZERO) {
        const int32_t r = value_zero_nonfinite(stack, x, top - 1);
        if (r != 1)
            return r;
        src = *x;
    }
    const uint64_t words = uint64_t(p) * uint64_t(p);
    double *out = new_block(words);
    int32_t err = out == nullptr ? ERR_NO_MEMORY : 0;
    if (err == 0) {
        if (words_before <= MOMENT_OWN_WORDS) {
            if (matmul_xtx(&src, out) != 0)
                err = ERR_NO_MEMORY;
            else
                copy_upper_to_lower(out, p);
        } else {
            err = matmul_dgemm_nt(&src, &src, out);
        }
    }
    plat_free(kept);
    if (err != 0) {
        plat_free(out);
        return raise_runtime_error(stack, top, err);
    }
    linalg_replace(x, out, words, p, p, TYPE_MATRIX, false);
    return top - 1;
}

// x'x of the rows x cols elements at `elements` into out (cols x cols),
// with the rows dropped or zeroed as the mode says; scratch holds rows x
// cols doubles for the dropping. 0 or ERR_NO_MEMORY.
int32_t slice_moment(const double *elements, uint64_t rows, uint64_t cols, moment_mode mode, double *scratch,
                     double *out) {
    const double *src = elements;
    if (mode == MODE_DROP_ROWS) {
        rows = copy_complete_rows(elements, rows, cols, scratch);
        src = scratch;
        if (rows == 0) {
            std::memset(out, 0, size_t(cols * cols) * sizeof(double));
            return 0;
        }
    }
    if (matmul_xtx_raw(src, src, rows * cols, rows, cols, cols, out) != 0)
        return ERR_NO_MEMORY;
    copy_upper_to_lower(out, int64_t(cols));
    return 0;
}

int32_t array_moment(run_ctx &ctx, int32_t top, matdesc *x, moment_mode mode) {
    matdesc *stack = ctx.stack;
    if (const int32_t err = linalg_make_real(ctx.es, x))
        return raise_runtime_error(stack, top, err);
    const int64_t k = x->rows;
    const int64_t f = int64_t(x->data[k - 1]);
    if (f > MOMENT_MAX_COLS)
        return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
    const int64_t r = k >= 2 ? int64_t(x->data[k - 2]) : 1;
    int64_t slices = 1;
    for (int64_t d = 0; d + 2 < k; ++d)
        if (!linalg_checked_mul(slices, int64_t(x->data[d]), &slices))
            return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
    if (mode == MODE_ZERO) {
        const int32_t z = array_zero_missing(stack, x, slices * r, f, top - 1);
        if (z != 1)
            return z;
    }
    // The result keeps the leading dimensions; its slices are f x f. A
    // one-dimensional x of one element gives the one dimension {1}.
    const int64_t result_dims = k >= 3 ? k : (k == 1 && f == 1 ? 1 : 2);
    int64_t slice_words, words;
    if (!linalg_checked_mul(f, f, &slice_words) || !linalg_checked_mul(slices, slice_words, &words) ||
        uint64_t(words + result_dims) > LINALG_MAX_WORDS)
        return raise_runtime_error(stack, top, ERR_RESULT_TOO_LARGE);
    words += result_dims;
    double *out = new_block(uint64_t(words));
    double *scratch = nullptr;
    int32_t err = out == nullptr ? ERR_NO_MEMORY : 0;
    if (err == 0 && mode == MODE_DROP_ROWS && (scratch = new_block(uint64_t(r * f))) == nullptr)
        err = ERR_NO_MEMORY;
    const double *elements = x->data + k;
    for (int64_t s = 0; err == 0 && s < slices; ++s)
        err = slice_moment(elements + s * r * f, uint64_t(r), uint64_t(f), mode, scratch,
                           out + result_dims + s * slice_words);
    plat_free(scratch);
    if (err != 0) {
        plat_free(out);
        return raise_runtime_error(stack, top, err);
    }
    if (k >= 3) {
        std::memcpy(out, x->data, size_t(k) * sizeof(double));
        out[k - 2] = double(f);
    } else {
        for (int64_t d = 0; d < result_dims; ++d)
            out[d] = double(f);
    }
    linalg_replace(x, out, uint64_t(words), result_dims, 1, TYPE_ARRAY, false);
    return top - 1;
}

}  // namespace

void copy_zero_missing(const double *source, double *destination, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        destination[i] = is_missing_value(source[i]) ? 0.0 : source[i];
}

uint64_t copy_complete_rows(const double *x, uint64_t rows, uint64_t cols, double *out) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < rows; ++i) {
        const double *row = x + i * cols;
        bool complete = true;
        for (uint64_t j = 0; j < cols && complete; ++j)
            complete = !is_missing_value(row[j]);
        if (!complete)
            continue;
        if (out + kept * cols != row)
            std::memmove(out + kept * cols, row, size_t(cols) * sizeof(double));
        ++kept;
    }
    return kept;
}

namespace {

// Zeroes the missing elements among the n that follow `skip` words,
// copying the block first when the value does not own it.
int32_t zero_missing_after(matdesc *stack, matdesc *value, uint64_t skip, uint64_t n, int32_t index) {
    if (md_state(value->flags) == STATE_TEMP) {
        copy_zero_missing(value->data + skip, value->data + skip, n);
        return 1;
    }
    double *block = new_block(value->words);
    if (block == nullptr)
        return raise_runtime_error(stack, index + 1, ERR_NO_MEMORY);
    std::memcpy(block, value->data, size_t(skip) * sizeof(double));
    copy_zero_missing(value->data + skip, block + skip, n);
    const uint64_t rest = skip + n;
    if (value->words > rest)
        std::memcpy(block + rest, value->data + rest, size_t(value->words - rest) * sizeof(double));
    value->data = block;
    value->flags = md_with_state(value->flags, STATE_TEMP);
    return 1;
}

}  // namespace

int32_t value_zero_nonfinite(matdesc *stack, matdesc *value, int32_t index) {
    return zero_missing_after(stack, value, 0, uint64_t(value->rows) * uint64_t(value->cols), index);
}

int32_t array_zero_missing(matdesc *stack, matdesc *array, int64_t rows, int64_t cols, int32_t index) {
    return zero_missing_after(stack, array, uint64_t(array->rows), uint64_t(rows) * uint64_t(cols), index);
}

int32_t intr_moment(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *x = &stack[top - 1];
    double d = 0.0;
    int32_t err = linalg_option(&stack[top], &d);
    if (err == 0)
        err = linalg_matrix_arg(x, true);
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const moment_mode mode = mode_of(linalg_truncate_i64(d));
    return md_type(x->flags) == TYPE_MATRIX ? matrix_moment(ctx, top, x, mode) : array_moment(ctx, top, x, mode);
}
