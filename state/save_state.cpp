// Writing a save state: the whole file is built in memory, then written through a staged
// replacement, so a failed save reports itself and leaves the previous file as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "apu/apu.h"
#include "core/core.h"
#include "state/staged_write.h"
#include "state/state.h"
#include "state/state_format.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Appends the sections in file order; false when a section has no memory to copy from.
bool build_image(const GBContext* ctx, const GBStateHeader& header, uint8_t* out, const char* path) {
    uint8_t* at = out;
    auto put = [&at](const void* data, size_t size) {
        if (size) std::memcpy(at, data, size);
        at += size;
    };
    put(&header, kStateHeaderSize);
    quon_capture_core_state(ctx, at);
    at += kCoreBlockSize;
    if (header.eram_size && !ctx->eram) return false;
    put(ctx->eram, header.eram_size);
    put(ctx->wram, kWramSize);
    put(ctx->vram, kVramSize);
    put(ctx->oam, kOamSize);
    put(ctx->hram, kHramSize);
    put(ctx->io, kIoSize);
    if (ctx->ppu) put(ctx->ppu, kPpuRecordSize);
    if (ctx->apu && !gb_audio_save_state(ctx->apu, at, header.apu_size)) {
        std::fprintf(stderr, "[QUON] Failed to serialize APU state for savestate: %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!quon_state_context_ready(ctx) || !path || !*path) return false;
    // The file holds the machine as every tick would have left it: audio run up to now, PPU caught up.
    quon_audio_sync(ctx);
    gb_sync_if_lagging(ctx);

    GBStateHeader header = quon_state_layout_of(ctx);
    header.rom_hash = quon_state_rom_hash(ctx->rom, ctx->rom_size);
    const size_t size = quon_state_file_size(header);
    std::unique_ptr<uint8_t, FreeDeleter> image(static_cast<uint8_t*>(std::calloc(1, size)));
    if (!image || !build_image(ctx, header, image.get(), path)) {
        std::fprintf(stderr, "[QUON] Failed to write savestate: %s\n", path);
        return false;
    }
    GBStagedWrite outcome{};
    if (!gb_write_file_staged(path, image.get(), size, &outcome)) {
        const char* why = std::strerror(outcome.error);
        if (outcome.step == GBStagedStep::kStage || outcome.step == GBStagedStep::kTarget) {
            std::fprintf(stderr, "[QUON] Failed to open savestate for writing: %s: %s\n", path, why);
        } else {
            std::fprintf(stderr, "[QUON] Failed to write savestate: %s: %s\n", path, why);
        }
        return false;
    }
    std::printf("[QUON] Saved state to %s\n", path);
    return true;
}
