// A machine generated from a public test ROM: its template and image, and the top-level
// dispatcher's routing, return conditions, instruction limit and trace line.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "dispatch/dispatch.h"
#include "dispatch/executors.h"
#include "dispatch/fallback.h"
#include "dispatch/generated_layer.h"
#include "tests/support/fixtures.h"

namespace {

// The path is relative to the test ROM directory. It stays outside the conditional block because
// the skip message in the other branch prints it too.
constexpr const char* kRomName = "blargg/cpu_instrs/individual/01-special.gb";

#ifdef OSSIVANE_TEST_MACHINE

// Binary mode keeps the bytes unaltered on platforms that translate line ends. If the file cannot
// be opened the result is an empty vector, so callers assert on its size before they index or
// compare.
std::vector<uint8_t> rom_file() {
    std::ifstream in(std::string(OSSIVANE_TESTROMS_DIR) + "/" + kRomName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These ten bytes are written to 0xFF80 through 0xFF89 by the fallback test, which makes 0xFF83
// and 0xFF88 addresses inside the routine and 0xFF90 one outside it.
constexpr uint8_t kHramRoutine[] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kOpLdBcNn = 0x01;  // known to no executor
constexpr uint8_t kOpNop = 0x00;

// A context built the way the program builds one: a copy of the template, then the init.
class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        // The template is copied so that the context is built from a configuration owned by the
        // fixture.
        config_ = *Ossivane_default_config();
        ctx_ = gb_context_create(&config_);
        ASSERT_NE(ctx_, nullptr);
        Ossivane_init(ctx_);
        quon_dispatch_fallback_tracking_enabled = 1;
    }
    // These switches and counters are globals and outlive the context, so they are put back here;
    // a limit or count left behind would change the following tests.
    void TearDown() override {
        gb_context_destroy(ctx_);
        quon_dispatch_fallback_tracking_enabled = 0;
        quon_instruction_limit = 0;
        quon_instruction_count = 0;
        quon_trace_enabled = 0;
    }
    // With `single_step` set the dispatcher returns after one pass, which lets a test count
    // exactly one fallback or one instruction. The flag is cleared afterwards so that later calls
    // on the context run normally.
    void step_at(uint16_t pc) {
        ctx_->single_step = 1;
        gb_dispatch(ctx_, pc);
        ctx_->single_step = 0;
    }
    GBConfig config_{};
    GBContext* ctx_ = nullptr;
};

TEST_F(Machine, TemplateFollowsTheHeader) {
    const std::vector<uint8_t> rom = rom_file();
    ASSERT_GT(rom.size(), 0x150u);
    // Two calls must return the same address: the template is one shared object, not a fresh one
    // per call.
    EXPECT_EQ(Ossivane_default_config(), Ossivane_default_config());
    // Bit 7 of header byte 0x143 marks colour support, so both 0x80 and 0xC0 count as capable, but
    // only 0xC0 sets `rom_cgb_only`.
    const bool capable = (rom[0x143] & 0x80) != 0;
    GBConfig expected;
    // The memory is cleared with memset because the comparison below is bytewise and includes
    // padding, which member assignments would leave undefined.
    std::memset(&expected, 0, sizeof(expected));
    expected.model = capable ? 1 : 0;
    expected.rom_cgb_capable = capable ? 1 : 0;
    expected.rom_cgb_only = rom[0x143] == 0xC0 ? 1 : 0;
    expected.audio_enabled = 1;
    expected.serial_enabled = 1;
    expected.reserved_u32 = 100;
    EXPECT_EQ(std::memcmp(Ossivane_default_config(), &expected, sizeof(GBConfig)), 0);
}

TEST_F(Machine, InitLoadsTheEmbeddedImageAndResets) {
    const std::vector<uint8_t> rom = rom_file();
    // The sizes must agree before the contents are compared, since memcmp reads that many bytes
    // from both buffers.
    ASSERT_EQ(rom_size, rom.size());
    EXPECT_EQ(std::memcmp(rom_data, rom.data(), rom.size()), 0);
    ASSERT_EQ(ctx_->rom_size, rom.size());
    EXPECT_EQ(std::memcmp(ctx_->rom, rom.data(), rom.size()), 0);
    EXPECT_EQ(ctx_->mbc_type, rom[0x147]);
    // 0x0100 is the cartridge entry point, so a freshly initialised machine starts there.
    EXPECT_EQ(ctx_->pc, 0x0100);
}

TEST_F(Machine, EveryAddressWithoutTranslationFallsBackWithItsReason) {
    struct Row {
        uint16_t pc;
        uint16_t bank;
        uint32_t reason;
        int hram_routine;  // 0 leave HRAM alone, 1 the routine, 2 the routine with its first byte changed
    };
    // Bank 1 is expected only in the switchable window 0x4000 to 0x7FFF; every other row reports
    // bank 0. The two 0xFF88 rows differ only in whether the routine is intact, and that alone
    // changes the reason.
    const Row rows[] = {
        {0x0100, 0, kFallbackAddressNotCompiled, 0},
        {0x3FFF, 0, kFallbackAddressNotCompiled, 0},
        {0x4000, 1, kFallbackAddressNotCompiled, 0},
        {0x7FFF, 1, kFallbackAddressNotCompiled, 0},
        {0x8000, 0, kFallbackPageNotCompiled, 0},
        {0xA000, 0, kFallbackPageNotCompiled, 0},
        {0xC000, 0, kFallbackPageNotCompiled, 0},
        {0xFE00, 0, kFallbackPageNotCompiled, 0},
        {0xFF05, 0, kFallbackAddressNotCompiled, 0},  // I/O page, declined by its executor
        {0xFFFF, 0, kFallbackAddressNotCompiled, 0},
        {0xFF90, 0, kFallbackWritableHram, 0},
        {0xFF83, 0, kFallbackAddressNotCompiled, 1},  // routine intact: its page dispatcher
        {0xFF88, 0, kFallbackAddressNotCompiled, 1},
        {0xFF88, 0, kFallbackWritableHram, 2},
    };
    for (const Row& row : rows) {
        // Initialising again for each row starts the fallback count afresh, so the first recorded
        // site belongs to this row.
        Ossivane_init(ctx_);
        if (row.hram_routine) {
            for (uint16_t i = 0; i < sizeof(kHramRoutine); ++i) gb_write8(ctx_, 0xFF80 + i, kHramRoutine[i]);
            // Only the first byte is changed, after the full copy, while the row enters at 0xFF88.
            // The expected reason thus depends on the whole routine and not on the byte being
            // executed.
            if (row.hram_routine == 2) gb_write8(ctx_, 0xFF80, kOpNop);
        }
        // RAM must hold an instruction that the executors decline; one they can run would be
        // executed, and no fallback would be recorded.
        if (row.pc >= 0xC000 && row.pc < 0xFE00) gb_write8(ctx_, row.pc, kOpLdBcNn);
        if (row.pc == 0xFF90) gb_write8(ctx_, row.pc, kOpLdBcNn);
        if (row.pc == 0xFF05) gb_write8(ctx_, row.pc, kOpLdBcNn);  // TIMA, still while the timer is off
        if (row.pc == 0xFFFF) gb_write8(ctx_, row.pc, kOpLdBcNn);

        step_at(row.pc);
        // This is an ASSERT because entry 0 means something only once a fallback has been
        // recorded.
        ASSERT_EQ(ctx_->dispatch_fallbacks, 1u) << std::hex << row.pc;
        const GBFallbackSite& site = ctx_->fallback_sites[0];
        EXPECT_EQ(site.address, row.pc) << std::hex << row.pc;
        EXPECT_EQ(site.bank, row.bank) << std::hex << row.pc;
        EXPECT_EQ(site.reason, row.reason) << std::hex << row.pc;
        EXPECT_EQ(site.compiled_bank_variants, 0) << std::hex << row.pc;
    }
}

TEST_F(Machine, ReturnsAtOnceWhileTheCpuMayNotRun) {
    // Pointers to members let one loop raise each flag on its own after a fresh init, so each is
    // shown to be sufficient by itself.
    uint8_t GBContext::*const flags[] = {&GBContext::stopped, &GBContext::halted, &GBContext::halt_bug};
    quon_instruction_limit = 1000;
    for (auto flag : flags) {
        Ossivane_init(ctx_);
        ctx_->*flag = 1;
        gb_dispatch(ctx_, 0x1234);
        // The requested address is stored in `pc` even though nothing runs, so execution can later
        // resume from there.
        EXPECT_EQ(ctx_->pc, 0x1234);
        EXPECT_EQ(quon_instruction_count, 0u);
        EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);
    }
}

TEST_F(Machine, LoopsOverExecutedCodeUntilTheBudgetIsSpent) {
    // The offset 0xFE is -2 and counts from the address after the two-byte jump: 0xC002 - 2 =
    // 0xC000, so the jump lands on itself.
    gb_write8(ctx_, 0xC000, 0x18);  // JR -2, run by the RAM executor
    gb_write8(ctx_, 0xC001, 0xFE);
    ctx_->pc = 0xC000;
    const uint32_t ran = gb_run_cycles(ctx_, 1000);
    // A lower bound is used because the last jump may carry the total past the budget.
    EXPECT_GE(ran, 1000u);
    EXPECT_EQ(ctx_->pc, 0xC000);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);
}

TEST_F(Machine, EachPassCountsOneInstructionTowardTheLimit) {
    gb_write8(ctx_, 0xC000, kOpNop);
    quon_instruction_limit = 1000;
    ctx_->pc = 0xC000;
    // Running the executor alone first measures what it adds to the count by itself. The count is
    // then cleared, so the difference of one that follows is the dispatcher's share.
    ASSERT_TRUE(quon_try_execute_ram_stub(ctx_, 0xC000));  // the same NOP without the dispatcher
    const uint64_t executor_only = quon_instruction_count;
    quon_instruction_count = 0;
    step_at(0xC000);
    EXPECT_EQ(quon_instruction_count, executor_only + 1);
    EXPECT_EQ(ctx_->pc, 0xC001);
}

TEST_F(Machine, CountAtTheLimitEndsTheProcessBeforeAnythingRuns) {
    quon_instruction_limit = 5;
    quon_instruction_count = 5;
    // The statement runs in a child process, so its exit does not end the test run. A count equal
    // to the limit already triggers it, and the anchored pattern allows no other output on stderr.
    EXPECT_EXIT(step_at(0x0100), ::testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 5\n$");
}

TEST_F(Machine, TraceLineNamesAddressAndBank) {
    gb_write8(ctx_, 0xC000, kOpNop);
    quon_trace_enabled = 1;
    ::testing::internal::CaptureStderr();
    step_at(0xC000);
    step_at(0x4000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The lines are searched for instead of comparing the whole text, since other messages may
    // share stderr. The second address lies in the switchable window and so names bank 1.
    EXPECT_NE(err.find("[TRACE] Dispatch 0xC000 (Bank 0)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[TRACE] Dispatch 0x4000 (Bank 1)\n"), std::string::npos) << err;
}

#else

// Reports a visible skip when the ROM is not configured, instead of letting the suite vanish from
// the results.
TEST(Machine, NeedsTheTestRom) { GTEST_SKIP() << kRomName << " not found"; }

#endif

}  // namespace
