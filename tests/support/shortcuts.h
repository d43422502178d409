// The runtime's speed shortcuts, switched all at once: every one off is the plain form that each
// must match. The guard puts back the switches a test found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/run_loop.h"
#include "core/switches.h"
#include "ppu/ppu.h"

inline uint8_t* const* shortcut_switches() {
    static uint8_t* const all[] = {&quon_exact_halt_skip, &quon_lazy_ppu_sync,   &quon_ppu_interrupt_horizon,
                                   &quon_lazy_audio,      &quon_scheduler,       &quon_kept_horizon,
                                   &quon_ppu_draw_ahead,  &quon_ppu_quiet_reads, &quon_ppu_sprite_line,
                                   &quon_lazy_tima};
    return all;
}
constexpr size_t kShortcutCount = 10;

inline void set_every_shortcut(uint8_t on) {
    for (size_t i = 0; i < kShortcutCount; ++i) *shortcut_switches()[i] = on;
}

struct ShortcutGuard {
    uint8_t saved[kShortcutCount];
    ShortcutGuard() {
        for (size_t i = 0; i < kShortcutCount; ++i) saved[i] = *shortcut_switches()[i];
    }
    ~ShortcutGuard() {
        for (size_t i = 0; i < kShortcutCount; ++i) *shortcut_switches()[i] = saved[i];
    }
    ShortcutGuard(const ShortcutGuard&) = delete;
    ShortcutGuard& operator=(const ShortcutGuard&) = delete;
};
