// The generated layer of a machine: every file that the generator writes for one ROM image.
#pragma once

#include <string>
#include <vector>

#include "tools/generator/decoder.h"
#include "tools/generator/rom_image.h"

namespace ossivane_gen {

constexpr int kMaxShards = 64;

struct GeneratedFile {
    std::string name;  // relative to the output directory
    std::string content;
};

struct GeneratorOptions {
    int shards = 2;          // shard_000.cpp ... written whether or not they hold code
    bool translate = true;   // false: every address runs in the interpreter
    std::string side_file;   // extra entry points and settled banks; empty for none
};

// The shard count that ossivane_add_machine derives from the image size: one per 16 KiB bank,
// at least 2 and at most kMaxShards.
int shards_for_image_size(size_t bytes);

// The files of the layer for this image, in a fixed set for a given shard count, so that the
// build knows them before the generator runs.
std::vector<GeneratedFile> generate_layer(const RomImage& image, const GeneratorOptions& options = {},
                                          const SideFile& side = {});

// Reads the image and the side file and writes the layer into out_dir (created when missing),
// touching only the files whose content changed. False with a one-line reason in error, having
// written nothing when an input is refused.
bool write_layer(const std::string& rom_path, const std::string& out_dir, std::string* error);
bool write_layer(const std::string& rom_path, const std::string& out_dir, const GeneratorOptions& options,
                 std::string* error);

}  // namespace ossivane_gen
