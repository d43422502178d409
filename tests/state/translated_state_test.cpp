// Save states on the built-in cartridge's translated build: generated code resumes at the restored
// pc and the run goes on exactly as it would have without the save and the load, and a state file
// starts the differential tester's two machines in the middle of the attract mode.
#include "app/differential.h"
#include "tests/state/state_files.h"

namespace {

constexpr uint32_t kIntoTheDemo = 900;  // the attract mode's demo game starts by itself before this

TEST_F(StateFile, TranslatedRunContinuesAcrossALoadAsIfUninterrupted) { expect_continuity(100, 50); }

TEST_F(StateFile, TranslatedAttractModeContinuesAcrossALoad) { expect_continuity(kIntoTheDemo, 300); }

TEST_F(StateFile, DifferentialTesterStartsFromAStateFile) {
    RomRun* run = open();
    rom_run_settle(run, kIntoTheDemo);
    const std::string file = path("demo.state");
    ASSERT_TRUE(gb_context_save_state_file(run->ctx, file.c_str()));
    const uint64_t frames_at_save = run->ctx->completed_frames;

    const GBConfig config = *Ossivane_default_config();
    GBContext* generated = gb_context_create(&config);
    GBContext* interpreter = gb_context_create(&config);
    ASSERT_TRUE(generated && interpreter);
    Ossivane_init(generated);
    Ossivane_init(interpreter);
    EXPECT_TRUE(gb_context_load_state_file(generated, file.c_str()));
    EXPECT_TRUE(gb_context_load_state_file(interpreter, file.c_str()));
    GBDifferentialOptions options{};
    options.frames = 100;
    GBDifferentialResult result{};
    gb_run_differential(generated, interpreter, &options, &result);
    EXPECT_TRUE(result.matched) << "step " << result.failing_step << ": " << result.message;
    EXPECT_EQ(result.frames, 100u);
    EXPECT_GE(generated->completed_frames, frames_at_save + 99);
    gb_context_destroy(generated);
    gb_context_destroy(interpreter);
}

}  // namespace
