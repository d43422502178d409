// The machine the loader's fuzzer loads into: a small colour cartridge image (MBC5 with 8 KiB of
// battery RAM) whose program draws two sprites, plays a tone, arms an HBlank DMA, runs the timer
// and then counts frames in WRAM bank 3, so its save states hold a machine at work.
#pragma once

#include <cstdint>

#include "core/core.h"

GBContext* fuzz_machine_create();
// Whole frames as the program's headless loop runs them.
void fuzz_machine_frames(GBContext* ctx, uint32_t frames);
// About `cycles` cycles in the run loop, wherever that leaves the frame.
void fuzz_machine_cycles(GBContext* ctx, uint32_t cycles);
