// Input actions and bindings: live keys, buttons and axes set the bindings' pressed flags, which
// make the joypad bytes (ANDed with the input script's) and drive the shortcut actions on their
// press edges; the joypad interrupt for new presses; the binding capture of the menu's editor.
#include "platform/input.h"

#include <cstring>

#include "core/context.h"
#include "core/port.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/joypad.h"
#include "platform/persistence.h"
#include "platform/prefs.h"

// Turns keyboard and controller events into joypad bytes, shortcuts, port actions and joypad
// interrupts. A live event first sets pressed flags held beside the bindings, one per action and
// slot; the joypad bytes are then rebuilt from the flags, and the handlers compare them with the
// bytes from before the event to find new presses. While a binding is being captured, events go to
// the capture handler instead, which lets releases through but starts no action. Tables here are
// indexed by action number, so their order must match the action enum, gameplay actions first.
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
// The shortcut state after the last update. A shortcut fires when its action is pressed now but
// was not pressed here.
bool g_runtime_action_pressed[kInputActionCount];
// Joypad bytes are active low: a clear bit means pressed and 0xFF means nothing is pressed.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;
bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = kCaptureNone;
GBInputAction g_binding_capture_action = kActionRight;
int g_binding_capture_slot = 0;

namespace {

// Names for stored settings, kept apart from the display names above. Changing one means that text
// saved with the old name no longer parses.
const char* const kConfigNames[kInputActionCount] = {
    "right", "left", "up", "down", "a", "b", "select", "start", "fast_forward", "toggle_max_speed", "save_state",
    "load_state", "previous_state_slot", "next_state_slot", "toggle_overlay", "toggle_mute", "toggle_menu",
    "toggle_port_ui"};

constexpr uint8_t kDirectionGroupSelect = 0x10;  // P1 bit 4 clear selects the directions
constexpr uint8_t kButtonGroupSelect = 0x20;     // P1 bit 5 clear selects the buttons
constexpr uint8_t kJoypadInterrupt = 0x10;       // IF bit 4
constexpr uint8_t kPortActionToggleUi = 0;
constexpr uint8_t kPortCaptureOn = 1;
// Port actions for newly pressed directions (right, left, up, down) and for A and B.
constexpr uint32_t kDpadPortActions[4] = {5, 4, 2, 3};
// Indexed by bit like the directions, but just for bits 0 and 1; Select and Start have no port
// action.
constexpr uint32_t kButtonPortActions[2] = {6, 7};

constexpr GBInputBinding key(SDL_Scancode code) { return {kBindingKey, static_cast<int16_t>(code)}; }
constexpr GBInputBinding button(SDL_GameControllerButton code) { return {kBindingButton, static_cast<int16_t>(code)}; }
constexpr GBInputBinding axis_plus(SDL_GameControllerAxis code) {
    return {kBindingAxisPositive, static_cast<int16_t>(code)};
}
constexpr GBInputBinding axis_minus(SDL_GameControllerAxis code) {
    return {kBindingAxisNegative, static_cast<int16_t>(code)};
}
constexpr GBInputBinding kUnbound = {kBindingNone, 0};

struct DefaultBindings {
    GBInputBinding keyboard[kBindingSlots];
    GBInputBinding controller[kBindingSlots];
};

// One row per action, in enum order. Face buttons are bound by position: Game Boy A sits on SDL's
// B, the right-hand button, and Game Boy B on SDL's A, the bottom one.
const DefaultBindings kDefaultBindings[kInputActionCount] = {
    {{key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_D)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), axis_plus(SDL_CONTROLLER_AXIS_LEFTX)}},
    {{key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_A)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), axis_minus(SDL_CONTROLLER_AXIS_LEFTX)}},
    {{key(SDL_SCANCODE_UP), key(SDL_SCANCODE_W)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_UP), axis_minus(SDL_CONTROLLER_AXIS_LEFTY)}},
    {{key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_S)},
     {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), axis_plus(SDL_CONTROLLER_AXIS_LEFTY)}},
    {{key(SDL_SCANCODE_Z), key(SDL_SCANCODE_J)},
     {button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)}},
    {{key(SDL_SCANCODE_X), key(SDL_SCANCODE_K)},
     {button(SDL_CONTROLLER_BUTTON_A), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)}},
    {{key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_RSHIFT)}, {button(SDL_CONTROLLER_BUTTON_BACK), kUnbound}},
    {{key(SDL_SCANCODE_RETURN), kUnbound}, {button(SDL_CONTROLLER_BUTTON_START), kUnbound}},
    {{key(SDL_SCANCODE_TAB), kUnbound}, {axis_plus(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), kUnbound}},
    {{key(SDL_SCANCODE_GRAVE), kUnbound}, {axis_plus(SDL_CONTROLLER_AXIS_TRIGGERLEFT), kUnbound}},
    {{key(SDL_SCANCODE_F5), kUnbound}, {button(SDL_CONTROLLER_BUTTON_X), kUnbound}},
    {{key(SDL_SCANCODE_F8), kUnbound}, {button(SDL_CONTROLLER_BUTTON_Y), kUnbound}},
    {{key(SDL_SCANCODE_F6), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F7), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F1), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_M), kUnbound}, {kUnbound, kUnbound}},
    {{key(SDL_SCANCODE_F10), kUnbound}, {button(SDL_CONTROLLER_BUTTON_LEFTSTICK), kUnbound}},
    {{key(SDL_SCANCODE_F2), kUnbound}, {button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), kUnbound}},
};

// An action is pressed while at least one of its slots is, from any source. With Z and J both held
// for Game Boy A, letting go of Z keeps it pressed.
bool action_pressed(int action) {
    for (int slot = 0; slot < kBindingSlots; ++slot) {
        if (g_keyboard_binding_pressed[action][slot] || g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot])
            return true;
    }
    return false;
}

// Judges the last stored axis value, not an event, so it can be asked at any time. Bindings that
// are not axes give false, and an axis code out of range reads as a centred 0.
bool axis_binding_pressed(const GBInputBinding& binding) {
    if (binding.kind != kBindingAxisPositive && binding.kind != kBindingAxisNegative) return false;
    const int16_t value =
        binding.code >= 0 && binding.code < kControllerAxes ? g_controller_axis_values[binding.code] : 0;
    return binding.kind == kBindingAxisPositive ? value >= kAxisThreshold : value <= -kAxisThreshold;
}

void send_port_action(GBContext* ctx, uint32_t action) {
    GBPortInputEvent event{};
    event.action = action;
    event.value = 1;
    quon_port_input(ctx, &event);
}

// Slots count from 0 inside and from 1 in the message: slot 0 is shown as "Selected slot 1". The
// choice is saved at once.
void select_state_slot(int32_t slot) {
    g_savestate_slot = slot;
    g_savestate_status = "Selected slot " + std::to_string(slot + 1);
    save_runtime_preferences();
}

// Runs once per press, on the edge found by update_runtime_action_state. Changes of speed need no
// audio work here, since that caller compares the speed before and after.
void perform_shortcut(int action, GBContext* ctx) {
    switch (action) {
        case kActionToggleMaxSpeed:
            g_max_speed_mode = !g_max_speed_mode;
            break;
        case kActionSaveState:
            save_savestate_slot(ctx, g_savestate_slot);
            break;
        case kActionLoadState:
            load_savestate_slot(ctx, g_savestate_slot);
            break;
        case kActionPreviousStateSlot:
            // The slot count is added before the remainder because in C++ (0 - 1) % n is -1, not n
            // - 1. From slot 0 this reaches the last slot.
            select_state_slot((g_savestate_slot + kSavestateSlots - 1) % kSavestateSlots);
            break;
        case kActionNextStateSlot:
            select_state_slot((g_savestate_slot + 1) % kSavestateSlots);
            break;
        case kActionToggleOverlay:
            g_show_overlay = !g_show_overlay;
            break;
        case kActionToggleMute:
            g_audio_muted.store(!g_audio_muted.load());
            save_runtime_preferences();
            break;
        case kActionToggleMenu:
            g_show_menu = !g_show_menu;
            break;
        case kActionTogglePortUi:
            if (ctx) send_port_action(ctx, kPortActionToggleUi);
            break;
        default:  // fast forward works while held
            break;
    }
}

// The last three steps of every live input event: joypad bytes, shortcuts, port capture, and
// the joypad interrupt when the event may press something new.
void finish_live_event(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before, bool may_interrupt) {
    // Comes first because the capture dispatch and the interrupt test both compare the rebuilt
    // global bytes with the values from before the event.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    // A captured press belongs to the port, so it must not raise an interrupt in the game as well.
    const bool captured = dispatch_captured_port_input(ctx, dpad_before, buttons_before);
    if (may_interrupt && ctx && !captured) raise_joypad_interrupt_on_press(ctx, p1, dpad_before, buttons_before);
}

void set_button_flags(int16_t code, bool down) {
    for (int action = 0; action < kInputActionCount; ++action) {
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& binding = g_controller_bindings[action][slot];
            // The kind is compared as well as the code, because buttons and axes share the same
            // small numbers: button 0 and axis 0 are different inputs. The loop goes on after a
            // match, as one button may serve several actions.
            if (binding.kind == kBindingButton && binding.code == code)
                g_controller_button_binding_pressed[action][slot] = down;
        }
    }
}

void set_key_flags(int16_t code, bool down) {
    for (int action = 0; action < kInputActionCount; ++action) {
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            const GBInputBinding& binding = g_keyboard_bindings[action][slot];
            if (binding.kind == kBindingKey && binding.code == code) g_keyboard_binding_pressed[action][slot] = down;
        }
    }
}

void store_axis_value(uint8_t axis, int16_t value) {
    if (axis < kControllerAxes) g_controller_axis_values[axis] = value;
}

// The action keeps its last value, which has no effect while the active flag is false.
void end_capture() {
    g_binding_capture_active = false;
    g_binding_capture_device = kCaptureNone;
    g_binding_capture_slot = 0;
}

// During a capture nothing new is pressed, but releases still count: a key or button that was
// down when the capture began must not stay pressed for the game, nor fast forward stay on.
void apply_capture_release(const SDL_Event& event) {
    // Taken before any flag changes, so that letting go of fast forward shows up as a change of
    // speed below.
    const int speed_before = effective_speed_percent();
    switch (event.type) {
        case SDL_KEYUP:
            set_key_flags(static_cast<int16_t>(event.key.keysym.scancode), false);
            break;
        case SDL_CONTROLLERBUTTONUP:
            set_button_flags(event.cbutton.button, false);
            break;
        case SDL_CONTROLLERAXISMOTION:
            store_axis_value(event.caxis.axis, event.caxis.value);
            // Flags are cleared but not set here, so a stick pushed during a capture does not
            // press anything through this path.
            for (int action = 0; action < kInputActionCount; ++action)
                for (int slot = 0; slot < kBindingSlots; ++slot)
                    if (!axis_binding_pressed(g_controller_bindings[action][slot]))
                        g_controller_axis_binding_pressed[action][slot] = false;
            break;
        default:
            // Key and button presses end here without touching a flag, which keeps them from the
            // game and the shortcuts.
            return;
    }
    update_effective_joypad_state();
    // Follows releases without calling perform_shortcut. Had the old state been left true, the
    // next press of that shortcut would not count as an edge.
    for (int action = kGameplayActionCount; action < kInputActionCount; ++action)
        if (!action_pressed(action)) g_runtime_action_pressed[action] = false;
    g_fast_forward_active = g_runtime_action_pressed[kActionFastForward];
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

}  // namespace

const char* input_action_config_name(uint32_t action) {
    return action < kInputActionCount ? kConfigNames[action] : "unknown";
}

// The match is exact and case-sensitive. A null action pointer just asks whether the name exists,
// and on failure the target is not written.
bool parse_input_action_name(const char* text, GBInputAction* action) {
    if (!text) return false;
    for (int i = 0; i < kInputActionCount; ++i) {
        if (std::strcmp(text, kConfigNames[i]) == 0) {
            if (action) *action = static_cast<GBInputAction>(i);
            return true;
        }
    }
    return false;
}

void set_default_input_bindings() {
    for (int action = 0; action < kInputActionCount; ++action) {
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            g_keyboard_bindings[action][slot] = kDefaultBindings[action].keyboard[slot];
            g_controller_bindings[action][slot] = kDefaultBindings[action].controller[slot];
        }
    }
    // Pressed flags belong to a slot's binding, so they are dropped with the old bindings; the
    // release of an old key might match no slot any more and leave its flag set.
    std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    std::memset(g_runtime_action_pressed, 0, sizeof(g_runtime_action_pressed));
    g_fast_forward_active = false;
}

// Starts from nothing pressed and clears one bit for each pressed gameplay action. Left is action
// 1, so bit 1 goes and the directions become 0xFD; Start is action 7, and 7 & 3 = 3, so the
// buttons become 0xF7.
void update_effective_joypad_state() {
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (int action = 0; action < kGameplayActionCount; ++action) {
        if (!action_pressed(action)) continue;
        const uint8_t bit = static_cast<uint8_t>(1u << (action & 3));
        if (action < 4) {
            dpad = static_cast<uint8_t>(dpad & ~bit);
        } else {
            buttons = static_cast<uint8_t>(buttons & ~bit);
        }
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // With active-low bits, AND means that a press by the player or by the script counts: 0xFE &
    // 0xFD = 0xFC has both Right and Left pressed.
    g_joypad_dpad = static_cast<uint8_t>(g_manual_joypad_dpad & g_script_joypad_dpad);
    g_joypad_buttons = static_cast<uint8_t>(g_manual_joypad_buttons & g_script_joypad_buttons);
}

// Resets the script's bytes before the rebuild so that they no longer count. The bindings' pressed
// flags are not cleared, so a key still held appears again in the rebuilt bytes.
void reset_input_state() {
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    end_capture();
    update_effective_joypad_state();
}

// Judges the axis bindings afresh from the stored values. One motion can thus release one
// direction and press the opposite one.
void update_controller_axis_binding_state() {
    for (int action = 0; action < kInputActionCount; ++action)
        for (int slot = 0; slot < kBindingSlots; ++slot)
            g_controller_axis_binding_pressed[action][slot] = axis_binding_pressed(g_controller_bindings[action][slot]);
}

void update_runtime_action_state(GBContext* ctx) {
    const int speed_before = effective_speed_percent();
    for (int action = kGameplayActionCount; action < kInputActionCount; ++action) {
        const bool pressed = action_pressed(action);
        // The comparison needs the old state, so that is overwritten only on the next line.
        // Holding a key, with its repeats, therefore fires a shortcut once.
        if (pressed && !g_runtime_action_pressed[action]) perform_shortcut(action, ctx);
        g_runtime_action_pressed[action] = pressed;
    }
    g_fast_forward_active = g_runtime_action_pressed[kActionFastForward];
    // Resets the buffer only when the effective speed really changed: fast forward from 100 gives
    // 250 and resets, but in maximum-speed mode it stays at 500 and does not.
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// Returns true when the port has taken the input, even if this event sent no action. The caller
// must already have rebuilt the joypad bytes.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t dpad_before, uint8_t buttons_before) {
    if (!ctx) return false;
    // Only the low byte of the capture field counts, and it must be exactly 1.
    if ((quon_port_snapshot(ctx).capture & 0xFF) != kPortCaptureOn) return false;
    for (int bit = 0; bit < 4; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        if ((dpad_before & mask) && !(g_joypad_dpad & mask)) send_port_action(ctx, kDpadPortActions[bit]);
    }
    for (int bit = 0; bit < 2; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        if ((buttons_before & mask) && !(g_joypad_buttons & mask)) send_port_action(ctx, kButtonPortActions[bit]);
    }
    // Hides the input from the game, Select and Start included. As the next event then starts from
    // 0xFF, a direction still held looks newly pressed, so a key's repeat events send its action
    // again.
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

// A press counts only if the game has selected its group in P1. With P1 at 0x20 the directions are
// selected; bytes going from 0xFF to 0xFE give 0xFF & ~0xFE & 0x0F = 1, so the interrupt is
// requested. Releases set bits and give 0.
void raise_joypad_interrupt_on_press(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before) {
    if (!ctx) return;
    const bool direction_press = !(p1 & kDirectionGroupSelect) && (dpad_before & ~g_joypad_dpad & 0x0F);
    const bool button_press = !(p1 & kButtonGroupSelect) && (buttons_before & ~g_joypad_buttons & 0x0F);
    if (!direction_press && !button_press) return;
    ctx->io[kIoIndexIF] |= kJoypadInterrupt;
    // Wakes the CPU without looking at which interrupts are enabled.
    if (ctx->halted) ctx->halted = 0;
}

void handle_key_binding_event(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t p1) {
    // Copied before the flags change, since the update overwrites the globals that the later
    // comparison needs.
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    const bool down = key.type == SDL_KEYDOWN;
    set_key_flags(static_cast<int16_t>(key.keysym.scancode), down);
    // Repeat events still refresh the flags and bytes, but cannot raise the interrupt.
    finish_live_event(ctx, p1, dpad_before, buttons_before, down && key.repeat == 0);
}

void handle_controller_button_event(const SDL_ControllerButtonEvent& event, bool down, GBContext* ctx, uint8_t p1) {
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    set_button_flags(event.button, down);
    finish_live_event(ctx, p1, dpad_before, buttons_before, down);
}

void handle_controller_axis_event(const SDL_ControllerAxisEvent& event, GBContext* ctx, uint8_t p1) {
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    store_axis_value(event.axis, event.value);
    update_controller_axis_binding_state();
    // A motion may be a press or a release, so the interrupt test is always allowed and relies on
    // the comparison of the bytes to find a press.
    finish_live_event(ctx, p1, dpad_before, buttons_before, true);
}

void handle_capture_event(const SDL_Event& event) {
    const bool keyboard = g_binding_capture_device == kCaptureKeyboard;
    const bool controller = g_binding_capture_device == kCaptureController;
    switch (event.type) {
        case SDL_KEYDOWN:
            // Ignoring repeats keeps a key that was already held when the capture began from being
            // bound by accident.
            if (!keyboard || event.key.repeat != 0) return;
            // These keys cancel the capture, so they cannot be bound through it; the Guide button
            // plays the same part for controllers.
            if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE || event.key.keysym.scancode == SDL_SCANCODE_AC_BACK) {
                end_capture();
            } else {
                commit_binding_capture(key(event.key.keysym.scancode));
            }
            return;
        case SDL_CONTROLLERBUTTONDOWN:
            if (!controller) return;
            if (event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                end_capture();
            } else {
                commit_binding_capture({kBindingButton, static_cast<int16_t>(event.cbutton.button)});
            }
            return;
        case SDL_CONTROLLERAXISMOTION:
            // Runs for a keyboard capture too, so the stored axis value stays current and a stick
            // returning to the centre still counts as a release.
            apply_capture_release(event);
            if (!controller) return;
            // Smaller movements leave the capture waiting, so stick drift is not taken for a
            // choice.
            if (event.caxis.value >= kAxisThreshold) {
                commit_binding_capture({kBindingAxisPositive, static_cast<int16_t>(event.caxis.axis)});
            } else if (event.caxis.value <= -kAxisThreshold) {
                commit_binding_capture({kBindingAxisNegative, static_cast<int16_t>(event.caxis.axis)});
            }
            return;
        default:
            apply_capture_release(event);
            return;
    }
}

// Safe to reach without a capture in progress: the binding is then dropped, and the capture state
// is reset either way.
void commit_binding_capture(const GBInputBinding& binding) {
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    end_capture();
}

void cancel_binding_capture() { end_capture(); }

// Replaces a capture already in progress. Action and slot are not checked until
// assign_binding_slot stores the result.
void start_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot) {
    g_binding_capture_active = true;
    g_binding_capture_device = device;
    g_binding_capture_action = action;
    g_binding_capture_slot = slot;
}

void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot, const GBInputBinding& binding) {
    if (action >= kInputActionCount || slot < 0 || slot >= kBindingSlots) return;
    if (device == kCaptureController) {
        g_controller_bindings[action][slot] = binding;
        // The release of the old button would no longer match this slot, so a flag left set here
        // would keep the action pressed.
        g_controller_button_binding_pressed[action][slot] = false;
        g_controller_axis_binding_pressed[action][slot] = false;
        // Recomputed from the stored values, so a stick already past the threshold counts for its
        // new binding without another motion event.
        update_controller_axis_binding_state();
    } else if (device == kCaptureKeyboard) {
        g_keyboard_bindings[action][slot] = binding;
        g_keyboard_binding_pressed[action][slot] = false;
    }
    // The cleared or recomputed flags may change what the game sees, so the bytes are rebuilt
    // before the bindings are saved.
    update_effective_joypad_state();
    save_runtime_preferences();
}
