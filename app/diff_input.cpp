// The tester's joypad script: parsing "start:buttons:count" pieces and applying the active entries
// to one machine, with the joypad interrupt of a new press.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/differential.h"

namespace {

constexpr size_t kButtonsFieldChars = 31;  // only the first 31 characters of the buttons field count
constexpr uint8_t kSelectDpad = 0x10;      // P1 bit 4 clear selects the direction keys
constexpr uint8_t kSelectButtons = 0x20;   // P1 bit 5 clear selects the buttons
// Bit 4 of the interrupt flag register, the joypad's request bit.
constexpr uint8_t kJoypadInterrupt = 0x10;
constexpr size_t kIoIndexP1 = 0x00;

// The six characters that isspace accepts in the C locale, without its requirement that the
// argument fit an unsigned char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Empty text is blank too, which lets a script hold ",," or end in a comma.
bool is_blank(const char* text) {
    while (is_space(*text)) ++text;
    return *text == '\0';
}

// A decimal unsigned 64-bit number followed by nothing but white space.
bool parse_u64(const char* text, uint64_t* value) {
    // Needs a digit at once, so empty text, a sign or leading white space fails.
    if (*text < '0' || *text > '9') return false;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit
        // of 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
        // 1844674407370955160 and fails.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    while (is_space(*text)) ++text;
    // A tail as in "12x" fails here, before the result is written.
    if (*text != '\0') return false;
    *value = v;
    return true;
}

// Pressing clears a bit, so the entry must start at 0xFF in both groups: "RA" leaves dpad 0xFE and
// buttons 0xFE. Repeated letters change nothing more, and unknown or lower-case ones are skipped.
void press_buttons(const char* field, GBDiffInputEntry* entry) {
    for (size_t i = 0; i < kButtonsFieldChars && field[i] != '\0'; ++i) {
        switch (field[i]) {
            case 'R': entry->dpad &= ~0x01; break;
            case 'L': entry->dpad &= ~0x02; break;
            case 'U': entry->dpad &= ~0x04; break;
            case 'D': entry->dpad &= ~0x08; break;
            case 'A': entry->buttons &= ~0x01; break;
            case 'B': entry->buttons &= ~0x02; break;
            case 'T': entry->buttons &= ~0x04; break;
            case 'S': entry->buttons &= ~0x08; break;
            default: break;
        }
    }
}

// One piece, already trimmed and split in place at its two colons.
bool parse_piece(char* start_field, char* buttons_field, char* count_field, GBDiffInputEntry* entry) {
    start_field = gb_diff_trim_ascii(start_field);
    buttons_field = gb_diff_trim_ascii(buttons_field);
    count_field = gb_diff_trim_ascii(count_field);
    // An empty buttons field is accepted: "10::5" becomes an entry that presses nothing.
    if (*start_field == '\0' || *count_field == '\0') return false;
    entry->kind = GBDiffInputKind::kFrames;
    // "C100:A:20" holds A while total_cycles is 100 to 119. Without a prefix, or with F, the
    // numbers count frames.
    if (*start_field == 'C' || *start_field == 'c') {
        entry->kind = GBDiffInputKind::kCycles;
        ++start_field;
    } else if (*start_field == 'F' || *start_field == 'f') {
        ++start_field;
    }
    while (is_space(*start_field)) ++start_field;
    if (!parse_u64(start_field, &entry->start) || !parse_u64(count_field, &entry->count)) return false;
    if (entry->count == 0) return false;
    entry->dpad = 0xFF;
    entry->buttons = 0xFF;
    press_buttons(buttons_field, entry);
    return true;
}

bool parse_pieces(char* copy, GBDiffInputScript* script, char* message) {
    char* piece = copy;
    for (;;) {
        char* end = std::strchr(piece, ',');
        if (end) *end = '\0';
        if (!is_blank(piece)) {
            // Tested only for pieces that are not blank, so a full table followed by a trailing
            // comma still parses.
            if (script->entry_count >= kDiffInputMaxEntries) {
                std::snprintf(message, kDiffMessageSize, "input script exceeds %u entries",
                              static_cast<unsigned>(kDiffInputMaxEntries));
                return false;
            }
            // The piece is cut in place below, so the failure text is taken first.
            char failure[kDiffMessageSize];
            std::snprintf(failure, sizeof(failure), "invalid input script token: %s", piece);
            char* first_colon = std::strchr(piece, ':');
            char* second_colon = first_colon ? std::strchr(first_colon + 1, ':') : nullptr;
            // Fewer than two colons fail here. A third one stays in the count field, where
            // parse_u64 rejects it.
            bool ok = second_colon != nullptr;
            if (ok) {
                *first_colon = '\0';
                *second_colon = '\0';
                ok = parse_piece(piece, first_colon + 1, second_colon + 1, &script->entries[script->entry_count]);
            }
            if (!ok) {
                std::memcpy(message, failure, kDiffMessageSize);
                return false;
            }
            // Counted only after success, so a slot left half filled by a bad piece is not part of
            // the script.
            ++script->entry_count;
        }
        if (!end) return true;
        piece = end + 1;
    }
}

// The first test keeps the subtraction from wrapping. Start 10 with count 3 is active at 10, 11
// and 12; at 13 the difference is 3 and the entry ends.
bool entry_active(const GBDiffInputEntry& entry, uint64_t clock) {
    // clock - start < count also holds for entries that reach the end of the 64-bit range.
    return clock >= entry.start && clock - entry.start < entry.count;
}

}  // namespace

// The result may point past the start of the buffer, so an owner must free the original pointer.
// Text of white space alone gives an empty string.
char* gb_diff_trim_ascii(char* text) {
    while (is_space(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && is_space(text[length - 1])) text[--length] = '\0';
    return text;
}

// Parsing writes terminators into the text, so it works on a copy and the caller's string stays
// intact. After a failure the script still holds the pieces accepted before the bad one.
bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char message[kDiffMessageSize]) {
    script->entry_count = 0;
    script->frame_clock = 0;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) {
        std::snprintf(message, kDiffMessageSize, "failed to allocate input script copy");
        return false;
    }
    std::memcpy(copy, text, length + 1);
    const bool ok = parse_pieces(copy, script, message);
    std::free(copy);
    return ok;
}

void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, GBJoypadState* state) {
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (size_t i = 0; i < script->entry_count; ++i) {
        const GBDiffInputEntry& entry = script->entries[i];
        const uint64_t clock = entry.kind == GBDiffInputKind::kCycles ? ctx->total_cycles : script->frame_clock;
        if (!entry_active(entry, clock)) continue;
        // Active-low states merge with AND, so a button is held if at least one active entry holds
        // it.
        dpad &= entry.dpad;
        buttons &= entry.buttons;
    }
    const uint8_t p1 = ctx->io[kIoIndexP1];
    // Picks bits that were 1 (released) and are now 0 (pressed): going from 0xFF to 0xFE gives
    // 0x01, and staying at 0xFE gives 0. A held button therefore raises no further interrupt.
    const bool dpad_pressed = !(p1 & kSelectDpad) && (state->dpad & ~dpad) != 0;
    const bool buttons_pressed = !(p1 & kSelectButtons) && (state->buttons & ~buttons) != 0;
    if (dpad_pressed || buttons_pressed) {
        ctx->io[kIoIndexIF] |= kJoypadInterrupt;
        // A new press in a selected group also ends HALT, without looking at the interrupt
        // enables.
        ctx->halted = 0;
    }
    // Stored after the edge tests, as the previous state for the next call. Calling again at the
    // same clock finds no new press.
    state->dpad = dpad;
    state->buttons = buttons;
    ctx->last_joypad = dpad & buttons;
}
