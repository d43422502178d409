// The built-in cartridge's attract mode from power-on, run with the exact tick shortcuts (multi-step
// ticks for the halted CPU, a PPU that falls behind up to its next interrupt or frame end and keeps
// that horizon across catch-ups short of it, background runs drawn ahead of a catch-up, PPU register
// reads that skip a catch-up while nothing the CPU can see has changed, pixel runs over sprites mixed
// from a per-line sprite buffer, TIMA counted up lazily between its overflows, an APU run only where
// it is looked at, ticks with no event due on the inline path, the timer's edges counted a tick at a
// time, the APU's cycles put off to the next sample) and again with 4-cycle steps, a catch-up at
// every tick, the timer stepped cycle by cycle and the APU run at every tick: the whole machine must
// match after every frame, shortcut by shortcut and all together. CI runs 300 frames; OSSIVANE_SHORTCUT_FRAMES sets a longer run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "core/run_loop.h"
#include "core/switches.h"
#include "dispatch/generated_layer.h"
#include "ppu/ppu.h"
#include "tests/core/machine_state.h"
#include "tests/support/shortcuts.h"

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

    set_shortcuts(kNoShortcuts);
    std::vector<std::vector<uint8_t>> stepped;
    uint64_t halted_frames = 0;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
        stepped.push_back(settled_machine_state(ctx));
        if (ctx->halted) ++halted_frames;
    }
    // The run must have waited in HALT, or it proves nothing about the halted ticks.
    EXPECT_GT(halted_frames, 0u);

    // Each shortcut alone, with those it builds on, and all together.
    const Shortcuts runs[] = {
        {"batched timer", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"deferred audio", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {"halted ticks", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"lagging PPU", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"interrupt horizon", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"kept horizon", 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1},
        {"draw ahead", 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1},
        {"lazy audio", 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"scheduler", 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
        {"quiet reads", 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1},
        {"sprite line", 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1},
        {"lazy TIMA", 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 1},
        {"poll skip", 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1},
        kAllShortcuts};
    for (const Shortcuts& run : runs) {
        set_shortcuts(run);
        restore_machine_state(ctx, start);
        for (uint64_t frame = 0; frame < frames; ++frame) {
            gb_reset_frame(ctx);
            gb_run_cycles(ctx, kFrameCycles);
            const std::string difference = first_difference(stepped[frame], settled_machine_state(ctx));
            ASSERT_EQ(difference, "") << run.name << ", after frame " << frame;
        }
    }
    set_shortcuts(kAllShortcuts);
    gb_context_destroy(ctx);
#endif
}

// The benchmark run's generated reads take the LCD registers as the last catch-up left them, so there
// the catch-ups themselves must fall where they did without the inline ticks (the cartridge runs in
// double speed, where the benchmark mode ticks as every other run).
TEST(TickShortcutsCartridge, BenchmarkRunMatchesWithoutTheInlineTicks) {
#ifndef OSSIVANE_TEST_MACHINE
    GTEST_SKIP() << "the built-in cartridge is not built";
#else
    const uint64_t frames = frames_from_env(kCiFrames);
    const GBConfig config = *Ossivane_default_config();
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    Ossivane_init(ctx);
    const std::vector<uint8_t> start = machine_state(ctx);
    quon_benchmark_fast_tick_enabled = 1;
    std::vector<std::vector<uint8_t>> reference;
    for (const uint8_t scheduler : {0, 1}) {
        set_shortcuts({"benchmark", 1, 1, 1, 1, scheduler, 1, 1, 1, 1, 1, 1, 1, 1});
        restore_machine_state(ctx, start);
        for (uint64_t frame = 0; frame < frames; ++frame) {
            gb_reset_frame(ctx);
            gb_run_cycles(ctx, 0xFFFFFFFF);
            if (!scheduler) {
                reference.push_back(settled_machine_state(ctx));
            } else {
                const std::string difference = first_difference(reference[frame], settled_machine_state(ctx));
                ASSERT_EQ(difference, "") << "after frame " << frame;
            }
        }
    }
    EXPECT_NE(ctx->cgb_double_speed, 0);
    quon_benchmark_fast_tick_enabled = 0;
    set_shortcuts(kAllShortcuts);
    gb_context_destroy(ctx);
#endif
}

}  // namespace
