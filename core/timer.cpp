// Divider and timer: the 16-bit divider, TIMA clocked by falling edges of a divider bit,
// the overflow delay and reload window, and the register writes with their glitches.
#include "core/timer.h"

#include "apu/apu.h"

namespace {

constexpr uint8_t kIfTimer = 0x04;
constexpr uint8_t kOverflowDelay = 4;     // TIMA reads 0 for four cycles before the reload
constexpr uint8_t kReloadWindow = 0x84;   // then four cycles in which TIMA writes are lost
constexpr uint8_t kReloadWindowFlag = 0x80;
constexpr uint8_t kReloadWindowLast = 0x81;

bool timer_input(uint8_t tac, uint16_t div) { return (tac & kTacEnable) && (div & gb_timer_mask(tac)); }

void store_div(GBContext* ctx) { ctx->io[kIoIndexDiv] = static_cast<uint8_t>(ctx->div_counter >> 8); }

void increment_tima(GBContext* ctx) {
    uint8_t& tima = ctx->io[kIoIndexTima];
    if (tima == 0xFF) {
        tima = 0;
        ctx->tima_reload_state = kOverflowDelay;
    } else {
        ++tima;
    }
}

void reload_step(GBContext* ctx) {
    uint8_t state = ctx->tima_reload_state;
    if (state == 0) return;
    if (state & kReloadWindowFlag) {
        ctx->tima_reload_state = state == kReloadWindowLast ? 0 : static_cast<uint8_t>(state - 1);
        return;
    }
    if (--state == 0) {
        ctx->io[kIoIndexTima] = ctx->io[kIoIndexTma];
        ctx->io[kIoIndexIF] |= kIfTimer;
        state = kReloadWindow;
    }
    ctx->tima_reload_state = state;
}

void scalar_cycle(GBContext* ctx) {
    reload_step(ctx);
    uint8_t tac = ctx->io[kIoIndexTac];
    bool old_input = timer_input(tac, ctx->div_counter);
    ++ctx->div_counter;
    if (old_input && !timer_input(tac, ctx->div_counter)) increment_tima(ctx);
}

// Single cycles while an overflow is being reloaded; returns the cycles left.
uint32_t step_through_reload(GBContext* ctx, uint32_t n) {
    while (n != 0 && ctx->tima_reload_state != 0) {
        scalar_cycle(ctx);
        --n;
    }
    return n;
}

}  // namespace

void gb_timer_tick_scalar(GBContext* ctx, uint32_t n) {
    for (; n != 0; --n) scalar_cycle(ctx);
    store_div(ctx);
}

// Counts the tick's falling edges arithmetically; equals n scalar cycles.
void gb_timer_tick(GBContext* ctx, uint32_t n) {
    if (quon_force_scalar_timer) {
        gb_timer_tick_scalar(ctx, n);
        return;
    }
    n = step_through_reload(ctx, n);
    while (n != 0) {
        uint8_t tac = ctx->io[kIoIndexTac];
        if (!(tac & kTacEnable)) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        uint32_t period = gb_timer_period(tac);
        uint32_t first = period - (ctx->div_counter & (period - 1));
        if (n < first) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        uint32_t edges = (n - first) / period + 1;
        uint8_t tima = ctx->io[kIoIndexTima];
        if (edges < 256u - tima) {
            ctx->io[kIoIndexTima] = static_cast<uint8_t>(tima + edges);
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        uint32_t to_overflow = (0xFFu - tima) * period + first;
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + to_overflow);
        ctx->io[kIoIndexTima] = 0;
        ctx->tima_reload_state = kOverflowDelay;
        n = step_through_reload(ctx, n - to_overflow);
    }
    store_div(ctx);
}

void gb_timer_write_div(GBContext* ctx) {
    quon_audio_sync(ctx);
    uint16_t old = ctx->div_counter;
    bool input_was_high = timer_input(ctx->io[kIoIndexTac], old);
    ctx->div_counter = 0;
    ctx->io[kIoIndexDiv] = 0;
    ctx->settled_div = 0;  // the audio sync above settled what came before
    if (ctx->apu) gb_audio_div_reset(ctx->apu, old, ctx->cgb_double_speed != 0);
    // The reset drops the selected bit, which the timer sees as a falling edge.
    if (input_was_high) increment_tima(ctx);
}

void gb_timer_write_tima(GBContext* ctx, uint8_t value) {
    if (ctx->tima_reload_state & kReloadWindowFlag) return;
    ctx->io[kIoIndexTima] = value;
    ctx->tima_reload_state = 0;  // a write during the overflow delay cancels the reload and its interrupt
}

void gb_timer_write_tma(GBContext* ctx, uint8_t value) {
    ctx->io[kIoIndexTma] = value;
    if (ctx->tima_reload_state & kReloadWindowFlag) ctx->io[kIoIndexTima] = value;
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    uint8_t old = ctx->io[kIoIndexTac];
    uint16_t div = ctx->div_counter;
    bool old_enabled = old & kTacEnable;
    bool new_enabled = value & kTacEnable;
    bool edge = false;
    if (old_enabled && new_enabled) {
        edge = timer_input(old, div) && !timer_input(value, div);
    } else if (old_enabled) {
        edge = !gb_is_cgb(ctx) && timer_input(old, div);  // the colour model has no disable glitch
    } else if (new_enabled) {
        uint16_t mask = gb_timer_mask(value);
        edge = (static_cast<uint16_t>(div - 1) & mask) && !(div & mask);
    }
    if (edge) increment_tima(ctx);
    ctx->io[kIoIndexTac] = value;
}
