// The cartridge clock: register access, latch sequences, ticking and rollover, catch-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// Clock cycles per second at normal speed, 2 to the power of 22.
constexpr uint32_t kSecond = 4194304;

// A context holding a 32 KiB image of the given cartridge type and a fresh running clock.
struct ClockCart {
    ContextHolder ctx;
    // The image is installed by hand instead of through gb_context_load_rom, so the tests start
    // without cartridge RAM or calls for persisted data. The context gets its own heap copy, as
    // the vector ends with the constructor.
    explicit ClockCart(uint8_t type) : ctx(nullptr) {
        std::vector<uint8_t> image = test_rom(0x8000, type, 0x00, 0x00);
        ctx->rom = static_cast<uint8_t*>(std::malloc(image.size()));
        std::memcpy(ctx->rom, image.data(), image.size());
        ctx->rom_size = image.size();
        ctx->mbc_type = type;
        std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
        ctx->rtc.active = 1;
    }
    // The register stays selected after the write, so a gb_rtc_read straight afterwards reads the
    // same one.
    void write(uint8_t reg, uint8_t value) {
        ctx->rtc_reg = reg;
        gb_rtc_write(ctx, value);
    }
    // Stores the fields directly, without the range reduction of a register write. A halt bit
    // given in dh therefore does not change rtc.active.
    void set_time(uint8_t h, uint8_t m, uint8_t s, uint8_t dl, uint8_t dh) {
        GBRealTimeClock& r = ctx->rtc;
        r.h = h;
        r.m = m;
        r.s = s;
        r.dl = dl;
        r.dh = dh;
    }
};

// One clock reading. The day number has nine bits: dl holds the low eight and bit 0 of dh the
// ninth. Bit 6 of dh is halt and bit 7 is day overflow.
struct Time {
    uint8_t h, m, s, dl, dh;
    bool operator==(const Time&) const = default;
};

Time live(const GBContext* ctx) { return {ctx->rtc.h, ctx->rtc.m, ctx->rtc.s, ctx->rtc.dl, ctx->rtc.dh}; }
Time latched(const GBContext* ctx) {
    const GBRealTimeClock& r = ctx->rtc;
    return {r.latched_h, r.latched_m, r.latched_s, r.latched_dl, r.latched_dh};
}

std::ostream& operator<<(std::ostream& os, const Time& t) {
    return os << int(t.h) << ":" << int(t.m) << ":" << int(t.s) << " dl=" << int(t.dl) << " dh=" << int(t.dh);
}

TEST(ClockRegisters, WritesReduceAndReadsShowTheLatch) {
    struct Case {
        uint8_t reg, value;
        Time after;
        uint8_t active;
    };
    // Seconds and minutes are reduced modulo 60 and hours modulo 24: 75 and 255 both give 15, 130
    // gives 10, and 30 hours gives 6. The high day byte is stored whole, and its halt bit drives
    // active: 0xFF stops the clock, 0x3F does not. Selections outside 0x08 to 0x0C change nothing.
    const Case cases[] = {
        {0x08, 75, {0, 0, 15, 0, 0}, 1},    {0x08, 0xFF, {0, 0, 15, 0, 0}, 1}, {0x09, 130, {0, 10, 0, 0, 0}, 1},
        {0x0A, 30, {6, 0, 0, 0, 0}, 1},     {0x0B, 0xFF, {0, 0, 0, 0xFF, 0}, 1}, {0x0C, 0xFF, {0, 0, 0, 0, 0xFF}, 0},
        {0x0C, 0x3F, {0, 0, 0, 0, 0x3F}, 1}, {0x0D, 5, {0, 0, 0, 0, 0}, 1},      {0x00, 5, {0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        ClockCart cart(0x10);
        // last_time holds the cycles counted towards the next second; a register write must leave
        // that fraction alone.
        cart.ctx->rtc.last_time = 1234;
        cart.ctx->rtc.latched_s = 44;
        cart.write(c.reg, c.value);
        EXPECT_EQ(live(cart.ctx), c.after) << int(c.reg) << " " << int(c.value);
        EXPECT_EQ(cart.ctx->rtc.active, c.active);
        EXPECT_EQ(cart.ctx->rtc.last_time, 1234u);
        EXPECT_EQ(cart.ctx->rtc.latched_s, 44);
    }
}

TEST(ClockRegisters, ReadsReturnLatchedBytesUnmasked) {
    ClockCart cart(0x10);
    GBRealTimeClock& r = cart.ctx->rtc;
    r.latched_s = 0xFE;
    r.latched_m = 1;
    r.latched_h = 2;
    r.latched_dl = 3;
    r.latched_dh = 0xFF;
    // The live seconds differ from the latched 0xFE, so a read that returned the running clock
    // would fail.
    r.s = 9;
    const uint8_t expected[] = {0xFE, 1, 2, 3, 0xFF};
    for (uint8_t reg = 0x08; reg <= 0x0C; ++reg) {
        cart.ctx->rtc_reg = reg;
        EXPECT_EQ(gb_rtc_read(cart.ctx), expected[reg - 0x08]);
    }
    cart.ctx->rtc_reg = 0x0D;
    EXPECT_EQ(gb_rtc_read(cart.ctx), 0xFF);
}

TEST(ClockLatch, Sequences) {
    struct Case {
        std::vector<uint8_t> writes;
        bool latches;
        uint8_t state;
    };
    // A 0 arms the latch and a 1 straight after it copies the time; anything else while armed
    // disarms it, even another 0. So 0, 0, 1 arms, disarms and then ignores the 1, while 0, 0, 0,
    // 1 arms again and latches. The state is 1 only while armed.
    const Case cases[] = {
        {{0, 1}, true, 0},    {{0, 0, 1}, false, 0}, {{1}, false, 0},       {{0, 2, 1}, false, 0},
        {{0, 0, 0, 1}, true, 0}, {{0}, false, 1},    {{0, 0}, false, 0},    {{0, 0, 0}, false, 1},
        {{7, 0, 1}, true, 0},
    };
    for (const Case& c : cases) {
        ClockCart cart(0x10);
        cart.set_time(1, 2, 3, 4, 0x01);
        for (uint8_t v : c.writes) gb_rtc_latch_write(cart.ctx, v);
        // Without a latch the copy still holds the zeros set by the ClockCart constructor.
        Time expected = c.latches ? Time{1, 2, 3, 4, 0x01} : Time{0, 0, 0, 0, 0};
        EXPECT_EQ(latched(cart.ctx), expected) << testing::PrintToString(c.writes);
        EXPECT_EQ(cart.ctx->rtc.latch_state, c.state) << testing::PrintToString(c.writes);
    }
}

TEST(ClockLatch, WrittenValueShowsOnlyAfterLatching) {
    ClockCart cart(0x10);
    cart.ctx->ram_enabled = 1;
    cart.ctx->rtc_mode = 1;
    cart.write(0x08, 30);
    EXPECT_EQ(gb_rtc_read(cart.ctx), 0);
    gb_rtc_latch_write(cart.ctx, 0);
    EXPECT_EQ(gb_rtc_read(cart.ctx), 0);
    gb_rtc_latch_write(cart.ctx, 1);
    EXPECT_EQ(gb_rtc_read(cart.ctx), 30);
    // Setting every bit also halts the clock, and latching must still work while it is stopped.
    cart.write(0x0C, 0xFF);
    gb_rtc_latch_write(cart.ctx, 0);
    gb_rtc_latch_write(cart.ctx, 1);
    cart.ctx->rtc_reg = 0x0C;
    EXPECT_EQ(gb_rtc_read(cart.ctx), 0xFF);
}

TEST(ClockTick, SecondElapsesOnTheExactCycle) {
    ClockCart cart(0x10);
    gb_rtc_tick(cart.ctx, kSecond - 1);
    EXPECT_EQ(cart.ctx->rtc.s, 0);
    EXPECT_EQ(cart.ctx->rtc.last_time, kSecond - 1);
    gb_rtc_tick(cart.ctx, 1);
    EXPECT_EQ(cart.ctx->rtc.s, 1);
    EXPECT_EQ(cart.ctx->rtc.last_time, 0u);
}

// Chunked ticking must match one large step: the remainder carries across calls.
TEST(ClockTick, ChunkedMatchesWhole) {
    ClockCart chunked(0x0F);
    ClockCart whole(0x0F);
    chunked.set_time(23, 59, 0, 0xFF, 0x01);
    whole.set_time(23, 59, 0, 0xFF, 0x01);
    uint64_t total = 0;
    // The step grows as 4, 19, 64, 199 and so on, so calls end at uneven points within a second.
    // Sixteen steps fit under the limit and add up to 161425144 cycles: 38 seconds and a remainder
    // of 2041592.
    for (uint32_t step = 4; total + step < 70ull * kSecond; step = step * 3 + 7) {
        gb_rtc_tick(chunked.ctx, step);
        total += step;
    }
    // The cast loses nothing, because the total stays below 70 x 4194304, which fits in 32 bits.
    gb_rtc_tick(whole.ctx, static_cast<uint32_t>(total));
    EXPECT_EQ(live(chunked.ctx), live(whole.ctx));
    EXPECT_EQ(chunked.ctx->rtc.last_time, whole.ctx->rtc.last_time);
    EXPECT_LT(chunked.ctx->rtc.last_time, kSecond);
}

// The machine tick hands the clock clock cycles: double speed needs twice the CPU cycles.
TEST(ClockTick, FollowsTheMachineClockInBothSpeeds) {
    for (uint8_t double_speed : {0, 1}) {
        ClockCart cart(0x10);
        cart.ctx->cgb_double_speed = double_speed;
        constexpr uint32_t kChunk = 1024;
        uint64_t cpu_cycles = uint64_t{kSecond} << double_speed;
        // Stops one chunk short of a full second, after 4095 calls at normal speed or 8191 at
        // double speed, so the single call below must complete it.
        for (uint64_t done = kChunk; done < cpu_cycles; done += kChunk) gb_tick(cart.ctx, kChunk);
        EXPECT_EQ(cart.ctx->rtc.s, 0) << int(double_speed);
        gb_tick(cart.ctx, kChunk);
        EXPECT_EQ(cart.ctx->rtc.s, 1) << int(double_speed);
        EXPECT_EQ(cart.ctx->rtc.last_time, 0u);
    }
}

TEST(ClockTick, OneSecondRollover) {
    struct Case {
        Time before, after;
    };
    // A field that reaches its limit goes to 0 and carries one upwards. Day 511 (0xFF with bit 0
    // set) wraps to 0 and sets overflow: 0x3F loses bit 0 and gains bit 7, giving 0xBE. Limits are
    // tested as "at or above", so 75 minutes becomes 0 with a single hour carried.
    const Case cases[] = {
        {{0, 0, 58, 0, 0}, {0, 0, 59, 0, 0}},
        {{0, 0, 59, 0, 0}, {0, 1, 0, 0, 0}},
        {{0, 59, 59, 0, 0}, {1, 0, 0, 0, 0}},
        {{23, 59, 59, 0x00, 0x00}, {0, 0, 0, 0x01, 0x00}},
        {{23, 59, 59, 0xFF, 0x00}, {0, 0, 0, 0x00, 0x01}},
        {{23, 59, 59, 0xFF, 0x01}, {0, 0, 0, 0x00, 0x80}},
        {{23, 59, 59, 0xFF, 0x3F}, {0, 0, 0, 0x00, 0xBE}},  // bits 1-5 kept, overflow set
        {{23, 59, 59, 0xFF, 0x3E}, {0, 0, 0, 0x00, 0x3F}},
        {{23, 59, 59, 0x05, 0x80}, {0, 0, 0, 0x06, 0x80}},  // overflow stays
        {{0, 0, 200, 0, 0}, {0, 1, 0, 0, 0}},               // out-of-range values roll at once
        {{0, 75, 59, 0, 0}, {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ClockCart cart(0x10);
        cart.set_time(c.before.h, c.before.m, c.before.s, c.before.dl, c.before.dh);
        cart.ctx->rtc.latched_s = 7;
        gb_rtc_tick(cart.ctx, kSecond);
        EXPECT_EQ(live(cart.ctx), c.after) << c.before;
        EXPECT_EQ(cart.ctx->rtc.latched_s, 7);
    }
}

TEST(ClockTick, HaltFreezesTheFraction) {
    ClockCart cart(0x10);
    cart.set_time(23, 59, 59, 0xFF, 0x01);
    gb_rtc_tick(cart.ctx, 1000);
    // 0x41 sets halt and keeps day bit 8. The three seconds that follow add nothing, not even to
    // the fraction of 1000 cycles, so after resuming, kSecond - 1000 cycles finish the second and
    // roll day 511 over.
    cart.write(0x0C, 0x41);
    gb_rtc_tick(cart.ctx, 3 * kSecond);
    EXPECT_EQ(live(cart.ctx), (Time{23, 59, 59, 0xFF, 0x41}));
    EXPECT_EQ(cart.ctx->rtc.last_time, 1000u);
    cart.write(0x0C, 0x01);
    gb_rtc_tick(cart.ctx, kSecond - 1000);
    EXPECT_EQ(live(cart.ctx), (Time{0, 0, 0, 0x00, 0x80}));
}

TEST(ClockTick, OnlyBatteryClockTypesAdvance) {
    struct Case {
        uint8_t type;
        bool advances;
    };
    for (Case c : {Case{0x0F, true}, Case{0x10, true}, Case{0x11, false}, Case{0x12, false}, Case{0x13, false},
                   Case{0x1B, false}}) {
        ClockCart cart(c.type);
        // Register writes work for each type in the list; only the ticking depends on the type.
        cart.write(0x08, 5);
        EXPECT_EQ(cart.ctx->rtc.s, 5);
        gb_rtc_tick(cart.ctx, 2 * kSecond);
        EXPECT_EQ(cart.ctx->rtc.s, c.advances ? 7 : 5) << int(c.type);
    }
    ClockCart no_image(0x10);
    // The type byte is at 0x147, just outside an image of this size, so the clock stays still
    // although mbc_type still says 0x10.
    no_image.ctx->rom_size = 0x147;
    gb_rtc_tick(no_image.ctx, kSecond);
    EXPECT_EQ(no_image.ctx->rtc.s, 0);
}

TEST(ClockCatchUp, AdvancesByElapsedSeconds) {
    struct Case {
        Time before;
        uint64_t seconds;
        Time after;
        uint8_t active;
    };
    // 90061 seconds is one day, hour, minute and second. Adding 512 days returns to the same day
    // number with overflow set. 1000 days leaves 488 after the wrap, that is 256 in bit 0 of dh
    // and 232 in dl. The halted row still advances by its 60 seconds.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 90061, {1, 1, 1, 1, 0x00}, 1},
        {{5, 6, 7, 8, 0x01}, 512ull * 86400, {5, 6, 7, 8, 0x81}, 1},
        {{23, 59, 59, 0xFF, 0x00}, 1, {0, 0, 0, 0x00, 0x01}, 1},
        {{23, 59, 59, 0xFF, 0x01}, 1, {0, 0, 0, 0x00, 0x80}, 1},
        {{0, 0, 0, 3, 0x3E}, 60, {0, 1, 0, 3, 0x00}, 1},   // bits 1-5 cleared
        {{0, 0, 0, 3, 0xC0}, 60, {0, 1, 0, 3, 0xC0}, 0},   // halt and overflow kept
        {{0, 0, 0, 0, 0}, 1000ull * 86400 + 1, {0, 0, 1, 1000 - 512 - 256, 0x81}, 1},
    };
    for (const Case& c : cases) {
        ClockCart cart(0x10);
        cart.set_time(c.before.h, c.before.m, c.before.s, c.before.dl, c.before.dh);
        cart.ctx->rtc.last_time = 99;
        // Set to 1 in each row, so the halted one passes only if the catch-up works out active
        // again from the halt bit.
        cart.ctx->rtc.active = 1;
        gb_rtc_advance_seconds(cart.ctx, c.seconds);
        EXPECT_EQ(live(cart.ctx), c.after) << c.before << " +" << c.seconds;
        // Unlike ticking, a catch-up also refreshes the latched copy. It deals in whole seconds,
        // so the cycle fraction stays at 99.
        EXPECT_EQ(latched(cart.ctx), c.after);
        EXPECT_EQ(cart.ctx->rtc.active, c.active);
        EXPECT_EQ(cart.ctx->rtc.last_time, 99u);
    }
}

TEST(ClockCatchUp, ZeroSecondsChangesNothing) {
    ClockCart cart(0x10);
    // Bits 1 to 5 of dh are set and the latch is still zero; any nonzero catch-up would alter
    // both, so equality shows that zero returns early.
    cart.set_time(1, 2, 3, 4, 0x3E);
    GBRealTimeClock before = cart.ctx->rtc;
    gb_rtc_advance_seconds(cart.ctx, 0);
    EXPECT_EQ(std::memcmp(&before, &cart.ctx->rtc, sizeof(before)), 0);
}

}  // namespace
