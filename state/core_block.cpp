// The core block: the context's scalar fields at fixed offsets of a 1,256-byte block. One table
// drives capture and restore, so the two can never disagree; the offsets are a file format.
#include <cstring>

#include "state/state_format.h"

namespace {

// Capture and restore copy raw bytes, so a multi-byte value lies in the file in the host's own
// byte order.
struct CoreField {
    uint16_t at;        // offset in the block
    uint16_t width;     // bytes in the file
    // Comes from sizeof, while width is typed by hand in the table; comparing the two turns a
    // changed field type into a build error.
    uint16_t size;      // bytes in the context (must equal width)
    size_t ctx_offset;  // offset in GBContext
    const char* name;   // the context field's
};

#define CORE_FIELD(at, field, width) \
    CoreField{at, width, sizeof(GBContext::field), offsetof(GBContext, field), #field}

// Rows must stay in rising order, but gaps are allowed: cgb_system_cycle_remainder ends at 0x019
// and config starts at 0x020, so the seven bytes between belong to no field. Capture writes them
// as 0 and restore ignores them. Context fields without a row, such as audio_pending_cycles, keep
// their value through a restore; quon_rebuild_derived_state sets that one afterwards.
constexpr CoreField kCoreFields[] = {
    CORE_FIELD(0x000, f, 1), CORE_FIELD(0x001, a, 1),
    CORE_FIELD(0x002, c, 1), CORE_FIELD(0x003, b, 1),
    CORE_FIELD(0x004, e, 1), CORE_FIELD(0x005, d, 1),
    CORE_FIELD(0x006, l, 1), CORE_FIELD(0x007, h, 1),
    CORE_FIELD(0x008, sp, 2), CORE_FIELD(0x00A, pc, 2),
    CORE_FIELD(0x00C, f_z, 1), CORE_FIELD(0x00D, f_n, 1), CORE_FIELD(0x00E, f_h, 1), CORE_FIELD(0x00F, f_c, 1),
    CORE_FIELD(0x010, ime, 1), CORE_FIELD(0x011, ime_pending, 1), CORE_FIELD(0x012, halted, 1),
    CORE_FIELD(0x013, stopped, 1), CORE_FIELD(0x014, stop_mode_active, 1), CORE_FIELD(0x015, halt_bug, 1),
    CORE_FIELD(0x016, single_step, 1), CORE_FIELD(0x017, cgb_double_speed, 1),
    CORE_FIELD(0x018, cgb_system_cycle_remainder, 1),
    CORE_FIELD(0x020, config, 256),
    CORE_FIELD(0x120, save_id, 64),
    CORE_FIELD(0x160, rom_bank, 2), CORE_FIELD(0x162, ram_bank, 1), CORE_FIELD(0x163, wram_bank, 1),
    CORE_FIELD(0x164, vram_bank, 1),
    CORE_FIELD(0x165, mbc_type, 1), CORE_FIELD(0x166, ram_enabled, 1), CORE_FIELD(0x167, mbc_mode, 1),
    CORE_FIELD(0x168, rom_bank_low, 1), CORE_FIELD(0x169, rom_bank_upper, 1), CORE_FIELD(0x16A, mbc1_multicart, 1),
    CORE_FIELD(0x16B, rtc_mode, 1), CORE_FIELD(0x16C, rtc_reg, 1),
    CORE_FIELD(0x16D, last_joypad, 1),
    CORE_FIELD(0x16E, fallback_in_step, 1), CORE_FIELD(0x170, fallback_bank, 2),
    CORE_FIELD(0x172, coverage_gap, 1), CORE_FIELD(0x173, coverage_gap_opcode, 1),
    CORE_FIELD(0x174, coverage_gap_bank, 2),
    CORE_FIELD(0x176, frame_first_fallback_bank, 2), CORE_FIELD(0x178, frame_last_fallback_bank, 2),
    CORE_FIELD(0x17A, fallback_address, 2), CORE_FIELD(0x17C, frame_first_fallback_address, 2),
    CORE_FIELD(0x17E, frame_last_fallback_address, 2),
    CORE_FIELD(0x180, div_counter, 2), CORE_FIELD(0x182, tima_reload_state, 1),
    CORE_FIELD(0x184, dma, 10), CORE_FIELD(0x18E, hdma, 8),
    CORE_FIELD(0x196, pending_cycles, 2), CORE_FIELD(0x198, draining_pending, 1),
    CORE_FIELD(0x19C, serial_active, 1), CORE_FIELD(0x19D, serial_fast, 1),
    CORE_FIELD(0x1A0, serial_cycles_remaining, 4),
    CORE_FIELD(0x1A8, rtc, 32),
    CORE_FIELD(0x1C8, cycles, 4), CORE_FIELD(0x1D0, total_cycles, 8),
    CORE_FIELD(0x1D8, frame_cycles, 4), CORE_FIELD(0x1DC, last_sync_cycles, 4),
    CORE_FIELD(0x1E0, run_budget, 4), CORE_FIELD(0x1E4, run_budget_start, 4),
    CORE_FIELD(0x1E8, frame_done, 1), CORE_FIELD(0x1E9, lcd_off, 1),
    CORE_FIELD(0x1EC, lcd_off_start_cycles, 4), CORE_FIELD(0x1F0, lcd_off_start_frame_cycles, 4),
    CORE_FIELD(0x1F4, frame_lcd_off_cycles, 4), CORE_FIELD(0x1F8, frame_lcd_transitions, 4),
    CORE_FIELD(0x1FC, frame_lcd_spans, 4), CORE_FIELD(0x200, last_lcd_off_span, 4),
    CORE_FIELD(0x208, total_lcd_off_cycles, 8), CORE_FIELD(0x210, total_lcd_transitions, 8),
    CORE_FIELD(0x218, total_lcd_spans, 8),
    CORE_FIELD(0x220, frame_fallbacks, 4), CORE_FIELD(0x228, dispatch_fallbacks, 8),
    CORE_FIELD(0x230, interpreter_entries, 8), CORE_FIELD(0x238, interpreter_instructions, 8),
    CORE_FIELD(0x240, interpreter_cycles, 8), CORE_FIELD(0x248, frame_interp_instructions, 8),
    CORE_FIELD(0x250, frame_interp_cycles, 8),
    CORE_FIELD(0x258, coverage_gap_address, 2),
    CORE_FIELD(0x260, interpreter_hotspots, 640),
    CORE_FIELD(0x4E0, completed_frames, 8),
};

#undef CORE_FIELD

// Every row has the context field's width, rows rise without overlapping, and the last ends the block.
constexpr bool core_table_is_sound() {
    size_t end = 0;
    for (const CoreField& row : kCoreFields) {
        // Here end is the first byte after the previous row, so a start below it is an overlap or
        // a row out of order, and a start above it is a gap. For rom_bank, 0x160 meets an end of
        // 0x120 + 64 = 0x160 and passes.
        if (row.width != row.size || row.at < end) return false;
        end = size_t{row.at} + row.width;
    }
    // The last row ends at 0x4E0 + 8 = 0x4E8, which is 1,256. As rows only rise, this also keeps
    // every copy inside the block.
    return end == kCoreBlockSize;
}
static_assert(core_table_is_sound());

// The sub-records copied whole, padding included: their inner layout is part of the file too.
static_assert(sizeof(GBDmaState) == 10 && offsetof(GBDmaState, progress) == 4 &&
              offsetof(GBDmaState, cycles_remaining) == 6 && offsetof(GBDmaState, start_delay) == 8);
// The table's width test cannot see two members of equal size trading places inside a record, so
// their offsets are pinned as well.
static_assert(sizeof(GBHdmaState) == 8 && offsetof(GBHdmaState, dest) == 2 &&
              offsetof(GBHdmaState, blocks_remaining) == 4 && offsetof(GBHdmaState, active) == 5 &&
              offsetof(GBHdmaState, hblank_mode) == 6);
static_assert(sizeof(GBRealTimeClock) == 32 && offsetof(GBRealTimeClock, latched_s) == 5 &&
              offsetof(GBRealTimeClock, latch_state) == 10 && offsetof(GBRealTimeClock, last_time) == 16 &&
              offsetof(GBRealTimeClock, active) == 24);
// Sixteen of these 40-byte records make up the 640 bytes of the interpreter_hotspots row.
static_assert(sizeof(GBInterpreterHotspot) == 40 && offsetof(GBInterpreterHotspot, bank) == 2 &&
              offsetof(GBInterpreterHotspot, address) == 4 && offsetof(GBInterpreterHotspot, entries) == 8 &&
              offsetof(GBInterpreterHotspot, instructions) == 16 && offsetof(GBInterpreterHotspot, cycles) == 24 &&
              offsetof(GBInterpreterHotspot, last_frame) == 32);
static_assert(sizeof(GBConfig) == 256 && offsetof(GBConfig, rom_cgb_capable) == 0x05 &&
              offsetof(GBConfig, rom_cgb_only) == 0x06 && offsetof(GBConfig, audio_enabled) == 0x08 &&
              offsetof(GBConfig, rtc_unix_time) == 0x18 && offsetof(GBConfig, host_configuration) == 0x28 &&
              offsetof(GBConfig, host_configuration.policy_id) == 0x70 &&
              offsetof(GBConfig, host_configuration.sha256) == 0xBC);
static_assert(sizeof(GBContext::save_id) == kSaveIdSize);

// The padding bytes of the sub-records copied whole. The file holds them as 0; the runtime may
// leave anything there (a record assigned from a temporary carries its padding along).
struct PaddingRun {
    uint16_t at;
    uint16_t length;
};

// Offsets count from the start of the block: the record's position in the table plus the end of a
// one-byte member. The clock's first run starts at 0x1A8 + 11 = 0x1B3 and is 16 - 11 = 5 bytes
// long, up to last_time. A record moved in the table needs its base changed here too.
constexpr PaddingRun kSubRecordPadding[] = {
    {0x184 + offsetof(GBDmaState, progress) + 1, 1},
    {0x184 + offsetof(GBDmaState, start_delay) + 1, 1},
    {0x18E + offsetof(GBHdmaState, hblank_mode) + 1, 1},
    {0x1A8 + offsetof(GBRealTimeClock, latch_state) + 1, offsetof(GBRealTimeClock, last_time) - 11},
    {0x1A8 + offsetof(GBRealTimeClock, active) + 1, sizeof(GBRealTimeClock) - offsetof(GBRealTimeClock, active) - 1},
};

// Must match the position of the interpreter_hotspots row.
constexpr uint16_t kHotspotsAt = 0x260;
// Offsets within one hotspot record, not the block: the byte after used, and bytes 6 and 7 between
// address and entries.
constexpr PaddingRun kHotspotPadding[] = {
    {offsetof(GBInterpreterHotspot, used) + 1, 1},
    {offsetof(GBInterpreterHotspot, address) + 2, offsetof(GBInterpreterHotspot, entries) - 6},
};

void zero_sub_record_padding(uint8_t* block) {
    for (const PaddingRun& run : kSubRecordPadding) std::memset(block + run.at, 0, run.length);
    for (size_t i = 0; i < 16; ++i) {
        for (const PaddingRun& run : kHotspotPadding)
            std::memset(block + kHotspotsAt + i * sizeof(GBInterpreterHotspot) + run.at, 0, run.length);
    }
}

}  // namespace

void quon_capture_core_state(const GBContext* ctx, uint8_t out[kCoreBlockSize]) {
    // Clears the gaps between rows, which no copy below touches, so nothing out held before
    // reaches the file.
    std::memset(out, 0, kCoreBlockSize);
    const auto* base = reinterpret_cast<const uint8_t*>(ctx);
    for (const CoreField& row : kCoreFields) std::memcpy(out + row.at, base + row.ctx_offset, row.width);
    // Has to follow the copies, since copying a whole record brings the runtime's padding bytes
    // with it.
    zero_sub_record_padding(out);
}

// Checks no values itself. The loader therefore runs it first on a scratch copy of the context,
// tests the result, and only then applies it to the real one.
void quon_restore_core_state(GBContext* ctx, const uint8_t in[kCoreBlockSize]) {
    auto* base = reinterpret_cast<uint8_t*>(ctx);
    for (const CoreField& row : kCoreFields) std::memcpy(base + row.ctx_offset, in + row.at, row.width);
}

// Finds the field covering a block offset, which need not be its first byte: 0x121 gives save_id
// with its start, 0x120. An offset in a gap, such as 0x019, or past the block returns false and
// leaves out untouched. A hit writes through out, so it must not be null then.
bool quon_core_field_at(size_t at, GBCoreField* out) {
    for (const CoreField& row : kCoreFields) {
        if (at < row.at || at >= size_t{row.at} + row.width) continue;
        *out = {row.name, row.at, row.width, row.ctx_offset};
        return true;
    }
    return false;
}
