/*
 * Finds the machine code in a cartridge image by following control flow, and sorts the decoded
 * instructions by bank and address. Side-file text becomes settled banks and extra entry points,
 * and decode_program turns these, with the fixed vectors and the entry point, into roots on a
 * worklist. Each popped address is decoded within its bank's range, and its fall-through and
 * static jump target go back on the list until nothing new turns up. Only then does a second pass
 * over the switchable banks mark writes to the bank controller, because it needs the complete set
 * of roots. The short HRAM routine goes through the same decoder with its own address range.
 */
#include "tools/generator/decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ossivane_gen {

const uint8_t kHramRoutine[10] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

namespace {

constexpr uint16_t kRstVectors[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38};
constexpr uint16_t kInterruptVectors[] = {0x40, 0x48, 0x50, 0x58, 0x60};
constexpr uint8_t kCbPrefix = 0xCB;
// Writes below this address fall in the cartridge's ROM range, where they act as commands to the
// bank controller instead of storing data.
constexpr uint16_t kFirstNonRom = 0x8000;

// Where one context's instructions may lie and where their bytes come from.
struct Source {
    uint16_t first = 0;
    uint16_t last = 0;
    const uint8_t* bytes = nullptr;  // the byte at `first`
    size_t available = 0;            // bytes readable from `first`
};

// A bank past the end of the image keeps a null `bytes` and zero `available`, so decode_at refuses
// every address in it. A partly filled last bank gets only the bytes that exist.
Source source_of(const RomImage& image, uint16_t bank) {
    Source s;
    const size_t offset = static_cast<size_t>(bank) * kBankSize;
    s.first = bank == 0 ? 0 : kWindowStart;
    s.last = bank == 0 ? kBank0End : kWindowEnd;
    if (offset < image.bytes.size()) {
        s.bytes = image.bytes.data() + offset;
        s.available = std::min<size_t>(kBankSize, image.bytes.size() - offset);
    }
    return s;
}

// Decodes the instruction at addr when all its bytes lie inside the context's range.
bool decode_at(const Source& s, uint16_t addr, Instruction* out) {
    // On any refusal *out is left untouched, and callers simply stop following that path.
    if (addr < s.first || addr > s.last) return false;
    const size_t index = static_cast<size_t>(addr - s.first);
    if (index >= s.available) return false;
    const uint8_t opcode = s.bytes[index];
    const GBInstruction* info = &gb_instructions[opcode];
    uint8_t length = info->length;
    // The second byte selects the real instruction from the CB table, so it must be known to
    // exist, both in the image and in the range, before it is read.
    if (opcode == kCbPrefix) {
        if (index + 1 >= s.available || addr == s.last) return false;
        info = &gb_cb_instructions[s.bytes[index + 1]];
        length = 2;
    }
    // The run ends before an instruction that crosses the end of its range.
    if (static_cast<size_t>(addr) + length - 1 > s.last || index + length > s.available) return false;
    out->address = addr;
    out->info = info;
    out->length = length;
    for (uint8_t i = 0; i < length; ++i) out->bytes[i] = s.bytes[index + i];
    return true;
}

bool is_window(uint16_t addr) { return addr >= kWindowStart && addr <= kWindowEnd; }

// Known values of B, C, D, E, H, L along a straight run, for spotting bank-controller writes.
struct KnownRegisters {
    std::array<int, 6> value{-1, -1, -1, -1, -1, -1};  // -1 unknown

    static int index_of(GBOperand r) {
        switch (r) {
            case GBOperand::B: return 0;
            case GBOperand::C: return 1;
            case GBOperand::D: return 2;
            case GBOperand::E: return 3;
            case GBOperand::H: return 4;
            case GBOperand::L: return 5;
            default: return -1;
        }
    }
    // Gives the high half first. Any other operand, such as SP, yields {-1, -1}, which makes pair,
    // set_pair and step_pair ignore it.
    static std::pair<int, int> pair_of(GBOperand rr) {
        switch (rr) {
            case GBOperand::BC: return {0, 1};
            case GBOperand::DE: return {2, 3};
            case GBOperand::HL: return {4, 5};
            default: return {-1, -1};
        }
    }
    // Both halves must be known: with H = 0x20 and L unknown the result is -1, not a partial
    // address.
    int pair(GBOperand rr) const {
        const auto [hi, lo] = pair_of(rr);
        if (hi < 0 || value[hi] < 0 || value[lo] < 0) return -1;
        return (value[hi] << 8) | value[lo];
    }
    void set_pair(GBOperand rr, int v) {
        const auto [hi, lo] = pair_of(rr);
        if (hi < 0) return;
        value[hi] = v < 0 ? -1 : (v >> 8) & 0xFF;
        value[lo] = v < 0 ? -1 : v & 0xFF;
    }
    void forget(GBOperand r) {
        if (index_of(r) >= 0) value[index_of(r)] = -1;
        if (pair_of(r).first >= 0) set_pair(r, -1);
    }
    // Wraps as the 16-bit register does: 0xFFFF stepped by 1 becomes 0x0000. An unknown pair stays
    // unknown.
    void step_pair(GBOperand rr, int delta) {
        const int v = pair(rr);
        set_pair(rr, v < 0 ? -1 : (v + delta) & 0xFFFF);
    }

    // Moves the state from before the instruction to after it. A value that cannot be followed has
    // to become -1, since a stale one would give write_address a wrong address.
    void apply(const Instruction& in) {
        const GBInstruction& i = *in.info;
        switch (i.op) {
            case GBOperation::Ld16:
                if (i.src == GBOperand::Imm16) set_pair(i.dst, in.imm16());
                return;
            case GBOperation::Ld8: {
                // The HL step comes ahead of the early return below, because the other operand of
                // these loads need not be a tracked register.
                if (i.dst == GBOperand::HLIncInd || i.src == GBOperand::HLIncInd) step_pair(GBOperand::HL, 1);
                if (i.dst == GBOperand::HLDecInd || i.src == GBOperand::HLDecInd) step_pair(GBOperand::HL, -1);
                const int d = index_of(i.dst);
                if (d < 0) return;
                if (i.src == GBOperand::Imm8) {
                    value[d] = in.imm8();
                } else {
                    const int s = index_of(i.src);
                    // Copying from a tracked register passes on its value, or its -1. A load from
                    // memory or from A, which is not tracked, makes the destination unknown.
                    value[d] = s >= 0 ? value[s] : -1;
                }
                return;
            }
            case GBOperation::Inc16: step_pair(i.dst, 1); return;
            case GBOperation::Dec16: step_pair(i.dst, -1); return;
            case GBOperation::Inc8:
            case GBOperation::Dec8: {
                const int d = index_of(i.dst);
                if (d >= 0 && value[d] >= 0) value[d] = (value[d] + (i.op == GBOperation::Inc8 ? 1 : -1)) & 0xFF;
                return;
            }
            case GBOperation::Call:
            case GBOperation::Rst:
                value.fill(-1);  // the callee may change anything before the run goes on
                return;
            default:
                // The result of other operations is not computed, so a destination register or
                // pair is forgotten. Destinations outside the six registers need nothing.
                forget(i.dst);
                return;
        }
    }

    // The address of the instruction's data write, when it is known.
    int write_address(const Instruction& in) const {
        // Must be asked before apply, since HL+ and HL- write through the old HL. The operations
        // are listed because an operand such as (HL) can also be merely read; -1 means no listed
        // write or an unknown address.
        const GBInstruction& i = *in.info;
        const bool writes = i.op == GBOperation::Ld8 || i.op == GBOperation::Ld16 || i.op == GBOperation::Inc8 ||
                            i.op == GBOperation::Dec8 || i.kind == GBInstructionKind::Rotate ||
                            i.op == GBOperation::Res || i.op == GBOperation::Set;
        if (!writes) return -1;
        switch (i.dst) {
            case GBOperand::AbsImm16: return in.imm16();
            case GBOperand::HLInd:
            case GBOperand::HLIncInd:
            case GBOperand::HLDecInd: return pair(GBOperand::HL);
            case GBOperand::BCInd: return pair(GBOperand::BC);
            case GBOperand::DEInd: return pair(GBOperand::DE);
            default: return -1;
        }
    }
};

// Marks the writes of a switchable bank's code that reach the bank controller. Known values flow
// only along straight runs; every transfer target and root starts again from nothing known.
void mark_bank_controller_writes(BankCode* bank) {
    // An address reached by a jump, call or root can be entered with other register values than
    // the code above it leaves, so it inherits nothing.
    std::set<uint16_t> joins = bank->roots;
    std::map<uint16_t, int> fall_ins;
    for (const auto& [addr, in] : bank->code) {
        uint16_t target;
        if (transfer_target(in, &target)) joins.insert(target);
        // Counts how many instructions run on into each address. Decodings that overlap can make
        // this two, and then neither state can be relied on.
        if (!ends_flow(in)) ++fall_ins[in.next()];
    }
    std::map<uint16_t, KnownRegisters> out_state;
    for (auto& [addr, in] : bank->code) {
        KnownRegisters state;
        // For example, LD HL,0x2000 at 0x4100 is three bytes long, so a LD (HL),A at 0x4103
        // inherits HL = 0x2000 and is marked. If 0x4103 were also a jump target, it would start
        // with HL unknown and stay unmarked.
        if (!joins.count(addr) && fall_ins[addr] == 1) {
            for (const auto& [from, s] : out_state) {
                if (bank->code.at(from).next() == addr && !ends_flow(bank->code.at(from))) state = s;
            }
        }
        const int write = state.write_address(in);
        in.writes_bank_controller = write >= 0 && write < kFirstNonRom;
        // This load stores two bytes, at the address and the one after it. At 0xFFFF the second
        // wraps to 0x0000, which is below 0x8000 again; at 0x7FFF the first byte alone is enough.
        if (in.info->op == GBOperation::Ld16 && in.info->dst == GBOperand::AbsImm16)
            in.writes_bank_controller = in.imm16() < kFirstNonRom || in.imm16() == 0xFFFF;
        state.apply(in);
        // Only the states of instructions still ahead can be looked up again.
        out_state.erase(out_state.begin(), out_state.lower_bound(static_cast<uint16_t>(addr > 3 ? addr - 3 : 0)));
        out_state[addr] = state;
    }
}

// The whole text must be the number, so trailing characters fail. A leading minus wraps to a huge
// value that the limit rejects. *value may already have been overwritten when the result is false,
// so use it only on success.
bool parse_number(const std::string& text, int base, unsigned long limit, unsigned long* value) {
    if (text.empty()) return false;
    size_t used = 0;
    try {
        *value = std::stoul(text, &used, base);
    } catch (...) {
        return false;
    }
    return used == text.size() && *value <= limit;
}

}  // namespace

// Gives the destination for both conditional and unconditional transfers. Returns false and leaves
// *target alone when the instruction does not fix one, as with returns and JP HL.
bool transfer_target(const Instruction& in, uint16_t* target) {
    const GBInstruction& i = *in.info;
    switch (i.op) {
        // The signed offset counts from the following instruction: a two-byte JR at 0x0150 with
        // offset 0xFE (-2) targets 0x0150 itself. The cast wraps the sum to 16 bits.
        case GBOperation::Jr:
            *target = static_cast<uint16_t>(in.next() + static_cast<int8_t>(in.imm8()));
            return true;
        case GBOperation::Jp:
        case GBOperation::Call:
            if (i.src != GBOperand::Imm16) return false;  // JP HL
            *target = in.imm16();
            return true;
        case GBOperation::Rst:
            *target = i.value;
            return true;
        default:
            return false;
    }
}

// A conditional transfer can fall through, and CALL and RST are expected to return, so decoding
// goes on after them. JP HL does end the run although transfer_target knows no destination for it.
bool ends_flow(const Instruction& in) {
    const GBInstruction& i = *in.info;
    if (i.cond != GBCondition::None) return false;
    return i.op == GBOperation::Jr || i.op == GBOperation::Jp || i.op == GBOperation::Ret || i.op == GBOperation::Reti;
}

// Stops at the first bad line, with its name and number in *error; what earlier lines added stays
// in *side. "10:4A00" means bank 10, address 0x4A00. Banks the image lacks are accepted here and
// dropped by decode_program.
bool parse_side_file(const std::string& text, const std::string& name, SideFile* side, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // A '#' starts a comment only as the first non-blank character; after an entry it makes
        // the number parse fail.
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        const std::string where = name + ":" + std::to_string(number) + ": ";
        unsigned long bank = 0, address = 0;
        if (line.rfind("settle ", 0) == 0) {
            if (!parse_number(line.substr(7), 10, 0x1FF, &bank) || bank == 0) {
                *error = where + "expected \"settle <bank>\" with a switchable bank number";
                return false;
            }
            side->settled_banks.insert(static_cast<uint16_t>(bank));
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !parse_number(line.substr(0, colon), 10, 0x1FF, &bank) ||
            !parse_number(line.substr(colon + 1), 16, 0xFFFF, &address)) {
            *error = where + "expected an entry \"<bank>:<address>\" (decimal bank, hexadecimal address)";
            return false;
        }
        side->entries.insert({static_cast<uint16_t>(bank), static_cast<uint16_t>(address)});
    }
    return true;
}

// Binary mode leaves line endings as they are, and parse_side_file strips the '\r' itself.
bool read_side_file(const std::string& path, SideFile* side, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the side file";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_side_file(text, path, side, error);
}

Program decode_program(const RomImage& image, const SideFile& side) {
    Program program;
    // Rounds up, so a partly filled last bank still counts.
    program.image_banks = static_cast<uint16_t>((image.bytes.size() + kBankSize - 1) / kBankSize);
    // Names carry the bank in two digits: banks above 0xFF run in the interpreter.
    const uint16_t bank_limit = std::min<uint16_t>(program.image_banks, kMaxTranslatedBank + 1);
    for (uint16_t bank : side.settled_banks)
        if (bank < bank_limit) program.settled_banks.insert(bank);

    // The banks in which bank-0 code's window targets are decoded.
    std::set<uint16_t> window_banks = program.settled_banks;
    // A window entry in a switchable bank also admits that bank. With "3:4000" as the only line, a
    // bank-0 call to 0x4123 is decoded in bank 3 alone; with no such hint at all, every
    // translatable bank is tried.
    for (const auto& [bank, addr] : side.entries)
        if (bank != 0 && bank < bank_limit && is_window(addr)) window_banks.insert(bank);
    if (window_banks.empty())
        for (uint16_t bank = 1; bank < bank_limit; ++bank) window_banks.insert(bank);

    std::deque<std::pair<uint16_t, uint16_t>> work;
    // The root is recorded before anything is decoded, so `roots` can hold an address that has no
    // instruction in `code`.
    auto add_root = [&](uint16_t bank, uint16_t addr) {
        program.banks[bank].bank = bank;
        program.banks[bank].roots.insert(addr);
        work.push_back({bank, addr});
    };
    for (uint16_t v : kRstVectors) add_root(0, v);
    for (uint16_t v : kInterruptVectors) add_root(0, v);
    add_root(0, kEntryPoint);
    for (const auto& [bank, addr] : side.entries) {
        if (bank == 0 && addr <= kBank0End) add_root(0, addr);
        if (bank != 0 && bank < bank_limit && is_window(addr)) add_root(bank, addr);
    }

    std::map<uint16_t, Source> sources;
    while (!work.empty()) {
        const auto [bank, addr] = work.front();
        work.pop_front();
        BankCode& code = program.banks[bank];
        code.bank = bank;
        // Makes loops in the code end, and makes it harmless to queue an address twice.
        if (code.code.count(addr)) continue;
        if (!sources.count(bank)) sources[bank] = source_of(image, bank);
        Instruction in;
        if (!decode_at(sources[bank], addr, &in)) continue;
        code.code[addr] = in;
        // Falling off the end of a bank is queued too, but decode_at then finds the address
        // outside that bank's range and drops it.
        if (!ends_flow(in)) work.push_back({bank, in.next()});
        uint16_t target;
        if (!transfer_target(in, &target)) continue;
        if (target <= kBank0End) {
            // Bank 0 is the same whichever bank is switched in, so a target there belongs to bank
            // 0. Coming from another bank it becomes a root, because a scan of bank 0's own
            // transfers would not show it.
            if (bank != 0) add_root(0, target);
            else work.push_back({0, target});
        } else if (is_window(target)) {
            if (bank != 0) {
                // Code in a switchable bank is taken to stay in its own bank when it jumps within
                // the window. No root is needed, as mark_bank_controller_writes finds such targets
                // itself.
                work.push_back({bank, target});
            } else {
                // These must be roots: the marking pass sees one bank at a time and would
                // otherwise carry register values across an entry from bank 0. Targets in neither
                // range are not followed.
                for (uint16_t b : window_banks) add_root(b, target);
            }
        }
    }
    for (auto& [bank, code] : program.banks)
        if (bank != 0) mark_bank_controller_writes(&code);
    return program;
}

// The range is taken from the table's size, so decoding cannot read past it, and a transfer that
// leaves the routine is not followed. The bank-controller marking is not run on this code.
BankCode decode_hram_routine() {
    BankCode code;
    code.bank = kHramBank;
    code.roots.insert(kHramStart);
    Source s;
    s.first = kHramStart;
    s.last = static_cast<uint16_t>(kHramStart + sizeof(kHramRoutine) - 1);
    s.bytes = kHramRoutine;
    s.available = sizeof(kHramRoutine);
    std::deque<uint16_t> work{kHramStart};
    while (!work.empty()) {
        const uint16_t addr = work.front();
        work.pop_front();
        Instruction in;
        if (code.code.count(addr) || !decode_at(s, addr, &in)) continue;
        code.code[addr] = in;
        if (!ends_flow(in)) work.push_back(in.next());
        uint16_t target;
        if (transfer_target(in, &target) && target >= s.first && target <= s.last) work.push_back(target);
    }
    return code;
}

}  // namespace ossivane_gen
