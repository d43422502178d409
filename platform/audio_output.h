// Audio output: the APU's samples go through a 16,384-frame ring to SDL's audio callback.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct GBContext;

constexpr uint32_t kAudioRingFrames = 16384;

extern int16_t g_audio_ring[kAudioRingFrames * 2];
extern uint32_t g_audio_producer_write_pos;
extern uint32_t g_audio_pending_write_frames;
extern std::atomic<uint32_t> g_audio_write_pos;
extern std::atomic<uint32_t> g_audio_read_pos;
extern std::atomic<uint64_t> g_audio_underruns;
extern uint64_t g_audio_reported_underruns;
extern bool g_audio_started;
extern uint32_t g_audio_start_threshold;
extern uint32_t g_audio_low_watermark;
extern SDL_AudioDeviceID g_audio_device;
extern int32_t g_audio_device_sample_rate;
extern uint32_t g_audio_device_buffer_samples;
extern bool g_audio_output_enabled;
extern std::atomic<bool> g_audio_muted;
extern std::atomic<int32_t> g_audio_volume_percent;
extern int32_t g_audio_latency_ms;
extern std::string g_audio_target_device_name;
extern std::string g_audio_active_device_name;
extern std::vector<std::string> g_audio_output_devices;

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void publish_audio_write_batch();
void sdl_audio_callback(void* userdata, uint8_t* buffer, int length);
bool audio_output_should_run();
void refresh_audio_device_pause_state();
void reset_audio_output_buffer(bool keep_counters);
bool open_audio_output_device(const char* name, bool keep_counters);
void close_audio_output_device();
void reopen_audio_output_device(bool keep_counters);
void refresh_audio_output_devices();
void update_audio_stats_from_ring();
// The published fill: (write - read) modulo the ring size.
uint32_t audio_ring_fill();
// Start threshold and low-water mark for a device rate, buffer size and latency (a rate of 0 or
// below counts as 44,100; the latency is clamped to 1..10,000 ms).
void audio_thresholds(int32_t rate, uint32_t buffer_samples, int32_t latency_ms, uint32_t* threshold,
                      uint32_t* low_watermark);
// The same for the open device (or none) and g_audio_latency_ms; the latency slider calls it.
void update_audio_thresholds();
