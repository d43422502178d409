/*
 * Checks the two debug outputs of the APU: the raw capture of 16-bit stereo pairs in
 * debug_audio.raw and the text trace in debug_audio_trace.log. Each test switches an output on,
 * builds a small machine, steps it, and compares the file with the samples that the same machine
 * handed to its callback. The switches and counters are process-wide, so they are set before the
 * machine is created and put back in TearDown. Creating a machine resets its APU, which is why a
 * trace begins with a reset line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "apu/capture.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

using Samples = std::vector<std::pair<int16_t, int16_t>>;
// Does not own the samples: the newest Audio points it at its own vector, and TearDown clears it.
Samples* g_sink = nullptr;

// The callback gets no user pointer, so it finds its target through the global; with no target set
// the sample is dropped.
void record(GBContext*, int16_t left, int16_t right) {
    if (g_sink) g_sink->emplace_back(left, right);
}

// Runs each test in a fresh working directory (both files are written there) and leaves the
// process-wide capture switched off again.
class AudioCapture : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = fs::current_path();
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/apu_capture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    // Capture goes off first, which closes a file that is still open, and the process leaves the
    // folder before it is deleted. Ten seconds is the default limit.
    void TearDown() override {
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        gb_audio_set_debug_capture_seconds(10);
        g_sink = nullptr;
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
    }
    // Reads the file while the trace is still on, so the tests rely on every line being on disk
    // once the call that caused it returns. A missing file gives an empty list.
    static std::vector<std::string> trace_lines() {
        std::ifstream in("debug_audio_trace.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // One frame is four bytes, left then right, in the byte order of the host. An incomplete frame
    // at the end would be dropped silently, so the tests check the file size separately.
    static Samples raw_frames() {
        std::ifstream in("debug_audio.raw", std::ios::binary);
        Samples frames;
        int16_t pair[2];
        while (in.read(reinterpret_cast<char*>(pair), sizeof(pair))) frames.emplace_back(pair[0], pair[1]);
        return frames;
    }
    fs::path old_dir_;
    fs::path dir_;
};

// The members are initialised in the order declared: the context needs the config, and apu is
// taken from the finished context. The callback is set last, so samples holds what later steps
// produce.
struct Audio {
    GBConfig config = test_config(1);
    ContextHolder ctx{&config};
    GBAPUState* apu = ctx->apu;
    Samples samples;
    Audio() {
        ctx->callbacks.audio_sample = record;
        g_sink = &samples;
    }
    void write(uint16_t addr, uint8_t value) { gb_audio_write(ctx, addr, value); }
    // Steps the APU alone at normal speed. It does not advance ctx->cycles, which the trace tests
    // set by hand.
    void step(uint32_t cycles) { gb_audio_step_timed(ctx, 0, cycles, false, 0); }
    // Channel 1 audible on both sides at once.
    void play_tone() {
        // Volume 15 also turns the DAC on, without which the trigger in the next write would not
        // start the channel. 0x86 is the trigger bit plus the upper frequency bits.
        write(0xFF12, 0xF0);
        write(0xFF14, 0x86);
    }
};

// Clock cycles in one second, which give exactly 44,100 samples.
constexpr uint32_t kSecond = 4194304;

TEST(AudioCaptureLimit, SecondsToFrames) {
    struct Row { uint32_t seconds; int32_t frames; };
    // Zero stands for the default of ten seconds. 48,695 * 44,100 = 2,147,449,500 still fits a
    // signed 32-bit count; one second more would be 2,147,493,600, so the limit is held at
    // 2,147,483,647.
    const Row rows[] = {{0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, 2147483647},
                        {0xFFFFFFFF, 2147483647}};
    for (const Row& row : rows) {
        gb_audio_set_debug_capture_seconds(row.seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, row.frames) << row.seconds;
    }
    // This test has no fixture to restore the default.
    gb_audio_set_debug_capture_seconds(10);
}

TEST_F(AudioCapture, RawFileHoldsExactlyTheLimitOfFramesHandedOn) {
    struct Row { uint32_t seconds; uint32_t run_cycles; };
    // Both runs go on past their limit, the first for 1.5 seconds against a limit of 1, to show
    // that writing stops at the limit while the machine plays on.
    for (Row row : {Row{1, kSecond + kSecond / 2}, Row{2, 3 * kSecond}}) {
        gb_audio_set_debug_capture_seconds(row.seconds);
        testing::internal::CaptureStdout();
        gb_audio_set_debug(true);
        {
            Audio a;
            a.play_tone();
            a.step(row.run_cycles);
            std::string out = testing::internal::GetCapturedStdout();
            size_t frames = row.seconds * 44100u;
            EXPECT_EQ(out, "[AUDIO] Debug audio capture enabled\n[AUDIO] Debug capture complete. Wrote " +
                               std::to_string(frames) + " samples to debug_audio.raw\n");
            EXPECT_EQ(fs::file_size("debug_audio.raw"), frames * 4) << row.seconds;
            Samples raw = raw_frames();
            // The callback keeps receiving samples after the file is closed, so the surplus is cut
            // off before the comparison.
            a.samples.resize(frames);
            EXPECT_TRUE(raw == a.samples) << "the file holds the pairs handed to the callback";
            EXPECT_EQ(g_debug_sample_count, static_cast<int32_t>(frames));
            EXPECT_EQ(g_debug_audio_file, nullptr) << "closed at the limit";
        }
        // The next row must change the switch from off to on, since setting the same value again
        // does not reset the capture.
        gb_audio_set_debug(false);
    }

    // The default ten seconds make a file of 1,764,000 bytes.
    gb_audio_set_debug_capture_seconds(0);
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    {
        Audio a;
        // The extra 1000 cycles make ten more samples, which must not reach the file: 10 * 44,100
        // * 4 = 1,764,000 bytes.
        a.step(10 * kSecond + 1000);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 1764000u);
}

TEST_F(AudioCapture, ResetRules) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    Audio a;
    a.step(kSecond / 4);  // 11,025 frames: five full buffers written, the rest still buffered
    // That leaves 785 frames in memory, which the file does not hold until a flush.
    EXPECT_EQ(g_debug_audio_buffer_count, 11025 - 5 * 2048);
    gb_audio_set_debug(true);  // same value: the line again, no reset
    EXPECT_EQ(g_debug_sample_count, 11025);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUDIO] Debug audio capture enabled\n[AUDIO] Debug audio capture enabled\n");

    gb_audio_reset(a.apu);  // a machine reset flushes and ends the file
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 11025u * 4);
    EXPECT_EQ(g_debug_sample_count, 0);
    // 96 cycles are the shortest step that yields a sample from a fresh sample clock.
    a.step(96);  // the next sample starts the file anew
    EXPECT_EQ(g_debug_sample_count, 1);

    // Switching off ends the capture; while powered off no sample is made, so no file is created.
    gb_audio_set_debug(false);
    // Four bytes are one frame, so the new capture replaced the 11,025 earlier frames and did not
    // append to them.
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 4u);
    fs::remove("debug_audio.raw");
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    testing::internal::GetCapturedStdout();
    // Powers the APU off. The file is opened when a sample arrives, so a whole second without
    // samples leaves none behind.
    a.write(0xFF26, 0x00);
    a.step(kSecond);
    EXPECT_FALSE(fs::exists("debug_audio.raw"));
}

TEST_F(AudioCapture, FailedOpenIsRetriedAtTheNextSample) {
    fs::create_directory("debug_audio.raw");  // a directory cannot be opened for writing
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    testing::internal::GetCapturedStdout();
    Audio a;
    // 288 cycles make three samples, and each fails to open the file. Failed samples do not count
    // towards the capture, so the count stays at 0.
    a.step(96 * 3);
    EXPECT_EQ(g_debug_sample_count, 0);
    EXPECT_EQ(a.samples.size(), 3u) << "the callback still gets every sample";
    fs::remove("debug_audio.raw");
    // The path is free now, so the fourth sample opens the file and is counted as its first.
    a.step(96);
    EXPECT_EQ(g_debug_sample_count, 1);
}

TEST_F(AudioCapture, TraceLines) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    Audio a;
    // The cyc= stamps are taken from this field, so a fixed value makes the lines predictable.
    a.ctx->cycles = 1234;
    a.write(0xFF15, 0x12);
    // The APU is already on, yet the write is traced as a power-on with a state line; the stored
    // low bit stays, so nr52 goes from F1 to 81.
    a.write(0xFF26, 0x80);
    a.write(0xFF3A, 0x77);
    a.write(0xFF12, 0xF0);
    a.write(0xFF13, 0x34);
    // The trigger adds a state line after its write line. The frequency there is 0x600 + 0x34 =
    // 1588.
    a.write(0xFF14, 0x86);
    std::vector<std::string> lines = trace_lines();
    const std::vector<std::string> expected = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF15 WAVE <= 12",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 80",
        "[STATE] cyc=1234 reason=nr52-power-on nr50=77 nr51=F3 nr52=81 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 "
        "pos=0 | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF3A WAVE <= 77",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= F0",
        "[WRITE] cyc=1234 addr=FF13 NR13 <= 34",
        "[WRITE] cyc=1234 addr=FF14 NR14 <= 86",
        "[STATE] cyc=1234 reason=trigger-ch1 nr50=77 nr51=F3 nr52=81 | ch1 en=1 len=64 vol=15 duty=2 freq=1588 "
        "pos=0 | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | "
        "ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
    };
    EXPECT_EQ(lines, expected);

    // The first audible sample is reported once, with the state after it.
    a.ctx->cycles = 5000;
    // Three samples are made but only two lines are added, since later audible samples are not
    // reported.
    a.step(96 * 3);
    lines = trace_lines();
    ASSERT_EQ(lines.size(), expected.size() + 2);
    int16_t left = a.samples.at(0).first;
    int16_t right = a.samples.at(0).second;
    char first[160];
    // The first sample falls at 1/44100 s, printed as 0.02 ms. Dividing by 64 and by 8 turns the
    // mixed left value back into channel 1's level, which works because the other three channels
    // are silent.
    std::snprintf(first, sizeof(first), "[FIRST-NONZERO] sample=1 time_ms=0.02 cyc=5000 left=%d right=%d ch=[%d,0,0,0]",
                  left, right, left / 64 / 8);
    EXPECT_EQ(lines[expected.size()], first);
    EXPECT_EQ(lines.back().rfind("[STATE] cyc=5000 reason=first-nonzero ", 0), 0u) << lines.back();

    // A machine reset starts the trace file again with the reset line.
    gb_audio_reset(a.apu);
    // The old lines are gone, and the new line shows cyc=0 although ctx->cycles still holds 5000.
    lines = trace_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[STATE] cyc=0 reason=reset ", 0), 0u);
}

TEST_F(AudioCapture, SilenceGivesOneSummaryPerSecond) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    Audio a;
    a.step(2 * kSecond);
    std::vector<std::string> lines = trace_lines();
    std::vector<std::string> summaries;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("FIRST-NONZERO"), std::string::npos);
        // Cuts out the text between the second's number and nonzero=, so the comparison does not
        // depend on the time stamps.
        if (line.rfind("[SECOND ", 0) == 0) summaries.push_back(line.substr(0, line.find(" cyc=")) + line.substr(line.find(" nonzero=")));
    }
    const std::vector<std::string> expected = {
        "[SECOND 1] nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0",
        "[SECOND 2] nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0",
    };
    EXPECT_EQ(summaries, expected);
    // Each summary is followed by a state line, so the trace ends with one.
    EXPECT_EQ(lines.back().rfind("[STATE] cyc=0 reason=second-summary ", 0), 0u) << lines.back();
}

TEST_F(AudioCapture, SummaryCountsAudibleSamplesPerChannel) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    Audio a;
    // Channel 3 is counted for all 44,100 samples although neither side plays it, so the
    // per-channel counts do not depend on the routing.
    a.write(0xFF25, 0x11);  // channel 1 on both sides, channel 3 routed nowhere
    a.play_tone();
    // With 0xFF in every byte channel 3 has level 15 at each position. The bytes must be written
    // before the trigger, because writes are dropped while the channel plays.
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) a.write(addr, 0xFF);
    a.write(0xFF1A, 0x80);
    a.write(0xFF1C, 0x20);
    a.write(0xFF1E, 0x80);
    a.step(kSecond);
    std::vector<std::string> lines = trace_lines();
    std::string summary;
    for (const std::string& line : lines) {
        if (line.rfind("[SECOND 1]", 0) == 0) summary = line;
    }
    int32_t peak = 0;
    size_t audible = 0;
    // Works out the expected peak and count from the callback's samples: the peak is the larger
    // magnitude of either side, and a sample counts once even when both sides sound.
    for (auto [l, r] : a.samples) {
        peak = std::max({peak, std::abs(int32_t{l}), std::abs(int32_t{r})});
        audible += (l != 0 || r != 0);
    }
    char tail[120];
    std::snprintf(tail, sizeof(tail), " nonzero=%zu/44100 peak=%d ch1=44100 ch2=0 ch3=44100 ch4=0", audible, peak);
    EXPECT_NE(summary.find(tail), std::string::npos) << summary << " vs" << tail;
}

}  // namespace
