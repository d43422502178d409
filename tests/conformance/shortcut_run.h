// One image run twice side by side on two contexts: every speed shortcut off (the plain form, the
// reference) on one, every shortcut on on the other, the switches set before each frame. After each
// frame the two machines must hold the same saved state; the run stops at the first frame where they
// do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/rom_harness.h"

struct ShortcutPlan {
    uint32_t max_frames = 0;
    std::vector<RomInput> script;  // the same input on both forms
    // The image has reached its result after this frame (looked at on the plain form's run); the
    // run then goes on for frames_after frames more and ends. Null: every frame of max_frames.
    bool (*reached)(const RomRun& run) = nullptr;
    uint32_t frames_after = 0;
};

struct ShortcutRunResult {
    std::string error;       // the image could not be run
    uint32_t frames = 0;     // frames both forms ran
    uint32_t reached = 0;    // the frame after which the result was reached, 0 when it never was
    std::string difference;  // the first difference, prefixed by its frame; empty when none
};

ShortcutRunResult run_shortcut_forms(const RomMachine& machine, RomModel model, const ShortcutPlan& plan);

// The frames a run of this many gets on this build: all of them, but under the sanitizers, which
// step about ten times slower, at most the cap the build sets (long runs are left to the normal build).
uint32_t shortcut_frames(uint32_t frames);
