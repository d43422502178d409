/*
 * Checks which byte a CPU address reaches, and when the PPU mode or an OAM DMA transfer shuts the
 * CPU out. The tests write PPU and DMA fields straight into a post-boot BusContext and do not step
 * the machine, so a transfer stays at the progress a test gave it. A table that varies this state
 * builds a new context per row. In the DMA tests fill_patterns comes first, start_transfer sets up
 * the copy, and normal_read fetches the byte that the same address gives with the DMA state
 * hidden.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/core/bus_fixture.h"

namespace {

// Names the array a table row expects to be touched. io is needed for IE at FFFF, which lives in
// the I/O block and not after HRAM.
enum class Mem { wram, vram, oam, hram, io };

// Gives direct access to the array, so a check sees the stored byte without passing through the
// bus and its locks.
uint8_t* backing(GBContext* ctx, Mem mem) {
    switch (mem) {
        case Mem::wram: return ctx->wram;
        case Mem::vram: return ctx->vram;
        case Mem::oam: return ctx->oam;
        case Mem::hram: return ctx->hram;
        case Mem::io: return ctx->io;
    }
    // Reached only by a value outside the enumerators.
    return nullptr;
}

// Every memory filled with a pattern that tells the bytes apart, and a 64 KiB MBC5 image with RAM on.
void fill_patterns(BusContext& c) {
    std::vector<uint8_t> rom = test_rom(0x10000, 0x1B, 0x01, 0x03);
    // Starts at 0x150 to keep the header, from which attach_rom takes the type at 0x147. The i >>
    // 8 term is needed because i * 7 repeats every 256 bytes: offset 0x4000 gives 00 + 40 = 40,
    // and 0x4100 gives 41.
    for (size_t i = 0x150; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    c.attach_rom(rom);
    c.attach_eram(0x8000);
    // Set by hand instead of by a bank-controller write. Cartridge RAM has to be on for the A000
    // rows to reach the eram pattern.
    c->ram_enabled = 1;
    for (size_t i = 0; i < c->eram_size; ++i) c->eram[i] = static_cast<uint8_t>(i * 3 + 0x11);
    // The i >> 12 term sets the 4 KiB banks apart: wram[0x0000] is 00 and wram[0x3000] is 03.
    for (size_t i = 0; i < kWramSize; ++i) c->wram[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    for (size_t i = 0; i < kVramSize; ++i) c->vram[i] = static_cast<uint8_t>(i * 5 + 0x40 + (i >> 13));
    for (size_t i = 0; i < kOamSize; ++i) c->oam[i] = static_cast<uint8_t>(i + 0x60);
    for (size_t i = 0; i < kHramSize; ++i) c->hram[i] = static_cast<uint8_t>(i + 0x90);
    c->io[kIoIndexIE] = 0x15;
}

TEST(BusMemoryMap, EachRegionReachesItsBackingByte) {
    // Colour mode with WRAM bank 3 and VRAM bank 1 selected through SVBK and VBK.
    BusContext c(Model::cgb);
    // Both banks differ from the post-boot ones (1 and 0), so the D000 and 8000 rows fail if a
    // bank register is ignored.
    gb_write8(c, 0xFF70, 0x03);
    gb_write8(c, 0xFF4F, 0x01);
    struct Row {
        uint16_t addr;
        Mem mem;
        size_t index;
    };
    // E000-FDFF repeats C000-DDFF, bank included, so FDFF ends at 0x3DFF in bank 3.
    const Row rows[] = {
        {0xC000, Mem::wram, 0x0000}, {0xCFFF, Mem::wram, 0x0FFF}, {0xD000, Mem::wram, 0x3000},
        {0xDFFF, Mem::wram, 0x3FFF}, {0xE000, Mem::wram, 0x0000}, {0xEFFF, Mem::wram, 0x0FFF},
        {0xF000, Mem::wram, 0x3000}, {0xFDFF, Mem::wram, 0x3DFF}, {0x8000, Mem::vram, 0x2000},
        {0x9FFF, Mem::vram, 0x3FFF}, {0xFE00, Mem::oam, 0},       {0xFE9F, Mem::oam, 159},
        {0xFF80, Mem::hram, 0},      {0xFFFE, Mem::hram, 126},    {0xFFFF, Mem::io, kIoIndexIE},
    };
    uint8_t value = 0x21;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.addr);
        // Gives 256 different values before repeating (A8, 4B, ...), so a byte left behind by the
        // C000 row cannot satisfy the E000 row, which shares wram[0].
        value = static_cast<uint8_t>(value * 5 + 3);
        gb_write8(c, row.addr, value);
        EXPECT_EQ(backing(c, row.mem)[row.index], value);
        EXPECT_EQ(gb_read8(c, row.addr), value);
    }
    gb_write8(c, 0xFFFF, 0xFF);  // IE keeps all eight bits
    EXPECT_EQ(gb_read8(c, 0xFFFF), 0xFF);
}

TEST(BusMemoryMap, WramBanksFollowSvbkInColourModeOnly) {
    for (Model m : {Model::dmg, Model::cgb, Model::compat}) {
        SCOPED_TRACE(model_name(m));
        BusContext c(m);
        // In colour mode banks 0 and 1 both write wram[0x1123], first A0 and then A1, so the
        // ascending order decides that A1 survives.
        for (uint8_t bank = 0; bank < 8; ++bank) {
            gb_write8(c, 0xFF70, bank);
            gb_write8(c, 0xD123, static_cast<uint8_t>(0xA0 + bank));
        }
        if (m == Model::cgb) {
            // Bank 0 selects bank 1, so bank 1 holds the value written last for it (bank 1 itself).
            for (uint8_t bank = 1; bank < 8; ++bank) {
                gb_write8(c, 0xFF70, bank);
                EXPECT_EQ(gb_read8(c, 0xD123), 0xA0 + bank) << int(bank);
                EXPECT_EQ(c->wram[bank * 0x1000 + 0x123], 0xA0 + bank);
                EXPECT_EQ(gb_read8(c, 0xF123), 0xA0 + bank);  // echo follows the bank too
            }
            EXPECT_EQ(c->wram[0x0123], 0x00);  // bank 0 is never mapped at D000
        } else {
            EXPECT_EQ(c->wram_bank, 1);
            // The bank stays 1 here, so all eight writes land on the same byte and the last value,
            // A0 + 7, remains.
            EXPECT_EQ(c->wram[0x1123], 0xA7);
            for (uint8_t bank = 2; bank < 8; ++bank) EXPECT_EQ(c->wram[bank * 0x1000 + 0x123], 0x00);
        }
    }
}

TEST(BusMemoryMap, VramBankFollowsVbkInColourModeOnly) {
    for (Model m : {Model::dmg, Model::cgb, Model::compat}) {
        SCOPED_TRACE(model_name(m));
        BusContext c(m);
        // Bank 1 is written first and bank 0 last. Where VBK has no effect both writes hit
        // vram[0x0010], and 3C replaces 5A.
        gb_write8(c, 0xFF4F, 0x01);
        gb_write8(c, 0x8010, 0x5A);
        gb_write8(c, 0xFF4F, 0x00);
        gb_write8(c, 0x8010, 0x3C);
        if (m == Model::cgb) {
            EXPECT_EQ(c->vram[0x2010], 0x5A);
            EXPECT_EQ(c->vram[0x0010], 0x3C);
        } else {
            EXPECT_EQ(c->vram[0x0010], 0x3C);
            EXPECT_EQ(c->vram[0x2010], 0x00);
        }
    }
}

TEST(BusMemoryMap, UnusableAreaReadsFFAndIgnoresWritesInEveryMode) {
    BusContext c(Model::cgb);
    fill_patterns(c);
    const std::vector<uint8_t> oam(c->oam, c->oam + kOamSize);
    const std::vector<uint8_t> io(c->io, c->io + kIoSize);
    for (uint8_t mode = 0; mode < 4; ++mode) {
        set_ppu_mode(c, mode, mode, mode);
        // The step tries seven addresses, FEA0 to FEFA.
        for (uint32_t addr = 0xFEA0; addr <= 0xFEFF; addr += 0x0F) {
            gb_write8(c, static_cast<uint16_t>(addr), 0x00);
            EXPECT_EQ(gb_read8(c, static_cast<uint16_t>(addr)), 0xFF) << std::hex << addr;
        }
    }
    // set_ppu_mode also rewrites the low two bits of STAT in io[0x41]. Without the return to mode
    // 1 the comparison with the earlier copy of the I/O block would fail.
    set_ppu_mode(c, 1, 1, 1);  // back to the post-boot VBlank
    EXPECT_EQ(std::vector<uint8_t>(c->oam, c->oam + kOamSize), oam);
    EXPECT_EQ(std::vector<uint8_t>(c->io, c->io + kIoSize), io);
}

TEST(BusMemoryMap, SixteenBitAccessesAreLowByteFirstAndWrapAtFFFF) {
    BusContext c(Model::cgb);
    std::vector<uint8_t> rom = test_rom(0x10000, 0x1B, 0x01, 0x03);
    // Changed before attach_rom, which copies the image.
    rom[0x0000] = 0x3C;
    c.attach_rom(rom);
    c->io[kIoIndexIE] = 0x1F;
    // The low byte comes from IE (1F) and the high byte from address 0000 (3C).
    EXPECT_EQ(gb_read16(c, 0xFFFF), 0x3C1F);

    // The high byte of a write at FFFF lands at 0000: a bank-controller write enabling RAM.
    gb_write16(c, 0xFFFF, 0x0A05);
    EXPECT_EQ(c->io[kIoIndexIE], 0x05);
    EXPECT_EQ(c->ram_enabled, 1);

    gb_write16(c, 0xC010, 0xBEEF);
    EXPECT_EQ(c->wram[0x10], 0xEF);
    EXPECT_EQ(c->wram[0x11], 0xBE);
    EXPECT_EQ(gb_read16(c, 0xC010), 0xBEEF);
}

TEST(BusPpuLocks, VramAndOamFollowThePpuMode) {
    struct Row {
        bool ppu;
        uint32_t mode;
        uint8_t visible;
        uint8_t stat;
        bool vram_read_locked, vram_write_lands, oam_read_locked, oam_write_lands;
    };
    // In the two rows where mode and visible_mode differ, a read is locked by the new mode while
    // the write still lands, so reads and writes need separate flags.
    const Row rows[] = {
        {true, 0, 0, 0, false, true, false, true},
        {true, 1, 1, 1, false, true, false, true},
        {true, 2, 2, 2, false, true, true, false},
        {true, 3, 3, 3, true, false, true, false},
        {true, 3, 2, 2, true, true, true, true},    // drawing has begun; STAT still shows the scan
        {true, 2, 0, 0, false, true, true, true},   // the scan has begun; STAT still shows HBlank
        {false, 0, 0, 0, false, true, false, true},  // without a PPU record the STAT byte decides
        {false, 1, 1, 1, false, true, false, true},
        {false, 2, 2, 2, false, true, true, false},
        {false, 3, 3, 3, true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "ppu=" << row.ppu << " mode=" << row.mode << " visible="
                                        << int(row.visible) << " stat=" << int(row.stat));
        BusContext c(Model::cgb);
        set_ppu_mode(c, row.mode, row.visible, row.stat);
        // Declared after c so that it is destroyed first and the record is back in place when the
        // context goes away.
        std::optional<PpuDetached> detached;
        // Done after set_ppu_mode, which has also put the mode into the STAT byte, the only place
        // left to read it from.
        if (!row.ppu) detached.emplace(c);
        // Stored straight in the arrays, because a bus write would be refused in the locked modes.
        c->vram[0x0100] = 0x42;
        c->oam[0x10] = 0x43;
        EXPECT_EQ(gb_read8(c, 0x8100), row.vram_read_locked ? 0xFF : 0x42);
        EXPECT_EQ(gb_read8(c, 0xFE10), row.oam_read_locked ? 0xFF : 0x43);
        // The query has to agree with what the real write to FE10 does below.
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(c), !row.oam_write_lands);
        gb_write8(c, 0x8100, 0x99);
        gb_write8(c, 0xFE10, 0x98);
        EXPECT_EQ(c->vram[0x0100], row.vram_write_lands ? 0x99 : 0x42);
        EXPECT_EQ(c->oam[0x10], row.oam_write_lands ? 0x98 : 0x43);
    }
    // Without a context nothing is blocked.
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(nullptr));
}

// OAM DMA conflicts. A blocked read returns `expect` (an address whose unblocked byte is the
// value, or kFF); an unblocked read returns the normal byte of its own address.
constexpr int kFF = -1;
// Both markers are negative, so no 16-bit address can be mistaken for them.
constexpr int kSelf = -2;

// progress counts the bytes already copied, so the last one came from offset progress - 1 of the
// page. expect is an int to hold the negative markers beside the full address range.
struct DmaRow {
    Model model;
    uint8_t source;
    uint8_t progress;
    uint16_t addr;
    int expect;  // kSelf when not blocked
};

// Clears the whole DMA record, a pending start included, reads through the bus and puts the record
// back, so it can be called in the middle of a transfer. Banks and PPU locks still apply to the
// read.
uint8_t normal_read(BusContext& c, uint16_t addr) {
    const GBDmaState saved = c->dma;
    c->dma = GBDmaState{};
    const uint8_t value = gb_read8(c, addr);
    c->dma = saved;
    return value;
}

// Describes a copy in progress without moving any bytes into OAM. source_high is the page last
// requested and active_source_high the page being copied. The 160 bytes take 4 cycles each, so
// progress 5 leaves 640 - 20 = 620.
void start_transfer(BusContext& c, uint8_t source, uint8_t progress) {
    c->dma.active = 1;
    c->dma.source_high = source;
    c->dma.active_source_high = source;
    c->dma.progress = progress;
    c->dma.cycles_remaining = static_cast<uint16_t>(640 - 4 * progress);
}

TEST(BusDmaConflicts, ReadsFollowTheBusOfTheSourcePage) {
    // The same page can take different buses: C1 shuts off ROM, cartridge RAM and WRAM on the
    // monochrome model, but WRAM alone on the colour one. The HRAM rows stay readable even on
    // monochrome.
    const DmaRow rows[] = {
        // Monochrome, page C1, five bytes copied: the external bus shows the last byte, C104.
        {Model::dmg, 0xC1, 5, 0x4000, 0xC104}, {Model::dmg, 0xC1, 5, 0x0150, 0xC104},
        {Model::dmg, 0xC1, 5, 0xA000, 0xC104}, {Model::dmg, 0xC1, 5, 0xC000, 0xC104},
        {Model::dmg, 0xC1, 5, 0xE123, 0xC104}, {Model::dmg, 0xC1, 5, 0x8000, kSelf},
        {Model::dmg, 0xC1, 5, 0x9FFF, kSelf},  {Model::dmg, 0xC1, 5, 0xFE00, kFF},
        {Model::dmg, 0xC1, 5, 0xFEA0, kFF},    {Model::dmg, 0xC1, 5, 0xFF00, kFF},
        {Model::dmg, 0xC1, 5, 0xFF70, kFF},    {Model::dmg, 0xC1, 5, 0xFF85, kSelf},
        {Model::dmg, 0xC1, 5, 0xFFFE, kSelf},  {Model::dmg, 0xC1, 5, 0xFFFF, kFF},
        {Model::dmg, 0xC1, 0, 0x4000, kFF},  // nothing copied yet
        // Monochrome, page 80: only the VRAM bus is taken.
        {Model::dmg, 0x80, 5, 0x9000, 0x8004}, {Model::dmg, 0x80, 5, 0x4000, kSelf},
        {Model::dmg, 0x80, 5, 0xC000, kSelf},  {Model::dmg, 0x80, 5, 0xFE00, kFF},
        // Monochrome, page FE mirrors DE00: the last byte is read from DE04.
        {Model::dmg, 0xFE, 5, 0x4000, 0xDE04},
        // Colour model, page C1: only the WRAM bus is taken.
        {Model::cgb, 0xC1, 5, 0xC000, kFF}, {Model::cgb, 0xC1, 5, 0xDFFF, kFF},
        {Model::cgb, 0xC1, 5, 0xFDFF, kFF}, {Model::cgb, 0xC1, 5, 0x4000, kSelf},
        {Model::cgb, 0xC1, 5, 0xA000, kSelf}, {Model::cgb, 0xC1, 5, 0x8000, kSelf},
        {Model::cgb, 0xC1, 5, 0xFE00, kSelf}, {Model::cgb, 0xC1, 5, 0xFF47, kSelf},
        {Model::cgb, 0xC1, 5, 0xFFFF, kSelf},
        // Colour model, page 40: the cartridge bus, ROM and cartridge RAM alike.
        {Model::cgb, 0x40, 5, 0x0000, kFF}, {Model::cgb, 0x40, 5, 0x7FFF, kFF},
        {Model::cgb, 0x40, 5, 0xA000, kFF}, {Model::cgb, 0x40, 5, 0xBFFF, kFF},
        {Model::cgb, 0x40, 5, 0x8000, kSelf}, {Model::cgb, 0x40, 5, 0xC000, kSelf},
        // Colour model, page A0 is the cartridge bus too; page 9F the VRAM bus.
        {Model::cgb, 0xA0, 5, 0x4000, kFF}, {Model::cgb, 0x9F, 5, 0x8000, kFF},
        {Model::cgb, 0x9F, 5, 0x4000, kSelf},
        // Compatibility mode counts as the colour model.
        {Model::compat, 0xC1, 5, 0xFF00, kSelf}, {Model::compat, 0xC1, 5, 0xC000, kFF},
    };
    for (const DmaRow& row : rows) {
        SCOPED_TRACE(testing::Message() << model_name(row.model) << " page=" << std::hex << int(row.source)
                                        << " progress=" << std::dec << int(row.progress) << " addr=" << std::hex
                                        << row.addr);
        BusContext c(row.model);
        fill_patterns(c);
        start_transfer(c, row.source, row.progress);
        // A row that expects C104 reads wram[0x104], which holds 34, while address 4000 by itself
        // holds 40, so the bus byte and the normal byte cannot be confused.
        const uint8_t expected = row.expect == kSelf ? normal_read(c, row.addr)
                                 : row.expect == kFF ? 0xFF
                                                     : normal_read(c, static_cast<uint16_t>(row.expect));
        // Needed beside the value, because FEA0 reads FF with or without a transfer. A row that
        // names a bus address counts as blocked too.
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(c, row.addr), row.expect != kSelf);
        EXPECT_EQ(gb_read8(c, row.addr), expected);
    }
}

TEST(BusDmaConflicts, BlockedWritesAreDropped) {
    struct Row {
        Model model;
        uint8_t source;
        uint16_t addr;
        bool dropped;
    };
    const Row rows[] = {
        {Model::dmg, 0xC1, 0xC000, true},  {Model::dmg, 0xC1, 0xE000, true},  {Model::dmg, 0xC1, 0xA000, true},
        {Model::dmg, 0xC1, 0xFE00, true},  {Model::dmg, 0xC1, 0xFF80, false}, {Model::dmg, 0xC1, 0xFFFF, true},
        {Model::dmg, 0xC1, 0x8000, false}, {Model::dmg, 0x80, 0x8000, true},  {Model::dmg, 0x80, 0xC000, false},
        {Model::cgb, 0xC1, 0xC000, true},  {Model::cgb, 0xC1, 0xFDFF, true},  {Model::cgb, 0xC1, 0xA000, false},
        {Model::cgb, 0xC1, 0xFE00, false}, {Model::cgb, 0xC1, 0xFFFF, false}, {Model::cgb, 0x40, 0xA000, true},
        {Model::cgb, 0x40, 0xC000, false}, {Model::cgb, 0x40, 0x8000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << model_name(row.model) << " page=" << std::hex << int(row.source)
                                        << " addr=" << row.addr);
        BusContext c(row.model);
        fill_patterns(c);
        // XOR with 5A changes any byte, so a write that lands is visible: IE goes from 15 to 4F.
        const uint8_t before = normal_read(c, row.addr);
        start_transfer(c, row.source, 5);
        gb_write8(c, row.addr, static_cast<uint8_t>(before ^ 0x5A));
        // Read with the DMA hidden, since a plain read of a blocked address would not show whether
        // the write landed.
        EXPECT_EQ(normal_read(c, row.addr), row.dropped ? before : static_cast<uint8_t>(before ^ 0x5A));
    }

    // Bank-controller writes are dropped with the cartridge bus, on both models.
    for (Model m : {Model::dmg, Model::cgb}) {
        BusContext c(m);
        fill_patterns(c);
        // Page C1 shares its bus with the cartridge on monochrome; the colour model needs a
        // cartridge page such as 40.
        start_transfer(c, m == Model::dmg ? 0xC1 : 0x40, 5);
        // If these two writes got through, they would select bank 3 and turn RAM off.
        gb_write8(c, 0x2000, 0x03);
        gb_write8(c, 0x0000, 0x00);
        EXPECT_EQ(c->rom_bank, 1) << model_name(m);
        EXPECT_EQ(c->ram_enabled, 1) << model_name(m);
    }
}

TEST(BusDmaConflicts, Ff46IsNeverBlockedAndRearmsARunningTransfer) {
    BusContext c(Model::dmg);
    fill_patterns(c);
    start_transfer(c, 0xC1, 5);
    // The other I/O addresses tried on monochrome are blocked, but a program must be able to
    // request another transfer during a copy.
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xFF46));
    gb_write8(c, 0xFF46, 0xC2);
    EXPECT_EQ(c->io[0x46], 0xC2);
    EXPECT_EQ(c->ppu->dma, 0xC2);
    EXPECT_EQ(c->dma.source_high, 0xC2);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);  // the running copy keeps its page and progress
    EXPECT_EQ(c->dma.progress, 5);
    // The new transfer is only queued: it waits out its delay beside the active one.
    EXPECT_EQ(c->dma.pending, 1);
    EXPECT_EQ(c->dma.start_delay, 8);
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
}

TEST(BusDmaConflicts, APendingStartTakesTheBusForTheLastFourDelayCycles) {
    for (Model m : {Model::dmg, Model::cgb}) {
        for (uint8_t delay = 8; delay >= 1; --delay) {
            SCOPED_TRACE(testing::Message() << model_name(m) << " delay=" << int(delay));
            BusContext c(m);
            fill_patterns(c);
            c->dma.pending = 1;
            // active stays 0 and active_source_high is left alone, so the bus has to be chosen
            // from source_high.
            c->dma.source_high = 0xC1;
            c->dma.start_delay = delay;
            const bool blocked = delay < 5;
            EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(c, 0xC000), blocked);
            // Nothing has been copied yet, so a blocked read gives FF and not a last byte.
            // Unblocked, C000 holds 00.
            EXPECT_EQ(gb_read8(c, 0xC000), blocked ? 0xFF : c->wram[0]);
            // Page C1 takes the ROM along on monochrome only, so the colour model reads 4000
            // normally at every delay.
            EXPECT_EQ(gb_read8(c, 0x4000), m == Model::dmg && blocked ? 0xFF : normal_read(c, 0x4000));
        }
    }
}

// Monochrome OAM scan on line 0 at dot 0: a CPU access of FE00-FEFF corrupts row 1.
void enter_oam_scan(BusContext& c) {
    // 37 is odd, so the 160 bytes all differ and a value moved from one row to another shows up.
    for (size_t i = 0; i < kOamSize; ++i) c->oam[i] = static_cast<uint8_t>(i * 37 + 1);
    c->ppu->lcdc = 0x91;
    c->ppu->ly = 0;
    c->ppu->mode_cycles = 0;
    c->ppu->startup = 0;
    set_ppu_mode(c, 2, 2, 2);
}

TEST(BusOamCorruption, OnlyFinalUnblockedAccessesOfTheOamPageFireTheHook) {
    struct Row {
        const char* name;
        bool write;
        uint16_t addr;
        bool final;
        bool dma_blocked;
        bool corrupts;
    };
    const Row rows[] = {
        {"final read of OAM", false, 0xFE00, true, false, true},
        {"final write of OAM", true, 0xFE00, true, false, true},
        {"final read of the unusable area", false, 0xFEA0, true, false, true},
        {"final write of the unusable area", true, 0xFEFF, true, false, true},
        {"inner read", false, 0xFE00, false, false, false},
        {"inner write", true, 0xFE08, false, false, false},
        {"read blocked by DMA", false, 0xFE00, true, true, false},
        {"write blocked by DMA", true, 0xFE00, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BusContext c(Model::dmg);
        enter_oam_scan(c);
        // Only sets DMA fields, so OAM still holds the pattern when it is copied below.
        if (row.dma_blocked) start_transfer(c, 0xC1, 5);
        const std::vector<uint8_t> before(c->oam, c->oam + kOamSize);
        if (row.write) {
            // The scan refuses the 00 itself: the inner write leaves oam[8] at 29. A change in OAM
            // therefore comes from the corruption and not from the stored value.
            quon_write8_impl(c, row.addr, 0x00, row.final);
        } else {
            EXPECT_EQ(quon_read8_impl(c, row.addr, row.final), 0xFF);  // locked in mode 2 (or unusable)
        }
        // Any difference counts; which bytes changed is not checked.
        EXPECT_EQ(std::vector<uint8_t>(c->oam, c->oam + kOamSize) != before, row.corrupts);
    }
}

}  // namespace
