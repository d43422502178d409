// The interpreter on its own: every opcode's cycles against the tables, where each access falls
// inside its instruction (probed through DIV), the HALT bug and the EI delay, how sessions end,
// the entry trace of taken transfers, the instruction limit and the diagnostic lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "dispatch/instructions.h"
#include "interpreter/interpreter.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kCode = 0x0200;  // code runs from ROM unless a test wants the executors
constexpr uint16_t kRam = 0xC000;
constexpr uint16_t kDiv = 0xFF04;
constexpr size_t kIoTac = 0x07;
constexpr size_t kIoLcdc = 0x40;

// A monochrome machine with the LCD, timer and interrupts off and a blank 32 KiB ROM.
struct Machine {
    GBConfig config = test_config(0, false, false);
    ContextHolder ctx{&config};
    std::vector<uint8_t> image = test_rom(0x8000, 0x00, 0x00, 0x00);

    Machine() {
        EXPECT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
        gb_context_reset(ctx, true);
        if (ctx->ppu) ctx->ppu->lcdc &= 0x7F;
        ctx->io[kIoLcdc] &= 0x7F;
        ctx->io[kIoTac] = 0;
        clear_state();
    }
    ~Machine() {
        quon_test_breakpoint_enabled = 0;
        quon_trace_enabled = 0;
    }
    void clear_state() {
        ctx->io[kIoIndexIF] = 0;
        ctx->io[kIoIndexIE] = 0;
        ctx->ime = 0;
        ctx->ime_pending = 0;
        ctx->halted = 0;
        ctx->halt_bug = 0;
        ctx->stopped = 0;
        ctx->stop_mode_active = 0;
        ctx->single_step = 0;
        ctx->a = 0;
        *gb_bc(ctx) = 0xC200;
        *gb_de(ctx) = 0xC300;
        *gb_hl(ctx) = 0xC100;
        ctx->sp = 0xD000;
        ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
    }
    // Places code in the context's ROM copy (addresses below 0x8000) or in work RAM.
    void code(uint16_t addr, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            if (addr < 0x8000) ctx->rom[addr] = b;
            else ctx->wram[addr - kRam] = b;
            ++addr;
        }
    }
    // Runs one session; returns the cycles it took.
    uint32_t session(uint16_t pc) {
        const uint32_t start = ctx->cycles;
        gb_interpret(ctx, pc);
        return ctx->cycles - start;
    }
    uint32_t step(const std::vector<uint8_t>& bytes) {
        code(kCode, bytes);
        ctx->single_step = 1;
        const uint32_t cycles = session(kCode);
        ctx->single_step = 0;
        return cycles;
    }
};

// Flag settings under which a condition (NZ, Z, NC, C by opcode bits 3-4) holds or fails.
void set_condition(GBContext* ctx, uint8_t opcode, bool holds) {
    const unsigned cond = (opcode >> 3) & 3;
    const uint8_t flag = (cond & 1) ? (holds ? 1 : 0) : (holds ? 0 : 1);
    if (cond < 2) ctx->f_z = flag;
    else ctx->f_c = flag;
}

TEST(InterpreterCycles, EveryOpcodeTakesItsTableCount) {
    Machine m;
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0xCB) continue;
        const GBInstruction& in = gb_instructions[op];
        for (bool taken : {false, true}) {
            if (taken && in.cond == GBCondition::None) continue;
            SCOPED_TRACE(std::string(in.mnemonic) + (taken ? " taken" : ""));
            m.clear_state();
            if (in.cond != GBCondition::None) set_condition(m.ctx, static_cast<uint8_t>(op), taken);
            const uint32_t expected = taken ? in.cycles_taken : OPCODE_CYCLES[op];
            EXPECT_EQ(m.step({static_cast<uint8_t>(op), 0x00, 0x00}), expected);
        }
    }
    for (unsigned cb = 0; cb < 256; ++cb) {
        SCOPED_TRACE(gb_cb_instructions[cb].mnemonic);
        m.clear_state();
        EXPECT_EQ(m.step({0xCB, static_cast<uint8_t>(cb)}), CB_OPCODE_CYCLES[cb]);
    }
}

// Where an access to DIV falls: a read sees DIV turn from 0 to 1 exactly when the tick count before
// it reaches the expected cycle; a write resets the divider, which then counts the cycles after it.
enum class Probe { kA, kC, kBitZero, kIncZero, kWrite };

struct AccessCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t hl, sp;
    uint8_t c;
    Probe probe;
    uint32_t at;     // cycles ticked before the access
    uint32_t total;  // the instruction's cycles
};

TEST(InterpreterAccess, EachAccessFallsOnItsCycle) {
    const AccessCase cases[] = {
        {"LD A,(HL)", {0x7E}, kDiv, 0xD000, 0, Probe::kA, 7, 8},
        {"ADD A,(HL)", {0x86}, kDiv, 0xD000, 0, Probe::kA, 7, 8},
        {"LD A,(C)", {0xF2}, 0, 0xD000, 0x04, Probe::kA, 7, 8},
        {"LDH A,(n)", {0xF0, 0x04}, 0, 0xD000, 0, Probe::kA, 11, 12},
        {"LD A,(nn)", {0xFA, 0x04, 0xFF}, 0, 0xD000, 0, Probe::kA, 15, 16},
        {"LD A,(HL+)", {0x2A}, kDiv, 0xD000, 0, Probe::kA, 7, 8},
        {"POP BC", {0xC1}, 0, kDiv, 0, Probe::kC, 7, 12},
        {"BIT 0,(HL)", {0xCB, 0x46}, kDiv, 0xD000, 0, Probe::kBitZero, 11, 12},
        {"INC (HL) read", {0x34}, kDiv, 0xD000, 0, Probe::kIncZero, 7, 12},
        {"LD (HL),A", {0x77}, kDiv, 0xD000, 0, Probe::kWrite, 7, 8},
        {"LD (C),A", {0xE2}, 0, 0xD000, 0x04, Probe::kWrite, 7, 8},
        {"LDH (n),A", {0xE0, 0x04}, 0, 0xD000, 0, Probe::kWrite, 11, 12},
        {"LD (nn),A", {0xEA, 0x04, 0xFF}, 0, 0xD000, 0, Probe::kWrite, 15, 16},
        {"LD (HL),n", {0x36, 0x00}, kDiv, 0xD000, 0, Probe::kWrite, 11, 12},
        {"LD (HL-),A", {0x32}, kDiv, 0xD000, 0, Probe::kWrite, 7, 8},
        {"INC (HL) write", {0x34}, kDiv, 0xD000, 0, Probe::kWrite, 8, 12},
        {"DEC (HL) write", {0x35}, kDiv, 0xD000, 0, Probe::kWrite, 8, 12},
        {"SET 0,(HL) write", {0xCB, 0xC6}, kDiv, 0xD000, 0, Probe::kWrite, 12, 16},
        {"LD (nn),SP before its cycles", {0x08, 0x03, 0xFF}, 0, 0xD000, 0, Probe::kWrite, 0, 20},
        {"PUSH BC high byte", {0xC5}, 0, 0xFF05, 0, Probe::kWrite, 11, 16},
        {"CALL nn high byte", {0xCD, 0x00, 0x03}, 0, 0xFF05, 0, Probe::kWrite, 19, 24},
        {"RST 38 high byte", {0xFF}, 0, 0xFF05, 0, Probe::kWrite, 11, 16},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        auto setup = [&](uint16_t div) {
            m.clear_state();
            *gb_hl(m.ctx) = c.hl;
            m.ctx->sp = c.sp;
            m.ctx->c = c.c;
            m.ctx->div_counter = div;
        };
        if (c.probe == Probe::kWrite) {
            setup(0x1234);
            EXPECT_EQ(m.step(c.bytes), c.total);
            EXPECT_EQ(m.ctx->div_counter, c.total - c.at);
            continue;
        }
        // DIV reads 1 (0xFF for the INC probe) from cycle `at` of the instruction on.
        const uint16_t edge = c.probe == Probe::kIncZero ? 0xFF00 : 0x0100;
        for (bool reached : {true, false}) {
            SCOPED_TRACE(reached ? "edge reached" : "one cycle short");
            setup(static_cast<uint16_t>(edge - c.at - (reached ? 0 : 1)));
            EXPECT_EQ(m.step(c.bytes), c.total);
            switch (c.probe) {
                case Probe::kA: EXPECT_EQ(m.ctx->a, reached ? 1 : 0); break;
                case Probe::kC: EXPECT_EQ(m.ctx->c, reached ? 1 : 0); break;
                case Probe::kBitZero: EXPECT_EQ(m.ctx->f_z, reached ? 0 : 1); break;
                default: EXPECT_EQ(m.ctx->f_z, reached ? 1 : 0); break;
            }
        }
    }
}

TEST(InterpreterAccess, JumpOperandsAreFetchedOnCyclesSevenAndEleven) {
    Machine m;
    for (bool reached : {true, false}) {
        m.ctx->pc = kDiv;  // the low operand byte is DIV, the high one TIMA
        m.ctx->div_counter = static_cast<uint16_t>(0x0100 - 7 - (reached ? 0 : 1));
        m.ctx->io[0x05] = 0x42;
        const uint32_t start = m.ctx->cycles;
        EXPECT_EQ(interpreter_read_imm16_timed(m.ctx), reached ? 0x4201 : 0x4200);
        EXPECT_EQ(m.ctx->cycles - start, 12u);
        EXPECT_EQ(m.ctx->pc, kDiv + 2);
    }
}

TEST(InterpreterHaltBug, TheByteAfterHaltRunsTwice) {
    struct Case {
        const char* name;
        std::vector<uint8_t> after_halt;
        uint8_t a;        // A after both runs of the byte
        uint16_t pc;      // where execution goes on
    } const cases[] = {
        // INC A runs twice.
        {"no operand", {0x3C, 0x00}, 2, kCode + 2},
        // LD A,n takes its own opcode as the operand, then 0x05 (DEC B) runs.
        {"operand from the same byte", {0x3E, 0x05}, 0x3E, kCode + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::vector<uint8_t> program = {0x76};
        program.insert(program.end(), c.after_halt.begin(), c.after_halt.end());
        m.code(kCode, program);
        m.ctx->io[kIoIndexIE] = 0x04;
        m.ctx->io[kIoIndexIF] = 0x04;
        m.session(kCode);
        EXPECT_EQ(m.ctx->halt_bug, 1);
        EXPECT_EQ(m.ctx->halted, 0);
        EXPECT_EQ(m.ctx->pc, kCode + 1);
        // The run loop's next step: one instruction from the same pc, which stays.
        m.ctx->single_step = 1;
        m.session(m.ctx->pc);
        EXPECT_EQ(m.ctx->halt_bug, 0);
        EXPECT_EQ(m.ctx->pc, kCode + 1 + (c.after_halt[0] == 0x3E ? 1 : 0));
        m.session(m.ctx->pc);
        EXPECT_EQ(m.ctx->a, c.a);
        EXPECT_EQ(m.ctx->pc, c.pc);
    }
}

TEST(InterpreterEi, InterruptsWaitForTheInstructionAfterEi) {
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        uint32_t instructions;
        uint16_t pc;
        uint8_t stopped, ime, a;
    } const cases[] = {
        // EI; INC A; INC A: the pending interrupt yields after the first INC A.
        {"yield after the next instruction", {0xFB, 0x3C, 0x3C}, 2, kCode + 2, 1, 1, 1},
        // EI; DI; INC A; JR +0: DI wins, the session ends at the jump.
        {"DI right after EI", {0xFB, 0xF3, 0x3C, 0x18, 0x00}, 4, kCode + 5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.code(kCode, c.program);
        m.ctx->io[kIoIndexIE] = 0x01;
        m.ctx->io[kIoIndexIF] = 0x01;
        const uint64_t before = m.ctx->interpreter_instructions;
        m.session(kCode);
        EXPECT_EQ(m.ctx->interpreter_instructions - before, c.instructions);
        EXPECT_EQ(m.ctx->pc, c.pc);
        EXPECT_EQ(m.ctx->stopped, c.stopped);
        EXPECT_EQ(m.ctx->ime, c.ime);
        EXPECT_EQ(m.ctx->a, c.a);
    }
}

TEST(InterpreterSession, EndsAtTransfersHaltYieldsAndSingleSteps) {
    struct Case {
        const char* name;
        uint16_t at;
        std::vector<uint8_t> program;
        uint8_t breakpoint, single_step, stopped_at_entry, zero_flag;
        uint32_t instructions, cycles;
        uint16_t pc;
        uint8_t stopped, halted;
    } const cases[] = {
        {"taken JR ends the session", kCode, {0x00, 0x18, 0x02}, 0, 0, 0, 0, 2, 16, kCode + 5, 0, 0},
        {"JR NZ not taken goes on", kCode, {0x20, 0x05, 0x18, 0x00}, 0, 0, 0, 1, 2, 20, kCode + 4, 0, 0},
        {"JP cc not taken goes on", kCode, {0xC2, 0x00, 0x40, 0xC3, 0x34, 0x12}, 0, 0, 0, 1, 2, 28, 0x1234, 0, 0},
        {"CALL cc not taken goes on", kCode, {0xC4, 0x00, 0x40, 0xE9}, 0, 0, 0, 1, 2, 16, 0xC100, 0, 0},
        {"RET cc not taken goes on", kCode, {0xC0, 0xC9}, 0, 0, 0, 1, 2, 24, 0x0000, 0, 0},
        {"HALT ends the session", kCode, {0x00, 0x76, 0x00}, 0, 0, 0, 0, 2, 8, kCode + 2, 0, 1},
        {"LD B,B with the breakpoint", kCode, {0x40, 0x00}, 1, 0, 0, 0, 1, 4, kCode + 1, 1, 0},
        {"LD B,B without the breakpoint", kCode, {0x40, 0x18, 0x00}, 0, 0, 0, 0, 2, 16, kCode + 3, 0, 0},
        {"unused opcode goes on", kCode, {0xD3, 0x18, 0x00}, 0, 0, 0, 0, 2, 16, kCode + 3, 0, 0},
        {"STOP skips a byte and yields", kCode, {0x10, 0x3C, 0x00}, 0, 0, 0, 0, 1, 4, kCode + 2, 1, 0},
        {"stopped at entry runs nothing", kCode, {0x00}, 0, 0, 1, 0, 0, 0, kCode, 1, 0},
        {"single step", kCode, {0x00, 0x00}, 0, 1, 0, 0, 1, 4, kCode + 1, 0, 0},
        {"single step on an executor", kRam, {0x00, 0x00}, 0, 1, 0, 0, 1, 4, kRam + 1, 0, 0},
        // JR +1 in RAM is run by the RAM executor and does not end the session; HALT does.
        {"an executor's jump goes on", kRam, {0x18, 0x01, 0x00, 0x76}, 0, 0, 0, 0, 2, 16, kRam + 4, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.code(c.at, c.program);
        quon_test_breakpoint_enabled = c.breakpoint;
        m.ctx->single_step = c.single_step;
        m.ctx->stopped = c.stopped_at_entry;
        m.ctx->f_z = c.zero_flag;
        m.ctx->sp = 0xD000;
        const uint64_t entries = m.ctx->interpreter_entries;
        const uint64_t instructions = m.ctx->interpreter_instructions;
        EXPECT_EQ(m.session(c.at), c.cycles);
        EXPECT_EQ(m.ctx->interpreter_entries - entries, 1u);
        EXPECT_EQ(m.ctx->interpreter_instructions - instructions, c.instructions);
        EXPECT_EQ(m.ctx->pc, c.pc);
        EXPECT_EQ(m.ctx->stopped, c.stopped);
        EXPECT_EQ(m.ctx->halted, c.halted);
        // Every session, also an empty one, lands in the hotspot table under its start address.
        bool found = false;
        for (const GBInterpreterHotspot& spot : m.ctx->interpreter_hotspots)
            found = found || (spot.used && spot.address == c.at);
        EXPECT_TRUE(found);
    }
}

TEST(InterpreterSession, StackAndFlagRegister) {
    Machine m;
    // POP AF of 0x12FF keeps only the upper nibble of F; PUSH AF counts any non-zero flag byte.
    m.ctx->sp = 0xD000;
    m.ctx->wram[0x1000] = 0xFF;
    m.ctx->wram[0x1001] = 0x12;
    m.step({0xF1});
    EXPECT_EQ(m.ctx->a, 0x12);
    EXPECT_EQ(m.ctx->f, 0xF0);
    EXPECT_EQ(m.ctx->f_z + m.ctx->f_n + m.ctx->f_h + m.ctx->f_c, 4);
    m.ctx->f_z = 2;
    m.ctx->f_n = m.ctx->f_h = m.ctx->f_c = 0;
    m.step({0xF5});
    EXPECT_EQ(m.ctx->sp, 0xD000);
    EXPECT_EQ(m.ctx->wram[0x1000], 0x80);
    EXPECT_EQ(m.ctx->wram[0x1001], 0x12);
    // RES and SET leave the flags alone.
    m.ctx->a = 0x0F;
    m.step({0xCB, 0xFF});  // SET 7,A
    m.step({0xCB, 0x87});  // RES 0,A
    EXPECT_EQ(m.ctx->a, 0x8E);
    EXPECT_EQ(m.ctx->f_z, 2);
    EXPECT_EQ(m.ctx->f_c, 0);
}

std::vector<std::string> read_lines(FILE* file) {
    std::vector<std::string> lines;
    std::rewind(file);
    char line[64];
    while (std::fgets(line, sizeof(line), file)) lines.emplace_back(line);
    return lines;
}

TEST(InterpreterTrace, EntryLinesNameTheStartAndTakenTransferTargets) {
    struct Case {
        const char* name;
        uint16_t at;
        std::vector<uint8_t> program;
        std::vector<std::string> lines;
    } const cases[] = {
        {"JP into the window carries rom_bank", kCode, {0xC3, 0x00, 0x40}, {"0:0200\n", "5:4000\n"}},
        {"CALL into RAM carries rom_bank", kCode, {0xCD, 0x00, 0xC1}, {"0:0200\n", "5:c100\n"}},
        {"JR below the window carries 0", kCode, {0x18, 0x10}, {"0:0200\n", "0:0212\n"}},
        {"JP HL", kCode, {0xE9}, {"0:0200\n", "5:c100\n"}},
        {"RST writes none", kCode, {0xFF}, {"0:0200\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.code(c.at, c.program);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        m.ctx->entry_trace_file = file;
        m.ctx->entry_trace_enabled = 1;
        m.ctx->rom_bank = 5;  // not the bank the MBC maps: the trace takes the register as it is
        m.session(c.at);
        std::fflush(file);
        EXPECT_EQ(read_lines(file), c.lines);
        m.ctx->entry_trace_enabled = 0;
        m.ctx->entry_trace_file = nullptr;
        std::fclose(file);
    }
}

TEST(InterpreterTrace, RegisterAndUnusedOpcodeLines) {
    Machine m;
    m.code(kCode, {0xFD, 0x18, 0x00});
    m.ctx->a = 0x12;
    *gb_bc(m.ctx) = 0x3456;
    *gb_de(m.ctx) = 0x789A;
    *gb_hl(m.ctx) = 0xBCDE;
    m.ctx->sp = 0xCFF0;
    quon_trace_enabled = 1;
    testing::internal::CaptureStderr();
    m.session(kCode);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[GB] Interpreter (0x0200): Regs A=12 B=34 C=56 D=78 E=9A H=BC L=DE SP=CFF0 HL=BCDE\n"
              "[GB] Interpreter (0x0200): Executed unused opcode 0xFD\n"
              "[GB] Interpreter (0x0201): Regs A=12 B=34 C=56 D=78 E=9A H=BC L=DE SP=CFF0 HL=BCDE\n");
}

void report_callback() { std::fputs("limit callback ran\n", stderr); }

TEST(InterpreterLimitDeathTest, ReachedLimitEndsTheProcessBeforeTheInstruction) {
    Machine m;
    m.code(kCode, {0x00});
    quon_instruction_limit = 5;
    quon_instruction_count = 5;
    quon_instruction_limit_callback = report_callback;
    EXPECT_EXIT(m.session(kCode), testing::ExitedWithCode(0),
                "\\[LIMIT\\] Reached instruction limit 5\nlimit callback ran\n");
    quon_instruction_limit = 0;
    quon_instruction_count = 0;
    quon_instruction_limit_callback = nullptr;
}

}  // namespace
