#include "core/core.h"

void gb_context_reset(GBContext* ctx, bool hard) { }
