// Stand-in: no audio device; every sample is dropped.
#include "platform/audio_output.h"

// Holds the shared audio state at its starting values, while the functions below leave it
// untouched: they return at once, report that output should not run and give a ring fill of zero.
// Callers such as the input code, which resets the buffer when the speed changes, can therefore
// call them with no device open.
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

void on_audio_sample(GBContext*, int16_t, int16_t) {}
bool audio_output_should_run() { return false; }
void refresh_audio_device_pause_state() {}
void reset_audio_output_buffer(bool) {}
void close_audio_output_device() {}
void reopen_audio_output_device(bool) {}
void refresh_audio_output_devices() {}
void update_audio_stats_from_ring() {}
// Agrees with the two ring positions, which both start at 0.
uint32_t audio_ring_fill() { return 0; }
void update_audio_thresholds() {}
