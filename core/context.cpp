// Context creation, destruction and the platform callback table.
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "core/core.h"
#include "core/port.h"
#include "ppu/ppu.h"

namespace {

// Builds a console, connects it to its host and takes it down again. Creation goes from the zeroed
// record through configuration, memories, PPU and APU to a hard reset, with the trace files opened
// last. The context owns these buffers and units, and gb_context_destroy must cope with a partly
// built one, because a failed creation ends there. Battery data comes in when the callbacks are
// set and goes out at destruction.
void copy_config(GBContext* ctx, const GBConfig* config) {
    if (config) {
        std::memcpy(&ctx->config, config, sizeof(GBConfig));
    } else {
        // The fields not set here stay zero from calloc, so the default model is 0, DMG.
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.reserved_u32 = 100;
    }
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
}

bool allocate_memories(GBContext* ctx) {
    ctx->wram = static_cast<uint8_t*>(std::calloc(1, kWramSize));
    ctx->vram = static_cast<uint8_t*>(std::calloc(1, kVramSize));
    ctx->oam = static_cast<uint8_t*>(std::calloc(1, kOamSize));
    ctx->hram = static_cast<uint8_t*>(std::calloc(1, kHramSize));
    ctx->io = static_cast<uint8_t*>(std::calloc(1, kIoSize));
    // A failed calloc leaves its pointer null, which free accepts, so the caller can clean up
    // whichever ones succeeded.
    return ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

}  // namespace

GBContext* gb_context_create(const GBConfig* config) {
    quon_trace_load_settings();
    GBContext* ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;
    copy_config(ctx, config);
    if (!allocate_memories(ctx)) {
        gb_context_destroy(ctx);
        return nullptr;
    }
    GBPPUState* ppu = static_cast<GBPPUState*>(std::calloc(1, sizeof(GBPPUState)));
    // Failing to get a PPU does not fail creation: ctx->ppu stays null, and users such as
    // gb_get_framebuffer test for that.
    if (ppu) {
        ppu_init(ppu);
        ctx->ppu = ppu;
        ctx->ppu_ahead = static_cast<GBPpuDrawnAhead*>(std::calloc(1, sizeof(GBPpuDrawnAhead)));
    }
    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }
    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;
    gb_context_reset(ctx, true);
    quon_trace_open_files(ctx);
    return ctx;
}

void gb_context_destroy(GBContext* ctx) {
    if (!ctx) return;
    quon_port_detach(ctx);
    quon_data_mod_unload(ctx);
    // Only battery cartridges persist their RAM, so a RAM-only image never overwrites a battery
    // file stored under the same save id.
    if (ctx->eram && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected &&
        gb_cartridge_has_battery(ctx->mbc_type)) {
        // Saving must come before the frees below, while the RAM and the callback table still
        // exist.
        gb_context_save_ram(ctx);
    } else if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[QUON] Automatic persistence save suppressed because persisted data was rejected during load\n");
    }
    quon_trace_close_files(ctx);
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    std::free(ctx->ppu_ahead);
    if (ctx->apu) gb_audio_destroy(ctx->apu);
    std::free(ctx->rom);
    std::free(ctx);
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    // Noted before the table is overwritten. Loading runs when a loader first appears; swapping
    // one loader for another does not load again, so RAM already in use is not replaced by stored
    // data.
    bool had_loader = ctx->callbacks.load_battery_ram != nullptr;
    ctx->callbacks = *callbacks;
    if (!had_loader && ctx->callbacks.load_battery_ram) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

const uint32_t* gb_get_framebuffer(GBContext* ctx) { return ctx->ppu ? ppu_get_framebuffer(ctx->ppu) : nullptr; }
