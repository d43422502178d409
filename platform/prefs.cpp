// Stand-in: the preferences file is not read or written yet.
#include "platform/prefs.h"

std::string runtime_preferences_path() { return {}; }
void load_runtime_preferences() {}
void save_runtime_preferences() {}
