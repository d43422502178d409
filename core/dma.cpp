#include "core/core.h"

void gb_dma_start(GBContext* ctx, uint8_t value) { }
void gb_dma_tick(GBContext* ctx, uint32_t n) { }
void gb_dma_advance_active(GBContext* ctx, uint32_t n) { }
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) { return {}; }
