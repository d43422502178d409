// The built-in cartridge's attract mode from power-on, run with the exact tick shortcuts (multi-step
// ticks for the halted CPU, a PPU that falls behind between its events) and again with 4-cycle steps
// and a catch-up at every tick: the whole machine must match after every frame, each shortcut alone
// and both together. CI runs 300 frames; OSSIVANE_SHORTCUT_FRAMES sets a longer run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "core/run_loop.h"
#include "core/switches.h"
#include "dispatch/generated_layer.h"
#include "tests/core/machine_state.h"

namespace {

constexpr uint64_t kCiFrames = 300;
constexpr uint32_t kFrameCycles = 70224;

uint64_t frames_from_env(uint64_t fallback) {
    const char* text = std::getenv("OSSIVANE_SHORTCUT_FRAMES");
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && value != 0) ? value : fallback;
}

struct Shortcuts {
    const char* name;
    uint8_t halt_skip;
    uint8_t lazy_ppu;
};

void set_shortcuts(const Shortcuts& s) {
    quon_exact_halt_skip = s.halt_skip;
    quon_lazy_ppu_sync = s.lazy_ppu;
}

TEST(TickShortcutsCartridge, AttractModeMatchesFourCycleSteppingWithEveryCatchUp) {
#ifndef OSSIVANE_TEST_MACHINE
    GTEST_SKIP() << "the built-in cartridge is not built";
#else
    const uint64_t frames = frames_from_env(kCiFrames);
    const GBConfig config = *Ossivane_default_config();
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    Ossivane_init(ctx);
    const std::vector<uint8_t> start = machine_state(ctx);

    set_shortcuts({"none", 0, 0});
    std::vector<std::vector<uint8_t>> stepped;
    uint64_t halted_frames = 0;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
        stepped.push_back(machine_state(ctx));
        if (ctx->halted) ++halted_frames;
    }
    // The run must have waited in HALT, or it proves nothing about the halted ticks.
    EXPECT_GT(halted_frames, 0u);

    const Shortcuts runs[] = {{"halted ticks", 1, 0}, {"lagging PPU", 0, 1}, {"both", 1, 1}};
    for (const Shortcuts& run : runs) {
        set_shortcuts(run);
        restore_machine_state(ctx, start);
        for (uint64_t frame = 0; frame < frames; ++frame) {
            gb_reset_frame(ctx);
            gb_run_cycles(ctx, kFrameCycles);
            const std::string difference = first_difference(stepped[frame], machine_state(ctx));
            ASSERT_EQ(difference, "") << run.name << ", after frame " << frame;
        }
    }
    set_shortcuts({"default", 1, 1});
    gb_context_destroy(ctx);
#endif
}

}  // namespace
