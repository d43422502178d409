// PPU cost per frame: a busy colour screen (background, window, ten sprites on every line) driven the way
// the core drives it, in small per-instruction calls and in whole-line catch-ups.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/core.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kFrameDots = 70224;
constexpr int kSpritesPerLine = 10;

// Without sprites, every OAM entry is parked at Y 0, above the screen; LCDC keeps objects enabled
// either way.
struct Scene {
    bool sprites;
    bool window;
};

// Builds a machine whose scene depends only on the flags, and returns null if creation fails. The
// caller owns the context and must destroy it.
GBContext* make_machine(const Scene& scene) {
    GBConfig config{};
    config.model = 1;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx || !ctx->ppu) return nullptr;
    // The fixed seed gives every run the same tiles, palettes and attributes, so timings stay
    // comparable.
    std::mt19937 rng(1234);
    for (size_t i = 0; i < kVramSize; ++i) ctx->vram[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < 64; ++i) {
        ctx->ppu->bg_palette_ram[i] = static_cast<uint8_t>(rng());
        ctx->ppu->obj_palette_ram[i] = static_cast<uint8_t>(rng());
    }
    for (int i = 0; i < 40; ++i) {
        uint8_t* entry = ctx->oam + 4 * i;
        entry[0] = scene.sprites && i < kSpritesPerLine ? 16 : 0;  // moved to each line as it starts
        // OAM X is offset by 8, so sprites 0 to 9 start at screen columns 0, 15, up to 135 and
        // never overlap.
        entry[1] = static_cast<uint8_t>(8 + (i % kSpritesPerLine) * 15);
        entry[2] = static_cast<uint8_t>(rng());
        entry[3] = static_cast<uint8_t>(rng() & 0xEF);
    }
    GBPPUState* ppu = ctx->ppu;
    ppu_write_register(ppu, ctx, 0xFF43, 3);
    ppu_write_register(ppu, ctx, 0xFF42, 17);
    ppu_write_register(ppu, ctx, 0xFF4A, 40);
    ppu_write_register(ppu, ctx, 0xFF4B, 87);
    ppu_write_register(ppu, ctx, 0xFF40, scene.window ? 0xF3 : 0xD3);
    return ctx;
}

// Runs `frames` frames in calls of `chunk` dots; keeps ten sprites on each line as a multiplexing game would.
double ns_per_frame(GBContext* ctx, uint32_t chunk, int frames, bool sprites) {
    GBPPUState* ppu = ctx->ppu;
    uint8_t last_line = ppu->line;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        // Both chunk sizes in use divide 70224 exactly (17556 calls of 4, 154 of 456); another
        // size would overrun the frame and skew the average.
        for (uint32_t dots = 0; dots < kFrameDots; dots += chunk) {
            ppu_tick(ppu, ctx, chunk);
            if (sprites && ppu->line != last_line) {
                last_line = ppu->line;
                for (int i = 0; i < kSpritesPerLine; ++i) ctx->oam[4 * i] = static_cast<uint8_t>(last_line + 16);
            }
        }
        ctx->frame_done = 0;
        ppu_clear_frame_ready(ppu);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / frames;
}

void report(const char* name, const Scene& scene, uint32_t chunk, int frames) {
    GBContext* ctx = make_machine(scene);
    if (!ctx) {
        std::fprintf(stderr, "ppu_bench: cannot create a machine\n");
        std::exit(1);
    }
    ns_per_frame(ctx, chunk, 20, scene.sprites);  // warm-up
    const double ns = ns_per_frame(ctx, chunk, frames, scene.sprites);
    // 16742706 ns is one frame at about 59.7275 Hz, so 167427 ns prints as 1.00%.
    std::printf("%-48s %5u-dot calls: %10.0f ns/frame (%.2f%% of a 59.7 Hz frame)\n", name, chunk, ns,
                ns / 16742706.0 * 100.0);
    gb_context_destroy(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: ppu_bench [frames]\n");
        return 1;
    }
    quon_rgb_framebuffer_enabled = 0;  // as in benchmark runs
    const Scene busy{true, true};
    const Scene background{false, false};
    report("busy: background, window, 10 sprites a line", busy, 4, frames);
    report("busy: background, window, 10 sprites a line", busy, 456, frames);
    report("background only", background, 4, frames);
    report("background only", background, 456, frames);
    quon_rgb_framebuffer_enabled = 1;
    // Same scene and call size as the first report, so the difference between them is the
    // conversion's cost.
    report("busy, with the ARGB conversion", busy, 4, frames);
    return 0;
}
