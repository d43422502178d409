// The run loop's HALT step, shared with its tests.
#pragma once

#include <cstdint>

struct GBContext;

// Clock cycles one pass of the run loop ticks while the CPU is halted and no interrupt is pending:
// 4, or on the monochrome model with the LCD on and the timer, DMA and serial port idle, up to the
// end of the PPU's mode (in the benchmark run up to VBlank), clamped to a limited budget.
// Every other case, when the tick takes the general path, takes as many whole 4-cycle steps in one tick
// as leave the machine exactly as stepping 4 cycles at a time would: up to the step before the next
// PPU, timer or serial event, at most to the step in which an audio sample falls due or the budget ends.
uint32_t gb_halt_step_cycles(const GBContext* ctx, uint32_t start, uint32_t budget);
