// Frame pacing: each call turns the cycles just emulated into a deadline on the performance
// counter at the console's clock scaled by the effective speed, sleeps, then spins to it.
#include "platform/pacing.h"

#include "apu/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/present.h"

int32_t g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;

namespace {

constexpr uint64_t kClockHz = 4194304;
constexpr uint32_t kFrameCycles = 70224;
constexpr int kFastForwardPercent = 250;
constexpr int kMaxSpeedPercent = 500;
constexpr uint64_t kResyncPeriods = 3;

uint64_t g_frame_remainder = 0;
uint64_t g_next_frame_time = 0;

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency == 0 ? 0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

bool audio_ring_running_low() {
    return audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark;
}

// Sleeps in whole milliseconds until about 2 ms before the deadline, then spins on the counter.
uint64_t wait_until(uint64_t deadline, uint64_t now, uint64_t frequency) {
    if (now >= deadline) return now;
    while (now < deadline) {
        const uint64_t remaining_us =
            static_cast<uint64_t>((static_cast<unsigned __int128>(deadline - now) * 1000000u) / frequency);
        const uint32_t sleep_ms = pace_sleep_ms(remaining_us);
        if (sleep_ms == 0) break;
        SDL_Delay(sleep_ms);
        now = SDL_GetPerformanceCounter();
    }
    while (SDL_GetPerformanceCounter() < deadline) {
    }
    return SDL_GetPerformanceCounter();
}

}  // namespace

int effective_speed_percent() {
    if (g_max_speed_mode) return kMaxSpeedPercent;
    const int speed = g_speed_percent <= 0 ? 100 : g_speed_percent;
    if (g_fast_forward_active && speed <= kFastForwardPercent) return kFastForwardPercent;
    return speed;
}

// The period is cycles x f x 100 / (speed x clock) counter ticks; the product is taken in 128 bits
// because a nanosecond counter makes it overflow 64 bits.
GBPaceStep pace_ticks(uint64_t remainder, uint32_t cycles, uint64_t frequency, int speed_percent) {
    const unsigned __int128 divisor = static_cast<unsigned __int128>(speed_percent) * kClockHz;
    const unsigned __int128 total =
        static_cast<unsigned __int128>(remainder) + static_cast<unsigned __int128>(cycles) * frequency * 100u;
    GBPaceStep step;
    step.ticks = total >= divisor ? static_cast<uint64_t>(total / divisor) : 1;
    step.remainder = static_cast<uint64_t>(total % divisor);
    return step;
}

uint32_t pace_sleep_ms(uint64_t remaining_us) {
    if (remaining_us > 4000) return static_cast<uint32_t>(remaining_us / 1000 - 2);
    if (remaining_us > 1500) return 1;
    return 0;
}

void gb_platform_vsync(uint32_t cycles) {
    if (cycles == 0) cycles = kFrameCycles;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.vsync_cycles = cycles;
        g_last_timing.vsync_wait_ms = 0;
        return;
    }
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t now = SDL_GetPerformanceCounter();
    const GBPaceStep step = pace_ticks(g_frame_remainder, cycles, frequency, effective_speed_percent());
    const double wait_start = counter_ms(SDL_GetPerformanceCounter(), frequency);
    g_frame_remainder = step.remainder;
    g_next_frame_time = (g_next_frame_time == 0 ? now : g_next_frame_time) + step.ticks;

    if (!audio_ring_running_low()) now = wait_until(g_next_frame_time, now, frequency);
    if (now > g_next_frame_time + kResyncPeriods * step.ticks) {
        g_next_frame_time = now;
        g_frame_remainder = 0;
    }
    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());

    g_last_timing.vsync_cycles = cycles;
    g_last_timing.vsync_wait_ms = counter_ms(SDL_GetPerformanceCounter(), frequency) - wait_start;
    g_timing_vsync_total += g_last_timing.vsync_wait_ms;
    ++g_timing_frame_count;
}
