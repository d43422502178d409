// What the generated layer of a machine provides besides gb_dispatch: the configuration template,
// the per-game initialisation and the embedded ROM image.
#pragma once

#include <cstdint>

struct GBContext;
struct GBConfig;

// The same constant template on every call; callers copy it and patch the copy.
const GBConfig* Ossivane_default_config();
// Loads the embedded image into a created context, sets its cartridge type and resets it.
void Ossivane_init(GBContext* ctx);

extern "C" const uint8_t rom_data[];
extern "C" const uint64_t rom_size;
