// The command line: settings from word lists, the options that act at once in their order, and
// the steps after the loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/options.h"
#include "core/core.h"

namespace {

// The recording hooks capture nothing, so they log through this global. parse() clears it before
// each run and copies it afterwards, so one case's calls do not show up in the next.
std::vector<std::string> g_calls;

// Each hook set here appends its own word and its argument, so a test can compare which hooks ran,
// with what text and in which order. The input and save-dir hooks refuse exactly the text "bad",
// and they record the call before refusing it.
GBFrontEnd recording_front_end() {
    GBFrontEnd fe{};
    fe.set_input_script = [](const char* s) {
        g_calls.push_back(std::string("input ") + s);
        return std::string(s) != "bad";
    };
    fe.set_input_record_file = [](const char* p) { g_calls.push_back(std::string("record ") + p); };
    fe.set_dump_frames = [](const char* l) { g_calls.push_back(std::string("dump ") + l); };
    fe.set_dump_present_frames = [](const char* l) { g_calls.push_back(std::string("present ") + l); };
    fe.set_screenshot_prefix = [](const char* p) { g_calls.push_back(std::string("prefix ") + p); };
    fe.set_persistence_dir = [](const char* d) {
        g_calls.push_back(std::string("savedir ") + d);
        return std::string(d) != "bad";
    };
    return fe;
}

// What one parse() left behind. The quon_ globals are not copied here, so a check on them holds
// only until the next parse() resets them.
struct Parsed {
    int status;
    GBRunSettings settings;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
};

// The settings point into the words, so every word list outlives the test.
std::deque<std::vector<std::string>> g_word_lists;

// Builds an argv from a stored copy of the words and runs the parser on it with the recording
// front end. Appending to a deque leaves references to its older elements valid, so settings from
// earlier calls keep pointing at live text.
Parsed parse(const std::vector<std::string>& given) {
    std::vector<std::string>& words = g_word_lists.emplace_back(given);
    // The program name has to go in before the pointers are collected: the insert shifts the
    // strings and may reallocate the vector, which would leave earlier data() pointers stale.
    words.insert(words.begin(), "ossivane");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The parser writes these process-wide globals, so they must be reset for each run. Without
    // this, the "stray" case would leave tracing at 1 and the following --log-file case, which
    // expects 0, would fail.
    quon_trace_enabled = 0;
    quon_instruction_limit = 0;
    quon_test_breakpoint_enabled = 0;
    g_calls.clear();
    const GBFrontEnd fe = recording_front_end();
    Parsed p;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Only this call runs between starting and fetching the captures, so out and err hold just
    // what parsing printed.
    p.status = gb_parse_command_line(static_cast<int>(argv.size()), argv.data(), &fe, &p.settings);
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    p.calls = g_calls;
    return p;
}

TEST(Options, SettingsFromWordLists) {
    struct Case {
        std::vector<std::string> words;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they get
        // their data from the argument and the quon_ globals.
        bool (*check)(const Parsed&);
        const char* what;
    } cases[] = {
        {{"--limit"}, [](const Parsed& p) { return quon_instruction_limit == 0 && p.out.empty(); },
         "an option needing an argument as the last word is ignored"},
        {{"--limit", "500", "--limit", "7"},
         [](const Parsed& p) { return quon_instruction_limit == 7 && p.out == "Instruction limit: 500\nInstruction limit: 7\n"; },
         "a later option overrides an earlier one, each echoed"},
        {{"--limit-frames", " +12x"}, [](const Parsed& p) { return p.settings.frame_limit == 12; }, "blanks, sign, digits"},
        {{"--limit-frames", "abc"}, [](const Parsed& p) { return p.settings.frame_limit == 0; }, "no digits give 0"},
        {{"--limit-frames", "99999999999999999999999"},
         [](const Parsed& p) { return p.settings.frame_limit == UINT64_MAX; }, "too large gives the largest"},
        {{"--interpreter-hotspot-limit", "5000000000"},
         [](const Parsed& p) { return p.settings.hotspot_limit == UINT32_MAX; }, "32-bit counts clamp at their width"},
        {{"--limit-frames", "-3"}, [](const Parsed& p) { return p.settings.frame_limit == 0; }, "a negative count is 0"},
        {{"--log-slow-frames", "2.5ms"}, [](const Parsed& p) { return p.settings.slow_frame_ms == 2.5; }, "lenient ms"},
        {{"stray", "--trace", "--limit", "5", "--typo", "--limit-frames", "3"},
         [](const Parsed& p) {
             return quon_trace_enabled == 1 && p.out == "Trace enabled\nInstruction limit: 5\nFrame limit: 3\n";
         },
         "unknown words are ignored; echoes come in command-line order"},
        {{"--log-file", "--trace"}, [](const Parsed&) { return quon_trace_enabled == 0; },
         "the word after --log-file is its path, not an option"},
        {{"--differential", "--limit", "5"},
         [](const Parsed& p) {
             // The step count stays at 10000 and is marked as not given, while --limit is still
             // read as an option of its own, which is why the instruction limit becomes 5.
             return p.settings.differential && !p.settings.differential_steps_given &&
                    p.settings.differential_steps == 10000 && quon_instruction_limit == 5;
         },
         "a word beginning with - is not the step count"},
        {{"--differential", "500", "--differential-frames", "3"},
         [](const Parsed& p) { return p.settings.differential_steps == 500 && p.settings.differential_frames == 3; },
         "step count and frames"},
        {{"--no-smooth-lcd-transitions", "--smooth-lcd-transitions"},
         [](const Parsed& p) { return p.settings.smooth_lcd == GBSmoothLcd::kOn; }, "the last smooth-LCD option wins"},
        {{}, [](const Parsed& p) { return p.settings.smooth_lcd == GBSmoothLcd::kUnset && p.calls.empty(); },
         "no words: every default"},
        {{"--debug-performance"},
         [](const Parsed& p) {
             return p.settings.slow_frame_ms == 1.0 && p.settings.slow_vsync_ms == 0.1 && p.settings.log_frame_fallbacks &&
                    p.settings.log_lcd_transitions && p.settings.report_interpreter_hotspots && p.settings.audio_stats &&
                    p.err.find("frame>=1.000ms, vsync>=0.100ms") != std::string::npos;
         },
         "debug-performance thresholds and flags"},
        {{"--log-slow-frames", "5", "--debug-performance"},
         [](const Parsed& p) { return p.err.find("frame>=5.000ms, vsync>=0.100ms") != std::string::npos; },
         "a given threshold stays"},
        {{"--rtc-unix-time", "0"}, [](const Parsed& p) { return p.status == kContinue && p.settings.rtc_override; },
         "0 seconds is a valid override"},
        {{"--native-presentation", "native"}, [](const Parsed& p) { return p.settings.native_presentation == 1; },
         "native presentation"},
        {{"--dump-frames", "1,2", "--input", "0:A:1", "--record-input", "r.txt", "--screenshot-prefix", "x"},
         [](const Parsed& p) {
             // --input and --record-input reach their hooks between the two other options, so the
             // recorded list must match the word order exactly.
             return p.calls == std::vector<std::string>{"dump 1,2", "input 0:A:1", "record r.txt", "prefix x"};
         },
         "front-end options act at once, in order"},
        {{"--dump-frames", "4294967296,4294967295,99999999999999999999x,,7,x5", "--dump-present-frames", "4294967297"},
         [](const Parsed& p) {
             // 4294967296 is one past the 32-bit maximum and would wrap to 0, and 4294967297 would
             // wrap to 1, a real frame; both must become 4294967295. Only the digits are
             // rewritten: the trailing x, the empty item and x5 pass through unchanged.
             return p.calls == std::vector<std::string>{"dump 4294967295,4294967295,4294967295x,,7,x5",
                                                        "present 4294967295"};
         },
         "dump-list numbers past 32 bits give the largest value, not a wrapped small frame"},
        {{"--input", "F0:A:1", "--differential"},
         [](const Parsed& p) {
             // --differential comes after --input here, so the script must be held back even
             // though the mode is named later on the line.
             return p.calls.empty() && std::string(p.settings.input_text) == "F0:A:1" && p.settings.differential;
         },
         "a differential run keeps the script for the tester and does not give it to the front end"},
        {{"--save-dir", "somewhere"}, [](const Parsed& p) { return p.calls == std::vector<std::string>{"savedir somewhere"}; },
         "the save folder is set after the loop"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_TRUE(c.check(p)) << c.what << "\nstdout: " << p.out << "\nstderr: " << p.err;
    }
}

TEST(Options, RefusalsEndWithStatusOne) {
    struct Case {
        std::vector<std::string> words;
        // Compared with the whole of stderr, so an extra message fails the case as well as a wrong
        // one.
        const char* line;
    } cases[] = {
        {{"--rtc-unix-time", "12x"}, "Invalid RTC Unix time: 12x\n"},
        {{"--rtc-unix-time", ""}, "Invalid RTC Unix time: \n"},
        {{"--native-presentation", "Native"}, "Unknown native presentation 'Native' (expected native or original)\n"},
        {{"--input", "bad"}, "Invalid input script\n"},
        {{"--save-dir", "bad"}, "Invalid save directory: bad\n"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_EQ(p.status, 1) << c.line;
        EXPECT_EQ(p.err, c.line);
    }
    // A refused script stops the loop: earlier echoes are out, later words are never read.
    const Parsed p = parse({"--limit", "3", "--input", "bad", "--limit-frames", "9"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "Instruction limit: 3\n");
    EXPECT_EQ(p.settings.frame_limit, 0u);
}

// A missing path and an empty one both let the program go on. A usable path would redirect this
// test process's own output, so neither call has one. The words are string literals behind a
// const_cast, so the function must not write to them.
TEST(Options, LogFileRedirectionNeedsAPath) {
    const char* words_last[] = {"ossivane", "--log-file"};
    EXPECT_EQ(gb_redirect_log(2, const_cast<char**>(words_last)), kContinue);
    const char* words_empty[] = {"ossivane", "--log-file", ""};
    EXPECT_EQ(gb_redirect_log(3, const_cast<char**>(words_empty)), kContinue);
}

}  // namespace
