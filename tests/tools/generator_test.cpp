// The generator: the configuration template from the header, reading the image, and rewriting only
// what changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tools/generator/config_writer.h"
#include "tools/generator/generator.h"
#include "tools/generator/rom_image.h"

namespace fs = std::filesystem;
using namespace ossivane_gen;

namespace {

constexpr size_t kMiB = 1024 * 1024;

RomImage image_of(std::vector<uint8_t> bytes) { return RomImage{std::move(bytes)}; }

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temporary folder, removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("ossivane_gen_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(GeneratorTemplate, BuiltInCartridgeHeaderGivesTheExactTemplate) {
    // Colour-only, MBC5 with RAM and battery, 4 MiB, 32 KiB of RAM.
    const RomImage image = image_of(test_rom(4 * kMiB, 0x1B, 0x07, 0x03, "OSSIVANE", 0xC0));
    const GBConfig config = derive_config_template(image);
    uint8_t expected[sizeof(GBConfig)] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
                                          0x01, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&config, expected, sizeof(expected)), 0);
}

TEST(GeneratorTemplate, ModelAndColourFlagsFollowTheHeader) {
    struct Row {
        uint8_t cgb_flag;
        uint32_t model;
        uint8_t capable;
        uint8_t only;
    };
    const Row rows[] = {
        {0x00, 0, 0, 0},  // monochrome cartridge
        {0x80, 1, 1, 0},  // colour-capable
        {0xC0, 1, 1, 1},  // colour-only
    };
    for (const Row& row : rows) {
        const GBConfig config = derive_config_template(image_of(test_rom(0x8000, 0x00, 0x00, 0x00, "T", row.cgb_flag)));
        EXPECT_EQ(config.model, row.model) << int(row.cgb_flag);
        EXPECT_EQ(config.rom_cgb_capable, row.capable) << int(row.cgb_flag);
        EXPECT_EQ(config.rom_cgb_only, row.only) << int(row.cgb_flag);
        EXPECT_EQ(config.audio_enabled, 1);
        EXPECT_EQ(config.serial_enabled, 1);
        EXPECT_EQ(config.reserved_u32, 100u);
    }
}

TEST(GeneratorImage, MissingEmptyAndShortImagesAreRefused) {
    TempDir dir;
    struct Row {
        const char* name;
        long size;  // -1: no file at all
        bool accepted;
        const char* reason;
    };
    const Row rows[] = {
        {"missing.gb", -1, false, "no ROM image there"},
        {"empty.gb", 0, false, "the ROM image is empty"},
        {"short.gb", 0x14F, false, "the ROM image is too short (335 bytes"},
        {"header_only.gb", 0x150, true, ""},
    };
    for (const Row& row : rows) {
        const fs::path path = dir.path / row.name;
        if (row.size >= 0) write_file(path, std::vector<uint8_t>(static_cast<size_t>(row.size), 0));
        RomImage image;
        std::string error;
        EXPECT_EQ(read_rom_image(path.string(), &image, &error), row.accepted) << row.name;
        EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << row.name;
        if (row.accepted) EXPECT_EQ(image.bytes.size(), static_cast<size_t>(row.size));
    }
    RomImage image;
    std::string error;
    EXPECT_FALSE(read_rom_image(dir.path.string(), &image, &error)) << "a directory is no image";
}

TEST(GeneratorLayer, RerunsRewriteOnlyTheFilesWhoseContentChanged) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    const fs::path out = dir.path / "generated" / "game";
    std::vector<uint8_t> bytes = test_rom(0x8000, 0x00, 0x00, 0x00, "GAME", 0x80);
    write_file(rom, bytes);
    std::string error;
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;

    const std::vector<std::string> names = {"config.cpp", "dispatch.cpp", "pages.h", "pages.cpp", "rom.bin",
                                            "rom_image.S"};
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    auto rewritten = [&]() {
        std::map<std::string, bool> changed;
        for (const std::string& name : names) changed[name] = fs::last_write_time(out / name) != old_time;
        return changed;
    };
    auto age_all = [&]() {
        for (const std::string& name : names) fs::last_write_time(out / name, old_time);
    };

    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    for (const auto& [name, changed] : rewritten()) EXPECT_FALSE(changed) << name << " rewritten unchanged";

    // A code byte changes only the embedded image; the colour flag also changes the template.
    bytes[0x200] = 0x76;
    write_file(rom, bytes);
    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    std::map<std::string, bool> changed = rewritten();
    EXPECT_TRUE(changed["rom.bin"]);
    EXPECT_FALSE(changed["config.cpp"]);
    EXPECT_FALSE(changed["rom_image.S"]);
    EXPECT_EQ(read_file(out / "rom.bin"), std::string(bytes.begin(), bytes.end()));

    bytes = test_rom(0x8000, 0x00, 0x00, 0x00, "GAME", 0xC0);
    write_file(rom, bytes);
    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    changed = rewritten();
    EXPECT_TRUE(changed["config.cpp"]);
    EXPECT_FALSE(changed["dispatch.cpp"]);
    EXPECT_FALSE(changed["pages.cpp"]);
}

TEST(GeneratorLayer, RefusedImageLeavesTheExistingLayerAlone) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    const fs::path out = dir.path / "out";
    write_file(rom, test_rom(0x8000, 0x00, 0x00, 0x00, "GAME"));
    std::string error;
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    const std::string config = read_file(out / "config.cpp");
    const std::string image = read_file(out / "rom.bin");

    write_file(rom, std::vector<uint8_t>(0x100, 0));  // truncated in the header
    EXPECT_FALSE(write_layer(rom.string(), out.string(), &error));
    EXPECT_NE(error.find("too short"), std::string::npos) << error;
    EXPECT_EQ(read_file(out / "config.cpp"), config);
    EXPECT_EQ(read_file(out / "rom.bin"), image);
}

TEST(GeneratorLayer, UnwritableOutputIsReported) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    write_file(rom, test_rom(0x8000, 0x00, 0x00, 0x00, "GAME"));
    const fs::path blocker = dir.path / "file";
    write_file(blocker, {1});
    std::string error;
    EXPECT_FALSE(write_layer(rom.string(), (blocker / "out").string(), &error));
    EXPECT_NE(error.find("cannot create the output directory"), std::string::npos) << error;
}
