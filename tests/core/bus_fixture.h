// Contexts for the bus and register-file tests, put into the post-boot state field by field so
// that the tests depend only on the bus and the register file.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

enum class Model { dmg, cgb, compat };

inline const char* model_name(Model m) { return m == Model::dmg ? "dmg" : m == Model::cgb ? "cgb" : "compat"; }

inline GBConfig model_config(Model m, bool audio = false) {
    return test_config(m == Model::dmg ? 0 : 1, m == Model::compat, audio);
}

// The banks, PPU state and I/O bytes that a hard reset leaves on each model.
inline void set_post_boot(GBContext* ctx) {
    const bool cgb = ctx->config.model == 1;
    const bool cgb_mode = cgb && ctx->config.cgb_compatibility_mode == 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
    ctx->rom_bank = 1;
    ctx->rom_bank_low = 1;
    ctx->div_counter = cgb ? 0x0000 : 0xABCC;
    std::memset(ctx->io, 0, kIoSize);
    uint8_t* io = ctx->io;
    io[0x00] = 0xCF;
    io[0x02] = cgb ? 0x7F : 0x7E;
    io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    io[0x07] = 0xF8;
    io[0x0F] = 0xE1;
    io[0x46] = cgb ? 0x00 : 0xFF;
    if (cgb) {
        io[0x4D] = 0x7E;
        io[0x4F] = 0xFE;
        for (int i = 0x51; i <= 0x55; ++i) io[i] = 0xFF;
        io[0x56] = 0x3E;
        io[0x70] = 0xF8;
    }
    const uint8_t lcd[12] = {0x91, 0x81, 0x00, 0x00, 0x91, 0x00, io[0x46], 0xFC, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(&io[0x40], lcd, sizeof(lcd));
    io[0x68] = 0xC0;
    io[0x6A] = 0xC0;
    io[0x6C] = cgb_mode ? 0xFE : 0xFF;
    if (GBPPUState* ppu = ctx->ppu) {
        ppu->lcdc = 0x91;
        ppu->stat = 0x81;
        ppu->ly = 0x91;
        ppu->line = 145;
        ppu->mode = 1;
        ppu->visible_mode = 1;
        ppu->dma = io[0x46];
        ppu->opri = cgb_mode ? 0 : 1;
    }
}

// PPU mode as both the record and the I/O block's STAT byte show it.
inline void set_ppu_mode(GBContext* ctx, uint32_t mode, uint8_t visible_mode, uint8_t stat_mode) {
    if (ctx->ppu) {
        ctx->ppu->mode = mode;
        ctx->ppu->visible_mode = visible_mode;
    }
    ctx->io[0x41] = static_cast<uint8_t>((ctx->io[0x41] & ~0x03) | stat_mode);
}

// A context in the post-boot state, optionally with a cartridge image (header type at 0x147).
struct BusContext {
    GBConfig config;
    ContextHolder holder;
    explicit BusContext(Model m, bool audio = false) : config(model_config(m, audio)), holder(&config) {
        set_post_boot(holder.ctx);
    }
    GBContext* operator->() const { return holder.ctx; }
    operator GBContext*() const { return holder.ctx; }

    void attach_rom(const std::vector<uint8_t>& image) {
        GBContext* ctx = holder.ctx;
        std::free(ctx->rom);
        ctx->rom = static_cast<uint8_t*>(std::malloc(image.size()));
        std::memcpy(ctx->rom, image.data(), image.size());
        ctx->rom_size = image.size();
        ctx->mbc_type = image[0x147];
    }
    void attach_eram(size_t size) {
        GBContext* ctx = holder.ctx;
        std::free(ctx->eram);
        ctx->eram = static_cast<uint8_t*>(std::calloc(1, size));
        ctx->eram_size = size;
    }
};

// Takes the PPU record away for the length of a scope (the context then behaves as if its
// allocation had failed) and gives it back before the context is destroyed.
struct PpuDetached {
    GBContext* ctx;
    GBPPUState* saved;
    explicit PpuDetached(GBContext* c) : ctx(c), saved(c->ppu) { c->ppu = nullptr; }
    ~PpuDetached() { ctx->ppu = saved; }
    PpuDetached(const PpuDetached&) = delete;
    PpuDetached& operator=(const PpuDetached&) = delete;
};
