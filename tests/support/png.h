// A small reader for the expected-screen images of the ROM tests: 8-bit RGB and RGBA PNG files,
// not interlaced. Anything else is refused with a one-line reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row; alpha is dropped
};

bool png_read(const std::string& path, PngImage* image, std::string* error);
