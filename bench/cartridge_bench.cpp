// Speed of the built-in cartridge's attract mode: emulated frames per second of the translated build
// against the interpreter-only build of the same image, side by side. A process links one machine, so
// the translated bench runs its own frames, then its interpreter-only twin, and prints both.
// Two timings each: the benchmark run (as --benchmark: no audio, no ARGB conversion, fast ticks) and
// the exact run (every tick on the general path, still without audio or ARGB conversion).
// Usage: cartridge_bench [frames]; the twin is run as cartridge_bench_interpreted --child <frames>.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "core/core.h"
#include "core/switches.h"
#include "dispatch/generated_layer.h"
#include "ppu/ppu.h"

namespace {

constexpr int kDefaultFrames = 3000;
constexpr uint32_t kFrameCycles = 70224;

struct Timing {
    double benchmark_fps;
    double exact_fps;
    unsigned long long interpreted;  // instructions of the exact run that the interpreter ran
};

// One run from power-on, as the benchmark loop runs frames: no events, no rendering, no pacing.
double frames_per_second(int frames, bool benchmark, unsigned long long* interpreted) {
    quon_benchmark_fast_tick_enabled = benchmark ? 1 : 0;
    quon_rgb_framebuffer_enabled = 0;
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return 0;
    Ossivane_init(ctx);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (interpreted) *interpreted = static_cast<unsigned long long>(ctx->interpreter_instructions);
    gb_context_destroy(ctx);
    return seconds > 0 ? frames / seconds : 0;
}

Timing measure(int frames) {
    Timing timing{};
    timing.benchmark_fps = frames_per_second(frames, true, nullptr);
    timing.exact_fps = frames_per_second(frames, false, &timing.interpreted);
    return timing;
}

#ifdef OSSIVANE_BENCH_TWIN
// Runs the interpreter-only twin and reads its one line of figures.
bool measure_twin(int frames, Timing* timing) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    char count[16];
    std::snprintf(count, sizeof(count), "%d", frames);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        char* const args[] = {const_cast<char*>(OSSIVANE_BENCH_TWIN), const_cast<char*>("--child"), count, nullptr};
        execv(OSSIVANE_BENCH_TWIN, args);
        _exit(127);
    }
    close(pipe_ends[1]);
    FILE* from_twin = fdopen(pipe_ends[0], "r");
    bool read = false;
    if (from_twin) {
        // The machine prints its own lines on stdout too; the figures come on the tagged one.
        char line[256];
        while (std::fgets(line, sizeof(line), from_twin)) {
            if (std::sscanf(line, "figures: %lf %lf %llu", &timing->benchmark_fps, &timing->exact_fps,
                            &timing->interpreted) == 3) {
                read = true;
            }
        }
        std::fclose(from_twin);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const bool child = argc > 1 && std::strcmp(argv[1], "--child") == 0;
    const char* count = child ? (argc > 2 ? argv[2] : nullptr) : (argc > 1 ? argv[1] : nullptr);
    const int frames = count ? std::atoi(count) : kDefaultFrames;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: cartridge_bench [frames]\n");
        return 2;
    }
    if (child) {
        const Timing timing = measure(frames);
        std::printf("figures: %.3f %.3f %llu\n", timing.benchmark_fps, timing.exact_fps, timing.interpreted);
        return 0;
    }
#ifndef OSSIVANE_BENCH_TWIN
    const Timing timing = measure(frames);
    std::printf("%d frames: benchmark run %.0f frames/s, exact run %.0f frames/s\n", frames, timing.benchmark_fps,
                timing.exact_fps);
    return 0;
#else
    const Timing translated = measure(frames);
    Timing interpreted{};
    if (!measure_twin(frames, &interpreted)) {
        std::fprintf(stderr, "cartridge_bench: cannot run %s\n", OSSIVANE_BENCH_TWIN);
        return 1;
    }
    std::printf("attract mode, %d frames from power-on, emulated frames per second:\n", frames);
    std::printf("  %-14s %12s %12s %12s\n", "run", "translated", "interpreted", "speed-up");
    std::printf("  %-14s %12.0f %12.0f %11.2fx\n", "benchmark", translated.benchmark_fps, interpreted.benchmark_fps,
                translated.benchmark_fps / interpreted.benchmark_fps);
    std::printf("  %-14s %12.0f %12.0f %11.2fx\n", "exact", translated.exact_fps, interpreted.exact_fps,
                translated.exact_fps / interpreted.exact_fps);
    std::printf("  interpreted instructions in the exact run: %llu translated build, %llu interpreter-only build\n",
                translated.interpreted, interpreted.interpreted);
    return 0;
#endif
}
