// The whole state of a machine as bytes, and a snapshot that puts it back, for tests that run one
// machine two ways from the same start and expect the same bytes. One context is used for both runs
// because its record's padding bytes are not part of its state and differ between two contexts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/core.h"
#include "ppu/ppu.h"

struct MachineRegion {
    void* data;
    size_t size;
};

// The context record, every memory, the PPU record and the APU record (the ROM is read-only).
inline std::vector<MachineRegion> machine_regions(GBContext* ctx) {
    std::vector<MachineRegion> regions = {{ctx, sizeof(GBContext)},  {ctx->eram, ctx->eram_size},
                                          {ctx->wram, kWramSize},    {ctx->vram, kVramSize},
                                          {ctx->oam, kOamSize},      {ctx->hram, kHramSize},
                                          {ctx->io, kIoSize},        {ctx->ppu, sizeof(GBPPUState)},
                                          {ctx->apu, sizeof(GBAPUState)}};
    std::vector<MachineRegion> present;
    for (const MachineRegion& region : regions) {
        if (region.data && region.size) present.push_back(region);
    }
    return present;
}

inline std::vector<uint8_t> machine_state(GBContext* ctx) {
    std::vector<uint8_t> state;
    for (const MachineRegion& region : machine_regions(ctx)) {
        const uint8_t* bytes = static_cast<const uint8_t*>(region.data);
        state.insert(state.end(), bytes, bytes + region.size);
    }
    return state;
}

inline void restore_machine_state(GBContext* ctx, const std::vector<uint8_t>& state) {
    size_t at = 0;
    for (const MachineRegion& region : machine_regions(ctx)) {
        std::memcpy(region.data, state.data() + at, region.size);
        at += region.size;
    }
}

// Where two states first differ ("context byte N" or "memory byte N" after the record); empty if equal.
inline std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return (i < sizeof(GBContext) ? "context byte " : "memory byte ") +
                   std::to_string(i < sizeof(GBContext) ? i : i - sizeof(GBContext));
        }
    }
    return {};
}

// The machine after a run call, less what only says how far the runtime may put work off: the PPU's
// horizon, and the start of a deferred audio span that has been run.
inline std::vector<uint8_t> settled_machine_state(GBContext* ctx) {
    ctx->ppu_lag_allowance = 0;
    if (ctx->audio_pending_cycles == 0) {
        ctx->audio_cycles_until_sample = 0;
        ctx->audio_pending_div = 0;
        ctx->audio_pending_remainder = 0;
        ctx->audio_pending_double_speed = 0;
    }
    return machine_state(ctx);
}
