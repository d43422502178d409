// The fallback interpreter's sessions: the instruction limit and register trace before each
// instruction, the fetch (HALT bug refetch, the executors for code in RAM and the high page),
// one body per opcode, and the session report for the hotspot table.
#include "interpreter/interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "dispatch/executors.h"
#include "dispatch/fallback.h"
#include "interpreter/bodies.h"

namespace {

constexpr uint16_t kWramStart = 0xC000;
constexpr uint16_t kIoPageStart = 0xFF00;
constexpr uint16_t kHramStart = 0xFF80;
constexpr uint16_t kIeAddress = 0xFFFF;  // offered to no executor

[[noreturn]] void end_at_instruction_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(quon_instruction_limit));
    if (quon_instruction_limit_callback) quon_instruction_limit_callback();
    std::exit(0);
}

void print_registers(GBContext* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X HL=%04X\n",
                 ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, *gb_hl(ctx));
}

// Code in the I/O page, HRAM and work RAM goes to the executors first; true when one ran it.
inline bool run_on_executor(GBContext* ctx, uint16_t at) {
    if (at < kWramStart || at == kIeAddress) return false;
    if (at >= kIoPageStart) {
        if (at < kHramStart) {
            if (quon_try_execute_highmem_stub(ctx, at)) return true;
        } else if (quon_try_execute_hram_stub(ctx, at)) {
            return true;
        }
    }
    return quon_try_execute_ram_stub(ctx, at);
}

// After a HALT bug the opcode is read without moving pc, so its byte runs twice.
inline interp::Next run_halt_bug_refetch(GBContext* ctx) {
    ctx->halt_bug = 0;
    return interp::kBodies[gb_read8(ctx, ctx->pc)](ctx);
}

// Runs one instruction; true when it ended the session by a taken transfer or HALT.
inline bool run_instruction(GBContext* ctx) {
    if (ctx->halt_bug) return run_halt_bug_refetch(ctx) == interp::Next::kEnd;
    const uint16_t at = ctx->pc;
    if (run_on_executor(ctx, at)) return false;
    if (ctx->halt_bug) return run_halt_bug_refetch(ctx) == interp::Next::kEnd;
    ctx->pc = static_cast<uint16_t>(at + 1);
    return interp::kBodies[gb_read8(ctx, at)](ctx) == interp::Next::kEnd;
}

}  // namespace

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t addr, uint8_t* budget) {
    gb_tick(ctx, static_cast<uint32_t>(*budget) - 1);
    const uint8_t value = gb_read8(ctx, addr);
    gb_tick(ctx, 1);
    *budget = 0;
    return value;
}

void interpreter_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t* budget) {
    gb_tick(ctx, static_cast<uint32_t>(*budget) - 1);
    gb_write8(ctx, addr, value);
    gb_tick(ctx, 1);
    *budget = 0;
}

uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    gb_tick(ctx, 7);
    const uint8_t low = gb_read8(ctx, ctx->pc++);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    const uint8_t high = gb_read8(ctx, ctx->pc++);
    gb_tick(ctx, 1);
    return static_cast<uint16_t>(low | (high << 8));
}

void set_reg8(GBContext* ctx, uint8_t code, uint8_t value) {
    switch (code) {
        case 0: ctx->b = value; break;
        case 1: ctx->c = value; break;
        case 2: ctx->d = value; break;
        case 3: ctx->e = value; break;
        case 4: ctx->h = value; break;
        case 5: ctx->l = value; break;
        case 6: gb_write8(ctx, *gb_hl(ctx), value); break;
        default: ctx->a = value; break;
    }
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    const uint16_t start_bank = gb_resolve_rom_bank(ctx, pc);
    const uint32_t start_cycles = ctx->cycles;
    quon_log_trace(ctx, start_bank, pc);
    uint32_t count = 0;
    if (!ctx->stopped) {
        for (;;) {
            if (quon_instruction_limit != 0 && quon_instruction_count >= quon_instruction_limit) {
                end_at_instruction_limit();
            }
            ++quon_instruction_count;
            if (quon_trace_enabled == 1) print_registers(ctx);
            const bool ended = run_instruction(ctx);
            ++count;
            if (ended || ctx->single_step || ctx->stopped) break;
        }
    }
    quon_note_interpreter_session(ctx, start_bank, pc, count, ctx->cycles - start_cycles);
}
