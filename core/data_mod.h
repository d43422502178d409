// Data-mod artifacts: replacement bytes for ranges of the ROM image, seen by ROM data reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of quon_data_mod_load_file; texts from quon_data_mod_status_string.
enum GBDataModStatus : int {
    kDataModOk = 0,
    kDataModInvalidArgument = 1,
    kDataModIoError = 2,
    kDataModInvalidArtifact = 3,
    kDataModAbiMismatch = 4,
    kDataModRomMismatch = 5,
    kDataModSourceMismatch = 6,
    kDataModOutOfMemory = 7,
};

constexpr char kDataModMagic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
constexpr uint32_t kDataModAbiVersion = 1;
constexpr uint32_t kDataModHeaderSize = 92;
constexpr uint32_t kDataModMaxEntries = 4096;
constexpr uint64_t kDataModMaxReplacementBytes = 1u << 20;
constexpr size_t kDataModEntryHeadSize = 8;

// File header as stored, little-endian; the loader decodes it byte by byte.
struct [[gnu::packed]] GBDataModHeader {
    char magic[8];
    uint32_t abi_version;
    uint32_t header_size;
    uint64_t rom_size;
    uint8_t rom_sha256[32];
    uint8_t opaque[32];
    uint32_t entry_count;
};
static_assert(sizeof(GBDataModHeader) == kDataModHeaderSize);
static_assert(offsetof(GBDataModHeader, rom_size) == 16);
static_assert(offsetof(GBDataModHeader, opaque) == 56);
static_assert(offsetof(GBDataModHeader, entry_count) == 88);

struct GBDataModEntry {
    uint64_t offset;  // offset into the ROM image, not a CPU address
    uint64_t length;  // at least 1
    uint8_t* replacement;
};

// The active mod, owned by the context; entries sorted by offset and disjoint.
struct GBDataModState {
    uint8_t opaque[32];
    uint64_t entry_count;
    GBDataModEntry* entries;
};
