#include "core/core.h"

int quon_data_mod_load_file(GBContext* ctx, const char* path) { return {}; }
void quon_data_mod_unload(GBContext* ctx) { }
size_t quon_data_mod_entry_count(GBContext* ctx) { return {}; }
uint8_t quon_data_mod_read_rom(GBContext* ctx, uint64_t rom_offset, bool without_mod) { return {}; }
const char* quon_data_mod_status_string(int status) { return nullptr; }
