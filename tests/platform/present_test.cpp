// Presentation's pure parts: the viewport of each scaling mode, the window-size presets, the
// recolouring of the classic green shades, the frame hash, the PPM bytes and the title rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "platform/present.h"

namespace fs = std::filesystem;

namespace {

// Runs the presentation helpers on fixed inputs and compares exact numbers, pixels, bytes and
// text, without opening a window. The viewport, recolouring and title tests walk tables of cases,
// while the hash test changes single pixels to pin down the arithmetic. The window-preset test
// writes shared globals and has to put them back. The screenshot tests use a temporary folder and
// capture standard output, because the printed lines are part of what they check. These ARGB
// shades serve as input for the recolouring, hash and screenshot tests.
constexpr uint32_t kGreen[4] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820};

// In 1000x720 the 160x144 picture could grow 6.25 times in width and 5 times in height. Modes 0
// and 1 take the smaller factor, giving 800x720 at x = (1000 - 800) / 2 = 100; mode 2 takes the
// larger, giving 1000x900 at y = (720 - 900) / 2 = -90. At 1920x1080 the smaller factor is 7.5,
// which mode 0 cuts to 7 and mode 1 keeps.
TEST(PresentViewportTest, EveryModeForSeveralWindowSizes) {
    struct Case {
        int mode;
        int w, h;
        // Position, then size. A negative position means that the picture overhangs the window and
        // is cropped on both sides.
        GBViewport expected;
    } cases[] = {
        {0, 1000, 720, {100, 0, 800, 720}},
        {1, 1000, 720, {100, 0, 800, 720}},
        {2, 1000, 720, {0, -90, 1000, 900}},
        {3, 1000, 720, {0, 0, 1000, 720}},
        {0, 800, 720, {0, 0, 800, 720}},
        {1, 800, 720, {0, 0, 800, 720}},
        {2, 800, 720, {0, 0, 800, 720}},
        {3, 800, 720, {0, 0, 800, 720}},
        {0, 1920, 1080, {400, 36, 1120, 1008}},
        {1, 1920, 1080, {360, 0, 1200, 1080}},
        {2, 1920, 1080, {0, -324, 1920, 1728}},
        {3, 1920, 1080, {0, 0, 1920, 1080}},
        // Smaller than the picture: pixel perfect keeps one whole scale and crops.
        {0, 100, 100, {-30, -22, 160, 144}},
        {1, 100, 100, {0, 5, 100, 90}},
        {2, 100, 100, {-5, 0, 111, 100}},
        {3, 100, 100, {0, 0, 100, 100}},
        {0, 157, 140, {-1, -2, 160, 144}},  // offsets truncate toward zero
        {0, 159, 143, {0, 0, 160, 144}},
        {1, 161, 145, {0, 0, 161, 145}},
        // Rounding of the aspect modes: 0.5 up.
        {1, 1000, 1000, {0, 50, 1000, 900}},
        {2, 1000, 1000, {-55, 0, 1111, 1000}},
        // Non-positive sizes count as the picture's own.
        {0, 0, 0, {0, 0, 160, 144}},
        {1, -5, 288, {0, 72, 160, 144}},
        {2, 320, 0, {0, -72, 320, 288}},
        // Any other mode stretches.
        {7, 640, 480, {0, 0, 640, 480}},
        {-1, 640, 480, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        const GBViewport v = compute_game_viewport(c.mode, c.w, c.h);
        EXPECT_EQ(v.x, c.expected.x) << "mode " << c.mode << " in " << c.w << "x" << c.h;
        EXPECT_EQ(v.y, c.expected.y) << "mode " << c.mode << " in " << c.w << "x" << c.h;
        EXPECT_EQ(v.w, c.expected.w) << "mode " << c.mode << " in " << c.w << "x" << c.h;
        EXPECT_EQ(v.h, c.expected.h) << "mode " << c.mode << " in " << c.w << "x" << c.h;
    }
}

TEST(PresentViewportTest, WindowPresetsWithoutAWindow) {
    // With a real window the sizes could depend on the display, so the test stops here if one
    // exists.
    ASSERT_EQ(g_window, nullptr);
    const int saved_scale = g_scale;
    for (int scale = 1; scale <= 8; ++scale) {
        g_scale = scale;
        apply_window_scale_preset();
        EXPECT_EQ(g_windowed_width, 160 * scale);
        EXPECT_EQ(g_windowed_height, 144 * scale);
        EXPECT_EQ(g_game_viewport.x, 0);
        EXPECT_EQ(g_game_viewport.y, 0);
        EXPECT_EQ(g_game_viewport.w, 160 * scale);
        EXPECT_EQ(g_game_viewport.h, 144 * scale);
        char name[32];
        // Builds the expected menu label from the same numbers, for example `3x (480x432)` for
        // scale 3.
        std::snprintf(name, sizeof(name), "%dx (%dx%d)", scale, 160 * scale, 144 * scale);
        EXPECT_STREQ(g_scale_names[scale - 1], name);
    }
    g_scale = saved_scale;
    // Restoring `g_scale` alone would leave the window size and the viewport of scale 8 behind, so
    // they are worked out again for the saved scale.
    apply_window_scale_preset();
}

TEST(PresentRecolourTest, ReplacesExactlyTheFourGreenShades) {
    // The last five pixels must pass through every palette unchanged. The near misses show that
    // all 32 bits have to match, alpha included.
    const std::vector<uint32_t> in = {
        kGreen[0], kGreen[1], kGreen[2], kGreen[3],
        0xFF88C071,  // one bit off colour 1
        0x0088C070,  // colour 1 without its alpha
        0xFF000000, 0xFFFFFFFF, 0x12345678,
    };
    struct Case {
        int palette;
        std::vector<uint32_t> out;
    } cases[] = {
        {0, in},
        {1,
         {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000, 0xFF88C071, 0x0088C070, 0xFF000000, 0xFFFFFFFF,
          0x12345678}},
        {2,
         {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000, 0xFF88C071, 0x0088C070, 0xFF000000, 0xFFFFFFFF,
          0x12345678}},
        {3, in},  // rows the menu does not offer leave the picture as it is
        {-1, in},
    };
    for (const Case& c : cases) {
        // The filler differs from every input and expected pixel, so one that is not written shows
        // up. Palettes that change nothing must still copy the picture.
        std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
        recolour_pixels(in.data(), out.data(), static_cast<int>(in.size()), c.palette);
        EXPECT_EQ(out, c.out) << "palette " << c.palette;
    }
    // Row 0 is the source of the replacement, and the names follow the rows.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_palettes[0][i], kGreen[i]);
    EXPECT_STREQ(g_palette_names[1], "Black & White (Pocket)");
}

// The hash starts at 0 and for each pixel multiplies by 33, then XORs the pixel in, within 32
// bits. Changing the last two pixels of a black picture keeps the sums small: 1 then 5 gives (1 x
// 33) ^ 5 = 36.
TEST(PresentFrameHashTest, KnownPictures) {
    std::vector<uint32_t> picture(kScreenPixels, kGreen[0]);
    EXPECT_EQ(frame_hash(picture.data()), 0xE7520000u);
    std::fill(picture.begin(), picture.end(), 0u);
    EXPECT_EQ(frame_hash(picture.data()), 0u);
    picture.back() = 1;
    EXPECT_EQ(frame_hash(picture.data()), 1u);
    picture.back() = 0;
    picture[kScreenPixels - 2] = 1;
    EXPECT_EQ(frame_hash(picture.data()), 33u);  // h x 33 before the next pixel
    picture[kScreenPixels - 1] = 5;
    EXPECT_EQ(frame_hash(picture.data()), 33u ^ 5u);
}

// The process id in the folder name keeps test processes that run at the same time out of each
// other's files.
class PresentPpmTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ossivane_ppm_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

TEST_F(PresentPpmTest, WritesHeaderAndRgbRowsAndPrintsHashAndPath) {
    std::vector<uint32_t> picture(kScreenPixels, kGreen[0]);
    picture[0] = 0xFF123456;
    picture[159] = 0x00ABCDEF;  // alpha is dropped
    picture[160] = 0xFF010203;  // first pixel of the second row
    picture[kScreenPixels - 1] = 0xFFFEDCBA;
    // The detour through `sub/..` checks that the printed path is the resolved one. `sub` has to
    // exist, or the system could not open a path that passes through it.
    const std::string path = (dir_ / "sub" / ".." / "shot.ppm").string();
    fs::create_directories(dir_ / "sub");

    testing::internal::CaptureStdout();
    save_ppm(path.c_str(), picture.data(), 7, kScreenWidth, kScreenHeight);
    const std::string out = testing::internal::GetCapturedStdout();
    const fs::path resolved = dir_ / "shot.ppm";
    // The hash is printed as eight upper-case hex digits. It is computed here with `frame_hash`,
    // so this checks the output format, while `KnownPictures` checks the value.
    EXPECT_EQ(out, "[AUTO] Frame 7 hash: " + [&] {
        char hash[16];
        std::snprintf(hash, sizeof(hash), "%08X", frame_hash(picture.data()));
        return std::string(hash);
    }() + "\n[AUTO] Saved screenshot: " + resolved.string() + "\n");

    const std::string bytes = read(resolved);
    // The header is 15 bytes and the pixels take 160 x 144 x 3 = 69120, which makes 69135. The
    // size check is fatal because the reads below index into these bytes.
    ASSERT_EQ(bytes.size(), 69135u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n160 144\n255\n");
    // Three bytes per pixel with no padding between rows: pixel 160 starts at 15 + 480 = 495,
    // right after pixel 159.
    auto rgb = [&](int pixel) { return bytes.substr(15 + static_cast<size_t>(pixel) * 3, 3); };
    EXPECT_EQ(rgb(0), std::string("\x12\x34\x56", 3));
    EXPECT_EQ(rgb(1), std::string("\xE0\xF8\xD0", 3));
    EXPECT_EQ(rgb(159), std::string("\xAB\xCD\xEF", 3));
    EXPECT_EQ(rgb(160), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(rgb(kScreenPixels - 1), std::string("\xFE\xDC\xBA", 3));
}

TEST_F(PresentPpmTest, UnwritablePathPrintsOnlyTheHash) {
    std::vector<uint32_t> picture(kScreenPixels, kGreen[0]);
    const fs::path path = dir_ / "missing" / "shot.ppm";
    testing::internal::CaptureStdout();
    save_ppm(path.string().c_str(), picture.data(), 12, kScreenWidth, kScreenHeight);
    // The hash line does not depend on the file being opened. The value is the one `KnownPictures`
    // expects for a picture filled with the first green.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 12 hash: E7520000\n");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));  // directories are not created
}

// A guest frame sets the title when its frame count is a multiple of 60, whatever the present
// count: frame 60 at present 75 does, frame 61 at present 90 does not. Other presents go by every
// 30th present. Before the first frame they show presents / 30, so present 60 gives (2); after it
// they show the frame count marked as working.
TEST(PresentTitleTest, TitleRule) {
    struct Case {
        bool guest;
        int32_t frames;
        uint64_t presents;
        const char* title;  // empty: the present sets none
    } cases[] = {
        {true, 60, 75, "Pellucid - Frame 60"},
        {true, 120, 120, "Pellucid - Frame 120"},
        {true, 59, 60, ""},
        {true, 61, 90, ""},
        {false, 0, 30, "Pellucid - Starting... (1)"},
        {false, 0, 60, "Pellucid - Starting... (2)"},
        {false, 0, 59, ""},
        {false, 3, 90, "Pellucid - Frame 3 (Working...)"},
        {false, 3, 91, ""},
        {false, 60, 120, "Pellucid - Frame 60 (Working...)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_title_for_present(c.guest, c.frames, c.presents), c.title)
            << (c.guest ? "guest frame " : "intermediate present, frame ") << c.frames << ", present " << c.presents;
    }
}

}  // namespace
