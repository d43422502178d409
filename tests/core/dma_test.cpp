/*
 * Checks OAM DMA by comparing OAM and the context's DMA fields with values worked out from a known
 * memory fill. The helpers fill WRAM and VRAM with a pattern, play a list of starts at a chosen
 * tick size and record the state after each tick. With them the tests pin the timing: an 8-cycle
 * delay, then one byte every 4 CPU cycles. The remaining tests cover what a start sets up, which
 * memory each source page reads on each model, and the same transfer run through the machine clock
 * and the bus. Tests that need the bank controller, the clock or the register file probe it first
 * and skip if it gives no sensible answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t kTransferEnd = 648;  // start delay plus 160 bytes at 4 CPU cycles

// A byte pattern that differs on every page and every bank of WRAM and VRAM.
uint8_t pattern(size_t index, uint8_t salt) { return static_cast<uint8_t>(index * 7 + (index >> 8) * 13 + salt); }

// Fills by array index, so every bank gets its pattern whichever bank is selected. OAM is left
// alone: several tests rely on it starting at zero to tell unwritten bytes from copied ones.
void fill_memories(GBContext* ctx) {
    ctx->wram_bank = 1;
    for (size_t i = 0; i < kWramSize; ++i) ctx->wram[i] = pattern(i, 1);
    for (size_t i = 0; i < kVramSize; ++i) ctx->vram[i] = pattern(i, 101);
}

std::array<uint8_t, kOamSize> oam_of(const GBContext* ctx) {
    std::array<uint8_t, kOamSize> out{};
    std::memcpy(out.data(), ctx->oam, kOamSize);
    return out;
}

// `index` is an offset into the WRAM array, not an address: page C1 is 0xC100 - 0xC000 = 0x100.
std::array<uint8_t, kOamSize> wram_page(const GBContext* ctx, size_t index) {
    std::array<uint8_t, kOamSize> out{};
    std::memcpy(out.data(), ctx->wram + index, kOamSize);
    return out;
}

// The part of the DMA state, with all of OAM, that must match between tick sizes. The defaulted
// comparison goes member by member, so a field added here is checked without further code.
struct Snapshot {
    uint8_t active, pending, active_source_high, progress, start_delay;
    uint16_t cycles_remaining;
    std::array<uint8_t, kOamSize> oam;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const GBContext* ctx) {
    const GBDmaState& d = ctx->dma;
    return {d.active, d.pending, d.active_source_high, d.progress, d.start_delay, d.cycles_remaining, oam_of(ctx)};
}

// A list of these must be in ascending order of `at`, because run_dma looks only at the next entry
// not yet issued. An entry at or after the run's total is never issued.
struct Start {
    uint32_t at;  // CPU cycles after the first tick began
    uint8_t page;
};

// Runs `total` CPU cycles of DMA in ticks of at most `chunk` cycles, writing FF46 at each start's
// cycle, and returns the state after every tick keyed by the elapsed cycle count.
std::map<uint32_t, Snapshot> run_dma(uint32_t model, uint32_t chunk, const std::vector<Start>& starts, uint32_t total) {
    GBConfig config = test_config(model);
    ContextHolder ctx(&config);
    fill_memories(ctx);
    std::map<uint32_t, Snapshot> out;
    uint32_t t = 0;
    size_t next = 0;
    while (t < total) {
        while (next < starts.size() && starts[next].at == t) gb_dma_start(ctx, starts[next++].page);
        uint32_t n = std::min(chunk, total - t);
        // Cuts the tick short so that a start falls exactly on its cycle: with chunks of 7 and a
        // start at 300, the tick from 294 is 6 long. The loop above has consumed starts due at
        // `t`, so for an ordered list the subtraction cannot wrap.
        if (next < starts.size()) n = std::min(n, starts[next].at - t);
        // An idle DMA is not ticked, but time still advances, so a later start keeps its cycle.
        if (ctx->dma.pending || ctx->dma.active) gb_dma_tick(ctx, n);
        t += n;
        // Keys are the cycle counts at tick ends, so cycle 0 has no entry.
        out[t] = snapshot(ctx);
    }
    return out;
}

}  // namespace

TEST(OamDma, TickSizeDoesNotChangeWhatLandsWhen) {
    struct Scenario {
        const char* name;
        std::vector<Start> starts;
        uint32_t total;
    };
    // Each total leaves room for a full 648 cycles after the last start, so the end of the
    // transfer is compared too: 645 + 648 = 1293, under 1300.
    const std::vector<Scenario> scenarios = {
        {"single start", {{0, 0xC1}}, 700},
        {"restart during transfer", {{0, 0xC1}, {300, 0xC2}}, 1000},
        {"second write inside the delay", {{0, 0xC1}, {5, 0xC2}}, 700},
        {"restart during the last bytes", {{0, 0xC1}, {645, 0xD0}}, 1300},
    };
    for (uint32_t model : {0u, 1u}) {
        for (const Scenario& s : scenarios) {
            // Single-cycle ticks give an entry for every cycle from 1 to the total, so `at(t)`
            // finds a match for any tick end of the chunked runs. A chunk of 1000 takes the single
            // start through delay, copy and end in one tick.
            auto reference = run_dma(model, 1, s.starts, s.total);
            for (uint32_t chunk : {2u, 3u, 4u, 5u, 7u, 100u, 1000u}) {
                auto chunked = run_dma(model, chunk, s.starts, s.total);
                for (const auto& [t, snap] : chunked) {
                    ASSERT_TRUE(snap == reference.at(t))
                        << s.name << ", model " << model << ", ticks of " << chunk << ", at cycle " << t;
                }
            }
        }
    }
}

TEST(OamDma, ByteKLandsFourCyclesAfterByteKMinusOne) {
    auto ref = run_dma(0, 1, {{0, 0xC1}}, 700);
    GBConfig config = test_config(0);
    // run_dma's own context is gone when it returns, so a second one with the same fill supplies
    // the expected bytes.
    ContextHolder source(&config);
    fill_memories(source);
    for (uint32_t t = 1; t < 8; ++t) {
        EXPECT_EQ(ref[t].pending, 1) << t;
        EXPECT_EQ(ref[t].active, 0) << t;
    }
    // Progress counts bytes already copied. It is 0 from cycle 8 to 11 and becomes 1 at cycle 12
    // when byte 0 lands; byte 159 lands at 8 + 160 * 4 = 648, which also ends the transfer.
    for (uint32_t t = 8; t < kTransferEnd; ++t) {
        ASSERT_EQ(ref[t].active, 1) << t;
        ASSERT_EQ(ref[t].pending, 0) << t;
        ASSERT_EQ(ref[t].progress, (t - 8) / 4) << t;
    }
    EXPECT_EQ(ref[kTransferEnd].active, 0);
    EXPECT_EQ(ref[kTransferEnd].progress, 160);
    EXPECT_EQ(ref[kTransferEnd].oam, wram_page(source, 0x100));
    // Zero means unwritten here because the source byte, at WRAM index 0x19F, is 103.
    EXPECT_EQ(ref[kTransferEnd - 1].oam[159], 0) << "last byte not yet written one cycle early";
}

TEST(OamDma, RestartKeepsOldTransferThroughTheDelayThenCopiesNewPage) {
    GBConfig config = test_config(0);
    ContextHolder ctx(&config);
    fill_memories(ctx);
    gb_dma_start(ctx, 0xC1);
    gb_dma_tick(ctx, 300);
    // (300 - 8) / 4 = 73 bytes copied, so byte 73 is the next to land.
    EXPECT_EQ(ctx->dma.progress, 73);
    gb_dma_start(ctx, 0xC2);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC1) << "a running transfer keeps its page";
    EXPECT_EQ(ctx->dma.progress, 73);
    EXPECT_EQ(ctx->dma.source_high, 0xC2);

    // The old transfer copies bytes 73 and 74 while the new delay runs out. The switch to the new
    // page happens within this same tick and resets progress to 0.
    gb_dma_tick(ctx, 8);
    EXPECT_EQ(ctx->oam[73], ctx->wram[0x100 + 73]);
    EXPECT_EQ(ctx->oam[74], ctx->wram[0x100 + 74]);
    EXPECT_EQ(ctx->oam[75], 0) << "only two more bytes of the old page";
    EXPECT_EQ(ctx->dma.active_source_high, 0xC2);
    EXPECT_EQ(ctx->dma.progress, 0);

    gb_dma_tick(ctx, 4);
    EXPECT_EQ(ctx->oam[0], ctx->wram[0x200]);
    EXPECT_EQ(ctx->oam[1], ctx->wram[0x101]) << "rest of OAM still holds the old page";
    // With the 4 cycles above this makes 640, the whole copy of the new page, as the delay was
    // already spent.
    gb_dma_tick(ctx, 636);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(oam_of(ctx), wram_page(ctx, 0x200));
}

TEST(OamDma, StartWritesRegisterCopiesAndArmsDelay) {
    for (uint32_t model : {0u, 1u}) {
        GBConfig config = test_config(model);
        ContextHolder ctx(&config);
        gb_dma_start(ctx, 0x00);
        // No transfer is running, so the second start replaces the first entirely, including the
        // active page, which a running transfer would have kept.
        gb_dma_start(ctx, 0xFF);
        EXPECT_EQ(ctx->ppu->dma, 0xFF);
        EXPECT_EQ(ctx->io[0x46], 0xFF);
        EXPECT_EQ(ctx->dma.source_high, 0xFF);
        EXPECT_EQ(ctx->dma.active_source_high, 0xFF);
        EXPECT_EQ(ctx->dma.pending, 1);
        EXPECT_EQ(ctx->dma.start_delay, 8);
        // Counts the copy alone, 160 * 4; the 8 cycles of delay are held separately.
        EXPECT_EQ(ctx->dma.cycles_remaining, 640);
        EXPECT_EQ(ctx->dma.active, 0);
    }
}

TEST(OamDma, StartWithoutPpuRecordStillArms) {
    GBConfig config = test_config(0);
    ContextHolder ctx(&config);
    GBPPUState* ppu = ctx->ppu;
    // The pointer is cleared only around the call and put back before the context is destroyed.
    ctx->ppu = nullptr;
    gb_dma_start(ctx, 0xC3);
    ctx->ppu = ppu;
    EXPECT_EQ(ctx->io[0x46], 0xC3);
    EXPECT_EQ(ctx->dma.pending, 1);
}

TEST(OamDma, SourcesByRegionAndModel) {
    using Expect = std::function<uint8_t(GBContext*, size_t)>;
    struct Row {
        const char* name;
        uint32_t model;
        bool compat;
        uint8_t page;
        std::function<void(GBContext*)> setup;
        Expect expect;
    };
    auto none = [](GBContext*) {};
    // OAM starts at zero, so these rows also fail if the transfer writes nothing at all.
    auto ff = [](GBContext*, size_t) -> uint8_t { return 0xFF; };
    // `base` is an offset into the whole WRAM array, with banks of 0x1000: page D3 in bank 3 is 3
    // * 0x1000 + 0x300 = 0x3300.
    auto wram_at = [](size_t base) { return [base](GBContext* c, size_t i) { return c->wram[base + i]; }; };
    // Builds a setup that gives the context a patterned cartridge RAM buffer. Captures are by
    // value because the returned lambda outlives this call. Banks are 0x2000 bytes, so bank 2
    // starts at 0x4000, and bank 1 of a 0x2000-byte RAM lies just past its end. Page A2 is offset
    // 0x200, the first byte beyond a 512-byte RAM.
    auto with_eram = [](size_t size, uint8_t enabled, uint8_t bank) {
        return [=](GBContext* c) {
            c->eram = static_cast<uint8_t*>(std::calloc(1, size));
            c->eram_size = size;
            for (size_t i = 0; i < size; ++i) c->eram[i] = pattern(i, 55);
            c->ram_enabled = enabled;
            c->ram_bank = bank;
        };
    };
    const std::vector<Row> rows = {
        {"WRAM bank 0", 0, false, 0xC1, none, wram_at(0x100)},
        {"WRAM switchable bank", 1, false, 0xD3, [](GBContext* c) { c->wram_bank = 3; }, wram_at(0x3300)},
        {"monochrome echo page E1 reads C100", 0, false, 0xE1, none, wram_at(0x100)},
        {"monochrome page FE reads DE00", 0, false, 0xFE, none, wram_at(0x1E00)},
        {"monochrome page FF reads DF00", 0, false, 0xFF, none, wram_at(0x1F00)},
        {"colour page E1 is 0xFF", 1, false, 0xE1, none, ff},
        {"colour page FE is 0xFF", 1, false, 0xFE, none, ff},
        {"compatibility page FE is 0xFF", 1, true, 0xFE, none, ff},
        {"VRAM bank 1", 1, false, 0x81, [](GBContext* c) { c->vram_bank = 1; },
         [](GBContext* c, size_t i) { return c->vram[0x2100 + i]; }},
        {"cartridge RAM bank 2", 1, false, 0xA0, with_eram(0x8000, 1, 2),
         [](GBContext* c, size_t i) { return c->eram[0x4000 + i]; }},
        {"cartridge RAM disabled", 0, false, 0xA0, with_eram(0x8000, 0, 0), ff},
        {"cartridge RAM bank past its size", 0, false, 0xA0, with_eram(0x2000, 1, 1), ff},
        {"MBC2 RAM is not mirrored", 0, false, 0xA2, with_eram(512, 1, 0), ff},
        {"no cartridge RAM", 0, false, 0xB0, [](GBContext* c) { c->ram_enabled = 1; }, ff},
    };
    for (const Row& row : rows) {
        GBConfig config = test_config(row.model, row.compat);
        ContextHolder ctx(&config);
        fill_memories(ctx);
        // Runs after the fill and before the start, so the row's bank and RAM settings hold for
        // the whole transfer.
        row.setup(ctx);
        gb_dma_start(ctx, row.page);
        gb_dma_tick(ctx, kTransferEnd);
        ASSERT_EQ(ctx->dma.active, 0) << row.name;
        for (size_t i = 0; i < kOamSize; ++i) ASSERT_EQ(ctx->oam[i], row.expect(ctx, i)) << row.name << ", byte " << i;
    }
}

TEST(OamDma, VramSourceFollowsBankSwitchBetweenBytes) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    fill_memories(ctx);
    gb_dma_start(ctx, 0x90);
    // Delay plus exactly ten bytes, so bytes 0 to 9 come from bank 0 and byte 10 is the first read
    // after the switch.
    gb_dma_tick(ctx, 8 + 4 * 10);
    ctx->vram_bank = 1;
    // Only 600 cycles are still needed; the surplus must not disturb OAM.
    gb_dma_tick(ctx, 640);
    for (size_t i = 0; i < kOamSize; ++i) {
        size_t bank = i < 10 ? 0 : 0x2000;
        ASSERT_EQ(ctx->oam[i], ctx->vram[bank + 0x1000 + i]) << i;
    }
}

TEST(OamDma, DirectSourceReadHasFixedRegions) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    fill_memories(ctx);
    // The switchable half follows this bank: 0xDFFF is 5 * 0x1000 + 0xFFF = 0x5FFF. The echo
    // addresses mirror WRAM here even on the colour model, whereas a DMA from page E1 on that
    // model gives 0xFF.
    ctx->wram_bank = 5;
    // Known values other than 0xFF in HRAM and OAM show that reads at 0xFF85 and 0xFE00 do not
    // reach those memories.
    ctx->hram[0x05] = 0x42;
    ctx->oam[0] = 0x42;
    struct Row { uint16_t address; uint8_t expected; };
    for (Row row : {Row{0xC000, ctx->wram[0x0000]}, Row{0xDFFF, ctx->wram[0x5FFF]}, Row{0xE000, ctx->wram[0x0000]},
                    Row{0xFDFF, ctx->wram[0x5DFF]}, Row{0x9FFF, ctx->vram[0x1FFF]}, Row{0xFE00, 0xFF},
                    Row{0xFF85, 0xFF}, Row{0xFFFF, 0xFF}}) {
        EXPECT_EQ(gb_direct_read_dma_source(ctx, row.address), row.expected) << std::hex << row.address;
    }
}

// ROM sources go through the bank controller and the data-mod reader; these checks need both.
TEST(OamDma, RomSourceUsesCurrentBankAndEndsWithTheImage) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    const size_t size = 4 * 0x4000;
    ctx->rom = static_cast<uint8_t*>(std::malloc(size));
    ctx->rom_size = size;
    for (size_t i = 0; i < size; ++i) ctx->rom[i] = pattern(i, 77);
    ctx->mbc_type = 0x19;
    ctx->rom_bank_low = 2;
    ctx->rom_bank = 2;
    uint64_t offset = 0;
    // Address 0x4123 is 0x123 into the switchable window, so bank 2 must resolve to 2 * 0x4000 +
    // 0x123 = 0x8123.
    if (!gb_resolve_rom_offset(ctx, 0x4123, &offset) || offset != 0x8123 ||
        quon_data_mod_read_rom(ctx, offset, false) != ctx->rom[0x8123]) {
        GTEST_SKIP() << "bank controller or data-mod reader not built yet";
    }
    gb_dma_start(ctx, 0x41);
    gb_dma_tick(ctx, kTransferEnd);
    for (size_t i = 0; i < kOamSize; ++i) ASSERT_EQ(ctx->oam[i], ctx->rom[0x8100 + i]) << i;
    // Page 01 lies in the fixed lower window, so it reads bank 0 although bank 2 is selected.
    gb_dma_start(ctx, 0x01);
    gb_dma_tick(ctx, kTransferEnd);
    for (size_t i = 0; i < kOamSize; ++i) ASSERT_EQ(ctx->oam[i], ctx->rom[0x0100 + i]) << i;

    // An image shorter than one bank: pages past its end read 0xFF.
    ctx->rom_size = 0x2000;
    // Only the recorded size shrank. The buffer still holds pattern bytes at 0x3000, so the 0xFF
    // values expected from page 30 must come from the size limit, while page 10 still reads
    // normally.
    ctx->mbc_type = 0x00;
    gb_dma_start(ctx, 0x30);
    gb_dma_tick(ctx, kTransferEnd);
    for (size_t i = 0; i < kOamSize; ++i) ASSERT_EQ(ctx->oam[i], 0xFF) << i;
    gb_dma_start(ctx, 0x10);
    gb_dma_tick(ctx, kTransferEnd);
    for (size_t i = 0; i < kOamSize; ++i) ASSERT_EQ(ctx->oam[i], ctx->rom[0x1000 + i]) << i;
}

// Through the machine clock: the transfer counts CPU cycles in both speeds, however they are ticked,
// so double speed halves its clock time.
TEST(OamDma, ThroughTickSameCpuCyclesForAnySpeedAndTickSize) {
    for (uint8_t double_speed : {0, 1}) {
        for (uint32_t chunk : {1u, 4u, 100u}) {
            GBConfig config = test_config(1);
            ContextHolder ctx(&config);
            fill_memories(ctx);
            ctx->cgb_double_speed = double_speed;
            uint32_t start = ctx->cycles;
            // The probe takes two CPU cycles because in double speed they make one whole clock
            // cycle; a single one need not move the counter.
            gb_tick(ctx, 2);
            if (ctx->cycles == start) GTEST_SKIP() << "machine clock not built yet";
            // Taken again so that the probe's cycles stay out of the final count.
            start = ctx->cycles;
            gb_dma_start(ctx, 0xC4);
            for (uint32_t t = 0; t < kTransferEnd;) {
                uint32_t n = std::min(chunk, kTransferEnd - t);
                gb_tick(ctx, n);
                t += n;
                // The guard keeps the unsigned subtraction from wrapping during the delay. After
                // the first tick of 100, for example, 92 / 4 = 23 bytes are in.
                uint32_t expected = t < 8 ? 0 : (t - 8) / 4;
                ASSERT_EQ(ctx->dma.progress, expected)
                    << "speed " << int(double_speed) << ", ticks of " << chunk << ", cycle " << t;
                ASSERT_EQ(ctx->dma.active, t >= 8 && t < kTransferEnd) << t;
            }
            EXPECT_EQ(oam_of(ctx), wram_page(ctx, 0x400));
            EXPECT_EQ(ctx->cycles - start, double_speed ? 324u : 648u);
        }
    }
}

TEST(OamDma, ThroughTheBus) {
    for (uint32_t model : {0u, 1u}) {
        GBConfig config = test_config(model);
        ContextHolder ctx(&config);
        fill_memories(ctx);
        // Starts the transfer by a register write instead of a direct call, so the bus must both
        // arm the DMA and return the page when read back.
        gb_write8(ctx, 0xFF46, 0xC7);
        if (ctx->dma.pending != 1) GTEST_SKIP() << "register file not built yet";
        EXPECT_EQ(gb_read8(ctx, 0xFF46), 0xC7);
        for (uint32_t t = 0; t < kTransferEnd; t += 4) gb_tick(ctx, 4);
        EXPECT_EQ(ctx->dma.active, 0);
        EXPECT_EQ(oam_of(ctx), wram_page(ctx, 0x700)) << "model " << model;
    }
}
