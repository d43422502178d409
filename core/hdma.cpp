// HDMA: the colour mode's VRAM DMA, general-purpose (all blocks inside the FF55 write) or one
// 16-byte block at the end of every drawn line.
#include "core/core.h"
#include "ppu/ppu.h"

namespace {

constexpr uint8_t kIoIndexHdma1 = 0x51;
constexpr uint8_t kIoIndexHdma2 = 0x52;
constexpr uint8_t kIoIndexHdma3 = 0x53;
constexpr uint8_t kIoIndexHdma4 = 0x54;
constexpr uint8_t kIoIndexHdma5 = 0x55;
constexpr uint32_t kHdmaBlockClockCycles = 32;  // emulated time per block, in clock cycles

// Ticks are counted in CPU cycles, and double speed fits two of them into one clock cycle, so a
// block costs 64 there instead of 32 and takes the same emulated time.
uint32_t block_cpu_cycles(const GBContext* ctx) {
    return ctx->cgb_double_speed ? kHdmaBlockClockCycles * 2 : kHdmaBlockClockCycles;
}

// Dropping the low four bits keeps the source on a 16-byte boundary: C1 and 2F give C120.
uint16_t source_from_registers(const GBContext* ctx) {
    return static_cast<uint16_t>(ctx->io[kIoIndexHdma1] << 8 | (ctx->io[kIoIndexHdma2] & 0xF0));
}

// The masks confine the result to 8000-9FF0 in steps of 16, so a block that starts inside VRAM
// also ends inside it.
uint16_t dest_from_registers(const GBContext* ctx) {
    return static_cast<uint16_t>(kHdmaDestStart + ((ctx->io[kIoIndexHdma3] & 0x1F) << 8) +
                                 (ctx->io[kIoIndexHdma4] & 0xF0));
}

}  // namespace

// Each write updates the register byte and the working address together, so an armed transfer
// takes its next block from the new address. Outside colour mode the write is dropped.
void gb_hdma_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState* hdma = &ctx->hdma;
    switch (addr) {
        case 0xFF51:
            ctx->io[kIoIndexHdma1] = value;
            hdma->source = static_cast<uint16_t>(value << 8 | (hdma->source & 0xF0));
            break;
        case 0xFF52:
            ctx->io[kIoIndexHdma2] = value & 0xF0;
            hdma->source = static_cast<uint16_t>((hdma->source & 0xFF00) | (value & 0xF0));
            break;
        case 0xFF53:
            ctx->io[kIoIndexHdma3] = value & 0x1F;
            hdma->dest = static_cast<uint16_t>(kHdmaDestStart + ((value & 0x1F) << 8) + (hdma->dest & 0xF0));
            break;
        case 0xFF54:
            ctx->io[kIoIndexHdma4] = value & 0xF0;
            hdma->dest = static_cast<uint16_t>(kHdmaDestStart + (hdma->dest & 0x1F00) + (value & 0xF0));
            break;
        default:
            break;
    }
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState* hdma = &ctx->hdma;
    bool hblank = (value & 0x80) != 0;
    // Bit 7 clear means cancel only while an HBlank transfer is armed; otherwise the same value
    // starts a general-purpose copy. Bit 7 set while armed starts over with the new count.
    if (!hblank && hdma->hblank_mode) {
        // Cancel an armed HBlank transfer; the blocks left stay visible in FF55.
        hdma->active = 0;
        hdma->hblank_mode = 0;
    } else {
        // The count is stored less one: 00 gives 1 block (16 bytes), 7F gives 128 blocks (2048
        // bytes).
        hdma->blocks_remaining = static_cast<uint8_t>((value & (kHdmaMaxBlocks - 1)) + 1);
        hdma->source = source_from_registers(ctx);
        hdma->dest = dest_from_registers(ctx);
        hdma->hblank_mode = hblank ? 1 : 0;
        hdma->active = 1;
        // quon_hdma_hblank turns away a transfer whose active flag is set, so an armed one has to
        // wait with it clear.
        if (hblank) {
            hdma->active = 0;  // armed: the PPU starts each block
        } else {
            // The CPU waits while the rest of the machine runs for each block.
            do {
                // The copy comes before the tick and may clear active, yet the last block still
                // pays for its time.
                gb_hdma_copy_block(ctx);
                gb_tick(ctx, block_cpu_cycles(ctx));
            } while (hdma->active && hdma->blocks_remaining != 0);
        }
    }
    gb_hdma_refresh_registers(ctx);
}

void quon_hdma_hblank(GBContext* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState* hdma = &ctx->hdma;
    // A line passed while the CPU sleeps gets no block, and the block is not made up later.
    if (!hdma->hblank_mode || hdma->active || ctx->halted || ctx->stop_mode_active) return;
    hdma->active = 1;
    gb_hdma_copy_block(ctx);
    // The stall is added to pending_cycles, not ticked here as gb_hdma_start does: 32 cycles, or
    // 64 at double speed.
    ctx->pending_cycles = static_cast<uint16_t>(ctx->pending_cycles + block_cpu_cycles(ctx));
}

void gb_hdma_copy_block(GBContext* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState* hdma = &ctx->hdma;
    if (hdma->blocks_remaining == 0) return;
    // The VRAM bank is looked up anew for each block, so a bank switch between two lines redirects
    // the blocks that follow.
    uint32_t bank_base = (ctx->vram_bank & 1u) * 0x2000u;
    ppu_forget_drawn_ahead(ctx);
    for (uint16_t i = 0; i < kHdmaBlockSize; ++i) {
        uint16_t d = static_cast<uint16_t>(hdma->dest + i);
        // A byte outside VRAM is skipped, but its block still counts as copied.
        if (d < kHdmaDestStart || d >= kHdmaDestEnd) continue;
        ctx->vram[(d & 0x1FFFu) + bank_base] = gb_direct_read_dma_source(ctx, static_cast<uint16_t>(hdma->source + i));
    }
    hdma->source = static_cast<uint16_t>(hdma->source + kHdmaBlockSize);
    hdma->dest = static_cast<uint16_t>(hdma->dest + kHdmaBlockSize);
    hdma->blocks_remaining--;
    // Equality is enough because dest moves in steps of 16 from an aligned address. With 5 blocks
    // from 9FE0, two are copied, dest reaches A000 and the other three are dropped.
    if (hdma->blocks_remaining == 0 || hdma->dest == kHdmaDestEnd) {
        hdma->hblank_mode = 0;
        hdma->blocks_remaining = 0;
        hdma->active = 0;
    } else if (hdma->hblank_mode) {
        hdma->active = 0;  // ready for the next line
    }
    gb_hdma_refresh_registers(ctx);
}

// Writes the advanced addresses back, so a later FF55 write without new addresses continues where
// this transfer stopped. A dest of A000 is stored as 00 00, which reads back as 8000.
void gb_hdma_refresh_registers(GBContext* ctx) {
    if (!ctx) return;
    const GBHdmaState* hdma = &ctx->hdma;
    ctx->io[kIoIndexHdma1] = static_cast<uint8_t>(hdma->source >> 8);
    ctx->io[kIoIndexHdma2] = static_cast<uint8_t>(hdma->source & 0xF0);
    ctx->io[kIoIndexHdma3] = static_cast<uint8_t>((hdma->dest >> 8) & 0x1F);
    ctx->io[kIoIndexHdma4] = static_cast<uint8_t>(hdma->dest & 0xF0);
    ctx->io[kIoIndexHdma5] = gb_hdma_status_read(ctx);
}

uint8_t gb_hdma_status_read(GBContext* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return 0xFF;
    const GBHdmaState* hdma = &ctx->hdma;
    // Blocks left less one, as in the FF55 write: with 5 left it reads 04 while armed and 84 once
    // cancelled. A finished transfer reads FF.
    uint8_t left = static_cast<uint8_t>((hdma->blocks_remaining - 1) & 0x7F);
    if (hdma->active || hdma->hblank_mode) return left;
    if (hdma->blocks_remaining == 0) return 0xFF;
    return static_cast<uint8_t>(0x80 | left);
}
