// Reading a save state: the header is checked against the context, every section is found and
// checked where it lies in the file image, and only a file that passes everything is applied. A
// refused file leaves the context exactly as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "apu/apu.h"
#include "core/core.h"
#include "core/input_file.h"
#include "state/state.h"
#include "state/state_format.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Where each section lies in the image; null for a section the file does not have.
struct Sections {
    const uint8_t* core;
    const uint8_t* eram;
    const uint8_t* wram;
    const uint8_t* vram;
    const uint8_t* oam;
    const uint8_t* hram;
    const uint8_t* io;
    const uint8_t* ppu;
    const uint8_t* apu;
};

// The checks of the header, in the order their messages are given; false after printing the first.
bool header_matches(const GBContext* ctx, const char* path, const GBStateHeader& file) {
    if (file.magic != kStateMagic) {
        std::fprintf(stderr, "[QUON] Savestate has invalid magic: %s\n", path);
        return false;
    }
    if (file.version != kStateVersion) {
        std::fprintf(stderr, "[QUON] Savestate version mismatch for %s (got %u, expected %u)\n", path, file.version,
                     kStateVersion);
        return false;
    }
    if (file.rom_size != ctx->rom_size || file.rom_hash != quon_state_rom_hash(ctx->rom, ctx->rom_size)) {
        std::fprintf(stderr, "[QUON] Savestate ROM mismatch for %s\n", path);
        return false;
    }
    const GBStateHeader own = quon_state_layout_of(ctx);
    if (file.eram_size != ctx->eram_size || file.wram_size != own.wram_size || file.vram_size != own.vram_size ||
        file.oam_size != own.oam_size || file.hram_size != own.hram_size || file.io_size != own.io_size) {
        std::fprintf(stderr, "[QUON] Savestate memory layout mismatch for %s\n", path);
        return false;
    }
    if (file.ppu_size != own.ppu_size) {
        std::fprintf(stderr, "[QUON] Savestate PPU layout mismatch for %s\n", path);
        return false;
    }
    if (file.apu_size != own.apu_size) {
        std::fprintf(stderr, "[QUON] Savestate APU layout mismatch for %s\n", path);
        return false;
    }
    return true;
}

Sections find_sections(const GBStateHeader& header, const uint8_t* data) {
    const uint8_t* at = data + kStateHeaderSize;
    auto take = [&at](size_t size) {
        const uint8_t* section = size ? at : nullptr;
        at += size;
        return section;
    };
    Sections s{};
    s.core = take(kCoreBlockSize);
    s.eram = take(header.eram_size);
    s.wram = take(header.wram_size);
    s.vram = take(header.vram_size);
    s.oam = take(header.oam_size);
    s.hram = take(header.hram_size);
    s.io = take(header.io_size);
    s.ppu = take(header.ppu_size);
    s.apu = take(header.apu_size);
    return s;
}

// The core block, the PPU record (already copied out of the image) and the APU block hold only
// values the machine could hold; false after printing the reason.
bool sections_in_range(const GBContext* ctx, const char* path, const GBStateHeader& header, const Sections& s,
                       const GBPPUState* ppu) {
    Owned<GBContext> restored(static_cast<GBContext*>(std::malloc(sizeof(GBContext))));
    if (!restored) {
        std::fprintf(stderr, "[QUON] Failed to load savestate data: %s\n", path);
        return false;
    }
    std::memcpy(restored.get(), ctx, sizeof(GBContext));
    quon_restore_core_state(restored.get(), s.core);
    const char* damaged = quon_core_out_of_range(restored.get(), ppu);
    if (!damaged && ppu) damaged = quon_ppu_out_of_range(ppu);
    if (damaged) {
        std::fprintf(stderr, "[QUON] Savestate damaged for %s (%s out of range)\n", path, damaged);
        return false;
    }
    if (s.apu && !gb_audio_check_state(s.apu, header.apu_size)) {
        std::fprintf(stderr, "[QUON] Failed to restore APU state from savestate: %s\n", path);
        return false;
    }
    return true;
}

void apply_sections(GBContext* ctx, const GBStateHeader& header, const Sections& s, const GBPPUState* ppu) {
    if (s.eram) std::memcpy(ctx->eram, s.eram, header.eram_size);
    std::memcpy(ctx->wram, s.wram, kWramSize);
    std::memcpy(ctx->vram, s.vram, kVramSize);
    std::memcpy(ctx->oam, s.oam, kOamSize);
    std::memcpy(ctx->hram, s.hram, kHramSize);
    std::memcpy(ctx->io, s.io, kIoSize);
    if (ppu) std::memcpy(ctx->ppu, ppu, kPpuRecordSize);
    quon_restore_core_state(ctx, s.core);
}

// The file's save id renames the context's persistence target unless the program refuses it for
// the running image; the context then keeps the id it had before the load.
void take_save_id(GBContext* ctx, const char* path, const char before[kSaveIdSize]) {
    if (!quon_state_save_id_allowed) return;
    char id[kSaveIdSize];
    gb_context_get_save_id(ctx, id);
    if (quon_state_save_id_allowed(ctx, id)) return;
    std::memcpy(ctx->save_id, before, kSaveIdSize);
    char kept[kSaveIdSize];
    gb_context_get_save_id(ctx, kept);
    std::fprintf(stderr, "[QUON] Savestate save id '%s' names another game's files; keeping '%s' for %s\n", id, kept,
                 path);
}

}  // namespace

bool (*quon_state_save_id_allowed)(const GBContext* ctx, const char* id) = nullptr;

bool quon_load_state_image(GBContext* ctx, const char* path, const uint8_t* data, size_t size) {
    if (!quon_state_context_ready(ctx) || !path || !*path || (!data && size)) return false;
    if (size < kStateHeaderSize) {
        std::fprintf(stderr, "[QUON] Failed to read savestate header: %s\n", path);
        return false;
    }
    GBStateHeader header;
    std::memcpy(&header, data, sizeof(header));
    if (!header_matches(ctx, path, header)) return false;
    // The sizes now equal the context's own, so the context's memories can take every section.
    if (size < quon_state_file_size(header) || (header.eram_size && !ctx->eram)) {
        std::fprintf(stderr, "[QUON] Failed to load savestate data: %s\n", path);
        return false;
    }
    const Sections s = find_sections(header, data);

    Owned<GBPPUState> ppu(s.ppu ? static_cast<GBPPUState*>(std::malloc(kPpuRecordSize)) : nullptr);
    if (s.ppu && !ppu) {
        std::fprintf(stderr, "[QUON] Failed to load savestate data: %s\n", path);
        return false;
    }
    if (ppu) std::memcpy(ppu.get(), s.ppu, kPpuRecordSize);
    if (!sections_in_range(ctx, path, header, s, ppu.get())) return false;

    // Every check has passed; the APU takes its block first, so a refusal there still changes nothing.
    gb_sync_if_lagging(ctx);
    if (s.apu && !gb_audio_load_state(ctx->apu, s.apu, header.apu_size)) {
        std::fprintf(stderr, "[QUON] Failed to restore APU state from savestate: %s\n", path);
        return false;
    }
    char before[kSaveIdSize];
    std::memcpy(before, ctx->save_id, kSaveIdSize);
    apply_sections(ctx, header, s, ppu.get());
    take_save_id(ctx, path, before);
    quon_rebuild_derived_state(ctx);
    std::printf("[QUON] Loaded state from %s\n", path);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!quon_state_context_ready(ctx) || !path || !*path) return false;
    FILE* file = nullptr;
    if (quon_open_input_file(path, &file) != GBInputFile::kOpened) {
        std::fprintf(stderr, "[QUON] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    // A file never needs more than the context's own layout; whatever follows is not read.
    const size_t wanted = quon_state_file_size(quon_state_layout_of(ctx));
    Owned<uint8_t> image(static_cast<uint8_t*>(std::malloc(wanted)));
    const size_t got = image ? std::fread(image.get(), 1, wanted, file) : 0;
    std::fclose(file);
    if (!image) {
        std::fprintf(stderr, "[QUON] Failed to load savestate data: %s\n", path);
        return false;
    }
    return quon_load_state_image(ctx, path, image.get(), got);
}
