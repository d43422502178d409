/*
 * Checks how gb_context_load_rom takes in an image and how save ids are derived from it. Loading
 * copies the image, restarts the clock and, if the header is long enough, sets the cartridge type,
 * sizes the RAM, looks for a multicart and asks the platform callbacks for persisted data. Refused
 * images must leave the earlier cartridge untouched. The save id tests cover a stored id, the
 * fallback to the header title and the final fallback to UNKNOWN_GAME. Tests that load twice
 * depend on the first load to leave state behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_mod.h"
#include "tests/support/fixtures.h"

namespace {

// The logo of the standard cartridge header, as it sits at 0x0104.
const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

GBConfig cgb_config() { return test_config(1); }

// A header-sized image with the given title bytes (all 16 written).
std::vector<uint8_t> titled_rom(const uint8_t (&title)[16]) {
    std::vector<uint8_t> rom = test_rom(0x8000, 0x00, 0x00, 0x00, "");
    // The parameter is a reference to an array of exactly 16 bytes, so this copy cannot run past
    // it. Elements a caller leaves out of its initializer are zero, which ends a short title.
    std::memcpy(&rom[0x134], title, 16);
    return rom;
}

}  // namespace

TEST(RomLoad, CartridgeRamSizeFollowsHeader) {
    struct Row {
        uint8_t type;
        uint8_t ram_code;
        size_t size;
    };
    // Types 0x05 and 0x06 get 512 bytes whatever the RAM code says. For the others the code alone
    // decides, even for type 0x00, and the sizes do not rise in order: code 4 means 128 KiB and
    // code 5 only 64 KiB. Unknown codes such as 0x06 and 0xFF give no RAM.
    const Row rows[] = {
        {0x05, 0x00, 512},     {0x06, 0x03, 512},     {0x00, 0x01, 0x800},   {0x00, 0x02, 0x2000},
        {0x1B, 0x03, 0x8000},  {0x1B, 0x04, 0x20000}, {0x1B, 0x05, 0x10000}, {0x0F, 0x00, 0},
        {0x1B, 0x06, 0},       {0x03, 0xFF, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type) + " code " + std::to_string(row.ram_code));
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        std::vector<uint8_t> rom = test_rom(0x8000, row.type, 0x00, row.ram_code);
        // Capture spans only the load, because the allocation message is part of what is checked:
        // one line with the size, or no output when there is no RAM.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx->mbc_type, row.type);
        EXPECT_EQ(ctx->eram_size, row.size);
        if (row.size == 0) {
            EXPECT_EQ(ctx->eram, nullptr);
            EXPECT_EQ(out, "");
        } else {
            // The assertion ends the test on a null pointer, before the loop below would read
            // through it.
            ASSERT_NE(ctx->eram, nullptr);
            EXPECT_EQ(out, "[QUON] Allocated " + std::to_string(row.size) + " bytes for External RAM\n");
            // Fresh RAM must be zeroed. ASSERT stops at the first bad byte; with EXPECT, the
            // largest row could report 131072 failures.
            for (size_t i = 0; i < row.size; ++i) ASSERT_EQ(ctx->eram[i], 0) << i;
        }
    }
}

TEST(RomLoad, ImageIsCopiedAndClockCleared) {
    GBConfig config = cgb_config();
    ContextHolder ctx(&config);
    std::vector<uint8_t> rom = test_rom(0x8000, 0x10, 0x00, 0x03);
    rom[0x7FFF] = 0xA5;
    // These leftovers differ from what a load should set, including active = 0, so the checks
    // below prove that the clock is really restarted.
    ctx->rtc.h = 5;
    ctx->rtc.active = 0;
    ctx->rtc.last_time = 123;
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    rom[0x7FFF] = 0;  // the context keeps its own copy
    EXPECT_NE(ctx->rom, rom.data());
    EXPECT_EQ(ctx->rom_size, 0x8000u);
    EXPECT_EQ(ctx->rom[0x7FFF], 0xA5);
    EXPECT_EQ(ctx->rtc.h, 0);
    EXPECT_EQ(ctx->rtc.last_time, 0u);
    EXPECT_EQ(ctx->rtc.active, 1);
}

// A second image replaces the first: its cartridge RAM is dropped and sized afresh, and a data mod
// bound to the first image does not survive.
TEST(RomLoad, SecondImageReplacesRamAndDropsDataMod) {
    GBConfig config = cgb_config();
    ContextHolder ctx(&config);
    std::vector<uint8_t> first = test_rom(0x8000, 0x1B, 0x00, 0x03);
    // The second image differs in size, type and RAM code, so no field can pass by keeping its old
    // value. RAM shrinks from 32 KiB to 8 KiB.
    std::vector<uint8_t> second = test_rom(0x10000, 0x03, 0x01, 0x02);
    ASSERT_TRUE(gb_context_load_rom(ctx, first.data(), first.size()));
    ctx->eram[0] = 0x99;
    // A zeroed block is enough, since only the pointer is examined after the second load.
    ctx->data_mod = static_cast<GBDataModState*>(std::calloc(1, sizeof(GBDataModState)));
    ASSERT_TRUE(gb_context_load_rom(ctx, second.data(), second.size()));
    EXPECT_EQ(ctx->data_mod, nullptr);
    EXPECT_EQ(ctx->rom_size, 0x10000u);
    EXPECT_EQ(ctx->mbc_type, 0x03);
    EXPECT_EQ(ctx->eram_size, 0x2000u);
    // The 0x99 written under the first image must be gone, so the old contents may not be carried
    // into the new buffer.
    EXPECT_EQ(ctx->eram[0], 0);
}

// An image too short for the RAM size byte is copied, but the header state of the previous image stays.
TEST(RomLoad, ImageShorterThanHeaderKeepsCartridgeState) {
    struct Row {
        size_t size;
        bool header_read;
    };
    // The RAM size byte is at 0x149. An image of 0x149 bytes ends at index 0x148 and misses it by
    // one; 0x14A bytes is the shortest image whose header is read.
    for (Row row : {Row{0x100, false}, Row{0x149, false}, Row{0x14A, true}}) {
        SCOPED_TRACE(row.size);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        std::vector<uint8_t> first = test_rom(0x8000, 0x03, 0x00, 0x02);
        ASSERT_TRUE(gb_context_load_rom(ctx, first.data(), first.size()));
        ctx->eram[7] = 0x42;
        ctx->rtc.m = 9;

        std::vector<uint8_t> image = test_rom(0x8000, 0x1B, 0x00, 0x03);
        // At 0x149 bytes the type byte at 0x147 is still present and says 0x1B, yet the old type
        // 0x03 is expected to stay: the header is applied as a whole or not at all.
        image.resize(row.size);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->rom_size, row.size);
        EXPECT_EQ(std::memcmp(ctx->rom, image.data(), row.size), 0);
        // The clock restarts for a short image too, so that step does not depend on the header.
        EXPECT_EQ(ctx->rtc.m, 0);
        EXPECT_EQ(ctx->rtc.active, 1);
        if (row.header_read) {
            EXPECT_EQ(ctx->mbc_type, 0x1B);
            EXPECT_EQ(ctx->eram_size, 0x8000u);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(ctx->mbc_type, 0x03);
            EXPECT_EQ(ctx->eram_size, 0x2000u);
            EXPECT_EQ(ctx->eram[7], 0x42);
            // A short image is still a successful load; the only sign of the skipped header is
            // this message on stderr.
            EXPECT_NE(err.find("shorter than the cartridge header"), std::string::npos) << err;
        }
    }
}

// Empty and oversized images are refused before anything is touched: the loaded image and its
// cartridge RAM stay. The oversized case passes a small buffer, so any read of it would be caught.
TEST(RomLoad, EmptyOrOversizedImageIsRefused) {
    uint8_t tiny[4] = {};
    struct Row {
        const char* label;
        const void* data;
        size_t size;
        const char* message;
    };
    // The ceiling is 0x2000000 bytes, 32 MiB, and is itself allowed, so 0x2000001 is the first
    // size refused. SIZE_MAX covers a size that would wrap around if anything were added to it
    // before the check.
    const Row rows[] = {
        {"null data", nullptr, 0x8000, "empty"},
        {"zero size", tiny, 0, "empty"},
        {"one byte over the ceiling", tiny, 0x2000001, "exceeds"},
        {"largest size", tiny, SIZE_MAX, "exceeds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        std::vector<uint8_t> first = test_rom(0x8000, 0x1B, 0x00, 0x03);
        ASSERT_TRUE(gb_context_load_rom(ctx, first.data(), first.size()));
        ctx->eram[1] = 0x5E;
        ctx->data_mod = static_cast<GBDataModState*>(std::calloc(1, sizeof(GBDataModState)));
        uint8_t* rom = ctx->rom;

        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_load_rom(ctx, row.data, row.size));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        // One newline means exactly one message, so a refusal may not go on to report a second
        // problem.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(ctx->rom, rom);
        EXPECT_EQ(ctx->rom_size, 0x8000u);
        // A successful load drops the data mod, so finding it here shows that the refusal comes
        // before that step.
        EXPECT_NE(ctx->data_mod, nullptr);
        EXPECT_EQ(ctx->eram_size, 0x8000u);
        EXPECT_EQ(ctx->eram[1], 0x5E);
    }
}

TEST(RomLoad, LargestAcceptedImageLoads) {
    GBConfig config = cgb_config();
    ContextHolder ctx(&config);
    // ROM size code 0x0A agrees with the length: 32 KiB shifted left by 10 is 32 MiB. The marker
    // in the last byte shows that the copy reaches the end.
    std::vector<uint8_t> rom = test_rom(0x2000000, 0x19, 0x0A, 0x00);
    rom.back() = 0xEE;
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    EXPECT_EQ(ctx->rom_size, 0x2000000u);
    EXPECT_EQ(ctx->rom[0x1FFFFFF], 0xEE);
}

TEST(RomLoad, Mbc1MulticartDetection) {
    struct Row {
        const char* label;
        uint8_t type;
        size_t size;
        bool logo;
        uint8_t want;
    };
    // The second logo is looked for at 0x40104, the header position within bank 0x10 (0x10 x
    // 0x4000 + 0x104). It is 48 bytes long, so the image needs at least 0x40134 bytes. Type 0x04
    // and MBC5 images carry both logos and must still be rejected.
    const Row rows[] = {
        {"MBC1 with a second header", 0x01, 0x100000, true, 1},
        {"MBC1+RAM", 0x02, 0x100000, true, 1},
        {"MBC1+RAM+battery, shortest image", 0x03, 0x40134, true, 1},
        {"one byte too short", 0x01, 0x40133, true, 0},
        {"no second header", 0x01, 0x100000, false, 0},
        {"type 0x04", 0x04, 0x100000, true, 0},
        {"MBC5", 0x19, 0x100000, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        // The flag starts at the opposite of the expected value, so the load has to write it in
        // both directions.
        ctx->mbc1_multicart = 1 - row.want;
        std::vector<uint8_t> rom = test_rom(row.size, row.type, 0x05, 0x00);
        std::memcpy(&rom[0x104], kLogo, sizeof(kLogo));
        // In the row that is one byte too short only 47 logo bytes fit, and the min keeps the copy
        // inside the vector.
        if (row.logo) std::memcpy(&rom[0x40104], kLogo, std::min(sizeof(kLogo), row.size - 0x40104));
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        EXPECT_EQ(ctx->mbc1_multicart, row.want);
    }
}

TEST(SaveId, SetStoresAtMost63Characters) {
    GBConfig config = cgb_config();
    ContextHolder ctx(&config);
    std::string long_id(70, 'x');
    // Index 62 is the last character kept. Marking it makes an id cut one character early differ
    // from the expected string.
    long_id[62] = 'E';
    gb_context_set_save_id(ctx, long_id.c_str());
    EXPECT_EQ(std::string(ctx->save_id), long_id.substr(0, 63));

    // The cast gives both list elements the type const char*; a bare nullptr would prevent the
    // list type from being deduced.
    for (const char* cleared : {static_cast<const char*>(nullptr), ""}) {
        // An id is stored again before each clear, so the second pass does not start from an id
        // that is already empty.
        gb_context_set_save_id(ctx, "Ossivane");
        gb_context_set_save_id(ctx, cleared);
        EXPECT_EQ(ctx->save_id[0], '\0');
    }
    gb_context_set_save_id(nullptr, "Ossivane");
}

TEST(SaveId, EffectiveIdFallsBackToTitleThenUnknown) {
    const uint8_t kTwoChars[16] = {'A', 'B'};
    const uint8_t kTrailingSpaces[16] = {'A', 'B', ' ', ' '};
    const uint8_t kHighByteFirst[16] = {0x80, 'A', 'B'};
    const uint8_t kCutAtControl[16] = {'A', 'B', 0x01, 'C', 'D'};
    const uint8_t kSixteen[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::vector<uint8_t> header_only = titled_rom(kTwoChars);
    // The title fills 0x134 to 0x143, so 0x144 bytes is the shortest image that holds it. One byte
    // less gives UNKNOWN_GAME, even though "AB" itself is still there.
    header_only.resize(0x144);
    std::vector<uint8_t> too_short = titled_rom(kTwoChars);
    too_short.resize(0x143);
    struct Row {
        const char* label;
        const char* save_id;
        std::vector<uint8_t> rom;  // empty: no image
        const char* title;
        const char* effective;
    };
    // The title ends at the first unprintable byte, so "CD" after the 0x01 is dropped, and a
    // leading 0x80 leaves nothing and triggers the fallback. Spaces are printable and stay. A
    // stored id overrides the title in the effective id but not in the title lookup.
    const Row rows[] = {
        {"set id wins", "Ossivane", titled_rom(kTwoChars), "AB", "Ossivane"},
        {"two-character title", "", titled_rom(kTwoChars), "AB", "AB"},
        {"trailing spaces stay", "", titled_rom(kTrailingSpaces), "AB  ", "AB  "},
        {"cut at the first unprintable byte", "", titled_rom(kCutAtControl), "AB", "AB"},
        {"sixteen printable characters", "", titled_rom(kSixteen), "0123456789ABCDEF", "0123456789ABCDEF"},
        {"title starts with 0x80", "", titled_rom(kHighByteFirst), "UNKNOWN_GAME", "UNKNOWN_GAME"},
        {"image just holds the title", "", header_only, "AB", "AB"},
        {"image ends inside the title", "", too_short, "UNKNOWN_GAME", "UNKNOWN_GAME"},
        {"no image", "", {}, "UNKNOWN_GAME", "UNKNOWN_GAME"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        if (!row.rom.empty()) ASSERT_TRUE(gb_context_load_rom(ctx, row.rom.data(), row.rom.size()));
        gb_context_set_save_id(ctx, row.save_id);

        char title[17];
        // Prefilling with 0x7F exposes a missing terminator. The title buffer needs 17 bytes: 16
        // characters and the closing zero.
        std::memset(title, 0x7F, sizeof(title));
        gb_context_get_rom_title(ctx, title);
        EXPECT_STREQ(title, row.title);
        EXPECT_EQ(title[16], '\0');

        char id[64];
        std::memset(id, 0x7F, sizeof(id));
        gb_context_get_save_id(ctx, id);
        EXPECT_STREQ(id, row.effective);
        // The id buffer must be zero to its end, not merely terminated, so no earlier bytes remain
        // behind a short id.
        for (size_t i = std::strlen(id); i < sizeof(id); ++i) EXPECT_EQ(id[i], '\0') << i;
    }
}

TEST(SaveId, DiffersFromLegacyTitleIsExact) {
    const uint8_t kTitle[16] = {'G', 'A', 'M', 'E'};
    struct Row {
        bool with_rom;
        const char* id;
        bool differs;
    };
    // The comparison is byte for byte: a change of case or a trailing space counts as different.
    // With no image the legacy title is UNKNOWN_GAME, so that id is the one that matches.
    const Row rows[] = {
        {true, "GAME", false},         {true, "game", true},          {true, "GAME ", true},
        {true, "Ossivane", true},      {false, "UNKNOWN_GAME", false}, {false, "GAME", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        std::vector<uint8_t> rom = titled_rom(kTitle);
        if (row.with_rom) ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        EXPECT_EQ(gb_save_id_differs_from_legacy_title(ctx, row.id), row.differs);
    }
}

namespace {

// The callbacks are plain functions that cannot capture a test's locals, so they count in globals,
// which must be zeroed before each load.
int g_battery_loads = 0;
int g_clock_loads = 0;

bool count_battery_load(GBContext*, const char*, void*, size_t) {
    ++g_battery_loads;
    // Returning false reports that nothing was loaded; the test needs only the number of calls.
    return false;
}

bool count_clock_load(GBContext*, const char*, void*, size_t) {
    ++g_clock_loads;
    return false;
}

}  // namespace

// Persisted data is read only when this load allocated cartridge RAM for a battery cartridge.
TEST(RomLoad, PersistedDataLoadsOnlyForBatteryCartridgeWithRam) {
    struct Row {
        const char* label;
        uint8_t type;
        uint8_t ram_code;
        size_t size;
        int battery_loads;
        int clock_loads;
    };
    // The clock is read only together with battery RAM: type 0x0F has a clock and a battery, but
    // without RAM neither callback runs. The last row has a fitting type and is cut at 0x149
    // bytes, so its header is not applied.
    const Row rows[] = {
        {"MBC5 with RAM and battery (no clock)", 0x1B, 0x03, 0x8000, 1, 0},
        {"MBC3 with clock, RAM and battery", 0x10, 0x03, 0x8000, 1, 1},
        {"RAM without battery", 0x00, 0x02, 0x8000, 0, 0},
        {"clock and battery, no RAM", 0x0F, 0x00, 0x8000, 0, 0},
        {"too short for the header", 0x10, 0x03, 0x149, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GBConfig config = cgb_config();
        ContextHolder ctx(&config);
        GBPlatformCallbacks callbacks{};
        callbacks.load_battery_ram = count_battery_load;
        callbacks.load_rtc_data = count_clock_load;
        // Registration has to come before the load, because the load itself makes the calls.
        gb_set_platform_callbacks(ctx, &callbacks);
        g_battery_loads = g_clock_loads = 0;
        std::vector<uint8_t> rom = test_rom(0x8000, row.type, 0x00, row.ram_code);
        rom.resize(row.size);
        ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
        EXPECT_EQ(g_battery_loads, row.battery_loads);
        EXPECT_EQ(g_clock_loads, row.clock_loads);
    }
}
