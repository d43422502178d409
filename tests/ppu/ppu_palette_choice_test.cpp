/*
 * Checks which palettes a reset in compatibility mode puts into palette memory for a monochrome
 * cartridge, depending on its header. Each table row describes one header: cartridge() builds the
 * image, the context loads it, ppu_reset fills palette memory, and palette_at() decodes the result
 * for comparison. The reset has to be repeated after the load, because the one in the PpuMachine
 * constructor ran before this image was there.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/ppu/ppu_fixture.h"

namespace {

using Palette = std::array<uint16_t, 4>;

// A monochrome cartridge image whose title sums to `checksum` with `fourth` as its fourth letter.
std::vector<uint8_t> cartridge(uint8_t licensee, const char new_licensee[2], uint8_t checksum, char fourth,
                               size_t size = 0x8000) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "");
    rom[0x137] = static_cast<uint8_t>(fourth);
    // The subtraction wraps modulo 256: checksum 0x46 with 'R' (0x52) stores 0xF4, and 0xF4 + 0x52
    // is 0x46 again in eight bits.
    rom[0x134] = static_cast<uint8_t>(checksum - static_cast<uint8_t>(fourth));
    rom[0x144] = static_cast<uint8_t>(new_licensee[0]);
    rom[0x145] = static_cast<uint8_t>(new_licensee[1]);
    rom[0x14B] = licensee;
    // Cutting to 0x14B bytes keeps offsets 0 to 0x14A, so the licensee byte just written at 0x14B
    // is dropped.
    rom.resize(size);
    return rom;
}

Palette palette_at(const uint8_t* ram, int palette) {
    Palette colors{};
    // The low byte comes first and a palette takes eight bytes: colour 2 of palette 1 is read from
    // bytes 12 and 13.
    for (int i = 0; i < 4; ++i) colors[i] = static_cast<uint16_t>(ram[8 * palette + 2 * i] | ram[8 * palette + 2 * i + 1] << 8);
    return colors;
}

TEST(PpuPaletteChoice, CompatibilityPalettesFromTheCartridgeHeader) {
    const Palette combo0_bg{0x7FFF, 0x1BEF, 0x6180, 0x0000};
    const Palette combo0_obj{0x7FFF, 0x421F, 0x1CF2, 0x0000};
    struct Row {
        const char* name;
        uint8_t licensee;
        const char* new_licensee;
        uint8_t checksum;
        char fourth;
        size_t size;
        Palette obj0, obj1, bg;
    };
    // The unlicensed, cut short and letter X rows each differ from the letter E row in one field,
    // so that field alone must cause the fallback.
    const Row rows[] = {
        {"unlicensed", 0x00, "00", 0x46, 'E', 0x8000, combo0_obj, combo0_obj, combo0_bg},
        {"header cut short", 0x01, "00", 0x46, 'E', 0x14B, combo0_obj, combo0_obj, combo0_bg},
        {"checksum in no entry", 0x01, "00", 0x02, 'A', 0x8000, combo0_obj, combo0_obj, combo0_bg},
        {"duplicate checksum, letter E: combination 22 with unaligned sprite palettes", 0x01, "00", 0x46, 'E', 0x8000,
         {0x0000, 0x7FFF, 0x421F, 0x1CF2}, {0x0000, 0x7FFF, 0x421F, 0x1CF2}, {0x7ED6, 0x4BFF, 0x2175, 0x0000}},
        {"duplicate checksum, letter R: combination 46", 0x01, "00", 0x46, 'R', 0x8000,
         {0x03FF, 0x001F, 0x000C, 0x0000}, {0x7FFF, 0x1BEF, 0x0200, 0x0000}, {0x7FFF, 0x7E8C, 0x7C00, 0x0000}},
        {"duplicate checksum, other letter", 0x01, "00", 0x46, 'X', 0x8000, combo0_obj, combo0_obj, combo0_bg},
        {"new licensee 01: entry 12 with bit 7 ignored", 0x33, "01", 0x58, 'A', 0x8000,
         {0x7FFF, 0x5294, 0x294A, 0x0000}, {0x7FFF, 0x5294, 0x294A, 0x0000}, {0x7FFF, 0x5294, 0x294A, 0x0000}},
        {"new licensee other than 01", 0x33, "02", 0x58, 'A', 0x8000, combo0_obj, combo0_obj, combo0_bg},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PpuMachine m(1, true);
        // A byte the reset leaves alone stays 0xAA, so the zero checks on the remaining palettes
        // prove that they were written.
        std::memset(m.ppu->bg_palette_ram, 0xAA, 64);
        std::memset(m.ppu->obj_palette_ram, 0xAA, 64);
        const std::vector<uint8_t> rom = cartridge(row.licensee, row.new_licensee, row.checksum, row.fourth, row.size);
        ASSERT_TRUE(gb_context_load_rom(m.ctx, rom.data(), rom.size()));
        ppu_reset(m.ppu, m.ctx);
        EXPECT_EQ(palette_at(m.ppu->obj_palette_ram, 0), row.obj0);
        EXPECT_EQ(palette_at(m.ppu->obj_palette_ram, 1), row.obj1);
        EXPECT_EQ(palette_at(m.ppu->bg_palette_ram, 0), row.bg);
        for (int p = 1; p < 8; ++p) EXPECT_EQ(palette_at(m.ppu->bg_palette_ram, p), Palette{}) << "bg " << p;
        for (int p = 2; p < 8; ++p) EXPECT_EQ(palette_at(m.ppu->obj_palette_ram, p), Palette{}) << "obj " << p;
    }
}

}  // namespace
