#include "interpreter/interpreter.h"

void gb_interpret(GBContext*, uint16_t) {}
