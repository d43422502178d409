#include "core/core.h"

void quon_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) { }
void gb_stop(GBContext* ctx) { }
bool gb_stop_should_resume(GBContext* ctx) { return {}; }
