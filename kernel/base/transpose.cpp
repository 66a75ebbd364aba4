// Transposing copies between row-by-row and column-by-column order; they sit
// on the path of every dense linear-algebra call, so the inner walk is
// unrolled by four and tests nothing per element.
#include <cstring>

#include "kernel/base/base.h"

namespace {

struct complex_pair {
    double re, im;
};

template <typename T>
void transpose_block(const T *src, int64_t rows, int64_t cols, T *dst) {
    if (rows <= 0 || cols <= 0) return;
    if (rows == 1 || cols == 1) {
        std::memcpy(dst, src, size_t(rows) * size_t(cols) * sizeof(T));
        return;
    }
    for (int64_t c = 0; c < cols; ++c) {
        const T *p = src + c;
        int64_t r = 0;
        for (; r + 4 <= rows; r += 4) {
            dst[0] = p[0];
            dst[1] = p[cols];
            dst[2] = p[2 * cols];
            dst[3] = p[3 * cols];
            dst += 4;
            p += 4 * cols;
        }
        for (; r < rows; ++r) {
            *dst++ = *p;
            p += cols;
        }
    }
}

}  // namespace

void copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination) {
    transpose_block(static_cast<const uint64_t *>(source), rows, cols, static_cast<uint64_t *>(destination));
}

void copy_transposed_complex(const void *source, int64_t rows, int64_t cols, void *destination) {
    transpose_block(static_cast<const complex_pair *>(source), rows, cols,
                    static_cast<complex_pair *>(destination));
}
