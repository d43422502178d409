/*
 * Turns a PNG file, read whole into memory, into packed 0xRRGGBB pixels. png_read walks the chunks
 * up to IEND, checking each CRC, taking the size and colour type from IHDR and gathering the IDAT
 * bytes. Only then does zlib inflate them, unfilter restore the samples and the last loop pack
 * them. Each refusal in png_read goes through fail, which fills in the reason.
 */
#include "tests/support/png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr size_t kHeaderSize = 13;
constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kColourRgba = 6;
// Bounds the inflated buffer: at most 4096 rows of 4096 * 4 + 1 bytes, about 67 MB.
constexpr uint32_t kMaxSide = 4096;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, as
// the format demands: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the per-row filters in place; false on an unknown filter type.
bool unfilter(std::vector<uint8_t>* data, uint32_t width, uint32_t height, size_t bpp) {
    const size_t stride = width * bpp;
    // The row above the first counts as zeros.
    std::vector<uint8_t> previous(stride, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = data->data() + y * (stride + 1);
        const uint8_t filter = row[0];
        uint8_t* px = row + 1;
        for (size_t x = 0; x < stride; ++x) {
            // The left neighbour is the same channel of the previous pixel, hence bpp bytes back,
            // and already restored.
            const int a = x >= bpp ? px[x - bpp] : 0;
            const int b = previous[x];
            const int c = x >= bpp ? previous[x - bpp] : 0;
            switch (filter) {
                case 0: break;
                case 1: px[x] = static_cast<uint8_t>(px[x] + a); break;
                case 2: px[x] = static_cast<uint8_t>(px[x] + b); break;
                // The sum is taken in int, so 200 + 100 averages to 150 without wrapping first.
                case 3: px[x] = static_cast<uint8_t>(px[x] + (a + b) / 2); break;
                case 4: px[x] = static_cast<uint8_t>(px[x] + paeth(a, b, c)); break;
                default: return false;
            }
        }
        // The next row predicts from restored bytes, not filtered ones.
        std::memcpy(previous.data(), px, stride);
    }
    return true;
}

// Returns false so that a caller can report and leave in one statement.
bool fail(std::string* error, const std::string& path, const char* why) {
    *error = path + ": " + why;
    return false;
}

}  // namespace

bool png_read(const std::string& path, PngImage* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, path, "cannot be opened");
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(kSignature) || std::memcmp(file.data(), kSignature, sizeof(kSignature)) != 0)
        return fail(error, path, "is not a PNG file");

    uint32_t width = 0, height = 0;
    uint8_t colour = 0;
    bool have_header = false, have_end = false;
    std::vector<uint8_t> compressed;
    for (size_t at = sizeof(kSignature); at + kChunkOverhead <= file.size() && !have_end;) {
        const uint32_t length = be32(&file[at]);
        // The loop condition keeps this subtraction from going below zero.
        if (length > file.size() - at - kChunkOverhead) return fail(error, path, "has a truncated chunk");
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = type + 4;
        // The CRC covers the type and the data but not the length field.
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, type, length + 4));
        if (crc != be32(data + length)) return fail(error, path, "has a chunk with a bad CRC");
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != kHeaderSize) return fail(error, path, "has a malformed header");
            width = be32(data);
            height = be32(data + 4);
            colour = data[9];
            if (data[8] != 8 || (colour != kColourRgb && colour != kColourRgba) || data[12] != 0)
                return fail(error, path, "is not an 8-bit RGB or RGBA image without interlace");
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
                return fail(error, path, "has an unsupported size");
            have_header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            have_end = true;
        }
        at += kChunkOverhead + length;
    }
    if (!have_header || !have_end) return fail(error, path, "is truncated");

    const size_t bpp = colour == kColourRgba ? 4 : 3;
    // Each row has a filter byte in front: 2x2 RGB takes 2 * (2 * 3 + 1) = 14 bytes.
    std::vector<uint8_t> raw(size_t{height} * (width * bpp + 1));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // raw_size goes in as the capacity and comes back as the bytes produced, so too short a stream
    // is refused as well.
    if (uncompress(raw.data(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size())
        return fail(error, path, "has corrupt image data");
    if (!unfilter(&raw, width, height, bpp)) return fail(error, path, "uses an unknown row filter");

    // The caller's image is first touched here, so a refused file leaves it as it was.
    image->width = width;
    image->height = height;
    image->pixels.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = raw.data() + y * (width * bpp + 1) + 1;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * bpp;
            image->pixels[size_t{y} * width + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
    }
    return true;
}
