/*
 * Checks the serial port's transfer timing and its effects on SB, SC, the interrupt flag and the
 * byte callback. A write to SC may start a countdown in CPU cycles, and ticking it to zero
 * completes the transfer. Sent bytes are collected in one global list, which constructing a
 * SerialMachine empties, so a test should use one machine at a time. Most tests call the serial
 * functions directly; the last goes through the bus and the clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr size_t kSB = 0x01;
constexpr size_t kSC = 0x02;

// Global because the callback is a plain function and cannot carry state of its own.
std::vector<uint8_t> g_sent;
void record_byte(GBContext*, uint8_t byte) { g_sent.push_back(byte); }

struct SerialMachine {
    GBConfig config;
    ContextHolder ctx;
    // The enable flag goes through with_serial so that the configuration is complete before ctx is
    // built from it.
    SerialMachine(uint32_t model, bool compat, uint8_t serial_enabled = 1)
        : config(with_serial(test_config(model, compat, false), serial_enabled)), ctx(&config) {
        ctx->io[kSB] = 0x5A;
        ctx->io[kIoIndexIF] = 0x00;
        ctx->callbacks.serial_byte = record_byte;
        g_sent.clear();
    }
    static GBConfig with_serial(GBConfig c, uint8_t enabled) {
        c.serial_enabled = enabled;
        return c;
    }
};

// A transfer starts when the write has bits 7 and 0 set and serial is enabled. Unused SC bits are
// stored as ones: on a colour machine 0x81 | 0x7C = 0xFD, on a monochrome one 0x81 | 0x7E = 0xFF.
// Completion clears bit 7, which turns 0xFD into 0x7D. Bit 1 selects the fast clock, 128 cycles
// instead of 4096, on a colour machine outside compatibility mode.
struct ScCase {
    const char* name;
    uint32_t model;
    bool compat;
    uint8_t serial_enabled;
    uint8_t value;
    uint8_t stored;       // SC byte right after the write
    uint32_t duration;    // CPU cycles of the transfer, 0 when none starts
    uint8_t after;        // SC byte after the transfer
};

const ScCase kScCases[] = {
    {"cgb_normal_clock", 1, false, 1, 0x81, 0xFD, 4096, 0x7D},
    {"cgb_fast_clock", 1, false, 1, 0x83, 0xFF, 128, 0x7F},
    {"compat_fast_bit_ignored", 1, true, 1, 0x83, 0xFF, 4096, 0x7F},
    {"dmg_normal_clock", 0, false, 1, 0x81, 0xFF, 4096, 0x7F},
    {"dmg_fast_bit_ignored", 0, false, 1, 0x83, 0xFF, 4096, 0x7F},
    {"other_model_is_dmg", 7, false, 1, 0x81, 0xFF, 4096, 0x7F},
    {"cgb_external_clock", 1, false, 1, 0x80, 0xFC, 0, 0xFC},
    {"dmg_external_clock", 0, false, 1, 0x80, 0xFE, 0, 0xFE},
    {"cgb_no_start", 1, false, 1, 0x01, 0x7D, 0, 0x7D},
    {"serial_disabled", 1, false, 0, 0x81, 0xFD, 0, 0xFD},
    {"serial_disabled_dmg", 0, false, 0, 0x81, 0xFF, 0, 0xFF},
};

TEST(SerialTest, ScWriteStoresAndTimesTheTransfer) {
    for (const ScCase& c : kScCases) {
        SCOPED_TRACE(c.name);
        SerialMachine m(c.model, c.compat, c.serial_enabled);
        gb_serial_write_sc(m.ctx, c.value);
        EXPECT_EQ(m.ctx->io[kSC], c.stored);
        EXPECT_EQ(m.ctx->serial_active, c.duration ? 1 : 0);
        EXPECT_EQ(m.ctx->serial_cycles_remaining, c.duration);
        EXPECT_EQ(m.ctx->serial_fast, c.duration == 128 ? 1 : 0);
        if (c.duration == 0) {
            // Far longer than the slowest transfer, so one started by mistake would have finished
            // and left its marks.
            gb_serial_tick(m.ctx, 100000);
            EXPECT_EQ(m.ctx->io[kSB], 0x5A);
            EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x00);
            EXPECT_TRUE(g_sent.empty());
            continue;
        }
        // One cycle short: still running.
        for (uint32_t done = 0; done + 4 < c.duration; done += 4) gb_serial_tick(m.ctx, 4);
        // The loop stops 4 cycles short, for 128 after 31 ticks or 124 cycles; 3 more leave
        // exactly 1.
        gb_serial_tick(m.ctx, 3);
        EXPECT_EQ(m.ctx->serial_active, 1);
        EXPECT_EQ(m.ctx->serial_cycles_remaining, 1u);
        EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x00);
        gb_serial_tick(m.ctx, 1);
        EXPECT_EQ(m.ctx->serial_active, 0);
        EXPECT_EQ(m.ctx->serial_cycles_remaining, 0u);
        EXPECT_EQ(m.ctx->io[kSC], c.after);
        // With no partner on the line, ones are shifted in. The callback still gets 0x5A, so SB is
        // read before it is overwritten.
        EXPECT_EQ(m.ctx->io[kSB], 0xFF);
        EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x08);
        EXPECT_EQ(g_sent, std::vector<uint8_t>{0x5A});
    }
}

// The byte is not latched at the start: a value written 1000 cycles into the transfer is the one
// sent.
TEST(SerialTest, CallbackGetsSbAsItIsAtTheEnd) {
    SerialMachine m(1, false);
    gb_serial_write_sc(m.ctx, 0x81);
    gb_serial_tick(m.ctx, 1000);
    m.ctx->io[kSB] = 0x42;  // a write to SB during the transfer
    gb_serial_tick(m.ctx, 4000);
    EXPECT_EQ(g_sent, std::vector<uint8_t>{0x42});
}

// The transfer completes once and the remaining count stops at 0 instead of wrapping; the 872
// surplus cycles are dropped.
TEST(SerialTest, OversizedTickCompletesWithoutCarry) {
    SerialMachine m(1, false);
    gb_serial_write_sc(m.ctx, 0x83);
    gb_serial_tick(m.ctx, 1000);  // 128 needed
    EXPECT_EQ(m.ctx->serial_active, 0);
    EXPECT_EQ(m.ctx->serial_cycles_remaining, 0u);
    EXPECT_EQ(g_sent.size(), 1u);
    // The surplus is not counted toward a following transfer.
    m.ctx->io[kSB] = 0x11;
    gb_serial_write_sc(m.ctx, 0x83);
    EXPECT_EQ(m.ctx->serial_cycles_remaining, 128u);
}

TEST(SerialTest, ScWriteAbandonsOrRestartsARunningTransfer) {
    SerialMachine m(1, false);
    gb_serial_write_sc(m.ctx, 0x81);
    gb_serial_tick(m.ctx, 4000);
    gb_serial_write_sc(m.ctx, 0x81);  // restart: the full time again
    EXPECT_EQ(m.ctx->serial_cycles_remaining, 4096u);
    // 8000 cycles have passed in total, more than one transfer needs, but only 4000 since the
    // restart, so nothing has been sent.
    gb_serial_tick(m.ctx, 4000);
    EXPECT_TRUE(g_sent.empty());
    gb_serial_write_sc(m.ctx, 0x01);  // abandon
    EXPECT_EQ(m.ctx->serial_active, 0);
    EXPECT_EQ(m.ctx->serial_fast, 0);
    EXPECT_EQ(m.ctx->serial_cycles_remaining, 0u);
    gb_serial_tick(m.ctx, 10000);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x00);
}

TEST(SerialTest, NoCallbackInstalledStillCompletes) {
    SerialMachine m(0, false);
    m.ctx->callbacks.serial_byte = nullptr;
    gb_serial_write_sc(m.ctx, 0x81);
    gb_serial_tick(m.ctx, 4096);
    EXPECT_EQ(m.ctx->io[kSB], 0xFF);
    EXPECT_EQ(m.ctx->io[kIoIndexIF], 0x08);
}

// Through the bus and the clock: the transfer runs on CPU cycles, so it takes half the clock time
// in double speed.
TEST(SerialTest, TransferThroughBusAndTick) {
    for (uint8_t double_speed : {0, 1}) {
        SCOPED_TRACE(double_speed);
        SerialMachine m(1, false);
        m.ctx->cgb_double_speed = double_speed;
        gb_write8(m.ctx, 0xFF01, 0x99);
        gb_write8(m.ctx, 0xFF02, 0x81);
        EXPECT_EQ(gb_read8(m.ctx, 0xFF02), 0xFD);
        const uint32_t start = m.ctx->cycles;
        // 1023 ticks of 4 make 4092 CPU cycles, one tick short of the end.
        for (int i = 0; i < 1023; ++i) gb_tick(m.ctx, 4);
        EXPECT_EQ(m.ctx->serial_active, 1);
        gb_tick(m.ctx, 4);
        EXPECT_EQ(m.ctx->serial_active, 0);
        EXPECT_EQ(m.ctx->cycles - start, double_speed ? 2048u : 4096u);
        EXPECT_EQ(gb_read8(m.ctx, 0xFF01), 0xFF);
        EXPECT_EQ(gb_read8(m.ctx, 0xFF02), 0x7D);
        // Masked because gb_tick runs other hardware too, which may raise bits of its own.
        EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x08, 0x08);
        EXPECT_EQ(g_sent, std::vector<uint8_t>{0x99});
    }
}

}  // namespace
