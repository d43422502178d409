// The settings menu: a full-window Dear ImGui window over the picture with the graphics, runtime,
// audio, save-state and control settings, the binding editor and the interpreter figures.
// Every value is read afresh on each drawn present and every change takes effect at once.
#include "platform/menu.h"

#include <algorithm>
#include <cstdio>

#include "core/context.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/imgui_compat.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "platform/present.h"

namespace {

constexpr float kReferenceSide = 720.0f;
// With these limits the UI scale moves between sides of 684 (720 x 0.95) and 900 (720 x 1.25);
// outside that range it stays put.
constexpr float kMinUiScale = 0.95f;
constexpr float kMaxUiScale = 1.25f;
constexpr float kMenuBackgroundAlpha = 0.96f;
constexpr float kWideEditorWidth = 720.0f;
constexpr float kNameColumnShare = 0.26f;
constexpr float kMinBindingButton = 120.0f;
constexpr int kDefaultScale = 5;
constexpr int kDefaultLatencyMs = 80;
constexpr int kDefaultVolumePercent = 100;
constexpr const char* kGuideHint = "Guide / Home: Settings Menu";

// ImGui lets a slider's value be typed in; this flag keeps typed values in range too, so 900 for
// Speed becomes 500.
constexpr ImGuiSliderFlags kSliderFlags = ImGuiSliderFlags_AlwaysClamp;

void section(const char* heading) {
    ImGui::Separator();
    ImGui::TextDisabled("%s", heading);
}

void draw_graphics() {
    section("Graphics");
    int window_w = g_windowed_width;
    int window_h = g_windowed_height;
    if (g_window) SDL_GetWindowSize(g_window, &window_w, &window_h);
    ImGui::Text("Window: %d x %d", window_w, window_h);
    ImGui::Text("Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h,
                g_game_viewport.w / static_cast<double>(kScreenWidth));

    // A local copy is edited because set_fullscreen_enabled returns early when g_fullscreen
    // already has the wanted value, and it sets the global itself once SDL agrees.
    bool fullscreen = g_fullscreen;
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) set_fullscreen_enabled(fullscreen);

    int mode = g_render_scaling_mode;
    if (ImGui::Combo("Scaling Mode", &mode, g_render_scaling_mode_names, IM_ARRAYSIZE(g_render_scaling_mode_names))) {
        g_render_scaling_mode = mode;
        update_game_viewport();
    }
    int filter = g_render_filter_mode;
    if (ImGui::Combo("Scale Filter", &filter, g_render_filter_names, IM_ARRAYSIZE(g_render_filter_names))) {
        g_render_filter_mode = filter;
        update_render_filter();
    }
    if (g_fullscreen) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    } else {
        // Scales count from 1 and combo entries from 0, so scale 5 selects entry 4.
        int preset = g_scale - 1;
        if (ImGui::Combo("Window Size", &preset, g_scale_names, IM_ARRAYSIZE(g_scale_names))) {
            g_scale = preset + 1;
            apply_window_scale_preset();
        }
    }
}

void draw_runtime() {
    section("Runtime");
    if (ImGui::Checkbox("V-Sync", &g_vsync) && g_renderer) SDL_RenderSetVSync(g_renderer, g_vsync ? 1 : 0);
    ImGui::Checkbox("Show Overlay", &g_show_overlay);
    ImGui::Checkbox("Smooth Slow Frames", &g_smooth_lcd_transitions);
    int speed = g_speed_percent;
    if (ImGui::SliderInt("Speed %", &speed, 10, 500, "%d", kSliderFlags)) {
        g_speed_percent = speed;
        reset_audio_output_buffer(true);
    }
    if (ImGui::Button("Reset Speed")) {
        // Clears the max speed mode along with the percentage; the fast forward flag is left
        // alone.
        g_speed_percent = 100;
        g_max_speed_mode = false;
        reset_audio_output_buffer(true);
    }
    ImGui::Text("Effective Speed: %d%%", effective_speed_percent());
    if (g_fast_forward_active) {
        ImGui::TextDisabled("Fast forward shortcut is active.");
    } else if (g_max_speed_mode) {
        ImGui::TextDisabled("Max speed shortcut is active.");
    }
    int palette = g_palette_idx;
    if (ImGui::Combo("Palette", &palette, g_palette_names, IM_ARRAYSIZE(g_palette_names))) g_palette_idx = palette;
}

void draw_device_choice() {
    // The reference follows the global, so a choice made in the list already counts in the later
    // tests of the same pass.
    const std::string& target = g_audio_target_device_name;
    if (!ImGui::BeginCombo("Output Device", target.empty() ? "System Default" : target.c_str())) return;
    if (ImGui::Selectable("System Default", target.empty())) menu_select_audio_device(nullptr);
    if (target.empty()) ImGui::SetItemDefaultFocus();
    // The list may be rebuilt by a choice below; walk a copy.
    const std::vector<std::string> devices = g_audio_output_devices;
    for (const std::string& name : devices) {
        const bool selected = name == target;
        if (ImGui::Selectable(name.c_str(), selected)) menu_select_audio_device(name.c_str());
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

void draw_audio() {
    section("Audio");
    bool enabled = g_audio_output_enabled;
    if (ImGui::Checkbox("Enable Audio Output", &enabled)) {
        g_audio_output_enabled = enabled;
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    // Mute and volume need load and store, so ImGui edits a plain copy and the new value is stored
    // and saved on a change.
    bool muted = g_audio_muted.load();
    if (ImGui::Checkbox("Mute", &muted)) {
        g_audio_muted.store(muted);
        save_runtime_preferences();
    }
    int volume = g_audio_volume_percent.load();
    if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 200, "%d", kSliderFlags)) {
        g_audio_volume_percent.store(volume);
        save_runtime_preferences();
    }
    draw_device_choice();
    int latency = g_audio_latency_ms;
    if (ImGui::SliderInt("Target Audio Latency (ms)", &latency, 20, 250, "%d", kSliderFlags))
        menu_set_audio_latency(latency);
    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);

    const std::string& target = g_audio_target_device_name;
    const std::string& active = g_audio_active_device_name;
    ImGui::Text("Requested Output: %s", target.empty() ? "System Default" : target.c_str());
    ImGui::Text("Active Output: %s", active.empty() ? "Unavailable" : active.c_str());
    if (menu_requested_device_unavailable())
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    ImGui::Text("Ring Buffer: %u / %u samples", audio_ring_fill(), kAudioRingFrames);
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u",
                static_cast<unsigned>(g_audio_device_sample_rate), g_audio_device_buffer_samples,
                g_audio_start_threshold, g_audio_low_watermark);
    if (menu_audio_pause_notice()) ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    if (ImGui::Button("Reset Audio")) menu_reset_audio();
}

void draw_savestates() {
    section("Savestates");
    GBContext* ctx = g_registered_ctx;
    // The slot is kept from 0 and shown from 1, so stored slot 0 appears as 1 and the slider's
    // result has 1 taken off again.
    int slot = g_savestate_slot + 1;
    if (ImGui::SliderInt("Active Slot", &slot, 1, kSavestateSlots, "%d", kSliderFlags)) {
        g_savestate_slot = slot - 1;
        save_runtime_preferences();
    }
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) delete_savestate_slot(ctx, g_savestate_slot);
    char path[kPersistPathSize];
    const bool have_path = sdl_get_savestate_path(path, sizeof(path), ctx, g_savestate_slot) && path[0];
    ImGui::Text("Slot File: %s", have_path ? path : "(unavailable)");
    ImGui::Text("Slot Status: %s", savestate_slot_present(ctx, g_savestate_slot) ? "Present" : "Empty");
    if (!g_savestate_status.empty()) ImGui::TextWrapped("%s", g_savestate_status.c_str());
}

void draw_controls() {
    section("Controls");
    if (g_controller) {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(g_controller_type));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // Gameplay actions fill the indexes below kGameplayActionCount and shortcuts the rest up to
    // kInputActionCount, so the four editors show two ranges of the same two tables.
    render_binding_editor("Keyboard Gameplay", kCaptureKeyboard, g_keyboard_bindings, 0, kGameplayActionCount);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", kCaptureController, g_controller_bindings, 0, kGameplayActionCount);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", kCaptureKeyboard, g_keyboard_bindings, kGameplayActionCount,
                          kInputActionCount);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", kCaptureController, g_controller_bindings, kGameplayActionCount,
                          kInputActionCount);
    if (g_binding_capture_active) {
        ImGui::Separator();
        const uint32_t action = g_binding_capture_action;
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == kCaptureKeyboard ? "keyboard" : "controller",
                            action < kInputActionCount ? g_input_action_names[action] : "?", g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) cancel_binding_capture();
    }
    if (ImGui::Button("Reset Controls")) menu_reset_controls();
    ImGui::TextDisabled("Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("%s", kGuideHint);
    ImGui::BulletText("Escape: Settings Menu");
}

// Needs a context: the caller first asks interpreter_stats_visible, which is false for null. The
// casts make the counters match %llu whatever their own width.
void draw_interpreter_fallback(const GBContext* ctx) {
    section("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    ImGui::Text("Interp Entries: %llu", static_cast<unsigned long long>(ctx->interpreter_entries));
    ImGui::Text("Total Fallbacks: %llu", static_cast<unsigned long long>(ctx->dispatch_fallbacks));
    ImGui::Text("Interp Instr: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interp_instructions),
                static_cast<unsigned long long>(ctx->interpreter_instructions));
    ImGui::Text("Interp Cycles: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interp_cycles),
                static_cast<unsigned long long>(ctx->interpreter_cycles));
    const GBInterpreterHotspot& top = ctx->interpreter_hotspots[0];
    // An unused first entry or one without hits is left out. Bank 1 at address 0x4000 prints as
    // 001:4000.
    if (top.used && top.entries != 0) {
        ImGui::Text("Top Hotspot: %03X:%04X", top.bank, top.address);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", static_cast<unsigned long long>(top.entries),
                    static_cast<unsigned long long>(top.instructions), static_cast<unsigned long long>(top.cycles));
    }
    if (ctx->coverage_gap)
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                    ctx->coverage_gap_address);
}

void draw_header() {
    ImGui::Text("%s", kWindowTitle);
    ImGui::TextDisabled("Settings");
    ImGui::SameLine();
    if (ImGui::Button("Resume")) g_show_menu = false;
    ImGui::Separator();
    ImGui::TextWrapped("Toggle menu: %s", kGuideHint);
    ImGui::TextWrapped("Escape also opens or closes the menu.");
    ImGui::Separator();
}

void draw_bottom_buttons() {
    ImGui::Separator();
    // Two equal buttons share the line with one spacing between them: 410 available and 10 of
    // spacing give 200 each.
    const float width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    if (ImGui::Button("Reset Display", ImVec2(width, 0))) menu_reset_display();
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(width, 0))) menu_quit();
}

// Draws one slot as a binding button and a Clear button. Pressing the first starts a capture, and
// the button reads "Press Input..." on later passes while device, action and slot all match the
// global capture state; the captured input arrives through handle_runtime_event.
void draw_binding_slot(GBBindingCaptureDevice device, GBInputBinding (*bindings)[kBindingSlots], int action, int slot,
                       float button_width, float clear_width) {
    // The slot's id keeps both Clear buttons of an action apart.
    ImGui::PushID(slot);
    const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                           static_cast<int>(g_binding_capture_action) == action && g_binding_capture_slot == slot;
    // ImGui hides what follows ## but counts it in the widget's id, so the button stays distinct
    // from Clear even when its label reads the same.
    const std::string label =
        (capturing ? std::string("Press Input...") : binding_display_label(bindings[action][slot])) + "##binding";
    if (ImGui::Button(label.c_str(), ImVec2(button_width, 0)))
        start_binding_capture(device, static_cast<GBInputAction>(action), slot);
    ImGui::SameLine();
    if (ImGui::Button("Clear", ImVec2(clear_width, 0)))
        assign_binding_slot(device, static_cast<GBInputAction>(action), slot, GBInputBinding{kBindingNone, 0});
    ImGui::PopID();
}

}  // namespace

// The smaller side decides for wide and tall displays alike: 1280 by 720 gives 1.0, 800 by 600
// gives 0.83 raised to 0.95, and 1920 by 1080 gives 1.5 cut to 1.25.
float menu_ui_scale(float display_width, float display_height) {
    const float side = std::min(display_width, display_height);
    // The negated test also catches a NaN side, which would fail a plain comparison with 0.
    if (!(side > 0)) return 1.0f;
    return std::clamp(side / kReferenceSide, kMinUiScale, kMaxUiScale);
}

// Splits a row's width. With 1000 available, 80 for Clear and 10 of spacing, the name takes 260
// and each button (1000 - 260 - 160 - 40) / 2 = 270. With 500 the row is narrow: name_width stays
// 0 and the button takes 500 - 80 - 10 = 410. Exactly 720 counts as wide.
GBBindingRowLayout binding_row_layout(float available_width, float clear_width, float item_spacing) {
    GBBindingRowLayout layout{};
    layout.wide = available_width >= kWideEditorWidth;
    if (layout.wide) {
        layout.name_width = kNameColumnShare * available_width;
        layout.button_width = std::max(
            kMinBindingButton, (available_width - layout.name_width - 2 * clear_width - 4 * item_spacing) * 0.5f);
    } else {
        layout.button_width = std::max(kMinBindingButton, available_width - clear_width - item_spacing);
    }
    return layout;
}

// Draws the actions from first up to but not including last. The width is measured once, at the
// start of a line, and every row reuses it, so the rows line up. The wide and narrow forms share
// the same slot drawing and differ in the widths and the SameLine calls.
void render_binding_editor(const char* title, GBBindingCaptureDevice device, GBInputBinding (*bindings)[kBindingSlots],
                           int first, int last) {
    ImGui::TextDisabled("%s", title);
    const float available = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle& style = ImGui::GetStyle();
    for (int action = first; action < last; ++action) {
        // The keyboard and controller editors share action numbers, so the title goes into the id
        // as well; with the action alone their buttons would clash. Each push needs its pop at the
        // end of the row.
        ImGui::PushID(title);
        ImGui::PushID(action);
        const float clear_width = 2 * style.FramePadding.x + ImGui::CalcTextSize("Clear").x + 12;
        const GBBindingRowLayout layout = binding_row_layout(available, clear_width, style.ItemSpacing.x);
        if (layout.wide) ImGui::AlignTextToFramePadding();  // the name sits level with its buttons
        ImGui::Text("%s", g_input_action_names[action]);
        // Places the first slot at a fixed offset instead of after the name, so names of different
        // lengths leave the buttons aligned.
        if (layout.wide) ImGui::SameLine(layout.name_width);
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            if (layout.wide && slot > 0) ImGui::SameLine();
            draw_binding_slot(device, bindings, action, slot, layout.button_width, clear_width);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Covers the whole display and asks for its size on each pass, so a resized window is followed at
// once. The header and bottom buttons sit outside the scrolling child and stay in view. Padding
// and spacing grow with the UI scale.
void draw_settings_menu() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float s = menu_ui_scale(display.x, display.y);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::SetNextWindowBgAlpha(kMenuBackgroundAlpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * s, 10 * s));
    // The sixth push; PopStyleVar at the end takes the count 6, which must change with the number
    // of pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18 * s);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(kWindowTitle, &g_show_menu, flags)) {
        draw_header();
        // The scrolling part leaves room below it for the separator and the bottom buttons.
        if (imgui_begin_child("SettingsScroll", ImVec2(0, -3 * ImGui::GetFrameHeightWithSpacing()))) {
            ImGui::Text("Performance: %.1f FPS", ImGui::GetIO().Framerate);
            draw_graphics();
            draw_runtime();
            draw_audio();
            draw_savestates();
            draw_controls();
            if (interpreter_stats_visible(g_registered_ctx)) draw_interpreter_fallback(g_registered_ctx);
        }
        // ImGui requires EndChild and End whatever the matching begin returned, so both calls
        // stand outside the tests.
        ImGui::EndChild();
        draw_bottom_buttons();
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
}

bool interpreter_stats_visible(const GBContext* ctx) {
    return ctx && (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap);
}

bool menu_requested_device_unavailable() {
    const std::string& target = g_audio_target_device_name;
    // An empty target means the system default, which is not looked up in the list.
    if (target.empty()) return false;
    return std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), target) ==
           g_audio_output_devices.end();
}

bool menu_audio_pause_notice() {
    // Both modes count even when the percentage is 100; without them 150 gives true, and 100 or 0
    // gives false.
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}

void menu_select_audio_device(const char* name) {
    // The choice is saved before the reopening, so the save does not depend on whether the device
    // can be opened.
    g_audio_target_device_name = name ? name : "";
    save_runtime_preferences();
    reopen_audio_output_device(true);
}

// Checks no range of its own; the slider holds the value within 20..250. The thresholds are
// updated after the new latency is set and before the buffer is reset.
void menu_set_audio_latency(int latency_ms) {
    g_audio_latency_ms = latency_ms;
    update_audio_thresholds();
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

// The target is cleared and the device list refreshed before the reopening, so that step works
// from the restored defaults. The save comes last, after every value is in place.
void menu_reset_audio() {
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_latency_ms = kDefaultLatencyMs;
    g_audio_volume_percent.store(kDefaultVolumePercent);
    g_audio_target_device_name.clear();
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_runtime_preferences();
}

void menu_reset_controls() {
    set_default_input_bindings();
    // Works out the joypad state at once under the new bindings instead of waiting for the next
    // poll.
    update_effective_joypad_state();
    save_runtime_preferences();
}

// Puts the picture and speed settings back, then applies them to the renderer and window where
// these exist. Fullscreen is left before the window preset is applied.
void menu_reset_display() {
    g_scale = kDefaultScale;
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = true;
    g_vsync = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    update_render_filter();
    if (g_renderer) SDL_RenderSetVSync(g_renderer, 0);
    if (g_window) {
        if (g_fullscreen) set_fullscreen_enabled(false);
        // Tested again because leaving fullscreen can fail and leave the flag set; then the
        // viewport alone is worked out, and the size preset is not applied.
        if (g_fullscreen) {
            update_game_viewport();
        } else {
            apply_window_scale_preset();
        }
    } else {
        // set_fullscreen_enabled does nothing without a window, so the flag is cleared directly.
        g_fullscreen = false;
    }
    reset_audio_output_buffer(true);
}

// Goes through the event queue: a later gb_platform_poll_events meets SDL_QUIT and returns false,
// so the current pass can finish drawing. SDL_PushEvent copies the event, so the local one may go
// out of scope.
void menu_quit() {
    g_exit_action = 0;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}
