// Stand-in until the JSON state dump is built.
#include "state/state.h"

bool gb_context_write_state_json(const GBContext*, const char*) { return false; }
