// Stand-in dispatcher until the generated code arrives: every address runs in the interpreter.
#include "dispatch/dispatch.h"

#include "core/context.h"
#include "interpreter/interpreter.h"

void gb_dispatch(GBContext* ctx, uint16_t addr) {
    ctx->pc = addr;
    for (;;) {
        if (ctx->stopped || ctx->halted || ctx->halt_bug) return;
        gb_interpret(ctx, ctx->pc);
        if (ctx->single_step) return;
    }
}
