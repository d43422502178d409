#include "core/core.h"

void gb_hdma_write(GBContext* ctx, uint16_t addr, uint8_t value) { }
void gb_hdma_start(GBContext* ctx, uint8_t value) { }
void quon_hdma_hblank(GBContext* ctx) { }
void gb_hdma_copy_block(GBContext* ctx) { }
void gb_hdma_refresh_registers(GBContext* ctx) { }
uint8_t gb_hdma_status_read(GBContext* ctx) { return {}; }
