/*
 * Checks what gb_context_reset does to a machine's state. A test builds a config, opens a context
 * through ContextHolder, may load an image or drop the PPU, fills fields with values the reset
 * should replace or keep, resets and compares. A hard reset picks the post-boot registers from the
 * model, the compatibility mode and the cartridge header, and loads the I/O defaults. A soft reset
 * leaves CPU registers and divider alone and zeroes the I/O block, apart from what the PPU then
 * writes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// The PPU writes these I/O bytes in its own reset; the rest of the block is the core's.
bool written_by_ppu(size_t index) {
    // Indexes are offsets from 0xFF00. The range takes in 0x46, which the core also writes on a
    // hard reset, so this list only suits the soft reset check.
    return (index >= 0x40 && index <= 0x4B) || index == 0x68 || index == 0x6A || index == 0x6C;
}

// The pointer is cleared as well as freed, so the reset that follows finds no PPU instead of a
// dangling one.
void remove_ppu(GBContext* ctx) {
    std::free(ctx->ppu);
    ctx->ppu = nullptr;
}

// An image whose title sums to `title_sum` (one byte, or none for 0) with the given licensee codes.
std::vector<uint8_t> licensed_rom(uint8_t title_sum, uint8_t old_licensee, char new0, char new1) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "");
    // Only the first of the sixteen title bytes is set, which makes the checksum equal to
    // title_sum. The licensee characters are stored as ASCII codes, so '0', '1' becomes 0x30,
    // 0x31, while a plain 0 leaves a NUL byte.
    rom[0x134] = title_sum;
    rom[0x144] = static_cast<uint8_t>(new0);
    rom[0x145] = static_cast<uint8_t>(new1);
    rom[0x14B] = old_licensee;
    return rom;
}

// Expected values after a hard reset. The div member is the full 16-bit divider; its high byte is
// what shows at I/O index 0x04, so 0xABCC appears there as 0xAB.
struct Registers {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div;
};

void expect_registers(GBContext* ctx, const Registers& want, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(ctx->a, want.a);
    EXPECT_EQ(ctx->f, want.f);
    EXPECT_EQ(ctx->b, want.b);
    EXPECT_EQ(ctx->c, want.c);
    EXPECT_EQ(ctx->d, want.d);
    EXPECT_EQ(ctx->e, want.e);
    EXPECT_EQ(ctx->h, want.h);
    EXPECT_EQ(ctx->l, want.l);
    EXPECT_EQ(ctx->div_counter, want.div);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    // The context holds the flags both packed in F and as separate fields, and a reset has to set
    // the two forms alike. F = 0xB0 has bits 5 and 4 set, so half-carry and carry are 1; F = 0x80
    // gives 0 for both.
    EXPECT_EQ(ctx->f_h, (want.f >> 5) & 1);
    EXPECT_EQ(ctx->f_c, (want.f >> 4) & 1);
}

constexpr Registers kDmg = {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
constexpr Registers kCgb = {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};

// Only C, H and L differ between the compatibility rows; the other registers and the divider are
// fixed.
Registers compat(uint8_t c, uint8_t h, uint8_t l) { return {0x11, 0x80, 0x00, c, 0x00, 0x08, h, l, 0x0000}; }

}  // namespace

TEST(Reset, PostBootRegistersPerModelAndTitleChecksum) {
    struct Row {
        const char* label;
        uint32_t model;
        uint8_t compat;
        std::vector<uint8_t> rom;  // empty: no image loaded
        Registers want;
    };
    // The title sum and new licensee code in this image would qualify, but without the byte at
    // 0x14B the licensee cannot be decided, so the row below expects a checksum of 0.
    std::vector<uint8_t> short_image = licensed_rom(0x12, 0x01, '0', '1');
    short_image.resize(0x14B);  // ends just before the old licensee byte
    // In compatibility mode the title checksum counts only if the old licensee is 0x01, or is 0x33
    // with the new code "01". Old code 0x08 fails even with "01" beside it, since the new code is
    // consulted only for 0x33. Otherwise C is 0 and HL is 0x007C. Among accepted sums, 0x43 and
    // 0x58 switch HL to 0x991A, while 0x12 does not. The colour mode row has sum 0x43 too, yet its
    // registers ignore the header.
    const Row rows[] = {
        {"monochrome", 0, 0, {}, kDmg},
        {"model 2 behaves as monochrome", 2, 1, {}, kDmg},
        {"colour mode", 1, 0, licensed_rom(0x43, 0x01, 0, 0), kCgb},
        {"colour model, compat 2 gets the monochrome set", 1, 2, {}, kDmg},
        {"compat, no image", 1, 1, {}, compat(0x00, 0x00, 0x7C)},
        {"compat, licensee 01", 1, 1, licensed_rom(0x12, 0x01, 0, 0), compat(0x12, 0x00, 0x7C)},
        {"compat, licensee 33 with new code 01", 1, 1, licensed_rom(0x12, 0x33, '0', '1'), compat(0x12, 0x00, 0x7C)},
        {"compat, licensee 33 with new code 02", 1, 1, licensed_rom(0x12, 0x33, '0', '2'), compat(0x00, 0x00, 0x7C)},
        {"compat, other licensee", 1, 1, licensed_rom(0x12, 0x08, '0', '1'), compat(0x00, 0x00, 0x7C)},
        {"compat, sum 0x43", 1, 1, licensed_rom(0x43, 0x01, 0, 0), compat(0x43, 0x99, 0x1A)},
        {"compat, sum 0x58", 1, 1, licensed_rom(0x58, 0x33, '0', '1'), compat(0x58, 0x99, 0x1A)},
        {"compat, image without licensee byte", 1, 1, short_image, compat(0x00, 0x00, 0x7C)},
    };
    for (const Row& row : rows) {
        GBConfig config = test_config(row.model);
        config.cgb_compatibility_mode = row.compat;
        ContextHolder ctx(&config);
        ASSERT_NE(ctx.ctx, nullptr);
        if (!row.rom.empty()) ASSERT_TRUE(gb_context_load_rom(ctx, row.rom.data(), row.rom.size()));
        // No row expects 0x55 in these registers or 0x1234 in the divider, so a register the reset
        // forgets to load shows up as a failure.
        ctx->a = ctx->c = ctx->h = ctx->l = 0x55;
        ctx->div_counter = 0x1234;
        gb_context_reset(ctx, true);
        expect_registers(ctx, row.want, row.label);
    }
}

TEST(Reset, TitleChecksumSumsAllSixteenTitleBytes) {
    GBConfig config = test_config(1, true);
    ContextHolder ctx(&config);
    std::vector<uint8_t> rom = licensed_rom(0, 0x01, 0, 0);
    for (size_t i = 0; i < 16; ++i) rom[0x134 + i] = 0x20;  // 16 x 0x20 = 0x200, wraps to 0x00
    rom[0x143] = 0x63;                                        // byte 16 counts too: 0x1E0 + 0x63 = 0x243
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    // The low byte of 0x243 is 0x43. Stopping after fifteen bytes would leave 0x1E0, hence 0xE0 in
    // C and the other HL value.
    EXPECT_EQ(ctx->c, 0x43);
    EXPECT_EQ(*gb_hl(ctx), 0x991A);
}

// The whole I/O block after a hard reset, on a context without a PPU so that only the core's bytes are set.
TEST(Reset, HardResetIoBlockPerModel) {
    struct Row {
        const char* label;
        uint32_t model;
        uint8_t compat;
        uint8_t div;
    };
    const Row rows[] = {
        {"monochrome", 0, 0, 0xAB},
        {"colour mode", 1, 0, 0x00},
        {"compatibility mode", 1, 1, 0x00},
        {"colour model with the monochrome register set", 1, 2, 0xAB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = test_config(row.model);
        config.cgb_compatibility_mode = row.compat;
        ContextHolder ctx(&config);
        remove_ppu(ctx);
        // The fill value 0x5A is in none of the expected bytes, so a byte the reset leaves
        // untouched cannot pass by chance.
        std::memset(ctx->io, 0x5A, kIoSize);
        gb_context_reset(ctx, true);

        // The I/O defaults follow the model alone. With compat 2 the CPU registers and divider are
        // the monochrome ones, but the colour registers are still expected in the I/O block.
        bool cgb = row.model == 1;
        // Indexes not assigned below stay 0 here, so the final loop also checks that the reset
        // clears the unlisted bytes.
        std::array<uint8_t, kIoSize> want{};
        want[0x00] = 0xCF;
        want[0x02] = cgb ? 0x7F : 0x7E;
        want[0x04] = row.div;
        want[0x07] = 0xF8;
        want[0x0F] = 0xE1;
        const uint8_t sound[][2] = {{0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF}, {0x14, 0xBF},
                                    {0x16, 0x3F}, {0x18, 0xFF}, {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF},
                                    {0x1C, 0x9F}, {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF}, {0x23, 0xBF},
                                    {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1}};
        for (const auto& reg : sound) want[reg[0]] = reg[1];
        want[0x46] = cgb ? 0x00 : 0xFF;
        if (cgb) {
            want[0x4D] = 0x7E;
            want[0x4F] = 0xFE;
            for (size_t i = 0x51; i <= 0x55; ++i) want[i] = 0xFF;
            want[0x56] = 0x3E;
            want[0x68] = 0xC0;
            want[0x6A] = 0xC0;
            want[0x70] = 0xF8;
        }
        for (size_t i = 0; i < kIoSize; ++i) EXPECT_EQ(ctx->io[i], want[i]) << "I/O index 0x" << std::hex << i;
    }
}

// The PPU's reset runs last, so its register values stand over the core's defaults.
TEST(Reset, PpuRegistersWrittenOverDefaults) {
    struct Row {
        const char* label;
        uint32_t model;
        uint8_t compat;
        uint8_t dma;
        uint8_t opri;
    };
    const Row rows[] = {
        {"monochrome", 0, 0, 0xFF, 0xFF},
        {"colour mode", 1, 0, 0x00, 0xFE},
        {"compatibility mode", 1, 1, 0x00, 0xFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = test_config(row.model);
        config.cgb_compatibility_mode = row.compat;
        ContextHolder ctx(&config);
        gb_context_reset(ctx, true);
        const uint8_t want[][2] = {{0x40, 0x91}, {0x41, 0x81}, {0x44, 0x91}, {0x46, row.dma}, {0x47, 0xFC},
                                   {0x48, 0xFF}, {0x49, 0xFF}, {0x68, 0xC0}, {0x6A, 0xC0}, {0x6C, row.opri}};
        for (const auto& reg : want) EXPECT_EQ(ctx->io[reg[0]], reg[1]) << "I/O index 0x" << std::hex << int(reg[0]);
    }
}

TEST(Reset, SoftResetKeepsRegistersAndDividerHardResetReloadsThem) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x03, 0x00, 0x02);  // MBC1 with 8 KiB RAM and battery
    // All four combinations run, because the PPU's own reset changes which I/O bytes may differ
    // from 0 after a soft reset.
    for (bool with_ppu : {false, true}) {
        for (bool hard : {false, true}) {
            SCOPED_TRACE(std::string(hard ? "hard" : "soft") + (with_ppu ? ", with PPU" : ", without PPU"));
            GBConfig config = test_config(0);
            ContextHolder ctx(&config);
            if (!with_ppu) remove_ppu(ctx);
            // Loading comes before the fields are filled: it clears the clock and allocates the
            // cartridge RAM that eram[5] needs.
            ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
            gb_context_set_save_id(ctx, "KEEP");

            // Machine state a reset must keep.
            *gb_af(ctx) = 0x1230;
            *gb_bc(ctx) = 0x4567;
            *gb_de(ctx) = 0x89AB;
            *gb_hl(ctx) = 0xCDEF;
            // The CPU registers, flags and divider survive only the soft passes; a hard reset
            // replaces them with kDmg. The counters, clock and memory set further down must
            // survive both kinds.
            ctx->sp = 0xC100;
            ctx->pc = 0x4321;
            ctx->f_z = 0;
            ctx->f_h = 1;
            ctx->div_counter = 0x2468;
            ctx->cycles = 1000;
            // This value does not fit in 32 bits, so a truncated counter would be noticed.
            ctx->total_cycles = 5000000000ull;
            ctx->frame_cycles = 777;
            ctx->last_sync_cycles = 990;
            ctx->run_budget = 70224;
            ctx->frame_done = 1;
            ctx->tima_reload_state = 3;
            ctx->persistence_rejected = 1;
            ctx->rtc.s = 42;
            ctx->eram[5] = 0x77;
            // The offsets reach past the first bank: 0x1234 is in the second 4 KiB of work RAM and
            // 0x2000 starts the second 8 KiB of video RAM. The OAM and HRAM indexes are the last
            // bytes of their areas.
            ctx->wram[0x1234] = 0x11;
            ctx->vram[0x2000] = 0x22;
            ctx->oam[159] = 0x33;
            ctx->hram[126] = 0x44;
            // Both pointers are compared after the reset to prove that it keeps the buffers
            // instead of allocating new ones with equal contents.
            uint8_t* eram = ctx->eram;
            uint8_t* rom_copy = ctx->rom;

            // Machine state every reset clears.
            ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 1;
            ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = ctx->cgb_double_speed = 1;
            ctx->dma.active = 1;
            ctx->dma.cycles_remaining = 100;
            ctx->hdma.blocks_remaining = 4;
            ctx->pending_cycles = 8;
            ctx->audio_pending_cycles = 99;
            ctx->serial_active = 1;
            ctx->serial_cycles_remaining = 4096;
            ctx->last_joypad = 0x0F;
            ctx->lcd_off = 1;
            ctx->total_lcd_spans = 9;
            ctx->rtc_mode = 1;
            ctx->dispatch_fallbacks = 12;
            // High indexes are used so that clearing just the first entries of these tables would
            // not be enough to pass.
            ctx->interpreter_hotspots[15].entries = 3;
            ctx->fallback_sites[255].used = 1;
            ctx->fallback_site_count = 256;
            ctx->completed_frames = 60;
            ctx->perf.audio_samples = 44100;
            ctx->ram_enabled = 1;
            ctx->mbc_mode = 1;
            ctx->rom_bank_low = 0x1F;
            ctx->rom_bank = 0x1F;
            ctx->ram_bank = 3;
            ctx->wram_bank = 7;
            ctx->vram_bank = 1;
            std::memset(ctx->io, 0x5A, kIoSize);

            gb_context_reset(ctx, hard);

            if (hard) {
                expect_registers(ctx, kDmg, "hard reset");
            } else {
                EXPECT_EQ(*gb_af(ctx), 0x1230);
                EXPECT_EQ(*gb_bc(ctx), 0x4567);
                EXPECT_EQ(*gb_de(ctx), 0x89AB);
                EXPECT_EQ(*gb_hl(ctx), 0xCDEF);
                EXPECT_EQ(ctx->sp, 0xC100);
                EXPECT_EQ(ctx->pc, 0x4321);
                EXPECT_EQ(ctx->f_z, 0);
                EXPECT_EQ(ctx->f_h, 1);
                EXPECT_EQ(ctx->div_counter, 0x2468);
                // Only the PPU's registers may be set after a soft reset.
                for (size_t i = 0; i < kIoSize; ++i) {
                    // The skip applies only with a PPU present; without one, each byte of the
                    // block must be 0.
                    if (with_ppu && written_by_ppu(i)) continue;
                    // This includes index 0x04: the I/O byte is 0 while div_counter still holds
                    // 0x2468, so the two do not match right after a soft reset.
                    EXPECT_EQ(ctx->io[i], 0) << "I/O index 0x" << std::hex << i;
                }
            }

            EXPECT_EQ(ctx->cycles, 1000u);
            EXPECT_EQ(ctx->total_cycles, 5000000000ull);
            EXPECT_EQ(ctx->frame_cycles, 777u);
            EXPECT_EQ(ctx->last_sync_cycles, 990u);
            EXPECT_EQ(ctx->run_budget, 70224u);
            EXPECT_EQ(ctx->frame_done, 1);
            EXPECT_EQ(ctx->tima_reload_state, 3);
            EXPECT_EQ(ctx->persistence_rejected, 1);
            EXPECT_EQ(ctx->rtc.s, 42);
            EXPECT_EQ(ctx->rom, rom_copy);
            EXPECT_EQ(ctx->eram, eram);
            EXPECT_EQ(ctx->eram_size, 0x2000u);
            EXPECT_EQ(ctx->eram[5], 0x77);
            // The cartridge type read at load time stays, although the banking state derived from
            // later writes is cleared below.
            EXPECT_EQ(ctx->mbc_type, 0x03);
            EXPECT_EQ(ctx->wram[0x1234], 0x11);
            EXPECT_EQ(ctx->vram[0x2000], 0x22);
            EXPECT_EQ(ctx->oam[159], 0x33);
            EXPECT_EQ(ctx->hram[126], 0x44);
            EXPECT_STREQ(ctx->save_id, "KEEP");

            EXPECT_EQ(ctx->ime + ctx->ime_pending + ctx->halted + ctx->stopped, 0);
            EXPECT_EQ(ctx->stop_mode_active + ctx->halt_bug + ctx->single_step + ctx->cgb_double_speed, 0);
            EXPECT_EQ(ctx->dma.active, 0);
            EXPECT_EQ(ctx->dma.cycles_remaining, 0);
            EXPECT_EQ(ctx->hdma.blocks_remaining, 0);
            EXPECT_EQ(ctx->pending_cycles, 0);
            EXPECT_EQ(ctx->audio_pending_cycles, 0u);
            EXPECT_EQ(ctx->serial_active, 0);
            EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
            // The joypad lines are active low, so the idle value is 0xFF, not 0.
            EXPECT_EQ(ctx->last_joypad, 0xFF);
            EXPECT_EQ(ctx->lcd_off, 0);
            EXPECT_EQ(ctx->total_lcd_spans, 0u);
            EXPECT_EQ(ctx->rtc_mode, 0);
            EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
            EXPECT_EQ(ctx->interpreter_hotspots[15].entries, 0u);
            EXPECT_EQ(ctx->fallback_sites[255].used, 0);
            EXPECT_EQ(ctx->fallback_site_count, 0);
            EXPECT_EQ(ctx->completed_frames, 0u);
            EXPECT_EQ(ctx->perf.audio_samples, 0u);
            EXPECT_EQ(ctx->ram_enabled, 0);
            EXPECT_EQ(ctx->mbc_mode, 0);
            // The switchable ROM and work RAM areas start at bank 1, whereas the cartridge RAM and
            // video RAM banks go back to 0.
            EXPECT_EQ(ctx->rom_bank_low, 1);
            EXPECT_EQ(ctx->rom_bank, 1);
            EXPECT_EQ(ctx->ram_bank, 0);
            EXPECT_EQ(ctx->wram_bank, 1);
            EXPECT_EQ(ctx->vram_bank, 0);
        }
    }
}

// There is nothing to compare; the test passes if the call returns without touching the null
// pointer.
TEST(Reset, NullContextIsIgnored) { gb_context_reset(nullptr, true); }
