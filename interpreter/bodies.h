// The interpreter's instruction bodies, one per opcode, each instantiated from its row of the
// instruction table: operation, operands, condition and cycle budget are known at compile time,
// so a session runs one 256-way dispatch per instruction and decodes nothing at run time.
// Included only by interpreter.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/core.h"
#include "dispatch/alu.h"
#include "dispatch/instructions.h"
#include "dispatch/timed.h"
#include "interpreter/interpreter.h"

namespace interp {

// What a body tells the session: carry on, or the session ends (a taken transfer or HALT).
enum class Next : uint8_t { kContinue, kEnd };
using Body = Next (*)(GBContext*);

using Op = GBOperation;
using Operand = GBOperand;

// Even the largest offset stays inside 16 bits: 0xFF00 + 0xFF is 0xFFFF.
constexpr uint16_t kHighPage = 0xFF00;      // LDH and LD (C) address FF00 + offset
constexpr uint16_t kSwitchableRom = 0x4000;  // transfer targets from here on trace with rom_bank
constexpr uint8_t kRmwReadLead = 7;          // INC (HL), DEC (HL): read after 7, write after 8
constexpr uint8_t kCbReadLead = 11;          // CB ops on (HL): read after 11, write after 12
constexpr uint8_t kRmwTail = 4;              // cycles after the write of a read-modify-write
constexpr uint8_t kTransferTail = 4;         // JP nn, JP HL: after the 12-cycle operand fetch, or alone

// Ticks nothing itself: the cycles of this fetch are part of what the body charges. It relies on
// pc already standing past the opcode.
inline uint8_t operand8(GBContext* ctx) { return gb_read8(ctx, ctx->pc++); }

// Like operand8 it makes no tick of its own. JP and CALL use interpreter_read_imm16_timed instead,
// where the fetch has its cycles charged as it happens.
inline uint16_t operand16(GBContext* ctx) {
    const uint16_t value = gb_read16(ctx, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
    return value;
}

// Taken JP, JR, CALL and JP HL name their target in the entry trace.
inline void trace_target(GBContext* ctx, uint16_t target) {
    // The test has no upper bound: 0x3FFF is logged with bank 0, 0x4000 with rom_bank, and a
    // target in RAM such as 0xC000 with rom_bank too.
    quon_log_trace(ctx, target >= kSwitchableRom ? ctx->rom_bank : 0, target);
}

template <Operand O>
constexpr bool is_register8 = O == Operand::B || O == Operand::C || O == Operand::D || O == Operand::E ||
                              O == Operand::H || O == Operand::L || O == Operand::A;

// The 8-bit operands that are one plain memory access at a computed address.
template <Operand O>
constexpr bool is_memory8 = O == Operand::HLInd || O == Operand::BCInd || O == Operand::DEInd ||
                            O == Operand::HighC || O == Operand::HighImm8 || O == Operand::AbsImm16;

// Returns a pointer to the live register, so one helper serves loads, stores and INC/DEC. The
// assertion in the last branch makes an unsupported operand a compile error instead of a silent
// access to A.
template <Operand O>
inline uint8_t* reg8(GBContext* ctx) {
    if constexpr (O == Operand::B) return &ctx->b;
    else if constexpr (O == Operand::C) return &ctx->c;
    else if constexpr (O == Operand::D) return &ctx->d;
    else if constexpr (O == Operand::E) return &ctx->e;
    else if constexpr (O == Operand::H) return &ctx->h;
    else if constexpr (O == Operand::L) return &ctx->l;
    else {
        static_assert(O == Operand::A);
        return &ctx->a;
    }
}

// For AF the pointer shows F only as last packed, because the flags live in separate fields (f_z,
// f_n, f_h, f_c). PUSH AF therefore packs first, and POP AF unpacks instead of storing through
// this pointer.
template <Operand O>
inline uint16_t* pair(GBContext* ctx) {
    if constexpr (O == Operand::BC) return gb_bc(ctx);
    else if constexpr (O == Operand::DE) return gb_de(ctx);
    else if constexpr (O == Operand::HL) return gb_hl(ctx);
    else if constexpr (O == Operand::SP) return &ctx->sp;
    else {
        static_assert(O == Operand::AF);
        return gb_af(ctx);
    }
}

// The address of a memory operand; immediate addresses are read at pc, which moves past them.
template <Operand O>
inline uint16_t address_of(GBContext* ctx) {
    if constexpr (O == Operand::HLInd) return *gb_hl(ctx);
    else if constexpr (O == Operand::BCInd) return *gb_bc(ctx);
    else if constexpr (O == Operand::DEInd) return *gb_de(ctx);
    else if constexpr (O == Operand::HighC) return static_cast<uint16_t>(kHighPage + ctx->c);
    else if constexpr (O == Operand::HighImm8) return static_cast<uint16_t>(kHighPage + operand8(ctx));
    else {
        static_assert(O == Operand::AbsImm16);
        return operand16(ctx);
    }
}

// Every operand other than HLIncInd gives -1, so use it only where the operand is known to be
// HLIncInd or HLDecInd.
template <Operand O>
constexpr int8_t hl_delta = O == Operand::HLIncInd ? 1 : -1;

// An 8-bit source: a register, an immediate, or the instruction's one data read.
template <Operand O>
inline uint8_t read_source(GBContext* ctx, uint8_t* budget) {
    if constexpr (is_register8<O>) return *reg8<O>(ctx);
    else if constexpr (O == Operand::Imm8) return operand8(ctx);
    else if constexpr (is_memory8<O>) return interpreter_final_read8(ctx, address_of<O>(ctx), budget);
    else {
        // The timed helper ticks all 8 cycles of LD A,(HL+/-) itself. Budget must drop to zero, or
        // the closing tick in body would charge them a second time and make it 16.
        static_assert(O == Operand::HLIncInd || O == Operand::HLDecInd);
        *budget = 0;
        return quon_timed_hl_read_auto(ctx, hl_delta<O>);
    }
}

// None yields true as an ordinary value, so the not-taken branch of an unconditional transfer is
// still compiled although it never runs; its static assertions have to allow for None.
template <GBCondition C>
inline bool condition_holds(const GBContext* ctx) {
    if constexpr (C == GBCondition::None) return true;
    else if constexpr (C == GBCondition::NZ) return ctx->f_z == 0;
    else if constexpr (C == GBCondition::Z) return ctx->f_z != 0;
    else if constexpr (C == GBCondition::NC) return ctx->f_c == 0;
    else return ctx->f_c != 0;
}

// The operand arrives already read, so register, immediate and memory forms share one path.
template <Op K>
inline void alu8(GBContext* ctx, uint8_t v) {
    if constexpr (K == Op::Add) gb_add8(ctx, v);
    else if constexpr (K == Op::Adc) gb_adc8(ctx, v);
    else if constexpr (K == Op::Sub) gb_sub8(ctx, v);
    else if constexpr (K == Op::Sbc) gb_sbc8(ctx, v);
    else if constexpr (K == Op::And) gb_and8(ctx, v);
    else if constexpr (K == Op::Xor) gb_xor8(ctx, v);
    else if constexpr (K == Op::Or) gb_or8(ctx, v);
    else {
        static_assert(K == Op::Cp);
        gb_cp8(ctx, v);
    }
}

// The result of a CB rotate, shift, RES or SET (BIT has none).
template <Op K, uint8_t N>
inline uint8_t cb_result(GBContext* ctx, uint8_t v) {
    if constexpr (K == Op::Rlc) return gb_rlc(ctx, v);
    else if constexpr (K == Op::Rrc) return gb_rrc(ctx, v);
    else if constexpr (K == Op::Rl) return gb_rl(ctx, v);
    else if constexpr (K == Op::Rr) return gb_rr(ctx, v);
    else if constexpr (K == Op::Sla) return gb_sla(ctx, v);
    else if constexpr (K == Op::Sra) return gb_sra(ctx, v);
    else if constexpr (K == Op::Swap) return gb_swap(ctx, v);
    else if constexpr (K == Op::Srl) return gb_srl(ctx, v);
    else if constexpr (K == Op::Res) return static_cast<uint8_t>(v & ~(1u << N));
    else {
        static_assert(K == Op::Set);
        return static_cast<uint8_t>(v | (1u << N));
    }
}

// The CB instruction after the prefix; both opcode fetches are in its budget.
template <unsigned Code>
Next cb_body(GBContext* ctx) {
    constexpr GBInstruction in = gb_cb_instructions[Code];
    // A BIT row names its operand as a source since nothing is written back; the other rows name
    // it as the destination.
    constexpr Operand operand = in.op == Op::Bit ? in.src : in.dst;
    // The low three bits of a CB opcode select the register: 0x11 gives 1, which is C. Value 6 is
    // (HL) and takes the other branch.
    constexpr uint8_t code = Code & 7;
    if constexpr (operand != Operand::HLInd) {
        const uint8_t v = *reg8<operand>(ctx);
        if constexpr (in.op == Op::Bit) gb_bit(ctx, in.value, v);
        else set_reg8(ctx, code, cb_result<in.op, in.value>(ctx, v));
        gb_tick(ctx, CB_OPCODE_CYCLES[Code]);
    } else {
        const uint16_t hl = *gb_hl(ctx);
        // 11 cycles are the two opcode fetches (8) plus the first three cycles of the read's own
        // M-cycle. The ticks have to surround the accesses, because what a read returns can depend
        // on the time that has passed.
        gb_tick(ctx, kCbReadLead);
        const uint8_t v = gb_read8(ctx, hl);
        gb_tick(ctx, 1);
        if constexpr (in.op == Op::Bit) {
            gb_bit(ctx, in.value, v);
        } else {
            // Written to the address saved at the start, 12 cycles in; the tail then brings the
            // total to 11 + 1 + 4 = 16. BIT skips both write and tail and ends at 12.
            gb_write8(ctx, hl, cb_result<in.op, in.value>(ctx, v));
            gb_tick(ctx, kRmwTail);
        }
        static_assert(CB_OPCODE_CYCLES[Code] == kCbReadLead + 1 + (in.op == Op::Bit ? 0 : kRmwTail));
        // All cycles are spent by now, but a zero tick is not empty: it counts toward the
        // instruction limit and applies a pending EI.
        gb_tick(ctx, 0);
    }
    return Next::kContinue;
}

template <size_t... Codes>
constexpr std::array<Body, 256> make_cb_bodies(std::index_sequence<Codes...>) {
    // The pack expands in index order, so entry N is cb_body<N> and the byte after the prefix
    // indexes the table directly.
    return {&cb_body<Codes>...};
}
inline constexpr std::array<Body, 256> kCbBodies = make_cb_bodies(std::make_index_sequence<256>{});

// Transfers; a taken one ends the session after its last tick.
template <unsigned Opcode>
Next transfer_body(GBContext* ctx) {
    constexpr GBInstruction in = gb_instructions[Opcode];
    if constexpr (in.op == Op::Jr) {
        // The offset is consumed before the condition is tested, so a JR that is not taken leaves
        // pc at the next instruction.
        const int8_t offset = static_cast<int8_t>(operand8(ctx));
        if (!condition_holds<in.cond>(ctx)) {
            gb_tick(ctx, in.cycles);
            return Next::kContinue;
        }
        // Relative to the address after the operand: JR at 0x0150 with offset byte 0xFE has pc at
        // 0x0152, adds -2 and lands on 0x0150 again. The cast wraps the sum to 16 bits.
        const uint16_t target = static_cast<uint16_t>(ctx->pc + offset);
        trace_target(ctx, target);
        ctx->pc = target;
        gb_tick(ctx, in.cycles_taken);
    } else if constexpr (in.op == Op::Jp && in.src == Operand::HL) {
        const uint16_t target = *gb_hl(ctx);
        trace_target(ctx, target);
        quon_timed_jump(ctx, target, kTransferTail);
    } else if constexpr (in.op == Op::Jp || in.op == Op::Call) {
        // Spends 12 cycles and moves pc past the operand. A taken JP then adds 4 for 16 in all,
        // and a taken CALL adds 12 for 24.
        const uint16_t target = interpreter_read_imm16_timed(ctx);
        if (!condition_holds<in.cond>(ctx)) {
            static_assert(in.cond == GBCondition::None || in.cycles == 12);  // all in the operand fetch
            // Nothing is left to charge, yet the zero tick still does the per-instruction work of
            // gb_tick.
            gb_tick(ctx, 0);
            return Next::kContinue;
        }
        trace_target(ctx, target);
        // For CALL, pc already points behind the operand here, which makes it the return address.
        if constexpr (in.op == Op::Jp) quon_timed_jump(ctx, target, kTransferTail);
        else quon_timed_call_after_imm16(ctx, target, ctx->pc);
    } else if constexpr (in.op == Op::Ret && in.cond == GBCondition::None) {
        quon_timed_ret(ctx);
    } else if constexpr (in.op == Op::Ret) {
        if (!condition_holds<in.cond>(ctx)) {
            gb_tick(ctx, in.cycles);
            return Next::kContinue;
        }
        quon_timed_ret_cc(ctx);
    } else if constexpr (in.op == Op::Reti) {
        // Besides returning, this may set ctx->stopped when an enabled interrupt is waiting.
        quon_timed_reti(ctx);
    } else {
        static_assert(in.op == Op::Rst);
        // RST has no operand, so pc is already the return address; in.value is the vector.
        quon_timed_rst(ctx, in.value, ctx->pc);
    }
    // Only taken transfers get here; the paths not taken have returned kContinue above.
    return Next::kEnd;
}

template <Operand Dst, Operand Src>
inline void ld8(GBContext* ctx, uint8_t* budget) {
    // The timed helper charges the whole instruction, hence the cleared budget, as in read_source.
    if constexpr (Dst == Operand::HLIncInd || Dst == Operand::HLDecInd) {
        quon_timed_hl_write_auto(ctx, *reg8<Src>(ctx), hl_delta<Dst>);
        *budget = 0;
    } else if constexpr (is_memory8<Dst>) {
        uint8_t value;
        // Value first, address second. Both can read at pc, but no SM83 load has an immediate
        // value together with an immediate address, so pc advances for one of them at most.
        if constexpr (Src == Operand::Imm8) value = operand8(ctx);
        else value = *reg8<Src>(ctx);
        interpreter_final_write8(ctx, address_of<Dst>(ctx), value, budget);
    } else {
        *reg8<Dst>(ctx) = read_source<Src>(ctx, budget);
    }
}

template <Operand Dst, Operand Src>
inline void ld16(GBContext* ctx) {
    // Takes no budget: these loads tick nothing themselves, and body charges their full cycle
    // count afterwards.
    if constexpr (Src == Operand::Imm16) {
        *pair<Dst>(ctx) = operand16(ctx);
    } else if constexpr (Dst == Operand::AbsImm16) {
        // LD (nn),SP writes both bytes before any of its cycles pass.
        const uint16_t address = operand16(ctx);
        gb_write16(ctx, address, ctx->sp);
    } else {
        static_assert(Dst == Operand::SP && Src == Operand::HL);
        ctx->sp = *gb_hl(ctx);
    }
}

template <unsigned Opcode>
Next body(GBContext* ctx) {
    constexpr GBInstruction in = gb_instructions[Opcode];
    // Cycles still owed, settled by the closing gb_tick. A case that ticks for itself must reduce
    // this by what it spent. Transfers, HALT and the CB prefix return early and never use it.
    uint8_t budget = OPCODE_CYCLES[Opcode];
    if constexpr (in.kind == GBInstructionKind::Transfer) {
        return transfer_body<Opcode>(ctx);
    } else if constexpr (in.op == Op::Halt) {
        quon_execute_halt(ctx, ctx->pc, in.cycles);
        return Next::kEnd;
    } else if constexpr (in.op == Op::PrefixCb) {
        // No tick for the prefix here, since the CB body's cycle count covers it.
        return kCbBodies[operand8(ctx)](ctx);
    } else {
        if constexpr (in.op == Op::Nop) {
        } else if constexpr (in.op == Op::Ld8) {
            ld8<in.dst, in.src>(ctx, &budget);
            // LD B,B is the test breakpoint: it still takes its 4 cycles.
            if constexpr (in.dst == Operand::B && in.src == Operand::B) {
                // The body still returns kContinue; the stop is signalled through ctx->stopped
                // alone.
                if (quon_test_breakpoint_enabled == 1) ctx->stopped = 1;
            }
        } else if constexpr (in.op == Op::Ld16) {
            ld16<in.dst, in.src>(ctx);
        } else if constexpr (in.op == Op::LdHlSpOffset || in.op == Op::AddSp) {
            // Only the address is taken here, with pc moved past it. The helper reads the byte
            // itself, 7 cycles into the instruction.
            const uint16_t operand_address = ctx->pc++;
            if constexpr (in.op == Op::AddSp) quon_timed_add_sp(ctx, operand_address);
            else quon_timed_ld_hl_sp_n(ctx, operand_address);
            budget = 0;
        } else if constexpr (in.op >= Op::Add && in.op <= Op::Cp) {
            // The range test needs Add, Adc, Sub, Sbc, And, Xor, Or and Cp to stay adjacent in the
            // enum. A different operation landing between them would trip the assertion in alu8.
            alu8<in.op>(ctx, read_source<in.src>(ctx, &budget));
        } else if constexpr (in.op == Op::AddHl) {
            // The pair is passed by value, so ADD HL,HL adds the HL from before the instruction.
            gb_add16(ctx, *pair<in.src>(ctx));
        } else if constexpr (in.op == Op::Daa) {
            gb_daa(ctx);
        } else if constexpr (in.op == Op::Cpl) {
            // CPL leaves Z and C alone, just as SCF and CCF below leave Z alone.
            ctx->a = static_cast<uint8_t>(~ctx->a);
            ctx->f_n = 1;
            ctx->f_h = 1;
        } else if constexpr (in.op == Op::Scf || in.op == Op::Ccf) {
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = in.op == Op::Scf ? 1 : alu_flag(ctx->f_c == 0);
        } else if constexpr ((in.op == Op::Inc8 || in.op == Op::Dec8) && in.dst == Operand::HLInd) {
            // Same pattern as the CB operations on (HL), with a single opcode fetch: 7 + 1 + 4 =
            // 12 cycles, and one saved address for both read and write.
            const uint16_t hl = *gb_hl(ctx);
            gb_tick(ctx, kRmwReadLead);
            const uint8_t v = gb_read8(ctx, hl);
            gb_tick(ctx, 1);
            gb_write8(ctx, hl, in.op == Op::Inc8 ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
            gb_tick(ctx, kRmwTail);
            budget = 0;
        } else if constexpr (in.op == Op::Inc8) {
            *reg8<in.dst>(ctx) = gb_inc8(ctx, *reg8<in.dst>(ctx));
        } else if constexpr (in.op == Op::Dec8) {
            *reg8<in.dst>(ctx) = gb_dec8(ctx, *reg8<in.dst>(ctx));
        } else if constexpr (in.op == Op::Inc16) {
            quon_timed_inc16(ctx, pair<in.dst>(ctx));
            budget = 0;
        } else if constexpr (in.op == Op::Dec16) {
            quon_timed_dec16(ctx, pair<in.dst>(ctx));
            budget = 0;
        } else if constexpr (in.op == Op::Rlca) {
            gb_rlca(ctx);
        } else if constexpr (in.op == Op::Rrca) {
            gb_rrca(ctx);
        } else if constexpr (in.op == Op::Rla) {
            gb_rla(ctx);
        } else if constexpr (in.op == Op::Rra) {
            gb_rra(ctx);
        } else if constexpr (in.op == Op::Push) {
            uint16_t value = *pair<in.src>(ctx);
            if constexpr (in.src == Operand::AF) {
                // The flags must be packed before AF is read again, or the pushed F could be out
                // of date. The mask clears the low four bits of F, which do not exist on the SM83:
                // 0x12B7 is pushed as 0x12B0.
                gb_pack_flags(ctx);
                value = static_cast<uint16_t>(*gb_af(ctx) & 0xFFF0);
            }
            quon_timed_push16(ctx, value);
            budget = 0;
        } else if constexpr (in.op == Op::Pop) {
            const uint16_t value = quon_timed_pop16(ctx);
            // Later instructions test the separate flag fields, so the popped F has to be spread
            // into them.
            if constexpr (in.dst == Operand::AF) gb_unpack_flags(ctx, value);
            else *pair<in.dst>(ctx) = value;
            budget = 0;
        } else if constexpr (in.op == Op::Di) {
            // Clearing ime_pending as well cancels an EI that has not taken effect yet.
            ctx->ime = 0;
            ctx->ime_pending = 0;
        } else if constexpr (in.op == Op::Ei) {
            // ime itself is left alone; the pending field carries EI's delay, which RETI does not
            // have.
            ctx->ime_pending = 1;
        } else if constexpr (in.op == Op::Stop) {
            // Speed switch or stop mode; either way stopped is set and the session ends after it.
            gb_stop(ctx);
            // STOP is followed by a second byte, skipped only after gb_stop has run.
            ++ctx->pc;
        } else {
            static_assert(in.op == Op::Unused);
            // Pc has already moved past the opcode, so pc - 1 is its address; the inner cast keeps
            // it at 16 bits, turning pc 0 into 0xFFFF. Execution then carries on with the next
            // byte.
            std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                         static_cast<unsigned>(static_cast<uint16_t>(ctx->pc - 1)), Opcode);
        }
        // Runs even with a budget of zero, for the sake of the instruction limit and a pending EI.
        gb_tick(ctx, budget);
        return Next::kContinue;
    }
}

template <size_t... Opcodes>
constexpr std::array<Body, 256> make_bodies(std::index_sequence<Opcodes...>) {
    // As with the CB table, position equals opcode.
    return {&body<Opcodes>...};
}
inline constexpr std::array<Body, 256> kBodies = make_bodies(std::make_index_sequence<256>{});

}  // namespace interp
