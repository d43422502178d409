// What main needs of the front end, as one table: the SDL front end in the program, a recording
// fake in tests of the start-up and shutdown order.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct GBContext;

struct GBFrontEnd {
    void (*set_benchmark_mode)(bool enabled);
    bool (*init)(int scale);
    void (*register_context)(GBContext* ctx);
    void (*set_smooth_lcd_transitions)(bool enabled);
    bool (*get_smooth_lcd_transitions)();
    bool (*poll_events)(GBContext* ctx);
    uint8_t (*get_exit_action)();
    void (*shutdown)();
    void (*render_frame)(const uint32_t* pixels);
    void (*present_framebuffer)(const uint32_t* pixels);
    void (*render_lcd_off_frame)();
    void (*get_timing_info)(GBPlatformTimingInfo* out);
    void (*vsync)(uint32_t cycles);
    bool (*set_input_script)(const char* script);
    void (*set_input_record_file)(const char* path);
    void (*set_dump_frames)(const char* list);
    void (*set_dump_present_frames)(const char* list);
    void (*set_screenshot_prefix)(const char* prefix);
    bool (*set_persistence_dir)(const char* dir);
    // The ROM prompt: a buffer the caller frees and its size, or null with size 0.
    uint8_t* (*prompt_for_rom)(uint64_t* size);
};

// The SDL front end with the ROM prompt.
const GBFrontEnd* gb_sdl_front_end();
