// The cache of twiddle tables: a fixed set of slots under one lock. Tables
// are built outside the lock; a thread that finds its table kept by another
// meanwhile frees its own copy, whose contents are the same.
#include "kernel/fft/table_cache.h"

#include <mutex>

#include "kernel/fft/fft.h"

namespace {

constexpr int SLOTS = 32;
// Doubles kept in all (32 MiB): the tables of a complex transform of
// length 2^20 and its neighbours; a larger table is built per transform.
constexpr int64_t MAX_WORDS = int64_t(1) << 22;

struct slot {
    fft_table_key key;
    double *words;  // null: the slot is free
    int64_t count;
    int users;
    uint64_t last_use;
};

struct table_cache {
    std::mutex lock;
    slot slots[SLOTS] = {};
    int64_t kept = 0;
    uint64_t clock = 0;
};

table_cache &cache() {
    static table_cache c;
    return c;
}

// With the lock held: frees the slot's table.
void drop(table_cache &c, slot &s) {
    plat_free(s.words);
    c.kept -= s.count;
    s = slot{};
}

}  // namespace

const double *fft_table_hold::find(const fft_table_key &key) {
    table_cache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    for (int i = 0; i < SLOTS; ++i)
        if (c.slots[i].words != nullptr && c.slots[i].key == key)
            return take(i);
    return nullptr;
}

const double *fft_table_hold::take(int i) {
    table_cache &c = cache();
    slot &s = c.slots[i];
    ++s.users;
    s.last_use = ++c.clock;
    slot_ = i;
    return s.words;
}

const double *fft_table_hold::keep(const fft_table_key &key, double *words, int64_t count) {
    table_cache &c = cache();
    double *spare = nullptr;
    const double *result = words;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        int free_slot = -1;
        for (int i = 0; i < SLOTS; ++i) {
            slot &s = c.slots[i];
            if (s.words != nullptr && s.key == key) {
                // Kept by another thread since the search.
                spare = words;
                result = take(i);
                break;
            }
            if (s.words == nullptr && free_slot < 0)
                free_slot = i;
        }
        if (spare == nullptr) {
            // Room is made from the idle tables, least recently used first.
            while (count <= MAX_WORDS && (free_slot < 0 || c.kept + count > MAX_WORDS)) {
                int oldest = -1;
                for (int i = 0; i < SLOTS; ++i) {
                    const slot &s = c.slots[i];
                    if (s.words != nullptr && s.users == 0 && (oldest < 0 || s.last_use < c.slots[oldest].last_use))
                        oldest = i;
                }
                if (oldest < 0)
                    break;
                drop(c, c.slots[oldest]);
                if (free_slot < 0)
                    free_slot = oldest;
            }
            if (count <= MAX_WORDS && free_slot >= 0 && c.kept + count <= MAX_WORDS) {
                c.slots[free_slot] = slot{key, words, count, 1, ++c.clock};
                c.kept += count;
                slot_ = free_slot;
            } else {
                own_ = words;
            }
        }
    }
    plat_free(spare);
    return result;
}

fft_table_hold::~fft_table_hold() {
    if (slot_ >= 0) {
        table_cache &c = cache();
        std::lock_guard<std::mutex> hold(c.lock);
        --c.slots[slot_].users;
    }
    plat_free(own_);
}

void fft_drop_tables() {
    table_cache &c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    for (slot &s : c.slots)
        if (s.words != nullptr && s.users == 0)
            drop(c, s);
}
