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

// heap_sort's steps on items that carry their rank in the bits from `shift`
// up (equal ranks for items that compare equal, rising with the order), item
// k at s[k] (s[0] unused), s 64-byte aligned; n >= 2. Every comparison of
// heap_sort has the same outcome on the ranks, so the items end in the same
// order. Small integer items, the next levels fetched ahead and, on large
// heaps, several removals at once make it many times faster than heap_sort,
// which waits on a cache miss at every level of a sift.
void ord_heap_sort_ranked(uint64_t *s, uint64_t n, unsigned shift);
void ord_heap_sort_ranked(uint32_t *s, uint64_t n, unsigned shift);

inline unsigned ord_bit_width(uint64_t x) { return x == 0 ? 0 : 64 - unsigned(__builtin_clzll(x)); }

// Puts a[0..n) (value and 1-based position of v's elements) into the order
// heap_sort_with_index gives them by cmp, through ord_heap_sort_ranked; a
// must hold the items sorted by cmp in any order of ties on entry (their
// ranks come from it). False, with a as it was, when there is no memory
// for the ranks or n does not fit them.
template <class Cmp>
bool ord_heap_sort_index_ranked(ord_indexed *a, const double *v, uint64_t n, Cmp cmp) {
    if (n < 2 || n > UINT32_MAX)
        return false;
    uint64_t ranks = 1, longest = 1, run = 1;
    for (uint64_t i = 1; i < n; ++i) {
        if (cmp(a[i - 1].value, a[i].value) != 0) {
            ++ranks;
            run = 1;
        } else if (++run > longest) {
            longest = run;
        }
    }
    // 4-byte items where the rank and the item's place among its equals
    // fit: half the memory to walk. The place leads back to the position
    // through the positions in a's order and where each rank starts there.
    const unsigned place_bits = ord_bit_width(longest - 1);
    const bool small = ord_bit_width(ranks - 1) + place_bits <= 32 && place_bits < 32;
    const size_t item = small ? 4 : 8;
    const size_t extra = small ? size_t(n + ranks) * sizeof(uint32_t) : 0;
    // Item k at s[k] (s[0] unused) in a 64-byte aligned block: siblings
    // s[2k] and s[2k + 1] share a line.
    const size_t heap_bytes = (size_t(n + 1) * item + 63) / 64 * 64;
    void *block = plat_aligned_malloc(64, heap_bytes + extra);
    if (block == nullptr)
        return false;
    if (small) {
        auto *s = static_cast<uint32_t *>(block);
        auto *position = reinterpret_cast<uint32_t *>(static_cast<char *>(block) + heap_bytes);
        uint32_t *start = position + n;
        uint32_t rank = 0;
        start[0] = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (i > 0 && cmp(a[i - 1].value, a[i].value) != 0)
                start[++rank] = uint32_t(i);
            const uint64_t k = uint64_t(a[i].position);
            position[i] = uint32_t(k - 1);
            s[k] = rank << place_bits | uint32_t(i - start[rank]);
        }
        ord_heap_sort_ranked(s, n, place_bits);
        const uint32_t mask = uint32_t((uint64_t(1) << place_bits) - 1);
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t x = s[i + 1];
            const uint64_t k = position[start[x >> place_bits] + (x & mask)];
            a[i] = {v[k], double(k + 1)};
        }
    } else {
        auto *s = static_cast<uint64_t *>(block);
        uint64_t rank = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (i > 0 && cmp(a[i - 1].value, a[i].value) != 0)
                ++rank;
            const uint64_t k = uint64_t(a[i].position);
            s[k] = rank << 32 | (k - 1);
        }
        ord_heap_sort_ranked(s, n, 32);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t k = s[i + 1] & 0xFFFFFFFFu;
            a[i] = {v[k], double(k + 1)};
        }
    }
    plat_free(block);
    return true;
}

// Sorts a[0..n) by ord_numeric of the values (a radix sort of keys in the
// same order), for values with no NaN outside the NaN class; false, with a
// as it was, without memory for a second copy of a.
bool ord_radix_sort_numeric(ord_indexed *a, uint64_t n);

// Whether some value is a NaN outside the NaN class (its top bits those of
// an infinity). The numeric order holds such a value equal to every number
// while the numbers differ among themselves: no ranking and no other sort
// can stand in for the heap sort's own comparisons then.
inline bool ord_loose_nan(const double *v, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (v[i] != v[i] && !ord_nan_class(v[i]))
            return true;
    return false;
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
    auto numbers = [](double x, double y) { return ord_numeric(x, y); };
    if (numeric && ord_loose_nan(v, n)) {
        heap_sort_with_index(a, n, numbers);
        return;
    }
    // Sorted by the order, the values show whether any tie; if none does,
    // every sort gives this one permutation.
    if (numeric) {
        if (!ord_radix_sort_numeric(a, n))
            std::sort(a, a + n, [](const ord_indexed &x, const ord_indexed &y) { return ord_numeric(x.value, y.value) < 0; });
    } else {
        std::sort(a, a + n, [&](const ord_indexed &x, const ord_indexed &y) { return bytes(x.value, y.value) < 0; });
    }
    uint64_t tie = 1;
    while (tie < n && (numeric ? numbers(a[tie - 1].value, a[tie].value) : bytes(a[tie - 1].value, a[tie].value)) != 0)
        ++tie;
    if (tie == n)
        return;
    // Positions of tied values show the tie order: the heap sort's, on ranks.
    if (numeric ? ord_heap_sort_index_ranked(a, v, n, numbers) : ord_heap_sort_index_ranked(a, v, n, bytes))
        return;
    fill();
    if (numeric)
        heap_sort_with_index(a, n, numbers);
    else
        heap_sort_with_index(a, n, bytes);
}
