/*
 * Checks how the emulated CPU enters and leaves HALT and STOP, including the HALT bug, the speed
 * switch and the wake-up conditions. The tests set IF, IE, IME, the key state or a short program
 * in work RAM, then either call the HALT or STOP routine directly or advance one instruction at a
 * time with gb_debug_step. Results are read back from the shared context: the sleep flags, pc and
 * the cycles spent.
 */
#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

constexpr size_t kKEY1 = 0x4D;
constexpr size_t kP1 = 0x00;
constexpr uint16_t kCode = 0xC100;

// The LCD and the timer are off and no interrupt is requested or enabled, so neither unit disturbs
// IF or the cycle counts. config must stay declared before ctx, which is built from its address.
// The context also keeps a pointer to pad, so a Machine must not be copied or moved.
struct Machine {
    GBConfig config;
    ContextHolder ctx;
    GBJoypadState pad{0xFF, 0xFF};
    explicit Machine(uint32_t model = 1, bool compat = false)
        : config(test_config(model, compat, false)), ctx(&config) {
        if (ctx->ppu) ctx->ppu->lcdc &= 0x7F;
        ctx->io[0x40] &= 0x7F;
        ctx->io[0x07] = 0x00;
        ctx->io[kIoIndexIF] = 0;
        ctx->io[kIoIndexIE] = 0;
        ctx->io[kP1] = 0xFF;
        ctx->joypad_override = &pad;
        ctx->ime = 0;
        ctx->stopped = 0;
        ctx->sp = 0xD000;
        ctx->pc = kCode;
    }
    // Stores straight into work RAM, not through the bus. addr must be C000 or above, since the
    // index is addr - 0xC000: C100 lands at wram[0x100].
    void code(uint16_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ctx->wram[addr++ - 0xC000] = b;
    }
};

// With IME set, HALT sleeps even when a request is pending. With IME clear, an enabled request
// skips the sleep and sets halt_bug: IF 0x04 with IE 0x04 does so, IF 0x04 with IE 0x01 does not.
// IE 0xE0 covers none of the five interrupt bits and counts as nothing pending.
TEST(HaltStopTest, HaltHaltsOrTakesTheBugPath) {
    struct Case {
        const char* name;
        uint8_t ime, if_bits, ie_bits;
        uint8_t halted, halt_bug;
    } const cases[] = {
        {"ime_set_nothing_pending", 1, 0x00, 0x1F, 1, 0},
        {"ime_set_pending", 1, 0x04, 0x04, 1, 0},
        {"ime_clear_nothing_pending", 0, 0x04, 0x01, 1, 0},
        {"ime_clear_pending", 0, 0x04, 0x04, 0, 1},
        {"ime_clear_upper_bits_only", 0, 0x00, 0xE0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.ctx->ime = c.ime;
        m.ctx->io[kIoIndexIF] = c.if_bits;
        m.ctx->io[kIoIndexIE] = c.ie_bits;
        m.ctx->halt_bug = c.halt_bug ? 0 : 1;  // HALT sets both flags either way
        const uint32_t start = m.ctx->cycles;
        quon_execute_halt(m.ctx, 0x4321, 4);
        EXPECT_EQ(m.ctx->pc, 0x4321);
        EXPECT_EQ(m.ctx->halted, c.halted);
        EXPECT_EQ(m.ctx->halt_bug, c.halt_bug);
        EXPECT_EQ(m.ctx->cycles - start, 4u);
    }
}

// HALT reads IE and IF through the bus: while monochrome OAM DMA holds it both read 0xFF, so a
// HALT with IME clear takes the bug path even with nothing pending; the colour bus still sees them.
TEST(HaltStopTest, HaltDuringOamDmaReadsIeAndIfThroughTheBus) {
    struct Case {
        uint32_t model;
        uint8_t halted, halt_bug;
    } const cases[] = {{0, 0, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Machine m(c.model);
        m.ctx->dma.active = 1;
        m.ctx->dma.active_source_high = 0xC0;
        // 640 cycles are 160 bytes at 4 cycles each, so the transfer still holds the bus when HALT
        // reads IE and IF.
        m.ctx->dma.cycles_remaining = 640;
        quon_execute_halt(m.ctx, kCode + 1, 4);
        EXPECT_EQ(m.ctx->halted, c.halted);
        EXPECT_EQ(m.ctx->halt_bug, c.halt_bug);
    }
}

// The byte after HALT is fetched twice: the first run leaves PC on it.
TEST(HaltStopTest, HaltBugRunsTheNextByteTwice) {
    Machine m;
    m.code(kCode, {0x76, 0x00, 0x00});
    m.ctx->io[kIoIndexIF] = 0x01;
    m.ctx->io[kIoIndexIE] = 0x01;
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);  // HALT, through the dispatcher
    EXPECT_EQ(m.ctx->halt_bug, 1);
    EXPECT_EQ(m.ctx->halted, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 1);
    // The dispatcher does not run while the bug is pending.
    gb_dispatch(m.ctx, m.ctx->pc);
    EXPECT_EQ(m.ctx->pc, kCode + 1);
    // Runs the NOP at C101 and clears halt_bug but leaves pc there, so the next step runs the same
    // NOP again and reaches C102.
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);
    EXPECT_EQ(m.ctx->halt_bug, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 1);
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
}

TEST(HaltStopTest, HaltWithImeClearResumesAtTheNextInstruction) {
    Machine m;
    m.code(kCode, {0x76, 0x00});
    // IF is still zero, so nothing is pending and HALT sleeps instead of taking the bug path.
    m.ctx->io[kIoIndexIE] = 0x04;
    gb_debug_step(m.ctx, 0);
    ASSERT_EQ(m.ctx->halted, 1);
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);  // halted: one 4-cycle wait, no instruction
    EXPECT_EQ(m.ctx->pc, kCode + 1);
    m.ctx->io[kIoIndexIF] = 0x04;
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);  // woken without dispatch, runs the NOP
    EXPECT_EQ(m.ctx->halted, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x04);
}

TEST(HaltStopTest, HaltWithImeSetIsEndedByTheDispatch) {
    Machine m;
    m.ctx->ime = 1;
    m.ctx->io[kIoIndexIF] = 0x01;
    m.ctx->io[kIoIndexIE] = 0x01;
    quon_execute_halt(m.ctx, kCode + 1, 4);
    ASSERT_EQ(m.ctx->halted, 1);
    gb_handle_interrupts(m.ctx);
    EXPECT_EQ(m.ctx->halted, 0);
    EXPECT_EQ(m.ctx->pc, 0x0040);
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x00);
    // The push starts from sp D000, so the low byte of the return address C101 ends up at CFFE:
    // the handler returns to the instruction after HALT.
    EXPECT_EQ(m.ctx->wram[0xCFFE - 0xC000], (kCode + 1) & 0xFF);
}

TEST(HaltStopTest, StopSwitchesSpeedOnlyInColourModeWhenArmed) {
    struct Case {
        const char* name;
        uint32_t model;
        bool compat;
        uint8_t key1;
        bool switches;
    } const cases[] = {
        {"colour_armed", 1, false, 0x01, true},
        {"colour_not_armed", 1, false, 0x00, false},
        {"compat_armed", 1, true, 0x01, false},
        {"dmg_armed", 0, false, 0x01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.model, c.compat);
        m.ctx->io[kKEY1] = c.key1;
        gb_stop(m.ctx);
        EXPECT_EQ(m.ctx->stopped, 1);
        EXPECT_EQ(m.ctx->cgb_double_speed, c.switches ? 1 : 0);
        EXPECT_EQ(m.ctx->stop_mode_active, c.switches ? 0 : 1);
        EXPECT_EQ(m.ctx->io[kKEY1] & 0x01, c.switches ? 0 : c.key1);
        EXPECT_EQ(m.ctx->pc, kCode);
    }
}

// Bit 7 of KEY1 is the current speed, bit 0 the armed switch, and the bits between read as 1.
// Hence 0x7E at normal speed, 0x7F once armed, 0xFE after the switch, 0xFF armed again and 0x7E
// after switching back.
TEST(HaltStopTest, SpeedSwitchReadsBackThroughKey1) {
    Machine m(1, false);
    m.code(kCode, {0x10, 0x00, 0x10, 0x00});
    EXPECT_EQ(gb_read8(m.ctx, 0xFF4D), 0x7E);
    gb_write8(m.ctx, 0xFF4D, 0x01);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF4D), 0x7F);
    uint32_t spent = gb_debug_step(m.ctx, 1);  // STOP: its 4 cycles already run at double speed
    EXPECT_EQ(spent, 2u);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
    EXPECT_EQ(m.ctx->stop_mode_active, 0);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF4D), 0xFE);
    gb_write8(m.ctx, 0xFF4D, 0x01);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF4D), 0xFF);
    spent = gb_debug_step(m.ctx, 0);
    EXPECT_EQ(spent, 4u);
    EXPECT_EQ(m.ctx->pc, kCode + 4);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF4D), 0x7E);
}

TEST(HaltStopTest, StopModeResumesOnAPendingInterruptOrASelectedKey) {
    struct Case {
        const char* name;
        uint8_t if_bits, ie_bits, p1, dpad, buttons;
        bool resumes;
    } const cases[] = {
        {"nothing", 0x00, 0x1F, 0x00, 0xFF, 0xFF, false},
        {"pending_interrupt", 0x02, 0x02, 0x30, 0xFF, 0xFF, true},
        {"flag_not_enabled", 0x02, 0x01, 0x30, 0xFF, 0xFF, false},
        {"dpad_selected_and_held", 0x00, 0x00, 0x20, 0xFE, 0xFF, true},
        {"dpad_held_buttons_selected", 0x00, 0x00, 0x10, 0xFE, 0xFF, false},
        {"button_selected_and_held", 0x00, 0x00, 0x10, 0xFF, 0xF7, true},
        {"no_group_selected", 0x00, 0x00, 0x30, 0x00, 0x00, false},
        {"joypad_flag_without_enable", 0x10, 0x00, 0x30, 0xFF, 0xFF, false},
        {"joypad_flag_enabled", 0x10, 0x10, 0x30, 0xFF, 0xFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(0);
        m.ctx->io[kIoIndexIF] = c.if_bits;
        m.ctx->io[kIoIndexIE] = c.ie_bits;
        // A clear bit 4 selects the direction keys and a clear bit 5 the buttons, so 0x20 gives
        // 0xEF, directions only. The low four bits stay high, so a held key can only come from
        // pad, where a clear bit means pressed.
        m.ctx->io[kP1] = static_cast<uint8_t>(0xC0 | c.p1 | 0x0F);
        m.pad = {c.dpad, c.buttons};
        EXPECT_FALSE(gb_stop_should_resume(m.ctx));  // never outside stop mode
        gb_stop(m.ctx);
        EXPECT_EQ(gb_stop_should_resume(m.ctx), c.resumes);
    }
    EXPECT_FALSE(gb_stop_should_resume(nullptr));
    gb_stop(nullptr);
}

TEST(HaltStopTest, StopModeWaitsInFourCycleStepsAndThenRuns) {
    Machine m(0);
    m.code(kCode, {0x10, 0x00, 0x00});
    gb_debug_step(m.ctx, 0);
    ASSERT_EQ(m.ctx->stop_mode_active, 1);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
    m.pad.buttons = 0xFE;  // A held, buttons selected
    m.ctx->io[kP1] = 0xDF;
    // The step that notices the key also runs the NOP at C102, so waking costs no step of its own.
    EXPECT_EQ(gb_debug_step(m.ctx, 0), 4u);
    EXPECT_EQ(m.ctx->stop_mode_active, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 3);
}

}  // namespace
