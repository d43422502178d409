#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/trace.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kStackTop = 0xD000;
constexpr uint16_t kPc = 0x1234;

// A machine with the LCD off, so no PPU interrupt arrives during a test, and WRAM for the stack.
struct IrqMachine {
    GBConfig config;
    ContextHolder ctx;
    explicit IrqMachine(uint32_t model = 1) : config(test_config(model, false, false)), ctx(&config) {
        if (ctx->ppu) ctx->ppu->lcdc &= 0x7F;
        ctx->io[0x40] &= 0x7F;
        ctx->io[0x07] = 0x00;  // timer off
        ctx->io[kIoIndexIF] = 0;
        ctx->io[kIoIndexIE] = 0;
        ctx->pc = kPc;
        ctx->sp = kStackTop;
        ctx->ime = 1;
        ctx->stopped = 0;
    }
    uint8_t wram(uint16_t addr) const { return ctx->wram[addr - 0xC000]; }
};

struct VectorCase {
    uint8_t flags;    // IF and IE both
    uint16_t vector;
    uint8_t if_after;
};

TEST(InterruptsTest, DispatchesHighestPriorityInTwentyCycles) {
    const VectorCase cases[] = {
        {0x01, 0x40, 0x00}, {0x02, 0x48, 0x00}, {0x04, 0x50, 0x00}, {0x08, 0x58, 0x00},
        {0x10, 0x60, 0x00}, {0x1F, 0x40, 0x1E}, {0x1C, 0x50, 0x18}, {0x18, 0x58, 0x10},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.flags);
        IrqMachine m;
        m.ctx->io[kIoIndexIF] = c.flags;
        m.ctx->io[kIoIndexIE] = c.flags;
        m.ctx->halted = 1;
        m.ctx->stop_mode_active = 1;
        m.ctx->ime_pending = 1;
        const uint32_t start = m.ctx->cycles;
        gb_handle_interrupts(m.ctx);
        EXPECT_EQ(m.ctx->cycles - start, 20u);
        EXPECT_EQ(m.ctx->pc, c.vector);
        EXPECT_EQ(m.ctx->sp, kStackTop - 2);
        EXPECT_EQ(m.wram(kStackTop - 1), 0x12);
        EXPECT_EQ(m.wram(kStackTop - 2), 0x34);
        EXPECT_EQ(m.ctx->io[kIoIndexIF], c.if_after);
        EXPECT_EQ(m.ctx->halted, 0);
        EXPECT_EQ(m.ctx->stop_mode_active, 0);
        EXPECT_EQ(m.ctx->stopped, 1);
        // The EI delay is left alone and applies at the end of the first tick.
        EXPECT_EQ(m.ctx->ime, 1);
        EXPECT_EQ(m.ctx->ime_pending, 0);
    }
}

TEST(InterruptsTest, NothingWithoutImeOrWithoutAnEnabledRequest) {
    struct Case {
        uint8_t ime, if_bits, ie_bits;
    } const cases[] = {{0, 0x01, 0x01}, {1, 0x01, 0x02}, {1, 0xE0, 0xE0}, {1, 0x00, 0x1F}};
    for (const Case& c : cases) {
        IrqMachine m;
        m.ctx->ime = c.ime;
        m.ctx->io[kIoIndexIF] = c.if_bits;
        m.ctx->io[kIoIndexIE] = c.ie_bits;
        const uint32_t start = m.ctx->cycles;
        gb_handle_interrupts(m.ctx);
        EXPECT_EQ(m.ctx->cycles, start);
        EXPECT_EQ(m.ctx->pc, kPc);
        EXPECT_EQ(m.ctx->sp, kStackTop);
        EXPECT_EQ(m.ctx->ime, c.ime);
        EXPECT_EQ(m.ctx->stopped, 0);
    }
}

// The high byte of PC goes onto IE: the dispatch uses the IE that the push wrote.
TEST(InterruptsTest, PushOntoIeRedirectsOrCancels) {
    struct Case {
        uint16_t pc;
        uint8_t if_bits, ie_bits;
        uint16_t vector;
        uint8_t if_after, ime_after;
    } const cases[] = {
        {0x0150, 0x10, 0x10, 0x0000, 0x10, 0},  // new IE 0x01 enables nothing flagged: cancelled
        {0x1234, 0x12, 0x10, 0x0048, 0x10, 0},  // new IE 0x12: STAT, though JOYPAD started it
        {0x1F00, 0x11, 0x10, 0x0040, 0x10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        IrqMachine m;
        m.ctx->pc = c.pc;
        m.ctx->sp = 0x0000;
        m.ctx->io[kIoIndexIF] = c.if_bits;
        m.ctx->io[kIoIndexIE] = c.ie_bits;
        const uint32_t start = m.ctx->cycles;
        gb_handle_interrupts(m.ctx);
        EXPECT_EQ(m.ctx->cycles - start, 20u);
        EXPECT_EQ(m.ctx->io[kIoIndexIE], c.pc >> 8);
        EXPECT_EQ(m.ctx->pc, c.vector);
        EXPECT_EQ(m.ctx->sp, 0xFFFE);
        EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x1F, c.if_after);
        EXPECT_EQ(m.ctx->ime, c.ime_after);
        EXPECT_EQ(m.ctx->stopped, 1);
    }
}

// The low byte of PC goes onto IF: the choice uses IF from before that push, the acknowledge
// clears the chosen bit in what the push wrote.
TEST(InterruptsTest, PushOntoIfChoosesFromTheEarlierIf) {
    IrqMachine m;
    m.ctx->pc = 0x1215;
    m.ctx->sp = 0xFF11;
    m.ctx->io[kIoIndexIF] = 0x04;
    m.ctx->io[kIoIndexIE] = 0x05;
    gb_handle_interrupts(m.ctx);
    EXPECT_EQ(m.ctx->pc, 0x0050);
    EXPECT_EQ(m.ctx->sp, 0xFF0F);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x1F, 0x11);  // 0x15 written, TIMER acknowledged
}

// A serial transfer that ends at a chosen cycle of the dispatch shows where each step lies: its
// callback sees SP and PC as they are at that cycle, and its IF bit 3 takes part in the choice
// only up to the IF sample after 15 cycles.
uint16_t g_seen_sp;
uint16_t g_seen_pc;
void record_state(GBContext* ctx, uint8_t) {
    g_seen_sp = ctx->sp;
    g_seen_pc = ctx->pc;
}

TEST(InterruptsTest, StepsLieAtTheirCycles) {
    for (uint32_t at = 1; at <= 20; ++at) {
        SCOPED_TRACE(at);
        IrqMachine m;
        m.ctx->callbacks.serial_byte = record_state;
        m.ctx->io[kIoIndexIF] = 0x10;
        m.ctx->io[kIoIndexIE] = 0x18;
        m.ctx->serial_active = 1;
        m.ctx->serial_cycles_remaining = at;
        g_seen_sp = g_seen_pc = 0;
        gb_handle_interrupts(m.ctx);
        const uint16_t sp_expected = at <= 11 ? kStackTop : at <= 15 ? kStackTop - 1 : kStackTop - 2;
        EXPECT_EQ(g_seen_sp, sp_expected);
        EXPECT_EQ(g_seen_pc, at <= 19 ? kPc : (at <= 15 ? 0x0058 : 0x0060));
        EXPECT_EQ(m.ctx->pc, at <= 15 ? 0x0058 : 0x0060);
        EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x18, at <= 15 ? 0x10 : 0x08);
    }
}

// The trace line of a dispatch carries IF and IE as they were before it, the stack pointer before
// the pushes and the chosen source, or "CANCELLED" with vector and bit 0.
TEST(InterruptsTest, TracesTheServiceWithItsStartingState) {
    struct Case {
        uint16_t pc, sp;
        uint8_t if_bits, ie_bits;
        const char* expected;
    } const cases[] = {
        {0x1234, 0xD000, 0x05, 0x07, "sp=D000 vec=0040 name=VBLANK bit=01 if_before=05 ie=07\n"},
        {0x0150, 0x0000, 0x10, 0x10, "sp=0000 vec=0000 name=CANCELLED bit=00 if_before=10 ie=10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        IrqMachine m;
        char* saved_name = quon_ppu_trace_filename;
        quon_ppu_trace_filename = strdup("interrupts-trace");
        m.ctx->ppu_trace_file = std::tmpfile();  // closed with the context
        ASSERT_NE(m.ctx->ppu_trace_file, nullptr);
        m.ctx->pc = c.pc;
        m.ctx->sp = c.sp;
        m.ctx->io[kIoIndexIF] = c.if_bits;
        m.ctx->io[kIoIndexIE] = c.ie_bits;
        gb_handle_interrupts(m.ctx);
        std::free(quon_ppu_trace_filename);
        quon_ppu_trace_filename = saved_name;

        char line[256] = {};
        std::rewind(m.ctx->ppu_trace_file);
        ASSERT_NE(std::fgets(line, sizeof line, m.ctx->ppu_trace_file), nullptr);
        const std::string text = line;
        EXPECT_EQ(text.rfind("[IRQ-SVC] ", 0), 0u) << text;
        char pc_field[16];
        std::snprintf(pc_field, sizeof pc_field, " pc=%04X ", unsigned{c.pc});
        EXPECT_NE(text.find(pc_field), std::string::npos) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

}  // namespace
