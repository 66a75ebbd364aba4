// The clock of day in the hundredths that the language's timers count.
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

double clock_hsec() {
    const int64_t ms = plat_local_ms_of_day();
    // The milliseconds give a fractional hundredth.
    return ms < 0 ? 0.0 : static_cast<double>(ms) / 10.0;
}
