// Executors for code outside the ROM. They run instructions straight on the context with the same
// cycle counts and access placement as the generated code and the interpreter: lengths, cycles and
// conditions come from the shared instruction table, time passes only through gb_tick and the
// shared timed helpers, and flags are set by the shared ALU helpers.
#include "dispatch/executors.h"

#include "core/core.h"
#include "dispatch/alu.h"
#include "dispatch/instructions.h"
#include "dispatch/timed.h"

namespace {

constexpr uint16_t kWramStart = 0xC000;
constexpr uint16_t kEchoEnd = 0xFDFF;
constexpr uint16_t kIoPageStart = 0xFF00;
constexpr uint16_t kIoPageEnd = 0xFF7F;
constexpr uint16_t kHramStart = 0xFF80;
constexpr uint16_t kHramEnd = 0xFFFE;
constexpr uint16_t kHighPage = 0xFF00;  // LDH and LD (C) address FF00 + offset
constexpr uint16_t kDmaRegister = 0xFF46;

// The game's OAM-DMA wait routine: LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET, entered at any of
// its three instruction boundaries before the loop.
constexpr uint8_t dma_wait_full[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t dma_wait_delay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t dma_wait_loop[] = {0x3D, 0x20, 0xFD, 0xC9};

// The routine's costs, from the same table as every other way of running these instructions.
constexpr uint8_t kOpLdhWrite = 0xE0, kOpLdAImm = 0x3E, kOpDecA = 0x3D, kOpJrNz = 0x20;
constexpr uint8_t kLoadedCount = 0x28;
constexpr uint32_t kDmaWriteLeadIn = gb_instructions[kOpLdhWrite].cycles;
constexpr uint32_t kCountLoadLeadIn = gb_instructions[kOpLdAImm].cycles;
constexpr uint32_t kLoopIteration = gb_instructions[kOpDecA].cycles + gb_instructions[kOpJrNz].cycles_taken;
constexpr uint32_t kLoopExit = gb_instructions[kOpDecA].cycles + gb_instructions[kOpJrNz].cycles;
constexpr uint32_t kLoadedCountLoop = (kLoadedCount - 1) * kLoopIteration;
constexpr uint16_t kLoopRetOffset = 3;  // DEC A; JR NZ,-3 before the RET
constexpr uint16_t kLeadInLength = 2;   // each lead-in instruction moves the RET 2 bytes on

// The two-byte immediates of the RAM executor must not run past FFFF, nor the return address of a call.
constexpr uint16_t kLastPcForImm16 = 0xFFFD;
constexpr uint16_t kLastPcForCall = 0xFFFC;

// The register written by INC r, DEC r and LD r,n; only the rows of the executor's set reach it.
inline uint8_t* reg8(GBContext* ctx, GBOperand operand) {
    switch (operand) {
        case GBOperand::B: return &ctx->b;
        case GBOperand::C: return &ctx->c;
        case GBOperand::D: return &ctx->d;
        case GBOperand::E: return &ctx->e;
        case GBOperand::H: return &ctx->h;
        case GBOperand::L: return &ctx->l;
        default: return &ctx->a;
    }
}

// Condition code 0 NZ, 1 Z, 2 NC, 3 C of a conditional row; no condition gives a code above 3.
inline uint8_t condition_of(const GBInstruction& in) {
    return static_cast<uint8_t>(static_cast<uint8_t>(in.cond) - 1);
}
inline bool taken(GBContext* ctx, const GBInstruction& in) { return quon_condition_true(ctx, condition_of(in)); }

inline uint16_t after(uint16_t pc, const GBInstruction& in) { return static_cast<uint16_t>(pc + in.length); }
inline uint16_t hl(GBContext* ctx) { return *gb_hl(ctx); }
inline uint16_t relative_target(uint16_t pc, const GBInstruction& in, uint8_t offset) {
    return static_cast<uint16_t>(after(pc, in) + static_cast<int8_t>(offset));
}

// pc moves to the next instruction before the instruction's one tick.
inline void advance_and_tick(GBContext* ctx, uint16_t next, uint32_t cycles) {
    ctx->pc = next;
    gb_tick(ctx, cycles);
}

// The rows both executors share: relative and absolute jumps, calls, returns, JP HL.
enum class Flow { kDone, kDecline, kNotFlow };

Flow execute_control_flow(GBContext* ctx, uint16_t pc, uint8_t op) {
    const GBInstruction& in = gb_instructions[op];
    const uint16_t operand = static_cast<uint16_t>(pc + 1);
    switch (op) {
        case 0x18:
            advance_and_tick(ctx, relative_target(pc, in, gb_read8(ctx, operand)), in.cycles);
            return Flow::kDone;
        case 0x20: case 0x28: case 0x30: case 0x38: {
            const uint8_t offset = gb_read8(ctx, operand);
            if (taken(ctx, in)) {
                advance_and_tick(ctx, relative_target(pc, in, offset), in.cycles_taken);
            } else {
                advance_and_tick(ctx, after(pc, in), in.cycles);
            }
            return Flow::kDone;
        }
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (taken(ctx, in)) {
                quon_timed_ret_cc(ctx);
            } else {
                quon_timed_jump(ctx, after(pc, in), in.cycles);
            }
            return Flow::kDone;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            if (pc > kLastPcForImm16) return Flow::kDecline;
            const uint16_t target = gb_read16(ctx, operand);
            if (taken(ctx, in)) {
                quon_timed_jump(ctx, target, in.cycles_taken);
            } else {
                quon_timed_jump(ctx, after(pc, in), in.cycles);
            }
            return Flow::kDone;
        }
        case 0xC3:
            quon_timed_jump(ctx, gb_read16(ctx, operand), in.cycles);
            return Flow::kDone;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
            if (pc > kLastPcForCall) return Flow::kDecline;
            const uint16_t target = gb_read16(ctx, operand);
            if (taken(ctx, in)) {
                quon_timed_call(ctx, target, after(pc, in));
            } else {
                quon_timed_jump(ctx, after(pc, in), in.cycles);
            }
            return Flow::kDone;
        }
        case 0xCD:
            if (pc > kLastPcForCall) return Flow::kDecline;
            quon_timed_call(ctx, gb_read16(ctx, operand), after(pc, in));
            return Flow::kDone;
        case 0xC9:
            quon_timed_ret(ctx);
            return Flow::kDone;
        case 0xD9:
            quon_timed_reti(ctx);
            return Flow::kDone;
        case 0xE9:
            quon_timed_jump(ctx, hl(ctx), in.cycles);
            return Flow::kDone;
        default:
            return Flow::kNotFlow;
    }
}

}  // namespace

bool quon_condition_true(GBContext* ctx, uint8_t condition) {
    switch (condition) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

uint8_t quon_stub_final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles) {
    gb_tick(ctx, cycles - 1u);
    const uint8_t value = gb_read8(ctx, addr);
    gb_tick(ctx, 1);
    return value;
}

void quon_stub_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t cycles) {
    gb_tick(ctx, cycles - 1u);
    gb_write8(ctx, addr, value);
    gb_tick(ctx, 1);
}

bool quon_match_hram_bytes(GBContext* ctx, uint16_t pc, const uint8_t* pattern, uint64_t length) {
    // The whole pattern must lie in FF80-FFFE: IE at FFFF is not HRAM.
    if (pc < kHramStart || pc > kHramEnd || pc + length > 0xFFFFu) return false;
    for (uint64_t i = 0; i < length; ++i) {
        if (gb_read8(ctx, static_cast<uint16_t>(pc + i)) != pattern[i]) return false;
    }
    return true;
}

void quon_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool begins_with_dma_write, bool loads_count) {
    ctx->pc = pc;
    uint32_t lead_in = 0;
    uint16_t ret_offset = kLoopRetOffset;
    if (begins_with_dma_write) {
        gb_write8(ctx, kDmaRegister, ctx->a);  // starts the transfer before any of the loop's cycles
        lead_in += kDmaWriteLeadIn;
        ret_offset += kLeadInLength;
    }
    uint32_t loop;
    if (loads_count) {
        lead_in += kCountLoadLeadIn;
        loop = kLoadedCountLoop;
        ret_offset += kLeadInLength;
    } else {
        loop = kLoopIteration * static_cast<uint8_t>(ctx->a - 1);  // A = 0 counts 255 taken iterations
    }
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->pc = static_cast<uint16_t>(pc + ret_offset);
    gb_tick(ctx, lead_in + loop + kLoopExit);
    // A yield during the loop leaves pc on the RET; the next dispatch runs it.
    if (ctx->stopped) return;
    quon_timed_ret(ctx);
}

bool quon_try_execute_hram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < kHramStart || pc > kHramEnd) return false;
    if (quon_match_hram_bytes(ctx, pc, dma_wait_full, sizeof(dma_wait_full))) {
        quon_execute_oam_dma_wait_loop(ctx, pc, true, true);
    } else if (quon_match_hram_bytes(ctx, pc, dma_wait_delay, sizeof(dma_wait_delay))) {
        quon_execute_oam_dma_wait_loop(ctx, pc, false, true);
    } else if (quon_match_hram_bytes(ctx, pc, dma_wait_loop, sizeof(dma_wait_loop))) {
        quon_execute_oam_dma_wait_loop(ctx, pc, false, false);
    } else {
        return false;
    }
    return true;
}

bool quon_try_execute_highmem_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < kIoPageStart || pc > kIoPageEnd || ctx->dma.active) return false;
    const uint8_t op = gb_read8(ctx, pc);
    const GBInstruction& in = gb_instructions[op];
    switch (op) {
        case 0x00:
            advance_and_tick(ctx, after(pc, in), in.cycles);
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            quon_timed_rst(ctx, in.value, after(pc, in));
            return true;
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;  // as every DI: a pending EI is cancelled too
            advance_and_tick(ctx, after(pc, in), in.cycles);
            return true;
        case 0xFB:
            ctx->ime_pending = 1;  // IME becomes 1 at the end of this tick, as for every EI
            advance_and_tick(ctx, after(pc, in), in.cycles);
            return true;
        default:
            return execute_control_flow(ctx, pc, op) == Flow::kDone;
    }
}

bool quon_try_execute_ram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx) return false;
    const bool in_wram = pc >= kWramStart && pc <= kEchoEnd;
    const bool in_hram = pc >= kHramStart && pc <= kHramEnd;
    // Work RAM is off the CPU's bus during OAM DMA; HRAM stays reachable.
    if (!(in_hram || (in_wram && !ctx->dma.active))) return false;
    const uint8_t op = gb_read8(ctx, pc);
    const GBInstruction& in = gb_instructions[op];
    const uint16_t operand = static_cast<uint16_t>(pc + 1);
    const uint16_t next = after(pc, in);
    switch (op) {
        case 0x00:
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = reg8(ctx, in.dst);
            *r = gb_inc8(ctx, *r);
            advance_and_tick(ctx, next, in.cycles);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = reg8(ctx, in.dst);
            *r = gb_dec8(ctx, *r);
            advance_and_tick(ctx, next, in.cycles);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *reg8(ctx, in.dst) = gb_read8(ctx, operand);
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0x22: case 0x32:
            quon_timed_hl_write_auto(ctx, ctx->a, in.dst == GBOperand::HLIncInd ? 1 : -1);
            ctx->pc = next;
            return true;
        case 0x2A: case 0x3A:
            ctx->a = quon_timed_hl_read_auto(ctx, in.src == GBOperand::HLIncInd ? 1 : -1);
            ctx->pc = next;
            return true;
        case 0x40:
            // LD B,B is the test breakpoint: it still charges its 4 cycles.
            advance_and_tick(ctx, next, in.cycles);
            if (quon_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case 0x77:
            quon_stub_final_write8(ctx, hl(ctx), ctx->a, in.cycles);
            ctx->pc = next;
            return true;
        case 0x7E:
            ctx->a = quon_stub_final_read8(ctx, hl(ctx), in.cycles);
            ctx->pc = next;
            return true;
        case 0xAF:
            gb_xor8(ctx, ctx->a);
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0xE0: {
            const uint16_t addr = static_cast<uint16_t>(kHighPage + gb_read8(ctx, operand));
            quon_stub_final_write8(ctx, addr, ctx->a, in.cycles);
            ctx->pc = next;
            return true;
        }
        case 0xE2:
            quon_stub_final_write8(ctx, static_cast<uint16_t>(kHighPage + ctx->c), ctx->a, in.cycles);
            ctx->pc = next;
            return true;
        case 0xE6:
            gb_and8(ctx, gb_read8(ctx, operand));
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0xE8:
            ctx->pc = next;
            quon_timed_add_sp(ctx, operand);
            return true;
        case 0xEA: {
            if (pc > kLastPcForImm16) return false;
            const uint16_t addr = gb_read16(ctx, operand);
            quon_stub_final_write8(ctx, addr, ctx->a, in.cycles);
            ctx->pc = next;
            return true;
        }
        case 0xEE:
            gb_xor8(ctx, gb_read8(ctx, operand));
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0xF0: {
            const uint16_t addr = static_cast<uint16_t>(kHighPage + gb_read8(ctx, operand));
            ctx->a = quon_stub_final_read8(ctx, addr, in.cycles);
            ctx->pc = next;
            return true;
        }
        case 0xF2:
            ctx->a = quon_stub_final_read8(ctx, static_cast<uint16_t>(kHighPage + ctx->c), in.cycles);
            ctx->pc = next;
            return true;
        case 0xF6:
            gb_or8(ctx, gb_read8(ctx, operand));
            advance_and_tick(ctx, next, in.cycles);
            return true;
        case 0xF8:
            ctx->pc = next;
            quon_timed_ld_hl_sp_n(ctx, operand);
            return true;
        case 0xFA: {
            if (pc > kLastPcForImm16) return false;
            const uint16_t addr = gb_read16(ctx, operand);
            ctx->a = quon_stub_final_read8(ctx, addr, in.cycles);
            ctx->pc = next;
            return true;
        }
        case 0xFE:
            gb_cp8(ctx, gb_read8(ctx, operand));
            advance_and_tick(ctx, next, in.cycles);
            return true;
        default:
            return execute_control_flow(ctx, pc, op) == Flow::kDone;
    }
}
