// The texts that stand for bindings on the binding editor's buttons: SDL's key names, and
// controller buttons named after the open controller's label profile.
#include <SDL.h>

#include <string>

#include "platform/input.h"
#include "platform/menu.h"

namespace {

// Chooses a text by the binding's kind: a key takes SDL's own name, a button is looked up by code
// and profile, and an axis uses one of two lists according to its direction. Codes outside the
// tables get a generic text, so a binding with an odd code can still be shown. The button path
// reads g_controller_label_profile, so one binding can change its text when another controller is
// opened.
constexpr int kLabelledButtons = 15;
constexpr int kProfiles = 4;

// By SDL button code, then profile: generic, Xbox, PlayStation, Nintendo.
const char* const kButtonLabels[kLabelledButtons][kProfiles] = {
    {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
    {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
    {"West Face", "West Face", "West Face", "West Face"},
    {"North Face", "North Face", "North Face", "North Face"},
    {"Back / Select", "View / Back", "Create / Share", "-"},
    {"Guide / Home", "Xbox / Guide", "PS", "Home"},
    {"Start", "Menu / Start", "Options", "+"},
    {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
    {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
    {"Left Shoulder", "LB", "L1", "L"},
    {"Right Shoulder", "RB", "R1", "R"},
    {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"},
    {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"},
    {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"},
    {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"},
};

// Indexed by SDL axis code. SDL's triggers move only from 0 upwards, so they have no direction to
// name and read the same in both lists.
const char* const kAxisPlusLabels[kControllerAxes] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                                                      "Right Stick Down", "Left Trigger",    "Right Trigger"};
const char* const kAxisMinusLabels[kControllerAxes] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                                       "Right Stick Up",  "Left Trigger",  "Right Trigger"};

std::string key_label(int16_t code) {
    // The range is checked before the cast to SDL_Scancode. SDL gives an empty name for keys it
    // cannot name, and those also end as a number, such as "Scancode -1" for code -1.
    const char* name = code >= 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
    if (name && *name) return name;
    return "Scancode " + std::to_string(code);
}

}  // namespace

const char* controller_button_label(int16_t code, int profile) {
    const uint16_t index = static_cast<uint16_t>(code);
    if (index >= kLabelledButtons) return "Controller Button";
    // Profiles outside 1 to 3 use the generic column: code 0 gives "Cross (Bottom)" for profile 2
    // but "South / Bottom" for profile 7.
    return kButtonLabels[index][profile >= 1 && profile < kProfiles ? profile : 0];
}

std::string binding_display_label(const GBInputBinding& binding) {
    const bool known_axis = binding.code >= 0 && binding.code < kControllerAxes;
    switch (binding.kind) {
        case kBindingKey:
            return key_label(binding.code);
        case kBindingButton:
            return controller_button_label(binding.code, g_controller_label_profile);
        case kBindingAxisPositive:
            return known_axis ? kAxisPlusLabels[binding.code] : "Axis +";
        case kBindingAxisNegative:
            return known_axis ? kAxisMinusLabels[binding.code] : "Axis -";
        default:
            return "Unbound";
    }
}
