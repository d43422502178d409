// Battery RAM and clock records through the platform callbacks: loaded when a battery
// cartridge is loaded, saved when the context is destroyed.
#include "core/persistence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/core.h"

namespace {

constexpr uint64_t kHeaderEnd = 0x14A;              // image long enough for the RAM-size byte
constexpr uint64_t kCartTypeEnd = 0x148;            // image long enough for the cartridge-type byte
constexpr uint64_t kCycleRemainderMask = 0x3FFFFF;  // below one clock second

bool clock_type(uint8_t type) { return type == 0x0F || type == 0x10; }

// Callers must first check that the ROM is present and at least kCartTypeEnd bytes long, as this
// indexes the header directly.
uint8_t cart_type(const GBContext* ctx) { return ctx->rom[0x147]; }

// The clock's notion of now: the configured override, else the wall clock; never negative.
uint64_t host_time(const GBContext* ctx) {
    // An override is returned as it stands, even when it is 0.
    if (ctx->config.rtc_time_override == 1) return ctx->config.rtc_unix_time;
    std::time_t now = std::time(nullptr);
    // A failed time query returns -1 and becomes 0, which the clock loader treats as an unknown
    // time, both as the present and as a stored save time.
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// Clearing the buffer and forcing the last byte to zero keeps the id terminated whatever length
// was written into it.
void resolved_save_id(const GBContext* ctx, char id[kSaveIdSize]) {
    std::memset(id, 0, kSaveIdSize);
    gb_context_get_save_id(ctx, id);
    id[kSaveIdSize - 1] = '\0';
}

// The legacy title is worth a retry only under an explicit save id that differs from it.
bool title_fallback_applies(const GBContext* ctx, const char* id) {
    return ctx->save_id[0] != '\0' && gb_save_id_differs_from_legacy_title(ctx, id);
}

void legacy_title(const GBContext* ctx, char title[17]) {
    std::memset(title, 0, 17);
    gb_context_get_rom_title(ctx, title);
    title[16] = '\0';
}

// Starts at the most significant byte, p[7], so the result does not depend on the host's byte
// order: 01 02 followed by zeros gives 0x0201.
uint64_t read_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint32_t read_le32(const uint8_t* p) {
    // Each byte is widened before its shift; a top byte of 0x80 or more shifted as a signed int
    // would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The byte count must not exceed 8, since a shift by 64 or more is undefined.
void write_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void encode_clock_record(const GBContext* ctx, uint64_t now, GBClockRecord* record) {
    // Bytes of the record that no field below fills are written out as zero, not as leftover stack
    // contents.
    std::memset(record, 0, sizeof(*record));
    const GBRealTimeClock& rtc = ctx->rtc;
    write_le(record->magic, kClockRecordMagic, 4);
    write_le(record->version, kClockRecordVersion, 4);
    write_le(record->saved_unix_time, now, 8);
    // Despite its name, last_time goes out as the cycles counted towards the next clock second;
    // apply_clock_record puts it back there.
    write_le(record->cycle_remainder, rtc.last_time, 8);
    record->s = rtc.s;
    record->m = rtc.m;
    record->h = rtc.h;
    record->dl = rtc.dl;
    record->dh = rtc.dh;
    record->latched_s = rtc.latched_s;
    record->latched_m = rtc.latched_m;
    record->latched_h = rtc.latched_h;
    record->latched_dl = rtc.latched_dl;
    record->latched_dh = rtc.latched_dh;
    record->latch_state = rtc.latch_state;
}

void apply_clock_record(GBContext* ctx, const GBClockRecordFields& f) {
    GBRealTimeClock& rtc = ctx->rtc;
    rtc.s = f.s;
    rtc.m = f.m;
    rtc.h = f.h;
    rtc.dl = f.dl;
    rtc.dh = f.dh;
    rtc.latched_s = f.latched_s;
    rtc.latched_m = f.latched_m;
    rtc.latched_h = f.latched_h;
    rtc.latched_dl = f.latched_dl;
    rtc.latched_dh = f.latched_dh;
    rtc.latch_state = f.latch_state;
    // The running flag is not in the record but follows from bit 6 of dh: 0x41 stops the clock,
    // 0x01 lets it run.
    rtc.active = (f.dh & 0x40) ? 0 : 1;
    // The mask keeps the remainder below 0x400000 cycles, so a stored 0x400005 becomes 5.
    rtc.last_time = f.cycle_remainder & kCycleRemainderMask;
}

// Runs the battery loader into a scratch copy so that cartridge RAM changes only when a
// whole record was delivered, whatever a failing loader did to its buffer.
bool load_battery_record(GBContext* ctx, const char* name) {
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(ctx->eram_size));
    // Without memory for the scratch copy the loader writes straight into cartridge RAM, and a
    // failing loader may then leave it changed.
    if (!scratch) return ctx->callbacks.load_battery_ram(ctx, name, ctx->eram, ctx->eram_size);
    // The copy starts from the current RAM, so bytes that a successful loader does not touch keep
    // their values.
    std::memcpy(scratch, ctx->eram, ctx->eram_size);
    bool loaded = ctx->callbacks.load_battery_ram(ctx, name, scratch, ctx->eram_size);
    if (loaded) std::memcpy(ctx->eram, scratch, ctx->eram_size);
    std::free(scratch);
    return loaded;
}

}  // namespace

// Checks magic and version before touching either output, so a rejected record leaves them as they
// were. Versions 1 and 2 are decoded alike.
bool quon_decode_rtc_persistence(const uint8_t record[kClockRecordSize], GBClockRecordFields* out,
                                 uint32_t* version) {
    if (!record || !out || !version) return false;
    uint32_t magic = read_le32(record + offsetof(GBClockRecord, magic));
    uint32_t stored_version = read_le32(record + offsetof(GBClockRecord, version));
    if (magic != kClockRecordMagic || (stored_version != 1 && stored_version != 2)) return false;
    std::memset(out, 0, sizeof(*out));
    out->saved_unix_time = read_le64(record + offsetof(GBClockRecord, saved_unix_time));
    out->cycle_remainder = read_le64(record + offsetof(GBClockRecord, cycle_remainder));
    // The eleven bytes from here are read by position, so GBClockRecord must keep s to latch_state
    // adjacent and in this order.
    const uint8_t* regs = record + offsetof(GBClockRecord, s);
    out->s = regs[0];
    out->m = regs[1];
    out->h = regs[2];
    out->dl = regs[3];
    out->dh = regs[4];
    out->latched_s = regs[5];
    out->latched_m = regs[6];
    out->latched_h = regs[7];
    out->latched_dl = regs[8];
    out->latched_dh = regs[9];
    out->latch_state = regs[10];
    *version = stored_version;
    return true;
}

void gb_context_try_load_battery_ram(GBContext* ctx) {
    // cart_type reads the header, so it has to stay behind the null and length tests.
    if (!ctx || !ctx->rom || ctx->rom_size < kHeaderEnd || !ctx->eram || ctx->eram_size == 0 ||
        !ctx->callbacks.load_battery_ram || !gb_cartridge_has_battery(cart_type(ctx))) {
        return;
    }
    char id[kSaveIdSize];
    resolved_save_id(ctx, id);
    if (load_battery_record(ctx, id)) {
        std::printf("[QUON] Loaded battery RAM for '%s'\n", id);
        return;
    }
    // Saving uses the resolved id, never the title, so RAM found under the old title is stored
    // under the id at the next save.
    if (!title_fallback_applies(ctx, id)) return;
    char title[17];
    legacy_title(ctx, title);
    if (load_battery_record(ctx, title)) {
        std::printf("[QUON] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

void gb_context_try_load_rtc(GBContext* ctx) {
    if (!ctx || !ctx->rom || ctx->rom_size < kHeaderEnd || !ctx->callbacks.load_rtc_data ||
        !clock_type(cart_type(ctx))) {
        return;
    }
    // Skipping the load does not set persistence_rejected, so a later save may still replace the
    // stored clock.
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[QUON] RTC persistence load explicitly ignored\n");
        return;
    }
    uint8_t record[kClockRecordSize] = {};
    char id[kSaveIdSize];
    resolved_save_id(ctx, id);
    char title[17] = {};
    bool via_title = false;
    if (!ctx->callbacks.load_rtc_data(ctx, id, record, kClockRecordSize)) {
        if (!title_fallback_applies(ctx, id)) return;
        legacy_title(ctx, title);
        if (!ctx->callbacks.load_rtc_data(ctx, title, record, kClockRecordSize)) return;
        via_title = true;
    }
    const char* name = via_title ? title : id;
    GBClockRecordFields fields;
    uint32_t version = 0;
    if (!quon_decode_rtc_persistence(record, &fields, &version)) {
        // The flag blocks later saves of both battery RAM and clock, so data in an unknown format
        // is not overwritten.
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[QUON] Rejected RTC data for '%s': unsupported magic or version; automatic persistence "
                     "overwrite suppressed\n",
                     name);
        return;
    }
    // The registers must be restored before the catch-up, which adds to them and depends on the
    // active flag derived here.
    apply_clock_record(ctx, fields);
    uint64_t now = host_time(ctx);
    // A running clock gains the time spent away: saved at 1000 and loaded at 1090, it advances 90
    // seconds. A stopped clock, an unknown time or a host clock that went backwards adds nothing.
    if (fields.saved_unix_time != 0 && ctx->rtc.active && now != 0 && now > fields.saved_unix_time) {
        gb_rtc_advance_seconds(ctx, now - fields.saved_unix_time);
    }
    if (via_title) {
        std::printf("[QUON] Loaded RTC data for '%s' via legacy title fallback\n", title);
    } else {
        std::printf("[QUON] Loaded RTC data for '%s' (serialization v%u)\n", id, version);
    }
}

bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0) return false;
    // The battery result is only remembered here, so a clock cartridge still tries to save its
    // clock after a failed RAM write. True is returned at the end only when both succeed.
    bool ok = gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    if (!ctx->rom || ctx->rom_size < kCartTypeEnd || !clock_type(cart_type(ctx))) return ok;
    // A clock cartridge with no way to store its clock reports failure even when its RAM was
    // saved.
    if (ctx->rom_size < kHeaderEnd || !ctx->callbacks.save_rtc_data) return false;
    // A rejected record stays as it was found: the clock is not written over it either.
    if (ctx->persistence_rejected) return false;
    GBClockRecord record;
    encode_clock_record(ctx, host_time(ctx), &record);
    char id[kSaveIdSize];
    resolved_save_id(ctx, id);
    bool saved = ctx->callbacks.save_rtc_data(ctx, id, &record, kClockRecordSize);
    if (saved) {
        std::printf("[QUON] Saved RTC data for '%s' (serialization v%u)\n", id, kClockRecordVersion);
    } else {
        std::printf("[QUON] Failed to save RTC data for '%s'\n", id);
    }
    return ok && saved;
}

// The data may come from a buffer other than the live RAM, but its size must match exactly, so a
// partial image is never stored.
bool gb_context_save_battery_snapshot(GBContext* ctx, const void* data, size_t size) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0 || size != ctx->eram_size || !data ||
        !ctx->callbacks.save_battery_ram) {
        return false;
    }
    if (ctx->persistence_rejected) {
        std::fprintf(stderr, "[QUON] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char id[kSaveIdSize];
    resolved_save_id(ctx, id);
    bool saved = ctx->callbacks.save_battery_ram(ctx, id, data, size);
    if (saved) {
        std::printf("[QUON] Saved battery RAM for '%s'\n", id);
    } else {
        std::printf("[QUON] Failed to save battery RAM for '%s'\n", id);
    }
    return saved;
}
