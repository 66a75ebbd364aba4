// Times of the keeper and the call lock. The test build shortens them so
// that idle ends and lock give-ups happen within a test's patience.
#pragma once

#include <chrono>

namespace sheetio {

#ifdef SHEETIO_TEST_TIMING
inline constexpr std::chrono::milliseconds KEEPER_TICK{20};
inline constexpr std::chrono::milliseconds CALL_MUTEX_WAIT{300};
#else
inline constexpr std::chrono::milliseconds KEEPER_TICK{250};
inline constexpr std::chrono::milliseconds CALL_MUTEX_WAIT{5000};
#endif
// The keeper ends after more than this many idle ticks.
inline constexpr int KEEPER_IDLE_TICKS = 12;
inline constexpr int CALL_MUTEX_TRIES = 3;
// How often a waiting call looks at the lock file again.
inline constexpr std::chrono::milliseconds CALL_MUTEX_POLL{10};

}  // namespace sheetio
