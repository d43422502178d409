// Frame pacing: the tick arithmetic with its carried remainder, the sleep buckets, the effective
// speed, the headless bypass and the resynchronisation after a stall.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>

#include "apu/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/pacing.h"
#include "platform/platform.h"
#include "platform/present.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr uint64_t kClockHz = 4194304;

struct SpeedGuard {
    ~SpeedGuard() {
        g_speed_percent = 100;
        g_fast_forward_active = false;
        g_max_speed_mode = false;
        g_benchmark_mode = false;
    }
};

TEST(PacingTicksTest, OneCallAtTenMegahertzAndOneGigahertz) {
    struct Case {
        uint64_t frequency;
        int speed;
        uint32_t cycles;
        uint64_t remainder_in;
        uint64_t ticks;
        uint64_t remainder_out;
    } cases[] = {
        {10'000'000, 100, kFrameCycles, 0, 167427, 26419200},
        {10'000'000, 250, kFrameCycles, 0, 66970, 865280000},
        {10'000'000, 500, kFrameCycles, 0, 33485, 865280000},
        {10'000'000, 10, kFrameCycles, 0, 1674270, 26419200},
        {10'000'000, 100, kFrameCycles, 26419200, 167427, 52838400},  // the carried part adds up
        {10'000'000, 100, kFrameCycles, 393011200, 167428, 0},        // ... until it makes a tick
        {1'000'000'000, 100, kFrameCycles, 0, 16742706, 125337600},
        {1'000'000'000, 250, kFrameCycles, 0, 6697082, 544768000},
        {1'000'000'000, 500, kFrameCycles, 0, 3348541, 544768000},
        {1'000'000'000, 10, kFrameCycles, 0, 167427062, 41451520},
        // cycles x f x 100 passes 64 bits here; the period is still exact.
        {1'000'000'000, 100, 4'000'000'000u, 0, 953674316406, 104857600},
        // Less than one whole tick still waits one, and keeps the total as the remainder.
        {1000, 100, 1, 0, 1, 100000},
    };
    for (const Case& c : cases) {
        const GBPaceStep step = pace_ticks(c.remainder_in, c.cycles, c.frequency, c.speed);
        EXPECT_EQ(step.ticks, c.ticks) << c.frequency << " Hz at " << c.speed << " %, " << c.cycles << " cycles";
        EXPECT_EQ(step.remainder, c.remainder_out) << c.frequency << " Hz at " << c.speed << " %";
    }
}

// Over many calls the paced time equals the emulated time at the speed, to the tick.
TEST(PacingTicksTest, CarriedRemainderKeepsManyCallsExact) {
    struct Case {
        uint64_t frequency;
        int speed;
        uint32_t cycles;
    } cases[] = {
        {10'000'000, 100, kFrameCycles},  {10'000'000, 250, kFrameCycles}, {10'000'000, 37, 12345},
        {1'000'000'000, 100, kFrameCycles}, {1'000'000'000, 500, 456},      {1'000'000'000, 150, 70224 * 3},
    };
    constexpr uint64_t kCalls = 3600;
    for (const Case& c : cases) {
        uint64_t remainder = 0;
        uint64_t ticks = 0;
        for (uint64_t i = 0; i < kCalls; ++i) {
            const GBPaceStep step = pace_ticks(remainder, c.cycles, c.frequency, c.speed);
            ticks += step.ticks;
            remainder = step.remainder;
        }
        const unsigned __int128 total = static_cast<unsigned __int128>(kCalls) * c.cycles * c.frequency * 100u;
        const unsigned __int128 divisor = static_cast<unsigned __int128>(c.speed) * kClockHz;
        EXPECT_EQ(ticks, static_cast<uint64_t>(total / divisor)) << c.frequency << " Hz at " << c.speed << " %";
        EXPECT_EQ(remainder, static_cast<uint64_t>(total % divisor)) << c.frequency << " Hz at " << c.speed << " %";
    }
}

TEST(PacingSleepTest, Buckets) {
    struct Case {
        uint64_t remaining_us;
        uint32_t sleep_ms;
    } cases[] = {
        {0, 0},     {1, 0},     {1500, 0},   {1501, 1},     {2500, 1},      {4000, 1},
        {4001, 2},  {4999, 2},  {5000, 3},   {16742, 14},   {33485, 31},    {1'000'000, 998},
    };
    for (const Case& c : cases) EXPECT_EQ(pace_sleep_ms(c.remaining_us), c.sleep_ms) << c.remaining_us << " us";
}

TEST(PacingSpeedTest, EffectiveSpeed) {
    SpeedGuard guard;
    struct Case {
        int32_t speed;
        bool fast_forward;
        bool max_speed;
        int effective;
    } cases[] = {
        {100, false, false, 100}, {0, false, false, 100},   {-40, false, false, 100}, {150, false, false, 150},
        {10, false, false, 10},   {1000, false, false, 1000}, {100, true, false, 250},  {10, true, false, 250},
        {0, true, false, 250},    {250, true, false, 250},  {251, true, false, 251},  {300, true, false, 300},
        {100, false, true, 500},  {1000, false, true, 500}, {10, true, true, 500},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.effective)
            << c.speed << " %" << (c.fast_forward ? ", fast forward" : "") << (c.max_speed ? ", max speed" : "");
    }
}

TEST(PacingVsyncTest, HeadlessReturnsAtOnceWithoutStatistics) {
    SpeedGuard guard;
    audio_stats_init();
    g_benchmark_mode = true;
    const uint32_t paced_before = g_timing_frame_count;
    g_last_timing.vsync_wait_ms = 5;
    gb_platform_vsync(0);
    EXPECT_EQ(g_last_timing.vsync_cycles, kFrameCycles);  // 0 stands for one frame
    EXPECT_EQ(g_last_timing.vsync_wait_ms, 0.0);
    gb_platform_vsync(1234);
    EXPECT_EQ(g_last_timing.vsync_cycles, 1234u);
    EXPECT_EQ(g_timing_frame_count, paced_before);
    EXPECT_EQ(g_audio_stats.last_tick_ms, 0u);  // no tick of the audio statistics
}

// A stall of more than three periods moves the deadline to its end: the call after it waits a whole
// period again instead of running on to make up the missed ones. Only lower bounds on the waits are
// checked, which the spin on the counter guarantees.
TEST(PacingVsyncTest, StallLongerThanThreePeriodsResynchronises) {
    SpeedGuard guard;
    ASSERT_EQ(g_audio_device, 0u);  // no ring, so no low-water shortcut
    g_speed_percent = 50;           // a period of about 33.5 ms
    const double period_ms = 2.0 * kFrameCycles * 1000.0 / kClockHz;
    const uint32_t paced_before = g_timing_frame_count;

    gb_platform_vsync(kFrameCycles);
    SDL_Delay(static_cast<uint32_t>(period_ms * 6));
    gb_platform_vsync(kFrameCycles);  // far behind: no wait, and the deadline moves to now
    gb_platform_vsync(kFrameCycles);
    EXPECT_GT(g_last_timing.vsync_wait_ms, period_ms / 2);
    EXPECT_EQ(g_last_timing.vsync_cycles, kFrameCycles);
    EXPECT_EQ(g_timing_frame_count, paced_before + 3);
}

}  // namespace
