// The configuration template of a machine, derived from its cartridge header, and the generated
// file that holds it with the per-game initialisation.
#pragma once

#include <string>

#include "core/context.h"
#include "tools/generator/rom_image.h"

namespace ossivane_gen {

// The template every configuration of this machine starts from: the colour model for a
// colour-capable cartridge, the cartridge's two colour flags, audio and serial on.
GBConfig derive_config_template(const RomImage& image);

// config.cpp: Ossivane_default_config with the template's 256 bytes, rom_size and Ossivane_init.
std::string write_config_source(const GBConfig& config, const RomImage& image);

}  // namespace ossivane_gen
