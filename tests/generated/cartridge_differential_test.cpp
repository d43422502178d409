// The built-in cartridge's attract mode in the differential tester: the translated machine and the
// interpreter step side by side from power-on and must match after every instruction. CI runs a short
// stretch; OSSIVANE_DIFF_MEMORY_FRAMES and OSSIVANE_DIFF_FRAMES set longer runs, e.g. 300 and 5000.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/differential.h"
#include "core/core.h"
#include "dispatch/generated_layer.h"

namespace {

constexpr uint64_t kCiMemoryFrames = 20;  // every instruction compares WRAM, VRAM, OAM and the rest
constexpr uint64_t kCiFrames = 200;

uint64_t frames_from_env(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && value != 0) ? value : fallback;
}

// Two machines made as main makes them for a differential run, stepped for `frames` frame ends.
GBDifferentialResult run_attract_mode(uint64_t frames, bool compare_memory) {
    GBDifferentialResult result{};
    const GBConfig config = *Ossivane_default_config();
    GBContext* generated = gb_context_create(&config);
    GBContext* interpreter = gb_context_create(&config);
    if (generated && interpreter) {
        Ossivane_init(generated);
        Ossivane_init(interpreter);
        GBDifferentialOptions options{};
        options.frames = frames;
        options.compare_memory = compare_memory ? 1 : 0;
        gb_run_differential(generated, interpreter, &options, &result);
        std::printf("%llu frames, %llu instructions, %s\n", static_cast<unsigned long long>(result.frames),
                    static_cast<unsigned long long>(result.steps_completed), result.message);
    }
    if (generated) gb_context_destroy(generated);
    if (interpreter) gb_context_destroy(interpreter);
    return result;
}

TEST(CartridgeDifferential, AttractModeMatchesTheInterpreter) {
#ifndef OSSIVANE_TEST_MACHINE
    GTEST_SKIP() << "the built-in cartridge is not built";
#else
    struct Stretch {
        const char* variable;
        uint64_t ci_frames;
        bool compare_memory;
    };
    const Stretch stretches[] = {
        {"OSSIVANE_DIFF_MEMORY_FRAMES", kCiMemoryFrames, true},
        {"OSSIVANE_DIFF_FRAMES", kCiFrames, false},
    };
    for (const Stretch& stretch : stretches) {
        const uint64_t frames = frames_from_env(stretch.variable, stretch.ci_frames);
        SCOPED_TRACE(stretch.compare_memory ? "with memory comparison" : "without memory comparison");
        const GBDifferentialResult result = run_attract_mode(frames, stretch.compare_memory);
        EXPECT_TRUE(result.matched) << "step " << result.failing_step << " at " << std::hex << result.bank << ":"
                                    << result.pc << ": " << result.message;
        EXPECT_EQ(result.frames, frames);
    }
#endif
}

}  // namespace
