// The save id of an image picked in the ROM prompt, from its header against the built-in image's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/context.h"

namespace {

// An image of `size` bytes whose title area holds `title` (up to 16 bytes, NUL-padded).
std::vector<uint8_t> image_titled(const char* title, size_t size = 0x8000) {
    std::vector<uint8_t> image(size, 0);
    for (size_t i = 0; title[i] && i < 16 && 0x134 + i < size; ++i) image[0x134 + i] = static_cast<uint8_t>(title[i]);
    return image;
}

TEST(PickedImage, SaveIdKeepsOtherGamesOffTheBuiltInGamesFiles) {
    struct Case {
        const char* builtin_title;
        const char* title;
        size_t size;
        const char* id;
    } cases[] = {
        {"OSSIVANE", "OSSIVANE", 0x8000, "Ossivane"},           // a version of the built-in game
        {"OSSIVANE", "OSSIVANE", 0x14A, "Ossivane"},            // just long enough for its header
        {"OSSIVANE", "OSSIVANE", 0x149, "UNKNOWN_GAME"},        // too short: no header, no title
        {"OSSIVANE", "OTHERGAME", 0x8000, "OTHERGAME"},
        {"OSSIVANE", "GEOMETRIX    ", 0x8000, "GEOMETRIX    "},  // spaces are part of a title
        {"OSSIVANE", "", 0x8000, "UNKNOWN_GAME"},
        {"OSSIVANE", "Ossivane", 0x8000, "UNKNOWN_GAME"},       // would be the built-in game's files
        {"OSSIVANE", "X/Ossivane", 0x8000, "UNKNOWN_GAME"},
        {"OSSIVANE", "Ossivane/", 0x8000, "UNKNOWN_GAME"},
        {"", "", 0x8000, "UNKNOWN_GAME"},                       // two untitled images are not one game
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " at " + std::to_string(c.size) + " bytes");
        std::vector<uint8_t> builtin = image_titled(c.builtin_title);
        GBContext machine{};
        machine.rom = builtin.data();
        machine.rom_size = builtin.size();
        std::strcpy(machine.save_id, "Ossivane");
        const std::vector<uint8_t> picked = image_titled(c.title, c.size);
        char id[kSaveIdSize];
        gb_picked_image_save_id(&machine, picked.data(), picked.size(), id);
        EXPECT_STREQ(id, c.id);
    }
}

}  // namespace
