// Weak stand-ins for executer and host functions the operators call; the
// real definitions replace them at link time.
#include <cstdio>
#include <cstring>

#include "kernel/host/host.h"
#include "kernel/host/report.h"
#include "kernel/operators/arith_internal.h"
#include "kernel/platform/platform.h"

// Unwinds the stack from top down to, but not including, the index kept in the low 32 bits of
// stack[0].words, freeing the blocks its records own.
__attribute__((weak)) int32_t raise_runtime_error(matdesc *stack, int32_t top, int32_t number) {
    const int32_t bottom = static_cast<int32_t>(static_cast<uint32_t>(stack[0].words));
    for (int32_t i = top; i > bottom && i >= 1; --i) {
        matdesc *e = &stack[i];
        const uint32_t state = md_state(e->flags);
        // Skips records with no block of their own to free: scalars, reference targets, null
        // pointers and blocks in a state other than temporary or frame.
        if (md_type(e->flags) == TYPE_SCALAR || (e->flags & MD_TARGET_REF) || e->data == nullptr ||
            (state != STATE_TEMP && state != STATE_FRAME))
            continue;
        plat_free(e->data);
        e->data = nullptr;
        e->flags = md_with_state(e->flags, STATE_NONE);
    }
    // A positive number comes back negated, 36 as -36, and 0 as -1, so a caller such as
    // pick_handler can return it in place of a stack top.
    return number == 0 ? -1 : -number;
}

__attribute__((weak)) int32_t report_runtime_error(exec_state *, const char *, int32_t number, const char *,
                                                   int32_t, int32_t line, const char *, int32_t,
                                                   int32_t *counter) {
    // The first three calls on a counter starting at 0 print; later ones still count but stay
    // silent. A null counter means no limit.
    if (counter != nullptr && (*counter)++ >= 3)
        return -1;
    char text[96];
    std::snprintf(text, sizeof text, "error M%04d at line %d\n", number, line);
    hook_error(text);
    return -1;
}

__attribute__((weak)) int scalar_to_matrix(matdesc *value) {
    double *block = static_cast<double *>(plat_malloc(sizeof(double)));
    // The record is not touched until the block exists, so a failed allocation leaves the scalar
    // intact.
    if (block == nullptr)
        return 30;
    block[0] = value->scalar;
    value->data = block;
    value->words = 1;
    value->rows = value->cols = 1;
    value->flags = TYPE_MATRIX;
    return 0;
}

__attribute__((weak)) int short_string_to_matrix(matdesc *value) {
    const int64_t bytes = value->rows * value->cols;
    // Fewer than 8 characters are padded with zero bytes to one whole element: 3 characters fill 3
    // bytes and leave 5 zero. From 8 up the block stays and its first 8 bytes become the element.
    if (bytes < 8) {
        uint64_t word = 0;
        if (value->data != nullptr && bytes > 0)
            std::memcpy(&word, value->data, size_t(bytes));
        double *block = value->data;
        // A temporary block is reused. A block in another state is left unwritten, and the record
        // gets a new temporary one.
        if (md_state(value->flags) != STATE_TEMP || block == nullptr) {
            block = static_cast<double *>(plat_malloc(sizeof(double)));
            if (block == nullptr)
                return 30;
            value->flags = md_with_state(value->flags, STATE_TEMP);
        }
        std::memcpy(block, &word, sizeof word);
        value->data = block;
    }
    value->words = 1;
    value->rows = value->cols = 1;
    value->flags = (value->flags & ~(MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY)) | TYPE_MATRIX;
    return 0;
}

__attribute__((weak)) void copy_words(void *destination, const void *source, uint64_t n) {
    std::memmove(destination, source, size_t(n) * 8);
}

__attribute__((weak)) int elementwise_conform(workspace_state *, exec_state *es, int64_t rows1, int64_t cols1,
                                              int64_t rows2, int64_t cols2, int64_t *row_step1,
                                              int64_t *elem_step1, int64_t *row_step2, int64_t *elem_step2,
                                              int64_t *result_rows, int64_t *result_cols) {
    // Along each dimension the sizes must match or one of them be 1: 4x1 with 1x3 passes, 4x2 with
    // 3x2 fails on the rows.
    const bool rows_ok = rows1 == rows2 || rows1 == 1 || rows2 == 1;
    const bool cols_ok = cols1 == cols2 || cols1 == 1 || cols2 == 1;
    if (!rows_ok || !cols_ok) {
        if (es != nullptr)
            report_runtime_error(es, nullptr, 36, nullptr, es->file, es->line, es->src_file, es->src_line,
                                 &es->error_count);
        return 1;
    }
    *row_step1 = *elem_step1 = *row_step2 = *elem_step2 = 0;
    *result_rows = rows1 > rows2 ? rows1 : rows2;
    *result_cols = cols1 > cols2 ? cols1 : cols2;
    return 0;
}

// Returns 1 when the value is real on exit and 0 when it stays complex, which includes a failed
// allocation.
__attribute__((weak)) int drop_zero_imag(exec_state *es, matdesc *value) {
    if (!(value->flags & MD_COMPLEX))
        return 1;
    // Real parts fill the first half and imaginary parts the second, so dropping the latter comes
    // down to halving words.
    const uint64_t half = value->words / 2;
    for (uint64_t i = 0; i < half; ++i)
        if (__builtin_fabs(value->data[half + i]) > es->complex_tol)
            return 0;
    if (md_state(value->flags) != STATE_TEMP) {
        // At least one word is requested, since malloc of 0 bytes may return null.
        double *block = static_cast<double *>(plat_malloc(size_t(half ? half : 1) * 8));
        if (block == nullptr)
            return 0;
        std::memcpy(block, value->data, size_t(half) * 8);
        value->data = block;
        value->flags = md_with_state(value->flags, STATE_TEMP);
    }
    value->words = half;
    value->flags &= ~MD_COMPLEX;
    return 1;
}
