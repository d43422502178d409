// Range checks of what a save-state file supplies: every bank number, position, count and index that
// the core, the generated code or the PPU would use to reach into memory or a table, the PPU's
// distance behind the CPU, the 0/1 flags, and the DMA, HDMA and clock records as the machine leaves
// them between two run calls. A value the machine could never hold marks the file as damaged before
// anything is applied.
#include <cstddef>
#include <cstring>

#include "core/core.h"
#include "state/state_format.h"

namespace {

constexpr uint8_t kWramBankFirst = 1;   // SVBK 0 selects bank 1
constexpr uint8_t kWramBankLast = 7;    // generated code indexes WRAM with the bank unmasked
constexpr uint8_t kVramBankLast = 1;
constexpr uint8_t kRamBankLast = 0x0F;  // the widest cartridge RAM bank register (MBC5, 4 bits)
constexpr uint64_t kRomBankSize = 0x4000;
constexpr uint32_t kPlainBankRegister = 32;  // a 5-bit bank register may name banks the ROM lacks
constexpr uint16_t kHdmaBlockMask = kHdmaBlockSize - 1;  // HDMA addresses move in whole blocks
constexpr uint32_t kFrameCycles = 70224;  // a PPU that is caught up at every tick never lags this far
constexpr uint8_t kLcdcOn = 0x80;

constexpr uint8_t kLastLine = 153;
constexpr uint8_t kLastMode = 3;
constexpr uint8_t kLastStartupPhase = 3;
constexpr uint8_t kMaxLineSprites = 10;
constexpr uint8_t kOamEntries = 40;

// Banks the ROM has, or at least those a plain 5-bit register can select (the bank controllers
// reduce the number before they read the ROM with it).
uint32_t rom_bank_limit(const GBContext* ctx) {
    const uint64_t banks = ctx->rom_size / kRomBankSize;
    return banks > kPlainBankRegister ? static_cast<uint32_t>(banks < 0x10000 ? banks : 0x10000) : kPlainBankRegister;
}

struct FlagField {
    const char* name;
    size_t offset;  // in GBContext
};

#define FLAG_FIELD(field) FlagField{#field, offsetof(GBContext, field)}

// The bytes the runtime only ever sets to 0 or 1. Their readers differ (a truth test in one place,
// `== 1` in another, the carry added as a number), so any other value would have them disagree.
// Counts and codes are not here (the odd-cycle remainder, the timer's reload state, the clock's latch
// sequence, which a clock file may bring in as any byte), nor the configuration, whose bytes have a
// meaning for every value.
constexpr FlagField kFlagFields[] = {
    FLAG_FIELD(f_z), FLAG_FIELD(f_n), FLAG_FIELD(f_h), FLAG_FIELD(f_c),
    FLAG_FIELD(ime), FLAG_FIELD(ime_pending), FLAG_FIELD(halted), FLAG_FIELD(stopped),
    FLAG_FIELD(stop_mode_active), FLAG_FIELD(halt_bug), FLAG_FIELD(single_step), FLAG_FIELD(cgb_double_speed),
    FLAG_FIELD(ram_enabled), FLAG_FIELD(mbc_mode), FLAG_FIELD(mbc1_multicart), FLAG_FIELD(rtc_mode),
    FLAG_FIELD(fallback_in_step), FLAG_FIELD(coverage_gap),
    FLAG_FIELD(dma.active), FLAG_FIELD(dma.pending), FLAG_FIELD(hdma.active), FLAG_FIELD(hdma.hblank_mode),
    FLAG_FIELD(draining_pending), FLAG_FIELD(serial_active), FLAG_FIELD(serial_fast),
    FLAG_FIELD(rtc.active), FLAG_FIELD(frame_done), FLAG_FIELD(lcd_off),
};

#undef FLAG_FIELD

const char* flag_out_of_range(const GBContext* c) {
    const auto* base = reinterpret_cast<const uint8_t*>(c);
    for (const FlagField& flag : kFlagFields) {
        if (base[flag.offset] > 1) return flag.name;
    }
    for (const GBInterpreterHotspot& spot : c->interpreter_hotspots) {
        if (spot.used > 1) return "interpreter_hotspots.used";
    }
    return nullptr;
}

// An FF46 write arms the 8-cycle delay and a running transfer writes one byte every 4 cycles, so the
// record is idle (never started, or done), pending, running, or pending over a running transfer.
const char* dma_out_of_range(const GBDmaState& d) {
    if (d.progress > kOamSize) return "dma.progress";
    if (d.cycles_remaining > kDmaTransferCycles) return "dma.cycles_remaining";
    if (d.start_delay > kDmaStartDelay) return "dma.start_delay";
    // The delay counts down exactly while a start is pending.
    if ((d.pending != 0) != (d.start_delay != 0)) return "dma.start_delay";
    if (d.active) {
        if (d.cycles_remaining == 0) return "dma.cycles_remaining";
        if (d.progress != (kDmaTransferCycles - d.cycles_remaining) / kDmaCyclesPerByte) return "dma.progress";
        return nullptr;
    }
    // Not running: a start pending from idle has its transfer set up; otherwise never started, or done.
    if (d.pending && d.cycles_remaining == kDmaTransferCycles) return d.progress != 0 ? "dma.progress" : nullptr;
    if (d.cycles_remaining != 0) return "dma.cycles_remaining";
    if (d.progress != 0 && d.progress != kOamSize) return "dma.progress";
    return nullptr;
}

// HDMA addresses move in whole blocks, and blocks are left only while VRAM is left to write to. An
// HBlank block is copied inside one PPU step, so no copy is ever seen running while one is armed.
const char* hdma_out_of_range(const GBHdmaState& h) {
    if (h.blocks_remaining > kHdmaMaxBlocks) return "hdma.blocks_remaining";
    if (h.active && h.hblank_mode) return "hdma.active";
    if ((h.active || h.hblank_mode) && h.blocks_remaining == 0) return "hdma.blocks_remaining";
    if (h.source & kHdmaBlockMask) return "hdma.source";
    if (h.dest & kHdmaBlockMask) return "hdma.dest";
    // 0 until the first HDMA3/HDMA4 write or start after a reset; 0xA000 once a transfer ran off VRAM.
    if (h.dest != 0 && (h.dest < kHdmaDestStart || h.dest > kHdmaDestEnd)) return "hdma.dest";
    if (h.blocks_remaining && (h.dest < kHdmaDestStart || h.dest >= kHdmaDestEnd)) return "hdma.dest";
    return nullptr;
}

// As the clock file's loader leaves it: below one second toward the next, and running unless halted.
// A fraction of a second or more would have the next tick step through every second of it.
const char* clock_out_of_range(const GBRealTimeClock& rtc) {
    if (rtc.last_time >= kClockCyclesPerSecond) return "rtc.last_time";
    if (rtc.active != ((rtc.dh & kDayHighHalt) ? 0 : 1)) return "rtc.active";
    return nullptr;
}

}  // namespace

const char* quon_core_out_of_range(const GBContext* c, const GBPPUState* ppu) {
    if (c->wram_bank < kWramBankFirst || c->wram_bank > kWramBankLast) return "wram_bank";
    if (c->vram_bank > kVramBankLast) return "vram_bank";
    if (c->ram_bank > kRamBankLast) return "ram_bank";
    if (c->rom_bank >= rom_bank_limit(c)) return "rom_bank";
    if (const char* flag = flag_out_of_range(c)) return flag;
    if (const char* dma = dma_out_of_range(c->dma)) return dma;
    if (const char* hdma = hdma_out_of_range(c->hdma)) return hdma;
    if (const char* clock = clock_out_of_range(c->rtc)) return clock;
    if (!std::memchr(c->save_id, 0, sizeof(c->save_id))) return "save_id";
    // The next tick catches the PPU up by this many dots: a damaged counter would stall the machine
    // for seconds and run the picture far ahead of the CPU. With the LCD off the PPU does not move.
    if (ppu && (ppu->lcdc & kLcdcOn) && c->cycles - c->last_sync_cycles > kFrameCycles) return "last_sync_cycles";
    return nullptr;
}

const char* quon_ppu_out_of_range(const GBPPUState* p) {
    if (p->ly > kLastLine) return "ppu.ly";
    if (p->line > kLastLine) return "ppu.line";
    if (p->mode > kLastMode) return "ppu.mode";
    if (p->visible_mode > kLastMode) return "ppu.visible_mode";
    if (p->irq_mode > kLastMode) return "ppu.irq_mode";
    if (p->startup > kLastStartupPhase) return "ppu.startup";
    if (p->pixel_x > kScreenWidth) return "ppu.pixel_x";
    if (p->sprites > kMaxLineSprites) return "ppu.sprites";
    for (uint8_t i = 0; i < p->sprites; ++i) {
        if (p->sprite_oam_index[i] >= kOamEntries) return "ppu.sprite_oam_index";
    }
    return nullptr;
}
