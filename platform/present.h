// Frame presentation: guest frames and intermediate presents, recolouring, the viewport and the
// window-size presets, the streaming texture, PPM dumps with their frame hash.
#pragma once

#include <cstdint>
#include <string>

#include "platform/frontend.h"

extern int32_t g_frame_count;
extern uint64_t g_present_count;
extern uint32_t g_last_guest_framebuffer[kScreenPixels];
extern bool g_last_guest_framebuffer_valid;
extern std::string g_screenshot_prefix;
extern int32_t g_palette_idx;
extern int32_t g_render_scaling_mode;
extern int32_t g_render_filter_mode;
extern bool g_vsync;
extern GBPlatformTimingInfo g_last_timing;
extern double g_timing_render_total;
extern double g_timing_vsync_total;
extern uint32_t g_timing_frame_count;

extern const uint32_t g_palettes[3][4];
extern const char* const g_palette_names[3];
extern const char* const g_render_scaling_mode_names[4];
extern const char* const g_render_filter_names[2];
extern const char* const g_scale_names[8];

void render_frame_internal(const uint32_t* pixels, bool guest_frame);
void reset_presentation_state();  // what init resets: counters, the kept frame, the timing record
// The viewport of a scaling mode in a window of w x h.
GBViewport compute_game_viewport(int mode, int w, int h);
void update_game_viewport();
// Centres the window on display `display` (SDL's index; the first display when SDL could not
// tell, a negative index), as the size presets and leaving fullscreen do.
void centre_window_on_display(int display);
void apply_window_scale_preset();
bool recreate_streaming_texture();
void update_render_filter();
// Recolours one picture into `out` with palette row `palette` (row 0: unchanged).
void recolour_pixels(const uint32_t* in, uint32_t* out, int count, int palette);
uint32_t frame_hash(const uint32_t* pixels);
void save_ppm(const char* path, const uint32_t* pixels, int32_t frame_number, int width, int height);
// The title a drawn present sets, or empty when it sets none.
std::string window_title_for_present(bool guest_frame, int32_t frame_count, uint64_t present_count);
