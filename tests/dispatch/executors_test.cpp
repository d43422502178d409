/*
 * Checks three executors that run one instruction, or one recognised wait loop, straight from RAM,
 * the I/O page or HRAM. Each takes a context and a pc and returns whether it ran the code; if so,
 * it has charged the cycles and moved pc itself. Most tests build a fresh Machine, place bytes
 * with code, call run and compare the cycle difference, pc and registers. The row tables serve
 * twice: check_rows executes them, and opcodes_of turns them into the set that check_declines
 * leaves out.
 */
#include "dispatch/executors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kRamPc = 0xC100;
constexpr uint16_t kIoPc = 0xFF58;  // FF58-FF5F read back as plain bytes
constexpr uint16_t kStackTop = 0xDFF0;
constexpr uint16_t kReturnAddress = 0x1234;
constexpr uint16_t kHl = 0xC800;
constexpr uint8_t kA = 0x5A;

// Copies the three global switches when constructed and restores them when the scope ends, also
// when an ASSERT returns early. It has to be declared before the first change.
struct SwitchGuard {
    uint8_t breakpoint = quon_test_breakpoint_enabled;
    uint64_t limit = quon_instruction_limit;
    uint64_t count = quon_instruction_count;
    ~SwitchGuard() {
        quon_test_breakpoint_enabled = breakpoint;
        quon_instruction_limit = limit;
        quon_instruction_count = count;
    }
};

// A colour machine with a blank cartridge (ROM byte 0 = 0x12), no pending interrupts, and a return
// address on the stack in work RAM.
struct Machine {
    // Must stay ahead of ctx: members are initialised in the order of declaration, and ctx is
    // built from the address of config.
    GBConfig config = test_config(1, false, false);
    ContextHolder ctx{&config};
    Machine() {
        std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00);
        rom[0] = 0x12;
        EXPECT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        // The reset comes before the register values below, which it would otherwise overwrite.
        gb_context_reset(ctx, true);
        // With interrupts off and none requested, no interrupt can set stopped in the middle of a
        // cycle measurement.
        ctx->stopped = ctx->ime = ctx->ime_pending = 0;
        ctx->io[kIoIndexIE] = 0;
        ctx->io[kIoIndexIF] = 0;
        ctx->a = kA;
        // C holds 81 so that the LD (C),A and LD A,(C) forms reach FF81, which is hram[1].
        ctx->b = 0x01, ctx->c = 0x81, ctx->d = 0x03, ctx->e = 0x04;
        *gb_hl(ctx) = kHl;
        ctx->sp = kStackTop;
        gb_write8(ctx, kStackTop, kReturnAddress & 0xFF);
        gb_write8(ctx, kStackTop + 1, kReturnAddress >> 8);
    }
    // Stores the bytes one after another. The address is checked for each byte, so a list may run
    // from the I/O page into HRAM.
    void code(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) {
            if (at >= 0xFF00 && at < 0xFF80) {
                ctx->io[at & 0x7F] = byte;  // plain I/O bytes, written around the registers' write rules
            } else {
                gb_write8(ctx, at, byte);
            }
            ++at;
        }
    }
    // Returns the cycles spent and reports through executed whether the code was accepted. The
    // unsigned subtraction gives the right count even if the counter wraps.
    uint32_t run(bool (*executor)(GBContext*, uint16_t), uint16_t pc, bool* executed) {
        ctx->pc = pc;
        const uint32_t before = ctx->cycles;
        *executed = executor(ctx, pc);
        return ctx->cycles - before;
    }
    // The transfer need not be active right after the write, so up to 16 cycles are ticked until
    // it is. The ASSERT leaves only this function; the calling test goes on.
    void start_oam_dma() {
        gb_write8(ctx, 0xFF46, 0xC0);
        for (int i = 0; i < 4 && !ctx->dma.active; ++i) gb_tick(ctx, 4);
        ASSERT_EQ(ctx->dma.active, 1);
    }
};

// Flags that make condition cond (0 NZ, 1 Z, 2 NC, 3 C) come out as wanted.
void set_condition(GBContext* ctx, int cond, bool taken) {
    // Odd conditions want their flag set, even ones want it clear. Condition 2 (NC) taken gives
    // C=0, and condition 3 (C) taken gives C=1. The flag that is not involved is left at 0.
    const bool flag_set = (cond & 1) ? taken : !taken;
    ctx->f_z = ctx->f_c = 0;
    if (cond < 2) ctx->f_z = flag_set; else ctx->f_c = flag_set;
}

struct CycleRow {
    std::vector<uint8_t> bytes;
    int cond;  // -1: unconditional
    bool taken;
    uint32_t cycles;
    uint16_t next_pc;
};

std::string describe(const CycleRow& row) {
    char text[64];
    std::snprintf(text, sizeof(text), "opcode %02X cond %d taken %d", row.bytes[0], row.cond, row.taken);
    return text;
}

// The four conditions lie 8 opcodes apart, so base 20 gives 20, 28, 30 and 38. Each adds a taken
// and a not-taken row, eight rows per call.
void add_conditional(std::vector<CycleRow>* rows, uint8_t base, std::vector<uint8_t> operands, uint32_t taken_cycles,
                     uint16_t taken_pc, uint32_t not_cycles, uint16_t not_pc) {
    for (int cond = 0; cond < 4; ++cond) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(base + cond * 8)};
        bytes.insert(bytes.end(), operands.begin(), operands.end());
        rows->push_back({bytes, cond, true, taken_cycles, taken_pc});
        rows->push_back({bytes, cond, false, not_cycles, not_pc});
    }
}

void check_rows(const std::vector<CycleRow>& rows, bool (*executor)(GBContext*, uint16_t), uint16_t pc) {
    for (const CycleRow& row : rows) {
        SCOPED_TRACE(describe(row));
        // Every row gets its own machine, because returns and calls move the stack pointer and
        // stores change memory.
        Machine m;
        for (size_t i = 0; i < row.bytes.size(); ++i) m.code(static_cast<uint16_t>(pc + i), {row.bytes[i]});
        if (row.cond >= 0) set_condition(m.ctx, row.cond, row.taken);
        bool executed = false;
        EXPECT_EQ(m.run(executor, pc, &executed), row.cycles);
        EXPECT_TRUE(executed);
        EXPECT_EQ(m.ctx->pc, row.next_pc);
    }
}

std::set<uint8_t> opcodes_of(const std::vector<CycleRow>& rows) {
    std::set<uint8_t> set;
    // The taken and not-taken rows of an opcode fall together here, so the size of the set counts
    // opcodes and not rows.
    for (const CycleRow& row : rows) set.insert(row.bytes[0]);
    return set;
}

// Every opcode outside the set is declined with nothing changed.
void check_declines(const std::set<uint8_t>& accepted, bool (*executor)(GBContext*, uint16_t), uint16_t pc) {
    // One machine serves all opcodes. That works because a declined opcode must leave nothing
    // behind; pc and the code bytes are set again each time.
    Machine m;
    for (int op = 0; op < 256; ++op) {
        if (accepted.count(static_cast<uint8_t>(op))) continue;
        SCOPED_TRACE(op);
        m.code(pc, {static_cast<uint8_t>(op), 0x00, 0xC0});
        m.ctx->pc = pc;
        // A plain copy of the struct. Its pointers still lead to the live objects, so it can only
        // stand as a reference for values held in the context itself.
        const GBContext before = *m.ctx.ctx;
        EXPECT_FALSE(executor(m.ctx, pc));
        EXPECT_EQ(m.ctx->cycles, before.cycles);
        EXPECT_EQ(m.ctx->pc, pc);
        EXPECT_EQ(m.ctx->sp, before.sp);
        EXPECT_EQ(*gb_af(m.ctx), *gb_af(const_cast<GBContext*>(&before)));
        EXPECT_EQ(*gb_hl(m.ctx), kHl);
        EXPECT_EQ(m.ctx->f_z, before.f_z);
        EXPECT_EQ(m.ctx->ime, before.ime);
        EXPECT_EQ(m.ctx->stopped, 0);
    }
}

std::vector<CycleRow> ram_rows() {
    constexpr uint16_t pc = kRamPc;
    const auto at = [](int delta) { return static_cast<uint16_t>(pc + delta); };
    // A relative jump counts from the byte after the instruction: 18 FE at C100 is C102-2, which
    // is C100 again. Absolute operands have the low byte first, so 45 C3 means C345.
    std::vector<CycleRow> rows = {
        {{0x00}, -1, false, 4, at(1)},
        {{0x18, 0x05}, -1, false, 12, at(7)},
        {{0x18, 0xFE}, -1, false, 12, pc},
        {{0x22}, -1, false, 8, at(1)},
        {{0x32}, -1, false, 8, at(1)},
        {{0x2A}, -1, false, 8, at(1)},
        {{0x3A}, -1, false, 8, at(1)},
        {{0x40}, -1, false, 4, at(1)},
        {{0x77}, -1, false, 8, at(1)},
        {{0x7E}, -1, false, 8, at(1)},
        {{0xAF}, -1, false, 4, at(1)},
        {{0xC3, 0x45, 0xC3}, -1, false, 16, 0xC345},
        {{0xC9}, -1, false, 16, kReturnAddress},
        {{0xCD, 0x45, 0xC3}, -1, false, 24, 0xC345},
        {{0xD9}, -1, false, 16, kReturnAddress},
        {{0xE0, 0x80}, -1, false, 12, at(2)},
        {{0xE2}, -1, false, 8, at(1)},
        {{0xE6, 0x0F}, -1, false, 8, at(2)},
        {{0xE8, 0x02}, -1, false, 16, at(2)},
        {{0xE9}, -1, false, 4, kHl},
        {{0xEA, 0x00, 0xC9}, -1, false, 16, at(3)},
        {{0xEE, 0x0F}, -1, false, 8, at(2)},
        {{0xF0, 0x80}, -1, false, 12, at(2)},
        {{0xF2}, -1, false, 8, at(1)},
        {{0xF6, 0x0F}, -1, false, 8, at(2)},
        {{0xF8, 0x02}, -1, false, 12, at(2)},
        {{0xFA, 0x00, 0xC9}, -1, false, 16, at(3)},
        {{0xFE, 0x0F}, -1, false, 8, at(2)},
    };
    // The register number sits in bits 3 to 5 of the opcode: 04, 05 and 06 plus 8 times reg are
    // INC, DEC and LD r,n. Seven registers give 21 opcodes.
    for (uint8_t reg = 0; reg < 8; ++reg) {
        if (reg == 6) continue;  // (HL) forms are not in the set
        rows.push_back({{static_cast<uint8_t>(0x04 + reg * 8)}, -1, false, 4, at(1)});
        rows.push_back({{static_cast<uint8_t>(0x05 + reg * 8)}, -1, false, 4, at(1)});
        rows.push_back({{static_cast<uint8_t>(0x06 + reg * 8), 0x99}, -1, false, 8, at(2)});
    }
    add_conditional(&rows, 0x20, {0x05}, 12, at(7), 8, at(2));
    add_conditional(&rows, 0xC0, {}, 20, kReturnAddress, 8, at(1));
    add_conditional(&rows, 0xC2, {0x45, 0xC3}, 16, 0xC345, 12, at(3));
    add_conditional(&rows, 0xC4, {0x45, 0xC3}, 24, 0xC345, 12, at(3));
    return rows;
}

TEST(RamExecutorTest, EveryOpcodeOfTheSetWithItsCycles) {
    const std::vector<CycleRow> rows = ram_rows();
    // 27 opcodes from the table, 21 register forms and 16 conditional ones. An opcode added to the
    // executor needs a row here, or the test for declined opcodes fails.
    EXPECT_EQ(opcodes_of(rows).size(), 64u);
    check_rows(rows, quon_try_execute_ram_stub, kRamPc);
}

TEST(RamExecutorTest, EveryOtherOpcodeIsDeclined) {
    check_declines(opcodes_of(ram_rows()), quon_try_execute_ram_stub, kRamPc);
}

TEST(RamExecutorTest, AddressRangeAndOamDma) {
    const struct {
        uint16_t pc;
        bool during_dma;
        bool executed;
    } rows[] = {
        {0xBFFF, false, false}, {0xC000, false, true}, {0xFDFF, false, true}, {0xFE00, false, false},
        {0xFF00, false, false}, {0xFF7F, false, false}, {0xFF80, false, true}, {0xFFFE, false, true},
        {0xFFFF, false, false}, {0x0150, false, false}, {0x8000, false, false},
        {0xC000, true, false},  {0xE000, true, false},  {0xFF80, true, true},  {0xFFFE, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pc);
        Machine m;
        m.code(0xC000, {0x00});
        // DDFF is the cell that echo RAM shows at FDFF, just as C000 appears at E000. The accepted
        // addresses therefore all read a NOP, which costs 4 cycles.
        m.code(0xDDFF, {0x00});
        m.code(0xFF80, {0x00});
        m.code(0xFFFE, {0x00});
        // Started after the code is in place. While the transfer runs only FF80 to FFFE may
        // execute, so C000 and E000 switch from accepted or possible to declined.
        if (row.during_dma) m.start_oam_dma();
        bool executed = false;
        const uint32_t cycles = m.run(quon_try_execute_ram_stub, row.pc, &executed);
        EXPECT_EQ(executed, row.executed);
        EXPECT_EQ(cycles, row.executed ? 4u : 0u);
    }
    EXPECT_FALSE(quon_try_execute_ram_stub(nullptr, kRamPc));
    EXPECT_FALSE(quon_try_execute_highmem_stub(nullptr, kIoPc));
    EXPECT_FALSE(quon_try_execute_hram_stub(nullptr, 0xFF80));
}

// Shows how close to FFFF each form may start. JP NZ and the absolute loads run at FFFD but not at
// FFFE, with the next pc wrapping to 0000. CALL NZ needs one byte more and first runs at FFFC.
// Plain JP is accepted even at FFFE.
TEST(RamExecutorTest, OperandsThatWouldPassTheTopOfMemory) {
    const struct {
        uint16_t pc;
        uint8_t op;
        bool executed;
        uint32_t cycles;
        uint16_t next_pc;
    } rows[] = {
        {0xFFFE, 0xC2, false, 0, 0},  {0xFFFD, 0xC2, true, 12, 0x0000},  // JP NZ not taken (Z set)
        {0xFFFE, 0xEA, false, 0, 0},  {0xFFFD, 0xEA, true, 16, 0x0000},
        {0xFFFE, 0xFA, false, 0, 0},  {0xFFFD, 0xFA, true, 16, 0x0000},
        {0xFFFE, 0xC4, false, 0, 0},  {0xFFFD, 0xC4, false, 0, 0},       {0xFFFC, 0xC4, true, 12, 0xFFFF},
        {0xFFFE, 0xCD, false, 0, 0},  {0xFFFD, 0xCD, false, 0, 0},
        {0xFFFE, 0xC3, true, 16, 0x1280},  // operand from FFFF (IE) and 0000 (ROM)
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        SCOPED_TRACE(row.pc);
        Machine m;
        m.code(row.pc, {row.op});
        // Gives the code at FFFD a known low operand byte. With IE as the high byte, the operand
        // is 80FF.
        if (row.pc < 0xFFFE) m.code(0xFFFE, {0xFF});
        m.ctx->io[kIoIndexIE] = 0x80;
        m.ctx->f_z = 1;
        bool executed = false;
        const uint32_t cycles = m.run(quon_try_execute_ram_stub, row.pc, &executed);
        EXPECT_EQ(executed, row.executed);
        EXPECT_EQ(cycles, row.cycles);
        // run stores row.pc before the call, so a declined instruction must leave exactly that
        // value.
        EXPECT_EQ(m.ctx->pc, row.executed ? row.next_pc : row.pc);
    }
}

TEST(RamExecutorTest, RegisterOperationsAndFlags) {
    const struct {
        uint8_t op;
        uint8_t GBContext::*reg;
    } regs[] = {{0, &GBContext::b}, {1, &GBContext::c}, {2, &GBContext::d}, {3, &GBContext::e},
                {4, &GBContext::h}, {5, &GBContext::l}, {7, &GBContext::a}};
    for (const auto& r : regs) {
        SCOPED_TRACE(r.op);
        Machine m;
        // Three instructions in a row that work on the same register; each later call starts from
        // the pc left by the one before.
        m.code(kRamPc, {static_cast<uint8_t>(0x04 + r.op * 8), static_cast<uint8_t>(0x05 + r.op * 8),
                        static_cast<uint8_t>(0x06 + r.op * 8), 0x99});
        // From 0F, INC carries out of the low nibble to 10 and DEC borrows back to 0F, so both set
        // H. The carry put in below must survive the INC.
        m.ctx.ctx->*r.reg = 0x0F;
        m.ctx->f_c = 1;
        // Watches a neighbour for writes to the wrong register: D normally, but E when D itself is
        // under test.
        const uint8_t untouched = r.reg == &GBContext::d ? m.ctx->e : m.ctx->d;
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, kRamPc));  // INC
        EXPECT_EQ(m.ctx.ctx->*r.reg, 0x10);
        EXPECT_EQ(m.ctx->f_h, 1);
        EXPECT_EQ(m.ctx->f_n, 0);
        EXPECT_EQ(m.ctx->f_c, 1);
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, m.ctx->pc));  // DEC
        EXPECT_EQ(m.ctx.ctx->*r.reg, 0x0F);
        EXPECT_EQ(m.ctx->f_h, 1);
        EXPECT_EQ(m.ctx->f_n, 1);
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, m.ctx->pc));  // LD r,n
        EXPECT_EQ(m.ctx.ctx->*r.reg, 0x99);
        EXPECT_EQ(r.reg == &GBContext::d ? m.ctx->e : m.ctx->d, untouched);
    }

    // The first three columns are opcode, operand and A going in, the rest A and the flags Z, N,
    // H, C coming out. CP 0F against 10 borrows only from the low nibble, CP 20 against 10 only
    // from the high one.
    const struct {
        uint8_t op, operand, a;
        uint8_t result, z, n, h, c;
    } alu[] = {
        {0xAF, 0x00, 0x5A, 0x00, 1, 0, 0, 0}, {0xE6, 0x0F, 0xF0, 0x00, 1, 0, 1, 0},
        {0xEE, 0xFF, 0x0F, 0xF0, 0, 0, 0, 0}, {0xF6, 0x01, 0x80, 0x81, 0, 0, 0, 0},
        {0xFE, 0x5A, 0x5A, 0x5A, 1, 1, 0, 0}, {0xFE, 0x0F, 0x10, 0x10, 0, 1, 1, 0},
        {0xFE, 0x20, 0x10, 0x10, 0, 1, 0, 1},
    };
    for (const auto& row : alu) {
        SCOPED_TRACE(row.op);
        Machine m;
        m.code(kRamPc, {row.op, row.operand});
        m.ctx->a = row.a;
        // Set beforehand so that the logic operations have to clear it, and CP has to replace it.
        m.ctx->f_c = 1;
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, kRamPc));
        EXPECT_EQ(m.ctx->a, row.result);
        EXPECT_EQ(m.ctx->f_z, row.z);
        EXPECT_EQ(m.ctx->f_n, row.n);
        EXPECT_EQ(m.ctx->f_h, row.h);
        EXPECT_EQ(m.ctx->f_c, row.c);
    }
}

TEST(RamExecutorTest, MemoryAndStackForms) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(GBContext*)> check;
    } rows[] = {
        {"LD (HL+),A", {0x22}, [](GBContext* ctx) {
             EXPECT_EQ(gb_read8(ctx, kHl), kA);
             EXPECT_EQ(*gb_hl(ctx), kHl + 1);
         }},
        {"LD (HL-),A", {0x32}, [](GBContext* ctx) {
             EXPECT_EQ(gb_read8(ctx, kHl), kA);
             EXPECT_EQ(*gb_hl(ctx), kHl - 1);
         }},
        {"LD A,(HL+)", {0x2A}, [](GBContext* ctx) {
             EXPECT_EQ(ctx->a, 0x66);
             EXPECT_EQ(*gb_hl(ctx), kHl + 1);
         }},
        {"LD A,(HL-)", {0x3A}, [](GBContext* ctx) {
             EXPECT_EQ(ctx->a, 0x66);
             EXPECT_EQ(*gb_hl(ctx), kHl - 1);
         }},
        {"LD (HL),A", {0x77}, [](GBContext* ctx) { EXPECT_EQ(gb_read8(ctx, kHl), kA); }},
        {"LD A,(HL)", {0x7E}, [](GBContext* ctx) { EXPECT_EQ(ctx->a, 0x66); }},
        {"LDH (n),A", {0xE0, 0x90}, [](GBContext* ctx) { EXPECT_EQ(ctx->hram[0x10], kA); }},
        {"LDH A,(n)", {0xF0, 0x81}, [](GBContext* ctx) { EXPECT_EQ(ctx->a, 0x77); }},
        {"LD (C),A", {0xE2}, [](GBContext* ctx) { EXPECT_EQ(ctx->hram[0x01], kA); }},
        {"LD A,(C)", {0xF2}, [](GBContext* ctx) { EXPECT_EQ(ctx->a, 0x77); }},
        {"LD (nn),A", {0xEA, 0x00, 0xC8}, [](GBContext* ctx) { EXPECT_EQ(gb_read8(ctx, kHl), kA); }},
        {"LD A,(nn)", {0xFA, 0x00, 0xC8}, [](GBContext* ctx) { EXPECT_EQ(ctx->a, 0x66); }},
        {"ADD SP,e", {0xE8, 0xFE}, [](GBContext* ctx) { EXPECT_EQ(ctx->sp, kStackTop - 2); }},
        {"LD HL,SP+e", {0xF8, 0x05}, [](GBContext* ctx) {
             EXPECT_EQ(*gb_hl(ctx), kStackTop + 5);
             EXPECT_EQ(ctx->sp, kStackTop);
         }},
        {"CALL nn", {0xCD, 0x45, 0xC3}, [](GBContext* ctx) {
             EXPECT_EQ(ctx->sp, kStackTop - 2);
             EXPECT_EQ(gb_read16(ctx, ctx->sp), kRamPc + 3);
         }},
        {"RET", {0xC9}, [](GBContext* ctx) { EXPECT_EQ(ctx->sp, kStackTop + 2); }},
        {"RETI", {0xD9}, [](GBContext* ctx) {
             EXPECT_EQ(ctx->sp, kStackTop + 2);
             EXPECT_EQ(ctx->ime, 1);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        for (size_t i = 0; i < row.bytes.size(); ++i) m.code(static_cast<uint16_t>(kRamPc + i), {row.bytes[i]});
        // Two different source values tell the loads apart: 66 lies at C800 for the forms through
        // HL or a full address, 77 at FF81 for the forms through page FF.
        gb_write8(m.ctx, kHl, 0x66);
        m.ctx->hram[0x01] = 0x77;
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, kRamPc));
        row.check(m.ctx);
    }
}

// Opcode 40 normally copies B to itself. Only the switch value 1 makes it stop the context; with 0
// or 2 it just runs. Cycles, pc and B are the same in all three cases.
TEST(RamExecutorTest, TestBreakpointChargesFourCycles) {
    SwitchGuard guard;
    for (uint8_t enabled : {0, 1, 2}) {
        SCOPED_TRACE(enabled);
        quon_test_breakpoint_enabled = enabled;
        Machine m;
        m.code(kRamPc, {0x40});
        const uint8_t b = m.ctx->b;
        bool executed = false;
        EXPECT_EQ(m.run(quon_try_execute_ram_stub, kRamPc, &executed), 4u);
        EXPECT_TRUE(executed);
        EXPECT_EQ(m.ctx->pc, kRamPc + 1);
        EXPECT_EQ(m.ctx->b, b);
        EXPECT_EQ(m.ctx->stopped, enabled == 1 ? 1 : 0);
    }
}

// The serial port completes after exactly the armed number of cycles; its callback records pc and
// plants a marker at FF80, so that a read after it sees the marker and a write after it replaces it.
struct Probe {
    // Static, because the callback is a plain function that receives only the context and the
    // byte.
    static inline uint16_t pc = 0;
    static inline bool fired = false;
    static void on_byte(GBContext* ctx, uint8_t) {
        pc = ctx->pc;
        fired = true;
        ctx->hram[0] = 0xEE;
    }
    // Writes the serial fields directly, so the countdown starts with the next ticked cycle. Call
    // it last, after code and registers are in place.
    static void arm(GBContext* ctx, uint32_t cycles) {
        fired = false;
        ctx->callbacks.serial_byte = on_byte;
        ctx->serial_active = 1;
        ctx->serial_cycles_remaining = cycles;
    }
};

TEST(RamExecutorTest, PcStoresAndAccessesFallOnTheirCycles) {
    // Rows come mostly in pairs, one cycle apart, to pin down the moment of an effect. JP nn still
    // shows C100 at cycle 15 and shows C345 at cycle 16. For LD (HL),A a probe at 7 is overwritten
    // by A, while one at 8 finds the store done and leaves EE.
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t probe_cycle;
        uint16_t pc_at_probe;
        int a_after;    // -1: not checked
        int ff80_after;
    } rows[] = {
        {{0xC3, 0x45, 0xC3}, 15, kRamPc, -1, -1},      // JP nn: target stored before its last cycle
        {{0xC3, 0x45, 0xC3}, 16, 0xC345, -1, -1},
        {{0xC0}, 7, kRamPc, -1, -1},                   // RET NZ not taken: next pc between 7 and 1
        {{0xC0}, 8, kRamPc + 1, -1, -1},
        {{0xC4, 0x45, 0xC3}, 11, kRamPc, -1, -1},      // CALL NZ not taken
        {{0xC4, 0x45, 0xC3}, 12, kRamPc + 3, -1, -1},
        {{0xE9}, 3, kRamPc, -1, -1},                   // JP HL
        {{0xE9}, 4, 0xFF80, -1, -1},
        {{0x06, 0x12}, 1, kRamPc + 2, -1, -1},         // register forms store pc before their tick
        {{0x18, 0x05}, 1, kRamPc + 7, -1, -1},
        {{0x20, 0x05}, 1, kRamPc + 2, -1, -1},
        {{0x77}, 7, kRamPc, -1, kA},                   // write on the last cycle, pc stored after it
        {{0x77}, 8, kRamPc, -1, 0xEE},
        {{0x7E}, 7, kRamPc, 0xEE, -1},
        {{0x7E}, 8, kRamPc, 0x11, -1},
        {{0xF0, 0x80}, 11, kRamPc, 0xEE, -1},
        {{0xF0, 0x80}, 12, kRamPc, 0x11, -1},
        {{0xE0, 0x80}, 11, kRamPc, -1, kA},
        {{0xE0, 0x80}, 12, kRamPc, -1, 0xEE},
        {{0xFA, 0x80, 0xFF}, 15, kRamPc, 0xEE, -1},
        {{0xFA, 0x80, 0xFF}, 16, kRamPc, 0x11, -1},
        {{0xEA, 0x80, 0xFF}, 15, kRamPc, -1, kA},
        {{0xEA, 0x80, 0xFF}, 16, kRamPc, -1, 0xEE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(describe({row.bytes, -1, false, 0, 0}) + " probe " + std::to_string(row.probe_cycle));
        Machine m;
        for (size_t i = 0; i < row.bytes.size(); ++i) m.code(static_cast<uint16_t>(kRamPc + i), {row.bytes[i]});
        *gb_hl(m.ctx) = 0xFF80;
        // The value before the probe fires. A load that ends with 11 read memory before the marker
        // arrived, and one that ends with EE read it afterwards.
        m.ctx->hram[0] = 0x11;
        // Z set means that the NZ forms in the table are not taken, so their pc moves to the next
        // instruction.
        m.ctx->f_z = 1;
        m.ctx->pc = kRamPc;
        Probe::arm(m.ctx, row.probe_cycle);
        ASSERT_TRUE(quon_try_execute_ram_stub(m.ctx, kRamPc));
        // Without this check a probe that never fired would leave the pc of an earlier row to be
        // compared.
        ASSERT_TRUE(Probe::fired);
        EXPECT_EQ(Probe::pc, row.pc_at_probe);
        if (row.a_after >= 0) EXPECT_EQ(m.ctx->a, row.a_after);
        if (row.ff80_after >= 0) EXPECT_EQ(m.ctx->hram[0], row.ff80_after);
    }
}

// I/O page.

std::vector<CycleRow> io_rows() {
    constexpr uint16_t pc = kIoPc;
    const auto at = [](int delta) { return static_cast<uint16_t>(pc + delta); };
    std::vector<CycleRow> rows = {
        {{0x00}, -1, false, 4, at(1)},
        {{0x18, 0x05}, -1, false, 12, at(7)},
        {{0xC3, 0x45, 0xC3}, -1, false, 16, 0xC345},
        {{0xCD, 0x45, 0xC3}, -1, false, 24, 0xC345},
        {{0xC9}, -1, false, 16, kReturnAddress},
        {{0xD9}, -1, false, 16, kReturnAddress},
        {{0xE9}, -1, false, 4, kHl},
        {{0xF3}, -1, false, 4, at(1)},
        {{0xFB}, -1, false, 4, at(1)},
    };
    // The RST opcodes are C7 plus 8 times the vector number and jump to 8 times that number, so EF
    // is vector 5 at 0028.
    for (uint8_t vector = 0; vector < 8; ++vector) {
        rows.push_back({{static_cast<uint8_t>(0xC7 + vector * 8)}, -1, false, 16, static_cast<uint16_t>(vector * 8)});
    }
    add_conditional(&rows, 0x20, {0x05}, 12, at(7), 8, at(2));
    add_conditional(&rows, 0xC0, {}, 20, kReturnAddress, 8, at(1));
    add_conditional(&rows, 0xC2, {0x45, 0xC3}, 16, 0xC345, 12, at(3));
    add_conditional(&rows, 0xC4, {0x45, 0xC3}, 24, 0xC345, 12, at(3));
    return rows;
}

TEST(IoPageExecutorTest, EveryOpcodeOfTheSetWithItsCycles) {
    check_rows(io_rows(), quon_try_execute_highmem_stub, kIoPc);
}

TEST(IoPageExecutorTest, EveryOtherOpcodeIsDeclined) {
    check_declines(opcodes_of(io_rows()), quon_try_execute_highmem_stub, kIoPc);
}

// This executor ends where HRAM begins: FF7F is accepted, FF80 and FEFF are not. Unlike the RAM
// executor on HRAM code, it declines while OAM DMA runs.
TEST(IoPageExecutorTest, RangeAndOamDma) {
    Machine m;
    m.code(0xFF7F, {0x00});
    m.code(0xFF80, {0x00});
    m.code(kIoPc, {0x00});
    EXPECT_TRUE(quon_try_execute_highmem_stub(m.ctx, 0xFF7F));
    EXPECT_FALSE(quon_try_execute_highmem_stub(m.ctx, 0xFF80));
    EXPECT_FALSE(quon_try_execute_highmem_stub(m.ctx, 0xFEFF));
    m.start_oam_dma();
    EXPECT_FALSE(quon_try_execute_highmem_stub(m.ctx, kIoPc));
}

TEST(IoPageExecutorTest, RstAndCallPushTheReturnAddress) {
    Machine m;
    m.code(kIoPc, {0xEF});
    ASSERT_TRUE(quon_try_execute_highmem_stub(m.ctx, kIoPc));
    EXPECT_EQ(m.ctx->pc, 0x0028);
    EXPECT_EQ(m.ctx->sp, kStackTop - 2);
    EXPECT_EQ(gb_read16(m.ctx, m.ctx->sp), kIoPc + 1);
    // Replaces the RST at the same address. The stack pointer is not reset, so the CALL pushes
    // below the address that the RST left there.
    m.code(kIoPc, {0xCD, 0x00, 0xC2});
    ASSERT_TRUE(quon_try_execute_highmem_stub(m.ctx, kIoPc));
    EXPECT_EQ(m.ctx->pc, 0xC200);
    EXPECT_EQ(gb_read16(m.ctx, m.ctx->sp), kIoPc + 3);
}

TEST(IoPageExecutorTest, EiTakesEffectAfterTheNextInstruction) {
    Machine m;
    // The same bit in enable and request makes an interrupt pending from the start, so the only
    // thing holding it back is ime.
    m.ctx->io[kIoIndexIE] = 0x01;
    m.ctx->io[kIoIndexIF] = 0x01;
    m.code(kIoPc, {0xFB, 0x00, 0xF3});
    ASSERT_TRUE(quon_try_execute_highmem_stub(m.ctx, kIoPc));
    EXPECT_EQ(m.ctx->ime, 1);
    EXPECT_EQ(m.ctx->stopped, 0);  // the EI itself does not yield
    // The NOP after EI is where the pending interrupt first takes effect: the instruction
    // completes, pc moves on, and stopped asks the caller to handle it.
    ASSERT_TRUE(quon_try_execute_highmem_stub(m.ctx, m.ctx->pc));
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->pc, kIoPc + 2);
    // The executor does not look at stopped, so the DI runs although the NOP has just set it.
    ASSERT_TRUE(quon_try_execute_highmem_stub(m.ctx, m.ctx->pc));  // DI
    EXPECT_EQ(m.ctx->ime, 0);
    EXPECT_EQ(m.ctx->ime_pending, 0);
}

// OAM-DMA wait loop.

constexpr uint8_t kDmaRoutine[] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// Lies in HRAM well above the ten bytes of the routine, which fill FF80 to FF89, so popping the
// return address never touches work RAM.
constexpr uint16_t kHramStack = 0xFFF0;

// Holds the usual transfer routine: FF80 loads the source page, FF82 writes it to FF46, FF84 loads
// the count 28, FF86 decrements, FF87 jumps back while not zero, FF89 returns. The wait loop can
// be entered at FF82, FF84 or FF86.
struct WaitLoopMachine : Machine {
    WaitLoopMachine() {
        for (size_t i = 0; i < sizeof(kDmaRoutine); ++i) ctx->hram[i] = kDmaRoutine[i];
        ctx->sp = kHramStack;
        ctx->hram[kHramStack - 0xFF80] = kReturnAddress & 0xFF;
        ctx->hram[kHramStack - 0xFF80 + 1] = kReturnAddress >> 8;
    }
    // The last decrement goes from 1 to 0, which sets Z and N and clears H. Neither DEC nor JR
    // touches the carry, so it must equal what went in.
    void expect_loop_result(uint8_t carry) {
        EXPECT_EQ(ctx->a, 0);
        EXPECT_EQ(ctx->f_z, 1);
        EXPECT_EQ(ctx->f_n, 1);
        EXPECT_EQ(ctx->f_h, 0);
        EXPECT_EQ(ctx->f_c, carry);
    }
};

TEST(WaitLoopExecutorTest, RoutineAtFF80RunsInTwoPasses) {
    for (uint8_t carry : {0, 1}) {
        SCOPED_TRACE(carry);
        WaitLoopMachine m;
        m.ctx->f_c = carry;
        m.ctx->f_h = 1;
        gb_write8(m.ctx, 0xC000, 0xAB);  // first byte of the transfer's source
        m.ctx->pc = 0xFF80;
        // The load at FF80 is not part of the recognised pattern, so the RAM executor has to run
        // it first.
        EXPECT_FALSE(quon_try_execute_hram_stub(m.ctx, 0xFF80));
        bool executed = false;
        EXPECT_EQ(m.run(quon_try_execute_ram_stub, 0xFF80, &executed), 8u);  // LD A,0xC0
        ASSERT_TRUE(executed);
        ASSERT_EQ(m.ctx->pc, 0xFF82);
        // 12 cycles for the write to FF46, 8 for loading the count, then 40 rounds: 39 at 16
        // cycles and a last one at 12 because the jump is not taken. That makes 656, and the RET
        // adds 16.
        EXPECT_EQ(m.run(quon_try_execute_hram_stub, 0xFF82, &executed), 656u + 16u);
        ASSERT_TRUE(executed);
        EXPECT_EQ(m.ctx->io[0x46], 0xC0);
        EXPECT_EQ(m.ctx->oam[0], 0xAB);  // the transfer ran during the loop
        m.expect_loop_result(carry);
        EXPECT_EQ(m.ctx->sp, kHramStack + 2);
        EXPECT_EQ(m.ctx->pc, kReturnAddress);
    }
}

TEST(WaitLoopExecutorTest, CycleTotalsOfTheThreeForms) {
    const struct {
        uint16_t pc;
        uint8_t a;
        uint32_t loop_cycles;
    } rows[] = {
        {0xFF82, 0xC0, 656}, {0xFF84, 0x77, 644},  // the delay form loads its own count
        {0xFF86, 0x00, 4092}, {0xFF86, 0x01, 12}, {0xFF86, 0x05, 4 * 16 + 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pc);
        SCOPED_TRACE(row.a);
        // At FF86 the count is whatever A holds. 0 wraps to FF on the first decrement and so means
        // 256 rounds: 255*16+12 = 4092.
        WaitLoopMachine m;
        m.ctx->a = row.a;
        bool executed = false;
        EXPECT_EQ(m.run(quon_try_execute_hram_stub, row.pc, &executed), row.loop_cycles + 16);
        EXPECT_TRUE(executed);
        EXPECT_EQ(m.ctx->pc, kReturnAddress);
        m.expect_loop_result(0);
        if (row.pc != 0xFF82) EXPECT_EQ(m.ctx->io[0x46], 0x00) << "only the full form starts a transfer";
    }
}

TEST(WaitLoopExecutorTest, YieldDuringTheLoopLeavesPcOnTheRet) {
    SwitchGuard guard;
    WaitLoopMachine m;
    // A budget of 100 runs out long before the 644 cycles of the loop are over. As the loop is
    // charged in one tick, it still completes, and only the RET is left for later.
    m.ctx->run_budget_start = m.ctx->cycles;
    m.ctx->run_budget = 100;
    // Set to the maximum so that the budget alone causes the stop, and the count can show how many
    // ticks were made.
    quon_instruction_limit = ~0ull;
    quon_instruction_count = 0;
    bool executed = false;
    EXPECT_EQ(m.run(quon_try_execute_hram_stub, 0xFF84, &executed), 644u);
    EXPECT_EQ(quon_instruction_count, 1u);  // the whole loop is one tick
    EXPECT_TRUE(executed);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->pc, 0xFF89);
    EXPECT_EQ(m.ctx->sp, kHramStack);
    m.expect_loop_result(0);

    // The next dispatch runs the RET through the RAM executor.
    m.ctx->stopped = 0;
    m.ctx->run_budget = 0;
    // A lone RET is not a wait loop, so this executor declines and the RAM executor takes over at
    // FF89.
    EXPECT_FALSE(quon_try_execute_hram_stub(m.ctx, 0xFF89));
    EXPECT_EQ(m.run(quon_try_execute_ram_stub, 0xFF89, &executed), 16u);
    EXPECT_EQ(m.ctx->pc, kReturnAddress);
}

// The pattern is four bytes long. At FFFB its RET is at FFFE, the last byte of HRAM; at FFFC it
// would fall on FFFF, which is the IE register.
TEST(WaitLoopExecutorTest, PatternsOutsideHramOrTouchingFFFFAreNotRecognised) {
    constexpr uint8_t loop[] = {0x3D, 0x20, 0xFD, 0xC9};
    const struct {
        uint16_t at;
        bool recognised;
    } rows[] = {{0xFFFB, true}, {0xFFFC, false}, {0xFF80, true}, {0xC000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at);
        Machine m;
        for (size_t i = 0; i < sizeof(loop); ++i) {
            const uint16_t addr = static_cast<uint16_t>(row.at + i);
            // FFFF is stored straight into the I/O array as IE, so that the full pattern can be
            // read there and the refusal is due to the address alone.
            if (addr == 0xFFFF) m.ctx->io[kIoIndexIE] = loop[i]; else gb_write8(m.ctx, addr, loop[i]);
        }
        // One round of 12 cycles and the RET of 16 give the 28 expected below. Where the pattern
        // is refused, A must still be 1.
        m.ctx->a = 1;
        bool executed = false;
        const uint32_t cycles = m.run(quon_try_execute_hram_stub, row.at, &executed);
        EXPECT_EQ(executed, row.recognised);
        EXPECT_EQ(cycles, row.recognised ? 28u : 0u);
        if (!row.recognised) EXPECT_EQ(m.ctx->a, 1);
    }

    WaitLoopMachine m;
    // Changes only the byte at FF89. Both the bare loop and the full form depend on it, so
    // recognition has to look at the whole pattern, not just its start.
    m.ctx->hram[9] = 0xC8;  // RET Z in place of RET
    EXPECT_FALSE(quon_try_execute_hram_stub(m.ctx, 0xFF86));
    EXPECT_FALSE(quon_try_execute_hram_stub(m.ctx, 0xFF82));
}

TEST(WaitLoopExecutorTest, RecognisedWhileOamDmaRuns) {
    WaitLoopMachine m;
    m.start_oam_dma();
    // A count of 3 means two rounds with the jump taken and one without, plus the RET: 32+12+16 =
    // 60 cycles. Running from HRAM, the loop is accepted during the transfer it is meant to wait
    // for.
    m.ctx->a = 3;
    bool executed = false;
    EXPECT_EQ(m.run(quon_try_execute_hram_stub, 0xFF86, &executed), 2u * 16 + 12 + 16);
    EXPECT_TRUE(executed);
}

}  // namespace
