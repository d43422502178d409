// A real program played by its input with every speed shortcut off and with every one on, compared by
// saved state after each frame: the built-in cartridge from power-on through its title into a game
// (Start, then the moth steered up and down until the cave takes its lives), or geometrix through the
// input script that its own test plays (a game of Swap Limit). Built once per game and machine, with
// OSSIVANE_GAME_GEOMETRIX set for geometrix.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/generated_layer.h"
#include "tests/conformance/shortcut_run.h"

#ifdef OSSIVANE_GAME_GEOMETRIX
#include "app/differential.h"
#include "tests/games/geometrix_script.h"
#endif

namespace {

constexpr RomModel kModel = RomModel::kCgb;  // both are colour games

void init_layer(GBContext* ctx, const void*) { Ossivane_init(ctx); }

#ifdef OSSIVANE_GAME_GEOMETRIX
constexpr uint32_t kFrames = kGeometrixFrames;

// The held keys of the script's frame entries, as the frames where they change.
std::vector<RomInput> script_inputs(const std::string& text, uint32_t frames) {
    auto script = std::make_unique<GBDiffInputScript>();
    char message[kDiffMessageSize];
    EXPECT_TRUE(gb_diff_parse_input_script(text.c_str(), script.get(), message)) << message;
    std::vector<RomInput> inputs;
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        uint8_t held_dpad = 0xFF, held_buttons = 0xFF;
        for (size_t i = 0; i < script->entry_count; ++i) {
            const GBDiffInputEntry& entry = script->entries[i];
            if (entry.kind != GBDiffInputKind::kFrames || frame < entry.start || frame - entry.start >= entry.count)
                continue;
            held_dpad &= entry.dpad;
            held_buttons &= entry.buttons;
        }
        if (held_dpad != dpad || held_buttons != buttons) inputs.push_back({frame, held_dpad, held_buttons});
        dpad = held_dpad;
        buttons = held_buttons;
    }
    return inputs;
}

ShortcutPlan game_plan() {
    ShortcutPlan plan;
    plan.max_frames = shortcut_frames(kFrames);
    plan.script = script_inputs(geometrix_script(), kFrames);
    return plan;
}
#else
constexpr uint32_t kFrames = 3000;
constexpr uint32_t kStartAt = 100;  // the title screen is up
constexpr uint32_t kTapFrames = 4;
constexpr uint32_t kSteerFrom = 140, kSteerEvery = 40, kSteerFrames = 10;
constexpr uint8_t kUp = 0xFB, kDown = 0xF7, kStart = 0xF7, kNone = 0xFF;
constexpr uint8_t kStatePlay = 1;

uint16_t symbol(const char* name) {
    static const std::map<std::string, uint16_t> symbols = [] {
        std::map<std::string, uint16_t> read;
        std::ifstream in(OSSIVANE_CARTRIDGE_SYMBOLS);
        std::string def, key, value;
        while (in >> def >> key >> value) read[key] = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
        return read;
    }();
    const auto it = symbols.find(name);
    return it == symbols.end() ? 0 : it->second;
}

// A game the player started, not the attract mode's demo.
bool playing(const RomRun& run) {
    return gb_read8(run.ctx, symbol("_game_state")) == kStatePlay && gb_read8(run.ctx, symbol("_demo_mode")) == 0;
}

ShortcutPlan game_plan() {
    ShortcutPlan plan;
    plan.max_frames = shortcut_frames(kFrames);
    plan.script = {{kStartAt, kNone, kStart}, {kStartAt + kTapFrames, kNone, kNone}};
    for (uint32_t f = kSteerFrom; f + kSteerEvery <= kFrames; f += kSteerEvery) {
        const uint8_t dpad = (f / kSteerEvery) % 2 ? kUp : kDown;
        plan.script.push_back({f, dpad, kNone});
        plan.script.push_back({f + kSteerFrames, kNone, kNone});
    }
    plan.reached = playing;
    plan.frames_after = plan.max_frames;  // the whole game, not only its start
    return plan;
}
#endif

TEST(GameShortcuts, PlayedGameMatchesThePlainForm) {
    const RomMachine machine{*Ossivane_default_config(), init_layer, nullptr};
    const ShortcutRunResult result = run_shortcut_forms(machine, kModel, game_plan());
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.difference, "") << "the shortcut form left the plain form";
    EXPECT_EQ(result.frames, shortcut_frames(kFrames));
#ifndef OSSIVANE_GAME_GEOMETRIX
    EXPECT_GT(result.reached, 0u) << "the input started no game";
    std::printf("a game was under way after frame %u\n", result.reached);
#endif
    std::printf("%u frames compared (of %u)\n", result.frames, kFrames);
}

}  // namespace
