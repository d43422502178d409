// The machine core's functions: lifecycle, bus, bank controllers, timing, DMA, timer,
// serial port, interrupts and run loop, persistence, data mods, traces and port hooks.
#pragma once

#include "core/context.h"
#include "core/switches.h"

// Lifecycle (context.cpp, reset.cpp, rom.cpp)
GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);
const uint32_t* gb_get_framebuffer(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool hard);
bool gb_context_load_rom(GBContext* ctx, const void* data, size_t size);
void gb_context_set_save_id(GBContext* ctx, const char* id);
void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_get_rom_title(const GBContext* ctx, char out[17]);
// The printable header title of an image, true; or "UNKNOWN_GAME", false, when it has none.
bool gb_rom_image_title(const uint8_t* image, size_t size, char out[17]);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id);
bool gb_detect_mbc1_multicart(const GBContext* ctx);  // from the loaded image's header
bool gb_cartridge_has_battery(uint8_t cart_type);     // battery-backed cartridge types

// Bus (bus.cpp, io.cpp)
uint8_t gb_read8(GBContext* ctx, uint16_t addr);
void gb_write8(GBContext* ctx, uint16_t addr, uint8_t value);
uint8_t quon_read8_impl(GBContext* ctx, uint16_t addr, bool final);
void quon_write8_impl(GBContext* ctx, uint16_t addr, uint8_t value, bool final);
uint16_t gb_read16(GBContext* ctx, uint16_t addr);
void gb_write16(GBContext* ctx, uint16_t addr, uint16_t value);
bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t addr);
bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx);
// The work RAM byte at C000-DFFF: bank 0, then the bank SVBK selects.
constexpr uint16_t kWramBankSize = 0x1000;
inline uint8_t* gb_wram_byte(GBContext* ctx, uint16_t addr) {
    const uint32_t bank = addr < 0xD000 ? 0u : ctx->wram_bank & 0x07u;
    return &ctx->wram[bank * kWramBankSize + (addr & (kWramBankSize - 1))];
}
// What the memory map holds at an address, without a bus read's side effects (peek.cpp).
uint8_t gb_peek8(GBContext* ctx, uint16_t addr);

// How a polling loop (LDH A,(n); AND m or CP m; JR NZ or JR Z back to the LDH) decides to go round
// again from the byte it read.
enum class GBPollTest : uint8_t { kAndNonZero, kAndZero, kNotEqual, kEqual };
// Called by generated code just before the read of such a loop, in a run call: when the read would
// be answered without a PPU catch-up and the turns that follow would only tick inline and read the
// same byte, the clock moves over whole turns at once, as those turns would have moved it, and the
// read then takes place in the first turn that is not known to repeat. `turn_cycles` are the CPU
// cycles from one read to the next.
void quon_skip_quiet_polls(GBContext* ctx, uint16_t addr, uint8_t operand, GBPollTest test, uint8_t turn_cycles);

// Bank controllers (mbc.cpp) and the MBC3 clock (rtc.cpp)
// The clock counts its seconds in emulated clock cycles; bit 6 of its DH register stops it.
constexpr uint64_t kClockCyclesPerSecond = 4194304;
constexpr uint8_t kDayHighHalt = 0x40;
uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t addr);
bool gb_resolve_rom_offset(GBContext* ctx, uint16_t addr, uint64_t* offset);
uint8_t gb_mbc_read_rom(GBContext* ctx, uint16_t addr);          // data read of 0000-7FFF
void gb_mbc_write_register(GBContext* ctx, uint16_t addr, uint8_t value);  // write to 0000-7FFF
uint8_t gb_mbc_read_ram(GBContext* ctx, uint16_t addr);          // A000-BFFF
void gb_mbc_write_ram(GBContext* ctx, uint16_t addr, uint8_t value);
uint8_t gb_rtc_read(GBContext* ctx);
void gb_rtc_write(GBContext* ctx, uint8_t value);
void gb_rtc_latch_write(GBContext* ctx, uint8_t value);
void gb_rtc_tick(GBContext* ctx, uint32_t clock_cycles);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);

// Cycle timing (tick.cpp)
void gb_tick_slow(GBContext* ctx, uint32_t count);
// The common tick: no event falls within it, so only the cycle counter and the divider move; the PPU
// stays behind and the counters that follow these two are settled later (gb_settle_counters).
// Everything else takes the slow path, which runs what is due and plans the next event. The yield
// decision needs no look here: what can make it come out otherwise (a flag the PPU, timer or serial
// port raises, an IF or IE write, EI) takes the slow path first, and RETI makes its own.
inline bool gb_tick_is_inline(const GBContext* ctx, uint32_t count) {
    // Signed: a slow path's nested ticks (HDMA stalls) run past the cycle it planned for.
    return ctx->scheduling &&
           static_cast<int32_t>(ctx->next_event_cycles - ctx->cycles) > static_cast<int32_t>(count) &&
           !ctx->ime_pending;
}
inline void gb_tick_inline(GBContext* ctx, uint32_t count) {
    uint32_t clocks = count;
    if (ctx->cgb_double_speed) {
        // Two CPU cycles per clock cycle; the odd one carries into the next tick.
        const uint32_t halves = (ctx->cgb_system_cycle_remainder & 1u) + count;
        ctx->cgb_system_cycle_remainder = static_cast<uint8_t>(halves & 1);
        clocks = halves >> 1;
    } else {
        ctx->cgb_system_cycle_remainder = 0;
    }
    ctx->cycles += clocks;
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + count);
}
inline void gb_tick(GBContext* ctx, uint32_t count) {
    if (gb_tick_is_inline(ctx, count)) {
        gb_tick_inline(ctx, count);
        return;
    }
    gb_tick_slow(ctx, count);
}
// Several ticks of one instruction whose total would take the inline path would each take it, and
// nothing but the CPU touches work RAM and HRAM meanwhile (no OAM DMA runs inside a plan): such an
// instruction may access those bytes first and pass its time in one inline tick, with the same result.
inline uint8_t* gb_cpu_ram_byte(GBContext* ctx, uint16_t addr) {
    if ((addr >> 13) == 6) return gb_wram_byte(ctx, addr);  // C000-DFFF
    if (addr >= 0xFF80 && addr < 0xFFFF) return &ctx->hram[addr - 0xFF80];
    return nullptr;
}
constexpr size_t kIoIndexTima = 0x05;
constexpr size_t kIoIndexTma = 0x06;
constexpr size_t kIoIndexTac = 0x07;
constexpr uint8_t kTacEnable = 0x04;

// TIMA's period in CPU cycles is a power of two, 2^10, 2^4, 2^6 or 2^8 by TAC bits 1-0: this power.
inline uint32_t gb_timer_period_shift(uint8_t tac) {
    static constexpr uint8_t shifts[4] = {10, 4, 6, 8};
    return shifts[tac & 3];
}
inline uint32_t gb_timer_period(uint8_t tac) { return 1u << gb_timer_period_shift(tac); }
// The divider bit whose falling edge clocks TIMA: half the period.
inline uint16_t gb_timer_mask(uint8_t tac) { return static_cast<uint16_t>(gb_timer_period(tac) >> 1); }

// The falling edges of TIMA's divider bit that inline ticks have passed since the settled mark: with
// a lazy TIMA a plan ends only before the overflow, so TIMA counts them up when it is settled. None
// outside a run call, where every tick counts its own.
inline uint32_t gb_timer_unsettled_edges(const GBContext* ctx) {
    const uint8_t tac = ctx->io[kIoIndexTac];
    if (!ctx->scheduling || !(tac & kTacEnable)) return 0;
    const uint32_t shift = gb_timer_period_shift(tac);
    const uint32_t passed = static_cast<uint16_t>(ctx->div_counter - ctx->settled_div);
    return ((ctx->settled_div & ((1u << shift) - 1)) + passed) >> shift;
}

// The CPU cycles a deferred audio span may hold. A span of any length gives the same sound; this only
// keeps the count far from a wrap (a span that reaches it is run, and a plan ends there).
constexpr uint32_t kLongestAudioSpan = 1u << 30;
// Debug builds: ends the process when cycles of inline ticks meet a powered APU with no span open
// (every span must follow the one before without a gap).
void gb_check_audio_span(const GBContext* ctx);
// Brings what follows the cycle counter and the divider up to date after inline ticks: the total,
// frame and LCD-off cycles, the DIV byte, TIMA and a pending audio span. Whatever reads or changes those
// during a run call, outside the slow path, calls it first.
inline void gb_settle_counters(GBContext* ctx) {
    if (!ctx->scheduling) return;  // only a run call's ticks take the inline path
    const uint32_t clocks = ctx->cycles - ctx->settled_cycles;
    if (clocks != 0) {
        ctx->total_cycles += clocks;
        ctx->frame_cycles += clocks;
        if (ctx->lcd_off) {
            ctx->frame_lcd_off_cycles += clocks;
            ctx->total_lcd_off_cycles += clocks;
        }
        ctx->settled_cycles = ctx->cycles;
    }
    const uint16_t cpu_cycles = static_cast<uint16_t>(ctx->div_counter - ctx->settled_div);
    if (cpu_cycles != 0) {
        ctx->io[kIoIndexTima] = static_cast<uint8_t>(ctx->io[kIoIndexTima] + gb_timer_unsettled_edges(ctx));
        ctx->io[kIoIndexDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
        if (ctx->audio_pending_cycles != 0) ctx->audio_pending_cycles += cpu_cycles;
#ifndef NDEBUG
        else gb_check_audio_span(ctx);  // a powered APU must have had a span open for these cycles
#endif
        ctx->settled_div = ctx->div_counter;
    }
}
// Everything is settled now: the marks start from here (a run call's start, a DIV reset).
inline void gb_mark_settled(GBContext* ctx) {
    ctx->settled_cycles = ctx->cycles;
    ctx->settled_div = ctx->div_counter;
}
// Something the next event depends on has changed: the next tick takes the slow path and plans anew.
inline void gb_replan(GBContext* ctx) { ctx->next_event_cycles = ctx->cycles; }
void gb_add_cycles(GBContext* ctx, uint32_t n);
void gb_sync(GBContext* ctx);
// Catches the PPU up when a tick let it fall behind; what reads or changes PPU state outside the
// bus's own catch-ups calls it first.
void gb_sync_if_lagging(GBContext* ctx);
// The dots the PPU, standing where it stands, may fall behind before it must be caught up again.
uint32_t gb_ppu_horizon(const GBContext* ctx);
// A PPU register write changed what the PPU will do next: its lag allowance no longer holds.
inline void gb_ppu_changed(GBContext* ctx) {
    ctx->ppu_lag_allowance = 0;
    gb_replan(ctx);
}
void quon_audio_sync(GBContext* ctx);
// After a register write between two ticks: with the PPU standing where the write left it, its horizon
// and the next event are worked out at once instead of at the next tick.
void gb_plan_after_write(GBContext* ctx);
// Notes whether the loaded image's header names a cartridge clock, for the ticks of a run call.
void gb_note_cartridge_clock(GBContext* ctx);
// True while deferred APU spans wait for a look at the APU instead of ending at each sample.
bool gb_audio_is_lazy();

// OAM DMA (dma.cpp) and HDMA (hdma.cpp)
// OAM DMA: the FF46 write arms the start delay, then the transfer writes one OAM byte every 4 CPU cycles.
constexpr uint8_t kDmaStartDelay = 8;  // CPU cycles from the FF46 write to the first transfer cycle
constexpr uint32_t kDmaCyclesPerByte = 4;
constexpr uint16_t kDmaTransferCycles = kOamSize * kDmaCyclesPerByte;
// HDMA copies whole 16-byte blocks into VRAM at 8000-9FFF, up to 128 of them for one FF55 write (bits
// 6-0 give the count less one); a transfer stops when it runs off the end of VRAM.
constexpr uint16_t kHdmaBlockSize = 16;
constexpr uint8_t kHdmaMaxBlocks = 128;
constexpr uint16_t kHdmaDestStart = 0x8000;
constexpr uint16_t kHdmaDestEnd = 0xA000;
void gb_dma_start(GBContext* ctx, uint8_t value);  // FF46 write, after gb_sync
void gb_dma_tick(GBContext* ctx, uint32_t n);
void gb_dma_advance_active(GBContext* ctx, uint32_t n);
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address);
void gb_hdma_write(GBContext* ctx, uint16_t addr, uint8_t value);  // FF51-FF54
void gb_hdma_start(GBContext* ctx, uint8_t value);                 // FF55 write, after gb_sync
void quon_hdma_hblank(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);
uint8_t gb_hdma_status_read(GBContext* ctx);

// Divider and timer (timer.cpp)
void gb_timer_tick(GBContext* ctx, uint32_t n);
void gb_timer_tick_scalar(GBContext* ctx, uint32_t n);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tima(GBContext* ctx, uint8_t value);
void gb_timer_write_tma(GBContext* ctx, uint8_t value);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);

// Serial port (serial.cpp)
void gb_serial_write_sc(GBContext* ctx, uint8_t value);
void gb_serial_tick(GBContext* ctx, uint32_t n);

// Interrupts and run loop (interrupts.cpp, run_loop.cpp), HALT and STOP (halt_stop.cpp)
void gb_handle_interrupts(GBContext* ctx);
uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget);
uint32_t gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, int mode);
void gb_reset_frame(GBContext* ctx);
void quon_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);

// DMG OAM corruption (oam_bug.cpp)
void quon_trigger_oam_bug_read(GBContext* ctx, uint16_t addr);
void quon_trigger_oam_bug_write(GBContext* ctx, uint16_t addr);
bool quon_dmg_accessed_oam_row(GBContext* ctx, size_t* row_offset);

// LCD-off accounting (lcd_off.cpp)
void quon_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode);

// Battery RAM and clock persistence (persistence.cpp)
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool gb_context_save_ram(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const void* data, size_t size);

// Data-mod overlay (data_mod.cpp) and SHA-256 (sha256.cpp)
int quon_data_mod_load_file(GBContext* ctx, const char* path);
void quon_data_mod_unload(GBContext* ctx);
size_t quon_data_mod_entry_count(GBContext* ctx);
uint8_t quon_data_mod_read_rom(GBContext* ctx, uint64_t rom_offset, bool without_mod);
const char* quon_data_mod_status_string(int status);
void quon_sha256(const void* data, size_t length, uint8_t digest[32]);

// Entry and PPU trace logs (trace.cpp)
void quon_set_trace_file(const char* path);
void quon_trace_load_settings();               // once per process, at context creation
void quon_trace_open_files(GBContext* ctx);    // at context creation
void quon_trace_close_files(GBContext* ctx);   // at context destruction
void quon_log_trace(GBContext* ctx, uint16_t bank, uint16_t address);
void quon_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered);
void quon_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode);
void quon_log_oam_snapshot(GBContext* ctx, const char* reason);
void quon_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t state, uint8_t enable, uint8_t active, uint8_t prev, uint8_t line);
void quon_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after);
void quon_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp);
void quon_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason);
void quon_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason);
void quon_log_dma_start(GBContext* ctx, uint8_t source_high);
