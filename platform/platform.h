// The front end's interface to the program's main: lifecycle, events, presentation, pacing,
// input scripts and recording, frame dumps and the save folder. Everything runs on the main thread.
#pragma once

#include <cstdint>

struct GBContext;

struct GBPlatformTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_wait_ms;
    uint32_t vsync_cycles;
};

// Lifecycle and events.
void gb_platform_set_benchmark_mode(bool enabled);
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
bool gb_platform_poll_events(GBContext* ctx);
uint8_t gb_platform_get_exit_action();
void gb_platform_shutdown();
bool gb_platform_get_smooth_lcd_transitions();
void gb_platform_set_smooth_lcd_transitions(bool enabled);
// True in the headless state (benchmark mode or the environment switch) once init has decided it.
bool gb_platform_is_headless();

// Presentation and frame dumps.
void gb_platform_render_frame(const uint32_t* pixels);
void gb_platform_present_framebuffer(const uint32_t* pixels);
void gb_platform_render_lcd_off_frame();
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);

// Pacing.
void gb_platform_vsync(uint32_t cycles);

// Input scripts and recording.
bool gb_platform_set_input_script(const char* script);
void gb_platform_set_input_record_file(const char* path);

// Persistence.
bool gb_platform_set_persistence_dir(const char* dir);
