/*
 * Gives the shared switches their one storage and their start values. The speed shortcuts start
 * on, while tracing, benchmark mode and the forced plain paths start off; an instruction limit of
 * 0 means no limit.
 */
#include "core/switches.h"

uint8_t quon_trace_enabled = 0;
uint64_t quon_instruction_limit = 0;
uint64_t quon_instruction_count = 0;
void (*quon_instruction_limit_callback)() = nullptr;
uint8_t quon_benchmark_fast_tick_enabled = 0;
uint8_t quon_force_eager_audio = 0;
uint8_t quon_force_scalar_timer = 0;
uint8_t quon_log_lcd_transitions = 0;
uint8_t quon_lazy_ppu_sync = 1;
uint8_t quon_lazy_audio = 1;
uint8_t quon_ppu_interrupt_horizon = 1;
uint8_t quon_scheduler = 1;
uint8_t quon_kept_horizon = 1;
uint8_t quon_ppu_quiet_reads = 1;
uint8_t quon_lazy_tima = 1;
uint8_t quon_poll_skip = 1;
uint8_t quon_exact_halt_skip = 1;
uint8_t quon_ppu_draw_ahead = 1;
uint8_t quon_ppu_sprite_line = 1;
uint8_t quon_test_breakpoint_enabled = 0;
