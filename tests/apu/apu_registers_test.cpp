#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "apu/apu.h"
#include "tests/support/fixtures.h"

namespace {

int g_samples = 0;
int g_nonzero_samples = 0;

void count_sample(GBContext*, int16_t left, int16_t right) {
    ++g_samples;
    g_nonzero_samples += (left != 0 || right != 0);
}

struct Audio {
    GBConfig config = test_config(1);
    ContextHolder ctx{&config};
    GBAPUState* apu = ctx->apu;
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
    const RegisterValue rows[] = {
        {0xFF26, 0xF0}, {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF},
        {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F},
        {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3},
        {0xFF27, 0xFF}, {0xFF2F, 0xFF}, {0xFF30, 0x00}, {0xFF3F, 0x00},
    };
    for (const RegisterValue& row : rows) EXPECT_EQ(a.read(row.addr), row.value) << std::hex << row.addr;
    EXPECT_EQ(a.apu->frame_sequencer_step, 7);
    EXPECT_EQ(a.apu->reserved1, 95u);
}

TEST(ApuRegisters, PowerOffClearsRegistersButNotWaveRamWrites) {
    Audio a;
    a.write(0xFF31, 0x5A);
    a.write(0xFF26, 0x00);
    const RegisterValue masks[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
        {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF21, 0x00}, {0xFF22, 0x00},
        {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF26, 0x70},
    };
    for (const RegisterValue& row : masks) EXPECT_EQ(a.read(row.addr), row.value) << std::hex << row.addr;
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) EXPECT_EQ(a.read(addr), 0x00) << std::hex << addr;
    EXPECT_EQ(a.apu->nr52, 0x01);  // low bits keep their stored value

    a.write(0xFF12, 0xF0);
    EXPECT_EQ(a.read(0xFF12), 0x00);
    a.write(0xFF30, 0x12);
    EXPECT_EQ(a.read(0xFF30), 0x12);
    EXPECT_EQ(gb_audio_cycles_until_sample(a.apu), 0xFFFFFFFFu);
    gb_audio_step_timed(a.ctx, 0x1FFF, 100000, false, 0);
    EXPECT_EQ(g_samples, 0);
    EXPECT_EQ(a.apu->frame_sequencer_step, 7);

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
    const uint32_t chunks[] = {1, 4, 95, 96, 97, 8191, 8192, 12345};
    uint32_t done = 0;
    for (size_t i = 0; done < 4194304; ++i) {
        uint32_t n = std::min<uint32_t>(chunks[i % std::size(chunks)], 4194304 - done);
        gb_audio_step_timed(chunked.ctx, div, n, false, 0);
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
    const Row rows[] = {{0, 2, 1}, {1, 1, 1}, {0, 1, 0}, {1, 2, 1}, {1, 191, 96}};
    for (const Row& row : rows) {
        Audio a;
        gb_audio_step_timed(a.ctx, 0, row.cpu_cycles, true, row.phase);
        EXPECT_EQ(a.apu->cycles_run, row.clock_cycles) << int(row.phase) << " + " << row.cpu_cycles;
    }
}

TEST(ApuTiming, FrameSequencerClocksAtDividerEdges) {
    struct Row { uint16_t div; uint32_t cycles; bool double_speed; int clocks; };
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
    for (DivRow row : {DivRow{0x1000, false, true}, DivRow{0x0FFF, false, false}, DivRow{0x2000, true, true},
                       DivRow{0x1000, true, false}}) {
        Audio a;
        gb_audio_div_reset(a.apu, row.old_div, row.double_speed);
        EXPECT_EQ(a.apu->frame_sequencer_step, row.clocks ? 0 : 7) << std::hex << row.old_div;
    }
}

}  // namespace
