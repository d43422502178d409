// Interpreter speed: emulated frames per second on a test ROM with every address interpreted (the
// RAM executors take what they know), run as the benchmark loop runs: no pacing, no ARGB conversion.
// Usage: interpreter_bench [rom] [model dmg|cgb]; the default is the combined CPU test ROM, run on
// both models until it reports its verdict.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr uint32_t kMaxFrames = 75 * 60;

bool run_on(const std::vector<uint8_t>& image, RomModel model) {
    RomRun run;
    std::string error;
    if (!rom_run_open(&run, rom_file_machine(&image), model, &error)) {
        std::fprintf(stderr, "interpreter_bench: %s\n", error.c_str());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const SerialVerdict verdict = rom_run_frames(&run, kMaxFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* said = verdict == SerialVerdict::kPassed ? "Passed" : verdict == SerialVerdict::kFailed ? "Failed" : "no verdict";
    std::printf("%s: %u frames in %.3f s = %.0f emulated frames/s (%.1fx real time), %llu interpreted instructions, %s\n",
                model == RomModel::kDmg ? "dmg" : "cgb", run.frames, seconds, run.frames / seconds,
                run.frames / seconds / 59.7275, static_cast<unsigned long long>(run.ctx->interpreter_instructions),
                said);
    rom_run_close(&run);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(OSSIVANE_TESTROMS_DIR) + "/blargg/cpu_instrs/cpu_instrs.gb";
    std::vector<uint8_t> image;
    std::string error;
    if (!rom_file_read(path, &image, &error)) {
        std::fprintf(stderr, "interpreter_bench: %s\n", error.c_str());
        return 1;
    }
    quon_rgb_framebuffer_enabled = 0;
    std::printf("%s\n", path.c_str());
    bool ok = true;
    if (argc <= 2 || std::strcmp(argv[2], "dmg") == 0) ok = run_on(image, RomModel::kDmg) && ok;
    if (argc <= 2 || std::strcmp(argv[2], "cgb") == 0) ok = run_on(image, RomModel::kCgb) && ok;
    return ok ? 0 : 1;
}
