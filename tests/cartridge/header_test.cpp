// The built-in cartridge image: header fields, checksums, reproducible builds, and the bytes
// that the dispatcher and the executors rely on finding in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> rom = read_file(OSSIVANE_CARTRIDGE_IMAGE);
  return rom;
}

constexpr size_t kImageSize = 4u << 20;

TEST(CartridgeImage, HeaderFields) {
  const auto& rom = image();
  ASSERT_EQ(rom.size(), kImageSize);
  EXPECT_EQ(std::string(rom.begin() + 0x134, rom.begin() + 0x13C), "OSSIVANE");
  EXPECT_EQ(rom[0x13C], 0);
  EXPECT_EQ(rom[0x143], 0xC0);  // colour only
  EXPECT_EQ(rom[0x147], 0x1B);  // MBC5 + RAM + battery
  EXPECT_EQ(rom[0x148], 0x07);  // 4 MiB
  EXPECT_EQ(rom[0x149], 0x03);  // 32 KiB
  EXPECT_EQ(rom[0x100], 0x00);  // entry: NOP; JP nn
  EXPECT_EQ(rom[0x101], 0xC3);
}

TEST(CartridgeImage, Checksums) {
  const auto& rom = image();
  ASSERT_EQ(rom.size(), kImageSize);
  uint8_t header = 0;
  for (size_t i = 0x134; i < 0x14D; ++i) header = static_cast<uint8_t>(header - rom[i] - 1);
  EXPECT_EQ(rom[0x14D], header);
  uint16_t global = 0;
  for (size_t i = 0; i < rom.size(); ++i)
    if (i != 0x14E && i != 0x14F) global = static_cast<uint16_t>(global + rom[i]);
  EXPECT_EQ(rom[0x14E], global >> 8);
  EXPECT_EQ(rom[0x14F], global & 0xFF);
}

TEST(CartridgeImage, TwoBuildsAreByteIdentical) {
  const auto again = read_file(OSSIVANE_CARTRIDGE_REBUILD);
  ASSERT_EQ(again.size(), image().size());
  EXPECT_TRUE(again == image());
}

TEST(CartridgeImage, CarriesTheHramDmaRoutineAndLevelEntries) {
  const auto& rom = image();
  ASSERT_EQ(rom.size(), kImageSize);
  const uint8_t routine[] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
  auto bank0_end = rom.begin() + 0x4000;
  EXPECT_NE(std::search(rom.begin(), bank0_end, std::begin(routine), std::end(routine)), bank0_end);
  // each level bank starts with three JPs into its own window: code at the same addresses
  for (size_t bank = 6; bank <= 9; ++bank) {
    for (size_t k = 0; k < 3; ++k) {
      size_t at = bank * 0x4000 + k * 3;
      EXPECT_EQ(rom[at], 0xC3) << "bank " << bank;
      EXPECT_GE(rom[at + 2], 0x40) << "bank " << bank;
      EXPECT_LT(rom[at + 2], 0x80) << "bank " << bank;
    }
  }
  // the last bank is padding
  EXPECT_TRUE(std::all_of(rom.end() - 0x4000, rom.end(), [](uint8_t b) { return b == 0xFF; }));
}

// The header tool refuses bad input with one line and leaves an existing output alone.
TEST(CartridgeFixHeader, RejectsBadImagesAndKeepsTheOldOutput) {
  const std::string dir = ::testing::TempDir();
  const std::string out = dir + "fix_header_out.gbc";
  {
    std::ofstream keep(out, std::ios::binary);
    keep << "previous";
  }
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"short", 0x100}, {"oversized", (4u << 20) + 1}};
  for (const auto& c : cases) {
    const std::string in = dir + "fix_header_" + c.name + ".bin";
    {
      std::ofstream f(in, std::ios::binary);
      std::vector<char> bytes(c.size, 0);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cmd = std::string(OSSIVANE_FIX_HEADER) + " " + in + " " + out +
                            " --title OSSIVANE --cgb 0xC0 --type 0x1B --rom-size 0x07 --ram-size 0x03 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.name;
    auto kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous") << c.name;
  }
}

}  // namespace
