// The run loop: at every instruction boundary service an interrupt, leave HALT, wait in STOP or HALT
// while time runs on, or hand the CPU to the dispatcher; plus the single step and the frame start.
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "core/core.h"
#include "core/run_loop.h"
#include "core/timer.h"
#include "dispatch/dispatch.h"
#include "interpreter/interpreter.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kWaitStep = 4;  // CPU cycles of one HALT or STOP wait
constexpr uint32_t kNoBudget = 0xFFFFFFFF;
constexpr uint8_t kInterruptBits = 0x1F;
constexpr uint8_t kVblankInterrupt = 0x01;
constexpr size_t kRegTAC = 0x07;
constexpr size_t kRegLCDC = 0x40;
constexpr uint8_t kLcdcEnable = 0x80;
constexpr uint32_t kNoEvent = 0xFFFFFFFF;
constexpr uint32_t kMaxExactSteps = 1u << 16;  // keeps one skip's counts far from any wrap

constexpr uint32_t kModeHblank = 0;
constexpr uint32_t kModeVblank = 1;
constexpr uint32_t kModeOamScan = 2;
constexpr uint32_t kModeDrawing = 3;
constexpr uint32_t kDotsPerLine = 456;
constexpr uint32_t kOamScanDots = 80;
constexpr uint32_t kLastLine = 153;
constexpr uint32_t kLyWrapDot = 4;  // LY turns to 0 at dot 4 of line 153
constexpr uint32_t kVblankStartDot = 144 * kDotsPerLine;
constexpr uint32_t kDotsPerFrame = 154 * kDotsPerLine;

inline bool interrupt_pending(const GBContext* ctx) {
    return (ctx->io[kIoIndexIF] & ctx->io[kIoIndexIE] & kInterruptBits) != 0;
}

inline bool budget_limited(uint32_t budget) { return budget != 0 && budget != kNoBudget; }

// A span of clock cycles in whole 4-cycle steps, at least one step.
inline uint32_t whole_steps(uint32_t span) {
    const uint32_t steps = span & ~3u;
    return steps ? steps : kWaitStep;
}

// Nothing but the PPU can change state before its next mode boundary.
bool halt_fast_forward_allowed(const GBContext* ctx) {
    return ctx->ppu && (ctx->io[kRegLCDC] & kLcdcEnable) && ctx->config.model == 0 &&
           !(ctx->io[kRegTAC] & kTacEnable) && ctx->tima_reload_state == 0 && !ctx->dma.pending &&
           !ctx->dma.active && !ctx->serial_active;
}

// Benchmark run waiting for VBlank alone: the step to the next start of line 144, or 0 when it does not apply.
uint32_t benchmark_vblank_step(const GBContext* ctx) {
    if (!quon_benchmark_fast_tick_enabled) return 0;
    if ((ctx->io[kIoIndexIE] & kInterruptBits) != kVblankInterrupt || (ctx->io[kIoIndexIF] & kVblankInterrupt)) {
        return 0;
    }
    const GBPPUState* ppu = ctx->ppu;
    uint32_t dot;
    switch (ppu->mode) {
        case kModeVblank:
        case kModeOamScan: dot = ppu->mode_cycles; break;
        case kModeDrawing: dot = kOamScanDots + ppu->mode_cycles; break;
        case kModeHblank: dot = kOamScanDots + ppu->mode3_dots + ppu->mode_cycles; break;
        default: return 0;
    }
    if (dot >= kDotsPerLine || ppu->line > kLastLine) return 0;
    const uint32_t position = ppu->line * kDotsPerLine + dot;
    const uint32_t target = position < kVblankStartDot ? kVblankStartDot : kVblankStartDot + kDotsPerFrame;
    return whole_steps(target - position);
}

// The step to the end of the PPU's current mode.
uint32_t mode_end_step(const GBContext* ctx) {
    const GBPPUState* ppu = ctx->ppu;
    uint32_t end;
    switch (ppu->mode) {
        case kModeHblank: end = ppu->hblank_dots; break;
        case kModeVblank:
            end = (ppu->line == kLastLine && ppu->mode_cycles < kLyWrapDot) ? kLyWrapDot : kDotsPerLine;
            break;
        case kModeOamScan: end = kOamScanDots; break;
        case kModeDrawing: end = ppu->mode_cycles + kWaitStep; break;
        default: return kWaitStep;
    }
    return end > ppu->mode_cycles ? whole_steps(end - ppu->mode_cycles) : kWaitStep;
}

inline uint32_t steps_until(uint32_t due, uint32_t per_step) { return due / per_step + (due % per_step != 0); }

// Whole 4-cycle steps that one tick can take with the result of as many separate ticks: every step
// stays short of the next PPU, timer and serial event, and only the last may bring an audio sample
// (the deferred span then ends where it would) or reach the budget. 1 where that cannot be shown.
uint32_t exact_halt_steps(const GBContext* ctx, uint32_t start, uint32_t budget) {
    // Per-tick counting, tracing and eager audio, and the benchmark's own single-speed paths.
    if (!quon_exact_halt_skip || quon_instruction_limit != 0 || quon_trace_enabled == 1 ||
        quon_force_eager_audio == 1 || (!ctx->cgb_double_speed && quon_benchmark_fast_tick_enabled)) {
        return 1;
    }
    if (ctx->dma.pending || ctx->dma.active || ctx->tima_reload_state != 0 || ctx->pending_cycles != 0 ||
        ctx->draining_pending) {
        return 1;
    }
    const uint32_t clocks = ctx->cgb_double_speed ? kWaitStep / 2 : kWaitStep;  // clock cycles of one step
    uint32_t steps = kMaxExactSteps;
    auto limit = [&steps](uint32_t n) { steps = n < steps ? n : steps; };
    if (ctx->ppu) {
        // A PPU that stands behind keeps the horizon its last catch-up found; one in step gets it afresh.
        const uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
        if (behind == 0) {
            limit(gb_ppu_horizon(ctx) / clocks);
        } else {
            if (behind > ctx->ppu_lag_allowance) return 1;
            limit((ctx->ppu_lag_allowance - behind) / clocks);
        }
    }
    const uint32_t overflow = gb_timer_cycles_to_overflow(ctx);  // at least 1
    if (overflow != kNoEvent) limit((overflow - 1) / kWaitStep);
    if (ctx->serial_active) limit(ctx->serial_cycles_remaining ? (ctx->serial_cycles_remaining - 1) / kWaitStep : 0);
    if (ctx->apu && !gb_audio_is_lazy()) {
        uint32_t until;
        if (ctx->audio_pending_cycles == 0) {
            until = gb_audio_cycles_until_sample(ctx->apu);
        } else if (ctx->audio_pending_double_speed != (ctx->cgb_double_speed ? 1 : 0)) {
            return 1;  // the first tick ends the span of the other speed
        } else {
            until = ctx->audio_cycles_until_sample;
        }
        if (until != kNoEvent) limit(until <= clocks ? 1 : steps_until(until, clocks));
    }
    if (budget != 0) {
        const uint32_t used = ctx->cycles - start;
        if (used >= budget) return 1;
        limit(steps_until(budget - used, clocks));
    }
    return steps ? steps : 1;
}

[[noreturn]] void end_at_instruction_limit() {
    std::printf("Instruction limit reached (%llu)\n", static_cast<unsigned long long>(quon_instruction_limit));
    std::fflush(stdout);  // ahead of whatever the callback writes to stderr
    if (quon_instruction_limit_callback) quon_instruction_limit_callback();
    std::exit(0);
}

}  // namespace

uint32_t gb_halt_step_cycles(const GBContext* ctx, uint32_t start, uint32_t budget) {
    if (!halt_fast_forward_allowed(ctx)) return kWaitStep * exact_halt_steps(ctx, start, budget);
    uint32_t step = benchmark_vblank_step(ctx);
    if (step == 0) step = mode_end_step(ctx);
    if (budget_limited(budget)) {
        const uint32_t used = ctx->cycles - start;
        if (used >= budget) return kWaitStep;
        const uint32_t rest = budget - used;
        if (step > rest) step = rest < kWaitStep ? rest : (rest & ~3u);
    }
    return step;
}

namespace {

// A state loader may have replaced the fields the PPU's horizon and the next event are worked out
// from: the first tick of each call works them out afresh, and ticks plan ahead only inside the call.
inline void forget_derived_state(GBContext* ctx) {
    gb_ppu_changed(ctx);
    gb_mark_settled(ctx);
    gb_note_cartridge_clock(ctx);
    ppu_forget_drawn_ahead(ctx);
    ctx->scheduling = 1;
}

// Outside a run call the derived state says only what every tick would have left: the PPU is
// behind exactly when the counters say so, and no horizon is known.
inline void end_scheduling(GBContext* ctx) {
    gb_settle_counters(ctx);
    ctx->scheduling = 0;
    ctx->ppu_lagging = ctx->cycles != ctx->last_sync_cycles ? 1 : 0;
    gb_ppu_changed(ctx);
}

uint32_t step_instruction(GBContext* ctx) {
    if (quon_instruction_limit != 0) {
        ++quon_instruction_count;
        if (quon_instruction_count >= quon_instruction_limit) end_at_instruction_limit();
    }
    // After a HALT bug the interpreter fetches the byte after HALT a second time.
    if (ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - start;
}

}  // namespace

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) {
    forget_derived_state(ctx);
    const uint32_t start = ctx->cycles;
    const bool limited = budget_limited(budget);
    const uint32_t saved_budget = ctx->run_budget;
    const uint32_t saved_budget_start = ctx->run_budget_start;
    if (limited) {
        ctx->run_budget = budget;
        ctx->run_budget_start = start;
    }
    if (!ctx->frame_done) {
        for (;;) {
            if (budget != 0 && ctx->cycles - start >= budget) break;
            if (ctx->ime && interrupt_pending(ctx)) gb_handle_interrupts(ctx);
            if (ctx->halted && interrupt_pending(ctx)) ctx->halted = 0;  // HALT ends without a dispatch when IME is 0
            ctx->stopped = 0;
            if (ctx->stop_mode_active) {
                if (!gb_stop_should_resume(ctx)) {
                    gb_tick(ctx, kWaitStep);
                    gb_sync(ctx);
                    if (ctx->frame_done) break;
                    continue;
                }
                ctx->stop_mode_active = 0;
            }
            if (!ctx->halted) {
                step_instruction(ctx);
            } else {
                // The monochrome model's step to the mode's end is measured from where the PPU stands.
                if (halt_fast_forward_allowed(ctx)) gb_sync_if_lagging(ctx);
                gb_tick(ctx, gb_halt_step_cycles(ctx, start, budget));
            }
            if (ctx->frame_done) break;
        }
    }
    gb_sync_if_lagging(ctx);  // callers find the PPU where every tick would have left it
    quon_audio_sync(ctx);     // and the APU, with every sample of the run handed on
    end_scheduling(ctx);
    if (limited) {
        ctx->run_budget = saved_budget;
        ctx->run_budget_start = saved_budget_start;
    }
    return ctx->cycles - start;
}

uint32_t gb_step(GBContext* ctx) {
    forget_derived_state(ctx);
    const uint32_t cycles = step_instruction(ctx);
    end_scheduling(ctx);
    return cycles;
}

namespace {

uint32_t debug_step(GBContext* ctx, int mode) {
    const uint32_t start = ctx->cycles;
    gb_handle_interrupts(ctx);
    if (ctx->halted && interrupt_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!gb_stop_should_resume(ctx)) {
            gb_tick(ctx, kWaitStep);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        gb_tick(ctx, kWaitStep);
        return ctx->cycles - start;
    }
    const uint8_t saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_in_step = 0;
    if (mode == 1 || ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
    } else {
        gb_dispatch(ctx, ctx->pc);
    }
    ctx->single_step = saved_single_step;
    return ctx->cycles - start;
}

}  // namespace

uint32_t gb_debug_step(GBContext* ctx, int mode) {
    forget_derived_state(ctx);
    const uint32_t cycles = debug_step(ctx, mode);
    gb_sync_if_lagging(ctx);  // a debugger looks at the PPU and the APU after every step
    quon_audio_sync(ctx);
    end_scheduling(ctx);
    return cycles;
}

void gb_reset_frame(GBContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_first_fallback_bank = 0;
    ctx->frame_first_fallback_address = 0;
    ctx->frame_last_fallback_bank = 0;
    ctx->frame_last_fallback_address = 0;
    ctx->frame_interp_instructions = 0;
    ctx->frame_interp_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}
