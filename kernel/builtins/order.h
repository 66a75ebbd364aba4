// The element orders and the heap sort that the sorting, set and key
// built-ins share. Every order is a three-way comparison (-1, 0, 1) and a
// strict weak order, NaN classes included.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/include/matdesc.h"
#include "kernel/platform/platform.h"

// Element classes by the top 16 bits with the sign cleared: above 0x7FF0 the
// NaN class (missing values, error codes, quiet NaNs); exactly 0x7FF8 a plain
// NaN (0/0) besides.
inline uint32_t ord_high(double x) { return uint32_t(double_to_bits(x) >> 48) & 0x7FFF; }
inline bool ord_nan_class(double x) { return ord_high(x) > 0x7FF0; }

inline int ord_values(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Plain NaNs first, then the rest of the NaN class, then numbers.
inline int ord_numeric(double a, double b) {
    const uint32_t ha = ord_high(a), hb = ord_high(b);
    const int ca = ha == 0x7FF8 ? 0 : ha > 0x7FF0 ? 1 : 2;
    const int cb = hb == 0x7FF8 ? 0 : hb > 0x7FF0 ? 1 : 2;
    if (ca != cb)
        return ca < cb ? -1 : 1;
    return ca == 2 ? ord_values(a, b) : 0;
}

// The whole NaN class first, all equal, then numbers.
inline int ord_unique_numeric(double a, double b) {
    const bool na = ord_nan_class(a), nb = ord_nan_class(b);
    if (na || nb)
        return na == nb ? 0 : na ? -1 : 1;
    return ord_values(a, b);
}

// The NaN class first; then the 8 bytes as unsigned values, lowest address
// first. With `blind` the letters a-z count as A-Z.
inline int ord_bytes(double a, double b, bool blind = false) {
    const bool na = ord_nan_class(a), nb = ord_nan_class(b);
    if (na || nb)
        return na == nb ? 0 : na ? -1 : 1;
    unsigned char x[8], y[8];
    std::memcpy(x, &a, 8);
    std::memcpy(y, &b, 8);
    for (int i = 0; i < 8; ++i) {
        unsigned cx = x[i], cy = y[i];
        if (blind) {
            cx = cx >= 'a' && cx <= 'z' ? cx - 32 : cx;
            cy = cy >= 'a' && cy <= 'z' ? cy - 32 : cy;
        }
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return 0;
}

// The NaN class first; then the bytes as a C string of at most 8 characters.
inline int ord_short_string(double a, double b) {
    const bool na = ord_nan_class(a), nb = ord_nan_class(b);
    if (na || nb)
        return na == nb ? 0 : na ? -1 : 1;
    unsigned char x[8], y[8];
    std::memcpy(x, &a, 8);
    std::memcpy(y, &b, 8);
    for (int i = 0; i < 8; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
        if (x[i] == 0)
            return 0;
    }
    return 0;
}

// Two texts with their NULs: compared over the shorter length, then the
// shorter first.
inline int ord_texts(const char *a, uint64_t la, const char *b, uint64_t lb) {
    const uint64_t n = la < lb ? la : lb;
    const int c = n ? std::memcmp(a, b, size_t(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Neighbours after sorting are repeats when both are in the NaN class, or
// neither is and they are equal as numbers.
inline bool ord_run_equal(double a, double b) {
    const bool na = ord_nan_class(a), nb = ord_nan_class(b);
    return na || nb ? na == nb : a == b;
}

// The heap sort of the sorting built-ins, step for step, so that items that
// compare equal always come out in the same order. Items are numbered 1 to
// n (item k at a[k - 1]); n >= 2.
template <class T, class Cmp>
void heap_sort(T *a, uint64_t n, Cmp cmp) {
    auto at = [a](uint64_t k) -> T & { return a[k - 1]; };
    uint64_t l = n / 2 + 1, r = n;
    for (;;) {
        T t;
        if (l > 1) {
            t = at(--l);
        } else {
            t = at(r);
            at(r) = at(1);
            if (--r == 1) {
                at(1) = t;
                return;
            }
        }
        uint64_t i = l, j = 2 * l;
        while (j <= r) {
            if (j < r && cmp(at(j), at(j + 1)) < 0)
                ++j;
            if (cmp(t, at(j)) < 0) {
                at(i) = at(j);
                i = j;
                j *= 2;
            } else {
                break;
            }
        }
        at(i) = t;
    }
}

// The introsort (std::sort) stands in for the heap sort, and for the C
// library's sort, where it cannot change a result: on values none of which
// is NaN the numeric orders are the plain order of numbers, two values that
// tie are equal to the bit unless they are zeros of both signs, and where
// nothing ties every sort gives the one same permutation.
enum ord_kind : uint8_t {
    ORD_NAN,            // some value is NaN: only the heap sort (or qsort) is exact
    ORD_NUMBERS,        // numbers only, whose ties are equal to the bit
    ORD_SIGNED_ZEROS,   // numbers only, with zeros of both signs
};

inline ord_kind ord_kind_of(const double *v, uint64_t n, uint64_t stride = 1) {
    bool plus = false, minus = false;
    for (uint64_t i = 0; i < n; ++i) {
        const double x = v[i * stride];
        if (x != x)
            return ORD_NAN;
        if (x == 0.0)
            (std::signbit(x) ? minus : plus) = true;
    }
    return plus && minus ? ORD_SIGNED_ZEROS : ORD_NUMBERS;
}

// Sorts items of numbers (no NaN) by value with the introsort; false, with
// the items in some order, when two of them tie, since the tie order would
// then show.
template <class T, class Value>
bool ord_introsort_unless_ties(T *a, uint64_t n, Value value) {
    std::sort(a, a + n, [&](const T &x, const T &y) { return value(x) < value(y); });
    for (uint64_t i = 1; i < n; ++i)
        if (value(a[i - 1]) == value(a[i]))
            return false;
    return true;
}

// A value and the position it came from, for the index sorts.
struct ord_indexed {
    double value;
    double position;
};

// heap_sort_with_index: the values carry their positions along; only the
// values are compared. Nothing happens for n < 2.
template <class Cmp>
void heap_sort_with_index(ord_indexed *a, uint64_t n, Cmp cmp) {
    if (n >= 2)
        heap_sort(a, n, [&](const ord_indexed &x, const ord_indexed &y) { return cmp(x.value, y.value); });
}

// heap_sort's steps on items that carry their rank in the top 32 bits
// (equal ranks for items that compare equal, rising with the order), items
// at s[1] to s[n]; n >= 2. Every comparison of heap_sort has the same
// outcome on the ranks, so the items end in the same order. Integer keys of
// 8 bytes, branch-free choice of the larger child and the next levels
// fetched ahead make it several times faster than heap_sort on large
// inputs, which miss the cache at every level of a sift.
inline void ord_heap_sort_ranked(uint64_t *s, uint64_t n) {
    auto rank = [](uint64_t x) { return uint32_t(x >> 32); };
    uint64_t l = n / 2 + 1, r = n;
    for (;;) {
        uint64_t t;
        if (l > 1) {
            t = s[--l];
        } else {
            t = s[r];
            s[r] = s[1];
            if (--r == 1) {
                s[1] = t;
                return;
            }
        }
        const uint32_t tr = rank(t);
        uint64_t i = l, j = 2 * l;
        while (j <= r) {
            // With s 64-byte aligned, the grandchildren of j and j + 1 share
            // one line, and so do the great-grandchildren; the level below
            // takes two lines.
            if (4 * j <= r)
                __builtin_prefetch(s + 4 * j);
            if (8 * j <= r)
                __builtin_prefetch(s + 8 * j);
            if (16 * j <= r)
                __builtin_prefetch(s + 16 * j);
            if (16 * j + 8 <= r)
                __builtin_prefetch(s + 16 * j + 8);
            if (j < r)
                j += rank(s[j]) < rank(s[j + 1]);
            if (tr < rank(s[j])) {
                s[i] = s[j];
                i = j;
                j *= 2;
            } else {
                break;
            }
        }
        s[i] = t;
    }
}

// Puts a[0..n) (value and 1-based position of v's elements) into the order
// heap_sort_with_index gives them by cmp, through ord_heap_sort_ranked; a
// must hold the items sorted by cmp in any order of ties on entry (their
// ranks come from it). False, with a as it was, when there is no memory
// for the ranks or n does not fit them.
template <class Cmp>
bool ord_heap_sort_index_ranked(ord_indexed *a, const double *v, uint64_t n, Cmp cmp) {
    if (n < 2 || n > UINT32_MAX)
        return false;
    // Item k at s[k] (s[0] unused) in a 64-byte aligned block: siblings
    // s[2k] and s[2k + 1] share a line.
    void *block = plat_aligned_malloc(64, size_t(n + 1) * sizeof(uint64_t));
    if (block == nullptr)
        return false;
    auto *s = static_cast<uint64_t *>(block);
    uint64_t rank = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0 && cmp(a[i - 1].value, a[i].value) != 0)
            ++rank;
        const uint64_t k = uint64_t(a[i].position);
        s[k] = rank << 32 | (k - 1);
    }
    ord_heap_sort_ranked(s, n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = s[i + 1] & 0xFFFFFFFFu;
        a[i] = {v[k], double(k + 1)};
    }
    plat_free(block);
    return true;
}

// Fills a with the n values of v and their 1-based positions, sorted as
// heap_sort_with_index sorts them by ord_numeric (numeric) or by ord_bytes.
inline void ord_sort_with_index(ord_indexed *a, const double *v, uint64_t n, bool numeric) {
    auto fill = [&] {
        for (uint64_t i = 0; i < n; ++i)
            a[i] = {v[i], double(i + 1)};
    };
    fill();
    if (n < 2)
        return;
    auto bytes = [](double x, double y) { return ord_bytes(x, y); };
    // Without NaN, values sorted by the introsort are the numeric order; if
    // nothing ties, that is the result.
    const bool plain = numeric && ord_kind_of(v, n) != ORD_NAN;
    if (plain && ord_introsort_unless_ties(a, n, [](const ord_indexed &x) { return x.value; }))
        return;
    // Positions of tied values show the tie order: the heap sort's, on ranks.
    if (!plain) {
        if (numeric)
            std::sort(a, a + n, [](const ord_indexed &x, const ord_indexed &y) { return ord_numeric(x.value, y.value) < 0; });
        else
            std::sort(a, a + n, [&](const ord_indexed &x, const ord_indexed &y) { return bytes(x.value, y.value) < 0; });
    }
    if (numeric ? ord_heap_sort_index_ranked(a, v, n, ord_numeric) : ord_heap_sort_index_ranked(a, v, n, bytes))
        return;
    fill();
    if (numeric)
        heap_sort_with_index(a, n, ord_numeric);
    else
        heap_sort_with_index(a, n, bytes);
}
