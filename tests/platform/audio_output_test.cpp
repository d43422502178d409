// The audio ring driven directly: batched publication, overflow drops, underrun silence, volume and
// mute, the output-allowed and pause rules, thresholds, device fall-back and the close at exit. A
// real device on SDL's dummy driver stands behind the ring; it stays paused (the start threshold is
// out of reach) unless a test lets it start, so the callback runs only where the test calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "apu/audio_stats.h"
#include "core/context.h"
#include "core/core.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t kUnreachableThreshold = kAudioRingFrames;

void reset_output_settings() {
    g_benchmark_mode = false;
    g_app_suspended = false;
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_volume_percent = 100;
    g_audio_latency_ms = 80;
    g_audio_target_device_name.clear();
}

bool start_dummy_audio() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// Frames as the APU hands them over: left = base + i, right = -(base + i).
void produce(uint32_t frames, int base = 1) {
    for (uint32_t i = 0; i < frames; ++i) {
        const int value = base + static_cast<int>(i % 30000);
        on_audio_sample(nullptr, static_cast<int16_t>(value), static_cast<int16_t>(-value));
    }
}

// One callback of `frames` frames on this thread, as SDL's audio thread would run it.
std::vector<int16_t> pull(uint32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
    sdl_audio_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(frames * 4));
    return out;
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_output_settings();
        audio_stats_init();
        ASSERT_TRUE(start_dummy_audio()) << SDL_GetError();
        ASSERT_TRUE(open_audio_output_device(nullptr, false)) << SDL_GetError();
        g_audio_start_threshold = kUnreachableThreshold;
    }
    void TearDown() override {
        close_audio_output_device();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        reset_output_settings();
    }
};

TEST(AudioThresholdTest, LatencyTable) {
    struct Case {
        int32_t rate;
        uint32_t buffer;
        int32_t latency;
        uint32_t threshold;
        uint32_t low;
    } cases[] = {
        {44100, 2048, 80, 3528, 1764},
        {44100, 2048, 20, 2048, 1024},   // the device buffer wins over 882
        {44100, 2048, 250, 8192, 4096},  // the cap wins over 11,025
        {44100, 0, 80, 3528, 1764},
        {44100, 0, 5, 512, 256},  // no device: the buffer term is 512
        {0, 0, 80, 3528, 1764},   // rate 0 counts as 44,100
        {48000, 256, 10, 480, 240},
        {44100, 2, 1, 45, 22},
        {44100, 1, 0, 45, 22},  // a latency below 1 ms counts as 1
        {44100, 1, -40, 45, 22},
        // 44,100 x 97,392 wraps 32 bits to 19,904, which would give 20 frames; the cap holds.
        {44100, 2048, 97392, 8192, 4096},
        {44100, 2048, std::numeric_limits<int32_t>::max(), 8192, 4096},
        {std::numeric_limits<int32_t>::max(), 2048, 250, 8192, 4096},
    };
    for (const Case& c : cases) {
        uint32_t threshold = 0;
        uint32_t low = 0;
        audio_thresholds(c.rate, c.buffer, c.latency, &threshold, &low);
        EXPECT_EQ(threshold, c.threshold) << c.rate << " Hz, " << c.buffer << " frames, " << c.latency << " ms";
        EXPECT_EQ(low, c.low) << c.rate << " Hz, " << c.buffer << " frames, " << c.latency << " ms";
    }
}

TEST_F(AudioOutputTest, OpenRecordsTheDeviceAndCloseForgetsIt) {
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples, 2048u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    update_audio_thresholds();
    EXPECT_EQ(g_audio_start_threshold, 3528u);
    EXPECT_EQ(g_audio_low_watermark, 1764u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);

    close_audio_output_device();
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_EQ(g_audio_start_threshold, 0u);
    EXPECT_EQ(g_audio_low_watermark, 0u);
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples, 0u);
    EXPECT_TRUE(g_audio_active_device_name.empty());
    // Without a device the producer drops everything and counts nothing.
    produce(64);
    EXPECT_EQ(g_audio_write_pos.load(), 0u);
    EXPECT_EQ(g_audio_stats.total_queued, 0u);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
}

TEST_F(AudioOutputTest, FramesBecomeVisibleInBatchesOf32) {
    produce(31);
    EXPECT_EQ(audio_ring_fill(), 0u);
    std::vector<int16_t> out = pull(64);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(g_audio_underruns.load(), 64u);

    produce(1, 32);  // the 32nd frame publishes the batch
    EXPECT_EQ(audio_ring_fill(), 32u);
    out = pull(48);
    for (int i = 0; i < 31; ++i) {
        ASSERT_EQ(out[i * 2], 1 + i) << i;
        ASSERT_EQ(out[i * 2 + 1], -(1 + i)) << i;
    }
    EXPECT_EQ(out[31 * 2], 32);
    for (size_t i = 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(g_audio_underruns.load(), 64u + 16u);
    EXPECT_EQ(audio_ring_fill(), 0u);

    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.underruns, 80u);
    EXPECT_EQ(g_audio_stats.total_underruns, 80u);
    EXPECT_EQ(g_audio_stats.queued, 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, kAudioRingFrames);
    update_audio_stats_from_ring();  // only the growth is passed on
    EXPECT_EQ(g_audio_stats.total_underruns, 80u);
}

TEST_F(AudioOutputTest, FullRingDropsAndCountsTheNewestFrame) {
    produce(kAudioRingFrames - 1);
    // 16,383 frames: the last 31 are still pending until the full test publishes them.
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 32);
    EXPECT_EQ(g_audio_stats.dropped, 0u);
    produce(1, 20000);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);
    EXPECT_EQ(g_audio_stats.dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    produce(5, 20000);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);  // never 16,384
    EXPECT_EQ(g_audio_stats.total_dropped, 6u);
    EXPECT_EQ(g_audio_stats.total_queued, kAudioRingFrames - 1);

    // The dropped frames are gone; the ring plays what it held, in order, then has room again.
    std::vector<int16_t> out = pull(kAudioRingFrames - 1);
    for (uint32_t i = 0; i < kAudioRingFrames - 1; ++i) ASSERT_EQ(out[i * 2], 1 + static_cast<int>(i % 30000)) << i;
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    produce(32, 7);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(pull(1)[0], 7);
    EXPECT_EQ(g_audio_stats.total_dropped, 6u);
}

TEST_F(AudioOutputTest, CallbackCopiesAcrossTheEndOfTheRing) {
    produce(kAudioRingFrames - 64);
    pull(kAudioRingFrames - 64);
    EXPECT_EQ(g_audio_read_pos.load(), kAudioRingFrames - 64);
    produce(128, 100);
    const std::vector<int16_t> out = pull(128);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(out[i * 2], 100 + i) << i;
        ASSERT_EQ(out[i * 2 + 1], -(100 + i)) << i;
    }
    EXPECT_EQ(g_audio_read_pos.load(), 64u);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioOutputTest, VolumeScalesTruncatesAndClamps) {
    struct Case {
        int32_t volume;
        int16_t in;
        int16_t out;
    } cases[] = {
        {200, 20000, 32767}, {200, -20000, -32768}, {200, 100, 200},    {50, -3, -1},
        {50, 3, 1},          {50, -32768, -16384},  {100, -32768, -32768}, {100, 12345, 12345},
        {0, 12345, 0},       {1, 99, 0},            {1, -199, -1},       {150, 30000, 32767},
    };
    for (const Case& c : cases) {
        g_audio_volume_percent = c.volume;
        for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, c.in, static_cast<int16_t>(-c.in / 2));
        const std::vector<int16_t> out = pull(32);
        EXPECT_EQ(out[0], c.out) << "volume " << c.volume << ", sample " << c.in;
        EXPECT_EQ(out[62], c.out) << "volume " << c.volume << ", sample " << c.in;
    }
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioOutputTest, MuteConsumesTheRingAndPlaysSilenceWithoutUnderruns) {
    g_audio_muted = true;
    produce(96);
    const std::vector<int16_t> out = pull(64);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    g_audio_muted = false;
    EXPECT_EQ(pull(1)[0], 65);  // muted frames were consumed, not held back
}

TEST_F(AudioOutputTest, OutputAllowedRule) {
    struct Case {
        const char* name;
        void (*apply)();
        bool runs;
    } cases[] = {
        {"defaults", [] {}, true},
        {"speed 0 counts as 100", [] { g_speed_percent = 0; }, true},
        {"negative speed counts as 100", [] { g_speed_percent = -20; }, true},
        {"speed 150", [] { g_speed_percent = 150; }, false},
        {"speed 99", [] { g_speed_percent = 99; }, false},
        {"fast forward", [] { g_fast_forward_active = true; }, false},
        {"max speed", [] { g_max_speed_mode = true; }, false},
        {"output disabled", [] { g_audio_output_enabled = false; }, false},
        {"headless", [] { g_benchmark_mode = true; }, false},
        {"suspended", [] { g_app_suspended = true; }, false},
    };
    for (const Case& c : cases) {
        reset_output_settings();
        reset_audio_output_buffer(false);
        audio_stats_init();
        c.apply();
        EXPECT_EQ(audio_output_should_run(), c.runs) << c.name;
        produce(64);
        // A paused output drops silently: nothing queued, nothing counted as dropped.
        EXPECT_EQ(audio_ring_fill(), c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_stats.total_queued, c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_stats.total_dropped, 0u) << c.name;
    }
}

TEST_F(AudioOutputTest, DeviceUnpausesAtTheThresholdAndPausesOnResetAndSpeedChange) {
    g_audio_start_threshold = 64;
    produce(32);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    produce(32);
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PLAYING);

    g_speed_percent = 150;
    refresh_audio_device_pause_state();
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    g_speed_percent = 100;
    refresh_audio_device_pause_state();
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PLAYING);

    reset_audio_output_buffer(true);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_producer_write_pos, 0u);

    // Paused now, so no callback counts meanwhile: as if the audio thread had counted 500.
    audio_stats_init();
    g_audio_reported_underruns = 0;
    g_audio_underruns = 500;
    reset_audio_output_buffer(true);
    EXPECT_EQ(g_audio_underruns.load(), 500u);
    EXPECT_EQ(g_audio_stats.total_underruns, 500u);  // the reset passes them to the statistics first
    reset_audio_output_buffer(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    EXPECT_EQ(g_audio_reported_underruns, 0u);
}

TEST_F(AudioOutputTest, UnderrunGrowthIsPassedOnInSteps32BitsWide) {
    g_audio_underruns = 5'000'000'000ull;
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 0xFFFFFFFFull);
    EXPECT_EQ(g_audio_reported_underruns, 5'000'000'000ull);
}

TEST_F(AudioOutputTest, UnknownRequestedDeviceFallsBackToTheDefault) {
    refresh_audio_output_devices();
    ASSERT_FALSE(g_audio_output_devices.empty());
    for (const std::string& name : g_audio_output_devices) EXPECT_FALSE(name.empty());

    g_audio_target_device_name = "No Such Speaker";
    testing::internal::CaptureStderr();
    reopen_audio_output_device(true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device 'No Such Speaker': "), std::string::npos) << err;
    EXPECT_NE(err.find(". Falling back to default output.\n[SDL] Audio initialized: 44100 Hz, 2 channels, device "
                       "'System Default', buffer 2048 samples, target latency 80 ms\n"),
              std::string::npos)
        << err;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_target_device_name, "No Such Speaker");  // the request survives the fall-back
}

TEST(AudioOutputHeadlessTest, WithoutTheAudioSubsystemNothingOpens) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    reopen_audio_output_device(false);
    refresh_audio_output_devices();
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_TRUE(g_audio_output_devices.empty());
}

// What the at-exit check sees: registered before the device is first opened, it runs after the
// audio output's own exit handler.
SDL_AudioDeviceID g_device_at_exit_check = 0;
void report_device_at_exit() {
    std::fprintf(stderr, "device %s, status %d\n", g_audio_device == 0 ? "closed" : "open",
                 static_cast<int>(SDL_GetAudioDeviceStatus(g_device_at_exit_check)));
}

TEST(AudioOutputDeathTest, InstructionLimitExitClosesThePlayingDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, so the exit handlers run in a known order
    EXPECT_EXIT(
        {
            std::atexit(report_device_at_exit);
            reset_output_settings();
            if (!start_dummy_audio() || !open_audio_output_device(nullptr, false)) std::abort();
            g_device_at_exit_check = g_audio_device;
            g_audio_start_threshold = 64;
            produce(4096);
            if (SDL_GetAudioDeviceStatus(g_audio_device) != SDL_AUDIO_PLAYING) std::abort();
            SDL_Delay(60);  // let the callback thread run

            GBConfig config = test_config(0, false, false);
            GBContext* ctx = gb_context_create(&config);
            ctx->rom = static_cast<uint8_t*>(std::calloc(1, 0x8000));
            ctx->rom_size = 0x8000;
            quon_instruction_limit = 3;
            quon_instruction_count = 2;
            gb_step(ctx);
        },
        testing::ExitedWithCode(0), "device closed, status 0\n$");
}

}  // namespace
