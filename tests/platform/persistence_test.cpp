// Persistence paths, exact-size loading and staged writes of battery RAM and clock files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

class PersistenceTest : public ::testing::Test {
protected:
    // Tests get a folder of their own, and the save functions find it through the global
    // persistence directory, so the real save files are not touched.
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_persist_");
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.c_str()));
    }
    void TearDown() override {
        // The global is reset before the folder is deleted, so it does not go on naming a
        // directory that is gone.
        gb_platform_set_persistence_dir(nullptr);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // A missing file reads as an empty string and raises no error, so a comparison with expected
    // content also fails when the file is absent.
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::string& p, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the next call looks at it. An existing file is truncated first.
        std::ofstream(p, std::ios::binary) << content;
    }
    fs::path dir_;
};

// Only the last path component is used, and trailing slashes are skipped, so "../../etc/" becomes
// "etc.sav" inside the save folder. A last component of "." or ".." is no usable name, and "game"
// takes its place: "x/./" gives "game.sav", not "x.sav".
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

// A shortened path would name a different file, perhaps that of another game, so an oversized name
// has to fail. The save must pass that failure on.
TEST_F(PersistenceTest, PathTooLongFailsInsteadOfBeingCut) {
    char out[kPersistPathSize];
    const std::string name(600, 'n');
    EXPECT_FALSE(sdl_get_persistent_path(out, sizeof(out), name.c_str(), ".sav"));
    EXPECT_FALSE(sdl_save_battery_ram(nullptr, name.c_str(), "x", 1));
}

TEST_F(PersistenceTest, SaveFolderMustBeAnExistingDirectory) {
    // A regular file exists but cannot hold saves, so a mere test for existence would not be
    // enough to refuse it.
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
        ctx.persistence_rejected = 0;
        write(sav, std::string(c.file_size, 'a'));
        // The buffer starts with a known pattern, so a refused file can be shown to leave it
        // untouched: after 3 or 5 bytes on disk it still reads "zzzz", not a partial copy.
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
    // The directory is given content, so something would be lost if the path were cleared to make
    // room for a new file.
    write(path("Ossivane.rtc/inside"), "keep");
    EXPECT_FALSE(sdl_load_rtc_data(&ctx, "Ossivane", buffer, 4));
    EXPECT_EQ(ctx.persistence_rejected, 1);
}

TEST_F(PersistenceTest, StagedWriteReplacesAndLeavesNoStage) {
    const std::string sav = path("Ossivane.sav");
    write(sav, "old");
    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Ossivane", "new!", 4));
    EXPECT_EQ(read(sav), "new!");
    // A leftover stage would mean that the data was copied to the target and not moved there, or
    // that cleanup was missed.
    EXPECT_FALSE(fs::exists(sav + ".tmp-v1"));
}

TEST_F(PersistenceTest, FailedStagesKeepThePreviousFile) {
    const std::string sav = path("Ossivane.sav");
    const std::string stage = sav + ".tmp-v1";
    struct Case {
        // This text is more than a message: the loop looks for "target" and "full" in it to choose
        // extra steps, so rewording a case can change what it tests.
        const char* what;
        void (*prepare)(const std::string& sav, const std::string& stage);
        const char* line;
    } cases[] = {
        {"a directory at the stage path", [](const std::string&, const std::string& st) { fs::create_directory(st); },
         "could not stage"},
        {"a stage on a full device",
         [](const std::string&, const std::string& st) { fs::create_symlink("/dev/full", st); }, "rejected staged write"},
        {"a non-empty directory at the target",
         [](const std::string& s, const std::string&) {
             // A plain file cannot be renamed over a directory, so staging succeeds here and the
             // final replacement is the step that fails.
             fs::create_directory(s);
             std::ofstream(s + "/inside") << "x";
         },
         "could not atomically replace"},
    };
    for (const Case& c : cases) {
        // Obstacles from the previous case are cleared first. For the symbolic link this removes
        // the link itself and not the device it points to.
        fs::remove_all(sav);
        fs::remove_all(stage);
        write(sav, "old");
        // The old file stands where this case needs a directory, and creating the directory would
        // fail while it is there.
        if (std::string(c.what).find("target") != std::string::npos) fs::remove(sav);
        c.prepare(sav, stage);
        const std::string before = fs::is_directory(sav) ? read(sav + "/inside") : read(sav);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Ossivane", "new!", 4)) << c.what;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find("previous file retained"), std::string::npos) << c.what;
        const std::string after = fs::is_directory(sav) ? read(sav + "/inside") : read(sav);
        EXPECT_EQ(before, after) << c.what;
        if (std::string(c.what).find("full") != std::string::npos) {
            // symlink_status examines the link itself; following it would ask about the device
            // instead.
            EXPECT_FALSE(fs::exists(fs::symlink_status(stage))) << "the stage is removed";
        }
    }
}

// Slots count from 0 in calls but from 1 in file names and status lines. Numbers out of range are
// clamped to 0 to 9, so -3 maps to "state1" and 12 to "state10".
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
    std::vector<uint8_t> rom(0x150, 0);
    rom[0x134] = 'A';
    rom[0x135] = 'B';
    GBContext titled{};
    // This context has no save id, so the stem comes from the title bytes at 0x134 in the ROM. It
    // points into the vector, so changing a byte below changes the title it sees.
    titled.rom = rom.data();
    titled.rom_size = rom.size();
    ASSERT_TRUE(sdl_get_savestate_path(out, sizeof(out), &titled, 0));
    EXPECT_EQ(std::string(out), path("AB.state1"));
    // An unprintable first byte leaves no usable title, even with the "B" still behind it, and the
    // name falls back to "game".
    rom[0x134] = 0x01;
    ASSERT_TRUE(sdl_get_savestate_path(out, sizeof(out), &titled, 0));
    EXPECT_EQ(std::string(out), path("game.state1"));

    delete_savestate_slot(&ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 failed: Slot file does not exist");
    save_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    EXPECT_FALSE(savestate_slot_present(&ctx, 3));
    // Presence depends on the file alone: a single byte that is no real savestate still makes the
    // slot count as occupied.
    write(path("Ossivane.state4"), "x");
    EXPECT_TRUE(savestate_slot_present(&ctx, 3));
    delete_savestate_slot(&ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 succeeded: " + path("Ossivane.state4"));
}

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
            // Opening a FIFO for reading normally blocks until a writer appears, which would hang
            // the program. The load must come back without one.
            ASSERT_EQ(mkfifo(slot.c_str(), 0644), 0);
        } else {
            fs::create_directory(slot);
        }
        // A recognisable program counter shows afterwards that the failed load did not alter the
        // running state.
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
