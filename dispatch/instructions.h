// The SM83 instruction set, described once: for every unprefixed and every CB-prefixed opcode
// its text, length, cycles, operands, operation and flag effects. The interpreter, the
// generator and the RAM executors read these tables; they need nothing at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The coarse class of an instruction, for a first switch.
enum class GBInstructionKind : uint8_t { Special, Load, Alu, IncDec, Rotate, Bit, Transfer, Stack, Unused };

// The comment after each group names the kind that kind_of gives it. A new operation needs a look
// at kind_of, flags_of and immediate_of, because their default branches accept it without
// complaint.
enum class GBOperation : uint8_t {
    Nop, Stop, Halt, Di, Ei, PrefixCb,                                    // Special
    Ld8, Ld16, LdHlSpOffset,                                              // Load
    Add, Adc, Sub, Sbc, And, Xor, Or, Cp, AddHl, AddSp, Daa, Cpl, Scf, Ccf,  // Alu
    Inc8, Dec8, Inc16, Dec16,                                             // IncDec
    Rlca, Rrca, Rla, Rra, Rlc, Rrc, Rl, Rr, Sla, Sra, Swap, Srl,          // Rotate
    Bit, Res, Set,                                                        // Bit
    Jr, Jp, Call, Ret, Reti, Rst,                                         // Transfer
    Push, Pop,                                                            // Stack
    Unused,
};

// What an instruction reads or writes. B to A follow the 3-bit operand codes 0-7 in order.
enum class GBOperand : uint8_t {
    // None takes the value 0, so an operand's enum value is one more than its 3-bit code: C has
    // code 1 but value 2. Convert codes with gb_operand_from_code, not with a cast.
    None,
    B, C, D, E, H, L, HLInd, A,
    BC, DE, HL, SP, AF,
    BCInd, DEInd,
    HLIncInd, HLDecInd,  // (HL+), (HL-)
    HighC,               // (0xFF00 + C)
    Imm8,                // n
    Imm16,               // nn, a value or a transfer target
    HighImm8,            // (0xFF00 + n)
    AbsImm16,            // (nn)
    Rel8,                // e: the target is the next instruction's address plus e
    SImm8,               // e: a signed offset added to SP
    SPPlusSImm8,         // SP + e
};

// The immediate bytes after the opcode: unsigned data, an address, a high-page address, a
// jump offset, or a signed SP offset.
enum class GBImmediate : uint8_t { None, D8, D16, A8, A16, R8, S8 };

// Numbered one higher than the condition codes of quon_condition_true, where NZ is 0. Passing an
// enum value there unchanged would test the wrong condition: NZ, value 1, would be taken as Z.
enum class GBCondition : uint8_t { None, NZ, Z, NC, C };

// Set and Reset are fixed outcomes whatever the operands; Computed means that the flag depends on
// the data, so it has to be worked out when the instruction runs.
enum class GBFlagEffect : uint8_t { Unchanged, Set, Reset, Computed };

// The order z, n, h, c matters, because flags_of fills this struct by position.
struct GBFlagEffects {
    GBFlagEffect z, n, h, c;
};

// Room for 11 characters and the terminator. The longest texts now, such as "LD HL,SP+e", have 10;
// row and TextBuilder cut anything over 11 without an error.
constexpr size_t kMnemonicSize = 12;

// One table entry. RET and RETI name no target operand because it comes from the stack, and RST
// keeps its target in value rather than in src.
struct GBInstruction {
    char mnemonic[kMnemonicSize];  // n, nn and e stand for the immediates
    GBOperation op;
    GBInstructionKind kind;
    GBOperand dst;  // written (and read too for INC, rotates, RES, SET)
    GBOperand src;  // read; a transfer's target
    GBCondition cond;
    GBImmediate imm;
    uint8_t length;        // bytes, prefix and immediates included
    uint8_t cycles;        // T-cycles; the not-taken count for a conditional transfer
    uint8_t cycles_taken;  // equal to cycles unless cond is set
    uint8_t value;         // the RST vector or the bit number, else 0
    GBFlagEffects flags;
};

namespace gb_isa {

// Sorts an operation into its coarse class; row calls it, so kind is never written by hand in the
// tables.
constexpr GBInstructionKind kind_of(GBOperation op) {
    switch (op) {
        case GBOperation::Nop: case GBOperation::Stop: case GBOperation::Halt: case GBOperation::Di:
        case GBOperation::Ei: case GBOperation::PrefixCb:
            return GBInstructionKind::Special;
        case GBOperation::Ld8: case GBOperation::Ld16: case GBOperation::LdHlSpOffset:
            return GBInstructionKind::Load;
        case GBOperation::Inc8: case GBOperation::Dec8: case GBOperation::Inc16: case GBOperation::Dec16:
            return GBInstructionKind::IncDec;
        case GBOperation::Rlca: case GBOperation::Rrca: case GBOperation::Rla: case GBOperation::Rra:
        case GBOperation::Rlc: case GBOperation::Rrc: case GBOperation::Rl: case GBOperation::Rr:
        case GBOperation::Sla: case GBOperation::Sra: case GBOperation::Swap: case GBOperation::Srl:
            return GBInstructionKind::Rotate;
        case GBOperation::Bit: case GBOperation::Res: case GBOperation::Set:
            return GBInstructionKind::Bit;
        case GBOperation::Jr: case GBOperation::Jp: case GBOperation::Call: case GBOperation::Ret:
        case GBOperation::Reti: case GBOperation::Rst:
            return GBInstructionKind::Transfer;
        case GBOperation::Push: case GBOperation::Pop:
            return GBInstructionKind::Stack;
        case GBOperation::Unused:
            return GBInstructionKind::Unused;
        // Everything not listed above counts as Alu, which covers Add to Ccf. An operation added
        // to the enum but not listed here would land in this class too.
        default:
            return GBInstructionKind::Alu;
    }
}

// Gives the flag effects in the order z, n, h, c. The operation alone decides them except for Pop,
// where the destination matters.
constexpr GBFlagEffects flags_of(GBOperation op, GBOperand dst) {
    constexpr GBFlagEffect U = GBFlagEffect::Unchanged, S = GBFlagEffect::Set, R = GBFlagEffect::Reset,
                           X = GBFlagEffect::Computed;
    switch (op) {
        case GBOperation::Add: case GBOperation::Adc: return {X, R, X, X};
        case GBOperation::Sub: case GBOperation::Sbc: case GBOperation::Cp: return {X, S, X, X};
        case GBOperation::And: return {X, R, S, R};
        case GBOperation::Xor: case GBOperation::Or: return {X, R, R, R};
        case GBOperation::AddHl: return {U, R, X, X};
        // Z is always cleared here, even when the resulting address is zero; H and C come from the
        // addition of the offset.
        case GBOperation::AddSp: case GBOperation::LdHlSpOffset: return {R, R, X, X};
        case GBOperation::Daa: return {X, U, R, X};
        case GBOperation::Cpl: return {U, S, S, U};
        case GBOperation::Scf: return {U, R, R, S};
        case GBOperation::Ccf: return {U, R, R, X};
        case GBOperation::Inc8: return {X, R, X, U};
        case GBOperation::Dec8: return {X, S, X, U};
        case GBOperation::Rlca: case GBOperation::Rrca: case GBOperation::Rla: case GBOperation::Rra:
            // The one-byte rotates of A always clear Z, unlike their CB forms below, which compute
            // it from the result. RLCA and RLC A therefore differ in flags as well as in length.
            return {R, R, R, X};
        case GBOperation::Rlc: case GBOperation::Rrc: case GBOperation::Rl: case GBOperation::Rr:
        case GBOperation::Sla: case GBOperation::Sra: case GBOperation::Srl:
            return {X, R, R, X};
        case GBOperation::Swap: return {X, R, R, R};
        case GBOperation::Bit: return {X, R, S, U};
        // POP AF loads the flag register from the stack, so all four flags take new values; the
        // other POPs leave them alone.
        case GBOperation::Pop: return dst == GBOperand::AF ? GBFlagEffects{X, X, X, X} : GBFlagEffects{U, U, U, U};
        // Loads, 16-bit INC and DEC, RES, SET, transfers and the remaining operations leave the
        // flags as they were.
        default: return {U, U, U, U};
    }
}

// Tells which immediate an operand brings with it, or None for registers and register-addressed
// memory. row asks it about both operands.
constexpr GBImmediate immediate_of(GBOperation op, GBOperand operand) {
    switch (operand) {
        case GBOperand::Imm8: return GBImmediate::D8;
        case GBOperand::Imm16:
            // The same operand is an address for JP and CALL but plain data for a 16-bit load: JP
            // nn gets A16 and LD BC,nn gets D16. Both take two bytes.
            return op == GBOperation::Jp || op == GBOperation::Call ? GBImmediate::A16 : GBImmediate::D16;
        case GBOperand::HighImm8: return GBImmediate::A8;
        case GBOperand::AbsImm16: return GBImmediate::A16;
        case GBOperand::Rel8: return GBImmediate::R8;
        case GBOperand::SImm8: case GBOperand::SPPlusSImm8: return GBImmediate::S8;
        default: return GBImmediate::None;
    }
}

constexpr uint8_t immediate_bytes(GBImmediate imm) {
    switch (imm) {
        case GBImmediate::None: return 0;
        case GBImmediate::D16: case GBImmediate::A16: return 2;
        // D8, A8, R8 and S8 are one byte each.
        default: return 1;
    }
}

// One table row; kind, immediate, length and flag effects follow from the operation and operands.
constexpr GBInstruction row(const char* text, GBOperation op, GBOperand dst, GBOperand src, uint8_t cycles,
                            GBCondition cond = GBCondition::None, uint8_t taken = 0, uint8_t value = 0) {
    // Value initialisation zeroes the mnemonic, so the text is still terminated when the loop
    // below stops at 11 characters.
    GBInstruction in{};
    for (size_t i = 0; i + 1 < kMnemonicSize && text[i] != '\0'; ++i) in.mnemonic[i] = text[i];
    in.op = op;
    in.kind = kind_of(op);
    in.dst = dst;
    in.src = src;
    in.cond = cond;
    // The source is asked first, then the destination. At most one operand of a row has an
    // immediate: LD (HL),n finds it in the source, while LDH (n),A finds it in the destination.
    in.imm = immediate_of(op, src) != GBImmediate::None ? immediate_of(op, src) : immediate_of(op, dst);
    // STOP and the CB prefix carry a second opcode byte.
    const bool two_opcode_bytes = op == GBOperation::Stop || op == GBOperation::PrefixCb;
    // Examples: NOP is 1 + 0 + 0 = 1, STOP is 1 + 1 + 0 = 2 and CALL nn is 1 + 0 + 2 = 3.
    in.length = static_cast<uint8_t>(1 + (two_opcode_bytes ? 1 : 0) + immediate_bytes(in.imm));
    in.cycles = cycles;
    // For an unconditional row the taken argument is ignored and both counts are equal, so a
    // reader may use cycles_taken for any transfer that is carried out.
    in.cycles_taken = cond == GBCondition::None ? cycles : taken;
    in.value = value;
    in.flags = flags_of(op, dst);
    return in;
}

// Indexed by the 3-bit operand code of the opcode. Code 6 is memory at HL, not a register, which
// is why the row builders test for 6 when they choose cycles.
constexpr GBOperand kRegisters[8] = {GBOperand::B, GBOperand::C, GBOperand::D,     GBOperand::E,
                                     GBOperand::H, GBOperand::L, GBOperand::HLInd, GBOperand::A};
// Must stay in step with kRegisters: the same index gives the operand and its text.
constexpr const char* kRegisterNames[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

// Builds the text of a row decoded from the opcode bits.
struct TextBuilder {
    char text[kMnemonicSize] = {};
    size_t used = 0;
    constexpr TextBuilder& add(const char* part) {
        // Stops one short of the array so that the last character stays zero as the terminator;
        // text beyond that is dropped.
        for (size_t i = 0; part[i] != '\0' && used + 1 < kMnemonicSize; ++i) text[used++] = part[i];
        return *this;
    }
    constexpr TextBuilder& add_digit(unsigned digit) {
        // Makes a one-character string, so the digit must be 0 to 9. The only caller passes a bit
        // number from 0 to 7.
        const char s[2] = {static_cast<char>('0' + digit), '\0'};
        return add(s);
    }
};

// Passes a built text on to row for the regular parts of the tables, none of which are
// conditional.
constexpr GBInstruction regular_row(const TextBuilder& t, GBOperation op, GBOperand dst, GBOperand src,
                                    uint8_t cycles, uint8_t value = 0) {
    return row(t.text, op, dst, src, cycles, GBCondition::None, 0, value);
}

// 0x40-0xBF: LD r,r' (with HALT in place of LD (HL),(HL)) and the eight ALU operations on A.
constexpr GBInstruction block_row(unsigned opcode) {
    // x is bits 3-5, the destination of a load or the ALU operation; y is bits 0-2, the source.
    // For 0x7E, x is 7 and y is 6, giving LD A,(HL).
    const unsigned x = (opcode >> 3) & 7, y = opcode & 7;
    // In the load half either operand can be memory, but from 0x80 on x is an operation. Without
    // the opcode test, OR B (0xB0, x = 6) would be charged 8 cycles instead of 4.
    const bool memory = y == 6 || (opcode < 0x80 && x == 6);
    const uint8_t cycles = memory ? 8 : 4;
    // Must come before the load case, which would otherwise turn x = 6 and y = 6 into LD
    // (HL),(HL).
    if (opcode == 0x76) return row("HALT", GBOperation::Halt, GBOperand::None, GBOperand::None, 4);
    if (opcode < 0x80) {
        TextBuilder t;
        t.add("LD ").add(kRegisterNames[x]).add(",").add(kRegisterNames[y]);
        return regular_row(t, GBOperation::Ld8, kRegisters[x], kRegisters[y], cycles);
    }
    // Ordered by x: 0x90 has x = 2 and so is SUB B. The texts below follow the same order, and
    // only ADD, ADC and SBC spell out the A operand.
    constexpr GBOperation ops[8] = {GBOperation::Add, GBOperation::Adc, GBOperation::Sub, GBOperation::Sbc,
                                    GBOperation::And, GBOperation::Xor, GBOperation::Or,  GBOperation::Cp};
    constexpr const char* texts[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
    TextBuilder t;
    t.add(texts[x]).add(kRegisterNames[y]);
    // All eight operations carry A as dst, CP included, although CP only compares and leaves A as
    // it was.
    return regular_row(t, ops[x], GBOperand::A, kRegisters[y], cycles);
}

// The CB table: bits 6-7 the group, bits 3-5 the rotate kind or bit number, bits 0-2 the operand.
constexpr GBInstruction cb_row_without_prefix(unsigned code) {
    // For 0x7E the group is 1, n is 7 and y is 6, so the entry is BIT 7,(HL) with 12 cycles and
    // value 7.
    const unsigned group = code >> 6, n = (code >> 3) & 7, y = code & 7;
    const GBOperand operand = kRegisters[y];
    const bool memory = y == 6;
    TextBuilder t;
    if (group == 0) {
        constexpr GBOperation ops[8] = {GBOperation::Rlc, GBOperation::Rrc, GBOperation::Rl,   GBOperation::Rr,
                                        GBOperation::Sla, GBOperation::Sra, GBOperation::Swap, GBOperation::Srl};
        constexpr const char* texts[8] = {"RLC ", "RRC ", "RL ", "RR ", "SLA ", "SRA ", "SWAP ", "SRL "};
        t.add(texts[n]).add(kRegisterNames[y]);
        // Rotates, shifts and SWAP read and write the same operand, so it is given once, as dst.
        // The memory form costs 16 cycles for its extra read and write.
        return regular_row(t, ops[n], operand, GBOperand::None, memory ? 16 : 8);
    }
    constexpr const char* texts[3] = {"BIT ", "RES ", "SET "};
    // Group 0 has already returned, so group - 1 lies between 0 and 2.
    t.add(texts[group - 1]).add_digit(n).add(",").add(kRegisterNames[y]);
    // BIT only reads its operand, so its (HL) form has no write cycle.
    if (group == 1) return regular_row(t, GBOperation::Bit, GBOperand::None, operand, memory ? 12 : 8, n);
    const GBOperation op = group == 2 ? GBOperation::Res : GBOperation::Set;
    return regular_row(t, op, operand, GBOperand::None, memory ? 16 : 8, n);
}

// The length of a CB-prefixed instruction counts the prefix.
constexpr GBInstruction cb_row(unsigned code) {
    // row sees an operation without an immediate and sets the length to 1, so it has to be
    // corrected here.
    GBInstruction in = cb_row_without_prefix(code);
    in.length = 2;
    return in;
}

// Joins two hand-written quarters with the regular middle half, which block_row decodes. It is
// evaluated at compile time for gb_instructions.
constexpr std::array<GBInstruction, 256> build_base_table() {
    using O = GBOperation;
    using P = GBOperand;
    using K = GBCondition;
    std::array<GBInstruction, 256> t{};
    // The position of a row is its opcode, 16 rows to a block, so an inserted or removed row
    // shifts all those after it. Swapping two similar rows, such as INC B and INC C, would pass
    // the static checks in instructions.cpp.
    const GBInstruction low[64] = {
        row("NOP", O::Nop, P::None, P::None, 4),
        row("LD BC,nn", O::Ld16, P::BC, P::Imm16, 12),
        row("LD (BC),A", O::Ld8, P::BCInd, P::A, 8),
        row("INC BC", O::Inc16, P::BC, P::None, 8),
        row("INC B", O::Inc8, P::B, P::None, 4),
        row("DEC B", O::Dec8, P::B, P::None, 4),
        row("LD B,n", O::Ld8, P::B, P::Imm8, 8),
        row("RLCA", O::Rlca, P::A, P::None, 4),
        row("LD (nn),SP", O::Ld16, P::AbsImm16, P::SP, 20),
        row("ADD HL,BC", O::AddHl, P::HL, P::BC, 8),
        row("LD A,(BC)", O::Ld8, P::A, P::BCInd, 8),
        row("DEC BC", O::Dec16, P::BC, P::None, 8),
        row("INC C", O::Inc8, P::C, P::None, 4),
        row("DEC C", O::Dec8, P::C, P::None, 4),
        row("LD C,n", O::Ld8, P::C, P::Imm8, 8),
        row("RRCA", O::Rrca, P::A, P::None, 4),

        row("STOP", O::Stop, P::None, P::None, 4),
        row("LD DE,nn", O::Ld16, P::DE, P::Imm16, 12),
        row("LD (DE),A", O::Ld8, P::DEInd, P::A, 8),
        row("INC DE", O::Inc16, P::DE, P::None, 8),
        row("INC D", O::Inc8, P::D, P::None, 4),
        row("DEC D", O::Dec8, P::D, P::None, 4),
        row("LD D,n", O::Ld8, P::D, P::Imm8, 8),
        row("RLA", O::Rla, P::A, P::None, 4),
        row("JR e", O::Jr, P::None, P::Rel8, 12),
        row("ADD HL,DE", O::AddHl, P::HL, P::DE, 8),
        row("LD A,(DE)", O::Ld8, P::A, P::DEInd, 8),
        row("DEC DE", O::Dec16, P::DE, P::None, 8),
        row("INC E", O::Inc8, P::E, P::None, 4),
        row("DEC E", O::Dec8, P::E, P::None, 4),
        row("LD E,n", O::Ld8, P::E, P::Imm8, 8),
        row("RRA", O::Rra, P::A, P::None, 4),

        row("JR NZ,e", O::Jr, P::None, P::Rel8, 8, K::NZ, 12),
        row("LD HL,nn", O::Ld16, P::HL, P::Imm16, 12),
        row("LD (HL+),A", O::Ld8, P::HLIncInd, P::A, 8),
        row("INC HL", O::Inc16, P::HL, P::None, 8),
        row("INC H", O::Inc8, P::H, P::None, 4),
        row("DEC H", O::Dec8, P::H, P::None, 4),
        row("LD H,n", O::Ld8, P::H, P::Imm8, 8),
        row("DAA", O::Daa, P::A, P::None, 4),
        row("JR Z,e", O::Jr, P::None, P::Rel8, 8, K::Z, 12),
        row("ADD HL,HL", O::AddHl, P::HL, P::HL, 8),
        row("LD A,(HL+)", O::Ld8, P::A, P::HLIncInd, 8),
        row("DEC HL", O::Dec16, P::HL, P::None, 8),
        row("INC L", O::Inc8, P::L, P::None, 4),
        row("DEC L", O::Dec8, P::L, P::None, 4),
        row("LD L,n", O::Ld8, P::L, P::Imm8, 8),
        row("CPL", O::Cpl, P::A, P::None, 4),

        row("JR NC,e", O::Jr, P::None, P::Rel8, 8, K::NC, 12),
        row("LD SP,nn", O::Ld16, P::SP, P::Imm16, 12),
        row("LD (HL-),A", O::Ld8, P::HLDecInd, P::A, 8),
        row("INC SP", O::Inc16, P::SP, P::None, 8),
        row("INC (HL)", O::Inc8, P::HLInd, P::None, 12),
        row("DEC (HL)", O::Dec8, P::HLInd, P::None, 12),
        row("LD (HL),n", O::Ld8, P::HLInd, P::Imm8, 12),
        row("SCF", O::Scf, P::None, P::None, 4),
        row("JR C,e", O::Jr, P::None, P::Rel8, 8, K::C, 12),
        row("ADD HL,SP", O::AddHl, P::HL, P::SP, 8),
        row("LD A,(HL-)", O::Ld8, P::A, P::HLDecInd, 8),
        row("DEC SP", O::Dec16, P::SP, P::None, 8),
        row("INC A", O::Inc8, P::A, P::None, 4),
        row("DEC A", O::Dec8, P::A, P::None, 4),
        row("LD A,n", O::Ld8, P::A, P::Imm8, 8),
        row("CCF", O::Ccf, P::None, P::None, 4),
    };
    // Position plus 0x40 * 3 is the opcode: PREFIX CB at index 0x0B is 0xCB. Conditional rows give
    // the not-taken cycles first and the taken ones after the condition; RST rows fill both of
    // those arguments only to reach value.
    const GBInstruction high[64] = {
        row("RET NZ", O::Ret, P::None, P::None, 8, K::NZ, 20),
        row("POP BC", O::Pop, P::BC, P::None, 12),
        row("JP NZ,nn", O::Jp, P::None, P::Imm16, 12, K::NZ, 16),
        row("JP nn", O::Jp, P::None, P::Imm16, 16),
        row("CALL NZ,nn", O::Call, P::None, P::Imm16, 12, K::NZ, 24),
        row("PUSH BC", O::Push, P::None, P::BC, 16),
        row("ADD A,n", O::Add, P::A, P::Imm8, 8),
        row("RST 00", O::Rst, P::None, P::None, 16, K::None, 0, 0x00),
        row("RET Z", O::Ret, P::None, P::None, 8, K::Z, 20),
        row("RET", O::Ret, P::None, P::None, 16),
        row("JP Z,nn", O::Jp, P::None, P::Imm16, 12, K::Z, 16),
        row("PREFIX CB", O::PrefixCb, P::None, P::None, 4),
        row("CALL Z,nn", O::Call, P::None, P::Imm16, 12, K::Z, 24),
        row("CALL nn", O::Call, P::None, P::Imm16, 24),
        row("ADC A,n", O::Adc, P::A, P::Imm8, 8),
        row("RST 08", O::Rst, P::None, P::None, 16, K::None, 0, 0x08),

        row("RET NC", O::Ret, P::None, P::None, 8, K::NC, 20),
        row("POP DE", O::Pop, P::DE, P::None, 12),
        row("JP NC,nn", O::Jp, P::None, P::Imm16, 12, K::NC, 16),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("CALL NC,nn", O::Call, P::None, P::Imm16, 12, K::NC, 24),
        row("PUSH DE", O::Push, P::None, P::DE, 16),
        row("SUB n", O::Sub, P::A, P::Imm8, 8),
        row("RST 10", O::Rst, P::None, P::None, 16, K::None, 0, 0x10),
        row("RET C", O::Ret, P::None, P::None, 8, K::C, 20),
        row("RETI", O::Reti, P::None, P::None, 16),
        row("JP C,nn", O::Jp, P::None, P::Imm16, 12, K::C, 16),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("CALL C,nn", O::Call, P::None, P::Imm16, 12, K::C, 24),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("SBC A,n", O::Sbc, P::A, P::Imm8, 8),
        row("RST 18", O::Rst, P::None, P::None, 16, K::None, 0, 0x18),

        row("LDH (n),A", O::Ld8, P::HighImm8, P::A, 12),
        row("POP HL", O::Pop, P::HL, P::None, 12),
        row("LD (C),A", O::Ld8, P::HighC, P::A, 8),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("PUSH HL", O::Push, P::None, P::HL, 16),
        row("AND n", O::And, P::A, P::Imm8, 8),
        row("RST 20", O::Rst, P::None, P::None, 16, K::None, 0, 0x20),
        row("ADD SP,e", O::AddSp, P::SP, P::SImm8, 16),
        row("JP HL", O::Jp, P::None, P::HL, 4),
        row("LD (nn),A", O::Ld8, P::AbsImm16, P::A, 16),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("XOR n", O::Xor, P::A, P::Imm8, 8),
        row("RST 28", O::Rst, P::None, P::None, 16, K::None, 0, 0x28),

        row("LDH A,(n)", O::Ld8, P::A, P::HighImm8, 12),
        row("POP AF", O::Pop, P::AF, P::None, 12),
        row("LD A,(C)", O::Ld8, P::A, P::HighC, 8),
        row("DI", O::Di, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("PUSH AF", O::Push, P::None, P::AF, 16),
        row("OR n", O::Or, P::A, P::Imm8, 8),
        row("RST 30", O::Rst, P::None, P::None, 16, K::None, 0, 0x30),
        row("LD HL,SP+e", O::LdHlSpOffset, P::HL, P::SPPlusSImm8, 12),
        row("LD SP,HL", O::Ld16, P::SP, P::HL, 8),
        row("LD A,(nn)", O::Ld8, P::A, P::AbsImm16, 16),
        row("EI", O::Ei, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("UNUSED", O::Unused, P::None, P::None, 4),
        row("CP n", O::Cp, P::A, P::Imm8, 8),
        row("RST 38", O::Rst, P::None, P::None, 16, K::None, 0, 0x38),
    };
    for (unsigned i = 0; i < 64; ++i) t[i] = low[i];
    // Covers 0x40 to 0xBF, the 128 opcodes between the two lists.
    for (unsigned i = 0x40; i < 0xC0; ++i) t[i] = block_row(i);
    for (unsigned i = 0; i < 64; ++i) t[0xC0 + i] = high[i];
    return t;
}

// No hand-written rows are needed, since all 256 codes after the prefix follow one bit pattern.
constexpr std::array<GBInstruction, 256> build_cb_table() {
    std::array<GBInstruction, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = cb_row(i);
    return t;
}

// Copies the cycles column alone, so the compact cycle arrays cannot drift away from the
// instruction tables.
template <size_t N>
constexpr std::array<uint8_t, N> cycles_of(const std::array<GBInstruction, N>& table) {
    std::array<uint8_t, N> cycles{};
    for (size_t i = 0; i < N; ++i) cycles[i] = table[i].cycles;
    return cycles;
}

}  // namespace gb_isa

// The unprefixed opcodes, indexed by the opcode.
inline constexpr std::array<GBInstruction, 256> gb_instructions = gb_isa::build_base_table();
// The CB-prefixed opcodes, indexed by the byte after the prefix; lengths include the prefix.
inline constexpr std::array<GBInstruction, 256> gb_cb_instructions = gb_isa::build_cb_table();

// The interpreter's cycle budgets: not-taken counts for conditional transfers, 4 for the CB
// prefix (replaced by the CB entry, which counts both opcode fetches) and for unused opcodes.
inline constexpr std::array<uint8_t, 256> OPCODE_CYCLES = gb_isa::cycles_of(gb_instructions);
// No CB entry is conditional, so these are full costs: 8 for registers, 12 for BIT on (HL) and 16
// for the other (HL) forms.
inline constexpr std::array<uint8_t, 256> CB_OPCODE_CYCLES = gb_isa::cycles_of(gb_cb_instructions);

// The operand named by a 3-bit operand code (B, C, D, E, H, L, (HL), A).
constexpr GBOperand gb_operand_from_code(uint8_t code) { return gb_isa::kRegisters[code & 7]; }
