/*
 * Steps a plain and a shortcut machine in turn, one frame each, and compares them after every pair
 * of frames. The shortcut switches are shared by both, so they are set before each open and each
 * step.
 */
#include "tests/conformance/shortcut_run.h"

#include <algorithm>

#include "tests/conformance/saved_state.h"
#include "tests/support/shortcuts.h"

uint32_t shortcut_frames(uint32_t frames) {
    // A cap of 0 means no limit: 600 frames stay 600, while a cap of 100 makes them 100.
    const uint32_t cap = OSSIVANE_SHORTCUT_FRAME_CAP;
    return cap != 0 && frames > cap ? cap : frames;
}

ShortcutRunResult run_shortcut_forms(const RomMachine& machine, RomModel model, const ShortcutPlan& plan) {
    ShortcutRunResult result;
    RomRun plain, fast;
    plain.script = plan.script;
    fast.script = plan.script;
    set_shortcuts(kNoShortcuts);
    const bool plain_open = rom_run_open(&plain, machine, model, &result.error);
    set_shortcuts(kAllShortcuts);
    if (!plain_open) return result;
    if (!rom_run_open(&fast, machine, model, &result.error)) {
        rom_run_close(&plain);
        return result;
    }
    uint32_t end = plan.max_frames;
    for (uint32_t frame = 1; frame <= end; ++frame) {
        set_shortcuts(kNoShortcuts);
        rom_run_settle(&plain, 1);
        set_shortcuts(kAllShortcuts);
        rom_run_settle(&fast, 1);
        result.frames = frame;
        const std::string difference = saved_state_difference(plain.ctx, fast.ctx, "plain", "shortcuts");
        if (!difference.empty()) {
            result.difference = "after frame " + std::to_string(frame) + ":\n" + difference;
            break;
        }
        if (!result.reached && plan.reached && plan.reached(plain)) {
            result.reached = frame;
            // Reached at frame 10 with 2 frames after, the run ends at 12, or at max_frames if
            // that is sooner.
            end = std::min(end, frame + plan.frames_after);
        }
    }
    rom_run_close(&fast);
    rom_run_close(&plain);
    return result;
}
