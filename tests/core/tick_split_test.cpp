// However an instruction's cycles are split into ticks, the machine ends in the same state: here with
// HBlank HDMA stalls paid inside the ticks, a sounding channel and double speed, where the APU must see
// a tick's own cycles before the stall that its catch-up pays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apu/apu.h"
#include "core/core.h"
#include "tests/support/fixtures.h"

namespace {

// A colour-mode machine with the LCD on, channel 1 sounding and an HBlank HDMA of many blocks armed.
void prepare(GBContext* ctx, const std::vector<uint8_t>& rom, bool double_speed) {
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    ctx->cgb_double_speed = double_speed ? 1 : 0;
    const struct { uint16_t address; uint8_t value; } writes[] = {
        {0xFF26, 0x80}, {0xFF25, 0xFF}, {0xFF24, 0x77}, {0xFF12, 0xF0}, {0xFF13, 0x37}, {0xFF14, 0x87},
        {0xFF51, 0xC0}, {0xFF52, 0x00}, {0xFF53, 0x80}, {0xFF54, 0x00}, {0xFF55, 0xFF},
    };
    for (const auto& w : writes) gb_write8(ctx, w.address, w.value);
}

TEST(TickSplit, WholeAndSplitTicksLeaveTheSameMachine) {
    const std::vector<uint8_t> rom = test_rom(0x8000, 0x1B, 0x00, 0x02, "SPLIT", 0xC0);
    for (const bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        const GBConfig config = test_config(1, false, true);
        ContextHolder whole(&config), split(&config);
        prepare(whole, rom, double_speed);
        prepare(split, rom, double_speed);
        // 24-cycle instructions, once as one tick and once as the interpreter's 7+1, 3+1, 4, 3+1, 3+1.
        const uint32_t pieces[] = {7, 1, 3, 1, 4, 3, 1, 3, 1};
        for (int i = 0; i < 3000; ++i) {
            gb_tick(whole, 24);
            for (uint32_t n : pieces) gb_tick(split, n);
        }
        quon_audio_sync(whole);
        quon_audio_sync(split);
        EXPECT_EQ(whole->cycles, split->cycles);
        EXPECT_EQ(whole->div_counter, split->div_counter);
        EXPECT_EQ(std::memcmp(whole->apu, split->apu, sizeof(GBAPUState)), 0);
    }
}

}  // namespace
