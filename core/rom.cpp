#include "core/core.h"

bool gb_context_load_rom(GBContext* ctx, const void* data, size_t size) { return {}; }
void gb_context_set_save_id(GBContext* ctx, const char* id) { }
void gb_context_get_save_id(const GBContext* ctx, char out[64]) { }
void gb_context_get_rom_title(const GBContext* ctx, char out[17]) { }
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id) { return {}; }
