// APU register file FF10-FF3F: the record's lifecycle, reads with their fixed OR-masks, writes with
// their side effects (power, lengths, DAC switches, triggers), wave RAM access and the PCM registers.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "apu/apu.h"
#include "apu/apu_internal.h"
#include "apu/capture.h"
#include "core/core.h"

using namespace apu;

namespace {

// Implements the CPU's view of the sound registers and manages the life of the APU record. A write
// is traced, then goes to wave RAM, to the power control or, while powered, to write_register,
// which stores the byte first and then applies its side effect. Triggers load the lengths,
// volumes, timers and positions that the timing code advances between writes. Reads combine stored
// bytes with fixed masks, except NR52 and the PCM values, which are computed from live channel
// state. Save states are raw images of the record, checked before loading.
constexpr size_t kStateSize = sizeof(GBAPUState);
// A channel timer always stays below the longest period its channel can have.
constexpr uint32_t kMaxPulsePeriod = 4 * 2048;
// Frequency 0 gives the longest period, 4,096 cycles, so a valid timer is at most 4,095.
constexpr uint32_t kMaxWavePeriod = 2 * 2048;
constexpr uint32_t kMaxNoiseDivisor = 112u << 15;
constexpr uint16_t kFirstRegister = 0xFF10;
constexpr uint16_t kLastMaskedRegister = 0xFF25;

// Bits that always read 1, per register FF10-FF25; write-only and unused addresses read 0xFF.
constexpr uint8_t kReadMasks[0x16] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF,  // NR10-NR14
    0xFF,                          // FF15
    0x3F, 0x00, 0xFF, 0xBF,        // NR21-NR24
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF,  // NR30-NR34
    0xFF,                          // FF1F
    0xFF, 0x00, 0x00, 0xBF,        // NR41-NR44
    0x00, 0x00,                    // NR50, NR51
};

// Trace names for FF10-FF26; every other address is traced as "WAVE".
constexpr const char* kRegisterNames[0x17] = {
    "NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
    "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
};

const char* register_name(uint16_t addr) {
    // An address below FF10 turns negative and wraps to a huge index, so it also ends up as
    // "WAVE".
    uint32_t index = static_cast<uint32_t>(addr - kFirstRegister);
    return index < std::size(kRegisterNames) ? kRegisterNames[index] : "WAVE";
}

// The stored byte of a register FF10-FF25, or null for an address without one.
template <typename State>
auto register_byte(State* apu, uint16_t addr) -> decltype(&apu->nr10) {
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
        // Covers the gaps FF15 and FF1F; NR52 would also land here, but reads and writes handle it
        // earlier.
        default: return nullptr;
    }
}

// Power on and off both restart the sample clock and the frame sequencer.
void restart_clocks(GBAPUState* apu) {
    apu->reserved0 = 0;
    apu->frame_sequencer_step = kSequencerStepAfterReset;
    apu->cycles_run = 0;
    // From phase 0 the next sample falls due after 96 APU cycles, 4,194,304 / 44,100 rounded up.
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

// Power off clears every register, channel state and wave RAM (bytes 00-95); the filter keeps its history.
void power_off(GBAPUState* apu) {
    apu->reserved0 = 0;
    // The clear stops at nr52, so the power byte write_nr52 has just stored survives. It depends
    // on the field order: whatever is declared ahead of nr52 is wiped.
    std::memset(apu, 0, offsetof(GBAPUState, nr52));
    restart_clocks(apu);
}

void write_nr52(GBContext* ctx, GBAPUState* apu, uint8_t value) {
    // Read before the byte changes, because only an off-to-on write restarts the clocks; writing
    // 80 while on leaves them running.
    bool was_on = powered(apu);
    apu->nr52 = static_cast<uint8_t>((apu->nr52 & 0x0F) | (value & kPowerBit));
    if (!(value & kPowerBit)) {
        power_off(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
        return;
    }
    if (!was_on) restart_clocks(apu);
    audio_debug_dump_state(ctx, apu, "nr52-power-on");
}

// Envelope start shared by the pulse and noise triggers.
void start_envelope(uint8_t nrx2, int32_t* volume, int32_t* timer) {
    *volume = nrx2 >> 4;
    *timer = (nrx2 & 7) != 0 ? (nrx2 & 7) : 8;
}

void trigger_ch1(GBAPUState* apu, uint8_t value) {
    // Values from 8 up have a bit among 7-3 set, meaning the DAC is on. NR12 = 08 therefore
    // enables the channel at volume 0.
    apu->ch1_enabled = apu->nr12 >= 8 ? 1 : 0;
    // Only an expired counter is refilled; one still running keeps its remaining count.
    if (apu->ch1_length == 0) apu->ch1_length = kPulseLength;
    apu->ch1_timer = 0;
    apu->ch1_duty_position = 0;
    start_envelope(apu->nr12, &apu->ch1_volume, &apu->ch1_envelope_timer);
    apu->ch1_sweep_shadow = pulse_frequency(apu->nr13, value);
    uint8_t period = (apu->nr10 >> 4) & 7;
    uint8_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period != 0 ? period : 8;
    apu->ch1_sweep_enabled = (period != 0 || shift != 0) ? 1 : 0;
    // Must follow the enable above, as an overflow in this first sweep calculation stops the
    // channel at once. The result is otherwise discarded, so the shadow keeps the written
    // frequency.
    if (shift != 0 && sweep_next(apu, apu->ch1_sweep_shadow) >= kSweepOverflow) apu->ch1_enabled = 0;
}

void trigger_ch2(GBAPUState* apu) {
    apu->ch2_enabled = apu->nr22 >= 8 ? 1 : 0;
    if (apu->ch2_length == 0) apu->ch2_length = kPulseLength;
    apu->ch2_timer = 0;
    apu->ch2_duty_position = 0;
    start_envelope(apu->nr22, &apu->ch2_volume, &apu->ch2_envelope_timer);
}

void trigger_ch3(GBAPUState* apu) {
    apu->ch3_enabled = apu->nr30 >> 7;
    if (apu->ch3_length == 0) apu->ch3_length = kWaveLength;
    apu->ch3_position = 0;
    apu->ch3_timer = 0;
}

void trigger_ch4(GBAPUState* apu) {
    apu->ch4_enabled = apu->nr42 >= 8 ? 1 : 0;
    if (apu->ch4_length == 0) apu->ch4_length = kPulseLength;
    start_envelope(apu->nr42, &apu->ch4_volume, &apu->ch4_envelope_timer);
    apu->ch4_timer = 0;
    // Reseeding matters after power on, when the register is 0: XOR feedback from zeros shifts in
    // only zeros.
    apu->ch4_lfsr = kLfsrAfterTrigger;
}

// NRx2 with bits 7-3 all zero switches the channel's DAC off, which stops the channel.
void write_envelope(uint8_t value, uint8_t* enabled) {
    // Writing a larger value does not restart the channel; that takes a trigger.
    if (value <= 7) *enabled = 0;
}

// NRx4: the length enable is copied; bit 7 triggers the channel.
bool write_control(uint8_t value, uint8_t* length_enabled) {
    *length_enabled = (value & kLengthEnableBit) ? 1 : 0;
    return (value & kTriggerBit) != 0;
}

void write_register(GBContext* ctx, GBAPUState* apu, uint16_t addr, uint8_t value) {
    uint8_t* reg = register_byte(apu, addr);
    if (!reg) return;
    *reg = value;
    switch (addr) {
        // The register holds the part of the length to skip, so a larger value means a shorter
        // note: 3F leaves kPulseLength - 63 clocks.
        case 0xFF11: apu->ch1_length = kPulseLength - (value & 0x3F); break;
        case 0xFF16: apu->ch2_length = kPulseLength - (value & 0x3F); break;
        case 0xFF20: apu->ch4_length = kPulseLength - (value & 0x3F); break;
        case 0xFF1B: apu->ch3_length = kWaveLength - value; break;
        case 0xFF12: write_envelope(value, &apu->ch1_enabled); break;
        case 0xFF17: write_envelope(value, &apu->ch2_enabled); break;
        case 0xFF21: write_envelope(value, &apu->ch4_enabled); break;
        case 0xFF1A:
            if (!(value & 0x80)) apu->ch3_enabled = 0;
            break;
        case 0xFF14:
            if (write_control(value, &apu->ch1_length_enabled)) {
                trigger_ch1(apu, value);
                audio_debug_dump_state(ctx, apu, "trigger-ch1");
            }
            break;
        case 0xFF19:
            if (write_control(value, &apu->ch2_length_enabled)) {
                trigger_ch2(apu);
                audio_debug_dump_state(ctx, apu, "trigger-ch2");
            }
            break;
        case 0xFF1E:
            if (write_control(value, &apu->ch3_length_enabled)) {
                trigger_ch3(apu);
                audio_debug_dump_state(ctx, apu, "trigger-ch3");
            }
            break;
        case 0xFF23:
            if (write_control(value, &apu->ch4_length_enabled)) {
                trigger_ch4(apu);
                audio_debug_dump_state(ctx, apu, "trigger-ch4");
            }
            break;
        // NR10, NR13, NR43, NR50 and the like need no action here, since the sweep, channel timers
        // and mixer read them live.
        default: break;
    }
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Returns null when allocation fails. The zeroed record is powered off until gb_audio_reset or an
// NR52 write; gb_audio_destroy releases it.
GBAPUState* gb_audio_create() {
    GBAPUState* apu = static_cast<GBAPUState*>(std::calloc(1, sizeof(GBAPUState)));
    if (apu) apu->reserved1 = kReserved1;
    return apu;
}

void gb_audio_destroy(GBAPUState* apu) {
    // Runs even for a null record, since the capture state belongs to the process and not to one
    // APU.
    audio_debug_capture_reset();
    std::free(apu);
}

void gb_audio_reset(GBAPUState* apu) {
    audio_debug_capture_reset();
    if (!apu) return;
    std::memset(apu, 0, offsetof(GBAPUState, last_left));
    apu->frame_sequencer_step = kSequencerStepAfterReset;
    apu->last_left = 0;
    apu->last_right = 0;
    apu->reserved1 = kReserved1;
    apu->sample_phase = 0;
    // Stored directly rather than through gb_audio_write, so NR14 = BF triggers nothing and no
    // length counter is loaded.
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
    audio_debug_dump_state(nullptr, apu, "reset");
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t addr) {
    if (!ctx || !ctx->apu) return 0xFF;
    const GBAPUState* apu = ctx->apu;
    if (addr >= kWaveRamFirst && addr <= kWaveRamLast) {
        // While channel 3 plays, every address sees the byte being played.
        uint32_t index = apu->ch3_enabled ? static_cast<uint32_t>(apu->ch3_position) >> 1 : addr;
        // Two samples share a byte: at position 5 the read returns byte 2.
        return apu->wave_ram[index & 0x0F];
    }
    if (addr == kNr52) {
        // With power on and channels 1 and 3 playing this reads F5: 80 | 01 | 04 | 70.
        return static_cast<uint8_t>((apu->nr52 & kPowerBit) | (apu->ch1_enabled & 1) | ((apu->ch2_enabled & 1) << 1) |
                                    ((apu->ch3_enabled & 1) << 2) | ((apu->ch4_enabled & 1) << 3) | 0x70);
    }
    if (addr < kFirstRegister || addr > kLastMaskedRegister) return 0xFF;
    const uint8_t* reg = register_byte(apu, addr);
    // The mask hides bits that cannot be read back: NR11 stored as 80 reads BF.
    return reg ? static_cast<uint8_t>(*reg | kReadMasks[addr - kFirstRegister]) : 0xFF;
}

void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx || !ctx->apu) return;
    GBAPUState* apu = ctx->apu;
    if (g_audio_debug_trace_enabled == 1) {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, addr, register_name(addr), value);
    }
    if (addr >= kWaveRamFirst && addr <= kWaveRamLast) {
        if (!apu->ch3_enabled) apu->wave_ram[addr & 0x0F] = value;  // dropped while channel 3 plays
        return;
    }
    if (addr == kNr52) {
        write_nr52(ctx, apu, value);
        return;
    }
    // While powered off, only wave RAM and NR52 accept writes.
    if (!powered(apu)) return;
    write_register(ctx, apu, addr, value);
}

uint8_t gb_audio_read_pcm12(const GBAPUState* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t low = 0;
    uint8_t high = 0;
    // PCM values run from 0 to the volume, unlike the mixer's plus or minus volume. Channel 1 high
    // at 10 and channel 2 high at 3 give 3A.
    if (apu->ch1_enabled == 1 && duty_high(apu->nr11, apu->ch1_duty_position)) low = apu->ch1_volume & 0x0F;
    if (apu->ch2_enabled == 1 && duty_high(apu->nr21, apu->ch2_duty_position)) {
        high = static_cast<uint8_t>(apu->ch2_volume << 4);
    }
    return static_cast<uint8_t>(high | low);
}

uint8_t gb_audio_read_pcm34(const GBAPUState* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t low = 0;
    uint8_t high = 0;
    if (apu->ch3_enabled == 1) {
        uint8_t code = (apu->nr32 >> 5) & 3;
        // Codes 1, 2 and 3 play full, half and quarter level: sample 12 becomes 12, 6 or 3.
        low = code == 0 ? 0 : static_cast<uint8_t>(wave_sample(apu, apu->ch3_position) >> (code - 1));
    }
    if (apu->ch4_enabled == 1 && (apu->ch4_lfsr & 1) == 0) high = static_cast<uint8_t>(apu->ch4_volume << 4);
    return static_cast<uint8_t>(high | low);
}

size_t gb_audio_state_size() { return kStateSize; }

// The image is the record's memory layout, so it fits only builds whose GBAPUState is laid out the
// same.
bool gb_audio_save_state(const GBAPUState* apu, void* dst, size_t size) {
    if (!apu || !dst || size != kStateSize) return false;
    std::memcpy(dst, apu, kStateSize);
    return true;
}

bool gb_audio_check_state(const void* src, size_t size) {
    if (!src || size != kStateSize) return false;
    GBAPUState s;
    std::memcpy(&s, src, kStateSize);
    // Flags must be exactly 0 or 1: the timing code tests them with == 1 in some places and for
    // nonzero in others, so a 2 would be read both ways.
    const uint8_t flags[] = {s.ch1_enabled, s.ch2_enabled, s.ch3_enabled, s.ch4_enabled, s.ch1_length_enabled,
                             s.ch2_length_enabled, s.ch3_length_enabled, s.ch4_length_enabled, s.ch1_sweep_enabled};
    for (uint8_t flag : flags) {
        if (flag > 1) return false;
    }
    // These bounds protect later arithmetic: a sample_phase far above kClockHz would wrap the
    // subtraction in cycles_to_sample, and a volume above kMaxVolume would not fit its PCM nibble.
    return s.ch1_duty_position < kDutySteps && s.ch2_duty_position < kDutySteps &&
           in_range(s.ch3_position, 0, kWaveSamples - 1) && in_range(s.ch1_volume, 0, kMaxVolume) &&
           in_range(s.ch2_volume, 0, kMaxVolume) && in_range(s.ch4_volume, 0, kMaxVolume) &&
           in_range(s.frame_sequencer_step, 0, 7) && s.sample_phase < kClockHz && s.ch1_timer < kMaxPulsePeriod &&
           s.ch2_timer < kMaxPulsePeriod && s.ch3_timer < kMaxWavePeriod && s.ch4_timer < kMaxNoiseDivisor;
}

bool gb_audio_load_state(GBAPUState* apu, const void* src, size_t size) {
    // Checking first means a rejected image leaves the running record untouched.
    if (!apu || !gb_audio_check_state(src, size)) return false;
    std::memcpy(apu, src, kStateSize);
    return true;
}
