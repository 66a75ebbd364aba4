// The blocked product behind every multiply kernel: blocks of B (packed
// into strips of MM_STRIP columns, or read in place), a register block of
// MR rows by one strip of C, and lanes that each carry one element's own
// running sum. Built twice, for AVX2 (without FMA: a fused multiply-add
// would round differently) and for the baseline instruction set, and chosen
// once by what the processor offers.
#include <algorithm>
#include <cstring>

#include "kernel/linalg/lanes.h"
#include "kernel/linalg/matmul_engine.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
// The same for loads and stores at any double's address.
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));

// Rows of C in one register block.
constexpr int MR = 6;

enum mm_mode : uint8_t {
    FROM_ZERO_STORE,     // first block of a whole sum
    FROM_C_STORE,        // later block of a whole sum: the running sum is in C
    FROM_ZERO_ADD,       // block of a partial sum: C += the block's sum
};

#define MM_INLINE inline __attribute__((always_inline))

// One register block: R rows by 4 NV columns of C over kc products. b holds
// row k of the strip at b + k ldb with at least 4 NV readable columns; only
// the first `cols` columns of C are read or written.
template <int R, int NV>
MM_INLINE void block_vec(const double *a, uint64_t lda, const double *b, uint64_t ldb, uint64_t kc, double *c,
                         uint64_t ldc, uint64_t cols, mm_mode mode) {
    constexpr uint64_t W = 4 * NV;
    const bool full = cols == W;
    v4d acc[R][NV];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < NV; ++v) {
            if (mode != FROM_C_STORE) {
                acc[r][v] = v4d{0.0, 0.0, 0.0, 0.0};
            } else if (full) {
                acc[r][v] = *reinterpret_cast<const v4u *>(c + r * ldc + 4 * v);
            } else {
                double t[4] = {};
                for (uint64_t j = uint64_t(4 * v); j < cols && j < uint64_t(4 * v + 4); ++j)
                    t[j - uint64_t(4 * v)] = c[r * ldc + j];
                acc[r][v] = *reinterpret_cast<const v4u *>(t);
            }
        }
    const double *ar[R];
    for (int r = 0; r < R; ++r)
        ar[r] = a + r * lda;
    for (uint64_t k = 0; k < kc; ++k) {
        const double *bk = b + k * ldb;
        v4d bv[NV];
        for (int v = 0; v < NV; ++v)
            bv[v] = *reinterpret_cast<const v4u *>(bk + 4 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const double x = ar[r][k];
            const v4d xv = {x, x, x, x};
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[r][v] = acc[r][v] + xv * bv[v];
        }
    }
    for (int r = 0; r < R; ++r) {
        double *cr = c + r * ldc;
        for (int v = 0; v < NV; ++v) {
            v4d out = acc[r][v];
            if (mode == FROM_ZERO_ADD && full)
                out = *reinterpret_cast<const v4u *>(cr + 4 * v) + out;
            if (full) {
                *reinterpret_cast<v4u *>(cr + 4 * v) = out;
                continue;
            }
            double t[4];
            *reinterpret_cast<v4u *>(t) = out;
            for (uint64_t j = uint64_t(4 * v); j < cols && j < uint64_t(4 * v + 4); ++j)
                cr[j] = mode == FROM_ZERO_ADD ? cr[j] + t[j - uint64_t(4 * v)] : t[j - uint64_t(4 * v)];
        }
    }
    (void)W;
}

// The same for fewer than four columns read in place.
template <int R>
MM_INLINE void block_narrow(const double *a, uint64_t lda, const double *b, uint64_t ldb, uint64_t kc, double *c,
                            uint64_t ldc, uint64_t cols, mm_mode mode) {
    double acc[R][3] = {};
    if (mode == FROM_C_STORE)
        for (int r = 0; r < R; ++r)
            for (uint64_t j = 0; j < cols; ++j)
                acc[r][j] = c[r * ldc + j];
    for (uint64_t k = 0; k < kc; ++k)
        for (int r = 0; r < R; ++r) {
            const double x = a[r * lda + k];
            for (uint64_t j = 0; j < cols; ++j)
                acc[r][j] = acc[r][j] + x * b[k * ldb + j];
        }
    for (int r = 0; r < R; ++r)
        for (uint64_t j = 0; j < cols; ++j)
            c[r * ldc + j] = mode == FROM_ZERO_ADD ? c[r * ldc + j] + acc[r][j] : acc[r][j];
}

// One strip of C for `rows` (1 .. MR) rows.
template <int NV>
MM_INLINE void strip_vec(uint64_t rows, const double *a, uint64_t lda, const double *b, uint64_t ldb, uint64_t kc,
                         double *c, uint64_t ldc, uint64_t cols, mm_mode mode) {
    switch (rows) {
    case 6: block_vec<6, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 5: block_vec<5, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 4: block_vec<4, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 3: block_vec<3, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 2: block_vec<2, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    default: block_vec<1, NV>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    }
}

MM_INLINE void strip_narrow(uint64_t rows, const double *a, uint64_t lda, const double *b, uint64_t ldb,
                            uint64_t kc, double *c, uint64_t ldc, uint64_t cols, mm_mode mode) {
    switch (rows) {
    case 6: block_narrow<6>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 5: block_narrow<5>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 4: block_narrow<4>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 3: block_narrow<3>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    case 2: block_narrow<2>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    default: block_narrow<1>(a, lda, b, ldb, kc, c, ldc, cols, mode); break;
    }
}
static_assert(MR == 6, "strip_vec and strip_narrow name every row count up to MR");

// Copies B[k0 .. k0+kw-1][j0 .. j0+jw-1] into strips of MM_STRIP columns,
// strip s at buffer + s kw MM_STRIP, zero-padded on the right.
MM_INLINE void pack_block(const double *b, uint64_t ldb, uint64_t k0, uint64_t kw, uint64_t j0, uint64_t jw,
                          double *buffer) {
    for (uint64_t s = 0; s * MM_STRIP < jw; ++s) {
        const uint64_t cols = std::min(MM_STRIP, jw - s * MM_STRIP);
        double *dst = buffer + s * kw * MM_STRIP;
        const double *src = b + k0 * ldb + j0 + s * MM_STRIP;
        for (uint64_t k = 0; k < kw; ++k, dst += MM_STRIP, src += ldb) {
            std::memcpy(dst, src, cols * sizeof(double));
            for (uint64_t j = cols; j < MM_STRIP; ++j)
                dst[j] = 0.0;
        }
    }
}

MM_INLINE void run_blocks(const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer) {
    const uint64_t m = x.m, n = x.n, p = x.p;
    if (n == 0) {
        if (sum == MM_WHOLE)
            for (uint64_t i = 0; i < m; ++i)
                std::memset(x.c + i * p, 0, p * sizeof(double));
        return;
    }
    for (uint64_t j0 = 0; j0 < p; j0 += chunk) {
        const uint64_t jw = std::min(chunk, p - j0);
        for (uint64_t k0 = 0; k0 < n; k0 += depth) {
            const uint64_t kw = std::min(depth, n - k0);
            const mm_mode mode = sum == MM_PARTIAL ? FROM_ZERO_ADD : k0 == 0 ? FROM_ZERO_STORE : FROM_C_STORE;
            if (buffer != nullptr)
                pack_block(x.b, p, k0, kw, j0, jw, buffer);
            for (uint64_t i = 0; i < m; i += MR) {
                const uint64_t rows = std::min<uint64_t>(MR, m - i);
                const double *a = x.a + i * n + k0;
                double *c = x.c + i * p + j0;
                for (uint64_t s = 0; s * MM_STRIP < jw; ++s) {
                    const uint64_t cols = std::min(MM_STRIP, jw - s * MM_STRIP);
                    double *cs = c + s * MM_STRIP;
                    if (buffer != nullptr) {
                        strip_vec<2>(rows, a, n, buffer + s * kw * MM_STRIP, MM_STRIP, kw, cs, p, cols, mode);
                        continue;
                    }
                    // In place, nothing past the last column of B is read.
                    const double *b = x.b + k0 * p + j0 + s * MM_STRIP;
                    if (cols == MM_STRIP) {
                        strip_vec<2>(rows, a, n, b, p, kw, cs, p, cols, mode);
                        continue;
                    }
                    uint64_t done = 0;
                    if (cols >= 4) {
                        strip_vec<1>(rows, a, n, b, p, kw, cs, p, 4, mode);
                        done = 4;
                    }
                    if (cols > done)
                        strip_narrow(rows, a, n, b + done, p, kw, cs + done, p, cols - done, mode);
                }
            }
        }
    }
}

__attribute__((target("avx2"))) void run_avx2(const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum,
                                              double *buffer) {
    run_blocks(x, chunk, depth, sum, buffer);
}

void run_baseline(const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer) {
    run_blocks(x, chunk, depth, sum, buffer);
}

}  // namespace

bool mm_isa_available(mm_isa isa) {
    return isa == MM_BASELINE || widest_lanes() >= 4;
}

void mm_run_isa(mm_isa isa, const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer) {
    if (isa == MM_AVX2 && mm_isa_available(MM_AVX2))
        run_avx2(x, chunk, depth, sum, buffer);
    else
        run_baseline(x, chunk, depth, sum, buffer);
}

void mm_run(const mm_product &x, uint64_t chunk, uint64_t depth, mm_sum sum, double *buffer) {
    mm_run_isa(MM_AVX2, x, chunk, depth, sum, buffer);
}
