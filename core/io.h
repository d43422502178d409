// The I/O register file (FF00-FF7F) behind the bus; IE at FFFF is a plain byte of the same block.
#pragma once

#include <cstdint>

struct GBContext;

// The STAT byte of the I/O block; the PPU keeps its mode bits up to date for the bus's locks.
constexpr uint8_t kRegSTAT = 0x41;

// Reads and writes of FF00-FF7F once the OAM DMA check has let the access through.
uint8_t quon_io_read(GBContext* ctx, uint16_t addr);
void quon_io_write(GBContext* ctx, uint16_t addr, uint8_t value);
