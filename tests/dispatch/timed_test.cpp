// The timed helpers run here against a recording stand-in for the core: every gb_tick, bus
// access and OAM-corruption hook becomes one token of a trace, and a change of pc, SP, a pair,
// the flags, IME or the yield flag shows up as a token just before the event that follows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "dispatch/timed.h"

namespace {

// Snapshot of the state whose changes appear in a trace. Register A is left out, so the LD A rows
// show no token for the value loaded, only for the HL step.
struct Observed {
    uint16_t pc, sp, bc, de, hl;
    uint8_t flags[4];
    uint8_t ime, ime_pending, stopped;
};

// Everything one run records. ctx is borrowed from the current Machine, and memory spans all
// 0x10000 addresses, so indexing it with a uint16_t can't leave the array.
struct Recorder {
    GBContext* ctx = nullptr;
    std::string trace;
    Observed last{};
    uint32_t cycles = 0;
    uint8_t memory[0x10000] = {};
};

// Global because the core functions below have fixed signatures and ignore their context argument;
// this is where they find the trace and the memory.
Recorder g_rec;

std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

std::string hex2(unsigned v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// The values are matched to Observed's fields by position, so a new field has to be added at the
// same place in both, and compared in note_changes to show up.
Observed observe(GBContext* ctx) {
    return {ctx->pc,
            ctx->sp,
            *gb_bc(ctx),
            *gb_de(ctx),
            *gb_hl(ctx),
            {ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c},
            ctx->ime,
            ctx->ime_pending,
            ctx->stopped};
}

void token(const std::string& text) {
    if (!g_rec.trace.empty()) g_rec.trace += ' ';
    g_rec.trace += text;
}

// Compares the context with the last snapshot and writes one token per difference. The order is
// fixed here, not taken from the helper: RET shows "pc=1234 sp=D000" whichever it assigned first.
// A value changed and restored between two events leaves no token.
void note_changes() {
    const Observed now = observe(g_rec.ctx);
    Observed& was = g_rec.last;
    if (now.pc != was.pc) token("pc=" + hex4(now.pc));
    if (now.sp != was.sp) token("sp=" + hex4(now.sp));
    if (now.bc != was.bc) token("bc=" + hex4(now.bc));
    if (now.de != was.de) token("de=" + hex4(now.de));
    if (now.hl != was.hl) token("hl=" + hex4(now.hl));
    // One changed flag prints all four, in the order Z, N, H, C: clearing Z and N while setting H
    // and C gives "f=0011".
    if (std::memcmp(now.flags, was.flags, 4) != 0) {
        std::string f = "f=";
        for (uint8_t bit : now.flags) f += static_cast<char>('0' + bit);
        token(f);
    }
    // Both digits are printed when either changes, IME first: "ime=10" means enabled with nothing
    // pending.
    if (now.ime != was.ime || now.ime_pending != was.ime_pending)
        token("ime=" + std::to_string(now.ime) + std::to_string(now.ime_pending));
    if (now.stopped != was.stopped) token("stopped=" + std::to_string(now.stopped));
    // Moving the baseline forward makes each change appear once, before the first event after it.
    was = now;
}

// A context wired to its own I/O array. ctx->io points into this object, so it has to stay in
// place while the context is used. Use one at a time, since they share g_rec.
struct Machine {
    std::unique_ptr<GBContext> ctx = std::make_unique<GBContext>();
    uint8_t io[kIoSize] = {};
    Machine() {
        ctx->io = io;
        ctx->sp = 0xFFFE;
        ctx->pc = 0x0150;
        // Clears the 64 KB of memory too, so a test must plant its bytes after constructing the
        // Machine.
        g_rec = Recorder{};
    }
    // Runs fn and returns its trace; state left by the last step is flushed at the end.
    std::string run(const std::function<void(GBContext*)>& fn) {
        // Only the trace, the cycle count and the baseline restart here; memory is kept, which
        // lets a second run pop what the first one pushed.
        g_rec.ctx = ctx.get();
        g_rec.trace.clear();
        g_rec.cycles = 0;
        // Taken before fn, so registers set up by the test make no token, while those set inside
        // fn do, such as the leading "bc=FFFF" of the INC BC row.
        g_rec.last = observe(ctx.get());
        fn(ctx.get());
        note_changes();
        return g_rec.trace;
    }
};

}  // namespace

// The core's side, as the helpers see it.
void gb_tick_slow(GBContext*, uint32_t count) {
    // Changes are flushed first, here and in each hook below, so that they land before the event
    // they preceded. A count of 0 is still recorded, as the "T0" of the CALL made after the fetch.
    note_changes();
    token("T" + std::to_string(count));
    g_rec.cycles += count;
}

// Writes the same "RF" token as a final quon_read8_impl, so a trace can't tell the two read paths
// apart.
uint8_t gb_read8(GBContext*, uint16_t addr) {
    note_changes();
    token("RF " + hex4(addr));
    return g_rec.memory[addr];
}

uint8_t quon_read8_impl(GBContext*, uint16_t addr, bool final) {
    note_changes();
    token((final ? "RF " : "R ") + hex4(addr));
    return g_rec.memory[addr];
}

// The byte is stored flat, with no address treated specially: a push that wraps to FFFF just lands
// in the last array element.
void quon_write8_impl(GBContext*, uint16_t addr, uint8_t value, bool final) {
    note_changes();
    token((final ? "WF " : "W ") + hex4(addr) + "=" + hex2(value));
    g_rec.memory[addr] = value;
}

void quon_trigger_oam_bug_read(GBContext*, uint16_t addr) {
    note_changes();
    token("HR@" + hex4(addr));
}

void quon_trigger_oam_bug_write(GBContext*, uint16_t addr) {
    note_changes();
    token("HW@" + hex4(addr));
}

namespace {

// One helper call with its starting SP and HL. cycles must equal the sum of the T tokens in trace:
// PUSH has 4+4+3+1+3+1 = 16.
struct SequenceCase {
    const char* name;
    uint16_t sp, hl;
    std::function<void(GBContext*)> run;
    uint32_t cycles;
    const char* trace;
};

// Pins the exact interleaving, not just the totals. In PUSH each write comes after three cycles of
// its four, with SP already lowered and the hook called before those three.
TEST(TimedHelpers, TickAccessAndHookSequences) {
    // In the HL+ and HL- rows the register moves before the hook, yet the hook and the access
    // still get the old address: from FFFF, "hl=0000" is followed by "HR@FFFF".
    const SequenceCase cases[] = {
        {"PUSH", 0xFFFE, 0, [](GBContext* c) { quon_timed_push16(c, 0x1234); }, 16,
         "T4 HW@FFFE T4 sp=FFFD HW@FFFD T3 W FFFD=12 T1 sp=FFFC HW@FFFC T3 W FFFC=34 T1"},
        {"PUSH wraps from 0000 into IE", 0x0000, 0, [](GBContext* c) { quon_timed_push16(c, 0xBEEF); }, 16,
         "T4 HW@0000 T4 sp=FFFF HW@FFFF T3 W FFFF=BE T1 sp=FFFE HW@FFFE T3 W FFFE=EF T1"},
        {"CALL", 0xD000, 0, [](GBContext* c) { quon_timed_call(c, 0x4000, 0x0153); }, 24,
         "T12 HW@D000 T4 sp=CFFF HW@CFFF T3 W CFFF=01 T1 sp=CFFE HW@CFFE T3 W CFFE=53 pc=4000 T1"},
        {"CALL after the interpreter's fetch", 0xD000, 0,
         [](GBContext* c) { quon_timed_call_after_imm16(c, 0x4000, 0x0153); }, 12,
         "T0 HW@D000 T4 sp=CFFF HW@CFFF T3 W CFFF=01 T1 sp=CFFE HW@CFFE T3 W CFFE=53 pc=4000 T1"},
        {"RST", 0xD000, 0, [](GBContext* c) { quon_timed_rst(c, 0x38, 0x0201); }, 16,
         "T4 HW@D000 T4 sp=CFFF HW@CFFF T3 W CFFF=02 T1 sp=CFFE HW@CFFE T3 W CFFE=01 pc=0038 T1"},
        {"POP", 0xCFFE, 0, [](GBContext* c) { quon_timed_pop16(c); }, 12,
         "T4 HR@CFFE T3 R CFFE sp=CFFF T1 HR@CFFF T3 R CFFF sp=D000 T1"},
        {"POP wraps from FFFF", 0xFFFF, 0, [](GBContext* c) { quon_timed_pop16(c); }, 12,
         "T4 HR@FFFF T3 R FFFF sp=0000 T1 HR@0000 T3 R 0000 sp=0001 T1"},
        {"RET", 0xCFFE, 0, [](GBContext* c) { quon_timed_ret(c); }, 16,
         "T4 HR@CFFE T3 R CFFE sp=CFFF T1 HR@CFFF T3 R CFFF pc=1234 sp=D000 T1 T4"},
        {"RET cc taken", 0xCFFE, 0, [](GBContext* c) { quon_timed_ret_cc(c); }, 20,
         "T8 HR@CFFE T3 R CFFE sp=CFFF T1 HR@CFFF T3 R CFFF pc=1234 sp=D000 T1 T4"},
        {"RETI", 0xCFFE, 0, [](GBContext* c) { quon_timed_reti(c); }, 16,
         "T4 HR@CFFE T3 R CFFE sp=CFFF T1 HR@CFFF T3 R CFFF pc=1234 sp=D000 T1 T4 ime=10"},
        {"JP", 0xFFFE, 0, [](GBContext* c) { quon_timed_jump(c, 0x1234, 16); }, 16, "T15 pc=1234 T1"},
        {"JP HL", 0xFFFE, 0, [](GBContext* c) { quon_timed_jump(c, 0xC000, 4); }, 4, "T3 pc=C000 T1"},
        {"jump of 0 cycles makes no tick", 0xFFFE, 0, [](GBContext* c) { quon_timed_jump(c, 0x1234, 0); }, 0,
         "pc=1234"},
        {"INC HL in OAM", 0xFFFE, 0xFE00, [](GBContext* c) { quon_timed_inc16(c, gb_hl(c)); }, 8,
         "T4 HW@FE00 hl=FE01 T4"},
        {"INC BC wraps", 0xFFFE, 0, [](GBContext* c) { *gb_bc(c) = 0xFFFF; quon_timed_inc16(c, gb_bc(c)); }, 8,
         "bc=FFFF T4 HW@FFFF bc=0000 T4"},
        {"DEC SP wraps", 0x0000, 0, [](GBContext* c) { quon_timed_dec16(c, &c->sp); }, 8, "T4 HW@0000 sp=FFFF T4"},
        {"DEC DE", 0xFFFE, 0, [](GBContext* c) { *gb_de(c) = 0xFE10; quon_timed_dec16(c, gb_de(c)); }, 8,
         "de=FE10 T4 HW@FE10 de=FE0F T4"},
        {"LD A,(HL+) at FFFF", 0xFFFE, 0xFFFF, [](GBContext* c) { c->a = quon_timed_hl_read_auto(c, 1); }, 8,
         "T4 hl=0000 HR@FFFF T3 R FFFF T1"},
        {"LD A,(HL-) at 0000", 0xFFFE, 0x0000, [](GBContext* c) { c->a = quon_timed_hl_read_auto(c, -1); }, 8,
         "T4 hl=FFFF HR@0000 T3 R 0000 T1"},
        {"LD (HL+),A", 0xFFFE, 0xC000, [](GBContext* c) { quon_timed_hl_write_auto(c, 0x5A, 1); }, 8,
         "T4 hl=C001 HW@C000 T3 W C000=5A T1"},
        {"LD (HL-),A", 0xFFFE, 0xC000, [](GBContext* c) { quon_timed_hl_write_auto(c, 0xA5, -1); }, 8,
         "T4 hl=BFFF HW@C000 T3 W C000=A5 T1"},
        {"ADD SP,e", 0x00FF, 0, [](GBContext* c) { quon_timed_add_sp(c, 0x0151); }, 16,
         "T7 RF 0151 T9 sp=0100 f=0011"},
        {"LD HL,SP+e", 0x00FF, 0, [](GBContext* c) { quon_timed_ld_hl_sp_n(c, 0x0151); }, 12,
         "T7 RF 0151 T5 hl=0100 f=0011"},
    };
    for (const SequenceCase& row : cases) {
        SCOPED_TRACE(row.name);
        Machine m;
        m.ctx->sp = row.sp;
        *gb_hl(m.ctx.get()) = row.hl;
        // Z and N start set so that the SP-offset rows have to clear them, turning the flags into
        // "f=0011".
        m.ctx->f_z = m.ctx->f_n = 1;
        // A return address of 0x1234 on the stack for the pops, and e = +1 for the SP offsets.
        g_rec.memory[row.sp] = 0x34;
        // The cast wraps the address: with SP=FFFF the second byte belongs at 0000, and an
        // unwrapped index of 0x10000 would be past the array.
        g_rec.memory[static_cast<uint16_t>(row.sp + 1)] = 0x12;
        g_rec.memory[0x0151] = 0x01;
        EXPECT_EQ(m.run(row.run), row.trace);
        EXPECT_EQ(g_rec.cycles, row.cycles);
    }
}

// Both runs share one Machine, so the pop reads the bytes the push left. The unchanged pc
// separates a plain pop from RET, which loads it.
TEST(TimedHelpers, PushThenPopRoundTripsThroughTheStackOrder) {
    Machine m;
    m.ctx->sp = 0xD000;
    m.run([](GBContext* c) { quon_timed_push16(c, 0xA1B2); });
    EXPECT_EQ(g_rec.memory[0xCFFF], 0xA1);  // high byte first, at SP-1
    EXPECT_EQ(g_rec.memory[0xCFFE], 0xB2);
    uint16_t popped = 0;
    m.run([&](GBContext* c) { popped = quon_timed_pop16(c); });
    EXPECT_EQ(popped, 0xA1B2);
    EXPECT_EQ(m.ctx->sp, 0xD000);
    EXPECT_EQ(m.ctx->pc, 0x0150);
}

// Neighbouring bytes differ, so reading after the increment would return 0x88 instead of 0x77.
TEST(TimedHelpers, HlAutoReadReturnsTheByteAtTheOldAddress) {
    Machine m;
    *gb_hl(m.ctx.get()) = 0xC100;
    g_rec.memory[0xC100] = 0x77;
    g_rec.memory[0xC101] = 0x88;
    uint8_t value = 0;
    m.run([&](GBContext* c) { value = quon_timed_hl_read_auto(c, 1); });
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(*gb_hl(m.ctx.get()), 0xC101);
}

// The yield flag is raised when IE & IF has one of the low five bits set: 0x10 & 0x1F = 0x10
// raises it, 0x04 & 0x1B = 0 doesn't, and 0xE0 & 0xE0 touches only bits 5 to 7.
TEST(TimedHelpers, RetiEnablesAtOnceAndYieldsOnlyForAnEnabledPendingInterrupt) {
    struct Row {
        uint8_t ie, if_, ime_pending, stopped_before, stopped_after;
    };
    const Row rows[] = {
        {0x01, 0x01, 0, 0, 1},  // VBlank enabled and pending
        {0x10, 0x1F, 1, 0, 1},  // joypad; a pending EI is dropped, IME is on at once
        {0xE0, 0xE0, 0, 0, 0},  // only the unused bits
        {0xE0, 0xE0, 1, 1, 1},  // stopped is never cleared here
        {0x1F, 0x00, 0, 0, 0},
        {0x04, 0x1B, 0, 0, 0},  // pending, but not enabled
    };
    for (const Row& row : rows) {
        // The int casts print numbers where a uint8_t would print as a character. The two E0/E0
        // rows get the same label and differ in ime_pending and stopped_before.
        SCOPED_TRACE(testing::Message() << "IE=" << int(row.ie) << " IF=" << int(row.if_));
        Machine m;
        m.ctx->sp = 0xCFFE;
        m.io[kIoIndexIE] = row.ie;
        m.io[kIoIndexIF] = row.if_;
        m.ctx->ime = 0;
        m.ctx->ime_pending = row.ime_pending;
        m.ctx->stopped = row.stopped_before;
        m.run([](GBContext* c) { quon_timed_reti(c); });
        EXPECT_EQ(m.ctx->ime, 1);
        EXPECT_EQ(m.ctx->ime_pending, 0);
        EXPECT_EQ(m.ctx->stopped, row.stopped_after);
        EXPECT_EQ(g_rec.cycles, 16u);
    }
}

// The result uses e as signed, but H and C come from unsigned sums of the low nibbles and low
// bytes. For SP=1234 and e=F0 (-16) the result is 1224; 4+0 gives no half carry, and 34+F0=124
// sets C.
TEST(TimedHelpers, SpOffsetFlagsComeFromTheLowByteWithETakenUnsigned) {
    struct Row {
        uint16_t sp;
        uint8_t e;
        uint16_t result;
        uint8_t h, c;
    };
    const Row rows[] = {
        {0x00FF, 0x01, 0x0100, 1, 1}, {0x0000, 0xFF, 0xFFFF, 0, 0}, {0xFFF8, 0x08, 0x0000, 1, 1},
        {0x000F, 0x01, 0x0010, 1, 0}, {0x0080, 0x80, 0x0000, 0, 1}, {0x1234, 0xF0, 0x1224, 0, 1},
        {0xFFFF, 0x80, 0xFF7F, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "SP=" << row.sp << " e=" << int(row.e));
        // Both instructions share the arithmetic and flags and differ only in destination, so each
        // row runs through both on a fresh Machine, and the register that isn't the destination
        // must keep its value.
        for (bool add_sp : {true, false}) {
            Machine m;
            m.ctx->sp = row.sp;
            *gb_hl(m.ctx.get()) = 0xAAAA;
            // Z must end up 0 even where the result is 0000, as for FFF8+08; starting from 1
            // proves it is cleared.
            m.ctx->f_z = m.ctx->f_n = 1;
            g_rec.memory[0x4001] = row.e;
            uint16_t returned = 0;
            m.run([&](GBContext* c) {
                returned = add_sp ? quon_timed_add_sp(c, 0x4001) : quon_timed_ld_hl_sp_n(c, 0x4001);
            });
            // Both helpers return SP as it was before the addition, even when ADD SP has since
            // replaced it.
            EXPECT_EQ(returned, row.sp);
            EXPECT_EQ(m.ctx->sp, add_sp ? row.result : row.sp);
            EXPECT_EQ(*gb_hl(m.ctx.get()), add_sp ? 0xAAAA : row.result);
            EXPECT_EQ(m.ctx->f_z, 0);
            EXPECT_EQ(m.ctx->f_n, 0);
            EXPECT_EQ(m.ctx->f_h, row.h);
            EXPECT_EQ(m.ctx->f_c, row.c);
        }
    }
}

}  // namespace
