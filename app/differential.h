// The differential tester: a generated machine and an interpreter machine step side by side, one
// instruction at a time, and are compared field by field after every instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct GBDifferentialOptions {
    uint64_t steps;         // 0 with frames 0: 10,000; 0 with frames set: no instruction limit
    uint64_t frames;        // stop after this many frame ends; 0 = no frame limit
    uint64_t log_interval;  // a progress line every this many instructions; 0 = none
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint8_t reserved[5];
    uint64_t inject_mismatch_step;  // 0 = never
    const char* input_script;       // null or empty: no scripted input
};

constexpr size_t kDiffMessageSize = 256;

struct GBDifferentialResult {
    uint8_t matched;
    uint64_t steps_completed;
    uint64_t frames;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[kDiffMessageSize];
};

// The tester's own joypad script: "start:buttons:count" pieces separated by commas.
constexpr size_t kDiffInputMaxEntries = 2048;

enum class GBDiffInputKind : uint8_t { kFrames, kCycles };

struct GBDiffInputEntry {
    GBDiffInputKind kind;
    uint8_t dpad;     // active low, bit 0 right, 1 left, 2 up, 3 down
    uint8_t buttons;  // active low, bit 0 A, 1 B, 2 Select, 3 Start
    uint64_t start;
    uint64_t count;
};

struct GBDiffInputScript {
    GBDiffInputEntry entries[kDiffInputMaxEntries];
    size_t entry_count;
    uint64_t frame_clock;  // frame ends of this run
};

// Runs the whole test; true when the machines matched to the end. Null options take the defaults;
// a null result is allowed. Neither machine is destroyed.
bool gb_run_differential(GBContext* generated, GBContext* interpreter, const GBDifferentialOptions* options,
                         GBDifferentialResult* result);

// Parses a script into `script` (frame clock 0); false with the failure text in `message`.
bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char message[kDiffMessageSize]);
// Applies the active entries to one machine through its joypad state, raising the joypad interrupt
// for a new press in a group that P1 selects.
void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, GBJoypadState* state);

// Comparisons; true when equal, else the first difference in `message` (generated value first).
bool gb_diff_compare_context(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]);
bool gb_diff_compare_ppu(GBContext* generated, GBContext* interpreter, bool compare_buffers,
                         char message[kDiffMessageSize]);
bool gb_diff_compare_audio(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]);
bool gb_diff_compare_memory(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]);
bool gb_diff_compare_region(const char* name, const uint8_t* first, const uint8_t* second, size_t length,
                            char message[kDiffMessageSize]);

// Report lines.
void gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx);
void gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, uint16_t address);

// Skips leading white space and cuts trailing white space off in place.
char* gb_diff_trim_ascii(char* text);
