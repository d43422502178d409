#include "core/core.h"

void gb_timer_tick(GBContext* ctx, uint32_t n) { }
void gb_timer_tick_scalar(GBContext* ctx, uint32_t n) { }
void gb_timer_write_div(GBContext* ctx) { }
void gb_timer_write_tima(GBContext* ctx, uint8_t value) { }
void gb_timer_write_tma(GBContext* ctx, uint8_t value) { }
void gb_timer_write_tac(GBContext* ctx, uint8_t value) { }
