#include "core/core.h"

void gb_context_try_load_battery_ram(GBContext* ctx) { }
void gb_context_try_load_rtc(GBContext* ctx) { }
bool gb_context_save_ram(GBContext* ctx) { return {}; }
bool gb_context_save_battery_snapshot(GBContext* ctx, const void* data, size_t size) { return {}; }
