// The preferences file runtime_prefs.ini: audio settings, the selected save-state slot and every
// binding, read once at start-up and rewritten whenever one of them changes.
#pragma once

#include <string>

struct GBInputBinding;

std::string runtime_preferences_path();
void load_runtime_preferences();
void save_runtime_preferences();
// Loads and saves an explicit path (the two above use runtime_preferences_path()). Loading sets
// the defaults first; an empty path or a file that cannot be read leaves just the defaults.
// Saving an empty path does nothing; a failed write prints one line, keeps the old file and
// returns false.
void load_runtime_preferences_from(const std::string& path);
bool save_runtime_preferences_to(const std::string& path);
// The whole file as it is written from the current settings, 78 lines.
std::string runtime_preferences_text();
void binding_to_config_value(const GBInputBinding& binding, char buffer[64]);
char* trim_ascii(char* text);
