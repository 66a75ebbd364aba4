// A wall clock that stands at a chosen millisecond for as long as a
// FixedClock lives: the platform table's clock reads it, so a test moves
// time by assignment instead of waiting for it.
#pragma once

#include <cstdint>

#include "kernel/platform/platform.h"

namespace fixed_clock {

// Milliseconds since 1970 that the clock shows.
inline int64_t &now_ms() {
    static int64_t ms = 0;
    return ms;
}

class FixedClock {
public:
    explicit FixedClock(int64_t ms) : saved_(platform_calls.clock) {
        now_ms() = ms;
        platform_calls.clock = [](int64_t *seconds, int32_t *nanoseconds) {
            *seconds = now_ms() / 1000;
            *nanoseconds = int32_t(now_ms() % 1000) * 1000000;
            return 0;
        };
    }
    ~FixedClock() { platform_calls.clock = saved_; }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    void set(int64_t ms) { now_ms() = ms; }

private:
    decltype(platform_call_table::clock) saved_;
};

}  // namespace fixed_clock
