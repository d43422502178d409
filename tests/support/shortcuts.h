// The runtime's speed shortcuts as one record, for tests that run a machine with some or all of them
// off (the plain form, the reference) and compare. Each field is 1 for the shortcut taken, 0 for its
// plain form; each switch is process-wide and takes its shortcut by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/switches.h"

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
    uint8_t batched_timer;   // plain: the timer steps cycle by cycle
    uint8_t deferred_audio;  // plain: the APU runs its cycles at every tick
};

constexpr Shortcuts kNoShortcuts = {"none", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Shortcuts kAllShortcuts = {"all", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

struct ShortcutField {
    uint8_t Shortcuts::*field;
    const uint8_t* value;
};

// The record's fields in the order of the core's list of speed switches, each with its switch.
constexpr ShortcutField kShortcutFields[] = {
    {&Shortcuts::halt_skip, &quon_exact_halt_skip},
    {&Shortcuts::lazy_ppu, &quon_lazy_ppu_sync},
    {&Shortcuts::interrupt_horizon, &quon_ppu_interrupt_horizon},
    {&Shortcuts::lazy_audio, &quon_lazy_audio},
    {&Shortcuts::scheduler, &quon_scheduler},
    {&Shortcuts::kept_horizon, &quon_kept_horizon},
    {&Shortcuts::draw_ahead, &quon_ppu_draw_ahead},
    {&Shortcuts::quiet_reads, &quon_ppu_quiet_reads},
    {&Shortcuts::sprite_line, &quon_ppu_sprite_line},
    {&Shortcuts::lazy_tima, &quon_lazy_tima},
    {&Shortcuts::poll_skip, &quon_poll_skip},
    {&Shortcuts::batched_timer, &quon_force_scalar_timer},
    {&Shortcuts::deferred_audio, &quon_force_eager_audio},
};

consteval bool names_every_speed_switch() {
    if (std::size(kShortcutFields) != std::size(kSpeedSwitches)) return false;
    for (size_t i = 0; i < std::size(kSpeedSwitches); ++i) {
        if (kShortcutFields[i].value != kSpeedSwitches[i].value) return false;
    }
    return true;
}
// A plain form that left a switch on would compare a shortcut with itself.
static_assert(names_every_speed_switch(), "the record must name every switch in kSpeedSwitches, in its order");

inline void set_shortcuts(const Shortcuts& s) {
    for (size_t i = 0; i < std::size(kSpeedSwitches); ++i) {
        const GBSpeedSwitch& sw = kSpeedSwitches[i];
        *sw.value = s.*kShortcutFields[i].field ? static_cast<uint8_t>(!sw.plain) : sw.plain;
    }
}

// The switches as they stand, put back when the guard goes out of scope.
struct ShortcutGuard {
    uint8_t saved[std::size(kSpeedSwitches)];
    ShortcutGuard() {
        for (size_t i = 0; i < std::size(kSpeedSwitches); ++i) saved[i] = *kSpeedSwitches[i].value;
    }
    ~ShortcutGuard() {
        for (size_t i = 0; i < std::size(kSpeedSwitches); ++i) *kSpeedSwitches[i].value = saved[i];
    }
    ShortcutGuard(const ShortcutGuard&) = delete;
    ShortcutGuard& operator=(const ShortcutGuard&) = delete;
};
