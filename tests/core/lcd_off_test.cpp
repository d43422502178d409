/*
 * Checks the accounting of time spent with the LCD off. An off transition opens a span, gb_tick
 * adds cycles to the frame and total counters while it is open, and the on transition closes it
 * and records its length. The tests drive these calls by hand on a context without a PPU, so the
 * expected counts are simple sums of the ticks. They also compare the log lines on stderr
 * character by character, and check that logging doesn't alter the counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"

namespace {

// Saves both switches but sets only the logging one. It must be constructed before a test changes
// the benchmark switch, because the value found at construction is the one put back.
struct LogSwitch {
    uint8_t saved = quon_log_lcd_transitions;
    uint8_t benchmark = quon_benchmark_fast_tick_enabled;
    explicit LogSwitch(uint8_t value) { quon_log_lcd_transitions = value; }
    ~LogSwitch() {
        quon_log_lcd_transitions = saved;
        quon_benchmark_fast_tick_enabled = benchmark;
    }
};

// A context without PPU, so only the ticks here move the counters.
struct Machine {
    // The order of these members matters: ctx is built from config's address, and ppu is read from
    // ctx before the constructor body clears the context's pointer.
    GBConfig config;
    ContextHolder ctx;
    GBPPUState* ppu;
    Machine() : config(test_config(1, false, false)), ctx(&config), ppu(ctx->ppu) {
        ctx->ppu = nullptr;
        ctx->cycles = ctx->frame_cycles = ctx->last_sync_cycles = 0;
        ctx->ime = ctx->frame_done = ctx->stopped = 0;
        // With TAC at 0 the timer doesn't count, so it raises no interrupts during the ticks.
        ctx->io[0x07] = 0;
        ctx->lcd_off = 0;
        ctx->frame_lcd_off_cycles = ctx->frame_lcd_transitions = ctx->frame_lcd_spans = ctx->last_lcd_off_span = 0;
        ctx->total_lcd_off_cycles = ctx->total_lcd_transitions = ctx->total_lcd_spans = 0;
    }
    // This body runs before ctx is destroyed, so the holder tears down a context that has its PPU
    // record back.
    ~Machine() { ctx->ppu = ppu; }
    operator GBContext*() const { return ctx.ctx; }
    GBContext* operator->() const { return ctx.ctx; }
};

// The part of a frame start that concerns this accounting.
void start_frame(GBContext* ctx) {
    // lcd_off, lcd_off_start_cycles, cycles and the totals are left alone, so a span open at this
    // point carries on into the new frame.
    ctx->frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
}

}  // namespace

TEST(LcdOff, OffAndOnWithinOneFrame) {
    for (uint8_t benchmark : {0, 1}) {  // the benchmark fast path counts its 4 cycles inline
        LogSwitch quiet(0);
        quon_benchmark_fast_tick_enabled = benchmark;
        Machine m;
        gb_tick(m, 400);
        // The arguments after the on flag are the old and new LCDC, then LY and the mode, as the
        // log lines below print them. 0x91 to 0x11 clears bit 7, the LCD enable.
        quon_note_lcd_transition(m, false, 0x91, 0x11, 0, 0);
        EXPECT_EQ(m->lcd_off, 1);
        EXPECT_EQ(m->lcd_off_start_cycles, 400u);
        // 250 ticks of 4 cycles make the 1000 expected below; the 400 before the off transition
        // aren't counted.
        for (int i = 0; i < 250; ++i) gb_tick(m, 4);
        quon_note_lcd_transition(m, true, 0x11, 0x91, 0, 0);
        gb_tick(m, 100);  // after the on transition nothing more is counted
        SCOPED_TRACE(benchmark ? "benchmark" : "general");
        EXPECT_EQ(m->lcd_off, 0);
        EXPECT_EQ(m->frame_lcd_transitions, 2u);
        EXPECT_EQ(m->frame_lcd_spans, 1u);
        EXPECT_EQ(m->last_lcd_off_span, 1000u);
        EXPECT_EQ(m->frame_lcd_off_cycles, 1000u);
        EXPECT_EQ(m->total_lcd_off_cycles, 1000u);
        EXPECT_EQ(m->total_lcd_transitions, 2u);
        EXPECT_EQ(m->total_lcd_spans, 1u);
    }
}

TEST(LcdOff, OnWithoutAnOffCountsATransitionOnly) {
    LogSwitch log(1);
    Machine m;
    // 77 and the 12 below are arbitrary marks: with no open span, the on transition must neither
    // overwrite the last span nor add to the frame's off cycles.
    m->last_lcd_off_span = 77;
    m->cycles = 5000;
    m->frame_cycles = 300;
    m->frame_lcd_off_cycles = 12;
    testing::internal::CaptureStderr();
    quon_note_lcd_transition(m, true, 0x11, 0x91, 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=5000 frame_cycles=300 ly=0 mode=OAM old=11 new=91 span_cycles=0 span_frame_cycles=0 "
              "frame_lcd_off_cycles=12 span_index=0\n");
    EXPECT_EQ(m->frame_lcd_transitions, 1u);
    EXPECT_EQ(m->total_lcd_transitions, 1u);
    EXPECT_EQ(m->frame_lcd_spans, 0u);
    EXPECT_EQ(m->last_lcd_off_span, 77u);
}

TEST(LcdOff, SpanAcrossAFrameStart) {
    LogSwitch log(1);
    Machine m;
    gb_tick(m, 70000);
    testing::internal::CaptureStderr();
    quon_note_lcd_transition(m, false, 0x91, 0x11, 0, 0);
    gb_tick(m, 500);
    start_frame(m);
    gb_tick(m, 300);
    quon_note_lcd_transition(m, true, 0x11, 0x91, 0, 0);
    // The span is 500 + 300 = 800 cycles, of which 300 fall in the new frame. span_frame_cycles
    // subtracts frame counters from both sides of the frame start, in unsigned 32-bit arithmetic:
    // 300 - 70000 wraps to 4294897596.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] OFF cyc=70000 frame_cycles=70000 ly=0 mode=HBLANK old=91 new=11 transition=1\n"
              "[LCD] ON cyc=70800 frame_cycles=300 ly=0 mode=HBLANK old=11 new=91 span_cycles=800 "
              "span_frame_cycles=4294897596 frame_lcd_off_cycles=300 span_index=1\n");
    EXPECT_EQ(m->frame_lcd_off_cycles, 300u);
    EXPECT_EQ(m->total_lcd_off_cycles, 800u);
    EXPECT_EQ(m->last_lcd_off_span, 800u);
    // The off transition was counted in the previous frame and cleared by start_frame, so only the
    // on transition is left.
    EXPECT_EQ(m->frame_lcd_transitions, 1u);
    EXPECT_EQ(m->frame_lcd_spans, 1u);
}

TEST(LcdOff, ModeNamesInTheLines) {
    struct Row { uint8_t mode; const char* name; };
    // Values past 3 aren't PPU modes and must still give a name, so both the first one, 4, and the
    // largest byte are tried.
    const Row rows[] = {{0, "HBLANK"}, {1, "VBLANK"}, {2, "OAM"}, {3, "DRAW"}, {4, "UNKNOWN"}, {0xFF, "UNKNOWN"}};
    LogSwitch log(1);
    for (const Row& row : rows) {
        // A new machine for each row keeps the cycle counts at 0 and the transition number at 1 in
        // the expected line.
        Machine m;
        testing::internal::CaptureStderr();
        quon_note_lcd_transition(m, false, 0x80, 0x00, 7, row.mode);
        std::string expected = std::string("[LCD] OFF cyc=0 frame_cycles=0 ly=7 mode=") + row.name +
                               " old=80 new=00 transition=1\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
}

TEST(LcdOff, SwitchOffPrintsNothingAndCountsTheSame) {
    uint64_t totals[2][4];
    for (uint8_t logging : {0, 1}) {
        LogSwitch log(logging);
        Machine m;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            quon_note_lcd_transition(m, false, 0x91, 0x11, 0, 0);
            gb_tick(m, 100 + i);
            quon_note_lcd_transition(m, true, 0x11, 0x91, 0, 0);
            gb_tick(m, 50);
        }
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.empty(), logging == 0);
        uint64_t row[4] = {m->total_lcd_off_cycles, m->total_lcd_transitions, m->total_lcd_spans, m->last_lcd_off_span};
        // The counters are copied out because the machine goes away at the end of each pass.
        std::copy(row, row + 4, totals[logging]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(totals[0][i], totals[1][i]) << i;
    // The off spans are 100, 101 and 102 cycles, 303 together and 102 for the last; the 50 cycles
    // after each on transition add nothing.
    EXPECT_EQ(totals[0][0], 303u);
    EXPECT_EQ(totals[0][3], 102u);
    // A null context must be accepted; nothing is compared, and the call only has to return.
    quon_note_lcd_transition(nullptr, false, 0x91, 0x11, 0, 0);
}
