// Frames per second of one machine as a windowed run drives it: exact ticks, audio produced and handed
// to a sink, the ARGB framebuffer fetched after every frame. Runs from power-on with no input.
// Usage: frame_bench FRAMES [--vblank-wait]
//   --vblank-wait: after power-on the CPU sits in a HALT loop in work RAM that waits for VBlank alone,
//   so each frame is the cost of the machinery around a waiting CPU.
// Prints one line: "fps=<frames per second> frames=<n> mode=<attract|vblank-wait>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/switches.h"
#include "dispatch/generated_layer.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr uint16_t kWaitLoop = 0xC000;
// HALT; XOR A; LDH (IF),A; JR back to HALT.
constexpr uint8_t kHaltLoop[] = {0x76, 0xAF, 0xE0, 0x0F, 0x18, 0xFA};

// What a front end's audio queue costs at the least: every sample is stored.
int16_t sink[4096];
uint32_t sink_at = 0;

void take_sample(GBContext*, int16_t left, int16_t right) {
    sink[sink_at] = left;
    sink[sink_at + 1] = right;
    sink_at = (sink_at + 2) & 4095;
}

void enter_wait_loop(GBContext* ctx) {
    std::memcpy(ctx->wram, kHaltLoop, sizeof(kHaltLoop));
    ctx->pc = kWaitLoop;
    ctx->ime = 0;
    ctx->halted = 0;
    gb_write8(ctx, 0xFFFF, 0x01);
    gb_write8(ctx, 0xFF0F, 0x00);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    const bool wait = argc > 2 && std::strcmp(argv[2], "--vblank-wait") == 0;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: frame_bench FRAMES [--vblank-wait]\n");
        return 2;
    }
    quon_benchmark_fast_tick_enabled = 0;
    quon_rgb_framebuffer_enabled = 1;
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return 1;
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = take_sample;
    gb_set_platform_callbacks(ctx, &callbacks);
    Ossivane_init(ctx);
    if (wait) enter_wait_loop(ctx);
    uint64_t seen = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
        const uint32_t* pixels = gb_get_framebuffer(ctx);
        if (pixels) seen += pixels[(i * 7919) % kScreenPixels];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fps=%.1f frames=%d mode=%s check=%llu\n", seconds > 0 ? frames / seconds : 0.0, frames,
                wait ? "vblank-wait" : "attract", static_cast<unsigned long long>(seen + sink[0]));
    gb_context_destroy(ctx);
    return 0;
}
