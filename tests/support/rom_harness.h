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

struct RomRun {
    GBConfig config{};
    GBContext* ctx = nullptr;
    std::string serial;  // every byte the game sent
    SerialVerdict verdict = SerialVerdict::kNone;
    uint32_t frames = 0;
};

// The model picked as the command line's --model does; false with a reason when the template
// refuses it (a colour-only cartridge on the monochrome model).
bool rom_run_open(RomRun* run, const RomMachine& machine, RomModel model, std::string* error);
void rom_run_close(RomRun* run);
// Runs up to max_frames frames, stopping early at a serial verdict; returns the verdict.
SerialVerdict rom_run_frames(RomRun* run, uint32_t max_frames);
// Runs exactly this many frames whatever the serial port says.
void rom_run_settle(RomRun* run, uint32_t frames);
// The 160x144 picture as 0xRRGGBB: monochrome shades as #FFFFFF, #AAAAAA, #555555, #000000,
// colour-model RGB555 channels widened as (x << 3) | (x >> 2). Empty without a PPU.
std::vector<uint32_t> rom_run_screen(const RomRun* run);

// An image file as a machine: the template the generator derives from the header, and an init
// that loads the image and resets, as a generated layer's does. false with a reason when the
// file is unreadable or too short to hold a header.
bool rom_file_read(const std::string& path, std::vector<uint8_t>* image, std::string* error);
RomMachine rom_file_machine(const std::vector<uint8_t>* image);
