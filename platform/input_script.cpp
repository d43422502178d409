// Input scripts: entries that press joypad buttons over a span of frames or cycles (or
// periodically in cycles), evaluated at every event poll; and the recording of live input as
// cycle-anchored entries of the same grammar.
#include "platform/input_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/input.h"
#include "platform/present.h"

// Turns script text into entries of this table and, at each poll, ANDs the masks of the active
// entries into the active-low script joypad bytes, where 0xFF means nothing is held. Installing is
// all or nothing: tokens are parsed into a temporary list and reach the table only when every one
// is valid. Recording runs the other way and watches the manual joypad bytes, so scripted presses
// are not recorded. It keeps one open segment of unchanged input and writes it as an entry when
// the input changes or the file closes. Evaluation and recording both read the cycle counter of
// the context, so a recorded entry can be played back at the same cycles.
GBInputScriptEntry g_input_script[kInputScriptMaxEntries];
int g_script_count = 0;

namespace {

constexpr uint8_t kDirectionGroupSelect = 0x10;  // P1 bit 4 clear selects the directions
constexpr uint8_t kButtonGroupSelect = 0x20;     // P1 bit 5 clear selects the buttons
constexpr uint8_t kJoypadInterrupt = 0x10;
constexpr size_t kMaxButtonLetters = 15;

FILE* g_input_record_file = nullptr;
// The open segment: input that has stayed the same from the start cycle to the end cycle, the
// latest poll that saw it. It exists only in memory until flush_input_record_segment writes it.
bool g_input_record_has_segment = false;
uint64_t g_input_record_start_cycle = 0;
uint64_t g_input_record_end_cycle = 0;
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
// True once the current file holds an entry, so that the next one is preceded by a comma. It
// belongs to the file, not the segment, which is why clear_record_segment leaves it alone.
bool g_input_record_wrote_entry = false;
bool g_input_record_exit_handler_registered = false;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Text of nothing but blanks gives an empty string: first runs to the end and last stops there
// too.
std::string trimmed(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && is_space(text[first])) ++first;
    size_t last = text.size();
    while (last > first && is_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool parse_number(const std::string& text, uint64_t* out) { return parse_script_u64(trimmed(text).c_str(), out); }

// Clears the mask bit of each letter; false for any other character or a bad count of letters.
bool parse_buttons(const std::string& letters, uint8_t* dpad, uint8_t* buttons) {
    if (letters.empty() || letters.size() > kMaxButtonLetters) return false;
    *dpad = 0xFF;
    *buttons = 0xFF;
    // Letters may come in any order, and a repeated one changes nothing. Only capitals are
    // accepted. The masks may be half filled when this returns false, so a caller must then drop
    // them.
    for (char c : letters) {
        switch (c) {
            case 'R': *dpad &= ~0x01; break;
            case 'L': *dpad &= ~0x02; break;
            case 'U': *dpad &= ~0x04; break;
            case 'D': *dpad &= ~0x08; break;
            case 'A': *buttons &= ~0x01; break;
            case 'B': *buttons &= ~0x02; break;
            case 'T': *buttons &= ~0x04; break;
            case 'S': *buttons &= ~0x08; break;
            default: return false;
        }
    }
    return true;
}

// "P first-last/period": last not below first, a period longer than the press, no overflow.
bool parse_periodic(const std::string& rest, uint64_t duration, GBInputScriptEntry* entry) {
    const size_t dash = rest.find('-');
    if (dash == std::string::npos) return false;
    const size_t slash = rest.find('/', dash + 1);
    if (slash == std::string::npos) return false;
    if (rest.find('-', dash + 1) != std::string::npos || rest.find('/', slash + 1) != std::string::npos) return false;
    // The slash search above starts after the dash, so a slash in front of the dash, as in
    // "5/3-7/2", is caught here.
    if (rest.find('/') < dash) return false;
    uint64_t first = 0, last = 0, period = 0;
    if (!parse_number(rest.substr(0, dash), &first) || !parse_number(rest.substr(dash + 1, slash - dash - 1), &last) ||
        !parse_number(rest.substr(slash + 1), &period))
        return false;
    // The later arithmetic relies on these checks. A period longer than the press is at least 2,
    // so the modulo in entry_active never divides by zero and the button is released between
    // presses. The last test keeps last_start + duration from wrapping.
    if (last < first || period <= duration || last > UINT64_MAX - duration) return false;
    entry->start = first;
    entry->last_start = last;
    entry->period = period;
    return true;
}

// Reads "start:buttons:duration", with blanks allowed around each part. A C, F or P in either case
// may lead the start; without one the start counts frames. For example, "c120:AR:8" holds A and
// Right for cycles 120 to 127. A third colon ends up in the duration text and fails as a number.
bool parse_token(const std::string& token, GBInputScriptEntry* entry) {
    const std::string text = trimmed(token);
    if (text.empty()) return false;
    const size_t colon1 = text.find(':');
    if (colon1 == std::string::npos) return false;
    const std::string rest = trimmed(text.substr(colon1 + 1));
    const size_t colon2 = rest.find(':');
    if (colon2 == std::string::npos) return false;
    std::string start = trimmed(text.substr(0, colon1));
    const std::string buttons = trimmed(rest.substr(0, colon2));
    const std::string duration_text = trimmed(rest.substr(colon2 + 1));
    if (start.empty() || duration_text.empty()) return false;

    *entry = GBInputScriptEntry{};
    char kind = 'F';
    const char first = start[0];
    if (first == 'C' || first == 'c' || first == 'F' || first == 'f' || first == 'P' || first == 'p') {
        // Clearing bit 0x20 turns an ASCII small letter into its capital, so 'c' and 'C' give the
        // same kind.
        kind = static_cast<char>(first & ~0x20);
        start = trimmed(start.substr(1));
    }
    if (start.empty()) return false;
    // A zero duration is refused, since such an entry could never be active.
    if (!parse_number(duration_text, &entry->duration) || entry->duration == 0) return false;
    if (kind == 'P') {
        if (!parse_periodic(start, entry->duration, entry)) return false;
        entry->anchor = 1;
    } else {
        if (!parse_number(start, &entry->start) || entry->start > UINT64_MAX - entry->duration) return false;
        entry->last_start = entry->start;
        entry->anchor = kind == 'C' ? 1 : 0;
    }
    return parse_buttons(buttons, &entry->dpad_mask, &entry->buttons_mask);
}

// Spans include the start and exclude the end: start 100 with duration 5 covers 100 to 104. The
// comparison with start comes first because the unsigned subtraction would wrap for an earlier
// time. A periodic entry 100-300/100 with duration 10 is active at 100-109, 200-209 and 300-309.
bool entry_active(const GBInputScriptEntry& e, uint64_t now_cycles, uint64_t now_frames) {
    if (e.anchor == 0) return now_frames >= e.start && now_frames - e.start < e.duration;
    if (e.period == 0) return now_cycles >= e.start && now_cycles - e.start < e.duration;
    return now_cycles >= e.start && now_cycles < e.last_start + e.duration && (now_cycles - e.start) % e.period < e.duration;
}

// Bits are active low, so a new press is a bit that was 1 and is now 0: before 0xFF and after 0xFE
// give 0x01. A button that stays held gives 0.
uint8_t new_presses(uint8_t before, uint8_t after) { return static_cast<uint8_t>(before & ~after & 0x0F); }

void append_record_letters(uint8_t dpad, uint8_t buttons) {
    // The letters must match the bits parse_buttons clears, or a recording would replay other
    // buttons; S is bit 3 and T is bit 2.
    const struct {
        char letter;
        bool pressed;
    } order[] = {{'U', !(dpad & 0x04)},   {'D', !(dpad & 0x08)},    {'L', !(dpad & 0x02)},    {'R', !(dpad & 0x01)},
                 {'A', !(buttons & 0x01)}, {'B', !(buttons & 0x02)}, {'S', !(buttons & 0x08)}, {'T', !(buttons & 0x04)}};
    for (const auto& item : order)
        if (item.pressed) std::fputc(item.letter, g_input_record_file);
}

void clear_record_segment() {
    g_input_record_has_segment = false;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

void close_input_record_file_at_exit() { close_input_record_file(); }

// The parse works on a copy of the script; a script too long to copy is refused, not fatal.
bool copy_script(const char* script, size_t length, std::string* out) {
    try {
        out->assign(script, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool parse_script_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests for overflow before multiplying. After 1844674407370955161 a final digit 5 still
        // fits, giving UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Works on the text alone, without touching the disk: "logs/../rec.txt" becomes "rec.txt". A
// relative path stays relative, and a null or empty one gives an empty string.
std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return {};
    return std::filesystem::path(path).lexically_normal().string();
}

bool gb_platform_set_input_script(const char* script) {
    // The old script goes first, so a refused script leaves none installed. Null just removes the
    // script and succeeds, whereas an empty string is an error.
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!script) return true;

    const size_t length = std::strlen(script);
    if (length == 0 || script[0] == ',' || script[length - 1] == ',' || std::strstr(script, ",,")) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    }
    std::string text;
    if (!copy_script(script, length, &text)) {
        std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
        return false;
    }
    std::vector<GBInputScriptEntry> parsed;
    size_t begin = 0;
    while (begin <= text.size()) {
        const size_t comma = text.find(',', begin);
        const std::string token = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        // Checked before each token is added, so the final copy cannot run past the table; a
        // 2049th token refuses the whole script.
        if (parsed.size() >= kInputScriptMaxEntries) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n",
                         static_cast<unsigned>(kInputScriptMaxEntries));
            return false;
        }
        GBInputScriptEntry entry;
        if (!parse_token(token, &entry)) {
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", token.c_str());
            return false;
        }
        parsed.push_back(entry);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    std::copy(parsed.begin(), parsed.end(), g_input_script);
    g_script_count = static_cast<int>(parsed.size());
    std::printf("[AUTO] Installed %d input entries\n", g_script_count);
    return true;
}

void evaluate_input_script(GBContext* ctx) {
    // The former bytes must be saved before the reset, as new presses are found by comparing the
    // two. Entries that adjoin, such as c0:A:10 and c10:A:10, therefore make one long press with
    // no second interrupt if no poll sees A released.
    const uint8_t dpad_before = g_script_joypad_dpad;
    const uint8_t buttons_before = g_script_joypad_buttons;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    if (g_script_count == 0) return;
    const uint64_t now_cycles = ctx ? ctx->total_cycles : 0;
    const uint64_t now_frames = g_frame_count > 0 ? static_cast<uint64_t>(g_frame_count) : 0;
    for (int i = 0; i < g_script_count; ++i) {
        const GBInputScriptEntry& entry = g_input_script[i];
        if (!entry_active(entry, now_cycles, now_frames)) continue;
        // ANDing active-low masks joins the presses of overlapping entries: 0xFE and 0xFD give
        // 0xFC, both buttons held. An entry whose whole span falls between two polls has no
        // effect.
        g_script_joypad_dpad &= entry.dpad_mask;
        g_script_joypad_buttons &= entry.buttons_mask;
    }
    if (!ctx) return;
    const uint8_t p1 = ctx->io[0x00];
    // A press counts only if its group is selected in P1 at this moment. The joypad bytes change
    // either way.
    const bool direction_press = !(p1 & kDirectionGroupSelect) && new_presses(dpad_before, g_script_joypad_dpad);
    const bool button_press = !(p1 & kButtonGroupSelect) && new_presses(buttons_before, g_script_joypad_buttons);
    if (direction_press || button_press) {
        ctx->io[kIoIndexIF] |= kJoypadInterrupt;
        if (ctx->halted) ctx->halted = 0;
    }
}

void gb_platform_set_input_record_file(const char* path) {
    // Registered once per process, however often the file changes. The exit handler writes the
    // last segment, which would otherwise be lost because segments are written only on a change or
    // a close.
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file_at_exit);
        g_input_record_exit_handler_registered = true;
    }
    // Closing comes before clearing, so the pending segment still goes to the old file. If the new
    // file cannot be opened, the pointer stays null and polls record nothing.
    close_input_record_file();
    clear_record_segment();
    if (!path || !*path) return;
    const std::string resolved = resolve_writable_path(path);
    g_input_record_file = std::fopen(resolved.c_str(), "w");
    if (g_input_record_file) {
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
    } else {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", resolved.c_str());
    }
}

void flush_input_record_segment() {
    // Skips segments with nothing held and those of no length, whose zero duration the parser
    // would refuse. Right and A held from cycle 1000 to 1500 are written as "c1000:RA:500".
    if (g_input_record_file && g_input_record_has_segment && g_input_record_start_cycle < g_input_record_end_cycle &&
        (g_input_record_dpad & g_input_record_buttons) != 0xFF) {
        if (g_input_record_wrote_entry) std::fputc(',', g_input_record_file);
        std::fprintf(g_input_record_file, "c%llu:", static_cast<unsigned long long>(g_input_record_start_cycle));
        append_record_letters(g_input_record_dpad, g_input_record_buttons);
        std::fprintf(g_input_record_file, ":%llu",
                     static_cast<unsigned long long>(g_input_record_end_cycle - g_input_record_start_cycle));
        // Flushed after each entry, so finished entries do not wait in the stream's buffer until
        // the close.
        std::fflush(g_input_record_file);
        g_input_record_wrote_entry = true;
    }
    clear_record_segment();
}

void record_input_poll(GBContext* ctx) {
    if (!g_input_record_file) return;
    const uint64_t now = ctx ? ctx->total_cycles : 0;
    if (g_input_record_has_segment) {
        // The end moves before the comparison, so a segment reaches up to the poll that sees the
        // change, and the next one starts at that same cycle. With A seen down at 1000 and up at
        // 1500, the entry lasts 500 cycles.
        g_input_record_end_cycle = now;
        if (g_manual_joypad_dpad == g_input_record_dpad && g_manual_joypad_buttons == g_input_record_buttons) return;
        flush_input_record_segment();
    }
    g_input_record_has_segment = true;
    g_input_record_start_cycle = now;
    g_input_record_end_cycle = now;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

void close_input_record_file() {
    // Makes a repeated close harmless, which the exit handler needs when the file was already
    // closed.
    if (!g_input_record_file) return;
    flush_input_record_segment();
    std::fputc('\n', g_input_record_file);
    std::fclose(g_input_record_file);
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
}
