// Inline constants, complex widening, element-by-element conformability and
// the complex tolerance.
#include <cmath>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// rows x cols, doubled when complex, or -1 on overflow or a negative size.
int64_t element_words(int64_t rows, int64_t cols, bool complex) {
    if (rows < 0 || cols < 0)
        return -1;
    // 128 bits hold even the worst case: two sizes of 2^63 - 1, multiplied and doubled, stay below
    // 2^127, so the product can be compared before it is narrowed.
    __int128 n = static_cast<__int128>(rows) * cols * (complex ? 2 : 1);
    return n > INT64_MAX ? -1 : static_cast<int64_t>(n);
}

// Whether the words of a constant fit the shape its record claims, so that
// no consumer reads past the block.
bool constant_consistent(uint32_t type, int64_t rows, int64_t cols, bool complex, uint64_t words,
                         const uint8_t *data) {
    switch (type) {
    case TYPE_MATRIX:
        return element_words(rows, cols, complex) == static_cast<int64_t>(words);
    case TYPE_STRING:
        // cols counts the bytes including the closing NUL, so an empty string has cols 1 and the
        // last counted byte must be zero.
        return rows == 1 && cols >= 1 && static_cast<uint64_t>(cols) <= words * 8 && data[cols - 1] == 0;
    case TYPE_STRING_ARRAY: {
        const int64_t n = element_words(rows, cols, false);
        // Compared by division, since 2 * n could overflow; past this point the offset and length
        // table fits in the block.
        if (n < 0 || static_cast<uint64_t>(n) > words / 2)
            return false;
        // What follows the 16-byte entries is the character pool: 2 strings in 5 words leave (5 -
        // 4) * 8 = 8 bytes.
        const uint64_t pool = (words - 2 * static_cast<uint64_t>(n)) * 8;
        const uint8_t *chars = data + 16 * n;
        for (int64_t i = 0; i < n; ++i) {
            uint64_t off, len;
            std::memcpy(&off, data + 16 * i, 8);
            std::memcpy(&len, data + 16 * i + 8, 8);
            // Testing off before the subtraction keeps pool - off from wrapping. In a pool of 8,
            // offset 5 with length 4 is refused, as only 3 bytes remain. The length includes the
            // NUL.
            if (len < 1 || off > pool || len > pool - off || chars[off + len - 1] != 0)
                return false;
        }
        return true;
    }
    case TYPE_ARRAY: {
        // For an array, rows is the number of dimensions, whose sizes stand as doubles before the
        // elements.
        if (rows < 1 || static_cast<uint64_t>(rows) > words)
            return false;
        __int128 n = 1;
        for (int64_t k = 0; k < rows; ++k) {
            double d;
            std::memcpy(&d, data + 8 * k, 8);
            // Written as a negated range so that NaN is refused too; the upper limit keeps the
            // conversion to an integer defined.
            if (!(d >= 0 && d <= 9.0e15))
                return false;
            n *= static_cast<int64_t>(d);
            if (n > INT64_MAX)
                return false;
        }
        // Dimensions 2, 3, 4 need 24 + 3 = 27 words when real and 48 + 3 = 51 when complex; the
        // dimension words are not doubled.
        return n * (complex ? 2 : 1) + rows == static_cast<__int128>(words);
    }
    default:
        return false;
    }
}

}  // namespace

// Copies a constant out of the code into a new temporary at top + 1. The record is an aligned
// 40-byte header followed by words * 8 data bytes. It returns the new top, or the result of
// raise_runtime_error.
int32_t stmt_let(run_ctx &ctx, int32_t top) {
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    const uint8_t *p = code_align8(ctx.cursor);
    if (!code_has(ctx, p, 40))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    int64_t rows, cols;
    int32_t complex, empty, type;
    uint64_t words;
    std::memcpy(&rows, p, 8);
    std::memcpy(&cols, p + 8, 8);
    std::memcpy(&complex, p + 16, 4);
    std::memcpy(&empty, p + 20, 4);
    std::memcpy(&type, p + 24, 4);
    std::memcpy(&words, p + 32, 8);
    const uint8_t *data = p + 40;
    const uint32_t t = static_cast<uint32_t>(type) & MD_TYPE_MASK;
    // The order matters: bounding words by the code length keeps words * 8 from overflowing,
    // code_has then proves the data readable, and only after that does constant_consistent look
    // into it.
    if (words > static_cast<uint64_t>(ctx.code_length) / 8 || !code_has(ctx, data, words * 8) ||
        !constant_consistent(t, rows, cols, complex & 1, words, data))
        return raise_runtime_error(ctx.stack, top, ERR_CORRUPT);
    ctx.cursor = data;
    // An empty constant still gets a block of 8 bytes, so data is never null in the pushed record.
    auto *block = static_cast<double *>(plat_malloc(words ? words * 8 : 8));
    if (block == nullptr)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    std::memcpy(block, data, words * 8);
    ctx.cursor = data + words * 8;
    matdesc &e = ctx.stack[top + 1];
    std::memset(&e, 0, sizeof e);
    e.flags = t | ((complex & 1) ? uint32_t{MD_COMPLEX} : 0u) | ((empty & 1) ? uint32_t{MD_EMPTY} : 0u) | STATE_BITS_TEMP;
    e.rows = rows;
    e.cols = cols;
    e.words = words;
    e.data = block;
    return top + 1;
}

// Widens a value to complex with a zero imaginary half behind the existing words. On -1 the value
// is untouched, because nothing in it changes before the new block exists.
int value_make_complex(matdesc *value) {
    const uint64_t words = value->words;
    // The new block takes words * 2 * 8 bytes, so this bound keeps that product within size_t.
    if (words > SIZE_MAX / 16)
        return -1;
    auto *block = static_cast<double *>(plat_calloc(words ? words * 2 : 1, 8));
    if (block == nullptr)
        return -1;
    if (value->data != nullptr)
        std::memcpy(block, value->data, words * 8);
    // Only a temporary owns its block; a block in another state still belongs to someone else and
    // is just left behind.
    if (md_state(value->flags) == STATE_TEMP)
        plat_free(value->data);
    value->data = block;
    value->words = words * 2;
    value->flags = md_with_state(value->flags | MD_COMPLEX, STATE_TEMP);
    return 0;
}

// Works out the result shape and the pointer steps for broadcasting two operands. Elements are
// walked row by row: elem_step is added after each element, row_step after each row. Returns 1
// when the shapes do not fit, with the outputs unset.
int elementwise_conform(workspace_state *ws, exec_state *es, int64_t rows1, int64_t cols1,
                        int64_t rows2, int64_t cols2, int64_t *row_step1, int64_t *elem_step1,
                        int64_t *row_step2, int64_t *elem_step2, int64_t *result_rows,
                        int64_t *result_cols) {
    (void)ws;
    const bool rows_ok = rows1 == rows2 || rows1 == 1 || rows2 == 1;
    const bool cols_ok = cols1 == cols2 || cols1 == 1 || cols2 == 1;
    if (!rows_ok || !cols_ok) {
        if (es != nullptr)
            report_runtime_error(es, nullptr, ERR_NOT_CONFORMABLE, nullptr, es->file, es->line, es->src_file, es->src_line,
                                 &es->error_count);
        return 1;
    }
    const int64_t rows = rows1 > rows2 ? rows1 : rows2;
    const int64_t cols = cols1 > cols2 ? cols1 : cols2;
    if (cols1 == 1 && cols2 == 1) {
        // One column each: walk the result as a single run.
        *result_rows = 1;
        *result_cols = rows;
        *elem_step1 = rows1 > 1 ? 1 : 0;
        *elem_step2 = rows2 > 1 ? 1 : 0;
        *row_step1 = 0;
        *row_step2 = 0;
        return 0;
    }
    auto steps = [](int64_t r, int64_t c, int64_t *row_step, int64_t *elem_step) {
        *elem_step = c > 1 ? 1 : 0;
        // A single row is reused for every result row: after c elements the pointer goes back by
        // c. For 3x4 with 1x4 the second operand steps 1 per element and -4 per row, while the
        // first runs straight on with 1 and 0.
        if (r == 1)
            *row_step = c > 1 ? -c : 0;
        else
            *row_step = c == 1 ? 1 : 0;
    };
    steps(rows1, cols1, row_step1, elem_step1);
    steps(rows2, cols2, row_step2, elem_step2);
    *result_rows = rows;
    *result_cols = cols;
    return 0;
}

// Changes only the run's copy, which run_setup took from the workspace; the old value is returned
// so that a caller can restore it.
double set_complex_tolerance(exec_state *es, double tolerance) {
    const double old = es->complex_tol;
    es->complex_tol = tolerance;
    return old;
}

namespace {

// Drops the imaginary half that follows `keep` words of the block.
int drop_imag_after(exec_state *es, matdesc *value, uint64_t keep, uint64_t imag) {
    // The result is 1 when the value is real on return, 0 when it stays complex; a failed
    // allocation also gives 0 and leaves the value as it was.
    if (!(value->flags & MD_COMPLEX))
        return 1;
    if (value->data == nullptr || keep + imag > value->words)
        return 0;
    const double *im = value->data + keep;
    for (uint64_t i = 0; i < imag; ++i)
        if (std::fabs(im[i]) > es->complex_tol)
            return 0;
    auto *block = static_cast<double *>(plat_malloc(keep ? keep * 8 : 8));
    if (block == nullptr)
        return 0;
    // The kept words go to a fresh block rather than being cut in place, because the old block may
    // belong to a variable.
    std::memcpy(block, value->data, keep * 8);
    if (md_state(value->flags) == STATE_TEMP)
        plat_free(value->data);
    value->data = block;
    value->words = keep;
    value->flags = md_with_state(value->flags & ~MD_COMPLEX, STATE_TEMP);
    return 1;
}

}  // namespace

int drop_zero_imag(exec_state *es, matdesc *value) {
    const uint64_t half = value->words / 2;
    return drop_imag_after(es, value, half, half);
}

// The layout is dimensions, real part, imaginary part. A complex 2x3 array has 2 + 6 + 6 = 14
// words: half is 6, and the first 8 are kept.
int drop_zero_imag_array(exec_state *es, matdesc *value) {
    const uint64_t d = value->rows > 0 ? static_cast<uint64_t>(value->rows) : 0;
    // Without this test the unsigned subtraction below would wrap round.
    if (d > value->words)
        return (value->flags & MD_COMPLEX) ? 0 : 1;
    const uint64_t half = (value->words - d) / 2;
    return drop_imag_after(es, value, d + half, half);
}
