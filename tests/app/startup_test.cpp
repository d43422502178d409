// Start-up and shutdown order of the program against a recording fake front end, on the built-in
// cartridge: the normal and benchmark shapes, failed writes at the end, and the refusals that end
// the start-up before any machine or front end exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/program.h"
#include "core/core.h"

namespace fs = std::filesystem;

namespace {

// The callbacks get no pointer to a recorder, so they all log to this global. run() empties it
// before the program starts and copies it afterwards.
std::vector<std::string> g_calls;

// Reports success, so the battery save itself cannot be the reason for a status of 1. The program
// reaches it through the table that register_context installs.
bool save_battery(GBContext*, const char*, const void*, size_t) {
    g_calls.push_back("save battery");
    return true;
}

// Merges neighbouring repeats only: poll, poll, render, poll becomes poll, render, poll. A long
// run can therefore still hold many entries, which lifecycle() filters out.
void record(const char* call) {
    if (g_calls.empty() || g_calls.back() != call) g_calls.push_back(call);  // runs of a call count once
}

// Start-up and shutdown callbacks append directly, so a second call would show up in the
// comparison; the per-frame ones go through record(). The plain setters log nothing.
GBFrontEnd fake_front_end() {
    GBFrontEnd fe{};
    fe.set_benchmark_mode = [](bool on) { g_calls.push_back(on ? "headless" : "windowed"); };
    fe.init = [](int scale) {
        g_calls.push_back("init " + std::to_string(scale));
        return true;
    };
    // Installing the battery callback here is what lets "save battery" appear in the same log as
    // the front-end calls, so the tests can compare their order.
    fe.register_context = [](GBContext* ctx) {
        g_calls.push_back("register");
        GBPlatformCallbacks table{};
        table.save_battery_ram = save_battery;
        gb_set_platform_callbacks(ctx, &table);
    };
    fe.set_smooth_lcd_transitions = [](bool on) { g_calls.push_back(on ? "smooth on" : "smooth off"); };
    fe.get_smooth_lcd_transitions = [] { return true; };
    // The answer stays true throughout, so the runs here end through --limit-frames or a failure.
    fe.poll_events = [](GBContext*) {
        record("poll");
        return true;
    };
    fe.get_exit_action = [] {
        g_calls.push_back("exit action");
        return uint8_t{0};
    };
    fe.shutdown = [] { g_calls.push_back("shutdown"); };
    fe.render_frame = [](const uint32_t*) { record("render"); };
    fe.present_framebuffer = [](const uint32_t*) { record("present"); };
    fe.render_lcd_off_frame = [] { record("lcd off"); };
    fe.get_timing_info = [](GBPlatformTimingInfo* out) { *out = {}; };
    fe.vsync = [](uint32_t) { record("vsync"); };
    fe.set_input_script = [](const char*) { return true; };
    fe.set_input_record_file = [](const char*) {};
    fe.set_dump_frames = [](const char*) {};
    fe.set_dump_present_frames = [](const char*) {};
    fe.set_screenshot_prefix = [](const char*) {};
    fe.set_persistence_dir = [](const char*) { return true; };
    // A null pointer with size 0 offers no ROM; the normal run still goes on to status 0 after
    // this answer.
    fe.prompt_for_rom = [](uint64_t* size) -> uint8_t* {
        g_calls.push_back("prompt");
        *size = 0;
        return nullptr;
    };
    return fe;
}

struct RunResult {
    int status;
    std::string err;
    std::vector<std::string> calls;
};

// Takes the words by value because argv needs writable characters. The program name goes in before
// the pointers are taken, since a later insertion could move the strings and leave argv dangling.
RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), "ossivane");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    g_calls.clear();
    const GBFrontEnd fe = fake_front_end();
    ::testing::internal::CaptureStderr();
    RunResult r;
    r.status = Ossivane_run(static_cast<int>(argv.size()), argv.data(), &fe);
    r.err = ::testing::internal::GetCapturedStderr();
    r.calls = g_calls;
    return r;
}

// The calls with the per-chunk and per-frame ones folded away, for comparing orders.
std::vector<std::string> lifecycle(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c != "poll" && c != "render" && c != "vsync" && c != "present" && c != "lcd off") out.push_back(c);
    return out;
}

// The flags show in the log: --headless gives "headless", the smoothing flag gives "smooth off",
// and "init 5" is the scale used when none is asked for. The battery is saved after the shutdown,
// so its callback must still work then.
TEST(Startup, NormalRunOrder) {
    const RunResult r = run({"--headless", "--limit-frames", "2", "--no-smooth-lcd-transitions"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lifecycle(r.calls), (std::vector<std::string>{"headless", "init 5", "register", "smooth off", "prompt",
                                                             "exit action", "shutdown", "save battery"}));
    // Frames are rendered and paced between the prompt and the shutdown.
    const auto render = std::find(r.calls.begin(), r.calls.end(), "render");
    const auto shutdown = std::find(r.calls.begin(), r.calls.end(), "shutdown");
    // Also fails when nothing was rendered, because find then returns end(), which is not before
    // the shutdown.
    EXPECT_LT(render, shutdown);
    EXPECT_NE(std::find(render, shutdown, "vsync"), shutdown);
    EXPECT_NE(r.err.find("[LIMIT] Reached frame limit 2"), std::string::npos);
}

// Compares the raw log without lifecycle(), so a single poll, render or vsync would break the
// equality. --benchmark alone already selects headless mode, and no exit action is asked for.
TEST(Startup, BenchmarkRunWritesBeforeShutdownAndAFailedDumpStillSavesTheBattery) {
    const std::string dump = "/nonexistent-folder/state.json";
    const RunResult r = run({"--benchmark", "--limit-frames", "3", "--dump-state", dump});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to write state snapshot: " + dump), std::string::npos) << r.err;
    // No polls, renders or pacing; the dump comes before the shutdown, the battery after it.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"headless", "init 5", "register", "prompt", "shutdown", "save battery"}));
    // A missing limit line would give npos, the largest value, and fail here too.
    EXPECT_LT(r.err.find("[LIMIT] Reached frame limit 3"), r.err.find("Failed to write state snapshot"));
}

// Each refusal must print exactly its one line and leave the log empty, so not even the headless
// mode has been set. In the second case "dmg" is a valid model name that the built-in cartridge
// rules out; in the third the clash of options is reported, not the state file.
TEST(Startup, RefusalsBeforeAnyMachine) {
    struct Case {
        std::vector<std::string> words;
        const char* line;
    } cases[] = {
        {{"--model", "gameboy"}, "Unknown model 'gameboy' (expected auto, dmg, or cgb)\n"},
        {{"--model", "dmg"}, "CGB-only ROMs cannot run with --model dmg\n"},
        {{"--load-state-file", "none.state", "--differential"},
         "--load-state-file is for normal execution; use --differential-state in differential mode\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.words);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_TRUE(r.calls.empty()) << c.line;
    }
}

// This refusal comes after registration and the prompt, so unlike the cases above it has a front
// end to shut down and a battery to save. The missing "exit action" sets it apart from a normal
// end.
TEST(Startup, RefusedDataModShutsTheFrontEndDownThenSavesTheBattery) {
    const RunResult r = run({"--headless", "--data-mod", "/nonexistent-folder/mod.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Data-mod activation failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.calls, (std::vector<std::string>{"headless", "init 5", "register", "prompt", "shutdown", "save battery"}));
}

}  // namespace
