// Input actions: the joypad bytes and interrupt from live and scripted presses, axis thresholds,
// shortcut edges with the speed rule and its ring resets, save-state slot stepping, controller
// profiles and the binding capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/input.h"
#include "platform/joypad.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "tests/platform/prefs_sandbox.h"
#include "tests/support/fixtures.h"

// The link wraps reset_audio_output_buffer (by its mangled name) so the tests can count resets.
int g_ring_resets = 0;
// With the linker's wrap option, calls to the function land in the __wrap_ symbol and __real_
// reaches the original. C linkage keeps these names from being mangled a second time, so they
// match what the linker looks for.
extern "C" void __real__Z25reset_audio_output_bufferb(bool keep_counters);
extern "C" void __wrap__Z25reset_audio_output_bufferb(bool keep_counters) {
    // The count goes up before the call is passed on, so the program still gets its real reset and
    // behaves as it would without the wrapper.
    ++g_ring_resets;
    __real__Z25reset_audio_output_bufferb(keep_counters);
}

namespace {

constexpr uint8_t kSelectButtons = 0xDF;     // P1 bit 5 clear, bit 4 set
constexpr uint8_t kSelectDirections = 0xEF;  // P1 bit 4 clear, bit 5 set
// Both select bits are high, so no key group is read and a press can't raise the interrupt. The
// fixture's helpers use this by default.
constexpr uint8_t kSelectNone = 0xFF;
constexpr uint8_t kJoypadIf = 0x10;

// Builds the event as SDL would report it. The repeat flag marks presses that come from a key
// being held down, which the handlers treat differently from a first press.
SDL_KeyboardEvent key_event(SDL_Scancode code, bool down, bool repeat = false) {
    SDL_KeyboardEvent event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.repeat = repeat ? 1 : 0;
    event.keysym.scancode = code;
    return event;
}

// SDL_Event is a union whose members begin with the same type field, so copying the key member in
// also sets the event's type.
SDL_Event as_event(const SDL_KeyboardEvent& key) {
    SDL_Event event{};
    event.key = key;
    return event;
}

// The value covers the full signed 16-bit range, with negative numbers for left or up on a stick.
// Triggers use 0 and above.
SDL_ControllerAxisEvent axis_event(SDL_GameControllerAxis axis, int16_t value) {
    SDL_ControllerAxisEvent event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.axis = static_cast<uint8_t>(axis);
    event.value = value;
    return event;
}

SDL_Event as_event(const SDL_ControllerAxisEvent& axis) {
    SDL_Event event{};
    event.caxis = axis;
    return event;
}

// Returns the whole union so that it can go to the capture handler directly. A caller that needs
// the button part takes cbutton from it.
SDL_Event button_event(SDL_GameControllerButton button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = static_cast<uint8_t>(button);
    event.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Events are built by hand and given straight to the handlers, so these tests need neither a
// window nor a device. The state they check is global, which is why the fixture holds helpers and
// no data.
class InputTest : public ::testing::Test {
protected:
    // Table tests also call this between rows, so it has to undo whatever a row left behind: held
    // keys, axis positions, speed, menu and overlay.
    void SetUp() override {
        load_runtime_preferences_from("");  // defaults, nothing read
        reset_input_state();
        g_speed_percent = 100;
        g_max_speed_mode = false;
        g_show_menu = false;
        g_show_overlay = false;
        // Zeroed last, so a ring reset caused by the set-up itself is not counted against the
        // test.
        g_ring_resets = 0;
    }
    // P1 is passed in apart from the context. Without a context the joypad bytes still change, but
    // there is nowhere to raise an interrupt.
    void key(SDL_Scancode code, bool down, GBContext* ctx = nullptr, uint8_t p1 = kSelectNone, bool repeat = false) {
        handle_key_binding_event(key_event(code, down, repeat), ctx, p1);
    }
    void axis(SDL_GameControllerAxis which, int16_t value, GBContext* ctx = nullptr, uint8_t p1 = kSelectNone) {
        handle_controller_axis_event(axis_event(which, value), ctx, p1);
    }
};

TEST_F(InputTest, JoypadInterruptOnNewPressesInASelectedGroup) {
    struct Key {
        SDL_Scancode code;
        bool down;
        bool repeat;
    };
    // The bytes are active low, so a press clears a bit. An interrupt needs three things: a first
    // press, not a repeat, a bit that was still set in the combined byte, and a selected group.
    // Opposite directions are not filtered: Left and Right together clear bits 1 and 0 and give
    // 0xFC.
    struct Row {
        const char* name;
        uint8_t p1;
        uint8_t script_buttons;
        std::vector<Key> before;  // applied first; the interrupt flag is cleared after them
        Key event;
        bool interrupt;
        uint8_t dpad;
        uint8_t buttons;
    } rows[] = {
        {"direction, only buttons selected", kSelectButtons, 0xFF, {}, {SDL_SCANCODE_RIGHT, true, false}, false, 0xFE, 0xFF},
        {"A, buttons selected", kSelectButtons, 0xFF, {}, {SDL_SCANCODE_Z, true, false}, true, 0xFF, 0xFE},
        {"direction, directions selected", kSelectDirections, 0xFF, {}, {SDL_SCANCODE_W, true, false}, true, 0xFB, 0xFF},
        {"A, only directions selected", kSelectDirections, 0xFF, {}, {SDL_SCANCODE_Z, true, false}, false, 0xFF, 0xFE},
        {"nothing selected", kSelectNone, 0xFF, {}, {SDL_SCANCODE_RETURN, true, false}, false, 0xFF, 0xF7},
        {"repeat presses without an interrupt", kSelectButtons, 0xFF, {}, {SDL_SCANCODE_Z, true, true}, false, 0xFF, 0xFE},
        {"A already held by the script", kSelectButtons, 0xFE, {}, {SDL_SCANCODE_Z, true, false}, false, 0xFF, 0xFE},
        {"second key of a held action", kSelectButtons, 0xFF, {{SDL_SCANCODE_Z, true, false}},
         {SDL_SCANCODE_J, true, false}, false, 0xFF, 0xFE},
        {"opposite directions both pressed", kSelectDirections, 0xFF, {{SDL_SCANCODE_LEFT, true, false}},
         {SDL_SCANCODE_RIGHT, true, false}, true, 0xFC, 0xFF},
        {"release", kSelectButtons, 0xFF, {{SDL_SCANCODE_X, true, false}}, {SDL_SCANCODE_X, false, false}, false, 0xFF,
         0xFF},
        {"one of two keys released", kSelectDirections, 0xFF, {{SDL_SCANCODE_UP, true, false}, {SDL_SCANCODE_W, true, false}},
         {SDL_SCANCODE_UP, false, false}, false, 0xFB, 0xFF},
    };
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    ASSERT_NE(ctx.ctx, nullptr);
    for (const Row& row : rows) {
        // Rows must not see keys held by earlier ones, or a press that should be new would look
        // held.
        SetUp();
        g_script_joypad_buttons = row.script_buttons;
        // The script byte counts once it has been merged into the effective bytes. Skipping this
        // would make the row with A held by the script look like a new press.
        update_effective_joypad_state();
        ctx->io[0] = row.p1;
        for (const Key& k : row.before) key(k.code, k.down, ctx, row.p1, k.repeat);
        // The keys pressed beforehand may have raised the interrupt themselves, so the flag is
        // cleared to leave the row's own event as the sole cause.
        ctx->io[kIoIndexIF] = 0;
        ctx->halted = 1;
        key(row.event.code, row.event.down, ctx, row.p1, row.event.repeat);
        EXPECT_EQ((ctx->io[kIoIndexIF] & kJoypadIf) != 0, row.interrupt) << row.name;
        // The halted CPU wakes exactly when the interrupt is raised. A press in an unselected
        // group changes the byte and leaves the CPU halted.
        EXPECT_EQ(ctx->halted, row.interrupt ? 0 : 1) << row.name;
        EXPECT_EQ(g_joypad_dpad, row.dpad) << row.name;
        EXPECT_EQ(g_joypad_buttons, row.buttons) << row.name;
    }
}

TEST_F(InputTest, NoContextChangesTheBytesButRaisesNothing) {
    key(SDL_SCANCODE_Z, true);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    // The manual byte holds live input before the script is merged in. With no script pressing, it
    // equals the effective byte.
    EXPECT_EQ(g_manual_joypad_buttons, 0xFE);
    key(SDL_SCANCODE_Z, false);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(InputTest, AxisThresholds) {
    // The threshold is inclusive on both sides: 16000 and -16000 press, 15999 and -15999 don't.
    // -32768 has its own row because it has no positive counterpart in 16 bits. The right stick is
    // unbound by default, and an axis number past the last one changes nothing.
    struct Row {
        SDL_GameControllerAxis axis;
        int16_t value;
        uint8_t dpad;
    } rows[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 16000, 0xFE},  {SDL_CONTROLLER_AXIS_LEFTX, 15999, 0xFF},
        {SDL_CONTROLLER_AXIS_LEFTX, -16000, 0xFD}, {SDL_CONTROLLER_AXIS_LEFTX, -15999, 0xFF},
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, 0xFE},  {SDL_CONTROLLER_AXIS_LEFTX, -32768, 0xFD},
        {SDL_CONTROLLER_AXIS_LEFTY, -16000, 0xFB}, {SDL_CONTROLLER_AXIS_LEFTY, 16000, 0xF7},
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, 0xFF}, {SDL_CONTROLLER_AXIS_MAX, 32767, 0xFF},
    };
    for (const Row& row : rows) {
        SetUp();
        axis(row.axis, row.value);
        EXPECT_EQ(g_joypad_dpad, row.dpad) << row.axis << " " << row.value;
    }
    // A stick moved straight from one side to the other releases the first direction.
    SetUp();
    // No centred position comes in between. The result must be 0xFD, Left alone; 0xFC would mean
    // Right was still held.
    axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
    EXPECT_EQ(g_joypad_dpad, 0xFD);
}

TEST_F(InputTest, AxisEventsRaiseTheInterruptOnAPress) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    ctx->io[kIoIndexIF] = 0;
    // 10000 is below the threshold, so the axis has moved but nothing counts as pressed yet.
    axis(SDL_CONTROLLER_AXIS_LEFTX, 10000, ctx, kSelectDirections);
    EXPECT_EQ(ctx->io[kIoIndexIF] & kJoypadIf, 0);
    axis(SDL_CONTROLLER_AXIS_LEFTX, 20000, ctx, kSelectDirections);
    EXPECT_EQ(ctx->io[kIoIndexIF] & kJoypadIf, kJoypadIf);
    ctx->io[kIoIndexIF] = 0;
    axis(SDL_CONTROLLER_AXIS_LEFTX, 25000, ctx, kSelectDirections);  // still held: no new press
    EXPECT_EQ(ctx->io[kIoIndexIF] & kJoypadIf, 0);
}

TEST_F(InputTest, TriggerSpeedsResetTheRingOncePerChange) {
    struct Step {
        SDL_GameControllerAxis axis;
        int16_t value;
        int speed;   // effective speed afterwards
        int resets;  // ring resets so far
    };
    // A reset is expected when the effective speed changes, not when a trigger moves. Fast forward
    // gives at least 250, so a setting of 300 stays 300 and causes none. A setting of 0 counts as
    // 100. Max speed gives 500 and hides fast forward. In the last row the toggle goes off while
    // the right trigger is still held, and the speed is 300 because the setting is above 250.
    struct Row {
        const char* name;
        int32_t setting;
        std::vector<Step> steps;
    } rows[] = {
        {"fast forward at 100",
         100,
         {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16001, 250, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000, 250, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, 100, 2}}},
        {"fast forward at 300 keeps 300", 300,
         {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000, 300, 0}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, 300, 0}}},
        {"fast forward at 250 keeps 250", 250,
         {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000, 250, 0}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, 250, 0}}},
        {"fast forward at 0 counts as 100", 0,
         {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000, 250, 1}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, 100, 2}}},
        {"a pull below the threshold", 100, {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 15999, 100, 0}}},
        {"max speed toggles on the press edge",
         100,
         {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, 500, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 500, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, 100, 2}}},
        {"fast forward under max speed",
         300,
         {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, 500, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000, 500, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 500, 1},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, 300, 2}}},
    };
    for (const Row& row : rows) {
        SetUp();
        // Written straight to the global after the set-up, so choosing the row's speed adds
        // nothing to the reset count.
        g_speed_percent = row.setting;
        for (const Step& step : row.steps) {
            axis(step.axis, step.value);
            // Checked after each step, not at the end, because a wrong extra reset could otherwise
            // be balanced by a missing one later.
            EXPECT_EQ(effective_speed_percent(), step.speed) << row.name;
            EXPECT_EQ(g_ring_resets, step.resets) << row.name;
        }
    }
}

TEST_F(InputTest, ShortcutsActOnThePressEdgeOnly) {
    key(SDL_SCANCODE_F1, true);
    EXPECT_TRUE(g_show_overlay);
    key(SDL_SCANCODE_F1, true, nullptr, kSelectNone, true);  // auto-repeat
    EXPECT_TRUE(g_show_overlay);
    key(SDL_SCANCODE_F1, false);
    // The release before this press ends the hold, so this is a second edge and the overlay goes
    // off again.
    key(SDL_SCANCODE_F1, true);
    EXPECT_FALSE(g_show_overlay);

    // A second key on the same action while the first is held gives no second edge.
    assign_binding_slot(kCaptureKeyboard, kActionToggleMenu, 1, {kBindingKey, SDL_SCANCODE_F11});
    // The edge belongs to the action, not to the key. F10 opens the menu, and F11 on the same
    // action finds it already held, so the menu stays open.
    key(SDL_SCANCODE_F10, true);
    EXPECT_TRUE(g_show_menu);
    key(SDL_SCANCODE_F11, true);
    EXPECT_TRUE(g_show_menu);

    // A reset of the controls forgets held keys, so the next repeat is a fresh press.
    set_default_input_bindings();
    // Marked as a repeat, yet it toggles the menu from open to closed, because the action no
    // longer counts as held after the reset.
    key(SDL_SCANCODE_F10, true, nullptr, kSelectNone, true);
    EXPECT_FALSE(g_show_menu);

    // Shortcuts never touch the joypad.
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(InputTest, MuteShortcutTogglesAndSaves) {
    // The toggle is checked against a known start: the default preferences leave the sound on.
    ASSERT_FALSE(g_audio_muted.load());
    key(SDL_SCANCODE_M, true);
    EXPECT_TRUE(g_audio_muted.load());
    // The new value is already in the saved preferences right after the press, with no separate
    // save step. The newline in the search text makes it match the complete value.
    EXPECT_NE(saved_preferences().find("audio.muted=1\n"), std::string::npos);
    // Without this release the next press would find the action still held and would not toggle.
    key(SDL_SCANCODE_M, false);
    key(SDL_SCANCODE_M, true);
    EXPECT_FALSE(g_audio_muted.load());
    EXPECT_NE(saved_preferences().find("audio.muted=0\n"), std::string::npos);
}

TEST_F(InputTest, SlotSteppingWrapsAndSaysSo) {
    // Slots are numbered 0 to 9 inside and 1 to 10 in the message. F6 from slot 0 wraps to 9,
    // reported as slot 10, and F7 from 9 wraps to 0, reported as slot 1.
    struct Row {
        int32_t from;
        SDL_Scancode key;
        int32_t to;
        const char* status;
    } rows[] = {
        {0, SDL_SCANCODE_F6, 9, "Selected slot 10"},
        {9, SDL_SCANCODE_F7, 0, "Selected slot 1"},
        {4, SDL_SCANCODE_F6, 3, "Selected slot 4"},
        {4, SDL_SCANCODE_F7, 5, "Selected slot 6"},
    };
    for (const Row& row : rows) {
        SetUp();
        // Set after SetUp(), which reloads the defaults and would otherwise replace the row's
        // slot.
        g_savestate_slot = row.from;
        key(row.key, true);
        EXPECT_EQ(g_savestate_slot, row.to) << row.status;
        EXPECT_EQ(g_savestate_status, row.status);
        // Stepping saves the selection at once, using the inner number and not the one shown in
        // the message.
        EXPECT_NE(saved_preferences().find("savestate.slot=" + std::to_string(row.to) + "\n"), std::string::npos);
    }
}

TEST_F(InputTest, SaveAndLoadShortcutsWithoutAContextReportIt) {
    // The key helper passes no context here. The shortcut still runs and leaves its failure in the
    // status text, where slot 0 is shown as slot 1.
    key(SDL_SCANCODE_F5, true);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    key(SDL_SCANCODE_F8, true);
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed: No active game context");
}

TEST_F(InputTest, ControllerProfiles) {
    // A known controller type decides the label profile by itself. The virtual and unknown types
    // fall back to words found in the name, and a name with none of them gives profile 0, as does
    // a null name. Types 14 and 15 have no text of their own, so they read as "Unknown", but type
    // 14 still gets profile 3 from its name.
    struct Row {
        SDL_GameControllerType type;
        const char* name;
        int profile;
        const char* type_name;
    } rows[] = {
        {SDL_CONTROLLER_TYPE_XBOX360, "Pad", 1, "Xbox 360"},
        {SDL_CONTROLLER_TYPE_XBOXONE, "Pad", 1, "Xbox One"},
        {SDL_CONTROLLER_TYPE_AMAZON_LUNA, "", 1, "Luna"},
        {SDL_CONTROLLER_TYPE_GOOGLE_STADIA, "", 1, "Stadia"},
        {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, "", 1, "NVIDIA Shield"},
        {SDL_CONTROLLER_TYPE_PS3, "", 2, "PlayStation 3"},
        {SDL_CONTROLLER_TYPE_PS4, "Xbox look-alike", 2, "PlayStation 4"},  // the type wins over the name
        {SDL_CONTROLLER_TYPE_PS5, "", 2, "PlayStation 5"},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, "", 3, "Nintendo Switch Pro"},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "", 3, "Joy-Con Left"},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, "", 3, "Joy-Con Right"},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "", 3, "Joy-Con Pair"},
        {SDL_CONTROLLER_TYPE_VIRTUAL, "Virtual DualSense", 2, "Virtual"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Generic USB Pad", 0, "Unknown"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "XInput Controller", 1, "Unknown"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Razer Kishi", 1, "Unknown"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Sony PLAYSTATION(R)3", 2, "Unknown"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "JoyCon (L/R)", 3, "Unknown"},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Switch and Xbox", 1, "Unknown"},  // words are tried in order
        {SDL_CONTROLLER_TYPE_UNKNOWN, nullptr, 0, "Unknown"},
        {static_cast<SDL_GameControllerType>(14), "Nintendo thing", 3, "Unknown"},
        {static_cast<SDL_GameControllerType>(15), "", 0, "Unknown"},
    };
    for (const Row& row : rows) {
        // The row's name can be null, so the failure message puts a word in its place instead of
        // streaming a null pointer.
        EXPECT_EQ(controller_label_profile_for(row.type, row.name), row.profile) << (row.name ? row.name : "null");
        EXPECT_STREQ(controller_type_name(row.type), row.type_name);
    }
}

TEST_F(InputTest, CaseInsensitiveSearch) {
    EXPECT_TRUE(string_contains_case_insensitive("USB KeyBoard", "keyboard"));
    EXPECT_TRUE(string_contains_case_insensitive("keypad", "KEYPAD"));
    EXPECT_FALSE(string_contains_case_insensitive("key board", "keyboard"));
    EXPECT_FALSE(string_contains_case_insensitive("", "a"));
    // An empty search text is not found, unlike with strstr, where it would match at the start.
    EXPECT_FALSE(string_contains_case_insensitive("a", ""));
    EXPECT_FALSE(string_contains_case_insensitive(nullptr, "a"));
    // The two high bytes are the same letter in upper and lower case in Latin-1. They must stay
    // different, while X and x would match.
    EXPECT_FALSE(string_contains_case_insensitive("\xC4X", "\xE4x"));  // only A to Z are folded
}

TEST_F(InputTest, ConfigNames) {
    EXPECT_STREQ(input_action_config_name(kActionRight), "right");
    EXPECT_STREQ(input_action_config_name(kActionTogglePortUi), "toggle_port_ui");
    // An index without an action gives a printable fallback, so a caller can use the result
    // without a null check.
    EXPECT_STREQ(input_action_config_name(18), "unknown");
    // Goes through the whole action range and back, so an action that lacks a name, or shares one
    // with another action, fails here. A wrong name would make saved bindings come back on a
    // different action.
    for (uint32_t action = 0; action < kInputActionCount; ++action) {
        GBInputAction parsed;
        ASSERT_TRUE(parse_input_action_name(input_action_config_name(action), &parsed));
        EXPECT_EQ(parsed, action);
    }
    GBInputAction parsed;
    // Names are matched with their exact case, unlike the controller names, and an empty name is
    // refused.
    EXPECT_FALSE(parse_input_action_name("Right", &parsed));
    EXPECT_FALSE(parse_input_action_name("", &parsed));
}

// Adds nothing to the fixture. It gives the capture tests their own suite name while they share
// the same set-up and helpers.
class CaptureTest : public InputTest {};

TEST_F(CaptureTest, KeyboardCaptureTakesTheFirstKeyAndSavesIt) {
    // A capture waits for one press from the chosen device and writes it to this slot, here the
    // second slot of Start.
    start_binding_capture(kCaptureKeyboard, kActionStart, 1);
    handle_capture_event(as_event(axis_event(SDL_CONTROLLER_AXIS_LEFTX, 30000)));  // the other device
    handle_capture_event(button_event(SDL_CONTROLLER_BUTTON_A, true));
    handle_capture_event(as_event(key_event(SDL_SCANCODE_P, true, true)));  // a repeat
    // The stick, the controller button and the key repeat must all have been ignored. The test
    // stops here if one of them ended the capture, since the next key would then act as normal
    // input.
    ASSERT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    handle_capture_event(as_event(key_event(SDL_SCANCODE_P, true)));
    EXPECT_FALSE(g_binding_capture_active);
    // The device returns to none along with the active flag, so no half-finished capture is left
    // behind.
    EXPECT_EQ(g_binding_capture_device, kCaptureNone);
    EXPECT_EQ(g_keyboard_bindings[kActionStart][1].kind, kBindingKey);
    EXPECT_EQ(g_keyboard_bindings[kActionStart][1].code, SDL_SCANCODE_P);
    // Bindings are saved by number: 19 is SDL's scancode for P, and 1 is the slot.
    EXPECT_NE(saved_preferences().find("keyboard.start.1=key:19\n"), std::string::npos);
    EXPECT_EQ(g_joypad_buttons, 0xFF);  // the capturing key press itself does not reach the game
}

TEST_F(CaptureTest, EscapeCancelsAKeyboardCaptureOnly) {
    start_binding_capture(kCaptureKeyboard, kActionUp, 0);
    // For a keyboard capture Escape means cancel, so it can't be chosen as a binding this way. The
    // slot keeps its earlier key, Up.
    handle_capture_event(as_event(key_event(SDL_SCANCODE_ESCAPE, true)));
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_keyboard_bindings[kActionUp][0].code, SDL_SCANCODE_UP);

    start_binding_capture(kCaptureController, kActionUp, 0);
    // While a controller is being captured Escape is just a key of the other device. Neither it
    // nor the arrow after it ends the capture.
    handle_capture_event(as_event(key_event(SDL_SCANCODE_ESCAPE, true)));
    handle_capture_event(as_event(key_event(SDL_SCANCODE_UP, true)));
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_joypad_dpad, 0xFF);  // keyboard presses do not reach the game meanwhile
    // Guide is the controller's cancel button. The capture ends and the slot keeps the D-pad
    // binding it had.
    handle_capture_event(button_event(SDL_CONTROLLER_BUTTON_GUIDE, true));
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_controller_bindings[kActionUp][0].code, SDL_CONTROLLER_BUTTON_DPAD_UP);
}

TEST_F(CaptureTest, ControllerCaptureTakesAButtonOrAnAxisPastTheThreshold) {
    // An axis is stored with its direction: the sign of the value picks the positive or negative
    // kind, and the code keeps the axis number. 16000 is just enough in either direction.
    struct Row {
        SDL_Event event;
        GBInputBinding binding;
    } rows[] = {
        {button_event(SDL_CONTROLLER_BUTTON_Y, true), {kBindingButton, SDL_CONTROLLER_BUTTON_Y}},
        {as_event(axis_event(SDL_CONTROLLER_AXIS_RIGHTX, 16000)), {kBindingAxisPositive, SDL_CONTROLLER_AXIS_RIGHTX}},
        {as_event(axis_event(SDL_CONTROLLER_AXIS_RIGHTY, -16000)), {kBindingAxisNegative, SDL_CONTROLLER_AXIS_RIGHTY}},
    };
    for (const Row& row : rows) {
        SetUp();
        start_binding_capture(kCaptureController, kActionSelect, 1);
        // One below the threshold, so a stick that is slightly off centre does not get bound by
        // accident.
        handle_capture_event(as_event(axis_event(SDL_CONTROLLER_AXIS_RIGHTX, 15999)));
        handle_capture_event(button_event(SDL_CONTROLLER_BUTTON_X, false));  // releases do not complete it
        // If one of the two events above had completed the capture, the row's event would not be
        // what filled the slot.
        ASSERT_TRUE(g_binding_capture_active);
        handle_capture_event(row.event);
        EXPECT_FALSE(g_binding_capture_active);
        EXPECT_EQ(g_controller_bindings[kActionSelect][1].kind, row.binding.kind);
        EXPECT_EQ(g_controller_bindings[kActionSelect][1].code, row.binding.code);
    }
}

TEST_F(CaptureTest, FixedKeysCanBeBoundThroughACapture) {
    start_binding_capture(kCaptureKeyboard, kActionToggleOverlay, 1);
    // F2 goes into the slot like an ordinary key.
    handle_capture_event(as_event(key_event(SDL_SCANCODE_F2, true)));
    EXPECT_EQ(g_keyboard_bindings[kActionToggleOverlay][1].code, SDL_SCANCODE_F2);
}

TEST_F(CaptureTest, ReleasesStillApplyDuringACapture) {
    // Start held when the menu's capture began (Return activates the button it was started from).
    key(SDL_SCANCODE_RETURN, true);
    // Tab is bound to fast forward by default. Holding it lets the test see a shortcut, and not
    // just a joypad bit, being released during the capture.
    key(SDL_SCANCODE_TAB, true);
    axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    // The handler takes the button part of the event, so cbutton is picked from the union that the
    // helper returns.
    handle_controller_button_event(button_event(SDL_CONTROLLER_BUTTON_B, true).cbutton, true, nullptr, kSelectNone);
    // Start is bit 3 and the console's A is bit 0, so 0xFF - 0x08 - 0x01 = 0xF6.
    ASSERT_EQ(g_joypad_buttons, 0xF6);
    ASSERT_EQ(g_joypad_dpad, 0xFE);
    ASSERT_EQ(effective_speed_percent(), 250);
    // Pressing Tab has already changed the speed and reset the ring, so the later check counts
    // from here.
    const int resets = g_ring_resets;

    start_binding_capture(kCaptureController, kActionA, 0);
    // A keyboard release goes through although the capture is waiting for the controller.
    // Otherwise Start would stay held in the game after its key was let go. A's bit remains clear,
    // hence 0xFE.
    handle_capture_event(as_event(key_event(SDL_SCANCODE_RETURN, false)));
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    handle_capture_event(as_event(key_event(SDL_SCANCODE_TAB, false)));
    EXPECT_FALSE(g_fast_forward_active);
    EXPECT_EQ(effective_speed_percent(), 100);
    // The speed drops from 250 to 100, which is one change and therefore one more reset.
    EXPECT_EQ(g_ring_resets, resets + 1);
    handle_capture_event(button_event(SDL_CONTROLLER_BUTTON_B, false));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // A centred stick counts as a release of the direction it held. It is far below the threshold,
    // so it can't be taken as the captured input.
    handle_capture_event(as_event(axis_event(SDL_CONTROLLER_AXIS_LEFTX, 0)));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // Four releases have passed, two of them from the controller being captured, and none has
    // completed the capture.
    EXPECT_TRUE(g_binding_capture_active);

    // Presses of either device stay ignored.
    handle_capture_event(as_event(key_event(SDL_SCANCODE_RETURN, true)));
    // 15000 does not reach the threshold, so it neither presses a direction nor completes the
    // controller capture.
    handle_capture_event(as_event(axis_event(SDL_CONTROLLER_AXIS_LEFTY, 15000)));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_TRUE(g_binding_capture_active);
}

TEST_F(CaptureTest, AssigningASlotReleasesItAndReevaluatesAxes) {
    // The axis position is remembered even though no action uses it yet, which is what the
    // assignment below relies on.
    axis(SDL_CONTROLLER_AXIS_RIGHTY, -30000);
    EXPECT_EQ(g_joypad_dpad, 0xFF);  // nothing bound to the right stick yet
    // The new binding is checked against the remembered position, so Up is pressed at once without
    // waiting for the stick to move.
    assign_binding_slot(kCaptureController, kActionUp, 1, {kBindingAxisNegative, SDL_CONTROLLER_AXIS_RIGHTY});
    EXPECT_EQ(g_joypad_dpad, 0xFB);  // the stick is still held
    key(SDL_SCANCODE_S, true);
    // S is Down's second key. Up and Down are now both held, and 0xFF - 0x04 - 0x08 = 0xF3.
    EXPECT_EQ(g_joypad_dpad, 0xF3);
    // Clearing the slot also releases what it held, although S is still physically down. The later
    // key release would no longer find a binding to end the press.
    assign_binding_slot(kCaptureKeyboard, kActionDown, 1, {kBindingNone, 0});
    EXPECT_EQ(g_joypad_dpad, 0xFB);
    EXPECT_NE(saved_preferences().find("keyboard.down.1=none\n"), std::string::npos);
    // An axis is saved as its number and sign: 3 is SDL's vertical axis of the right stick, and
    // the minus means upward. An empty slot is written as "none".
    EXPECT_NE(saved_preferences().find("controller.up.1=axis:3:-\n"), std::string::npos);
}

}  // namespace
