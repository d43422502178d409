// OAM DMA: the FF46 start, the timed 160-byte copy into OAM, and the side-effect-free source reader
// that OAM DMA, HDMA and the bus's monochrome conflict read share.
#include "core/core.h"
#include "ppu/ppu.h"

namespace {

constexpr uint8_t kIoIndexDma = 0x46;

// The byte the transfer copies from `address`; pages E0-FF read 0xFF on the colour model and
// mirror C000-DFFF on the monochrome model.
uint8_t fetch_dma_byte(GBContext* ctx, uint16_t address) {
    if (address >= 0xE000) {
        if (gb_is_cgb(ctx)) return 0xFF;
        address &= 0xDFFF;
    }
    return gb_direct_read_dma_source(ctx, address);
}

void begin_transfer(GBDmaState* dma, uint8_t source_high) {
    dma->active_source_high = source_high;
    dma->progress = 0;
    dma->cycles_remaining = kDmaTransferCycles;
}

}  // namespace

void gb_dma_start(GBContext* ctx, uint8_t value) {
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[kIoIndexDma] = value;
    quon_log_dma_start(ctx, value);
    GBDmaState* dma = &ctx->dma;
    dma->source_high = value;
    // A transfer already running keeps going through the new start delay.
    if (!dma->active) begin_transfer(dma, value);
    dma->start_delay = kDmaStartDelay;
    dma->pending = 1;
}

void gb_dma_tick(GBContext* ctx, uint32_t n) {
    GBDmaState* dma = &ctx->dma;
    if (dma->pending && dma->start_delay != 0) {
        uint32_t m = n < dma->start_delay ? n : dma->start_delay;
        if (dma->active) gb_dma_advance_active(ctx, m);
        dma->start_delay = static_cast<uint8_t>(dma->start_delay - m);
        if (dma->start_delay != 0) return;
        n -= m;
        dma->active = 1;
        dma->pending = 0;
        begin_transfer(dma, dma->source_high);
    }
    if (n != 0 && dma->active) gb_dma_advance_active(ctx, n);
}

void gb_dma_advance_active(GBContext* ctx, uint32_t n) {
    GBDmaState* dma = &ctx->dma;
    while (n != 0 && dma->active) {
        // Step to the next byte boundary (a multiple of 4 left), or by what the tick has left.
        uint32_t step = dma->cycles_remaining % kDmaCyclesPerByte;
        if (step == 0) step = kDmaCyclesPerByte;
        if (n < step) step = n;
        dma->cycles_remaining = static_cast<uint16_t>(dma->cycles_remaining - step);
        if (dma->progress < kOamSize && dma->cycles_remaining % kDmaCyclesPerByte == 0) {
            uint16_t address = static_cast<uint16_t>(dma->active_source_high << 8 | dma->progress);
            ctx->oam[dma->progress] = fetch_dma_byte(ctx, address);
            dma->progress++;
        }
        if (dma->progress >= kOamSize || dma->cycles_remaining == 0) dma->active = 0;
        n -= step;
    }
}

uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    if (address < 0x8000) {
        uint64_t offset = 0;
        if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
        return quon_data_mod_read_rom(ctx, offset, false);
    }
    if (address < 0xA000) {
        if (!ctx->vram) return 0xFF;
        return ctx->vram[(address - 0x8000u) + (ctx->vram_bank & 1u) * 0x2000u];
    }
    if (address < 0xC000) {
        // Cartridge RAM as stored: no clock registers, no MBC2 mirroring or nibble fill.
        if (!ctx->eram || !ctx->ram_enabled) return 0xFF;
        uint64_t index = (address - 0xA000u) + uint64_t{ctx->ram_bank} * 0x2000u;
        return index < ctx->eram_size ? ctx->eram[index] : 0xFF;
    }
    if (address < 0xE000) return *gb_wram_byte(ctx, address);
    if (address < 0xFE00) return gb_direct_read_dma_source(ctx, static_cast<uint16_t>(address - 0x2000));
    return 0xFF;
}
