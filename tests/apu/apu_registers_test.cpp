/*
 * Checks the APU's registers, its clocks and its saved record. The Audio helper creates a machine,
 * resets the APU and reaches the registers as a program would, through gb_audio_read and
 * gb_audio_write. Register reads hide some bits, so the tests also look at the fields of
 * GBAPUState and set some of them by hand to reach a state quickly. Time moves only through
 * gb_audio_step_timed, which takes the divider value at the start of the span, and the callback
 * counts the samples in two globals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "apu/apu.h"
#include "apu/apu_internal.h"
#include "tests/support/fixtures.h"

namespace {

// Shared by all machines and zeroed by each new Audio, so a count belongs to the newest one and
// has to be read before another is created.
int g_samples = 0;
int g_nonzero_samples = 0;

void count_sample(GBContext*, int16_t left, int16_t right) {
    ++g_samples;
    // A sample counts once if either side is non-zero.
    g_nonzero_samples += (left != 0 || right != 0);
}

struct Audio {
    GBConfig config = test_config(1);
    ContextHolder ctx{&config};
    GBAPUState* apu = ctx->apu;
    // The explicit reset gives every test the same register values to start from, and the callback
    // is set after it.
    Audio() {
        gb_audio_reset(apu);
        ctx->callbacks.audio_sample = count_sample;
        g_samples = 0;
        g_nonzero_samples = 0;
    }
    uint8_t read(uint16_t addr) { return gb_audio_read(ctx, addr); }
    void write(uint16_t addr, uint8_t value) { gb_audio_write(ctx, addr, value); }
};

struct RegisterValue {
    uint16_t addr;
    uint8_t value;
};

TEST(ApuRegisters, ReadMasksAfterReset) {
    Audio a;
    // Bits that cannot be read come back as 1: NR11 holds duty 2 (0x80), and its hidden length
    // bits make that 0xBF. The write-only and unmapped addresses read 0xFF. NR52 reads 0xF0, with
    // no channel bit set because no channel is running.
    const RegisterValue rows[] = {
        {0xFF26, 0xF0}, {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF},
        {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F},
        {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3},
        {0xFF27, 0xFF}, {0xFF2F, 0xFF}, {0xFF30, 0x00}, {0xFF3F, 0x00},
    };
    for (const RegisterValue& row : rows) EXPECT_EQ(a.read(row.addr), row.value) << std::hex << row.addr;
    // The sequencer waits at step 7, so its first clock leads to step 0.
    EXPECT_EQ(a.apu->frame_sequencer_step, 7);
    EXPECT_EQ(a.apu->reserved1, 95u);
}

TEST(ApuRegisters, PowerOffClearsRegistersButNotWaveRamWrites) {
    Audio a;
    // A non-zero byte, so the loop over wave RAM can show that switching off clears it.
    a.write(0xFF31, 0x5A);
    a.write(0xFF26, 0x00);
    // The stored values are now zero, so each read shows just the bits that are forced to 1. NR11,
    // for example, drops from 0xBF to 0x3F.
    const RegisterValue masks[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
        {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF21, 0x00}, {0xFF22, 0x00},
        {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF26, 0x70},
    };
    for (const RegisterValue& row : masks) EXPECT_EQ(a.read(row.addr), row.value) << std::hex << row.addr;
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) EXPECT_EQ(a.read(addr), 0x00) << std::hex << addr;
    EXPECT_EQ(a.apu->nr52, 0x01);  // low bits keep their stored value

    // While the power is off a write to NR12 is ignored, but one to wave RAM takes effect.
    a.write(0xFF12, 0xF0);
    EXPECT_EQ(a.read(0xFF12), 0x00);
    a.write(0xFF30, 0x12);
    EXPECT_EQ(a.read(0xFF30), 0x12);
    // This value means that no sample is coming.
    EXPECT_EQ(gb_audio_cycles_until_sample(a.apu), 0xFFFFFFFFu);
    // The span starts right before a divider edge and passes several more, so a running sequencer
    // would have moved.
    gb_audio_step_timed(a.ctx, 0x1FFF, 100000, false, 0);
    EXPECT_EQ(g_samples, 0);
    EXPECT_EQ(a.apu->frame_sequencer_step, 7);

    // Both fields get values that differ from their start values, to show that switching on from
    // the off state resets them.
    a.apu->sample_phase = 1234;
    a.apu->frame_sequencer_step = 3;
    a.write(0xFF26, 0x80);
    EXPECT_EQ(a.apu->frame_sequencer_step, 7);
    EXPECT_EQ(a.apu->sample_phase, 0u);
    EXPECT_EQ(a.read(0xFF26), 0xF0);
    a.write(0xFF12, 0xF0);
    EXPECT_EQ(a.read(0xFF12), 0xF0);
    a.apu->sample_phase = 1234;
    a.write(0xFF26, 0x80);
    EXPECT_EQ(a.apu->sample_phase, 1234u) << "a power-on write while on changes only the byte";
}

TEST(ApuRegisters, WithoutUnitReadsFFAndIgnoresWrites) {
    // This configuration creates a context without an APU. The write and the step below have
    // nothing to return; they only have to cope with the null pointer.
    GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    ASSERT_EQ(ctx->apu, nullptr);
    EXPECT_EQ(gb_audio_read(ctx, 0xFF26), 0xFF);
    gb_audio_write(ctx, 0xFF26, 0x00);
    gb_audio_step_timed(ctx, 0, 1000, false, 0);
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
}

TEST(ApuTiming, SampleClock) {
    Audio a;
    // Each cycle adds 44,100 to the phase, and a sample is due at 4,194,304. 95 cycles reach
    // 4,189,500, just short of that; 96 reach 4,233,600, and the surplus of 39,296 stays as the
    // new phase.
    EXPECT_EQ(gb_audio_cycles_until_sample(a.apu), 96u);
    gb_audio_step_timed(a.ctx, 0, 95, false, 0);
    EXPECT_EQ(g_samples, 0);
    EXPECT_EQ(gb_audio_cycles_until_sample(a.apu), 1u);
    gb_audio_step_timed(a.ctx, 95, 1, false, 0);
    EXPECT_EQ(g_samples, 1);
    EXPECT_EQ(a.apu->sample_phase, 39296u);

    // One second of clock cycles gives exactly 44,100 samples, however the span is cut.
    Audio whole;
    gb_audio_step_timed(whole.ctx, 0, 4194304, false, 0);
    EXPECT_EQ(g_samples, 44100);
    EXPECT_EQ(whole.apu->sample_phase, 0u);
    Audio chunked;
    uint16_t div = 0;
    // The sizes lie around the sample interval of 96 cycles and the sequencer period of 8192,
    // where a mistake in carrying a remainder would show.
    const uint32_t chunks[] = {1, 4, 95, 96, 97, 8191, 8192, 12345};
    uint32_t done = 0;
    for (size_t i = 0; done < 4194304; ++i) {
        // The last chunk is shortened so that the total is exactly one second.
        uint32_t n = std::min<uint32_t>(chunks[i % std::size(chunks)], 4194304 - done);
        gb_audio_step_timed(chunked.ctx, div, n, false, 0);
        // The divider has 16 bits and wraps. It must follow the chunks, or the sequencer edges
        // would fall elsewhere than in the single long step.
        div = static_cast<uint16_t>(div + n);
        done += n;
    }
    EXPECT_EQ(g_samples, 44100);
    EXPECT_EQ(g_nonzero_samples, 0);
    EXPECT_EQ(chunked.apu->sample_phase, whole.apu->sample_phase);
    EXPECT_EQ(chunked.apu->frame_sequencer_step, whole.apu->frame_sequencer_step);
    EXPECT_EQ(chunked.apu->cycles_run, 4194304u);
}

TEST(ApuTiming, DoubleSpeedHalvesWithOddCycleCarried) {
    struct Row { uint8_t phase; uint32_t cpu_cycles; uint32_t clock_cycles; };
    // The clock advances by (phase + CPU cycles) / 2, rounded down: 1 + 191 gives 96, while 0 + 1
    // gives 0 and leaves the odd cycle to the next call.
    const Row rows[] = {{0, 2, 1}, {1, 1, 1}, {0, 1, 0}, {1, 2, 1}, {1, 191, 96}};
    for (const Row& row : rows) {
        Audio a;
        gb_audio_step_timed(a.ctx, 0, row.cpu_cycles, true, row.phase);
        EXPECT_EQ(a.apu->cycles_run, row.clock_cycles) << int(row.phase) << " + " << row.cpu_cycles;
    }
}

TEST(ApuTiming, FrameSequencerClocksAtDividerEdges) {
    struct Row { uint16_t div; uint32_t cycles; bool double_speed; int clocks; };
    // The sequencer moves when divider bit 12 falls, or bit 13 at double speed. 0x1FFF + 1 clears
    // bit 12 and clocks once at normal speed, but at double speed it sets bit 13 and does nothing.
    // The span from 0xE000 ends in the wrap to 0, which is an edge too.
    const Row rows[] = {
        {0x1FFF, 1, false, 1}, {0x0000, 8192, false, 1}, {0xE000, 0x2000, false, 1}, {0x0000, 8191, false, 0},
        {0x3FFF, 1, true, 1},  {0x1FFF, 1, true, 0},     {0x0000, 0x10000, false, 8},
    };
    for (const Row& row : rows) {
        Audio a;
        gb_audio_step_timed(a.ctx, row.div, row.cycles, row.double_speed, 0);
        EXPECT_EQ(a.apu->frame_sequencer_step, (7 + row.clocks) & 7)
            << std::hex << row.div << " + " << std::dec << row.cycles << (row.double_speed ? " double" : "");
    }

    struct DivRow { uint16_t old_div; bool double_speed; bool clocks; };
    // Resetting the divider clears all its bits, so it clocks the sequencer exactly when the
    // watched bit was set: 0x1000 at normal speed and 0x2000 at double speed.
    for (DivRow row : {DivRow{0x1000, false, true}, DivRow{0x0FFF, false, false}, DivRow{0x2000, true, true},
                       DivRow{0x1000, true, false}}) {
        Audio a;
        gb_audio_div_reset(a.apu, row.old_div, row.double_speed);
        EXPECT_EQ(a.apu->frame_sequencer_step, row.clocks ? 0 : 7) << std::hex << row.old_div;
    }
}

// A trigger starts a channel only while its DAC is on (NRx2 bits 7-3, NR30 bit 7); NRx2 <= 7 stops it.
TEST(ApuRegisters, TriggerFollowsTheDac) {
    struct Row { uint16_t dac; uint8_t on_value; uint16_t control; uint8_t channel_bit; };
    const Row rows[] = {{0xFF12, 0x08, 0xFF14, 0x01}, {0xFF17, 0x08, 0xFF19, 0x02}, {0xFF1A, 0x80, 0xFF1E, 0x04},
                        {0xFF21, 0x08, 0xFF23, 0x08}};
    for (const Row& row : rows) {
        Audio a;
        // With the DAC off the trigger must leave the channel bit in NR52 clear; after the DAC
        // goes on, the same trigger must set it.
        a.write(row.dac, 0x00);
        a.write(row.control, 0x80);
        EXPECT_EQ(a.read(0xFF26) & 0x0F, 0) << std::hex << row.control << ": triggered with the DAC off";
        a.write(row.dac, row.on_value);
        a.write(row.control, 0x80);
        EXPECT_EQ(a.read(0xFF26) & 0x0F, row.channel_bit) << std::hex << row.control;
        // 0x07 clears the five DAC bits of NRx2 and 0x7F clears bit 7 of NR30, while the bits that
        // do not matter are set.
        a.write(row.dac, static_cast<uint8_t>(row.dac == 0xFF1A ? 0x7F : 0x07));
        EXPECT_EQ(a.read(0xFF26) & 0x0F, 0) << std::hex << row.dac << ": the DAC switch must stop the channel";
    }

    Audio a;
    // Volume 0 with the upward direction bit still keeps the DAC on. An envelope period of 0 loads
    // the timer with 8.
    a.write(0xFF12, 0x08);
    a.write(0xFF14, 0x80);
    EXPECT_EQ(a.apu->ch1_volume, 0);
    EXPECT_EQ(a.apu->ch1_envelope_timer, 8);
    EXPECT_EQ(a.apu->ch1_length, 64);
    // 0xA5 holds volume 10 and period 5. The trigger also fills the 15-bit shift register with
    // ones.
    a.write(0xFF21, 0xA5);
    a.write(0xFF23, 0x80);
    EXPECT_EQ(a.apu->ch4_volume, 10);
    EXPECT_EQ(a.apu->ch4_envelope_timer, 5);
    EXPECT_EQ(a.apu->ch4_lfsr, 0x7FFF);
}

TEST(ApuRegisters, TriggerRunsTheSweepOverflowCheck) {
    struct Row { uint8_t nr10; uint8_t nr13; uint8_t nr14; bool enabled; };
    const Row rows[] = {
        {0x07, 0xFF, 0x87, false},  // 0x7FF + 0x0F = 0x80E
        {0x0F, 0xFF, 0x87, true},   // subtracting never overflows
        {0x01, 0x00, 0x84, true},   // 0x400 + 0x200 = 0x600
        {0x01, 0x56, 0x85, false},  // 0x556 + 0x2AB = 0x801
        {0x70, 0xFF, 0x87, true},   // no shift: no check
    };
    for (const Row& row : rows) {
        Audio a;
        a.write(0xFF10, row.nr10);
        // Keeps the DAC on, so a channel that ends up disabled was stopped by the overflow check
        // alone. The largest frequency allowed is 0x7FF.
        a.write(0xFF12, 0xF3);
        a.write(0xFF13, row.nr13);
        a.write(0xFF14, row.nr14);
        EXPECT_EQ(a.apu->ch1_enabled, row.enabled ? 1 : 0) << std::hex << int(row.nr10) << " " << int(row.nr14);
        // The shadow frequency is loaded even when the check stops the channel, and the sweep
        // counts as enabled when either its period or its shift is non-zero.
        EXPECT_EQ(a.apu->ch1_sweep_shadow, ((row.nr14 & 7) << 8) | row.nr13);
        EXPECT_EQ(a.apu->ch1_sweep_enabled, 1);
    }
}

TEST(ApuRegisters, LengthLoads) {
    Audio a;
    // The counter is 64 minus the low six bits, so 0x3F gives 1, 0xC0 gives 64 and 0x2A gives 22.
    // Channel 3 uses the whole byte and counts from 256.
    a.write(0xFF11, 0x3F);
    EXPECT_EQ(a.apu->ch1_length, 1);
    a.write(0xFF16, 0xC0);
    EXPECT_EQ(a.apu->ch2_length, 64);
    a.write(0xFF20, 0x2A);
    EXPECT_EQ(a.apu->ch4_length, 22);
    a.write(0xFF1B, 0x00);
    EXPECT_EQ(a.apu->ch3_length, 256);
    a.write(0xFF1B, 0xFF);
    EXPECT_EQ(a.apu->ch3_length, 1);

    // A trigger reloads only a counter that has run out, and copies the length enable.
    a.apu->ch3_length = 0;
    a.write(0xFF1A, 0x80);
    // 0xC0 is the trigger plus the length enable; the 0x80 for channel 1 below leaves the enable
    // off and its counter at 1.
    a.write(0xFF1E, 0xC0);
    EXPECT_EQ(a.apu->ch3_length, 256);
    EXPECT_EQ(a.apu->ch3_length_enabled, 1);
    a.write(0xFF14, 0x80);
    EXPECT_EQ(a.apu->ch1_length, 1);
    EXPECT_EQ(a.apu->ch1_length_enabled, 0);

    a.write(0xFF26, 0x00);
    a.write(0xFF26, 0x80);
    a.write(0xFF26, 0x00);
    a.write(0xFF11, 0x3F);  // lengths cannot be written while powered off
    EXPECT_EQ(a.apu->ch1_length, 0);
}

TEST(ApuRegisters, WaveRamWhileChannelThreePlays) {
    Audio a;
    // Truncated to a byte, the products run 0x30, 0x41, 0x52 and so on. All sixteen differ, so a
    // read from the wrong byte would be noticed.
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) a.write(addr, static_cast<uint8_t>(addr * 0x11));
    a.write(0xFF1A, 0x80);
    a.write(0xFF1E, 0x80);
    ASSERT_EQ(a.apu->ch3_enabled, 1);
    // A byte holds two positions, so position 5 lies in byte 2. While the channel plays, every
    // wave address reads that byte.
    a.apu->ch3_position = 5;
    std::vector<uint8_t> before(a.apu->wave_ram, a.apu->wave_ram + 16);
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) {
        EXPECT_EQ(a.read(addr), a.apu->wave_ram[2]) << std::hex << addr;
        a.write(addr, 0x00);
    }
    EXPECT_EQ(std::vector<uint8_t>(a.apu->wave_ram, a.apu->wave_ram + 16), before) << "writes must be dropped";

    // Played through the channel timer, reads follow the position.
    a.write(0xFF1D, 0xFF);
    a.write(0xFF1E, 0x87);  // frequency 2047: one position every 2 cycles, from position 0
    // 14 cycles are seven positions, and position 7 lies in byte 3.
    gb_audio_step_timed(a.ctx, 0, 2 * 7, false, 0);
    EXPECT_EQ(a.apu->ch3_position, 7);
    EXPECT_EQ(a.read(0xFF3C), a.apu->wave_ram[3]);

    // Turning the DAC off stops the channel, and wave RAM then answers at the written address
    // again.
    a.write(0xFF1A, 0x00);
    a.write(0xFF3C, 0x42);
    EXPECT_EQ(a.read(0xFF3C), 0x42);
}

TEST(ApuRegisters, PcmRegistersShowLiveLevels) {
    Audio a;
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
    a.write(0xFF11, 0xC0);  // duty code 3: position 0 low, 1 high
    a.write(0xFF12, 0xA0);
    a.write(0xFF14, 0x80);
    a.write(0xFF16, 0x00);  // duty code 0: position 7 high
    a.write(0xFF17, 0x70);
    a.write(0xFF19, 0x80);
    EXPECT_EQ(gb_audio_read_pcm12(a.apu), 0x00);
    a.apu->ch1_duty_position = 1;
    a.apu->ch2_duty_position = 7;
    // The low half is channel 1 at volume 10, the high half channel 2 at volume 7. Before the
    // positions were moved both waves were low and the byte was 0.
    EXPECT_EQ(gb_audio_read_pcm12(a.apu), 0x7A);

    a.write(0xFF30, 0xC3);
    a.write(0xFF1A, 0x80);
    a.write(0xFF1E, 0x80);
    a.write(0xFF21, 0x90);
    a.write(0xFF23, 0x80);
    a.apu->ch4_lfsr = 0x7FFE;  // output bit 0 low: channel 4 shows its volume
    struct Row { uint8_t nr32; int32_t position; uint8_t low; };
    // The byte 0xC3 plays as 0xC and then 0x3. NR32 mutes it, passes it whole, halves it to 6 or
    // quarters it to 3. Channel 4 adds its volume 9 in the high half.
    const Row rows[] = {{0x00, 0, 0x0}, {0x20, 0, 0xC}, {0x40, 0, 0x6}, {0x60, 0, 0x3}, {0x20, 1, 0x3}};
    for (const Row& row : rows) {
        a.write(0xFF1C, row.nr32);
        a.apu->ch3_position = row.position;
        EXPECT_EQ(gb_audio_read_pcm34(a.apu), 0x90 | row.low) << std::hex << int(row.nr32);
    }
    // With bit 0 set the noise output is low, so the high half is 0.
    a.apu->ch4_lfsr = 0x7FFF;
    EXPECT_EQ(gb_audio_read_pcm34(a.apu) & 0xF0, 0);
}

TEST(ApuState, SaveAndLoadTheRecord) {
    Audio a;
    EXPECT_EQ(gb_audio_state_size(), 192u);
    a.write(0xFF12, 0xF3);
    a.write(0xFF14, 0x87);
    // Moves the timers and the phase away from their reset values, so the copy is compared on a
    // record that has been running.
    gb_audio_step_timed(a.ctx, 0, 12345, false, 0);
    uint8_t block[192];
    // The fill pattern shows whether a refused save touched the block. The size must match
    // exactly: 191 is refused here, and 193 is refused by the load below.
    std::memset(block, 0xEE, sizeof(block));
    EXPECT_FALSE(gb_audio_save_state(a.apu, block, 191));
    EXPECT_EQ(block[0], 0xEE) << "a refused save copies nothing";
    EXPECT_FALSE(gb_audio_save_state(nullptr, block, 192));
    ASSERT_TRUE(gb_audio_save_state(a.apu, block, sizeof(block)));
    EXPECT_EQ(std::memcmp(block, a.apu, 192), 0);

    Audio b;
    EXPECT_FALSE(gb_audio_load_state(b.apu, block, 193));
    ASSERT_TRUE(gb_audio_load_state(b.apu, block, sizeof(block)));
    EXPECT_EQ(std::memcmp(b.apu, a.apu, 192), 0);
}

// A loaded block indexes the duty table and wave RAM and scales the mix; out-of-range values are refused
// and the record is left as it was.
TEST(ApuState, CorruptBlockIsRefused) {
    struct Row { const char* field; size_t offset; size_t width; uint32_t value; };
    // The values lie outside the accepted range, several of them just at its end: 8 for a duty
    // position of 0 to 7, 32 for a wave position, 16 for a volume. 0x80000000 and 0xFFFFFFFF are
    // negative when read as signed numbers.
    const Row rows[] = {
        {"ch1_duty_position", offsetof(GBAPUState, ch1_duty_position), 4, 8},
        {"ch2_duty_position", offsetof(GBAPUState, ch2_duty_position), 4, 0x80000000u},
        {"ch3_position", offsetof(GBAPUState, ch3_position), 4, 32},
        {"ch3_position", offsetof(GBAPUState, ch3_position), 4, 0xFFFFFFFFu},
        {"ch1_volume", offsetof(GBAPUState, ch1_volume), 4, 16},
        {"ch4_volume", offsetof(GBAPUState, ch4_volume), 4, 0x7FFFFFFFu},
        {"frame_sequencer_step", offsetof(GBAPUState, frame_sequencer_step), 4, 8},
        {"sample_phase", offsetof(GBAPUState, sample_phase), 4, 4194304},
        {"ch1_timer", offsetof(GBAPUState, ch1_timer), 4, 8192},
        {"ch3_timer", offsetof(GBAPUState, ch3_timer), 4, 4096},
        {"ch4_timer", offsetof(GBAPUState, ch4_timer), 4, 112u << 15},
        {"ch3_enabled", offsetof(GBAPUState, ch3_enabled), 1, 2},
    };
    Audio good;
    uint8_t valid[192];
    ASSERT_TRUE(gb_audio_save_state(good.apu, valid, sizeof(valid)));
    for (const Row& row : rows) {
        uint8_t block[192];
        std::memcpy(block, valid, sizeof(block));
        // Damages one field of an otherwise valid block. For the one-byte field the first byte of
        // value is copied, which is 2 on a little-endian host.
        std::memcpy(block + row.offset, &row.value, row.width);
        Audio a;
        // Makes this record differ from the saved one, so a load that copied the block before
        // refusing it would fail the comparison below.
        a.write(0xFF24, 0x35);
        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(a.apu), reinterpret_cast<uint8_t*>(a.apu) + 192);
        EXPECT_FALSE(gb_audio_check_state(block, sizeof(block))) << row.field;
        EXPECT_FALSE(gb_audio_load_state(a.apu, block, sizeof(block))) << row.field;
        EXPECT_EQ(std::memcmp(before.data(), a.apu, 192), 0) << row.field;
    }
    // Shows that the undamaged block is accepted, so each refusal above came from the one changed
    // field.
    EXPECT_TRUE(gb_audio_check_state(valid, sizeof(valid)));
}

}  // namespace
