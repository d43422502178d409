/*
 * Builds the inputs tests start from: a context configuration, and a blank ROM image with just its
 * header filled in.
 */
#include "tests/support/fixtures.h"

#include <cstring>

GBConfig test_config(uint32_t model, bool compat, bool audio) {
    GBConfig config{};
    config.model = model;
    config.cgb_compatibility_mode = compat ? 1 : 0;
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 1;
    config.reserved_u32 = 100;
    return config;
}

std::vector<uint8_t> test_rom(size_t size, uint8_t cart_type, uint8_t rom_code, uint8_t ram_code, const char* title,
                              uint8_t cgb_flag) {
    std::vector<uint8_t> rom(size, 0);
    if (size < 0x150) return rom;
    std::strncpy(reinterpret_cast<char*>(&rom[0x134]), title, 16);
    // Goes after the title, whose 16 bytes run to 0x143 too.
    if (cgb_flag) rom[0x143] = cgb_flag;
    rom[0x147] = cart_type;
    rom[0x148] = rom_code;
    rom[0x149] = ram_code;
    uint8_t sum = 0;
    // Wraps modulo 256: 25 zero bytes would give 0xE7.
    for (size_t i = 0x134; i <= 0x14C; ++i) sum = static_cast<uint8_t>(sum - rom[i] - 1);
    rom[0x14D] = sum;
    return rom;
}
