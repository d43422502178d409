/*
 * Drives the APU through register writes and timed steps, then checks its internal counters and
 * the samples it hands to a callback. An Audio object owns a fresh context and collects samples
 * through one shared global pointer, so the most recently built object is the one that records.
 * The timing tests place the divider or the frame-sequencer step just before an event and advance
 * across it. The mixer tests hold a channel at a known value so that the scaled and filtered
 * output can be worked out by hand. Register order matters throughout: volume, length and low
 * frequency bits go in before the write that triggers the channel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "tests/support/fixtures.h"

namespace {

using Samples = std::vector<std::pair<int16_t, int16_t>>;

// The callback signature has no user pointer, so the destination has to be global. Tests that
// record must not run in parallel threads.
Samples* g_sink = nullptr;

void record(GBContext*, int16_t left, int16_t right) {
    if (g_sink) g_sink->emplace_back(left, right);
}

// A context whose APU records every sample it hands on.
struct Audio {
    // Declaration order is initialisation order: the context is built from the address of config,
    // and apu is read out of the finished context.
    GBConfig config = test_config(1);
    ContextHolder ctx{&config};
    GBAPUState* apu = ctx->apu;
    Samples samples;
    Audio() {
        gb_audio_reset(apu);
        ctx->callbacks.audio_sample = record;
        g_sink = &samples;
    }
    // Clears the pointer only if it is still this object's. When a second Audio has taken over
    // recording, destroying the first must not cut the second one off.
    ~Audio() {
        if (g_sink == &samples) g_sink = nullptr;
    }
    void write(uint16_t addr, uint8_t value) { gb_audio_write(ctx, addr, value); }
    // Each call starts again from the given divider value instead of continuing from the last one.
    // With the default 0, a call shorter than 8,192 cycles never reaches a frame-sequencer edge.
    void step(uint32_t cycles, uint16_t div = 0) { gb_audio_step_timed(ctx, div, cycles, false, 0); }
};

// All four channels audible and moving: sweep, envelopes up and down, a length cut-off, 7-bit noise.
void start_all_channels(Audio& a) {
    a.write(0xFF24, 0x77);
    a.write(0xFF25, 0xFF);
    a.write(0xFF10, 0x21);  // sweep up every second sweep clock, shift 1
    a.write(0xFF11, 0x80);
    a.write(0xFF12, 0xF1);
    a.write(0xFF13, 0x40);
    a.write(0xFF14, 0x82);
    a.write(0xFF16, 0x50);  // length 48, enabled below
    a.write(0xFF17, 0x29);
    a.write(0xFF18, 0xC0);
    a.write(0xFF19, 0xC6);
    // The low byte of the product differs from address to address (0x50, then 0x87, and so on), so
    // a wrong wave position shows up in the samples.
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) a.write(addr, static_cast<uint8_t>(addr * 0x37));
    a.write(0xFF1A, 0x80);
    a.write(0xFF1C, 0x20);
    a.write(0xFF1D, 0x10);
    a.write(0xFF1E, 0x87);
    a.write(0xFF21, 0xC2);
    a.write(0xFF22, 0x2B);
    a.write(0xFF23, 0x80);
    // Reads 0xFF when power and all four channel bits are set, since the unused bits read as 1. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(gb_audio_read(a.ctx, 0xFF26), 0xFF);
}

// The cycles are those the divider counts, at either speed.
struct Segment {
    bool double_speed;
    uint32_t cycles;
};

// Runs the segments as one span each, or cycle by cycle, the divider and odd-cycle phase moving as
// the tick moves them (the phase restarts at 0 at a speed change).
void run_segments(Audio& a, uint16_t div, const std::vector<Segment>& segments, bool per_cycle) {
    uint8_t phase = 0;
    bool speed = false;
    for (const Segment& s : segments) {
        if (s.double_speed != speed) phase = 0;
        speed = s.double_speed;
        if (!per_cycle) {
            gb_audio_step_timed(a.ctx, div, s.cycles, s.double_speed, phase);
            // The divider is 16 bits wide and wraps by the cast. From 0xE123, 80,001 cycles take
            // it past zero twice.
            div = static_cast<uint16_t>(div + s.cycles);
            // Only the parity carries over: 33,333 double-speed cycles from phase 0 leave phase 1.
            if (s.double_speed) phase = static_cast<uint8_t>((phase + s.cycles) & 1);
            continue;
        }
        for (uint32_t i = 0; i < s.cycles; ++i) {
            gb_audio_step_timed(a.ctx, div, 1, s.double_speed, phase);
            ++div;
            if (s.double_speed) phase ^= 1;
        }
    }
}

TEST(ApuTiming, OneSpanEqualsSpansOfOneCycle) {
    struct Row {
        const char* name;
        uint16_t div;
        std::vector<Segment> segments;
    };
    const Row rows[] = {
        {"single speed across the divider wrap", 0xE123, {{false, 80001}}},
        {"double speed", 0x3FF0, {{true, 90001}}},
        {"speed switches", 0x1F00, {{false, 20000}, {true, 33333}, {false, 17777}, {true, 4}}},
    };
    for (const Row& row : rows) {
        Audio whole;
        start_all_channels(whole);
        run_segments(whole, row.div, row.segments, false);
        // Taken out before the second Audio is built and becomes the recorder.
        Samples whole_samples = std::move(whole.samples);

        Audio cycles;
        start_all_channels(cycles);
        run_segments(cycles, row.div, row.segments, true);
        // Two empty recordings would also compare equal, so this makes sure there is something to
        // compare.
        EXPECT_GT(whole_samples.size(), 100u) << row.name;
        EXPECT_TRUE(whole_samples == cycles.samples) << row.name;
        // Compares the whole state byte for byte, which catches a timer or remainder that has
        // drifted without yet changing a sample.
        EXPECT_EQ(std::memcmp(whole.apu, cycles.apu, sizeof(GBAPUState)), 0) << row.name;
        EXPECT_NE(whole.apu->frame_sequencer_step, 7) << row.name;
    }
}

// Each frame-sequencer step does its own work: lengths on even steps, sweep on 2 and 6, envelopes on 7.
TEST(ApuTiming, FrameSequencerSteps) {
    // The field holds the step that ran last, so the next clock runs the one after it, and 7 is
    // followed by 0.
    for (int32_t last = 0; last < 8; ++last) {
        Audio a;
        a.write(0xFF10, 0x11);  // sweep period 1, shift 1
        a.write(0xFF12, 0xF1);  // volume 15, falling every envelope clock
        a.write(0xFF13, 0x00);
        a.write(0xFF11, 0x3F);  // length 1
        // 0xC1 triggers the channel, enables its length and sets the upper frequency bits to 1,
        // giving frequency 0x100.
        a.write(0xFF14, 0x41 | 0x80);
        a.write(0xFF17, 0xF1);
        a.write(0xFF19, 0x80);
        a.apu->frame_sequencer_step = last;
        // Bit 12 is set in 0x1000, so resetting the divider to zero makes that bit fall. This
        // clocks the sequencer exactly once without running any channel timer.
        gb_audio_div_reset(a.apu, 0x1000, false);
        int32_t step = (last + 1) & 7;
        bool lengths = step % 2 == 0;
        bool sweep = step == 2 || step == 6;
        bool envelope = step == 7;
        EXPECT_EQ(a.apu->frame_sequencer_step, step);
        EXPECT_EQ(a.apu->ch1_enabled, lengths ? 0 : 1) << "step " << step;
        EXPECT_EQ(a.apu->ch2_volume, envelope ? 14 : 15) << "step " << step;
        // On a length step channel 1 has just been stopped, so its volume is checked only on the
        // odd steps. Channel 2 has no length enabled and is checked on all of them.
        if (!lengths) EXPECT_EQ(a.apu->ch1_volume, envelope ? 14 : 15) << "step " << step;
        // The sweep runs only for a running channel, so look at channel 1 with its length off.
        Audio s;
        s.write(0xFF10, 0x11);
        s.write(0xFF12, 0xF0);
        s.write(0xFF13, 0x00);
        s.write(0xFF14, 0x81);
        s.apu->frame_sequencer_step = last;
        gb_audio_div_reset(s.apu, 0x1000, false);
        // One sweep adds the frequency shifted right by 1: 0x100 + 0x80 = 0x180. The result must
        // reach both the shadow value and the frequency registers.
        EXPECT_EQ(s.apu->ch1_sweep_shadow, sweep ? 0x180 : 0x100) << "step " << step;
        EXPECT_EQ(s.apu->nr13 | ((s.apu->nr14 & 7) << 8), sweep ? 0x180 : 0x100) << "step " << step;
    }
}

TEST(ApuTiming, LengthClockLandsOnTheDividerEdge) {
    Audio a;
    a.write(0xFF12, 0xF0);
    a.write(0xFF11, 0x3F);
    a.write(0xFF14, 0xC0);
    // Moves the divider from 0x1FFE to 0x1FFF, where bit 12 is still set. The next cycle reaches
    // 0x2000 and the bit falls.
    a.step(1, 0x1FFE);
    EXPECT_EQ(a.apu->ch1_enabled, 1) << "the edge has not come yet";
    a.step(1, 0x1FFF);
    EXPECT_EQ(a.apu->ch1_enabled, 0);

    // Length 0 stays 0 and stops nothing; a disabled length never counts.
    Audio b;
    b.write(0xFF17, 0xF0);
    b.write(0xFF19, 0x80);
    // Set directly because a length written through the register is 64 minus its low six bits,
    // which gives 1 to 64 and never 0.
    b.apu->ch2_length = 0;
    b.apu->ch2_length_enabled = 1;
    b.write(0xFF21, 0xF0);
    b.write(0xFF20, 0x3F);
    b.write(0xFF23, 0x80);
    // 0x20000 cycles hold 16 sequencer edges, two full rounds, so eight length clocks pass over
    // both channels.
    b.step(0x20000, 0);
    EXPECT_EQ(b.apu->ch2_length, 0);
    EXPECT_EQ(b.apu->ch2_enabled, 1);
    EXPECT_EQ(b.apu->ch4_length, 1);
    EXPECT_EQ(b.apu->ch4_enabled, 1);
}

TEST(ApuTiming, SweepStopsTheChannelOnOverflow) {
    Audio a;
    a.write(0xFF10, 0x11);
    a.write(0xFF12, 0xF0);
    a.write(0xFF13, 0x00);
    a.write(0xFF14, 0x84);  // 0x400: 0x600 passes, and 0x900 after it overflows
    ASSERT_EQ(a.apu->ch1_enabled, 1);
    // The next step is 2, a sweep step.
    a.apu->frame_sequencer_step = 1;
    gb_audio_div_reset(a.apu, 0x1000, false);
    // The first result, 0x600, is stored before the second check. That check computes 0x600 +
    // 0x300 = 0x900, above the limit of 0x7FF, and stops the channel without storing it.
    EXPECT_EQ(a.apu->ch1_sweep_shadow, 0x600);
    EXPECT_EQ(a.apu->nr14 & 7, 6);
    EXPECT_EQ(a.apu->ch1_enabled, 0) << "the second check sees 0x900";
}

TEST(ApuTiming, EnvelopeFollowsTheLiveRegister) {
    Audio a;
    a.write(0xFF17, 0x1A);  // volume 1, rising every 2 envelope clocks
    a.write(0xFF19, 0x80);
    auto envelope_clock = [&] {
        // Each call goes from step 6 to 7, so the envelope is clocked with no length or sweep work
        // in between.
        a.apu->frame_sequencer_step = 6;
        gb_audio_div_reset(a.apu, 0x1000, false);
    };
    envelope_clock();
    EXPECT_EQ(a.apu->ch2_volume, 1);
    envelope_clock();
    EXPECT_EQ(a.apu->ch2_volume, 2);
    a.write(0xFF17, 0x11);  // now falling every clock; the running volume is untouched
    EXPECT_EQ(a.apu->ch2_volume, 2);
    envelope_clock();
    envelope_clock();  // the timer still ran the old period of 2
    EXPECT_EQ(a.apu->ch2_volume, 1);
    envelope_clock();
    EXPECT_EQ(a.apu->ch2_volume, 0);
    for (int i = 0; i < 20; ++i) envelope_clock();
    EXPECT_EQ(a.apu->ch2_volume, 0);
    a.write(0xFF17, 0x18);  // period 0: the volume holds
    a.apu->ch2_volume = 15;
    for (int i = 0; i < 20; ++i) envelope_clock();
    EXPECT_EQ(a.apu->ch2_volume, 15);
}

TEST(ApuTiming, ChannelTimers) {
    // A pulse step takes 4 * (2048 - frequency) cycles and a wave step 2 * (2048 - frequency). The
    // wave position wraps at 32, so 33 steps end at 1.
    struct Row { const char* name; uint16_t low; uint8_t low_value, high_value; uint32_t cycles, steps; };
    const Row rows[] = {
        {"pulse 2047", 0xFF13, 0xFF, 0x87, 4 * 5, 5},
        {"pulse 2047, one cycle short", 0xFF13, 0xFF, 0x87, 4 * 5 - 1, 4},
        {"pulse 0", 0xFF18, 0x00, 0x80, 8192 * 3, 3},
        {"wave 2047", 0xFF1D, 0xFF, 0x87, 2 * 7, 7},
        {"wave 2046", 0xFF1D, 0xFE, 0x87, 4 * 7 + 3, 7},
        {"wave 2047, wrapping", 0xFF1D, 0xFF, 0x87, 2 * 33, 1},
    };
    for (const Row& row : rows) {
        Audio a;
        a.write(0xFF12, 0xF0);
        a.write(0xFF17, 0xF0);
        a.write(0xFF1A, 0x80);
        a.write(row.low, row.low_value);
        // The high register follows the low one and also triggers, so it is written last, when the
        // frequency is complete.
        a.write(static_cast<uint16_t>(row.low + 1), row.high_value);
        a.step(row.cycles);
        uint32_t position = row.low == 0xFF13   ? a.apu->ch1_duty_position
                            : row.low == 0xFF18 ? a.apu->ch2_duty_position
                                                : static_cast<uint32_t>(a.apu->ch3_position);
        EXPECT_EQ(position, row.steps) << row.name;
    }
}

TEST(ApuTiming, NoiseShiftRegister) {
    struct Row { uint8_t nr43; uint32_t divisor; };
    // The low three bits r give 16 * r cycles, or 8 when r is 0, and the high nibble shifts that
    // left. For 0x27 this is 112 << 2 = 448.
    const Row rows[] = {{0x00, 8}, {0x01, 16}, {0x07, 112}, {0x10, 16}, {0x27, 448}};
    for (const Row& row : rows) {
        Audio a;
        a.write(0xFF21, 0xF0);
        a.write(0xFF22, row.nr43);
        a.write(0xFF23, 0x80);
        a.step(row.divisor - 1);
        EXPECT_EQ(a.apu->ch4_lfsr, 0x7FFF) << std::hex << int(row.nr43);
        a.step(1);
        // The register starts as all ones. Bits 0 and 1 are equal, so their XOR feeds a 0 into bit
        // 14.
        EXPECT_EQ(a.apu->ch4_lfsr, 0x3FFF) << std::hex << int(row.nr43);
    }

    // The 15-bit register repeats after 32,767 shifts, the 7-bit one after 127.
    Audio wide;
    wide.write(0xFF21, 0xF0);
    wide.write(0xFF22, 0x00);
    wide.write(0xFF23, 0x80);
    wide.step(8 * 32767);
    EXPECT_EQ(wide.apu->ch4_lfsr, 0x7FFF);

    Audio narrow;
    narrow.write(0xFF21, 0xF0);
    narrow.write(0xFF22, 0x08);
    narrow.write(0xFF23, 0x80);
    narrow.step(8);
    // In 7-bit mode the feedback bit goes into bit 6 as well as bit 14, so both are cleared.
    EXPECT_EQ(narrow.apu->ch4_lfsr, 0x3FBF);
    narrow.step(8 * 20);
    uint16_t low_bits = narrow.apu->ch4_lfsr & 0x7F;
    narrow.step(8 * 127);
    EXPECT_EQ(narrow.apu->ch4_lfsr & 0x7F, low_bits);
    // 63 shifts are not a whole period, so the low bits must differ. This rules out a register
    // that is simply stuck.
    narrow.step(8 * 63);
    EXPECT_NE(narrow.apu->ch4_lfsr & 0x7F, low_bits);
}

// A constant wave sample of 12 at level code 1 gives the value 4 on every sample.
void start_constant_wave(Audio& a, uint8_t nr32 = 0x20) {
    // Both nibbles of each byte are 12, so the output does not depend on the wave position.
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) a.write(addr, 0xCC);
    a.write(0xFF1A, 0x80);
    a.write(0xFF1C, nr32);
    a.write(0xFF1E, 0x80);
}

TEST(ApuMixer, RoutingVolumeAndChannelValues) {
    // The expected value is channel value * (side volume + 1) * 64. For volume 1 that is 4 * 2 *
    // 64 = 512. Channel 3 is routed left by bit 6 of nr51 and right by bit 2.
    struct Row { const char* name; uint8_t nr51, nr50; int16_t left, right; };
    const Row rows[] = {
        {"both sides", 0x44, 0x11, 512, 512},
        {"left only, full volume", 0x40, 0x77, 2048, 0},
        {"right only", 0x04, 0x70, 0, 256},
        {"routed elsewhere", 0xBB, 0x77, 0, 0},
        {"stored bits 7 and 3 unused", 0x44, 0x88, 256, 256},
    };
    for (const Row& row : rows) {
        Audio a;
        start_constant_wave(a);
        a.write(0xFF25, row.nr51);
        a.write(0xFF24, row.nr50);
        // The first sample falls due at 96 cycles. The filter has no history yet, so that sample
        // equals the raw mix.
        a.step(96);
        ASSERT_EQ(a.samples.size(), 1u) << row.name;
        EXPECT_EQ(a.samples[0], std::make_pair(row.left, row.right)) << row.name;
        int16_t left = 0, right = 0;
        gb_audio_get_samples(a.apu, &left, &right);
        EXPECT_EQ(std::make_pair(left, right), a.samples[0]) << row.name;
    }

    struct Level { uint8_t nr32; int16_t value; };
    // The level shifts the sample before 8 is subtracted: 12 >> 1 gives 6 - 8 = -2, and 12 >> 2
    // gives 3 - 8 = -5. Level code 0 yields 0, not -8.
    for (Level level : {Level{0x00, 0}, Level{0x40, -2}, Level{0x60, -5}}) {
        Audio a;
        start_constant_wave(a, level.nr32);
        a.write(0xFF25, 0x44);
        a.write(0xFF24, 0x00);
        a.step(96);
        EXPECT_EQ(a.samples.at(0).first, level.value * 64) << std::hex << int(level.nr32);
    }

    // Pulse: +volume on a high duty step, -volume on a low one; NRx2 below 0x10 is silent even when the
    // envelope has raised the volume; noise: -volume while LFSR bit 0 is 1.
    struct Pulse { const char* name; uint8_t nr12; int32_t volume; uint32_t position; int16_t left; };
    for (Pulse p : {Pulse{"high", 0x50, 5, 7, 5 * 64}, Pulse{"low", 0x50, 5, 0, -5 * 64},
                    Pulse{"initial volume 0", 0x08, 5, 7, 0}}) {
        Audio a;
        a.write(0xFF25, 0x10);
        a.write(0xFF24, 0x00);
        a.write(0xFF11, 0x00);
        a.write(0xFF12, p.nr12);
        a.write(0xFF13, 0x00);
        a.write(0xFF14, 0x80);  // 8,192-cycle period: the duty position holds over one sample
        // Must follow the trigger, which loads the volume from NR12 and would overwrite this
        // value.
        a.apu->ch1_volume = p.volume;
        a.apu->ch1_duty_position = p.position;
        a.step(96);
        EXPECT_EQ(a.samples.at(0).first, p.left) << p.name;
    }
    Audio noise;
    noise.write(0xFF25, 0x80);
    noise.write(0xFF24, 0x00);
    noise.write(0xFF21, 0x30);
    noise.write(0xFF22, 0xF0);  // a shift far beyond one sample
    noise.write(0xFF23, 0x80);
    noise.step(96);
    // After the trigger the shift register is all ones, so bit 0 is 1 and the volume of 3 counts
    // as negative.
    EXPECT_EQ(noise.samples.at(0).first, -3 * 64);
}

TEST(ApuMixer, HighPassStepResponse) {
    Audio a;
    start_constant_wave(a);
    a.write(0xFF25, 0x44);
    a.write(0xFF24, 0x11);
    a.step(96 + 3 * 95 + 1);  // samples at 96, 191, 286, 382 cycles
    ASSERT_EQ(a.samples.size(), 4u);
    // With a constant input each output is 255/256 of the one before, rounded down: 512, 510, 508,
    // 506.
    const int16_t expected[] = {512, 510, 508, 506};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a.samples[i].first, expected[i]) << i;
        EXPECT_EQ(a.samples[i].second, expected[i]) << i;
    }
    a.step(4194304);
    EXPECT_EQ(a.samples.back().first, 0) << "a constant input decays to nothing";

    // The clamp applies to the output only; the filter keeps the unclamped value.
    Audio b;
    // The filter state is set directly, with no channel playing. One sample turns 40,000 into
    // 39,843.75, and rounding down gives 39,843 on the left and -39,844 on the right.
    b.apu->highpass_out_left = 40000;
    b.apu->highpass_out_right = -40000;
    b.step(96);
    ASSERT_EQ(b.samples.size(), 1u);
    EXPECT_EQ(b.samples[0], std::make_pair(int16_t{32767}, int16_t{-32768}));
    EXPECT_EQ(b.apu->highpass_out_left, 39843);
    EXPECT_EQ(b.apu->highpass_out_right, -39844);
}

TEST(ApuMixer, PowerCycleRestartsTheSampleClock) {
    Audio a;
    // The sample at 96 leaves 54 cycles already counted towards the next one. If they survived the
    // power cycle, a sample would arrive within the 95 cycles stepped below.
    a.step(150);
    ASSERT_EQ(a.samples.size(), 1u);
    a.write(0xFF26, 0x00);
    a.step(10000);
    EXPECT_EQ(a.samples.size(), 1u) << "no samples while powered off";
    a.write(0xFF26, 0x80);
    a.step(95);
    EXPECT_EQ(a.samples.size(), 1u);
    a.step(1);
    EXPECT_EQ(a.samples.size(), 2u) << "the first sample after power-on comes after 96 cycles";
}

}  // namespace
