// Staged file replacement against what a save folder can hold: links, FIFOs and folders at the stage
// name, a stage left by a crash, a second writer of the same target, permission bits and a target
// the user may not write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state/staged_write.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat info{};
    return stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Runs `body` in a child process and returns its exit status (128 + the signal when one ended it).
int in_child(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class StagedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_staged_");
        target_ = dir_ / "Ossivane.sav";
        stage_ = target_.string() + kStageSuffix;
    }
    void TearDown() override {
        gb_staged_write_seam = nullptr;
        fs::remove_all(dir_);
    }
    bool save(const std::string& content, GBStagedWrite* outcome = nullptr) const {
        return gb_write_file_staged(target_.c_str(), content.data(), content.size(), outcome);
    }
    fs::path dir_;
    fs::path target_;
    std::string stage_;
};

// Whatever holds the stage's name is not ours to write: the save goes around it, the target gets the
// new bytes as a plain file, the thing at the name and anything it links to are as they were.
TEST_F(StagedWrite, WhatHoldsTheStageNameIsNeitherWrittenNorFollowed) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& outside, const std::string& stage)> make;
        std::function<bool(const std::string& stage)> still_there;
    } cases[] = {
        {"a symbolic link to another file",
         [](const fs::path& outside, const std::string& stage) { fs::create_symlink(outside, stage); },
         [](const std::string& stage) { return fs::is_symlink(stage); }},
        {"a hard link to another file",
         [](const fs::path& outside, const std::string& stage) { fs::create_hard_link(outside, stage); },
         [](const std::string& stage) {
             std::error_code error;
             return fs::hard_link_count(stage, error) == 2;
         }},
        {"a FIFO", [](const fs::path&, const std::string& stage) { mkfifo(stage.c_str(), 0644); },
         [](const std::string& stage) { return fs::is_fifo(stage); }},
        {"a folder", [](const fs::path&, const std::string& stage) { fs::create_directory(stage); },
         [](const std::string& stage) { return fs::is_directory(stage); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path outside = dir_ / "precious.txt";
        put(outside, "precious");
        put(target_, "old");
        c.make(outside, stage_);
        // In a child with an alarm, so that a save blocked in an open fails instead of hanging.
        EXPECT_EQ(in_child([&] {
                      alarm(10);
                      return save("new bytes") ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(slurp(target_), "new bytes");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
        EXPECT_EQ(slurp(outside), "precious");
        EXPECT_TRUE(c.still_there(stage_));
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"Ossivane.sav", "Ossivane.sav.tmp-v1", "precious.txt"}));
    }
}

TEST_F(StagedWrite, AStageLeftByACrashDoesNotStopTheNextSave) {
    for (const mode_t stale_mode : {0644, 0400}) {
        SCOPED_TRACE(stale_mode);
        fs::remove(stage_);
        put(target_, "old");
        put(stage_, "half a save");
        chmod(stage_.c_str(), stale_mode);
        EXPECT_TRUE(save("new bytes"));
        EXPECT_EQ(slurp(target_), "new bytes");
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"Ossivane.sav"});
    }
}

// A target that is itself a link is replaced by a plain file, as any rename-based replace does;
// the file it pointed at keeps its bytes.
TEST_F(StagedWrite, ALinkAtTheTargetIsReplacedByAPlainFile) {
    const fs::path outside = dir_ / "elsewhere.sav";
    put(outside, "elsewhere");
    fs::create_symlink(outside, target_);
    EXPECT_TRUE(save("new bytes"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
    EXPECT_EQ(slurp(target_), "new bytes");
    EXPECT_EQ(slurp(outside), "elsewhere");
}

// Two processes saving one target: the first stops after its stage is written and synced, just before
// its rename, while the second runs. Whatever the second does, the target ends whole, and a writer
// that says it saved has its bytes there.
TEST_F(StagedWrite, TwoWritersOfOneTargetLeaveItWhole) {
    const std::string first(32768, '\x11');
    const std::string second(32768, '\x22');
    // What the target holds, named, so that a failure does not print 32 KiB.
    const auto holds = [&] {
        const std::string content = slurp(target_);
        if (content == first) return std::string("the first's bytes");
        if (content == second) return std::string("the second's bytes");
        return std::to_string(content.size()) + " other bytes";
    };
    enum class Second { kKilledAfterOpening, kCompletes };
    for (const Second how : {Second::kKilledAfterOpening, Second::kCompletes}) {
        SCOPED_TRACE(how == Second::kCompletes ? "the second completes" : "the second is killed");
        put(target_, "old");
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        static int s_ready = -1, s_go = -1;
        s_ready = ready[1];
        s_go = go[0];
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            gb_staged_write_seam = [](GBStagedPoint point, const char*) {
                if (point != GBStagedPoint::kSynced) return;
                char byte = 1;
                if (write(s_ready, &byte, 1) != 1 || read(s_go, &byte, 1) != 1) _exit(3);
            };
            _exit(save(first) ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the first writer reached its rename";

        const int second_status = in_child([&] {
            if (how == Second::kKilledAfterOpening) {
                gb_staged_write_seam = [](GBStagedPoint point, const char*) {
                    if (point == GBStagedPoint::kOpened) raise(SIGKILL);
                };
            }
            return save(second) ? 0 : 1;
        });
        EXPECT_EQ(second_status, how == Second::kCompletes ? 0 : 128 + SIGKILL);
        if (how == Second::kCompletes) EXPECT_EQ(holds(), "the second's bytes");

        ASSERT_EQ(write(go[1], &byte, 1), 1);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first writer saved";
        EXPECT_EQ(holds(), "the first's bytes");
        for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

        // Whatever the killed writer left behind does not stop the next save either.
        EXPECT_TRUE(save(second));
        EXPECT_EQ(holds(), "the second's bytes");
    }
}

// A second writer killed after opening its stage, before the first starts: the first saves whole.
TEST_F(StagedWrite, AWriterKilledAfterOpeningItsStageDoesNotStopTheNext) {
    put(target_, "old");
    EXPECT_EQ(in_child([&] {
                  gb_staged_write_seam = [](GBStagedPoint point, const char*) {
                      if (point == GBStagedPoint::kOpened) raise(SIGKILL);
                  };
                  return save("never") ? 0 : 1;
              }),
              128 + SIGKILL);
    EXPECT_EQ(slurp(target_), "old");
    EXPECT_TRUE(save("new bytes"));
    EXPECT_EQ(slurp(target_), "new bytes");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"Ossivane.sav"});
}

// The replaced file keeps the permission bits of the one it replaces; a new file gets what a plainly
// created one would under the umask.
TEST_F(StagedWrite, TheReplacedFileKeepsItsPermissionBits) {
    struct Case {
        mode_t existing;  // 0: no file yet
        mode_t umask_bits;
        mode_t expected;
    } cases[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0664, 022, 0664}, {0604, 077, 0604}, {0, 022, 0644}, {0, 077, 0600},
    };
    for (const Case& c : cases) {
        char trace[48];
        std::snprintf(trace, sizeof(trace), "%04o under umask %03o", c.existing, c.umask_bits);
        SCOPED_TRACE(trace);
        fs::remove(target_);
        if (c.existing) {
            put(target_, "old");
            chmod(target_.c_str(), c.existing);
        }
        const mode_t saved_umask = umask(c.umask_bits);
        EXPECT_TRUE(save("new bytes"));
        umask(saved_umask);
        EXPECT_EQ(mode_of(target_), c.expected) << std::oct << mode_of(target_);
        EXPECT_EQ(slurp(target_), "new bytes");
    }
}

// A target its user may not write (a read-only save, set to protect it) is not replaced, as writing it
// in place would fail; the folder stays writable, so only the file's own bits say no. Checked as an
// unprivileged user: root may write any file.
TEST_F(StagedWrite, AReadOnlyTargetIsKept) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    }
    const int status = in_child([&] {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 10;
        put(target_, "protected");
        if (chmod(target_.c_str(), 0444) != 0) return 11;
        GBStagedWrite outcome{};
        if (save("new bytes", &outcome)) return 1;
        if (outcome.error != EACCES) return 2;
        if (slurp(target_) != "protected" || mode_of(target_) != 0444) return 3;
        if (names_in(dir_) != std::vector<std::string>{"Ossivane.sav"}) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1 replaced, 2 another error, 3 the file changed, 4 a stage was left";
}

}  // namespace
