// The audio ring against SDL's real callback thread (dummy driver), built with ThreadSanitizer:
// the main thread produces at about the real rate while it flips mute and volume, resets the ring,
// pauses and resumes the device and reopens it; any unordered access between the two threads is
// a reported race, which fails the run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apu/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"

// The front end's settings that the output-allowed rule reads; this build links only the ring.
bool g_benchmark_mode = false;
bool g_app_suspended = false;
int32_t g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;

namespace {

constexpr int kStepMs = 5;
constexpr int kSteps = 200;  // about 1 s of wall time
constexpr uint32_t kFramesPerStep = 221;  // 44,100 frames a second
constexpr int kVolumes[] = {100, 0, 50, 200, 100};

void produce(uint32_t frames, int base) {
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t value = static_cast<int16_t>((base + static_cast<int>(i)) % 20000);
        on_audio_sample(nullptr, value, static_cast<int16_t>(-value));
    }
}

TEST(AudioOutputThreadTest, ProducerAndCallbackThreadShareOnlyOrderedState) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    audio_stats_init();
    g_audio_latency_ms = 20;
    reopen_audio_output_device(false);
    ASSERT_NE(g_audio_device, 0u) << SDL_GetError();

    int moves_seen = 0;
    for (int step = 0; step < kSteps; ++step) {
        produce(kFramesPerStep, step * 7);
        const uint32_t read_before = g_audio_read_pos.load();
        SDL_Delay(kStepMs);
        if (g_audio_read_pos.load() != read_before) ++moves_seen;
        update_audio_stats_from_ring();

        if (step % 20 == 19) {
            g_audio_muted = !g_audio_muted.load();
            g_audio_volume_percent = kVolumes[(step / 20) % 5];
            reset_audio_output_buffer(true);
        }
        if (step % 50 == 25) {
            g_speed_percent = 150;  // as a speed change does: pause, then a reset
            refresh_audio_device_pause_state();
            reset_audio_output_buffer(true);
            g_speed_percent = 100;
            refresh_audio_device_pause_state();
        }
        if (step == kSteps / 2) reopen_audio_output_device(true);
    }
    close_audio_output_device();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    // The callback thread really ran against the ring, and played from it.
    EXPECT_GE(moves_seen, 3);
    EXPECT_GT(g_audio_stats.total_queued, 0u);
}

}  // namespace
