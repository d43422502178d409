// Input actions, bindings and controllers: live keys, buttons and axes become the joypad bytes
// and the shortcut actions. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

struct GBContext;

enum GBInputAction : uint32_t {
    kActionRight,
    kActionLeft,
    kActionUp,
    kActionDown,
    kActionA,
    kActionB,
    kActionSelect,
    kActionStart,
    kActionFastForward,
    kActionToggleMaxSpeed,
    kActionSaveState,
    kActionLoadState,
    kActionPreviousStateSlot,
    kActionNextStateSlot,
    kActionToggleOverlay,
    kActionToggleMute,
    kActionToggleMenu,
    kActionTogglePortUi,
};
constexpr int kInputActionCount = 18;
constexpr int kGameplayActionCount = 8;
constexpr int kBindingSlots = 2;

enum GBInputBindingKind : uint32_t {
    kBindingNone,
    kBindingKey,
    kBindingButton,
    kBindingAxisPositive,
    kBindingAxisNegative,
};

struct GBInputBinding {
    GBInputBindingKind kind;
    int16_t code;
};

enum GBBindingCaptureDevice : uint32_t {
    kCaptureNone,
    kCaptureKeyboard,
    kCaptureController,
};

constexpr int kControllerAxes = 6;
constexpr int16_t kAxisThreshold = 16000;

extern const char* const g_input_action_names[kInputActionCount];  // display names
extern GBInputBinding g_keyboard_bindings[kInputActionCount][kBindingSlots];
extern GBInputBinding g_controller_bindings[kInputActionCount][kBindingSlots];
extern bool g_keyboard_binding_pressed[kInputActionCount][kBindingSlots];
extern bool g_controller_button_binding_pressed[kInputActionCount][kBindingSlots];
extern bool g_controller_axis_binding_pressed[kInputActionCount][kBindingSlots];
extern int16_t g_controller_axis_values[kControllerAxes];
extern bool g_runtime_action_pressed[kInputActionCount];
extern uint8_t g_manual_joypad_dpad;
extern uint8_t g_manual_joypad_buttons;
extern uint8_t g_script_joypad_dpad;
extern uint8_t g_script_joypad_buttons;
extern SDL_GameController* g_controller;
extern SDL_GameControllerType g_controller_type;
extern int g_controller_label_profile;  // 0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo
extern std::string g_controller_name;
extern bool g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern GBInputAction g_binding_capture_action;
extern int g_binding_capture_slot;

const char* input_action_config_name(uint32_t action);
bool parse_input_action_name(const char* text, GBInputAction* action);

void set_default_input_bindings();
void update_effective_joypad_state();
void update_controller_axis_binding_state();
void update_runtime_action_state(GBContext* ctx);
bool dispatch_captured_port_input(GBContext* ctx, uint8_t dpad_before, uint8_t buttons_before);
// What start-up resets of the input state: the manual and script bytes and the capture.
void reset_input_state();

// The joypad interrupt for live input: a new press (set before, clear now) in a group that P1
// selects sets IF bit 4 and ends a HALT.
void raise_joypad_interrupt_on_press(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before);

// Event paths of the event handler (after its fixed keys); p1 is FF00 as it stood on entry.
void handle_key_binding_event(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t p1);
void handle_controller_button_event(const SDL_ControllerButtonEvent& button, bool down, GBContext* ctx, uint8_t p1);
void handle_controller_axis_event(const SDL_ControllerAxisEvent& axis, GBContext* ctx, uint8_t p1);
// Events while a binding capture is active: the capture device's first key, button or axis past
// the threshold completes it (Escape, AC Back or Guide cancel); releases of either device still
// apply, so nothing stays held for the game; everything else is ignored.
void handle_capture_event(const SDL_Event& event);

// Controllers.
void open_first_available_controller();
bool open_controller_index(int device_index);
void clear_controller_state();
void refresh_controller_profile();
int active_controller_instance_id();
const char* controller_type_name(SDL_GameControllerType type);
bool string_contains_case_insensitive(const char* text, const char* word);
int controller_label_profile_for(SDL_GameControllerType type, const char* name);

// Binding capture.
void start_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot);
void cancel_binding_capture();  // capture off, device none, slot 0; no binding changes
void commit_binding_capture(const GBInputBinding& binding);
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot, const GBInputBinding& binding);
