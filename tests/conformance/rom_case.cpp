// The case of one test executable: compiled once per test ROM, with the ROM's name, path, kind,
// reference screen and frame budget as compile definitions, and linked with that ROM's machine.
#include "tests/conformance/conformance.h"

const RomCase kRomCase = {OSSIVANE_ROM_CASE, OSSIVANE_ROM_PATH, RomCaseKind::OSSIVANE_ROM_KIND, OSSIVANE_ROM_SCREEN,
                          OSSIVANE_ROM_FRAMES};
