// Audio processing unit: record lifecycle, the register file FF10-FF3F with its read masks and power
// switch, the frame-sequencer clock placement and the 44,100 Hz sample clock. Channels are not
// synthesised here: every sample handed on is silence.
#include "apu/apu.h"

#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace {

// Keeps the sound registers in a GBAPUState and moves two clocks forward as the CPU runs. A timed
// step is cut at divider edges, where the frame sequencer advances, and the cycles between them
// feed a fractional sample clock that calls the audio callback for each sample due. Bit 7 of nr52
// gates all of it: while it is clear, no time passes and register writes are dropped, except those
// to nr52 and wave RAM.
constexpr uint32_t kClockHz = 4194304;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kReserved1 = 95;
// The step is advanced modulo 8, so the first clock after a reset lands on step 0.
constexpr int32_t kSequencerStepAfterReset = 7;
// Must stay a power of two, because the edge search masks the divider with period - 1. At 4194304
// Hz it gives 512 clocks per second.
constexpr uint16_t kSequencerPeriod = 0x2000;  // CPU cycles per frame-sequencer clock, single speed
constexpr uint8_t kPowerBit = 0x80;

bool powered(const GBAPUState* apu) { return (apu->nr52 & kPowerBit) != 0; }

void clock_frame_sequencer(GBAPUState* apu) { apu->frame_sequencer_step = (apu->frame_sequencer_step + 1) & 7; }

// Advances the sample clock by `cycles` clock cycles, handing on every sample that falls due.
void audio_advance(GBContext* ctx, GBAPUState* apu, uint32_t cycles) {
    while (cycles > 0) {
        // Each cycle adds 44100 to the phase and a sample is due at 4194304. Adding 44099 before
        // dividing rounds up: from phase 0 the gap is 4238403, giving 96 cycles.
        uint32_t gap = kClockHz + kSampleRate - 1 - apu->sample_phase;
        // The minimum of 1 covers a phase already at or past the threshold; a chunk of 0 would
        // never end the loop.
        uint32_t chunk = gap < kSampleRate ? 1 : gap / kSampleRate;
        if (chunk > cycles) chunk = cycles;
        cycles -= chunk;
        apu->cycles_run += chunk;
        apu->sample_phase += chunk * kSampleRate;
        if (apu->sample_phase >= kClockHz) {
            // Subtracting keeps the remainder, so the rate does not drift. After 96 cycles the
            // phase is 4233600, which leaves 39296, and the next sample needs 95 cycles.
            apu->sample_phase -= kClockHz;
            apu->last_left = 0;
            apu->last_right = 0;
            gb_audio_callback(ctx, 0, 0);
        }
    }
}

// Advances `cpu_cycles` CPU cycles; in double speed two CPU cycles make one clock cycle, `phase`
// carrying the odd one.
void advance_cpu_cycles(GBContext* ctx, GBAPUState* apu, uint32_t cpu_cycles, bool double_speed, uint8_t* phase) {
    if (!double_speed) {
        audio_advance(ctx, apu, cpu_cycles);
        return;
    }
    // With phase 1 and 4 CPU cycles the total is 5: two clock cycles run and 1 is carried. The sum
    // is 64 bits wide so that the carry cannot overflow it.
    uint64_t total = uint64_t{*phase} + cpu_cycles;
    audio_advance(ctx, apu, static_cast<uint32_t>(total >> 1));
    *phase = static_cast<uint8_t>(total & 1);
}

// Power off clears every register, channel state and wave RAM (bytes 00-95).
void power_off(GBAPUState* apu) {
    apu->reserved0 = 0;
    // Stops just short of nr52, which gb_audio_write has already updated with the power bit clear.
    std::memset(apu, 0, offsetof(GBAPUState, nr52));
    apu->frame_sequencer_step = kSequencerStepAfterReset;
    apu->cycles_run = 0;
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

// Restarts the clocks but leaves the registers alone; power_off has cleared them, and wave RAM
// written while off is kept.
void power_on(GBAPUState* apu) {
    apu->reserved0 = 0;
    apu->frame_sequencer_step = kSequencerStepAfterReset;
    apu->cycles_run = 0;
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

// Returns null for the gaps FF15 and FF1F. NR52 and wave RAM are handled by the callers before
// they get here.
uint8_t* register_byte(GBAPUState* apu, uint16_t addr) {
    switch (addr) {
        case 0xFF10: return &apu->nr10;
        case 0xFF11: return &apu->nr11;
        case 0xFF12: return &apu->nr12;
        case 0xFF13: return &apu->nr13;
        case 0xFF14: return &apu->nr14;
        case 0xFF16: return &apu->nr21;
        case 0xFF17: return &apu->nr22;
        case 0xFF18: return &apu->nr23;
        case 0xFF19: return &apu->nr24;
        case 0xFF1A: return &apu->nr30;
        case 0xFF1B: return &apu->nr31;
        case 0xFF1C: return &apu->nr32;
        case 0xFF1D: return &apu->nr33;
        case 0xFF1E: return &apu->nr34;
        case 0xFF20: return &apu->nr41;
        case 0xFF21: return &apu->nr42;
        case 0xFF22: return &apu->nr43;
        case 0xFF23: return &apu->nr44;
        case 0xFF24: return &apu->nr50;
        case 0xFF25: return &apu->nr51;
        default: return nullptr;
    }
}

// Bits that always read 1, per register FF10-FF25; write-only registers read 0xFF.
constexpr uint8_t kReadMasks[0x16] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF,  // NR10-NR14
    0xFF,                          // FF15
    0x3F, 0x00, 0xFF, 0xBF,        // NR21-NR24
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF,  // NR30-NR34
    0xFF,                          // FF1F
    0xFF, 0x00, 0x00, 0xBF,        // NR41-NR44
    0x00, 0x00,                    // NR50, NR51
};

}  // namespace

GBAPUState* gb_audio_create() {
    // The zeroed record has its power bit clear, so stepping does nothing until a reset or a write
    // to FF26 turns it on.
    GBAPUState* apu = static_cast<GBAPUState*>(std::calloc(1, sizeof(GBAPUState)));
    if (apu) apu->reserved1 = kReserved1;
    return apu;
}

void gb_audio_destroy(GBAPUState* apu) { std::free(apu); }

void gb_audio_reset(GBAPUState* apu) {
    if (!apu) return;
    std::memset(apu, 0, sizeof(*apu));
    apu->frame_sequencer_step = kSequencerStepAfterReset;
    apu->reserved1 = kReserved1;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
}

void audio_stats_init() {}

// Phase arrives by value, so the caller must track the odd CPU cycle between calls.
void gb_audio_step_timed(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase) {
    if (!ctx || !ctx->apu || cpu_cycles == 0) return;
    GBAPUState* apu = ctx->apu;
    if (!powered(apu)) return;
    // The divider is counted in CPU cycles, so double speed needs twice as many per sequencer
    // clock.
    uint16_t period = double_speed ? kSequencerPeriod * 2 : kSequencerPeriod;
    uint16_t div = div_start;
    uint32_t left = cpu_cycles;
    uint8_t ph = phase & 1;
    for (;;) {
        // Ranges from 1 to the period. With the divider at 0x1FFE and 5 cycles it is 2: one cycle
        // runs, the sequencer clocks, the edge cycle runs, and the last 3 follow after the loop.
        uint32_t until_edge = period - (div & (period - 1));
        if (until_edge > left) break;
        if (until_edge >= 2) {
            advance_cpu_cycles(ctx, apu, until_edge - 1, double_speed, &ph);
            div = static_cast<uint16_t>(div + until_edge - 1);
            left -= until_edge - 1;
        }
        clock_frame_sequencer(apu);
        advance_cpu_cycles(ctx, apu, 1, double_speed, &ph);
        div = static_cast<uint16_t>(div + 1);
        if (--left == 0) return;
    }
    advance_cpu_cycles(ctx, apu, left, double_speed, &ph);
}

// Uses the same rounding as audio_advance and counts clock cycles, not CPU cycles. The largest
// value means that no sample will fall due.
uint32_t gb_audio_cycles_until_sample(const GBAPUState* apu) {
    if (!apu || !powered(apu)) return 0xFFFFFFFF;
    uint32_t gap = kClockHz + kSampleRate - 1 - apu->sample_phase;
    return gap < kSampleRate ? 1 : gap / kSampleRate;
}

void gb_audio_div_reset(GBAPUState* apu, uint16_t old_div, bool double_speed) {
    if (!apu || !powered(apu)) return;
    // This bit falls at each sequencer edge, so resetting the divider while it is set causes an
    // early clock. In single speed 0x1800 clocks and 0x0800 does not.
    uint16_t bit = double_speed ? 0x2000 : 0x1000;
    if (old_div & bit) clock_frame_sequencer(apu);
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t addr) {
    if (!ctx || !ctx->apu) return 0xFF;
    GBAPUState* apu = ctx->apu;
    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        // While channel 3 runs, the address is ignored and the byte being played is returned;
        // position 5 gives byte 2.
        return apu->ch3_enabled ? apu->wave_ram[(apu->ch3_position / 2) & 0x0F] : apu->wave_ram[addr & 0x0F];
    }
    if (addr == 0xFF26) {
        // The low bits come from the live channel flags, not from the stored nr52. With channels 1
        // and 3 on, the result is 0xF5.
        return static_cast<uint8_t>((apu->nr52 & kPowerBit) | (apu->ch1_enabled & 1) | ((apu->ch2_enabled & 1) << 1) |
                                    ((apu->ch3_enabled & 1) << 2) | ((apu->ch4_enabled & 1) << 3) | 0x70);
    }
    // Also keeps the index into the 22-entry mask table in range.
    if (addr < 0xFF10 || addr > 0xFF25) return 0xFF;
    const uint8_t* reg = register_byte(apu, addr);
    return reg ? static_cast<uint8_t>(*reg | kReadMasks[addr - 0xFF10]) : 0xFF;
}

void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx || !ctx->apu) return;
    GBAPUState* apu = ctx->apu;
    // Tested before the power check, so wave RAM can be written while the unit is off; writes
    // during channel 3 playback are dropped.
    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        if (!apu->ch3_enabled) apu->wave_ram[addr & 0x0F] = value;
        return;
    }
    if (addr == 0xFF26) {
        // Taken before nr52 changes, so that writing the power bit again while already on does not
        // restart the clocks.
        bool was_on = powered(apu);
        apu->nr52 = static_cast<uint8_t>((apu->nr52 & 0x0F) | (value & kPowerBit));
        if (!(value & kPowerBit)) {
            power_off(apu);
        } else if (!was_on) {
            power_on(apu);
        }
        return;
    }
    if (!powered(apu)) return;
    uint8_t* reg = register_byte(apu, addr);
    if (reg) *reg = value;
}

uint8_t gb_audio_read_pcm12(const GBAPUState*) { return 0; }
uint8_t gb_audio_read_pcm34(const GBAPUState*) { return 0; }
