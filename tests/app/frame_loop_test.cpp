// The frame loops against a recording fake front end, on the built-in cartridge, whose second frame
// is a long one with the LCD off: the slow-frame and slow-vsync lines at their thresholds, the
// presents and pacing of that frame with smooth LCD transitions on and off, a quit inside a frame,
// and the benchmark loop's verdict stop.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/program.h"
#include "core/core.h"

namespace {

constexpr uint32_t kChunkCycles = 70224;

// What the fake front end hands out and what it saw.
struct Call {
    std::string what;     // "poll", "present", "lcd off", "render", "vsync", "exit action", "shutdown"
    uint32_t cycles = 0;  // vsync: the cycles paced; render: the frame's cycles
};

struct Fake {
    GBContext* machine = nullptr;
    bool smooth = true;
    GBPlatformTimingInfo timing{};
    int quit_at_poll = 0;  // the poll (counted from 1) that reports a quit; 0 for none
    int polls = 0;
    std::vector<Call> calls;
};

Fake g_fake;

void note(const char* what, uint32_t cycles = 0) { g_fake.calls.push_back({what, cycles}); }

// The SDL front end's option setters (no test here gives their options), with everything that the
// start-up, the loops and the shutdown call recorded or answered by the fake.
GBFrontEnd fake_front_end() {
    GBFrontEnd fe = *gb_sdl_front_end();
    fe.set_benchmark_mode = [](bool) {};
    fe.init = [](int) { return true; };
    fe.register_context = [](GBContext* ctx) { g_fake.machine = ctx; };
    fe.set_smooth_lcd_transitions = [](bool on) { g_fake.smooth = on; };
    fe.get_smooth_lcd_transitions = [] { return g_fake.smooth; };
    fe.poll_events = [](GBContext*) {
        note("poll");
        return ++g_fake.polls != g_fake.quit_at_poll;
    };
    fe.get_exit_action = [] {
        note("exit action");
        return uint8_t{0};
    };
    fe.shutdown = [] { note("shutdown", static_cast<uint32_t>(g_fake.machine->total_cycles)); };
    fe.render_frame = [](const uint32_t*) { note("render", g_fake.machine->frame_cycles); };
    fe.present_framebuffer = [](const uint32_t*) { note("present"); };
    fe.render_lcd_off_frame = [] { note("lcd off"); };
    fe.get_timing_info = [](GBPlatformTimingInfo* out) { *out = g_fake.timing; };
    fe.vsync = [](uint32_t cycles) { note("vsync", cycles); };
    fe.prompt_for_rom = [](uint64_t* size) -> uint8_t* {
        *size = 0;
        return nullptr;
    };
    return fe;
}

struct RunResult {
    int status;
    std::string err;
    std::vector<Call> calls;
};

RunResult run(std::vector<std::string> words, bool smooth, const GBPlatformTimingInfo& timing = {},
              int quit_at_poll = 0) {
    words.insert(words.begin(), {"ossivane", "--headless"});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    g_fake = Fake{};
    g_fake.smooth = smooth;
    g_fake.timing = timing;
    g_fake.quit_at_poll = quit_at_poll;
    const GBFrontEnd fe = fake_front_end();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    RunResult r;
    r.status = Ossivane_run(static_cast<int>(argv.size()), argv.data(), &fe);
    ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.calls = g_fake.calls;
    return r;
}

// One completed frame as the front end saw it: from its first poll to its closing pacing call.
struct Frame {
    uint32_t cycles = 0;  // frame_cycles when it was rendered
    uint32_t paced = 0;   // every cycle handed to vsync for it
    int polls = 0;
    int presents = 0;  // intermediate presents while the LCD was on
    int lcd_off = 0;   // intermediate presents of the LCD-off picture
    std::vector<uint32_t> vsyncs;
};

std::vector<Frame> frames_of(const std::vector<Call>& calls) {
    std::vector<Frame> frames(1);
    bool rendered = false;
    for (const Call& c : calls) {
        if (c.what == "poll" && rendered) {
            frames.emplace_back();
            rendered = false;
        }
        Frame& f = frames.back();
        if (c.what == "poll") ++f.polls;
        if (c.what == "present") ++f.presents;
        if (c.what == "lcd off") ++f.lcd_off;
        if (c.what == "vsync") {
            f.paced += c.cycles;
            f.vsyncs.push_back(c.cycles);
        }
        if (c.what == "render") {
            f.cycles = c.cycles;
            rendered = true;
        }
    }
    if (!rendered) frames.pop_back();  // a frame left before its end
    return frames;
}

// The first line of `text` that begins with `start`, without its line end; empty when none does.
std::string line_of(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FrameLoop, TheLcdOffFrameIsPresentedAndPacedPerChunkOnlyWithSmoothTransitions) {
    const GBPlatformTimingInfo timing{0.25, 0.5, 0.75, 2.0, 0.0, 0};
    const RunResult smooth = run({"--limit-frames", "3", "--log-slow-frames", "0.001"}, true, timing);
    const RunResult whole = run({"--limit-frames", "3"}, false, timing);
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<Frame> on = frames_of(smooth.calls);
    const std::vector<Frame> off = frames_of(whole.calls);
    ASSERT_EQ(on.size(), 3u);
    ASSERT_EQ(off.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        // Chunks do not change what the machine does, and every frame is paced for its own cycles.
        EXPECT_EQ(on[i].cycles, off[i].cycles);
        EXPECT_EQ(on[i].paced, on[i].cycles);
        EXPECT_EQ(off[i].paced, off[i].cycles);
        EXPECT_EQ(off[i].polls, 1) << "without smooth transitions a frame is one run";
        EXPECT_EQ(off[i].presents + off[i].lcd_off, 0);
        EXPECT_EQ(off[i].vsyncs.size(), 1u);
    }
    // The boot frame keeps the LCD off for several frames' time: one LCD-off picture, one poll and
    // one pacing call of a whole chunk per chunk, then the rest of its cycles when it completes.
    const Frame& boot = on[1];
    ASSERT_GT(boot.cycles, 4 * kChunkCycles);
    EXPECT_GE(boot.lcd_off, 4);
    EXPECT_EQ(boot.polls, boot.lcd_off + boot.presents + 1);
    ASSERT_EQ(boot.vsyncs.size(), static_cast<size_t>(boot.lcd_off + boot.presents + 1));
    for (size_t i = 0; i + 1 < boot.vsyncs.size(); ++i) EXPECT_GE(boot.vsyncs[i], kChunkCycles);

    // Its "[FRAME]" line sums the intermediate presents' timings with the frame's own.
    const int shown = boot.lcd_off + boot.presents + 1;
    char expected[160];
    std::snprintf(expected, sizeof(expected), " render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u ",
                  2.0 * shown, 0.25 * shown, 0.5 * shown, 0.75 * shown, boot.cycles);
    EXPECT_NE(line_of(smooth.err, "[FRAME] #2 ").find(expected), std::string::npos) << expected << "\n" << smooth.err;
}

TEST(FrameLoop, SlowFrameAndVsyncLinesAtTheirThresholds) {
    const GBPlatformTimingInfo timing{0.25, 0.5, 0.75, 2.0, 0.5, 0};
    const std::regex frame_line(
        R"(\[FRAME\] #(\d+) emu=\d+\.\d{3}ms render=2\.000ms upload=0\.250ms compose=0\.500ms present=0\.750ms )"
        R"(cycles=\d+ fallbacks=(\d+) interp_instr=\d+ interp_cycles=\d+ first=([0-9A-F]{3}:[0-9A-F]{4}) )"
        R"(last=([0-9A-F]{3}:[0-9A-F]{4}) total_fallbacks=(\d+) lcd_off_cycles=\d+ lcd_transitions=\d+ lcd_spans=\d+ )"
        R"(last_lcd_off_span=\d+\n)");
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> frame_lines;  // frame number, fallbacks, first, last, total
        size_t vsync_lines;
    } cases[] = {
        // emu plus render reaches 2 ms in every frame
        {{"--log-slow-frames", "2"}, {"1 0 000:0000 000:0000 0", "2 0 000:0000 000:0000 0", "3 0 000:0000 000:0000 0"}, 0},
        {{"--log-slow-frames", "1000000"}, {}, 0},
        {{"--log-slow-vsync", "0.5"}, {}, 3},  // the wait reaches the threshold exactly
        {{"--log-slow-vsync", "0.5001"}, {}, 0},
        {{"--log-slow-frames", "-1", "--log-slow-vsync", "0"}, {}, 0},  // not above 0: off
        // only the boot frame runs code that it copied to RAM
        {{"--log-frame-fallbacks"}, {"2 1 000:C100 000:C100 1"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--limit-frames", "3"});
        const RunResult r = run(words, false, timing);
        SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> seen;
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), frame_line), end; it != end; ++it) {
            const std::smatch& m = *it;
            seen.push_back(m.str(1) + " " + m.str(2) + " " + m.str(3) + " " + m.str(4) + " " + m.str(5));
        }
        EXPECT_EQ(seen, c.frame_lines) << r.err;
        EXPECT_EQ(count(r.err, "[FRAME] "), c.frame_lines.size()) << r.err;
        EXPECT_EQ(count(r.err, "[VSYNC] "), c.vsync_lines) << r.err;
        const std::vector<Frame> frames = frames_of(r.calls);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size() && c.vsync_lines; ++i) {
            const std::string line = "[VSYNC] #" + std::to_string(i + 1) + " wait=0.500ms cycles=" +
                                     std::to_string(frames[i].cycles) + "\n";
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        }
    }
}

TEST(FrameLoop, AQuitInsideAFrameEndsTheRunWithoutFinishingIt) {
    const RunResult r = run({"--limit-frames", "5"}, true, {}, 3);  // the boot frame's second chunk
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos) << r.err;
    ASSERT_EQ(frames_of(r.calls).size(), 1u);
    ASSERT_GE(r.calls.size(), 3u);
    const std::vector<Call> tail(r.calls.end() - 3, r.calls.end());
    EXPECT_EQ(tail[0].what, "poll");
    EXPECT_EQ(tail[1].what, "exit action") << "nothing is presented, rendered or paced after the quit";
    EXPECT_EQ(tail[2].what, "shutdown");
}

TEST(FrameLoop, BenchmarkLoopVerdictStop) {
    struct Case {
        std::vector<std::string> words;
        uint8_t verdict_seen;
        bool runs;
    } cases[] = {
        {{"--stop-on-serial-verdict"}, 1, false},  // a verdict seen before the loop: no frame at all
        {{"--stop-on-serial-verdict"}, 0, true},
        {{}, 1, true},  // a verdict without the stop option changes nothing
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--benchmark", "--limit-frames", "2"});
        quon_serial_verdict_seen = c.verdict_seen;
        const RunResult r = run(words, true);
        quon_serial_verdict_seen = 0;
        SCOPED_TRACE(std::to_string(c.verdict_seen) + (c.words.empty() ? "" : " " + c.words[0]));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("[LIMIT] Reached frame limit 2\n") != std::string::npos, c.runs) << r.err;
        ASSERT_FALSE(r.calls.empty());
        EXPECT_EQ(r.calls.back().what, "shutdown") << "never polled, rendered or paced";
        EXPECT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls.back().cycles != 0, c.runs) << "cycles run by the time of the shutdown";
    }
}

}  // namespace
