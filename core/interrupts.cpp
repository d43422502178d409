#include "core/core.h"

void gb_handle_interrupts(GBContext* ctx) { }
uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) { return {}; }
uint32_t gb_step(GBContext* ctx) { return {}; }
uint32_t gb_debug_step(GBContext* ctx, int mode) { return {}; }
void gb_reset_frame(GBContext* ctx) { }
