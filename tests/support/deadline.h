// How long a test waits for something that must happen before it calls the
// wait a hang. Only a hang reaches it: a loaded machine running sanitized
// programs can be a hundred times slower than a quiet one.
#pragma once

#include <chrono>
#include <thread>

namespace test_deadline {

constexpr int HANG_MS = 120000;
constexpr std::chrono::milliseconds HANG{HANG_MS};

// Polls until the condition holds; false only when the deadline passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = HANG) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_deadline
