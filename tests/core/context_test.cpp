#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

TEST(Context, CreateWithoutConfigIsMonochromeWithAudioAndSerial) {
    ContextHolder ctx(nullptr);
    ASSERT_NE(ctx.ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_u32, 100u);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_EQ(ctx->rtc.active, 1);
}

TEST(Context, CompatibilityModeOnlyOnColourModel) {
    struct Row { uint32_t model; uint8_t compat; uint8_t expected; };
    for (Row row : {Row{0, 1, 0}, Row{1, 1, 1}, Row{2, 1, 0}, Row{1, 0, 0}}) {
        GBConfig config = test_config(row.model);
        config.cgb_compatibility_mode = row.compat;
        ContextHolder ctx(&config);
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, row.expected) << "model " << row.model;
        gb_context_reset(ctx, true);
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, row.expected) << "after reset, model " << row.model;
    }
}

TEST(Context, ApuOnlyWhenAudioEnabledIsExactlyOne) {
    for (uint8_t value : {0, 1, 2}) {
        GBConfig config = test_config(1);
        config.audio_enabled = value;
        ContextHolder ctx(&config);
        EXPECT_EQ(ctx->apu != nullptr, value == 1) << int(value);
    }
}

TEST(Context, DestroyNullIsHarmless) { gb_context_destroy(nullptr); }
