#include "core/core.h"

void gb_serial_write_sc(GBContext* ctx, uint8_t value) { }
void gb_serial_tick(GBContext* ctx, uint32_t n) { }
