/*
 * Checks the timer unit: the divider, TIMA with its delayed reload from TMA, and the side effects
 * of writing its registers. A TimerState is loaded straight into a context, the timer is ticked or
 * written to, and the fields are read back. The cycle-by-cycle gb_timer_tick_scalar serves as the
 * reference that the batched gb_timer_tick and gb_timer_advance must match. Tables worked out by
 * hand then fix the reload timing and the extra TIMA steps that DIV and TAC writes can cause.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/timer.h"
#include "tests/support/fixtures.h"

namespace {

// Bit 2 of IF, the timer's interrupt request.
constexpr uint8_t kIfTimer = 0x04;

// The reload field encodes a phase and a countdown. 0 is idle; 4 down to 1 are the cycles left
// between an overflow and the reload; 0x84 down to 0x81 are the cycles left in the window after
// it, marked by bit 7.
struct TimerState {
    uint16_t div;
    uint8_t tima, tma, tac, reload, if_byte, div_byte;
    bool operator==(const TimerState&) const = default;
};

TimerState snapshot(const GBContext* ctx) {
    return {ctx->div_counter, ctx->io[kIoIndexTima], ctx->io[kIoIndexTma], ctx->io[kIoIndexTac],
            ctx->tima_reload_state, ctx->io[kIoIndexIF], ctx->io[kIoIndexDiv]};
}

// Stores the fields directly instead of through the register write functions, so loading causes no
// timer edge or reload of its own. The DIV byte is not derived from div; a caller that needs them
// to agree must set both.
void load(GBContext* ctx, const TimerState& s) {
    ctx->div_counter = s.div;
    ctx->io[kIoIndexTima] = s.tima;
    ctx->io[kIoIndexTma] = s.tma;
    ctx->io[kIoIndexTac] = s.tac;
    ctx->tima_reload_state = s.reload;
    ctx->io[kIoIndexIF] = s.if_byte;
    ctx->io[kIoIndexDiv] = s.div_byte;
}

// Lets a failed comparison print the state. The casts matter because a uint8_t would be streamed
// as a character.
std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    return os << "div=" << s.div << " tima=" << int(s.tima) << " tma=" << int(s.tma) << " tac=" << int(s.tac)
              << " reload=" << int(s.reload) << " if=" << int(s.if_byte) << " div_byte=" << int(s.div_byte);
}

// The config comes before the holder because the holder is built from its address. In the tables
// below, model 0 is monochrome and 1 is colour.
struct TimerContext {
    GBConfig config;
    ContextHolder ctx;
    explicit TimerContext(uint32_t model = 1) : config(test_config(model, false, false)), ctx(&config) {
        load(ctx, TimerState{});
    }
};

// Of 32 rolls, 4 give a tick of 0 or 1, one a whole frame, 7 a length below 5,000, and the other
// 20 a tick of 4 to 24 cycles.
uint32_t random_split(std::mt19937& rng) {
    uint32_t roll = rng() % 32;
    if (roll < 4) return rng() % 2;          // 0 or 1: single cycles through reload windows
    if (roll == 4) return 70224;             // a whole frame
    if (roll < 12) return rng() % 5000;
    return 4 * (1 + rng() % 6);              // instruction-sized ticks
}

}  // namespace

// The batched advance must leave exactly the state of the cycle-by-cycle one after every tick.
TEST(Timer, BatchedEqualsScalarOverRandomTicks) {
    TimerContext batched, scalar, inline_path;
    std::mt19937 rng(0x7135u);
    // Idle appears three times among the eleven entries so that it comes up more often than a
    // single countdown value. The list holds bytes, so sizeof is also its length.
    const uint8_t reload_states[] = {0, 0, 0, 1, 2, 3, 4, 0x81, 0x82, 0x83, 0x84};
    for (int trial = 0; trial < 4000; ++trial) {
        TimerState start{};
        start.div = static_cast<uint16_t>(rng());
        // A third of the trials start TIMA within eight steps of overflow, and a quarter set TMA
        // to 0xFF, so that each step after a reload overflows again. Plain random values would
        // seldom reach these cases.
        start.tima = rng() % 3 == 0 ? static_cast<uint8_t>(0xF8 + rng() % 8) : static_cast<uint8_t>(rng());
        start.tma = rng() % 4 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        start.tac = static_cast<uint8_t>(rng());
        start.reload = reload_states[rng() % sizeof(reload_states)];
        // The timer's request bit starts clear, so a missing or extra interrupt shows in the
        // comparison.
        start.if_byte = static_cast<uint8_t>(rng() & ~kIfTimer);
        load(batched.ctx, start);
        load(scalar.ctx, start);
        load(inline_path.ctx, start);
        // The states are not reloaded between steps, so a tick may begin in the middle of a delay
        // or window that the previous one left behind.
        for (int step = 0; step < 12; ++step) {
            uint32_t n = random_split(rng);
            gb_timer_tick(batched.ctx, n);
            gb_timer_tick_scalar(scalar.ctx, n);
            gb_timer_advance(inline_path.ctx, n);
            ASSERT_EQ(snapshot(batched.ctx), snapshot(scalar.ctx)) << "trial " << trial << " step " << step
                                                                     << " n=" << n << " from " << start;
            ASSERT_EQ(snapshot(inline_path.ctx), snapshot(scalar.ctx)) << "trial " << trial << " step " << step;
        }
    }
}

// TAC 0x05, TIMA 0xFE, divider 0: overflow at cycle 32, reload and interrupt at 36, window over at 40.
TEST(Timer, OverflowDelayAndReloadWindowCycleByCycle) {
    struct Row { uint32_t cycle; uint8_t tima; uint8_t reload; bool irq; };
    const Row rows[] = {
        {15, 0xFE, 0x00, false}, {16, 0xFF, 0x00, false}, {31, 0xFF, 0x00, false}, {32, 0x00, 0x04, false},
        {33, 0x00, 0x03, false}, {35, 0x00, 0x01, false}, {36, 0x42, 0x84, true},  {37, 0x42, 0x83, true},
        {39, 0x42, 0x81, true},  {40, 0x42, 0x00, true},
    };
    for (const Row& row : rows) {
        // Each row starts afresh and covers its cycles once in a single batched tick and once in
        // steps of one. The batched form must therefore also stop correctly inside the delay, as
        // at cycle 33 with 3 cycles left.
        for (bool batched : {false, true}) {
            TimerContext t;
            load(t.ctx, TimerState{0x0000, 0xFE, 0x42, 0x05, 0, 0, 0});
            if (batched) {
                gb_timer_tick(t.ctx, row.cycle);
            } else {
                for (uint32_t i = 0; i < row.cycle; ++i) gb_timer_tick_scalar(t.ctx, 1);
            }
            SCOPED_TRACE(testing::Message() << "cycle " << row.cycle << (batched ? " batched" : " scalar"));
            EXPECT_EQ(t.ctx->io[kIoIndexTima], row.tima);
            EXPECT_EQ(t.ctx->tima_reload_state, row.reload);
            EXPECT_EQ((t.ctx->io[kIoIndexIF] & kIfTimer) != 0, row.irq);
            EXPECT_EQ(t.ctx->div_counter, row.cycle);
        }
    }
}

// With the switch on, one 36-cycle tick must end as the cycle 36 row above does: TIMA just
// reloaded with 0x42 and the window at its full 4 cycles.
TEST(Timer, ScalarSwitchRoutesTheWholeTickCycleByCycle) {
    uint8_t saved = quon_force_scalar_timer;
    quon_force_scalar_timer = 1;
    TimerContext t;
    load(t.ctx, TimerState{0x0000, 0xFE, 0x42, 0x05, 0, 0, 0});
    gb_timer_tick(t.ctx, 36);
    quon_force_scalar_timer = saved;
    EXPECT_EQ(t.ctx->io[kIoIndexTima], 0x42);
    EXPECT_EQ(t.ctx->tima_reload_state, 0x84);
}

TEST(Timer, TimaAndTmaWritesAroundTheReload) {
    struct Row { const char* what; uint8_t reload; bool write_tima; uint8_t value; uint8_t tima_after_write;
                 uint8_t tima_after_reload; bool irq; };
    // TIMA 0 during the delay, TMA (0x42) in the window; then 8 cycles with the timer off.
    const Row rows[] = {
        {"TIMA in delay cancels the reload", 3, true, 0x10, 0x10, 0x10, false},
        {"TIMA in window is lost", 0x83, true, 0x10, 0x42, 0x42, false},
        {"TMA in delay is what the reload loads", 2, false, 0x99, 0x00, 0x99, true},
        {"TMA in window also sets TIMA", 0x83, false, 0x99, 0x99, 0x99, false},
        {"TIMA when idle", 0, true, 0x10, 0x10, 0x10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TimerContext t;
        // TIMA must fit the phase: already reloaded in the window, still 0 in the delay.
        uint8_t tima = row.reload & 0x80 ? 0x42 : 0x00;
        load(t.ctx, TimerState{0x0100, tima, 0x42, 0x00, row.reload, 0, 0x01});
        if (row.write_tima) {
            gb_timer_write_tima(t.ctx, row.value);
        } else {
            gb_timer_write_tma(t.ctx, row.value);
        }
        EXPECT_EQ(t.ctx->io[kIoIndexTima], row.tima_after_write);
        // Eight cycles outlast each starting phase: 3 of delay plus 4 of window is 7. The
        // interrupt is raised on the reload itself, so rows that start inside the window see none.
        gb_timer_tick(t.ctx, 8);
        EXPECT_EQ(t.ctx->io[kIoIndexTima], row.tima_after_reload);
        EXPECT_EQ((t.ctx->io[kIoIndexIF] & kIfTimer) != 0, row.irq);
        EXPECT_EQ(t.ctx->tima_reload_state, 0);
    }
}

// TIMA counts when the selected divider bit, gated by the enable bit, falls. Resetting the divider
// forces that bit low, so it counts one step if the bit was high. In the last row bit 7 of 0xFF80
// is high, so 0xFF wraps to 0x00 and the 4-cycle reload delay begins.
TEST(Timer, DivWriteResetsDividerAndClocksTimaOnAFallingInput) {
    struct Row { uint8_t tac; uint16_t div; uint8_t tima; uint8_t tima_after; uint8_t reload_after; };
    const Row rows[] = {
        {0x05, 0x0008, 0x10, 0x11, 0},  // bit 3 high, timer on: edge
        {0x01, 0x0008, 0x10, 0x10, 0},  // timer off: none
        {0x05, 0x0007, 0x10, 0x10, 0},  // selected bit low: none
        {0x04, 0x0200, 0x10, 0x11, 0},  // bit 9
        {0x07, 0xFF80, 0xFF, 0x00, 4},  // the edge can overflow
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "tac " << int(row.tac) << " div " << row.div);
        TimerContext t;
        load(t.ctx, TimerState{row.div, row.tima, 0, row.tac, 0, 0, static_cast<uint8_t>(row.div >> 8)});
        gb_timer_write_div(t.ctx);
        EXPECT_EQ(t.ctx->div_counter, 0);
        EXPECT_EQ(t.ctx->io[kIoIndexDiv], 0);
        EXPECT_EQ(t.ctx->io[kIoIndexTima], row.tima_after);
        EXPECT_EQ(t.ctx->tima_reload_state, row.reload_after);
    }
}

// The frame sequencer follows the divider, so the 40 pending cycles must be run before it is
// cleared. Both span counters end at 0.
TEST(Timer, DivWriteFlushesDeferredAudioFirst) {
    GBConfig config = test_config(1, false, true);
    ContextHolder ctx(&config);
    ASSERT_NE(ctx->apu, nullptr);
    ctx->audio_pending_cycles = 40;
    ctx->audio_cycles_until_sample = 50;
    gb_timer_write_div(ctx);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
    EXPECT_EQ(ctx->audio_cycles_until_sample, 0u);
}

// A TAC write can step TIMA without the divider moving. Going from bit 9 to bit 3 with 0x0200
// takes the input from high to low, which counts; with 0x0208 both bits are high and it does not.
// Disabling with a high input counts only on the monochrome model. Enabling counts when the
// divider is a multiple of the period: 0x0010 is one of 16, 0x0011 is not.
TEST(Timer, TacWriteGlitches) {
    struct Row { const char* what; uint32_t model; uint8_t old_tac; uint8_t new_tac; uint16_t div; bool edge; };
    const Row rows[] = {
        {"disable with input high, monochrome", 0, 0x05, 0x01, 0x0008, true},
        {"disable with input high, colour", 1, 0x05, 0x01, 0x0008, false},
        {"disable with input low", 0, 0x05, 0x01, 0x0007, false},
        {"reselect 9 high to 3 low", 1, 0x04, 0x05, 0x0200, true},
        {"reselect 9 high to 3 high", 1, 0x04, 0x05, 0x0208, false},
        {"reselect 9 low", 1, 0x04, 0x05, 0x0000, false},
        {"rewrite same", 1, 0x05, 0x05, 0x0008, false},
        {"enable on a period boundary", 1, 0x01, 0x05, 0x0010, true},
        {"enable at divider 0", 0, 0x00, 0x05, 0x0000, true},
        {"enable off a boundary", 1, 0x01, 0x05, 0x0011, false},
        {"enable with bit high", 1, 0x01, 0x05, 0x0008, false},
        {"both disabled", 0, 0x05 & ~kTacEnable, 0x02, 0x0008, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TimerContext t(row.model);
        load(t.ctx, TimerState{row.div, 0x20, 0, row.old_tac, 0, 0, 0});
        gb_timer_write_tac(t.ctx, row.new_tac);
        EXPECT_EQ(t.ctx->io[kIoIndexTima], row.edge ? 0x21 : 0x20);
        EXPECT_EQ(t.ctx->io[kIoIndexTac], row.new_tac);
        EXPECT_EQ(t.ctx->div_counter, row.div);
    }
}

// 0x05 and 0xFD have the same enable and rate bits, so only a byte stored unmasked tells them
// apart.
TEST(Timer, TacKeepsAllEightBitsAsWritten) {
    TimerContext t;
    for (uint8_t value : {0x05, 0xFD, 0xF8, 0x00}) {
        gb_timer_write_tac(t.ctx, value);
        EXPECT_EQ(t.ctx->io[kIoIndexTac], value);
    }
}
