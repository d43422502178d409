// The timed helpers on the real core: stack traffic through work RAM and the cycles it charges.
#include <gtest/gtest.h>

#include "dispatch/timed.h"
#include "tests/support/fixtures.h"

namespace {

TEST(TimedHelpersOnTheCore, CallPushPopAndReturnThroughWorkRam) {
    const GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    ASSERT_NE(ctx.ctx, nullptr);
    ctx->sp = 0xD000;
    ctx->pc = 0x0150;
    const uint32_t start = ctx->cycles;

    quon_timed_call(ctx, 0x4000, 0x0153);
    EXPECT_EQ(ctx->pc, 0x4000);
    // The return address is stored high byte first at descending addresses: 0x01 at 0xCFFF, then
    // 0x53 at 0xCFFE.
    EXPECT_EQ(gb_read8(ctx, 0xCFFF), 0x01);
    EXPECT_EQ(gb_read8(ctx, 0xCFFE), 0x53);

    quon_timed_push16(ctx, 0xA1B2);
    EXPECT_EQ(ctx->sp, 0xCFFC);
    // The pop must undo the push exactly, leaving SP at 0xCFFE, or the return below would read the
    // wrong word.
    EXPECT_EQ(quon_timed_pop16(ctx), 0xA1B2);

    quon_timed_ret(ctx);
    EXPECT_EQ(ctx->pc, 0x0153);
    EXPECT_EQ(ctx->sp, 0xD000);
    // Call, push, pop and return are charged in that order, 68 cycles in total.
    EXPECT_EQ(ctx->cycles - start, 24u + 16u + 12u + 16u);
}

TEST(TimedHelpersOnTheCore, HlAutoIncrementStoresAndLoadsThroughHram) {
    const GBConfig config = test_config(1, false, false);
    ContextHolder ctx(&config);
    ASSERT_NE(ctx.ctx, nullptr);
    *gb_hl(ctx) = 0xFF80;
    // The last argument is the step applied to HL after the access, so the two stores go to 0xFF80
    // and 0xFF81.
    quon_timed_hl_write_auto(ctx, 0x11, 1);
    quon_timed_hl_write_auto(ctx, 0x22, 1);
    EXPECT_EQ(*gb_hl(ctx), 0xFF82);
    *gb_hl(ctx) = 0xFF81;
    // Reading downward returns the bytes in reverse order and leaves HL one below the first
    // address.
    EXPECT_EQ(quon_timed_hl_read_auto(ctx, -1), 0x22);
    EXPECT_EQ(quon_timed_hl_read_auto(ctx, -1), 0x11);
    EXPECT_EQ(*gb_hl(ctx), 0xFF7F);
}

}  // namespace
