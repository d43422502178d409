// Generated code polling a PPU register asks the runtime to pass over the turns that would repeat.
// Whatever it passes must be what the turns themselves would have done: a second machine runs the
// turns tick by tick (11 cycles, the read, 1, then 8 and 12 more: LDH A,(n); AND or CP; JR) and every
// read it makes in the passed turns must give the byte read before them, the read after them must
// agree, and both machines must then be alike. Where a turn could differ, nothing is passed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/io.h"
#include "ppu/ppu.h"
#include "tests/core/machine_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/shortcuts.h"

namespace {

constexpr uint8_t kTurnCycles = 32;

struct Poll {
    const char* name;
    uint16_t reg;
    uint8_t operand;
    GBPollTest test;
};

// The machine between the 11 cycles before a poll's read and the read, as inside a run call, with
// interrupts on (VBlank and the LY=LYC source, at line 80) and the next event planned as the runtime plans it; with
// `room`, the plan instead reaches that many clock cycles ahead.
void prepare(GBContext* ctx, const std::vector<uint8_t>& rom, bool double_speed, uint32_t lead_in, uint32_t room = 0) {
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    ctx->cgb_double_speed = double_speed ? 1 : 0;
    gb_write8(ctx, 0xFF41, 0x40);
    gb_write8(ctx, 0xFF45, 80);
    gb_write8(ctx, 0xFFFF, 0x03);
    gb_tick(ctx, lead_in);  // somewhere in the frame
    gb_sync(ctx);
    gb_write8(ctx, 0xFF0F, 0x00);
    ctx->ime = 1;
    ctx->stopped = 0;
    ctx->scheduling = 1;
    gb_mark_settled(ctx);
    gb_tick(ctx, 4);  // the slow path opens an audio span and plans, as a run call's first tick does
    if (room != 0) ctx->next_event_cycles = ctx->cycles + room;
}

bool goes_round(uint8_t value, const Poll& poll) {
    switch (poll.test) {
        case GBPollTest::kAndNonZero: return (value & poll.operand) != 0;
        case GBPollTest::kAndZero: return (value & poll.operand) == 0;
        case GBPollTest::kNotEqual: return value != poll.operand;
        default: return value == poll.operand;
    }
}

// The turns one by one from the read's place on, in the plain form, up to `turns` more reads.
std::vector<uint8_t> reads_turn_by_turn(GBContext* ctx, const Poll& poll, uint32_t turns) {
    std::vector<uint8_t> reads{gb_read8(ctx, poll.reg)};
    for (uint32_t t = 0; t < turns; ++t) {
        for (uint32_t n : {1u, 8u, 11u, 1u, 11u}) gb_tick(ctx, n);
        reads.push_back(gb_read8(ctx, poll.reg));
    }
    return reads;
}

TEST(PollSkip, PassedTurnsAreTheTurnsAsTheyWouldHaveRun) {
    ShortcutGuard guard;
    const Poll polls[] = {
        {"STAT mode not 0", 0xFF41, 0x03, GBPollTest::kAndNonZero},
        {"STAT mode 0", 0xFF41, 0x03, GBPollTest::kAndZero},
        {"LY not 144", 0xFF44, 0x90, GBPollTest::kNotEqual},
        {"LY 0", 0xFF44, 0x00, GBPollTest::kEqual},
    };
    const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "POLL", 0x80);
    const GBConfig config = test_config(1);
    uint64_t passed_turns = 0;
    for (const Poll& poll : polls) {
        for (const bool double_speed : {false, true}) {
            for (uint32_t lead_in = 4; lead_in < 70224 * 2; lead_in += 1237) {
                SCOPED_TRACE(testing::Message() << poll.name << (double_speed ? ", double speed" : "") << ", lead-in "
                                                << lead_in);
                ContextHolder fast(&config), plain(&config);
                set_shortcuts(kAllShortcuts);
                prepare(fast, rom, double_speed, lead_in);
                prepare(plain, rom, double_speed, lead_in);
                if (fast->stopped) continue;  // an interrupt came with the last tick: the CPU yields first
                const uint32_t start = fast->cycles;
                const uint16_t div_start = fast->div_counter;
                quon_skip_quiet_polls(fast, poll.reg, poll.operand, poll.test, kTurnCycles);
                const uint32_t clocks = fast->cycles - start;
                const uint32_t turn_clocks = double_speed ? kTurnCycles / 2 : kTurnCycles;
                ASSERT_EQ(clocks % turn_clocks, 0u);
                const uint32_t turns = clocks / turn_clocks;
                ASSERT_EQ(static_cast<uint16_t>(fast->div_counter - div_start), static_cast<uint16_t>(turns * kTurnCycles));
                const uint8_t after = gb_read8(fast, poll.reg);
                passed_turns += turns;

                set_shortcuts(kNoShortcuts);
                plain->scheduling = 0;
                gb_replan(plain);
                const std::vector<uint8_t> reads = reads_turn_by_turn(plain, poll, turns);
                for (uint32_t t = 0; t < turns; ++t) {
                    ASSERT_EQ(reads[t], reads[0]) << "turn " << t;
                    ASSERT_TRUE(goes_round(reads[t], poll)) << "turn " << t;
                }
                ASSERT_EQ(after, reads[turns]);
                ASSERT_EQ(plain->stopped, 0) << "a passed turn would have yielded to an interrupt";
                gb_settle_counters(fast);  // as the end of a run call settles what inline ticks passed
                fast->scheduling = 0;
                gb_replan(fast);
                gb_sync(fast);
                gb_sync(plain);
                EXPECT_EQ(fast->cycles, plain->cycles);
                EXPECT_EQ(fast->total_cycles, plain->total_cycles);
                EXPECT_EQ(fast->div_counter, plain->div_counter);
                EXPECT_EQ(std::memcmp(fast->ppu, plain->ppu, sizeof(GBPPUState)), 0);
                EXPECT_EQ(std::memcmp(fast->io, plain->io, kIoSize), 0);
                EXPECT_EQ(fast->stopped, plain->stopped);
            }
        }
    }
    // The windows between two changes of STAT or LY hold many turns, or this shows nothing.
    EXPECT_GT(passed_turns, 1000u);
}

// The turns from the read's place on as they run without the skip, shortcuts on, up to `turns` more
// reads; false at the first tick that would not take the inline path, which is not run.
bool inline_turns(GBContext* ctx, const Poll& poll, uint32_t turns, std::vector<uint8_t>* reads) {
    reads->push_back(gb_read8(ctx, poll.reg));
    for (uint32_t t = 0; t < turns; ++t) {
        for (uint32_t n : {1u, 8u, 11u, 1u, 11u}) {
            if (!gb_tick_is_inline(ctx, n)) return false;
            gb_tick(ctx, n);
        }
        reads->push_back(gb_read8(ctx, poll.reg));
    }
    return true;
}

struct Event {
    const char* name;
    void (*limit)(GBContext*, uint32_t phase);  // the phase moves the event against the turns
};

// One event's cases on both speeds, at lead-ins across two frames; returns at the first that fails.
void check_event_ends_skip(const Event& event) {
    const Poll poll = {"LY not 144", 0xFF44, 0x90, GBPollTest::kNotEqual};
    const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "POLL", 0x80);
    const GBConfig config = test_config(1);
    uint32_t limited = 0;
    for (const bool double_speed : {false, true}) {
        for (uint32_t lead_in = 4; lead_in < 70224 * 2; lead_in += 17011) {
            for (uint32_t phase = 0; phase < 32; ++phase) {
                SCOPED_TRACE(testing::Message() << (double_speed ? "double speed, " : "") << "lead-in " << lead_in
                                                << ", phase " << phase);
                ContextHolder ctx(&config);
                prepare(ctx, rom, double_speed, lead_in + phase);
                ASSERT_NE(ctx->audio_pending_cycles, 0u) << "no audio span open";
                event.limit(ctx, phase);
                gb_replan(ctx);
                gb_tick(ctx, 4);  // plans up to the event
                if (ctx->stopped || !goes_round(gb_read8(ctx, poll.reg), poll)) continue;
                const std::vector<uint8_t> start = machine_state(ctx);

                const uint32_t before = ctx->cycles;
                quon_skip_quiet_polls(ctx, poll.reg, poll.operand, poll.test, kTurnCycles);
                const uint32_t turns = (ctx->cycles - before) / (double_speed ? kTurnCycles / 2 : kTurnCycles);
                const uint8_t after = gb_read8(ctx, poll.reg);
                gb_settle_counters(ctx);
                const std::vector<uint8_t> skipped = machine_state(ctx);

                restore_machine_state(ctx, start);
                std::vector<uint8_t> reads;
                ASSERT_TRUE(inline_turns(ctx, poll, turns, &reads)) << turns << " turns passed";
                for (uint32_t t = 0; t < turns; ++t) ASSERT_EQ(reads[t], reads[0]) << "turn " << t;
                ASSERT_EQ(after, reads[turns]);
                gb_settle_counters(ctx);
                ASSERT_EQ(first_difference(skipped, machine_state(ctx)), "");
                // Otherwise the quiet reads ended the skip, and this case says nothing of the event.
                reads.clear();
                if (!inline_turns(ctx, poll, 2, &reads)) ++limited;
            }
        }
    }
    EXPECT_GT(limited, 100u) << "cases the event ended";
}

// Where the plan's next event comes before the reads would change, it ends the turns passed: all of
// them must be turns whose every tick would have taken the inline path, and the machine must then be
// as those turns leave it. A case counts for its event where the event falls within the next two turns.
TEST(PollSkip, TheNextEventEndsThePassedTurns) {
    ShortcutGuard guard;
    set_shortcuts(kAllShortcuts);
    const Event events[] = {
        {"TIMA three counts from its overflow, its interrupt enabled",
         [](GBContext* c, uint32_t) {
             gb_write8(c, 0xFFFF, 0x07);
             gb_write8(c, 0xFF07, 0x06);  // a period of 64 CPU cycles: the lead-in sets its phase
             gb_write8(c, 0xFF05, 0xFD);
         }},
        {"an audio span's longest count",
         [](GBContext* c, uint32_t phase) { c->audio_pending_cycles = kLongestAudioSpan - 160 - phase; }},
        {"the run call's budget",
         [](GBContext* c, uint32_t phase) {
             c->run_budget = 100 + phase;
             c->run_budget_start = c->cycles;
         }},
    };
    for (const Event& event : events) {
        SCOPED_TRACE(event.name);
        check_event_ends_skip(event);
    }
}

// Where a passed turn could come out otherwise, or the plan says nothing of the ticks, none is passed.
TEST(PollSkip, NothingIsPassedWhereATurnCouldDiffer) {
    ShortcutGuard guard;
    const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "POLL", 0x80);
    const GBConfig config = test_config(1);
    struct Case {
        const char* name;
        void (*change)(GBContext*);
        bool loop_ends;  // the poll reads LY against LY + 1 and stops, instead of against 0xFF
        uint8_t turn_cycles;
        bool passes;
    };
    const Case cases[] = {
        {"nothing in the way", [](GBContext*) {}, false, kTurnCycles, true},
        {"a pending EI", [](GBContext* c) { c->ime_pending = 1; }, false, kTurnCycles, false},
        {"outside a run call", [](GBContext* c) { c->scheduling = 0; }, false, kTurnCycles, false},
        {"the plan ends within a turn", [](GBContext* c) { c->next_event_cycles = c->cycles + 40; }, false, kTurnCycles, false},
        {"the switch off", [](GBContext*) { quon_poll_skip = 0; }, false, kTurnCycles, false},
        {"quiet reads off", [](GBContext*) { quon_ppu_quiet_reads = 0; }, false, kTurnCycles, false},
        {"the loop ends at this read", [](GBContext*) {}, true, kTurnCycles, false},
        {"an odd turn in double speed", [](GBContext* c) { c->cgb_double_speed = 1; }, false, 31, false},
        {"an OAM DMA", [](GBContext* c) { c->dma.active = 1; }, false, kTurnCycles, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        set_shortcuts(kAllShortcuts);
        ContextHolder ctx(&config);
        prepare(ctx, rom, false, 4, 20000);
        row.change(ctx);
        const uint8_t operand = row.loop_ends ? static_cast<uint8_t>(ctx->io[0x44] + 1) : 0xFF;
        const GBPollTest test = row.loop_ends ? GBPollTest::kEqual : GBPollTest::kNotEqual;
        const uint32_t start = ctx->cycles;
        quon_skip_quiet_polls(ctx, 0xFF44, operand, test, row.turn_cycles);
        EXPECT_EQ(ctx->cycles != start, row.passes);
        ctx->dma.active = 0;
        ctx->scheduling = 0;
    }
}

}  // namespace
