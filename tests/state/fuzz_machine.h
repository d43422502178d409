// The machines the loader's fuzzer loads into, each on a small colour cartridge image with 8 KiB of
// battery RAM, so that their save states hold a machine at work. The plain one (MBC5) draws two
// sprites, plays a tone, arms an HBlank DMA, runs the timer and then counts frames in WRAM bank 3;
// the clock one (MBC3 with its clock) runs the clock and starts OAM DMAs over one another.
#pragma once

#include <cstdint>

#include "core/core.h"

enum class FuzzCartridge : uint8_t { kPlain, kClock };

GBContext* fuzz_machine_create(FuzzCartridge cartridge);
// Whole frames as the program's headless loop runs them.
void fuzz_machine_frames(GBContext* ctx, uint32_t frames);
// About `cycles` cycles in the run loop, wherever that leaves the frame.
void fuzz_machine_cycles(GBContext* ctx, uint32_t cycles);
