/*
 * Draws small scenes and compares single pixels with values worked out by hand. Tiles, maps and
 * sprites go straight into the context's memory and the registers are written through the PPU,
 * after which PpuMachine runs one frame and the tests read its framebuffers. The window test
 * changes registers between lines of one frame, and the colour test follows a pixel through each
 * rendering mode's palettes. The last test draws nothing: it calls the OAM scan directly and
 * compares its sprite list with a plain search.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/ppu/ppu_fixture.h"

namespace {

// Offsets into video memory: 0x1800 is address 0x9800 and 0x1C00 is 0x9C00.
constexpr uint16_t kBgMap = 0x1800;
constexpr uint16_t kWindowMap = 0x1C00;
constexpr uint8_t kHalfTile = 4;  // columns 0-3 colour 3, columns 4-7 transparent
constexpr uint8_t kRowTile = 8;   // row r in colour r AND 3

// Tiles 0-3 in one colour each, the half tile, a tall sprite pair 6/7 in colours 1 and 2, the row tile.
void load_tiles(PpuMachine& m) {
    for (uint8_t color = 0; color < 4; ++color) m.fill_tile(color, color);
    // 0xF0 in both bit planes sets the left four pixels to colour 3 and leaves the right four at
    // colour 0.
    for (int row = 0; row < 8; ++row) m.set_tile_row(kHalfTile, row, 0xF0, 0xF0);
    m.fill_tile(6, 1);
    m.fill_tile(7, 2);
    // Bit 0 of the row goes to the low plane and bit 1 to the high plane, so row 6 (binary 110)
    // gets colour 2.
    for (int row = 0; row < 8; ++row) m.set_tile_row(kRowTile, row, row & 1 ? 0xFF : 0, row & 2 ? 0xFF : 0);
}

struct Point {
    int x;
    int y;
    uint8_t value;  // framebuffer byte: shade, or colour number in colour mode
};

// One picture: the setup written before the frame and the pixels expected after it. The opri value
// goes directly into the PPU's field, so a scene can choose the priority rule separately from the
// model.
struct Scene {
    const char* name;
    uint32_t model;
    uint8_t opri;
    uint8_t lcdc;
    uint8_t bgp;
    uint8_t bg_tile;
    uint8_t bg_attributes;
    int wx;  // -1: no window tiles
    std::vector<std::array<uint8_t, 4>> sprites;  // y, x, tile, flags
    std::vector<Point> points;
};

TEST(PpuRender, SpritesWindowAndPriorityScenes) {
    // BGP 0xE4 maps each colour to the shade of the same number, so most values read as colours.
    // LCDC 0x93 has background and sprites on, 0x92 the background bit off, 0x97 tall sprites,
    // 0xF1 the window without sprites and 0xF3 both. The scene with BGP 0x1B uses the reversed
    // mapping: colour 0 gives shade 3, while tile 3 itself would give shade 0.
    const Scene scenes[] = {
        {"monochrome: the smaller X wins though later in OAM", 0, 1, 0x93, 0xE4, 0, 0, -1,
         {{16, 12, 1, 0}, {16, 10, 2, 0}}, {{5, 0, 2}}},
        {"monochrome: equal X, the earlier entry wins", 0, 1, 0x93, 0xE4, 0, 0, -1, {{16, 10, 1, 0}, {16, 10, 2, 0}},
         {{5, 0, 1}}},
        {"colour, OPRI 0: the earlier entry wins whatever its X", 1, 0, 0x93, 0xE4, 0, 0, -1,
         {{16, 12, 1, 0}, {16, 10, 2, 0}}, {{5, 0, 1}}},
        {"colour, OPRI 1: the smaller X wins", 1, 1, 0x93, 0xE4, 0, 0, -1, {{16, 12, 1, 0}, {16, 10, 2, 0}},
         {{5, 0, 2}}},
        {"a transparent pixel of the winner shows the next sprite", 0, 1, 0x93, 0xE4, 0, 0, -1,
         {{16, 12, 1, 0}, {16, 10, kHalfTile, 0}}, {{3, 0, 3}, {7, 0, 1}}},
        {"horizontal flip", 0, 1, 0x93, 0xE4, 0, 0, -1, {{16, 10, kHalfTile, 0x20}},
         {{2, 0, 0}, {5, 0, 0}, {6, 0, 3}, {9, 0, 3}, {10, 0, 0}}},
        {"X 3 shows the sprite's last three columns", 0, 1, 0x93, 0xE4, 0, 0, -1, {{16, 3, 1, 0}},
         {{0, 0, 1}, {2, 0, 1}, {3, 0, 0}}},
        {"X 0 hides the sprite", 0, 1, 0x93, 0xE4, 0, 0, -1, {{16, 0, 1, 0}}, {{0, 0, 0}}},
        {"8x16 ignores bit 0 of the tile number", 0, 1, 0x97, 0xE4, 0, 0, -1, {{16, 10, 7, 0}},
         {{2, 0, 1}, {2, 7, 1}, {2, 8, 2}, {2, 15, 2}, {2, 16, 0}}},
        {"8x16 vertical flip swaps all sixteen rows", 0, 1, 0x97, 0xE4, 0, 0, -1, {{16, 10, 6, 0x40}},
         {{2, 0, 2}, {2, 8, 1}}},
        {"monochrome, background off: BGP's shade of colour 0 under any sprite", 0, 1, 0x92, 0x1B, 3, 0, -1,
         {{16, 10, 1, 0x80}}, {{0, 0, 3}, {2, 0, 1}}},
        {"monochrome: a priority sprite hides behind colours 1-3 only", 0, 1, 0x93, 0xE4, kHalfTile, 0, -1,
         {{16, 8, 1, 0x80}}, {{0, 0, 3}, {3, 0, 3}, {4, 0, 1}, {7, 0, 1}}},
        {"monochrome: OBP1 for palette bit 4", 0, 1, 0x93, 0xE4, 0, 0, -1, {{16, 8, 1, 0x10}}, {{0, 0, 2}}},
        {"colour: a priority sprite goes behind", 1, 0, 0x93, 0xE4, 2, 0, -1, {{16, 8, 1, 0x80}}, {{0, 0, 2}}},
        {"colour: the background attribute's priority puts it in front", 1, 0, 0x93, 0xE4, 2, 0x80, -1,
         {{16, 8, 1, 0}}, {{0, 0, 2}}},
        {"colour, background off: still drawn, every sprite on top", 1, 0, 0x92, 0xE4, 2, 0x80, -1,
         {{16, 8, 1, 0x80}}, {{0, 0, 1}, {8, 0, 2}}},
        {"window at WX 7", 0, 1, 0xF1, 0xE4, 2, 0, 7, {}, {{0, 0, 3}, {3, 0, 3}, {4, 0, 0}, {8, 0, 1}}},
        {"window at WX 3 skips four columns", 0, 1, 0xF1, 0xE4, 2, 0, 3, {}, {{0, 0, 0}, {3, 0, 0}, {4, 0, 1}}},
        {"window at WX 0 skips seven columns", 1, 0, 0xF1, 0xE4, 2, 0, 0, {}, {{0, 0, 0}, {1, 0, 1}}},
        {"window at WX 166 shows one column", 0, 1, 0xF1, 0xE4, 2, 0, 166, {}, {{158, 0, 2}, {159, 0, 3}}},
        {"window at WX 167 is not shown", 0, 1, 0xF1, 0xE4, 2, 0, 167, {}, {{0, 0, 2}, {159, 0, 2}}},
        {"window over a sprite's background", 0, 1, 0xF3, 0xE4, 2, 0, 7, {{16, 8, 1, 0x80}},
         {{0, 0, 3}, {4, 0, 1}}},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        PpuMachine m(scene.model);
        load_tiles(m);
        m.fill_map(kBgMap, scene.bg_tile);
        // The second 0x2000 bytes are bank 1, where colour mode takes the attributes of the map
        // entry at the same offset.
        std::memset(m.ctx->vram + 0x2000 + kBgMap, scene.bg_attributes, 0x400);
        if (scene.wx >= 0) {
            m.fill_map(kWindowMap, 1);
            // The half tile in column 0 of every map row marks the window's left edge. The window
            // starts at screen column WX - 7, so WX 3 puts it at -4, hides the four colour 3
            // columns and shows tile 1 from column 4.
            for (int row = 0; row < 32; ++row) m.ctx->vram[kWindowMap + row * 32] = kHalfTile;
            std::memset(m.ctx->vram + 0x2000 + kWindowMap, 0, 0x400);
            m.write(0xFF4B, static_cast<uint8_t>(scene.wx));
        }
        for (size_t i = 0; i < scene.sprites.size(); ++i) {
            const auto& s = scene.sprites[i];
            m.set_sprite(static_cast<int>(i), s[0], s[1], s[2], s[3]);
        }
        // Set after the constructor's reset, which chooses its own value for the model.
        m.ppu->opri = scene.opri;
        m.write(0xFF40, scene.lcdc);
        m.write(0xFF47, scene.bgp);
        m.write(0xFF48, 0xE4);
        m.write(0xFF49, 0xE9);  // colour 1 gives shade 2
        ASSERT_TRUE(m.draw_frame());
        for (const Point& p : scene.points) {
            EXPECT_EQ(m.shade_at(p.x, p.y), p.value) << "pixel " << p.x << "," << p.y;
        }
    }
}

TEST(PpuRender, WindowStaysOnAfterWyMatchAndKeepsItsLineCounter) {
    PpuMachine m(0);
    load_tiles(m);
    m.fill_map(kBgMap, 0);
    m.fill_map(kWindowMap, kRowTile);
    m.write(0xFF47, 0xE4);
    m.write(0xFF4A, 10);
    m.write(0xFF4B, 7);
    m.write(0xFF40, 0xF1);
    ASSERT_TRUE(m.run_to_line(0));
    ppu_clear_frame_ready(m.ppu);
    // run_to_line stops at dot 0 of the OAM scan, so a register write made there is in place
    // before that line is drawn.
    ASSERT_TRUE(m.run_to_line(20));
    m.write(0xFF4A, 200);  // too late: LY has equalled WY in this frame
    ASSERT_TRUE(m.run_to_line(30));
    // 0xD1 is 0xF1 without bit 5, the window enable.
    m.write(0xFF40, 0xD1);  // window hidden on lines 30-32
    ASSERT_TRUE(m.run_to_line(33));
    m.write(0xFF40, 0xF1);
    ASSERT_TRUE(m.run_to_line(144 - 1));
    m.tick(kLineDots);
    ASSERT_EQ(m.ppu->line, 144);
    struct Row {
        int y;
        uint8_t shade;
    };
    // Window line n shows colour n AND 3; it starts at line 10 and pauses for lines 30-32.
    const Row rows[] = {{9, 0}, {10, 0}, {11, 1}, {13, 3}, {29, 19 & 3}, {30, 0}, {32, 0}, {33, 20 & 3},
                        {34, 21 & 3}, {143, (143 - 13) & 3}};
    for (const Row& row : rows) EXPECT_EQ(m.shade_at(80, row.y), row.shade) << "line " << row.y;
    EXPECT_EQ(m.ppu->window_line, 143 - 13 + 1);
}

TEST(PpuRender, ColoursPerRenderingMode) {
    // Reads colour i of palette memory, low byte first; palette p starts at colour 4 * p.
    auto word = [](const uint8_t* ram, int i) { return static_cast<uint16_t>(ram[2 * i] | ram[2 * i + 1] << 8); };
    for (uint32_t model : {0u, 1u}) {
        for (bool compat : {false, true}) {
            // Compatibility mode exists only on the colour model, which leaves three combinations.
            if (model == 0 && compat) continue;
            SCOPED_TRACE(testing::Message() << "model " << model << " compat " << compat);
            PpuMachine m(model, compat);
            load_tiles(m);
            m.fill_map(kBgMap, 2);
            std::memset(m.ctx->vram + 0x2000 + kBgMap, 0x03, 0x400);  // palette 3 in colour mode
            for (int i = 0; i < 64; ++i) {
                // The two patterns give each byte of a palette memory a different value, so a
                // wrong index or swapped bytes cannot pass unnoticed.
                m.ppu->bg_palette_ram[i] = static_cast<uint8_t>(i * 3 + 1);
                m.ppu->obj_palette_ram[i] = static_cast<uint8_t>(i * 5 + 2);
            }
            m.set_sprite(0, 16, 8, 1, 0x15);  // palette 5 in colour mode, OBP1 otherwise
            m.write(0xFF40, 0x93);
            m.write(0xFF47, 0x6C);  // colour 2 -> shade 2
            m.write(0xFF49, 0x0C);  // colour 1 -> shade 3
            ASSERT_TRUE(m.draw_frame());
            uint16_t bg, obj;
            if (model == 0) {
                bg = dmg_palette_rgb555[2];
                obj = dmg_palette_rgb555[3];
            } else if (compat) {
                // In compatibility mode the shade from BGP or OBP1 selects the entry: shade 2 of
                // background palette 0, and shade 3 of object palette 1, which is entry 4 + 3 = 7.
                bg = word(m.ppu->bg_palette_ram, 2);
                obj = word(m.ppu->obj_palette_ram, 4 + 3);
            } else {
                // Colour mode skips BGP and OBP1: the attribute's palette and the tile's colour
                // number give entries 14 and 21.
                bg = word(m.ppu->bg_palette_ram, 4 * 3 + 2);
                obj = word(m.ppu->obj_palette_ram, 4 * 5 + 1);
            }
            EXPECT_EQ(m.color_at(8, 0), bg);
            EXPECT_EQ(m.color_at(0, 0), obj);
            EXPECT_EQ(m.shade_at(8, 0), 2);  // colour number 2, or BGP's shade 2
            EXPECT_EQ(m.shade_at(0, 0), model == 1 && !compat ? 1 : 3);
            // The front end's picture is the ARGB form of the RGB555 one.
            const uint16_t c = m.color_at(0, 0);
            // Each five-bit part is scaled by 255 / 31 with the fraction dropped, so 31 becomes
            // 255 and 16 becomes 131. Red sits in the low bits of RGB555 but goes to bits 16-23
            // here.
            const uint32_t argb = 0xFF000000u | ((c & 31) * 255 / 31) << 16 | (((c >> 5) & 31) * 255 / 31) << 8 |
                                  ((c >> 10) & 31) * 255 / 31;
            EXPECT_EQ(m.ppu->rgb_framebuffer[0], argb);
        }
    }
}

}  // namespace

namespace {

// The OAM scan at mode 3's start: the first ten entries in OAM order whose row (LY + 16 - Y) lies in
// 0..height-1, for every Y against lines at the top, the middle and the bottom, in both sprite sizes.
TEST(PpuRender, OamScanTakesTheFirstTenEntriesOnTheLine) {
    PpuMachine m(0);
    for (const uint8_t tall : {0, 1}) {
        const uint32_t height = tall ? 16 : 8;
        // Set in the field directly, because the scan is called on its own and no register write
        // or tick is involved.
        m.ppu->lcdc = static_cast<uint8_t>(0x91 | (tall ? 0x04 : 0));
        for (const uint8_t ly : {0, 1, 7, 8, 15, 16, 100, 143, 153}) {
            // A 32-bit counter can reach 256 and end the loop; an eight-bit one would wrap.
            for (uint32_t first_y = 0; first_y < 256; first_y += 5) {
                // Every third entry at first_y, so some lines hold more than ten.
                auto y_of = [&](int i) { return static_cast<uint8_t>(first_y + (i % 3 == 0 ? 0 : 7 * i)); };
                // X equals the entry number, so a wrong pick shows up in sprite_x too. Entry 0 has
                // X 0 and would be invisible, yet it must still take one of the ten places.
                for (int i = 0; i < 40; ++i) m.set_sprite(i, y_of(i), static_cast<uint8_t>(i), 0, 0);
                m.ppu->ly = ly;
                // The same PPU is reused, so each call has to rebuild the list and its count from
                // nothing.
                ppu_begin_dot_transfer(m.ppu, m.ctx);
                std::vector<uint8_t> want;
                for (int i = 0; i < 40 && want.size() < 10; ++i) {
                    // The row must be signed. With LY 0, Y 16 gives row 0, Y 17 gives -1 and is
                    // left out, and Y 8 gives row 8, which only a tall sprite covers.
                    const int row = ly + 16 - y_of(i);
                    if (row >= 0 && row < static_cast<int>(height)) want.push_back(static_cast<uint8_t>(i));
                }
                SCOPED_TRACE(testing::Message() << "height " << height << ", LY " << int(ly) << ", first Y " << first_y);
                ASSERT_EQ(m.ppu->sprites, want.size());
                for (size_t n = 0; n < want.size(); ++n) {
                    EXPECT_EQ(m.ppu->sprite_oam_index[n], want[n]);
                    EXPECT_EQ(m.ppu->sprite_x[n], want[n]);
                    EXPECT_EQ(m.ppu->sprite_y[n], y_of(want[n]));
                }
            }
        }
    }
}

}  // namespace
