// The instruction tables against the published SM83 opcode maps, written here as literal data
// independently of the tables' own encoding, and their flag effects against the ALU helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/alu.h"
#include "dispatch/instructions.h"

namespace {

// Unprefixed T-cycles, not-taken counts for the conditional transfers.
constexpr uint8_t kOpcodeCycles[16][16] = {
    {4, 12, 8, 8, 4, 4, 8, 4, 20, 8, 8, 8, 4, 4, 8, 4},
    {4, 12, 8, 8, 4, 4, 8, 4, 12, 8, 8, 8, 4, 4, 8, 4},
    {8, 12, 8, 8, 4, 4, 8, 4, 8, 8, 8, 8, 4, 4, 8, 4},
    {8, 12, 8, 8, 12, 12, 12, 4, 8, 8, 8, 8, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {8, 8, 8, 8, 8, 8, 4, 8, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    {8, 12, 12, 16, 12, 16, 8, 16, 8, 16, 12, 4, 12, 24, 8, 16},
    {8, 12, 12, 4, 12, 16, 8, 16, 8, 16, 12, 4, 12, 4, 8, 16},
    {12, 12, 8, 4, 4, 16, 8, 16, 16, 4, 16, 4, 4, 4, 8, 16},
    {12, 12, 8, 4, 4, 16, 8, 16, 12, 8, 16, 4, 4, 4, 8, 16},
};

// CB-prefixed T-cycles, both opcode fetches included.
constexpr uint8_t kCbOpcodeCycles[16][16] = {
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
    {8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8},  {8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8},
    {8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8},  {8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8},
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
    {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},  {8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8},
};

// Unprefixed lengths in bytes; STOP and the CB prefix count their second byte.
constexpr uint8_t kOpcodeLengths[16][16] = {
    {1, 3, 1, 1, 1, 1, 2, 1, 3, 1, 1, 1, 1, 1, 2, 1}, {2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1},
    {2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1}, {2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 3, 3, 3, 1, 2, 1, 1, 1, 3, 2, 3, 3, 2, 1}, {1, 1, 3, 1, 3, 1, 2, 1, 1, 1, 3, 1, 3, 1, 2, 1},
    {2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1}, {2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1},
};

// Each opcode is split into row `op >> 4` and column `op & 15`, so 0xCD reads row 12, column 13
// and expects 24. The literal is compared with the plain cycle array and that array with the
// `cycles` field, so a mismatch shows which of the two copies has moved.
TEST(Instructions, CycleTablesMatchThePublishedTimings) {
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and never
    // reach the bound of 256.
    for (unsigned op = 0; op < 256; ++op) {
        EXPECT_EQ(OPCODE_CYCLES[op], kOpcodeCycles[op >> 4][op & 15]) << "opcode " << op;
        EXPECT_EQ(gb_instructions[op].cycles, OPCODE_CYCLES[op]) << "opcode " << op;
        EXPECT_EQ(CB_OPCODE_CYCLES[op], kCbOpcodeCycles[op >> 4][op & 15]) << "CB " << op;
        // This ties the CB entry's own field to the array checked just above, so both describe the
        // full cost including the prefix fetch.
        EXPECT_EQ(gb_cb_instructions[op].cycles, CB_OPCODE_CYCLES[op]) << "CB " << op;
    }
}

// Lengths count the opcode byte plus whatever follows it, so 0x01 with its 16-bit immediate is 3.
// The table uses the same nibble split as the cycle tables.
TEST(Instructions, LengthsMatchThePublishedMap) {
    for (unsigned op = 0; op < 256; ++op) {
        EXPECT_EQ(gb_instructions[op].length, kOpcodeLengths[op >> 4][op & 15]) << "opcode " << op;
        // There is no literal table for the CB page because its length is uniform: the prefix byte
        // and the second opcode byte, with no immediate after them.
        EXPECT_EQ(gb_cb_instructions[op].length, 2) << "CB " << op;
    }
}

// The first loop walks the conditional opcodes by family and records them in a map. The second
// loop walks all 256 opcodes and uses that map as the exclusion list, so a condition on an opcode
// outside the families fails too.
TEST(Instructions, ExactlyTheSixteenConditionalTransfersHaveATakenCount) {
    struct Family {
        uint8_t first;  // NZ; then Z, NC, C at +8, +16, +24
        GBOperation op;
        uint8_t not_taken, taken;
    };
    const Family families[] = {
        {0x20, GBOperation::Jr, 8, 12},
        {0xC0, GBOperation::Ret, 8, 20},
        {0xC2, GBOperation::Jp, 12, 16},
        {0xC4, GBOperation::Call, 12, 24},
    };
    // The order is the one encoded in opcode bits 3 and 4, which is why the index can double as
    // the step multiplier below.
    const GBCondition order[4] = {GBCondition::NZ, GBCondition::Z, GBCondition::NC, GBCondition::C};
    std::map<unsigned, GBCondition> conditional;
    for (const Family& family : families) {
        for (unsigned i = 0; i < 4; ++i) {
            // Neighbouring conditions lie 8 opcodes apart: for the calls, 0xC4 + 8 * 3 = 0xDC is
            // CALL C, and for the relative jumps 0x20 + 8 * 3 = 0x38 is JR C.
            const unsigned op = family.first + 8 * i;
            conditional[op] = order[i];
            const GBInstruction& in = gb_instructions[op];
            EXPECT_EQ(in.op, family.op) << "opcode " << op;
            EXPECT_EQ(in.kind, GBInstructionKind::Transfer) << "opcode " << op;
            // `cycles` carries the not-taken count, in agreement with the cycle table at the top,
            // and `cycles_taken` the full count. RET NZ is therefore 8 and 20, not 8 and an extra
            // 12.
            EXPECT_EQ(in.cycles, family.not_taken) << "opcode " << op;
            EXPECT_EQ(in.cycles_taken, family.taken) << "opcode " << op;
        }
    }
    for (unsigned op = 0; op < 256; ++op) {
        const auto it = conditional.find(op);
        const GBInstruction& in = gb_instructions[op];
        // Opcodes missing from the map must say None, which also covers the unconditional forms of
        // the same operations, such as 0x18, 0xC3, 0xC9 and 0xCD.
        EXPECT_EQ(in.cond, it == conditional.end() ? GBCondition::None : it->second) << "opcode " << op;
        // Entries without a condition repeat their single count in `cycles_taken`, so that field
        // holds a usable total for every entry instead of zero.
        if (it == conditional.end()) EXPECT_EQ(in.cycles_taken, in.cycles) << "opcode " << op;
    }
    for (const GBInstruction& in : gb_cb_instructions) EXPECT_EQ(in.cond, GBCondition::None);
}

// Operation and kind must both mark an opcode as unused, and they must do so for the listed
// opcodes and no others.
TEST(Instructions, TheElevenUnusedOpcodesAreFourCycleOneByteNoOps) {
    const unsigned unused[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};
    for (unsigned op = 0; op < 256; ++op) {
        const bool listed = std::find(std::begin(unused), std::end(unused), op) != std::end(unused);
        const GBInstruction& in = gb_instructions[op];
        // Comparing two booleans checks both directions at once: a listed opcode that is not
        // marked fails, and so does a marked opcode that is not listed.
        EXPECT_EQ(in.op == GBOperation::Unused, listed) << "opcode " << op;
        EXPECT_EQ(in.kind == GBInstructionKind::Unused, listed) << "opcode " << op;
        if (listed) {
            // An unused entry still needs a length and a cycle count above zero, so that stepping
            // over it moves both the program counter and the clock.
            EXPECT_EQ(in.length, 1);
            EXPECT_EQ(in.cycles, 4);
            EXPECT_EQ(in.dst, GBOperand::None);
            EXPECT_EQ(in.src, GBOperand::None);
        }
    }
    for (const GBInstruction& in : gb_cb_instructions) EXPECT_NE(in.op, GBOperation::Unused);
}

// The text of an entry rendered from its fields alone, so that text and fields must agree.
std::string render(const GBInstruction& in) {
    // Several operations share one text, for example Ld8, Ld16 and LdHlSpOffset all give LD. The
    // lookup uses `at`, which throws for a missing key, so a new operation that appears in a table
    // needs a row here before the text test can pass.
    static const std::map<GBOperation, const char*> names = {
        {GBOperation::Nop, "NOP"},     {GBOperation::Stop, "STOP"},     {GBOperation::Halt, "HALT"},
        {GBOperation::Di, "DI"},       {GBOperation::Ei, "EI"},         {GBOperation::PrefixCb, "PREFIX CB"},
        {GBOperation::Ld8, "LD"},      {GBOperation::Ld16, "LD"},       {GBOperation::LdHlSpOffset, "LD"},
        {GBOperation::Add, "ADD"},     {GBOperation::Adc, "ADC"},       {GBOperation::Sub, "SUB"},
        {GBOperation::Sbc, "SBC"},     {GBOperation::And, "AND"},       {GBOperation::Xor, "XOR"},
        {GBOperation::Or, "OR"},       {GBOperation::Cp, "CP"},         {GBOperation::AddHl, "ADD"},
        {GBOperation::AddSp, "ADD"},   {GBOperation::Daa, "DAA"},       {GBOperation::Cpl, "CPL"},
        {GBOperation::Scf, "SCF"},     {GBOperation::Ccf, "CCF"},       {GBOperation::Inc8, "INC"},
        {GBOperation::Dec8, "DEC"},    {GBOperation::Inc16, "INC"},     {GBOperation::Dec16, "DEC"},
        {GBOperation::Rlca, "RLCA"},   {GBOperation::Rrca, "RRCA"},     {GBOperation::Rla, "RLA"},
        {GBOperation::Rra, "RRA"},     {GBOperation::Rlc, "RLC"},       {GBOperation::Rrc, "RRC"},
        {GBOperation::Rl, "RL"},       {GBOperation::Rr, "RR"},         {GBOperation::Sla, "SLA"},
        {GBOperation::Sra, "SRA"},     {GBOperation::Swap, "SWAP"},     {GBOperation::Srl, "SRL"},
        {GBOperation::Bit, "BIT"},     {GBOperation::Res, "RES"},       {GBOperation::Set, "SET"},
        {GBOperation::Jr, "JR"},       {GBOperation::Jp, "JP"},         {GBOperation::Call, "CALL"},
        {GBOperation::Ret, "RET"},     {GBOperation::Reti, "RETI"},     {GBOperation::Rst, "RST"},
        {GBOperation::Push, "PUSH"},   {GBOperation::Pop, "POP"},       {GBOperation::Unused, "UNUSED"},
    };
    // GBOperand::None has no row, so the code below must test for it before each lookup; otherwise
    // `at` would throw on entries such as NOP.
    static const std::map<GBOperand, const char*> operands = {
        {GBOperand::B, "B"},           {GBOperand::C, "C"},           {GBOperand::D, "D"},
        {GBOperand::E, "E"},           {GBOperand::H, "H"},           {GBOperand::L, "L"},
        {GBOperand::HLInd, "(HL)"},    {GBOperand::A, "A"},           {GBOperand::BC, "BC"},
        {GBOperand::DE, "DE"},         {GBOperand::HL, "HL"},         {GBOperand::SP, "SP"},
        {GBOperand::AF, "AF"},         {GBOperand::BCInd, "(BC)"},    {GBOperand::DEInd, "(DE)"},
        {GBOperand::HLIncInd, "(HL+)"}, {GBOperand::HLDecInd, "(HL-)"}, {GBOperand::HighC, "(C)"},
        {GBOperand::Imm8, "n"},        {GBOperand::Imm16, "nn"},      {GBOperand::HighImm8, "(n)"},
        {GBOperand::AbsImm16, "(nn)"}, {GBOperand::Rel8, "e"},        {GBOperand::SImm8, "e"},
        {GBOperand::SPPlusSImm8, "SP+e"},
    };
    // None is left out here as well and is filtered before the lookup.
    static const std::map<GBCondition, const char*> conditions = {
        {GBCondition::NZ, "NZ"}, {GBCondition::Z, "Z"}, {GBCondition::NC, "NC"}, {GBCondition::C, "C"}};

    std::string text = names.at(in.op);
    // Only the form with an immediate high-page offset is written LDH. The form that takes its
    // offset from C keeps LD, so 0xE0 gives "LDH (n),A" while 0xE2 gives "LD (C),A".
    if (in.op == GBOperation::Ld8 && (in.dst == GBOperand::HighImm8 || in.src == GBOperand::HighImm8)) text = "LDH";
    // Parts are collected in the order in which they are printed: condition, restart vector, bit
    // number, destination, source. Moving one of these steps changes the text of every entry that
    // uses it.
    std::vector<std::string> parts;
    if (in.cond != GBCondition::None) parts.push_back(conditions.at(in.cond));
    if (in.op == GBOperation::Rst) {
        // Two hexadecimal digits and the terminator need three bytes. A value of 0x38 becomes
        // "38", which gives "RST 38" for opcode 0xFF.
        char vector[4];
        std::snprintf(vector, sizeof vector, "%02X", in.value);
        parts.push_back(vector);
    }
    // The bit number comes before the operand, as in "BIT 7,A" for CB 0x7F. It is taken from the
    // kind, not from the operation, so BIT, RES and SET share this line.
    if (in.kind == GBInstructionKind::Bit) parts.push_back(std::to_string(in.value));
    // A is implied, not written, in these forms.
    const bool a_implied = in.op == GBOperation::Sub || in.op == GBOperation::And || in.op == GBOperation::Xor ||
                           in.op == GBOperation::Or || in.op == GBOperation::Cp ||
                           in.op == GBOperation::Rlca || in.op == GBOperation::Rrca || in.op == GBOperation::Rla ||
                           in.op == GBOperation::Rra || in.op == GBOperation::Daa || in.op == GBOperation::Cpl;
    // Only a destination of A is dropped, and only for the operations listed above. SBC is not
    // among them and prints "SBC A,(HL)".
    if (in.dst != GBOperand::None && !(a_implied && in.dst == GBOperand::A)) parts.push_back(operands.at(in.dst));
    // The source is printed even when it is A, because the implied register concerns the
    // destination alone: 0xBF is "CP A", not a bare "CP".
    if (in.src != GBOperand::None) parts.push_back(operands.at(in.src));
    // The first part is set off by a space and later ones by a comma, so "BIT" with the parts "0"
    // and "(HL)" becomes "BIT 0,(HL)". With no parts the loop does not run and the bare name
    // remains.
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " " : ",") + parts[i];
    return text;
}

TEST(Instructions, TextAgreesWithOperationOperandsConditionAndValue) {
    for (unsigned op = 0; op < 256; ++op) {
        // The rendered side is a std::string, so this compares characters, not addresses.
        EXPECT_EQ(gb_instructions[op].mnemonic, render(gb_instructions[op])) << "opcode " << op;
        EXPECT_EQ(gb_cb_instructions[op].mnemonic, render(gb_cb_instructions[op])) << "CB " << op;
    }
    // A few rows spelled out, so that the renderer cannot drift along with the table.
    const std::pair<unsigned, const char*> base_rows[] = {
        {0x08, "LD (nn),SP"}, {0x22, "LD (HL+),A"}, {0x36, "LD (HL),n"}, {0x76, "HALT"},   {0x7E, "LD A,(HL)"},
        {0x9E, "SBC A,(HL)"}, {0xBF, "CP A"},       {0xE0, "LDH (n),A"}, {0xE2, "LD (C),A"}, {0xE8, "ADD SP,e"},
        {0xE9, "JP HL"},      {0xF1, "POP AF"},     {0xF8, "LD HL,SP+e"}, {0xFF, "RST 38"}, {0xD8, "RET C"},
    };
    // Both sides are C strings here, so EXPECT_STREQ is needed; EXPECT_EQ would compare the two
    // pointers.
    for (const auto& [op, text] : base_rows) EXPECT_STREQ(gb_instructions[op].mnemonic, text) << "opcode " << op;
    const std::pair<unsigned, const char*> cb_rows[] = {
        {0x00, "RLC B"}, {0x1E, "RR (HL)"}, {0x37, "SWAP A"}, {0x46, "BIT 0,(HL)"}, {0x7F, "BIT 7,A"},
        {0x86, "RES 0,(HL)"}, {0xFE, "SET 7,(HL)"},
    };
    for (const auto& [op, text] : cb_rows) EXPECT_STREQ(gb_cb_instructions[op].mnemonic, text) << "CB " << op;
}

// The regular part of the opcode map encodes registers in three-bit fields. The test decodes those
// fields itself and compares the results with the operands stored in both tables.
TEST(Instructions, OperandFieldsFollowTheOpcodeBits) {
    // The position in this array is the three-bit register code. Code 6 stands for the byte in
    // memory at HL and not for a register, so the order must not be changed.
    const GBOperand by_code[8] = {GBOperand::B, GBOperand::C, GBOperand::D,     GBOperand::E,
                                  GBOperand::H, GBOperand::L, GBOperand::HLInd, GBOperand::A};
    for (unsigned op = 0x40; op < 0xC0; ++op) {
        // By the bit pattern 0x76 would be a load from (HL) to (HL), but that slot holds HALT,
        // which has no such operands.
        if (op == 0x76) continue;
        const GBInstruction& in = gb_instructions[op];
        // The low three bits name the source in both the load block and the arithmetic block. For
        // 0x7E they are 6, which is (HL).
        EXPECT_EQ(in.src, by_code[op & 7]) << "opcode " << op;
        // Bits 3 to 5 name a destination only below 0x80: 0x7E gives 7, which is A. From 0x80 on,
        // the same bits choose the arithmetic operation.
        if (op < 0x80) EXPECT_EQ(in.dst, by_code[(op >> 3) & 7]) << "opcode " << op;
    }
    for (unsigned code = 0; code < 256; ++code) {
        const GBInstruction& in = gb_cb_instructions[code];
        // BIT only reads its operand and keeps it as the source. The other CB operations write
        // their result back, so their operand is stored as the destination.
        const GBOperand operand = in.op == GBOperation::Bit ? in.src : in.dst;
        EXPECT_EQ(operand, by_code[code & 7]) << "CB " << code;
        // The whole byte is passed in, not the masked code, so this also requires the function to
        // ignore the upper five bits: 0xFE must give the same operand as 6.
        EXPECT_EQ(gb_operand_from_code(static_cast<uint8_t>(code)), by_code[code & 7]);
        // Below 0x40 bits 3 to 5 select the rotate or shift and are no bit number, so `value` is
        // compared only from BIT onward. CB 0xFE gives 7.
        if (code >= 0x40) EXPECT_EQ(in.value, (code >> 3) & 7) << "CB " << code;
    }
}

// Runs the ALU helper of an operation with operand v, as the interpreter would.
using Runner = void (*)(GBContext*, uint8_t, uint8_t bit);

// Maps an operation to a uniform call, so that the sampling below needs no knowledge of each
// helper's signature. Helpers that take no operand ignore `v`, and only BIT uses `bit`. Results
// are discarded since just the flags matter. An operation without a row is passed over by the flag
// test.
const std::map<GBOperation, Runner>& helpers() {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // type. For ADD HL the byte is repeated in both halves, so 0x0F becomes 0x0F0F and 0xFF
    // becomes 0xFFFF; one sample list then reaches the 16-bit carries too. For POP the byte is the
    // low half of the popped word, where the flags lie.
    static const std::map<GBOperation, Runner> table = {
        {GBOperation::Add, [](GBContext* c, uint8_t v, uint8_t) { gb_add8(c, v); }},
        {GBOperation::Adc, [](GBContext* c, uint8_t v, uint8_t) { gb_adc8(c, v); }},
        {GBOperation::Sub, [](GBContext* c, uint8_t v, uint8_t) { gb_sub8(c, v); }},
        {GBOperation::Sbc, [](GBContext* c, uint8_t v, uint8_t) { gb_sbc8(c, v); }},
        {GBOperation::And, [](GBContext* c, uint8_t v, uint8_t) { gb_and8(c, v); }},
        {GBOperation::Xor, [](GBContext* c, uint8_t v, uint8_t) { gb_xor8(c, v); }},
        {GBOperation::Or, [](GBContext* c, uint8_t v, uint8_t) { gb_or8(c, v); }},
        {GBOperation::Cp, [](GBContext* c, uint8_t v, uint8_t) { gb_cp8(c, v); }},
        {GBOperation::Inc8, [](GBContext* c, uint8_t v, uint8_t) { gb_inc8(c, v); }},
        {GBOperation::Dec8, [](GBContext* c, uint8_t v, uint8_t) { gb_dec8(c, v); }},
        {GBOperation::AddHl, [](GBContext* c, uint8_t v, uint8_t) { gb_add16(c, static_cast<uint16_t>(v * 0x0101)); }},
        {GBOperation::Daa, [](GBContext* c, uint8_t, uint8_t) { gb_daa(c); }},
        {GBOperation::Rlca, [](GBContext* c, uint8_t, uint8_t) { gb_rlca(c); }},
        {GBOperation::Rrca, [](GBContext* c, uint8_t, uint8_t) { gb_rrca(c); }},
        {GBOperation::Rla, [](GBContext* c, uint8_t, uint8_t) { gb_rla(c); }},
        {GBOperation::Rra, [](GBContext* c, uint8_t, uint8_t) { gb_rra(c); }},
        {GBOperation::Rlc, [](GBContext* c, uint8_t v, uint8_t) { gb_rlc(c, v); }},
        {GBOperation::Rrc, [](GBContext* c, uint8_t v, uint8_t) { gb_rrc(c, v); }},
        {GBOperation::Rl, [](GBContext* c, uint8_t v, uint8_t) { gb_rl(c, v); }},
        {GBOperation::Rr, [](GBContext* c, uint8_t v, uint8_t) { gb_rr(c, v); }},
        {GBOperation::Sla, [](GBContext* c, uint8_t v, uint8_t) { gb_sla(c, v); }},
        {GBOperation::Sra, [](GBContext* c, uint8_t v, uint8_t) { gb_sra(c, v); }},
        {GBOperation::Swap, [](GBContext* c, uint8_t v, uint8_t) { gb_swap(c, v); }},
        {GBOperation::Srl, [](GBContext* c, uint8_t v, uint8_t) { gb_srl(c, v); }},
        {GBOperation::Bit, [](GBContext* c, uint8_t v, uint8_t bit) { gb_bit(c, bit, v); }},
        {GBOperation::Pop, [](GBContext* c, uint8_t v, uint8_t) { gb_unpack_flags(c, static_cast<uint16_t>(v)); }},
    };
    return table;
}

// Classifies what the helper does to one flag across many inputs, each flag's prior value varied.
GBFlagEffect observed_effect(Runner run, uint8_t bit, int flag) {
    // Every nibble boundary that a carry, a zero result or a decimal adjustment depends on.
    static const std::vector<unsigned> samples = [] {
        // The values sit on both sides of each boundary: 0x0F and 0x10 for the half carry, 0x99
        // and 0x9A for the decimal adjustment, 0x7F and 0x80 for the top bit.
        std::vector<unsigned> values = {0x00, 0x01, 0x02, 0x09, 0x0A, 0x0F, 0x10, 0x7F, 0x80, 0x8F,
                                        0x90, 0x99, 0x9A, 0xA0, 0xF0, 0xF9, 0xFA, 0xFE, 0xFF};
        // A stride of 13 spreads further values over the byte range, changing both nibbles along
        // the way. It repeats 0x10 from the list above, which only costs a few extra runs.
        for (unsigned v = 3; v < 256; v += 13) values.push_back(v);
        return values;
    }();
    // All three assumptions start out true, and each run may disprove them. None is ever set back
    // to true, so one counterexample among all the runs is enough.
    bool always_kept = true, always_set = true, always_reset = true;
    // One context serves all runs. This works because the flags, A and HL are written again before
    // each call, so what the previous helper left in them does not leak into the next.
    auto ctx = std::make_unique<GBContext>();
    for (unsigned a : samples) {
        for (unsigned v : samples) {
            // All 16 combinations of prior flags are tried. Without both prior values a flag that
            // is reset could not be told from one that is left alone, and ADC, SBC, DAA and the
            // rotates through carry also read flags as input.
            for (unsigned prior = 0; prior < 16; ++prior) {
                uint8_t* flags[4] = {&ctx->f_z, &ctx->f_n, &ctx->f_h, &ctx->f_c};
                // Bit 3 of `prior` goes to Z and bit 0 to C, so 9 sets Z and C and clears N and H.
                for (int i = 0; i < 4; ++i) *flags[i] = (prior >> (3 - i)) & 1;
                // HL is set along with A because ADD HL takes its first operand there. The added
                // 0x0F makes the two halves differ, so A of 0x10 gives 0x101F; for 0xFF the sum
                // wraps to 0x000E.
                ctx->a = static_cast<uint8_t>(a);
                *gb_hl(ctx.get()) = static_cast<uint16_t>(a * 0x0101 + 0x0F);
                // The old value must be read before the helper runs, since the helper writes the
                // same field.
                const uint8_t before = *flags[flag];
                run(ctx.get(), static_cast<uint8_t>(v), bit);
                const uint8_t after = *flags[flag];
                always_kept = always_kept && after == before;
                always_set = always_set && after == 1;
                always_reset = always_reset && after == 0;
            }
        }
    }
    // At most one of the three can survive, because the flag was both 0 and 1 beforehand: a flag
    // that is kept cannot also end up constant. The order of these tests therefore does not
    // matter.
    if (always_kept) return GBFlagEffect::Unchanged;
    if (always_set) return GBFlagEffect::Set;
    if (always_reset) return GBFlagEffect::Reset;
    // What remains depends on the inputs in some way, for instance a carry that some samples raise
    // and others do not.
    return GBFlagEffect::Computed;
}

// Declared flag effects are compared with effects measured by running the helpers, so the
// expectation comes from behaviour and not from a second table.
TEST(Instructions, FlagEffectsAreWhatTheAluHelpersDo) {
    // Entries that share an operation and bit number behave alike; each pair is observed once.
    std::map<std::pair<GBOperation, uint8_t>, std::array<GBFlagEffect, 4>> observed;
    auto check = [&](const GBInstruction& in, const char* where) {
        const auto it = helpers().find(in.op);
        // Operations without a helper entry cannot be measured and are left to the next test.
        if (it == helpers().end()) return;
        // All POP forms share one operation, but only POP AF loads the flags. Measuring POP BC
        // with the unpacking helper would wrongly report its flags as computed.
        if (in.op == GBOperation::Pop && in.dst != GBOperand::AF) return;
        const auto key = std::make_pair(in.op, in.value);
        // The test for the key has to stay outside the loop, because the first `observed[key]`
        // creates the entry; tested inside, it would stop after Z and leave the other three flags
        // unmeasured.
        if (!observed.count(key)) {
            for (int flag = 0; flag < 4; ++flag) observed[key][flag] = observed_effect(it->second, in.value, flag);
        }
        // The order Z, N, H, C must match the pointer array in `observed_effect` and the letters
        // in the message below, since all three are indexed by the same number.
        const GBFlagEffect declared[4] = {in.flags.z, in.flags.n, in.flags.h, in.flags.c};
        for (int flag = 0; flag < 4; ++flag)
            EXPECT_EQ(declared[flag], observed[key][flag]) << where << " " << in.mnemonic << " flag " << "ZNHC"[flag];
    };
    for (const GBInstruction& in : gb_instructions) check(in, "base");
    for (const GBInstruction& in : gb_cb_instructions) check(in, "CB");
}

// Covers the flag effects that the sampling test passes over: five instructions with expectations
// written out by hand, then the operations that must leave all four flags alone.
TEST(Instructions, InlineFlagRulesAndFlagFreeInstructions) {
    using F = GBFlagEffect;
    struct Row {
        unsigned opcode;
        GBFlagEffects flags;
    };
    // None of these operations has a row in `helpers()`. ADD SP,e and LD HL,SP+e follow the same
    // rule: Z is cleared even if the result is zero.
    const Row rows[] = {
        {0x2F, {F::Unchanged, F::Set, F::Set, F::Unchanged}},        // CPL
        {0x37, {F::Unchanged, F::Reset, F::Reset, F::Set}},          // SCF
        {0x3F, {F::Unchanged, F::Reset, F::Reset, F::Computed}},     // CCF
        {0xE8, {F::Reset, F::Reset, F::Computed, F::Computed}},      // ADD SP,e
        {0xF8, {F::Reset, F::Reset, F::Computed, F::Computed}},      // LD HL,SP+e
    };
    for (const Row& row : rows) {
        const GBFlagEffects& f = gb_instructions[row.opcode].flags;
        EXPECT_EQ(f.z, row.flags.z) << row.opcode;
        EXPECT_EQ(f.n, row.flags.n) << row.opcode;
        EXPECT_EQ(f.h, row.flags.h) << row.opcode;
        EXPECT_EQ(f.c, row.flags.c) << row.opcode;
    }
    // Loads, 16-bit INC/DEC, stack transfers other than POP AF, jumps, RES and SET touch no flag.
    const GBOperation flag_free[] = {GBOperation::Ld8,  GBOperation::Ld16, GBOperation::Inc16, GBOperation::Dec16,
                                     GBOperation::Push, GBOperation::Jr,   GBOperation::Jp,    GBOperation::Call,
                                     GBOperation::Ret,  GBOperation::Reti, GBOperation::Rst,   GBOperation::Res,
                                     GBOperation::Set,  GBOperation::Nop,  GBOperation::Di,    GBOperation::Ei,
                                     GBOperation::Halt, GBOperation::Stop, GBOperation::Unused};
    // One declared effect on any of the four flags is enough to return false.
    auto untouched = [](const GBFlagEffects& f) {
        return f.z == F::Unchanged && f.n == F::Unchanged && f.h == F::Unchanged && f.c == F::Unchanged;
    };
    // Both tables are visited by pointer to array, which keeps their extent for the inner loop and
    // requires them to have the same size and element type.
    for (const auto* table : {&gb_instructions, &gb_cb_instructions}) {
        for (const GBInstruction& in : *table) {
            if (std::find(std::begin(flag_free), std::end(flag_free), in.op) != std::end(flag_free))
                EXPECT_TRUE(untouched(in.flags)) << in.mnemonic;
        }
    }
    // POP cannot be in the list above because POP AF shares the operation and does change flags,
    // so this form is picked by opcode.
    EXPECT_TRUE(untouched(gb_instructions[0xC1].flags));  // POP BC
}

// One or more opcodes are checked for each kind of immediate, including instructions where the
// kind does not follow from the length.
TEST(Instructions, ImmediateKinds) {
    struct Row {
        unsigned opcode;
        GBImmediate imm;
    };
    // STOP and the CB prefix expect None although both are two bytes long, as their second byte is
    // not an operand. LD (C),A and JP HL take their address from registers. JR uses R8 while ADD
    // SP,e and LD HL,SP+e use S8, so the two signed bytes stay distinct.
    const Row rows[] = {
        {0x06, GBImmediate::D8},  {0x01, GBImmediate::D16}, {0x08, GBImmediate::A16}, {0x18, GBImmediate::R8},
        {0x38, GBImmediate::R8},  {0xC3, GBImmediate::A16}, {0xCD, GBImmediate::A16}, {0xE0, GBImmediate::A8},
        {0xF0, GBImmediate::A8},  {0xE8, GBImmediate::S8},  {0xF8, GBImmediate::S8},  {0xEA, GBImmediate::A16},
        {0xFE, GBImmediate::D8},  {0x36, GBImmediate::D8},  {0xE2, GBImmediate::None}, {0x10, GBImmediate::None},
        {0xCB, GBImmediate::None}, {0xE9, GBImmediate::None},
    };
    for (const Row& row : rows) EXPECT_EQ(gb_instructions[row.opcode].imm, row.imm) << row.opcode;
}

}  // namespace
