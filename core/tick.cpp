#include "core/core.h"

void gb_tick(GBContext* ctx, uint32_t count) { }
void gb_add_cycles(GBContext* ctx, uint32_t n) { }
void gb_sync(GBContext* ctx) { }
void quon_audio_sync(GBContext* ctx) { }
