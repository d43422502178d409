// The runtime's speed shortcuts as one record, for tests that run a machine with some or all of them
// off (the plain form, the reference) and compare. Each is a process-wide switch, 1 by default.
#pragma once

#include <cstdint>

#include "core/run_loop.h"
#include "core/switches.h"
#include "ppu/ppu.h"

struct Shortcuts {
    const char* name;
    uint8_t halt_skip;
    uint8_t lazy_ppu;
    uint8_t interrupt_horizon;
    uint8_t lazy_audio;
    uint8_t scheduler;
    uint8_t kept_horizon;
    uint8_t draw_ahead;
    uint8_t quiet_reads;
    uint8_t sprite_line;
    uint8_t lazy_tima;
    uint8_t poll_skip;
};

constexpr Shortcuts kNoShortcuts = {"none", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Shortcuts kAllShortcuts = {"all", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

inline void set_shortcuts(const Shortcuts& s) {
    quon_exact_halt_skip = s.halt_skip;
    quon_lazy_ppu_sync = s.lazy_ppu;
    quon_ppu_interrupt_horizon = s.interrupt_horizon;
    quon_lazy_audio = s.lazy_audio;
    quon_scheduler = s.scheduler;
    quon_kept_horizon = s.kept_horizon;
    quon_ppu_draw_ahead = s.draw_ahead;
    quon_ppu_quiet_reads = s.quiet_reads;
    quon_ppu_sprite_line = s.sprite_line;
    quon_lazy_tima = s.lazy_tima;
    quon_poll_skip = s.poll_skip;
}

// The switches as they stand, put back when the guard goes out of scope.
struct ShortcutGuard {
    Shortcuts saved = {"saved",        quon_exact_halt_skip, quon_lazy_ppu_sync,   quon_ppu_interrupt_horizon,
                       quon_lazy_audio, quon_scheduler,       quon_kept_horizon,    quon_ppu_draw_ahead,
                       quon_ppu_quiet_reads, quon_ppu_sprite_line, quon_lazy_tima, quon_poll_skip};
    ~ShortcutGuard() { set_shortcuts(saved); }
};
