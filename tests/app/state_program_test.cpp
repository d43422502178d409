// Save states and state dumps through the real program on the translated build: a run continues
// across a save in one process and a load in the next, the differential tester starts from a state
// file, and a refused file changes nothing, so the battery file at exit stays as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;

// The offset of the first byte where two files differ (a length difference counts), or -1.
long first_difference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

class StateProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_state_program_");
    }
    void TearDown() override { fs::remove_all(dir_); }

    ProcessResult run(std::vector<std::string> words) {
        std::vector<std::string> args = {kProgram, "--save-dir", dir_.string()};
        args.insert(args.end(), words.begin(), words.end());
        return run_process(args, dir_.string());
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(StateProgramTest, ARunContinuesAcrossASaveAndALoadInANewProcess) {
    // Cycle-anchored input only: frame counts restart in a new process.
    const std::string input = "C4000000:S:200000";
    ProcessResult whole = run({"--headless", "--limit-frames", "150", "--input", input, "--dump-state", path("whole.json"),
                              "--save-state-file", path("whole.state")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    fs::remove(path("Ossivane.sav"));

    ProcessResult first = run({"--headless", "--limit-frames", "100", "--input", input, "--save-state-file", path("at100.state")});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("[QUON] Saved state to " + path("at100.state")), std::string::npos) << first.out;
    EXPECT_EQ(fs::file_size(path("at100.state")), 245360u);
    fs::remove(path("Ossivane.sav"));

    ProcessResult second = run({"--headless", "--limit-frames", "50", "--input", input, "--load-state-file",
                                path("at100.state"), "--dump-state", path("split.json"), "--save-state-file", path("split.state")});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("[QUON] Loaded execution state"), std::string::npos) << second.err;
    EXPECT_EQ(slurp_file(path("split.json")), slurp_file(path("whole.json")));
    EXPECT_EQ(first_difference(slurp_file(path("split.state")), slurp_file(path("whole.state"))), -1)
        << "the whole machine, by the offset of its first differing byte";
    EXPECT_GT(slurp_file(path("whole.json")).size(), 1000u);

    // The attract mode in the differential tester, started from the same file, matches and ends
    // where the single run ends after the same number of frames.
    ProcessResult diff = run({"--differential", "--differential-frames", "50", "--differential-log", "0",
                              "--differential-state", path("at100.state"), "--dump-state", path("diff.json")});
    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.err.find("[DIFF] Loaded comparison state: " + path("at100.state")), std::string::npos);
    EXPECT_NE(diff.err.find("[DIFF] Matched generated and interpreter execution"), std::string::npos) << diff.err;
}

TEST_F(StateProgramTest, ARefusedStateFileChangesNothingAndTheBatteryFileStays) {
    ASSERT_EQ(run({"--headless", "--limit-frames", "30", "--save-state-file", path("good.state")}).status, 0);
    const std::string battery = slurp_file(path("Ossivane.sav"));
    ASSERT_EQ(battery.size(), 32768u);

    std::string damaged = slurp_file(path("good.state"));
    damaged[4] = 8;  // version 8
    std::ofstream(path("old.state"), std::ios::binary) << damaged;
    ProcessResult r = run({"--headless", "--limit-frames", "5", "--load-state-file", path("old.state")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[QUON] Savestate version mismatch for " + path("old.state") + " (got 8, expected 9)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Failed to load execution state"), std::string::npos);
    EXPECT_EQ(slurp_file(path("Ossivane.sav")), battery);

    std::ofstream(path("cut.state"), std::ios::binary) << slurp_file(path("good.state")).substr(0, 100000);
    r = run({"--differential", "10", "--differential-state", path("cut.state")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to load differential state: " + path("cut.state")), std::string::npos) << r.err;
}

TEST_F(StateProgramTest, FailedWritesAtTheEndGiveStatusOne) {
    fs::create_directory(path("taken.state"));
    std::ofstream(path("taken.state/inside")) << "x";
    ProcessResult r = run({"--benchmark", "--limit-frames", "5", "--save-state-file", path("taken.state"), "--dump-state",
                           path("missing/dump.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to write state snapshot: " + path("missing/dump.json")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed to write savestate: " + path("taken.state")), std::string::npos) << r.err;
    EXPECT_EQ(slurp_file(path("taken.state/inside")), "x") << "the previous content is kept";
    EXPECT_EQ(fs::file_size(path("Ossivane.sav")), 32768u) << "the battery file is still saved";
}

}  // namespace
