// APU time: spans of CPU cycles with the frame sequencer clocked at the divider's falling edges, the
// channel timers moved in whole chunks between samples, and 44,100 stereo samples per 4,194,304
// cycles mixed through NR51 and NR50 and a one-pole high-pass filter into the audio callback.
#include <algorithm>

#include "apu/apu.h"
#include "apu/apu_internal.h"
#include "apu/audio_stats.h"
#include "apu/capture.h"
#include "core/core.h"

using namespace apu;

namespace {

constexpr uint16_t kSequencerPeriodSingle = 0x2000;  // divider bit 12 falls every 8,192 CPU cycles
constexpr uint16_t kSequencerPeriodDouble = 0x4000;  // bit 13 in double speed: still 512 Hz
constexpr uint16_t kSequencerBitSingle = 0x1000;
constexpr uint16_t kSequencerBitDouble = 0x2000;
constexpr uint32_t kSampleGapBias = kClockHz + kSampleRate - 1;  // turns the cycle count into a ceiling
constexpr int32_t kMixScale = 64;
constexpr int64_t kHighpassFactor = 32640;  // 255/256 in 1/32,768 units
constexpr int kHighpassShift = 15;
constexpr uint32_t kMinNoiseDivisor = 8;

// Length counters: an enabled counter above 0 counts down and stops its channel at 0.
inline void clock_length(int32_t* length, uint8_t length_enabled, uint8_t* enabled) {
    if (length_enabled == 1 && *length > 0 && --*length == 0) *enabled = 0;
}

void clock_lengths(GBAPUState* apu) {
    clock_length(&apu->ch1_length, apu->ch1_length_enabled, &apu->ch1_enabled);
    clock_length(&apu->ch2_length, apu->ch2_length_enabled, &apu->ch2_enabled);
    clock_length(&apu->ch3_length, apu->ch3_length_enabled, &apu->ch3_enabled);
    clock_length(&apu->ch4_length, apu->ch4_length_enabled, &apu->ch4_enabled);
}

void clock_sweep(GBAPUState* apu) {
    if (apu->ch1_sweep_enabled != 1 || apu->ch1_enabled != 1) return;
    if (--apu->ch1_sweep_timer > 0) return;
    uint8_t period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period != 0 ? period : 8;
    if (period == 0 || (apu->nr10 & 7) == 0) return;
    uint16_t next = sweep_next(apu, apu->ch1_sweep_shadow);
    if (next >= kSweepOverflow) {
        apu->ch1_enabled = 0;
        return;
    }
    apu->ch1_sweep_shadow = next;
    apu->nr13 = static_cast<uint8_t>(next & 0xFF);
    apu->nr14 = static_cast<uint8_t>((apu->nr14 & 0xF8) | (next >> 8));
    if (sweep_next(apu, next) >= kSweepOverflow) apu->ch1_enabled = 0;
}

// One envelope clock; the live NRx2 steers the period and direction.
void step_envelope(int32_t* timer, int32_t* volume, uint8_t nrx2) {
    if (*timer <= 0 || --*timer != 0) return;
    uint8_t period = nrx2 & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (nrx2 & 0x08) {
        if (*volume < kMaxVolume) ++*volume;
    } else if (*volume > 0) {
        --*volume;
    }
}

void audio_clock_frame_sequencer(GBAPUState* apu) {
    int32_t step = (apu->frame_sequencer_step + 1) & 7;
    apu->frame_sequencer_step = step;
    switch (step) {
        case 0:
        case 4: clock_lengths(apu); break;
        case 2:
        case 6:
            clock_lengths(apu);
            clock_sweep(apu);
            break;
        case 7:
            if (apu->ch1_enabled == 1) step_envelope(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
            if (apu->ch2_enabled == 1) step_envelope(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
            if (apu->ch4_enabled == 1) step_envelope(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
            break;
        default: break;
    }
}

// Moves a channel timer by `cycles`, stepping its position once per elapsed period; many periods at
// once (a high note) take one division.
template <uint32_t kPositions, typename Position>
inline void advance_timer(uint32_t* timer, Position* position, uint32_t period, uint32_t cycles) {
    uint32_t t = *timer + cycles;
    if (t >= period) {
        uint32_t steps = 1;
        t -= period;
        if (t >= period) {
            steps += t / period;
            t %= period;
        }
        *position = static_cast<Position>((static_cast<uint32_t>(*position) + steps) & (kPositions - 1));
    }
    *timer = t;
}

inline uint16_t lfsr_step(uint16_t l, bool narrow) {
    uint16_t bit = (l ^ (l >> 1)) & 1;
    l = static_cast<uint16_t>((l >> 1) | (bit << 14));
    if (narrow) l = static_cast<uint16_t>((l & ~0x40u) | (bit << 6));
    return l;
}

// `k` steps (1 to 14) of the 15-bit register, bit 15 clear: the bits shifted in are bit i XOR bit i+1
// of the register as it stands, since none of them is reached by the ones shifted in before.
constexpr uint32_t kWideLfsrBatch = 14;
inline uint16_t lfsr_steps_wide(uint16_t l, uint32_t k) {
    const uint32_t feedback = (l ^ (l >> 1)) & ((1u << k) - 1);
    return static_cast<uint16_t>((l >> k) | (feedback << (15 - k)));
}

// x / NOISE_DIVISORS[code], each a division by a constant (a multiplication) instead of a divide.
inline uint32_t divide_by_noise_base(uint32_t x, uint32_t code) {
    switch (code & 7) {
        case 0: return x / NOISE_DIVISORS[0];
        case 1: return x / NOISE_DIVISORS[1];
        case 2: return x / NOISE_DIVISORS[2];
        case 3: return x / NOISE_DIVISORS[3];
        case 4: return x / NOISE_DIVISORS[4];
        case 5: return x / NOISE_DIVISORS[5];
        case 6: return x / NOISE_DIVISORS[6];
        default: return x / NOISE_DIVISORS[7];
    }
}

void advance_noise(GBAPUState* apu, uint32_t cycles) {
    const uint32_t shift = apu->nr43 >> 4;
    uint32_t divisor = NOISE_DIVISORS[apu->nr43 & 7] << shift;
    uint32_t t = apu->ch4_timer + cycles;
    uint32_t steps;
    if (divisor < kMinNoiseDivisor) {
        divisor = kMinNoiseDivisor;
        steps = t / divisor;
    } else {
        // t / (base << shift) is (t >> shift) / base.
        steps = divide_by_noise_base(t >> shift, apu->nr43);
    }
    apu->ch4_timer = t - steps * divisor;
    bool narrow = (apu->nr43 & 0x08) != 0;
    uint16_t l = apu->ch4_lfsr;
    if (!narrow && l < 0x8000) {
        // The 15-bit register takes up to 14 steps at once: each new bit is the XOR of two of its own.
        for (; steps >= kWideLfsrBatch; steps -= kWideLfsrBatch) l = lfsr_steps_wide(l, kWideLfsrBatch);
        if (steps != 0) l = lfsr_steps_wide(l, steps);
        apu->ch4_lfsr = l;
        return;
    }
    for (uint32_t i = 0; i < steps; ++i) l = lfsr_step(l, narrow);
    apu->ch4_lfsr = l;
}

void advance_channels(GBAPUState* apu, uint32_t cycles) {
    if (apu->ch1_enabled == 1) {
        uint32_t period = 4 * (2048u - pulse_frequency(apu->nr13, apu->nr14));
        advance_timer<kDutySteps>(&apu->ch1_timer, &apu->ch1_duty_position, period, cycles);
    }
    if (apu->ch2_enabled == 1) {
        uint32_t period = 4 * (2048u - pulse_frequency(apu->nr23, apu->nr24));
        advance_timer<kDutySteps>(&apu->ch2_timer, &apu->ch2_duty_position, period, cycles);
    }
    if (apu->ch3_enabled == 1) {
        uint32_t period = 2 * (2048u - pulse_frequency(apu->nr33, apu->nr34));
        advance_timer<kWaveSamples>(&apu->ch3_timer, &apu->ch3_position, period, cycles);
    }
    if (apu->ch4_enabled == 1) advance_noise(apu, cycles);
}

inline int32_t pulse_value(uint8_t enabled, uint8_t nrx2, uint8_t nrx1, uint32_t position, int32_t volume) {
    if (!enabled || nrx2 < 0x10) return 0;  // an initial volume of 0 stays silent
    return duty_high(nrx1, position) ? volume : -volume;
}

int32_t wave_value(const GBAPUState* apu) {
    if (!apu->ch3_enabled || !(apu->nr30 & 0x80)) return 0;
    int32_t s = wave_sample(apu, apu->ch3_position);
    switch ((apu->nr32 >> 5) & 3) {
        case 0: s = 8; break;
        case 1: break;
        case 2: s >>= 1; break;
        default: s >>= 2; break;
    }
    return s - 8;
}

int32_t noise_value(const GBAPUState* apu) {
    if (!apu->ch4_enabled || apu->nr42 < 0x10) return 0;
    return (apu->ch4_lfsr & 1) ? -apu->ch4_volume : apu->ch4_volume;
}

// One pole per side: out = in - previous in + previous out x 255/256 (floored).
inline int32_t highpass(int32_t in, int32_t* prev_in, int32_t* prev_out) {
    int64_t out = int64_t{in} - *prev_in + ((int64_t{*prev_out} * kHighpassFactor) >> kHighpassShift);
    *prev_in = in;
    *prev_out = static_cast<int32_t>(out);
    return *prev_out;
}

inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

void produce_sample(GBContext* ctx, GBAPUState* apu) {
    if (g_audio_stats.enabled == 1) {
        ++g_audio_stats.generated;
        ++g_audio_stats.total_generated;
    }
    const int32_t channels[4] = {
        pulse_value(apu->ch1_enabled, apu->nr12, apu->nr11, apu->ch1_duty_position, apu->ch1_volume),
        pulse_value(apu->ch2_enabled, apu->nr22, apu->nr21, apu->ch2_duty_position, apu->ch2_volume),
        wave_value(apu),
        noise_value(apu),
    };
    // NR51 routes channel n to the left with bit n + 4 and to the right with bit n: masks, not branches.
    const uint32_t route = apu->nr51;
    int32_t left = 0;
    int32_t right = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        left += channels[n] & -static_cast<int32_t>((route >> (n + 4)) & 1);
        right += channels[n] & -static_cast<int32_t>((route >> n) & 1);
    }
    int32_t in_left = left * (((apu->nr50 >> 4) & 7) + 1) * kMixScale;
    int32_t in_right = right * ((apu->nr50 & 7) + 1) * kMixScale;
    int32_t out_left = highpass(in_left, &apu->highpass_in_left, &apu->highpass_out_left);
    int32_t out_right = highpass(in_right, &apu->highpass_in_right, &apu->highpass_out_right);
    apu->last_left = clamp16(out_left);
    apu->last_right = clamp16(out_right);
    if (g_audio_debug_trace_enabled == 1) audio_debug_trace_sample(ctx, apu, out_left, out_right, channels);
    if (g_audio_debug_enabled == 1) audio_debug_capture_sample(apu->last_left, apu->last_right);
    gb_audio_callback(ctx, apu->last_left, apu->last_right);
}

// APU cycles until the sample clock reaches the next sample, at least 1.
inline uint32_t cycles_to_sample(uint32_t phase) {
    uint32_t gap = kSampleGapBias - phase;
    return gap < kSampleRate ? 1 : gap / kSampleRate;
}

// Runs `cycles` APU cycles in chunks that never pass the cycle at which a sample falls due.
void audio_advance(GBContext* ctx, GBAPUState* apu, uint32_t cycles) {
    while (cycles > 0) {
        uint32_t chunk = std::min(cycles, cycles_to_sample(apu->sample_phase));
        cycles -= chunk;
        advance_channels(apu, chunk);
        apu->cycles_run += chunk;
        apu->sample_phase += chunk * kSampleRate;
        if (apu->sample_phase >= kClockHz) {
            apu->sample_phase -= kClockHz;
            produce_sample(ctx, apu);
        }
    }
}

// Advances `cpu_cycles` CPU cycles; in double speed two CPU cycles make one APU cycle, `phase`
// carrying the odd one.
inline void advance_cpu_cycles(GBContext* ctx, GBAPUState* apu, uint32_t cpu_cycles, bool double_speed,
                               uint8_t* phase) {
    if (!double_speed) {
        audio_advance(ctx, apu, cpu_cycles);
        return;
    }
    uint64_t total = uint64_t{*phase} + cpu_cycles;
    audio_advance(ctx, apu, static_cast<uint32_t>(total >> 1));
    *phase = static_cast<uint8_t>(total & 1);
}

}  // namespace

void gb_audio_step_timed(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase) {
    if (!ctx || !ctx->apu || cpu_cycles == 0) return;
    GBAPUState* apu = ctx->apu;
    if (!powered(apu)) return;
    uint32_t period = double_speed ? kSequencerPeriodDouble : kSequencerPeriodSingle;
    uint16_t div = div_start;
    uint32_t left = cpu_cycles;
    uint8_t ph = phase & 1;
    for (;;) {
        uint32_t until_edge = period - (div & (period - 1));
        if (until_edge > left) break;
        if (until_edge >= 2) {
            advance_cpu_cycles(ctx, apu, until_edge - 1, double_speed, &ph);
            div = static_cast<uint16_t>(div + until_edge - 1);
            left -= until_edge - 1;
        }
        audio_clock_frame_sequencer(apu);  // the edge falls during the next cycle
        advance_cpu_cycles(ctx, apu, 1, double_speed, &ph);
        div = static_cast<uint16_t>(div + 1);
        if (--left == 0) return;
    }
    advance_cpu_cycles(ctx, apu, left, double_speed, &ph);
}

uint32_t gb_audio_cycles_until_sample(const GBAPUState* apu) {
    if (!apu || !powered(apu)) return 0xFFFFFFFF;
    return cycles_to_sample(apu->sample_phase);
}

void gb_audio_div_reset(GBAPUState* apu, uint16_t old_div, bool double_speed) {
    if (!apu || !powered(apu)) return;
    uint16_t bit = double_speed ? kSequencerBitDouble : kSequencerBitSingle;
    if (old_div & bit) audio_clock_frame_sequencer(apu);  // clearing the divider is a falling edge
}

void gb_audio_get_samples(const GBAPUState* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
