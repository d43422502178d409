#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/trace.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

// 154 lines of 456 dots.
constexpr uint32_t kFrameDots = 70224;

// A context whose PPU has just been reset for the given model.
struct Machine {
    // The declaration order matters: ctx is built from the address of config and ppu is fetched
    // from ctx, and members are initialised in this order.
    GBConfig config;
    ContextHolder ctx;
    GBPPUState* ppu;
    explicit Machine(uint32_t model, bool compat = false)
        : config(test_config(model, compat)), ctx(&config), ppu(ctx->ppu) {
        ppu_reset(ppu, ctx);
        // Cleared after the reset so that a test sees only requests raised by its own steps.
        ctx->io[kIoIndexIF] = 0;
    }
    uint8_t read(uint16_t addr) const { return ppu_read_register(ppu, addr); }
    void write(uint16_t addr, uint8_t value) { ppu_write_register(ppu, ctx, addr, value); }
    void tick(uint32_t dots) { ppu_tick(ppu, ctx, dots); }
    // Runs to the start of the next frame's line 0 (mode 2, dot 0); false when it never comes.
    bool run_to_line0() {
        for (uint32_t dot = 0; dot < 2 * kFrameDots; ++dot) {
            tick(1);
            if (ppu->line == 0 && ppu->mode == 2 && ppu->mode_cycles == 0) return true;
        }
        return false;
    }
};

TEST(PpuRegisters, ResetStatePerModel) {
    // Compatibility-mode palettes depend on the cartridge and are not checked here (-1).
    struct Row { uint32_t model; bool compat; uint8_t dma; uint8_t opri; uint32_t argb; int palette_byte; };
    const Row rows[] = {
        {0, false, 0xFF, 1, 0xFFE0F8D0, 0x00},
        {1, false, 0x00, 0, 0xFFFFFFFF, 0xFF},
        {1, true, 0x00, 1, 0xFFE0F8D0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "model " << row.model << " compat " << row.compat);
        Machine m(row.model, row.compat);
        const uint8_t expected[12] = {0x91, 0x81, 0, 0, 0x91, 0, row.dma, 0xFC, 0xFF, 0xFF, 0, 0};
        for (uint16_t i = 0; i < 12; ++i) {
            EXPECT_EQ(m.read(0xFF40 + i), expected[i]) << std::hex << 0xFF40 + i;
            EXPECT_EQ(m.ctx->io[0x40 + i], expected[i]) << "mirror " << std::hex << 0xFF40 + i;
        }
        // Bit 7 is auto-increment and bit 6 reads as 1, so 0xC0 means index 0 with auto-increment
        // on.
        EXPECT_EQ(m.read(0xFF68), 0xC0);
        EXPECT_EQ(m.read(0xFF6A), 0xC0);
        EXPECT_EQ(m.ctx->io[0x68], 0xC0);
        EXPECT_EQ(m.ctx->io[0x6A], 0xC0);
        EXPECT_EQ(m.ctx->io[0x6C], row.opri | 0xFE);
        EXPECT_EQ(m.ppu->opri, row.opri);
        EXPECT_EQ(m.ppu->line, 145);
        EXPECT_EQ(m.ppu->mode, 1u);
        EXPECT_EQ(m.ppu->mode_cycles, 4u);
        if (row.palette_byte >= 0) {
            EXPECT_EQ(m.read(0xFF69), row.palette_byte);
            EXPECT_EQ(m.read(0xFF6B), row.palette_byte);
        }
        const uint32_t* frame = ppu_get_framebuffer(m.ppu);
        size_t other = 0;
        // Counting the differing pixels gives one failure message rather than one for each pixel.
        for (int i = 0; i < kScreenPixels; ++i) other += frame[i] != row.argb;
        EXPECT_EQ(other, 0u);
    }
    // ppu_init gets no context and so cannot ask for a model; it must leave the same values as the
    // model 0 row. The last pixel shows that the fill reaches the end of the buffer.
    GBPPUState* bare = static_cast<GBPPUState*>(std::calloc(1, sizeof(GBPPUState)));
    ppu_init(bare);
    EXPECT_EQ(bare->dma, 0xFF);
    EXPECT_EQ(bare->opri, 1);
    EXPECT_EQ(bare->rgb_framebuffer[kScreenPixels - 1], 0xFFE0F8D0u);
    std::free(bare);
}

TEST(PpuRegisters, StatWritableBitsAndStatWriteInterrupt) {
    Machine m(1);
    m.write(0xFF41, 0xFF);
    EXPECT_EQ(m.read(0xFF41), 0xF9);  // VBlank mode, LY 0x91 differs from LYC 0
    EXPECT_EQ(m.ctx->io[0x41], 0xF9);
    // The VBlank condition holds and the line was low: enabling it raises the interrupt.
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x02, 0x02);
    m.ctx->io[kIoIndexIF] = 0;
    // 0x10 keeps only the VBlank source, whose condition still holds. The combined line never
    // drops, and a request needs a rise from low to high.
    m.write(0xFF41, 0x10);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x02, 0);  // line already high
    m.write(0xFF45, 0x91);
    // 0x95 is bit 7, the VBlank enable 0x10, the LY=LYC flag 0x04 and mode 1. The flag follows the
    // LYC write at once, without a tick.
    EXPECT_EQ(m.read(0xFF41), 0x95);
    m.write(0xFF41, 0x07);
    EXPECT_EQ(m.read(0xFF41), 0x85);  // bits 2-0 are not writable

    // LY is read-only: neither the register nor the line counter behind it may take the value.
    m.write(0xFF44, 0x33);
    EXPECT_EQ(m.read(0xFF44), 0x91);
    EXPECT_EQ(m.ppu->line, 145);
}

TEST(PpuRegisters, PaletteIndexAndDataWithAutoIncrement) {
    // Member pointers let the same steps run on the background and the object registers.
    struct Row {
        uint16_t index_reg;
        uint16_t data_reg;
        uint8_t GBPPUState::*index;
        uint8_t (GBPPUState::*ram)[64];
        size_t io_index;
    };
    const Row rows[] = {{0xFF68, 0xFF69, &GBPPUState::bgpi, &GBPPUState::bg_palette_ram, 0x68},
                        {0xFF6A, 0xFF6B, &GBPPUState::obpi, &GBPPUState::obj_palette_ram, 0x6A}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.index_reg);
        Machine m(1);
        const uint8_t* ram = m.ppu->*row.ram;
        m.write(row.index_reg, 0xFF);
        EXPECT_EQ(m.read(row.index_reg), 0xFF);
        // Bit 6 is not stored, although it reads back as 1.
        EXPECT_EQ(m.ppu->*row.index, 0xBF);
        m.write(row.index_reg, 0x80);
        // The 64 writes step the index from 0 through 63 and wrap it to 0, which reads as 0xC0.
        for (int i = 0; i < 64; ++i) m.write(row.data_reg, static_cast<uint8_t>(i + 1));
        for (int i = 0; i < 64; ++i) EXPECT_EQ(ram[i], i + 1) << i;
        EXPECT_EQ(m.read(row.index_reg), 0xC0);
        EXPECT_EQ(m.ctx->io[row.io_index], 0xC0);

        // Drawing blocks the data write but the index still advances; reads give 0xFF while STAT shows mode 3.
        m.write(row.index_reg, 0x85);
        // The fields are set by hand and no tick follows, so nothing moves them on. Index 5 holds
        // 6 from the loop above, and the blocked write must leave it there while the index goes to
        // 6.
        m.ppu->mode = 3;
        m.write(row.data_reg, 0xAA);
        EXPECT_EQ(ram[5], 6);
        EXPECT_EQ(m.read(row.index_reg), 0xC6);
        m.ppu->visible_mode = 3;
        EXPECT_EQ(m.read(row.data_reg), 0xFF);
        m.ppu->mode = 0;
        m.ppu->visible_mode = 0;
        // Index 6 holds 7, so this also confirms that reading does not advance the index.
        EXPECT_EQ(m.read(row.data_reg), 7);
        // Without auto-increment the index stays.
        m.write(row.index_reg, 0x3F);
        m.write(row.data_reg, 0x55);
        EXPECT_EQ(ram[63], 0x55);
        EXPECT_EQ(m.read(row.index_reg), 0x7F);
    }
}

TEST(PpuRegisters, LcdOffAndOn) {
    Machine m(0);
    m.write(0xFF45, 0x91);  // LY=LYC flag set before the switch-off
    ASSERT_EQ(m.read(0xFF41) & 0x04, 0x04);
    // 0x11 is the reset value 0x91 without bit 7, the LCD enable.
    m.write(0xFF40, 0x11);
    EXPECT_EQ(m.read(0xFF44), 0);
    EXPECT_EQ(m.read(0xFF41) & 0x07, 0x04);  // mode 0, flag kept
    EXPECT_EQ(m.ctx->io[0x44], 0);
    EXPECT_EQ(m.ctx->io[0x41] & 0x03, 0);
    GBPPUState before = *m.ppu;
    m.tick(kFrameDots);
    EXPECT_EQ(std::memcmp(&before, m.ppu, sizeof(before)), 0) << "ticks while the LCD is off change nothing";

    // LY is 0 while the LCD is off, so LYC 0 makes the comparison true at switch-on, and that has
    // to raise the interrupt enabled on the next line.
    m.write(0xFF45, 0x00);
    m.write(0xFF41, 0x40);  // LYC interrupt enabled
    m.ctx->io[kIoIndexIF] = 0;
    m.write(0xFF40, 0x91);
    EXPECT_EQ(m.ppu->startup, 1);
    // The mode bits read 0 right after switch-on, not 2 as at the start of an ordinary line.
    EXPECT_EQ(m.read(0xFF41) & 0x07, 0x04);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x02, 0x02);

    // The first frame after LCD on completes 65,660 dots after the write.
    m.tick(65659);
    EXPECT_EQ(m.ctx->frame_done, 0);
    m.tick(1);
    EXPECT_EQ(m.ctx->frame_done, 1);
    EXPECT_EQ(m.read(0xFF44), 144);
}

TEST(PpuTiming, FirstFrameAfterResetAndLineTimeline) {
    Machine m(1);
    m.tick(69763);
    EXPECT_EQ(m.ctx->frame_done, 0);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x01, 0);
    m.tick(1);
    EXPECT_EQ(m.ctx->frame_done, 1);
    EXPECT_EQ(m.ppu->frame_ready, 1);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x01, 0x01);
    EXPECT_EQ(m.read(0xFF41) & 3, 1);

    // Line 153: LY reads 0 from dot 4.
    m.tick(9 * 456);
    ASSERT_EQ(m.ppu->line, 153);
    EXPECT_EQ(m.read(0xFF44), 153);
    m.tick(4);
    EXPECT_EQ(m.read(0xFF44), 0);
    m.tick(452);

    // A line with SCX 5: mode 2 for 80 dots, mode 3 for 177, HBlank for 199.
    m.write(0xFF43, 5);
    struct Point { uint32_t dot; uint8_t mode; uint8_t ly; };
    const Point points[] = {{0, 2, 0}, {79, 2, 0}, {84, 3, 0}, {256, 3, 0}, {258, 0, 0}, {454, 0, 0}, {460, 2, 1}};
    uint32_t at = 0;
    for (const Point& point : points) {
        m.tick(point.dot - at);
        at = point.dot;
        EXPECT_EQ(m.read(0xFF41) & 3, point.mode) << "dot " << point.dot;
        EXPECT_EQ(m.read(0xFF44), point.ly) << "dot " << point.dot;
        EXPECT_EQ(m.ctx->io[0x41], m.ppu->stat) << "dot " << point.dot;
    }
    EXPECT_EQ(m.ppu->mode3_dots, 177);
    EXPECT_EQ(m.ppu->hblank_dots, 199);
}

TEST(PpuTiming, ChunkedTicksMatchSingleDots) {
    Machine single(0);
    Machine chunked(0);
    single.write(0xFF41, 0x78);
    chunked.write(0xFF41, 0x78);
    // The sizes lie on and around mode and line lengths. One round adds up to 7,467 dots, or 16
    // lines and 171 dots, so the next round meets the line at another place.
    const uint32_t chunks[] = {1, 3, 79, 80, 172, 204, 455, 456, 457, 1000, 4560};
    uint32_t total = 0;
    for (size_t i = 0; total < 3 * kFrameDots; ++i) {
        uint32_t n = chunks[i % std::size(chunks)];
        chunked.tick(n);
        for (uint32_t d = 0; d < n; ++d) single.tick(1);
        total += n;
        // Comparing the whole state after each chunk stops the test at the first chunk that
        // diverges.
        ASSERT_EQ(std::memcmp(single.ppu, chunked.ppu, sizeof(GBPPUState)), 0) << "after " << total << " dots";
        ASSERT_EQ(std::memcmp(single.ctx->io, chunked.ctx->io, kIoSize), 0) << "after " << total << " dots";
        ASSERT_EQ(single.ctx->frame_done, chunked.ctx->frame_done) << "after " << total << " dots";
    }
}

TEST(PpuTiming, StatInterruptsPerFrame) {
    struct Row { uint8_t enables; uint8_t lyc; int expected; };
    const Row rows[] = {
        // OAM alone: lines 1-143 and the next frame's line 0, plus the colour model's early OAM condition
        // four dots before the end of line 143.
        {0x00, 0, 0}, {0x08, 200, 144}, {0x20, 200, 145}, {0x28, 200, 145}, {0x10, 200, 1}, {0x40, 10, 1},
    };
    for (const Row& row : rows) {
        Machine m(1);
        ASSERT_TRUE(m.run_to_line0());
        m.write(0xFF45, row.lyc);
        m.write(0xFF41, row.enables);
        int raised = 0;
        for (uint32_t dot = 0; dot < kFrameDots; ++dot) {
            // Clearing before each dot counts every rise once, and also wipes a request raised by
            // the STAT write above.
            m.ctx->io[kIoIndexIF] = 0;
            m.tick(1);
            raised += (m.ctx->io[kIoIndexIF] & 0x02) != 0;
        }
        EXPECT_EQ(raised, row.expected) << "STAT enables " << std::hex << int(row.enables);
    }
}

TEST(PpuTiming, FrameReadyHeldSuppressesFrameDone) {
    Machine m(0);
    m.tick(69764);
    ASSERT_EQ(m.ctx->frame_done, 1);
    m.ctx->frame_done = 0;
    m.ctx->io[kIoIndexIF] = 0;
    m.tick(kFrameDots);
    EXPECT_EQ(m.ctx->frame_done, 0);
    EXPECT_EQ(m.ctx->io[kIoIndexIF] & 0x01, 0x01);
    ppu_clear_frame_ready(m.ppu);
    m.tick(kFrameDots);
    EXPECT_EQ(m.ctx->frame_done, 1);
}

TEST(PpuTiming, TraceLinesOfAFrame) {
    Machine m(1);
    ASSERT_TRUE(m.run_to_line0());
    char name[] = "ppu-trace";
    std::free(quon_ppu_trace_filename);
    // The name is a process-wide pointer released with std::free, so it needs a malloc copy, not
    // the local array.
    quon_ppu_trace_filename = static_cast<char*>(std::malloc(sizeof(name)));
    std::memcpy(quon_ppu_trace_filename, name, sizeof(name));
    quon_ppu_trace_start_frame = quon_ppu_trace_end_frame = 0;
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    m.ctx->ppu_trace_file = file;
    m.write(0xFF47, 0xE4);
    m.tick(kFrameDots);
    std::fflush(file);
    std::rewind(file);
    int lines = 0, snapshots = 0, writes = 0, checks = 0;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), file)) {
        std::string line(buffer);
        lines += line.rfind("[PPU-LINE]", 0) == 0;
        snapshots += line.rfind("[OAM-SNAPSHOT]", 0) == 0;
        // rfind with position 0 matches only at the start of the line. The old value FC is BGP's
        // reset value.
        writes += line.rfind("[PPU-WRITE] frame=1 cyc=0 ly=0 mode=2 addr=FF47 old=FC new=E4", 0) == 0;
        checks += line.rfind("[STAT-CHECK]", 0) == 0;
    }
    EXPECT_EQ(lines, 144);
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_GT(checks, 3 * 144);
    std::free(quon_ppu_trace_filename);
    // Reset so that later tests do not see a freed pointer.
    quon_ppu_trace_filename = nullptr;
}

}  // namespace
