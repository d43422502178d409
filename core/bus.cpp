#include "core/core.h"

uint8_t gb_read8(GBContext* ctx, uint16_t addr) { return {}; }
void gb_write8(GBContext* ctx, uint16_t addr, uint8_t value) { }
uint8_t quon_read8_impl(GBContext* ctx, uint16_t addr, bool final) { return {}; }
void quon_write8_impl(GBContext* ctx, uint16_t addr, uint8_t value, bool final) { }
uint16_t gb_read16(GBContext* ctx, uint16_t addr) { return {}; }
void gb_write16(GBContext* ctx, uint16_t addr, uint16_t value) { }
bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t addr) { return {}; }
bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx) { return {}; }
