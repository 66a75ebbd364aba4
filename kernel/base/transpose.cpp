// Transposing copies between row-by-row and column-by-column order; they sit
// on the path of every dense linear-algebra call. They walk tiles small
// enough that the tile's source lines and the pages of both sides stay at
// hand, and a large copy may be split into bands of destination rows, each
// on a thread of its own.
#include <algorithm>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

struct complex_pair {
    double re, im;
};

// A tile: TILE_COLS source columns (destination rows) by TILE_ROWS source
// rows, walked column pair by column pair, so that the destination rows
// grow in runs while the source rows pass at a constant stride. The sizes
// were the fastest measured on 4000 x 4000, about four times the speed of
// a whole column at a time, which met a new page at every element.
constexpr int64_t TILE_COLS = 64, TILE_ROWS = 16;

typedef uint64_t word_pair __attribute__((vector_size(16)));

// Destination rows [c0, c1), that is the source's columns c0 .. c1 - 1, of
// 8-byte elements: 2 x 2 blocks exchanged in registers.
void transpose_band(const uint64_t *src, int64_t rows, int64_t cols, int64_t c0, int64_t c1, uint64_t *dst) {
    for (int64_t t0 = c0; t0 < c1; t0 += TILE_COLS) {
        const int64_t t1 = std::min(t0 + TILE_COLS, c1);
        for (int64_t r0 = 0; r0 < rows; r0 += TILE_ROWS) {
            const int64_t r1 = std::min(r0 + TILE_ROWS, rows);
            int64_t c = t0;
            for (; c + 2 <= t1; c += 2) {
                const uint64_t *p = src + r0 * cols + c;
                uint64_t *d0 = dst + c * rows, *d1 = d0 + rows;
                int64_t r = r0;
                for (; r + 2 <= r1; r += 2, p += 2 * cols) {
                    word_pair a, b;
                    std::memcpy(&a, p, sizeof a);
                    std::memcpy(&b, p + cols, sizeof b);
                    const word_pair x = __builtin_shufflevector(a, b, 0, 2), y = __builtin_shufflevector(a, b, 1, 3);
                    std::memcpy(d0 + r, &x, sizeof x);
                    std::memcpy(d1 + r, &y, sizeof y);
                }
                if (r < r1) {
                    d0[r] = p[0];
                    d1[r] = p[1];
                }
            }
            for (; c < t1; ++c)
                for (int64_t r = r0; r < r1; ++r)
                    dst[c * rows + r] = src[r * cols + c];
        }
    }
}

// The same for 16-byte elements, one element at a time.
void transpose_band(const complex_pair *src, int64_t rows, int64_t cols, int64_t c0, int64_t c1,
                    complex_pair *dst) {
    for (int64_t t0 = c0; t0 < c1; t0 += TILE_COLS) {
        const int64_t t1 = std::min(t0 + TILE_COLS, c1);
        for (int64_t r0 = 0; r0 < rows; r0 += TILE_ROWS) {
            const int64_t r1 = std::min(r0 + TILE_ROWS, rows);
            for (int64_t c = t0; c < t1; ++c)
                for (int64_t r = r0; r < r1; ++r)
                    dst[c * rows + r] = src[r * cols + c];
        }
    }
}

template <typename T>
void transpose_block(const T *src, int64_t rows, int64_t cols, T *dst) {
    if (rows <= 0 || cols <= 0)
        return;
    if (rows == 1 || cols == 1) {
        std::memcpy(dst, src, size_t(rows) * size_t(cols) * sizeof(T));
        return;
    }
    transpose_band(src, rows, cols, 0, cols, dst);
}

// Below this many elements a copy is not split: starting threads would
// cost more than they save.
constexpr int64_t PARALLEL_ELEMENTS = int64_t(1) << 20;
constexpr int MAX_BANDS = 64;

struct band_job {
    const uint64_t *src;
    int64_t rows, cols, c0, c1;
    uint64_t *dst;
};

void *band_main(void *argument) {
    const band_job *job = static_cast<const band_job *>(argument);
    transpose_band(job->src, job->rows, job->cols, job->c0, job->c1, job->dst);
    return nullptr;
}

}  // namespace

void copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination) {
    transpose_block(static_cast<const uint64_t *>(source), rows, cols, static_cast<uint64_t *>(destination));
}

void copy_transposed_complex(const void *source, int64_t rows, int64_t cols, void *destination) {
    transpose_block(static_cast<const complex_pair *>(source), rows, cols,
                    static_cast<complex_pair *>(destination));
}

void copy_transposed_parallel(const void *source, int64_t rows, int64_t cols, void *destination, int threads) {
    if (threads < 2 || rows < 2 || cols < 2 || rows * cols < PARALLEL_ELEMENTS) {
        copy_transposed(source, rows, cols, destination);
        return;
    }
    // Bands of whole tiles; the caller takes the first band, and any band
    // whose thread does not start.
    const int64_t tiles = (cols + TILE_COLS - 1) / TILE_COLS;
    const int bands = int(std::min<int64_t>({int64_t(threads), int64_t(MAX_BANDS), tiles}));
    band_job jobs[MAX_BANDS];
    uint64_t handles[MAX_BANDS];
    bool started[MAX_BANDS] = {};
    for (int b = 0; b < bands; ++b) {
        jobs[b] = band_job{static_cast<const uint64_t *>(source), rows, cols,
                           std::min(cols, tiles * b / bands * TILE_COLS),
                           std::min(cols, tiles * (b + 1) / bands * TILE_COLS),
                           static_cast<uint64_t *>(destination)};
        if (b > 0)
            started[b] = plat_thread_start(band_main, &jobs[b], &handles[b]) == 0;
    }
    for (int b = 0; b < bands; ++b)
        if (!started[b])
            band_main(&jobs[b]);
    for (int b = 1; b < bands; ++b)
        if (started[b])
            plat_thread_join(handles[b], nullptr);
}
