// The fallback interpreter.
#pragma once

#include <cstdint>

struct GBContext;

void gb_interpret(GBContext* ctx, uint16_t pc);
