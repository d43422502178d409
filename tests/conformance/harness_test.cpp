// The harness's run to the test breakpoint on small images: it stops at the LD B,B with the
// registers as the program left them, and takes interrupts where the normal run takes them (after
// the instruction that follows EI, also in double speed), so the verdict read there is the ROM's.
// Runs open side by side each keep what their own machine sends.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr size_t kRomSize = 0x8000;
constexpr uint16_t kEntry = 0x100;
constexpr uint16_t kMain = 0x150;
constexpr uint16_t kVblankVector = 0x40;
constexpr uint8_t kCgbCapable = 0x80;

struct Case {
    const char* name;
    RomModel model;
    std::vector<uint8_t> main;     // at 0x150
    std::vector<uint8_t> handler;  // at the VBlank vector
    bool hit;
    uint8_t b;
    uint16_t pc;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// DI; IF = IE = VBlank; B = 0.
const std::vector<uint8_t> kArmVblank = {0xF3, 0x3E, 0x01, 0xE0, 0x0F, 0xE0, 0xFF, 0xAF, 0x47};
// Colour mode: KEY1 armed, STOP switches to double speed.
const std::vector<uint8_t> kDoubleSpeed = {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00};
// EI; INC B; INC B: the pending VBlank is taken after the first INC B.
const std::vector<uint8_t> kEiIncInc = {0xFB, 0x04, 0x04};
const std::vector<uint8_t> kBreakpoint = {0x40};

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Case kCases[] = {
    {"ei_then_one_instruction_dmg", RomModel::kDmg, join({kArmVblank, kEiIncInc, {0x18, 0xFE}}), kBreakpoint, true, 1,
     kVblankVector + 1},
    {"ei_then_one_instruction_cgb", RomModel::kCgb, join({kArmVblank, kEiIncInc, {0x18, 0xFE}}), kBreakpoint, true, 1,
     kVblankVector + 1},
    {"ei_then_one_instruction_double_speed", RomModel::kCgb,
     join({kDoubleSpeed, kArmVblank, kEiIncInc, {0x18, 0xFE}}), kBreakpoint, true, 1, kVblankVector + 1},
    // DI; B = 5; IE = VBlank; EI; HALT; the VBlank of the next frame wakes it.
    {"halt_until_the_interrupt_dmg", RomModel::kDmg,
     {0xF3, 0x06, 0x05, 0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0xFB, 0x76, 0x18, 0xFE}, kBreakpoint, true, 5,
     kVblankVector + 1},
    // B = 7; INC B; LD B,B in the main line.
    {"breakpoint_in_the_main_line", RomModel::kDmg, {0x06, 0x07, 0x04, 0x40, 0x18, 0xFE}, {}, true, 8, kMain + 4},
    // JR -2 forever: the frame budget runs out.
    {"no_breakpoint", RomModel::kDmg, {0x18, 0xFE}, {}, false, 0, kMain},
};

class Breakpoint : public ::testing::TestWithParam<Case> {};

TEST_P(Breakpoint, StopsThereWithTheProgramsRegisters) {
    const Case& c = GetParam();
    std::vector<uint8_t> image = test_rom(kRomSize, 0x00, 0x00, 0x00, "HARNESS", kCgbCapable);
    const uint8_t jump[] = {0xC3, kMain & 0xFF, kMain >> 8};
    std::memcpy(&image[kEntry], jump, sizeof(jump));
    std::memcpy(&image[kMain], c.main.data(), c.main.size());
    if (!c.handler.empty()) std::memcpy(&image[kVblankVector], c.handler.data(), c.handler.size());

    constexpr uint32_t kFrames = 3;
    RomRun run;
    std::string error;
    ASSERT_TRUE(rom_run_open(&run, rom_file_machine(&image), c.model, &error)) << error;
    EXPECT_EQ(rom_run_to_breakpoint(&run, kFrames), c.hit);
    if (c.hit) {
        EXPECT_EQ(run.ctx->b, c.b);
        EXPECT_EQ(run.ctx->pc, c.pc);
        EXPECT_LE(run.frames, kFrames);
    } else {
        EXPECT_EQ(run.frames, kFrames);
    }
    rom_run_close(&run);
}

// Each image sends its own byte over the serial port, again and again.
TEST(Harness, RunsSideBySideKeepTheirOwnSerialBytes) {
    const uint8_t bytes[2] = {'a', 'b'};
    std::vector<uint8_t> images[2];
    RomRun runs[2];
    std::string error;
    for (int i = 0; i < 2; ++i) {
        images[i] = test_rom(kRomSize, 0x00, 0x00, 0x00, "HARNESS", kCgbCapable);
        const uint8_t jump[] = {0xC3, kMain & 0xFF, kMain >> 8};
        std::memcpy(&images[i][kEntry], jump, sizeof(jump));
        // LD A,byte; LDH (SB),A; LD A,$81; LDH (SC),A; wait while SC bit 7 is set; start again.
        const uint8_t send[] = {0x3E, bytes[i], 0xE0, 0x01, 0x3E, 0x81, 0xE0, 0x02,
                                0xF0, 0x02, 0x87, 0x38, 0xFB, 0x18, 0xF1};
        std::memcpy(&images[i][kMain], send, sizeof(send));
        ASSERT_TRUE(rom_run_open(&runs[i], rom_file_machine(&images[i]), RomModel::kDmg, &error)) << error;
    }
    for (int frame = 0; frame < 4; ++frame)
        for (RomRun& run : runs) rom_run_settle(&run, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(runs[i].serial.empty());
        EXPECT_EQ(runs[i].serial.find_first_not_of(static_cast<char>(bytes[i])), std::string::npos) << runs[i].serial;
    }
    for (RomRun& run : runs) rom_run_close(&run);
}

INSTANTIATE_TEST_SUITE_P(Harness, Breakpoint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
