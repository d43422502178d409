/*
 * Pins down how far the emulated CPU advances per call: one HALT wait, a budgeted or frame-long
 * run, a dispatcher step or a debugger step, and what a frame reset clears. Tests build a Machine
 * whose zeroed memory decodes as one-byte, 4-cycle NOPs, so the program counter doubles as a cycle
 * count. They then set context fields by hand and compare the returned cycles and the state left
 * behind. The quon_ switches and counters are process-wide, so a test that changes one in this
 * process has to put it back for the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/run_loop.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kCode = 0xC000;  // zero-filled WRAM: NOPs
// Means no cycle limit, as a budget of 0 does; the clamp and frame tests try both.
constexpr uint32_t kNoBudget = 0xFFFFFFFF;

// A machine with a zero-filled 32 KiB ROM-only image (NOPs everywhere) and code in WRAM.
struct Machine {
    // Has to stay ahead of ctx, which is constructed from its address.
    GBConfig config;
    ContextHolder ctx;
    // Starts with the timer off, no interrupt requested or enabled and, by default, the LCD off,
    // so a test has to arm whatever it wants to interfere with the NOPs.
    explicit Machine(uint32_t model = 0, bool lcd_on = false)
        : config(test_config(model, false, false)), ctx(&config) {
        ctx->rom = static_cast<uint8_t*>(std::calloc(1, 0x8000));
        ctx->rom_size = 0x8000;
        ctx->mbc_type = 0;
        set_lcd(lcd_on);
        ctx->io[0x07] = 0x00;
        ctx->io[kIoIndexIF] = 0;
        ctx->io[kIoIndexIE] = 0;
        ctx->ime = 0;
        ctx->stopped = 0;
        ctx->frame_done = 0;
        // Pushes land at CFFF and below, well clear of the code at C000.
        ctx->sp = 0xD000;
        ctx->pc = kCode;
    }
    // Bit 7 of LCDC switches the display. The PPU holds its own copy beside the I/O register, so
    // both change together; without a PPU just the register does.
    void set_lcd(bool on) {
        if (!on) {
            if (ctx->ppu) ctx->ppu->lcdc &= 0x7F;
            ctx->io[0x40] &= 0x7F;
        } else {
            if (ctx->ppu) ctx->ppu->lcdc |= 0x80;
            ctx->io[0x40] |= 0x80;
        }
    }
};

// ---- The HALT step ----

struct PpuAt {
    // 0 is HBlank, 1 VBlank, 2 OAM scan and 3 drawing.
    uint32_t mode;
    uint8_t line;
    // Dots since the mode began, or since the line began in VBlank. HBlank dot 4 after 172 dots of
    // drawing is dot 80 + 172 + 4 = 256 of the line.
    uint32_t mode_cycles;
    // With the 80 dots of OAM scan, the two lengths fill a line of 456 dots: 172 + 204 and 175 +
    // 201 both make 376.
    uint16_t mode3_dots;
    uint16_t hblank_dots;
};

// Writes the position straight into the PPU instead of ticking to it, which also allows positions
// past the end of a mode. The I/O registers keep what they held.
void place_ppu(GBContext* ctx, const PpuAt& at) {
    ctx->ppu->mode = at.mode;
    ctx->ppu->line = at.line;
    ctx->ppu->mode_cycles = at.mode_cycles;
    ctx->ppu->mode3_dots = at.mode3_dots;
    ctx->ppu->hblank_dots = at.hblank_dots;
}

TEST(RunLoopTest, HaltStepRunsToTheEndOfTheMode) {
    struct Case {
        const char* name;
        PpuAt at;
        uint32_t step;
    } const cases[] = {
        {"oam_scan_dot_20", {2, 10, 20, 172, 204}, 60},
        {"oam_scan_at_end", {2, 10, 80, 172, 204}, 4},
        {"drawing_always_4", {3, 10, 100, 172, 204}, 4},
        {"hblank_dot_3", {0, 10, 3, 172, 204}, 200},
        {"hblank_odd_length", {0, 10, 0, 175, 201}, 200},
        {"hblank_last_3_dots", {0, 10, 199, 175, 201}, 4},
        {"hblank_past_end", {0, 10, 210, 172, 204}, 4},
        {"vblank_dot_10", {1, 150, 10, 172, 204}, 444},
        {"line_153_before_ly_wrap", {1, 153, 0, 172, 204}, 4},
        {"line_153_dot_3", {1, 153, 3, 172, 204}, 4},
        {"line_153_after_ly_wrap", {1, 153, 4, 172, 204}, 452},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(0, true);
        place_ppu(m.ctx, c.at);
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), c.step);
    }
}

// The PPU sits at dot 20 of OAM scan, where an otherwise idle monochrome machine would wait 60. A
// result of 4 therefore shows that the condition under test blocks the long wait.
TEST(RunLoopTest, HaltStepIsFourWhenAnythingElseRuns) {
    struct Case {
        const char* name;
        void (*setup)(Machine&);
    } const cases[] = {
        {"colour_model", nullptr},
        {"lcd_off", [](Machine& m) { m.set_lcd(false); }},
        {"timer_enabled", [](Machine& m) { m.ctx->io[0x07] = 0x04; }},
        {"tima_reload", [](Machine& m) { m.ctx->tima_reload_state = 1; }},
        {"dma_pending", [](Machine& m) { m.ctx->dma.pending = 1; }},
        {"dma_active", [](Machine& m) { m.ctx->dma.active = 1; }},
        {"serial_active", [](Machine& m) { m.ctx->serial_active = 1; }},
        {"no_ppu", [](Machine& m) {
             // Freed before the pointer is cleared, since the block could not be reached through
             // the context afterwards.
             std::free(m.ctx->ppu);
             m.ctx->ppu = nullptr;
         }},
    };
    quon_exact_halt_skip = 0;  // the multi-step ticks that stay exact have their own tests
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a setup function is the colour model; the others alter a monochrome
        // machine.
        Machine m(c.setup ? 0 : 1, true);
        place_ppu(m.ctx, {2, 10, 20, 172, 204});
        // Runs after the PPU is placed, because one setup removes the PPU that place_ppu writes
        // through.
        if (c.setup) c.setup(m);
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), 4u);
    }
    // Back on for later tests. The checks above are EXPECTs, which do not leave the function on
    // failure, so this line is still reached.
    quon_exact_halt_skip = 1;
}

// Turns the fast tick on for a scope and off again however the scope is left, so that other tests
// see it disabled.
struct BenchmarkSwitch {
    BenchmarkSwitch() { quon_benchmark_fast_tick_enabled = 1; }
    ~BenchmarkSwitch() { quon_benchmark_fast_tick_enabled = 0; }
};

TEST(RunLoopTest, BenchmarkHaltStepRunsToVblank) {
    struct Case {
        const char* name;
        PpuAt at;
        uint8_t ie, if_bits;
        uint32_t step;
    } const cases[] = {
        {"line_10_oam_scan", {2, 10, 0, 172, 204}, 0x01, 0x00, 61104},
        {"line_10_drawing", {3, 10, 8, 172, 204}, 0x01, 0x00, 61016},
        {"line_10_hblank", {0, 10, 4, 172, 204}, 0x01, 0x00, 60848},
        {"line_150_next_frame", {1, 150, 0, 172, 204}, 0x01, 0x00, 67488},
        {"last_dots_before_vblank", {0, 143, 200, 172, 204}, 0x01, 0x00, 4},
        {"other_interrupt_enabled", {2, 10, 20, 172, 204}, 0x03, 0x00, 60},
        {"vblank_already_flagged", {2, 10, 20, 172, 204}, 0x01, 0x01, 60},
        {"dot_past_line_end", {0, 10, 210, 172, 204}, 0x01, 0x00, 4},
    };
    BenchmarkSwitch on;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(0, true);
        place_ppu(m.ctx, c.at);
        m.ctx->io[kIoIndexIE] = c.ie;
        m.ctx->io[kIoIndexIF] = c.if_bits;
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles, kNoBudget), c.step);
    }
}

// The mode allows 60, and what is left of the budget may cut that down. With 94 of 100 used, the 6
// left round down to 4; below 4 the remainder is taken as it is, so 97 gives 3. A budget that is
// used up or overrun gives 4, not 0, so a wait still makes progress.
TEST(RunLoopTest, HaltStepIsClampedToALimitedBudget) {
    struct Case {
        uint32_t budget, used, step;
    } const cases[] = {
        {100, 0, 60}, {100, 40, 60}, {100, 94, 4}, {100, 97, 3}, {100, 99, 1}, {100, 100, 4}, {100, 180, 4},
        {0, 1000, 60}, {kNoBudget, 1000, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.budget << " used " << c.used);
        Machine m(0, true);
        place_ppu(m.ctx, {2, 10, 20, 172, 204});
        // The second argument is the clock value at which the run began, so subtracting the used
        // cycles makes the run look that old.
        EXPECT_EQ(gb_halt_step_cycles(m.ctx, m.ctx->cycles - c.used, c.budget), c.step);
    }
}

// ---- gb_run_cycles ----

TEST(RunLoopTest, LimitedBudgetEndsTheRunAndRestoresTheBudgetFields) {
    struct Case {
        // Instructions are not split, so a run stops at the first instruction end at or past its
        // budget: 1002 takes 251 NOPs, or 1004 cycles.
        uint32_t budget, ran;
    } const cases[] = {{4, 4}, {1000, 1000}, {1002, 1004}, {20000, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        Machine m;
        // Marker values, to show that a run hands both fields back as it found them.
        m.ctx->run_budget = 7;
        m.ctx->run_budget_start = 9;
        EXPECT_EQ(gb_run_cycles(m.ctx, c.budget), c.ran);
        EXPECT_EQ(m.ctx->pc, kCode + c.ran / 4);
        EXPECT_EQ(m.ctx->run_budget, 7u);
        EXPECT_EQ(m.ctx->run_budget_start, 9u);
    }
}

// Splitting a run must not gain or lose time at the seams. 400 is a multiple of the 4-cycle NOP,
// so none of the ten runs overshoots; otherwise the overshoots would add up and the clocks would
// differ.
TEST(RunLoopTest, RunsOfLimitedBudgetsAddUp) {
    Machine a;
    Machine b;
    for (int i = 0; i < 10; ++i) gb_run_cycles(a.ctx, 400);
    gb_run_cycles(b.ctx, 4000);
    EXPECT_EQ(a.ctx->cycles, b.ctx->cycles);
    EXPECT_EQ(a.ctx->pc, b.ctx->pc);
}

// A frame still marked as done makes the call return before it runs anything or touches the budget
// fields, whatever the budget. The caller has to reset the frame to go on.
TEST(RunLoopTest, FrameDoneOnEntryRunsNothing) {
    for (uint32_t budget : {0u, 100u, kNoBudget}) {
        Machine m;
        m.ctx->frame_done = 1;
        m.ctx->run_budget = 7;
        m.ctx->run_budget_start = 9;
        EXPECT_EQ(gb_run_cycles(m.ctx, budget), 0u);
        EXPECT_EQ(m.ctx->pc, kCode);
        EXPECT_EQ(m.ctx->run_budget, 7u);
        EXPECT_EQ(m.ctx->run_budget_start, 9u);
    }
}

TEST(RunLoopTest, UnlimitedRunEndsAtTheFrame) {
    for (uint32_t budget : {0u, kNoBudget}) {
        SCOPED_TRACE(budget);
        Machine m(0, true);
        m.ctx->wram[0] = 0x18;  // JR -2: a loop that stays put
        m.ctx->wram[1] = 0xFE;
        const uint32_t ran = gb_run_cycles(m.ctx, budget);
        EXPECT_EQ(m.ctx->frame_done, 1);
        EXPECT_GT(ran, 0u);
        // A frame is 154 lines of 456 dots, or 70224 cycles. A taken JR lasts 12, so the last one
        // can overrun the frame's end by no more than that.
        EXPECT_LE(ran, 70224u + 12);
        EXPECT_EQ(m.ctx->pc, kCode);
        EXPECT_EQ(m.ctx->run_budget, 0u);
        // The next call returns at once until the frame is reset.
        EXPECT_EQ(gb_run_cycles(m.ctx, budget), 0u);
    }
}

// IF bit 2 leads to vector 0050. The dispatch takes 20 cycles and so uses up the whole budget, yet
// one handler instruction still follows: 20 + 4 = 24, with the program counter one past the
// vector. The dispatch also clears ime and the request bit.
TEST(RunLoopTest, InterruptWhileHaltedIsServedAndItsHandlerRunsInTheSamePass) {
    Machine m;
    m.ctx->halted = 1;
    m.ctx->ime = 1;
    m.ctx->io[kIoIndexIF] = 0x04;
    m.ctx->io[kIoIndexIE] = 0x04;
    EXPECT_EQ(gb_run_cycles(m.ctx, 20), 24u);  // dispatch, then the handler's first NOP
    EXPECT_EQ(m.ctx->halted, 0);
    EXPECT_EQ(m.ctx->ime, 0);
    EXPECT_EQ(m.ctx->pc, 0x0051);
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x00);
}

// With nothing pending, the halted CPU just lets the budget pass. A request that is both flagged
// and enabled then wakes it at no cost in cycles: the budget of 8 covers two NOPs. The request bit
// stays set because nothing was dispatched.
TEST(RunLoopTest, PendingInterruptEndsHaltWithoutDispatchWhenImeIsClear) {
    Machine m;
    m.ctx->halted = 1;
    EXPECT_EQ(gb_run_cycles(m.ctx, 40), 40u);
    EXPECT_EQ(m.ctx->pc, kCode);
    EXPECT_EQ(m.ctx->halted, 1);
    m.ctx->io[kIoIndexIF] = 0x01;
    m.ctx->io[kIoIndexIE] = 0x01;
    EXPECT_EQ(gb_run_cycles(m.ctx, 8), 8u);
    EXPECT_EQ(m.ctx->halted, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x01);
}

TEST(RunLoopTest, StopModeWaitsUntilAnInterruptIsPending) {
    Machine m;
    m.ctx->stop_mode_active = 1;
    m.ctx->io[0x00] = 0xFF;  // no group selected: keys cannot end it
    EXPECT_EQ(gb_run_cycles(m.ctx, 40), 40u);
    EXPECT_EQ(m.ctx->stop_mode_active, 1);
    EXPECT_EQ(m.ctx->pc, kCode);
    // The sync point keeps up with the clock during the wait, so no stopped time is left between
    // the two.
    EXPECT_EQ(m.ctx->last_sync_cycles, m.ctx->cycles);
    m.ctx->io[kIoIndexIF] = 0x10;
    m.ctx->io[kIoIndexIE] = 0x10;
    EXPECT_EQ(gb_run_cycles(m.ctx, 8), 8u);
    EXPECT_EQ(m.ctx->stop_mode_active, 0);
    EXPECT_EQ(m.ctx->pc, kCode + 2);
}

// Fast-forwarding a halted monochrome CPU to the PPU's mode boundaries ends the frame at the same
// cycle as waiting 4 cycles at a time (an enabled timer turns the fast-forward off).
TEST(RunLoopTest, HaltFastForwardEndsTheFrameWhereFourCycleStepsDo) {
    for (uint32_t lead_in : {0u, 4u, 28u, 200u, 4000u}) {
        SCOPED_TRACE(lead_in);
        uint32_t frame_end[2];
        // Pass 0 fast-forwards and pass 1 has the timer enabled. IE is 0, so a timer overflow in
        // pass 1 cannot wake the CPU and spoil the comparison.
        for (int stepped = 0; stepped < 2; ++stepped) {
            Machine m(0, true);
            if (lead_in) gb_run_cycles(m.ctx, lead_in);
            m.ctx->halted = 1;
            if (stepped) m.ctx->io[0x07] = 0x04;
            // Counts from before the lead-in. The lead-ins are multiples of 4 spent on NOPs, so
            // they take exactly the cycles asked for.
            const uint32_t start = m.ctx->cycles - lead_in;
            gb_run_cycles(m.ctx, kNoBudget);
            ASSERT_EQ(m.ctx->frame_done, 1);
            frame_end[stepped] = m.ctx->cycles - start;
        }
        EXPECT_EQ(frame_end[0], frame_end[1]);
    }
}

// ---- gb_step and gb_debug_step ----

TEST(RunLoopTest, StepRunsTheDispatcherUntilItYields) {
    Machine m;
    m.ctx->wram[0x10] = 0x76;  // HALT at C010
    // Sixteen NOPs and the HALT itself, 4 cycles each. The program counter rests on the byte after
    // HALT.
    EXPECT_EQ(gb_step(m.ctx), 17u * 4);
    EXPECT_EQ(m.ctx->halted, 1);
    EXPECT_EQ(m.ctx->pc, kCode + 0x11);
}

// The step has to stop after one instruction even though single_step was clear, then restore the
// flag to whatever the caller had, 0 or 1. Mode 1 must also clear a stale fallback_in_step.
TEST(RunLoopTest, DebugStepRunsOneInstructionInEitherMode) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Machine m;
        m.ctx->fallback_in_step = 1;
        EXPECT_EQ(gb_debug_step(m.ctx, mode), 4u);
        EXPECT_EQ(m.ctx->pc, kCode + 1);
        EXPECT_EQ(m.ctx->single_step, 0);
        if (mode == 1) EXPECT_EQ(m.ctx->fallback_in_step, 0);
        m.ctx->single_step = 1;  // kept as found
        gb_debug_step(m.ctx, mode);
        EXPECT_EQ(m.ctx->single_step, 1);
    }
}

// No instruction runs and the wait state stays as it was. One tick is 4 CPU cycles, which is 2 on
// the returned clock in double speed. The colour model is used since double speed belongs to it.
TEST(RunLoopTest, DebugStepWaitsOneTickWhileHaltedOrStopped) {
    struct Case {
        const char* name;
        uint8_t halted, stop_mode, double_speed;
        uint32_t spent;
    } const cases[] = {
        {"halted", 1, 0, 0, 4},
        {"halted_double_speed", 1, 0, 1, 2},
        {"stop_mode", 0, 1, 0, 4},
        {"stop_mode_double_speed", 0, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(1);
        m.ctx->halted = c.halted;
        m.ctx->stop_mode_active = c.stop_mode;
        m.ctx->cgb_double_speed = c.double_speed;
        m.ctx->io[0x00] = 0xFF;
        EXPECT_EQ(gb_debug_step(m.ctx, 0), c.spent);
        EXPECT_EQ(m.ctx->pc, kCode);
        EXPECT_EQ(m.ctx->halted, c.halted);
        EXPECT_EQ(m.ctx->stop_mode_active, c.stop_mode);
    }
}

// IF bit 3 leads to vector 0058. A single step covers the 20-cycle dispatch and the 4-cycle NOP
// behind it, which leaves 0059.
TEST(RunLoopTest, DebugStepServesAnInterruptThenRunsTheHandlersFirstInstruction) {
    Machine m;
    m.ctx->ime = 1;
    m.ctx->halted = 1;
    m.ctx->io[kIoIndexIF] = 0x08;
    m.ctx->io[kIoIndexIE] = 0x08;
    EXPECT_EQ(gb_debug_step(m.ctx, 1), 24u);
    EXPECT_EQ(m.ctx->pc, 0x0059);
    EXPECT_EQ(m.ctx->halted, 0);
}

// ---- gb_reset_frame ----

TEST(RunLoopTest, ResetFrameCountsRunFramesAndClearsTheFrameCounters) {
    struct Case {
        uint8_t frame_done;
        uint32_t frame_cycles;
        // A frame counts if it was marked done or used any cycles; both together still add just 1,
        // and an untouched frame adds nothing.
        uint64_t counted;
    } const cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 70224, 1}};
    for (const Case& c : cases) {
        Machine m;
        m.ctx->completed_frames = 5;
        m.ctx->frame_done = c.frame_done;
        m.ctx->frame_cycles = c.frame_cycles;
        m.ctx->frame_fallbacks = 3;
        m.ctx->frame_first_fallback_bank = 1;
        m.ctx->frame_first_fallback_address = 2;
        m.ctx->frame_last_fallback_bank = 3;
        m.ctx->frame_last_fallback_address = 4;
        m.ctx->frame_interp_instructions = 5;
        m.ctx->frame_interp_cycles = 6;
        m.ctx->frame_lcd_off_cycles = 7;
        m.ctx->frame_lcd_transitions = 8;
        m.ctx->frame_lcd_spans = 9;
        m.ctx->last_lcd_off_span = 10;
        m.ctx->lcd_off = 1;
        m.ctx->lcd_off_start_cycles = 11;
        m.ctx->total_lcd_spans = 12;
        m.ctx->stopped = 1;
        m.ctx->ppu->frame_ready = 1;
        gb_reset_frame(m.ctx);
        EXPECT_EQ(m.ctx->completed_frames, 5 + c.counted);
        EXPECT_EQ(m.ctx->frame_done, 0);
        EXPECT_EQ(m.ctx->frame_cycles, 0u);
        EXPECT_EQ(m.ctx->frame_fallbacks, 0u);
        EXPECT_EQ(m.ctx->frame_first_fallback_bank, 0);
        EXPECT_EQ(m.ctx->frame_first_fallback_address, 0);
        EXPECT_EQ(m.ctx->frame_last_fallback_bank, 0);
        EXPECT_EQ(m.ctx->frame_last_fallback_address, 0);
        EXPECT_EQ(m.ctx->frame_interp_instructions, 0u);
        EXPECT_EQ(m.ctx->frame_interp_cycles, 0u);
        EXPECT_EQ(m.ctx->frame_lcd_off_cycles, 0u);
        EXPECT_EQ(m.ctx->frame_lcd_transitions, 0u);
        EXPECT_EQ(m.ctx->frame_lcd_spans, 0u);
        // These values outlive the frame: an LCD-off span can cross a frame boundary, so its flag,
        // its start and the totals must not be cleared.
        EXPECT_EQ(m.ctx->last_lcd_off_span, 10u);
        EXPECT_EQ(m.ctx->lcd_off, 1);
        EXPECT_EQ(m.ctx->lcd_off_start_cycles, 11u);
        EXPECT_EQ(m.ctx->total_lcd_spans, 12u);
        EXPECT_EQ(m.ctx->stopped, 1);
        EXPECT_EQ(m.ctx->ppu->frame_ready, 0);
    }
}

// The reset also clears a flag inside the PPU, so it has to cope with a null pointer there.
TEST(RunLoopTest, ResetFrameWithoutPpu) {
    Machine m;
    std::free(m.ctx->ppu);
    m.ctx->ppu = nullptr;
    m.ctx->frame_done = 1;
    gb_reset_frame(m.ctx);
    EXPECT_EQ(m.ctx->frame_done, 0);
}

// ---- Instruction limit ----

void limit_callback() { std::fputs("limit callback ran\n", stderr); }

// The body runs in a child process, so the globals it sets do not reach other tests. Starting from
// a count of 2 with a limit of 3, the step hits the limit at once. The pattern also fixes the
// order: the limit line has to come out before the callback's text.
TEST(RunLoopDeathTest, InstructionLimitEndsTheProcessWithStatusZero) {
    Machine m;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // so the stdout line can be matched
            quon_instruction_limit = 3;
            quon_instruction_count = 2;
            quon_instruction_limit_callback = limit_callback;
            gb_step(m.ctx);
        },
        testing::ExitedWithCode(0), "Instruction limit reached \\(3\\)\nlimit callback ran");
}

// Resets the limit globals when the test ends; a limit left behind could end the whole test
// process in a later test.
struct LimitGuard {
    ~LimitGuard() {
        quon_instruction_limit = 0;
        quon_instruction_count = 0;
        quon_instruction_limit_callback = nullptr;
    }
};

TEST(RunLoopTest, InstructionCountBelowTheLimitRuns) {
    LimitGuard guard;
    Machine m;
    // A HALT as the first instruction ends the step early, so the count moves past 50 without
    // coming near 100.
    m.ctx->wram[0] = 0x76;
    quon_instruction_limit = 100;
    quon_instruction_count = 50;
    gb_step(m.ctx);
    EXPECT_EQ(m.ctx->halted, 1);
    EXPECT_GT(quon_instruction_count, 50u);
}

}  // namespace
