// The preferences file: the loader's handling of every kind of line, the migration of the
// right-stick click, the defaults as written, a round trip, and a failed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "tests/platform/prefs_sandbox.h"

namespace fs = std::filesystem;

namespace {

// Checks the preference loader and writer from the outside, through small files and the globals
// that result. The fixture gives each test its own folder inside the sandbox and resets the shared
// globals, which would otherwise carry one test's values into the next. Table-driven loader tests
// send each row through `load_text`, then compare the settings or one binding slot with what the
// row expects. The saving tests go the other way: they write the globals and compare the bytes
// with a golden file or with `runtime_preferences_text()`.
const fs::path kGoldenDefaults = fs::path(__FILE__).parent_path() / "golden" / "runtime_prefs_defaults.ini";

class PrefsTest : public ::testing::Test {
protected:
    // The folder is named after the running test and emptied first, so nothing is left from an
    // earlier use. No matching teardown is needed, as the sandbox removes its whole folder after
    // the run. The closing load puts the globals back to their defaults, which the tests rely on.
    void SetUp() override {
        dir_ = PrefsSandbox::folder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "runtime_prefs.ini").string();
        load_runtime_preferences_from("");
    }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the loader opens the file. Binary mode keeps bytes such as `\r\n` exactly as the row spells
    // them.
    void load_text(const std::string& text) {
        std::ofstream(file_, std::ios::binary) << text;
        load_runtime_preferences_from(file_);
    }
    fs::path dir_;
    // SetUp picks this path without creating the file; `load_text` or a save does that.
    std::string file_;
};

// Both parts must match, because one code can occur under several kinds: 1 may be a button or an
// axis.
bool same(const GBInputBinding& a, GBInputBinding b) { return a.kind == b.kind && a.code == b.code; }

// Everything the defaults hold, except what a row names.
struct Expect {
    // Rows fill these members with designated initializers, which C++ requires in declaration
    // order. Moving `device` above `muted`, for instance, would stop `{.muted = true, .device =
    // long_name}` from compiling.
    bool enabled = true;
    bool muted = false;
    int latency = 80;
    int volume = 100;
    std::string device;
    int slot = 0;
};

// `EXPECT_*` carries on after a mismatch, so a bad row reports each setting it disturbed, labelled
// with the row's text.
void expect_settings(const Expect& e, const std::string& row) {
    EXPECT_EQ(g_audio_output_enabled, e.enabled) << row;
    EXPECT_EQ(g_audio_muted.load(), e.muted) << row;
    EXPECT_EQ(g_audio_latency_ms, e.latency) << row;
    EXPECT_EQ(g_audio_volume_percent.load(), e.volume) << row;
    EXPECT_EQ(g_audio_target_device_name, e.device) << row;
    EXPECT_EQ(g_savestate_slot, e.slot) << row;
}

// Out-of-range values are not all treated alike. Volume 350 is cut to 200, but -5 leaves the
// default 100; latency 4000 is cut to 250, but 0 and -40 leave 80; slot 10 is ignored, not cut to
// 9. Slot 4294967299 is 2^32 + 3, so reading it into 32 bits would wrongly give 3.
TEST_F(PrefsTest, LoaderSettingsLines) {
    // `audio.device_name=` is 18 characters and 18 + 237 = 255, so `tail=1` lands in the next
    // piece and is ignored as an unknown key. The last row splits a key the same way: 250 spaces
    // plus `audio` fill the first piece, `.muted=1` is left over, and muting stays off.
    const std::string long_name(237, 'n');  // fills the first 255-character piece of its line
    struct Row {
        std::string text;
        Expect expect;
    } rows[] = {
        {"audio.volume_percent=350\n", {.volume = 200}},
        {"audio.volume_percent=99999999999999999999999\n", {.volume = 200}},
        {"audio.volume_percent=abc\n", {.volume = 0}},
        {"audio.volume_percent=-5\n", {}},
        {"audio.volume_percent=55%\n", {.volume = 55}},
        {"audio.latency_ms=abc\n", {}},
        {"audio.latency_ms=0\n", {}},
        {"audio.latency_ms=-40\n", {}},
        {"audio.latency_ms=120ms\n", {.latency = 120}},
        {"audio.latency_ms=5\n", {.latency = 5}},
        {"audio.latency_ms=99999999999999999999999\n", {.latency = 250}},
        {"audio.latency_ms=4000\n", {.latency = 250}},
        {"audio.enabled=\n", {}},
        {"audio.enabled=false\n", {}},
        {"audio.enabled=0\n", {.enabled = false}},
        {"audio.enabled=00\n", {}},
        {"audio.muted=1\n", {.muted = true}},
        {"audio.muted=0\r\n", {}},
        {"audio.device_name=  USB Speakers \t\n", {.device = "USB Speakers"}},
        {"savestate.slot=9\n", {.slot = 9}},
        {"savestate.slot=10\n", {}},
        {"savestate.slot=-1\n", {}},
        {"savestate.slot=4294967299\n", {}},
        {"  audio.muted   =   1  \n", {.muted = true}},
        {"# audio.muted=1\n\n   \naudio.muted\n=1\n", {}},
        {"Audio.Muted=1\nvideo.scale=3\n", {}},
        {"audio.volume_percent=10\naudio.volume_percent=20\n", {.volume = 20}},
        {"audio.muted=1", {.muted = true}},  // no newline at the end
        {"audio.device_name=" + long_name + "tail=1\naudio.muted=1\n", {.muted = true, .device = long_name}},
        {std::string(250, ' ') + "audio.muted=1\naudio.volume_percent=7\n", {.volume = 7}},
    };
    for (const Row& row : rows) {
        // Each load must start again from the defaults. The volume of 55 from one row has to be
        // back at 100 for the latency row after it.
        load_text(row.text);
        expect_settings(row.expect, row.text);
    }
}

// A refused line leaves the slot's default in place, which is why many rows expect
// `SDL_SCANCODE_UP`. Keys 1 and 511 lie inside the accepted range while 0 and 512 do not; 65540 is
// 65536 + 4 and must not wrap to key 4. Buttons run from 0 to 20. An axis without a sign is
// different: it clears the slot.
TEST_F(PrefsTest, LoaderBindingLines) {
    const GBInputBinding kUnbound = {kBindingNone, 0};
    struct Row {
        const char* text;
        bool keyboard;
        GBInputAction action;
        // The slot to look at, which need not be the one in the text. `keyboard.up.2` names a slot
        // that does not exist, so its row checks that slot 1 still holds W.
        int slot;
        GBInputBinding binding;  // the slot afterwards
    } rows[] = {
        {"keyboard.up.0=key:4", true, kActionUp, 0, {kBindingKey, 4}},
        {"keyboard.up.1=key:511", true, kActionUp, 1, {kBindingKey, 511}},
        {"keyboard.up.0=key:0", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=key:512", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=key:65540", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=key:-79", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=key:30x", true, kActionUp, 0, {kBindingKey, 30}},
        {"keyboard.up.2=key:4", true, kActionUp, 1, {kBindingKey, SDL_SCANCODE_W}},
        {"keyboard.up.x=key:4", true, kActionUp, 0, {kBindingKey, 4}},
        {"keyboard.up=key:4", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.jump.0=key:4", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.Up.0=key:4", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=button:3", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.up.0=none", true, kActionUp, 0, kUnbound},
        {"keyboard.up.0=None", true, kActionUp, 0, {kBindingKey, SDL_SCANCODE_UP}},
        {"keyboard.toggle_port_ui.0 = key:60", true, kActionTogglePortUi, 0, {kBindingKey, 60}},
        {"controller.up.0=key:4", false, kActionUp, 0, {kBindingButton, SDL_CONTROLLER_BUTTON_DPAD_UP}},
        {"controller.up.0=button:20", false, kActionUp, 0, {kBindingButton, 20}},
        {"controller.up.0=button:21", false, kActionUp, 0, {kBindingButton, SDL_CONTROLLER_BUTTON_DPAD_UP}},
        {"controller.up.0=button:-1", false, kActionUp, 0, {kBindingButton, SDL_CONTROLLER_BUTTON_DPAD_UP}},
        {"controller.up.0=button:abc", false, kActionUp, 0, {kBindingButton, 0}},
        {"controller.up.0=none", false, kActionUp, 0, kUnbound},
        {"controller.up.1=axis:1", false, kActionUp, 1, kUnbound},
        {"controller.up.1=axis:", false, kActionUp, 1, kUnbound},
        {"controller.up.1=axis:7:-", false, kActionUp, 1, {kBindingAxisNegative, SDL_CONTROLLER_AXIS_LEFTY}},
        {"controller.up.1=axis:-1:+", false, kActionUp, 1, {kBindingAxisNegative, SDL_CONTROLLER_AXIS_LEFTY}},
        {"controller.up.1=axis:1:x", false, kActionUp, 1, {kBindingAxisNegative, 1}},
        {"controller.up.1=axis:5:+", false, kActionUp, 1, {kBindingAxisPositive, 5}},
        {"controller.up.1=axis::2::+", false, kActionUp, 1, {kBindingAxisPositive, 2}},
        {"controller.up.1=axis:2:+:junk", false, kActionUp, 1, {kBindingAxisPositive, 2}},
        {"controller.up.1=trigger:5", false, kActionUp, 1, {kBindingAxisNegative, SDL_CONTROLLER_AXIS_LEFTY}},
    };
    for (const Row& row : rows) {
        load_text(std::string(row.text) + "\n");
        const GBInputBinding& slot =
            (row.keyboard ? g_keyboard_bindings : g_controller_bindings)[row.action][row.slot];
        EXPECT_TRUE(same(slot, row.binding)) << row.text << " gave kind " << slot.kind << " code " << slot.code;
        // A binding line, good or bad, must leave the audio and save-slot settings at their
        // defaults.
        expect_settings({}, row.text);
    }
}

// Button 8 is SDL's right-stick click. A file without a controller line for `toggle_port_ui`
// counts as older, so the click is taken off the menu's slot 1 and is found on the panel's slot 0.
TEST_F(PrefsTest, RightStickClickLeavesTheMenuOnlyForOlderFiles) {
    const GBInputBinding kRightStick = {kBindingButton, SDL_CONTROLLER_BUTTON_RIGHTSTICK};
    load_text("controller.toggle_menu.1=button:8\n");
    EXPECT_EQ(g_controller_bindings[kActionToggleMenu][1].kind, kBindingNone);
    EXPECT_TRUE(same(g_controller_bindings[kActionTogglePortUi][0], kRightStick));

    // The presence of the controller line is what counts, not its value: even `none` marks the
    // file as newer, and both bindings then stay as written.
    load_text("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=none\n");
    EXPECT_TRUE(same(g_controller_bindings[kActionToggleMenu][1], kRightStick));
    EXPECT_EQ(g_controller_bindings[kActionTogglePortUi][0].kind, kBindingNone);

    // A keyboard line for the game panel does not count as a newer file.
    load_text("controller.toggle_menu.1=button:8\nkeyboard.toggle_port_ui.1=key:60\n");
    EXPECT_EQ(g_controller_bindings[kActionToggleMenu][1].kind, kBindingNone);
}

TEST_F(PrefsTest, MissingFileGivesTheDefaults) {
    // These three globals are moved off their defaults first, so the checks pass only if loading a
    // missing file really resets them. The status text and the speed mode are outside
    // `expect_settings` and need checks of their own.
    g_audio_volume_percent.store(7);
    g_savestate_status = "Save slot 1 succeeded";
    g_max_speed_mode = true;
    load_runtime_preferences_from((dir_ / "missing.ini").string());
    expect_settings({}, "missing");
    EXPECT_EQ(g_savestate_status, "");
    EXPECT_FALSE(g_max_speed_mode);
}

TEST_F(PrefsTest, DefaultsAsWritten) {
    const std::string golden = read_text_file(kGoldenDefaults.string());
    // `read_text_file` returns an empty string when it cannot open a file, so this stops the test
    // with the path instead of a confusing text mismatch. The path comes from `__FILE__`, so the
    // source tree must still be where it was at build time.
    ASSERT_FALSE(golden.empty()) << kGoldenDefaults;
    ASSERT_TRUE(save_runtime_preferences_to(file_));
    // The comparison is byte for byte, so a change to a default, a key name or the line order
    // needs the golden file and the count of 78 lines updated too.
    EXPECT_EQ(read_text_file(file_), golden);
    EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 78);
    EXPECT_FALSE(fs::exists(file_ + ".tmp-v1"));
}

TEST_F(PrefsTest, SaveThenLoadRoundTrip) {
    // Every setting that `expect_settings` checks is moved off its default, so a value that is not
    // saved or not read back shows up as a default.
    g_audio_output_enabled = false;
    g_audio_muted.store(true);
    g_audio_latency_ms = 145;
    g_audio_volume_percent.store(0);
    g_audio_target_device_name = "HDA Intel PCH, ALC295 Analog";
    g_savestate_slot = 7;
    g_keyboard_bindings[kActionA][1] = {kBindingNone, 0};
    g_keyboard_bindings[kActionToggleMute][1] = {kBindingKey, SDL_SCANCODE_KP_0};
    g_controller_bindings[kActionStart][1] = {kBindingAxisNegative, SDL_CONTROLLER_AXIS_RIGHTY};
    g_controller_bindings[kActionToggleMenu][1] = {kBindingButton, SDL_CONTROLLER_BUTTON_RIGHTSTICK};
    ASSERT_TRUE(save_runtime_preferences_to(file_));
    const std::string written = read_text_file(file_);
    EXPECT_EQ(written, runtime_preferences_text());

    // Resets the globals in between; otherwise the values set above could pass the checks without
    // having been read from the file.
    load_runtime_preferences_from("");
    load_runtime_preferences_from(file_);
    expect_settings({.enabled = false, .muted = true, .latency = 145, .volume = 0,
                     .device = "HDA Intel PCH, ALC295 Analog", .slot = 7},
                    "round trip");
    EXPECT_EQ(g_keyboard_bindings[kActionA][1].kind, kBindingNone);
    EXPECT_TRUE(same(g_keyboard_bindings[kActionToggleMute][1], {kBindingKey, SDL_SCANCODE_KP_0}));
    EXPECT_TRUE(same(g_controller_bindings[kActionStart][1], {kBindingAxisNegative, SDL_CONTROLLER_AXIS_RIGHTY}));
    // Written files have the game-panel lines, so the right-stick click stays on the menu.
    EXPECT_TRUE(same(g_controller_bindings[kActionToggleMenu][1], {kBindingButton, SDL_CONTROLLER_BUTTON_RIGHTSTICK}));
    // Writing the loaded state again must give the same text, which also covers the bindings not
    // checked one by one.
    EXPECT_EQ(runtime_preferences_text(), written);
}

TEST_F(PrefsTest, FailedWriteKeepsTheOldFileAndSaysSo) {
    // A file cannot replace a folder that has something in it, so the save fails even for a user
    // whom permission bits would not stop.
    const fs::path folder = dir_ / "a_folder";
    fs::create_directories(folder / "inside");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_runtime_preferences_to(folder.string()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SDL] Failed to save runtime prefs to " + folder.string() + "\n");
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // The temporary file beside the target must be gone after a failure as well as after a
    // success.
    EXPECT_FALSE(fs::exists(folder.string() + ".tmp-v1"));

    // An empty path is no file at all: nothing is written and nothing is said.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(save_runtime_preferences_to(""));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PrefsTest, PathIsInTheUserPreferenceFolder) {
    const std::string path = runtime_preferences_path();
    EXPECT_EQ(path, (PrefsSandbox::folder() / "pellucid" / "runtime" / "runtime_prefs.ini").string());
    // The test does not create this folder itself, so asking for the path must have done so.
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    std::ofstream(path) << "savestate.slot=3\n";
    load_runtime_preferences();
    EXPECT_EQ(g_savestate_slot, 3);
    save_runtime_preferences();
    EXPECT_EQ(read_text_file(path), runtime_preferences_text());
    // The sandbox folder is shared by the whole run, so the file is removed before another test
    // can load it.
    fs::remove(path);
}

// The written forms are the ones the loader reads, with the sign of an axis after its number. A
// kind outside the enum, here 9, is written as `none`.
TEST_F(PrefsTest, BindingValues) {
    struct Row {
        GBInputBinding binding;
        const char* text;
    } rows[] = {
        {{kBindingNone, 0}, "none"},
        {{kBindingKey, 79}, "key:79"},
        {{kBindingButton, 14}, "button:14"},
        {{kBindingAxisPositive, 0}, "axis:0:+"},
        {{kBindingAxisNegative, 1}, "axis:1:-"},
        {{static_cast<GBInputBindingKind>(9), 3}, "none"},
    };
    for (const Row& row : rows) {
        char buffer[64];
        binding_to_config_value(row.binding, buffer);
        EXPECT_STREQ(buffer, row.text);
    }
}

TEST_F(PrefsTest, TrimAscii) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"  a b \t\r\n", "a b"}, {"\v\fx", "x"}, {" \t ", ""}, {"", ""}, {"=", "="}};
    for (const Row& row : rows) {
        // The copy gives `trim_ascii` a writable buffer, which a string literal is not. It must
        // outlive the check, since the result may point into it. Spaces between words stay: `a b`
        // keeps its own.
        std::string text = row.in;
        EXPECT_STREQ(trim_ascii(text.data()), row.out) << '"' << row.in << '"';
    }
}

}  // namespace
