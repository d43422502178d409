// Input scripts (scripted joypad presses over frames or cycles) and the recording of live input
// as such a script.
#pragma once

#include <cstdint>
#include <string>

struct GBContext;

struct GBInputScriptEntry {
    uint32_t anchor;  // 1 cycles (or periodic), 0 frames
    uint64_t start;
    uint64_t last_start;
    uint64_t period;  // periodic entries only; 0 otherwise
    uint64_t duration;
    uint8_t dpad_mask;     // active low
    uint8_t buttons_mask;  // active low
};

constexpr int kInputScriptMaxEntries = 2048;

extern GBInputScriptEntry g_input_script[kInputScriptMaxEntries];
extern int g_script_count;

bool parse_script_u64(const char* text, uint64_t* out);
std::string resolve_writable_path(const char* path);
// Step 3 of a poll: the script's bytes for now, and the joypad interrupt for its new presses.
void evaluate_input_script(GBContext* ctx);
// Step 5 of a poll: extends or closes the recording's segment.
void record_input_poll(GBContext* ctx);
void flush_input_record_segment();
void close_input_record_file();
