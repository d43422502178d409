// Constants and small helpers shared by the APU's register, timing and capture files.
#pragma once

#include <cstdint>

#include "apu/apu.h"

namespace apu {

constexpr uint32_t kClockHz = 4194304;   // APU cycles per second
constexpr uint32_t kSampleRate = 44100;  // output frames per second
constexpr uint32_t kReserved1 = 95;
constexpr int32_t kSequencerStepAfterReset = 7;  // the first clock afterwards performs step 0
constexpr uint8_t kPowerBit = 0x80;
constexpr uint8_t kTriggerBit = 0x80;
constexpr uint8_t kLengthEnableBit = 0x40;
constexpr uint16_t kSweepOverflow = 0x800;
constexpr uint16_t kLfsrAfterTrigger = 0x7FFF;
constexpr int32_t kPulseLength = 64;
constexpr int32_t kWaveLength = 256;
constexpr int32_t kMaxVolume = 15;
constexpr uint32_t kDutySteps = 8;
constexpr int32_t kWaveSamples = 32;
constexpr uint16_t kWaveRamFirst = 0xFF30;
constexpr uint16_t kWaveRamLast = 0xFF3F;
constexpr uint16_t kNr52 = 0xFF26;

// Output level per duty code and duty step; 1 = high.
inline constexpr uint8_t DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

// Noise timer base period per NR43 divisor code, in APU cycles.
inline constexpr uint32_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

inline bool powered(const GBAPUState* apu) { return (apu->nr52 & kPowerBit) != 0; }

inline bool duty_high(uint8_t nrx1, uint32_t position) { return DUTY_CYCLES[nrx1 >> 6][position & 7] != 0; }

// The 4-bit wave sample at `position`: high nibble first.
inline uint8_t wave_sample(const GBAPUState* apu, int32_t position) {
    uint8_t byte = apu->wave_ram[(static_cast<uint32_t>(position) >> 1) & 0x0F];
    return (position & 1) ? (byte & 0x0F) : (byte >> 4);
}

inline uint16_t pulse_frequency(uint8_t nrx3, uint8_t nrx4) {
    return static_cast<uint16_t>(((nrx4 & 7) << 8) | nrx3);
}

// Channel 1's next sweep frequency from `shadow`, in 16 bits as the register arithmetic does.
inline uint16_t sweep_next(const GBAPUState* apu, uint16_t shadow) {
    uint16_t delta = static_cast<uint16_t>(shadow >> (apu->nr10 & 7));
    return static_cast<uint16_t>((apu->nr10 & 0x08) ? shadow - delta : shadow + delta);
}

}  // namespace apu
