// Cycle timing: the one door through which emulated time passes. Every tick advances the counters,
// the clock, OAM DMA, the serial port and the timer, catches the PPU up, pays HDMA stalls, defers APU
// work until a sample falls due, decides whether the CPU yields, and applies a pending EI.
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "apu/capture.h"
#include "core/core.h"
#include "core/switches.h"
#include "core/timer.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kBenchmarkSyncInterval = 1024;  // the benchmark mode catches the PPU up this often
constexpr uint32_t kFastTickCycles = 4;
constexpr uint32_t kTickTraceInterval = 10000;
constexpr uint8_t kInterruptBits = 0x1F;
constexpr uint32_t kApuPoweredOff = 0xFFFFFFFF;
// CPU cycles of the longest plan: the settled divider mark counts what inline ticks add in 16 bits.
constexpr uint32_t kLongestPlan = 0xFFFE;
constexpr uint64_t kRtcHeaderEnd = 0x148;
constexpr size_t kCartridgeTypeOffset = 0x147;

// Cycles value of the last "[TICK]" line; process-wide, shared by every context.
uint32_t last_log = 0;

inline bool enabled_interrupt_pending(const GBContext* ctx) {
    return ctx->ime && (ctx->io[kIoIndexIF] & ctx->io[kIoIndexIE] & kInterruptBits);
}

// Moves the settled mark along with the counters it accounts itself.
inline void add_cycles(GBContext* ctx, uint32_t n) {
    ctx->settled_cycles += n;
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
}

inline void decide_yield(GBContext* ctx) {
    if (ctx->frame_done || enabled_interrupt_pending(ctx)) ctx->stopped = 1;
}

// EI takes effect at the end of the tick after it, once that tick's yield decision is made.
inline void apply_ei_delay(GBContext* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

inline void tick_busy_units(GBContext* ctx, uint32_t count) {
    if (ctx->dma.pending || ctx->dma.active) gb_dma_tick(ctx, count);
    if (ctx->serial_active) gb_serial_tick(ctx, count);
}

bool header_names_clock(const GBContext* ctx) {
    if (!ctx->rom || ctx->rom_size < kRtcHeaderEnd) return false;
    uint8_t type = ctx->rom[kCartridgeTypeOffset];
    return type == 0x0F || type == 0x10;  // MBC3 with timer
}

// Inside a run call the image cannot change, so the header's answer is the one noted at its start.
inline bool rtc_running(const GBContext* ctx) {
    if (!ctx->rtc.active) return false;
    return ctx->scheduling ? ctx->cartridge_has_clock != 0 : header_names_clock(ctx);
}

// PPU catch-up, then the HDMA stalls it queued; a nested tick pays them while the CPU is stalled.
// Afterwards the PPU's horizon says how far it may fall behind before it must catch up again.
// A catch-up that stops short of the horizon keeps it: nothing the PPU does on its own moves the dot
// it was worked out for, and whatever else could calls gb_ppu_changed, which clears the allowance.
void catch_up(GBContext* ctx) {
    for (;;) {
        uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
        if (behind != 0) {
            ctx->last_sync_cycles = ctx->cycles;
            if (ctx->ppu) ppu_tick(ctx->ppu, ctx, behind);
        }
        // Inline ticks may still follow within the plan, and they leave the PPU behind unsaid.
        ctx->ppu_lagging = ctx->scheduling && ctx->next_event_cycles != ctx->cycles;
        if (quon_kept_horizon && behind < ctx->ppu_lag_allowance) {
            ctx->ppu_lag_allowance -= behind;
        } else {
            ctx->ppu_lag_allowance = gb_ppu_horizon(ctx);
        }
        if (ctx->pending_cycles == 0 || ctx->draining_pending) return;
        uint16_t stall = ctx->pending_cycles;
        ctx->pending_cycles = 0;
        ctx->draining_pending = 1;
        gb_replan(ctx);
        gb_tick(ctx, stall);
        ctx->draining_pending = 0;
    }
}

// The PPU may stay behind after a tick only while no unit touches what it draws from or keeps
// (OAM DMA, a general-purpose HDMA transfer, queued stalls) and no trace wants its lines in order.
inline bool ppu_may_lag(const GBContext* ctx) {
    return quon_lazy_ppu_sync && ctx->cycles - ctx->last_sync_cycles <= ctx->ppu_lag_allowance && !ctx->dma.pending &&
           !ctx->dma.active && !ctx->hdma.active && ctx->pending_cycles == 0 && !ctx->draining_pending &&
           !ctx->ppu_trace_file && quon_trace_enabled != 1;
}

[[noreturn]] void end_at_instruction_limit() {
    std::printf("Instruction limit reached (%llu)\n", static_cast<unsigned long long>(quon_instruction_limit));
    std::fflush(stdout);
    if (quon_instruction_limit_callback) quon_instruction_limit_callback();
    std::exit(0);
}

void trace_tick(const GBContext* ctx) {
    if (ctx->cycles - last_log < kTickTraceInterval) return;
    last_log = ctx->cycles;
    std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                 ctx->ime, ctx->io[kIoIndexIF], ctx->io[kIoIndexIE]);
}

// The APU runs its spans lazily unless the per-sample trace wants each sample at its own tick.
inline bool audio_may_wait() { return quon_lazy_audio == 1 && g_audio_debug_trace_enabled != 1; }

// Defers the APU's cycles until the next sample is due, or with lazy audio until something looks at
// the APU, recording where the span began.
inline void defer_audio(GBContext* ctx, uint16_t div_start, uint32_t count, uint32_t clock_cycles,
                        uint8_t remainder) {
    uint8_t double_speed = ctx->cgb_double_speed ? 1 : 0;
    if (ctx->audio_pending_cycles != 0 && ctx->audio_pending_double_speed != double_speed) quon_audio_sync(ctx);
    if (ctx->audio_pending_cycles == 0) {
        uint32_t until = gb_audio_cycles_until_sample(ctx->apu);
        if (until == kApuPoweredOff) return;
        ctx->audio_pending_div = div_start;
        ctx->audio_pending_remainder = remainder;
        ctx->audio_pending_double_speed = double_speed;
        ctx->audio_cycles_until_sample = until;
    }
    ctx->audio_pending_cycles += count;
    if (audio_may_wait()) {
        // A span of any length gives the same sound; this only keeps the count far from a wrap.
        if (ctx->audio_pending_cycles >= kLongestAudioSpan) quon_audio_sync(ctx);
        return;
    }
    if (ctx->audio_cycles_until_sample <= clock_cycles) {
        quon_audio_sync(ctx);
    } else {
        ctx->audio_cycles_until_sample -= clock_cycles;
    }
}

void general_tick(GBContext* ctx, uint32_t count, uint32_t clock_cycles, uint8_t remainder) {
    if (quon_instruction_limit != 0 && ++quon_instruction_count >= quon_instruction_limit) end_at_instruction_limit();
    if (quon_trace_enabled == 1) trace_tick(ctx);
    add_cycles(ctx, clock_cycles);
    if (rtc_running(ctx)) gb_rtc_tick(ctx, clock_cycles);
    tick_busy_units(ctx, count);
    uint16_t div_start = ctx->div_counter;
    gb_timer_advance(ctx, count);
    ctx->settled_div = static_cast<uint16_t>(ctx->settled_div + (ctx->div_counter - div_start));
    // The APU takes this tick's cycles before a catch-up pays an HDMA stall, so it sees time in order
    // and the same sound comes out however an instruction's cycles are split into ticks.
    if (count != 0 && ctx->apu) {
        if (quon_force_eager_audio == 1) {
            quon_audio_sync(ctx);
            gb_audio_step_timed(ctx, div_start, count, ctx->cgb_double_speed != 0, remainder);
        } else {
            defer_audio(ctx, div_start, count, clock_cycles, remainder);
        }
    }
    if (clock_cycles != 0) {
        if (ppu_may_lag(ctx)) {
            ctx->ppu_lagging = 1;
        } else {
            catch_up(ctx);
        }
    }
    decide_yield(ctx);
    apply_ei_delay(ctx);
}

// Benchmark mode: the PPU is caught up only at 1,024-cycle boundaries or for a pending interrupt.
void benchmark_tick(GBContext* ctx, uint32_t count) {
    add_cycles(ctx, count);
    tick_busy_units(ctx, count);
    const uint16_t div_start = ctx->div_counter;
    gb_timer_advance(ctx, count);
    ctx->settled_div = static_cast<uint16_t>(ctx->settled_div + (ctx->div_counter - div_start));
    if (ctx->cycles % kBenchmarkSyncInterval < count || enabled_interrupt_pending(ctx)) {
        catch_up(ctx);
        decide_yield(ctx);
    }
    apply_ei_delay(ctx);
}

inline bool fast_tick_allowed(const GBContext* ctx) {
    return !ctx->dma.pending && !ctx->dma.active && !ctx->serial_active && !(ctx->io[kIoIndexTac] & kTacEnable) &&
           ctx->tima_reload_state == 0 && (ctx->cycles + kFastTickCycles) % kBenchmarkSyncInterval >= kFastTickCycles &&
           !enabled_interrupt_pending(ctx);
}

// The plain tick: every unit brought up to date for `count` CPU cycles.
void plain_tick(GBContext* ctx, uint32_t count) {
    uint8_t remainder = ctx->cgb_system_cycle_remainder & 1;
    if (ctx->cgb_double_speed) {
        // Two CPU cycles per clock cycle; the odd one carries into the next tick.
        uint32_t halves = remainder + count;
        ctx->cgb_system_cycle_remainder = static_cast<uint8_t>(halves & 1);
        general_tick(ctx, count, halves >> 1, remainder);
        return;
    }
    ctx->cgb_system_cycle_remainder = 0;
    if (!quon_benchmark_fast_tick_enabled) {
        general_tick(ctx, count, count, remainder);
        return;
    }
    if (count == kFastTickCycles && fast_tick_allowed(ctx)) {
        add_cycles(ctx, kFastTickCycles);
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + kFastTickCycles);
        ctx->settled_div = static_cast<uint16_t>(ctx->settled_div + kFastTickCycles);
        ctx->io[kIoIndexDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
        apply_ei_delay(ctx);
        return;
    }
    benchmark_tick(ctx, count);
}

inline void shorten(uint32_t* span, uint32_t n) {
    if (n < *span) *span = n;
}

// The clock cycles from now to the next tick that needs the slow path: the PPU's horizon, TIMA's
// overflow (with quon_lazy_tima cleared, its next falling edge), the run budget's end, a pending audio
// span's length limit. Now (0) while a unit needs every tick: OAM DMA, HDMA, queued stalls, a pending
// EI or TIMA reload, the serial port, the clock, traces, the instruction limit, eager or per-sample
// audio, or the benchmark mode's single-speed paths; and while the CPU is to yield.
uint32_t cycles_to_next_event(const GBContext* ctx) {
    // The benchmark mode's own paths are single speed; in double speed it ticks as every other run.
    if (!ctx->scheduling || quon_scheduler != 1 || (quon_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) ||
        quon_instruction_limit != 0 || quon_trace_enabled == 1 || quon_force_scalar_timer || !quon_lazy_ppu_sync) {
        return 0;
    }
    // While the CPU is to yield, every tick says so again (an EI's IME lands after its tick decided).
    if (ctx->frame_done || enabled_interrupt_pending(ctx)) return 0;
    if (ctx->ime_pending || ctx->tima_reload_state != 0 || ctx->dma.pending || ctx->dma.active || ctx->serial_active ||
        ctx->hdma.active || ctx->pending_cycles != 0 || ctx->draining_pending || ctx->ppu_trace_file || rtc_running(ctx)) {
        return 0;
    }
    // The divider and an audio span count CPU cycles: in double speed up to two per clock cycle, one
    // more for a carried odd cycle, so a span of n clock cycles holds fewer than 2n + 1 of them.
    const uint32_t per_clock_shift = ctx->cgb_double_speed ? 1 : 0;
    uint32_t span = kLongestPlan >> per_clock_shift;
    if (ctx->apu) {
        if (quon_force_eager_audio == 1 || !audio_may_wait()) return 0;
        if (ctx->audio_pending_cycles == 0) {
            if (gb_audio_cycles_until_sample(ctx->apu) != kApuPoweredOff) return 0;  // the next tick opens a span
        } else {
            if (ctx->audio_pending_double_speed != (ctx->cgb_double_speed ? 1 : 0) ||
                ctx->audio_pending_cycles >= kLongestAudioSpan) {
                return 0;
            }
            shorten(&span, (kLongestAudioSpan - ctx->audio_pending_cycles) >> per_clock_shift);
        }
    }
    const uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
    if (behind > ctx->ppu_lag_allowance) return 0;
    const uint32_t rest = ctx->ppu_lag_allowance - behind;
    if (rest < span) span = rest + 1;  // the tick that passes the allowance catches the PPU up
    const uint8_t tac = ctx->io[kIoIndexTac];
    if (tac & kTacEnable) {
        // With a lazy TIMA, the tick that overflows it; otherwise its next falling edge.
        const uint32_t period = gb_timer_period(tac);
        const uint32_t due = quon_lazy_tima ? gb_timer_cycles_to_overflow(ctx) : period - (ctx->div_counter & (period - 1));
        shorten(&span, due >> per_clock_shift);
    }
    if (ctx->run_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->run_budget_start;
        if (used >= ctx->run_budget) return 0;
        shorten(&span, ctx->run_budget - used);
    }
    return span;
}

}  // namespace

void gb_tick_slow(GBContext* ctx, uint32_t count) {
    gb_settle_counters(ctx);
    gb_replan(ctx);  // ticks nested in this one take the slow path too
    plain_tick(ctx, count);
    const uint32_t span = cycles_to_next_event(ctx);
    ctx->next_event_cycles = ctx->cycles + span;
    // The inline ticks to come leave the PPU behind: said once here instead of at each of them.
    if (span != 0) ctx->ppu_lagging = 1;
}

void gb_plan_after_write(GBContext* ctx) {
    if (!quon_kept_horizon) return;  // the next tick plans, from a horizon its catch-up works out
    gb_settle_counters(ctx);
    if (ctx->ppu_lag_allowance == 0 && ctx->cycles == ctx->last_sync_cycles) {
        ctx->ppu_lag_allowance = gb_ppu_horizon(ctx);
    }
    const uint32_t span = cycles_to_next_event(ctx);
    ctx->next_event_cycles = ctx->cycles + span;
    if (span != 0) ctx->ppu_lagging = 1;
}

void gb_add_cycles(GBContext* ctx, uint32_t n) {
    gb_settle_counters(ctx);
    add_cycles(ctx, n);
    gb_replan(ctx);
}

uint32_t gb_ppu_horizon(const GBContext* ctx) {
    if (!ctx->ppu) return 0;
    return quon_ppu_interrupt_horizon ? ppu_horizon_dots(ctx->ppu, ctx) : ppu_quiet_dots(ctx->ppu);
}

void gb_sync(GBContext* ctx) { catch_up(ctx); }

void gb_sync_if_lagging(GBContext* ctx) {
    if (ctx->ppu_lagging) catch_up(ctx);
}

bool gb_audio_is_lazy() { return audio_may_wait(); }

void gb_note_cartridge_clock(GBContext* ctx) { ctx->cartridge_has_clock = header_names_clock(ctx) ? 1 : 0; }

void quon_audio_sync(GBContext* ctx) {
    if (!ctx) return;
    gb_settle_counters(ctx);
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    gb_audio_step_timed(ctx, ctx->audio_pending_div, ctx->audio_pending_cycles, ctx->audio_pending_double_speed != 0,
                        ctx->audio_pending_remainder);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    // The span is closed: the next tick opens the next one from where the divider stands now, so it
    // must take the slow path. Inline ticks would move the divider with no span to count them.
    gb_replan(ctx);
}

void gb_check_audio_span(const GBContext* ctx) {
    if (!ctx->apu || gb_audio_cycles_until_sample(ctx->apu) == kApuPoweredOff) return;
    std::fprintf(stderr, "[QUON] Inline ticks passed %u CPU cycles with the APU on and no audio span open\n",
                 static_cast<unsigned>(static_cast<uint16_t>(ctx->div_counter - ctx->settled_div)));
    std::abort();
}
