// Audio output: the APU's stereo frames go through a 16,384-frame ring to SDL's audio callback.
// The main thread produces and publishes its write position every 32 frames; SDL's audio thread
// consumes up to the published position, applying mute and volume and playing silence for what is
// missing. Resets rewrite both positions under the device lock, so no callback sees them halfway.
#include "platform/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/audio_stats.h"
#include "platform/frontend.h"

int16_t g_audio_ring[kAudioRingFrames * 2];
uint32_t g_audio_producer_write_pos = 0;
uint32_t g_audio_pending_write_frames = 0;
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
std::atomic<uint64_t> g_audio_underruns{0};
uint64_t g_audio_reported_underruns = 0;
bool g_audio_started = false;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;
SDL_AudioDeviceID g_audio_device = 0;
int32_t g_audio_device_sample_rate = 44100;
uint32_t g_audio_device_buffer_samples = 0;
bool g_audio_output_enabled = true;
std::atomic<bool> g_audio_muted{false};
std::atomic<int32_t> g_audio_volume_percent{100};
int32_t g_audio_latency_ms = 80;
std::string g_audio_target_device_name;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

namespace {

constexpr uint32_t kRingMask = kAudioRingFrames - 1;
static_assert((kAudioRingFrames & kRingMask) == 0, "the ring size is a power of two");
constexpr uint32_t kPublishBatchFrames = 32;
constexpr uint32_t kBytesPerFrame = 4;  // two signed 16-bit samples
constexpr int32_t kOutputRate = 44100;
constexpr uint16_t kDeviceBufferFrames = 2048;
constexpr uint32_t kBufferFramesWhenClosed = 512;
constexpr uint32_t kMaxStartThreshold = 8192;
// The latency is clamped before it scales the rate; above the upper bound every rate worth
// having reaches the threshold cap anyway.
constexpr int32_t kMinLatencyMs = 1;
constexpr int32_t kMaxLatencyMs = 10000;
constexpr uint64_t kMaxUnderrunStep = 0xFFFFFFFFu;
constexpr int32_t kUnityVolume = 100;

bool g_close_at_exit_registered = false;

uint32_t ring_fill(uint32_t write, uint32_t read) { return (write - read) & kRingMask; }

int16_t scale_sample(int16_t sample, int32_t volume) {
    const int32_t scaled = static_cast<int32_t>(sample) * volume / kUnityVolume;
    return static_cast<int16_t>(std::clamp<int32_t>(scaled, -32768, 32767));
}

void copy_frames(int16_t* out, const int16_t* in, uint32_t frames, bool muted, int32_t volume) {
    const size_t samples = static_cast<size_t>(frames) * 2;
    if (muted || volume == 0) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (volume == kUnityVolume) {
        std::memcpy(out, in, samples * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < samples; ++i) out[i] = scale_sample(in[i], volume);
    }
}

bool speed_allows_output() {
    return (g_speed_percent <= 0 || g_speed_percent == 100) && !g_fast_forward_active && !g_max_speed_mode;
}

// The statistics count only while the APU's record is counting.
void count_dropped_frame() {
    if (!g_audio_stats.enabled) return;
    ++g_audio_stats.dropped;
    ++g_audio_stats.total_dropped;
}

void clear_ring() {
    g_audio_write_pos.store(0, std::memory_order_relaxed);
    g_audio_read_pos.store(0, std::memory_order_relaxed);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof(g_audio_ring));
    g_audio_started = false;
    update_audio_stats_from_ring();
}

// The instruction limit ends the process from inside the machine; the device goes first so that
// no callback runs while the process tears down.
void close_audio_output_device_at_exit() { close_audio_output_device(); }

}  // namespace

uint32_t audio_ring_fill() {
    return ring_fill(g_audio_write_pos.load(std::memory_order_relaxed),
                     g_audio_read_pos.load(std::memory_order_acquire));
}

bool audio_output_should_run() {
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           speed_allows_output();
}

void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    SDL_PauseAudioDevice(g_audio_device, audio_output_should_run() && g_audio_started ? 0 : 1);
}

void on_audio_sample(GBContext*, int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    const uint32_t next = (g_audio_producer_write_pos + 1) & kRingMask;
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        publish_audio_write_batch();
        count_dropped_frame();
        return;
    }
    g_audio_ring[g_audio_producer_write_pos * 2] = left;
    g_audio_ring[g_audio_producer_write_pos * 2 + 1] = right;
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= kPublishBatchFrames) publish_audio_write_batch();
}

void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    if (g_audio_stats.enabled) {
        g_audio_stats.queued += g_audio_pending_write_frames;
        g_audio_stats.total_queued += g_audio_pending_write_frames;
    }
    g_audio_pending_write_frames = 0;
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

void sdl_audio_callback(void*, uint8_t* buffer, int length) {
    if (length <= 0) return;
    const uint32_t requested = static_cast<uint32_t>(length) / kBytesPerFrame;
    const bool muted = g_audio_muted.load(std::memory_order_relaxed);
    const int32_t volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);
    const uint32_t frames = std::min(ring_fill(write, read), requested);

    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t run = std::min(frames - done, kAudioRingFrames - read);
        copy_frames(out + static_cast<size_t>(done) * 2, g_audio_ring + static_cast<size_t>(read) * 2, run, muted,
                    volume);
        done += run;
        read = (read + run) & kRingMask;
    }
    const size_t played_bytes = static_cast<size_t>(frames) * kBytesPerFrame;
    std::memset(buffer + played_bytes, 0, static_cast<size_t>(length) - played_bytes);
    if (requested > frames) g_audio_underruns.fetch_add(requested - frames, std::memory_order_relaxed);
    g_audio_read_pos.store(read, std::memory_order_release);
}

void reset_audio_output_buffer(bool keep_counters) {
    if (g_audio_device != 0) {
        SDL_LockAudioDevice(g_audio_device);
        clear_ring();
        refresh_audio_device_pause_state();
        SDL_UnlockAudioDevice(g_audio_device);
    } else {
        clear_ring();
    }
    if (!keep_counters) {
        g_audio_underruns.store(0, std::memory_order_relaxed);
        g_audio_reported_underruns = 0;
    }
}

// Taken in 64 bits: rate x latency passes 32 bits for latencies the preferences file accepts.
void audio_thresholds(int32_t rate, uint32_t buffer_samples, int32_t latency_ms, uint32_t* threshold,
                      uint32_t* low_watermark) {
    const uint64_t r = static_cast<uint64_t>(rate > 0 ? rate : kOutputRate);
    const uint64_t latency = static_cast<uint64_t>(std::clamp(latency_ms, kMinLatencyMs, kMaxLatencyMs));
    uint64_t frames = (r * latency + 999) / 1000;
    frames = std::max<uint64_t>(frames, buffer_samples != 0 ? buffer_samples : kBufferFramesWhenClosed);
    frames = std::min<uint64_t>(frames, kMaxStartThreshold);
    *threshold = static_cast<uint32_t>(frames);
    *low_watermark = std::max<uint32_t>(*threshold / 2, 1);
}

void update_audio_thresholds() {
    audio_thresholds(g_audio_device_sample_rate, g_audio_device_buffer_samples, g_audio_latency_ms,
                     &g_audio_start_threshold, &g_audio_low_watermark);
}

bool open_audio_output_device(const char* name, bool keep_counters) {
    const bool system_default = !name || !*name;
    if (g_audio_device != 0) close_audio_output_device();  // one consumer of the ring at a time

    SDL_AudioSpec wanted{};
    wanted.freq = kOutputRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = sdl_audio_callback;
    wanted.userdata = nullptr;
    SDL_AudioSpec obtained{};
    g_audio_device = SDL_OpenAudioDevice(system_default ? nullptr : name, 0, &wanted, &obtained, 0);
    if (g_audio_device == 0) return false;
    if (!g_close_at_exit_registered) g_close_at_exit_registered = std::atexit(close_audio_output_device_at_exit) == 0;

    g_audio_device_sample_rate = obtained.freq;
    g_audio_device_buffer_samples = obtained.samples;
    g_audio_active_device_name = system_default ? "System Default" : name;
    update_audio_thresholds();
    reset_audio_output_buffer(keep_counters);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                 obtained.freq, obtained.channels, g_audio_active_device_name.c_str(), obtained.samples,
                 static_cast<unsigned>(g_audio_latency_ms));
    return true;
}

void close_audio_output_device() {
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = kOutputRate;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

void reopen_audio_output_device(bool keep_counters) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const std::string requested = g_audio_target_device_name;
    close_audio_output_device();
    if (!requested.empty()) {
        if (open_audio_output_device(requested.c_str(), keep_counters)) return;
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     requested.c_str(), SDL_GetError());
    }
    if (!open_audio_output_device(nullptr, keep_counters))
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && *name) g_audio_output_devices.emplace_back(name);
    }
}

void update_audio_stats_from_ring() {
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
    if (underruns != g_audio_reported_underruns) {
        const uint32_t step = static_cast<uint32_t>(std::min(underruns - g_audio_reported_underruns, kMaxUnderrunStep));
        if (g_audio_stats.enabled) {
            g_audio_stats.underruns += step;
            g_audio_stats.total_underruns += step;
        }
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), kAudioRingFrames, static_cast<uint32_t>(g_audio_device_sample_rate));
}
