#include "core/core.h"

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t addr) { return {}; }
bool gb_resolve_rom_offset(GBContext* ctx, uint16_t addr, uint64_t* offset) { return {}; }
uint8_t gb_mbc_read_rom(GBContext* ctx, uint16_t addr) { return {}; }
void gb_mbc_write_register(GBContext* ctx, uint16_t addr, uint8_t value) { }
uint8_t gb_mbc_read_ram(GBContext* ctx, uint16_t addr) { return {}; }
void gb_mbc_write_ram(GBContext* ctx, uint16_t addr, uint8_t value) { }
