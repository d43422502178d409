// libFuzzer target for the save-state loader: every input is checked and, when it passes, applied to
// one machine, which then runs a little, so a range check that lets a bad value through shows up
// as a sanitizer report in the run that follows. Seeds: state files that fuzz_seed writes.
#include <cstddef>
#include <cstdint>

#include "state/state_format.h"
#include "tests/state/fuzz_machine.h"

namespace {

constexpr uint32_t kCyclesAfterLoad = 2000;
GBContext* g_machine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_machine = fuzz_machine_create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (quon_load_state_image(g_machine, "fuzz-input", data, size)) fuzz_machine_cycles(g_machine, kCyclesAfterLoad);
    return 0;
}
