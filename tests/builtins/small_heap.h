// Built-ins whose result's size an argument sets, run on the heap of a
// small machine: a result that cannot be had must be refused before any of
// it is made. The heap grants no block above SMALL_HEAP_LIMIT and keeps the
// largest block it granted; a case passes when the call ends (before the
// hang deadline) with its error and was never granted a block near the
// limit, as a result grown piece by piece towards it would have been.
#pragma once

#include <cstdlib>
#include <future>

#include "kernel/platform/platform.h"
#include "tests/builtins/builtins_fixture.h"
#include "tests/support/deadline.h"

namespace builtins_test {

constexpr size_t SMALL_HEAP_LIMIT = size_t(256) << 20;
// Far above what a workspace and small arguments take, far below the
// blocks a growing result asks for on its way to the limit.
constexpr size_t SMALL_HEAP_MOST_GRANTED = size_t(32) << 20;

class SmallHeap {
public:
    SmallHeap() {
        real() = platform_calls;
        largest() = 0;
        platform_calls.malloc = [](size_t size) { return granted(size, fits(size) ? real().malloc(size) : nullptr); };
        platform_calls.calloc = [](size_t count, size_t size) {
            size_t bytes;
            const bool ok = !__builtin_mul_overflow(count, size, &bytes) && fits(bytes);
            return granted(bytes, ok ? real().calloc(count, size) : nullptr);
        };
        platform_calls.realloc = [](void *block, size_t size) {
            return granted(size, fits(size) ? real().realloc(block, size) : nullptr);
        };
        platform_calls.aligned_malloc = [](size_t alignment, size_t size) {
            return granted(size, fits(size) ? real().aligned_malloc(alignment, size) : nullptr);
        };
    }
    ~SmallHeap() { platform_calls = real(); }
    SmallHeap(const SmallHeap &) = delete;
    SmallHeap &operator=(const SmallHeap &) = delete;
    static size_t largest_granted() { return largest(); }

private:
    static bool fits(size_t size) { return size <= SMALL_HEAP_LIMIT; }
    static platform_call_table &real() {
        static platform_call_table table;
        return table;
    }
    // Written by the run's thread, read after it has been joined.
    static size_t &largest() {
        static size_t n = 0;
        return n;
    }
    static void *granted(size_t size, void *block) {
        if (block != nullptr && size > largest())
            largest() = size;
        return block;
    }
};

// Each case on the small heap: its error, at once.
inline void check_refused_before_made(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallHeap heap;
        auto run = std::async(std::launch::async, [&] { return call(c.opcode, c.args); });
        if (run.wait_for(test_deadline::HANG) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not end";
            std::abort();
        }
        const Result r = run.get();
        EXPECT_EQ(r.error, c.error) << r.errors;
        EXPECT_LT(SmallHeap::largest_granted(), SMALL_HEAP_MOST_GRANTED);
    }
}

}  // namespace builtins_test
