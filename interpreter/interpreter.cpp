// Stand-in interpreter until the full instruction set arrives: NOP, HALT, STOP, EI, DI and JR e,
// every other opcode taken as a 4-cycle NOP. A session ends at the first taken transfer, at HALT,
// when the CPU must yield, or after one instruction while single-stepping.
#include "interpreter/interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "core/core.h"

namespace {

constexpr uint8_t kOpNop = 0x00;
constexpr uint8_t kOpStop = 0x10;
constexpr uint8_t kOpJr = 0x18;
constexpr uint8_t kOpHalt = 0x76;
constexpr uint8_t kOpDi = 0xF3;
constexpr uint8_t kOpEi = 0xFB;
constexpr uint32_t kOpCycles = 4;
constexpr uint32_t kJrCycles = 12;

[[noreturn]] void end_at_instruction_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(quon_instruction_limit));
    if (quon_instruction_limit_callback) quon_instruction_limit_callback();
    std::exit(0);
}

// Executes one instruction; true when it ends the session.
bool execute(GBContext* ctx) {
    const uint16_t at = ctx->pc;
    const uint8_t op = gb_read8(ctx, at);
    // After a HALT bug the fetch does not advance PC, so this byte runs twice.
    const uint16_t next = ctx->halt_bug ? at : static_cast<uint16_t>(at + 1);
    ctx->halt_bug = 0;
    switch (op) {
        case kOpHalt:
            quon_execute_halt(ctx, next, kOpCycles);
            return true;
        case kOpStop:
            gb_stop(ctx);
            ctx->pc = static_cast<uint16_t>(next + 1);
            gb_tick(ctx, kOpCycles);
            return false;
        case kOpEi:
            ctx->pc = next;
            ctx->ime_pending = 1;
            gb_tick(ctx, kOpCycles);
            return false;
        case kOpDi:
            ctx->pc = next;
            ctx->ime = 0;
            ctx->ime_pending = 0;
            gb_tick(ctx, kOpCycles);
            return false;
        case kOpJr: {
            const int8_t offset = static_cast<int8_t>(gb_read8(ctx, next));
            const uint16_t target = static_cast<uint16_t>(next + 1 + offset);
            gb_tick(ctx, kJrCycles - 1);
            ctx->pc = target;
            gb_tick(ctx, 1);
            return true;
        }
        case kOpNop:
        default:
            ctx->pc = next;
            gb_tick(ctx, kOpCycles);
            return false;
    }
}

}  // namespace

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    for (;;) {
        if (ctx->stopped) return;
        if (quon_instruction_limit != 0 && quon_instruction_count >= quon_instruction_limit) {
            end_at_instruction_limit();
        }
        ++quon_instruction_count;
        if (execute(ctx) || ctx->single_step) return;
    }
}
