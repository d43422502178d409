// The I/O register file: what each register of FF00-FF7F reads back and what a write does.
#include "core/io.h"

#include <algorithm>

#include "apu/apu.h"
#include "core/core.h"
#include "platform/joypad.h"
#include "ppu/ppu.h"

namespace {

constexpr uint8_t kRegP1 = 0x00;
constexpr uint8_t kRegSC = 0x02;
constexpr uint8_t kRegDIV = 0x04;
constexpr uint8_t kRegTIMA = 0x05;
constexpr uint8_t kRegTMA = 0x06;
constexpr uint8_t kRegTAC = 0x07;
constexpr uint8_t kRegIF = 0x0F;
constexpr uint8_t kRegDMA = 0x46;
constexpr uint8_t kRegKEY1 = 0x4D;
constexpr uint8_t kRegVBK = 0x4F;
constexpr uint8_t kRegHDMA1 = 0x51;
constexpr uint8_t kRegHDMA2 = 0x52;
constexpr uint8_t kRegHDMA3 = 0x53;
constexpr uint8_t kRegHDMA4 = 0x54;
constexpr uint8_t kRegHDMA5 = 0x55;
constexpr uint8_t kRegRP = 0x56;
constexpr uint8_t kRegOPRI = 0x6C;
constexpr uint8_t kRegSVBK = 0x70;
constexpr uint8_t kRegPCM12 = 0x76;
constexpr uint8_t kRegPCM34 = 0x77;

constexpr uint8_t kSoundFirst = 0x10;
constexpr uint8_t kSoundLast = 0x3F;

constexpr uint8_t kSelectDpad = 0x10;     // P1 bit 4 clear selects the directions
constexpr uint8_t kSelectButtons = 0x20;  // P1 bit 5 clear selects the buttons

bool is_sound(uint8_t reg) { return reg >= kSoundFirst && reg <= kSoundLast; }
bool is_ppu(uint8_t reg) { return quon_io_is_ppu_register(reg); }

// The PPU registers whose writes leave every event where it was: all but LCDC, STAT, LY, LYC and DMA.
bool draws_only(uint8_t reg) { return reg != 0x40 && reg != kRegSTAT && reg != 0x44 && reg != 0x45 && reg != kRegDMA; }

// P1: bits 7-6 read 1, bits 5-4 as written, bits 3-0 the selected groups ANDed (active low).
uint8_t read_joypad(const GBContext* ctx) {
    const uint8_t p1 = ctx->io[kRegP1];
    const uint8_t dpad = ctx->joypad_override ? ctx->joypad_override->dpad : g_joypad_dpad;
    const uint8_t buttons = ctx->joypad_override ? ctx->joypad_override->buttons : g_joypad_buttons;
    uint8_t result = p1 | 0xCF;
    if (!(p1 & kSelectDpad)) result &= dpad;
    if (!(p1 & kSelectButtons)) result &= buttons;
    return result;
}

uint8_t read_key1(const GBContext* ctx) {
    return static_cast<uint8_t>((ctx->cgb_double_speed ? 0xFE : 0x7E) | (ctx->io[kRegKEY1] & 0x01));
}

uint8_t read_pcm(GBContext* ctx, uint8_t reg) {
    if (!ctx->apu) return 0x00;
    quon_audio_sync(ctx);
    return reg == kRegPCM12 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
}

void write_svbk(GBContext* ctx, uint8_t value) {
    uint8_t bank = value & 0x07;
    if (bank == 0) bank = 1;
    ctx->wram_bank = bank;
    ctx->io[kRegSVBK] = bank | 0xF8;
}

// The clock cycles from now over which the lagging PPU holds no change of a byte the CPU can see, or
// -1 when a PPU register read now must catch it up.
int64_t quiet_read_room(const GBContext* ctx) {
    if (!quon_ppu_quiet_reads) return -1;
    return int64_t{ppu_quiet_dots(ctx->ppu)} - (ctx->cycles - ctx->last_sync_cycles);
}

// A PPU register reads as after a catch-up while the dots the PPU lags behind hold no change of a byte
// the CPU can see (a polling loop on STAT or LY then catches up only when the value moves).
void sync_for_register_read(GBContext* ctx) {
    if (quiet_read_room(ctx) >= 0) return;
    gb_sync(ctx);
}

bool poll_goes_round(uint8_t value, uint8_t operand, GBPollTest test) {
    switch (test) {
        case GBPollTest::kAndNonZero: return (value & operand) != 0;
        case GBPollTest::kAndZero: return (value & operand) == 0;
        case GBPollTest::kNotEqual: return value != operand;
        default: return value == operand;
    }
}

// Inline ticks are a margin short of the planned event: no tick of a skipped turn, 11 cycles at the
// most, reaches it.
constexpr int64_t kPollTickMargin = 12;

// FF46: the DMA unit stores the value in the I/O block and the PPU's copy, then arms the transfer.
void write_dma(GBContext* ctx, uint8_t value) {
    gb_sync(ctx);
    gb_dma_start(ctx, value);
}

}  // namespace

uint8_t quon_io_read(GBContext* ctx, uint16_t addr) {
    const uint8_t reg = static_cast<uint8_t>(addr);
    uint8_t* io = ctx->io;
    if (is_sound(reg)) {
        if (!ctx->apu) return 0xFF;
        quon_audio_sync(ctx);
        return gb_audio_read(ctx, addr);
    }
    if (is_ppu(reg)) {
        if (!ctx->ppu) return 0xFF;
        sync_for_register_read(ctx);
        return ppu_read_register(ctx->ppu, addr);
    }
    const bool cgb = gb_is_cgb(ctx);
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    switch (reg) {
        case kRegP1: return read_joypad(ctx);
        case kRegDIV: return static_cast<uint8_t>(ctx->div_counter >> 8);
        case kRegTIMA:
            gb_settle_counters(ctx);  // the edges inline ticks passed
            return io[reg];
        case kRegIF:
            gb_sync_if_lagging(ctx);  // the flags the PPU raised meanwhile
            return io[kRegIF] | 0xE0;
        case kRegKEY1: return cgb_mode ? read_key1(ctx) : 0xFF;
        case kRegVBK: return cgb_mode ? (ctx->vram_bank | 0xFE) : 0xFF;
        case kRegHDMA1:
        case kRegHDMA2:
        case kRegHDMA3:
        case kRegHDMA4: return cgb_mode ? io[reg] : 0xFF;
        case kRegHDMA5: return gb_hdma_status_read(ctx);
        case kRegRP: return cgb_mode ? 0x3E : 0xFF;
        case kRegOPRI: return (cgb_mode && ctx->ppu) ? (ctx->ppu->opri | 0xFE) : 0xFF;
        case kRegSVBK: return cgb_mode ? io[reg] : 0xFF;
        case 0x72:
        case 0x73: return cgb ? io[reg] : 0xFF;
        case 0x74: return cgb_mode ? io[reg] : 0xFF;
        case 0x75: return cgb ? (io[reg] | 0x8F) : 0xFF;
        case kRegPCM12:
        case kRegPCM34: return cgb ? read_pcm(ctx, reg) : 0xFF;
        default: return io[reg];  // SB, SC, TIMA, TMA, TAC and the plain bytes
    }
}

namespace {

void write_register(GBContext* ctx, uint16_t addr, uint8_t value) {
    const uint8_t reg = static_cast<uint8_t>(addr);
    uint8_t* io = ctx->io;
    if (is_sound(reg)) {
        if (!ctx->apu) return;
        quon_audio_sync(ctx);
        gb_audio_write(ctx, addr, value);
        return;
    }
    if (reg == kRegDMA) {
        write_dma(ctx, value);
        return;
    }
    if (is_ppu(reg)) {
        if (ctx->ppu) {
            gb_sync_if_lagging(ctx);
            ppu_write_register(ctx->ppu, ctx, addr, value);
            gb_ppu_changed(ctx);
        }
        return;
    }
    const bool cgb = gb_is_cgb(ctx);
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    switch (reg) {
        case kRegSC: gb_serial_write_sc(ctx, value); return;  // stores the byte with its fixed bits
        case kRegDIV: gb_timer_write_div(ctx); return;
        case kRegTIMA: gb_timer_write_tima(ctx, value); return;
        case kRegTMA: gb_timer_write_tma(ctx, value); return;
        case kRegTAC: gb_timer_write_tac(ctx, value); return;
        case kRegIF:
            gb_sync_if_lagging(ctx);  // flags raised before the write are overwritten by it
            io[reg] = value & 0x1F;
            return;
        case kRegKEY1:
            if (cgb_mode) io[reg] = value & 0x01;
            return;
        case kRegVBK:
            if (cgb_mode) {
                ctx->vram_bank = value & 0x01;
                io[reg] = value | 0xFE;
            }
            return;
        case kRegHDMA1:
        case kRegHDMA2:
        case kRegHDMA3:
        case kRegHDMA4:
            gb_hdma_write(ctx, addr, value);  // stores the masked byte; ignored outside colour mode
            return;
        case kRegHDMA5:
            gb_sync(ctx);
            gb_hdma_start(ctx, value);
            gb_ppu_changed(ctx);  // an armed transfer makes every HBlank start an event
            return;
        case kRegRP:
            if (cgb_mode) io[reg] = value | 0x3E;
            return;
        case kRegOPRI:
            if (cgb_mode && ctx->ppu) {
                gb_sync_if_lagging(ctx);
                ctx->ppu->opri = value & 0x01;
                io[reg] = value | 0xFE;
            }
            return;
        case kRegSVBK:
            if (cgb_mode) write_svbk(ctx, value);
            return;
        case 0x72:
        case 0x73:
            if (cgb) io[reg] = value;
            return;
        case 0x74:
            if (cgb_mode) io[reg] = value;
            return;
        case 0x75:
            if (cgb) io[reg] = value & 0x70;
            return;
        case kRegPCM12:
        case kRegPCM34: return;
        default: io[reg] = value; return;  // P1, SB and the plain bytes
    }
}

}  // namespace

void quon_io_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    const uint8_t reg = static_cast<uint8_t>(addr);
    if (quon_kept_horizon && ctx->ppu && is_ppu(reg) && draws_only(reg)) {
        // Scroll, window position and palettes change what is drawn, never when the PPU's next event
        // falls: the PPU draws up to the write, and the plan and its horizon stand.
        gb_sync_if_lagging(ctx);
        ppu_write_register(ctx->ppu, ctx, addr, value);
        return;
    }
    gb_settle_counters(ctx);  // LCD-off accounting, the divider and the APU see every tick before it
    gb_replan(ctx);           // a register write may start a unit or move an event: ticks within it plan anew
    write_register(ctx, addr, value);
    gb_plan_after_write(ctx);
}

void quon_skip_quiet_polls(GBContext* ctx, uint16_t addr, uint8_t operand, GBPollTest test, uint8_t turn_cycles) {
    // Only ticks on the inline path may pass, which happens only inside a run call's plan.
    if (!quon_poll_skip || !ctx->scheduling || quon_benchmark_fast_tick_enabled || !ctx->ppu) return;
    if (ctx->ime_pending || ctx->stopped || ctx->single_step || ctx->dma.active) return;
    if (!is_ppu(static_cast<uint8_t>(addr))) return;
    const int64_t quiet = quiet_read_room(ctx);
    if (quiet < 0 || !poll_goes_round(ppu_read_register(ctx->ppu, addr), operand, test)) return;
    // A turn of an even number of CPU cycles leaves the carried odd cycle of double speed as it was.
    const uint32_t shift = ctx->cgb_double_speed ? 1 : 0;
    if (turn_cycles == 0 || (turn_cycles & shift)) return;
    const uint32_t turn_clocks = turn_cycles >> shift;
    const int64_t room = static_cast<int32_t>(ctx->next_event_cycles - ctx->cycles) - kPollTickMargin;
    const int64_t turns = std::min(quiet, room) / turn_clocks;
    if (turns <= 0) return;
    ctx->cycles += static_cast<uint32_t>(turns) * turn_clocks;
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + static_cast<uint32_t>(turns) * turn_cycles);
}
