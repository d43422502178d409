// The memory bus: OAM DMA conflicts, the memory map and the PPU's VRAM and OAM locks.
#include "core/core.h"
#include "core/io.h"
#include "ppu/ppu.h"

namespace {

// Sends each CPU access to the cartridge, VRAM, work RAM or the FE00-FFFF handlers by the top
// three address bits, once OAM DMA has had its chance to refuse it. The VRAM and OAM paths call
// gb_sync before testing a lock, since the PPU may lag behind the CPU and its mode would be stale.
// Refused writes are dropped, while refused reads still return a value. The `final` flag passes
// through unchanged and matters only to the OAM bug triggers.
constexpr uint16_t kVramStart = 0x8000;
constexpr uint16_t kEchoStart = 0xE000;
constexpr uint16_t kEchoOffset = 0x2000;  // E000-FDFF mirror C000-DDFF
constexpr uint16_t kOamStart = 0xFE00;
constexpr uint16_t kUnusableStart = 0xFEA0;
constexpr uint16_t kIoStart = 0xFF00;
constexpr uint16_t kHramStart = 0xFF80;
constexpr uint16_t kIeAddress = 0xFFFF;
constexpr uint16_t kDmaRegister = 0xFF46;
constexpr uint16_t kVramBankSize = 0x2000;
constexpr uint8_t kDmaBusTakenDelay = 5;  // the last 4 cycles of the start delay already own the bus
constexpr uint8_t kModeDrawing = 3;
constexpr uint8_t kModeOamScan = 2;

uint8_t stat_mode(const GBContext* ctx) { return ctx->io[kRegSTAT] & 0x03; }

// Buses of the colour model, by page: cartridge (ROM and cartridge RAM), VRAM, and WRAM.
enum class CgbBus : uint8_t { cartridge, vram, wram };
// Takes the high byte of a CPU address or of a DMA source. Pages from 0xC0 up count as WRAM, so a
// source page of 0xE0 conflicts with work RAM too.
CgbBus cgb_bus_of_page(uint8_t page) {
    if (page < 0x80) return CgbBus::cartridge;
    if (page < 0xA0) return CgbBus::vram;
    if (page < 0xC0) return CgbBus::cartridge;
    return CgbBus::wram;
}

bool is_vram_page(uint8_t page) { return page >= 0x80 && page <= 0x9F; }

// A pending transfer owns the bus once start_delay is 4 or less; a running one owns it even while
// a restart is pending.
bool dma_owns_bus(const GBContext* ctx) {
    return ctx->dma.active || (ctx->dma.pending && ctx->dma.start_delay < kDmaBusTakenDelay);
}

bool dma_blocks(const GBContext* ctx, uint16_t addr) {
    // FF46 stays reachable so that a program can restart a transfer, and HRAM so that it can run
    // code during one. FFFF is not part of this exception.
    if (addr == kDmaRegister || (addr >= kHramStart && addr < kIeAddress)) return false;
    if (!dma_owns_bus(ctx)) return false;
    // During a restart source_high already holds the new page, but the bus in use is still that of
    // the running transfer.
    const uint8_t source = ctx->dma.active ? ctx->dma.active_source_high : ctx->dma.source_high;
    const uint8_t page = static_cast<uint8_t>(addr >> 8);
    if (!gb_is_cgb(ctx)) {
        // DMG: everything from FE00 up; below it the VRAM bus or the external bus.
        if (addr >= kOamStart) return true;
        // With source page 0xC1, a read of 0x4000 is blocked because neither side is VRAM, while
        // 0x8000 stays reachable.
        return is_vram_page(source) == is_vram_page(page);
    }
    if (addr >= kOamStart) return false;
    // Here source page 0xC1 blocks 0xC000 but leaves ROM at 0x4000 reachable.
    return cgb_bus_of_page(source) == cgb_bus_of_page(page);
}

// A refused read: on the DMG the bus still carries the byte the transfer fetched last.
uint8_t dma_conflict_value(GBContext* ctx, uint16_t addr) {
    if (gb_is_cgb(ctx) || !ctx->dma.active || ctx->dma.progress == 0 || addr >= kOamStart) return 0xFF;
    // progress is the next index, so the last byte fetched lies one before it: source page 0xC1
    // with progress 5 gives 0xC104. The test for progress 0 above keeps this from going below the
    // source page.
    uint16_t source = static_cast<uint16_t>((ctx->dma.active_source_high << 8) + (ctx->dma.progress - 1));
    // Clearing bit 13 folds a high source back onto work RAM: 0xFE00 becomes 0xDE00.
    if (source >= kEchoStart) source &= 0xDFFF;
    return gb_direct_read_dma_source(ctx, source);
}

bool vram_read_locked(const GBContext* ctx) {
    if (ctx->ppu) return ctx->ppu->mode == kModeDrawing || ctx->ppu->visible_mode == kModeDrawing;
    return stat_mode(ctx) == kModeDrawing;
}

bool oam_read_locked(const GBContext* ctx) {
    if (ctx->ppu) {
        const GBPPUState* ppu = ctx->ppu;
        return ppu->mode == kModeOamScan || ppu->visible_mode == kModeOamScan || ppu->visible_mode == kModeDrawing;
    }
    // Bit 1 of the mode is set in modes 2 and 3, the two that lock OAM.
    return (ctx->io[kRegSTAT] & 0x02) != 0;
}

uint32_t vram_index(const GBContext* ctx, uint16_t addr) {
    // Bank 1 follows bank 0 in one array: address 0x8010 in bank 1 is index 0x2010.
    return (ctx->vram_bank & 0x01) * kVramBankSize + (addr - kVramStart);
}


uint8_t read_vram(GBContext* ctx, uint16_t addr) {
    gb_sync(ctx);
    if (vram_read_locked(ctx)) return 0xFF;
    return ctx->vram[vram_index(ctx, addr)];
}

void write_vram(GBContext* ctx, uint16_t addr, uint8_t value) {
    gb_sync(ctx);
    // Writes are judged by STAT's mode bits alone; reads use the PPU's two mode fields when there
    // is a PPU.
    const bool blocked = stat_mode(ctx) == kModeDrawing;
    if (!blocked) {
        ctx->vram[vram_index(ctx, addr)] = value;
        // Pixels drawn ahead were made from the old VRAM contents, so they must go once a byte
        // changes.
        ppu_forget_drawn_ahead(ctx);
    }
    if (ctx->ppu_trace_file) quon_log_vram_write(ctx, addr, value, !blocked, blocked ? "mode-blocked" : "cpu");
}

// FE00-FFFF (echo RAM is handled by the callers).
uint8_t read_top(GBContext* ctx, uint16_t addr, bool final) {
    if (addr < kIoStart) {
        gb_sync(ctx);
        // Triggered before the lock test, so a read that returns 0xFF can still set off the bug.
        if (final) quon_trigger_oam_bug_read(ctx, addr);
        if (addr >= kUnusableStart || oam_read_locked(ctx)) return 0xFF;
        return ctx->oam[addr - kOamStart];
    }
    if (addr < kHramStart) return quon_io_read(ctx, addr);
    if (addr < kIeAddress) return ctx->hram[addr - kHramStart];
    return ctx->io[kIoIndexIE];
}

void write_top(GBContext* ctx, uint16_t addr, uint8_t value, bool final) {
    if (addr < kIoStart) {
        gb_sync(ctx);
        if (final) quon_trigger_oam_bug_write(ctx, addr);
        if (addr >= kUnusableStart) return;
        const bool blocked = gb_ppu_blocks_cpu_oam_write(ctx);
        if (!blocked) ctx->oam[addr - kOamStart] = value;
        if (ctx->ppu_trace_file) quon_log_oam_write(ctx, addr, value, !blocked, blocked ? "mode-blocked" : "cpu");
        return;
    }
    if (addr < kHramStart) {
        quon_io_write(ctx, addr, value);
    } else if (addr < kIeAddress) {
        ctx->hram[addr - kHramStart] = value;
    } else {
        // The PPU must catch up under the old IE value before the new one is stored; planning
        // comes last because it depends on the new flags.
        gb_sync_if_lagging(ctx);
        ctx->io[kIoIndexIE] = value;
        gb_ppu_changed(ctx);  // the PPU's horizon depends on which flags are enabled
        gb_plan_after_write(ctx);
    }
}

}  // namespace

uint8_t quon_read8_impl(GBContext* ctx, uint16_t addr, bool final) {
    if (dma_owns_bus(ctx) && dma_blocks(ctx, addr)) return dma_conflict_value(ctx, addr);
    switch (addr >> 13) {
        case 0: case 1: case 2: case 3: return gb_mbc_read_rom(ctx, addr);
        case 4: return read_vram(ctx, addr);
        case 5: return gb_mbc_read_ram(ctx, addr);
        case 6: return *gb_wram_byte(ctx, addr);
        default:
            // Echo addresses re-enter once with the work RAM address: 0xE123 becomes 0xC123.
            if (addr < kOamStart) return quon_read8_impl(ctx, static_cast<uint16_t>(addr - kEchoOffset), final);
            return read_top(ctx, addr, final);
    }
}

void quon_write8_impl(GBContext* ctx, uint16_t addr, uint8_t value, bool final) {
    // A blocked write stops here, so it reaches neither bank controller registers nor the write
    // trace.
    if (dma_owns_bus(ctx) && dma_blocks(ctx, addr)) return;
    switch (addr >> 13) {
        case 0: case 1: case 2: case 3: gb_mbc_write_register(ctx, addr, value); return;
        case 4: write_vram(ctx, addr, value); return;
        case 5: gb_mbc_write_ram(ctx, addr, value); return;
        case 6: *gb_wram_byte(ctx, addr) = value; return;
        default:
            if (addr < kOamStart) {
                quon_write8_impl(ctx, static_cast<uint16_t>(addr - kEchoOffset), value, final);
                return;
            }
            write_top(ctx, addr, value, final);
            return;
    }
}

uint8_t gb_read8(GBContext* ctx, uint16_t addr) { return quon_read8_impl(ctx, addr, true); }

void gb_write8(GBContext* ctx, uint16_t addr, uint8_t value) { quon_write8_impl(ctx, addr, value, true); }

// The low byte is read first, and each byte meets the DMA and lock checks on its own. The second
// address wraps from 0xFFFF to 0x0000.
uint16_t gb_read16(GBContext* ctx, uint16_t addr) {
    const uint8_t low = quon_read8_impl(ctx, addr, true);
    const uint8_t high = quon_read8_impl(ctx, static_cast<uint16_t>(addr + 1), true);
    return static_cast<uint16_t>(low | (high << 8));
}

void gb_write16(GBContext* ctx, uint16_t addr, uint16_t value) {
    quon_write8_impl(ctx, addr, static_cast<uint8_t>(value), true);
    quon_write8_impl(ctx, static_cast<uint16_t>(addr + 1), static_cast<uint8_t>(value >> 8), true);
}

bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t addr) { return ctx && dma_blocks(ctx, addr); }

bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx) {
    if (!ctx) return false;
    if (ctx->ppu) {
        const GBPPUState* ppu = ctx->ppu;
        // Mode 2 blocks a write only when both mode fields show it, whereas either one is enough
        // to refuse a read.
        return ppu->visible_mode == kModeDrawing || (ppu->visible_mode == kModeOamScan && ppu->mode == kModeOamScan);
    }
    return (ctx->io[kRegSTAT] & 0x02) != 0;
}
