// Stand-in: live input is not wired yet; the joypad bytes are the script's alone.
#include "platform/input.h"

#include "platform/joypad.h"

const char* const g_input_action_names[kInputActionCount] = {
    "Right", "Left", "Up", "Down", "Game Boy A", "Game Boy B", "Select", "Start", "Fast Forward (Hold)",
    "Toggle Max Speed", "Save State", "Load State", "Previous State Slot", "Next State Slot", "Toggle Overlay",
    "Toggle Mute", "Toggle Menu", "Toggle Game Panel"};
GBInputBinding g_keyboard_bindings[kInputActionCount][kBindingSlots];
GBInputBinding g_controller_bindings[kInputActionCount][kBindingSlots];
bool g_keyboard_binding_pressed[kInputActionCount][kBindingSlots];
bool g_controller_button_binding_pressed[kInputActionCount][kBindingSlots];
bool g_controller_axis_binding_pressed[kInputActionCount][kBindingSlots];
int16_t g_controller_axis_values[kControllerAxes];
bool g_runtime_action_pressed[kInputActionCount];
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;
SDL_GameController* g_controller = nullptr;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
int g_controller_label_profile = 0;
std::string g_controller_name;
bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = kCaptureNone;
GBInputAction g_binding_capture_action = kActionRight;
int g_binding_capture_slot = 0;

void set_default_input_bindings() {}
void update_effective_joypad_state() {
    g_joypad_dpad = static_cast<uint8_t>(g_manual_joypad_dpad & g_script_joypad_dpad);
    g_joypad_buttons = static_cast<uint8_t>(g_manual_joypad_buttons & g_script_joypad_buttons);
}
void reset_input_state() {
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
}
void handle_key_binding_event(const SDL_KeyboardEvent&, GBContext*, uint8_t) {}
void handle_controller_button_event(const SDL_ControllerButtonEvent&, bool, GBContext*, uint8_t) {}
void handle_controller_axis_event(const SDL_ControllerAxisEvent&, GBContext*, uint8_t) {}
void handle_capture_event(const SDL_Event&) {}
void open_first_available_controller() {}
bool open_controller_index(int) { return false; }
void clear_controller_state() {}
void refresh_controller_profile() {}
int active_controller_instance_id() { return -1; }
