// A public test ROM as a conformance case: which ROM, how it reports, and how long it may run.
// rom_case.cpp defines the one case of each test executable from its compile definitions.
#pragma once

#include <cstdint>
#include <string>

enum class RomCaseKind : uint8_t {
    kBreakpoint,        // ends at LD B,B with its verdict in B, C, D, E, H, L and on the serial port
    kBreakpointScreen,  // ends at LD B,B; then the screen must equal the reference image
    kSerial,            // prints "Passed" or "Failed" on the serial port; a reference screen if named
    kScreen,            // reports on the screen only, after running its frames
    kCartridgeRam,      // reports at $A000 (status, then text); judged against its row of reported results
    kScreenRecorded,    // reports on the screen only, with no reference picture: its hash is recorded
};

struct RomCase {
    const char* name;    // the case's name, as the CTest cases carry it
    const char* path;    // under the test ROMs folder
    RomCaseKind kind;
    const char* screen;  // the reference image under the test ROMs folder, or ""
    uint32_t frames;     // the frame budget for a verdict, or the run length of a screen-only ROM
};

extern const RomCase kRomCase;

// True when the last six bytes sent over the serial port are a breakpoint ROM's verdict (passed or
// failed): a normal run, which does not stop at the breakpoint, has then reached its result.
bool breakpoint_verdict_sent(const std::string& serial);
