// Divider and timer internals shared with the cycle timing.
#pragma once

#include "core/core.h"

// CPU cycles until TIMA overflows, counted from now (0xFFFFFFFF while the timer is off); a span of
// fewer cycles only counts TIMA up. Only meaningful while no reload is under way. TIMA as it stands
// now: with the edges inline ticks passed and gb_settle_counters has not yet counted.
inline uint32_t gb_timer_cycles_to_overflow(const GBContext* ctx) {
    const uint8_t tac = ctx->io[kIoIndexTac];
    if (!(tac & kTacEnable)) return 0xFFFFFFFF;
    const uint32_t period = gb_timer_period(tac);
    const uint32_t first = period - (ctx->div_counter & (period - 1));
    const uint32_t tima = ctx->io[kIoIndexTima] + gb_timer_unsettled_edges(ctx);
    return (0xFFu - tima) * period + first;
}

// The common tick: no reload under way and the timer off or short of the next falling edge of its
// divider bit, so only the divider moves.
inline void gb_timer_advance(GBContext* ctx, uint32_t n) {
    if (ctx->tima_reload_state == 0 && !quon_force_scalar_timer) {
        const uint8_t tac = ctx->io[kIoIndexTac];
        const uint32_t period = gb_timer_period(tac);
        if (!(tac & kTacEnable) || n < period - (ctx->div_counter & (period - 1))) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            ctx->io[kIoIndexDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
            return;
        }
    }
    gb_timer_tick(ctx, n);
}
