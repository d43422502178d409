// A halted CPU's multi-step ticks must leave the machine exactly as 4-cycle steps do, each through the
// slow path of the cycle timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/run_loop.h"
#include "core/timer.h"
#include "ppu/ppu.h"
#include "tests/core/machine_state.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kCode = 0xC000;
constexpr uint32_t kNoBudget = 0xFFFFFFFF;
constexpr uint32_t kTwoFrames = 2 * 70224;
// HALT; XOR A; LDH (IF),A; JR back to HALT: waits, clears the flags, waits again.
constexpr uint8_t kHaltLoop[] = {0x76, 0xAF, 0xE0, 0x0F, 0x18, 0xFA};

// The halted CPU's multi-step ticks, the scheduler's inline ticks and the kept horizon together, or none.
struct ExactSkip {
    explicit ExactSkip(bool on) { quon_exact_halt_skip = quon_scheduler = quon_kept_horizon = on ? 1 : 0; }
    ~ExactSkip() { quon_exact_halt_skip = quon_scheduler = quon_kept_horizon = 1; }
};

struct PlainHorizon {
    uint8_t saved = quon_ppu_interrupt_horizon;
    PlainHorizon() { quon_ppu_interrupt_horizon = 0; }
    ~PlainHorizon() { quon_ppu_interrupt_horizon = saved; }
};

struct WaitSetup {
    const char* name;
    uint32_t model;
    bool audio;
    uint8_t lcdc, stat, lyc, ie, tac, tima, tma, sc;
    bool ime;
};

// A post-boot machine with a NOP-filled ROM, halted in the wait loop in WRAM.
struct Machine {
    GBConfig config;
    ContextHolder ctx;
    Machine(const WaitSetup& s, bool double_speed, uint8_t remainder)
        : config(test_config(s.model, false, s.audio)), ctx(&config) {
        ctx->rom = static_cast<uint8_t*>(std::calloc(1, 0x8000));
        ctx->rom_size = 0x8000;
        ctx->mbc_type = 0;
        // Every interrupt vector returns with RETI so that IME stays as the setup has it.
        for (uint16_t vector = 0x40; vector <= 0x60; vector += 8) ctx->rom[vector] = 0xD9;
        std::memcpy(ctx->wram, kHaltLoop, sizeof(kHaltLoop));
        if (s.audio) {
            gb_write8(ctx, 0xFF26, 0x80);
            gb_write8(ctx, 0xFF12, 0xF0);
            gb_write8(ctx, 0xFF14, 0x80);
        }
        gb_write8(ctx, 0xFF40, s.lcdc);
        gb_write8(ctx, 0xFF41, s.stat);
        gb_write8(ctx, 0xFF45, s.lyc);
        gb_write8(ctx, 0xFF06, s.tma);
        gb_write8(ctx, 0xFF05, s.tima);
        gb_write8(ctx, 0xFF07, s.tac);
        if (s.sc) gb_write8(ctx, 0xFF02, s.sc);
        ctx->io[kIoIndexIF] = 0;
        ctx->io[kIoIndexIE] = s.ie;
        ctx->ime = s.ime ? 1 : 0;
        ctx->sp = 0xD000;
        ctx->pc = kCode;
        ctx->cgb_double_speed = double_speed ? 1 : 0;
        ctx->cgb_system_cycle_remainder = remainder;
        ctx->stopped = 0;
    }
};

// Runs the same calls from the same start with and without the skip and compares the whole machine
// after each return.
void expect_same_runs(const WaitSetup& s, bool double_speed, uint8_t remainder) {
    Machine m(s, double_speed, remainder);
    const std::vector<uint8_t> start = machine_state(m.ctx);
    // Whole frames (two frames' worth bounds the LCD-off rows), then odd budgets that end inside waits.
    const uint32_t budgets[] = {kTwoFrames, kTwoFrames, 70224, 1001, 3, 4567, 17, kTwoFrames, 20000, 70224};
    std::vector<std::vector<uint8_t>> stepped;
    for (bool skip_on : {false, true}) {
        ExactSkip skip(skip_on);
        restore_machine_state(m.ctx, start);
        size_t call = 0;
        for (int round = 0; round < 3; ++round) {
            for (uint32_t budget : budgets) {
                if (m.ctx->frame_done) gb_reset_frame(m.ctx);
                gb_run_cycles(m.ctx, budget);
                if (!skip_on) {
                    stepped.push_back(machine_state(m.ctx));
                } else {
                    SCOPED_TRACE(testing::Message() << "call " << call << " budget " << budget);
                    ASSERT_EQ(first_difference(stepped[call], machine_state(m.ctx)), "");
                }
                ++call;
            }
        }
    }
}

// Each row wakes the CPU by one source; the LCD-off rows leave the timer and serial port alone.
const WaitSetup kSetups[] = {
    // name              model audio lcdc  stat  lyc   ie    tac   tima  tma   sc    ime
    {"vblank", 1, true, 0x91, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, true},
    {"stat_lyc", 1, true, 0x91, 0x40, 0x50, 0x02, 0x00, 0x00, 0x00, 0x00, true},
    {"stat_lyc_line_0", 1, true, 0x91, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, false},
    {"stat_lyc_line_153", 1, true, 0x91, 0x40, 0x99, 0x02, 0x00, 0x00, 0x00, 0x00, true},
    {"stat_oam", 1, true, 0x91, 0x20, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, true},
    {"stat_hblank", 1, true, 0x91, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, false},
    {"stat_vblank", 1, true, 0x91, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, true},
    {"timer_fast", 1, true, 0x91, 0x00, 0x00, 0x04, 0x05, 0x00, 0xF0, 0x00, true},
    {"timer_slow", 1, true, 0x91, 0x00, 0x00, 0x05, 0x04, 0xFD, 0xC0, 0x00, true},
    {"serial", 1, true, 0x91, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x81, true},
    {"serial_fast", 1, true, 0x91, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x83, true},
    {"lcd_off_timer", 1, true, 0x11, 0x00, 0x00, 0x04, 0x06, 0x00, 0x00, 0x00, true},
    {"nothing_enabled", 1, true, 0x91, 0x78, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, true},
    {"no_audio", 1, false, 0x91, 0x28, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, true},
    {"monochrome_timer", 0, true, 0x91, 0x40, 0x30, 0x07, 0x05, 0x00, 0x80, 0x00, true},
};

TEST(HaltSkipTest, RunsMatchFourCycleSteppingInEitherSpeed) {
    struct Speed {
        const char* name;
        bool double_speed;
        uint8_t remainder;
    } const speeds[] = {{"single", false, 0}, {"double", true, 0}, {"double_odd_carry", true, 1}};
    for (const WaitSetup& s : kSetups) {
        for (const Speed& speed : speeds) {
            if (s.model == 0 && speed.double_speed) continue;
            SCOPED_TRACE(testing::Message() << s.name << " " << speed.name);
            expect_same_runs(s, speed.double_speed, speed.remainder);
        }
    }
}

TEST(HaltSkipTest, StepStopsShortOfTheNextEvent) {
    PlainHorizon plain;  // the PPU's horizon at every mode change
    // Colour model in double speed without audio: 2 dots per 4-cycle step.
    struct Case {
        const char* name;
        uint32_t mode, mode_cycles, pixel_x;
        uint8_t lcdc, tac, tima;
        uint16_t div;
        uint32_t serial_remaining, budget, used, step;
    } const cases[] = {
        // Mode 2 ends at dot 80: 58 dots reach dot 78, the step holding dot 80 is taken alone.
        {"oam_scan_dot_20", 2, 20, 0, 0x91, 0, 0, 0, 0, kNoBudget, 0, 116},
        {"oam_scan_dot_78", 2, 78, 0, 0x91, 0, 0, 0, 0, kNoBudget, 0, 4},
        {"vblank_dot_0", 1, 0, 0, 0x91, 0, 0, 0, 0, kNoBudget, 0, 908},
        // Mode 3 can end no sooner than one dot per pixel left.
        {"drawing_pixel_100", 3, 90, 100, 0x91, 0, 0, 0, 0, kNoBudget, 0, 116},
        {"drawing_last_pixel", 3, 200, 159, 0x91, 0, 0, 0, 0, kNoBudget, 0, 4},
        // TAC 5: TIMA counts every 16 CPU cycles; from FE it overflows 32 cycles on.
        {"timer_overflow_in_32", 0, 0, 0, 0x11, 0x05, 0xFE, 0, 0, kNoBudget, 0, 28},
        {"timer_overflow_in_33", 0, 0, 0, 0x11, 0x05, 0xFD, 0x000F, 0, kNoBudget, 0, 32},
        {"timer_overflow_next", 0, 0, 0, 0x11, 0x05, 0xFF, 0x000C, 0, kNoBudget, 0, 4},
        {"serial_end_in_128", 0, 0, 0, 0x11, 0, 0, 0, 128, kNoBudget, 0, 124},
        {"serial_end_in_3", 0, 0, 0, 0x11, 0, 0, 0, 3, kNoBudget, 0, 4},
        // The step that reaches the budget may be the last.
        {"budget_rest_10", 0, 0, 0, 0x11, 0, 0, 0, 0, 1000, 990, 20},
        {"budget_rest_9", 0, 0, 0, 0x11, 0, 0, 0, 0, 1000, 991, 20},
        {"budget_rest_1", 0, 0, 0, 0x11, 0, 0, 0, 0, 1000, 999, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WaitSetup setup{c.name, 1, false, c.lcdc, 0, 0, 0, c.tac, c.tima, 0, 0, false};
        Machine m(setup, true, 0);
        GBPPUState* ppu = m.ctx->ppu;
        ppu->mode = c.mode;
        ppu->line = 10;
        ppu->ly = 10;
        ppu->mode_cycles = c.mode_cycles;
        ppu->pixel_x = static_cast<uint16_t>(c.pixel_x);
        ppu->discard_dots = 0;
        ppu->stall_dots = 0;
        ppu->startup = 0;
        ppu->visible_mode = static_cast<uint8_t>(c.mode);
        m.ctx->io[kIoIndexTima] = c.tima;
        m.ctx->div_counter = c.div;
        m.ctx->serial_active = c.serial_remaining != 0;
        m.ctx->serial_cycles_remaining = c.serial_remaining;
        m.ctx->halted = 1;
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles - c.used, c.budget), c.step);
    }
}

TEST(HaltSkipTest, StepReachesThePpuHorizon) {
    // Colour model in double speed without audio, line 10: 2 dots per 4-cycle step.
    struct Case {
        const char* name;
        uint8_t stat, lyc, ie;
        uint32_t mode, visible_mode, mode_cycles, pixel_x, behind, allowance, step;
    } const cases[] = {
        // Nothing enabled but VBlank: 61,084 dots to line 144 from dot 20 of line 10.
        {"no_source", 0x00, 0, 0x00, 2, 2, 20, 0, 0, 0, 122164},
        {"stat_source_not_in_ie", 0x20, 0, 0x01, 2, 2, 20, 0, 0, 0, 122164},
        {"oam_source_in_ie", 0x20, 0, 0x02, 2, 2, 20, 0, 0, 0, 116},
        {"vblank_source_in_ie", 0x10, 0, 0x02, 2, 2, 20, 0, 0, 0, 122164},
        // A STAT check sees LY=LYC rise at mode 3's start on LYC's line: 31,980 dots to line 80's dot 80.
        {"lyc_source_far", 0x40, 80, 0x02, 2, 2, 20, 0, 0, 0, 63956},
        {"lyc_source_next_line", 0x40, 11, 0x02, 2, 2, 20, 0, 0, 0, 1028},
        {"lyc_source_this_line", 0x40, 10, 0x02, 2, 2, 20, 0, 0, 0, 116},
        {"lyc_source_never_matches", 0x40, 200, 0x02, 2, 2, 20, 0, 0, 0, 122164},
        // STAT showing mode 3 from dot 3 changes a byte only: the step runs to the line's last pixel.
        {"mode3_lead_in", 0x08, 0, 0x02, 3, 2, 0, 0, 0, 0, 316},
        // A PPU standing behind keeps the horizon of its last catch-up.
        {"behind_within_horizon", 0x20, 0, 0x02, 2, 2, 20, 0, 8, 40, 64},
        {"behind_past_horizon", 0x20, 0, 0x02, 2, 2, 20, 0, 8, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WaitSetup setup{c.name, 1, false, 0x91, c.stat, c.lyc, c.ie, 0, 0, 0, 0, false};
        Machine m(setup, true, 0);
        GBPPUState* ppu = m.ctx->ppu;
        ppu->mode = c.mode;
        ppu->visible_mode = static_cast<uint8_t>(c.visible_mode);
        ppu->irq_mode = static_cast<uint8_t>(c.mode);
        ppu->line = 10;
        ppu->ly = 10;
        ppu->mode_cycles = c.mode_cycles;
        ppu->pixel_x = static_cast<uint16_t>(c.pixel_x);
        ppu->discard_dots = 0;
        ppu->stall_dots = 0;
        ppu->startup = 0;
        m.ctx->last_sync_cycles = m.ctx->cycles - c.behind;
        m.ctx->ppu_lag_allowance = c.allowance;
        m.ctx->halted = 1;
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), c.step);
    }
}

TEST(HaltSkipTest, StepIsFourWhereTicksCountOrDiffer) {
    struct Case {
        const char* name;
        void (*setup)(GBContext*);
        void (*undo)();
    } const cases[] = {
        {"switch_off", [](GBContext*) { quon_exact_halt_skip = 0; }, [] { quon_exact_halt_skip = 1; }},
        {"instruction_limit", [](GBContext*) { quon_instruction_limit = ~0ull; }, [] { quon_instruction_limit = 0; }},
        {"eager_audio", [](GBContext*) { quon_force_eager_audio = 1; }, [] { quon_force_eager_audio = 0; }},
        {"benchmark_single_speed", [](GBContext* ctx) { ctx->cgb_double_speed = 0; quon_benchmark_fast_tick_enabled = 1; },
         [] { quon_benchmark_fast_tick_enabled = 0; }},
        {"dma_active", [](GBContext* ctx) { ctx->dma.active = 1; }, nullptr},
        {"tima_reload", [](GBContext* ctx) { ctx->tima_reload_state = 1; }, nullptr},
        {"hdma_stall_queued", [](GBContext* ctx) { ctx->pending_cycles = 32; }, nullptr},
        {"ppu_behind_past_its_horizon",
         [](GBContext* ctx) {
             ctx->last_sync_cycles -= 8;
             ctx->ppu_lag_allowance = 4;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WaitSetup setup{c.name, 1, false, 0x11, 0, 0, 0, 0, 0, 0, 0, false};
        Machine m(setup, true, 0);
        m.ctx->halted = 1;
        ASSERT_GT(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), 4u);
        c.setup(m.ctx);
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), 4u);
        if (c.undo) c.undo();
    }
}

}  // namespace
