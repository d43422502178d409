// Game controllers: at most one open at a time, keyboard-like devices refused, and a label
// profile chosen from the controller's SDL type or, failing that, its name.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/input.h"

// Keeps one open controller together with its type, name and label profile, which are set and
// cleared as a group. Opening checks the device and its name first, then clears the old
// controller's state, stores the new handle and refreshes the profile from it. Clearing also drops
// the controller's pressed flags and recomputes the joypad bytes, so nothing held on a controller
// that goes away stays pressed for the game. The profile becomes the column that the binding
// labels use.
SDL_GameController* g_controller = nullptr;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
int g_controller_label_profile = 0;
std::string g_controller_name;

namespace {

constexpr int kProfileGeneric = 0;
constexpr int kProfileXbox = 1;
constexpr int kProfilePlayStation = 2;
constexpr int kProfileNintendo = 3;

struct NamedProfile {
    const char* word;
    int profile;
};

// Tested in this order; the first word found wins.
const NamedProfile kProfileWords[] = {
    {"xbox", kProfileXbox},
    {"xinput", kProfileXbox},
    {"stadia", kProfileXbox},
    {"luna", kProfileXbox},
    {"shield", kProfileXbox},
    {"kishi", kProfileXbox},
    {"odin", kProfileXbox},
    {"retroid", kProfileXbox},
    {"playstation", kProfilePlayStation},
    {"dualshock", kProfilePlayStation},
    {"dualsense", kProfilePlayStation},
    {"ps3", kProfilePlayStation},
    {"ps4", kProfilePlayStation},
    {"ps5", kProfilePlayStation},
    {"switch", kProfileNintendo},
    {"joy-con", kProfileNintendo},
    {"joycon", kProfileNintendo},
    {"nintendo", kProfileNintendo},
};

// Devices whose names say they are keyboards are never used as controllers.
const char* const kKeyboardWords[] = {"qwerty", "keyboard", "keypad"};

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 names stay intact. The text must not be null; the caller below checks that.
std::string lower_ascii(const char* text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A null name matches no word, so a controller without a name is accepted.
bool keyboard_like(const char* name) {
    for (const char* word : kKeyboardWords)
        if (string_contains_case_insensitive(name, word)) return true;
    return false;
}

}  // namespace

// Null or empty arguments give false, although an empty word would otherwise be found in any text.
bool string_contains_case_insensitive(const char* text, const char* word) {
    if (!text || !word || !*text || !*word) return false;
    return lower_ascii(text).find(lower_ascii(word)) != std::string::npos;
}

// A type listed here decides at once, whatever the name says. For other types the name is
// searched: "Wireless DualSense" gives PlayStation, while a name with both "xbox" and "ps4" gives
// Xbox because that word is tested earlier. No match, or a null name, gives the generic profile.
int controller_label_profile_for(SDL_GameControllerType type, const char* name) {
    switch (static_cast<int>(type)) {
        case SDL_CONTROLLER_TYPE_XBOX360:
        case SDL_CONTROLLER_TYPE_XBOXONE:
        case SDL_CONTROLLER_TYPE_AMAZON_LUNA:
        case SDL_CONTROLLER_TYPE_GOOGLE_STADIA:
        case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD:
            return kProfileXbox;
        case SDL_CONTROLLER_TYPE_PS3:
        case SDL_CONTROLLER_TYPE_PS4:
        case SDL_CONTROLLER_TYPE_PS5:
            return kProfilePlayStation;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
            return kProfileNintendo;
        default:
            break;
    }
    for (const NamedProfile& entry : kProfileWords)
        if (string_contains_case_insensitive(name, entry.word)) return entry.profile;
    return kProfileGeneric;
}

const char* controller_type_name(SDL_GameControllerType type) {
    switch (static_cast<int>(type)) {
        case SDL_CONTROLLER_TYPE_XBOX360: return "Xbox 360";
        case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox One";
        case SDL_CONTROLLER_TYPE_PS3: return "PlayStation 3";
        case SDL_CONTROLLER_TYPE_PS4: return "PlayStation 4";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "Nintendo Switch Pro";
        case SDL_CONTROLLER_TYPE_VIRTUAL: return "Virtual";
        case SDL_CONTROLLER_TYPE_PS5: return "PlayStation 5";
        case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "Luna";
        case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "Stadia";
        case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return "NVIDIA Shield";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "Joy-Con Left";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "Joy-Con Right";
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "Joy-Con Pair";
        default: return "Unknown";
    }
}

// Tries the devices in SDL's order and stops at the first that opens, so a refused keyboard-like
// device does not block a real controller behind it.
void open_first_available_controller() {
    if (g_controller) return;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index)
        if (open_controller_index(index)) return;
}

// Replaces the current controller only after the new one has passed the checks. On false the old
// controller and its state are unchanged.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks() || !SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    if (keyboard_like(SDL_GameControllerName(controller))) {
        // The handle was opened only to read its name, so it must be closed again before it is
        // refused.
        SDL_GameControllerClose(controller);
        return false;
    }
    // Must run before g_controller is assigned: it closes whatever handle g_controller holds,
    // which would otherwise be the new one.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Works with no controller open too; then it just resets the state.
void clear_controller_state() {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = kProfileGeneric;
    g_controller_name.clear();
    // The joypad bytes are built from the flags cleared above, so they are recomputed last.
    update_effective_joypad_state();
}

void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
        g_controller_label_profile = kProfileGeneric;
        g_controller_name.clear();
        return;
    }
    const char* name = SDL_GameControllerName(g_controller);
    // The stored name is never empty while a controller is open. The substitute "Controller"
    // contains none of the profile words, so it leads to the generic profile unless the type
    // decides.
    g_controller_name = name && *name ? name : "Controller";
    g_controller_type = SDL_GameControllerGetType(g_controller);
    g_controller_label_profile = controller_label_profile_for(g_controller_type, g_controller_name.c_str());
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(),
                 controller_type_name(g_controller_type));
}

// SDL's device events for removal carry this instance id, not the device index used for opening.
// Without a controller the result is -1, which is no valid id.
int active_controller_instance_id() {
    if (!g_controller) return -1;
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_controller));
}
