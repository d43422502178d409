// The real programs in a window on an X display, driven and looked at as a person would: xdotool
// moves the window and presses keys, ImageMagick's import takes screenshots, SDL's disk audio
// driver records the sound and sox measures it. Each run has its own save folder and standard input
// from /dev/null. Without a display every case skips itself.
//
// A still picture on demand: the program writes each listed frame's dump before it presents that
// frame, so a named pipe in place of frame N's dump holds it there, with frame N-1 on the screen
// and nothing drawn, until the test reads the pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/desktop.h"

namespace fs = std::filesystem;
using namespace desktop;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;
const std::string kInterpreted = OSSIVANE_PROGRAM_INTERPRETED;
// What SDL's libraries keep to the end of a run on a display, for the sanitizer build's leak check.
const std::string kLeakOptions = std::string("LSAN_OPTIONS=suppressions=") + OSSIVANE_WINDOW_LSAN_SUPPRESSIONS;
// A short CPU test ROM: its verdict arrives within a second or two of paced time.
const std::string kPickedRom = std::string(OSSIVANE_TESTROMS_DIR) + "/blargg/cpu_instrs/individual/06-ld_r_r.gb";
const std::string kChooserName = "^Select Ossivane ROM$";
constexpr int kWindowScale = 5;
constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kAudioRingFrames = 16384;
// Generous: the sanitizer build on a busy machine runs several times slower than the console.
constexpr int kRunSeconds = 180;

struct Rect {
    int x, y, w, h;
};

// Pixel Perfect, the start-up scaling mode: the largest whole multiple of the picture that fits,
// centred.
Rect pixel_perfect_viewport(int w, int h) {
    const int k = std::max(1, std::min(w / kScreenWidth, h / kScreenHeight));
    return {(w - kScreenWidth * k) / 2, (h - kScreenHeight * k) / 2, kScreenWidth * k, kScreenHeight * k};
}

// Empty when the screenshot shows the frame scaled into the viewport and black around it; else
// the number of wrong pixels and the first of them.
std::string picture_mismatch(const Image& shot, const Image& frame, const Rect& viewport) {
    const int scale = viewport.w / frame.width;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const bool inside =
                x >= viewport.x && x < viewport.x + viewport.w && y >= viewport.y && y < viewport.y + viewport.h;
            const uint32_t expected =
                inside ? frame.pixels[((y - viewport.y) / scale) * frame.width + (x - viewport.x) / scale] : 0;
            const uint32_t got = shot.pixels[static_cast<size_t>(y) * shot.width + x];
            if (got == expected) continue;
            if (wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof(text), "first at (%d, %d): %06X, expected %06X", x, y, got, expected);
                first = text;
            }
        }
    }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " wrong pixels, " + first;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
        dir_ = fs::temp_directory_path() / ("ossivane_window_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tools");
        fs::create_directories(dir_ / "bin");
        // In place of the desktop chooser: cancels at once, so a run goes straight to the built-in game.
        std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\nexit 1\n";
        fs::permissions(dir_ / "bin/zenity", fs::perms::owner_all);

        ASSERT_EQ(check_screen(path("tools"), &screen_w_, &screen_h_), "");
        ASSERT_EQ(ensure_window_manager(path("tools"), dir_.string(), &window_manager_), "");
    }

    void TearDown() override {
        if (!key_down_.empty()) tool({"xdotool", "keyup", key_down_});
        program_.stop();
        end_window_manager(&window_manager_);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string tool(const std::vector<std::string>& args, std::string* err = nullptr) {
        return run_tool(args, path("tools"), err);
    }

    // Starts a program windowed with this test's save folder, SDL's software renderer and the
    // given audio driver; extra words follow.
    void start(const std::string& program, std::vector<std::string> words, bool real_chooser = false,
               std::vector<std::string> env = {}) {
        std::vector<std::string> args = {program, "--save-dir", dir_.string(), "--screenshot-prefix", path("shot")};
        args.insert(args.end(), words.begin(), words.end());
        env.insert(env.end(), {
                                  "SDL_RENDER_DRIVER=software",
                                  // The window surface goes to X directly, not through an OpenGL texture.
                                  "SDL_FRAMEBUFFER_ACCELERATION=0",
                                  "HOME=" + dir_.string(),
                                  "GSETTINGS_BACKEND=memory",
                                  "NO_AT_BRIDGE=1",
                                  kLeakOptions,
                              });
        if (!real_chooser) env.push_back("PATH=" + (dir_ / "bin").string() + ":" + std::getenv("PATH"));
        bool audio_driver = false;
        for (const std::string& e : env) audio_driver = audio_driver || e.rfind("SDL_AUDIODRIVER=", 0) == 0;
        if (!audio_driver) env.push_back("SDL_AUDIODRIVER=dummy");
        program_ = spawn(args, dir_.string(), "program", env);
        ASSERT_GT(program_.pid, 0) << program;
    }

    // The X window of a window title that matches `name` (a regular expression), of the program or
    // of any process; 0 when none shows up in time.
    unsigned long find_window(const std::string& name, bool of_program = true) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && program_.running()) {
            std::vector<std::string> words = {"xdotool", "search", "--onlyvisible"};
            if (of_program) words.insert(words.end(), {"--pid", std::to_string(program_.pid)});
            words.insert(words.end(), {"--name", name});
            const std::string found = tool(words);
            if (!found.empty()) return std::stoul(found);
            std::this_thread::sleep_for(kPoll);
        }
        return 0;
    }

    std::string title(unsigned long window) {
        std::string name = tool({"xdotool", "getwindowname", std::to_string(window)});
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

    std::pair<int, int> size_of(unsigned long window) { return window_size(path("tools"), window); }

    // Resizes as a person dragging the border would, and waits until the window has the size.
    void resize(unsigned long window, int w, int h) {
        tool({"xdotool", "windowsize", std::to_string(window), std::to_string(w), std::to_string(h)});
        ASSERT_TRUE(wait_window_size(path("tools"), window, w, h)) << "the window manager did not resize the window";
    }

    void press(unsigned long window, const std::string& keys) {
        tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
        tool({"xdotool", "key", "--clearmodifiers", keys});
    }

    // Answers the chooser with `keys` until it goes away: it takes keys only once its widgets are
    // up, which a mapped window does not yet promise.
    bool answer_chooser(unsigned long chooser, const std::function<void()>& keys) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            tool({"xdotool", "windowactivate", "--sync", std::to_string(chooser)});
            keys();
            const auto deadline = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < deadline) {
                if (tool({"xdotool", "search", "--onlyvisible", "--name", kChooserName}).empty()) return true;
                std::this_thread::sleep_for(kPoll);
            }
        }
        return false;
    }

    Image screenshot(unsigned long window, const std::string& name) {
        Image image;
        EXPECT_TRUE(desktop::screenshot(path("tools"), window, path(name), &image)) << "screenshot " << name;
        return image;
    }

    Image dump(int frame) {
        Image image;
        EXPECT_TRUE(parse_ppm(slurp_file(path(dump_name(frame))), &image)) << "frame " << frame << "'s dump";
        return image;
    }

    // A pipe in place of the frame's dump: the program stops before presenting that frame.
    void hold_before(int frame) { ASSERT_EQ(mkfifo(path(dump_name(frame)).c_str(), 0644), 0); }

    // Waits until the program waits on the pipe of `frame` (the frame before is then on the screen);
    // a program that does not get there is stopped, with a report of where it is.
    void wait_held(int frame) {
        held_ = false;
        const std::string failure = wait_for_hold(program_, frame, kRunSeconds);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            program_.stop();
            return;
        }
        held_ = true;
    }

    // Reads the held frame's dump from its pipe, which lets the program go on.
    void release(int frame) {
        if (!held_) return;
        held_ = false;
        EXPECT_FALSE(drain_pipe(path(dump_name(frame))).empty()) << "frame " << frame << "'s dump";
    }

    void expect_picture(unsigned long window, int frame, const Rect& viewport, const std::string& what) {
        const auto [w, h] = size_of(window);
        const Image shot = screenshot(window, "window_" + std::to_string(frame) + ".ppm");
        ASSERT_EQ(shot.width, w) << what;
        ASSERT_EQ(shot.height, h) << what;
        const Image picture = dump(frame);
        ASSERT_EQ(picture.width, kScreenWidth) << what;
        EXPECT_EQ(picture_mismatch(shot, picture, viewport), "") << what << ": frame " << frame;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    int screen_w_ = 0;
    int screen_h_ = 0;
    std::string key_down_;  // a key held down on the display, let go at the end
    Child program_;
    Child window_manager_;
    bool held_ = false;  // the program waits at the last frame waited for
};

TEST_F(WindowTest, TheWindowShowsEachFrameScaledIntoItsViewportAndCountsFramesInItsTitle) {
    for (int frame : {61, 120, 121, 124}) hold_before(frame);
    start(kProgram, {"--limit-frames", "125", "--dump-frames", frame_list({60, 61, 119, 120, 121, 123, 124})});
    const unsigned long window = find_window("^Pellucid");
    ASSERT_NE(window, 0u) << program_.err();

    wait_held(61);
    EXPECT_EQ(title(window), "Pellucid - Frame 60");
    ASSERT_EQ(size_of(window), std::make_pair(kScreenWidth * kWindowScale, kScreenHeight * kWindowScale));
    expect_picture(window, 60, {0, 0, 800, 720}, "the start-up window at five times the picture");
    resize(window, 1000, 800);
    release(61);

    wait_held(120);
    EXPECT_EQ(title(window), "Pellucid - Frame 60") << "no new title before frame 120 is presented";
    expect_picture(window, 119, pixel_perfect_viewport(1000, 800), "a larger window: the picture centred, black around");
    release(120);

    wait_held(121);
    EXPECT_EQ(title(window), "Pellucid - Frame 120");
    resize(window, 700, 600);
    release(121);

    wait_held(124);
    expect_picture(window, 123, pixel_perfect_viewport(700, 600), "a window smaller than five times the picture");
    release(124);

    EXPECT_EQ(program_.wait(kRunSeconds), 0) << program_.err();
    EXPECT_NE(program_.err().find("[LIMIT] Reached frame limit 125"), std::string::npos) << program_.err();
}

TEST_F(WindowTest, AltReturnGoesFullscreenAndBackToTheSameSize) {
    for (int frame : {31, 91, 151}) hold_before(frame);
    start(kProgram, {"--limit-frames", "152", "--dump-frames", frame_list({31, 90, 91, 150, 151})});
    const unsigned long window = find_window("^Pellucid");
    ASSERT_NE(window, 0u) << program_.err();

    wait_held(31);
    resize(window, 960, 720);
    press(window, "alt+Return");
    release(31);

    wait_held(91);
    EXPECT_EQ(size_of(window), std::make_pair(screen_w_, screen_h_)) << "fullscreen covers the screen";
    expect_picture(window, 90, pixel_perfect_viewport(screen_w_, screen_h_), "fullscreen");
    press(window, "alt+Return");
    release(91);

    wait_held(151);
    EXPECT_EQ(size_of(window), std::make_pair(960, 720)) << "leaving fullscreen restores the size from before";
    expect_picture(window, 150, pixel_perfect_viewport(960, 720), "back from fullscreen");
    release(151);
    EXPECT_EQ(program_.wait(kRunSeconds), 0) << program_.err();
}

TEST_F(WindowTest, TheChooserAsksForTheImageAndItsAnswerDecidesWhatRuns) {
    // The built-in game's fifth frame, from a headless run whose terminal prompt reads no answer.
    Child headless = spawn({kProgram, "--headless", "--save-dir", (dir_ / "tools").string(), "--limit-frames", "5",
                            "--dump-frames", "5", "--screenshot-prefix", (dir_ / "tools/headless").string()},
                           (dir_ / "tools").string(), "headless", {kLeakOptions});
    ASSERT_EQ(headless.wait(kRunSeconds), 0) << headless.err();
    const std::string builtin_hash = frame_hashes(headless.out()).at(5);

    start(kProgram, {"--limit-frames", "5", "--dump-frames", "5"}, true);
    unsigned long chooser = find_window(kChooserName, false);
    ASSERT_NE(chooser, 0u) << program_.err();
    EXPECT_EQ(title(chooser), "Select Ossivane ROM");
    ASSERT_TRUE(answer_chooser(chooser, [&] { tool({"xdotool", "key", "Escape"}); })) << "Escape closes the chooser";
    ASSERT_EQ(program_.wait(kRunSeconds), 0) << program_.err();
    EXPECT_EQ(frame_hashes(program_.out()).at(5), builtin_hash) << "cancelled: the built-in game runs";

    if (!fs::exists(kPickedRom)) GTEST_SKIP() << "missing " << kPickedRom;
    start(kInterpreted, {"--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "3000"}, true);
    chooser = find_window(kChooserName, false);
    ASSERT_NE(chooser, 0u) << program_.err();
    const std::string rom = fs::canonical(kPickedRom).string();
    ASSERT_TRUE(answer_chooser(chooser, [&] {
        // The location field, emptied, then the path typed into it.
        tool({"xdotool", "key", "ctrl+l", "ctrl+a"});
        tool({"xdotool", "type", "--delay", "10", rom});
        tool({"xdotool", "key", "Return"});
    })) << "the typed path answers the chooser";
    ASSERT_EQ(program_.wait(kRunSeconds), 0) << program_.err();
    EXPECT_NE(program_.out().find("06-ld r,r"), std::string::npos) << "the picked image runs: " << program_.out();
    EXPECT_NE(program_.out().find("Passed"), std::string::npos) << program_.out();
    EXPECT_EQ(program_.err().find("[LIMIT]"), std::string::npos) << "the verdict ended the run";
}

struct Stereo {
    int16_t left, right;
    bool operator==(const Stereo&) const = default;
};

std::vector<Stereo> read_frames(const std::string& path) {
    const std::string data = slurp_file(path);
    std::vector<Stereo> frames(data.size() / sizeof(Stereo));
    std::memcpy(frames.data(), data.data(), frames.size() * sizeof(Stereo));
    return frames;
}

size_t leading_silence(const std::vector<Stereo>& frames) {
    size_t i = 0;
    while (i < frames.size() && frames[i] == Stereo{0, 0}) ++i;
    return i;
}

TEST_F(WindowTest, TheDeviceGetsTheSamplesTheMachineMadeAndTheTitleMusicIsHeard) {
    constexpr int kFrames = 300;  // five seconds of the title screen, whose music starts at once
    start(kProgram, {"--limit-frames", std::to_string(kFrames), "--debug-audio"}, false,
          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + path("device.raw")});
    ASSERT_EQ(program_.wait(kRunSeconds), 0) << program_.err();
    EXPECT_NE(program_.err().find("[SDL] Audio initialized: 44100 Hz, 2 channels"), std::string::npos)
        << program_.err();

    std::string stat;
    tool({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", path("device.raw"), "-n", "stat"},
         &stat);
    std::smatch rms;
    ASSERT_TRUE(std::regex_search(stat, rms, std::regex(R"(RMS\s+amplitude:\s+([0-9.]+))"))) << stat;
    EXPECT_GT(std::stod(rms[1]), 0.02) << "the title music is not silent:\n" << stat;

    // The device plays silence while it waits for the ring to fill and whenever the ring runs
    // dry; apart from such silence it must play the machine's samples in order, none dropped or
    // repeated.
    const std::vector<Stereo> made = read_frames(path("debug_audio.raw"));
    const std::vector<Stereo> played = read_frames(path("device.raw"));
    const size_t made_start = leading_silence(made);
    const size_t played_start = leading_silence(played);
    ASSERT_LT(made_start, made.size()) << "the capture is silent";
    ASSERT_GT(made.size() - made_start, 4u * 44100) << "the capture covers the run";
    size_t next = made_start;
    int gaps = 0;
    bool in_gap = false;
    for (size_t i = played_start; i < played.size() && next < made.size(); ++i) {
        if (played[i] == made[next]) {
            ++next;
            in_gap = false;
            continue;
        }
        ASSERT_EQ(played[i], (Stereo{0, 0})) << "device frame " << i << " is not the machine's frame " << next;
        if (!in_gap) ++gaps;
        in_gap = true;
    }
    // What the ring still held at the exit was never played.
    EXPECT_GE(next + kAudioRingFrames, made.size()) << "played " << next - made_start << " of "
                                                    << made.size() - made_start << " frames";
    std::printf("[ SOUND ] %zu frames played as made, %d underrun gaps, %zu frames of leading silence\n",
                next - made_start, gaps, played_start);
}

// Fast forward held paces at 250 %: measured within one run, by when the program wrote the dumps
// of frames before and after Tab went down.
TEST_F(WindowTest, FastForwardRunsFaster) {
    if (OSSIVANE_WINDOW_SANITIZED) GTEST_SKIP() << "the sanitizer build runs below 2.5 times the console's speed";
    hold_before(251);
    start(kProgram, {"--limit-frames", "400", "--dump-frames", frame_list({100, 220, 251, 280, 400})});
    const unsigned long window = find_window("^Pellucid");
    ASSERT_NE(window, 0u) << program_.err();
    wait_held(251);
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    key_down_ = "Tab";
    tool({"xdotool", "keydown", key_down_});
    release(251);
    ASSERT_EQ(program_.wait(kRunSeconds), 0) << program_.err();

    const auto written = [&](int frame) { return fs::last_write_time(path(dump_name(frame))); };
    const double normal = std::chrono::duration<double>(written(220) - written(100)).count();
    const double held = std::chrono::duration<double>(written(400) - written(280)).count();
    std::printf("[ SPEED ] 120 frames: %.3f s at 100 %%, %.3f s with fast forward held\n", normal, held);
    EXPECT_LT(held, normal * 0.6) << "fast forward is 250 %";
}

}  // namespace
