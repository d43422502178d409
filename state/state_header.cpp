// The header's contents: the ROM hash, the section sizes a context has, and the file size they add to.
#include "apu/apu.h"
#include "state/state_format.h"

namespace {

// Our own start value (the ASCII bytes "OSSIVANE"), not the published offset basis: files hashed
// from another start value are refused as another ROM.
constexpr uint64_t kRomHashStart = 0x4F53534956414E45ull;
constexpr uint64_t kFnvPrime = 0x00000100000001B3ull;

}  // namespace

uint64_t quon_state_rom_hash(const uint8_t* rom, uint64_t size) {
    uint64_t h = kRomHashStart;
    for (uint64_t i = 0; i < size; ++i) h = (h ^ rom[i]) * kFnvPrime;
    return h;
}

GBStateHeader quon_state_layout_of(const GBContext* ctx) {
    GBStateHeader header{};
    header.magic = kStateMagic;
    header.version = kStateVersion;
    header.rom_size = static_cast<uint32_t>(ctx->rom_size);
    header.eram_size = static_cast<uint32_t>(ctx->eram_size);
    header.wram_size = kWramSize;
    header.vram_size = kVramSize;
    header.oam_size = kOamSize;
    header.hram_size = kHramSize;
    header.io_size = kIoSize;
    header.ppu_size = ctx->ppu ? static_cast<uint32_t>(kPpuRecordSize) : 0;
    header.apu_size = ctx->apu ? static_cast<uint32_t>(gb_audio_state_size()) : 0;
    return header;
}

size_t quon_state_file_size(const GBStateHeader& header) {
    return kStateHeaderSize + kCoreBlockSize + size_t{header.eram_size} + header.wram_size + header.vram_size +
           header.oam_size + header.hram_size + header.io_size + header.ppu_size + header.apu_size;
}

bool quon_state_context_ready(const GBContext* ctx) {
    return ctx && ctx->rom && ctx->rom_size != 0 && ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}
