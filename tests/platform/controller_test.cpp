// Virtual SDL game controllers in-process: the controller drives the joypad and the shortcuts
// through the front end's event handler; keyboard-like devices are refused; removal reopens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "platform/frontend.h"
#include "platform/input.h"
#include "platform/joypad.h"
#include "platform/prefs.h"
#include "tests/platform/prefs_sandbox.h"
#include "tests/support/fixtures.h"

namespace {

// P1 with bit 4 low selects the direction keys, so a direction press can raise the joypad
// interrupt while a press of an action button can't.
constexpr uint8_t kSelectDirections = 0xEF;
constexpr uint8_t kJoypadIf = 0x10;

// SDL is started and shut down around each test, so device indexes begin at 0 again and a test can
// name its pads by the order it attached them.
class ControllerTest : public ::testing::Test {
protected:
    // The input, menu and speed state lives in globals that outlast a test, so it is put back
    // here. A failed SDL_Init ends the set-up, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        load_runtime_preferences_from("");
        reset_input_state();
        clear_controller_state();
        g_speed_percent = 100;
        g_max_speed_mode = false;
        g_show_menu = false;
    }
    // The open controller is closed while its device still exists. Detaching index 0 repeatedly
    // empties the list, because the remaining devices move down by one.
    void TearDown() override {
        clear_controller_state();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_Quit();
    }
    // Returns the new device's index, or a negative number on failure. SDL checks the version
    // field, and the full axis and button counts let a test drive whichever control it needs.
    static int attach(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        return SDL_JoystickAttachVirtualEx(&desc);
    }
    // Hands every pending event to the front end's handler, as a poll does.
    static void pump(GBContext* ctx) {
        // Values set on a virtual joystick become events only when SDL updates its joysticks,
        // which happens here. Without a pump, a set button stays unseen by the handler.
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle_runtime_event(event, ctx);
    }
    // The virtual setters take the joystick beneath a game controller, so a controller must be
    // open before this is called.
    static SDL_Joystick* open_joystick() { return SDL_GameControllerGetJoystick(g_controller); }
};

TEST_F(ControllerTest, DrivesTheJoypadAndTheShortcuts) {
    ASSERT_GE(attach("Ossivane Test Pad"), 0) << SDL_GetError();
    open_first_available_controller();
    ASSERT_NE(g_controller, nullptr);
    EXPECT_EQ(g_controller_name, "Ossivane Test Pad");
    EXPECT_EQ(g_controller_type, SDL_CONTROLLER_TYPE_VIRTUAL);
    EXPECT_EQ(g_controller_label_profile, 0);

    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    // Directions are selected and the interrupt flags are cleared, so the joypad flag checked
    // below must come from the Right press.
    ctx->io[0] = kSelectDirections;
    ctx->io[kIoIndexIF] = 0;
    pump(ctx);  // the device's own arrival

    SDL_Joystick* joystick = open_joystick();
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_PRESSED);
    pump(ctx);
    // The joypad bytes are active low: Right is bit 0 of the direction byte, and 0xFF with that
    // bit cleared is 0xFE.
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(ctx->io[kIoIndexIF] & kJoypadIf, kJoypadIf);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_RELEASED);
    // Both changes travel in one pump. -30000 is past the negative stick threshold and presses Up,
    // bit 2, so 0xFB also shows that Right was released.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -30000);
    pump(ctx);
    EXPECT_EQ(g_joypad_dpad, 0xFB);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    pump(ctx);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // The controller's B position drives bit 0 of the button byte, which is the console's A.
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, SDL_RELEASED);

    // The right trigger holds fast forward; the left-stick click opens the menu.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MAX);
    pump(ctx);
    EXPECT_TRUE(g_fast_forward_active);
    EXPECT_EQ(effective_speed_percent(), 250);
    // A raw trigger axis rests at its minimum, not at 0, so this is the full release.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_PRESSED);
    pump(ctx);
    EXPECT_FALSE(g_fast_forward_active);
    EXPECT_TRUE(g_show_menu);
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // Guide toggles the menu by the fixed rule.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_GUIDE, SDL_PRESSED);
    pump(ctx);
    EXPECT_FALSE(g_show_menu);
}

TEST_F(ControllerTest, KeyboardLikeDevicesAreRefused) {
    ASSERT_GE(attach("Virtual KEYBOARD Adapter"), 0);
    ASSERT_GE(attach("Mini Keypad"), 0);
    // Attached last, at index 2, so opening the first available controller has to pass over two
    // refused devices.
    ASSERT_GE(attach("Virtual DualSense"), 0);
    EXPECT_FALSE(open_controller_index(0));
    EXPECT_FALSE(open_controller_index(1));
    // Indexes just outside the list, -1 and 3 with three devices attached, are refused like the
    // unsuitable names.
    EXPECT_FALSE(open_controller_index(-1));
    EXPECT_FALSE(open_controller_index(3));
    EXPECT_EQ(g_controller, nullptr);
    open_first_available_controller();
    ASSERT_NE(g_controller, nullptr);
    EXPECT_EQ(g_controller_name, "Virtual DualSense");
    EXPECT_EQ(g_controller_label_profile, 2);
}

TEST_F(ControllerTest, RemovingTheOpenControllerOpensTheFirstUsableOne) {
    ASSERT_GE(attach("Pad One"), 0);
    ASSERT_GE(attach("Pad Two"), 0);
    ASSERT_GE(attach("Pad Three"), 0);
    ASSERT_TRUE(open_controller_index(1));
    EXPECT_EQ(g_controller_name, "Pad Two");
    // Takes the three arrival events off the queue, so the later pump delivers the button press
    // without them.
    pump(nullptr);

    // A removal of another device changes nothing.
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    // A removal event carries an instance id, not a device index. The offset gives an id that
    // differs from the open controller's.
    removed.cdevice.which = active_controller_instance_id() + 100;
    handle_runtime_event(removed, nullptr);
    EXPECT_EQ(g_controller_name, "Pad Two");

    // Held input of the removed controller is released with it.
    SDL_JoystickSetVirtualButton(open_joystick(), SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    pump(nullptr);
    ASSERT_EQ(g_joypad_buttons, 0xFD);
    // The id is read while the controller is still the open one, because the handler compares the
    // event against it.
    removed.cdevice.which = active_controller_instance_id();
    ASSERT_EQ(SDL_JoystickDetachVirtual(1), 0);
    handle_runtime_event(removed, nullptr);
    EXPECT_EQ(g_controller_name, "Pad One");
    // The test pumps nothing after the detach, so no release event was handed over. The held bit,
    // 0xFD before, is restored by the removal handling itself.
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // A device added while one is open is not taken.
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    // An arrival event carries a device index. After the detach, index 1 is the pad that was
    // attached third.
    added.cdevice.which = 1;
    handle_runtime_event(added, nullptr);
    EXPECT_EQ(g_controller_name, "Pad One");
}

}  // namespace
