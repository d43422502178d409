/*
 * Loads a file whole into image->bytes and accepts it only if it can hold the cartridge header. On
 * failure the bytes may already have been changed, so they count only when the result is true.
 */
#include "tools/generator/rom_image.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace ossivane_gen {

bool read_rom_image(const std::string& path, RomImage* image, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = path + ": no ROM image there";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open the ROM image";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // A failed size query leaves the vector empty; ec is tested after the read and reports it.
    image->bytes.resize(ec ? 0 : static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(image->bytes.data()), static_cast<std::streamsize>(image->bytes.size()));
    if (ec || in.gcount() != static_cast<std::streamsize>(image->bytes.size())) {
        *error = path + ": cannot read the ROM image";
        return false;
    }
    if (image->bytes.empty()) {
        *error = path + ": the ROM image is empty";
        return false;
    }
    // rom_cgb_flag indexes byte 0x143 without a check of its own and depends on this one: 335
    // bytes are refused, 336 pass.
    if (image->bytes.size() < kHeaderEnd) {
        *error = path + ": the ROM image is too short (" + std::to_string(image->bytes.size()) +
                 " bytes; the cartridge header ends at byte " + std::to_string(kHeaderEnd) + ")";
        return false;
    }
    return true;
}

}  // namespace ossivane_gen
