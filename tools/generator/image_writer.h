// The embedded ROM image: a copy of the image beside the generated sources and an assembly file
// that includes it as rom_data, which assembles in a fraction of a second even for 8 MiB.
#pragma once

#include <string>

#include "tools/generator/rom_image.h"

namespace ossivane_gen {

constexpr const char* kImageCopyName = "rom.bin";

std::string write_image_copy(const RomImage& image);
// rom_image.S: rom_data over the copy; the copy is found through the include path.
std::string write_image_source(const RomImage& image);

}  // namespace ossivane_gen
