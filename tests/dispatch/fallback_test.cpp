/*
 * Runs short interpreter sessions through the dispatch fallback and checks the bookkeeping they
 * leave in the context: totals, per-frame locations, a fixed-capacity list of sites and a sorted
 * hotspot table. The fallback tests execute real code from a tiny cartridge, while the hotspot
 * tests feed invented instruction and cycle counts straight to the session recorder, so their sums
 * can be worked out by hand. The last tests capture stderr to check the performance counter line.
 * Site tracking hangs on one global flag, so a test that depends on it sets the flag through a
 * guard that puts the old value back.
 */
#include "dispatch/fallback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

constexpr uint16_t kCodeAddress = 0x0150;
// The JR occupies 0x0152 and 0x0153, so its offset of -2 counts from 0x0154 and lands on the JR
// itself.
constexpr uint16_t kLoopTarget = 0x0152;
// 4 + 4 + 12 clock cycles.
constexpr uint32_t kSessionCycles = 20;  // NOP, NOP, taken JR

struct TrackingGuard {
    // The member initializer runs before the constructor body, so this holds the old flag value by
    // the time the body overwrites it. The flag is global and would otherwise carry over into
    // later tests, even after an ASSERT leaves a test early.
    uint8_t saved = quon_dispatch_fallback_tracking_enabled;
    explicit TrackingGuard(uint8_t value) { quon_dispatch_fallback_tracking_enabled = value; }
    ~TrackingGuard() { quon_dispatch_fallback_tracking_enabled = saved; }
};

// A cartridge whose code at 0x0150 is NOP, NOP, JR -2: every session there ends at the JR after 20 cycles.
struct FallbackMachine {
    // Must stay declared above ctx: members are built in declaration order and ctx takes the
    // address of this one.
    GBConfig config = test_config(1, false, false);
    ContextHolder ctx{&config};
    FallbackMachine() {
        std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00);
        const uint8_t code[] = {0x00, 0x00, 0x18, 0xFE};
        // The four code bytes go into the image before it is handed to the loader.
        std::memcpy(&rom[kCodeAddress], code, sizeof(code));
        // A constructor cannot use ASSERT_TRUE, because gtest's fatal assertions return from the
        // enclosing function with a value. A failed load is therefore reported, but the setup
        // carries on.
        EXPECT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        gb_context_reset(ctx, true);
        ctx->stopped = 0;
    }
};

// Returns a reference to the live slot, so a later call sees counts added since. The index is not
// checked, which is why tests assert the site count before reading slots.
const GBFallbackSite& site(GBContext* ctx, int index) { return ctx->fallback_sites[index]; }

TEST(FallbackTest, WithoutTrackingOnlyRunsTheInterpreter) {
    TrackingGuard tracking(0);
    FallbackMachine m;
    // Cycles are compared as a difference, so the count the reset leaves behind does not matter.
    const uint32_t before = m.ctx->cycles;
    quon_execute_dispatch_fallback(m.ctx, 0, kCodeAddress, kFallbackAddressNotCompiled, 0);
    EXPECT_EQ(m.ctx->pc, kLoopTarget);
    EXPECT_EQ(m.ctx->cycles - before, kSessionCycles);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(m.ctx->frame_fallbacks, 0u);
    EXPECT_EQ(m.ctx->fallback_in_step, 0);
    EXPECT_EQ(m.ctx->fallback_site_count, 0);
    EXPECT_EQ(m.ctx->fallback_sites[0].used, 0);
}

TEST(FallbackTest, OnlyTheValueOneTurnsTrackingOn) {
    // Any nonzero value would pass a plain truth test; 2 shows that the flag is compared with 1.
    TrackingGuard tracking(2);
    FallbackMachine m;
    quon_execute_dispatch_fallback(m.ctx, 0, kCodeAddress, kFallbackAddressNotCompiled, 0);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(m.ctx->fallback_site_count, 0);
}

TEST(FallbackTest, SitesAreKeyedByBankAddressAndReason) {
    TrackingGuard tracking(1);
    FallbackMachine m;
    struct Call {
        uint16_t bank;
        uint32_t reason;
        uint16_t variants;
    };
    // Calls one and four share bank, address and reason, so four calls make three sites. Call two
    // differs from the first only in its reason and call three only in its bank, and each opens a
    // site of its own. The bank serves as a label here, since the same code at 0x0150 runs
    // whichever number is passed.
    const Call calls[] = {
        {0, kFallbackAddressNotCompiled, 0},
        {0, kFallbackBankNotCompiled, 1},
        {1, kFallbackAddressNotCompiled, 0},
        {0, kFallbackAddressNotCompiled, 3},  // known site: its variants stay those of the first call
    };
    for (const Call& call : calls) {
        quon_execute_dispatch_fallback(m.ctx, call.bank, kCodeAddress, call.reason, call.variants);
    }

    // Fatal on a mismatch, because the loop below reads exactly these three slots.
    ASSERT_EQ(m.ctx->fallback_site_count, 3);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 4u);
    EXPECT_EQ(m.ctx->frame_fallbacks, 4u);
    EXPECT_EQ(m.ctx->fallback_sites_dropped, 0u);
    EXPECT_EQ(m.ctx->fallback_in_step, 1);

    // Slots follow the order in which sites were first seen. Slot 0 collects calls one and four,
    // giving 2 entries and 2 * 20 = 40 cycles; the other two hold 1 entry and 20 cycles each.
    const uint64_t expected_entries[] = {2, 1, 1};
    const uint16_t expected_banks[] = {0, 0, 1};
    const uint32_t expected_reasons[] = {kFallbackAddressNotCompiled, kFallbackBankNotCompiled,
                                         kFallbackAddressNotCompiled};
    const uint16_t expected_variants[] = {0, 1, 0};
    uint64_t instructions = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(site(m.ctx, i).used, 1);
        EXPECT_EQ(site(m.ctx, i).bank, expected_banks[i]);
        EXPECT_EQ(site(m.ctx, i).address, kCodeAddress);
        EXPECT_EQ(site(m.ctx, i).reason, expected_reasons[i]);
        EXPECT_EQ(site(m.ctx, i).compiled_bank_variants, expected_variants[i]);
        EXPECT_EQ(site(m.ctx, i).entries, expected_entries[i]);
        EXPECT_EQ(site(m.ctx, i).cycles, expected_entries[i] * kSessionCycles);
        // Frame stamps are one more than the completed frames, so a site seen before any frame has
        // finished carries 1, not 0.
        EXPECT_EQ(site(m.ctx, i).first_frame, 1u);
        EXPECT_EQ(site(m.ctx, i).last_frame, 1u);
        instructions += site(m.ctx, i).instructions;
    }
    // Every session came through a fallback, so the sites share out the interpreter's whole count.
    EXPECT_EQ(instructions, m.ctx->interpreter_instructions);
    EXPECT_EQ(m.ctx->fallback_sites[3].used, 0);
}

TEST(FallbackTest, FrameLocationsAndStamps) {
    TrackingGuard tracking(1);
    FallbackMachine m;
    // Four finished frames mean the fifth is running, hence the stamp of 5 below.
    m.ctx->completed_frames = 4;
    quon_execute_dispatch_fallback(m.ctx, 2, kCodeAddress, kFallbackBankNotCompiled, 1);
    EXPECT_EQ(m.ctx->frame_first_fallback_bank, 2);
    EXPECT_EQ(m.ctx->frame_first_fallback_address, kCodeAddress);
    EXPECT_EQ(m.ctx->frame_last_fallback_bank, 2);
    EXPECT_EQ(m.ctx->frame_last_fallback_address, kCodeAddress);
    EXPECT_EQ(site(m.ctx, 0).first_frame, 5u);

    // A different bank opens a second site in the same frame: the first location stays at bank 2
    // while the last one moves to bank 7.
    quon_execute_dispatch_fallback(m.ctx, 7, kCodeAddress, kFallbackBankNotCompiled, 1);
    EXPECT_EQ(m.ctx->frame_first_fallback_bank, 2);
    EXPECT_EQ(m.ctx->frame_last_fallback_bank, 7);
    EXPECT_EQ(m.ctx->fallback_bank, 7);
    EXPECT_EQ(m.ctx->fallback_address, kCodeAddress);

    // A later frame: the first fallback there sets both locations again; the old site's stamps move on.
    m.ctx->completed_frames = 8;
    // The frame change is played by hand here, as no real frame is run. Only the per-frame count
    // is cleared, so it ends at 1 while the running total reaches 3.
    m.ctx->frame_fallbacks = 0;
    quon_execute_dispatch_fallback(m.ctx, 2, kCodeAddress, kFallbackBankNotCompiled, 1);
    EXPECT_EQ(m.ctx->frame_first_fallback_bank, 2);
    EXPECT_EQ(m.ctx->frame_last_fallback_bank, 2);
    EXPECT_EQ(m.ctx->frame_fallbacks, 1u);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 3u);
    EXPECT_EQ(site(m.ctx, 0).first_frame, 5u);
    EXPECT_EQ(site(m.ctx, 0).last_frame, 9u);
    // Bank 7 was not entered in the later frame, so its stamp stays behind at 5.
    EXPECT_EQ(site(m.ctx, 1).last_frame, 5u);
}

TEST(FallbackTest, FullInventoryDropsNewSitesButCountsKnownOnes) {
    TrackingGuard tracking(1);
    FallbackMachine m;
    // Every bank number gives a new key, so this fills the list exactly, with bank n in slot n.
    for (uint16_t bank = 0; bank < kFallbackSiteCapacity; ++bank) {
        quon_execute_dispatch_fallback(m.ctx, bank, kCodeAddress, kFallbackBankNotCompiled, 1);
    }
    ASSERT_EQ(m.ctx->fallback_site_count, kFallbackSiteCapacity);
    EXPECT_EQ(site(m.ctx, 255).bank, 255);

    // Earlier sessions already left pc at 0x0152. Clearing it makes the check below prove that
    // this session ran, even though its site finds no free slot.
    m.ctx->pc = 0;
    quon_execute_dispatch_fallback(m.ctx, 300, kCodeAddress, kFallbackBankNotCompiled, 1);
    EXPECT_EQ(m.ctx->pc, kLoopTarget);  // the session still ran
    EXPECT_EQ(m.ctx->fallback_site_count, kFallbackSiteCapacity);
    EXPECT_EQ(m.ctx->fallback_sites_dropped, 1u);
    // 256 sites plus the dropped one: a fallback without a slot still counts in the total and
    // still becomes the latest location.
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 257u);
    EXPECT_EQ(m.ctx->fallback_bank, 300);

    // The last slot is looked up with the list full. A known site gains its second entry and the
    // dropped count does not move.
    quon_execute_dispatch_fallback(m.ctx, 255, kCodeAddress, kFallbackBankNotCompiled, 1);
    EXPECT_EQ(site(m.ctx, 255).entries, 2u);
    EXPECT_EQ(site(m.ctx, 255).cycles, 2 * kSessionCycles);
    EXPECT_EQ(m.ctx->fallback_sites_dropped, 1u);
}

TEST(FallbackTest, ReasonNames) {
    // The reasons are written as plain numbers, which pins the numeric values as well as the
    // names. 0 and 5 sit just outside the named range of 1 to 4.
    const struct {
        uint32_t reason;
        const char* name;
    } rows[] = {{1, "address_not_compiled"}, {2, "bank_not_compiled"}, {3, "page_not_compiled"},
                {4, "writable_hram"},        {0, "unknown"},           {5, "unknown"},
                {0xFFFFFFFF, "unknown"}};
    for (const auto& row : rows) EXPECT_STREQ(quon_dispatch_fallback_reason_name(row.reason), row.name) << row.reason;
}

TEST(FallbackTest, NullContextDoesNothing) {
    // Tracking is on so that the disabled path cannot be the reason the null context goes unused.
    TrackingGuard tracking(1);
    quon_execute_dispatch_fallback(nullptr, 0, kCodeAddress, 1, 0);
    quon_note_interpreter_session(nullptr, 0, kCodeAddress, 1, 4);
    testing::internal::CaptureStderr();
    quon_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Hotspot table.

GBInterpreterHotspot hotspot(uint8_t used, uint16_t bank, uint16_t address, uint64_t entries, uint64_t instructions,
                             uint64_t cycles) {
    GBInterpreterHotspot spot;
    // Clears padding bytes too, and leaves last_frame, which has no parameter here, at zero.
    std::memset(&spot, 0, sizeof(spot));
    spot.used = used;
    spot.bank = bank;
    spot.address = address;
    spot.entries = entries;
    spot.instructions = instructions;
    spot.cycles = cycles;
    return spot;
}

TEST(HotspotTest, CompareOrdersByUseCyclesEntriesInstructionsBankAddress) {
    // Each row lets one key decide, often against the later ones: 90 cycles beat 80 despite fewer
    // entries, and at equal cycles 2 entries beat 1 despite fewer instructions. Bank and address
    // rank the lower number first, and two unused entries are equal whatever they hold. The last
    // row rules out comparing by subtraction: 1 minus the largest 64-bit value wraps to 2, which
    // has the wrong sign.
    const struct {
        GBInterpreterHotspot lhs, rhs;
        int expected;
    } rows[] = {
        {hotspot(1, 0, 0, 1, 1, 1), hotspot(0, 0, 0, 0, 0, 0), -1},
        {hotspot(0, 0, 0, 0, 0, 0), hotspot(1, 0, 0, 0, 0, 0), 1},
        {hotspot(0, 1, 2, 3, 4, 5), hotspot(0, 6, 7, 8, 9, 10), 0},
        {hotspot(1, 0, 0, 1, 1, 90), hotspot(1, 0, 0, 9, 9, 80), -1},
        {hotspot(1, 0, 0, 1, 9, 80), hotspot(1, 0, 0, 2, 1, 80), 1},
        {hotspot(1, 0, 0, 2, 9, 80), hotspot(1, 0, 0, 2, 1, 80), -1},
        {hotspot(1, 1, 0, 2, 1, 80), hotspot(1, 2, 0, 2, 1, 80), -1},
        {hotspot(1, 1, 0x200, 2, 1, 80), hotspot(1, 1, 0x100, 2, 1, 80), 1},
        {hotspot(1, 1, 0x200, 2, 1, 80), hotspot(1, 1, 0x200, 2, 1, 80), 0},
        {hotspot(1, 0, 0, 0, 0, 0xFFFFFFFFFFFFFFFFull), hotspot(1, 0, 0, 0, 0, 1), -1},
    };
    int row_index = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(quon_compare_hotspots_desc(&row.lhs, &row.rhs), row.expected) << "row " << row_index;
        ++row_index;
    }
}

void expect_sorted_with_zero_padding(GBContext* ctx) {
    for (int i = 0; i < kHotspotCount; ++i) {
        // Padding has no field name, so the entry is copied out and read as bytes. The offsets 1,
        // 6 and 7 are tied to the layout of GBInterpreterHotspot and must change with it.
        uint8_t raw[sizeof(GBInterpreterHotspot)];
        std::memcpy(raw, &ctx->interpreter_hotspots[i], sizeof(raw));
        EXPECT_EQ(raw[1], 0) << i;
        EXPECT_EQ(raw[6], 0) << i;
        EXPECT_EQ(raw[7], 0) << i;
        if (i == 0) continue;
        // Checking neighbours is enough for the whole order. Unused slots compare equal to each
        // other and may fill the tail.
        EXPECT_LE(quon_compare_hotspots_desc(&ctx->interpreter_hotspots[i - 1], &ctx->interpreter_hotspots[i]), 0) << i;
    }
}

TEST(HotspotTest, SessionsUpdateTotalsAndTheirEntry) {
    FallbackMachine m;
    // No tracking guard is needed: these totals and the hotspot table are updated by the recorder
    // itself.
    quon_note_interpreter_session(m.ctx, 0, 0xC000, 3, 40);
    quon_note_interpreter_session(m.ctx, 0, 0xC000, 0, 0);  // an empty session still counts
    m.ctx->completed_frames = 6;
    quon_note_interpreter_session(m.ctx, 1, 0x4000, 5, 12);

    // The empty session adds an entry but nothing else: 3 + 0 + 5 = 8 instructions and 40 + 0 + 12
    // = 52 cycles.
    EXPECT_EQ(m.ctx->interpreter_entries, 3u);
    EXPECT_EQ(m.ctx->interpreter_instructions, 8u);
    EXPECT_EQ(m.ctx->interpreter_cycles, 52u);
    EXPECT_EQ(m.ctx->frame_interp_instructions, 8u);
    EXPECT_EQ(m.ctx->frame_interp_cycles, 52u);

    const GBInterpreterHotspot& top = m.ctx->interpreter_hotspots[0];
    EXPECT_EQ(top.used, 1);
    EXPECT_EQ(top.address, 0xC000);
    EXPECT_EQ(top.entries, 2u);
    EXPECT_EQ(top.instructions, 3u);
    EXPECT_EQ(top.cycles, 40u);
    EXPECT_EQ(top.last_frame, 1u);
    const GBInterpreterHotspot& second = m.ctx->interpreter_hotspots[1];
    EXPECT_EQ(second.bank, 1);
    EXPECT_EQ(second.address, 0x4000);
    EXPECT_EQ(second.last_frame, 7u);
    EXPECT_EQ(m.ctx->interpreter_hotspots[2].used, 0);

    // Enough cycles move the second entry to the top.
    quon_note_interpreter_session(m.ctx, 1, 0x4000, 1, 30);
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].address, 0x4000);
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].cycles, 42u);
    expect_sorted_with_zero_padding(m.ctx);
}

TEST(HotspotTest, SeventeenthSiteReplacesTheColdestEntry) {
    FallbackMachine m;
    for (uint16_t i = 0; i < kHotspotCount; ++i) {
        // Cycles rise with the address, from 100 to 115, so the sorted table is the reverse of the
        // insertion order. The cast is needed because the sum is computed as int.
        quon_note_interpreter_session(m.ctx, 0, static_cast<uint16_t>(0xC000 + i), 1, 100 + i);
    }
    // Entry 0 of the scan is the hottest; the coldest (0xC000, 100 cycles) sorts last.
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].address, 0xC00F);
    EXPECT_EQ(m.ctx->interpreter_hotspots[15].address, 0xC000);

    quon_note_interpreter_session(m.ctx, 3, 0xD000, 2, 500);
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].bank, 3);
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].address, 0xD000);
    // The newcomer starts from its own session and inherits no counts from the entry it replaced.
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].entries, 1u);
    EXPECT_EQ(m.ctx->interpreter_hotspots[0].cycles, 500u);
    for (const GBInterpreterHotspot& spot : m.ctx->interpreter_hotspots) EXPECT_NE(spot.address, 0xC000);
    EXPECT_EQ(m.ctx->interpreter_hotspots[15].address, 0xC001);

    // A cold newcomer replaces the coldest and then sorts last itself.
    quon_note_interpreter_session(m.ctx, 0, 0xE000, 1, 1);
    EXPECT_EQ(m.ctx->interpreter_hotspots[15].address, 0xE000);
    EXPECT_EQ(m.ctx->interpreter_hotspots[15].cycles, 1u);
    // 0xC001, with 101 cycles, was the coldest and is gone, so 0xC002 with 102 now sits just above
    // the newcomer.
    EXPECT_EQ(m.ctx->interpreter_hotspots[14].address, 0xC002);
    // Sixteen sessions from the loop plus two more; losing an entry does not take its session out
    // of the total.
    EXPECT_EQ(m.ctx->interpreter_entries, 18u);
    expect_sorted_with_zero_padding(m.ctx);
}

TEST(HotspotTest, TiesRankByEntriesThenBankThenAddress) {
    FallbackMachine m;
    // All four sites end at 50 cycles, so only the tie rules can order them. They are recorded
    // nearly in reverse of the expected order, so insertion order alone would fail.
    quon_note_interpreter_session(m.ctx, 2, 0xC100, 1, 50);
    quon_note_interpreter_session(m.ctx, 1, 0xC200, 1, 50);
    quon_note_interpreter_session(m.ctx, 1, 0xC100, 1, 50);
    quon_note_interpreter_session(m.ctx, 5, 0xC000, 1, 25);
    quon_note_interpreter_session(m.ctx, 5, 0xC000, 1, 25);  // 50 cycles in two entries
    const uint16_t banks[] = {5, 1, 1, 2};
    const uint16_t addresses[] = {0xC000, 0xC100, 0xC200, 0xC100};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.ctx->interpreter_hotspots[i].bank, banks[i]) << i;
        EXPECT_EQ(m.ctx->interpreter_hotspots[i].address, addresses[i]) << i;
    }
}

TEST(PerfCountersTest, LinePrintsEveryCounterInOrder) {
    FallbackMachine m;
    testing::internal::CaptureStderr();
    quon_report_performance_counters(m.ctx);
    const std::string zeros = testing::internal::GetCapturedStderr();
    EXPECT_EQ(zeros,
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 direct_transitions=0 "
              "indirect_dispatches=0 generic_reads=0 specialized_reads=0 generic_writes=0 specialized_writes=0 "
              "interpreter_fallbacks=0 ppu_tick_calls=0 ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 "
              "ppu_stable_spans=0 ppu_stable_span_dots=0 audio_samples=0\n");

    uint64_t counters[17];
    // Distinct values expose two counters printed in each other's place. The largest 64-bit value
    // in the last one shows that the full unsigned range is printed.
    for (int i = 0; i < 17; ++i) counters[i] = 1000 + i;
    counters[16] = 0xFFFFFFFFFFFFFFFFull;
    // Relies on perf starting with seventeen 64-bit counters in the order they are printed. A
    // counter added or moved there changes this array and the expected text. The available field
    // is not among them and stays 0.
    std::memcpy(&m.ctx->perf, counters, sizeof(counters));
    testing::internal::CaptureStderr();
    quon_report_performance_counters(m.ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=1000 tick_cycles=1001 generated_safepoints=1002 "
              "direct_transitions=1003 indirect_dispatches=1004 generic_reads=1005 specialized_reads=1006 "
              "generic_writes=1007 specialized_writes=1008 interpreter_fallbacks=1009 ppu_tick_calls=1010 "
              "ppu_dots=1011 ppu_draw_dots=1012 ppu_rendered_pixels=1013 ppu_stable_spans=1014 "
              "ppu_stable_span_dots=1015 audio_samples=18446744073709551615\n");
}

TEST(PerfCountersTest, ReportFlushesDeferredAudio) {
    GBConfig config = test_config(1, false, true);
    ContextHolder ctx(&config);
    // Fatal because the rest needs an APU, which this configuration is expected to create.
    ASSERT_NE(ctx->apu, nullptr);
    gb_write8(ctx, 0xFF26, 0x80);  // power the APU so that its cycles are deferred
    gb_tick(ctx, 8);
    // Proves that cycles are waiting before the report; otherwise the final check for zero would
    // show nothing.
    ASSERT_GT(ctx->audio_pending_cycles, 0u);
    testing::internal::CaptureStderr();
    quon_report_performance_counters(ctx);
    // Ends the capture and discards the text, since only the flush matters here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

}  // namespace
