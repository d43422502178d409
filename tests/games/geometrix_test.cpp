// geometrix, a real colour game with battery RAM, on its translated machine: it boots to its title
// menu, the input script starts a game, the translated machine matches the interpreter instruction
// by instruction in the differential tester, and its battery RAM survives a save and a reload.
// The tester compares memory for the first kMemoryFrames and runs the rest without. A sanitizer
// build steps about ten times slower, so it runs kSanitizerFrames of the script and leaves the
// whole run to the release build; OSSIVANE_DIFF_MEMORY_FRAMES and OSSIVANE_DIFF_FRAMES set the
// two lengths (e.g. 3000 and 3000 for memory comparison all the way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/differential.h"
#include "core/core.h"
#include "ppu/ppu.h"
#include "tests/games/geometrix_script.h"

#ifdef OSSIVANE_TEST_MACHINE
#include "dispatch/generated_layer.h"
#endif

namespace {

#ifndef OSSIVANE_TEST_MACHINE
#define SKIP_WITHOUT_GAME() GTEST_SKIP() << "games/geometrix.gbc is not among the test ROMs"
#else
#define SKIP_WITHOUT_GAME() static_cast<void>(0)

constexpr uint32_t kFrameCycles = 70224;
constexpr uint64_t kMemoryFrames = 300;
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define OSSIVANE_SANITIZED 1
#endif
#endif
// A "Time Limit" game lasts 300 seconds of play; its best score then goes to battery RAM.
constexpr uint64_t kTimedGameFrames = 19800;
constexpr uint64_t kHighScoresFrames = 200;  // the High Scores screen is up by then
#ifdef OSSIVANE_SANITIZED
constexpr uint64_t kSanitizerFrames = 600;
constexpr uint64_t kDiffFrames = kSanitizerFrames;
#else
constexpr uint64_t kDiffFrames = kGeometrixFrames;
#endif
constexpr size_t kBatteryRamSize = 8192;
constexpr char kGameMark[] = "ANTONIO 02112015";  // the game writes it at the start of its RAM
constexpr size_t kGameMarkSize = sizeof(kGameMark) - 1;
constexpr int kMenuTop = 60;  // rows from here down hold the menu's text, still while the logo sparkles

uint64_t frames_from_env(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && value != 0) ? value : fallback;
}

// The battery files of a run, by save id.
std::map<std::string, std::vector<uint8_t>> g_battery_files;

bool load_battery(GBContext*, const char* save_id, void* buffer, size_t size) {
    const auto file = g_battery_files.find(save_id);
    if (file == g_battery_files.end() || file->second.size() != size) return false;
    std::memcpy(buffer, file->second.data(), size);
    return true;
}

bool save_battery(GBContext*, const char* save_id, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    g_battery_files[save_id].assign(bytes, bytes + size);
    return true;
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using Context = std::unique_ptr<GBContext, ContextDeleter>;

// A machine as main makes it, with the in-memory battery files when asked for.
Context make_machine(bool battery) {
    const GBConfig config = *Ossivane_default_config();
    Context ctx(gb_context_create(&config));
    if (!ctx) return ctx;
    if (battery) {
        GBPlatformCallbacks callbacks{};
        callbacks.load_battery_ram = load_battery;
        callbacks.save_battery_ram = save_battery;
        gb_set_platform_callbacks(ctx.get(), &callbacks);
    }
    Ossivane_init(ctx.get());
    return ctx;
}

// Plays the script on one machine through the normal run loop; frame ends advance the script's
// clock as they do in the differential tester.
struct Player {
    GBContext* ctx;
    std::unique_ptr<GBDiffInputScript> script = std::make_unique<GBDiffInputScript>();
    GBJoypadState joypad{0xFF, 0xFF};
    uint64_t frames = 0;

    explicit Player(GBContext* machine, const std::string& text) : ctx(machine) {
        char message[kDiffMessageSize];
        EXPECT_TRUE(gb_diff_parse_input_script(text.c_str(), script.get(), message)) << message;
        ctx->joypad_override = &joypad;
        gb_diff_apply_input_state(script.get(), ctx, &joypad);
    }
    ~Player() { ctx->joypad_override = nullptr; }
    void run_to(uint64_t frame) {
        for (; frames < frame; ++frames) {
            while (!ctx->frame_done) gb_run_cycles(ctx, kFrameCycles);
            gb_reset_frame(ctx);
            ++script->frame_clock;
            gb_diff_apply_input_state(script.get(), ctx, &joypad);
        }
    }
};

// The picture as the PPU drew it (RGB555), rows first_row to the bottom.
std::vector<uint16_t> picture(const GBContext* ctx, int first_row = 0) {
    const uint16_t* pixels = ctx->ppu->color_framebuffer;
    return std::vector<uint16_t>(pixels + first_row * kScreenWidth, pixels + kScreenPixels);
}

size_t distinct_colours(const std::vector<uint16_t>& pixels) {
    std::map<uint16_t, int> colours;
    for (uint16_t p : pixels) ++colours[p];
    return colours.size();
}
#endif

TEST(Geometrix, BootsToAStillTitleMenu) {
    SKIP_WITHOUT_GAME();
#ifdef OSSIVANE_TEST_MACHINE
    Context ctx = make_machine(false);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(gb_is_cgb(ctx.get())) << "a colour-capable cartridge runs on the colour model";
    Player player(ctx.get(), "");
    player.run_to(2);
    const std::vector<uint16_t> boot = picture(ctx.get(), kMenuTop);
    player.run_to(kGeometrixMenuFrames);
    const std::vector<uint16_t> menu = picture(ctx.get(), kMenuTop);
    EXPECT_NE(menu, boot) << "the menu replaced the power-on picture";
    EXPECT_GE(distinct_colours(menu), 4u) << "coloured text on a plain background";
    for (uint64_t frame : {60, 90, 120, 240}) {
        player.run_to(frame);
        EXPECT_EQ(picture(ctx.get(), kMenuTop), menu) << "the menu moved at frame " << frame;
    }
#endif
}

TEST(Geometrix, ScriptStartsAGame) {
    SKIP_WITHOUT_GAME();
#ifdef OSSIVANE_TEST_MACHINE
    Context ctx = make_machine(false);
    ASSERT_TRUE(ctx);
    Player player(ctx.get(), geometrix_script());
    player.run_to(kGeometrixMenuFrames);
    const std::vector<uint16_t> menu = picture(ctx.get());
    player.run_to(kGeometrixPlayFrames);
    const std::vector<uint16_t> board = picture(ctx.get());
    EXPECT_NE(board, menu);
    EXPECT_GE(distinct_colours(board), 8u) << "a board of coloured pieces";
    // The moves change the board.
    player.run_to(kGeometrixPlayFrames + 300);
    EXPECT_NE(picture(ctx.get()), board);
#endif
}

TEST(Geometrix, TranslatedMachineMatchesTheInterpreter) {
    SKIP_WITHOUT_GAME();
#ifdef OSSIVANE_TEST_MACHINE
    Context generated = make_machine(false);
    Context interpreter = make_machine(false);
    ASSERT_TRUE(generated && interpreter);
    const uint64_t frames = std::min(frames_from_env("OSSIVANE_DIFF_FRAMES", kDiffFrames), kGeometrixFrames);
    const uint64_t memory_frames = std::min(frames_from_env("OSSIVANE_DIFF_MEMORY_FRAMES", kMemoryFrames), frames);
    struct Stretch {
        uint64_t from, to;
        bool compare_memory;
    };
    const Stretch stretches[] = {{0, memory_frames, true}, {memory_frames, frames, false}};
    for (const Stretch& stretch : stretches) {
        if (stretch.to == stretch.from) continue;
        SCOPED_TRACE(stretch.compare_memory ? "with memory comparison" : "without memory comparison");
        const std::string script = geometrix_script(stretch.from);
        GBDifferentialOptions options{};
        options.frames = stretch.to - stretch.from;
        options.compare_memory = stretch.compare_memory ? 1 : 0;
        options.input_script = script.c_str();
        GBDifferentialResult result{};
        gb_run_differential(generated.get(), interpreter.get(), &options, &result);
        std::printf("frames %llu-%llu: %llu instructions, %s\n", static_cast<unsigned long long>(stretch.from),
                    static_cast<unsigned long long>(stretch.from + result.frames),
                    static_cast<unsigned long long>(result.steps_completed), result.message);
        ASSERT_TRUE(result.matched) << "step " << result.failing_step << " at " << std::hex << result.bank << ":"
                                    << result.pc << ": " << result.message;
        ASSERT_EQ(result.frames, options.frames);
    }
    std::printf("translated side: %llu fallback sessions, %llu interpreted instructions\n",
                static_cast<unsigned long long>(generated->dispatch_fallbacks),
                static_cast<unsigned long long>(generated->interpreter_instructions));
#endif
}

TEST(Geometrix, BatteryRamRoundTrips) {
    SKIP_WITHOUT_GAME();
#ifdef OSSIVANE_TEST_MACHINE
    g_battery_files.clear();
    std::vector<uint8_t> at_exit;
    {
        Context first = make_machine(true);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->eram_size, kBatteryRamSize);
        Player player(first.get(), geometrix_script());
        player.run_to(kGeometrixPlayFrames + 200);
        at_exit.assign(first->eram, first->eram + first->eram_size);
    }
    ASSERT_EQ(g_battery_files.size(), 1u) << "one battery file, saved when the machine is destroyed";
    const std::vector<uint8_t> stored = g_battery_files.begin()->second;
    EXPECT_EQ(stored, at_exit);
    ASSERT_EQ(std::string(stored.begin(), stored.begin() + kGameMarkSize), kGameMark);

    // A second machine loads the file before the game runs, and the game keeps what it finds
    // under its mark: a byte the game never writes survives the boot and the next save.
    constexpr size_t kUntouched = 0x1F00;
    g_battery_files.begin()->second[kUntouched] ^= 0x5A;
    const std::vector<uint8_t> planted = g_battery_files.begin()->second;
    {
        Context second = make_machine(true);
        ASSERT_TRUE(second);
        EXPECT_EQ(std::vector<uint8_t>(second->eram, second->eram + second->eram_size), planted);
        Player player(second.get(), "");
        player.run_to(kGeometrixMenuFrames);
    }
    EXPECT_EQ(g_battery_files.begin()->second, planted);
#endif
}

// The game's own saved state: a whole timed game on one machine leaves its score in the battery
// file, and a second machine that loads the file shows it on the High Scores screen, which a
// machine without the file does not.
TEST(Geometrix, HighScoreOfATimedGameSurvivesInTheBatteryFile) {
    SKIP_WITHOUT_GAME();
#ifdef OSSIVANE_SANITIZED
    GTEST_SKIP() << "a whole timed game is left to the release build";
#endif
#ifdef OSSIVANE_TEST_MACHINE
    const auto high_scores = []() {
        Context ctx = make_machine(true);
        Player player(ctx.get(), geometrix_script(0, kGeometrixHighScores, 0));
        player.run_to(kHighScoresFrames);
        return picture(ctx.get());
    };
    g_battery_files.clear();
    const std::vector<uint16_t> without_file = high_scores();
    g_battery_files.clear();
    {
        Context ctx = make_machine(true);
        ASSERT_TRUE(ctx);
        Player player(ctx.get(), geometrix_script(0, kGeometrixTimeLimit, kTimedGameFrames));
        player.run_to(kTimedGameFrames);
    }
    ASSERT_EQ(g_battery_files.size(), 1u);
    const std::vector<uint8_t> stored = g_battery_files.begin()->second;
    const std::vector<uint16_t> with_file = high_scores();
    EXPECT_NE(with_file, without_file) << "the High Scores screen shows the saved score";
    EXPECT_EQ(g_battery_files.begin()->second, stored) << "looking at the scores changes nothing";
#endif
}

}  // namespace
