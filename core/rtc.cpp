#include "core/core.h"

uint8_t gb_rtc_read(GBContext* ctx) { return {}; }
void gb_rtc_write(GBContext* ctx, uint8_t value) { }
void gb_rtc_latch_write(GBContext* ctx, uint8_t value) { }
void gb_rtc_tick(GBContext* ctx, uint32_t clock_cycles) { }
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds) { }
