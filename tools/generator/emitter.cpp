#include "tools/generator/emitter.h"

#include <cstdio>
#include <set>

#include "core/io.h"

namespace ossivane_gen {

namespace {

constexpr const char* kSafepoint = "    if (ctx->stopped || ctx->single_step) return;\n";

std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", v & 0xFFFF);
    return text;
}

std::string hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", v & 0xFF);
    return text;
}

std::string label(uint16_t address) {
    char text[16];
    std::snprintf(text, sizeof(text), "L_%04x", address);
    return text;
}

// What one file needs besides its own functions.
struct FileNeeds {
    bool fast_read = false;
    bool fast_write = false;
    bool bus_read = false;
    std::set<std::string> entries;  // entry functions it jumps to
};

// The translation of one instruction inside a function.
struct InstructionEmitter {
    const Layout& layout;
    Location at;
    const Instruction& in;
    FileNeeds* needs;
    std::set<uint16_t>* labels;  // local jump targets that need a label
    int fall_address;            // the instruction emitted next in this function, or -1

    uint16_t next() const { return in.next(); }

    std::string reg8(GBOperand r) const {
        switch (r) {
            case GBOperand::B: return "ctx->b";
            case GBOperand::C: return "ctx->c";
            case GBOperand::D: return "ctx->d";
            case GBOperand::E: return "ctx->e";
            case GBOperand::H: return "ctx->h";
            case GBOperand::L: return "ctx->l";
            default: return "ctx->a";
        }
    }
    static std::string pair(GBOperand rr) {
        switch (rr) {
            case GBOperand::BC: return "*gb_bc(ctx)";
            case GBOperand::DE: return "*gb_de(ctx)";
            case GBOperand::HL: return "*gb_hl(ctx)";
            case GBOperand::AF: return "*gb_af(ctx)";
            default: return "ctx->sp";
        }
    }
    static std::string pair_pointer(GBOperand rr) {
        switch (rr) {
            case GBOperand::BC: return "gb_bc(ctx)";
            case GBOperand::DE: return "gb_de(ctx)";
            case GBOperand::HL: return "gb_hl(ctx)";
            default: return "&ctx->sp";
        }
    }
    static bool is_reg8(GBOperand r) {
        return r == GBOperand::B || r == GBOperand::C || r == GBOperand::D || r == GBOperand::E ||
               r == GBOperand::H || r == GBOperand::L || r == GBOperand::A;
    }
    static std::string condition(GBCondition c) {
        switch (c) {
            case GBCondition::NZ: return "ctx->f_z == 0";
            case GBCondition::Z: return "ctx->f_z != 0";
            case GBCondition::NC: return "ctx->f_c == 0";
            default: return "ctx->f_c != 0";
        }
    }

    std::string fast_read(const std::string& address) {
        needs->fast_read = true;
        return "Ossivane_fast_read8(ctx, " + address + ")";
    }
    std::string fast_write(const std::string& address, const std::string& value) {
        needs->fast_write = true;
        return "Ossivane_fast_write8(ctx, " + address + ", " + value + ")";
    }
    // A constant address keeps the fast path only where it can change the outcome.
    std::string constant_read(uint16_t address) {
        const bool direct = (address >= 0xC000 && address <= 0xDFFF) || (address >= 0xFF80 && address <= 0xFFFE) ||
                            address == 0xFF04 || (address >= 0xFF40 && address <= 0xFF4B);
        return direct ? fast_read(hex4(address)) : "gb_read8(ctx, " + hex4(address) + ")";
    }
    std::string constant_write(uint16_t address, const std::string& value) {
        const bool direct = (address >= 0xC000 && address <= 0xDFFF) || (address >= 0xFF80 && address <= 0xFFFE);
        return direct ? fast_write(hex4(address), value) : "gb_write8(ctx, " + hex4(address) + ", " + value + ")";
    }
    std::string bus_read(const std::string& address, int lead) {
        needs->bus_read = true;
        return "quon_timed_bus_read8(ctx, " + address + ", " + std::to_string(lead) + ")";
    }

    // The code that follows an instruction whose destination is `c`.
    std::string after(const Continuation& c, bool can_fall) {
        switch (c.form) {
            case Form::Dispatch:
                return "    return;\n";
            case Form::Local:
                if (can_fall && fall_address == c.destination) return kSafepoint;
                labels->insert(c.destination);
                return std::string(kSafepoint) + "    goto " + label(c.destination) + ";\n";
            case Form::Tail:
                needs->entries.insert(c.entry);
                return std::string(kSafepoint) + "    [[clang::musttail]] return " + c.entry + "(ctx);\n";
        }
        return "    return;\n";
    }
    std::string after_next() { return after(continuation_to_next(layout, at), true); }
    std::string after_target(uint16_t target) { return after(continuation_to(layout, at, target), false); }

    std::string pc_next() const { return "    ctx->pc = " + hex4(next()) + ";\n"; }
    std::string tick(int n) const { return "    gb_tick(ctx, " + std::to_string(n) + ");\n"; }

    // Effect, pc, one tick.
    std::string register_shape(const std::string& effect, int cycles) {
        return (effect.empty() ? "" : "    " + effect + "\n") + pc_next() + tick(cycles) + after_next();
    }
    // tick n-1, the access, tick 1, pc.
    std::string memory_shape(const std::string& access, int cycles) {
        return tick(cycles - 1) + "    " + access + ";\n" + tick(1) + pc_next() + after_next();
    }
    // One timed helper spends all the time, then pc.
    std::string helper_shape(const std::string& call) { return "    " + call + "\n" + pc_next() + after_next(); }
    // Complete bus read, the operation, the write at once, tick 4, pc.
    std::string read_modify_write(int lead, const std::string& operation) {
        return "    {\n        const uint16_t hl = *gb_hl(ctx);\n        const uint8_t v = " + bus_read("hl", lead) +
               ";\n        gb_write8(ctx, hl, " + operation + ");\n    }\n" + tick(4) + pc_next() + after_next();
    }

    // LDH A,(n) of a PPU register heading a loop that polls it: AND m or CP m, then JR NZ or JR Z back
    // to the LDH. The read is preceded by the runtime's skip over turns that would repeat.
    std::string poll_skip() const {
        const uint8_t n = in.imm8();
        if (!quon_io_is_ppu_register(n) || at.first == kHramBank) return "";
        const auto& code = layout.program->banks.at(at.first).code;
        const auto test = code.find(static_cast<uint16_t>(in.address + 2));
        const auto branch = code.find(static_cast<uint16_t>(in.address + 4));
        if (test == code.end() || branch == code.end()) return "";
        const GBInstruction& t = *test->second.info;
        const GBInstruction& b = *branch->second.info;
        uint16_t target = 0;
        if ((t.op != GBOperation::And && t.op != GBOperation::Cp) || t.src != GBOperand::Imm8 ||
            b.op != GBOperation::Jr || (b.cond != GBCondition::NZ && b.cond != GBCondition::Z) ||
            !transfer_target(branch->second, &target) || target != in.address) {
            return "";
        }
        const bool and_test = t.op == GBOperation::And;
        const bool round_when_nonzero = b.cond == GBCondition::NZ;
        const char* kind = and_test ? (round_when_nonzero ? "kAndNonZero" : "kAndZero")
                                    : (round_when_nonzero ? "kNotEqual" : "kEqual");
        const int turn = in.info->cycles + t.cycles + b.cycles_taken;
        return "quon_skip_quiet_polls(ctx, " + hex4(0xFF00 + n) + ", " + hex2(test->second.imm8()) + ", GBPollTest::" +
               kind + ", " + std::to_string(turn) + ");\n    ";
    }

    std::string load8() {
        const GBInstruction& i = *in.info;
        const GBOperand d = i.dst, s = i.src;
        const int cycles = i.cycles;
        if (d == GBOperand::B && s == GBOperand::B) {
            // The test breakpoint: it takes its 4 cycles like every other path, then yields with the switch on.
            return pc_next() + tick(4) + "    if (quon_test_breakpoint_enabled == 1) ctx->stopped = 1;\n" + after_next();
        }
        if (is_reg8(d) && is_reg8(s)) return register_shape(d == s ? "" : reg8(d) + " = " + reg8(s) + ";", cycles);
        if (is_reg8(d) && s == GBOperand::Imm8) return register_shape(reg8(d) + " = " + hex2(in.imm8()) + ";", cycles);
        if (is_reg8(d) && s == GBOperand::HLInd) return memory_shape(reg8(d) + " = " + fast_read("*gb_hl(ctx)"), cycles);
        if (d == GBOperand::HLInd && is_reg8(s)) return memory_shape(fast_write("*gb_hl(ctx)", reg8(s)), cycles);
        if (d == GBOperand::HLInd && s == GBOperand::Imm8)
            return memory_shape(fast_write("*gb_hl(ctx)", hex2(in.imm8())), cycles);
        if (s == GBOperand::BCInd || s == GBOperand::DEInd)
            return memory_shape("ctx->a = " + fast_read(pair(s == GBOperand::BCInd ? GBOperand::BC : GBOperand::DE)), cycles);
        if (d == GBOperand::BCInd || d == GBOperand::DEInd)
            return memory_shape(fast_write(pair(d == GBOperand::BCInd ? GBOperand::BC : GBOperand::DE), "ctx->a"), cycles);
        if (s == GBOperand::AbsImm16) return memory_shape("ctx->a = " + constant_read(in.imm16()), cycles);
        if (d == GBOperand::AbsImm16) return memory_shape(constant_write(in.imm16(), "ctx->a"), cycles);
        if (s == GBOperand::HighImm8) {
            return memory_shape(poll_skip() + "ctx->a = " + constant_read(0xFF00 + in.imm8()), cycles);
        }
        if (d == GBOperand::HighImm8) return memory_shape(constant_write(0xFF00 + in.imm8(), "ctx->a"), cycles);
        if (s == GBOperand::HighC) return memory_shape("ctx->a = " + fast_read("static_cast<uint16_t>(0xFF00 + ctx->c)"), cycles);
        if (d == GBOperand::HighC) return memory_shape(fast_write("static_cast<uint16_t>(0xFF00 + ctx->c)", "ctx->a"), cycles);
        if (d == GBOperand::HLIncInd || d == GBOperand::HLDecInd)
            return helper_shape("quon_timed_hl_write_auto(ctx, ctx->a, " + std::string(d == GBOperand::HLIncInd ? "1" : "-1") + ");");
        // LD A,(HL+) and LD A,(HL-)
        return helper_shape("ctx->a = quon_timed_hl_read_auto(ctx, " + std::string(s == GBOperand::HLIncInd ? "1" : "-1") + ");");
    }

    std::string load16() {
        const GBInstruction& i = *in.info;
        if (i.dst == GBOperand::AbsImm16) {
            // LD (nn),SP: both bytes are written before any of its time passes.
            return "    gb_write16(ctx, " + hex4(in.imm16()) + ", ctx->sp);\n" + pc_next() + tick(20) + after_next();
        }
        if (i.src == GBOperand::HL) return register_shape("ctx->sp = *gb_hl(ctx);", i.cycles);
        return register_shape(pair(i.dst) + " = " + hex4(in.imm16()) + ";", i.cycles);
    }

    std::string alu() {
        static const std::map<GBOperation, const char*> names = {
            {GBOperation::Add, "gb_add8"}, {GBOperation::Adc, "gb_adc8"}, {GBOperation::Sub, "gb_sub8"},
            {GBOperation::Sbc, "gb_sbc8"}, {GBOperation::And, "gb_and8"}, {GBOperation::Xor, "gb_xor8"},
            {GBOperation::Or, "gb_or8"},   {GBOperation::Cp, "gb_cp8"}};
        const GBInstruction& i = *in.info;
        const std::string name = names.at(i.op);
        if (i.src == GBOperand::HLInd) return memory_shape(name + "(ctx, " + fast_read("*gb_hl(ctx)") + ")", i.cycles);
        if (i.src == GBOperand::Imm8) return register_shape(name + "(ctx, " + hex2(in.imm8()) + ");", i.cycles);
        return register_shape(name + "(ctx, " + reg8(i.src) + ");", i.cycles);
    }

    std::string shift() {
        static const std::map<GBOperation, const char*> names = {
            {GBOperation::Rlc, "gb_rlc"}, {GBOperation::Rrc, "gb_rrc"},   {GBOperation::Rl, "gb_rl"},
            {GBOperation::Rr, "gb_rr"},   {GBOperation::Sla, "gb_sla"},   {GBOperation::Sra, "gb_sra"},
            {GBOperation::Swap, "gb_swap"}, {GBOperation::Srl, "gb_srl"}};
        const GBInstruction& i = *in.info;
        const std::string name = names.at(i.op);
        if (i.dst == GBOperand::HLInd) return read_modify_write(11, name + "(ctx, v)");
        return register_shape(reg8(i.dst) + " = " + name + "(ctx, " + reg8(i.dst) + ");", i.cycles);
    }

    std::string bit_op() {
        const GBInstruction& i = *in.info;
        const unsigned mask = 1u << i.value;
        if (i.op == GBOperation::Bit) {
            const std::string n = std::to_string(i.value);
            if (i.src == GBOperand::HLInd)
                return "    gb_bit(ctx, " + n + ", " + bus_read("*gb_hl(ctx)", 11) + ");\n" + pc_next() + after_next();
            return register_shape("gb_bit(ctx, " + n + ", " + reg8(i.src) + ");", i.cycles);
        }
        const std::string operation = i.op == GBOperation::Res ? " & " + hex2(~mask) : " | " + hex2(mask);
        if (i.dst == GBOperand::HLInd) return read_modify_write(11, "static_cast<uint8_t>(v" + operation + ")");
        return register_shape(reg8(i.dst) + " = static_cast<uint8_t>(" + reg8(i.dst) + operation + ");", i.cycles);
    }

    std::string transfer() {
        const GBInstruction& i = *in.info;
        const bool conditional = i.cond != GBCondition::None;
        const std::string n = hex4(next());
        switch (i.op) {
            case GBOperation::Ret:
                if (!conditional) return "    [[clang::musttail]] return quon_timed_ret(ctx);\n";
                return "    if (" + condition(i.cond) + ") {\n        [[clang::musttail]] return quon_timed_ret_cc(ctx);\n    }\n" +
                       "    quon_timed_jump(ctx, " + n + ", " + std::to_string(i.cycles) + ");\n" + after_next();
            case GBOperation::Reti:
                return "    [[clang::musttail]] return quon_timed_reti(ctx);\n";
            case GBOperation::Rst:
                return "    quon_timed_rst(ctx, " + hex2(i.value) + ", " + n + ");\n" + after_target(i.value);
            default:
                break;
        }
        if (i.op == GBOperation::Jp && i.src == GBOperand::HL) return "    quon_timed_jump(ctx, *gb_hl(ctx), 4);\n    return;\n";
        uint16_t target = 0;
        transfer_target(in, &target);
        const std::string taken = i.op == GBOperation::Call
                                      ? "quon_timed_call(ctx, " + hex4(target) + ", " + n + ");"
                                      : "quon_timed_jump(ctx, " + hex4(target) + ", " + std::to_string(i.cycles_taken) + ");";
        if (!conditional) return "    " + taken + "\n" + after_target(target);
        std::string body = after_target(target);
        std::string indented;
        for (size_t start = 0; start < body.size();) {
            const size_t end = body.find('\n', start);
            indented += "    " + body.substr(start, end - start + 1);
            start = end + 1;
        }
        return "    if (" + condition(i.cond) + ") {\n        " + taken + "\n" + indented + "    }\n" +
               "    quon_timed_jump(ctx, " + n + ", " + std::to_string(i.cycles) + ");\n" + after_next();
    }

    std::string translate() {
        const GBInstruction& i = *in.info;
        switch (i.op) {
            case GBOperation::Nop:
            case GBOperation::Unused:
                return register_shape("", 4);
            case GBOperation::Halt:
                return "    quon_execute_halt(ctx, " + hex4(next()) + ", 4);\n    return;\n";
            case GBOperation::Stop:
                return "    ctx->pc = " + hex4(next()) + ";\n    gb_stop(ctx);\n    gb_tick(ctx, 4);\n    return;\n";
            case GBOperation::Di:
                return register_shape("ctx->ime = 0;\n    ctx->ime_pending = 0;", 4);
            case GBOperation::Ei:
                return register_shape("ctx->ime_pending = 1;", 4);
            case GBOperation::Ld8:
                return load8();
            case GBOperation::Ld16:
                return load16();
            case GBOperation::LdHlSpOffset:
                return helper_shape("quon_timed_ld_hl_sp_n(ctx, " + hex4(in.address + 1) + ");");
            case GBOperation::Add: case GBOperation::Adc: case GBOperation::Sub: case GBOperation::Sbc:
            case GBOperation::And: case GBOperation::Xor: case GBOperation::Or: case GBOperation::Cp:
                return alu();
            case GBOperation::AddHl:
                return register_shape("gb_add16(ctx, " + pair(i.src) + ");", i.cycles);
            case GBOperation::AddSp:
                return helper_shape("quon_timed_add_sp(ctx, " + hex4(in.address + 1) + ");");
            case GBOperation::Daa: return register_shape("gb_daa(ctx);", 4);
            case GBOperation::Rlca: return register_shape("gb_rlca(ctx);", 4);
            case GBOperation::Rrca: return register_shape("gb_rrca(ctx);", 4);
            case GBOperation::Rla: return register_shape("gb_rla(ctx);", 4);
            case GBOperation::Rra: return register_shape("gb_rra(ctx);", 4);
            case GBOperation::Cpl:
                return register_shape("ctx->a = static_cast<uint8_t>(~ctx->a);\n    ctx->f_n = 1;\n    ctx->f_h = 1;", 4);
            case GBOperation::Scf:
                return register_shape("ctx->f_n = 0;\n    ctx->f_h = 0;\n    ctx->f_c = 1;", 4);
            case GBOperation::Ccf:
                return register_shape("ctx->f_n = 0;\n    ctx->f_h = 0;\n    ctx->f_c = ctx->f_c == 0 ? 1 : 0;", 4);
            case GBOperation::Inc8:
            case GBOperation::Dec8: {
                const std::string name = i.op == GBOperation::Inc8 ? "gb_inc8" : "gb_dec8";
                if (i.dst == GBOperand::HLInd) return read_modify_write(7, name + "(ctx, v)");
                return register_shape(reg8(i.dst) + " = " + name + "(ctx, " + reg8(i.dst) + ");", 4);
            }
            case GBOperation::Inc16:
                return helper_shape("quon_timed_inc16(ctx, " + pair_pointer(i.dst) + ");");
            case GBOperation::Dec16:
                return helper_shape("quon_timed_dec16(ctx, " + pair_pointer(i.dst) + ");");
            case GBOperation::Rlc: case GBOperation::Rrc: case GBOperation::Rl: case GBOperation::Rr:
            case GBOperation::Sla: case GBOperation::Sra: case GBOperation::Swap: case GBOperation::Srl:
                return shift();
            case GBOperation::Bit: case GBOperation::Res: case GBOperation::Set:
                return bit_op();
            case GBOperation::Push:
                if (i.src == GBOperand::AF)
                    return helper_shape("gb_pack_flags(ctx);\n    quon_timed_push16(ctx, static_cast<uint16_t>(*gb_af(ctx) & 0xFFF0));");
                return helper_shape("quon_timed_push16(ctx, " + pair(i.src) + ");");
            case GBOperation::Pop:
                if (i.dst == GBOperand::AF)
                    return helper_shape(
                        "{\n        const uint16_t v = static_cast<uint16_t>(quon_timed_pop16(ctx) & 0xFFF0);\n"
                        "        *gb_af(ctx) = v;\n        ctx->f_z = (v >> 7) & 1;\n        ctx->f_n = (v >> 6) & 1;\n"
                        "        ctx->f_h = (v >> 5) & 1;\n        ctx->f_c = (v >> 4) & 1;\n    }");
                return helper_shape(pair(i.dst) + " = quon_timed_pop16(ctx);");
            case GBOperation::Jr: case GBOperation::Jp: case GBOperation::Call: case GBOperation::Ret:
            case GBOperation::Reti: case GBOperation::Rst:
                return transfer();
            case GBOperation::PrefixCb:
                break;  // decoded as the CB row
        }
        return register_shape("", 4);
    }
};

std::string describe(const Instruction& in) {
    char text[48];
    std::snprintf(text, sizeof(text), "    // %04x: %s\n", in.address, in.info->mnemonic);
    return text;
}

std::string function_code(const Layout& layout, const Function& f, FileNeeds* needs) {
    std::vector<std::string> parts(f.addresses.size());
    std::set<uint16_t> labels;
    for (size_t k = 0; k < f.addresses.size(); ++k) {
        const Location at{f.bank, f.addresses[k]};
        const int fall = k + 1 < f.addresses.size() ? f.addresses[k + 1] : -1;
        InstructionEmitter e{layout, at, layout.instruction(at), needs, &labels, fall};
        parts[k] = e.translate();
    }
    std::string out;
    const bool resumable = f.addresses.size() > 1;
    if (resumable) out += "    switch (ctx->pc) {\n";
    for (size_t k = 0; k < f.addresses.size(); ++k) {
        const uint16_t addr = f.addresses[k];
        if (resumable) out += k == 0 ? "    default:\n" : "    case " + hex4(addr) + ":\n";
        if (labels.count(addr)) out += "    " + label(addr) + ":\n";
        out += describe(layout.instruction({f.bank, addr}));
        out += parts[k];
    }
    if (resumable) out += "    }\n";
    return out;
}

constexpr const char* kFastRead = R"(// WRAM and HRAM directly while no OAM DMA runs; with the benchmark switch also the LCD registers
// and DIV without a PPU catch-up; everything else through the bus.
static inline uint8_t Ossivane_fast_read8(GBContext* ctx, uint16_t addr) {
    if (ctx->dma.active == 0) {
        if (addr < 0x8000) return gb_read8(ctx, addr);
        if (addr >= 0xD000 && addr <= 0xDFFF) return ctx->wram[ctx->wram_bank * 0x1000 + (addr - 0xD000)];
        if (addr >= 0xC000 && addr <= 0xCFFF) return ctx->wram[addr - 0xC000];
        if (addr >= 0xFF80 && addr <= 0xFFFE) return ctx->hram[addr - 0xFF80];
        if (quon_benchmark_fast_tick_enabled != 0) {
            if (addr >= 0xFF40 && addr <= 0xFF4B) return ctx->io[addr - 0xFF00];
            if (addr == 0xFF04) return static_cast<uint8_t>(ctx->div_counter >> 8);
        }
    }
    return gb_read8(ctx, addr);
}
)";

constexpr const char* kFastWrite = R"(// WRAM and HRAM directly while no OAM DMA runs; everything else through the bus.
static inline void Ossivane_fast_write8(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr >= 0x8000 && ctx->dma.active == 0) {
        if (addr >= 0xD000 && addr <= 0xDFFF) {
            ctx->wram[ctx->wram_bank * 0x1000 + (addr - 0xD000)] = value;
            return;
        }
        if (addr >= 0xC000 && addr <= 0xCFFF) {
            ctx->wram[addr - 0xC000] = value;
            return;
        }
        if (addr >= 0xFF80 && addr <= 0xFFFE) {
            ctx->hram[addr - 0xFF80] = value;
            return;
        }
    }
    gb_write8(ctx, addr, value);
}
)";

constexpr const char* kBusRead = R"(// A complete bus read on the last cycle of its M-cycle.
static inline uint8_t quon_timed_bus_read8(GBContext* ctx, uint16_t addr, uint8_t pre) {
    gb_tick(ctx, pre);
    const uint8_t value = gb_read8(ctx, addr);
    gb_tick(ctx, 1);
    return value;
}
)";

const char* kind_name(FunctionKind kind) {
    switch (kind) {
        case FunctionKind::Body: return "body";
        case FunctionKind::Standalone: return "standalone";
        case FunctionKind::RetEntry: return "ret_entry";
        case FunctionKind::RetiEntry: return "reti_entry";
    }
    return "body";
}

const char* form_name(Form form) {
    switch (form) {
        case Form::Local: return "local";
        case Form::Tail: return "tail";
        case Form::Dispatch: return "dispatch";
    }
    return "dispatch";
}

unsigned manifest_bank(uint16_t bank) { return bank == kHramBank ? 0 : bank; }

}  // namespace

std::string shard_file_name(int shard) {
    char text[32];
    std::snprintf(text, sizeof(text), "shard_%03d.cpp", shard);
    return text;
}

std::string write_shard_source(const Layout& layout, int shard) {
    FileNeeds needs;
    std::string definitions;
    std::set<std::string> defined, bodies;
    size_t instructions = 0, count = 0;
    for (const Function& f : layout.functions) {
        if (f.shard != shard) continue;
        ++count;
        instructions += f.addresses.size();
        definitions += "\n";
        switch (f.kind) {
            case FunctionKind::RetEntry:
            case FunctionKind::RetiEntry:
                definitions += "void " + f.name + "(GBContext* ctx) {\n    [[clang::musttail]] return " +
                               std::string(f.kind == FunctionKind::RetEntry ? "quon_timed_ret" : "quon_timed_reti") +
                               "(ctx);\n}\n";
                defined.insert(f.name);
                break;
            case FunctionKind::Standalone:
                definitions += "void " + f.name + "(GBContext* ctx) {\n" + function_code(layout, f, &needs) + "}\n";
                defined.insert(f.name);
                break;
            case FunctionKind::Body:
                bodies.insert(f.name);
                for (uint16_t addr : f.stubs) {
                    const std::string stub = layout.entry_name.at({f.bank, addr});
                    definitions += "void " + stub + "(GBContext* ctx) { [[clang::musttail]] return " + f.name + "(ctx); }\n";
                    defined.insert(stub);
                }
                definitions += "static void " + f.name + "(GBContext* ctx) {\n" + function_code(layout, f, &needs) + "}\n";
                break;
        }
    }
    std::string out = "// Generated by ossivane_gen; do not edit. Translated code: " + std::to_string(count) +
                      " functions, " + std::to_string(instructions) + " instructions.\n";
    out += "#include <cstdint>\n\n#include \"core/core.h\"\n#include \"dispatch/alu.h\"\n#include \"dispatch/timed.h\"\n";
    if (count == 0) return out;
    out += "\n";
    if (needs.fast_read) out += kFastRead;
    if (needs.fast_write) out += kFastWrite;
    if (needs.bus_read) out += kBusRead;
    out += "\n// Entry functions and bodies, declared before the code that jumps to them.\n";
    for (const std::string& name : bodies) out += "static void " + name + "(GBContext* ctx);\n";
    std::set<std::string> declared = defined;
    declared.insert(needs.entries.begin(), needs.entries.end());
    for (const std::string& name : declared) out += "void " + name + "(GBContext* ctx);\n";
    return out + definitions;
}

std::string write_manifest(const Layout& layout) {
    std::string out = "# ossivane_gen manifest 1\n";
    out += "# function <name> <kind> <bank> <first address> <boundaries> <shard>\n";
    out += "# boundary <bank> <address> <function> <entry>\n";
    out += "# transfer <bank> <address> <next|target> <destination> <local|tail|dispatch>\n";
    char line[160];
    for (const Function& f : layout.functions) {
        std::snprintf(line, sizeof(line), "function\t%s\t%s\t%u\t%04x\t%zu\t%d\n", f.name.c_str(), kind_name(f.kind),
                      manifest_bank(f.bank), f.addresses.front(), f.addresses.size(), f.shard);
        out += line;
    }
    for (const Function& f : layout.functions) {
        for (uint16_t addr : f.addresses) {
            const Location at{f.bank, addr};
            std::snprintf(line, sizeof(line), "boundary\t%u\t%04x\t%s\t%s\n", manifest_bank(f.bank), addr,
                          f.name.c_str(), layout.route(at).c_str());
            out += line;
            const Instruction& in = layout.instruction(at);
            if (!ends_flow(in) && in.info->op != GBOperation::Halt && in.info->op != GBOperation::Stop) {
                const Continuation c = continuation_to_next(layout, at);
                std::snprintf(line, sizeof(line), "transfer\t%u\t%04x\tnext\t%04x\t%s\n", manifest_bank(f.bank), addr,
                              c.destination, form_name(c.form));
                out += line;
            }
            uint16_t target;
            if (transfer_target(in, &target)) {
                const Continuation c = continuation_to(layout, at, target);
                std::snprintf(line, sizeof(line), "transfer\t%u\t%04x\ttarget\t%04x\t%s\n", manifest_bank(f.bank),
                              addr, target, form_name(c.form));
                out += line;
            }
        }
    }
    return out;
}

}  // namespace ossivane_gen
