// Data-mod overlay: loads a GBDMOD1 artifact bound to the loaded ROM image and serves ROM data
// reads through it. The ROM copy and the generated code stay untouched.
#include "core/data_mod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/input_file.h"

namespace {

uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Folds in the bytes from p[7] down to p[0], so the first byte in the file ends up lowest: 00 80
// 00 00 00 00 00 00 gives 0x8000.
uint64_t load_le64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// `raw` must hold kDataModHeaderSize bytes. The literal offsets follow the packed layout of
// GBDataModHeader, so a change to the struct has to be repeated here. Nothing is validated;
// load_from_file does that.
GBDataModHeader decode_header(const uint8_t* raw) {
    GBDataModHeader header{};
    std::memcpy(header.magic, raw, sizeof(header.magic));
    header.abi_version = load_le32(raw + 8);
    header.header_size = load_le32(raw + 12);
    header.rom_size = load_le64(raw + 16);
    std::memcpy(header.rom_sha256, raw + 24, sizeof(header.rom_sha256));
    std::memcpy(header.opaque, raw + 56, sizeof(header.opaque));
    header.entry_count = load_le32(raw + 88);
    return header;
}

// Also accepts a partly filled state: only the first entry_count replacements are freed, and
// read_entries raises that count once an entry owns its buffer.
void destroy_state(GBDataModState* state) {
    if (!state) return;
    if (state->entries) {
        for (uint64_t i = 0; i < state->entry_count; ++i) std::free(state->entries[i].replacement);
        std::free(state->entries);
    }
    std::free(state);
}

// Reads every entry into `state`; the file position is right after the header.
int read_entries(GBContext* ctx, FILE* file, GBDataModState* state, uint32_t count) {
    uint64_t end = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[kDataModEntryHeadSize];
        if (std::fread(head, 1, sizeof(head), file) != sizeof(head)) return kDataModInvalidArtifact;
        uint64_t offset = load_le32(head);
        uint64_t length = load_le32(head + 4);
        if (length == 0) return kDataModInvalidArtifact;
        // The first test keeps the subtraction from wrapping. With a ROM of 0x8000 bytes, offset
        // 0x7FFF leaves 1 byte, so length 1 passes and length 2 is rejected.
        if (offset > ctx->rom_size || ctx->rom_size - offset < length) return kDataModInvalidArtifact;
        // `end` is one past the previous entry. Touching entries pass, while overlapping or
        // unsorted ones fail, which gives find_replacement the order its binary search relies on.
        if (i > 0 && offset < end) return kDataModInvalidArtifact;
        // The limit covers all entries together. `total` never exceeds it, so the subtraction
        // can't wrap, and checking before the allocations bounds their size as well.
        if (kDataModMaxReplacementBytes - total < length) return kDataModInvalidArtifact;

        uint8_t* source = static_cast<uint8_t*>(std::malloc(length));
        uint8_t* replacement = static_cast<uint8_t*>(std::malloc(length));
        if (!source || !replacement) {
            std::free(source);
            std::free(replacement);
            return kDataModOutOfMemory;
        }
        if (std::fread(source, 1, length, file) != length || std::fread(replacement, 1, length, file) != length) {
            std::free(source);
            std::free(replacement);
            return kDataModInvalidArtifact;
        }
        // An entry carries the bytes it expects to replace, followed by the new ones. The expected
        // bytes serve only for this comparison and are freed on either outcome.
        bool matches = std::memcmp(source, ctx->rom + offset, length) == 0;
        std::free(source);
        if (!matches) {
            std::free(replacement);
            return kDataModSourceMismatch;
        }
        // From here the state owns `replacement`, so later failures leave its release to
        // destroy_state in the caller.
        state->entries[i] = GBDataModEntry{offset, length, replacement};
        state->entry_count = i + 1;
        total += length;
        end = offset + length;
    }
    return kDataModOk;
}

int load_from_file(GBContext* ctx, FILE* file) {
    uint8_t raw[kDataModHeaderSize];
    if (std::fread(raw, 1, sizeof(raw), file) != sizeof(raw)) return kDataModInvalidArtifact;
    GBDataModHeader header = decode_header(raw);
    if (std::memcmp(header.magic, kDataModMagic, sizeof(kDataModMagic)) != 0) return kDataModInvalidArtifact;
    if (header.abi_version != kDataModAbiVersion) return kDataModAbiMismatch;
    if (header.header_size != kDataModHeaderSize) return kDataModInvalidArtifact;
    // The size is compared before the digest, so a ROM of another length is turned away without
    // hashing it.
    if (header.rom_size != ctx->rom_size) return kDataModRomMismatch;
    uint8_t digest[32];
    quon_sha256(ctx->rom, ctx->rom_size, digest);
    if (std::memcmp(digest, header.rom_sha256, sizeof(digest)) != 0) return kDataModRomMismatch;
    // Bounds the count before it sizes the entry table below.
    if (header.entry_count == 0 || header.entry_count > kDataModMaxEntries) return kDataModInvalidArtifact;

    GBDataModState* state = static_cast<GBDataModState*>(std::calloc(1, sizeof(GBDataModState)));
    if (!state) return kDataModOutOfMemory;
    std::memcpy(state->opaque, header.opaque, sizeof(state->opaque));
    state->entries = static_cast<GBDataModEntry*>(std::calloc(header.entry_count, sizeof(GBDataModEntry)));
    if (!state->entries) {
        std::free(state);
        return kDataModOutOfMemory;
    }
    int status = read_entries(ctx, file, state, header.entry_count);
    // The artifact must end right after its last entry. fgetc returns EOF for a read error too, so
    // ferror tells the two apart.
    if (status == kDataModOk && (std::fgetc(file) != EOF || std::ferror(file))) status = kDataModInvalidArtifact;
    if (status != kDataModOk) {
        destroy_state(state);
        return status;
    }
    // The context gets the state only once every check has passed, so ROM reads never see a
    // half-loaded mod.
    ctx->data_mod = state;
    return kDataModOk;
}

// Entries are sorted and disjoint: the candidate is the last entry starting at or before the offset.
[[gnu::noinline]] const uint8_t* find_replacement(const GBDataModState* mod, uint64_t rom_offset) {
    const GBDataModEntry* entries = mod->entries;
    size_t lo = 0;
    size_t hi = mod->entry_count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (entries[mid].offset <= rom_offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return nullptr;
    const GBDataModEntry& entry = entries[lo - 1];
    uint64_t delta = rom_offset - entry.offset;
    return delta < entry.length ? entry.replacement + delta : nullptr;
}

}  // namespace

int quon_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return kDataModInvalidArgument;
    // The old mod goes before the other arguments are checked, so any failure with a valid context
    // leaves no mod active.
    quon_data_mod_unload(ctx);
    if (!path || !path[0] || !ctx->rom || ctx->rom_size == 0) return kDataModInvalidArgument;
    FILE* file = nullptr;
    if (quon_open_input_file(path, &file) != GBInputFile::kOpened) return kDataModIoError;
    int status = load_from_file(ctx, file);
    std::fclose(file);
    return status;
}

void quon_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    destroy_state(ctx->data_mod);
    // Clearing the pointer makes a repeated unload harmless and sends reads back to the plain ROM.
    ctx->data_mod = nullptr;
}

size_t quon_data_mod_entry_count(GBContext* ctx) {
    return ctx && ctx->data_mod ? static_cast<size_t>(ctx->data_mod->entry_count) : 0;
}

// Offsets are positions in the ROM image, and those outside it read 0xFF. `without_mod` returns
// the original byte even while a mod is active.
uint8_t quon_data_mod_read_rom(GBContext* ctx, uint64_t rom_offset, bool without_mod) {
    if (!ctx || !ctx->rom || rom_offset >= ctx->rom_size) return 0xFF;
    if (ctx->data_mod && !without_mod) [[unlikely]] {
        if (const uint8_t* replaced = find_replacement(ctx->data_mod, rom_offset)) return *replaced;
    }
    return ctx->rom[rom_offset];
}

const char* quon_data_mod_status_string(int status) {
    switch (status) {
        case kDataModOk: return "ok";
        case kDataModInvalidArgument: return "invalid argument";
        case kDataModIoError: return "I/O error";
        case kDataModInvalidArtifact: return "invalid artifact";
        case kDataModAbiMismatch: return "ABI mismatch";
        case kDataModRomMismatch: return "ROM mismatch";
        case kDataModSourceMismatch: return "source byte mismatch";
        case kDataModOutOfMemory: return "out of memory";
        default: return "unknown";
    }
}
