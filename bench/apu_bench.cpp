// APU cost per emulated second with all four channels playing, driven as the core drives it: in
// deferred spans that end where each sample falls due, and eagerly in 4-cycle spans.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "apu/apu.h"
#include "core/core.h"

namespace {

constexpr uint32_t kSecondCycles = 4194304;
constexpr int kSeconds = 20;

int64_t g_sink = 0;

void consume(GBContext*, int16_t left, int16_t right) { g_sink += left + 2 * right; }

GBContext* make_machine() {
    GBConfig config{};
    config.model = 1;
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx || !ctx->apu) return nullptr;
    ctx->callbacks.audio_sample = consume;
    const uint8_t writes[][2] = {
        {0x24, 0x77}, {0x25, 0xFF},                                            // full volume, all routed
        {0x10, 0x7F}, {0x11, 0x80}, {0x12, 0xF0}, {0x13, 0x00}, {0x14, 0x86},  // sweep down slowly
        {0x16, 0x40}, {0x17, 0xA0}, {0x18, 0x83}, {0x19, 0x87},                // a high tone
        {0x1A, 0x80}, {0x1C, 0x20}, {0x1D, 0x20}, {0x1E, 0x86},                // wave
        {0x21, 0xF0}, {0x22, 0x11}, {0x23, 0x80},                              // fast noise
    };
    for (uint16_t addr = 0xFF30; addr <= 0xFF3F; ++addr) gb_audio_write(ctx, addr, static_cast<uint8_t>(addr * 0x3B));
    for (const auto& w : writes) gb_audio_write(ctx, static_cast<uint16_t>(0xFF00 | w[0]), w[1]);
    return ctx;
}

// Deferred: one span per sample, the way gb_tick batches cycles until the next sample is due.
void run_deferred(GBContext* ctx, uint32_t cycles) {
    uint16_t div = ctx->div_counter;
    while (cycles > 0) {
        uint32_t span = gb_audio_cycles_until_sample(ctx->apu);
        if (span > cycles) span = cycles;
        gb_audio_step_timed(ctx, div, span, false, 0);
        div = static_cast<uint16_t>(div + span);
        cycles -= span;
    }
    ctx->div_counter = div;
}

// Eager: a span for every 4-cycle instruction tick.
void run_eager(GBContext* ctx, uint32_t cycles) {
    uint16_t div = ctx->div_counter;
    for (uint32_t done = 0; done < cycles; done += 4) {
        gb_audio_step_timed(ctx, div, 4, false, 0);
        div = static_cast<uint16_t>(div + 4);
    }
    ctx->div_counter = div;
}

double ns_per_second(void (*run)(GBContext*, uint32_t)) {
    GBContext* ctx = make_machine();
    if (!ctx) return -1.0;
    run(ctx, kSecondCycles);  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSeconds; ++s) run(ctx, kSecondCycles);
    auto end = std::chrono::steady_clock::now();
    bool all_on = (gb_audio_read(ctx, 0xFF26) & 0x0F) == 0x0F;
    gb_context_destroy(ctx);
    if (!all_on) std::fprintf(stderr, "apu_bench: a channel stopped during the run\n");
    return std::chrono::duration<double, std::nano>(end - start).count() / kSeconds;
}

}  // namespace

int main() {
    double deferred = ns_per_second(run_deferred);
    double eager = ns_per_second(run_eager);
    std::printf("apu four channels, deferred spans: %.0f ns per emulated second (%.2f%% of real time)\n", deferred,
                deferred / 1e7);
    std::printf("apu four channels, eager 4-cycle spans: %.0f ns per emulated second (%.2f%% of real time)\n", eager,
                eager / 1e7);
    std::printf("(sink %lld)\n", static_cast<long long>(g_sink));
    return 0;
}
