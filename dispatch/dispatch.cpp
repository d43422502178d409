#include "dispatch/dispatch.h"

#include "interpreter/interpreter.h"

void gb_dispatch(GBContext* ctx, uint16_t addr) { gb_interpret(ctx, addr); }
