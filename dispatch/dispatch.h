// The dispatcher and the fallback into the interpreter, as the core's run loop calls them.
#pragma once

#include <cstdint>

struct GBContext;

void gb_dispatch(GBContext* ctx, uint16_t addr);
