// The preferences file: key=value lines for the audio settings, the selected save-state slot and
// every binding. Read once at start-up; rewritten whole, through a staged write, on each change.
#include "platform/prefs.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/input_file.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "state/staged_write.h"

namespace fs = std::filesystem;

namespace {

// Turns key=value text into the global settings and binding tables, and back. A load first sets
// the defaults, then lets apply_line overwrite what the file names, so a missing or refused line
// leaves the default. Binding lines go on to apply_binding_line for action and slot, and to
// parse_binding_value for the value. runtime_preferences_text and binding_to_config_value write
// the same keys and forms, so reader and writer must change together.
constexpr const char* kPrefsFileName = "runtime_prefs.ini";
constexpr size_t kLineBufferSize = 256;  // a longer line arrives, and is read, in pieces
constexpr int kDefaultLatencyMs = 80;
constexpr int kMaxLatencyMs = 250;  // the menu's largest; more would not raise the start threshold
constexpr int kDefaultVolumePercent = 100;
constexpr int kMaxVolumePercent = 200;
constexpr long kMaxKeyCode = 511;
// A count, so 20 is the highest button accepted, whereas kMaxKeyCode is itself accepted.
constexpr long kControllerButtons = 21;

// Unlike std::isspace, this ignores the locale and can take a negative char, as bytes of UTF-8
// text may be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A decimal number with optional leading space and sign, read up to its first non-digit; no
// digits read as 0, and a number past the range of a long is clamped to it.
long read_number(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end == text ? 0 : value;
}

// Compares while the value is still a long, so the cast cannot lose bits.
int clamp_to_int(long value, int low, int high) {
    if (value < low) return low;
    if (value > high) return high;
    return static_cast<int>(value);
}

// Applies a binding value to one slot; false when the value is not a form this device takes.
bool parse_binding_value(const char* value, bool keyboard, GBInputBinding* out) {
    // Accepted for both devices, and stored as a real value so that it can clear a default
    // binding.
    if (std::strcmp(value, "none") == 0) {
        *out = {kBindingNone, 0};
        return true;
    }
    if (keyboard) {
        if (!starts_with(value, "key:")) return false;
        const long code = read_number(value + 4);
        // The lower bound also refuses "key:" without digits, which reads as 0.
        if (code < 1 || code > kMaxKeyCode) return false;
        *out = {kBindingKey, static_cast<int16_t>(code)};
        return true;
    }
    if (starts_with(value, "button:")) {
        const long code = read_number(value + 7);
        if (code < 0 || code >= kControllerButtons) return false;
        *out = {kBindingButton, static_cast<int16_t>(code)};
        return true;
    }
    if (starts_with(value, "axis:")) {
        // The rest in pieces at ':' with empty pieces dropped: axis number, then the direction.
        std::string pieces[2];
        int count = 0;
        // "axis:2:-" gives the pieces "2" and "-". "axis::2:-" gives the same, since the empty
        // piece is dropped, and anything after the second piece is ignored.
        for (const char* p = value + 5; *p && count < 2;) {
            const char* colon = std::strchr(p, ':');
            const size_t length = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
            if (length > 0) pieces[count++] = std::string(p, length);
            if (!colon) break;
            p = colon + 1;
        }
        // An incomplete axis value unbinds the slot and succeeds, while an axis number out of
        // range returns false and leaves the slot as it was.
        if (count < 2) {
            *out = {kBindingNone, 0};
            return true;
        }
        // Only an exact "+" selects the positive direction; any other second piece means negative.
        const long axis = read_number(pieces[0].c_str());
        if (axis < 0 || axis >= kControllerAxes) return false;
        *out = {pieces[1] == "+" ? kBindingAxisPositive : kBindingAxisNegative, static_cast<int16_t>(axis)};
        return true;
    }
    return false;
}

// A "keyboard.<action>.<slot>" or "controller.<action>.<slot>" line; true when it set a slot.
bool apply_binding_line(const char* rest, bool keyboard, const char* value, bool* port_ui_line) {
    // Splits at the last dot, so "x.y.1" is action "x.y" in slot 1.
    const char* dot = std::strrchr(rest, '.');
    if (!dot) return false;
    const long slot = read_number(dot + 1);
    if (slot < 0 || slot >= kBindingSlots) return false;
    const std::string name(rest, static_cast<size_t>(dot - rest));
    GBInputAction action;
    if (!parse_input_action_name(name.c_str(), &action)) return false;
    // Parsed into a local, so the table is touched only after slot, action and value have all
    // passed.
    GBInputBinding binding;
    if (!parse_binding_value(value, keyboard, &binding)) return false;
    (keyboard ? g_keyboard_bindings : g_controller_bindings)[action][slot] = binding;
    // Tells load_runtime_preferences_from that the file already knows this action. Keyboard lines
    // and refused lines do not count.
    if (!keyboard && action == kActionTogglePortUi) *port_ui_line = true;
    return true;
}

// Cuts the line up in place: key and value point into the caller's buffer, so a value has to be
// copied to outlive it.
void apply_line(char* line, bool* port_ui_line) {
    char* text = trim_ascii(line);
    if (!*text || *text == '#') return;
    // The first '=' divides the line, so " a = b=c " gives key "a" and value "b=c".
    char* equals = std::strchr(text, '=');
    if (!equals) return;
    *equals = '\0';
    const char* key = trim_ascii(text);
    const char* value = trim_ascii(equals + 1);
    if (!*key) return;

    if (std::strcmp(key, "audio.enabled") == 0) {
        // Anything but exactly "0" means on, even an empty value.
        g_audio_output_enabled = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        g_audio_muted.store(std::strcmp(value, "0") != 0);
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        const long latency = read_number(value);
        // 900 becomes 250, while zero, a negative number or text without digits keeps the current
        // value.
        if (latency > 0) g_audio_latency_ms = clamp_to_int(latency, 1, kMaxLatencyMs);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        const long volume = read_number(value);
        if (volume >= 0) g_audio_volume_percent.store(clamp_to_int(volume, 0, kMaxVolumePercent));
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        const long slot = read_number(value);
        // Out of range is ignored here, not clamped as latency and volume are.
        if (slot >= 0 && slot < kSavestateSlots) g_savestate_slot = static_cast<int32_t>(slot);
    } else if (starts_with(key, "keyboard.")) {
        // 9 and 11 are the lengths of "keyboard." and "controller.". The result is dropped because
        // a refused line just leaves its slot alone.
        apply_binding_line(key + 9, true, value, port_ui_line);
    } else if (starts_with(key, "controller.")) {
        apply_binding_line(key + 11, false, value, port_ui_line);
    }
}

void set_default_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_latency_ms = kDefaultLatencyMs;
    g_audio_volume_percent.store(kDefaultVolumePercent);
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    // Has no line in the file, so each load turns it off.
    g_max_speed_mode = false;
}

void append_binding_lines(std::string* out, const char* device, const GBInputBinding (*table)[kBindingSlots]) {
    char value[64];
    char line[160];
    for (int action = 0; action < kInputActionCount; ++action) {
        // Empty slots are written too, as "none"; if they were left out, the next load would bring
        // back the default binding the user had cleared.
        for (int slot = 0; slot < kBindingSlots; ++slot) {
            binding_to_config_value(table[action][slot], value);
            std::snprintf(line, sizeof(line), "%s.%s.%d=%s\n", device, input_action_config_name(action), slot, value);
            *out += line;
        }
    }
}

}  // namespace

// Shortens the text in place and returns a pointer into it, so the result must not be freed. For
// text that is all spaces, the start reaches the terminator and the result is empty.
char* trim_ascii(char* text) {
    while (is_space(*text)) ++text;
    char* end = text + std::strlen(text);
    while (end > text && is_space(end[-1])) --end;
    *end = '\0';
    return text;
}

// The array size in the parameter is not enforced by the language; the caller must supply 64
// bytes.
void binding_to_config_value(const GBInputBinding& binding, char buffer[64]) {
    switch (binding.kind) {
        case kBindingKey:
            std::snprintf(buffer, 64, "key:%d", binding.code);
            break;
        case kBindingButton:
            std::snprintf(buffer, 64, "button:%d", binding.code);
            break;
        case kBindingAxisPositive:
            std::snprintf(buffer, 64, "axis:%d:+", binding.code);
            break;
        case kBindingAxisNegative:
            std::snprintf(buffer, 64, "axis:%d:-", binding.code);
            break;
        // A kind without a text form is saved as "none" and so reads back as unbound.
        default:
            std::snprintf(buffer, 64, "none");
            break;
    }
}

std::string runtime_preferences_path() {
    // Stays a bare name, relative to the working directory, when SDL gives no folder.
    fs::path path = kPrefsFileName;
    if (char* folder = SDL_GetPrefPath("pellucid", "runtime")) {
        if (*folder) {
            path = fs::path(folder) / kPrefsFileName;
            std::error_code ignored;
            // A failure here is not reported; it shows up when the staged write cannot create its
            // file.
            fs::create_directories(path.parent_path(), ignored);
        }
        SDL_free(folder);
    }
    return path.lexically_normal().string();
}

std::string runtime_preferences_text() {
    std::string out;
    char line[320];
    std::snprintf(line, sizeof(line), "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0);
    out += line;
    std::snprintf(line, sizeof(line), "audio.muted=%d\n", g_audio_muted.load() ? 1 : 0);
    out += line;
    std::snprintf(line, sizeof(line), "audio.latency_ms=%u\n", static_cast<unsigned>(g_audio_latency_ms));
    out += line;
    std::snprintf(line, sizeof(line), "audio.volume_percent=%u\n", static_cast<unsigned>(g_audio_volume_percent.load()));
    out += line;
    // Joined as strings, so a long device name is not cut to the size of line.
    out += "audio.device_name=" + g_audio_target_device_name + "\n";
    std::snprintf(line, sizeof(line), "savestate.slot=%d\n", g_savestate_slot);
    out += line;
    append_binding_lines(&out, "keyboard", g_keyboard_bindings);
    append_binding_lines(&out, "controller", g_controller_bindings);
    return out;
}

void load_runtime_preferences_from(const std::string& path) {
    // Must come before any line is applied, since lines only overwrite.
    set_default_preferences();
    FILE* file = nullptr;
    // A missing or unreadable file quietly gives the defaults; something that is no file at all is named.
    if (!path.empty() && quon_open_input_file(path.c_str(), &file) == GBInputFile::kNotRegular) {
        std::fprintf(stderr, "[SDL] Ignoring runtime prefs %s: not a regular file\n", path.c_str());
    }
    if (file) {
        bool port_ui_line = false;
        char line[kLineBufferSize];
        while (std::fgets(line, sizeof(line), file)) apply_line(line, &port_ui_line);
        std::fclose(file);
        // Older files bound the right-stick click to the menu as well; it now opens the game panel.
        const GBInputBinding& menu = g_controller_bindings[kActionToggleMenu][1];
        // Files written by this code hold a controller line for every action, so a user who later
        // binds this click to the menu again keeps it.
        if (!port_ui_line && menu.kind == kBindingButton && menu.code == SDL_CONTROLLER_BUTTON_RIGHTSTICK)
            g_controller_bindings[kActionToggleMenu][1] = {kBindingNone, 0};
    }
    // Runs even when no file was read, because the defaults have replaced the bindings as well.
    update_effective_joypad_state();
}

bool save_runtime_preferences_to(const std::string& path) {
    // With no path there is nothing to write, and that counts as success.
    if (path.empty()) return true;
    // The whole text is built before the file is touched.
    const std::string text = runtime_preferences_text();
    if (gb_write_file_staged(path.c_str(), text.data(), text.size(), nullptr)) return true;
    std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
    return false;
}

void load_runtime_preferences() { load_runtime_preferences_from(runtime_preferences_path()); }

// The result is dropped; a failed save is only reported on stderr.
void save_runtime_preferences() { save_runtime_preferences_to(runtime_preferences_path()); }
