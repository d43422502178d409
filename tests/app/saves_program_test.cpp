// The program's saves against what a save folder can hold, driven headless: links and FIFOs at a
// stage file's name, and a save folder whose paths are too long to form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;
constexpr int kTimeoutSeconds = 60;  // a run blocked on a FIFO is killed here and fails
constexpr size_t kBatteryBytes = 32768;

class SavesProgramTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fresh_test_folder("ossivane_saves_"); }
    void TearDown() override { fs::remove_all(dir_); }

    // One headless frame, the ROM prompt cancelled, saving into `save_dir`.
    ProcessResult run(const fs::path& save_dir, std::vector<std::string> words = {}) {
        fs::create_directories(dir_ / "xdg");
        std::vector<std::string> args = {kProgram, "--headless", "--save-dir", save_dir.string(), "--limit-frames", "1"};
        args.insert(args.end(), words.begin(), words.end());
        ProcessResult r = run_process(args, dir_.string(), "/dev/null", {"XDG_DATA_HOME=" + path("xdg")},
                                      kTimeoutSeconds);
        EXPECT_FALSE(r.timed_out) << "the run blocked: " << r.err;
        return r;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Whatever holds a stage file's name when the program saves is neither written nor followed: the
// save goes around it and lands whole.
TEST_F(SavesProgramTest, WhatHoldsAStageNameIsNotWrittenThrough) {
    struct Case {
        const char* what;
        const char* target;
        std::function<void(const std::string& outside, const std::string& stage)> make;
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {"a symbolic link at the battery file's stage", "Ossivane.sav",
         [](const std::string& outside, const std::string& stage) { fs::create_symlink(outside, stage); },
         {},
         "[QUON] Saved battery RAM for 'Ossivane'"},
        {"a hard link at the battery file's stage", "Ossivane.sav",
         [](const std::string& outside, const std::string& stage) { fs::create_hard_link(outside, stage); },
         {},
         "[QUON] Saved battery RAM for 'Ossivane'"},
        {"a FIFO at the battery file's stage", "Ossivane.sav",
         [](const std::string&, const std::string& stage) { mkfifo(stage.c_str(), 0644); },
         {},
         "[QUON] Saved battery RAM for 'Ossivane'"},
        {"a symbolic link at a state file's stage", "out.state",
         [](const std::string& outside, const std::string& stage) { fs::create_symlink(outside, stage); },
         {"--save-state-file", "out.state"},
         "[QUON] Saved state to out.state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path saves = dir_ / "saves";
        fs::remove_all(saves);
        fs::create_directories(saves);
        const std::string outside = (saves / "precious.txt").string();
        std::ofstream(outside) << "precious";
        const std::string target = c.words.empty() ? (saves / c.target).string() : path(c.target);
        c.make(outside, target + ".tmp-v1");
        const ProcessResult r = run(saves, c.words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        const std::string linked = slurp_file(outside);
        EXPECT_TRUE(linked == "precious") << "the linked file now holds " << linked.size() << " bytes";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        std::error_code error;
        if (c.words.empty()) EXPECT_EQ(fs::file_size(target, error), kBatteryBytes);
    }
}

// A save folder whose battery file's path is too long to form: the file is not loaded, and the
// player is told so at start-up, before any frame runs, not only at exit.
TEST_F(SavesProgramTest, ASavePathTooLongIsSaidAtStartUp) {
    fs::path saves = dir_;
    while (saves.string().size() < 520) saves /= std::string(100, 'd');
    fs::create_directories(saves);
    const ProcessResult r = run(saves);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t said = r.err.find("[QUON] battery RAM path for 'Ossivane' is too long; not loaded, and progress will "
                                   "not be saved\n");
    ASSERT_NE(said, std::string::npos) << r.err;
    EXPECT_LT(said, r.err.find("[LIMIT] Reached frame limit")) << r.err;
    EXPECT_NE(r.err.find("[QUON] battery RAM path for 'Ossivane' is too long; previous file retained"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Loaded battery RAM"), std::string::npos) << r.out;
}

}  // namespace
