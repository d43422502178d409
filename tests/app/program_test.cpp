// The real programs driven from the command line, headless, each run with its own save folder:
// frame dumps and hashes on both builds, scripted input, serial verdicts, differential runs, the
// terminal ROM prompt, battery files that the loader refuses, and staged saves killed midway.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// The program paths and the test ROM folder are preprocessor macros that the build has to define.
const std::string kProgram = OSSIVANE_PROGRAM;
const std::string kInterpreted = OSSIVANE_PROGRAM_INTERPRETED;
const std::string kCpuInstrsRom = std::string(OSSIVANE_TESTROMS_DIR) + "/blargg/cpu_instrs/cpu_instrs.gb";
// The header "P6\n160 144\n255\n" takes 3 + 8 + 4 = 15 bytes, and three bytes for each pixel add
// 69120, so a dump is 69135 bytes.
constexpr size_t kPpmBytes = 15 + 160 * 144 * 3;

// Gives each test a folder of its own, removed afterwards. It holds the battery file, the frame
// dumps and the files a test prepares, so runs within one test share it and run() has to clear the
// battery file between them.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_program_");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a program headless with this test's save folder; extra words follow. Each run starts
    // without a battery file unless asked to keep it (the game writes its table on first start).
    ProcessResult run(const std::string& program, std::vector<std::string> words,
                      const std::string& input = "/dev/null", bool keep_battery = false) {
        if (!keep_battery) fs::remove(dir_ / "Ossivane.sav");
        std::vector<std::string> args = {program, "--headless", "--save-dir", dir_.string()};
        args.insert(args.end(), words.begin(), words.end());
        // The default input, /dev/null, is at end of file from the start, so the ROM prompt gets
        // no answer and the built-in image runs.
        return run_process(args, dir_.string(), input);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(ProgramTest, FrameDumpsAreTheSameInEveryRunAndOnBothBuilds) {
    const std::vector<std::string> words = {"--limit-frames", "600", "--dump-frames", "1,60,300,600"};
    const ProcessResult first = run(kProgram, words);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto hashes = frame_hashes(first.out);
    // Checked before any comparison, since two runs that both lost a dump could otherwise compare
    // equal.
    ASSERT_EQ(hashes.size(), 4u) << first.out;
    EXPECT_NE(first.err.find("[LIMIT] Reached frame limit 600"), std::string::npos);
    for (int frame : {1, 60, 300, 600}) {
        char name[32];
        // The frame number is padded to five digits, so frame 60 is in screenshot_00060.ppm.
        std::snprintf(name, sizeof(name), "screenshot_%05d.ppm", frame);
        const std::string ppm = slurp_file(path(name));
        ASSERT_EQ(ppm.size(), kPpmBytes) << name;
        EXPECT_EQ(ppm.substr(0, 15), "P6\n160 144\n255\n") << name;
    }
    EXPECT_EQ(frame_hashes(run(kProgram, words).out), hashes) << "a second run";
    EXPECT_EQ(frame_hashes(run(kInterpreted, words).out), hashes) << "the interpreter-only build";
    // Each run() deletes the battery file first, so this one was written by the interpreter-only
    // run just above.
    EXPECT_EQ(slurp_file(path("Ossivane.sav")).size(), 32768u) << "the battery file is written at exit";
}

TEST_F(ProgramTest, AnInputScriptThatPressesStartChangesTheFrames) {
    // The two dumps lie on either side of frame 200, where the script presses Start: 150 must
    // match the idle run and 900 must differ.
    const std::vector<std::string> words = {"--limit-frames", "900", "--dump-frames", "150,900"};
    const auto idle = frame_hashes(run(kProgram, words).out);
    std::vector<std::string> scripted = words;
    scripted.insert(scripted.end(), {"--input", "F200:S:10"});
    const ProcessResult pressed = run(kProgram, scripted);
    ASSERT_EQ(pressed.status, 0) << pressed.err;
    EXPECT_NE(pressed.out.find("[AUTO] Installed 1 input entries"), std::string::npos);
    const auto hashes = frame_hashes(pressed.out);
    EXPECT_EQ(hashes.at(150), idle.at(150)) << "nothing is pressed before frame 200";
    EXPECT_NE(hashes.at(900), idle.at(900)) << "Start began a game";

    const ProcessResult refused = run(kProgram, {"--limit", "7", "--input", "10:a:5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Instruction limit: 7\n");
    // The first line comes from the front end's script reader and the second from the option
    // parser, which ends the program once the hook returns false.
    EXPECT_NE(refused.err.find("[AUTO] Invalid input token '10:a:5'\nInvalid input script\n"), std::string::npos)
        << refused.err;
}

TEST_F(ProgramTest, SerialVerdictEndsTheRunOfTheCpuTestRom) {
#ifndef OSSIVANE_PROGRAM_CPU_INSTRS
    GTEST_SKIP() << "missing " << kCpuInstrsRom;
#else
    // No frame or instruction limit is given, so the verdict itself has to end the run; the check
    // for no [LIMIT] line confirms that it did.
    const ProcessResult r = run(OSSIVANE_PROGRAM_CPU_INSTRS, {"--serial-stdout", "--stop-on-serial-verdict"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos);
#endif
}

TEST_F(ProgramTest, DifferentialRuns) {
    const ProcessResult matched =
        run(kProgram, {"--differential", "200000", "--differential-frames", "5", "--differential-log", "0"});
    EXPECT_EQ(matched.status, 0) << matched.err;
    EXPECT_NE(matched.err.find("[DIFF] Matched generated and interpreter execution"), std::string::npos) << matched.err;
    EXPECT_EQ(matched.err.find("Select Ossivane ROM"), std::string::npos) << "no prompt in a differential run";

    // Shows that the comparison can fail: a mismatch planted at step 5 of 100 must be reported at
    // that same step and turn the exit status to 1.
    const ProcessResult injected = run(kProgram, {"--differential", "100", "--differential-inject-mismatch", "5"});
    EXPECT_EQ(injected.status, 1);
    EXPECT_NE(injected.err.find("[DIFF] Injected mismatch at step 5"), std::string::npos) << injected.err;
    // The space after the 5 keeps a mismatch at step 50 or 512 from matching.
    EXPECT_NE(injected.err.find("[DIFF] Mismatch at step 5 "), std::string::npos) << injected.err;
    EXPECT_NE(injected.err.find("[DIFF] a mismatch: "), std::string::npos) << injected.err;

    // The tester reads --input in its own form only.
    const ProcessResult scripted = run(kProgram, {"--differential", "1000", "--differential-log", "0", "--input", "P0:A:1"});
    EXPECT_EQ(scripted.status, 1);
    EXPECT_NE(scripted.err.find("[DIFF] invalid input script token: P0:A:1"), std::string::npos) << scripted.err;
    // No [AUTO] line means the front end's script reader never complained about this script; the
    // refusal is the tester's.
    EXPECT_EQ(scripted.err.find("[AUTO]"), std::string::npos) << scripted.err;
}

TEST_F(ProgramTest, TerminalRomPrompt) {
    const std::vector<std::string> words = {"--limit-frames", "1", "--dump-frames", "1"};
    const ProcessResult builtin = run(kProgram, words);
    ASSERT_EQ(builtin.status, 0);
    EXPECT_NE(builtin.err.find("Select Ossivane ROM: "), std::string::npos) << "the prompt is offered, then cancelled";
    const std::string builtin_hash = frame_hashes(builtin.out).at(1);

    std::ofstream(path("empty.gb")).close();
    std::ofstream(path("largest.gb")).close();
    // 0x2000000 bytes, 32 MiB, is the largest size accepted; the next file is one byte longer and
    // must be refused.
    fs::resize_file(path("largest.gb"), 0x2000000);  // sparse files
    std::ofstream(path("too_large.gb")).close();
    fs::resize_file(path("too_large.gb"), 0x2000001);
    struct Case {
        const char* answer;
        const char* error;  // null: the image is taken
    } cases[] = {
        {"", nullptr},
        {"empty.gb", "Error: Invalid ROM file size.\n"},
        {"too_large.gb", "Error: Invalid ROM file size.\n"},
        {"missing.gb", "Error: Failed to open ROM file.\n"},
        {"largest.gb", nullptr},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the answer is fully
        // written before the program reads it.
        std::ofstream(path("answer.txt")) << c.answer << "\n";
        const ProcessResult r = run(kProgram, words, path("answer.txt"));
        // A refused answer is not fatal: the program reports it, goes on with the built-in image
        // and still exits with 0.
        EXPECT_EQ(r.status, 0) << c.answer << r.err;
        const std::string hash = frame_hashes(r.out).at(1);
        if (c.error) {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << c.answer << ": " << r.err;
            EXPECT_EQ(hash, builtin_hash) << c.answer << ": the built-in image runs";
            EXPECT_NE(r.out.find("Saved battery RAM"), std::string::npos) << c.answer;
        } else if (*c.answer) {
            EXPECT_EQ(r.err.find("Error:"), std::string::npos) << c.answer << ": " << r.err;
            // The blank image names no cartridge RAM, so no battery file is saved at exit.
            EXPECT_EQ(r.out.find("Saved battery RAM"), std::string::npos) << c.answer << ": the picked image runs";
        } else {
            EXPECT_EQ(hash, builtin_hash) << "an empty line cancels";
        }
    }

    // Only the last part needs this ROM. GTEST_SKIP returns from the test here, after the checks
    // above have already run.
    if (!fs::exists(kCpuInstrsRom)) GTEST_SKIP() << "missing " << kCpuInstrsRom;
    std::ofstream(path("answer.txt")) << kCpuInstrsRom << "\n";
    const ProcessResult picked = run(kInterpreted, {"--serial-stdout", "--stop-on-serial-verdict"}, path("answer.txt"));
    EXPECT_EQ(picked.status, 0) << picked.err;
    EXPECT_NE(picked.out.find("Passed"), std::string::npos) << "the picked image runs: " << picked.out;
}

TEST_F(ProgramTest, BatteryFilesTheLoaderRefusesAreNotSavedOver) {
    std::ofstream(path("Ossivane.sav"), std::ios::binary) << std::string(100, 'k');
    // The last argument keeps the 100-byte file in place; otherwise run() would delete it before
    // the program could refuse it.
    ProcessResult r = run(kProgram, {"--limit-frames", "5"}, "/dev/null", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[QUON] Rejected battery RAM '" + path("Ossivane.sav") + "': expected exactly 32768 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp_file(path("Ossivane.sav")), std::string(100, 'k'));

    fs::remove(path("Ossivane.sav"));
    // A folder in the battery file's place must be refused too. The file inside it shows that the
    // folder was not emptied or replaced, and the last check that no staging file was left beside
    // it.
    fs::create_directory(path("Ossivane.sav"));
    std::ofstream(path("Ossivane.sav/keep")) << "kept";
    r = run(kProgram, {"--limit-frames", "5"}, "/dev/null", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[QUON] Rejected battery RAM"), std::string::npos) << r.err;
    EXPECT_EQ(slurp_file(path("Ossivane.sav/keep")), "kept");
    EXPECT_FALSE(fs::exists(path("Ossivane.sav.tmp-v1")));
}

// Starts a saver process 300 times and kills it at a random moment. The folder is kept between
// attempts, so once a save has completed, later attempts replace an existing file. What is left
// must be one whole content, never a mixture.
TEST_F(ProgramTest, AKilledSaveLeavesTheOldFileOrTheNewOne) {
    constexpr size_t kBytes = 32768;
    // A fixed seed repeats the same series of delays in every run, though where each kill lands in
    // a save still depends on scheduling.
    std::mt19937 random(12345);
    int torn = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The saver's "ready" line must go into the pipe, so stdout is redirected before the
            // program is replaced.
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            execl(OSSIVANE_STAGED_SAVE_LOOP, OSSIVANE_STAGED_SAVE_LOOP, dir_.c_str(), std::to_string(kBytes).c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the stdio buffers it inherited from the test process.
            _exit(127);
        }
        // The parent must drop its copy of the write end: if the child died without writing, the
        // read below would otherwise wait forever instead of seeing end of file.
        close(pipe_fds[1]);
        char ready[6];
        // Six bytes are "ready\n". Waiting for them keeps program start-up out of the delay, so
        // the kill falls in or near the save loop.
        ASSERT_EQ(read(pipe_fds[0], ready, sizeof(ready)), 6);
        close(pipe_fds[0]);
        // A delay of 0 to 2999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        kill(child, SIGKILL);
        // Waits until the killed process is really gone, so that nothing can still change the file
        // while it is read, and reaps it.
        waitpid(child, nullptr, 0);
        const std::string content = slurp_file(path("Ossivane.sav"));
        if (content.empty()) continue;  // killed before the first replace
        // The saver alternates between all 0xAA and all 0x55. A wrong length or a mix of the two
        // matches neither and counts as torn.
        const bool whole = content == std::string(kBytes, '\xAA') || content == std::string(kBytes, '\x55');
        if (!whole) ++torn;
    }
    EXPECT_EQ(torn, 0);
}

TEST_F(ProgramTest, LogFileAndInstructionLimit) {
    ProcessResult r = run(kProgram, {"--log-file", path("run.log"), "--limit", "20000"});
    EXPECT_EQ(r.status, 0);
    // The output is looked for in the log, not in the captured stdout. The --limit echo must be
    // there too, so redirection is already in effect when that option is handled.
    const std::string log = slurp_file(path("run.log"));
    EXPECT_NE(log.find("[LOG] Redirecting runtime output to " + path("run.log")), std::string::npos) << log;
    EXPECT_NE(log.find("Instruction limit: 20000"), std::string::npos) << log;
    EXPECT_NE(log.find("Instruction limit reached (20000)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Saved battery RAM"), std::string::npos) << "the limit ends the process at once";
    // run() removed any earlier battery file, so its absence shows that this run wrote none.
    EXPECT_FALSE(fs::exists(path("Ossivane.sav")));

    r = run(kProgram, {"--log-file", "/nonexistent-folder/run.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to open log file '/nonexistent-folder/run.log' for stdout redirection\n");
}

}  // namespace
