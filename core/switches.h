// Process-wide switches and counters, set by main before emulation starts and shared by every context.
#pragma once

#include <cstdint>

extern uint8_t quon_trace_enabled;
extern uint64_t quon_instruction_limit;
extern uint64_t quon_instruction_count;
extern void (*quon_instruction_limit_callback)();
extern uint8_t quon_benchmark_fast_tick_enabled;
extern uint8_t quon_force_eager_audio;
extern uint8_t quon_force_scalar_timer;
extern uint8_t quon_log_lcd_transitions;
// 1 (the default) lets the PPU fall behind between the points where something it does comes due or
// is looked at, with the results of catching up at every tick; tests clear it to compare.
extern uint8_t quon_lazy_ppu_sync;
// 1 (the default): the lagging PPU's horizon is the next dot that can set an enabled interrupt flag,
// end the frame or start an HBlank block; 0 stops it also at every STAT and LY change.
extern uint8_t quon_ppu_interrupt_horizon;
// 1 (the default) gives the APU its deferred cycles only where it is looked at or changed (sound
// register and PCM accesses, DIV write, speed switch, state save, the end of a run call); 0 runs each
// span as soon as a sample falls due. Tests clear it to compare the two.
extern uint8_t quon_lazy_audio;
// 1 (the default) lets ticks with no event due take gb_tick's inline path during a run call; 0 sends
// every tick through the slow path. Tests clear it to compare.
extern uint8_t quon_scheduler;
// 1 (the default): a PPU catch-up that stops short of the horizon keeps what is left of it; 0 works the
// horizon out afresh at every catch-up. Tests clear it to compare.
extern uint8_t quon_kept_horizon;
// 1 (the default): a PPU register read while the PPU lags short of the next dot at which a byte the
// CPU can see changes reads the register without catching up; 0 catches up at every such read.
// Tests clear it to compare.
extern uint8_t quon_ppu_quiet_reads;
// 1 (the default): a plan runs past TIMA's falling edges up to the tick that overflows it, and TIMA
// counts the edges passed when it is settled (gb_settle_counters); 0 ends a plan at each edge.
// Tests clear it to compare.
extern uint8_t quon_lazy_tima;
// 1 (the default): generated code waiting in a loop that polls a PPU register passes at once over the
// turns whose reads are answered without a catch-up and whose ticks bring nothing due; 0 runs every
// turn. Tests clear it to compare.
extern uint8_t quon_poll_skip;
// 1 (the default) lets a halted CPU take several steps in one tick; tests clear it to compare the
// result with 4-cycle stepping.
extern uint8_t quon_exact_halt_skip;
// 1 (the default): a catch-up that ends inside a background run draws the rest of the run ahead
// (GBPpuDrawnAhead); 0 draws only the pixels the catch-up reaches. Tests clear it to compare.
extern uint8_t quon_ppu_draw_ahead;
// 1 (the default): pixel runs pass over sprites, whose pixels are mixed from a per-line sprite buffer;
// 0 stops each run at the next sprite pixel, which the per-dot step draws. Tests clear it to compare.
extern uint8_t quon_ppu_sprite_line;
extern uint8_t quon_test_breakpoint_enabled;

// A speed shortcut's switch and the value that turns the shortcut off, giving the plain form the
// shortcut must agree with; the switch's default is the other value.
struct GBSpeedSwitch {
    uint8_t* value;
    uint8_t plain;
};

// Every speed shortcut of the runtime. The tests' record of the shortcuts is checked against this
// list as it is compiled, so a switch added here is one the equivalence tests turn off as well.
// Not here: the benchmark mode, which is not exact, and the traces and logs, which only watch.
inline constexpr GBSpeedSwitch kSpeedSwitches[] = {
    {&quon_exact_halt_skip, 0},   {&quon_lazy_ppu_sync, 0},   {&quon_ppu_interrupt_horizon, 0},
    {&quon_lazy_audio, 0},        {&quon_scheduler, 0},       {&quon_kept_horizon, 0},
    {&quon_ppu_draw_ahead, 0},    {&quon_ppu_quiet_reads, 0}, {&quon_ppu_sprite_line, 0},
    {&quon_lazy_tima, 0},         {&quon_poll_skip, 0},       {&quon_force_scalar_timer, 1},
    {&quon_force_eager_audio, 1},
};
