#include "tests/state/fuzz_machine.h"

#include <cstring>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr uint8_t kMbc5RamBattery = 0x1B;
constexpr uint8_t kMbc3TimerRamBattery = 0x10;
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

// The clock cartridge's program: the clock set running near a minute's end, then once a frame an
// OAM DMA started and started again after a wait that follows the divider (so the second start
// lands before, during or just after the first transfer's end), and a latch and read of the seconds.
constexpr uint8_t kClockProgram[] = {
    0x3E, 0x0A, 0xEA, 0x00, 0x00,  // RAM and clock registers on
    0x3E, 0x08, 0xEA, 0x00, 0x40,  // select the seconds
    0x3E, 0x3A, 0xEA, 0x00, 0xA0,  //   58
    0x3E, 0x0C, 0xEA, 0x00, 0x40,  // select the day high byte
    0x3E, 0x01, 0xEA, 0x00, 0xA0,  //   day 256 and up, running
    0x3E, 0x08, 0xEA, 0x00, 0x40,  // the seconds again, for the reads
    0x3E, 0x93, 0xE0, 0x40,        // LCDC: on, sprites on
    0x3E, 0x01, 0xE0, 0xFF,        // IE: VBlank
    0xFB,                          // EI
    0xF0, 0x04, 0xE6, 0x3F,        // loop: LDH A,(DIV); AND 0x3F
    0x47, 0x04,                    //   LD B,A; INC B
    0x3E, 0xC1, 0xE0, 0x46,        //   OAM DMA from C100
    0x05, 0x20, 0xFD,              //   wait: DEC B; JR NZ,wait
    0x3E, 0xC2, 0xE0, 0x46,        //   OAM DMA from C200
    0xAF, 0xEA, 0x00, 0x60,        //   latch: 0
    0x3C, 0xEA, 0x00, 0x60,        //   then 1
    0xFA, 0x00, 0xA0, 0xE0, 0x81,  //   LD A,(seconds); LDH (0x81),A
    0x76, 0x18, 0xDF,              //   HALT; JR loop
};

constexpr uint8_t kEntry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0x0150
constexpr uint8_t kReti = 0xD9;

struct FuzzImage {
    uint8_t cart_type;
    const char* title;
    const uint8_t* program;
    size_t program_size;
};

FuzzImage image_of(FuzzCartridge cartridge) {
    if (cartridge == FuzzCartridge::kClock) {
        return {kMbc3TimerRamBattery, "CLOCKFUZZ", kClockProgram, sizeof(kClockProgram)};
    }
    return {kMbc5RamBattery, "STATEFUZZ", kProgram, sizeof(kProgram)};
}

std::vector<uint8_t> fuzz_machine_rom(FuzzCartridge cartridge) {
    const FuzzImage image = image_of(cartridge);
    std::vector<uint8_t> rom = test_rom(0x8000, image.cart_type, 0x00, kRam8K, image.title, 0x80);
    for (uint16_t vector = 0x40; vector <= 0x60; vector += 8) rom[vector] = kReti;
    std::memcpy(&rom[0x100], kEntry, sizeof(kEntry));
    std::memcpy(&rom[0x150], image.program, image.program_size);
    return rom;
}

}  // namespace

GBContext* fuzz_machine_create(FuzzCartridge cartridge) {
    const std::vector<uint8_t> rom = fuzz_machine_rom(cartridge);
    const GBConfig config = test_config(1);
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return nullptr;
    gb_context_load_rom(ctx, rom.data(), rom.size());
    ctx->mbc_type = rom[0x147];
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
