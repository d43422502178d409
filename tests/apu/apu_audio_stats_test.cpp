/*
 * Checks the process-wide audio record: counters rise during a second, a tick at least 1000 ms
 * after the last one moves them to their "last" fields and works out the rate, and the console
 * line and summary are formatted from the result. Most tests write the counters in g_audio_stats
 * by hand and then call the function under test, so no sound has to be produced. The final test
 * joins the record to a real APU. Initialisation clears everything, so it has to come before any
 * setting or counter.
 */
#include <gtest/gtest.h>

#include <string>

#include "apu/apu.h"
#include "apu/audio_stats.h"
#include "tests/support/fixtures.h"

namespace {

// The record is process-wide: every test starts it afresh.
class AudioStats : public ::testing::Test {
protected:
    void SetUp() override { audio_stats_init(); }
    // Undoes changes such as enabled = 0 for whatever test runs next in the same process.
    void TearDown() override { audio_stats_init(); }
};

TEST_F(AudioStats, TickClosesASecondAfterAThousandMilliseconds) {
    // Zero doubles as the mark for a clock that has not started, so a tick at time 0 cannot start
    // it.
    audio_stats_tick(0);
    EXPECT_EQ(g_audio_stats.last_tick_ms, 0u) << "a tick at 0 leaves the clock unstarted";
    const uint64_t t = 5000;
    // The first non-zero time only starts the second; counts added from here on belong to it.
    audio_stats_tick(t);
    EXPECT_EQ(g_audio_stats.last_tick_ms, t);
    g_audio_stats.generated = 44100;
    g_audio_stats.queued = 44000;
    g_audio_stats.dropped = 7;
    g_audio_stats.underruns = 2;
    // 999 ms is one short of a second, so neither the clock nor the "last" values may move.
    for (uint64_t now : {t + 500, t + 999}) {
        audio_stats_tick(now);
        EXPECT_EQ(g_audio_stats.last_tick_ms, t) << now;
        EXPECT_EQ(g_audio_stats.generated_last, 0u) << now;
    }
    // At exactly 1000 ms the second closes: 44,100 samples over 1000 ms give 44100 Hz, and the
    // four running counters start again from zero.
    audio_stats_tick(t + 1000);
    EXPECT_EQ(g_audio_stats.last_tick_ms, t + 1000);
    EXPECT_FLOAT_EQ(g_audio_stats.rate_hz, 44100.0f);
    EXPECT_EQ(g_audio_stats.generated_last, 44100u);
    EXPECT_EQ(g_audio_stats.queued_last, 44000u);
    EXPECT_EQ(g_audio_stats.dropped_last, 7u);
    EXPECT_EQ(g_audio_stats.generated + g_audio_stats.queued + g_audio_stats.dropped + g_audio_stats.underruns, 0u);

    g_audio_stats.enabled = 0;
    g_audio_stats.generated = 3;
    // This is 4000 ms after the last closed second, so an enabled record would have ticked.
    audio_stats_tick(t + 5000);
    EXPECT_EQ(g_audio_stats.last_tick_ms, t + 1000) << "a disabled record does not tick";
}

TEST_F(AudioStats, ConsoleLineAndWarnings) {
    struct Row { uint32_t generated, dropped, fill; std::string expected; };
    // Milliseconds are fill * 1000 / 44100: 1000 samples give 22.7, 441 give 10.0 and 400 give
    // 9.1. The low-buffer warning is absent at 10.0 and present at 9.1. In the second row 441
    // drops against 44,099 samples are just above one per cent.
    const Row rows[] = {
        {44100, 0, 1000,
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 5 | Dropped: 0 | "
         "Buffer: 1000/16384 samples (22.7 ms) | Underruns: 3\n"},
        {44099, 441, 441,
         "[AUDIO] Rate: 44099 Hz (expected: 44100) | Generated: 44099 | Queued: 5 | Dropped: 441 | "
         "Buffer: 441/16384 samples (10.0 ms) | Underruns: 3\n[AUDIO] WARNING: 1.0% samples dropped!\n"},
        {100, 0, 400,
         "[AUDIO] Rate: 100 Hz (expected: 44100) | Generated: 100 | Queued: 5 | Dropped: 0 | "
         "Buffer: 400/16384 samples (9.1 ms) | Underruns: 3\n"
         "[AUDIO] WARNING: Low buffer (9.1 ms) - risk of underrun!\n"},
    };
    for (const Row& row : rows) {
        audio_stats_init();
        // Has to follow the initialisation, which switches the console line off.
        audio_stats_set_log_to_console(true);
        // Starts the clock at 1 because 0 would not; the tick at 1001 is then exactly one second
        // later and prints.
        audio_stats_tick(1);
        g_audio_stats.generated = row.generated;
        g_audio_stats.queued = 5;
        g_audio_stats.dropped = row.dropped;
        g_audio_stats.underruns = 3;
        audio_stats_update_buffer(row.fill, 16384, 44100);
        testing::internal::CaptureStdout();
        audio_stats_tick(1001);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.expected);
    }
    audio_stats_init();
    EXPECT_EQ(g_audio_stats.log_to_console, 0) << "initialisation switches the console line off";
}

// No tick happens here, so the rate stays at 0 Hz. The printed counts come from the totals (9 and
// 4), while the status word and the drop rate follow dropped_last, underruns and generated_last.
TEST_F(AudioStats, SummaryStatusAndDropRate) {
    struct Row { const char* name; uint32_t fill, dropped_last, underruns, generated_last; std::string expected; };
    // 662 samples are 15.01 ms and pass as OK, while 441 are 10.0 ms and show LOW BUF, although
    // the console line does not warn there. Drops outrank underruns. The rate is dropped over
    // generated, 441 / 44099 = 1.00%, and 0.00% when nothing was generated, which avoids a
    // division by zero.
    const Row rows[] = {
        {"ok", 662, 0, 0, 44100,
         "Audio: 0 Hz | Buf: 15 ms | Fill: 662/16384 | OK\nDropped: 9 | Underruns: 4 | Drop Rate: 0.00%"},
        {"low buffer", 441, 0, 0, 44100,
         "Audio: 0 Hz | Buf: 10 ms | Fill: 441/16384 | LOW BUF\nDropped: 9 | Underruns: 4 | Drop Rate: 0.00%"},
        {"underrun", 5000, 0, 1, 44100,
         "Audio: 0 Hz | Buf: 113 ms | Fill: 5000/16384 | XRUN\nDropped: 9 | Underruns: 4 | Drop Rate: 0.00%"},
        {"drops win", 5000, 441, 1, 44099,
         "Audio: 0 Hz | Buf: 113 ms | Fill: 5000/16384 | DROPS!\nDropped: 9 | Underruns: 4 | Drop Rate: 1.00%"},
        {"nothing generated", 5000, 3, 0, 0,
         "Audio: 0 Hz | Buf: 113 ms | Fill: 5000/16384 | DROPS!\nDropped: 9 | Underruns: 4 | Drop Rate: 0.00%"},
    };
    for (const Row& row : rows) {
        audio_stats_init();
        audio_stats_update_buffer(row.fill, 16384, 44100);
        g_audio_stats.dropped_last = row.dropped_last;
        g_audio_stats.underruns = row.underruns;
        g_audio_stats.generated_last = row.generated_last;
        g_audio_stats.total_dropped = 9;
        g_audio_stats.total_underruns = 4;
        EXPECT_EQ(audio_stats_get_summary(), row.expected) << row.name;
    }

    // The last row left a fill of 5000, so the milliseconds and the peak keep that value while the
    // fill itself drops to 100.
    audio_stats_update_buffer(100, 16384, 0);  // no device rate: the milliseconds are kept
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 5000 * 1000.0f / 44100);
    EXPECT_EQ(g_audio_stats.peak_fill, 5000u);
}

// The APU counts every sample it produces, and only while the record is enabled.
TEST_F(AudioStats, ApuCountsGeneratedSamples) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    ASSERT_EQ(g_audio_stats.enabled, 1) << "creating an APU initialises the record";
    // 4,194,304 cycles are one second of the clock. No tick follows, so the running counter still
    // holds the full count.
    gb_audio_step_timed(ctx, 0, 4194304, false, 0);
    EXPECT_EQ(g_audio_stats.generated, 44100u);
    EXPECT_EQ(g_audio_stats.total_generated, 44100u);
    g_audio_stats.enabled = 0;
    // The same second again must add nothing to the total while the record is disabled.
    gb_audio_step_timed(ctx, 0, 4194304, false, 0);
    EXPECT_EQ(g_audio_stats.total_generated, 44100u);
}

}  // namespace
