#include "tests/state/fuzz_machine.h"

#include <cstring>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr uint8_t kMbc5RamBattery = 0x1B;
constexpr uint8_t kRam8K = 0x02;
constexpr uint32_t kFrameCycles = 70224;

// SM83 code at 0x0150; the entry at 0x0100 jumps here and every interrupt vector returns at once.
constexpr uint8_t kProgram[] = {
    0xAF, 0xE0, 0x40,                    // XOR A; LDH (LCDC),A: LCD off while OAM and VRAM are written
    0x21, 0x00, 0xFE,                    // LD HL,0xFE00
    0x3E, 0x20, 0x22, 0x3E, 0x18, 0x22,  // sprite 0: Y 0x20, X 0x18
    0x3E, 0x01, 0x22, 0xAF, 0x22,        //   tile 1, no flags
    0x3E, 0x24, 0x22, 0x3E, 0x50, 0x22,  // sprite 1: Y 0x24, X 0x50
    0x3E, 0x02, 0x22, 0xAF, 0x22,        //   tile 2, no flags
    0x21, 0x10, 0x80,                    // LD HL,0x8010: tiles 1 and 2 solid
    0x3E, 0xFF, 0x06, 0x20,              // LD A,0xFF; LD B,0x20
    0x22, 0x05, 0x20, 0xFC,              // loop: LD (HL+),A; DEC B; JR NZ,loop
    0x3E, 0x80, 0xE0, 0x26,              // NR52: sound on
    0x3E, 0x77, 0xE0, 0x24,              // NR50
    0x3E, 0xFF, 0xE0, 0x25,              // NR51
    0x3E, 0x80, 0xE0, 0x11,              // NR11: duty 2
    0x3E, 0xF3, 0xE0, 0x12,              // NR12: volume 15, falling
    0x3E, 0x00, 0xE0, 0x13,              // NR13
    0x3E, 0x87, 0xE0, 0x14,              // NR14: trigger channel 1
    0x3E, 0x03, 0xE0, 0x70,              // SVBK: WRAM bank 3
    0x3E, 0xC0, 0xE0, 0x51,              // HDMA source 0xC000
    0x3E, 0x00, 0xE0, 0x52,
    0x3E, 0x08, 0xE0, 0x53,              // HDMA destination 0x8800
    0x3E, 0x00, 0xE0, 0x54,
    0x3E, 0x85, 0xE0, 0x55,              // six blocks, one per HBlank
    0x3E, 0x05, 0xE0, 0x07,              // TAC: timer on
    0x3E, 0x93, 0xE0, 0x40,              // LCDC: on, sprites on
    0x3E, 0x05, 0xE0, 0xFF,              // IE: VBlank and timer
    0xFB,                                // EI
    0x21, 0x00, 0xD0,                    // LD HL,0xD000
    0x34, 0x76, 0x18, 0xFC,              // loop: INC (HL); HALT; JR loop
};

constexpr uint8_t kEntry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x0150
constexpr uint8_t kReti = 0xD9;

}  // namespace

GBContext* fuzz_machine_create() {
    std::vector<uint8_t> rom = test_rom(0x8000, kMbc5RamBattery, 0x00, kRam8K, "STATEFUZZ", 0x80);
    for (uint16_t vector = 0x40; vector <= 0x60; vector += 8) rom[vector] = kReti;
    std::memcpy(&rom[0x100], kEntry, sizeof(kEntry));
    std::memcpy(&rom[0x150], kProgram, sizeof(kProgram));
    const GBConfig config = test_config(1);
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return nullptr;
    gb_context_load_rom(ctx, rom.data(), rom.size());
    ctx->mbc_type = kMbc5RamBattery;
    gb_context_reset(ctx, true);
    return ctx;
}

void fuzz_machine_frames(GBContext* ctx, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        const uint32_t start = ctx->cycles;
        while (!ctx->frame_done && ctx->cycles - start < kFrameCycles) gb_run_cycles(ctx, kFrameCycles);
    }
}

void fuzz_machine_cycles(GBContext* ctx, uint32_t cycles) {
    gb_reset_frame(ctx);
    const uint32_t start = ctx->cycles;
    // The run loop stops at a frame's end; a few calls cover the rest.
    for (int call = 0; call < 4 && ctx->cycles - start < cycles; ++call) {
        gb_run_cycles(ctx, cycles - (ctx->cycles - start));
        if (ctx->frame_done) gb_reset_frame(ctx);
    }
}
