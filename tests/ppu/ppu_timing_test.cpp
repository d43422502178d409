#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "tests/ppu/ppu_fixture.h"

namespace {

struct SpriteAt {
    uint8_t x;
    uint8_t count;  // sprites at this X
};

TEST(PpuMode3, LengthWithScrollWindowAndSprites) {
    struct Row {
        const char* name;
        uint32_t model;
        uint8_t lcdc;
        uint8_t scx;
        uint8_t wx;
        std::vector<SpriteAt> sprites;
        uint16_t expected;
    };
    const Row rows[] = {
        {"plain", 0, 0x91, 0, 0, {}, 172},
        {"scx 5", 0, 0x91, 5, 0, {}, 177},
        {"scx 15 counts its fine part only", 1, 0x91, 15, 0, {}, 179},
        {"window wx 7", 0, 0xB1, 0, 7, {}, 178},
        {"window wx 0 with scx 3", 1, 0xB1, 3, 0, {}, 180},
        {"window wx 0 with scx 0", 1, 0xB1, 0, 0, {}, 178},
        {"window wx 166", 0, 0xB1, 0, 166, {}, 178},
        {"window wx 167 never starts", 0, 0xB1, 0, 167, {}, 172},
        {"window with background off, monochrome", 0, 0xB0, 0, 7, {}, 172},
        {"window with background off, colour", 1, 0xB0, 0, 7, {}, 178},
        {"sprite x 8", 0, 0x93, 0, 0, {{8, 1}}, 183},
        {"two sprites x 8", 0, 0x93, 0, 0, {{8, 2}}, 189},
        {"sprite x 13, fine column 5", 1, 0x93, 0, 0, {{13, 1}}, 178},
        {"sprite x 12, fine column 4", 1, 0x93, 0, 0, {{12, 1}}, 179},
        {"sprites on two tiles", 0, 0x93, 0, 0, {{8, 1}, {16, 1}}, 194},
        {"sprites on one tile", 0, 0x93, 0, 0, {{8, 1}, {12, 1}}, 189},
        {"sprite x 0 is fetched at pixel 0", 0, 0x93, 0, 0, {{0, 1}}, 183},
        {"sprite x 168 is never fetched", 0, 0x93, 0, 0, {{168, 1}}, 172},
        {"sprites off, monochrome", 0, 0x91, 0, 0, {{8, 1}}, 172},
        {"sprites off, colour", 1, 0x91, 0, 0, {{8, 1}}, 183},
        {"sprite with scx 3", 0, 0x93, 3, 0, {{8, 1}}, 183},
        {"window then sprite at pixel 0", 1, 0xB3, 0, 7, {{8, 1}}, 189},
        {"eleven sprites, ten fetched", 0, 0x93, 0, 0, {{8, 11}}, 172 + 11 + 9 * 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PpuMachine m(row.model);
        m.write(0xFF40, row.lcdc);
        m.write(0xFF43, row.scx);
        m.write(0xFF4B, row.wx);
        int index = 0;
        for (const SpriteAt& s : row.sprites) {
            for (int i = 0; i < s.count; ++i) m.set_sprite(index++, 16, s.x, 0, 0);
        }
        ASSERT_TRUE(m.run_to_line(0));
        while (m.ppu->mode != 0) m.tick(1);
        EXPECT_EQ(m.ppu->mode3_dots, row.expected);
        EXPECT_EQ(m.ppu->mode3_dots + m.ppu->hblank_dots, 376);
        EXPECT_EQ(m.ppu->sprites, index < 10 ? index : 10);
    }
}

TEST(PpuFrame, LengthsAfterResetLcdOnAndInSteadyState) {
    for (uint32_t model : {0u, 1u}) {
        SCOPED_TRACE(model);
        PpuMachine m(model);
        m.write(0xFF40, 0x93);
        for (int i = 0; i < 40; ++i) m.set_sprite(i, static_cast<uint8_t>(16 + i * 3), static_cast<uint8_t>(i * 4), 0, 0);
        // Each frame ends where the next one's line 144 begins, however busy its lines are.
        uint32_t previous = 0, dots = 0;
        for (int frame = 0; frame < 3; ++frame) {
            while (!m.ctx->frame_done) {
                m.tick(1);
                ++dots;
            }
            EXPECT_EQ(dots - previous, frame == 0 ? 69764u : kFrameDots) << "frame " << frame;
            previous = dots;
            m.ctx->frame_done = 0;
            ppu_clear_frame_ready(m.ppu);
        }
    }
}

TEST(PpuFrame, StartupLineAfterLcdOn) {
    PpuMachine m(1);
    m.write(0xFF40, 0x11);
    m.write(0xFF41, 0x20);  // OAM interrupt only
    m.write(0xFF40, 0x91);
    m.ctx->io[kIoIndexIF] = 0;
    struct Point {
        uint32_t dot;
        uint8_t stat_mode;
        uint8_t ly;
    };
    // 79 dots of mode 0, mode 3 with no mode 2 before it, a 452-dot line, then line 1 as usual.
    const Point points[] = {{1, 0, 0}, {78, 0, 0}, {79, 3, 0}, {251, 3, 0}, {252, 0, 0}, {451, 0, 0},
                            {452, 0, 1}, {455, 0, 1}, {456, 2, 1}};
    uint32_t at = 0;
    uint32_t oam_irq_dot = 0;
    for (const Point& p : points) {
        while (at < p.dot) {
            m.tick(1);
            ++at;
            if (!oam_irq_dot && (m.ctx->io[kIoIndexIF] & 2)) oam_irq_dot = at;
        }
        EXPECT_EQ(m.read(0xFF41) & 3, p.stat_mode) << "dot " << p.dot;
        EXPECT_EQ(m.read(0xFF44), p.ly) << "dot " << p.dot;
    }
    EXPECT_EQ(oam_irq_dot, 452u + 3u) << "the start-up line has no OAM condition";
}

// Dots from the start of line 0 at which IF bit 1 rises during one frame.
std::vector<uint32_t> stat_irq_dots(uint32_t model, uint8_t enables, uint8_t lyc) {
    PpuMachine m(model);
    EXPECT_TRUE(m.run_to_line(0));
    m.write(0xFF45, lyc);
    m.write(0xFF41, enables);
    std::vector<uint32_t> dots;
    for (uint32_t dot = 1; dot <= kFrameDots; ++dot) {
        m.ctx->io[kIoIndexIF] = 0;
        m.tick(1);
        if (m.ctx->io[kIoIndexIF] & 0x02) dots.push_back(dot);
    }
    return dots;
}

TEST(PpuStat, InterruptTimingPerModel) {
    const uint32_t vblank = 144 * kLineDots;
    // The early OAM condition of lines 0-142 comes one dot before the line ends.
    const uint32_t early_oam_line0 = 455;
    {
        std::vector<uint32_t> dmg = stat_irq_dots(0, 0x20, 200);
        ASSERT_EQ(dmg.size(), 145u);
        EXPECT_EQ(dmg[0], early_oam_line0);
        EXPECT_EQ(dmg[142], 142 * kLineDots + early_oam_line0);
        EXPECT_EQ(dmg[143], vblank) << "monochrome: OAM interrupt together with VBlank";
        EXPECT_EQ(dmg[144], kFrameDots);
    }
    {
        std::vector<uint32_t> cgb = stat_irq_dots(1, 0x20, 200);
        ASSERT_EQ(cgb.size(), 145u);
        EXPECT_EQ(cgb[142], 142 * kLineDots + early_oam_line0);
        EXPECT_EQ(cgb[143], 143 * kLineDots + kLineDots - 4) << "colour: four dots before line 143 ends";
        EXPECT_EQ(cgb[144], kFrameDots);
    }
    for (uint32_t model : {0u, 1u}) {
        SCOPED_TRACE(model);
        EXPECT_EQ(stat_irq_dots(model, 0x40, 0), std::vector<uint32_t>{153 * kLineDots + 4}) << "LYC 0 at line 153";
        EXPECT_EQ(stat_irq_dots(model, 0x40, 5), std::vector<uint32_t>{5 * kLineDots + 80}) << "LYC 5 at dot 80";
        std::vector<uint32_t> hblank = stat_irq_dots(model, 0x08, 200);
        ASSERT_EQ(hblank.size(), 144u);
        EXPECT_EQ(hblank[0], 80u + 172u);
        EXPECT_EQ(stat_irq_dots(model, 0x10, 200), std::vector<uint32_t>{vblank});
    }
}

TEST(PpuStat, LineTimelineOfLinesOneTo143) {
    PpuMachine m(0);
    m.write(0xFF45, 8);
    ASSERT_TRUE(m.run_to_line(7));
    struct Point {
        uint32_t dot;
        uint8_t stat_mode;
        uint8_t ly;
        bool coincidence;
    };
    // Line 7 takes LY 8 one dot before its end, its LY=LYC flag waits until line 8 shows mode 2.
    const Point points[] = {{3, 0, 7, false}, {4, 2, 7, false}, {455, 0, 8, false}, {456, 0, 8, false},
                            {459, 0, 8, false}, {460, 2, 8, true}};
    uint32_t at = 0;
    for (const Point& p : points) {
        m.tick(p.dot - at);
        at = p.dot;
        const uint8_t stat = m.read(0xFF41);
        EXPECT_EQ(stat & 3, p.stat_mode) << "dot " << p.dot;
        EXPECT_EQ(m.read(0xFF44), p.ly) << "dot " << p.dot;
        EXPECT_EQ((stat & 4) != 0, p.coincidence) << "dot " << p.dot;
        EXPECT_EQ(m.ctx->io[0x41], m.ppu->stat);
        EXPECT_EQ(m.ctx->io[0x44], m.ppu->ly);
    }
}

// A machine with random VRAM, OAM, palettes and registers, the same for every seed and model.
void randomise(PpuMachine& m, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < kVramSize; ++i) m.ctx->vram[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < kOamSize; ++i) m.ctx->oam[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < 64; ++i) {
        m.ppu->bg_palette_ram[i] = static_cast<uint8_t>(rng());
        m.ppu->obj_palette_ram[i] = static_cast<uint8_t>(rng());
    }
    // Half the seeds keep sprites off the screen so that whole lines take the background fast path.
    if (seed & 1) {
        for (int i = 0; i < 40; ++i) m.ctx->oam[4 * i] = static_cast<uint8_t>(160 + (rng() % 16));
    }
    m.write(0xFF40, static_cast<uint8_t>(0x80 | rng()));
    m.write(0xFF42, static_cast<uint8_t>(rng()));
    m.write(0xFF43, static_cast<uint8_t>(rng()));
    m.write(0xFF47, static_cast<uint8_t>(rng()));
    m.write(0xFF48, static_cast<uint8_t>(rng()));
    m.write(0xFF49, static_cast<uint8_t>(rng()));
    m.write(0xFF4A, static_cast<uint8_t>(rng() % 100));
    m.write(0xFF4B, static_cast<uint8_t>(rng() % 170));
    m.write(0xFF41, static_cast<uint8_t>(rng()));
    m.write(0xFF45, static_cast<uint8_t>(rng() % 154));
    m.ppu->opri = static_cast<uint8_t>(rng() & 1);
}

struct Write {
    uint32_t dot;
    uint16_t addr;
    uint8_t value;
};

// Register writes a game makes mid-frame: scroll, window, palettes, LCDC, STAT and LYC.
std::vector<Write> random_writes(uint32_t seed, uint32_t total) {
    std::mt19937 rng(seed * 7919u + 1);
    const uint16_t regs[] = {0xFF40, 0xFF41, 0xFF42, 0xFF43, 0xFF45, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
    std::vector<Write> writes;
    for (uint32_t dot = 1 + rng() % 3000; dot < total; dot += 1 + rng() % 3000) {
        uint16_t addr = regs[rng() % std::size(regs)];
        uint8_t value = static_cast<uint8_t>(rng());
        if (addr == 0xFF40 && rng() % 4) value |= 0x80;  // now and then the LCD goes off, and on again later
        writes.push_back({dot, addr, value});
    }
    return writes;
}

void expect_same(const PpuMachine& a, const PpuMachine& b, uint32_t dot) {
    ASSERT_EQ(std::memcmp(a.ppu, b.ppu, sizeof(GBPPUState)), 0) << "PPU records differ at dot " << dot;
    ASSERT_EQ(std::memcmp(a.ctx->io, b.ctx->io, kIoSize), 0) << "I/O blocks differ at dot " << dot;
    ASSERT_EQ(a.ctx->frame_done, b.ctx->frame_done) << "at dot " << dot;
}

// One dot per call never takes the background fast path; random chunks and one call per stretch between
// two register writes take it wherever it applies.
TEST(PpuEquivalence, WholeCallsAndRandomChunksMatchSingleDotsOnRandomFixtures) {
    struct Mode {
        uint32_t model;
        bool compat;
    };
    const Mode modes[] = {{0, false}, {1, false}, {1, true}};
    const uint32_t total = 3 * kFrameDots;
    for (const Mode& mode : modes) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "model " << mode.model << " compat " << mode.compat << " seed " << seed);
            PpuMachine single(mode.model, mode.compat);
            PpuMachine chunked(mode.model, mode.compat);
            PpuMachine whole(mode.model, mode.compat);
            PpuMachine* machines[] = {&single, &chunked, &whole};
            for (PpuMachine* m : machines) randomise(*m, seed);
            std::vector<Write> writes = random_writes(seed, total);
            writes.push_back({total, 0, 0});  // the end of the run, no write
            std::mt19937 rng(seed + 100);
            uint32_t dot = 0;
            for (const Write& w : writes) {
                whole.tick(w.dot - dot);
                while (dot < w.dot) {
                    uint32_t chunk = 1 + rng() % (rng() % 4 == 0 ? 4000 : 40);
                    if (chunk > w.dot - dot) chunk = w.dot - dot;
                    chunked.tick(chunk);
                    for (uint32_t i = 0; i < chunk; ++i) single.tick(1);
                    dot += chunk;
                    ASSERT_NO_FATAL_FAILURE(expect_same(single, chunked, dot));
                }
                ASSERT_NO_FATAL_FAILURE(expect_same(single, whole, dot));
                for (PpuMachine* m : machines) {
                    if (w.addr) m->write(w.addr, w.value);
                    // All three see the same frames: the ready flag is cleared at the same moments.
                    if (m->ctx->frame_done) {
                        m->ctx->frame_done = 0;
                        ppu_clear_frame_ready(m->ppu);
                    }
                }
            }
        }
    }
}

// Every 16-bit value in the colour framebuffer at the start of VBlank, against the channel formula:
// 5 bits to 8 dropping the remainder, red from bits 0-4, bit 15 ignored.
TEST(PpuFrame, RgbConversionOfEveryValue) {
    PpuMachine m(1);
    auto channel = [](uint32_t c) { return c * 255 / 31; };
    for (uint32_t first = 0; first < 0x10000; first += kScreenPixels) {
        ASSERT_TRUE(m.run_to_line(143));
        m.tick(kLineDots - 8);  // the last line is drawn; the conversion comes at its end
        for (uint32_t i = 0; i < kScreenPixels; ++i) m.ppu->color_framebuffer[i] = static_cast<uint16_t>(first + i);
        ppu_clear_frame_ready(m.ppu);
        m.tick(16);
        ASSERT_EQ(m.ppu->line, 144);
        for (uint32_t i = 0; i < kScreenPixels && first + i < 0x10000; ++i) {
            const uint32_t c = first + i;
            const uint32_t want = 0xFF000000u | channel(c & 31) << 16 | channel((c >> 5) & 31) << 8 | channel((c >> 10) & 31);
            ASSERT_EQ(m.ppu->rgb_framebuffer[i], want) << "RGB555 value " << c;
        }
    }
}

// Scenes for the pixel runs: sprites at every X from 0 to 167 across the scenes (8x8 and 8x16, both
// flips, priority, either palette, OPRI, and pairs at one X), WX from 0 to 166 and every fine SCX across the lines, and
// BGP, OBP0, LCDC and palette data written mid-line. A frame dot by dot must equal the same frame in
// one call per stretch between writes and in random chunks.
TEST(PpuEquivalence, PixelRunsMatchSingleDotsOnSceneFixtures) {
    struct Mode {
        uint32_t model;
        bool compat;
    };
    const Mode modes[] = {{0, false}, {1, false}, {1, true}};
    constexpr uint32_t kScenes = 12;
    for (const Mode& mode : modes) {
        for (uint32_t scene = 0; scene < kScenes; ++scene) {
            SCOPED_TRACE(testing::Message() << "model " << mode.model << " compat " << mode.compat << " scene " << scene);
            PpuMachine single(mode.model, mode.compat);
            PpuMachine chunked(mode.model, mode.compat);
            PpuMachine whole(mode.model, mode.compat);
            PpuMachine* machines[] = {&single, &chunked, &whole};
            std::mt19937 rng(scene * 31 + mode.model * 7 + mode.compat);
            std::vector<Write> writes;
            for (PpuMachine* m : machines) {
                randomise(*m, 2 * scene + 2);  // even seeds: sprites on the screen
                for (int i = 0; i < 40; ++i) {
                    // Every third scene puts sprites in pairs at one place, where OAM order breaks the tie.
                    const int slot = scene % 3 == 2 ? i / 2 : i;
                    const uint8_t x = static_cast<uint8_t>((4 * slot + scene) % 168);
                    const uint8_t y = static_cast<uint8_t>(8 + (slot * 37) % 152);
                    m->set_sprite(i, y, x, static_cast<uint8_t>(i * 5), static_cast<uint8_t>((i * 0x13) & 0xFF));
                }
                m->ppu->opri = static_cast<uint8_t>((scene >> 1) & 1);
                m->write(0xFF40, static_cast<uint8_t>(0xA3 | (scene & 1 ? 0x04 : 0) | (scene & 4 ? 0x10 : 0)));
                m->write(0xFF4A, static_cast<uint8_t>(scene * 5));
                m->write(0xFF41, 0x00);
            }
            const uint32_t start = 4 * kLineDots;  // a few lines in, so line 0 of the next frame comes soon
            for (uint32_t line = 0; line < 154 + 154; ++line) {
                const uint32_t at = start + line * kLineDots;
                writes.push_back({at, 0xFF4B, static_cast<uint8_t>((line * 13 + scene * 7) % 167)});
                writes.push_back({at + 1, 0xFF43, static_cast<uint8_t>(line * 3 + scene)});
                const uint16_t mid_line[] = {0xFF47, 0xFF48, 0xFF40, 0xFF69};
                const uint16_t reg = mid_line[rng() % 4];
                uint8_t value = static_cast<uint8_t>(rng());
                if (reg == 0xFF40) value |= 0x81;  // the LCD and the background stay on
                writes.push_back({at + 90 + static_cast<uint32_t>(rng() % 200), reg, value});
            }
            writes.push_back({start + 308 * kLineDots, 0, 0});
            uint32_t dot = 0;
            for (const Write& w : writes) {
                whole.tick(w.dot - dot);
                while (dot < w.dot) {
                    uint32_t chunk = 1 + rng() % (rng() % 4 == 0 ? 600 : 30);
                    if (chunk > w.dot - dot) chunk = w.dot - dot;
                    chunked.tick(chunk);
                    for (uint32_t i = 0; i < chunk; ++i) single.tick(1);
                    dot += chunk;
                }
                ASSERT_NO_FATAL_FAILURE(expect_same(single, chunked, dot));
                ASSERT_NO_FATAL_FAILURE(expect_same(single, whole, dot));
                for (PpuMachine* m : machines) {
                    if (w.addr) m->write(w.addr, w.value);
                    if (m->ctx->frame_done) {
                        m->ctx->frame_done = 0;
                        ppu_clear_frame_ready(m->ppu);
                    }
                }
            }
        }
    }
}

// A record from a damaged save state: the PPU stays inside its buffers and settles into normal lines.
TEST(PpuFrame, DamagedTimingFieldsRecover) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        PpuMachine m(seed % 2);
        std::mt19937 rng(seed);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(m.ppu);
        for (size_t i = 0; i < offsetof(GBPPUState, framebuffer); ++i) bytes[i] = static_cast<uint8_t>(rng());
        m.ppu->lcdc |= 0x80;
        m.ppu->mode = rng() % 5;  // mostly the four real modes, so that each meets damaged counters
        for (uint32_t dot = 0; dot < 2 * kFrameDots;) {
            uint32_t chunk = 1 + rng() % 500;
            m.tick(chunk);
            dot += chunk;
        }
        EXPECT_LE(m.ppu->mode, 3u);
        EXPECT_LE(m.ppu->line, 153);
        EXPECT_LE(m.ppu->pixel_x, 160);
    }
}

TEST(PpuFrame, HBlankDmaBlockAfterEachDrawnLine) {
    PpuMachine m(1);
    ASSERT_TRUE(m.run_to_line(0));
    m.ctx->hdma.hblank_mode = 1;
    m.ctx->hdma.blocks_remaining = 4;
    m.ctx->hdma.source = 0xC000;
    m.ctx->hdma.dest = 0x8000;
    while (m.ppu->mode != 0) m.tick(1);
    EXPECT_EQ(m.ctx->hdma.blocks_remaining, 3) << "one block at the end of mode 3";
    m.tick(kLineDots);
    EXPECT_EQ(m.ctx->hdma.blocks_remaining, 2);
    m.tick(kLineDots / 2);
    EXPECT_EQ(m.ctx->hdma.blocks_remaining, 2) << "nothing during the next line's mode 2";
}

TEST(PpuFrame, RgbConversionFollowsTheSwitch) {
    PpuMachine m(0);
    m.write(0xFF47, 0xE4);
    ASSERT_TRUE(m.draw_frame());
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFFE6F6CDu) << "shade 0 of the monochrome palette";
    m.write(0xFF47, 0xFF);
    quon_rgb_framebuffer_enabled = 0;
    ASSERT_TRUE(m.draw_frame());
    quon_rgb_framebuffer_enabled = 1;
    EXPECT_EQ(m.color_at(0, 0), 0x0841);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFFE6F6CDu) << "switched off: the old picture stays";
    ASSERT_TRUE(m.draw_frame());
    EXPECT_EQ(m.ppu->rgb_framebuffer[kScreenPixels - 1], 0xFF081010u);
}

}  // namespace
