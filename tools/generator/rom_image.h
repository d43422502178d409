// Reading the ROM image a machine is generated from, and the header fields the generator uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ossivane_gen {

constexpr size_t kHeaderEnd = 0x150;  // an image must hold the whole cartridge header
constexpr size_t kCgbFlagOffset = 0x143;
constexpr size_t kCartridgeTypeOffset = 0x147;

struct RomImage {
    std::vector<uint8_t> bytes;
};

// Reads the image at path; false with a one-line reason in error when it is missing, unreadable,
// empty or too short to hold a cartridge header.
bool read_rom_image(const std::string& path, RomImage* image, std::string* error);

inline uint8_t rom_cgb_flag(const RomImage& image) { return image.bytes[kCgbFlagOffset]; }

}  // namespace ossivane_gen
