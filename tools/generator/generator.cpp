/*
 * Turns one ROM image into a list of named texts and puts them on disk. The image is read before
 * the output directory is made, and all the texts exist in memory before the first is written.
 * Each then goes through write_if_changed; the first failure ends the run, with the files before
 * it already in place.
 */
#include "tools/generator/generator.h"

#include <filesystem>
#include <system_error>

#include "tools/generator/config_writer.h"
#include "tools/generator/dispatch_writer.h"
#include "tools/generator/image_writer.h"
#include "tools/generator/output_file.h"
#include "tools/generator/page_writer.h"

namespace ossivane_gen {

std::vector<GeneratedFile> generate_layer(const RomImage& image) {
    return {
        {"config.cpp", write_config_source(derive_config_template(image), image)},
        {"dispatch.cpp", write_dispatch_source()},
        {"pages.h", write_pages_header()},
        {"pages.cpp", write_pages_source()},
        {kImageCopyName, write_image_copy(image)},
        {"rom_image.S", write_image_source(image)},
    };
}

bool write_layer(const std::string& rom_path, const std::string& out_dir, std::string* error) {
    RomImage image;
    if (!read_rom_image(rom_path, &image, error)) return false;
    std::error_code ec;
    // An existing directory makes this return false with ec clear, so only ec tells of a failure.
    std::filesystem::create_directories(out_dir, ec);
    if (ec) {
        *error = out_dir + ": cannot create the output directory (" + ec.message() + ")";
        return false;
    }
    for (const GeneratedFile& file : generate_layer(image)) {
        bool written = false;
        const std::string path = (std::filesystem::path(out_dir) / file.name).string();
        if (!write_if_changed(path, file.content, &written, error)) return false;
    }
    return true;
}

}  // namespace ossivane_gen
