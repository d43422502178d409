// The real programs' diagnostics, driven headless from the command line with stdout and stderr in
// one log: serial verdicts and the interpreter summary on a tiny image picked at the terminal
// prompt of the interpreter-only program, the summary's full inventory on the built-in cartridge,
// the performance switch, and frame-dump lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = OSSIVANE_PROGRAM;
const std::string kInterpreted = OSSIVANE_PROGRAM_INTERPRETED;
constexpr char kWait = 0x01;  // in a serial text: about three frames without sending

// A 32 KiB ROM-only image that sends `text` over the serial port, a byte per transfer on the
// internal clock, and then halts for good (no interrupt is enabled).
std::vector<uint8_t> serial_image(const std::string& text) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "SERIAL");
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // 0100: nop; jp 0150
    const uint8_t code[] = {
        0x21, 0x00, 0x02,  // 0150: ld hl,0200
        0x2A,              // 0153 next: ld a,(hl+)
        0xB7,              // 0154: or a
        0x28, 0x1C,        // 0155: jr z,done
        0xFE, kWait,       // 0157: cp 1
        0x28, 0x0E,        // 0159: jr z,wait
        0xE0, 0x01,        // 015B: ldh (SB),a
        0x3E, 0x81,        // 015D: ld a,81
        0xE0, 0x02,        // 015F: ldh (SC),a
        0xF0, 0x02,        // 0161 busy: ldh a,(SC)
        0xE6, 0x80,        // 0163: and 80
        0x20, 0xFA,        // 0165: jr nz,busy
        0x18, 0xEA,        // 0167: jr next
        0x01, 0x00, 0x20,  // 0169 wait: ld bc,2000 (8192 rounds of 28 cycles)
        0x0B,              // 016C delay: dec bc
        0x78,              // 016D: ld a,b
        0xB1,              // 016E: or c
        0x20, 0xFB,        // 016F: jr nz,delay
        0x18, 0xE0,        // 0171: jr next
        0x76,              // 0173 done: halt
        0x18, 0xFD,        // 0174: jr done
    };
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    std::copy(std::begin(code), std::end(code), rom.begin() + 0x150);
    std::copy(text.begin(), text.end(), rom.begin() + 0x200);  // the blank image ends it with 0
    return rom;
}

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_folder("ossivane_diagnostics_");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `program` headless in this test's folder with the words given, answering the ROM prompt
    // with `image` (none: the prompt is cancelled); returns the exit status and the log of both
    // streams in the order they were written.
    ProcessResult run(const std::string& program, std::vector<std::string> words,
                      const std::vector<uint8_t>& image = {}) {
        std::string input = "/dev/null";
        if (!image.empty()) {
            std::ofstream(dir_ / "image.gb", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            std::ofstream(dir_ / "answer.txt") << (dir_ / "image.gb").string() << "\n";
            input = (dir_ / "answer.txt").string();
        }
        const std::string log = (dir_ / "log.txt").string();
        words.insert(words.begin(), {program, "--headless", "--save-dir", dir_.string(), "--log-file", log});
        ProcessResult r = run_process(words, dir_.string(), input);
        r.out = slurp_file(log);
        return r;
    }

    fs::path dir_;
};

TEST_F(DiagnosticsTest, SerialVerdicts) {
    const std::vector<std::string> stop = {"--serial-stdout", "--stop-on-serial-verdict"};
    const std::vector<std::string> benchmark = {"--serial-stdout", "--stop-on-serial-verdict", "--benchmark"};
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> words;
        bool verdict;
        const char* printed;  // what the log shows of the bytes sent; null: none of them
    } cases[] = {
        {"inside other text", "xxPassedyy", stop, true, "xxPassed"},
        // frames end between the halves, and the window keeps its bytes across them
        {"split across frames", std::string("Pass") + kWait + "ed", stop, true,
         R"(Pass\[FRAME\] #1 [^\n]*\n(\[FRAME\] [^\n]*\n)+ed)"},
        {"lower case", "passed", stop, false, "passed"},
        {"cut short by a line end", "Passe\n", stop, false, "Passe\n"},
        {"Failed stops as Passed does", "Failed", stop, true, "Failed"},
        {"in a benchmark run", "Failed", benchmark, true, "Failed"},
        {"without the sink", "Passed", {"--stop-on-serial-verdict"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--limit-frames", "8", "--log-frame-fallbacks"});
        const ProcessResult r = run(kInterpreted, words, serial_image(c.text));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("[LIMIT] Reached frame limit 8\n") == std::string::npos, c.verdict) << r.out;
        if (c.printed) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex(c.printed))) << r.out;
        } else {
            EXPECT_EQ(r.out.find(c.text), std::string::npos) << r.out;
        }
    }
}

// The "[INTERP]" lines of a log, in order, from the first one on.
std::vector<std::string> interp_lines(const std::string& log) {
    std::vector<std::string> lines;
    const std::regex line(R"(\[INTERP\] [^\n]*)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) lines.push_back(it->str());
    return lines;
}

struct Counts {
    unsigned long long entries, instructions, cycles, last_frame;
    bool operator==(const Counts&) const = default;
};

TEST_F(DiagnosticsTest, InterpreterSummaryOfATinyImage) {
    const std::vector<uint8_t> image = serial_image("Passed");
    const ProcessResult r = run(kInterpreted, {"--report-interpreter-hotspots", "--limit-frames", "2"}, image);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.out.find("[LIMIT] Reached frame limit 2\n"), r.out.find("[INTERP]")) << "printed at the end";
    const std::vector<std::string> lines = interp_lines(r.out);

    // Every session is a fallback on the interpreter-only program: five sites, in the order first
    // seen, each reported once as a hotspot with the same counts.
    const std::vector<std::string> addresses = {"0100", "0150", "0161", "0153", "0173"};
    ASSERT_EQ(lines.size(), 1 + addresses.size() + 1 + addresses.size()) << r.out;
    EXPECT_EQ(lines[0], "[INTERP] Fallback inventory: sites=5 dropped=0 complete=yes");
    const std::regex site_line(
        R"(\[INTERP\] Fallback site #(\d) 000:([0-9A-F]{4}) reason=address_not_compiled entries=(\d+) )"
        R"(instructions=(\d+) cycles=(\d+) first_frame=1 last_frame=(\d+) compiled_bank_variants=0)");
    std::vector<std::pair<std::string, Counts>> sites;
    Counts total{};
    for (size_t i = 0; i < addresses.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[1 + i], m, site_line)) << lines[1 + i];
        EXPECT_EQ(m.str(1), std::to_string(i + 1));
        EXPECT_EQ(m.str(2), addresses[i]);
        const Counts counts{std::stoull(m.str(3)), std::stoull(m.str(4)), std::stoull(m.str(5)), std::stoull(m.str(6))};
        sites.emplace_back(m.str(2), counts);
        total.entries += counts.entries;
        total.instructions += counts.instructions;
        total.cycles += counts.cycles;
    }
    EXPECT_EQ(sites[3].second.entries, 6u) << "the loop's head once per byte and once for the end";
    EXPECT_EQ(lines[6], "[INTERP] Summary: fallbacks=" + std::to_string(total.entries) + " interpreter_entries=" +
                            std::to_string(total.entries) + " interpreter_instructions=" +
                            std::to_string(total.instructions) + " interpreter_cycles=" + std::to_string(total.cycles));
    // Hottest first: more cycles, then more entries, more instructions, the lower address.
    std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
        const Counts& x = a.second;
        const Counts& y = b.second;
        if (x.cycles != y.cycles) return x.cycles > y.cycles;
        if (x.entries != y.entries) return x.entries > y.entries;
        if (x.instructions != y.instructions) return x.instructions > y.instructions;
        return a.first < b.first;
    });
    const std::regex hotspot_line(
        R"(\[INTERP\] Hotspot #(\d) 000:([0-9A-F]{4}) entries=(\d+) instructions=(\d+) cycles=(\d+) last_frame=(\d+))");
    std::vector<std::string> hotspots(lines.begin() + 7, lines.end());
    for (size_t i = 0; i < hotspots.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(hotspots[i], m, hotspot_line)) << hotspots[i];
        EXPECT_EQ(m.str(1), std::to_string(i + 1));
        EXPECT_EQ(m.str(2), sites[i].first) << "hottest first";
        const Counts counts{std::stoull(m.str(3)), std::stoull(m.str(4)), std::stoull(m.str(5)), std::stoull(m.str(6))};
        EXPECT_EQ(counts, sites[i].second) << hotspots[i];
    }

    // The hotspot rows stop at the limit; a limit of 0 keeps the summary line alone.
    for (size_t limit : {2u, 0u}) {
        const ProcessResult limited = run(kInterpreted,
                                          {"--report-interpreter-hotspots", "--interpreter-hotspot-limit",
                                           std::to_string(limit), "--limit-frames", "2"},
                                          image);
        const std::vector<std::string> expected(lines.begin(), lines.begin() + 7 + static_cast<long>(limit));
        EXPECT_EQ(interp_lines(limited.out), expected) << "limit " << limit;
    }
}

TEST_F(DiagnosticsTest, AFullInventoryAndAHotspotLimitAboveTheTable) {
    // The built-in cartridge on the interpreter-only program falls back at more than 256 places.
    const ProcessResult r = run(kInterpreted, {"--report-interpreter-hotspots", "--interpreter-hotspot-limit", "100",
                                               "--limit-frames", "3"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = interp_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[INTERP\] Fallback inventory: sites=256 dropped=[1-9]\d* complete=no)")))
        << lines[0];
    const auto starting = [&lines](const char* start) {
        return std::count_if(lines.begin(), lines.end(), [start](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(starting("[INTERP] Fallback site #"), 256);
    EXPECT_EQ(lines.at(256).rfind("[INTERP] Fallback site #256 ", 0), 0u) << "numbered by their place";
    EXPECT_EQ(starting("[INTERP] Hotspot #"), 16) << "the table holds 16";
}

TEST_F(DiagnosticsTest, TheInstructionLimitPrintsTheSummaryOnceAfterItsLine) {
    const ProcessResult r =
        run(kInterpreted, {"--report-interpreter-hotspots", "--limit", "500"}, serial_image("Passed"));
    EXPECT_EQ(r.status, 0) << r.out;
    std::smatch limit;
    ASSERT_TRUE(std::regex_search(r.out, limit,
                                  std::regex(R"(Instruction limit reached \(500\)\n|\[LIMIT\] Reached instruction limit 500\n)")))
        << r.out;
    const std::string after = limit.suffix();
    EXPECT_EQ(interp_lines(r.out), interp_lines(after)) << "nothing of the summary before the limit line";
    const std::vector<std::string> lines = interp_lines(after);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines[0].rfind("[INTERP] Fallback inventory: sites=", 0), 0u) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[INTERP] Fallback inventory:", 0) == 0; }),
              1)
        << "printed once: the exit handler finds it disarmed";
    EXPECT_EQ(r.out.find("[LIMIT] Reached frame limit"), std::string::npos);
}

TEST_F(DiagnosticsTest, DebugPerformanceImpliesTheSummary) {
    // The translated cartridge runs nothing in the interpreter in its first frame.
    const ProcessResult r = run(kProgram, {"--debug-performance", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, fallbacks, LCD "
                         "transitions, audio stats)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(interp_lines(r.out), (std::vector<std::string>{"[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes",
                                                             "[INTERP] No interpreter fallback recorded."}))
        << r.out;
}

TEST_F(DiagnosticsTest, DumpListEntriesBeyondThirtyTwoBitsMatchNoFrame) {
    // 2^32 + 1 must not be taken for frame 1.
    const ProcessResult r = run(kProgram, {"--limit-frames", "2", "--dump-frames", "4294967297,2",
                                           "--dump-present-frames", "4294967297"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> dumps;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".ppm") dumps.push_back(entry.path().filename().string());
    EXPECT_EQ(dumps, std::vector<std::string>{"screenshot_00002.ppm"});
}

}  // namespace
