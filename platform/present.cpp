// Frame presentation: counting and dumping guest frames and presents, recolouring the classic
// green shades, uploading into the streaming texture, composing with the menu or overlay, and
// the viewport, window presets and texture that it draws into.
#include "platform/present.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/imgui_compat.h"
#include "platform/input_script.h"
#include "platform/menu.h"

// Each picture shown passes through render_frame_internal, either as a new guest frame or as a
// repeat of the last one kept. That function counts and dumps first, gives up if nothing can be
// drawn, and otherwise uploads the picture, composes it in the window and presents it, timing each
// stage into g_last_timing. Only guest frames advance g_frame_count and replace the kept copy, so
// repeats leave the frame numbering alone. The viewport and texture functions further down
// maintain the globals that upload and compose draw with.
int32_t g_frame_count = 0;
uint64_t g_present_count = 0;
uint32_t g_last_guest_framebuffer[kScreenPixels];
bool g_last_guest_framebuffer_valid = false;
std::string g_screenshot_prefix = "screenshot";
int32_t g_palette_idx = 0;
int32_t g_render_scaling_mode = 0;
int32_t g_render_filter_mode = 0;
bool g_vsync = false;
GBPlatformTimingInfo g_last_timing = {};
double g_timing_render_total = 0;
double g_timing_vsync_total = 0;
uint32_t g_timing_frame_count = 0;

// Row 0 holds the shades recolour_pixels searches for; the other rows hold the replacement at the
// same index, so all rows must keep the same light-to-dark order. With row 1, 0xFF88C070 becomes
// 0xFFAAAAAA.
const uint32_t g_palettes[3][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},
};
const char* const g_palette_names[3] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
const char* const g_scale_names[8] = {"1x (160x144)",  "2x (320x288)",  "3x (480x432)",   "4x (640x576)",
                                      "5x (800x720)",  "6x (960x864)",  "7x (1120x1008)", "8x (1280x1152)"};

namespace {

constexpr int kMaxDumpEntries = 100;
// Equal to the first shade of palette row 0, so the blank picture is recoloured like a guest
// frame: palette 1 turns it white.
constexpr uint32_t kLcdOffColour = 0xFFE0F8D0;
constexpr int kTitleFramePeriod = 60;
constexpr uint64_t kTitlePresentPeriod = 30;

std::vector<int32_t> g_dump_frames;
std::vector<int32_t> g_dump_present_frames;
uint32_t g_lcd_off_framebuffer[kScreenPixels];
bool g_lcd_off_framebuffer_initialized = false;

// The counter's origin is arbitrary, so only differences between two calls mean anything.
double now_ms() {
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(frequency);
}

// Fields are unsigned decimals read up to their first non-digit; a field without digits is 0.
void parse_dump_list(const char* list, std::vector<int32_t>* out) {
    // Clearing first means an empty list switches the dumps off.
    out->clear();
    const char* p = list;
    while (*p && out->size() < kMaxDumpEntries) {
        const char* end = std::strchr(p, ',');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Empty fields are skipped rather than read as frame 0: "5,,12x" gives 5 and 12.
        if (length > 0) {
            uint32_t value = 0;
            for (size_t i = 0; i < length && p[i] >= '0' && p[i] <= '9'; ++i)
                value = value * 10 + static_cast<uint32_t>(p[i] - '0');
            out->push_back(static_cast<int32_t>(value));
        }
        if (!end) break;
        p = end + 1;
    }
}

bool listed(const std::vector<int32_t>& list, int32_t frame) {
    return std::find(list.begin(), list.end(), frame) != list.end();
}

// The pixels are written as the guest produced them, before recolouring. g_frame_count has already
// been raised for a guest frame, so the first one is number 1. The second list also matches on the
// guest frame number, so repeats made while that frame is current are dumped too, and the present
// count keeps their file names apart.
void dump_present(const uint32_t* pixels, bool guest_frame) {
    char name[64];
    if (guest_frame && listed(g_dump_frames, g_frame_count)) {
        std::snprintf(name, sizeof(name), "_%05d.ppm", g_frame_count);
        save_ppm((g_screenshot_prefix + name).c_str(), pixels, g_frame_count, kScreenWidth, kScreenHeight);
    }
    if (listed(g_dump_present_frames, g_frame_count)) {
        std::snprintf(name, sizeof(name), "_guest_%05d_present_%06llu.ppm", g_frame_count,
                      static_cast<unsigned long long>(g_present_count));
        save_ppm((g_screenshot_prefix + name).c_str(), pixels, g_frame_count, kScreenWidth, kScreenHeight);
    }
}

// Also repairs the texture: if it is missing or a renderer reset is pending, it is rebuilt here,
// and a failure skips this present and leaves the next one to try again.
bool present_is_drawn() {
    if (g_benchmark_mode || g_app_suspended || !g_renderer) return false;
    if (!g_texture || g_renderer_reset_pending) return recreate_streaming_texture();
    return true;
}

void upload(const uint32_t* pixels) {
    void* target = nullptr;
    int pitch = 0;
    // On failure the caller still composes and presents, with the texture not updated.
    if (SDL_LockTexture(g_texture, nullptr, &target, &pitch) != 0) return;
    for (int y = 0; y < kScreenHeight; ++y) {
        // The pitch is in bytes and may be larger than a row of pixels, so the row address is
        // worked out on a byte pointer.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * pitch);
        recolour_pixels(pixels + y * kScreenWidth, row, kScreenWidth, g_palette_idx);
    }
    SDL_UnlockTexture(g_texture);
}

void compose() {
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    // The viewport may not cover the window; clearing leaves black bars around it.
    SDL_RenderClear(g_renderer);
    const SDL_Rect viewport = {g_game_viewport.x, g_game_viewport.y, g_game_viewport.w, g_game_viewport.h};
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &viewport);
    if (!g_imgui_ready) return;
    imgui_backends_new_frame();
    ImGui::NewFrame();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::GetIO().FontGlobalScale = menu_ui_scale(display.x, display.y);
    if (g_show_menu) {
        draw_settings_menu();
    } else if (g_show_overlay) {
        draw_overlay();
    }
    // Ends the ImGui frame begun above, which is needed even when neither menu nor overlay was
    // drawn.
    ImGui::Render();
    imgui_backends_render(ImGui::GetDrawData());
}

}  // namespace

// The dump lists, screenshot prefix and timing totals survive this. The kept pixels are not
// erased, only marked invalid.
void reset_presentation_state() {
    g_frame_count = 0;
    g_present_count = 0;
    g_last_guest_framebuffer_valid = false;
    g_last_timing = {};
}

// Order-dependent and wrapping at 32 bits: pixels 1 then 2 give 1, then 33 ^ 2 = 35. It reads
// kScreenPixels entries, so the buffer must hold a full screen.
uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < kScreenPixels; ++i) h = (h * 33) ^ pixels[i];
    return h;
}

void save_ppm(const char* path, const uint32_t* pixels, int32_t frame_number, int width, int height) {
    const std::string resolved = resolve_writable_path(path);
    // Printed before the file is opened, so the hash appears even if the file cannot be created.
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(pixels));
    FILE* file = std::fopen(resolved.c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = pixels[y * width + x];
            // PPM wants red, green, blue bytes; alpha is dropped, so 0xFF88C070 is written as 88
            // C0 70.
            row[x * 3] = static_cast<uint8_t>(pixel >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(pixel >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(pixel);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
    std::printf("[AUTO] Saved screenshot: %s\n", resolved.c_str());
}

void recolour_pixels(const uint32_t* in, uint32_t* out, int count, int palette) {
    // Row 0 and any index outside the table copy the picture unchanged.
    if (palette <= 0 || palette > 2) {
        std::memcpy(out, in, static_cast<size_t>(count) * sizeof(uint32_t));
        return;
    }
    const uint32_t* from = g_palettes[0];
    const uint32_t* to = g_palettes[palette];
    for (int i = 0; i < count; ++i) {
        const uint32_t pixel = in[i];
        uint32_t colour = pixel;
        // Compares the original pixel, not the replaced one, so a colour is never mapped twice.
        // Pixels matching no classic shade pass through.
        for (int shade = 0; shade < 4; ++shade)
            if (pixel == from[shade]) colour = to[shade];
        out[i] = colour;
    }
}

std::string window_title_for_present(bool guest_frame, int32_t frame_count, uint64_t present_count) {
    char title[96];
    if (guest_frame) {
        if (frame_count % kTitleFramePeriod != 0) return {};
        std::snprintf(title, sizeof(title), "%s - Frame %d", kWindowTitle, frame_count);
    } else {
        // Repeats have their own, present-based period because the frame count stands still during
        // them. Before the first guest frame, present 90 gives "Starting... (3)".
        if (present_count % kTitlePresentPeriod != 0) return {};
        if (frame_count > 0) {
            std::snprintf(title, sizeof(title), "%s - Frame %d (Working...)", kWindowTitle, frame_count);
        } else {
            std::snprintf(title, sizeof(title), "%s - Starting... (%llu)", kWindowTitle,
                          static_cast<unsigned long long>(present_count / kTitlePresentPeriod));
        }
    }
    return title;
}

void render_frame_internal(const uint32_t* pixels, bool guest_frame) {
    if (!pixels) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        // The functions that repeat a frame pass this same buffer as pixels, but with guest_frame
        // false, so the copy never overlaps itself.
        std::memcpy(g_last_guest_framebuffer, pixels, sizeof(g_last_guest_framebuffer));
        g_last_guest_framebuffer_valid = true;
    }
    // Comes before the drawing check, so dumps and hashes also work in benchmark mode or without a
    // renderer.
    dump_present(pixels, guest_frame);

    if (!present_is_drawn()) {
        // Without this the record would still show the times of the last drawn present.
        g_last_timing.upload_ms = g_last_timing.compose_ms = g_last_timing.present_ms = g_last_timing.render_ms = 0;
        return;
    }
    const double start = now_ms();
    const std::string title = window_title_for_present(guest_frame, g_frame_count, g_present_count);
    if (!title.empty()) SDL_SetWindowTitle(g_window, title.c_str());

    double t0 = now_ms();
    upload(pixels);
    double t1 = now_ms();
    g_last_timing.upload_ms = t1 - t0;

    t0 = now_ms();
    compose();
    t1 = now_ms();
    g_last_timing.compose_ms = t1 - t0;

    t0 = now_ms();
    SDL_RenderPresent(g_renderer);
    t1 = now_ms();
    g_last_timing.present_ms = t1 - t0;

    // Measured from before the title update, so it can exceed the sum of the three stages.
    g_last_timing.render_ms = now_ms() - start;
    g_timing_render_total += g_last_timing.render_ms;
}

void gb_platform_render_frame(const uint32_t* pixels) { render_frame_internal(pixels, true); }

// The argument is shown only until a first guest frame has been kept; after that the kept frame
// wins.
void gb_platform_present_framebuffer(const uint32_t* pixels) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : pixels, false);
}

void gb_platform_render_lcd_off_frame() {
    if (!g_lcd_off_framebuffer_initialized) {
        std::fill(std::begin(g_lcd_off_framebuffer), std::end(g_lcd_off_framebuffer), kLcdOffColour);
        g_lcd_off_framebuffer_initialized = true;
    }
    // The blank picture appears only when there is no guest frame to keep showing.
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}

void gb_platform_set_dump_frames(const char* list) {
    if (list) parse_dump_list(list, &g_dump_frames);
}

void gb_platform_set_dump_present_frames(const char* list) {
    if (list) parse_dump_list(list, &g_dump_present_frames);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

// For a 500x300 window, mode 0 takes the whole factor min(3, 2) = 2 and gives 320x288 at (90, 6).
// Mode 1 gives 333x300 at (83, 0). Mode 2 scales by 3.125 to 500x450 at (0, -75), the negative
// offset cropping top and bottom equally. Any other mode fills the window.
GBViewport compute_game_viewport(int mode, int w, int h) {
    if (w <= 0) w = kScreenWidth;
    if (h <= 0) h = kScreenHeight;
    int vw = w;
    int vh = h;
    if (mode == 0) {
        // A window smaller than the screen still gets factor 1 and is cropped.
        const int k = std::max(1, std::min(w / kScreenWidth, h / kScreenHeight));
        vw = kScreenWidth * k;
        vh = kScreenHeight * k;
    } else if (mode == 1 || mode == 2) {
        const double sx = w / static_cast<double>(kScreenWidth);
        const double sy = h / static_cast<double>(kScreenHeight);
        double s = mode == 1 ? std::min(sx, sy) : std::max(sx, sy);
        if (!(s > 0)) s = 1.0;
        vw = static_cast<int>(s * kScreenWidth + 0.5);
        vh = static_cast<int>(s * kScreenHeight + 0.5);
    }
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    return {(w - vw) / 2, (h - vh) / 2, vw, vh};
}

void update_game_viewport() {
    if (!g_window) {
        g_game_viewport = {0, 0, kScreenWidth * g_scale, kScreenHeight * g_scale};
        return;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    g_game_viewport = compute_game_viewport(g_render_scaling_mode, w, h);
}

void centre_window_on_display(int display) {
    const int position = SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
    SDL_SetWindowPosition(g_window, position, position);
}

void apply_window_scale_preset() {
    // The windowed size is recorded even in fullscreen or without a window; only the resize below
    // is conditional.
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    if (g_window && !g_fullscreen) {
        // The display is taken before the resize, which may move the window's centre off it.
        const int display = SDL_GetWindowDisplayIndex(g_window);
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        centre_window_on_display(display);
    }
    update_game_viewport();
}

bool recreate_streaming_texture() {
    // Having nothing to build counts as success.
    if (!g_renderer || g_benchmark_mode) return true;
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                  kScreenHeight);
    // g_texture is now null and the pending flag untouched, so the next present tries again.
    if (!g_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // The scale mode belongs to the texture, so a new one needs the chosen filter applied again.
    update_render_filter();
    g_renderer_reset_pending = false;
    return true;
}

void update_render_filter() {
    if (!g_renderer || !g_texture) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}
