// The APU brought up to date only where it is looked at or changed must hand on the same samples and
// end in the same record as one run at every tick and one run at every sample: three machines take
// the same random ticks, sound register and PCM accesses, DIV writes and speed switches.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "apu/apu.h"
#include "core/core.h"
#include "core/switches.h"
#include "tests/support/fixtures.h"

namespace {

struct AudioSwitches {
    uint8_t eager = quon_force_eager_audio;
    uint8_t lazy = quon_lazy_audio;
    ~AudioSwitches() {
        quon_force_eager_audio = eager;
        quon_lazy_audio = lazy;
    }
};

enum class Form { Eager, PerSample, Lazy };

void use_form(Form form) {
    quon_force_eager_audio = form == Form::Eager ? 1 : 0;
    quon_lazy_audio = form == Form::Lazy ? 1 : 0;
}

std::map<const GBContext*, std::vector<int32_t>> streams;

void record_sample(GBContext* ctx, int16_t left, int16_t right) {
    streams[ctx].push_back((int32_t{left} << 16) | static_cast<uint16_t>(right));
}

void prepare(GBContext* ctx, const std::vector<uint8_t>& rom) {
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = record_sample;
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_write8(ctx, 0xFF26, 0x80);
    gb_write8(ctx, 0xFF25, 0xFF);
    gb_write8(ctx, 0xFF24, 0x77);
}

// One random step, the same on every machine; returns what a read gave, -1 for the other steps.
int step(GBContext* ctx, uint32_t kind, uint32_t value, bool colour) {
    const uint8_t byte = static_cast<uint8_t>(value >> 8);
    switch (kind) {
        case 0: {
            // Mostly the channel registers, with triggers; NR52 rarely, and then mostly left on.
            uint16_t reg = static_cast<uint16_t>(0xFF10 + value % 0x30);
            uint8_t v = byte;
            if (reg == 0xFF26) v = (value >> 16) % 8 ? 0x80 : 0x00;
            gb_write8(ctx, reg, v);
            return -1;
        }
        case 1: return gb_read8(ctx, static_cast<uint16_t>(0xFF10 + value % 0x30));
        case 2: return colour ? gb_read8(ctx, (value & 1) ? 0xFF77 : 0xFF76) : -1;
        case 3:
            if (value % 4 == 0) gb_write8(ctx, 0xFF04, 0);
            return -1;
        case 4:
            if (colour && value % 8 == 0) {
                gb_write8(ctx, 0xFF4D, 0x01);
                gb_stop(ctx);
            }
            return -1;
        case 5: {
            const uint8_t channel = static_cast<uint8_t>(value % 4);
            static const uint16_t kTrigger[] = {0xFF14, 0xFF19, 0xFF1E, 0xFF23};
            static const uint16_t kEnvelope[] = {0xFF12, 0xFF17, 0xFF1C, 0xFF21};
            if (channel == 2) gb_write8(ctx, 0xFF1A, 0x80);
            gb_write8(ctx, kEnvelope[channel], static_cast<uint8_t>(0xF0 | (byte & 0x0F)));
            gb_write8(ctx, kTrigger[channel], static_cast<uint8_t>(0x80 | (byte & 0x47)));
            return -1;
        }
        default: gb_tick(ctx, 1 + value % 400); return -1;
    }
}

TEST(LazyAudio, RandomAccessesGiveTheSameSamplesAndRecordAsEagerAndPerSampleRuns) {
    AudioSwitches guard;
    for (const uint32_t model : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "model " << model);
        const std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "AUDIO", model ? 0xC0 : 0x00);
        const GBConfig config = test_config(model, false, true);
        ContextHolder eager(&config), per_sample(&config), lazy(&config);
        GBContext* machines[] = {eager, per_sample, lazy};
        const Form forms[] = {Form::Eager, Form::PerSample, Form::Lazy};
        streams.clear();
        for (GBContext* ctx : machines) prepare(ctx, rom);
        std::mt19937 random(model + 11);
        uint64_t longest_span = 0;
        for (int i = 0; i < 60000; ++i) {
            const uint32_t roll = random() % 100;
            const uint32_t kind = roll < 80 ? 9 : roll % 6;
            const uint32_t value = random();
            int got[3];
            for (int m = 0; m < 3; ++m) {
                use_form(forms[m]);
                got[m] = step(machines[m], kind, value, model == 1);
            }
            ASSERT_EQ(got[0], got[1]) << "step " << i << ", kind " << kind;
            ASSERT_EQ(got[0], got[2]) << "step " << i << ", kind " << kind;
            if (lazy->audio_pending_cycles > longest_span) longest_span = lazy->audio_pending_cycles;
        }
        for (int m = 0; m < 3; ++m) {
            use_form(forms[m]);
            quon_audio_sync(machines[m]);
        }
        // The lazy machine must have run spans of many samples, or this shows nothing.
        EXPECT_GT(longest_span, 5000u);
        EXPECT_GT(streams[eager].size(), 20000u);
        EXPECT_EQ(streams[eager], streams[per_sample]);
        EXPECT_EQ(streams[eager], streams[lazy]);
        EXPECT_EQ(std::memcmp(eager->apu, per_sample->apu, sizeof(GBAPUState)), 0);
        EXPECT_EQ(std::memcmp(eager->apu, lazy->apu, sizeof(GBAPUState)), 0);
        EXPECT_EQ(lazy->cycles, eager->cycles);
    }
}

}  // namespace
