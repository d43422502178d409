// Stand-in until the save-state file is built: saving and loading refuse.
#include <cstdio>

#include "state/state.h"

bool gb_context_save_state_file(GBContext*, const char*) { return false; }
bool gb_context_load_state_file(GBContext*, const char*) { return false; }
