// A read for reports and debugging: what the memory map holds at an address, taken without any of
// a bus read's side effects (no PPU catch-up, no HDMA stall, no OAM corruption, no register reads).
#include "core/core.h"

uint8_t gb_peek8(GBContext* ctx, uint16_t addr) {
    if (addr < 0x8000) return gb_mbc_read_rom(ctx, addr);
    if (addr < 0xA000) return ctx->vram[(ctx->vram_bank & 0x01) * 0x2000 + (addr - 0x8000)];
    if (addr < 0xC000) return gb_mbc_read_ram(ctx, addr);
    if (addr >= 0xE000 && addr < 0xFE00) addr = static_cast<uint16_t>(addr - 0x2000);
    if (addr < 0xE000) return *gb_wram_byte(ctx, addr);
    if (addr < 0xFEA0) return ctx->oam[addr - 0xFE00];
    if (addr < 0xFF00) return 0xFF;
    if (addr < 0xFF80) return ctx->io[addr - 0xFF00];
    if (addr < 0xFFFF) return ctx->hram[addr - 0xFF80];
    return ctx->io[kIoIndexIE];
}
