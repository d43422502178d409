// The case's ROM with every speed shortcut off and with every one on, compared by saved state after
// each frame of the program's normal frame loop, until the ROM has reached its result (or through
// its frames, for one judged by its screen) and a few frames more.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dispatch/generated_layer.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/shortcut_run.h"

namespace {

constexpr uint32_t kFramesAfterResult = 2;
constexpr uint32_t kFramesAfterSerialScreen = 60;  // the conformance case looks at the screen then

void init_layer(GBContext* ctx, const void*) { Ossivane_init(ctx); }

bool breakpoint_reached(const RomRun& run) { return breakpoint_verdict_sent(run.serial); }
bool serial_reached(const RomRun& run) { return run.verdict != SerialVerdict::kNone; }
bool ram_reached(const RomRun& run) { return rom_run_ram_report(&run).finished(); }

ShortcutPlan plan_of_case() {
    ShortcutPlan plan;
    plan.max_frames = shortcut_frames(kRomCase.frames);
    plan.frames_after = kFramesAfterResult;
    switch (kRomCase.kind) {
        case RomCaseKind::kBreakpoint: plan.reached = breakpoint_reached; break;
        case RomCaseKind::kSerial:
            plan.reached = serial_reached;
            if (*kRomCase.screen) plan.frames_after = kFramesAfterSerialScreen;
            break;
        case RomCaseKind::kCartridgeRam: plan.reached = ram_reached; break;
        case RomCaseKind::kBreakpointScreen:
        case RomCaseKind::kScreen:
        case RomCaseKind::kScreenRecorded: break;
    }
    return plan;
}

void check_shortcuts(RomModel model) {
    const std::string path = std::string(OSSIVANE_TESTROMS_DIR) + "/" + kRomCase.path;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "test ROM absent: " << path;
    const RomMachine machine{*Ossivane_default_config(), init_layer, nullptr};
    const ShortcutRunResult result = run_shortcut_forms(machine, model, plan_of_case());
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.difference, "") << kRomCase.path << ": the shortcut form left the plain form";
    std::printf("%u frames compared (of %u); result reached after frame %u\n", result.frames, kRomCase.frames,
                result.reached);
}

TEST(ShortcutEquivalence, Dmg) { check_shortcuts(RomModel::kDmg); }
TEST(ShortcutEquivalence, Cgb) { check_shortcuts(RomModel::kCgb); }

}  // namespace
