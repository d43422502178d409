// Runs a ROM headless, frame by frame as the program's headless loop does, collecting what the
// game sends over the serial port and stopping at its "Passed" or "Failed" verdict or at a frame
// budget; the final picture can then be read back in the reference images' shades.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"

enum class RomModel : uint8_t { kDmg, kCgb };
enum class SerialVerdict : uint8_t { kNone, kPassed, kFailed };

// A machine: its configuration template and its initialisation (a generated layer's
// Ossivane_default_config and Ossivane_init, or an image read from a file).
struct RomMachine {
    GBConfig config;
    void (*init)(GBContext* ctx, const void* arg);
    const void* init_arg;
};

// Input held from the start of a frame on: active-low bytes as the front end's joypad globals
// hold them (dpad bit 0 right, 1 left, 2 up, 3 down; buttons bit 0 A, 1 B, 2 Select, 3 Start).
struct RomInput {
    uint32_t frame;
    uint8_t dpad;
    uint8_t buttons;
};

struct RomRun {
    GBConfig config{};
    GBContext* ctx = nullptr;
    std::string serial;  // every byte the game sent
    SerialVerdict verdict = SerialVerdict::kNone;
    uint32_t frames = 0;
    // Set before rom_run_open: the input script, in frame order, read through the context's
    // joypad override; the run must then stay where it is while it is open.
    std::vector<RomInput> script;
    size_t script_pos = 0;
    GBJoypadState joypad{0xFF, 0xFF};
    // Set before rom_run_open: the battery RAM record, loaded when the image is loaded (when it
    // holds exactly the cartridge RAM's size; another size is rejected as the front end does) and
    // replaced when the context is destroyed.
    std::vector<uint8_t>* battery = nullptr;
};

// The model picked as the command line's --model does; false with a reason when the template
// refuses it (a colour-only cartridge on the monochrome model).
bool rom_run_open(RomRun* run, const RomMachine& machine, RomModel model, std::string* error);
void rom_run_close(RomRun* run);
// Holds these keys from now on, raising the joypad interrupt for a key that goes down in a group
// that P1 selects, as the front end does.
void rom_run_press(RomRun* run, uint8_t dpad, uint8_t buttons);
// Runs up to max_frames frames, stopping early at a serial verdict; returns the verdict.
SerialVerdict rom_run_frames(RomRun* run, uint32_t max_frames);
// Runs exactly this many frames whatever the serial port says.
void rom_run_settle(RomRun* run, uint32_t frames);
// What a test that reports in cartridge RAM has left there: $A001-$A003 hold DE B0 61 once the
// report is valid, $A000 holds $80 while the test runs and then its result code (0 passed), and the
// text it printed runs from $A004 to a zero byte.
constexpr uint8_t kRamStatusRunning = 0x80;
struct RomRamReport {
    bool valid = false;  // the signature is there
    uint8_t status = 0;
    std::string text;  // as printed, line breaks included
    bool finished() const { return valid && status != kRamStatusRunning; }
};
RomRamReport rom_run_ram_report(const RomRun* run);

// The 160x144 picture as 0xRRGGBB: monochrome shades as #FFFFFF, #AAAAAA, #555555, #000000,
// colour-model RGB555 channels widened as (x << 3) | (x >> 2). Empty without a PPU.
std::vector<uint32_t> rom_run_screen(const RomRun* run);

// Writes 0xRRGGBB pixels as an 8-bit RGB PNG, each pixel a scale x scale square; false with a
// reason when the file cannot be written.
// The first few differing pixels of two screens, for a failure message; empty when they are equal.
std::string screen_differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want);

bool rom_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                   uint32_t scale, std::string* error);

// An image file as a machine: the template the generator derives from the header, and an init
// that loads the image and resets, as a generated layer's does. false with a reason when the
// file is unreadable or too short to hold a header.
bool rom_file_read(const std::string& path, std::vector<uint8_t>* image, std::string* error);
RomMachine rom_file_machine(const std::vector<uint8_t>* image);

// The acceptance suite's way to end a test: LD B,B with the test breakpoint on. Runs frames with
// the switch on, until that LD B,B has yielded (true: `pc` is just past it and the registers hold
// the verdict) or max_frames frames have passed (false). The run loop gets control after every
// instruction, as the normal run gives it at every yield (never between EI and the instruction
// after it); the frame in progress at the breakpoint is left unfinished.
bool rom_run_to_breakpoint(RomRun* run, uint32_t max_frames);
