// The save-state file's layout and the steps its writer and reader share. Nothing outside state/
// (and the loader's fuzzer) includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "ppu/ppu.h"

constexpr uint32_t kStateMagic = 0x56534247;  // the bytes "GBSV"
constexpr uint32_t kStateVersion = 9;
constexpr size_t kStateHeaderSize = 56;
constexpr size_t kCoreBlockSize = 1256;
constexpr size_t kPpuRecordSize = sizeof(GBPPUState);

struct GBStateHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t rom_hash;
    uint32_t rom_size;
    uint32_t eram_size;
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_size;
    uint32_t apu_size;
    uint32_t reserved;
};

static_assert(sizeof(GBStateHeader) == kStateHeaderSize);
static_assert(offsetof(GBStateHeader, version) == 0x04);
static_assert(offsetof(GBStateHeader, rom_hash) == 0x08);
static_assert(offsetof(GBStateHeader, rom_size) == 0x10);
static_assert(offsetof(GBStateHeader, eram_size) == 0x14);
static_assert(offsetof(GBStateHeader, wram_size) == 0x18);
static_assert(offsetof(GBStateHeader, vram_size) == 0x1C);
static_assert(offsetof(GBStateHeader, oam_size) == 0x20);
static_assert(offsetof(GBStateHeader, hram_size) == 0x24);
static_assert(offsetof(GBStateHeader, io_size) == 0x28);
static_assert(offsetof(GBStateHeader, ppu_size) == 0x2C);
static_assert(offsetof(GBStateHeader, apu_size) == 0x30);
static_assert(offsetof(GBStateHeader, reserved) == 0x34);

// 64-bit FNV-1a over the ROM copy, from a start value of this program's own.
uint64_t quon_state_rom_hash(const uint8_t* rom, uint64_t size);

// The header the context would write now, but for the ROM hash (left 0; it takes a pass over the ROM).
GBStateHeader quon_state_layout_of(const GBContext* ctx);
// Bytes of the whole file for a header whose sizes have been checked against the context.
size_t quon_state_file_size(const GBStateHeader& header);
// True when the context has what a save state captures: its ROM copy and every memory.
bool quon_state_context_ready(const GBContext* ctx);

// The scalar context fields to and from the core block (zero-filled first on capture).
void quon_capture_core_state(const GBContext* ctx, uint8_t out[kCoreBlockSize]);
void quon_restore_core_state(GBContext* ctx, const uint8_t in[kCoreBlockSize]);
// The core block's row that holds block byte `at`: the context field's name, where the row starts in
// the block, its width and the field's offset in GBContext. False for a byte no row holds (a gap between two
// rows, which capture leaves 0, or a byte past the block).
struct GBCoreField {
    const char* name;
    size_t at;
    size_t width;
    size_t ctx_offset;
};
bool quon_core_field_at(size_t at, GBCoreField* out);

// The first field whose value the machine could never hold, as its name; null when all are in range.
// `restored` is a scratch copy of the context with the file's core block restored into it; `ppu` is
// the file's PPU record (null without one).
const char* quon_core_out_of_range(const GBContext* restored, const GBPPUState* ppu);
const char* quon_ppu_out_of_range(const GBPPUState* ppu);

// Checks a whole file image against the context and, when it passes, restores the machine from it;
// the file loader reads the file and calls this. `path` names the file in the messages.
bool quon_load_state_image(GBContext* ctx, const char* path, const uint8_t* data, size_t size);

// What a load rebuilds rather than reads: the deferred-audio span and the PPU's lag bookkeeping.
void quon_rebuild_derived_state(GBContext* ctx);
