// Twiddle tables kept once built, keyed by what fixes their contents, so
// that repeated transforms of one length build each table once. One cache
// for every thread of the process, bounded in count and in size: the least
// recently used table that no transform holds goes first, and a table that
// cannot be kept serves its own transform and is freed after it.
#pragma once

#include <cstdint>

#include "kernel/platform/platform.h"

// What fixes a table's contents: its kind and up to three numbers.
struct fft_table_key {
    int32_t kind;
    int64_t a, b, c;
    bool operator==(const fft_table_key &o) const { return kind == o.kind && a == o.a && b == o.b && c == o.c; }
};

// The kinds of table.
constexpr int32_t FFT_TABLE_POWER = 1;    // a prime power's pass twiddles: P, L, rho
constexpr int32_t FFT_TABLE_COMBINE = 2;  // the real combination step: n, forward

// One transform's hold on a table, released when the hold goes.
class fft_table_hold {
public:
    fft_table_hold() = default;
    ~fft_table_hold();
    fft_table_hold(const fft_table_hold &) = delete;
    fft_table_hold &operator=(const fft_table_hold &) = delete;

    // The table of `key`, `count` doubles, built by fill(words) (which
    // returns false when it cannot) when none is kept; null when it cannot
    // be allocated or built. A hold takes one table.
    template <class Fill>
    const double *get(const fft_table_key &key, int64_t count, Fill &&fill) {
        if (const double *kept = find(key))
            return kept;
        auto *words = static_cast<double *>(plat_malloc(size_t(count) * sizeof(double)));
        if (words == nullptr)
            return nullptr;
        if (!fill(words)) {
            plat_free(words);
            return nullptr;
        }
        return keep(key, words, count);
    }

private:
    const double *find(const fft_table_key &key);
    const double *keep(const fft_table_key &key, double *words, int64_t count);
    // With the cache's lock held: holds slot i and returns its table.
    const double *take(int i);

    int slot_ = -1;          // the cache slot held, or -1
    double *own_ = nullptr;  // a table not kept, freed with the hold
};
