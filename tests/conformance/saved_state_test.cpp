// Two machines made alike from one small image, one changed in one place: the comparison of what a
// save state holds finds the change in every section, names a core block field by its context name
// (also inside a sub-record), and passes over what the runtime only derives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "ppu/ppu.h"
#include "tests/conformance/saved_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/rom_harness.h"

namespace {

struct Case {
    const char* name;
    void (*change)(GBContext* ctx);
    const char* expected;  // the start of the one line reported, or "" for no difference
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"core_field", [](GBContext* c) { c->cycles += 4; }, "cycles: plain "},
    {"field_in_a_sub_record", [](GBContext* c) { c->dma.cycles_remaining = 7; },
     "dma.cycles_remaining: plain 0 (0x0), shortcuts 7 (0x7)"},
    {"byte_of_a_wide_field", [](GBContext* c) { c->interpreter_hotspots[1].entries = 5; },
     "interpreter_hotspots byte 48: plain 0x00, shortcuts 0x05"},
    {"cartridge_ram", [](GBContext* c) { c->eram[0x10] ^= 1; }, "cartridge RAM byte 16 (0x10): "},
    {"wram", [](GBContext* c) { c->wram[0x1234] ^= 1; }, "WRAM byte 4660 (0x1234): "},
    {"io_register", [](GBContext* c) { c->io[0x05] ^= 1; }, "I/O byte 5 (FF05): "},
    {"interrupt_enable", [](GBContext* c) { c->io[0x80] ^= 1; }, "I/O byte 128 (IE): "},
    {"ppu_record", [](GBContext* c) { c->ppu->ly ^= 1; }, "PPU record byte 4 (0x4): "},
    {"apu_record", [](GBContext* c) { c->apu->nr51 ^= 1; }, "APU record byte 149 (0x95): "},
    {"derived_fields", [](GBContext* c) {
         c->ppu_lag_allowance = 123;
         c->next_event_cycles += 9;
     }, ""},
};

class SavedState : public ::testing::TestWithParam<Case> {};

TEST_P(SavedState, NamesTheOneChange) {
    constexpr uint8_t kMbc1WithRam = 0x03, kRam8k = 0x02, kColour = 0x80;
    const std::vector<uint8_t> image = test_rom(0x8000, kMbc1WithRam, 0x00, kRam8k, "SAVED", kColour);
    RomRun plain, shortcuts;
    std::string error;
    ASSERT_TRUE(rom_run_open(&plain, rom_file_machine(&image), RomModel::kCgb, &error)) << error;
    ASSERT_TRUE(rom_run_open(&shortcuts, rom_file_machine(&image), RomModel::kCgb, &error)) << error;
    ASSERT_TRUE(plain.ctx->eram && plain.ctx->ppu && plain.ctx->apu);
    EXPECT_EQ(saved_state_difference(plain.ctx, shortcuts.ctx, "plain", "shortcuts"), "");

    GetParam().change(shortcuts.ctx);
    const std::string difference = saved_state_difference(plain.ctx, shortcuts.ctx, "plain", "shortcuts");
    const std::string expected = GetParam().expected;
    if (expected.empty()) {
        EXPECT_EQ(difference, "");
    } else {
        EXPECT_EQ(difference.substr(0, expected.size()), expected) << difference;
        EXPECT_EQ(difference.find('\n'), std::string::npos) << difference;
    }
    rom_run_close(&shortcuts);
    rom_run_close(&plain);
}

INSTANTIATE_TEST_SUITE_P(Sections, SavedState, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
