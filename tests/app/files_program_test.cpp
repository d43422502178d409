// The program's files, driven headless with their own save and preference folders: images picked
// in the ROM prompt save under ids of their own and leave the built-in game's battery file alone,
// a loaded state does not point another game at the built-in game's files, and input files that
// are not regular files are refused with a line instead of blocking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;
const std::string kInterpreted = OSSIVANE_PROGRAM_INTERPRETED;
const std::string kGeometrix = std::string(OSSIVANE_TESTROMS_DIR) + "/games/geometrix.gbc";
constexpr int kTimeoutSeconds = 60;  // a run blocked on a FIFO is killed here and fails
constexpr size_t kBatteryBytes = 32768;

class FilesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_files_");
        fs::create_directories(dir_ / "xdg");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One headless frame with this test's save and preference folders; `answer` is typed at the
    // ROM prompt (empty: the prompt is cancelled).
    ProcessResult run(const std::string& answer, std::vector<std::string> words = {},
                      const std::string& program = kProgram) {
        std::ofstream(path("answer.txt")) << answer << "\n";
        std::vector<std::string> args = {program, "--headless", "--save-dir", dir_.string(), "--limit-frames", "1"};
        args.insert(args.end(), words.begin(), words.end());
        ProcessResult r = run_process(args, dir_.string(), path("answer.txt"), {"XDG_DATA_HOME=" + path("xdg")},
                                      kTimeoutSeconds);
        EXPECT_FALSE(r.timed_out) << "the run blocked: " << r.err;
        return r;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // The built-in image with its header changed, written as a file to pick.
    std::string variant(const std::string& name, const char* title, uint8_t cart_type, uint8_t ram_code,
                        size_t size = 0) {
        std::string image = slurp_file(OSSIVANE_CARTRIDGE_IMAGE);
        if (size) image.resize(size);
        image.replace(0x134, 16, std::string(title).append(16 - std::strlen(title), '\0'));
        image[0x147] = static_cast<char>(cart_type);
        if (image.size() > 0x149) image[0x149] = static_cast<char>(ram_code);
        std::ofstream(path(name), std::ios::binary) << image;
        return path(name);
    }

    fs::path dir_;
};

ino_t inode_of(const std::string& file) {
    struct stat info;
    return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(FilesProgramTest, PickedImagesOfOtherGamesLeaveTheBuiltInGamesBatteryFileAlone) {
    std::string seed(kBatteryBytes, '\0');
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        const char* what;
        std::string image;
        bool seeded;     // an Ossivane.sav is there before the run
        const char* id;  // the id the picked image saves under
    } cases[] = {
        {"another game with 32 KiB", variant("other.gbc", "OTHERGAME", 0x1B, 0x03), true, "OTHERGAME"},
        // Shorter than its header, so it has no title, even one equal to the built-in game's.
        {"an image shorter than its header", variant("short.gb", "OSSIVANE", 0x06, 0x03, 329), true, "UNKNOWN_GAME"},
        {"a title naming the built-in game's files", variant("named.gbc", "X/Ossivane", 0x1B, 0x03), true,
         "UNKNOWN_GAME"},
        {"another game with 8 KiB", kGeometrix, false, "GEOMETRIX    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!fs::exists(c.image)) {
            std::printf("skipped: %s (missing %s)\n", c.what, c.image.c_str());
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".sav") fs::remove(entry.path());
        if (c.seeded) std::ofstream(path("Ossivane.sav"), std::ios::binary) << seed;
        const ino_t inode = inode_of(path("Ossivane.sav"));

        const ProcessResult picked = run(c.image);
        EXPECT_EQ(picked.status, 0) << picked.err;
        EXPECT_NE(picked.out.find(std::string("[QUON] Saved battery RAM for '") + c.id + "'"), std::string::npos)
            << picked.out;
        // Compared as truth values: a failure would print both 32 KiB records.
        EXPECT_TRUE(slurp_file(path(std::string(c.id) + ".sav")) != seed) << "the built-in game's record stays its own";
        if (c.seeded) {
            EXPECT_TRUE(slurp_file(path("Ossivane.sav")) == seed);
            EXPECT_EQ(inode_of(path("Ossivane.sav")), inode) << "not even rewritten";
        } else {
            EXPECT_FALSE(fs::exists(path("Ossivane.sav")));
        }

        const ProcessResult builtin = run("");
        EXPECT_EQ(builtin.status, 0) << builtin.err;
        EXPECT_EQ(builtin.err.find("Rejected"), std::string::npos) << builtin.err;
        EXPECT_NE(builtin.out.find("[QUON] Saved battery RAM for 'Ossivane'"), std::string::npos) << builtin.out;
        EXPECT_EQ(fs::file_size(path("Ossivane.sav")), kBatteryBytes);
    }

    // A version of the built-in game (the same header title) still shares its files.
    std::ofstream(path("Ossivane.sav"), std::ios::binary) << seed;
    const ProcessResult same = run(variant("version.gbc", "OSSIVANE", 0x1B, 0x03));
    EXPECT_NE(same.out.find("[QUON] Loaded battery RAM for 'Ossivane'\n"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("[QUON] Saved battery RAM for 'Ossivane'\n"), std::string::npos) << same.out;
}

// The save id in a save-state file's core block, as a state of a picked image written by an
// earlier build could carry it.
void set_state_save_id(const std::string& file, const std::string& id) {
    constexpr size_t kSaveIdAt = 56 + 0x120;  // header, then the core block's save id
    std::string state = slurp_file(file);
    ASSERT_GT(state.size(), kSaveIdAt + 64);
    state.replace(kSaveIdAt, 64, id + std::string(64 - id.size(), '\0'));
    std::ofstream(file, std::ios::binary) << state;
}

TEST_F(FilesProgramTest, ALoadedStateOfAnotherGameLeavesTheBuiltInGamesFilesAlone) {
    std::string battery(kBatteryBytes, '\0');
    for (size_t i = 0; i < battery.size(); ++i) battery[i] = static_cast<char>(i * 5 + 1);
    // Clock cartridges with 32 KiB, run on the interpreter as any other game would be.
    const std::string other = variant("rtcgame.gbc", "RTCGAME", 0x10, 0x03);
    const std::string version = variant("version.gbc", "OSSIVANE", 0x10, 0x03);
    struct Case {
        const char* what;
        std::string image;
        std::string state_id;  // put into the state the image's own run wrote
        std::string id;        // the id the run then saves under
    } cases[] = {
        {"another game's state naming the built-in game", other, "Ossivane", "RTCGAME"},
        {"another game's state naming its files by a path", other, "saves/Ossivane", "RTCGAME"},
        {"another game's state of a third id", other, "ELSEWHERE", "ELSEWHERE"},
        {"a version of the built-in game", version, "Ossivane", "Ossivane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".sav") != std::string::npos || name.find(".rtc") != std::string::npos ||
                name.find(".state") != std::string::npos)
                fs::remove(entry.path());
        }
        std::ofstream(path("Ossivane.sav"), std::ios::binary) << battery;
        const ino_t inode = inode_of(path("Ossivane.sav"));
        ASSERT_EQ(run(c.image, {"--save-state-file", path("game.state")}, kInterpreted).status, 0);
        set_state_save_id(path("game.state"), c.state_id);
        for (const char* own : {"RTCGAME.sav", "RTCGAME.rtc"}) fs::remove(path(own));

        const ProcessResult r = run(c.image, {"--load-state-file", path("game.state")}, kInterpreted);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("; keeping '" + c.id + "' for " + path("game.state") + "\n") != std::string::npos,
                  c.id != c.state_id)
            << r.err;
        EXPECT_NE(r.out.find("[QUON] Saved battery RAM for '" + c.id + "'\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[QUON] Saved RTC data for '" + c.id + "'"), std::string::npos) << r.out;
        EXPECT_EQ(slurp_file(path(c.id + ".sav")).size(), kBatteryBytes);
        EXPECT_TRUE(fs::exists(path(c.id + ".rtc")));
        if (c.id == "Ossivane") continue;  // the version shares the built-in game's files
        EXPECT_TRUE(slurp_file(path("Ossivane.sav")) == battery);
        EXPECT_EQ(inode_of(path("Ossivane.sav")), inode) << "not even rewritten";
        EXPECT_FALSE(fs::exists(path("Ossivane.rtc")));
    }
}

TEST_F(FilesProgramTest, InputsThatAreNotRegularFilesAreRefusedWithALine) {
    // A clock cartridge of its own, so that its clock file is read as well.
    const std::string clock_cart = variant("clock.gbc", "CLOCKCART", 0x10, 0x03, 0x8000);
    struct Case {
        const char* what;
        std::string file;  // made a FIFO, then a directory
        std::string answer;
        std::vector<std::string> words;
        std::string line;
        int status;
    } cases[] = {
        {"picked ROM", path("picked.gbc"), path("picked.gbc"), {}, "Error: Failed to open ROM file.\n", 0},
        {"battery file", path("Ossivane.sav"), "", {},
         "[QUON] Rejected battery RAM '" + path("Ossivane.sav") +
             "': not a regular file; automatic persistence overwrite suppressed\n",
         0},
        {"clock file", path("CLOCKCART.rtc"), clock_cart, {},
         "[QUON] Rejected RTC data '" + path("CLOCKCART.rtc") +
             "': not a regular file; automatic persistence overwrite suppressed\n",
         0},
        {"preferences", path("xdg/pellucid/runtime/runtime_prefs.ini"), "", {},
         "[SDL] Ignoring runtime prefs " + path("xdg/pellucid/runtime/runtime_prefs.ini") + ": not a regular file\n",
         0},
        {"save state", path("run.state"), "", {"--load-state-file", path("run.state")},
         "[QUON] Failed to open savestate for reading: " + path("run.state") + "\nFailed to load execution state\n",
         1},
        {"data mod", path("run.dmod"), "", {"--data-mod", path("run.dmod")}, "Data-mod activation failed: I/O error\n",
         1},
    };
    for (const Case& c : cases) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (fifo ? " as a FIFO" : " as a directory"));
            fs::remove_all(c.file);
            fs::create_directories(fs::path(c.file).parent_path());
            if (fifo) {
                ASSERT_EQ(mkfifo(c.file.c_str(), 0644), 0);
            } else {
                fs::create_directory(c.file);
                std::ofstream(c.file + "/keep") << "kept";
            }
            const ProcessResult r = run(c.answer, c.words);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            EXPECT_TRUE(fifo ? fs::is_fifo(c.file) : slurp_file(c.file + "/keep") == "kept") << "left as it was";
            EXPECT_FALSE(fs::exists(c.file + ".tmp-v1"));
            fs::remove_all(c.file);
        }
    }
}

}  // namespace
