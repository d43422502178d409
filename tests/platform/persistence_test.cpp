// Persistence paths, exact-size loading and staged writes of battery RAM and clock files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/persistence.h"
#include "platform/platform.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Each case works in a temporary folder of its own that is set as the global save folder, so a
// plain game name given to the code under test resolves to a file there. The cases call the path,
// load, save and slot functions, then compare the bytes left on disk, the exact stderr text and
// the global status string. Expected paths are built with `path`, which joins a name to the same
// folder.
class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_persist_");
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.c_str()));
    }
    void TearDown() override {
        gb_platform_set_persistence_dir(nullptr);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // also fails when the file is missing.
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::string& p, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the caller goes on.
        std::ofstream(p, std::ios::binary) << content;
    }
    fs::path dir_;
};

// Only the last usable part of a name becomes the stem: "../../etc/" gives "etc" inside the save
// folder, never a path above it. Names that leave nothing or only dots become "game", and an empty
// extension becomes ".sav".
TEST_F(PersistenceTest, PathsKeepTheStemInsideTheSaveFolder) {
    struct Case {
        const char* name;
        const char* extension;
        const char* file;
    } cases[] = {
        {"Ossivane", ".sav", "Ossivane.sav"}, {"saves/Ossivane", ".rtc", "Ossivane.rtc"},
        {"", ".sav", "game.sav"},             {nullptr, "", "game.sav"},
        {"../../etc/", ".sav", "etc.sav"},    {"..", ".sav", "game.sav"},
        {"/", ".state1", "game.state1"},      {"x/./", ".sav", "game.sav"},
    };
    for (const Case& c : cases) {
        char out[kPersistPathSize];
        ASSERT_TRUE(sdl_get_persistent_path(out, sizeof(out), c.name, c.extension)) << (c.name ? c.name : "null");
        EXPECT_EQ(std::string(out), path(c.file)) << (c.name ? c.name : "null");
    }
}

// A shortened path could name some other file, so the lookup has to fail outright, and a save
// under the same name has to report failure too.
TEST_F(PersistenceTest, PathTooLongFailsInsteadOfBeingCut) {
    char out[kPersistPathSize];
    const std::string name(600, 'n');
    EXPECT_FALSE(sdl_get_persistent_path(out, sizeof(out), name.c_str(), ".sav"));
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, name.c_str(), "x", 1));
}

TEST_F(PersistenceTest, SaveFolderMustBeAnExistingDirectory) {
    write(path("file"), "x");
    EXPECT_FALSE(gb_platform_set_persistence_dir(path("file").c_str()));
    EXPECT_FALSE(gb_platform_set_persistence_dir(path("missing").c_str()));
    EXPECT_EQ(g_persistence_dir, dir_.string());  // the previous folder stays
}

TEST_F(PersistenceTest, LoaderAcceptsOnlyTheExactSize) {
    GBContext ctx{};
    const std::string sav = path("Ossivane.sav");
    struct Case {
        size_t file_size;
        bool accepted;
    } cases[] = {{4, true}, {3, false}, {5, false}};
    for (const Case& c : cases) {
        // The loader sets this flag on a rejection, so it is cleared for each case; otherwise the
        // 3-byte file's rejection would still show in the next one.
        ctx.persistence_rejected = 0;
        write(sav, std::string(c.file_size, 'a'));
        // The filler shows whether a refused file touched the caller's buffer: after the 3-byte
        // file it must still read "zzzz", not "aaaz".
        char buffer[4] = {'z', 'z', 'z', 'z'};
        EXPECT_EQ(sdl_load_battery_ram(&ctx, "Ossivane", buffer, 4), c.accepted) << c.file_size;
        EXPECT_EQ(ctx.persistence_rejected, c.accepted ? 0 : 1) << c.file_size;
        EXPECT_EQ(std::string(buffer, 4), c.accepted ? "aaaa" : "zzzz") << c.file_size;
    }
    // Missing is not a rejection: the core may try its other name.
    ctx.persistence_rejected = 0;
    char buffer[4];
    EXPECT_FALSE(sdl_load_rtc_data(&ctx, "Ossivane", buffer, 4));
    EXPECT_EQ(ctx.persistence_rejected, 0);
    // Anything else that keeps the file from being read rejects it, so the exit save cannot replace it.
    fs::create_directory(path("Ossivane.rtc"));
    write(path("Ossivane.rtc/inside"), "keep");
    EXPECT_FALSE(sdl_load_rtc_data(&ctx, "Ossivane", buffer, 4));
    EXPECT_EQ(ctx.persistence_rejected, 1);
}

TEST_F(PersistenceTest, StagedWriteReplacesAndLeavesNoStage) {
    const std::string sav = path("Ossivane.sav");
    write(sav, "old");
    // The size is 4, without the string's terminating zero, so the file must hold exactly "new!".
    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Ossivane", "new!", 4));
    EXPECT_EQ(read(sav), "new!");
    EXPECT_FALSE(fs::exists(sav + ".tmp-v1"));
}

// Each failed step says so with its own line, names the file it failed on, and keeps the previous
// file; a stage that was made is removed again.
TEST_F(PersistenceTest, FailedStagesKeepThePreviousFile) {
    const std::string sav = path("Ossivane.sav");
    const std::string stage = sav + ".tmp-v1";
    // `what` is more than a label: the loop looks for "folder at" and "limit" in it to choose the
    // setup, so rewording it can change what a case does. `prepare` shapes the disk after "old"
    // has been written, and `line` is the whole stderr output expected.
    struct Case {
        const char* what;
        std::string target;
        void (*prepare)(const std::string& target);
        std::string line;
    } cases[] = {
        {"a save folder that is gone", path("gone/Ossivane.sav"), [](const std::string&) {},
         "[QUON] battery RAM transaction v1 could not stage '" + path("gone/Ossivane.sav.tmp-v1") +
             "': No such file or directory; previous file retained\n"},
        {"a file size limit below the record", sav, [](const std::string&) {},
         "[QUON] battery RAM transaction v1 rejected staged write '" + stage +
             "' (expected 8192 bytes, wrote 4096): File too large; previous file retained\n"},
        {"a non-empty folder at the target", sav,
         [](const std::string& target) {
             // A regular file cannot be renamed onto a directory. The file inside holds "old" as
             // well, so the same check on kept content serves every case.
             fs::create_directory(target);
             std::ofstream(target + "/inside") << "old";
         },
         "[QUON] battery RAM transaction v1 could not atomically replace '" + sav +
             "': Is a directory; previous file retained\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sav);
        write(sav, "old");
        // The plain file has to go first, because a directory cannot be created where a file
        // already stands.
        if (c.target == sav && std::string(c.what).find("folder at") != std::string::npos) fs::remove(sav);
        c.prepare(c.target);
        const std::string kept = fs::is_directory(sav) ? sav + "/inside" : sav;
        // A soft file size limit of 4 KiB, with its signal ignored, makes the write come up short (and
        // leaves room for the captured line).
        const bool limited = std::string(c.what).find("limit") != std::string::npos;
        struct rlimit saved_limit{};
        getrlimit(RLIMIT_FSIZE, &saved_limit);
        // SIGXFSZ ends the process by default. With it ignored, the 8192-byte record stops at 4096
        // bytes and the next write fails with "File too large", as the expected line says.
        void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        if (limited) {
            struct rlimit low = saved_limit;
            // Only the soft limit is lowered; an unprivileged process could not raise a lowered
            // hard limit again.
            low.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        ::testing::internal::CaptureStderr();
        const std::string record(8192, 'n');
        const bool saved = write_persistence_transaction(c.target.c_str(), record.data(), record.size(), kPersistBatteryRam);
        const std::string err = ::testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        signal(SIGXFSZ, saved_handler);
        EXPECT_FALSE(saved);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(read(kept), "old");
        // `symlink_status` does not follow links, so even a dangling link left at the stage path
        // would count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
    }
}

// A save the player made read-only is not replaced: writing it in place would fail too. Run as an
// unprivileged user, since root may write any file.
TEST_F(PersistenceTest, AReadOnlySaveIsKept) {
    constexpr uid_t kNobody = 65534;
    // When run as root, the folder is handed to the user the child switches to, which must be able
    // to create files in it.
    if (geteuid() == 0) ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    const std::string sav = path("Ossivane.sav");
    const std::string err_file = path("stderr.txt");
    // Dropping root cannot be undone, so it happens in a child and the test process keeps its own
    // rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group changes first, since after `setuid` the process may no longer change it.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
        write(sav, "protected");
        // Renaming over a file needs write permission on the folder, not on the file, so mode 0444
        // alone would not stop a staged replacement.
        chmod(sav.c_str(), 0444);
        if (!freopen(err_file.c_str(), "w", stderr)) _exit(11);
        const bool saved = sdl_save_battery_ram(nullptr, "Ossivane", "new!", 4);
        // `_exit` does not flush stdio buffers, so the message is flushed for the parent to read.
        // It also keeps the child from running the test program's exit handlers.
        std::fflush(stderr);
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced; 10, 11: the child could not be set up";
    EXPECT_EQ(read(err_file), "[QUON] battery RAM transaction v1 could not atomically replace '" + sav +
                                  "': Permission denied; previous file retained\n");
    EXPECT_EQ(read(sav), "protected");
    EXPECT_FALSE(fs::exists(sav + ".tmp-v1"));
}

// Slots count from 0 in calls but from 1 in file names and messages, and numbers out of range are
// clamped: -3 gives state1 and 12 gives state10.
TEST_F(PersistenceTest, SlotNamesAndStatusLines) {
    GBContext ctx{};
    std::snprintf(ctx.save_id, sizeof(ctx.save_id), "Ossivane");
    char out[kPersistPathSize];
    struct Case {
        int32_t slot;
        const char* file;
    } cases[] = {{0, "Ossivane.state1"}, {9, "Ossivane.state10"}, {-3, "Ossivane.state1"}, {12, "Ossivane.state10"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(sdl_get_savestate_path(out, sizeof(out), &ctx, c.slot));
        EXPECT_EQ(std::string(out), path(c.file)) << c.slot;
    }
    // Without a save id the name comes from the cartridge title at 0x134. "AB" followed by zeros
    // gives "AB", while a title starting with the unprintable byte 0x01 falls back to "game".
    std::vector<uint8_t> rom(0x150, 0);
    rom[0x134] = 'A';
    rom[0x135] = 'B';
    GBContext titled{};
    titled.rom = rom.data();
    titled.rom_size = rom.size();
    ASSERT_TRUE(sdl_get_savestate_path(out, sizeof(out), &titled, 0));
    EXPECT_EQ(std::string(out), path("AB.state1"));
    rom[0x134] = 0x01;
    ASSERT_TRUE(sdl_get_savestate_path(out, sizeof(out), &titled, 0));
    EXPECT_EQ(std::string(out), path("game.state1"));

    // This delete must run before the slot's file is written below, as it checks the message for a
    // missing file.
    delete_savestate_slot(&ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 failed: Slot file does not exist");
    save_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    EXPECT_FALSE(savestate_slot_present(&ctx, 3));
    write(path("Ossivane.state4"), "x");
    EXPECT_TRUE(savestate_slot_present(&ctx, 3));
    delete_savestate_slot(&ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 succeeded: " + path("Ossivane.state4"));
}

// Opening a FIFO for reading normally blocks until a writer appears, so the load has to refuse it
// without waiting.
TEST_F(PersistenceTest, SlotLoadRefusesWhatIsNotARegularFile) {
    const GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    const std::vector<uint8_t> rom = test_rom(0x8000, 0x1B, 0x00, 0x02);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    ::testing::internal::GetCapturedStdout();
    std::snprintf(ctx->save_id, sizeof(ctx->save_id), "Ossivane");
    const std::string slot = path("Ossivane.state1");
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        fs::remove_all(slot);
        if (fifo) {
            ASSERT_EQ(mkfifo(slot.c_str(), 0644), 0);
        } else {
            fs::create_directory(slot);
        }
        // A marker value: a refused load must leave the running game's state alone, so it is still
        // there afterwards.
        ctx->pc = 0x1234;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(returns_without_a_writer(slot, [&] { load_savestate_slot(ctx, 0); }));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[QUON] Failed to open savestate for reading: " + slot + "\n");
        EXPECT_EQ(g_savestate_status, "Load slot 1 failed: " + slot);
        EXPECT_EQ(ctx->pc, 0x1234);
    }
}

}  // namespace
