// The overlay: a small translucent window in the corner with frame, timing, audio and
// interpreter figures, drawn while the menu is closed.
#include <algorithm>
#include <cstdint>

#include "apu/audio_stats.h"
#include "core/context.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/imgui_compat.h"
#include "platform/menu.h"
#include "platform/present.h"

namespace {

// Prints figures that other parts of the front end keep into one ImGui window. draw_overlay sets
// up the window, writes the lines that need no history, and calls the two helpers only after
// checking what they rely on. draw_timing_lines divides by the frame count and
// draw_interpreter_lines dereferences the context, so neither may run ahead of those checks.
constexpr float kOverlayMargin = 10.0f;
constexpr float kOverlayBackgroundAlpha = 0.35f;

void draw_timing_lines() {
    const double frames = g_timing_frame_count;
    // Averages over the calls counted in gb_platform_vsync: a total of 250 ms over 50 frames
    // prints 5.0ms. The next line shows the latest frame alone.
    ImGui::Text("Render: %.1fms, VSync: %.1fms", g_timing_render_total / frames, g_timing_vsync_total / frames);
    ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", g_last_timing.upload_ms, g_last_timing.compose_ms,
                g_last_timing.present_ms);
    // Capped before narrowing, so a huge count stays at 4294967295 instead of wrapping to a small
    // one.
    const uint64_t underruns = std::min<uint64_t>(g_audio_underruns.load(), UINT32_MAX);
    ImGui::Text("AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), kAudioRingFrames, static_cast<uint32_t>(underruns));
    ImGui::Text("Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
    ImGui::TextUnformatted(audio_stats_get_summary());
}

void draw_interpreter_lines(const GBContext* ctx) {
    ImGui::Separator();
    ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                static_cast<unsigned long long>(ctx->dispatch_fallbacks),
                static_cast<unsigned long long>(ctx->interpreter_entries));
    const GBInterpreterHotspot& top = ctx->interpreter_hotspots[0];
    if (top.used && top.entries != 0)
        ImGui::Text("Hotspot: %03X:%04X (%llu hits)", top.bank, top.address, static_cast<unsigned long long>(top.entries));
}

}  // namespace

void draw_overlay() {
    // The SetNextWindow calls act on the next Begin, so they must come before it.
    ImGui::SetNextWindowPos(ImVec2(kOverlayMargin, kOverlayMargin));
    ImGui::SetNextWindowBgAlpha(kOverlayBackgroundAlpha);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        update_audio_stats_from_ring();
        ImGui::Text("FPS: %.1f", ImGui::GetIO().Framerate);
        ImGui::Text("%s", "Press ESC for Menu");
        ImGui::Text("%s", "Use F1 or a shortcut binding for Overlay");
        const int mode = g_render_scaling_mode;
        ImGui::Text("Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h,
                    mode >= 0 && mode < 4 ? g_render_scaling_mode_names[mode] : "Stretch");
        // Zero until a paced call has been counted; dividing by it would print inf or nan.
        if (g_timing_frame_count != 0) {
            draw_timing_lines();
            if (interpreter_stats_visible(g_registered_ctx)) draw_interpreter_lines(g_registered_ctx);
        }
    }
    // ImGui needs End after each Begin, even one that returned false.
    ImGui::End();
}
