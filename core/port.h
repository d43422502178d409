// Extension-port hooks: detach, input and snapshot of an attached port module. Nothing in the
// system attaches a port, so in practice the hooks take their no-port paths.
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

constexpr uint32_t kPortMaxAction = 10;
constexpr size_t kPortMaxExtensions = 16;
constexpr size_t kPortInputEventsOffset = 8;  // within public_state

// Descriptor of the module and of each extension; callbacks may be null.
struct GBPortModule {
    const char* name;
    void* user;
    void (*deactivate)(void* user, void* host);
    void (*input)(void* user, void* host, const GBPortInputEvent* event);
};

// Block whose address is handed to a module's callbacks; its contents belong to whoever attaches.
struct GBPortHost {
    uint8_t opaque[64];
};

// The attached port, owned by the context and released with free.
struct GBPortState {
    GBPortModule* module;  // never null while attached
    void* log_context;
    void (*log)(void* log_context, int level, const char* name, const char* message);  // never null
    GBPortHost module_host;
    GBPortHost extension_host;
    uint8_t public_state[48];  // bytes 8-15: count of accepted input events
    uint64_t capture;
    GBPortModule* extensions[kPortMaxExtensions];
    uint64_t extension_count;
};

void quon_port_detach(GBContext* ctx);
int quon_port_input(GBContext* ctx, const GBPortInputEvent* event);
GBPortSnapshot quon_port_snapshot(GBContext* ctx);
