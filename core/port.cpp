// Extension-port hooks.
#include "core/port.h"

#include <cstdlib>
#include <cstring>

namespace {

// Detaches a port, passes input events to it and copies out its state. Input goes to the module
// first and then to the extensions in list order, while detach runs the other way: extensions from
// last to first, then the module. The hooks share the state behind ctx->port and accept a null
// context or an absent port.
constexpr int kPortOk = 0;
constexpr int kPortBadEvent = 1;
constexpr int kPortNotAttached = 6;

// Last extension first; the count drops before each callback so a callback sees the shrunk list.
void deactivate_extensions(GBPortState* port) {
    while (port->extension_count != 0) {
        port->extension_count -= 1;
        GBPortModule* extension = port->extensions[port->extension_count];
        if (extension->deactivate) extension->deactivate(extension->user, &port->extension_host);
        port->log(port->log_context, 0, extension->name, "extension deactivated");
    }
}

void count_input_event(GBPortState* port) {
    uint64_t events;
    // The count sits in a byte array, so memcpy avoids aliasing and alignment trouble.
    std::memcpy(&events, port->public_state + kPortInputEventsOffset, sizeof(events));
    events += 1;
    std::memcpy(port->public_state + kPortInputEventsOffset, &events, sizeof(events));
}

}  // namespace

void quon_port_detach(GBContext* ctx) {
    if (!ctx || !ctx->port) return;
    GBPortState* port = ctx->port;
    deactivate_extensions(port);
    if (port->module->deactivate) port->module->deactivate(port->module->user, &port->module_host);
    port->log(port->log_context, 0, port->module->name, "module deactivated");
    // The callbacks above ran with the port still attached. The free releases only the port block,
    // not the module or extension descriptors.
    ctx->port = nullptr;
    std::free(port);
}

int quon_port_input(GBContext* ctx, const GBPortInputEvent* event) {
    if (!ctx || !ctx->port) return kPortNotAttached;
    if (!event || event->action > kPortMaxAction) return kPortBadEvent;
    GBPortState* port = ctx->port;
    // Counted before delivery, so the callbacks already find this event in the total.
    count_input_event(port);
    if (port->module->input) port->module->input(port->module->user, &port->module_host, event);
    for (uint64_t i = 0; i < port->extension_count; ++i) {
        GBPortModule* extension = port->extensions[i];
        if (extension->input) extension->input(extension->user, &port->extension_host, event);
    }
    return kPortOk;
}

GBPortSnapshot quon_port_snapshot(GBContext* ctx) {
    GBPortSnapshot snapshot{};
    if (!ctx || !ctx->port) return snapshot;
    std::memcpy(snapshot.public_state, ctx->port->public_state, sizeof(snapshot.public_state));
    snapshot.capture = ctx->port->capture;
    return snapshot;
}
