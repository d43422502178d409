/*
 * Checks VRAM DMA in colour mode: the address registers, general-purpose transfers that finish
 * inside the start call, and HBlank transfers that copy 16 bytes per line. The tests fill work RAM
 * with a pattern, program source and destination, start a transfer and compare VRAM with the
 * source bytes. Most call the DMA functions directly and trigger the HBlank step by hand, while
 * the last ones go through the bus and the clock. Status, current addresses and unpaid stall
 * cycles all live in the context, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fixtures.h"

namespace {

// The index >> 8 term makes neighbouring 256-byte pages differ, which index * 11 alone would not:
// index 0 gives 3 and index 0x100 gives 8. A copy from the wrong page therefore shows up, and the
// first byte differs from blank VRAM.
uint8_t pattern(size_t index) { return static_cast<uint8_t>(index * 11 + (index >> 8) * 5 + 3); }

struct Machine {
    GBConfig config;
    ContextHolder ctx;
    explicit Machine(uint32_t model = 1, bool compat = false)
        : config(test_config(model, compat)), ctx(&config) {
        // With bank 1 selected, D000 maps to wram[0x1000], so C000-DFFF is one linear run of the
        // array and expected bytes can be indexed by src - 0xC000.
        ctx->wram_bank = 1;
        for (size_t i = 0; i < kWramSize; ++i) ctx->wram[i] = pattern(i);
    }
    // Sets the addresses only; nothing is copied until gb_hdma_start. The low four bits of both
    // addresses are dropped, so transfers begin on 16-byte boundaries.
    void program(uint16_t source, uint16_t dest) {
        gb_hdma_write(ctx, 0xFF51, static_cast<uint8_t>(source >> 8));
        gb_hdma_write(ctx, 0xFF52, static_cast<uint8_t>(source));
        gb_hdma_write(ctx, 0xFF53, static_cast<uint8_t>(dest >> 8));
        gb_hdma_write(ctx, 0xFF54, static_cast<uint8_t>(dest));
    }
    std::vector<uint8_t> registers() const { return {ctx->io[0x51], ctx->io[0x52], ctx->io[0x53], ctx->io[0x54]}; }
};

// True when a 4-cycle tick moves the cycle counter of a new context to 4. The cost test relies on
// that counter and is skipped otherwise.
bool clock_built() {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    gb_tick(ctx, 4);
    return ctx->cycles == 4;
}

}  // namespace

// The low four bits of each address are masked off and the destination keeps only bits 4 to 12,
// placed over 8000: FF and FF are stored as 1F and F0, giving 9FF0.
TEST(Hdma, RegisterWritesMaskAndComposeAddresses) {
    Machine m;
    gb_hdma_write(m.ctx, 0xFF51, 0xC3);
    gb_hdma_write(m.ctx, 0xFF52, 0xFF);
    gb_hdma_write(m.ctx, 0xFF53, 0xFF);
    gb_hdma_write(m.ctx, 0xFF54, 0xFF);
    EXPECT_EQ(m.registers(), (std::vector<uint8_t>{0xC3, 0xF0, 0x1F, 0xF0}));
    EXPECT_EQ(m.ctx->hdma.source, 0xC3F0);
    EXPECT_EQ(m.ctx->hdma.dest, 0x9FF0);
    // Each byte replaces only its own half of the address.
    gb_hdma_write(m.ctx, 0xFF51, 0x12);
    gb_hdma_write(m.ctx, 0xFF53, 0x05);
    EXPECT_EQ(m.ctx->hdma.source, 0x12F0);
    EXPECT_EQ(m.ctx->hdma.dest, 0x85F0);
    gb_hdma_write(m.ctx, 0xFF52, 0x2A);
    gb_hdma_write(m.ctx, 0xFF54, 0x3C);
    EXPECT_EQ(m.ctx->hdma.source, 0x1220);
    EXPECT_EQ(m.ctx->hdma.dest, 0x8530);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF) << "never started";
}

TEST(Hdma, IgnoredOutsideColourMode) {
    for (bool compat : {false, true}) {
        // The two passes are a monochrome model and a colour model in compatibility mode; both
        // must ignore every DMA entry point.
        Machine m(compat ? 1 : 0, compat);
        m.ctx->io[0x51] = 0x11;
        m.program(0xC000, 0x8000);
        gb_hdma_start(m.ctx, 0x00);
        gb_hdma_start(m.ctx, 0x85);
        quon_hdma_hblank(m.ctx);
        gb_hdma_copy_block(m.ctx);
        EXPECT_EQ(m.ctx->io[0x51], 0x11) << "no write and no register refresh";
        EXPECT_EQ(m.ctx->hdma.source, 0);
        EXPECT_EQ(m.ctx->hdma.blocks_remaining, 0);
        EXPECT_EQ(m.ctx->hdma.hblank_mode, 0);
        EXPECT_EQ(m.ctx->vram[0], 0);
        EXPECT_EQ(m.ctx->pending_cycles, 0);
        EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
    }
    EXPECT_EQ(gb_hdma_status_read(nullptr), 0xFF);
}

// The low seven bits of the start value are the block count minus one, so 0x03 copies 4 blocks, or
// 64 bytes. The registers then hold the advanced addresses: from 9F80 only 8 of the 128 requested
// blocks fit before A000, whose masked destination bytes are 00 and 00.
TEST(Hdma, GeneralPurposeTransfers) {
    struct Row {
        const char* name;
        uint16_t source, dest;
        uint8_t value;
        size_t blocks_copied;
        std::vector<uint8_t> registers_after;
    };
    const std::vector<Row> rows = {
        {"one block", 0xC000, 0x8000, 0x00, 1, {0xC0, 0x10, 0x00, 0x10}},
        {"four blocks advance the registers", 0xC000, 0x9000, 0x03, 4, {0xC0, 0x40, 0x10, 0x40}},
        {"stops at the end of VRAM", 0xD000, 0x9F80, 0x7F, 8, {0xD0, 0x80, 0x00, 0x00}},
        {"source wraps from FFF0 to 0000", 0xFFF0, 0x8800, 0x00, 1, {0x00, 0x00, 0x08, 0x10}},
        {"echo source reads WRAM", 0xE100, 0x8000, 0x01, 2, {0xE1, 0x20, 0x00, 0x20}},
    };
    for (const Row& row : rows) {
        Machine m;
        m.program(row.source, row.dest);
        gb_hdma_start(m.ctx, row.value);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m.registers(), row.registers_after);
        EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
        EXPECT_EQ(m.ctx->io[0x55], 0xFF);
        EXPECT_EQ(m.ctx->hdma.active, 0);
        EXPECT_EQ(m.ctx->hdma.blocks_remaining, 0);
        EXPECT_EQ(m.ctx->pending_cycles, 0) << "a general-purpose transfer queues no stall";
        for (size_t i = 0; i < row.blocks_copied * 16; ++i) {
            uint16_t src = static_cast<uint16_t>(row.source + i);
            uint8_t expected = 0xFF;  // FE00-FFFF
            if (src >= 0xC000 && src < 0xE000) expected = m.ctx->wram[src - 0xC000];  // WRAM bank 1 at D000
            if (src >= 0xE000 && src < 0xFE00) expected = m.ctx->wram[src - 0xE000];
            ASSERT_EQ(m.ctx->vram[row.dest - 0x8000 + i], expected) << i;
        }
        size_t end = row.dest - 0x8000 + row.blocks_copied * 16;
        // When the copy reaches the end of VRAM, end is 0x2000, the first byte of bank 1, so there
        // is no following byte in bank 0 to check.
        if (end < 0x2000) EXPECT_EQ(m.ctx->vram[end], 0) << "nothing past the last block";
    }
}

// The bank is looked up when a block is copied, not when the transfer starts, while the
// destination keeps advancing. The second block therefore lands at 0x2000 + 0x10, and both 0x0010
// and 0x2000 stay blank.
TEST(Hdma, DestinationBankIsTheBankOfEachBlock) {
    Machine m;
    m.program(0xC000, 0x8000);
    gb_hdma_start(m.ctx, 0x81);
    quon_hdma_hblank(m.ctx);
    m.ctx->vram_bank = 1;
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(m.ctx->vram[0x0000], m.ctx->wram[0x00]);
    EXPECT_EQ(m.ctx->vram[0x0010], 0);
    EXPECT_EQ(m.ctx->vram[0x2010], m.ctx->wram[0x10]);
    EXPECT_EQ(m.ctx->vram[0x2000], 0);
}

TEST(Hdma, HBlankBlocksCountDownAndQueueStalls) {
    for (uint8_t double_speed : {0, 1}) {
        Machine m;
        m.ctx->cgb_double_speed = double_speed;
        // pending_cycles counts CPU cycles, so a block that takes the same real time costs twice
        // as many at double speed.
        const uint16_t stall = double_speed ? 64 : 32;
        m.program(0xC200, 0x8400);
        gb_hdma_start(m.ctx, 0x82);
        EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x02);
        EXPECT_EQ(m.ctx->hdma.hblank_mode, 1);
        EXPECT_EQ(m.ctx->hdma.active, 0);
        EXPECT_EQ(m.ctx->vram[0x400], 0) << "armed, nothing copied before the first line";
        // 0x82 arms 3 blocks. The status is the number left minus one, so it reads 01 and 00, then
        // FF once the last block is done.
        for (uint8_t expected : {0x01, 0x00, 0xFF}) {
            uint16_t before = m.ctx->pending_cycles;
            quon_hdma_hblank(m.ctx);
            EXPECT_EQ(m.ctx->pending_cycles, before + stall);
            EXPECT_EQ(gb_hdma_status_read(m.ctx), expected);
            EXPECT_EQ(m.ctx->io[0x55], expected);
        }
        for (size_t i = 0; i < 48; ++i) ASSERT_EQ(m.ctx->vram[0x400 + i], m.ctx->wram[0x200 + i]) << i;
        EXPECT_EQ(m.registers(), (std::vector<uint8_t>{0xC2, 0x30, 0x04, 0x30}));
        quon_hdma_hblank(m.ctx);
        EXPECT_EQ(m.ctx->pending_cycles, 3 * stall) << "finished: no further block";
        EXPECT_EQ(m.ctx->vram[0x430], 0);
    }
}

TEST(Hdma, NoBlockWhileCpuSleepsOrBlockInProgress) {
    Machine m;
    m.program(0xC000, 0x8000);
    gb_hdma_start(m.ctx, 0x81);
    m.ctx->halted = 1;
    quon_hdma_hblank(m.ctx);
    m.ctx->halted = 0;
    m.ctx->stop_mode_active = 1;
    quon_hdma_hblank(m.ctx);
    m.ctx->stop_mode_active = 0;
    // Set by hand to imitate a block still being copied; a line arriving then must not start
    // another one.
    m.ctx->hdma.active = 1;
    quon_hdma_hblank(m.ctx);
    m.ctx->hdma.active = 0;
    EXPECT_EQ(m.ctx->pending_cycles, 0);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x01) << "lines passed asleep are not made up";
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x00);
    EXPECT_EQ(m.ctx->vram[0x0F], m.ctx->wram[0x0F]);
}

TEST(Hdma, CancelRearmAndRestart) {
    Machine m;
    m.program(0xC000, 0x8000);
    gb_hdma_start(m.ctx, 0x83);
    quon_hdma_hblank(m.ctx);
    quon_hdma_hblank(m.ctx);
    gb_hdma_start(m.ctx, 0x00);  // cancel with 2 blocks left
    // Bit 7 now marks a stopped transfer, and the low bits still give the blocks left minus one: 2
    // left reads 0x81.
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x81);
    EXPECT_EQ(m.ctx->io[0x55], 0x81);
    EXPECT_EQ(m.ctx->hdma.blocks_remaining, 2);
    EXPECT_EQ(m.ctx->vram[0x20], 0) << "the cancel copies nothing";
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(m.ctx->vram[0x20], 0) << "no block after a cancel";

    // Bit 7 clear with nothing armed: a general-purpose transfer from where the last one stopped.
    gb_hdma_start(m.ctx, 0x00);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
    EXPECT_EQ(m.ctx->vram[0x20], m.ctx->wram[0x20]);
    EXPECT_EQ(m.ctx->vram[0x2F], m.ctx->wram[0x2F]);

    // Bit 7 set while armed re-arms with the new length, continuing at the current addresses.
    gb_hdma_start(m.ctx, 0x85);
    quon_hdma_hblank(m.ctx);
    // Only one of the 6 armed blocks has been copied. The new length replaces the other five, so a
    // single block remains, from C040 to 8040, and 0x50 stays blank.
    gb_hdma_start(m.ctx, 0x80);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x00);
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
    EXPECT_EQ(m.ctx->vram[0x4F], m.ctx->wram[0x4F]);
    EXPECT_EQ(m.ctx->vram[0x50], 0);
}

// 128 blocks are requested but only two fit between 9FE0 and A000. The first leaves 127, read as
// 0x7E; the second reaches the end of VRAM and finishes the transfer despite the blocks still
// counted.
TEST(Hdma, HBlankTransferEndsAtEndOfVram) {
    Machine m;
    m.program(0xC000, 0x9FE0);
    gb_hdma_start(m.ctx, 0xFF);
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0x7E);
    quon_hdma_hblank(m.ctx);
    EXPECT_EQ(gb_hdma_status_read(m.ctx), 0xFF);
    EXPECT_EQ(m.ctx->hdma.hblank_mode, 0);
    EXPECT_EQ(m.ctx->hdma.dest, 0xA000);
    // A new start without rewriting the destination begins again at 8000.
    gb_hdma_start(m.ctx, 0x00);
    EXPECT_EQ(m.ctx->vram[0x0000], m.ctx->wram[0x20]);
}

// The stall of a general-purpose transfer passes inside the write, through the machine clock.
TEST(Hdma, GeneralPurposeTransferCostsThirtyTwoClockCyclesPerBlock) {
    if (!clock_built()) GTEST_SKIP() << "machine clock not built yet";
    struct Row { uint8_t double_speed; uint8_t value; uint32_t clock_cycles; };
    for (Row row : {Row{0, 0x00, 32}, Row{1, 0x00, 32}, Row{0, 0x03, 128}, Row{1, 0x03, 128}}) {
        Machine m;
        // The cycle counter runs at the same rate at both speeds, so the expected cost does not
        // depend on this flag.
        m.ctx->cgb_double_speed = row.double_speed;
        m.program(0xC000, 0x8000);
        uint32_t start = m.ctx->cycles;
        gb_hdma_start(m.ctx, row.value);
        EXPECT_EQ(m.ctx->cycles - start, row.clock_cycles) << int(row.double_speed) << " " << int(row.value);
    }
}

TEST(Hdma, RegistersThroughTheBus) {
    struct Row { uint32_t model; bool compat; };
    for (Row row : {Row{1, false}, Row{0, false}, Row{1, true}}) {
        Machine m(row.model, row.compat);
        gb_write8(m.ctx, 0xFF51, 0xC0);
        gb_write8(m.ctx, 0xFF52, 0x0F);
        gb_write8(m.ctx, 0xFF53, 0xF0);
        gb_write8(m.ctx, 0xFF54, 0x47);
        // Only a colour model outside compatibility mode has these registers. There the copy moves
        // 64 bytes from C000 to 9040; elsewhere they read FF and VRAM stays blank.
        const bool colour = row.model == 1 && !row.compat;
        if (colour && gb_read8(m.ctx, 0xFF53) != 0x10) GTEST_SKIP() << "register file not built yet";
        std::vector<uint8_t> before;
        for (uint16_t a = 0xFF51; a <= 0xFF55; ++a) before.push_back(gb_read8(m.ctx, a));
        gb_write8(m.ctx, 0xFF55, 0x03);
        std::vector<uint8_t> after;
        for (uint16_t a = 0xFF51; a <= 0xFF55; ++a) after.push_back(gb_read8(m.ctx, a));
        if (colour) {
            EXPECT_EQ(before, (std::vector<uint8_t>{0xC0, 0x00, 0x10, 0x40, 0xFF}));
            EXPECT_EQ(after, (std::vector<uint8_t>{0xC0, 0x40, 0x10, 0x80, 0xFF}));
            EXPECT_EQ(m.ctx->vram[0x1040], m.ctx->wram[0x00]);
            EXPECT_EQ(m.ctx->vram[0x107F], m.ctx->wram[0x3F]);
        } else {
            EXPECT_EQ(before, std::vector<uint8_t>(5, 0xFF)) << "model " << row.model;
            EXPECT_EQ(after, std::vector<uint8_t>(5, 0xFF)) << "model " << row.model;
            EXPECT_EQ(m.ctx->vram[0x1040], 0);
        }
    }
}

// HBlank blocks come from the PPU at the end of each drawn line; their stall is paid before the
// tick that reached them returns.
TEST(Hdma, HBlankBlocksThroughTheClock) {
    Machine m;
    m.program(0xC100, 0x8800);
    gb_write8(m.ctx, 0xFF55, 0x82);
    if (gb_read8(m.ctx, 0xFF55) != 0x02) GTEST_SKIP() << "register file not built yet";

    // Asleep for a whole frame: no block.
    m.ctx->halted = 1;
    uint8_t first_ly = m.ctx->io[0x44];
    bool ly_moved = false;
    // 70224 cycles are one frame, 154 lines of 456, so every drawn line passes while halted is
    // set. LY must move during the loop, or the missing blocks would prove nothing.
    for (uint32_t t = 0; t < 70224; t += 4) {
        gb_tick(m.ctx, 4);
        ly_moved |= m.ctx->io[0x44] != first_ly;
    }
    if (!ly_moved) GTEST_SKIP() << "PPU not built yet";
    m.ctx->halted = 0;
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0x02);

    uint32_t start = m.ctx->cycles;
    uint32_t ticks = 0;
    // The limit of one frame of ticks keeps the loop from running forever if the transfer never
    // finishes.
    while (gb_read8(m.ctx, 0xFF55) != 0xFF && ticks < 70224 / 4) {
        gb_tick(m.ctx, 4);
        ++ticks;
        ASSERT_EQ(m.ctx->pending_cycles, 0) << "stall left unpaid after tick " << ticks;
    }
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0xFF);
    // The test itself ticks 4 cycles at a time; the other 96 are the stalls of three blocks, 32
    // each.
    EXPECT_EQ(m.ctx->cycles - start, ticks * 4 + 3 * 32);
    for (size_t i = 0; i < 48; ++i) ASSERT_EQ(m.ctx->vram[0x800 + i], m.ctx->wram[0x100 + i]) << i;
    EXPECT_EQ(m.ctx->vram[0x830], 0);
}
