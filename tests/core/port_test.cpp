/*
 * Drives the port hooks (input, snapshot, detach) against a hand-built port and checks their
 * return codes, the event counter and the exact order of callbacks and log lines. The fake links
 * its modules into a port and hangs that port on a context; the hooks then call back into
 * recording functions, which append text to one shared list that the tests compare whole. A test
 * that attaches a fake detaches it before the scope ends, because the port points into the fake.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/port.h"
#include "tests/support/fixtures.h"

namespace {

// The event counter is the eight bytes at offset 8 of the public state, in host byte order.
// Copying them out avoids an unaligned or type-punned read.
uint64_t input_events(const uint8_t public_state[48]) {
    uint64_t events;
    std::memcpy(&events, public_state + 8, sizeof(events));
    return events;
}

// Records every callback and log line of a fake port, in order.
struct Recorder {
    std::vector<std::string> calls;
    GBPortState* port = nullptr;
};

// A module's user pointer leads to a two-slot array: slot 0 holds the recorder, slot 1 the name.
Recorder* recorder_of(void* user) { return static_cast<Recorder*>(static_cast<void**>(user)[0]); }
const char* name_of(void* user) { return static_cast<const char*>(static_cast<void**>(user)[1]); }

void record_deactivate(void* user, void* host) {
    Recorder* r = recorder_of(user);
    // The host pointer is identified by its address inside the port, so the port must still be
    // allocated when the callback runs. An unknown host is recorded as "?" and fails the list
    // comparison.
    const char* which = host == &r->port->module_host ? "module host" : host == &r->port->extension_host ? "extension host" : "?";
    r->calls.push_back(std::string("deactivate ") + name_of(user) + " " + which + " count " +
                       std::to_string(r->port->extension_count));
}

void record_input(void* user, void* host, const GBPortInputEvent* event) {
    Recorder* r = recorder_of(user);
    const char* which = host == &r->port->module_host ? "module host" : host == &r->port->extension_host ? "extension host" : "?";
    r->calls.push_back(std::string("input ") + name_of(user) + " " + which + " action " + std::to_string(event->action));
}

// Unlike the module callbacks, the log gets the recorder itself as its context, not the two-slot
// array.
void record_log(void* log_context, int level, const char* name, const char* message) {
    static_cast<Recorder*>(log_context)->calls.push_back("log " + std::to_string(level) + " " + name + ": " + message);
}

// A port with a module and `extensions` extensions, allocated with malloc as the context expects.
struct FakePort {
    Recorder recorder;
    GBPortModule module{};
    GBPortModule extension[3]{};
    // Row 0 belongs to the module and row i + 1 to extension i.
    void* users[4][2];
    const char* names[4] = {"mod", "ext0", "ext1", "ext2"};

    // Takes at most three extensions. The port keeps pointers to this object's members, so the
    // object must neither move nor die before the detach.
    void attach(GBContext* ctx, size_t extensions, bool callbacks) {
        // Zeroed memory starts the event counter at 0, which the totals in the tests rely on.
        GBPortState* port = static_cast<GBPortState*>(std::calloc(1, sizeof(GBPortState)));
        recorder.port = port;
        GBPortModule* all[4] = {&module, &extension[0], &extension[1], &extension[2]};
        for (int i = 0; i < 4; ++i) {
            users[i][0] = &recorder;
            users[i][1] = const_cast<char*>(names[i]);
            all[i]->name = names[i];
            all[i]->user = users[i];
            all[i]->deactivate = callbacks ? record_deactivate : nullptr;
            all[i]->input = callbacks ? record_input : nullptr;
        }
        port->module = &module;
        port->log_context = &recorder;
        port->log = record_log;
        for (size_t i = 0; i < extensions; ++i) port->extensions[i] = &extension[i];
        port->extension_count = extensions;
        ctx->port = port;
    }
};

}  // namespace

TEST(Port, WithoutAPortTheHooksDoNothing) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    ASSERT_EQ(ctx->port, nullptr);
    GBPortInputEvent bad{11, 1, {}};
    GBPortInputEvent good{0, 1, {}};
    // Both a null context and a context without a port must give 6, even for a null or
    // out-of-range event, so the missing port outranks a bad event.
    for (GBContext* c : {static_cast<GBContext*>(nullptr), ctx.ctx}) {
        EXPECT_EQ(quon_port_input(c, nullptr), 6);
        EXPECT_EQ(quon_port_input(c, &bad), 6);
        EXPECT_EQ(quon_port_input(c, &good), 6);
        GBPortSnapshot snapshot = quon_port_snapshot(c);
        GBPortSnapshot zero{};
        EXPECT_EQ(std::memcmp(&snapshot, &zero, sizeof(snapshot)), 0);
        quon_port_detach(c);
    }
    EXPECT_EQ(ctx->port, nullptr);
}

TEST(Port, InputIsCountedAndDeliveredToModuleThenExtensions) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    FakePort fake;
    fake.attach(ctx, 2, true);

    struct Row { uint32_t action; int expected; };
    // 10 is the highest accepted action and 11 the first refused. 0xFFFFFFFF would slip through a
    // signed comparison as -1.
    for (Row row : {Row{11, 1}, Row{0xFFFFFFFF, 1}, Row{10, 0}, Row{0, 0}}) {
        uint64_t before = input_events(ctx->port->public_state);
        GBPortInputEvent event{row.action, 1, {}};
        EXPECT_EQ(quon_port_input(ctx, &event), row.expected) << row.action;
        EXPECT_EQ(input_events(ctx->port->public_state), before + (row.expected == 0 ? 1 : 0)) << row.action;
    }
    // A null event gets the same code as a bad action and leaves the counter at 2, from the two
    // accepted rows.
    EXPECT_EQ(quon_port_input(ctx, nullptr), 1);
    EXPECT_EQ(input_events(ctx->port->public_state), 2u);
    EXPECT_EQ(fake.recorder.calls, (std::vector<std::string>{
                                       "input mod module host action 10",
                                       "input ext0 extension host action 10",
                                       "input ext1 extension host action 10",
                                       "input mod module host action 0",
                                       "input ext0 extension host action 0",
                                       "input ext1 extension host action 0",
                                   }));

    ctx->port->capture = 1;
    // Marking the last of the 48 bytes exposes a snapshot copy that stops short.
    ctx->port->public_state[47] = 0x5A;
    GBPortSnapshot snapshot = quon_port_snapshot(ctx);
    EXPECT_EQ(std::memcmp(snapshot.public_state, ctx->port->public_state, 48), 0);
    EXPECT_EQ(input_events(snapshot.public_state), 2u);
    // Reading by raw offset pins the layout: the capture flag directly follows the 48 state bytes.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&snapshot)[48], 1);
    quon_port_detach(ctx);
}

TEST(Port, InputWithoutCallbacksIsStillCounted) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    FakePort fake;
    fake.attach(ctx, 3, false);
    GBPortInputEvent event{10, 1, {}};
    EXPECT_EQ(quon_port_input(ctx, &event), 0);
    EXPECT_EQ(input_events(ctx->port->public_state), 1u);
    quon_port_detach(ctx);
}

TEST(Port, DetachDeactivatesExtensionsLastFirstThenTheModule) {
    for (bool callbacks : {true, false}) {
        GBConfig config = test_config(1);
        ContextHolder ctx(&config);
        FakePort fake;
        fake.attach(ctx, 3, callbacks);
        quon_port_detach(ctx);  // frees the port; ASan reports a mismatch or leak
        EXPECT_EQ(ctx->port, nullptr);
        std::vector<std::string> expected;
        for (const char* name : {"ext2", "ext1", "ext0"}) {
            if (callbacks) {
                // The count drops before the callback runs: with three attached, "ext2" already
                // sees 2 and "ext0" sees 0.
                int count = name[3] - '0';
                expected.push_back(std::string("deactivate ") + name + " extension host count " + std::to_string(count));
            }
            // The log line follows the callback and appears even when there is none.
            expected.push_back(std::string("log 0 ") + name + ": extension deactivated");
        }
        if (callbacks) expected.push_back("deactivate mod module host count 0");
        expected.push_back("log 0 mod: module deactivated");
        // The recorder lives in the fake, not in the freed port, so its list is still readable
        // here.
        EXPECT_EQ(fake.recorder.calls, expected) << "callbacks " << callbacks;
    }
}
