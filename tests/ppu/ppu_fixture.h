// A context whose PPU is driven directly, dot by dot or in chunks, for the PPU tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

constexpr uint32_t kFrameDots = 70224;
constexpr uint32_t kLineDots = 456;

struct PpuMachine {
    GBConfig config;
    ContextHolder ctx;
    GBPPUState* ppu;
    explicit PpuMachine(uint32_t model, bool compat = false)
        : config(test_config(model, compat, false)), ctx(&config), ppu(ctx->ppu) {
        ppu_reset(ppu, ctx);
        ctx->io[kIoIndexIF] = 0;
    }
    uint8_t read(uint16_t addr) const { return ppu_read_register(ppu, addr); }
    void write(uint16_t addr, uint8_t value) { ppu_write_register(ppu, ctx, addr, value); }
    void tick(uint32_t dots) { ppu_tick(ppu, ctx, dots); }
    // Runs dot by dot until the start of `line`'s OAM scan (line 0: the next frame); false if it never comes.
    bool run_to_line(uint8_t line) {
        for (uint32_t dot = 0; dot < 2 * kFrameDots; ++dot) {
            tick(1);
            if (ppu->line == line && ppu->mode == 2 && ppu->mode_cycles == 0) return true;
        }
        return false;
    }
    // Draws one whole frame from line 0 and stops at the start of line 144.
    bool draw_frame() {
        if (!run_to_line(0)) return false;
        ppu_clear_frame_ready(ppu);
        ctx->frame_done = 0;
        tick(144 * kLineDots);
        return ctx->frame_done == 1;
    }
    uint8_t shade_at(int x, int y) const { return ppu->framebuffer[y * kScreenWidth + x]; }
    uint16_t color_at(int x, int y) const { return ppu->color_framebuffer[y * kScreenWidth + x]; }
    void set_sprite(int index, uint8_t y, uint8_t x, uint8_t tile, uint8_t flags) {
        uint8_t* entry = ctx->oam + 4 * index;
        entry[0] = y;
        entry[1] = x;
        entry[2] = tile;
        entry[3] = flags;
    }
    // Every row of tile `tile` (at 0x8000 + 16 * tile, bank 0 unless given) in colour number `color`.
    void fill_tile(int tile, uint8_t color, int bank = 0) {
        for (int row = 0; row < 8; ++row) set_tile_row(tile, row, color & 1 ? 0xFF : 0, color & 2 ? 0xFF : 0, bank);
    }
    void set_tile_row(int tile, int row, uint8_t low, uint8_t high, int bank = 0) {
        uint8_t* data = ctx->vram + bank * 0x2000 + tile * 16 + row * 2;
        data[0] = low;
        data[1] = high;
    }
    void fill_map(uint16_t map_offset, uint8_t tile) { std::memset(ctx->vram + map_offset, tile, 0x400); }
};
