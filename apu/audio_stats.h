// Audio throughput statistics: what the APU generates and what the front end queues, drops and
// underruns, turned into per-second figures for the console line and the overlay.
#pragma once

#include <cstdint>

struct GBAudioStats {
    uint32_t generated;
    uint32_t queued;
    uint32_t dropped;
    uint32_t buffer_fill;
    uint32_t buffer_capacity;
    uint32_t peak_fill;
    float buffer_ms;
    uint32_t device_rate;
    uint64_t last_tick_ms;
    float rate_hz;
    uint32_t generated_last;
    uint32_t queued_last;
    uint32_t dropped_last;
    uint32_t underruns;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
};

extern GBAudioStats g_audio_stats;

void audio_stats_init();
void audio_stats_set_log_to_console(bool on);
void audio_stats_tick(uint64_t now_ms);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate);
const char* audio_stats_get_summary();
