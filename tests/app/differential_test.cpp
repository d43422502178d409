// The differential tester on two machines built alike from a small image: the generated side runs
// through a test dispatcher that can plant a fault or fall back, the other through the interpreter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "app/differential.h"
#include "dispatch/dispatch.h"
#include "dispatch/fallback.h"
#include "interpreter/interpreter.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

// The generated side's dispatcher for these tests: the interpreter, plus a fault applied after a
// chosen dispatch, and addresses from fallback_from on routed through the dispatch fallback.
struct TestDispatcher {
    // Instructions run through gb_dispatch since the last SetUp. With one dispatch per step this
    // equals the step number, which lets fault_at name a step.
    uint64_t dispatches;
    uint64_t fault_at;  // 0: none
    void (*fault)(GBContext*);
    uint32_t fallback_from;  // above 0xFFFF: none
};
// gb_dispatch has a fixed signature with no room for test settings, so they live in this global;
// SetUp puts it back to no fault and no fallback.
TestDispatcher g_dispatcher{0, 0, nullptr, 0x10000};

}  // namespace

// Defined outside the unnamed namespace so that it has external linkage and serves as the
// program's gb_dispatch. It runs instructions from addr until the CPU stops or halts, or after one
// when single_step is set.
void gb_dispatch(GBContext* ctx, uint16_t addr) {
    ctx->pc = addr;
    for (;;) {
        // Tested before each instruction, so a halted or stopped machine returns without adding to
        // the dispatch count.
        if (ctx->stopped || ctx->halted || ctx->halt_bug) return;
        const uint16_t at = ctx->pc;
        // A 16-bit address never reaches the default 0x10000, so by default everything goes to the
        // interpreter.
        if (at >= g_dispatcher.fallback_from) {
            quon_execute_dispatch_fallback(ctx, gb_resolve_rom_bank(ctx, at), at, kFallbackAddressNotCompiled, 0);
        } else {
            gb_interpret(ctx, at);
        }
        // The count is raised first, so the first dispatch is number 1 and a fault_at of 0 matches
        // none. The fault lands after the instruction has run, where the comparison of that same
        // step finds it.
        if (++g_dispatcher.dispatches == g_dispatcher.fault_at && g_dispatcher.fault) g_dispatcher.fault(ctx);
        if (ctx->single_step) return;
    }
}

namespace {

// Offset 0x100 in WRAM. loop_rom's loop raises only L, so its stores stay within C000-C0FF and do
// not reach code placed here.
constexpr uint16_t kRamLoop = 0xC100;

// 0100: NOP; JP 0150. 0150: LD SP,DFF0; LD HL,C000; loop: INC B; LD A,B; LD (HL),A; INC L; JR loop.
// Steps 1-4 reach the loop, which then takes five steps per pass. MBC1 with 8 KiB of RAM.
std::vector<uint8_t> loop_rom() {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x02, 0x00, 0x02);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    // The last byte is the jump distance: the JR sits at 015A, the next instruction would be 015C,
    // and 0xFA is -6, which leads back to INC B at 0156.
    const uint8_t body[] = {0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0, 0x04, 0x78, 0x77, 0x2C, 0x18, 0xFA};
    std::memcpy(&rom[0x100], entry, sizeof(entry));
    std::memcpy(&rom[0x150], body, sizeof(body));
    return rom;
}

// Zero-fills the rest: no injected mismatch, no frame limit, no script, no progress lines and no
// fallback handling unless the test sets them.
GBDifferentialOptions options(uint64_t steps, uint8_t compare_memory = 1) {
    GBDifferentialOptions o{};
    o.steps = steps;
    o.compare_memory = compare_memory;
    return o;
}

// Counts occurrences anywhere in the text, not just at line starts. The searched text may hold
// line breaks, which is how tests check that two lines follow each other directly.
size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++count;
    return count;
}

// The attribute makes the compiler check the arguments against the format. It stands on a
// declaration of its own because GCC does not take it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    // Text beyond 511 characters is cut; the last byte stays for the terminator.
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Holds the two machines that gb_run_differential steps side by side, gen_ as the generated side
// and ref_ as the interpreter side. Both come from the same ROM and settings, so a difference
// comes from what a test plants. A test may replace either machine as long as it destroys the old
// one, since TearDown frees whatever the pointers hold.
class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        // The dispatch count must start from 0 here; a count left by an earlier run would make
        // fault_at hit another step.
        g_dispatcher = TestDispatcher{0, 0, nullptr, 0x10000};
        gen_ = make_machine(true);
        ref_ = make_machine(true);
    }
    // The pointers are left as they are, so a test that calls this itself must call SetUp next;
    // otherwise the framework's own TearDown would destroy the machines twice. The switches are
    // globals that outlive the fixture, hence the reset.
    void TearDown() override {
        gb_context_destroy(gen_);
        gb_context_destroy(ref_);
        quon_dispatch_fallback_tracking_enabled = 0;
        quon_instruction_limit = 0;
        quon_instruction_count = 0;
    }
    // The caller owns the machine and frees it with gb_context_destroy. Passing false for audio
    // gives one without an APU.
    GBContext* make_machine(bool audio) {
        const GBConfig config = test_config(1, false, audio);
        GBContext* ctx = gb_context_create(&config);
        const std::vector<uint8_t> rom = loop_rom();
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
        return ctx;
    }
    // Stderr is captured around the run alone. err_ and result_ describe the latest run, so a test
    // that runs twice checks the first before starting the second.
    bool run(const GBDifferentialOptions* opts) {
        testing::internal::CaptureStderr();
        const bool matched = gb_run_differential(gen_, ref_, opts, &result_);
        err_ = testing::internal::GetCapturedStderr();
        return matched;
    }
    // Both machines run the given code from WRAM.
    void run_from_ram(const std::vector<uint8_t>& code) {
        for (GBContext* ctx : {gen_, ref_}) {
            // 0xC100 - 0xC000 puts the code at WRAM offset 0x100 in both machines.
            std::memcpy(&ctx->wram[kRamLoop - 0xC000], code.data(), code.size());
            // Starting here skips the ROM's entry code, so SP and HL keep their reset values.
            ctx->pc = kRamLoop;
        }
    }
    GBContext* gen_ = nullptr;
    GBContext* ref_ = nullptr;
    GBDifferentialResult result_{};
    std::string err_;
};

TEST_F(Differential, IdenticalMachinesMatchForTheWholeRun) {
    const GBDifferentialOptions opts = options(3000);
    ASSERT_TRUE(run(&opts)) << err_;
    EXPECT_EQ(result_.matched, 1);
    EXPECT_EQ(result_.steps_completed, 3000u);
    EXPECT_EQ(result_.failing_step, 0u);
    EXPECT_EQ(result_.pc, gen_->pc);
    EXPECT_STREQ(result_.message, "matched");
    EXPECT_EQ(gen_->cycles, ref_->cycles);
    // L reaches 0x10 in the 17th pass and again every 256 passes. After 4 opening steps, 2996
    // steps make 599 passes, so C010 is last stored in pass 529.
    EXPECT_NE(gen_->wram[0x10], 0) << "the loop ran and stored";
    EXPECT_EQ(err_, "[DIFF] Matched generated and interpreter execution for 3000 steps / 0 frames\n");
}

TEST_F(Differential, InjectedMismatchIsReportedAtItsStep) {
    GBDifferentialOptions opts = options(100);
    // Steps 1 to 4 are NOP, JP, LD SP and LD HL, so step 5 is the first INC B, at 0156.
    opts.inject_mismatch_step = 5;
    ASSERT_FALSE(run(&opts));
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps_completed, 4u);
    EXPECT_EQ(result_.failing_step, 5u);
    EXPECT_EQ(result_.pc, 0x0156);
    EXPECT_EQ(result_.bank, 0);
    // The injection changes bit 0 of A in one machine only. The run stops there, so the message
    // can be rebuilt from the values both machines still hold.
    EXPECT_EQ(gen_->a ^ ref_->a, 1);
    const std::string message = format("a mismatch: %u != %u", gen_->a, ref_->a);
    EXPECT_EQ(result_.message, message);
    // The heading names the address before the step, 0156, while the state lines show PC after it,
    // 0157. Only the start of the output is compared, which leaves the remaining registers open.
    const std::string expected_head = "[DIFF] Injected mismatch at step 5\n"
                                      "[DIFF] Mismatch at step 5 before 000:0156 opcode=04 78 77\n"
                                      "[DIFF] " + message + "\n"
                                      "[DIFF] Generated PC=000:0157 ";
    EXPECT_EQ(err_.substr(0, expected_head.size()), expected_head);
    EXPECT_EQ(count_lines(err_, "[DIFF] Interpreter PC=000:0157 "), 1u);
    EXPECT_EQ(count_lines(err_, " bytes at "), 0u) << "no code bytes for ROM code";
}

TEST_F(Differential, NoInjectionWithZero) {
    GBDifferentialOptions opts = options(100);
    // Steps are numbered from 1, so 0 matches no step and means no injection.
    opts.inject_mismatch_step = 0;
    EXPECT_TRUE(run(&opts)) << err_;
}

// A fault planted in the generated side after its 12th step (the loop's LD (HL),A at 0158, in its
// second pass), each with the message it must produce.
struct FaultCase {
    // Becomes the last part of the test's name through fault_name, so it may hold only letters,
    // digits and underscores and must be unique in its table.
    const char* name;
    // A plain function pointer; the lambdas in the tables convert to it because they capture
    // nothing.
    void (*fault)(GBContext*);
    // Called after the run, when both machines still stand at the failing step, so it can print
    // their real values.
    std::string (*expected)(GBContext* gen, GBContext* ref);
};

// Compared with or without memory comparison.
const FaultCase kStateFaults[] = {
    {"register", [](GBContext* c) { c->b ^= 0x40; },
     [](GBContext* g, GBContext* r) { return format("b mismatch: %u != %u", g->b, r->b); }},
    {"flag", [](GBContext* c) { c->f_c ^= 1; },
     [](GBContext* g, GBContext* r) { return format("f_c mismatch: %u != %u", g->f_c, r->f_c); }},
    {"clock_64bit", [](GBContext* c) { c->rtc.last_time += 1; },
     [](GBContext* g, GBContext* r) {
         // The cast matches %llu on platforms where uint64_t is unsigned long.
         return format("rtc.last_time mismatch: %llu != %llu", static_cast<unsigned long long>(g->rtc.last_time),
                       static_cast<unsigned long long>(r->rtc.last_time));
     }},
    {"ppu_field", [](GBContext* c) { c->ppu->scx ^= 0x01; },
     [](GBContext* g, GBContext* r) { return format("PPU field scx mismatch: %u != %u", g->ppu->scx, r->ppu->scx); }},
    {"audio_sample", [](GBContext* c) { c->apu->last_left ^= 0x100; },
     [](GBContext* g, GBContext* r) {
         // The fault changes the left sample only, yet the message shows both channels of both
         // machines.
         return format("audio sample mismatch: (%d,%d) != (%d,%d)", g->apu->last_left, g->apu->last_right,
                       r->apu->last_left, r->apu->last_right);
     }},
};

// Compared only with memory comparison.
const FaultCase kMemoryFaults[] = {
    {"wram_byte", [](GBContext* c) { c->wram[0x123] ^= 0xFF; },
     [](GBContext* g, GBContext* r) {
         // Address C123, outside the C000-C0FF range the loop writes, so the fault is not
         // overwritten. The offset is printed without leading zeros, the bytes with two digits.
         return format("WRAM mismatch at offset 0x123: %02X != %02X", g->wram[0x123], r->wram[0x123]);
     }},
    {"eram_byte", [](GBContext* c) { c->eram[0x1F05] ^= 0x5A; },
     [](GBContext* g, GBContext* r) {
         return format("ERAM mismatch at offset 0x1F05: %02X != %02X", g->eram[0x1F05], r->eram[0x1F05]);
     }},
    {"hram_byte", [](GBContext* c) { c->hram[0x7E] ^= 0x01; },
     [](GBContext* g, GBContext* r) {
         // 0xFF80 + 0x7E = 0xFFFE, the last HRAM byte, so a comparison that ends one byte early
         // would miss it.
         return format("HRAM mismatch at offset 0x7E: %02X != %02X", g->hram[0x7E], r->hram[0x7E]);
     }},
    {"framebuffer", [](GBContext* c) { c->ppu->framebuffer[0x2A] ^= 0x03; },
     [](GBContext* g, GBContext* r) {
         return format("PPU framebuffer mismatch at offset 0x2A: %02X != %02X", g->ppu->framebuffer[0x2A],
                       r->ppu->framebuffer[0x2A]);
     }},
};

// Deriving the memory fixture from this one keeps two sets of tests apart: the report test runs
// for both fault tables, the unseen test for the memory table alone.
class DifferentialFault : public Differential, public ::testing::WithParamInterface<FaultCase> {};
class DifferentialMemoryFault : public DifferentialFault {};

TEST_P(DifferentialFault, IsReportedAtTheStepItAppears) {
    const FaultCase& fault = GetParam();
    // Steps 5 to 9 are the loop's first pass, 10 and 11 are INC B and LD A,B, and 12 is the store
    // at 0158.
    g_dispatcher.fault_at = 12;
    g_dispatcher.fault = fault.fault;
    const GBDifferentialOptions opts = options(200);
    ASSERT_FALSE(run(&opts));
    EXPECT_EQ(result_.failing_step, 12u);
    // The failing step does not count as completed: 12 - 1 = 11.
    EXPECT_EQ(result_.steps_completed, 11u);
    EXPECT_EQ(result_.pc, 0x0158);
    const std::string message = fault.expected(gen_, ref_);
    EXPECT_EQ(result_.message, message);
    EXPECT_EQ(count_lines(err_, "[DIFF] Mismatch at step 12 before 000:0158 opcode=77 2C 18\n[DIFF] " + message + "\n"),
              1u)
        << err_;
}

TEST_P(DifferentialMemoryFault, PassesUnseenWithoutMemoryComparison) {
    const FaultCase& fault = GetParam();
    g_dispatcher.fault_at = 12;
    g_dispatcher.fault = fault.fault;
    // The loop never reads the changed bytes, so registers and clocks stay equal and nothing else
    // gives the fault away during the 200 steps.
    const GBDifferentialOptions opts = options(200, 0);
    EXPECT_TRUE(run(&opts)) << err_;
}

std::string fault_name(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(State, DifferentialFault, ::testing::ValuesIn(kStateFaults), fault_name);
// The memory table is used twice: here the faults must be reported, and in the next instantiation
// they must go unnoticed.
INSTANTIATE_TEST_SUITE_P(Memory, DifferentialFault, ::testing::ValuesIn(kMemoryFaults), fault_name);
INSTANTIATE_TEST_SUITE_P(Memory, DifferentialMemoryFault, ::testing::ValuesIn(kMemoryFaults), fault_name);

TEST_F(Differential, PresenceOfOneApuOnlyIsAMismatchAtTheFirstStep) {
    gb_context_destroy(ref_);
    // TearDown frees this replacement in place of the machine destroyed above.
    ref_ = make_machine(false);
    const GBDifferentialOptions opts = options(10);
    ASSERT_FALSE(run(&opts));
    // The machines differ from the start, but the first comparison comes after step 1.
    EXPECT_EQ(result_.failing_step, 1u);
    EXPECT_STREQ(result_.message, "APU presence mismatch");
}

TEST_F(Differential, NoApuOnEitherSideSkipsTheSampleComparison) {
    gb_context_destroy(gen_);
    gb_context_destroy(ref_);
    gen_ = make_machine(false);
    ref_ = make_machine(false);
    const GBDifferentialOptions opts = options(50);
    EXPECT_TRUE(run(&opts)) << err_;
}

// Parts present on one side only; none on either side counts as equal.
TEST_F(Differential, PresenceAndSizeMismatches) {
    char message[kDiffMessageSize] = "";
    // Kept so that the machine gets its PPU back before TearDown destroys it.
    GBPPUState* ppu = ref_->ppu;
    ref_->ppu = nullptr;
    EXPECT_FALSE(gb_diff_compare_ppu(gen_, ref_, false, message));
    EXPECT_STREQ(message, "PPU presence mismatch");
    ref_->ppu = ppu;

    const uint64_t eram_size = ref_->eram_size;
    // Only the size field changes: 0x2000 against 0x800 gives the 8192 and 2048 in the message.
    // The old value is put back afterwards.
    ref_->eram_size = 0x800;
    EXPECT_FALSE(gb_diff_compare_memory(gen_, ref_, message));
    EXPECT_STREQ(message, "eram_size mismatch: 8192 != 2048");
    ref_->eram_size = eram_size;

    const uint8_t byte = 1;
    EXPECT_FALSE(gb_diff_compare_region("VRAM", nullptr, &byte, 1, message));
    EXPECT_STREQ(message, "VRAM presence mismatch");
    // With both pointers null the region counts as equal, even though the size given is 1.
    EXPECT_TRUE(gb_diff_compare_region("VRAM", nullptr, nullptr, 1, message));
}

TEST_F(Differential, MismatchInRamCodeAddsCodeBytesOfBothMachines) {
    // The JR at C102 has distance 0xFC, or -4, and C104 - 4 = C100. Three steps make a pass, so
    // step 4 is INC B at C100 again.
    run_from_ram({0x04, 0x78, 0x18, 0xFC});  // C100: INC B; LD A,B; JR C100
    g_dispatcher.fault_at = 4;
    g_dispatcher.fault = [](GBContext* c) { c->b ^= 0x01; };
    const GBDifferentialOptions opts = options(50);
    ASSERT_FALSE(run(&opts));
    EXPECT_EQ(result_.failing_step, 4u);
    EXPECT_EQ(result_.pc, kRamLoop);
    // Eight bytes are printed from C100: the four of the loop and then four zero bytes. Both lines
    // agree because the fault is in a register and not in the code.
    EXPECT_EQ(count_lines(err_, "[DIFF] Generated bytes at 000:C100: 04 78 18 FC 00 00 00 00\n"
                                "[DIFF] Interpreter bytes at 000:C100: 04 78 18 FC 00 00 00 00\n"),
              1u)
        << err_;
}

TEST_F(Differential, RepeatedFallbackAtOneSiteIsLoggedOnce) {
    quon_dispatch_fallback_tracking_enabled = 1;
    // Code in WRAM lies above 0x8000, so every instruction of this test goes through the fallback.
    g_dispatcher.fallback_from = 0x8000;
    // Distance 0xFE is -2, so the JR jumps to itself and all 50 steps fall back at the same
    // address.
    run_from_ram({0x18, 0xFE});  // C100: JR C100
    GBDifferentialOptions opts = options(50);
    opts.log_fallbacks = 1;
    ASSERT_TRUE(run(&opts)) << err_;
    EXPECT_EQ(count_lines(err_, "[DIFF] Generated fallback to interpreter at 000:C100\n"
                                "[DIFF] Generated fallback bytes at 000:C100: 18 FE 00 00 00 00 00 00\n"),
              1u)
        << err_;
    // The searched text begins both lines of the pair, so one report counts as 2.
    EXPECT_EQ(count_lines(err_, "[DIFF] Generated fallback"), 2u);
}

TEST_F(Differential, FallbackFailsTheRunWhenRefused) {
    quon_dispatch_fallback_tracking_enabled = 1;
    // Step 5 is INC B and step 6 is LD A,B, which makes this store step 7.
    g_dispatcher.fallback_from = 0x0158;  // the loop's LD (HL),A, first reached at step 7
    GBDifferentialOptions opts = options(50);
    opts.fail_on_fallback = 1;
    // The run fails although the two machines agree; the fallback alone is enough when
    // fail_on_fallback is set.
    ASSERT_FALSE(run(&opts));
    EXPECT_EQ(result_.failing_step, 7u);
    EXPECT_EQ(result_.steps_completed, 6u);
    EXPECT_EQ(result_.pc, 0x0158);
    EXPECT_EQ(result_.bank, 0);
    EXPECT_STREQ(result_.message, "generated fallback to interpreter at 000:0158");
    EXPECT_EQ(err_, "[DIFF] generated fallback to interpreter at 000:0158\n") << "no state lines";
}

TEST_F(Differential, RunLimits) {
    struct Row {
        uint64_t steps, frames;
        uint64_t expected_steps;  // 0: bounded by the frames
        uint64_t expected_frames;
    };
    // With no limit at all the run takes 10000 steps. With both limits the one reached first ends
    // it: 40 steps are over long before three frames.
    const Row rows[] = {
        {0, 0, 10000, 0},
        {0, 3, 0, 3},
        {40, 3, 40, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "steps " << row.steps << " frames " << row.frames);
        // Each row needs new machines, since clocks and frame counts carry on from one run to the
        // next.
        TearDown();
        SetUp();
        GBDifferentialOptions opts = options(row.steps, 0);
        opts.frames = row.frames;
        ASSERT_TRUE(run(&opts)) << err_;
        EXPECT_EQ(result_.frames, row.expected_frames);
        EXPECT_EQ(gen_->completed_frames, row.expected_frames);
        if (row.expected_steps != 0) {
            EXPECT_EQ(result_.steps_completed, row.expected_steps);
        } else {
            // A pass takes 32 cycles in five steps, about 6.4 a step. Three frames of 70224 cycles
            // are 210672, or roughly 32900 steps, so 20000 leaves a wide margin.
            EXPECT_GT(result_.steps_completed, 20000u) << "three frames of a 6-cycle loop";
            EXPECT_EQ(gen_->frame_done, 0) << "the last frame end was taken";
        }
    }
}

TEST_F(Differential, ProgressLinesFollowTheInterval) {
    GBDifferentialOptions opts = options(2500, 0);
    opts.log_interval = 1000;
    ASSERT_TRUE(run(&opts));
    // The searched text ends at 000:01 because the rest of the address depends on where in the
    // loop the step falls.
    EXPECT_EQ(count_lines(err_, "[DIFF] Matched 1000/2500 steps at 000:01"), 1u) << err_;
    EXPECT_EQ(count_lines(err_, "[DIFF] Matched 2000/2500 steps at 000:01"), 1u);
    // Lines are due at steps 1000 and 2000 only. The closing line says "for 2500 steps" without a
    // slash and is not counted.
    EXPECT_EQ(count_lines(err_, "/2500 steps"), 2u);

    TearDown();
    SetUp();
    opts.log_interval = 0;
    ASSERT_TRUE(run(&opts));
    // The closing line also begins with this text, so a count of 1 means that no progress line was
    // printed.
    EXPECT_EQ(count_lines(err_, "[DIFF] Matched"), 1u) << "the closing line only";
}

TEST_F(Differential, ProgressWithoutStepLimitHasNoTotal) {
    GBDifferentialOptions opts = options(0, 0);
    opts.frames = 1;
    // One frame is about 70224 / 6.4 = 10970 steps, enough to pass step 4000.
    opts.log_interval = 4000;
    ASSERT_TRUE(run(&opts));
    EXPECT_EQ(count_lines(err_, "[DIFF] Matched 4000 steps at 000:01"), 1u) << err_;
}

TEST_F(Differential, DefaultsWithoutOptions) {
    testing::internal::CaptureStderr();
    // Null options and a null result are both accepted.
    const bool matched = gb_run_differential(gen_, ref_, nullptr, nullptr);
    err_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(matched);
    // A line every 1000 steps, with the one at step 10000 included, makes ten.
    EXPECT_EQ(count_lines(err_, "/10000 steps at "), 10u);
    EXPECT_EQ(count_lines(err_, "execution for 10000 steps"), 1u);
}

TEST_F(Differential, SwitchesAndOverridesAreRestored) {
    // The two machines get different states and separate pointers, so a run that swapped or shared
    // them on the way out would be noticed.
    GBJoypadState gen_before{0x00, 0x00};
    GBJoypadState ref_before{0x0F, 0x0F};
    gen_->joypad_override = &gen_before;
    ref_->joypad_override = &ref_before;
    quon_instruction_count = 77;
    quon_instruction_limit = 3;  // would end the process inside the run if it acted
    // The rows leave the run in different ways: a script that matches, an injected mismatch at
    // step 10, a plain match without a script, and a script refused for its count of 0.
    const struct {
        const char* script;
        uint64_t inject;
    } rows[] = {{"F0:A:1", 0}, {"", 10}, {nullptr, 0}, {"F0:A:0", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script ? row.script : "(null)");
        GBDifferentialOptions opts = options(50);
        opts.input_script = row.script;
        opts.inject_mismatch_step = row.inject;
        // The result is ignored on purpose: whether the run matches differs by row, and the
        // restored values are checked either way.
        run(&opts);
        EXPECT_EQ(quon_instruction_count, 77u);
        EXPECT_EQ(quon_instruction_limit, 3u);
        EXPECT_EQ(gen_->joypad_override, &gen_before);
        EXPECT_EQ(ref_->joypad_override, &ref_before);
    }
    quon_instruction_limit = 0;
}

TEST_F(Differential, ScriptPressesReachTheGameThroughTheOverride) {
    // A read of P1 with the direction keys selected, in a loop: C100: LDH A,(00); JR C100.
    run_from_ram({0xF0, 0x00, 0x18, 0xFC});
    // In P1 a clear bit selects a group. 0x20 has bit 4 clear, which selects the direction keys,
    // and bit 5 set, which leaves the buttons out.
    for (GBContext* ctx : {gen_, ref_}) ctx->io[0x00] = 0x20;
    GBDifferentialOptions opts = options(30);
    opts.input_script = "F0:UR:1";
    ASSERT_TRUE(run(&opts)) << err_;
    // A pressed key reads as 0. Right is bit 0 and up is bit 2, so the low bits are 1010, or 0x0A.
    EXPECT_EQ(gen_->a & 0x0F, 0x0A) << "up and right read as pressed";
    // Directions and buttons combined with AND: 0xFA & 0xFF = 0xFA.
    EXPECT_EQ(gen_->last_joypad, 0xFA);
}

// F0:A:1 holds A until the first frame end, when the script is applied again on frame clock 1.
TEST_F(Differential, FrameEntryEndsAtTheFrameEnd) {
    const struct {
        uint64_t steps, frames;
        uint8_t last_joypad;
    } rows[] = {{30, 0, 0xFE}, {0, 1, 0xFF}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "frames " << row.frames);
        TearDown();
        SetUp();
        GBDifferentialOptions opts = options(row.steps, 0);
        opts.frames = row.frames;
        opts.input_script = "F0:A:1";
        ASSERT_TRUE(run(&opts)) << err_;
        EXPECT_EQ(gen_->last_joypad, row.last_joypad);
        EXPECT_EQ(ref_->last_joypad, row.last_joypad);
    }
}

// A machine halted with the joypad interrupt enabled and IME clear wakes on a new press in a
// selected group, on both sides at the same step; a press in the other group does not wake it.
TEST_F(Differential, ScriptedPressWakesAHaltedMachineOnBothSides) {
    // The script presses up, a direction key. P1 0x20 selects the directions, so the press wakes
    // the machine; 0x10 selects the buttons, so it does not.
    const struct {
        uint8_t p1;
        bool wakes;
    } rows[] = {{0x20, true}, {0x10, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "P1 " << int(row.p1));
        TearDown();
        SetUp();
        for (GBContext* ctx : {gen_, ref_}) {
            ctx->io[0x00] = row.p1;
            ctx->io[kIoIndexIF] = 0;
            ctx->io[kIoIndexIE] = 0x10;
            // With IME clear the wake does not jump to an interrupt handler: execution goes on at
            // pc, and the request bit in IF stays set for the check below.
            ctx->ime = 0;
            ctx->halted = 1;
            ctx->pc = 0x0156;
            // B starts at 0 so that a nonzero value proves the loop ran; 40 steps are too few for
            // it to wrap back to 0.
            ctx->b = 0;
            *gb_hl(ctx) = 0xC000;
        }
        // The press begins 40 cycles after the current clock, so the machines first spend some
        // steps halted. It then lasts 100000 cycles, longer than the run. The string must outlive
        // the run because the options keep only its pointer.
        const std::string script = "C" + std::to_string(gen_->total_cycles + 40) + ":U:100000";
        GBDifferentialOptions opts = options(40);
        opts.input_script = script.c_str();
        ASSERT_TRUE(run(&opts)) << err_;
        EXPECT_EQ(gen_->halted, row.wakes ? 0 : 1);
        EXPECT_EQ((gen_->io[kIoIndexIF] & 0x10) != 0, row.wakes);
        EXPECT_EQ(gen_->b != 0, row.wakes) << "the loop ran after the wake";
    }
}

TEST_F(Differential, RefusedScriptTouchesNothing) {
    const uint16_t pc = gen_->pc;
    const uint32_t cycles = gen_->cycles;
    GBDifferentialOptions opts = options(50);
    // The first piece is valid and would press A at once, so the checks below also prove that the
    // whole script is parsed before anything runs.
    opts.input_script = "F0:A:1, F5x:A:1";
    ASSERT_FALSE(run(&opts));
    // Two spaces follow the colon: one belongs to the message and one is the space the refused
    // piece began with.
    EXPECT_STREQ(result_.message, "invalid input script token:  F5x:A:1");
    EXPECT_EQ(result_.steps_completed, 0u);
    EXPECT_EQ(result_.failing_step, 0u);
    EXPECT_EQ(err_, "[DIFF] invalid input script token:  F5x:A:1\n");
    EXPECT_EQ(gen_->pc, pc);
    EXPECT_EQ(gen_->cycles, cycles);
    EXPECT_EQ(gen_->joypad_override, nullptr);
}

TEST(DifferentialScript, AcceptedPieces) {
    static GBDiffInputScript script;
    char message[kDiffMessageSize] = "";
    // Masks have a 0 for each held key. A, B, T and S clear bits 0 to 3 of buttons, so BTS gives
    // 0xFF - 0x0E = 0xF1; R, L, U and D do the same in dpad, so DL gives 0xF5. The clock letter
    // works in either case and may be left out for frames, but a lower-case key counts as no key.
    // Blanks are ignored, as is the B after the long run of A's.
    const struct {
        const char* text;
        GBDiffInputKind kind;
        uint64_t start, count;
        uint8_t dpad, buttons;
    } rows[] = {
        {"F0:A:1", GBDiffInputKind::kFrames, 0, 1, 0xFF, 0xFE},
        {" F 0 : A : 1 ", GBDiffInputKind::kFrames, 0, 1, 0xFF, 0xFE},
        {"f7:BTS:2", GBDiffInputKind::kFrames, 7, 2, 0xFF, 0xF1},
        {"C100:UR:50", GBDiffInputKind::kCycles, 100, 50, 0xFA, 0xFF},
        {"c\t9:DL:1", GBDiffInputKind::kCycles, 9, 1, 0xF5, 0xFF},
        {"0::5", GBDiffInputKind::kFrames, 0, 5, 0xFF, 0xFF},
        {"3:a-u-x:1", GBDiffInputKind::kFrames, 3, 1, 0xFF, 0xFF},
        {"1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB:1", GBDiffInputKind::kFrames, 1, 1, 0xFF, 0xFE},
        {",,F2:S:18446744073709551615, ,", GBDiffInputKind::kFrames, 2, UINT64_MAX, 0xFF, 0xF7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_TRUE(gb_diff_parse_input_script(row.text, &script, message)) << message;
        // The same object is parsed into for every row, so a count of 1 also shows that entries of
        // the row before are gone. Empty pieces between commas add none.
        ASSERT_EQ(script.entry_count, 1u);
        EXPECT_EQ(script.entries[0].kind, row.kind);
        EXPECT_EQ(script.entries[0].start, row.start);
        EXPECT_EQ(script.entries[0].count, row.count);
        EXPECT_EQ(script.entries[0].dpad, row.dpad);
        EXPECT_EQ(script.entries[0].buttons, row.buttons);
    }
}

TEST(DifferentialScript, RefusedPiecesNameTheWholePiece) {
    static GBDiffInputScript script;
    // The faults are a zero count, a missing number or field, stray characters, an unknown clock
    // letter, signs, a start of 2^64 that does not fit 64 bits, and a fourth field.
    for (const char* piece : {"F5:A:0", ":A:1", "F5x:A:1", "P0:A:1", "F5", "F5:A", "F:A:1", "F5:A:", "F-1:A:1",
                              "F5:A:+1", "F18446744073709551616:A:1", "F5:A:1:2x"}) {
        SCOPED_TRACE(piece);
        char message[kDiffMessageSize] = "";
        // Valid pieces on both sides make sure the message picks out the faulty one, not the first
        // or the last.
        const std::string text = std::string("F0:A:1,") + piece + ",F1:B:1";
        EXPECT_FALSE(gb_diff_parse_input_script(text.c_str(), &script, message));
        EXPECT_EQ(std::string(message), std::string("invalid input script token: ") + piece);
    }
}

TEST(DifferentialScript, HoldsAtMost2048Entries) {
    static GBDiffInputScript script;
    char message[kDiffMessageSize] = "";
    std::string text;
    // The text ends in a comma, and the empty piece after it is not counted, so exactly 2048
    // entries remain. The piece added below is number 2049.
    for (int i = 0; i < 2048; ++i) text += "F" + std::to_string(i) + ":A:1,";
    ASSERT_TRUE(gb_diff_parse_input_script(text.c_str(), &script, message)) << message;
    EXPECT_EQ(script.entry_count, 2048u);
    text += "F9:B:1";
    EXPECT_FALSE(gb_diff_parse_input_script(text.c_str(), &script, message));
    EXPECT_STREQ(message, "input script exceeds 2048 entries");
}

TEST(DifferentialScript, EntriesActOnTheirOwnClock) {
    static GBDiffInputScript script;
    char message[kDiffMessageSize] = "";
    // A is held in frames 1 and 2, up and right in cycles 100 to 149, and B in frame 0. The end of
    // each span is not part of it.
    ASSERT_TRUE(gb_diff_parse_input_script("F1:A:2,C100:UR:50,F0:B:1", &script, message));
    const GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    ctx->io[0x00] = 0x30;  // no group selected: no interrupt
    // At cycle 99 the directions are not yet held, at 100 and 149 they are, and at 150 they are
    // over. On the frame clock B gives way to A at frame 1, and A ends at frame 3.
    const struct {
        uint64_t frame, cycles;
        uint8_t dpad, buttons;
    } rows[] = {
        {0, 99, 0xFF, 0xFD}, {0, 100, 0xFA, 0xFD}, {1, 149, 0xFA, 0xFE}, {2, 150, 0xFF, 0xFE}, {3, 0, 0xFF, 0xFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "frame " << row.frame << " cycles " << row.cycles);
        // The two clocks are set by hand, so entries of one kind can start or end while the other
        // clock stands still.
        script.frame_clock = row.frame;
        ctx->total_cycles = row.cycles;
        GBJoypadState state{0xFF, 0xFF};
        gb_diff_apply_input_state(&script, ctx, &state);
        EXPECT_EQ(state.dpad, row.dpad);
        EXPECT_EQ(state.buttons, row.buttons);
        EXPECT_EQ(ctx->last_joypad, row.dpad & row.buttons);
        EXPECT_EQ(ctx->io[kIoIndexIF] & 0x10, 0);
    }
    // An entry that runs to the end of the clock's range stays active (start + count would wrap).
    ASSERT_TRUE(gb_diff_parse_input_script("F2:S:18446744073709551615", &script, message));
    // 2 + (2^64 - 1) wraps to 1. A check of the form clock < start + count would therefore call
    // the entry over at frame 5.
    script.frame_clock = 5;
    GBJoypadState state{0xFF, 0xFF};
    gb_diff_apply_input_state(&script, ctx, &state);
    EXPECT_EQ(state.buttons, 0xF7);
}

TEST(DifferentialScript, NewPressInASelectedGroupRaisesTheJoypadInterrupt) {
    static GBDiffInputScript script;
    char message[kDiffMessageSize] = "";
    ASSERT_TRUE(gb_diff_parse_input_script("F0:A:1", &script, message));
    const GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    // An interrupt needs a key that goes from released to held in a group P1 selects. A is a
    // button: P1 0x10 selects the buttons and raises it, 0x20 does not, an A held already (0xFE)
    // is no new press, and 0x00 selects both groups.
    const struct {
        uint8_t p1;
        uint8_t held_buttons;  // the machine's joypad state before
        bool raises;
    } rows[] = {{0x10, 0xFF, true}, {0x20, 0xFF, false}, {0x10, 0xFE, false}, {0x00, 0xFF, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "P1 " << int(row.p1) << " held " << int(row.held_buttons));
        ctx->io[0x00] = row.p1;
        ctx->io[kIoIndexIF] = 0;
        ctx->halted = 1;
        // Holds the keys as they were before the script is applied; the call compares against it
        // to find new presses and then updates it.
        GBJoypadState state{0xFF, row.held_buttons};
        gb_diff_apply_input_state(&script, ctx, &state);
        EXPECT_EQ((ctx->io[kIoIndexIF] & 0x10) != 0, row.raises);
        EXPECT_EQ(ctx->halted, row.raises ? 0 : 1);
    }
}

TEST(DifferentialText, TrimAscii) {
    // Only the ends are trimmed; the blank between a and b stays. Text made of blanks alone
    // becomes empty.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"  a b \t\n\v\f\r", "a b"}, {"", ""}, {" \r\n", ""}, {"x", "x"}};
    for (const auto& row : rows) {
        // The rows are string literals, so the function gets a writable copy.
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%s", row.in);
        EXPECT_STREQ(gb_diff_trim_ascii(buffer), row.out);
    }
}

TEST(DifferentialText, StateAndCodeBytesLines) {
    const GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    std::vector<uint8_t> rom = test_rom(0x10000, 0x01, 0x01, 0x00);
    const uint8_t code[] = {0x31, 0xF0, 0xDF, 0x21, 0x00, 0xC0, 0x04, 0x78};
    // Banks are 0x4000 bytes, so file offset 0x4123 lies in bank 1 and is seen at address 4123,
    // printed as 001:4123.
    std::memcpy(&rom[0x4123], code, sizeof(code));
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    ctx->pc = 0x4123;
    ctx->sp = 0xDFF0;
    // Nearly every field gets a value of its own, so two fields printed in each other's place
    // would show up in the text.
    ctx->a = 0x12; ctx->b = 0x34; ctx->c = 0x56; ctx->d = 0x78; ctx->e = 0x9A; ctx->h = 0xBC; ctx->l = 0xDE;
    // F is cleared while three flags are set, so the F=B0 expected below can only come from the
    // separate flags: 0x80 + 0x20 + 0x10.
    ctx->f = 0x00;
    ctx->f_z = 1; ctx->f_n = 0; ctx->f_h = 1; ctx->f_c = 1;
    ctx->ime = 1; ctx->ime_pending = 0; ctx->halted = 1; ctx->stopped = 0; ctx->stop_mode_active = 1;
    ctx->halt_bug = 0; ctx->cgb_double_speed = 1; ctx->cgb_system_cycle_remainder = 1;
    ctx->ram_bank = 2; ctx->wram_bank = 3; ctx->vram_bank = 1;
    ctx->dma.progress = 40; ctx->dma.cycles_remaining = 600;
    ctx->hdma.source = 0xC000; ctx->hdma.dest = 0x8800; ctx->hdma.blocks_remaining = 5;
    ctx->cycles = 123456; ctx->frame_cycles = 7890; ctx->div_counter = 0xABCD;
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    gb_diff_print_state(stream, "Generated", ctx);
    gb_diff_print_code_bytes(stream, "Interpreter", ctx, 0x4123);
    // A stream needs repositioning between writing and reading, and this also returns to its
    // start.
    std::rewind(stream);
    char text[512] = "";
    // One byte is held back from the read, so the terminator placed after the bytes read is still
    // inside the buffer.
    text[std::fread(text, 1, sizeof(text) - 1, stream)] = '\0';
    std::fclose(stream);
    EXPECT_EQ(std::string(text),
              "[DIFF] Generated PC=001:4123 SP=DFF0 A=12 B=34 C=56 D=78 E=9A H=BC L=DE F=B0 IME=1 IME_PENDING=0 "
              "HALT=1 STOP=0 STOP_MODE=1 HALT_BUG=0 DS=1 DS_REM=1 ROM=001 RAM=02 WRAM=3 VRAM=1 DMA=40/600 "
              "HDMA=C000->8800/5 CYC=123456 FRAME=7890 DIV=ABCD\n"
              "[DIFF] Interpreter bytes at 001:4123: 31 F0 DF 21 00 C0 04 78\n");
}

}  // namespace
