// The results that the ROMs reporting in cartridge RAM (the sound tests), and interrupt_time on its
// screen, give with every shortcut off: the reference that every run must reproduce exactly, in
// either direction. A ROM that fails here does so because this machine models the hardware in a
// simpler way; its row gives the rule it follows instead.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/rom_harness.h"

struct ReportedResult {
    const char* name;  // the case's name
    RomModel model;
    // "A000=nn" for a finished test (nn its status: 00 passed), or "no verdict in N frames (A000 80,
    // NR10=nn NR52=nn)" for one still running at the end of its budget; "screen" for interrupt_time.
    const char* result;
    std::string text;      // the text from $A004, each run of white space as one space
    const char* reason;    // why it fails on this machine, or null when it passes
    uint64_t screen_hash;  // interrupt_time: the final screen (screen_hash() of its pixels)
};

// The row of a case on a model, or null when the table has none.
const ReportedResult* reported_result(const char* name, RomModel model);

// FNV-1a over a screen's 0xRRGGBB pixels, low byte first.
uint64_t screen_hash(const std::vector<uint32_t>& pixels);
