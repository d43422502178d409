// Frame pacing: emulated cycles become a deadline on the performance counter.
#pragma once

#include <cstdint>

// The tick arithmetic of one paced call, exact with the carried remainder.
struct GBPaceStep {
    uint64_t ticks;
    uint64_t remainder;
};
GBPaceStep pace_ticks(uint64_t remainder, uint32_t cycles, uint64_t frequency, int speed_percent);
// Milliseconds to sleep for a remaining wait in microseconds (0: stop sleeping and spin).
uint32_t pace_sleep_ms(uint64_t remaining_us);
