// How an image picked in the ROM prompt takes the built-in image's place: the save id it runs
// under, then the load and the reset. The generated code stays the built-in game's. The rule that
// keeps another game off the built-in game's files holds for the ids loaded states bring as well.
#include <cstdlib>
#include <cstring>

#include "app/program.h"
#include "core/core.h"
#include "platform/persistence.h"

namespace {

constexpr size_t kHeaderEnd = 0x14A;  // an image this long has its header read
constexpr size_t kHeaderCartType = 0x147;

// The front end's loaders while an image of another game loads.
GBPlatformCallbacks g_front_end_loaders;

bool is_own_id(const GBContext* ctx, const char* name) {
    char id[kSaveIdSize];
    gb_context_get_save_id(ctx, id);
    return std::strcmp(name, id) == 0;
}

bool load_own_battery_ram(GBContext* ctx, const char* name, void* buffer, size_t size) {
    return is_own_id(ctx, name) && g_front_end_loaders.load_battery_ram(ctx, name, buffer, size);
}

bool load_own_rtc_data(GBContext* ctx, const char* name, void* buffer, size_t size) {
    return is_own_id(ctx, name) && g_front_end_loaders.load_rtc_data(ctx, name, buffer, size);
}

// Loads an image of another game reading its records under its own id only: the retry under its
// header title could reach the built-in game's files, which a title like "X/Ossivane" names.
bool load_other_game(GBContext* machine, const uint8_t* image, size_t size) {
    g_front_end_loaders = machine->callbacks;
    if (machine->callbacks.load_battery_ram) machine->callbacks.load_battery_ram = load_own_battery_ram;
    if (machine->callbacks.load_rtc_data) machine->callbacks.load_rtc_data = load_own_rtc_data;
    const bool loaded = gb_context_load_rom(machine, image, size);
    machine->callbacks.load_battery_ram = g_front_end_loaders.load_battery_ram;
    machine->callbacks.load_rtc_data = g_front_end_loaders.load_rtc_data;
    return loaded;
}

// An image too short for its header is not read as a cartridge, so it has no title either.
bool header_title(const uint8_t* image, size_t size, char title[17]) {
    return gb_rom_image_title(size >= kHeaderEnd ? image : nullptr, size, title);
}

// A version of the built-in game carries the built-in image's header title.
bool is_builtin_version(const GBBuiltInGame& builtin, const uint8_t* image, size_t size) {
    char builtin_title[17];
    char title[17];
    return gb_rom_image_title(builtin.image, builtin.size, builtin_title) && header_title(image, size, title) &&
           std::strcmp(title, builtin_title) == 0;
}

bool names_builtin_files(const GBBuiltInGame& builtin, const char* id) {
    return sdl_persistent_stem(id) == sdl_persistent_stem(builtin.save_id);
}

}  // namespace

bool gb_image_may_use_save_id(const GBBuiltInGame& builtin, const uint8_t* image, size_t size, const char* id) {
    return !names_builtin_files(builtin, id) || is_builtin_version(builtin, image, size);
}

void gb_picked_image_save_id(const GBContext* machine, const uint8_t* image, size_t size, char out[kSaveIdSize]) {
    char builtin_id[kSaveIdSize];
    gb_context_get_save_id(machine, builtin_id);
    const GBBuiltInGame builtin{builtin_id, machine->rom, static_cast<size_t>(machine->rom_size)};
    std::memset(out, 0, kSaveIdSize);
    if (is_builtin_version(builtin, image, size)) {
        std::memcpy(out, builtin_id, kSaveIdSize);  // a version of the built-in game shares its files
        return;
    }
    // Another game's title that would name the built-in game's files counts as no title.
    char title[17];
    if (header_title(image, size, title) && !gb_image_may_use_save_id(builtin, image, size, title)) {
        gb_rom_image_title(nullptr, 0, title);
    }
    std::memcpy(out, title, sizeof(title));
}

void gb_load_picked_image(GBContext* machine, uint8_t* image, uint64_t size) {
    if (!image) return;
    if (size > 0) {
        char builtin_id[kSaveIdSize];
        gb_context_get_save_id(machine, builtin_id);
        char id[kSaveIdSize];
        gb_picked_image_save_id(machine, image, static_cast<size_t>(size), id);
        gb_context_set_save_id(machine, id);
        const bool same_game = std::strcmp(id, builtin_id) == 0;
        const bool loaded = same_game ? gb_context_load_rom(machine, image, static_cast<size_t>(size))
                                      : load_other_game(machine, image, static_cast<size_t>(size));
        if (loaded) {
            // Without a header the image keeps the cartridge RAM as the built-in image left it; the
            // record read into it is the built-in game's and must not reach another game's files.
            if (size < kHeaderEnd && machine->eram) std::memset(machine->eram, 0, machine->eram_size);
            if (size > kHeaderCartType) machine->mbc_type = image[kHeaderCartType];
            gb_context_reset(machine, true);
        } else {
            gb_context_set_save_id(machine, builtin_id);  // the built-in image and its record stay
        }
    }
    std::free(image);
}
