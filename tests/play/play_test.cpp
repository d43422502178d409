// The built-in game played in a window on the X display, end to end: keys start a game and move the
// moth, and the recording of that live run replays headless to the same frames; Escape opens the
// menu and F1 the overlay over the game; the menu's window sizes resize the window and its "Quit"
// ends the run and writes the battery file; F5 and F8 save and load slot 1, and a damaged slot file
// is refused; another game picked in the chooser keeps its slots and files its own whatever save id
// its loaded states carry; changed settings are still there after a restart; a key released during a binding
// capture is released for the game, and the captured key then plays; holding Tab runs faster than
// the console. Each run has its own save folder and preferences folder, the software renderer, the
// dummy audio driver and no file chooser; without a display every case skips itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/play/menu_layout.h"
#include "tests/support/desktop.h"

namespace fs = std::filesystem;
using namespace desktop;
using play::MenuLayout;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;
const std::string kCartridgeImage = OSSIVANE_CARTRIDGE_IMAGE;
// What system libraries keep to the end of a run on a display, for the sanitizer build's leak check.
const std::string kLeakOptions = std::string("LSAN_OPTIONS=suppressions=") + OSSIVANE_PLAY_LSAN_SUPPRESSIONS;
constexpr int kWidth = 800, kHeight = 720, kScale = 5;  // the window at start-up
constexpr size_t kSlotFileBytes = 245360;
constexpr size_t kBatteryBytes = 32768;
// Generous: the sanitizer build on a busy machine runs slower than the console.
constexpr int kRunSeconds = 240;

using Row = MenuLayout::Row;
constexpr Row T = MenuLayout::kText, F = MenuLayout::kFramed, S = MenuLayout::kSeparator;
// The menu's rows down to the "Window Size" list and to the "Mute" box.
const std::vector<Row> kRowsAboveWindowSize = {T, S, T, T, T, F, F, F};
const std::vector<Row> kRowsAboveMute = {T, S, T, T, T, F, F, F, F, S, T, F, F, F, F, F, T, F, S, T, F};
// Then on to the keyboard's "Right" row: the audio rows, the save-state rows, the controls' heading lines.
const std::vector<Row> kRowsAboveRight = [] {
    std::vector<Row> rows = kRowsAboveMute;
    rows.insert(rows.end(), {F, F, F, F, F, T, T, T, T, F, S, T, F, F, T, T, S, T, T, T});
    return rows;
}();

// Where a screenshot differs from a frame drawn into `view` (x, y, scale) on black: the number of
// pixels and their bounding box.
struct Difference {
    int count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

Difference difference(const Image& shot, const Image& frame, int view_x, int view_y, int scale) {
    Difference d;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const int fx = (x - view_x) / scale;
            const int fy = (y - view_y) / scale;
            const bool inside = x >= view_x && y >= view_y && fx < frame.width && fy < frame.height;
            const uint32_t expected = inside ? frame.pixels[static_cast<size_t>(fy) * frame.width + fx] : 0;
            if (shot.pixels[static_cast<size_t>(y) * shot.width + x] == expected) continue;
            if (d.count++ == 0) {
                d.x0 = d.x1 = x;
                d.y0 = d.y1 = y;
            }
            d.x0 = std::min(d.x0, x);
            d.x1 = std::max(d.x1, x);
            d.y0 = std::min(d.y0, y);
            d.y1 = std::max(d.y1, y);
        }
    }
    return d;
}

// Mean of red, green and blue over a rectangle, 0..255.
double mean_level(const Image& image, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
            const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
            sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
            ++count;
        }
    }
    return count ? sum / (3.0 * count) : 0;
}

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY is unset)";
        dir_ = fs::temp_directory_path() / ("ossivane_play_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        for (const char* sub : {"tools", "bin", "home", "xdg", "replay"}) fs::create_directories(dir_ / sub);

        const std::string screen = check_screen(path("tools"));
        ASSERT_EQ(screen, "");
        ASSERT_EQ(ensure_window_manager(path("tools"), path("home"), &window_manager_), "");
    }

    void TearDown() override {
        program_.stop();
        end_window_manager(&window_manager_);
        // A failed case keeps its folder (screenshots, dumps, the program's output) to be looked at.
        if (HasFailure() && !dir_.empty()) {
            std::printf("[ KEPT     ] %s\n", dir_.c_str());
        } else if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string tool(const std::vector<std::string>& args) { return run_tool(args, path("tools")); }

    // The program's environment: the software renderer drawing into the window's surface, which
    // goes to X directly (not through an OpenGL texture), the dummy audio driver, this test's
    // preferences folder, and a PATH without a file chooser, so the ROM prompt cancels at once.
    std::vector<std::string> program_env() const {
        std::vector<std::string> env = {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0",
                                        "SDL_AUDIODRIVER=dummy",
                                        "XDG_DATA_HOME=" + path("xdg"), "HOME=" + path("home"),
                                        "PATH=" + path("bin"), kLeakOptions};
        if (fs::exists("/usr/bin/llvm-symbolizer")) env.push_back("ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer");
        return env;
    }

    // Starts the program windowed with this test's save folder; its frame dumps are shot_NNNNN.ppm.
    void start(const std::vector<std::string>& words) {
        std::vector<std::string> args = {kProgram, "--save-dir", dir_.string(), "--screenshot-prefix", path("shot")};
        args.insert(args.end(), words.begin(), words.end());
        program_ = spawn(args, dir_.string(), "program", program_env());
        ASSERT_GT(program_.pid, 0);
        window_ = 0;
    }

    // Starts the program headless in a folder of its own (no battery file from before).
    Child start_headless(const std::string& name, const std::vector<std::string>& words) {
        const std::string folder = path("replay/" + name);
        fs::create_directories(folder);
        std::vector<std::string> args = {kProgram, "--headless", "--save-dir", folder};
        args.insert(args.end(), words.begin(), words.end());
        return spawn(args, folder, "program", program_env());
    }

    // Named pipes in place of these frames' dumps: the program stops before presenting each.
    void hold(const std::vector<int>& frames) {
        for (int frame : frames) ASSERT_EQ(mkfifo(path(dump_name(frame)).c_str(), 0644), 0) << frame;
    }

    // Waits until the program is held at `frame` (the holds are reached in order, and each release
    // returns only after the program has left its pipe), then finds its window the first time. A
    // program that does not get there is stopped, with a report of where it and the display are.
    void wait_held(int frame) {
        held_ = false;
        const std::string failure = wait_for_hold(program_, frame, kRunSeconds);
        if (!failure.empty()) {
            const std::string pid = std::to_string(program_.pid);
            ADD_FAILURE() << failure << "its windows: " << tool({"xdotool", "search", "--pid", pid})
                          << "visible: " << tool({"xdotool", "search", "--onlyvisible", "--pid", pid})
                          << "window manager running: " << window_manager_.running() << " "
                          << window_manager_.out() << window_manager_.err();
            program_.stop();
            return;
        }
        held_ = true;
        if (window_ == 0) {
            const std::string found = tool({"xdotool", "search", "--onlyvisible", "--pid",
                                            std::to_string(program_.pid), "--name", "^Pellucid"});
            ASSERT_FALSE(found.empty()) << "no window of the program";
            window_ = std::stoul(found);
            tool({"xdotool", "windowactivate", "--sync", std::to_string(window_)});
        }
    }

    // Lets the held program go on; returns the dump it wrote into the pipe (nothing when it was not
    // held).
    Image release(int frame) {
        Image image;
        if (!held_) return image;
        held_ = false;
        EXPECT_TRUE(parse_ppm(drain_pipe(path(dump_name(frame))), &image)) << "frame " << frame << "'s dump";
        return image;
    }

    Image dump(int frame) {
        Image image;
        EXPECT_TRUE(parse_ppm(slurp_file(path(dump_name(frame))), &image)) << "frame " << frame << "'s dump";
        return image;
    }

    // xdotool words against the focused window (the program's, activated at the first hold).
    void xdo(const std::vector<std::string>& words) {
        std::vector<std::string> args = {"xdotool"};
        args.insert(args.end(), words.begin(), words.end());
        tool(args);
    }
    void click(int x, int y) {
        xdo({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"});
    }

    Image screenshot(const std::string& name) {
        Image image;
        EXPECT_TRUE(desktop::screenshot(path("tools"), window_, path(name), &image)) << "screenshot " << name;
        return image;
    }

    void expect_window_size(int w, int h, const std::string& what) {
        EXPECT_TRUE(wait_window_size(path("tools"), window_, w, h))
            << what << ": " << window_size(path("tools"), window_).first << "x"
            << window_size(path("tools"), window_).second;
    }

    int finish() {
        program_.wait(kRunSeconds);
        return program_.status;
    }

    fs::path dir_;
    Child program_;
    Child window_manager_;
    unsigned long window_ = 0;
    bool held_ = false;  // the program waits at the last frame waited for
};

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

size_t count_of(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

TEST_F(PlayTest, LiveKeysStartAGameAndMoveTheMothAndTheirRecordingReplaysToTheSameFrames) {
    const std::vector<int> holds = {40, 100, 106, 160, 200, 230};
    const std::vector<int> dumps = {40, 100, 106, 130, 160, 200, 230, 260, 300};
    hold(holds);
    start({"--record-input", path("recording.txt"), "--limit-frames", "300", "--dump-frames", frame_list(dumps)});
    const std::vector<std::pair<int, std::vector<std::string>>> keys = {
        {40, {}},
        {100, {"keydown", "Return"}},
        {106, {"keyup", "Return"}},
        {160, {"keydown", "Right"}},
        {200, {"keyup", "Right", "keydown", "Up"}},
        {230, {"keyup", "Up"}},
    };
    for (const auto& [frame, words] : keys) {
        wait_held(frame);
        if (!words.empty()) xdo(words);
        release(frame);
    }
    ASSERT_EQ(finish(), 0) << program_.err();
    const auto live = frame_hashes(program_.out());
    ASSERT_EQ(live.size(), dumps.size()) << program_.out();

    // One line of cycle-anchored entries: Start, then Right, then Up, each held across several polls.
    const std::string recording = slurp_file(path("recording.txt"));
    ASSERT_FALSE(recording.empty());
    EXPECT_EQ(recording.back(), '\n');
    const std::vector<std::string> entries = split(recording.substr(0, recording.size() - 1), ',');
    ASSERT_EQ(entries.size(), 3u) << recording;
    const std::regex entry(R"(c(\d+):([A-Z]+):(\d+))");
    const char* letters[] = {"S", "R", "U"};
    for (size_t i = 0; i < entries.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(entries[i], m, entry)) << entries[i];
        EXPECT_EQ(m[2], letters[i]) << entries[i];
        EXPECT_GE(std::stoull(m[3]), 2 * 70224ull) << entries[i] << ": held over more than two polls";
    }

    // The recording replayed headless, whole and cut after its first entries (all at once).
    std::vector<Child> replays;
    for (size_t count = 0; count <= entries.size(); ++count) {
        std::vector<std::string> words = {"--limit-frames", "300", "--dump-frames", frame_list(dumps)};
        std::string script;
        for (size_t i = 0; i < count; ++i) script += (i ? "," : "") + entries[i];
        if (count > 0) words.insert(words.end(), {"--input", script});
        replays.push_back(start_headless("first_" + std::to_string(count), words));
    }
    std::vector<std::map<int, std::string>> replayed;
    for (Child& run : replays) {
        EXPECT_EQ(run.wait(kRunSeconds), 0) << run.err();
        replayed.push_back(frame_hashes(run.out()));
    }
    EXPECT_EQ(replayed.back(), live) << "the recording replayed headless shows the same frames";

    // Without the later entries the frames part where those keys came in: each key changed the game.
    const struct {
        size_t entries;
        int same_at, differs_at;
        const char* what;
    } parts[] = {
        {0, 100, 130, "Return started a game"},
        {1, 160, 200, "Right moved the moth"},
        {2, 200, 230, "Up moved the moth"},
    };
    for (const auto& part : parts) {
        const auto& hashes = replayed[part.entries];
        ASSERT_EQ(hashes.size(), dumps.size()) << part.what;
        EXPECT_EQ(hashes.at(part.same_at), live.at(part.same_at)) << part.what << ": the same before";
        EXPECT_NE(hashes.at(part.differs_at), live.at(part.differs_at)) << part.what;
    }
}

TEST_F(PlayTest, EscapeTogglesTheMenuAndF1TheOverlayOverTheGame) {
    hold({40, 60, 70, 80, 90, 100});
    start({"--limit-frames", "110", "--dump-frames", "39,40,59,60,69,70,79,80,89,90,99,100"});
    wait_held(40);
    release(40);

    // While frame N is held the window shows frame N-1.
    auto look = [&](int frame, const char* key) {
        wait_held(frame);
        const Image shot = screenshot("window_" + std::to_string(frame) + ".ppm");
        const Image before = dump(frame - 1);
        EXPECT_EQ(shot.width, kWidth);
        EXPECT_EQ(shot.height, kHeight);
        xdo({"key", key});
        release(frame);
        return std::make_pair(shot, difference(shot, before, 0, 0, kScale));
    };
    auto [plain, same] = look(60, "F1");
    EXPECT_EQ(same.count, 0) << "the window shows the game's frame, scaled five times";

    auto [overlay, box] = look(70, "F1");
    EXPECT_GT(box.count, 5000) << "F1 shows the overlay";
    EXPECT_GE(box.x0, 10);
    EXPECT_GE(box.y0, 10);
    EXPECT_LT(box.x1, kWidth * 2 / 3) << "the overlay sits in the top left corner";
    EXPECT_LT(box.y1, kHeight / 2) << "the overlay sits in the top left corner";

    auto [hidden, again] = look(80, "Escape");
    EXPECT_EQ(again.count, 0) << "F1 again hides the overlay";

    auto [menu, covered] = look(90, "Escape");
    EXPECT_GT(covered.count, kWidth * kHeight * 9 / 10) << "the menu covers the window";
    EXPECT_LT(mean_level(menu, 0, 150, kWidth, kHeight), mean_level(plain, 0, 150, kWidth, kHeight) / 3)
        << "a dark menu over the game";
    EXPECT_GT(mean_level(menu, 18, 16, 74, 29), 3 * mean_level(menu, 18, 0, 74, 13))
        << "the title \"Pellucid\" is written in its top left corner";

    auto [closed, gone] = look(100, "Escape");
    EXPECT_EQ(gone.count, 0) << "Escape again closes the menu";
    EXPECT_EQ(finish(), 0) << program_.err();
}

TEST_F(PlayTest, TheMenusWindowSizesResizeTheWindowAndQuitEndsTheRunWithTheBatteryFileWritten) {
    hold({40, 50, 60, 70, 80});
    start({"--limit-frames", "100000", "--dump-frames", "40,50,60,70,80"});
    const MenuLayout full(kWidth, kHeight);
    const int list_x = kWidth / 3;
    const int list_y = full.row_centre(kRowsAboveWindowSize, F);

    wait_held(40);
    xdo({"key", "Escape"});
    release(40);
    wait_held(50);
    click(list_x, list_y);  // opens the "Window Size" list
    release(50);
    wait_held(60);
    click(list_x, full.popup_entry_centre(list_y, 2));  // "3x (480x432)"
    release(60);
    wait_held(70);
    expect_window_size(480, 432, "the 3x window size");
    const auto reset = MenuLayout(480, 432).bottom_button(0);
    click(reset.first, reset.second);  // "Reset Display" goes back to 5x
    release(70);
    wait_held(80);
    expect_window_size(kWidth, kHeight, "\"Reset Display\"");
    const auto quit = full.bottom_button(1);
    click(quit.first, quit.second);
    release(80);

    EXPECT_EQ(finish(), 0) << program_.err();
    EXPECT_EQ(program_.err().find("[LIMIT]"), std::string::npos) << "\"Quit\" ended the run";
    EXPECT_NE(program_.out().find("[QUON] Saved battery RAM for 'Ossivane'"), std::string::npos) << program_.out();
    EXPECT_EQ(slurp_file(path("Ossivane.sav")).size(), kBatteryBytes);
}

TEST_F(PlayTest, F5ThenF8SavesAndLoadsSlotOneAndDamagedSlotFilesAreRefused) {
    const std::vector<int> holds = {40, 100, 120, 130, 160};
    const std::vector<int> looked_at = {101, 102, 103, 104, 105, 121, 122, 123, 131, 132, 133, 161, 162, 163, 164, 165};
    std::vector<int> dumps = holds;
    dumps.insert(dumps.end(), looked_at.begin(), looked_at.end());
    std::sort(dumps.begin(), dumps.end());
    const std::vector<std::string> words = {"--limit-frames", "166", "--dump-frames", frame_list(dumps)};
    hold(holds);
    start(words);
    const std::string slot = path("Ossivane.state1");

    wait_held(40);
    release(40);
    wait_held(100);
    xdo({"key", "F5"});
    release(100);

    std::string saved;
    const struct {
        int frame;
        const char* damage;
    } damaged[] = {{120, "cut short"}, {130, "not a save state"}};
    std::string previous;
    for (const auto& d : damaged) {
        wait_held(d.frame);
        if (saved.empty()) {
            saved = slurp_file(slot);
            EXPECT_EQ(saved.size(), kSlotFileBytes) << "F5 wrote slot 1";
        } else {
            EXPECT_EQ(slurp_file(slot), previous) << "the refused file is left as it was";
        }
        previous = std::string(d.damage) == "cut short" ? saved.substr(0, saved.size() / 2)
                                                        : std::string(8, '\0') + saved.substr(8);
        std::ofstream(slot, std::ios::binary) << previous;
        xdo({"key", "F8"});
        release(d.frame);
    }
    wait_held(160);
    EXPECT_EQ(slurp_file(slot), previous) << "the refused file is left as it was";
    std::ofstream(slot, std::ios::binary) << saved;
    xdo({"key", "F8"});
    release(160);
    ASSERT_EQ(finish(), 0) << program_.err();
    const auto live = frame_hashes(program_.out());

    // The same run headless, without the keys, gives the frames of a game left alone.
    Child alone = start_headless("alone", words);
    ASSERT_EQ(alone.wait(kRunSeconds), 0) << alone.err();
    const auto left_alone = frame_hashes(alone.out());
    for (int frame : {101, 102, 103, 104, 105, 121, 122, 123, 131, 132, 133}) {
        EXPECT_EQ(live.at(frame), left_alone.at(frame)) << "frame " << frame << ": saving and refused loads change nothing";
    }
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(live.at(161 + k), left_alone.at(101 + k)) << "after the load, frame " << 161 + k
                                                             << " is the game's frame " << 101 + k << " again";
        EXPECT_NE(live.at(161 + k), left_alone.at(161 + k));
    }
    const std::string out = program_.out();
    const std::string err = program_.err();
    EXPECT_EQ(count_of(out, "[QUON] Saved state to " + slot + "\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "[QUON] Loaded state from " + slot + "\n"), 1u) << out;
    EXPECT_NE(err.find("[QUON] Failed to load savestate data: " + slot), std::string::npos) << err;
    EXPECT_NE(err.find("[QUON] Savestate has invalid magic: " + slot), std::string::npos) << err;
}

TEST_F(PlayTest, AnotherGamesStatesNamingTheBuiltInGameLeaveItsSlotAndFilesAlone) {
    // The built-in game's slot from a run of its own, and its battery file.
    Child builtin = start_headless("builtin", {"--limit-frames", "30", "--save-state-file", path("Ossivane.state1")});
    ASSERT_EQ(builtin.wait(kRunSeconds), 0) << builtin.err();
    const std::string builtin_slot = slurp_file(path("Ossivane.state1"));
    ASSERT_EQ(builtin_slot.size(), kSlotFileBytes);
    std::string battery(kBatteryBytes, '\0');
    for (size_t i = 0; i < battery.size(); ++i) battery[i] = static_cast<char>(i * 5 + 1);
    std::ofstream(path("Ossivane.sav"), std::ios::binary) << battery;

    // Another game, a clock cartridge titled RTCGAME, and a state of it as an earlier build wrote
    // one: with the built-in game's save id in its core block.
    std::string image = slurp_file(kCartridgeImage);
    image.replace(0x134, 16, std::string("RTCGAME").append(9, '\0'));
    image[0x147] = 0x10;
    image[0x149] = 0x03;
    std::ofstream(path("rtcgame.gbc"), std::ios::binary) << image;
    const std::string folder = path("replay/rtcgame");
    fs::create_directories(folder);
    std::ofstream(path("answer.txt")) << path("rtcgame.gbc") << "\n";
    const ProcessResult own = run_process({kProgram, "--headless", "--save-dir", folder, "--limit-frames", "30",
                                           "--save-state-file", path("old.state")},
                                          folder, path("answer.txt"), program_env(), kRunSeconds);
    ASSERT_EQ(own.status, 0) << own.err;
    std::string old_state = slurp_file(path("old.state"));
    ASSERT_EQ(old_state.size(), kSlotFileBytes);
    old_state.replace(56 + 0x120, 64, std::string("Ossivane").append(56, '\0'));
    std::ofstream(path("old.state"), std::ios::binary) << old_state;
    std::ofstream(path("RTCGAME.state2"), std::ios::binary) << old_state;

    // The chooser answers with the image; the old state loads at start-up and again from slot 2.
    std::ofstream(path("bin/zenity")) << "#!/bin/sh\necho '" << path("rtcgame.gbc") << "'\n";
    fs::permissions(path("bin/zenity"), fs::perms::owner_all);
    hold({40, 50, 60});
    start({"--load-state-file", path("old.state"), "--limit-frames", "70", "--dump-frames", "40,50,60"});
    wait_held(40);
    xdo({"key", "F5"});
    release(40);
    wait_held(50);
    xdo({"key", "F7", "F8"});
    release(50);
    wait_held(60);
    xdo({"key", "F6", "F5"});
    release(60);
    ASSERT_EQ(finish(), 0) << program_.err();

    const std::string err = program_.err();
    for (const char* loaded : {"old.state", "RTCGAME.state2"}) {
        EXPECT_NE(err.find("[QUON] Savestate save id 'Ossivane' names another game's files; keeping 'RTCGAME' for " +
                           path(loaded) + "\n"),
                  std::string::npos)
            << err;
    }
    const std::string out = program_.out();
    const std::string slot = path("RTCGAME.state1");
    EXPECT_EQ(count_of(out, "[QUON] Saved state to " + slot + "\n"), 2u) << out;
    EXPECT_EQ(count_of(out, "[QUON] Loaded state from " + path("RTCGAME.state2") + "\n"), 1u) << out;
    EXPECT_NE(out.find("[QUON] Saved battery RAM for 'RTCGAME'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[QUON] Saved RTC data for 'RTCGAME'"), std::string::npos) << out;
    // Compared as truth values: a failure would print whole files.
    EXPECT_TRUE(slurp_file(path("Ossivane.state1")) == builtin_slot);
    EXPECT_TRUE(slurp_file(path("Ossivane.sav")) == battery);
    EXPECT_FALSE(fs::exists(path("Ossivane.rtc")));
    const std::string own_slot = slurp_file(slot);
    ASSERT_EQ(own_slot.size(), kSlotFileBytes);
    EXPECT_STREQ(own_slot.c_str() + 56 + 0x120, "RTCGAME") << "the game's own id in its own slot";
}

TEST_F(PlayTest, ChangedSettingsAreStillThereAfterARestart) {
    const std::string prefs = path("xdg/pellucid/runtime/runtime_prefs.ini");
    const MenuLayout menu(kWidth, kHeight);
    constexpr int kNotches = 8;
    const int mute_y = menu.row_centre(kRowsAboveMute, F, kNotches * menu.wheel_step());

    // F7 twice selects slot 3; the menu's "Mute" box mutes; "Quit" ends the run.
    hold({40, 50, 60, 70, 80});
    start({"--limit-frames", "100000", "--dump-frames", "40,50,60,70,80"});
    wait_held(40);
    xdo({"key", "F7"});
    release(40);
    wait_held(50);
    xdo({"key", "F7", "Escape"});
    release(50);
    wait_held(60);
    std::vector<std::string> wheel = {"mousemove", "--window", std::to_string(window_), std::to_string(kWidth / 2),
                                      "300"};
    for (int i = 0; i < kNotches; ++i) wheel.insert(wheel.end(), {"click", "5"});
    xdo(wheel);
    release(60);
    wait_held(70);
    click(34, mute_y);
    release(70);
    wait_held(80);
    click(menu.bottom_button(1).first, menu.bottom_button(1).second);
    release(80);
    ASSERT_EQ(finish(), 0) << program_.err();
    const std::string written = slurp_file(prefs);
    EXPECT_NE(written.find("\nsavestate.slot=2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\naudio.muted=1\n"), std::string::npos) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 78);

    // After a restart F5 saves into slot 3, and M unmutes: the file written then keeps the slot.
    for (int frame : {40, 50, 60, 70, 80}) fs::remove(path(dump_name(frame)));
    hold({40, 50});
    start({"--limit-frames", "60", "--dump-frames", "40,50"});
    wait_held(40);
    xdo({"key", "F5"});
    release(40);
    wait_held(50);
    EXPECT_EQ(slurp_file(prefs), written) << "nothing is written at start-up or for a save";
    xdo({"key", "m"});
    release(50);
    ASSERT_EQ(finish(), 0) << program_.err();
    EXPECT_EQ(slurp_file(path("Ossivane.state3")).size(), kSlotFileBytes) << "the slot chosen before the restart";
    EXPECT_FALSE(fs::exists(path("Ossivane.state1")));
    const std::string rewritten = slurp_file(prefs);
    EXPECT_NE(rewritten.find("\nsavestate.slot=2\n"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\naudio.muted=0\n"), std::string::npos) << "M unmuted what the restart kept muted";
}

TEST_F(PlayTest, AKeyReleasedDuringABindingCaptureIsReleasedForTheGameAndTheNewBindingPlays) {
    const MenuLayout menu(kWidth, kHeight);
    constexpr int kNotches = 14;
    const int right_y = menu.row_centre(kRowsAboveRight, F, kNotches * menu.wheel_step());
    hold({40, 45, 50, 60, 70, 80, 85, 90});
    start({"--record-input", path("recording.txt"), "--limit-frames", "100", "--dump-frames",
           "40,45,50,60,70,80,85,90"});
    wait_held(40);
    xdo({"key", "Escape"});
    release(40);
    wait_held(45);
    std::vector<std::string> scroll = {"mousemove", "--window", std::to_string(window_), "400", "300"};
    for (int i = 0; i < kNotches; ++i) scroll.insert(scroll.end(), {"click", "5"});
    xdo(scroll);  // down to the keyboard's bindings
    release(45);
    const std::vector<std::pair<int, std::vector<std::string>>> steps = {
        {50, {"keydown", "z"}},  // Game Boy A held
        {60, {}},                // a capture for Right's second slot starts with A still held
        {70, {"keyup", "z"}},    // released during the capture
        {80, {"key", "l"}},      // L completes the capture
        {85, {"keydown", "l"}},  // and now moves the moth right
        {90, {"keyup", "l"}},
    };
    for (const auto& [frame, words] : steps) {
        wait_held(frame);
        if (words.empty()) {
            click(menu.binding_button_centre(1), right_y);
        } else {
            xdo(words);
        }
        release(frame);
    }
    ASSERT_EQ(finish(), 0) << program_.err();
    EXPECT_NE(slurp_file(path("xdg/pellucid/runtime/runtime_prefs.ini")).find("\nkeyboard.right.1=key:15\n"),
              std::string::npos)
        << "L (scancode 15) on Right's second slot";

    // A ends where Z went up, during the capture, and Right comes later on its own.
    const std::string recording = slurp_file(path("recording.txt"));
    const std::regex entry(R"(c(\d+):([A-Z]+):(\d+))");
    std::vector<std::smatch> entries;
    for (std::sregex_iterator it(recording.begin(), recording.end(), entry), end; it != end; ++it) entries.push_back(*it);
    ASSERT_EQ(entries.size(), 2u) << recording;
    EXPECT_EQ(entries[0][2], "A") << recording;
    EXPECT_EQ(entries[1][2], "R") << recording;
    EXPECT_LT(std::stoull(entries[0][1]) + std::stoull(entries[0][3]), std::stoull(entries[1][1])) << recording;
}

double modified_seconds(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return 0;
    return st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
}

TEST_F(PlayTest, HoldingTabRunsFasterThanTheConsole) {
    // Fast forward needs a build that can run well above the console's speed; the sanitizer build
    // keeps up with it at best.
    if (OSSIVANE_PLAY_SANITIZED) GTEST_SKIP() << "the sanitizer build runs below 2.5 times the console's speed";
    hold({40, 60, 340});
    start({"--limit-frames", "600", "--dump-frames", "40,60,80,320,340,360,600"});
    wait_held(40);
    release(40);
    wait_held(60);
    xdo({"keydown", "Tab"});
    release(60);
    wait_held(340);
    xdo({"keyup", "Tab"});
    release(340);
    ASSERT_EQ(finish(), 0) << program_.err();

    // 240 frames of 70,224 cycles at 4,194,304 Hz: what the console takes for them.
    constexpr double kConsoleSeconds = 240 * 70224 / 4194304.0;
    const double held = modified_seconds(path(dump_name(320))) - modified_seconds(path(dump_name(80)));
    const double normal = modified_seconds(path(dump_name(600))) - modified_seconds(path(dump_name(360)));
    ASSERT_GT(held, 0);
    ASSERT_GT(normal, 0);
    std::printf("[ FIGURES  ] 240 frames with Tab held: %.2f s (%.0f%% of the console's speed); without: %.2f s (%.0f%%)\n",
                held, 100 * kConsoleSeconds / held, normal, 100 * kConsoleSeconds / normal);
    RecordProperty("fast_forward_percent", static_cast<int>(100 * kConsoleSeconds / held));
    RecordProperty("normal_percent", static_cast<int>(100 * kConsoleSeconds / normal));
    if (normal > kConsoleSeconds / 0.9) {
        std::printf("[ FIGURES  ] this build runs below the console's speed, so there is nothing to compare\n");
        return;
    }
    EXPECT_LT(held, 0.8 * normal) << "fast forward (250%) against the console's speed";
}

}  // namespace
