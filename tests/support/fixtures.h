// Shared test fixtures: contexts per model and small synthetic ROM images.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core.h"

// A config for the given model; colour mode unless compat is set on the colour model.
GBConfig test_config(uint32_t model, bool compat = false, bool audio = true);

// A zero-filled image of `size` bytes with a header of the given cartridge type, ROM and RAM size
// codes, title and colour flag, and valid header checksum.
std::vector<uint8_t> test_rom(size_t size, uint8_t cart_type, uint8_t rom_code, uint8_t ram_code,
                              const char* title = "TESTROM", uint8_t cgb_flag = 0x00);

// Owns a context for the length of a test.
struct ContextHolder {
    GBContext* ctx;
    explicit ContextHolder(const GBConfig* config) : ctx(gb_context_create(config)) {}
    ~ContextHolder() { gb_context_destroy(ctx); }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;
    GBContext* operator->() const { return ctx; }
    operator GBContext*() const { return ctx; }
};
