// The I/O register file (FF00-FF7F) behind the bus; IE at FFFF is a plain byte of the same block.
#pragma once

#include <cstdint>

struct GBContext;

// The STAT byte of the I/O block; the PPU keeps its mode bits up to date for the bus's locks.
constexpr uint8_t kRegSTAT = 0x41;

// The PPU's registers in the I/O page (low byte of the address): LCDC .. WX with FF46, and the colour
// palette ports BCPS .. OCPD. Their reads may be answered without a catch-up.
constexpr bool quon_io_is_ppu_register(uint8_t reg) {
    return (reg >= 0x40 && reg <= 0x4B) || (reg >= 0x68 && reg <= 0x6B);
}

// Reads and writes of FF00-FF7F once the OAM DMA check has let the access through.
uint8_t quon_io_read(GBContext* ctx, uint16_t addr);
void quon_io_write(GBContext* ctx, uint16_t addr, uint8_t value);
