// The report read: every address gives what the memory map holds and leaves the machine as it was,
// where a bus read of the same address may catch the PPU up or run the I/O registers' reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<uint8_t> snapshot(const GBContext* ctx) {
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(ctx),
                               reinterpret_cast<const uint8_t*>(ctx) + sizeof(GBContext));
    const uint8_t* ppu = reinterpret_cast<const uint8_t*>(ctx->ppu);
    bytes.insert(bytes.end(), ppu, ppu + sizeof(GBPPUState));
    bytes.insert(bytes.end(), ctx->io, ctx->io + kIoSize);
    return bytes;
}

TEST(Peek, ReadsTheMemoryMapWithoutSideEffects) {
    for (uint32_t model : {0u, 1u}) {
        GBConfig config = test_config(model);
        ContextHolder ctx(&config);
        const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00);
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        gb_context_reset(ctx, true);
        ctx->vram[0x0123] = 0x5A;
        ctx->wram[0x0010] = 0x77;
        ctx->hram[0x05] = 0x42;
        gb_add_cycles(ctx, 1000);  // the PPU may now lag behind
        const std::vector<uint8_t> before = snapshot(ctx);
        for (uint32_t addr = 0; addr <= 0xFFFF; ++addr) gb_peek8(ctx, static_cast<uint16_t>(addr));
        EXPECT_EQ(snapshot(ctx), before) << "model " << model;
        EXPECT_EQ(gb_peek8(ctx, 0x8123), 0x5A);
        EXPECT_EQ(gb_peek8(ctx, 0xC010), 0x77);
        EXPECT_EQ(gb_peek8(ctx, 0xE010), 0x77);
        EXPECT_EQ(gb_peek8(ctx, 0xFF85), 0x42);
        EXPECT_EQ(gb_peek8(ctx, 0x0147), rom[0x147]);
    }
}

}  // namespace
