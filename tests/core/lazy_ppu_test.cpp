// A PPU that falls behind between its events, and an APU given its cycles only where it is looked at,
// must leave every byte the CPU can see, and at the end the whole PPU and APU, as the plain form does:
// two machines take the same random ticks and accesses, one with every shortcut on (ticks on the
// inline path between planned events, register reads without a catch-up while nothing the CPU can see
// has changed, TIMA counted lazily, audio spans run when looked at) and one with every shortcut off, on
// both models and in both speeds. The sound traffic polls NR52 while lengths run out, writes DIV and
// triggers channels just before and after frame-sequencer edges, sweeps with and without a shift and
// powers the APU off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "apu/apu.h"
#include "core/core.h"
#include "core/switches.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"
#include "tests/support/shortcuts.h"

namespace {


void prepare(GBContext* ctx, const std::vector<uint8_t>& rom, bool double_speed) {
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    ctx->cgb_double_speed = double_speed ? 1 : 0;
    gb_write8(ctx, 0xFF41, 0x78);  // every STAT source, so interrupts come from each event
    gb_write8(ctx, 0xFF45, 0x40);
    gb_write8(ctx, 0xFF40, 0x93);  // background and objects on
    gb_sync(ctx);
}

// Ticks to a few cycles before or after the divider's next frame-sequencer edge (bit 12 falling,
// bit 13 in double speed).
void tick_near_sequencer_edge(GBContext* ctx, uint32_t value) {
    const uint32_t period = ctx->cgb_double_speed ? 0x4000 : 0x2000;
    const uint32_t until = period - (ctx->div_counter & (period - 1));
    const uint32_t offset = value % 16;
    const uint32_t cycles = (value & 16) ? until + offset : (until > offset ? until - offset : until);
    for (uint32_t left = cycles; left != 0;) {
        const uint32_t n = left < 20 ? left : 20;
        gb_tick(ctx, n);
        left -= n;
    }
}

// Sound traffic: NR52 polled (most often), a channel triggered with a short length and the length
// enable near a sequencer edge, a DIV write near one, channel 1's sweep with shift 0 or not, power off
// and on, other register reads.
int sound_step(GBContext* ctx, uint32_t value) {
    static const uint16_t kTrigger[] = {0xFF14, 0xFF19, 0xFF1E, 0xFF23};
    static const uint16_t kLength[] = {0xFF11, 0xFF16, 0xFF1B, 0xFF20};
    static const uint16_t kEnvelope[] = {0xFF12, 0xFF17, 0xFF1C, 0xFF21};
    const uint8_t byte = static_cast<uint8_t>(value >> 8);
    switch (value % 8) {
        case 0:
        case 1:
        case 2: return gb_read8(ctx, 0xFF26);
        case 3: {
            const uint32_t channel = (value >> 16) % 4;
            if (channel == 2) gb_write8(ctx, 0xFF1A, 0x80);
            if (channel != 2) gb_write8(ctx, kEnvelope[channel], static_cast<uint8_t>(0x08 | (byte & 0xF0)));
            // Lengths of 1 to 4 (256 down to 253 for the wave channel), which run out within a few steps.
            gb_write8(ctx, kLength[channel], static_cast<uint8_t>((channel == 2 ? 0xFF : 0x3F) - (byte & 3)));
            tick_near_sequencer_edge(ctx, value >> 20);
            gb_write8(ctx, kTrigger[channel], static_cast<uint8_t>(0xC0 | (byte & 0x07)));
            return -1;
        }
        case 4:
            tick_near_sequencer_edge(ctx, value >> 20);
            gb_write8(ctx, 0xFF04, 0);
            return -1;
        case 5:
            // Sweep period 1 to 7, up or down, shift 0 or 1 to 7; then a trigger of channel 1.
            gb_write8(ctx, 0xFF10, static_cast<uint8_t>(0x10 | (byte & 0x6F) | ((value >> 16) & 1 ? 0 : (byte & 7))));
            gb_write8(ctx, 0xFF12, 0xF0);
            gb_write8(ctx, 0xFF13, static_cast<uint8_t>(value >> 24));
            gb_write8(ctx, 0xFF14, static_cast<uint8_t>(0x80 | ((value >> 16) & 0x47)));
            return -1;
        case 6:
            if (byte % 4 == 0) {
                gb_write8(ctx, 0xFF26, 0x00);
                gb_tick(ctx, 4 + byte);
                gb_write8(ctx, 0xFF26, 0x80);
            }
            return -1;
        default: return gb_read8(ctx, static_cast<uint16_t>(0xFF10 + (value >> 16) % 0x30));
    }
}

// One random step, the same on both machines: a tick, a PPU register write or read, a VRAM or OAM
// access, an OAM DMA or HDMA start, an OAM-corruption hook, a reset, an IE or IF access, a STAT source
// or LYC write, a timer access, sound traffic; returns what a read gave.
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
        case 11: return sound_step(ctx, value);
        default: gb_tick(ctx, 1 + value % 24); return -1;
    }
}

TEST(LazyPpu, RandomTicksAndAccessesMatchACatchUpAtEveryTick) {
    ShortcutGuard guard;
    for (const uint32_t model : {0u, 1u}) {
        for (const bool double_speed : {false, true}) {
            if (model == 0 && double_speed) continue;
            SCOPED_TRACE(testing::Message() << "model " << model << (double_speed ? ", double speed" : ""));
            const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "LAZY", model ? 0xC0 : 0x00);
            const GBConfig config = test_config(model, false, true);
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
            int last_status = 0;
            uint32_t channels_ended = 0;
            for (int i = 0; i < 200000; ++i) {
                const uint32_t roll = random() % 100;
                const uint32_t kind = roll < 78 ? 12 : roll < 86 ? 11 : roll % 11;
                const uint32_t value = random();
                set_shortcuts(kAllShortcuts);
                const int got = step(lazy, kind, value);
                gb_settle_counters(lazy);
                lagged += lazy->ppu_lagging;
                if (lazy->cycles - lazy->last_sync_cycles > longest_lag) longest_lag = lazy->cycles - lazy->last_sync_cycles;
                set_shortcuts(kNoShortcuts);
                const int want = step(eager, kind, value);
                ASSERT_EQ(got, want) << "step " << i << ", kind " << kind;
                if (kind == 11 && value % 8 < 3) {
                    if (last_status & ~got & 0x0F) ++channels_ended;  // a poll saw a channel stop
                    last_status = got;
                }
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
            set_shortcuts(kAllShortcuts);
            quon_audio_sync(lazy);
            set_shortcuts(kNoShortcuts);
            quon_audio_sync(eager);
            EXPECT_EQ(std::memcmp(lazy->apu, eager->apu, sizeof(GBAPUState)), 0);
            // The lagging machine must have lagged, or this shows nothing.
            EXPECT_GT(lagged, 10000u);
            EXPECT_GT(longest_lag, 456u);  // longer than a line: past its STAT and LY changes
            EXPECT_GT(channels_ended, 100u);  // polls saw lengths run out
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
