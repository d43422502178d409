// Audio processing unit: its 192-byte record (a save-state file layout) and the functions the core calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

struct GBAPUState {
    uint8_t nr10, nr11, nr12, nr13, nr14;
    uint8_t pad0[3];
    int32_t ch1_length;
    uint8_t ch1_length_enabled;
    uint8_t pad1[3];
    int32_t ch1_volume;
    int32_t ch1_envelope_timer;
    uint8_t ch1_enabled;
    uint8_t pad2[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_shadow;
    uint8_t ch1_sweep_enabled;
    uint8_t pad3;
    uint32_t ch1_timer;
    uint32_t ch1_duty_position;
    uint8_t nr21, nr22, nr23, nr24;
    uint8_t unused0[4];
    int32_t ch2_length;
    uint8_t ch2_length_enabled;
    uint8_t pad4[3];
    int32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t pad5[3];
    uint32_t ch2_timer;
    uint32_t ch2_duty_position;
    uint8_t nr30, nr31, nr32, nr33, nr34;
    uint8_t wave_ram[16];
    uint8_t pad6[3];
    int32_t ch3_length;
    uint8_t ch3_length_enabled;
    uint8_t ch3_enabled;
    uint8_t pad7[2];
    int32_t ch3_position;
    uint32_t ch3_timer;
    uint8_t nr41, nr42, nr43, nr44;
    int32_t ch4_length;
    uint8_t ch4_length_enabled;
    uint8_t pad8[3];
    int32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;
    uint8_t ch4_enabled;
    uint8_t pad9;
    uint32_t ch4_timer;
    uint8_t nr50, nr51, nr52;
    uint8_t pad10;
    uint32_t reserved0;
    int32_t frame_sequencer_step;
    uint32_t cycles_run;
    uint32_t reserved1;
    uint32_t sample_phase;
    int32_t highpass_in_left;
    int32_t highpass_in_right;
    int32_t highpass_out_left;
    int32_t highpass_out_right;
    int16_t last_left;
    int16_t last_right;
};

static_assert(sizeof(GBAPUState) == 192);
static_assert(offsetof(GBAPUState, ch1_length) == 0x08);
static_assert(offsetof(GBAPUState, ch1_sweep_timer) == 0x1C);
static_assert(offsetof(GBAPUState, ch1_timer) == 0x24);
static_assert(offsetof(GBAPUState, nr21) == 0x2C);
static_assert(offsetof(GBAPUState, ch2_length) == 0x34);
static_assert(offsetof(GBAPUState, ch2_timer) == 0x48);
static_assert(offsetof(GBAPUState, nr30) == 0x50);
static_assert(offsetof(GBAPUState, wave_ram) == 0x55);
static_assert(offsetof(GBAPUState, ch3_length) == 0x68);
static_assert(offsetof(GBAPUState, ch3_position) == 0x70);
static_assert(offsetof(GBAPUState, nr41) == 0x78);
static_assert(offsetof(GBAPUState, ch4_length) == 0x7C);
static_assert(offsetof(GBAPUState, ch4_lfsr) == 0x8C);
static_assert(offsetof(GBAPUState, ch4_timer) == 0x90);
static_assert(offsetof(GBAPUState, nr50) == 0x94);
static_assert(offsetof(GBAPUState, frame_sequencer_step) == 0x9C);
static_assert(offsetof(GBAPUState, sample_phase) == 0xA8);
static_assert(offsetof(GBAPUState, last_left) == 0xBC);

GBAPUState* gb_audio_create();
void gb_audio_destroy(GBAPUState* apu);
void gb_audio_reset(GBAPUState* apu);
void audio_stats_init();
void gb_audio_step_timed(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase);
uint32_t gb_audio_cycles_until_sample(const GBAPUState* apu);
void gb_audio_div_reset(GBAPUState* apu, uint16_t old_div, bool double_speed);
uint8_t gb_audio_read(GBContext* ctx, uint16_t addr);
void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value);
uint8_t gb_audio_read_pcm12(const GBAPUState* apu);
uint8_t gb_audio_read_pcm34(const GBAPUState* apu);

// Save-state block: the record byte for byte.
size_t gb_audio_state_size();
bool gb_audio_save_state(const GBAPUState* apu, void* dst, size_t size);
// True when `src` holds a 192-byte block whose flags, positions, duty indices, volumes, channel
// timers, sequencer step and sample clock lie in range; a loader can check a block before it
// replaces anything.
bool gb_audio_check_state(const void* src, size_t size);
// Copies a checked block over the record; a block that fails the check is refused and the record kept.
bool gb_audio_load_state(GBAPUState* apu, const void* src, size_t size);

// The last output pair (0, 0 for a null record).
void gb_audio_get_samples(const GBAPUState* apu, int16_t* left, int16_t* right);
