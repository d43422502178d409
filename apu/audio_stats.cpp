// Audio statistics: counters written per sample and per batch, closed into per-second figures by a
// once-per-second tick from the frame pacing.
#include "apu/audio_stats.h"

#include <cstdio>
#include <cstring>

// Keeps one process-wide record of audio counters and turns it into rates and text. The sample
// producer raises the generated counts directly, and audio_stats_update_buffer stores the queue
// level. Once at least a second has passed, audio_stats_tick copies the counters to their *_last
// fields, prints if asked, then clears them for the next window. audio_stats_init has to run
// first, because ticks and sample counting do nothing until it sets the enabled flag.
GBAudioStats g_audio_stats{};

namespace {

constexpr uint64_t kSecondMs = 1000;
constexpr float kLowBufferWarningMs = 10.0f;
constexpr float kLowBufferStatusMs = 15.0f;
constexpr size_t kSummarySize = 512;

char g_stats_buffer[kSummarySize];

void audio_stats_print() {
    const GBAudioStats& s = g_audio_stats;
    std::printf(
        "[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u samples "
        "(%.1f ms) | Underruns: %u\n",
        s.rate_hz, s.generated_last, s.queued_last, s.dropped_last, s.buffer_fill, s.buffer_capacity, s.buffer_ms,
        s.underruns);
    if (s.dropped_last != 0) {
        // The added 1 keeps a window without generated samples from dividing by zero; 441 dropped
        // of 44,100 still prints as 1.0%.
        float percent = static_cast<float>(s.dropped_last) * 100.0f / static_cast<float>(s.generated_last + 1);
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", percent);
    }
    if (s.buffer_ms < kLowBufferWarningMs) {
        std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", s.buffer_ms);
    }
}

}  // namespace

void audio_stats_init() {
    std::memset(&g_audio_stats, 0, sizeof(g_audio_stats));
    g_audio_stats.enabled = 1;
}

// Call it after audio_stats_init, which zeroes this flag with the rest.
void audio_stats_set_log_to_console(bool on) { g_audio_stats.log_to_console = on ? 1 : 0; }

void audio_stats_tick(uint64_t now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (s.enabled != 1) return;
    if (s.last_tick_ms == 0) {
        s.last_tick_ms = now_ms;  // the first call only starts the clock
        return;
    }
    uint64_t elapsed = now_ms - s.last_tick_ms;
    if (elapsed < kSecondMs) return;
    // Dividing by the real elapsed time corrects for a late tick: 44,800 samples over 1,016 ms
    // give about 44,094 Hz.
    s.rate_hz = static_cast<float>(s.generated) * 1000.0f / static_cast<float>(elapsed);
    s.generated_last = s.generated;
    s.queued_last = s.queued;
    s.dropped_last = s.dropped;
    // Printing comes before the clearing because underruns has no *_last copy and is read live.
    if (s.log_to_console == 1) audio_stats_print();
    s.generated = 0;
    s.queued = 0;
    s.dropped = 0;
    s.underruns = 0;
    s.last_tick_ms = now_ms;
}

void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate) {
    GBAudioStats& s = g_audio_stats;
    s.buffer_fill = fill;
    s.buffer_capacity = capacity;
    s.device_rate = device_rate;
    // A device rate of 0 keeps the previous buffer_ms; 1,024 samples at 48,000 Hz make 21.3 ms.
    if (device_rate != 0) s.buffer_ms = static_cast<float>(fill) * 1000.0f / static_cast<float>(device_rate);
    if (fill > s.peak_fill) s.peak_fill = fill;
}

// Returns a pointer to one static buffer, so the next call overwrites the text. Drops outrank
// underruns, which outrank a low buffer.
const char* audio_stats_get_summary() {
    const GBAudioStats& s = g_audio_stats;
    const char* status = "OK";
    if (s.dropped_last != 0) {
        status = "DROPS!";
    } else if (s.underruns != 0) {
        status = "XRUN";
    } else if (s.buffer_ms < kLowBufferStatusMs) {
        status = "LOW BUF";
    }
    float drop_rate = s.generated_last == 0
                          ? 0.0f
                          : static_cast<float>(s.dropped_last) * 100.0f / static_cast<float>(s.generated_last);
    std::snprintf(g_stats_buffer, sizeof(g_stats_buffer),
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  s.rate_hz, s.buffer_ms, s.buffer_fill, s.buffer_capacity, status,
                  static_cast<unsigned long long>(s.total_dropped), static_cast<unsigned long long>(s.total_underruns),
                  drop_rate);
    return g_stats_buffer;
}
