// The settings menu and overlay: the UI scale rule, binding labels, the binding editor's layout
// rule, what the menu's buttons do, and whole frames of the menu and overlay drawn by Dear ImGui
// in every state they show.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "imgui_internal.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/imgui_compat.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "platform/present.h"
#include "tests/platform/prefs_sandbox.h"

namespace {

// The scale is the smaller side divided by 720, held between 0.95 and 1.25. 576x1024 would give
// 0.8 and is raised to 0.95, 1920x1080 would give 1.5 and is cut to 1.25, and 800x800 gives about
// 1.11 untouched. A zero or negative side yields 1 instead of the lower bound, whereas a tiny but
// positive 10x10 gets 0.95.
TEST(MenuScale, FollowsTheSmallerSideOfTheDisplay) {
    struct Row {
        float w, h, scale;
    } rows[] = {
        {1280, 720, 1.0f}, {720, 720, 1.0f},  {576, 1024, 0.95f}, {1920, 1080, 1.25f}, {800, 800, 800.0f / 720},
        {0, 720, 1.0f},    {-5, 720, 1.0f},   {10, 10, 0.95f},
    };
    for (const Row& row : rows) EXPECT_NEAR(menu_ui_scale(row.w, row.h), row.scale, 1e-6) << row.w << "x" << row.h;
}

// Key codes without a name fall back to their number, whether they lie inside SDL's scancode range
// (300), past its end (600) or below zero (-2). Button names depend on the label profile: SDL's
// button A reads "A (Bottom)" under profile 1 but "B (Bottom)" under profile 3, and the unknown
// profile 4 gives the same text as profile 0. Button and axis codes out of range get a generic
// label, and an unknown binding kind counts as unbound.
TEST(BindingLabels, NameEveryKindOfBinding) {
    struct Row {
        GBInputBinding binding;
        int profile;
        const char* label;
    } rows[] = {
        {{kBindingKey, SDL_SCANCODE_RIGHT}, 0, "Right"},
        {{kBindingKey, SDL_SCANCODE_Z}, 0, "Z"},
        {{kBindingKey, SDL_SCANCODE_RSHIFT}, 0, "Right Shift"},
        {{kBindingKey, 300}, 0, "Scancode 300"},
        {{kBindingKey, 600}, 0, "Scancode 600"},
        {{kBindingKey, -2}, 0, "Scancode -2"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_A}, 0, "South / Bottom"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_A}, 1, "A (Bottom)"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_A}, 2, "Cross (Bottom)"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_A}, 3, "B (Bottom)"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_A}, 4, "South / Bottom"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_B}, 3, "A (Right)"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_BACK}, 2, "Create / Share"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_GUIDE}, 1, "Xbox / Guide"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_START}, 3, "+"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_LEFTSTICK}, 2, "Left Stick Click"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, 2, "L1"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, 0, "Right Shoulder"},
        {{kBindingButton, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 1, "D-Pad Right"},
        {{kBindingButton, 15}, 0, "Controller Button"},
        {{kBindingButton, 20}, 1, "Controller Button"},
        {{kBindingButton, -1}, 0, "Controller Button"},
        {{kBindingAxisPositive, SDL_CONTROLLER_AXIS_LEFTX}, 0, "Left Stick Right"},
        {{kBindingAxisPositive, SDL_CONTROLLER_AXIS_RIGHTY}, 0, "Right Stick Down"},
        {{kBindingAxisPositive, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}, 0, "Right Trigger"},
        {{kBindingAxisPositive, 7}, 0, "Axis +"},
        {{kBindingAxisNegative, SDL_CONTROLLER_AXIS_LEFTY}, 0, "Left Stick Up"},
        {{kBindingAxisNegative, SDL_CONTROLLER_AXIS_TRIGGERLEFT}, 0, "Left Trigger"},
        {{kBindingAxisNegative, 7}, 0, "Axis -"},
        {{kBindingNone, 0}, 0, "Unbound"},
        {{static_cast<GBInputBindingKind>(9), 1}, 0, "Unbound"},
    };
    for (const Row& row : rows) {
        // binding_display_label takes the profile from this global and not as an argument, so it
        // must be set before the lookup.
        g_controller_label_profile = row.profile;
        EXPECT_EQ(binding_display_label(row.binding), row.label) << row.binding.kind << ":" << row.binding.code;
    }
    // The profile outlives the test, so it is put back for whatever runs next in the same process.
    g_controller_label_profile = 0;
}

// Below 720 a button gets the width less one clear button and one gap: 719 - 80 - 10 = 629. At 150
// that would leave 60, so the minimum of 120 applies. From 720 on, 26 % goes to the name, and two
// buttons share what two clear buttons and four gaps leave: (720 - 187.2 - 160 - 40) / 2 = 166.4.
TEST(BindingEditor, RowLayoutSwitchesAtSevenHundredTwenty) {
    const float clear = 80;
    const float spacing = 10;
    struct Row {
        float width;
        bool wide;
        float name_width;
        float button;
    } rows[] = {
        {719, false, 0, 719 - clear - spacing},
        {720, true, 0.26f * 720, (720 - 0.26f * 720 - 2 * clear - 4 * spacing) * 0.5f},
        {1200, true, 0.26f * 1200, (1200 - 0.26f * 1200 - 2 * clear - 4 * spacing) * 0.5f},
        {150, false, 0, 120},
    };
    for (const Row& row : rows) {
        const GBBindingRowLayout layout = binding_row_layout(row.width, clear, spacing);
        EXPECT_EQ(layout.wide, row.wide) << row.width;
        // The narrow layout's name width is not part of the rule, so the zeros in those rows are
        // not compared.
        if (row.wide) EXPECT_FLOAT_EQ(layout.name_width, row.name_width) << row.width;
        EXPECT_FLOAT_EQ(layout.button_width, row.button) << row.width;
    }
}

// The menu functions work on process-wide globals. SetUp reloads the preferences and then sets the
// speed, fast-forward and device-list globals directly, so a test does not inherit those from the
// one before it.
class MenuActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        load_runtime_preferences_from("");
        g_speed_percent = 100;
        g_max_speed_mode = false;
        g_fast_forward_active = false;
        g_audio_output_devices.clear();
    }
};

TEST_F(MenuActionTest, ResetDisplayRestoresTheVideoDefaultsWithoutSaving) {
    // The values set here all differ from the defaults expected below, so a setting that the reset
    // forgot would show up as a failure. A new video setting needs a non-default value here as
    // well as a check below.
    g_scale = 2;
    g_speed_percent = 40;
    g_palette_idx = 2;
    g_smooth_lcd_transitions = false;
    g_vsync = true;
    g_show_overlay = true;
    g_max_speed_mode = true;
    g_render_scaling_mode = 3;
    g_render_filter_mode = 1;
    g_fullscreen = true;
    // An earlier test may have left a preferences file behind. With it removed first, a file found
    // after the reset could only have been written by the reset.
    std::filesystem::remove(runtime_preferences_path());
    menu_reset_display();
    EXPECT_EQ(g_scale, 5);
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_TRUE(g_smooth_lcd_transitions);
    EXPECT_FALSE(g_vsync);
    EXPECT_FALSE(g_show_overlay);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_render_scaling_mode, 0);
    EXPECT_EQ(g_render_filter_mode, 0);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_FALSE(std::filesystem::exists(runtime_preferences_path()));
}

TEST_F(MenuActionTest, ResetControlsAndResetAudioSave) {
    // Q is bound to the A action and marked as held, so the reset meets a key that is down. The
    // button mask is active low: with A pressed, bit 0 is clear and the mask reads 0xFE.
    g_keyboard_bindings[kActionA][0] = {kBindingKey, SDL_SCANCODE_Q};
    g_keyboard_binding_pressed[kActionA][0] = true;
    update_effective_joypad_state();
    ASSERT_EQ(g_manual_joypad_buttons, 0xFE);
    menu_reset_controls();
    EXPECT_EQ(g_keyboard_bindings[kActionA][0].code, SDL_SCANCODE_Z);
    // Resetting the bindings must also release what was held through them. Otherwise A would stay
    // pressed, since the Q key that caused it is no longer bound to it.
    EXPECT_EQ(g_manual_joypad_buttons, 0xFF);
    // Comparing the whole file with the text generated from the current globals shows that the
    // reset saved after it changed the bindings, not before.
    EXPECT_EQ(saved_preferences(), runtime_preferences_text());

    g_audio_output_enabled = false;
    g_audio_muted.store(true);
    g_audio_latency_ms = 200;
    g_audio_volume_percent.store(30);
    g_audio_target_device_name = "Gone";
    menu_reset_audio();
    EXPECT_TRUE(g_audio_output_enabled);
    EXPECT_FALSE(g_audio_muted.load());
    EXPECT_EQ(g_audio_latency_ms, 80);
    EXPECT_EQ(g_audio_volume_percent.load(), 100);
    EXPECT_EQ(g_audio_target_device_name, "");
    // The three settings are searched for as one string, so their order and adjacency in the file
    // are checked along with their values.
    EXPECT_NE(saved_preferences().find("audio.latency_ms=80\naudio.volume_percent=100\naudio.device_name=\n"),
              std::string::npos);

    // The single setters save by themselves too: the file is read straight after the call, with no
    // separate save in between.
    menu_set_audio_latency(140);
    EXPECT_EQ(g_audio_latency_ms, 140);
    EXPECT_NE(saved_preferences().find("audio.latency_ms=140\n"), std::string::npos);
    menu_select_audio_device("Speakers");
    EXPECT_NE(saved_preferences().find("audio.device_name=Speakers\n"), std::string::npos);
    menu_select_audio_device(nullptr);
    EXPECT_EQ(g_audio_target_device_name, "");
}

TEST_F(MenuActionTest, QuitPushesAQuitEvent) {
    // Pushing and polling need SDL's event queue, which the fixture does not start; the matching
    // SDL_Quit is at the end of the test.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // A non-zero value beforehand makes it visible that menu_quit sets the exit action to 0 and
    // does not merely leave it alone.
    g_exit_action = 3;
    menu_quit();
    EXPECT_EQ(g_exit_action, 0);
    SDL_Event event;
    ASSERT_EQ(SDL_PollEvent(&event), 1);
    EXPECT_EQ(event.type, SDL_QUIT);
    // The quit request takes effect through the event handler: menu_quit only queues the event,
    // and the handler's false result is what reports the end of the run. It needs no game context
    // for that.
    EXPECT_FALSE(handle_runtime_event(event, nullptr));
    SDL_Quit();
}

// A speed of zero or less counts as 100. Fast forward raises the speed to at least 250, so 150
// becomes 250 while 300 stays 300, and max speed mode gives 500. The audio pause notice follows
// the effective speed, not the setting: a setting of 100 with fast forward on still shows it, and
// -3 does not.
TEST_F(MenuActionTest, NoticesAndTheEffectiveSpeed) {
    struct Row {
        int32_t speed;
        bool fast_forward;
        bool max_speed;
        int effective;
        bool pause_notice;
    } rows[] = {
        {100, false, false, 100, false}, {150, false, false, 150, true}, {150, true, false, 250, true},
        {150, false, true, 500, true},   {0, false, false, 100, false},  {-3, false, false, 100, false},
        {100, true, false, 250, true},   {300, true, false, 300, true},
    };
    for (const Row& row : rows) {
        g_speed_percent = row.speed;
        g_fast_forward_active = row.fast_forward;
        g_max_speed_mode = row.max_speed;
        EXPECT_EQ(effective_speed_percent(), row.effective) << row.speed;
        EXPECT_EQ(menu_audio_pause_notice(), row.pause_notice) << row.speed;
    }

    // A requested device counts as present only on an exact match of the full name, including
    // case: "USB" is not satisfied by "USB 2", nor "usb" by "USB".
    struct Device {
        const char* requested;
        std::vector<std::string> list;
        bool unavailable;
    } devices[] = {
        {"", {}, false},
        {"USB", {}, true},
        {"USB", {"HDMI", "USB"}, false},
        {"USB", {"HDMI", "USB 2"}, true},
        {"usb", {"USB"}, true},
    };
    for (const Device& device : devices) {
        g_audio_target_device_name = device.requested;
        g_audio_output_devices = device.list;
        EXPECT_EQ(menu_requested_device_unavailable(), device.unavailable) << device.requested;
    }
}

TEST_F(MenuActionTest, InterpreterFiguresShowOnceSomethingWasRecorded) {
    EXPECT_FALSE(interpreter_stats_visible(nullptr));
    // The braces zero the counters, so the first check on a real context sees nothing recorded.
    GBContext* ctx = new GBContext{};
    EXPECT_FALSE(interpreter_stats_visible(ctx));
    ctx->dispatch_fallbacks = 1;
    EXPECT_TRUE(interpreter_stats_visible(ctx));
    // The previous counter is cleared before the next one is set, which shows that each of the
    // three is enough on its own.
    ctx->dispatch_fallbacks = 0;
    ctx->interpreter_entries = 2;
    EXPECT_TRUE(interpreter_stats_visible(ctx));
    ctx->interpreter_entries = 0;
    ctx->coverage_gap = 1;
    EXPECT_TRUE(interpreter_stats_visible(ctx));
    delete ctx;
}

// Whole frames of Dear ImGui without a renderer: what the compose step draws.
class MenuFrameTest : public MenuActionTest {
protected:
    void SetUp() override {
        MenuActionTest::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name Dear ImGui neither loads nor saves window positions, so a run cannot
        // be affected by an earlier one.
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;  // as a platform backend maps them
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // There is no renderer backend to build the font atlas, and NewFrame requires a built one.
        // Asking for the pixels builds it; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::StyleColorsDark();
        default_style_ = ImGui::GetStyle();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // Tests register a context that they delete themselves, so the pointer must not survive
        // into the next test.
        g_registered_ctx = nullptr;
        g_binding_capture_active = false;
        g_binding_capture_device = kCaptureNone;
        g_fullscreen = false;
        g_show_menu = false;
        g_timing_frame_count = 0;
    }
    // One frame: the menu when it is open, else the overlay, as the compose step chooses.
    int frame(float w, float h, bool menu) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        // Dear ImGui needs a positive time step between frames; a fixed one also keeps frames
        // independent of the real clock.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        io.FontGlobalScale = menu_ui_scale(w, h);
        if (menu) {
            g_show_menu = true;
            draw_settings_menu();
        } else {
            draw_overlay();
        }
        ImGui::Render();
        // Style changes made while drawing must be undone by the end of the frame. An unbalanced
        // push, or a direct write that is not put back, would leave one of these values different
        // from the copy taken in SetUp.
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, default_style_.WindowPadding.x);
        EXPECT_EQ(ImGui::GetStyle().ItemSpacing.y, default_style_.ItemSpacing.y);
        EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, default_style_.ScrollbarSize);
        return ImGui::GetDrawData()->TotalVtxCount;
    }
    ImGuiStyle default_style_;
};

TEST_F(MenuFrameTest, MenuFillsTheDisplayInEveryState) {
    GBContext* ctx = new GBContext{};
    struct Row {
        const char* name;
        float w, h;
        std::function<void()> setup;
    } rows[] = {
        {"defaults", 1280, 720, [] {}},
        {"narrow", 640, 576, [] {}},
        {"capture", 1280, 960, [] { start_binding_capture(kCaptureController, kActionToggleMute, 1); }},
        {"fullscreen and notices", 800, 720,
         [] {
             g_fullscreen = true;
             g_speed_percent = 150;
             g_fast_forward_active = true;
             g_audio_target_device_name = "Missing";
             g_audio_output_devices = {"One", "Two"};
             g_savestate_status = "Selected slot 3";
         }},
        {"interpreter figures", 1280, 720,
         [ctx] {
             ctx->dispatch_fallbacks = 12;
             ctx->interpreter_entries = 3;
             ctx->interpreter_hotspots[0] = {1, 2, 0x4000, 9, 100, 400, 0};
             ctx->coverage_gap = 1;
             ctx->coverage_gap_opcode = 0xD3;
             g_registered_ctx = ctx;
         }},
    };
    // Nothing undoes a row's setup before the next row runs, so states add up: fullscreen and the
    // speed of 150 are still set when the interpreter figures are drawn. The order of the rows
    // therefore matters.
    for (const Row& row : rows) {
        row.setup();
        EXPECT_GT(frame(row.w, row.h, true), 0) << row.name;
        // The second frame draws the same state again with the window already existing, so both
        // its creation and its reuse are covered.
        EXPECT_GT(frame(row.w, row.h, true), 0) << row.name;
        ImGuiWindow* window = ImGui::FindWindowByName(kWindowTitle);
        ASSERT_NE(window, nullptr) << row.name;
        EXPECT_EQ(window->Pos.x, 0) << row.name;
        EXPECT_EQ(window->Pos.y, 0) << row.name;
        EXPECT_EQ(window->Size.x, row.w) << row.name;
        EXPECT_EQ(window->Size.y, row.h) << row.name;
        EXPECT_TRUE(g_show_menu) << row.name;
    }
    delete ctx;
}

TEST_F(MenuFrameTest, OverlaySitsInTheCorner) {
    GBContext* ctx = new GBContext{};
    const int bare = frame(800, 720, false);
    g_timing_frame_count = 10;
    g_timing_render_total = 20;
    ctx->interpreter_entries = 1;
    ctx->interpreter_hotspots[0] = {1, 0, 0x0150, 4, 10, 40, 0};
    g_registered_ctx = ctx;
    // Dear ImGui fits a window to the content it measured the frame before. The new lines get one
    // frame to be measured, and the vertices are counted on the next.
    frame(800, 720, false);
    const int full = frame(800, 720, false);
    EXPECT_GT(full, bare);  // the timing, audio and interpreter lines
    ImGuiWindow* window = ImGui::FindWindowByName("Overlay");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 10);
    EXPECT_EQ(window->Pos.y, 10);
    EXPECT_LT(window->Size.x, 800);
    delete ctx;
}

}  // namespace
