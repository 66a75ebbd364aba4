// The heap sort's steps on ranked items (ord_heap_sort_ranked): the same
// comparisons with the same outcomes as heap_sort, arranged so that large
// heaps do not wait on one cache miss at a time; and the radix sort that
// ranks values in the numeric order.
#include <cstdint>
#include <cstring>

#include "kernel/builtins/order.h"

namespace {

inline int ord_depth(uint64_t k) { return 63 - __builtin_clzll(k); }

// heap_sort's sift-down of t from node l over nodes 1 to r, with the next
// levels fetched ahead.
template <class T>
void ord_sift(T *s, uint64_t l, uint64_t r, T t, unsigned shift) {
    const T tr = T(t >> shift);
    uint64_t i = l, j = 2 * l;
    while (j <= r) {
        // The grandchildren of j and j + 1, the level below and the one
        // below that (two lines for 8-byte items).
        if (4 * j <= r)
            __builtin_prefetch(s + 4 * j);
        if (8 * j <= r)
            __builtin_prefetch(s + 8 * j);
        if (16 * j <= r)
            __builtin_prefetch(s + 16 * j);
        if (16 * j + 8 <= r)
            __builtin_prefetch(s + 16 * j + 8);
        if (j < r)
            j += T(s[j] >> shift) < T(s[j + 1] >> shift);
        if (tr < T(s[j] >> shift)) {
            s[i] = s[j];
            i = j;
            j *= 2;
        } else {
            break;
        }
    }
    s[i] = t;
}

// Below this many items the heap sits in the nearer caches and one removal
// at a time is as fast.
constexpr uint64_t ORD_OVERLAP_MIN = 4096;

// The removals of heap_sort's second phase, several at once, from r = n down
// to ORD_OVERLAP_MIN (returned: the r to go on from). Removal k takes the
// root out (it will go to node r_k), leaves a hole there, and moves the hole
// down one level per round along heap_sort's path until t, the item that was
// at node r_k, is not below the larger child. Removals run oldest first,
// each GAP levels above the next older one, so every node a removal reads
// was last written by an older removal in an earlier round: each round's
// steps are independent of one another, and the cache misses of a dozen
// removals overlap. A removal that cannot step stops every younger one for
// that round, which keeps the gaps.
//
// t is read at node r_k only once no older removal can still reach that node
// (none is at one of its ancestors); until then the node still belongs to
// their heaps. Before that, t is bounded: node r_k is a leaf of every older
// heap, so it can only receive the t of an older removal; the bound settles
// every comparison that is not close.
template <class T>
uint64_t ord_overlapped_removals(T *s, uint64_t n, unsigned shift) {
    constexpr unsigned CAP = 64, MASK = CAP - 1, GAP = 2;
    // A node's descendants AHEAD levels down fill one line of the 64-byte
    // aligned heap (8 items of 8 bytes, 16 of 4): fetched when the hole
    // reaches the node, they are at hand when it gets there.
    constexpr unsigned AHEAD = sizeof(T) == 8 ? 3 : 4;
    auto rank = [shift](T x) { return T(x >> shift); };
    // Removals in the ring from head (oldest) to tail: the hole's node (0
    // once done), the last node of its heap, t or its bound, the root item
    // it took out.
    uint64_t node[CAP], last[CAP];
    T t[CAP], bound[CAP], out[CAP];
    bool known[CAP];
    unsigned head = 0, tail = 0;
    auto settled = [&](unsigned k) {
        const uint64_t x = last[k] + 1;
        const int dx = ord_depth(x);
        for (unsigned q = head; q != k; q = (q + 1) & MASK) {
            const uint64_t y = node[q];
            if (y == 0)
                continue;
            const int dy = ord_depth(y);
            if (dy <= dx && (x >> (dx - dy)) == y)
                return false;
        }
        return true;
    };
    auto take_t = [&](unsigned k) {
        const uint64_t x = last[k] + 1;
        t[k] = s[x];
        s[x] = out[k];
        bound[k] = rank(t[k]);
        known[k] = true;
    };
    // Inlined by force: a call out of line that does nothing but fetch
    // counts as one without effect, and the compiler drops it.
    auto fetch_below = [&](uint64_t j, uint64_t h) __attribute__((always_inline)) {
        if ((j << AHEAD) <= h)
            __builtin_prefetch(s + (j << AHEAD));
    };
    // The steps the fast loop leaves: one child, a leaf, a comparison the
    // bound does not settle. False when the removal has to wait.
    auto slow_step = [&](unsigned k) {
        const uint64_t h = last[k], i = node[k], j = 2 * i;
        if (j > h) {
            if (!known[k]) {
                if (!settled(k))
                    return false;
                take_t(k);
            }
            s[i] = t[k];
            node[k] = 0;
            return true;
        }
        const uint64_t c = j < h ? j + (rank(s[j]) < rank(s[j + 1])) : j;
        if (bound[k] >= rank(s[c])) {
            if (!known[k]) {
                if (!settled(k))
                    return false;
                take_t(k);
            }
            if (bound[k] >= rank(s[c])) {
                s[i] = t[k];
                node[k] = 0;
                return true;
            }
        }
        s[i] = s[c];
        node[k] = c;
        fetch_below(c, h);
        return true;
    };
    uint64_t r = n;
    bool starting = true;
    for (;;) {
        if (r - 1 <= ORD_OVERLAP_MIN)
            starting = false;
        const unsigned newest = (tail - 1) & MASK;
        if (starting && ((tail - head) & MASK) < MASK &&
            (head == tail || node[newest] == 0 || node[newest] >= (uint64_t(1) << GAP))) {
            const unsigned k = tail;
            tail = (tail + 1) & MASK;
            last[k] = r - 1;
            out[k] = s[1];
            node[k] = 1;
            known[k] = false;
            T b = rank(s[r]);
            for (unsigned q = head; q != k; q = (q + 1) & MASK)
                if (node[q] != 0 && bound[q] > b)
                    b = bound[q];
            bound[k] = b;
            if (settled(k))
                take_t(k);
            --r;
        }
        for (unsigned k = head; k != tail; k = (k + 1) & MASK) {
            const uint64_t i = node[k];
            if (i == 0)
                continue;
            const uint64_t h = last[k], j = 2 * i;
            if (j < h) {
                // The larger child by index, not by a select, which would
                // become a branch on a coin toss.
                const uint64_t c = j + (rank(s[j]) < rank(s[j + 1]));
                const T item = s[c];
                if (bound[k] < rank(item)) {
                    s[i] = item;
                    node[k] = c;
                    fetch_below(c, h);
                    continue;
                }
            }
            if (!slow_step(k))
                break;
        }
        while (head != tail && node[head] == 0)
            head = (head + 1) & MASK;
        if (!starting && head == tail)
            return r;
    }
}

template <class T>
void ord_heap_sort_ranked_items(T *s, uint64_t n, unsigned shift) {
    for (uint64_t l = n / 2; l >= 1; --l)
        ord_sift(s, l, n, s[l], shift);
    uint64_t r = n > ORD_OVERLAP_MIN + 1 ? ord_overlapped_removals(s, n, shift) : n;
    for (;;) {
        const T t = s[r];
        s[r] = s[1];
        if (--r == 1) {
            s[1] = t;
            return;
        }
        ord_sift(s, 1, r, t, shift);
    }
}

// A key whose unsigned order is the numeric order of values with no NaN
// outside the NaN class: plain NaNs 0, the rest of the class 1, then the
// numbers with -0 as +0, negative ones with all bits flipped (below every
// positive one and reversed among themselves), positive ones with the sign
// bit set.
inline uint64_t ord_numeric_key(double x) {
    const uint32_t h = ord_high(x);
    if (h > 0x7FF0)
        return h == 0x7FF8 ? 0 : 1;
    const uint64_t b = x == 0.0 ? 0 : double_to_bits(x);
    return b >> 63 ? ~b : b | uint64_t(1) << 63;
}

}  // namespace

bool ord_radix_sort_numeric(ord_indexed *a, uint64_t n) {
    if (n < 2)
        return true;
    // Byte k of the keys counted for every k in one pass; a byte that is
    // the same in every key needs no pass of its own.
    constexpr int BYTES = 8, BUCKETS = 256;
    auto *count = static_cast<uint64_t *>(plat_calloc(BYTES * BUCKETS, sizeof(uint64_t)));
    if (count == nullptr)
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t key = ord_numeric_key(a[i].value);
        for (int k = 0; k < BYTES; ++k)
            ++count[k * BUCKETS + ((key >> (8 * k)) & 0xFF)];
    }
    const uint64_t first = ord_numeric_key(a[0].value);
    auto same_in_all = [&](int k) { return count[k * BUCKETS + ((first >> (8 * k)) & 0xFF)] == n; };
    int passes = 0;
    for (int k = 0; k < BYTES; ++k)
        passes += !same_in_all(k);
    ord_indexed *spare = passes > 0 ? static_cast<ord_indexed *>(plat_malloc(size_t(n) * sizeof(ord_indexed))) : nullptr;
    if (passes > 0 && spare == nullptr) {
        plat_free(count);
        return false;
    }
    // Least significant byte first; each pass keeps the order of equal
    // bytes, so after the last one the keys are sorted.
    ord_indexed *from = a, *to = spare;
    for (int k = 0; k < BYTES; ++k) {
        if (same_in_all(k))
            continue;
        uint64_t *c = count + k * BUCKETS;
        uint64_t at = 0;
        for (int b = 0; b < BUCKETS; ++b) {
            const uint64_t m = c[b];
            c[b] = at;
            at += m;
        }
        for (uint64_t i = 0; i < n; ++i)
            to[c[(ord_numeric_key(from[i].value) >> (8 * k)) & 0xFF]++] = from[i];
        ord_indexed *t = from;
        from = to;
        to = t;
    }
    if (from != a)
        std::memcpy(a, from, size_t(n) * sizeof(ord_indexed));
    plat_free(spare);
    plat_free(count);
    return true;
}

void ord_heap_sort_ranked(uint64_t *s, uint64_t n, unsigned shift) { ord_heap_sort_ranked_items(s, n, shift); }

void ord_heap_sort_ranked(uint32_t *s, uint64_t n, unsigned shift) { ord_heap_sort_ranked_items(s, n, shift); }
