/*
 * Covers what creating, resetting and destroying a context settle: the defaults, the options that
 * are kept or dropped, and the battery RAM saved at the end. The creation tests leave the cleanup
 * to ContextHolder, while the save test calls gb_context_destroy itself because that call is its
 * subject.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // Model 2 drops the flag as model 0 does, so the condition is model 1 exactly and not any
    // nonzero model.
    for (Row row : {Row{0, 1, 0}, Row{1, 1, 1}, Row{2, 1, 0}, Row{1, 0, 0}}) {
        GBConfig config = test_config(row.model);
        config.cgb_compatibility_mode = row.compat;
        ContextHolder ctx(&config);
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, row.expected) << "model " << row.model;
        // Repeats the check because a reset must not bring a dropped flag back.
        gb_context_reset(ctx, true);
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, row.expected) << "after reset, model " << row.model;
    }
}

TEST(Context, ApuOnlyWhenAudioEnabledIsExactlyOne) {
    // 2 is nonzero and still gets no APU.
    for (uint8_t value : {0, 1, 2}) {
        GBConfig config = test_config(1);
        config.audio_enabled = value;
        ContextHolder ctx(&config);
        EXPECT_EQ(ctx->apu != nullptr, value == 1) << int(value);
    }
}

TEST(Context, DestroyNullIsHarmless) { gb_context_destroy(nullptr); }

namespace {

// Global because the callback is a plain function that cannot capture the test's variables.
int g_ram_saves = 0;

bool count_ram_save(GBContext*, const char*, const void*, size_t) {
    ++g_ram_saves;
    return true;
}

}  // namespace

// At destroy only a battery cartridge's RAM is written, and never after a rejected load.
TEST(Context, DestroySavesBatteryRamOnly) {
    struct Row {
        const char* label;
        uint8_t type;
        bool save_slot;
        bool rejected;
        int saves;
        bool suppressed_message;
    };
    const Row rows[] = {
        {"battery cartridge", 0x1B, true, false, 1, false},
        {"RAM without battery", 0x00, true, false, 0, false},
        {"no save slot", 0x1B, false, false, 0, false},
        {"rejected load", 0x1B, true, true, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = test_config(1);
        GBContext* ctx = gb_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        std::vector<uint8_t> rom = test_rom(0x8000, row.type, 0x00, 0x03);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        GBPlatformCallbacks callbacks{};
        // The struct starts zeroed, so without a save slot the pointer stays null.
        if (row.save_slot) callbacks.save_battery_ram = count_ram_save;
        gb_set_platform_callbacks(ctx, &callbacks);
        // Set by hand after a successful load, so the rows differ in this flag alone.
        ctx->persistence_rejected = row.rejected ? 1 : 0;
        // Cleared after the load, so only saves made by the destroy are counted.
        g_ram_saves = 0;
        testing::internal::CaptureStderr();
        gb_context_destroy(ctx);
        std::string err = testing::internal::GetCapturedStderr();
        // Ends the capture begun before the load. GoogleTest allows one stdout capture at a time,
        // so the next row depends on this.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_ram_saves, row.saves);
        EXPECT_EQ(err.find("[QUON] Automatic persistence save suppressed") != std::string::npos,
                  row.suppressed_message)
            << err;
    }
}
