// Two machines compared by what a save state holds of them: the core block (taken by the save
// state's own capture, so every field it holds is compared), cartridge RAM, WRAM, VRAM, OAM, HRAM,
// I/O, and the PPU and APU records. Nothing the runtime only derives is looked at.
#pragma once

#include <string>

struct GBContext;

// Empty when the two machines would save the same state; otherwise one line per section that
// differs, each naming its first differing field (a core block field by its context name, else
// "<section> byte N") with both values, labelled `a_name` and `b_name`, in file order.
std::string saved_state_difference(GBContext* a, GBContext* b, const char* a_name, const char* b_name);
