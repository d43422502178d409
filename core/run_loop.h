// The run loop's HALT step, shared with its tests.
#pragma once

#include <cstdint>

struct GBContext;

// Clock cycles one pass of the run loop ticks while the CPU is halted and no interrupt is pending:
// 4, or on the monochrome model with the LCD on and the timer, DMA and serial port idle, up to the
// end of the PPU's mode (in the benchmark run up to VBlank), clamped to a limited budget.
uint32_t gb_halt_step_cycles(const GBContext* ctx, uint32_t start, uint32_t budget);
