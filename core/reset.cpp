// Post-boot reset: the machine starts in the state the console's boot program leaves at 0x0100.
#include <cstring>

#include "apu/apu.h"
#include "core/core.h"
#include "ppu/ppu.h"

namespace {

// Puts a context into its start-up state. Run state, statistics, banks and the I/O block are
// cleared on every reset, while the CPU registers and I/O defaults are loaded only on a hard one.
// The register set is chosen by model and compatibility mode, and its divider value later supplies
// the DIV byte, so registers are loaded before the I/O defaults. The PPU is reset after both, and
// the timing bookkeeping is renewed at the end.
constexpr uint16_t kPostBootSp = 0xFFFE;
constexpr uint16_t kPostBootPc = 0x0100;

constexpr size_t kHeaderTitle = 0x0134;
constexpr size_t kHeaderTitleLength = 16;
constexpr size_t kHeaderNewLicensee = 0x0144;
constexpr size_t kHeaderOldLicensee = 0x014B;
constexpr uint8_t kOldLicenseeFirstParty = 0x01;
constexpr uint8_t kOldLicenseeUseNewCode = 0x33;

struct PostBootRegisters {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

constexpr PostBootRegisters kDmgRegisters = {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
constexpr PostBootRegisters kCgbRegisters = {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};

// I/O bytes a hard reset writes (index into the I/O block); the colour value applies to model 1.
struct IoDefault {
    uint8_t index;
    uint8_t dmg;
    uint8_t cgb;
};

// Each index appears once, so the order is free. A register that is not listed keeps the 0 from
// the memset in gb_context_reset, except DIV, which write_io_defaults derives from the counter.
constexpr IoDefault kIoDefaults[] = {
    {0x00, 0xCF, 0xCF},  // P1
    {0x02, 0x7E, 0x7F},  // SC
    {0x07, 0xF8, 0xF8},  // TAC
    {0x0F, 0xE1, 0xE1},  // IF
    {0x10, 0x80, 0x80},  // NR10
    {0x11, 0xBF, 0xBF},  // NR11
    {0x12, 0xF3, 0xF3},  // NR12
    {0x13, 0xFF, 0xFF},  // NR13
    {0x14, 0xBF, 0xBF},  // NR14
    {0x16, 0x3F, 0x3F},  // NR21
    {0x18, 0xFF, 0xFF},  // NR23
    {0x19, 0xBF, 0xBF},  // NR24
    {0x1A, 0x7F, 0x7F},  // NR30
    {0x1B, 0xFF, 0xFF},  // NR31
    {0x1C, 0x9F, 0x9F},  // NR32
    {0x1D, 0xFF, 0xFF},  // NR33
    {0x1E, 0xBF, 0xBF},  // NR34
    {0x20, 0xFF, 0xFF},  // NR41
    {0x23, 0xBF, 0xBF},  // NR44
    {0x24, 0x77, 0x77},  // NR50
    {0x25, 0xF3, 0xF3},  // NR51
    {0x26, 0xF1, 0xF1},  // NR52
    {0x46, 0xFF, 0x00},  // DMA
    {0x4D, 0x00, 0x7E},  // KEY1
    {0x4F, 0x00, 0xFE},  // VBK
    {0x51, 0x00, 0xFF},  // HDMA1
    {0x52, 0x00, 0xFF},  // HDMA2
    {0x53, 0x00, 0xFF},  // HDMA3
    {0x54, 0x00, 0xFF},  // HDMA4
    {0x55, 0x00, 0xFF},  // HDMA5
    {0x56, 0x00, 0x3E},  // RP
    {0x68, 0x00, 0xC0},  // BCPS
    {0x6A, 0x00, 0xC0},  // OCPS
    {0x70, 0x00, 0xF8},  // SVBK
};

constexpr size_t kIoDiv = 0x04;

// The colour boot program sums the title of a first-party cartridge to pick its palettes;
// the sum is left in C, and two sums also leave a different HL.
uint8_t title_checksum(const GBContext* ctx) {
    // 0x014B is the highest address read here, so this one size check also covers the title and
    // the new licensee code. A missing or short image gives 0, the same as a cartridge that is not
    // first-party.
    if (!ctx->rom || ctx->rom_size <= kHeaderOldLicensee) return 0;
    const uint8_t* rom = ctx->rom;
    uint8_t old_licensee = rom[kHeaderOldLicensee];
    // Old code 0x01 qualifies by itself; 0x33 defers to the two-character code, which must then be
    // the ASCII text "01".
    bool first_party = old_licensee == kOldLicenseeFirstParty ||
                       (old_licensee == kOldLicenseeUseNewCode && rom[kHeaderNewLicensee] == '0' &&
                        rom[kHeaderNewLicensee + 1] == '1');
    if (!first_party) return 0;
    uint8_t sum = 0;
    // The sum wraps at 8 bits: title bytes adding up to 0x143 give 0x43, one of the two sums that
    // select the other HL.
    for (size_t i = 0; i < kHeaderTitleLength; ++i) sum = static_cast<uint8_t>(sum + rom[kHeaderTitle + i]);
    return sum;
}

PostBootRegisters compatibility_registers(const GBContext* ctx) {
    uint8_t checksum = title_checksum(ctx);
    bool alternate_hl = checksum == 0x43 || checksum == 0x58;
    // The values follow the field order a, f, b, c, d, e, h, l, so HL is 0x991A for the two
    // special sums and 0x007C otherwise.
    return {0x11, 0x80, 0x00, checksum, 0x00, 0x08, uint8_t(alternate_hl ? 0x99 : 0x00),
            uint8_t(alternate_hl ? 0x1A : 0x7C), 0x0000};
}

PostBootRegisters post_boot_registers(const GBContext* ctx) {
    // The mode only matters on model 1. A mode other than 0 or 1 falls back to the monochrome
    // registers.
    if (ctx->config.model != 1) return kDmgRegisters;
    switch (ctx->config.cgb_compatibility_mode) {
        case 0: return kCgbRegisters;
        case 1: return compatibility_registers(ctx);
        default: return kDmgRegisters;
    }
}

void load_post_boot_registers(GBContext* ctx) {
    PostBootRegisters regs = post_boot_registers(ctx);
    ctx->a = regs.a;
    ctx->f = regs.f;
    ctx->b = regs.b;
    ctx->c = regs.c;
    ctx->d = regs.d;
    ctx->e = regs.e;
    ctx->h = regs.h;
    ctx->l = regs.l;
    ctx->sp = kPostBootSp;
    ctx->pc = kPostBootPc;
    // The flags are held twice, packed in f and one per field, and both forms must be loaded from
    // the same byte. For example, 0xB0 sets Z, H and C and clears N.
    ctx->f_z = (regs.f >> 7) & 1;
    ctx->f_n = (regs.f >> 6) & 1;
    ctx->f_h = (regs.f >> 5) & 1;
    ctx->f_c = (regs.f >> 4) & 1;
    ctx->div_counter = regs.div_counter;
}

void write_io_defaults(GBContext* ctx) {
    bool cgb = gb_is_cgb(ctx);
    for (const IoDefault& entry : kIoDefaults) ctx->io[entry.index] = cgb ? entry.cgb : entry.dmg;
    // DIV is the upper byte of the 16-bit counter: 0xABCC gives 0xAB. This needs the counter that
    // load_post_boot_registers has just set.
    ctx->io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
}

void clear_run_state(GBContext* ctx) {
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->halt_bug = 0;
    ctx->single_step = 0;
    ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;
    // Assigning an empty value clears the whole struct, so a transfer under way is dropped and a
    // field added later is covered too.
    ctx->dma = {};
    ctx->hdma = {};
    ctx->pending_cycles = 0;
    ctx->draining_pending = 0;
}

void clear_audio_and_serial(GBContext* ctx) {
    // A span of audio time still waiting from before the reset must not be charged to the APU,
    // which has just been reset.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_pending_div = 0;
    ctx->audio_pending_remainder = 0;
    ctx->audio_pending_double_speed = 0;
    ctx->serial_active = 0;
    ctx->serial_fast = 0;
    ctx->serial_cycles_remaining = 0;
}

void clear_frame_bookkeeping(GBContext* ctx) {
    // Joypad bits are active low, so 0xFF means that no button is held.
    ctx->last_joypad = 0xFF;
    ctx->fallback_in_step = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off = 0;
    // Only the register selection is cleared; these helpers leave the clock itself in ctx->rtc
    // alone.
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;
    ctx->lcd_off_start_cycles = 0;
    ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->total_lcd_spans = 0;
}

void clear_statistics(GBContext* ctx) {
    ctx->dispatch_fallbacks = 0;
    ctx->frame_first_fallback_bank = 0;
    ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = 0;
    ctx->frame_last_fallback_address = 0;
    ctx->interpreter_entries = 0;
    ctx->interpreter_instructions = 0;
    ctx->interpreter_cycles = 0;
    ctx->frame_interp_instructions = 0;
    ctx->frame_interp_cycles = 0;
    ctx->coverage_gap = 0;
    ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = 0;
    ctx->coverage_gap_address = 0;
    // The sizeof covers the full table only while these members are arrays; turned into pointers,
    // they would be cleared for just a pointer's width.
    std::memset(ctx->interpreter_hotspots, 0, sizeof(ctx->interpreter_hotspots));
    std::memset(ctx->fallback_sites, 0, sizeof(ctx->fallback_sites));
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    ctx->perf = {};
}

void reset_banks(GBContext* ctx) {
    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The switchable ROM and work RAM windows start at bank 1, because bank 0 has a fixed window
    // of its own. rom_bank_low and rom_bank have to name the same bank.
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
}

}  // namespace

void gb_context_reset(GBContext* ctx, bool hard) {
    if (!ctx) return;
    gb_sync_if_lagging(ctx);  // the new PPU starts where a catch-up at every tick would have left time
    if (ctx->apu) gb_audio_reset(ctx->apu);
    // Settled before post_boot_registers reads the mode, so a leftover value cannot outlive a
    // change of model.
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
    clear_run_state(ctx);
    clear_audio_and_serial(ctx);
    clear_frame_bookkeeping(ctx);
    clear_statistics(ctx);
    reset_banks(ctx);
    // This comes before the defaults, which would otherwise be wiped, and also runs on a soft
    // reset.
    std::memset(ctx->io, 0, kIoSize);
    if (hard) {
        load_post_boot_registers(ctx);
        write_io_defaults(ctx);
    }
    // The PPU writes its own registers last, over the defaults above.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
    // Timing worked out from the old PPU state is invalid now, so this has to follow ppu_reset.
    gb_ppu_changed(ctx);
    gb_mark_settled(ctx);  // the counters were set, not ticked
    ppu_forget_drawn_ahead(ctx);
}
