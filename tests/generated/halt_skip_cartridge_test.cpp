// The built-in cartridge's attract mode from power-on, run with multi-step ticks for the halted CPU
// and again with 4-cycle steps: the whole machine must match after every frame. CI runs 300 frames;
// OSSIVANE_HALT_SKIP_FRAMES sets a longer run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "core/run_loop.h"
#include "dispatch/generated_layer.h"
#include "tests/core/machine_state.h"

namespace {

constexpr uint64_t kCiFrames = 300;
constexpr uint32_t kFrameCycles = 70224;

uint64_t frames_from_env(uint64_t fallback) {
    const char* text = std::getenv("OSSIVANE_HALT_SKIP_FRAMES");
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && value != 0) ? value : fallback;
}

TEST(HaltSkipCartridge, AttractModeMatchesFourCycleStepping) {
#ifndef OSSIVANE_TEST_MACHINE
    GTEST_SKIP() << "the built-in cartridge is not built";
#else
    const uint64_t frames = frames_from_env(kCiFrames);
    const GBConfig config = *Ossivane_default_config();
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    Ossivane_init(ctx);
    const std::vector<uint8_t> start = machine_state(ctx);
    std::vector<std::vector<uint8_t>> stepped;
    uint64_t halted_frames = 0;
    for (bool skip_on : {false, true}) {
        quon_exact_halt_skip = skip_on ? 1 : 0;
        restore_machine_state(ctx, start);
        for (uint64_t frame = 0; frame < frames; ++frame) {
            gb_reset_frame(ctx);
            gb_run_cycles(ctx, kFrameCycles);
            if (!skip_on) {
                stepped.push_back(machine_state(ctx));
                if (ctx->halted) ++halted_frames;
            } else {
                const std::string difference = first_difference(stepped[frame], machine_state(ctx));
                ASSERT_EQ(difference, "") << "after frame " << frame;
            }
        }
    }
    quon_exact_halt_skip = 1;
    gb_context_destroy(ctx);
    // The run must have waited in HALT, or it proves nothing about the skip.
    EXPECT_GT(halted_frames, 0u);
#endif
}

}  // namespace
