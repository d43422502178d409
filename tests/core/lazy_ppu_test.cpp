// A PPU that falls behind between its events must leave every byte the CPU can see, and at the end
// the whole PPU, as a catch-up at every tick does: two machines take the same random ticks and
// accesses, one with the PPU allowed to lag (ticks on the inline path between planned events, register
// reads without a catch-up while nothing the CPU can see has changed) and one without, on both models
// and in both speeds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/core.h"
#include "core/switches.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

struct LazySwitch {
    uint8_t saved = quon_lazy_ppu_sync;
    ~LazySwitch() { quon_lazy_ppu_sync = saved; }
};

void prepare(GBContext* ctx, const std::vector<uint8_t>& rom, bool double_speed) {
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    ctx->cgb_double_speed = double_speed ? 1 : 0;
    gb_write8(ctx, 0xFF41, 0x78);  // every STAT source, so interrupts come from each event
    gb_write8(ctx, 0xFF45, 0x40);
    gb_write8(ctx, 0xFF40, 0x93);  // background and objects on
    gb_sync(ctx);
}

// One random step, the same on both machines: a tick, a PPU register write or read, a VRAM or OAM
// access, an OAM DMA or HDMA start, an OAM-corruption hook, a reset, an IE or IF access, a STAT source
// or LYC write, a timer access; returns what a read gave.
int step(GBContext* ctx, uint32_t kind, uint32_t value) {
    static const uint16_t kPpuRegisters[] = {0xFF40, 0xFF41, 0xFF42, 0xFF43, 0xFF45, 0xFF47,
                                             0xFF48, 0xFF4A, 0xFF4B, 0xFF68, 0xFF69, 0xFF6A, 0xFF6C};
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (kind) {
        case 0: {
            uint16_t reg = kPpuRegisters[value % std::size(kPpuRegisters)];
            uint8_t v = static_cast<uint8_t>(value >> 8);
            if (reg == 0xFF40) v = (v & 0x7F) | ((value >> 16) % 8 ? 0x80 : 0);  // the LCD mostly stays on
            gb_write8(ctx, reg, v);
            return -1;
        }
        case 1: {
            // The LCD registers and the palette ports, read with or without a catch-up.
            static const uint16_t kRead[] = {0xFF40, 0xFF41, 0xFF42, 0xFF43, 0xFF44, 0xFF45, 0xFF46, 0xFF47,
                                             0xFF48, 0xFF49, 0xFF4A, 0xFF4B, 0xFF68, 0xFF69, 0xFF6A, 0xFF6B};
            return gb_read8(ctx, kRead[value % std::size(kRead)]);
        }
        case 2: gb_write8(ctx, static_cast<uint16_t>(0x8000 + value % 0x2000), byte); return -1;
        case 3: return gb_read8(ctx, static_cast<uint16_t>(0xFE00 + value % 0xA0));
        case 4: gb_write8(ctx, static_cast<uint16_t>(0xFE00 + value % 0xA0), byte); return -1;
        case 5:
            if (value % 16 == 0) gb_write8(ctx, 0xFF46, 0xC0);
            if (value % 16 == 1) gb_write8(ctx, 0xFF55, static_cast<uint8_t>((value >> 8) & 0x83));
            return -1;
        case 6: quon_trigger_oam_bug_write(ctx, static_cast<uint16_t>(0xFE00 + value % 0xA0)); return -1;
        case 7:
            if (value % 64 == 0) {  // now and then a reset, after which the PPU starts afresh
                gb_context_reset(ctx, true);
                gb_write8(ctx, 0xFF41, 0x78);
            }
            return -1;
        case 8:
            // IE and IF, which decide and show what the PPU's horizon must stop at.
            switch (value % 4) {
                case 0: gb_write8(ctx, 0xFFFF, static_cast<uint8_t>((value >> 8) & 0x1F)); return -1;
                case 1: gb_write8(ctx, 0xFF0F, static_cast<uint8_t>((value >> 8) & 0x1F)); return -1;
                case 2: return gb_read8(ctx, 0xFF0F);
                default: return gb_read8(ctx, 0xFFFF);
            }
        case 9: {
            // STAT sources and LYC, the registers that arm the STAT interrupt.
            const bool stat = value & 1;
            gb_write8(ctx, stat ? 0xFF41 : 0xFF45, static_cast<uint8_t>(stat ? (value >> 8) & 0x78 : (value >> 8) % 154));
            return -1;
        }
        case 10:
            // The timer, whose TIMA inline ticks count up lazily between overflows.
            switch (value % 5) {
                case 0: return gb_read8(ctx, 0xFF05);
                case 1: gb_write8(ctx, 0xFF05, static_cast<uint8_t>(0xF0 | (value >> 8))); return -1;
                case 2: gb_write8(ctx, 0xFF06, static_cast<uint8_t>(value >> 8)); return -1;
                case 3: gb_write8(ctx, 0xFF07, static_cast<uint8_t>((value >> 8) & 7)); return -1;
                default: gb_write8(ctx, 0xFF04, 0); return -1;
            }
        default: gb_tick(ctx, 1 + value % 24); return -1;
    }
}

TEST(LazyPpu, RandomTicksAndAccessesMatchACatchUpAtEveryTick) {
    LazySwitch guard;
    for (const uint32_t model : {0u, 1u}) {
        for (const bool double_speed : {false, true}) {
            if (model == 0 && double_speed) continue;
            SCOPED_TRACE(testing::Message() << "model " << model << (double_speed ? ", double speed" : ""));
            const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "LAZY", model ? 0xC0 : 0x00);
            const GBConfig config = test_config(model, false, false);
            ContextHolder lazy(&config), eager(&config);
            prepare(lazy, rom, double_speed);
            prepare(eager, rom, double_speed);
            // The lagging machine ticks as inside a run call: ticks with no event due take the inline
            // path, and the counters are settled before they are compared.
            lazy->scheduling = 1;
            gb_mark_settled(lazy);
            std::mt19937 random(model * 2 + double_speed);
            uint64_t lagged = 0;
            uint32_t longest_lag = 0;
            for (int i = 0; i < 200000; ++i) {
                const uint32_t roll = random() % 100;
                const uint32_t kind = roll < 85 ? 11 : roll % 11;
                const uint32_t value = random();
                quon_lazy_ppu_sync = 1;
                const int got = step(lazy, kind, value);
                gb_settle_counters(lazy);
                lagged += lazy->ppu_lagging;
                if (lazy->cycles - lazy->last_sync_cycles > longest_lag) longest_lag = lazy->cycles - lazy->last_sync_cycles;
                quon_lazy_ppu_sync = 0;
                const int want = step(eager, kind, value);
                ASSERT_EQ(got, want) << "step " << i << ", kind " << kind;
                // Every byte but the STAT and LY mirrors and IF, which a lagging PPU leaves behind until
                // they are read; the flags IE enables must be raised on the dot.
                size_t at = 0;
                auto seen_alike = [&](size_t i) {
                    return i == 0x41 || i == 0x44 || i == kIoIndexIF || lazy->io[i] == eager->io[i];
                };
                while (at < kIoSize && seen_alike(at)) ++at;
                ASSERT_EQ(at, kIoSize) << "step " << i << ", kind " << kind << ": FF" << std::hex << at << " "
                                       << int(lazy->io[at]) << " against " << int(eager->io[at]);
                const uint8_t enabled = eager->io[kIoIndexIE] & 0x1F;
                ASSERT_EQ(lazy->io[kIoIndexIF] & enabled, eager->io[kIoIndexIF] & enabled) << "step " << i;
                ASSERT_EQ(lazy->frame_done, eager->frame_done) << "step " << i;
                ASSERT_EQ(lazy->cycles, eager->cycles) << "step " << i;
                ASSERT_EQ(lazy->total_cycles, eager->total_cycles) << "step " << i;
                ASSERT_EQ(lazy->frame_lcd_off_cycles, eager->frame_lcd_off_cycles) << "step " << i;
            }
            lazy->scheduling = 0;
            // The lagging machine must have lagged, or this shows nothing.
            EXPECT_GT(lagged, 10000u);
            EXPECT_GT(longest_lag, 456u);  // longer than a line: past its STAT and LY changes
            gb_sync(lazy);
            EXPECT_EQ(std::memcmp(lazy->io, eager->io, kIoSize), 0);
            EXPECT_EQ(std::memcmp(lazy->ppu, eager->ppu, sizeof(GBPPUState)), 0);
            EXPECT_EQ(std::memcmp(lazy->vram, eager->vram, kVramSize), 0);
            EXPECT_EQ(std::memcmp(lazy->oam, eager->oam, kOamSize), 0);
            EXPECT_EQ(lazy->last_sync_cycles, eager->last_sync_cycles);
        }
    }
}

}  // namespace
