// The built-in cartridge played headless with every address in the interpreter: the title screen,
// the attract mode that starts by itself and runs without a warning, a game played to its end with
// initials entered, and the best-score table in battery RAM across restarts and damaged copies.
// The game's variables are found through the linker's symbol list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/generated_layer.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr uint8_t kStateTitle = 0, kStatePlay = 1, kStateOver = 2, kStateEntry = 3, kStateTable = 4;
constexpr size_t kBankBytes = 0x2000;
constexpr size_t kBatteryBytes = 4 * kBankBytes;
constexpr size_t kTableBytes = 30;  // five entries: three initials, three BCD score bytes
constexpr size_t kCopyA = 0, kCopyB = 2;  // battery RAM banks of the two copies
constexpr uint32_t kAttractBy = 700;      // the title's ten seconds, and a little more
constexpr uint32_t kGameBudget = 6000;
constexpr uint16_t kRegNR52 = 0xFF26;

void init_builtin(GBContext* ctx, const void*) { Ossivane_init(ctx); }

std::map<std::string, uint16_t> read_symbols() {
    std::map<std::string, uint16_t> symbols;
    std::ifstream in(OSSIVANE_CARTRIDGE_SYMBOLS);
    std::string def, name, value;
    while (in >> def >> name >> value) symbols[name] = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    return symbols;
}

uint16_t symbol(const char* name) {
    static const std::map<std::string, uint16_t> symbols = read_symbols();
    const auto it = symbols.find(name);
    EXPECT_NE(it, symbols.end()) << name << " is not in " << OSSIVANE_CARTRIDGE_SYMBOLS;
    return it == symbols.end() ? 0 : it->second;
}

// The cartridge's record: magic, payload, Fletcher-16 (low byte first) over magic and payload.
uint16_t fletcher16(const uint8_t* p, size_t n) {
    uint16_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = static_cast<uint16_t>((a + p[i]) % 255);
        b = static_cast<uint16_t>((b + a) % 255);
    }
    return static_cast<uint16_t>((b << 8) | a);
}

void write_table(std::vector<uint8_t>* battery, size_t bank, const std::vector<uint8_t>& table) {
    uint8_t* r = battery->data() + bank * kBankBytes;
    const uint8_t magic[4] = {'O', 'S', 'V', 'T'};
    std::copy(magic, magic + 4, r);
    std::copy(table.begin(), table.end(), r + 4);
    const uint16_t sum = fletcher16(r, 4 + kTableBytes);
    r[4 + kTableBytes] = static_cast<uint8_t>(sum);
    r[5 + kTableBytes] = static_cast<uint8_t>(sum >> 8);
}

// The table in a bank, or empty when the record there is not valid.
std::vector<uint8_t> table_in(const std::vector<uint8_t>& battery, size_t bank) {
    const uint8_t* r = battery.data() + bank * kBankBytes;
    const uint16_t sum = fletcher16(r, 4 + kTableBytes);
    if (std::string(r, r + 4) != "OSVT" || r[4 + kTableBytes] != static_cast<uint8_t>(sum) ||
        r[5 + kTableBytes] != static_cast<uint8_t>(sum >> 8))
        return {};
    return std::vector<uint8_t>(r + 4, r + 4 + kTableBytes);
}

class Cartridge : public ::testing::Test {
protected:
    void open(std::vector<uint8_t>* battery) {
        run_ = std::make_unique<RomRun>();
        run_->battery = battery;
        const RomMachine machine{*Ossivane_default_config(), init_builtin, nullptr};
        std::string error;
        ASSERT_TRUE(rom_run_open(run_.get(), machine, RomModel::kCgb, &error)) << error;
    }
    void close() {
        if (run_ && run_->ctx) rom_run_close(run_.get());
    }
    void TearDown() override { close(); }

    uint8_t byte(const char* name, uint16_t offset = 0) {
        return gb_read8(run_->ctx, static_cast<uint16_t>(symbol(name) + offset));
    }
    std::vector<uint8_t> best_table() {
        std::vector<uint8_t> t;
        for (uint16_t i = 0; i < kTableBytes; ++i) t.push_back(byte("_best_table", i));
        return t;
    }
    void frames(uint32_t n) { rom_run_settle(run_.get(), n); }
    // Runs until the game is in `state`; false when the budget runs out first.
    bool run_until(uint8_t state, uint32_t budget) {
        for (uint32_t i = 0; i < budget; ++i) {
            if (byte("_game_state") == state) return true;
            frames(1);
        }
        return byte("_game_state") == state;
    }
    // One key pressed for a few frames and released, as a player taps it.
    void tap(uint8_t dpad, uint8_t buttons) {
        rom_run_press(run_.get(), dpad, buttons);
        frames(4);
        rom_run_press(run_.get(), 0xFF, 0xFF);
        frames(4);
    }

    std::unique_ptr<RomRun> run_;
};

constexpr uint8_t kRight = 0xFE, kUp = 0xFB, kDown = 0xF7;
constexpr uint8_t kA = 0xFE, kStart = 0xF7, kNone = 0xFF;

TEST_F(Cartridge, TitleScreenAppears) {
    open(nullptr);
    frames(60);
    EXPECT_EQ(byte("_game_state"), kStateTitle);
    const std::vector<uint32_t> screen = rom_run_screen(run_.get());
    ASSERT_EQ(screen.size(), 160u * 144u);
    // The background colour changes down the screen, line by line.
    std::set<uint32_t> left_edge;
    for (size_t y = 0; y < 144; ++y) left_edge.insert(screen[y * 160]);
    EXPECT_GE(left_edge.size(), 12u);
    // The big letters of the name stand out from the gradient on their rows.
    size_t letters = 0;
    for (size_t y = 24; y < 32; ++y)
        for (size_t x = 0; x < 160; ++x) letters += screen[y * 160 + x] != screen[y * 160];
    EXPECT_GT(letters, 100u);
}

TEST_F(Cartridge, AttractModeStartsByItselfAndRunsWithoutWarnings) {
    open(nullptr);
    testing::internal::CaptureStderr();
    uint32_t started = 0, demos = 0;
    uint8_t channels = 0, max_level = 0, min_lives = 0xFF;
    bool was_playing = false;
    for (uint32_t f = 0; f < OSSIVANE_ATTRACT_FRAMES; ++f) {
        frames(1);
        const bool playing = byte("_game_state") == kStatePlay;
        if (playing && !was_playing) {
            ++demos;
            EXPECT_EQ(byte("_demo_mode"), 1) << "a game started without input at frame " << run_->frames;
            if (!started) started = run_->frames;
        }
        if (playing) {
            max_level = std::max(max_level, byte("_level"));
            min_lives = std::min(min_lives, byte("_lives"));
        }
        was_playing = playing;
        channels |= gb_read8(run_->ctx, kRegNR52) & 0x0F;
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings, "");
    EXPECT_GT(started, 500u);
    EXPECT_LT(started, kAttractBy);
    EXPECT_GE(demos, OSSIVANE_ATTRACT_FRAMES / 3500);  // each demo ends and the title starts the next
    EXPECT_GE(max_level, 1) << "the demo reaches the next level";
    EXPECT_LT(min_lives, 3) << "the demo loses a life";
    EXPECT_EQ(channels, 0x0F) << "music and effects use all four channels";
}

TEST_F(Cartridge, ScriptedGameEntersInitialsAndTheTableSurvivesARestart) {
    std::vector<uint8_t> battery;
    open(&battery);
    frames(100);
    tap(kNone, kStart);
    ASSERT_TRUE(run_until(kStatePlay, 10));
    EXPECT_EQ(byte("_demo_mode"), 0);
    // Fly straight on: the cave takes the three lives.
    ASSERT_TRUE(run_until(kStateOver, kGameBudget));
    frames(40);  // the game-over screen is drawn with the LCD off, over more than one frame's time
    const std::vector<uint8_t> score = {byte("_score"), byte("_score", 1), byte("_score", 2)};
    const uint8_t rank = byte("_score_rank");
    ASSERT_LT(rank, 5) << "the default table has room for a first game";
    tap(kNone, kA);
    ASSERT_TRUE(run_until(kStateEntry, 10));
    // From "AAA": C, then Z (down from A wraps), then B.
    tap(kUp, kNone);
    tap(kUp, kNone);
    tap(kNone, kA);
    tap(kDown, kNone);
    tap(kRight, kNone);
    tap(kUp, kNone);
    tap(kNone, kA);
    ASSERT_TRUE(run_until(kStateTable, 10));
    const std::vector<uint8_t> entry = {'C', 'Z', 'B', score[0], score[1], score[2]};
    const std::vector<uint8_t> table = best_table();
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + rank * 6, table.begin() + rank * 6 + 6), entry);
    frames(30);
    tap(kNone, kStart);
    EXPECT_TRUE(run_until(kStateTitle, 10));
    close();

    // Both copies were stored, and a restart reads the table back.
    ASSERT_EQ(battery.size(), kBatteryBytes);
    EXPECT_EQ(table_in(battery, kCopyA), table);
    EXPECT_EQ(table_in(battery, kCopyB), table);
    open(&battery);
    frames(10);
    EXPECT_EQ(best_table(), table);
    close();  // saves into `battery` while it still exists
}

TEST_F(Cartridge, DamagedTableCopyIsRepairedFromTheOther) {
    std::vector<uint8_t> stored(kTableBytes);
    for (size_t i = 0; i < 5; ++i) {
        stored[i * 6 + 0] = 'Q';
        stored[i * 6 + 1] = static_cast<uint8_t>('A' + i);
        stored[i * 6 + 2] = 'Z';
        stored[i * 6 + 5] = static_cast<uint8_t>(0x50 - i * 0x10);
    }
    struct Case {
        const char* name;
        bool damage_a, damage_b;
        bool defaults;  // neither copy is whole: the default table is written to both
    };
    const Case cases[] = {
        {"whole", false, false, false},
        {"copy A damaged", true, false, false},
        {"copy B damaged", false, true, false},
        {"both damaged", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> battery(kBatteryBytes, 0);
        write_table(&battery, kCopyA, stored);
        write_table(&battery, kCopyB, stored);
        if (c.damage_a) battery[kCopyA * kBankBytes + 9] ^= 0x40;
        if (c.damage_b) battery[kCopyB * kBankBytes + 20] ^= 0x01;
        open(&battery);
        frames(10);
        const std::vector<uint8_t> loaded = best_table();
        if (c.defaults) {
            EXPECT_NE(loaded, stored);
            EXPECT_EQ(loaded[0], 'M');
        } else {
            EXPECT_EQ(loaded, stored);
        }
        close();
        EXPECT_EQ(table_in(battery, kCopyA), loaded);
        EXPECT_EQ(table_in(battery, kCopyB), loaded);
    }
}

}  // namespace
