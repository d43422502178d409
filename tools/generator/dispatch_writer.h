// The top-level dispatcher gb_dispatch: executors, the check of the game's HRAM routine, and the
// page table that leads every page to its dispatcher or to the interpreter.
#pragma once

#include <string>

namespace ossivane_gen {

// dispatch.cpp
std::string write_dispatch_source();

}  // namespace ossivane_gen
