/*
 * Pins down what one gb_tick call does to the machine: how far the clock, divider and timer move,
 * when the PPU is caught up, when the machine is told to stop, and how sound cycles are deferred
 * and run later. The tests build a Machine, which strips a context down to zeroed counters and no
 * PPU, set the few fields a case needs, tick it and read the fields back. Process-wide switches
 * choose the path through the tick, so a test that sets one creates a SwitchGuard first. The test
 * that compares deferred with eager audio gathers its samples through a global list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "core/timer.h"
#include "tests/support/fixtures.h"

namespace {

// Restores every process-wide switch a test touches.
struct SwitchGuard {
    // The initialisers read the globals when the guard is constructed, so the guard must be
    // declared before the test changes a switch; otherwise it would save and put back the test's
    // own value.
    uint8_t benchmark = quon_benchmark_fast_tick_enabled;
    uint8_t eager = quon_force_eager_audio;
    uint8_t lazy_audio = quon_lazy_audio;
    uint8_t scalar = quon_force_scalar_timer;
    uint8_t trace = quon_trace_enabled;
    uint64_t limit = quon_instruction_limit;
    uint64_t count = quon_instruction_count;
    void (*callback)() = quon_instruction_limit_callback;
    // Being a destructor, this also runs when a failed ASSERT or a skip returns early from the
    // test, so later tests in the same process still see the old switches.
    ~SwitchGuard() {
        quon_benchmark_fast_tick_enabled = benchmark;
        quon_force_eager_audio = eager;
        quon_lazy_audio = lazy_audio;
        quon_force_scalar_timer = scalar;
        quon_trace_enabled = trace;
        quon_instruction_limit = limit;
        quon_instruction_count = count;
        quon_instruction_limit_callback = callback;
    }
};

// A context whose timing depends on nothing but the tick: no PPU, quiet units, zeroed counters.
struct Machine {
    GBConfig config;
    ContextHolder ctx;
    // Keeps the context's own PPU pointer while the body runs without one. It is declared after
    // ctx because members are initialised in declaration order and this one reads from ctx.
    GBPPUState* ppu;
    explicit Machine(bool audio = false, uint32_t model = 1)
        : config(test_config(model, false, audio)), ctx(&config), ppu(ctx->ppu) {
        // With no PPU attached, nothing but the tick under test can move the counters or raise
        // frame_done. The pointer was already copied by the initialiser list.
        ctx->ppu = nullptr;
        ctx->cycles = ctx->frame_cycles = ctx->last_sync_cycles = 0;
        ctx->total_cycles = 0;
        ctx->run_budget = ctx->run_budget_start = 0;
        ctx->ime = ctx->ime_pending = ctx->stopped = ctx->frame_done = 0;
        ctx->cgb_double_speed = ctx->cgb_system_cycle_remainder = 0;
        ctx->pending_cycles = 0;
        ctx->draining_pending = 0;
        ctx->div_counter = 0;
        ctx->tima_reload_state = 0;
        // IF and IE at zero mean no interrupt can stop the machine, and TAC at zero keeps the
        // timer off, until a test sets them.
        for (size_t i : {kIoIndexDiv, kIoIndexTima, kIoIndexTma, kIoIndexTac, kIoIndexIF, kIoIndexIE}) ctx->io[i] = 0;
        ctx->dma = GBDmaState{};
        ctx->serial_active = 0;
        ctx->lcd_off = 0;
        ctx->audio_pending_cycles = ctx->audio_cycles_until_sample = 0;
        ctx->rtc.active = 0;
    }
    // This body runs before the members are destroyed, so the holder gets its PPU pointer back
    // before it cleans up the context.
    ~Machine() { ctx->ppu = ppu; }
    GBContext* operator->() const { return ctx.ctx; }
    operator GBContext*() const { return ctx.ctx; }
};

// The fields that must not depend on how a span is cut into ticks. The defaulted comparison covers
// each field, so one added here is compared without further work.
struct Counters {
    uint32_t cycles, frame_cycles, last_sync;
    uint64_t total;
    uint16_t div;
    uint8_t tima, if_byte, remainder;
    uint32_t frame_lcd_off;
    uint64_t total_lcd_off;
    bool operator==(const Counters&) const = default;
};

// Fills Counters by position, so the order here must follow the declaration order of the struct.
Counters counters(const GBContext* ctx) {
    return {ctx->cycles, ctx->frame_cycles, ctx->last_sync_cycles, ctx->total_cycles, ctx->div_counter,
            ctx->io[kIoIndexTima], ctx->io[kIoIndexIF], ctx->cgb_system_cycle_remainder, ctx->frame_lcd_off_cycles,
            ctx->total_lcd_off_cycles};
}

}  // namespace

// The rows run on one machine and build on each other. The clock gets half the CPU cycles and the
// odd one waits in the remainder: 5 gives 2 with 1 left, then 1 + 5 = 6 gives 3 more, for 5 in
// total. The divider is not halved, so it reads 5 and then 10.
TEST(Tick, DoubleSpeedHalvesAndCarriesTheOddCycle) {
    struct Row { uint32_t count; uint32_t cycles_after; uint8_t remainder_after; uint16_t div_after; };
    const Row rows[] = {{5, 2, 1, 5}, {5, 5, 0, 10}, {1, 5, 1, 11}, {3, 7, 0, 14}, {8, 11, 0, 22}, {0, 11, 0, 22}};
    Machine m;
    m->cgb_double_speed = 1;
    for (const Row& row : rows) {
        gb_tick(m, row.count);
        EXPECT_EQ(m->cycles, row.cycles_after) << "count " << row.count;
        EXPECT_EQ(m->cgb_system_cycle_remainder, row.remainder_after) << "count " << row.count;
        EXPECT_EQ(m->div_counter, row.div_after) << "count " << row.count;
    }
}

// One double-speed cycle leaves a remainder of 1. The 4 single-speed cycles must then add exactly
// 4, and the leftover half cycle must not survive to be counted after a later switch back to
// double speed.
TEST(Tick, RemainderIsDroppedWhenSingleSpeedResumes) {
    Machine m;
    m->cgb_double_speed = 1;
    gb_tick(m, 1);
    ASSERT_EQ(m->cgb_system_cycle_remainder, 1);
    m->cgb_double_speed = 0;
    gb_tick(m, 4);
    EXPECT_EQ(m->cycles, 4u);
    EXPECT_EQ(m->cgb_system_cycle_remainder, 0);
}

// Splitting a span into many ticks must leave the counters, the divider and the timer as one tick does,
// in both speeds and on the benchmark paths.
TEST(Tick, ChunkedTicksEqualOneTick) {
    SwitchGuard guard;
    std::mt19937 rng(0xC10Cu);
    for (int trial = 0; trial < 600; ++trial) {
        // Trials rotate through three modes by trial % 3: 0 is single speed on the general path, 1
        // is double speed, 2 is the benchmark path, which is run in single speed only.
        bool benchmark = trial % 3 == 2;
        bool double_speed = !benchmark && trial % 3 == 1;
        quon_benchmark_fast_tick_enabled = benchmark ? 1 : 0;
        Machine whole, chunked;
        uint8_t tac = static_cast<uint8_t>(rng() % 2 ? kTacEnable | (trial & 3) : 0);
        for (GBContext* ctx : {whole.ctx.ctx, chunked.ctx.ctx}) {
            ctx->cgb_double_speed = double_speed;
            ctx->io[kIoIndexTac] = tac;
            ctx->lcd_off = trial % 2;
        }
        // One identical tick first brings both machines to a random divider phase, so the chunks
        // do not always begin at divider 0.
        uint32_t start = rng() % 5000;
        gb_tick(whole, start);
        gb_tick(chunked, start);
        uint32_t total = 0;
        std::vector<uint32_t> chunks;
        for (int i = 0; i < 40; ++i) {
            // Three chunks in four are the common 4-cycle tick; the rest range from 0 to 299, so
            // zero ticks and odd sizes are mixed in.
            uint32_t n = rng() % 4 ? 4 : rng() % 300;
            chunks.push_back(n);
            total += n;
        }
        gb_tick(whole, total);
        for (uint32_t n : chunks) gb_tick(chunked, n);
        // On the benchmark path the PPU catch-up depends on where ticks end, so last_sync_cycles
        // may differ between the two machines until gb_sync brings both up to the clock.
        gb_sync(whole);
        gb_sync(chunked);
        ASSERT_EQ(counters(whole), counters(chunked)) << "trial " << trial;
    }
}

// The stop comes once cycles minus run_budget_start reaches the budget: 96 of 100 runs on, 100
// stops. In the wrap row 0xFFFFFFF0 + 0x1C lands on 0x0C, yet the unsigned difference is still
// 0x1C, below 0x20, and the next 4 cycles reach it.
TEST(Tick, RunBudgetSetsStopped) {
    struct Row { uint32_t start; uint32_t budget; uint32_t first; uint32_t second; bool after_first; bool after_second; };
    const Row rows[] = {
        {0, 100, 96, 4, false, true},
        {0, 100, 101, 0, true, true},
        {0xFFFFFFF0u, 0x20, 0x1C, 4, false, true},  // the budget counts across the 32-bit wrap
        {0, 0, 100000, 4, false, false},            // 0 means no budget
    };
    for (const Row& row : rows) {
        Machine m;
        // last_sync_cycles moves along with cycles so that the first tick does not find a huge
        // span to catch up.
        m->cycles = m->last_sync_cycles = row.start;
        m->run_budget_start = row.start;
        m->run_budget = row.budget;
        gb_tick(m, row.first);
        EXPECT_EQ(m->stopped != 0, row.after_first) << "budget " << row.budget;
        gb_tick(m, row.second);
        EXPECT_EQ(m->stopped != 0, row.after_second) << "budget " << row.budget;
    }
}

// The yield decision sees the interrupts pending at the end of the tick; EI takes effect after it.
TEST(Tick, YieldDecisionAndEiDelay) {
    // The machine stops when frame_done is set, or when IME is on and IF and IE share one of the
    // low five bits. The 0xE0 row shows that the upper three bits are masked off. A zero tick
    // makes the same decision although no time passes.
    struct Row { const char* what; uint8_t ime, ime_pending, if_byte, ie, frame_done; uint32_t count;
                 bool stopped; };
    const Row rows[] = {
        {"enabled interrupt with IME", 1, 0, 0x04, 0x04, 0, 4, true},
        {"enabled interrupt without IME", 0, 0, 0x04, 0x04, 0, 4, false},
        {"EI still pending", 0, 1, 0x04, 0x04, 0, 4, false},
        {"requested but not enabled", 1, 0, 0x04, 0x01, 0, 4, false},
        {"bits above the five sources", 1, 0, 0xE0, 0xE0, 0, 4, false},
        {"frame done", 0, 0, 0x00, 0x00, 1, 4, true},
        {"frame done on a zero tick", 0, 0, 0x00, 0x00, 1, 0, true},
        {"interrupt on a zero tick", 1, 0, 0x01, 0x01, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Machine m;
        m->ime = row.ime;
        m->ime_pending = row.ime_pending;
        m->io[kIoIndexIF] = row.if_byte;
        m->io[kIoIndexIE] = row.ie;
        m->frame_done = row.frame_done;
        gb_tick(m, row.count);
        EXPECT_EQ(m->stopped != 0, row.stopped);
        // A pending EI has become IME by the time the tick returns, even though the stop decision
        // in that same tick still saw IME off.
        EXPECT_EQ(m->ime, row.ime | row.ime_pending);
        EXPECT_EQ(m->ime_pending, 0);
    }
}

// Checks the one-tick delay of EI on the general and the benchmark path: the first tick only turns
// IME on, and the second finds it on with IF and IE both at 0x01 and stops.
TEST(Tick, InterruptPendingAfterEiYieldsOnTheFollowingTick) {
    SwitchGuard guard;
    for (uint8_t benchmark : {0, 1}) {
        quon_benchmark_fast_tick_enabled = benchmark;
        Machine m;
        m->ime_pending = 1;
        m->io[kIoIndexIF] = m->io[kIoIndexIE] = 0x01;
        gb_tick(m, 4);
        EXPECT_EQ(m->stopped, 0) << "benchmark " << int(benchmark);
        EXPECT_EQ(m->ime, 1);
        gb_tick(m, 4);
        EXPECT_EQ(m->stopped, 1) << "benchmark " << int(benchmark);
    }
}

TEST(Tick, CatchUpOnlyWhenTheClockAdvances) {
    SwitchGuard guard;
    // The limit is far above the few ticks made here, so they are counted but the process does not
    // end.
    quon_instruction_limit = 1000000;
    quon_instruction_count = 0;
    Machine m;
    m->cycles = 100;
    m->last_sync_cycles = 50;  // the PPU lags, as after a benchmark-mode stretch
    // The clock stays at 100, so the 50-cycle lag must remain even though there is something to
    // catch up.
    gb_tick(m, 0);
    EXPECT_EQ(m->last_sync_cycles, 50u);
    EXPECT_EQ(quon_instruction_count, 1u);  // a zero tick still counts toward the limit
    m->cgb_double_speed = 1;
    gb_tick(m, 1);  // half a clock cycle
    EXPECT_EQ(m->last_sync_cycles, 50u);
    gb_tick(m, 1);
    EXPECT_EQ(m->cycles, 101u);
    EXPECT_EQ(m->last_sync_cycles, 101u);
}

// Queued HBlank HDMA stalls are paid by a nested tick before the outer tick (or gb_sync) returns.
TEST(Tick, QueuedStallIsPaidWithinTheTick) {
    // The stall is counted in CPU cycles, like the tick itself. In double speed 4 + 32 = 36 CPU
    // cycles are 18 clock cycles, while the divider advances by the full 36. Through gb_sync there
    // is no tick of its own, so 64 is the whole advance.
    struct Row { bool double_speed; bool via_sync; uint16_t stall; uint32_t cycles_after; };
    const Row rows[] = {{false, false, 32, 36}, {false, false, 64, 68}, {true, false, 32, 18}, {false, true, 64, 64}};
    for (const Row& row : rows) {
        Machine m;
        m->cgb_double_speed = row.double_speed;
        m->pending_cycles = row.stall;
        if (row.via_sync) {
            gb_sync(m);
        } else {
            gb_tick(m, 4);
        }
        EXPECT_EQ(m->cycles, row.cycles_after) << "stall " << row.stall;
        EXPECT_EQ(m->div_counter, row.cycles_after * (row.double_speed ? 2 : 1));
        EXPECT_EQ(m->pending_cycles, 0);
        EXPECT_EQ(m->draining_pending, 0);
        EXPECT_EQ(m->last_sync_cycles, m->cycles);
    }
}

// While draining_pending is set, a tick moves only by its own cycles and leaves the queue alone.
// The loop that set the flag pays what is left, which keeps payments from nesting ever deeper.
TEST(Tick, StallQueuedDuringAPaymentWaitsForTheOuterLoop) {
    Machine m;
    m->draining_pending = 1;  // inside a nested payment
    m->pending_cycles = 32;
    gb_tick(m, 4);
    EXPECT_EQ(m->cycles, 4u);
    EXPECT_EQ(m->pending_cycles, 32);
}

// Benchmark mode: the 4-cycle fast path is refused near a 1,024-cycle boundary and whenever a unit is
// busy; the benchmark path then catches the PPU up only at a boundary or for a pending interrupt.
TEST(Tick, BenchmarkFastPathAndBoundaries) {
    SwitchGuard guard;
    quon_benchmark_fast_tick_enabled = 1;
    quon_instruction_limit = 1000000;
    quon_instruction_count = 0;
    // A catch-up is due when the new clock value has just reached or crossed a multiple of 1,024:
    // 1,020 + 4 lands on 1,024 and 1,023 + 4 on 1,027, but 1,024 + 4 = 1,028 had its boundary
    // before the tick. In the timer row the divider goes from 1,004 to 1,008, a multiple of 16, so
    // TIMA steps once. In the reload row one cycle of delay is left, so TMA's 0x77 is loaded.
    struct Row { const char* what; uint32_t cycles; uint8_t tac; uint8_t reload; bool interrupt; bool caught_up;
                 uint8_t tima_after; };
    const Row rows[] = {
        {"plain", 1016, 0, 0, false, false, 0x10},
        {"lands on a boundary", 1020, 0, 0, false, true, 0x10},
        {"lands one past", 1021, 0, 0, false, true, 0x10},
        {"lands three past", 1023, 0, 0, false, true, 0x10},
        {"lands four past", 1024, 0, 0, false, false, 0x10},
        {"timer on takes the timer step", 1004, 0x05, 0, false, false, 0x11},
        {"reload in progress takes the timer step", 1012, 0x00, 1, false, false, 0x77},
        {"pending interrupt", 100, 0, 0, true, true, 0x10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Machine m;
        m->cycles = row.cycles;
        m->last_sync_cycles = 0;
        // The divider follows the clock here, so the timer row can be worked out from the cycle
        // column.
        m->div_counter = static_cast<uint16_t>(row.cycles);
        m->io[kIoIndexTac] = row.tac;
        m->io[kIoIndexTima] = 0x10;
        m->io[kIoIndexTma] = 0x77;
        m->tima_reload_state = row.reload;
        if (row.interrupt) {
            m->ime = 1;
            m->io[kIoIndexIF] = m->io[kIoIndexIE] = 0x01;
        }
        gb_tick(m, 4);
        EXPECT_EQ(m->cycles, row.cycles + 4);
        EXPECT_EQ(m->div_counter, static_cast<uint16_t>(row.cycles + 4));
        // The DIV register is the upper byte of the 16-bit divider and must be refreshed on the
        // fast path too: 1,024 reads as 4, 1,020 as 3.
        EXPECT_EQ(m->io[kIoIndexDiv], static_cast<uint8_t>((row.cycles + 4) >> 8));
        EXPECT_EQ(m->last_sync_cycles, row.caught_up ? row.cycles + 4 : 0u);
        EXPECT_EQ(m->stopped != 0, row.interrupt);
        EXPECT_EQ(m->io[kIoIndexTima], row.tima_after);
    }
    EXPECT_EQ(quon_instruction_count, 0u);  // no limit counting off the general path
}

// Ticks of other sizes obey the same boundary rule: 1,000 + 8 = 1,008 crosses nothing and leaves
// the PPU behind, while 20 more cycles pass 1,024.
TEST(Tick, BenchmarkPathCatchesUpAtBoundariesForOtherCounts) {
    SwitchGuard guard;
    quon_benchmark_fast_tick_enabled = 1;
    Machine m;
    m->cycles = 1000;
    gb_tick(m, 8);
    EXPECT_EQ(m->last_sync_cycles, 0u);
    m->frame_done = 1;
    gb_tick(m, 20);  // reaches 1,028: catch-up and yield decision
    EXPECT_EQ(m->last_sync_cycles, 1028u);
    EXPECT_EQ(m->stopped, 1);
}

// The clock counts clock cycles (half the CPU cycles in double speed), only on a timer cartridge.
TEST(Tick, RealTimeClockAdvancesByClockCycles) {
    // A second is 4,194,304 clock cycles, so double speed needs 8,388,608 CPU cycles for it.
    // Cartridge types 0x0F and 0x10 carry a clock, 0x13 does not. With a rom_size of 0x147 the
    // type byte at offset 0x147 lies just past the end, so the clock must stay still.
    struct Row { uint8_t type; uint64_t rom_size; uint8_t active; bool double_speed; uint32_t count; uint8_t seconds; };
    const Row rows[] = {
        {0x10, 0x150, 1, false, 4194304, 1}, {0x0F, 0x150, 1, false, 4194303, 0}, {0x0F, 0x150, 1, true, 4194304, 0},
        {0x0F, 0x150, 1, true, 8388608, 1},  {0x13, 0x150, 1, false, 4194304, 0}, {0x10, 0x147, 1, false, 4194304, 0},
        {0x10, 0x150, 0, false, 4194304, 0},
    };
    for (const Row& row : rows) {
        Machine m;
        // The buffer is 0x150 bytes whatever rom_size the row claims, so storing the type byte
        // stays in bounds in the short-ROM row too.
        m->rom = static_cast<uint8_t*>(std::calloc(0x150, 1));
        m->rom_size = row.rom_size;
        m->rom[0x147] = row.type;
        m->rtc = GBRealTimeClock{};
        m->rtc.active = row.active;
        m->cgb_double_speed = row.double_speed;
        gb_tick(m, row.count);
        EXPECT_EQ(m->rtc.s, row.seconds) << "type " << int(row.type) << " count " << row.count;
    }
}

namespace {

// The sample callback is a plain function pointer and cannot carry a destination, so it goes
// through this global. It must point at a live vector while a machine with the callback installed
// can produce samples.
std::vector<std::pair<int16_t, int16_t>>* g_samples = nullptr;

void record_sample(GBContext*, int16_t left, int16_t right) { g_samples->emplace_back(left, right); }

// The braces zero the whole struct, so audio_sample is the only callback set.
GBPlatformCallbacks sample_recorder() {
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = record_sample;
    return callbacks;
}

}  // namespace

// Follows the two span counters by hand. A tick adds its cycles to the pending span and takes them
// from the countdown: 10 + 4 = 14 and 100 - 4 = 96. When the countdown reaches 0 the span is run
// and both read 0.
TEST(Tick, DeferredAudioSpanBookkeeping) {
    SwitchGuard guard;
    quon_force_eager_audio = 0;
    quon_lazy_audio = 0;  // spans end at each sample
    Machine m(true);
    ASSERT_NE(m->apu, nullptr);
    m->audio_pending_cycles = 10;
    m->audio_pending_double_speed = 0;
    m->audio_cycles_until_sample = 100;
    gb_tick(m, 4);
    EXPECT_EQ(m->audio_pending_cycles, 14u);
    EXPECT_EQ(m->audio_cycles_until_sample, 96u);
    gb_tick(m, 0);  // a zero tick gives the APU nothing
    EXPECT_EQ(m->audio_pending_cycles, 14u);
    m->audio_cycles_until_sample = 4;
    gb_tick(m, 4);  // the sample falls due within this tick
    EXPECT_EQ(m->audio_pending_cycles, 0u);
    EXPECT_EQ(m->audio_cycles_until_sample, 0u);

    // A span begun in single speed is flushed by the first double-speed tick.
    m->audio_pending_cycles = 10;
    m->audio_cycles_until_sample = 100;
    m->cgb_double_speed = 1;
    m->div_counter = 0x1234;
    gb_tick(m, 4);
    // The old 10 cycles must not be merged with the new 4, since a span has one speed. Either
    // nothing is pending afterwards or a new span of 4 has begun, and that one must record the
    // divider as it was before the tick, 0x1234, not 0x1238.
    bool restarted = m->audio_pending_cycles == 4 && m->audio_pending_double_speed == 1 &&
                     m->audio_pending_div == 0x1234 && m->audio_pending_remainder == 0;
    EXPECT_TRUE(m->audio_pending_cycles == 0 || restarted) << m->audio_pending_cycles;
}

TEST(Tick, LazyAudioSpanRunsOnPastItsSamples) {
    SwitchGuard guard;
    quon_force_eager_audio = 0;
    quon_lazy_audio = 1;
    Machine m(true);
    // Empties any span first, so that the cycles_run value read next is a true starting point for
    // the 4,000 cycles.
    quon_audio_sync(m);
    const uint32_t before = m->apu->cycles_run;
    for (int i = 0; i < 1000; ++i) gb_tick(m, 4);
    EXPECT_EQ(m->audio_pending_cycles, 4000u);  // about 42 samples' worth, none run yet
    EXPECT_EQ(m->apu->cycles_run, before);
    quon_audio_sync(m);
    EXPECT_EQ(m->audio_pending_cycles, 0u);
    EXPECT_EQ(m->apu->cycles_run, before + 4000u);
}

// A powered-off APU and a missing one are treated alike: no cycles pile up and no sample countdown
// starts, so there is no stale span to run when sound is switched on.
TEST(Tick, PoweredOffOrAbsentApuDefersNothing) {
    SwitchGuard guard;
    quon_force_eager_audio = 0;
    Machine with_apu(true), without_apu(false);
    gb_audio_write(with_apu, 0xFF26, 0x00);  // NR52: power off
    for (GBContext* ctx : {with_apu.ctx.ctx, without_apu.ctx.ctx}) {
        gb_tick(ctx, 4);
        EXPECT_EQ(ctx->audio_pending_cycles, 0u);
        EXPECT_EQ(ctx->audio_cycles_until_sample, 0u);
    }
    // There is nothing to compare; the call only has to return when given a null context.
    quon_audio_sync(nullptr);
}

// Sound whose level follows the frame sequencer (envelope, length), so a misplaced span start is heard.
void trigger_timed_channels(GBContext* ctx) {
    // These writes go straight to the APU, so the cycles still pending must be run first, or they
    // would be played later with the new register values.
    quon_audio_sync(ctx);  // as the bus does before every APU register access
    gb_audio_write(ctx, 0xFF12, 0xF1);  // channel 1: full volume, falling at every envelope step
    gb_audio_write(ctx, 0xFF14, 0x87);
    gb_audio_write(ctx, 0xFF17, 0xF0);  // channel 2: full volume, cut off by its length counter
    // A length value of 32 leaves 64 - 32 = 32 steps at 256 Hz, so the channel falls silent after
    // an eighth of a second. The last write both triggers the channel and enables the length
    // counter, so it has to follow the other two.
    gb_audio_write(ctx, 0xFF16, 0x20);
    gb_audio_write(ctx, 0xFF19, 0xC7);
}

// Deferring must hand the APU exactly the samples the eager per-tick stepping produces,
// across speed switches with and without an explicit flush.
TEST(Tick, DeferredAudioEqualsEagerAudio) {
    SwitchGuard guard;
    // Index 0 holds the deferred run and index 1 the eager one.
    std::vector<std::pair<int16_t, int16_t>> results[2];
    std::vector<std::vector<uint8_t>> checkpoints[2];  // the whole APU record at flush points
    GBPlatformCallbacks callbacks = sample_recorder();
    for (int eager = 0; eager < 2; ++eager) {
        quon_force_eager_audio = static_cast<uint8_t>(eager);
        Machine m(true);
        gb_set_platform_callbacks(m, &callbacks);
        g_samples = &results[eager];
        gb_audio_write(m, 0xFF26, 0x80);
        // This value means no sample is coming, so comparing two empty lists would prove nothing.
        // The global is cleared before the skip returns and the vectors go out of scope.
        if (gb_audio_cycles_until_sample(m->apu) == 0xFFFFFFFFu) {
            g_samples = nullptr;
            GTEST_SKIP() << "the APU produces no samples yet";
        }
        // Both runs start from the same seed and draw numbers without looking at the machine, so
        // they get the same ticks, speed switches and DIV writes.
        std::mt19937 rng(0xA0D10u);
        for (int i = 0; i < 300000; ++i) {
            if (i % 40000 == 0) trigger_timed_channels(m);
            if (i % 5000 == 0) {
                // In the deferred run the APU lags behind the clock, so its bytes can be compared
                // with the eager run only after a flush.
                quon_audio_sync(m);
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m->apu);
                checkpoints[eager].emplace_back(bytes, bytes + sizeof(GBAPUState));
            }
            uint32_t roll = rng() % 1000;
            if (roll == 0) {
                quon_audio_sync(m);
                m->cgb_double_speed ^= 1;
            } else if (roll == 1) {
                m->cgb_double_speed ^= 1;  // the next tick must flush the old span itself
            } else if (roll == 2) {
                // Resetting the divider shifts the frame sequencer, so the pending cycles have to
                // be run against the old divider value.
                gb_timer_write_div(m);
            }
            // Seven ticks in eight are 4 to 20 cycles long; the others are 0 to 2, which leaves
            // odd remainders in double speed and so starts spans on half a clock cycle.
            gb_tick(m, rng() % 8 ? 4 * (1 + rng() % 5) : rng() % 3);
        }
        quon_audio_sync(m);
        g_samples = nullptr;
    }
    // Guards against a match between two nearly empty lists.
    EXPECT_GT(results[0].size(), 10000u);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_TRUE(checkpoints[0] == checkpoints[1]);
}

// Calls are counted on entry, zero ticks included. The third call reaches the limit of 3 before it
// advances anything, so the callback still sees the 4 cycles of the first. The context pointer is
// static because a lambda that converts to a plain function pointer cannot capture it.
TEST(TickDeathTest, InstructionLimitEndsTheProcessBeforeTheTick) {
    static GBContext* limited = nullptr;
    SwitchGuard guard;
    Machine m;
    limited = m;
    // The block runs in a child process, so its changes to the switches and to stdout do not reach
    // this one. Stdout is flushed before it is redirected, since older buffered text would
    // otherwise land ahead of the limit line and break the anchored pattern.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the limit line goes to stdout; gather it with stderr
            quon_instruction_limit = 3;
            quon_instruction_count = 0;
            quon_instruction_limit_callback = [] { std::fprintf(stderr, "callback cycles=%u\n", limited->cycles); };
            gb_tick(limited, 4);
            gb_tick(limited, 0);
            gb_tick(limited, 4);
            std::fprintf(stderr, "not reached\n");
        },
        testing::ExitedWithCode(0), "^Instruction limit reached \\(3\\)\ncallback cycles=4\n$");
}

// The line shows the clock as it stands when the tick starts. After the first tick and 2,498 more
// the clock is 2,499 * 4 = 9,996 past the first line, so one further tick stays silent and the
// next, starting at 10,000, prints.
TEST(Tick, TraceLinePrintedAtMostOncePer10000Cycles) {
    SwitchGuard guard;
    quon_trace_enabled = 1;
    Machine m;
    m->cycles = m->last_sync_cycles = 0x80000000u;  // far from any earlier line of this process
    m->pc = 0x0150;
    m->ime = 1;
    m->io[kIoIndexIF] = 0xE1;
    m->io[kIoIndexIE] = 0x09;
    testing::internal::CaptureStderr();
    gb_tick(m, 4);
    for (int i = 0; i < 2498; ++i) gb_tick(m, 4);  // up to 9,996 cycles past the first line
    gb_tick(m, 4);                                 // starts 9,996 past: no line
    gb_tick(m, 4);                                 // starts 10,000 past: a line
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[TICK] Cycles: 2147483648, PC: 0x0150, IME: 1, IF: 0xE1, IE: 0x09\n"
              "[TICK] Cycles: 2147493648, PC: 0x0150, IME: 1, IF: 0xE1, IE: 0x09\n");
}
