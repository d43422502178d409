// Compile-time checks of the instruction tables' own consistency; the tables live in the header.
#include "dispatch/instructions.h"

namespace {

// Recomputes each length from the operation and immediate: LD BC,nn must be 1 + 0 + 2 = 3. CB
// entries must be 2 bytes with no immediate, as cb_row sets them.
constexpr bool lengths_match_immediates() {
    for (const GBInstruction& in : gb_instructions) {
        const bool two_opcode_bytes = in.op == GBOperation::Stop || in.op == GBOperation::PrefixCb;
        if (in.length != 1 + (two_opcode_bytes ? 1 : 0) + gb_isa::immediate_bytes(in.imm)) return false;
    }
    for (const GBInstruction& in : gb_cb_instructions)
        if (in.length != 2 || in.imm != GBImmediate::None) return false;
    return true;
}

// Also requires a taken count above the not-taken one, so a conditional row that leaves out its
// taken argument, which defaults to 0, fails to compile.
constexpr bool only_transfers_are_conditional() {
    for (const GBInstruction& in : gb_instructions) {
        const bool conditional = in.cond != GBCondition::None;
        if (conditional && in.kind != GBInstructionKind::Transfer) return false;
        if (!conditional && in.cycles_taken != in.cycles) return false;
        if (conditional && in.cycles_taken <= in.cycles) return false;
    }
    return true;
}

constexpr int unused_count() {
    int count = 0;
    for (const GBInstruction& in : gb_instructions) count += in.op == GBOperation::Unused ? 1 : 0;
    return count;
}

// A table slot that was never filled has an empty mnemonic, so this also catches a missing row.
constexpr bool every_entry_has_text() {
    for (const GBInstruction& in : gb_instructions)
        if (in.mnemonic[0] == '\0') return false;
    for (const GBInstruction& in : gb_cb_instructions)
        if (in.mnemonic[0] == '\0') return false;
    return true;
}

static_assert(lengths_match_immediates());
static_assert(only_transfers_are_conditional());
static_assert(unused_count() == 11);
static_assert(every_entry_has_text());
// Spot checks: the prefix alone, then BIT 0,(HL), which only reads memory, and RES 0,(HL), which
// also writes it back.
static_assert(OPCODE_CYCLES[0xCB] == 4 && CB_OPCODE_CYCLES[0x46] == 12 && CB_OPCODE_CYCLES[0x86] == 16);

}  // namespace
