// The stored clock record of a clock cartridge and its decoder.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kClockRecordSize = 40;
constexpr uint32_t kClockRecordMagic = 0x47525443;  // the bytes "CTRG"
constexpr uint32_t kClockRecordVersion = 2;         // written; 1 and 2 are read alike

// The 40-byte record as stored, little-endian; multi-byte fields are kept as bytes so the
// layout does not depend on the host's byte order or alignment.
struct GBClockRecord {
    uint8_t magic[4];
    uint8_t version[4];
    uint8_t saved_unix_time[8];  // host time of the save; 0 = unknown
    uint8_t cycle_remainder[8];  // clock cycles toward the next clock second
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint8_t reserved[5];
};

static_assert(sizeof(GBClockRecord) == kClockRecordSize);
static_assert(offsetof(GBClockRecord, s) == 24);
static_assert(offsetof(GBClockRecord, latched_s) == 29);
static_assert(offsetof(GBClockRecord, latch_state) == 34);

// A decoded clock record.
struct GBClockRecordFields {
    uint64_t saved_unix_time;
    uint64_t cycle_remainder;
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
};

// Checks the magic and version of a 40-byte record and unpacks it; on failure writes nothing.
bool quon_decode_rtc_persistence(const uint8_t record[kClockRecordSize], GBClockRecordFields* out,
                                 uint32_t* version);
