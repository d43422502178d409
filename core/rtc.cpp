// MBC3 real-time clock: register access, the latch sequence, the per-second step driven by
// emulated cycles, and the catch-up over elapsed host time.
#include "core/core.h"

namespace {

constexpr uint8_t kDayHighBit8 = 0x01;
constexpr uint8_t kDayHighOverflow = 0x80;
constexpr uint64_t kDaysPerCounter = 512;

// Only the clock cartridges with a battery let emulated time advance the clock.
inline bool clock_runs_with_time(const GBContext* ctx) {
    // The type byte sits at 0x147, so the image must hold at least 0x148 bytes first.
    return ctx->rom && ctx->rom_size >= 0x148 && (ctx->rom[0x147] == 0x0F || ctx->rom[0x147] == 0x10);
}

inline uint8_t active_from_day_high(uint8_t dh) { return (dh & kDayHighHalt) ? 0 : 1; }

void advance_one_second(GBRealTimeClock* rtc) {
    uint8_t t = static_cast<uint8_t>(rtc->s + 1);
    if (t < 60) {
        rtc->s = t;
        return;
    }
    rtc->s = 0;
    t = static_cast<uint8_t>(rtc->m + 1);
    if (t < 60) {
        rtc->m = t;
        return;
    }
    rtc->m = 0;
    t = static_cast<uint8_t>(rtc->h + 1);
    if (t < 24) {
        rtc->h = t;
        return;
    }
    rtc->h = 0;
    uint32_t day = (static_cast<uint32_t>(rtc->dh & kDayHighBit8) << 8) | rtc->dl;
    uint32_t next = day + 1;
    rtc->dl = static_cast<uint8_t>(next & 0xFF);
    // Day 511 (dl 0xFF, bit 0 of dh set) wraps to 0: mask 0x7E clears the high day bit, and the
    // overflow flag goes on. The other branch keeps that flag, so it stays set until dh is
    // written.
    if (day == kDaysPerCounter - 1) {
        rtc->dh = static_cast<uint8_t>((rtc->dh & 0x7E) | kDayHighOverflow);
    } else {
        rtc->dh = static_cast<uint8_t>((rtc->dh & 0xFE) | (next >> 8));
    }
}

}  // namespace

uint8_t gb_rtc_read(GBContext* ctx) {
    const GBRealTimeClock& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        // Reads come from the latched copy, so the fields belong to one moment even while the
        // clock runs on.
        case 0x08: return rtc.latched_s;
        case 0x09: return rtc.latched_m;
        case 0x0A: return rtc.latched_h;
        case 0x0B: return rtc.latched_dl;
        case 0x0C: return rtc.latched_dh;
        default: return 0xFF;
    }
}

void gb_rtc_write(GBContext* ctx, uint8_t value) {
    GBRealTimeClock& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        // Reduced into range so that the carry tests in advance_one_second start below their
        // limits: a written 75 is stored as 15. The latched copy stays as it was.
        case 0x08: rtc.s = value % 60; break;
        case 0x09: rtc.m = value % 60; break;
        case 0x0A: rtc.h = value % 24; break;
        case 0x0B: rtc.dl = value; break;
        case 0x0C:
            rtc.dh = value;
            rtc.active = active_from_day_high(value);
            break;
        default: break;
    }
}

void gb_rtc_latch_write(GBContext* ctx, uint8_t value) {
    GBRealTimeClock& rtc = ctx->rtc;
    if (rtc.latch_state == 0 && value == 0) {
        rtc.latch_state = 1;
        return;
    }
    bool armed = rtc.latch_state == 1;
    rtc.latch_state = 0;
    // Only a 1 written right after the arming 0 copies the live fields.
    if (armed && value == 1) {
        rtc.latched_s = rtc.s;
        rtc.latched_m = rtc.m;
        rtc.latched_h = rtc.h;
        rtc.latched_dl = rtc.dl;
        rtc.latched_dh = rtc.dh;
    }
}

void gb_rtc_tick(GBContext* ctx, uint32_t clock_cycles) {
    if (!ctx->rtc.active || !clock_runs_with_time(ctx)) return;
    GBRealTimeClock& rtc = ctx->rtc;
    // last_time holds the clock cycles short of a full second, not a time of day; the remainder
    // carries into the next tick.
    rtc.last_time += clock_cycles;
    while (rtc.last_time >= kClockCyclesPerSecond) {
        advance_one_second(&rtc);
        rtc.last_time -= kClockCyclesPerSecond;
    }
}

// Works out the carries by division instead of looping: 3 seconds added to day 511, 23:59:58 give
// total_s 61, total_m 60, total_h 24 and days 512, so the clock reads day 0, 00:00:01 with
// overflow set.
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds) {
    if (seconds == 0) return;
    GBRealTimeClock& rtc = ctx->rtc;
    uint8_t old_dh = rtc.dh;
    uint64_t total_s = seconds + rtc.s;
    rtc.s = static_cast<uint8_t>(total_s % 60);
    uint64_t total_m = total_s / 60 + rtc.m;
    rtc.m = static_cast<uint8_t>(total_m % 60);
    uint64_t total_h = total_m / 60 + rtc.h;
    rtc.h = static_cast<uint8_t>(total_h % 24);
    uint64_t days = total_h / 24 + (static_cast<uint64_t>(old_dh & kDayHighBit8) << 8) + rtc.dl;
    rtc.dl = static_cast<uint8_t>(days & 0xFF);
    uint8_t dh = static_cast<uint8_t>((days >> 8) & kDayHighBit8);
    dh |= old_dh & kDayHighHalt;
    if (days >= kDaysPerCounter || (old_dh & kDayHighOverflow)) dh |= kDayHighOverflow;
    rtc.dh = dh;
    rtc.active = active_from_day_high(old_dh);
    // Refreshes the copy too, so reads show the caught-up time without a latch sequence.
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}
