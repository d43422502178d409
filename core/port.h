// Extension-port hooks. Nothing in the system attaches a port, so the hooks take their no-port paths.
#pragma once

#include "core/context.h"

struct GBPortInputEvent {
    uint32_t action;  // 0..10
    uint8_t value;    // 1 = pressed
    uint8_t pad[3];
};
static_assert(sizeof(GBPortInputEvent) == 8);

struct GBPortSnapshot {
    uint8_t public_state[48];
    uint64_t capture;  // low byte 1: the port captures joypad input
};
static_assert(sizeof(GBPortSnapshot) == 56);

void quon_port_detach(GBContext* ctx);
int quon_port_input(GBContext* ctx, const GBPortInputEvent* event);
GBPortSnapshot quon_port_snapshot(GBContext* ctx);
