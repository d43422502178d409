// The generated layer of a machine: every file that the generator writes for one ROM image.
#pragma once

#include <string>
#include <vector>

#include "tools/generator/rom_image.h"

namespace ossivane_gen {

struct GeneratedFile {
    std::string name;  // relative to the output directory
    std::string content;
};

// The files of the layer for this image, in a fixed set whatever the image holds, so that the
// build knows them before the generator runs.
std::vector<GeneratedFile> generate_layer(const RomImage& image);

// Reads the image and writes its layer into out_dir (created when missing), touching only the
// files whose content changed. False with a one-line reason in error.
bool write_layer(const std::string& rom_path, const std::string& out_dir, std::string* error);

}  // namespace ossivane_gen
