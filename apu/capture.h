// Audio debug capture ("debug_audio.raw") and trace ("debug_audio_trace.log"): process-wide state
// shared by every APU record, switched on from the command line.
#pragma once

#include <cstdint>
#include <cstdio>

struct GBContext;
struct GBAPUState;

constexpr int32_t kDebugAudioBufferFrames = 2048;
constexpr int32_t kDefaultCaptureLimitSamples = 441000;  // 10 seconds

struct GBDebugAudioFrame {
    int16_t left;
    int16_t right;
};

extern uint8_t g_audio_debug_enabled;
extern uint8_t g_audio_debug_trace_enabled;
extern int32_t g_debug_capture_limit_samples;
extern GBDebugAudioFrame g_debug_audio_buffer[kDebugAudioBufferFrames];
extern int32_t g_debug_audio_buffer_count;
extern FILE* g_debug_audio_file;
extern FILE* g_debug_audio_trace_file;
extern int32_t g_debug_sample_count;
extern uint64_t g_debug_trace_total_samples;
extern uint32_t g_debug_trace_window_samples;
extern uint32_t g_debug_trace_window_nonzero;
extern uint32_t g_debug_trace_window_channel_nonzero[4];
extern int32_t g_debug_trace_window_peak;
extern uint8_t g_debug_trace_first_nonzero_logged;

// Switches and capture length, set by main from the command line.
void gb_audio_set_debug(bool on);
void gb_audio_set_debug_trace(bool on);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);

// Ends both files and clears every counter.
void audio_debug_capture_reset();
void audio_debug_capture_flush();
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_debug_dump_state(const GBContext* ctx, const GBAPUState* apu, const char* reason);

// Per produced sample: the trace's accounting (unclamped filter outputs, clamped pair, the four
// channel values of the mix), then the raw capture of the clamped pair.
void audio_debug_trace_sample(const GBContext* ctx, const GBAPUState* apu, int32_t out_left, int32_t out_right,
                              const int32_t channels[4]);
void audio_debug_capture_sample(int16_t left, int16_t right);
