// Audio debug capture and trace: the first seconds of the mixed output as raw 16-bit stereo, and a
// text log of register writes, channel snapshots and per-second summaries. Both files live in the
// working directory and start anew at every capture reset.
#include "apu/capture.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdlib>

#include "apu/apu_internal.h"
#include "core/core.h"

// Records the APU's output for debugging in two ways that share process-wide state. For each
// produced sample the mixer calls audio_debug_trace_sample and then audio_debug_capture_sample,
// each behind its own switch. Captured frames collect in a fixed buffer that
// audio_debug_capture_flush empties into the raw file, while trace lines go straight to the log.
// Both files open on first use, and audio_debug_capture_reset closes them together, so flipping
// either switch or resetting an APU also restarts the other's output.
static_assert(std::endian::native == std::endian::little, "the raw capture is written as little-endian frames");
// Frames are written as they lie in memory, so padding around left and right would corrupt the
// stream.
static_assert(sizeof(GBDebugAudioFrame) == 4);

uint8_t g_audio_debug_enabled = 0;
uint8_t g_audio_debug_trace_enabled = 0;
int32_t g_debug_capture_limit_samples = kDefaultCaptureLimitSamples;
GBDebugAudioFrame g_debug_audio_buffer[kDebugAudioBufferFrames];
// Nonzero only while the raw file is open, and below kDebugAudioBufferFrames between calls.
int32_t g_debug_audio_buffer_count = 0;
FILE* g_debug_audio_file = nullptr;
FILE* g_debug_audio_trace_file = nullptr;
// Counts frames accepted since the last reset, including those still in the buffer.
int32_t g_debug_sample_count = 0;
uint64_t g_debug_trace_total_samples = 0;
uint32_t g_debug_trace_window_samples = 0;
uint32_t g_debug_trace_window_nonzero = 0;
uint32_t g_debug_trace_window_channel_nonzero[4] = {};
int32_t g_debug_trace_window_peak = 0;
uint8_t g_debug_trace_first_nonzero_logged = 0;

namespace {

constexpr const char* kRawFileName = "debug_audio.raw";
constexpr const char* kTraceFileName = "debug_audio_trace.log";
// The largest int32_t, since the limit is stored in one; requests from 48,696 seconds up are cut
// to it.
constexpr uint64_t kMaxCaptureSamples = 2147483647;

void clear_trace_window() {
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    for (uint32_t& count : g_debug_trace_window_channel_nonzero) count = 0;
    g_debug_trace_window_peak = 0;
}

// Callers pass clamped 16-bit samples, so negation cannot overflow and -32768 gives 32768.
int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

void gb_audio_set_debug(bool on) {
    // Only a real change resets; repeating the current setting leaves a running capture alone.
    if ((g_audio_debug_enabled != 0) != on) audio_debug_capture_reset();
    g_audio_debug_enabled = on ? 1 : 0;
    if (on) {
        std::printf("[AUDIO] Debug audio capture enabled\n");
        std::fflush(stdout);
    }
}

void gb_audio_set_debug_trace(bool on) {
    if ((g_audio_debug_trace_enabled != 0) != on) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = on ? 1 : 0;
    if (on) {
        std::printf("[AUDIO] Debug audio trace enabled\n");
        std::fflush(stdout);
    }
}

void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = kDefaultCaptureLimitSamples;
        return;
    }
    // Multiplying in 64 bits keeps a large second count from wrapping before the clamp.
    uint64_t samples = uint64_t{seconds} * apu::kSampleRate;
    g_debug_capture_limit_samples = static_cast<int32_t>(samples > kMaxCaptureSamples ? kMaxCaptureSamples : samples);
}

void audio_debug_capture_flush() {
    if (!g_debug_audio_file || g_debug_audio_buffer_count == 0) return;
    std::fwrite(g_debug_audio_buffer, sizeof(GBDebugAudioFrame), static_cast<size_t>(g_debug_audio_buffer_count),
                g_debug_audio_file);
    g_debug_audio_buffer_count = 0;
}

void audio_debug_capture_reset() {
    // Flushing has to come before the close and the zeroed count, or the last partly filled buffer
    // would be lost. The next sample reopens the file with "wb", which truncates it.
    audio_debug_capture_flush();
    if (g_debug_audio_file) {
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
    }
    g_debug_sample_count = 0;
    g_debug_audio_buffer_count = 0;
    g_debug_trace_total_samples = 0;
    clear_trace_window();
    g_debug_trace_first_nonzero_logged = 0;
    if (g_debug_audio_trace_file) {
        std::fclose(g_debug_audio_trace_file);
        g_debug_audio_trace_file = nullptr;
    }
}

void audio_debug_trace_log(const char* format, ...) {
    if (g_audio_debug_trace_enabled != 1) return;
    if (!g_debug_audio_trace_file) {
        g_debug_audio_trace_file = std::fopen(kTraceFileName, "w");
        if (!g_debug_audio_trace_file) return;  // dropped; the next line tries again
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_debug_audio_trace_file, format, args);
    va_end(args);
    // Flushing each line keeps the log complete up to that point if the program crashes.
    std::fflush(g_debug_audio_trace_file);
}

// A null context, as gb_audio_reset passes, is logged as cycle 0, and a null reason as "-".
void audio_debug_dump_state(const GBContext* ctx, const GBAPUState* apu, const char* reason) {
    if (g_audio_debug_trace_enabled != 1 || !apu) return;
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx ? ctx->cycles : 0u, reason ? reason : "-", apu->nr50, apu->nr51, apu->nr52,
        apu->ch1_enabled, apu->ch1_length, apu->ch1_volume, apu->nr11 >> 6,
        unsigned{apu::pulse_frequency(apu->nr13, apu->nr14)}, static_cast<int>(apu->ch1_duty_position),
        apu->ch2_enabled, apu->ch2_length, apu->ch2_volume, apu->nr21 >> 6,
        unsigned{apu::pulse_frequency(apu->nr23, apu->nr24)}, static_cast<int>(apu->ch2_duty_position),
        apu->ch3_enabled, apu->ch3_length, unsigned{(apu->nr32 >> 5) & 3u},
        unsigned{apu::pulse_frequency(apu->nr33, apu->nr34)}, apu->ch3_position,
        apu->ch4_enabled, apu->ch4_length, apu->ch4_volume, apu->nr43, unsigned{apu->ch4_lfsr});
}

// The channel values are taken before NR51 routing, so a channel sent to neither side still counts
// as nonzero. The peak uses the clamped pair.
void audio_debug_trace_sample(const GBContext* ctx, const GBAPUState* apu, int32_t out_left, int32_t out_right,
                              const int32_t channels[4]) {
    ++g_debug_trace_total_samples;
    ++g_debug_trace_window_samples;
    bool audible = out_left != 0 || out_right != 0;
    if (audible) ++g_debug_trace_window_nonzero;
    for (int i = 0; i < 4; ++i) {
        if (channels[i] != 0) ++g_debug_trace_window_channel_nonzero[i];
    }
    int32_t peak = std::max(magnitude(apu->last_left), magnitude(apu->last_right));
    if (peak > g_debug_trace_window_peak) g_debug_trace_window_peak = peak;
    uint32_t cycles = ctx ? ctx->cycles : 0u;
    if (audible && !g_debug_trace_first_nonzero_logged) {
        // Latched until the next reset, so the line marks the first audible sample alone. The
        // total is already raised, so it counts from 1: sample 4,410 is logged at 100.00 ms.
        g_debug_trace_first_nonzero_logged = 1;
        audio_debug_trace_log("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              static_cast<unsigned long long>(g_debug_trace_total_samples),
                              static_cast<double>(g_debug_trace_total_samples) * 1000.0 / 44100.0, cycles,
                              apu->last_left, apu->last_right, channels[0], channels[1], channels[2], channels[3]);
        audio_debug_dump_state(ctx, apu, "first-nonzero");
    }
    // Seconds are measured in samples, not wall time. The total is a multiple of the rate whenever
    // a window closes: 88,200 gives second 2.
    if (g_debug_trace_window_samples >= apu::kSampleRate) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              static_cast<unsigned long long>(g_debug_trace_total_samples / apu::kSampleRate), cycles,
                              g_debug_trace_window_nonzero, g_debug_trace_window_samples, g_debug_trace_window_peak,
                              g_debug_trace_window_channel_nonzero[0], g_debug_trace_window_channel_nonzero[1],
                              g_debug_trace_window_channel_nonzero[2], g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state(ctx, apu, "second-summary");
        clear_trace_window();
    }
}

void audio_debug_capture_sample(int16_t left, int16_t right) {
    // The count stays at the limit once a capture completes, which keeps later samples from
    // reopening and truncating the finished file.
    if (g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (!g_debug_audio_file) {
        g_debug_audio_file = std::fopen(kRawFileName, "wb");
        if (!g_debug_audio_file) return;  // not captured; the next sample tries again
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count++] = GBDebugAudioFrame{left, right};
    ++g_debug_sample_count;
    // Emptying a full buffer at once keeps the next index in range.
    if (g_debug_audio_buffer_count >= kDebugAudioBufferFrames) audio_debug_capture_flush();
    if (g_debug_sample_count >= g_debug_capture_limit_samples) {
        // Writes the remainder: the default 441,000 frames fill the buffer 215 times and leave
        // 680.
        audio_debug_capture_flush();
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n", g_debug_sample_count, kRawFileName);
        std::fflush(stdout);
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
        g_debug_audio_buffer_count = 0;
    }
}
