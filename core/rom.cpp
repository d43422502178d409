// ROM image loading: the context's copy of the image, the cartridge header it reads
// (type, RAM size, MBC1 multicart wiring), cartridge RAM and the save id.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace {

constexpr size_t kHeaderTitle = 0x0134;
constexpr size_t kHeaderTitleLength = 16;
constexpr size_t kHeaderCartridgeType = 0x0147;
constexpr size_t kHeaderRamSize = 0x0149;
constexpr size_t kHeaderLogoLength = 48;

// An image must reach the RAM size byte before the header is read.
constexpr size_t kMinHeaderImageSize = kHeaderRamSize + 1;
// Same ceiling as the ROM prompt; larger images are refused before anything is touched.
constexpr size_t kMaxRomImageSize = 0x2000000;

// A multicart repeats the cartridge header in its second 256 KiB block.
constexpr size_t kMulticartLogoOffset = 0x40104;

constexpr size_t kMbc2RamSize = 512;

constexpr char kUnknownTitle[] = "UNKNOWN_GAME";

// The logo every cartridge header carries at 0x0104-0x0133.
constexpr uint8_t kCartridgeLogo[kHeaderLogoLength] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

bool is_mbc2(uint8_t cart_type) { return cart_type == 0x05 || cart_type == 0x06; }

// Cartridge RAM size from the header alone: a type without RAM still gets what the size code says.
size_t cartridge_ram_size(uint8_t cart_type, uint8_t ram_code) {
    if (is_mbc2(cart_type)) return kMbc2RamSize;
    switch (ram_code) {
        case 0x01: return 0x800;
        case 0x02: return 0x2000;
        case 0x03: return 0x8000;
        case 0x04: return 0x20000;
        case 0x05: return 0x10000;
        default: return 0;
    }
}

void clear_clock(GBContext* ctx) {
    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;
}

// Replaces the cartridge RAM with a fresh, zeroed one sized from the header; the old contents are dropped.
void allocate_cartridge_ram(GBContext* ctx) {
    size_t size = cartridge_ram_size(ctx->rom[kHeaderCartridgeType], ctx->rom[kHeaderRamSize]);
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    if (size == 0) return;
    ctx->eram = static_cast<uint8_t*>(std::calloc(1, size));
    if (!ctx->eram) return;
    ctx->eram_size = size;
    std::printf("[QUON] Allocated %zu bytes for External RAM\n", size);
    if (gb_cartridge_has_battery(ctx->mbc_type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

}  // namespace

bool gb_cartridge_has_battery(uint8_t cart_type) {
    switch (cart_type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

bool gb_detect_mbc1_multicart(const GBContext* ctx) {
    if (!ctx->rom || ctx->rom_size < kMulticartLogoOffset + kHeaderLogoLength) return false;
    uint8_t cart_type = ctx->rom[kHeaderCartridgeType];
    if (cart_type < 0x01 || cart_type > 0x03) return false;
    return std::memcmp(ctx->rom + kMulticartLogoOffset, kCartridgeLogo, kHeaderLogoLength) == 0;
}

bool gb_context_load_rom(GBContext* ctx, const void* data, size_t size) {
    // Refused before anything changes, so the image and cartridge RAM already held stay intact.
    if (!data || size == 0) {
        std::fprintf(stderr, "[QUON] ROM image is empty; keeping the current image\n");
        return false;
    }
    if (size > kMaxRomImageSize) {
        std::fprintf(stderr, "[QUON] ROM image of %zu bytes exceeds %zu bytes; keeping the current image\n", size,
                     kMaxRomImageSize);
        return false;
    }
    // A data mod is verified against one image and must not overlay another.
    quon_data_mod_unload(ctx);
    std::free(ctx->rom);
    ctx->rom_size = 0;
    ctx->rom = static_cast<uint8_t*>(std::malloc(size));
    if (!ctx->rom) return false;
    std::memcpy(ctx->rom, data, size);
    ctx->rom_size = size;
    clear_clock(ctx);
    if (size < kMinHeaderImageSize) {
        std::fprintf(stderr,
                     "[QUON] ROM image of %zu bytes is shorter than the cartridge header; header not read\n", size);
        return true;
    }
    ctx->mbc_type = ctx->rom[kHeaderCartridgeType];
    ctx->mbc1_multicart = gb_detect_mbc1_multicart(ctx) ? 1 : 0;
    allocate_cartridge_ram(ctx);
    return true;
}

void gb_context_set_save_id(GBContext* ctx, const char* id) {
    if (!ctx) return;
    std::memset(ctx->save_id, 0, kSaveIdSize);
    if (id) std::strncpy(ctx->save_id, id, kSaveIdSize - 1);
}

void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    std::memset(out, 0, kSaveIdSize);
    if (ctx->save_id[0]) {
        std::strncpy(out, ctx->save_id, kSaveIdSize - 1);
        return;
    }
    char title[kHeaderTitleLength + 1];
    gb_context_get_rom_title(ctx, title);
    std::strncpy(out, title, kSaveIdSize - 1);
}

bool gb_rom_image_title(const uint8_t* image, size_t size, char out[17]) {
    std::memset(out, 0, kHeaderTitleLength + 1);
    if (image && size >= kHeaderTitle + kHeaderTitleLength) {
        for (size_t i = 0; i < kHeaderTitleLength; ++i) {
            uint8_t byte = image[kHeaderTitle + i];
            out[i] = (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '\0';
        }
        if (out[0]) return true;
        std::memset(out, 0, kHeaderTitleLength + 1);
    }
    std::memcpy(out, kUnknownTitle, sizeof(kUnknownTitle));
    return false;
}

void gb_context_get_rom_title(const GBContext* ctx, char out[17]) { gb_rom_image_title(ctx->rom, ctx->rom_size, out); }

bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id) {
    char title[kHeaderTitleLength + 1];
    gb_context_get_rom_title(ctx, title);
    return std::strcmp(id, title) != 0;
}
