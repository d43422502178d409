// Stand-in dispatcher for tests that run the core without a generated layer: every address runs in
// the interpreter, with the real dispatcher's return conditions.
#include "core/context.h"
#include "dispatch/dispatch.h"
#include "interpreter/interpreter.h"

void gb_dispatch(GBContext* ctx, uint16_t addr) {
    ctx->pc = addr;
    for (;;) {
        if (ctx->stopped || ctx->halted || ctx->halt_bug) return;
        gb_interpret(ctx, ctx->pc);
        if (ctx->single_step) return;
    }
}
