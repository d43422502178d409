// The public CPU test ROMs, run headless with every address in the interpreter (their test code
// runs from work RAM, so the RAM executors take part too): each reports "Passed" over the serial
// port on every model its header allows, and the combined ROMs and halt_bug show their reference
// screens pixel for pixel. Without the test ROMs every case reports itself skipped by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/png.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr uint32_t kFramesPerSecond = 60;
constexpr uint32_t kVerdictBudget = 75 * kFramesPerSecond;  // the combined CPU ROM needs 55 s
constexpr uint32_t kSettleFrames = kFramesPerSecond;         // the screen catches up with the serial text

struct BlarggRom {
    const char* name;
    const char* rom;     // under blargg/
    const char* screen;  // the reference screen under blargg/expected/, or null
    bool serial;         // reports over the serial port; else only the screen counts
    uint32_t frames;     // the frame budget for a verdict, or the run length of a screen-only ROM
};

const BlarggRom kRoms[] = {
    {"cpu_instrs_01_special", "cpu_instrs/individual/01-special.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_02_interrupts", "cpu_instrs/individual/02-interrupts.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_03_op_sp_hl", "cpu_instrs/individual/03-op_sp_hl.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_04_op_r_imm", "cpu_instrs/individual/04-op_r_imm.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_05_op_rp", "cpu_instrs/individual/05-op_rp.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_06_ld_r_r", "cpu_instrs/individual/06-ld_r_r.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_07_jr_jp_call_ret_rst", "cpu_instrs/individual/07-jr_jp_call_ret_rst.gb", nullptr, true,
     kVerdictBudget},
    {"cpu_instrs_08_misc_instrs", "cpu_instrs/individual/08-misc_instrs.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_09_op_r_r", "cpu_instrs/individual/09-op_r_r.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_10_bit_ops", "cpu_instrs/individual/10-bit_ops.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs_11_op_a_hl", "cpu_instrs/individual/11-op_a_hl.gb", nullptr, true, kVerdictBudget},
    {"cpu_instrs", "cpu_instrs/cpu_instrs.gb", "cpu_instrs-dmg-cgb.png", true, kVerdictBudget},
    {"instr_timing", "instr_timing/instr_timing.gb", "instr_timing-dmg-cgb.png", true, kVerdictBudget},
    {"mem_timing_01_read_timing", "mem_timing/individual/01-read_timing.gb", nullptr, true, kVerdictBudget},
    {"mem_timing_02_write_timing", "mem_timing/individual/02-write_timing.gb", nullptr, true, kVerdictBudget},
    {"mem_timing_03_modify_timing", "mem_timing/individual/03-modify_timing.gb", nullptr, true, kVerdictBudget},
    {"mem_timing", "mem_timing/mem_timing.gb", "mem_timing-dmg-cgb.png", true, kVerdictBudget},
    {"halt_bug", "halt_bug.gb", "halt_bug-dmg-cgb.png", false, 3 * kFramesPerSecond},
};

struct Case {
    BlarggRom rom;
    RomModel model;
};

std::string case_name(const Case& c) { return std::string(c.rom.name) + (c.model == RomModel::kDmg ? "_dmg" : "_cgb"); }

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const BlarggRom& rom : kRoms)
        for (RomModel model : {RomModel::kDmg, RomModel::kCgb}) cases.push_back({rom, model});
    return cases;
}

class Blargg : public ::testing::TestWithParam<Case> {};

std::string blargg_path(const char* relative) { return std::string(OSSIVANE_TESTROMS_DIR) + "/blargg/" + relative; }

TEST_P(Blargg, PassesAndShowsItsScreen) {
    const auto& [rom, model] = GetParam();
    const std::string path = blargg_path(rom.rom);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "test ROMs absent: " << path;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(rom_file_read(path, &image, &error)) << error;
    const RomMachine machine = rom_file_machine(&image);
    if (model == RomModel::kDmg && machine.config.rom_cgb_only) GTEST_SKIP() << "the header asks for the colour model";

    RomRun run;
    ASSERT_TRUE(rom_run_open(&run, machine, model, &error)) << error;
    if (rom.serial) {
        EXPECT_EQ(rom_run_frames(&run, rom.frames), SerialVerdict::kPassed)
            << "after " << run.frames << " frames the serial port said:\n" << run.serial;
        rom_run_settle(&run, kSettleFrames);
    } else {
        rom_run_settle(&run, rom.frames);
    }
    if (rom.screen) {
        PngImage expected;
        ASSERT_TRUE(png_read(blargg_path("expected/") + rom.screen, &expected, &error)) << error;
        const std::vector<uint32_t> screen = rom_run_screen(&run);
        ASSERT_EQ(screen.size(), expected.pixels.size());
        EXPECT_TRUE(screen == expected.pixels) << screen_differences(screen, expected.pixels);
    }
    rom_run_close(&run);
}

INSTANTIATE_TEST_SUITE_P(Roms, Blargg, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return case_name(info.param); });

}  // namespace
