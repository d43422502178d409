// Range checks of what a save-state file supplies: every bank number, position, count and index that
// the core, the generated code or the PPU would use to reach into memory or a table, the PPU's
// distance behind the CPU, and the clock record as the clock file's loader would leave it. A value
// the machine could never hold marks the file as damaged before anything is applied.
#include <cstring>

#include "state/state_format.h"

namespace {

constexpr uint8_t kWramBankFirst = 1;   // SVBK 0 selects bank 1
constexpr uint8_t kWramBankLast = 7;    // generated code indexes WRAM with the bank unmasked
constexpr uint8_t kVramBankLast = 1;
constexpr uint8_t kRamBankLast = 0x0F;  // the widest cartridge RAM bank register (MBC5, 4 bits)
constexpr uint64_t kRomBankSize = 0x4000;
constexpr uint32_t kPlainBankRegister = 32;  // a 5-bit bank register may name banks the ROM lacks
constexpr uint8_t kOamBytes = 160;
constexpr uint16_t kDmaTransferCycles = 640;
constexpr uint8_t kDmaStartDelay = 8;
constexpr uint8_t kHdmaMaxBlocks = 128;
constexpr uint64_t kClockCyclesPerSecond = 4194304;
constexpr uint8_t kClockHalt = 0x40;  // dh bit 6 stops the clock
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

// As the clock file's loader leaves it: below one second toward the next, and running unless halted.
// A fraction of a second or more would have the next tick step through every second of it.
const char* clock_out_of_range(const GBRealTimeClock& rtc) {
    if (rtc.last_time >= kClockCyclesPerSecond) return "rtc.last_time";
    if (rtc.active != ((rtc.dh & kClockHalt) ? 0 : 1)) return "rtc.active";
    return nullptr;
}

}  // namespace

const char* quon_core_out_of_range(const GBContext* c, const GBPPUState* ppu) {
    if (c->wram_bank < kWramBankFirst || c->wram_bank > kWramBankLast) return "wram_bank";
    if (c->vram_bank > kVramBankLast) return "vram_bank";
    if (c->ram_bank > kRamBankLast) return "ram_bank";
    if (c->rom_bank >= rom_bank_limit(c)) return "rom_bank";
    if (c->dma.progress > kOamBytes) return "dma.progress";
    if (c->dma.cycles_remaining > kDmaTransferCycles) return "dma.cycles_remaining";
    if (c->dma.start_delay > kDmaStartDelay) return "dma.start_delay";
    if (c->hdma.blocks_remaining > kHdmaMaxBlocks) return "hdma.blocks_remaining";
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
