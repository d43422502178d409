// libFuzzer target for the save-state loader: every input is checked and, when it passes, applied to
// a machine, which then runs a little, so a range check that lets a bad value through shows up as a
// sanitizer report or a hang in the run that follows. There are two machines, a plain cartridge and
// a clock cartridge; an input goes to the one whose ROM its header names (the plain one when it names
// neither). Seeds: state files of both that fuzz_seed writes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state/state_format.h"
#include "tests/state/fuzz_machine.h"

namespace {

constexpr uint32_t kCyclesAfterLoad = 2000;
constexpr size_t kRomHashAt = offsetof(GBStateHeader, rom_hash);
GBContext* g_plain = nullptr;
GBContext* g_clock = nullptr;
uint64_t g_clock_hash = 0;

GBContext* machine_for(const uint8_t* data, size_t size) {
    uint64_t hash = 0;
    if (size < kRomHashAt + sizeof(hash)) return g_plain;
    std::memcpy(&hash, data + kRomHashAt, sizeof(hash));
    return hash == g_clock_hash ? g_clock : g_plain;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_plain = fuzz_machine_create(FuzzCartridge::kPlain);
    g_clock = fuzz_machine_create(FuzzCartridge::kClock);
    g_clock_hash = quon_state_rom_hash(g_clock->rom, g_clock->rom_size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GBContext* machine = machine_for(data, size);
    if (quon_load_state_image(machine, "fuzz-input", data, size)) fuzz_machine_cycles(machine, kCyclesAfterLoad);
    return 0;
}
