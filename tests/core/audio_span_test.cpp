// A program that polls NR52 while a length counter runs out, inside real run calls: the APU must
// get every cycle between two reads, so the loop ends on the same pass with every shortcut on as
// with every shortcut off (four-cycle plain ticks, an audio span per sample, a catch-up at every
// tick), and the whole machine matches after each frame. Each read closes the APU's span; the ticks
// after it must open the next one where the divider stands, or a frame-sequencer edge is lost.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "tests/core/machine_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/shortcuts.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr uint16_t kCode = 0x150;
constexpr uint16_t kPassesLow = 0xC000;  // where the program stores its pass count, then 1 at C002
constexpr uint32_t kFrames = 40;

struct Program {
    const char* name;
    uint32_t model;
    bool lcd_off;
    bool double_speed;
};

// Channel 2 triggered with length 1 and the length enable; the loop counts passes in BC until NR52
// shows the channel off, then stores BC and a done flag and spins.
std::vector<uint8_t> polling_image(const Program& program) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "SPANS", program.model ? 0x80 : 0x00);
    const uint8_t start[] = {0x00, 0xC3, kCode & 0xFF, kCode >> 8};  // NOP; JP code
    std::memcpy(&rom[0x100], start, sizeof(start));
    std::vector<uint8_t> code = {0xF3};                               // DI
    if (program.lcd_off) code.insert(code.end(), {0xAF, 0xE0, 0x40});   // XOR A; LDH (LCDC),A
    if (program.double_speed) code.insert(code.end(), {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});  // KEY1=1; STOP
    code.insert(code.end(), {
                                0x3E, 0x80, 0xE0, 0x26,  // NR52 = 80: power on
                                0x3E, 0x08, 0xE0, 0x17,  // NR22 = 08: DAC on
                                0x3E, 0x3F, 0xE0, 0x16,  // NR21 = 3F: length 1
                                0x3E, 0xC0, 0xE0, 0x19,  // NR24 = C0: trigger, length enabled
                                0x21, 0x26, 0xFF,        // LD HL,FF26
                                0x01, 0x00, 0x00,        // LD BC,0
                                0x03,                    // loop: INC BC
                                0x7E,                    // LD A,(HL)
                                0xE6, 0x02,              // AND 02
                                0x20, 0xFA,              // JR NZ,loop
                                0x79, 0xEA, 0x00, 0xC0,  // LD A,C; LD (C000),A
                                0x78, 0xEA, 0x01, 0xC0,  // LD A,B; LD (C001),A
                                0x3E, 0x01, 0xEA, 0x02, 0xC0,  // LD A,1; LD (C002),A
                                0x18, 0xFE,                    // JR $
                            });
    std::memcpy(&rom[kCode], code.data(), code.size());
    return rom;
}

struct Outcome {
    uint32_t done_frame = 0;
    uint32_t passes = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// Runs the machine from the start state; one context serves every form, so that the record's
// pointers and padding are the same in the states compared.
Outcome run(GBContext* ctx, const std::vector<uint8_t>& start) {
    restore_machine_state(ctx, start);
    Outcome out;
    out.done_frame = kFrames;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
        if (out.done_frame == kFrames && gb_peek8(ctx, kPassesLow + 2) == 1) {
            out.done_frame = frame;
            out.passes = gb_peek8(ctx, kPassesLow) | (gb_peek8(ctx, kPassesLow + 1) << 8);
        }
        out.frames.push_back(settled_machine_state(ctx));
    }
    return out;
}

TEST(AudioSpans, PollingTheLengthRunOutMatchesThePlainForm) {
    ShortcutGuard guard;
    const Program programs[] = {
        {"colour, LCD on", 1, false, false},
        {"colour, LCD off", 1, true, false},
        {"colour, double speed", 1, false, true},
        {"monochrome, LCD on", 0, false, false},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const std::vector<uint8_t> rom = polling_image(program);
        const GBConfig config = test_config(program.model);
        ContextHolder ctx(&config);
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        gb_context_reset(ctx, true);
        const std::vector<uint8_t> start = machine_state(ctx);
        set_shortcuts(kNoShortcuts);
        const Outcome plain = run(ctx, start);
        set_shortcuts(kAllShortcuts);
        const Outcome fast = run(ctx, start);
        // The length of 1 runs out at the frame sequencer's first length step: within frame 0.
        EXPECT_EQ(plain.done_frame, 0u);
        EXPECT_GT(plain.passes, 0u);
        EXPECT_EQ(fast.done_frame, plain.done_frame);
        EXPECT_EQ(fast.passes, plain.passes);
        for (uint32_t frame = 0; frame < kFrames; ++frame) {
            ASSERT_EQ(first_difference(plain.frames[frame], fast.frames[frame]), "") << "after frame " << frame;
        }
    }
}

}  // namespace
